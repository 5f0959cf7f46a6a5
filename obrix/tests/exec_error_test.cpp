/*
 * Checks how ExecError values are built, classified, copied and freed. Builder functions produce
 * errors whose message, type and caret flag are read back through raise(), while limit errors must
 * classify as uncatchable and internal errors refuse raise() altogether. The last two tests attach
 * RawStackFrame chains, linked through parent pointers, and check that copies are deep and that a
 * very long chain can be handled.
 */
#include <gtest/gtest.h>

#include "obrix/src/exception_private.hpp"

namespace obrix {
namespace {

TEST(ExecErrorTest, BuildersMessagesAndCaret) {
  struct Case {
    ExecError err;
    ExcType type;
    const char* message;
    bool hide_caret;
  };
  Case cases[] = {
      {attribute_error("int", "foo"), ExcType::AttributeError, "'int' object has no attribute 'foo'", true},
      {attribute_error_by_name("Point", "x"), ExcType::AttributeError, "'Point' object has no attribute 'x'", true},
      {type_attribute_error("Foo", "bar"), ExcType::AttributeError, "type object 'Foo' has no attribute 'bar'", true},
      {type_error_from_string("bad operand"), ExcType::TypeError, "bad operand", false},
      {index_size_error(), ExcType::IndexError, "cannot fit 'int' into an index-sized integer", false},
      {recursion_error(), ExcType::RecursionError, "maximum recursion depth exceeded", false},
  };
  for (auto& c : cases) {
    // ASSERT stops the test before raise() is reached, since raise() throws InternalError on an
    // error of the internal kind.
    ASSERT_TRUE(c.err.is_catchable());
    EXPECT_EQ(c.err.exc_type(), c.type);
    EXPECT_EQ(c.err.raise().exc.arg, std::optional<std::string>(c.message));
    EXPECT_EQ(c.err.raise().hide_caret, c.hide_caret);
    EXPECT_EQ(c.err.raise().frame, nullptr);
  }
}

TEST(ExecErrorTest, LimitErrorsAreUncatchable) {
  ExecError mem = memory_limit_error(176, 160);
  EXPECT_TRUE(mem.is_uncatchable());
  EXPECT_EQ(mem.exc_type(), ExcType::MemoryError);
  EXPECT_EQ(*mem.raise().exc.arg, "memory limit exceeded: 176 bytes > 160 bytes");
  // The arguments are two pairs of seconds and nanoseconds, elapsed time then limit. The single
  // extra nanosecond must show in the text, while a whole number of seconds prints without a
  // fraction.
  ExecError time = time_limit_error(2, 1, 2, 0);
  EXPECT_TRUE(time.is_uncatchable());
  EXPECT_EQ(time.exc_type(), ExcType::TimeoutError);
  EXPECT_EQ(*time.raise().exc.arg, "time limit exceeded: 2.000000001s > 2s");
  // The unit follows the size of the value: 250,000,000 ns prints as 250ms and 1500 ns as 1.5
  // microseconds, whose sign is the two UTF-8 bytes C2 B5.
  EXPECT_EQ(time_limit_message(0, 250'000'000, 0, 1500), "time limit exceeded: 250ms > 1.5\xC2\xB5s");
}

TEST(ExecErrorTest, InternalAndEmptyStates) {
  ExecError e = ExecError::internal("boom");
  EXPECT_TRUE(e.is_internal());
  EXPECT_EQ(e.internal_message(), "boom");
  EXPECT_THROW((void)e.raise(), InternalError);
  EXPECT_EQ(e.debug(), "Internal(\"boom\")");
  // Moving leaves the source in a state like that of a default-constructed error: kind() throws on
  // both.
  ExecError moved = std::move(e);
  EXPECT_THROW((void)e.kind(), InternalError);  // NOLINT: use after move on purpose
  ExecError empty;
  EXPECT_THROW((void)empty.kind(), InternalError);
  EXPECT_THROW((void)exc_error(ExcType::KeyError, "k").internal_message(), InternalError);
  EXPECT_EQ(exc_error_no_arg(ExcType::StopIteration).raise().exc.arg, std::nullopt);
}

TEST(ExecErrorTest, CopiesKeepMessageTypeAndFrames) {
  ExecError e = exc_error(ExcType::ValueError, "bad");
  e.raise().exc.data = ExcExtraData(JsonErrorData{"m", std::nullopt, 1, 1, 2});
  e.raise().frame = std::make_unique<RawStackFrame>(CodeRange{10003, 4, 9}, StringId{1001}, true);
  e.raise().frame->parent = std::make_unique<RawStackFrame>(CodeRange{10003, 20, 30}, std::nullopt);
  ExecError copy = e;
  ASSERT_NE(copy.raise().frame, nullptr);
  // Equal contents at different addresses show that the copy clones the frames instead of sharing
  // them, and the parent must be cloned along with the head.
  EXPECT_NE(copy.raise().frame.get(), e.raise().frame.get());
  EXPECT_EQ(copy.raise().frame->position, (CodeRange{10003, 4, 9}));
  EXPECT_TRUE(copy.raise().frame->hide_caret);
  ASSERT_NE(copy.raise().frame->parent, nullptr);
  EXPECT_EQ(copy.raise().frame->parent->position.start_byte, 20u);
  EXPECT_EQ(copy.raise().frame->chain_length(), 2u);
  EXPECT_EQ(copy.raise().exc, e.raise().exc);
  EXPECT_EQ(CodeRange({10003, 4, 9}).debug(), "CodeRange{filename: StringId(10003), start_byte: 4, end_byte: 9}");
  EXPECT_NE(copy.debug().find("exc_type: ValueError"), std::string::npos);
}

// A traceback as long as any recursion limit allows (and far longer) is
// copied and freed without native recursion.
TEST(ExecErrorTest, LongFrameChainsDoNotRecurse) {
  auto head = std::make_unique<RawStackFrame>();
  RawStackFrame* tail = head.get();
  for (int i = 0; i < 200'000; ++i) {
    // Appending through a raw tail pointer avoids walking the chain each time; head alone owns it.
    // 200,000 appended frames plus the head give the 200,001 expected below.
    tail->parent = std::make_unique<RawStackFrame>(CodeRange{0, static_cast<std::uint32_t>(i), 0}, std::nullopt);
    tail = tail->parent.get();
  }
  ExceptionRaise r(SimpleException(ExcType::RecursionError, "deep"));
  r.frame = std::move(head);
  // Both chains are destroyed when the test ends, so freeing is exercised as well as copying.
  ExceptionRaise copy = r;
  EXPECT_EQ(copy.frame->chain_length(), 200'001u);
}

}  // namespace
}  // namespace obrix
