// The memory-bounded text builder and the str result rule.
#include <gtest/gtest.h>

#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix::testing {
namespace {

HeapLimits with_memory(std::uint64_t limit) {
  HeapLimits l;
  l.memory_limit = limit;
  return l;
}

std::string message_of(const ResourceError& e) { return e.text(); }

class BuilderTest : public HeapTest {
 protected:
  BuilderTest() : HeapTest(with_memory(1000)) {}
};

TEST_F(BuilderTest, GrowthIsChargedToTheRunningTotal) {
  const std::uint64_t before = heap.used_bytes();
  std::size_t pushed = 0;
  {
    LimitedStringBuilder b(heap);
    std::optional<ResourceError> e;
    while (!(e = b.push_byte('x'))) ++pushed;
    // The buffer never passes what is charged, and while it moves the old
    // and the new buffer both count: a doubling that would pass the budget
    // falls back to the room left beside the old buffer (480 + 520), and a
    // growth past that fails.
    ASSERT_EQ(before, 0u);
    EXPECT_EQ(pushed, 520u);
    EXPECT_EQ(heap.used_bytes(), 520u);
    EXPECT_EQ(message_of(*e), "memory limit exceeded: 1041 bytes > 1000 bytes");
    EXPECT_EQ(b.size(), pushed);  // unchanged by the failed push
    EXPECT_FALSE(b.push_str(""));  // nothing to append: never fails
  }
  EXPECT_EQ(heap.used_bytes(), before);  // given back with the builder
}

TEST_F(BuilderTest, WithCapacityAcceptsTheLimitExactly) {
  EXPECT_TRUE(LimitedStringBuilder::with_capacity(1000, heap).ok());
  auto r = LimitedStringBuilder::with_capacity(1001, heap);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(message_of(r.error()), "memory limit exceeded: 1001 bytes > 1000 bytes");
}

TEST_F(BuilderTest, SinkFailureStaysPendingAndIsRaisedAtTheEnd) {
  auto made = LimitedStringBuilder::with_capacity(400, heap);
  ASSERT_TRUE(made.ok());
  LimitedStringBuilder b = std::move(made).value();
  EXPECT_TRUE(b.write_str(std::string(400, 'a')));
  EXPECT_TRUE(b.write_str("b"));                      // 400 + 800 cannot be held: grows to 600
  EXPECT_FALSE(b.write_str(std::string(1200, 'c')));  // a step of 1001 fails
  EXPECT_FALSE(b.write_char('d'));                    // later writes fail at once
  EXPECT_EQ(b.size(), 401u);
  auto v = std::move(b).into_value(heap);
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(v.error().is_uncatchable());
  EXPECT_EQ(v.error().raise().exc.arg, "memory limit exceeded: 1001 bytes > 1000 bytes");
}

TEST_F(BuilderTest, ResultRule) {
  {
    LimitedStringBuilder b(heap);
    Value v = *std::move(b).into_value(heap);
    EXPECT_TRUE(v.eq_immediate(Value::intern_string(sid(StaticStrings::EmptyString))));
  }
  {
    LimitedStringBuilder b(heap);
    ASSERT_FALSE(b.push_char('a'));
    Value v = *std::move(b).into_value(heap);
    EXPECT_TRUE(v.eq_immediate(Value::intern_string('a')));
  }
  {
    LimitedStringBuilder b(heap);
    ASSERT_FALSE(b.push_char(0xE9));
    Value v = *std::move(b).into_value(heap);
    ASSERT_TRUE(v.is_ref());
    EXPECT_EQ(heap_get<HeapKind::Str>(heap.get(v.heap_id())).text, "\xC3\xA9");
    heap.drop_value(v);
  }
  Value e = bytes_result(heap, std::string_view());
  EXPECT_TRUE(e.is_ref());  // bytes results are never interned
  heap.drop_value(e);
}

TEST(BuilderZeroLimit, FirstByteFails) {
  Heap heap(with_memory(0));
  LimitedStringBuilder b(heap);
  auto e = b.push_char('a');
  ASSERT_TRUE(e);
  EXPECT_EQ(message_of(*e), "memory limit exceeded: 1 bytes > 0 bytes");
  LimitedStringBuilder untouched(heap);
  EXPECT_TRUE(std::move(untouched).into_value(heap)->eq_immediate(Value::intern_string(sid(StaticStrings::EmptyString))));
}

TEST(BuilderNoLimit, HugeRequestsStillFailBeforeAllocating) {
  Heap heap;
  LimitedStringBuilder b(heap);
  EXPECT_FALSE(b.push_repeat("ab", 1000));
  EXPECT_TRUE(b.push_repeat("x", SIZE_MAX / 2));  // refused by the internal ceiling, nothing allocated
  EXPECT_EQ(b.size(), 2000u);
}

}  // namespace
}  // namespace obrix::testing
