#pragma once
// Accumulates one Code object while the compiler walks one body: emits
// instructions with their locations, tracks the value-stack depth (absent =
// dead code, where nothing is written), encodes and patches jumps, collects
// constants and slot names, and turns protected regions into
// exception-table entries.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "obrix/src/bytecode/code.hpp"
#include "obrix/src/bytecode/op.hpp"
#include "obrix/src/compile/compile_error.hpp"

namespace obrix {

// A forward jump waiting for its target.
struct JumpLabel {
  bool live = false;          // false when requested in dead code
  std::uint32_t position = 0; // offset of the jump's opcode byte
  CodeRange range;            // location current at the jump
  std::uint16_t target_depth = 0;
};

class CodeBuilder;

// A range of bytecode protected by one handler, possibly interrupted (for
// example by an inlined finally body).
class Region {
 public:
  Region(std::uint32_t start, std::uint16_t stack_depth, std::uint16_t exception_depth)
      : open_start_(start), stack_depth_(stack_depth), exception_depth_(exception_depth) {}

  // Ends the current piece at `offset`; an empty piece is dropped.
  void suspend(std::uint32_t offset);
  // Starts a new piece at the builder's current offset.
  void resume(const CodeBuilder& builder);
  // Ends the open piece (if any) at `end` and appends one exception-table
  // entry per non-empty piece, in order.
  CompileResult<void> close(CodeBuilder& builder, std::uint32_t end, std::uint32_t handler, std::uint8_t cleanup);

  bool is_open() const noexcept { return open_start_.has_value(); }
  std::uint16_t stack_depth() const noexcept { return stack_depth_; }
  std::uint16_t exception_depth() const noexcept { return exception_depth_; }

 private:
  std::optional<std::uint32_t> open_start_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces_;
  std::uint16_t stack_depth_;
  std::uint16_t exception_depth_;
};

class CodeBuilder {
 public:
  CodeBuilder() = default;

  // Writes one instruction (nothing in dead code).
  CompileResult<void> emit(Opcode op, Operand operand = Operand::none());

  // A forward jump with offset 0 to be patched: Jump, JumpIfTrue, JumpIfFalse,
  // JumpIfTrueOrPop, JumpIfFalseOrPop or ForIter. The target depth is the
  // depth before the jump for Jump and the *OrPop forms, one less for the
  // conditional jumps (they pop the condition) and ForIter (the exhausted
  // iterator is popped). In dead code the label is not live.
  CompileResult<JumpLabel> emit_jump(Opcode op);
  // Points the label's jump at the current offset; a dead position becomes
  // reachable at the label's target depth.
  CompileResult<void> patch_jump(const JumpLabel& label);
  // A backward Jump to `target` (a loop head). `target_reachable` says
  // whether the target offset was live code.
  CompileResult<void> emit_jump_to(std::uint32_t target, bool target_reachable);
  // Starts handler code reached only through the exception table.
  void enter_region(std::uint16_t depth);

  void set_location(CodeRange range) {
    location_ = range;
    focus_.reset();
  }
  const std::optional<CodeRange>& location() const noexcept { return location_; }
  // The current location, or the all-zero range when none was set.
  CodeRange error_location() const noexcept { return location_.value_or(CodeRange{}); }

  CompileResult<std::uint16_t> add_constant(Value v);
  // Records the slot's name unless it already has one (the first name wins).
  void name_slot(std::uint16_t slot, StringId name);
  CompileResult<void> add_exception_entry(std::size_t start, std::size_t end, std::size_t handler,
                                          std::uint16_t stack_depth, std::uint16_t exception_depth,
                                          std::uint8_t cleanup);

  std::uint32_t offset() const noexcept { return static_cast<std::uint32_t>(bytecode_.size()); }
  std::size_t size() const noexcept { return bytecode_.size(); }
  bool reachable() const noexcept { return depth_.has_value(); }
  std::optional<std::uint16_t> depth() const noexcept { return depth_; }
  std::uint16_t max_depth() const noexcept { return max_depth_; }
  std::size_t constant_count() const noexcept { return constants_.size(); }
  const std::vector<std::uint8_t>& bytecode() const noexcept { return bytecode_; }
  const std::vector<ExceptionTableEntry>& exception_table() const noexcept { return exception_table_; }

  // Hands over everything gathered so far as a Code object.
  Code finish(std::uint16_t namespace_size) &&;

 private:
  void raise_max(std::uint16_t d) {
    if (d > max_depth_) max_depth_ = d;
  }

  std::vector<std::uint8_t> bytecode_;
  std::vector<Value> constants_;
  std::vector<LocationEntry> locations_;
  std::vector<ExceptionTableEntry> exception_table_;
  std::vector<std::optional<StringId>> slot_names_;
  std::optional<CodeRange> location_;
  std::optional<CodeRange> focus_;
  std::optional<std::uint16_t> depth_ = 0;
  std::uint16_t max_depth_ = 0;
};

}  // namespace obrix
