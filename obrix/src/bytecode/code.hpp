#pragma once
// The compiled code object: one per module body, function body, lambda and
// class body. Built once by the CodeBuilder, then read-only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

struct LocationEntry {
  std::optional<CodeRange> focus;  // the compiler leaves it absent
  std::uint32_t offset = 0;        // of the instruction's opcode byte
  CodeRange range;                 // the source construct that produced it

  friend bool operator==(const LocationEntry&, const LocationEntry&) = default;
};

struct ExceptionTableEntry {
  std::uint32_t start = 0;    // first protected offset
  std::uint32_t end = 0;      // first offset after the protected range
  std::uint32_t handler = 0;  // where execution continues
  std::uint16_t stack_depth = 0;      // value stack cut back to this depth
  std::uint16_t exception_depth = 0;  // exception stack cut back to this depth
  // 0: the exception is also pushed onto the value stack (except / with
  // handlers); 1: it is not (finally copies, except-body cleanup).
  std::uint8_t cleanup = 0;

  friend bool operator==(const ExceptionTableEntry&, const ExceptionTableEntry&) = default;
};

// No opcode has this byte. A finished code object ends with it, so the run
// loop stops on it without testing every offset against the length.
inline constexpr std::uint8_t kEndOfCode = 0xff;

struct Code {
  // The instructions, then kEndOfCode.
  std::vector<std::uint8_t> bytecode;
  // Indexed by LoadConst and RaiseImportError; never merged. The owner of the
  // code object releases any Ref among them through the heap.
  std::vector<Value> constants;
  std::vector<LocationEntry> locations;  // increasing offset
  // In the order the protected constructs were completed: inner before outer,
  // and the first matching entry wins.
  std::vector<ExceptionTableEntry> exception_table;
  std::vector<StringId> slot_names;  // 0 where a slot was never named
  std::uint16_t namespace_size = 0;
  std::uint16_t stack_size = 0;
  // The instructions' length, set where the code is closed with kEndOfCode
  // (0 when not known: instructions() decides), so the run loop's entry
  // into a frame reads it rather than working it out.
  std::uint32_t closed_length = 0;

  // The instructions without the closing kEndOfCode (a code object put
  // together by hand may lack it).
  // (The run loop reads it on every change of frame: the known length is
  // one load, the search for the closing byte is out of its way.)
  std::size_t instructions_size() const noexcept {
    if (closed_length != 0) [[likely]]
      return closed_length;
    return open_instructions_size();
  }
  std::span<const std::uint8_t> instructions() const noexcept {
    std::span<const std::uint8_t> all(bytecode);
    return !all.empty() && all.back() == kEndOfCode ? all.first(all.size() - 1) : all;
  }

  [[gnu::noinline, gnu::cold]] std::size_t open_instructions_size() const noexcept { return instructions().size(); }

  // The location entry of the instruction at `offset`, if any.
  const LocationEntry* location_at(std::uint32_t offset) const noexcept;
};

}  // namespace obrix
