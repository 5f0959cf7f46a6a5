// The code builder: reachability, jumps, depth bookkeeping, regions and the
// limit errors of the bytecode format.
#include <gtest/gtest.h>

#include <string>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/bytecode/builder.hpp"
#include "obrix/src/bytecode/disasm.hpp"

namespace obrix {
namespace {

const CodeRange kAt{1, 10, 20};

std::string listing(CodeBuilder&& b) {
  Code code = std::move(b).finish(0);
  return disassemble(code);
}

void ok(const CompileResult<void>& r) { ASSERT_TRUE(r.ok()) << r.error().message; }

TEST(CodeBuilder, ForwardAndBackwardJumps) {
  CodeBuilder b;
  // A jump to the next instruction encodes 0.
  ok(b.emit(Opcode::LoadTrue));
  auto l = b.emit_jump(Opcode::JumpIfFalse);
  ASSERT_TRUE(l.ok());
  ok(b.patch_jump(*l));
  EXPECT_EQ(b.bytecode()[2], 0);
  EXPECT_EQ(b.bytecode()[3], 0);
  // A jump back to its own opcode encodes -3.
  const std::uint32_t self = b.offset();
  ok(b.emit_jump_to(self, true));
  EXPECT_EQ(b.bytecode()[self + 1], 0xfd);
  EXPECT_EQ(b.bytecode()[self + 2], 0xff);
  EXPECT_FALSE(b.reachable());
  EXPECT_EQ(listing(std::move(b)), "LoadTrue\nJumpIfFalse L0\nL0:\nJump L0\n");
}

TEST(CodeBuilder, DeadCodeIsNeverWritten) {
  CodeBuilder b;
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::ReturnValue));
  EXPECT_FALSE(b.reachable());
  const auto size = b.size();
  ok(b.emit(Opcode::LoadNone));
  auto dead = b.emit_jump(Opcode::Jump);
  ASSERT_TRUE(dead.ok());
  EXPECT_FALSE(dead->live);
  ok(b.emit_jump_to(0, false));  // no-op in dead code, even to a dead target
  ok(b.patch_jump(*dead));       // ignored: the position stays dead
  EXPECT_FALSE(b.reachable());
  EXPECT_EQ(b.size(), size);
}

TEST(CodeBuilder, PatchRevivesDeadCodeAtTargetDepth) {
  CodeBuilder b;
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::LoadNone));
  auto cond = b.emit_jump(Opcode::JumpIfTrue);  // target depth 1
  auto keep = b.emit_jump(Opcode::JumpIfFalseOrPop);  // target depth 1 (value stays)
  ASSERT_TRUE(cond.ok() && keep.ok());
  EXPECT_EQ(cond->target_depth, 1);
  EXPECT_EQ(keep->target_depth, 1);
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::Raise));
  EXPECT_FALSE(b.reachable());
  ok(b.patch_jump(*cond));
  EXPECT_EQ(b.depth(), std::optional<std::uint16_t>(1));
  // At a live join the fall-through depth stays in force.
  ok(b.emit(Opcode::LoadNone));
  ok(b.patch_jump(*keep));
  EXPECT_EQ(b.depth(), std::optional<std::uint16_t>(2));
  // ForIter's exit drops the iterator.
  ok(b.emit(Opcode::GetIter));
  auto loop = b.emit_jump(Opcode::ForIter);
  ASSERT_TRUE(loop.ok());
  EXPECT_EQ(loop->target_depth, 1);
  EXPECT_EQ(b.max_depth(), 3);
}

TEST(CodeBuilder, JumpRangeLimits) {
  const std::string kMsg = "function too large: jump offset exceeds i16 range";
  for (std::size_t gap : {std::size_t{32767}, std::size_t{32768}}) {
    CodeBuilder b;
    b.set_location(kAt);
    auto l = b.emit_jump(Opcode::Jump);
    ASSERT_TRUE(l.ok());
    b.enter_region(0);
    b.set_location(CodeRange{1, 50, 60});
    for (std::size_t i = 0; i < gap; ++i) ok(b.emit(Opcode::Nop));
    auto r = b.patch_jump(*l);
    if (gap == 32767) {
      ok(r);
      EXPECT_EQ(b.bytecode()[1], 0xff);
      EXPECT_EQ(b.bytecode()[2], 0x7f);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, kMsg);
      EXPECT_EQ(r.error().position, kAt);  // the label's range
      EXPECT_EQ(r.error().exc_type, ExcType::SyntaxError);
    }
  }
  // Backward: the target lies 32768 bytes before the end of the jump.
  for (std::size_t gap : {std::size_t{32765}, std::size_t{32766}}) {
    CodeBuilder b;
    b.set_location(kAt);
    for (std::size_t i = 0; i < gap; ++i) ok(b.emit(Opcode::Nop));
    auto r = b.emit_jump_to(0, true);
    if (gap == 32765) {
      ok(r);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, kMsg);
      EXPECT_EQ(r.error().position, kAt);
    }
  }
}

TEST(CodeBuilder, StackDepthLimitAndInvariant) {
  CodeBuilder b;
  for (int i = 0; i < 65535; ++i) ok(b.emit(Opcode::LoadNone));
  EXPECT_EQ(b.max_depth(), 65535);
  auto r = b.emit(Opcode::LoadNone);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "function too large: required stack exceeds u16::MAX");
  EXPECT_EQ(r.error().position, CodeRange{});  // no location set

  // A pop on an empty stack is the compiler losing track, never clamped.
  CodeBuilder empty;
  EXPECT_THROW((void)empty.emit(Opcode::Pop), InternalError);
  EXPECT_THROW((void)empty.emit_jump(Opcode::JumpIfTrue), InternalError);
  EXPECT_EQ(empty.size(), 0u);
}

TEST(CodeBuilder, KeywordCountLimit) {
  for (std::size_t k : {std::size_t{255}, std::size_t{256}}) {
    CodeBuilder b;
    b.set_location(kAt);
    for (std::size_t i = 0; i <= k; ++i) ok(b.emit(Opcode::LoadNone));
    std::vector<std::uint16_t> ids(k, 7);
    auto r = b.emit(Opcode::CallFunctionKw, Operand::call_kw(0, ids));
    if (k == 255) {
      ok(r);
      EXPECT_EQ(b.depth(), std::optional<std::uint16_t>(1));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, "call has too many keyword arguments; maximum is 255 per call");
      EXPECT_EQ(r.error().position, kAt);
    }
  }
}

TEST(CodeBuilder, ConstantLimit) {
  CodeBuilder b;
  b.set_location(kAt);
  for (int i = 0; i < 65536; ++i) {
    auto r = b.add_constant(Value::integer(i));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(*r, i);
  }
  auto r = b.add_constant(Value::none());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "function has too many constants; maximum is 65536 per function");
  EXPECT_EQ(r.error().position, kAt);
}

TEST(CodeBuilder, RegionsAppendInnerBeforeOuter) {
  CodeBuilder b;
  Region outer(b.offset(), 0, 0);
  ok(b.emit(Opcode::Nop));
  Region inner(b.offset(), 0, 1);
  ok(b.emit(Opcode::Nop));
  ok(inner.close(b, b.offset(), 100, 0));
  ok(b.emit(Opcode::Nop));
  // An inlined finally body interrupts the outer region: two pieces, one handler.
  outer.suspend(b.offset());
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::Pop));
  outer.resume(b);
  EXPECT_THROW(outer.resume(b), InternalError);
  ok(b.emit(Opcode::Nop));
  // A piece of length 0 gives no entry.
  Region empty(b.offset(), 0, 0);
  ok(empty.close(b, b.offset(), 300, 1));
  ok(outer.close(b, b.offset(), 200, 1));
  const auto& t = b.exception_table();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], (ExceptionTableEntry{1, 2, 100, 0, 1, 0}));
  EXPECT_EQ(t[1], (ExceptionTableEntry{0, 3, 200, 0, 0, 1}));
  EXPECT_EQ(t[2], (ExceptionTableEntry{5, 6, 200, 0, 0, 1}));
}

TEST(CodeBuilder, EnterRegionRequiresDeadCode) {
  CodeBuilder b;
  try {
    b.enter_region(2);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "enter_region: cannot start new code region at depth 2 while currently at live depth 0");
  }
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::ReturnValue));
  b.enter_region(3);
  EXPECT_EQ(b.depth(), std::optional<std::uint16_t>(3));
  EXPECT_EQ(b.max_depth(), 3);
}

TEST(CodeBuilder, LiveJumpToDeadTargetIsInternal) {
  CodeBuilder b;
  EXPECT_THROW((void)b.emit_jump_to(0, false), InternalError);
}

TEST(CodeBuilder, LocationsAndSlotNames) {
  CodeBuilder b;
  ok(b.emit(Opcode::LoadNone));  // no location yet: no entry
  b.set_location(kAt);
  ok(b.emit(Opcode::StoreLocal, Operand::u8(2)));
  b.name_slot(2, 77);
  b.name_slot(2, 78);  // the first name wins
  b.name_slot(0, 5);
  Code code = std::move(b).finish(4);
  ASSERT_EQ(code.locations.size(), 1u);
  EXPECT_EQ(code.locations[0], (LocationEntry{std::nullopt, 1, kAt}));
  ASSERT_NE(code.location_at(1), nullptr);
  EXPECT_EQ(code.location_at(0), nullptr);
  EXPECT_EQ(code.slot_names, (std::vector<StringId>{5, 0, 77}));
  EXPECT_EQ(code.namespace_size, 4);
  EXPECT_EQ(code.stack_size, 1);
}

// The closing byte the run loop stops on is not taken for part of the
// instructions, even after an operand byte of the same value.
TEST(CodeBuilder, FinishedCodeEndsWithTheClosingByte) {
  CodeBuilder b;
  ok(b.emit(Opcode::LoadNone));
  ok(b.emit(Opcode::StoreLocal, Operand::u8(kEndOfCode)));
  Code code = std::move(b).finish(0);
  EXPECT_EQ(code.bytecode.size(), 4u);
  EXPECT_EQ(code.bytecode.back(), kEndOfCode);
  EXPECT_EQ(code.instructions().size(), 3u);
  EXPECT_EQ(disassemble(code).find('<'), std::string::npos) << disassemble(code);
}

}  // namespace
}  // namespace obrix
