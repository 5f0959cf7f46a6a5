/*
 * Assembles the bytecode of one code object together with its constants, source locations, slot
 * names and exception table. Emission tracks the operand stack depth, and an empty depth means the
 * current point cannot be reached, so emitted instructions are dropped until a patched jump or a
 * new region supplies a depth again. Forward jumps are written with a blank distance and a label,
 * then patched once their target is the end of the bytecode. Regions gather the stretches of code
 * a handler covers and add them to the table when closed. Finishing rewrites some instructions in
 * place, appends the end marker and moves everything into the result.
 */
#include "obrix/src/bytecode/builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "obrix-types/src/internal_error.hpp"

namespace obrix {

namespace {
// Locations and exception entries store bytecode offsets in 32 bits.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// A jump whose target returns (`return a if c else b`, an if/else closing a
// function) is replaced by that return: the jump's three bytes take the
// return (after a LoadNone when the target is the implicit `return None`)
// and Nops that never run. The stack at a jump is the stack at its target,
// and a return does the same wherever it stands, so nothing else changes.
void thread_jumps_to_returns(std::vector<std::uint8_t>& bc) {
  constexpr auto kJump = static_cast<std::uint8_t>(Opcode::Jump);
  constexpr auto kReturn = static_cast<std::uint8_t>(Opcode::ReturnValue);
  constexpr auto kNone = static_cast<std::uint8_t>(Opcode::LoadNone);
  constexpr auto kNop = static_cast<std::uint8_t>(Opcode::Nop);
  if (std::find(bc.begin(), bc.end(), kJump) == bc.end()) return;
  // Where instructions start: a target must be one.
  std::vector<bool> starts(bc.size(), false);
  for (std::size_t at = 0; at < bc.size();) {
    const auto d = decode_instruction(bc, at);
    // Nothing has been rewritten yet, so code that does not decode is left as it was.
    if (!d) return;
    starts[at] = true;
    at += d->length;
  }
  // The walk goes byte by byte, and the starts map keeps an operand byte that happens to equal the
  // Jump opcode from being taken for a jump.
  for (std::size_t at = 0; at + 3 <= bc.size(); ++at) {
    if (!starts[at] || bc[at] != kJump) continue;
    // The distance is signed, low byte first, and counts from the end of the jump: a jump at 10
    // with bytes 4 and 0 lands on 17.
    const auto distance = static_cast<std::int16_t>(static_cast<std::uint16_t>(bc[at + 1] | (bc[at + 2] << 8)));
    const std::int64_t target = static_cast<std::int64_t>(at) + 3 + distance;
    // Backward jumps stay as they are. Since targets lie ahead of the walk, they are read before
    // being rewritten themselves, so a jump to another jump also stays.
    if (target <= static_cast<std::int64_t>(at) || target >= static_cast<std::int64_t>(bc.size())) continue;
    const auto t = static_cast<std::size_t>(target);
    if (!starts[t]) continue;
    if (bc[t] == kReturn) {
      bc[at] = kReturn;
      bc[at + 1] = bc[at + 2] = kNop;
    } else if (bc[t] == kNone && t + 1 < bc.size() && starts[t + 1] && bc[t + 1] == kReturn) {
      // Both instructions are one byte long, so with the Nop the three bytes are filled exactly
      // and no later offset moves.
      bc[at] = kNone;
      bc[at + 1] = kReturn;
      bc[at + 2] = kNop;
    }
  }
}

// An attribute load followed by a test of its value (a conditional jump,
// `not`, or LoadNone and an `is` test) becomes LoadAttrTest, so the run
// loop can test the attribute where it lies with no look at what follows
// an ordinary load. A jump to the test itself runs it as before: the two
// behave the same either way.
void mark_attribute_tests(std::vector<std::uint8_t>& bc) {
  constexpr auto kLoadAttr = static_cast<std::uint8_t>(Opcode::LoadAttr);
  if (std::find(bc.begin(), bc.end(), kLoadAttr) == bc.end()) return;
  auto is = [&](std::size_t at, Opcode op) { return at < bc.size() && bc[at] == static_cast<std::uint8_t>(op); };
  for (std::size_t at = 0; at < bc.size();) {
    const auto d = decode_instruction(bc, at);
    if (!d) return;
    if (bc[at] == kLoadAttr) {
      const std::size_t n = at + d->length;
      // LoadNone is one byte, so the identity test would sit at n + 1. Both must match, since
      // LoadNone alone could start something unrelated.
      if (is(n, Opcode::JumpIfTrue) || is(n, Opcode::JumpIfFalse) || is(n, Opcode::JumpIfTrueOrPop) ||
          is(n, Opcode::JumpIfFalseOrPop) || is(n, Opcode::UnaryNot) ||
          (is(n, Opcode::LoadNone) && (is(n + 1, Opcode::CompareIs) || is(n + 1, Opcode::CompareIsNot))))
        bc[at] = static_cast<std::uint8_t>(Opcode::LoadAttrTest);
    }
    at += d->length;
  }
}
}  // namespace

// In unreachable code this succeeds and writes nothing, so callers need not test for reachability
// themselves.
CompileResult<void> CodeBuilder::emit(Opcode op, Operand operand) {
  if (!depth_) return {};
  const OpInfo& info = op_info(op);
  if (operand.format != info.format) throw InternalError(fmt::format("wrong operand shape for {}", info.name));
  if (operand.kwname_ids.size() > 255) return unexpected(too_many_keywords_error(error_location()));
  const std::int64_t new_depth = static_cast<std::int64_t>(*depth_) + stack_effect(op, operand);
  if (new_depth > 65535) return unexpected(stack_too_deep_error(error_location()));
  // The compiler keeps the depth exact; going below zero means it lost track.
  if (new_depth < 0)
    throw InternalError(fmt::format("CodeBuilder::emit: stack depth {} goes below zero with {} (effect {})",
                                    *depth_, info.name, stack_effect(op, operand)));
  // Recorded before encoding, while the bytecode size is still the offset at which this
  // instruction starts.
  if (location_) {
    if (bytecode_.size() > kMaxOffset) return unexpected(bytecode_too_large_error(error_location()));
    locations_.push_back(LocationEntry{focus_, static_cast<std::uint32_t>(bytecode_.size()), *location_});
  }
  encode_instruction(op, operand, bytecode_);
  depth_ = static_cast<std::uint16_t>(new_depth);
  raise_max(*depth_);
  // After an instruction such as a return, the depth is unknown until patch_jump() or
  // enter_region() sets it.
  if (info.ends_flow) depth_.reset();
  return {};
}

CompileResult<JumpLabel> CodeBuilder::emit_jump(Opcode op) {
  if (!depth_) return JumpLabel{};
  // The depth on arrival when the jump is taken. From depth 3, JumpIfFalse has popped its test and
  // arrives at 2, while JumpIfFalseOrPop keeps the value and arrives at 3.
  std::int32_t target = *depth_;
  switch (op) {
    case Opcode::Jump:
    case Opcode::JumpIfTrueOrPop:
    case Opcode::JumpIfFalseOrPop: break;
    case Opcode::JumpIfTrue:
    case Opcode::JumpIfFalse:
    case Opcode::ForIter: target -= 1; break;
    default: throw InternalError(fmt::format("emit_jump: {} is not a forward jump", op_name(op)));
  }
  // The compiler never branches on an empty stack.
  if (target < 0)
    throw InternalError(fmt::format("emit_jump: {} on an empty stack", op_name(op)));
  // The label is made before emit(), which moves the offset on and may clear the depth. In dead
  // code a default label is returned instead, which patch_jump() ignores when it is not live.
  JumpLabel label{true, offset(), error_location(), static_cast<std::uint16_t>(target)};
  OBRIX_TRY(emit(op, Operand::offset(0)));
  return label;
}

CompileResult<void> CodeBuilder::patch_jump(const JumpLabel& label) {
  if (!label.live) return {};
  // If the code before this point ended its flow, the jump alone reaches it, so the depth saved in
  // the label takes over.
  if (!depth_) {
    depth_ = label.target_depth;
    raise_max(label.target_depth);
  }
  // The three bytes are the opcode and its 16-bit distance. A jump at 10 patched when the bytecode
  // is 20 long gets 20 - 13 = 7.
  const std::int64_t distance =
      static_cast<std::int64_t>(bytecode_.size()) - (static_cast<std::int64_t>(label.position) + 3);
  if (distance < std::numeric_limits<std::int16_t>::min() || distance > std::numeric_limits<std::int16_t>::max())
    return unexpected(jump_offset_error(label.range));
  invariant(label.position + 3 <= bytecode_.size(), "patch_jump: label beyond the bytecode");
  const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(distance));
  bytecode_[label.position + 1] = static_cast<std::uint8_t>(raw & 0xff);
  bytecode_[label.position + 2] = static_cast<std::uint8_t>(raw >> 8);
  return {};
}

// Jumps to an offset already known, such as a loop head. With target 40 and 97 bytes written, the
// distance is 40 - 100 = -60.
CompileResult<void> CodeBuilder::emit_jump_to(std::uint32_t target, bool target_reachable) {
  if (!depth_) return {};
  if (!target_reachable)
    throw InternalError(
        "internal error: entered unreachable code: emit_jump_to: cannot jump from live code to dead code");
  const std::int64_t distance = static_cast<std::int64_t>(target) - (static_cast<std::int64_t>(bytecode_.size()) + 3);
  if (distance < std::numeric_limits<std::int16_t>::min() || distance > std::numeric_limits<std::int16_t>::max())
    return unexpected(jump_offset_error(error_location()));
  return emit(Opcode::Jump, Operand::offset(static_cast<std::int16_t>(distance)));
}

// Starts code whose entry depth no label supplies. It may be called just when the current point is
// unreachable, or the tracked depth would be overwritten.
void CodeBuilder::enter_region(std::uint16_t depth) {
  if (depth_)
    throw InternalError(fmt::format(
        "enter_region: cannot start new code region at depth {} while currently at live depth {}", depth, *depth_));
  depth_ = depth;
  raise_max(depth);
}

CompileResult<std::uint16_t> CodeBuilder::add_constant(Value v) {
  // Tested before the push, so 65536 constants fit and the last index is 65535. Equal values are
  // not merged.
  if (constants_.size() > 65535) return unexpected(too_many_constants_error(error_location()));
  constants_.push_back(v);
  return static_cast<std::uint16_t>(constants_.size() - 1);
}

void CodeBuilder::name_slot(std::uint16_t slot, StringId name) {
  if (slot_names_.size() <= slot) slot_names_.resize(static_cast<std::size_t>(slot) + 1);
  // The first name given to a slot stays; later ones are ignored. Slots skipped by the resize
  // remain empty, and finish() writes them as 0.
  if (!slot_names_[slot]) slot_names_[slot] = name;
}

CompileResult<void> CodeBuilder::add_exception_entry(std::size_t start, std::size_t end, std::size_t handler,
                                                     std::uint16_t stack_depth, std::uint16_t exception_depth,
                                                     std::uint8_t cleanup) {
  if (start > kMaxOffset || end > kMaxOffset || handler > kMaxOffset)
    return unexpected(bytecode_too_large_error(error_location()));
  exception_table_.push_back(ExceptionTableEntry{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end),
                                                 static_cast<std::uint32_t>(handler), stack_depth, exception_depth,
                                                 cleanup});
  return {};
}

Code CodeBuilder::finish(std::uint16_t namespace_size) && {
  Code code;
  code.bytecode = std::move(bytecode_);
  // Both passes keep the length of the bytecode, so the offsets already stored in locations and
  // the exception table still hold. They run before the end marker is added, which closed_length
  // does not count.
  thread_jumps_to_returns(code.bytecode);
  mark_attribute_tests(code.bytecode);
  if (code.bytecode.size() <= UINT32_MAX) code.closed_length = static_cast<std::uint32_t>(code.bytecode.size());
  code.bytecode.push_back(kEndOfCode);
  code.constants = std::move(constants_);
  code.locations = std::move(locations_);
  code.exception_table = std::move(exception_table_);
  code.slot_names.reserve(slot_names_.size());
  for (const auto& n : slot_names_) code.slot_names.push_back(n.value_or(0));
  code.namespace_size = namespace_size;
  code.stack_size = max_depth_;
  return code;
}

// Leaves a gap in the covered code. Opened at 10, suspended at 20, resumed at 26 and closed at 40,
// a region covers 10 to 20 and 26 to 40.
void Region::suspend(std::uint32_t offset) {
  if (open_start_ && *open_start_ != offset) pieces_.emplace_back(*open_start_, offset);
  open_start_.reset();
}

void Region::resume(const CodeBuilder& builder) {
  if (open_start_) throw InternalError("Region::resume on a region that is already open");
  open_start_ = builder.offset();
}

// Ends the last stretch if one is open, then adds one table entry per piece, all with the same
// handler, depths and cleanup value.
CompileResult<void> Region::close(CodeBuilder& builder, std::uint32_t end, std::uint32_t handler,
                                  std::uint8_t cleanup) {
  if (open_start_ && *open_start_ != end) pieces_.emplace_back(*open_start_, end);
  open_start_.reset();
  for (const auto& [start, stop] : pieces_) {
    if (start == stop) continue;
    OBRIX_TRY(builder.add_exception_entry(start, stop, handler, stack_depth_, exception_depth_, cleanup));
  }
  return {};
}

}  // namespace obrix
