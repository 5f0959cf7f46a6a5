#pragma once
// Readable listings of code objects, for tests and debugging.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "obrix/src/bytecode/code.hpp"

namespace obrix {

struct DisasmOptions {
  // Text of a string id (names, attributes, keywords); absent: numbers only.
  std::function<std::optional<std::string>(StringId)> string_text;
  // Names of the module-namespace slots (LoadGlobal and friends).
  std::vector<StringId> global_names;
  // Prefix each instruction with its offset and show jump targets as offsets;
  // otherwise jump targets become labels L0, L1, ... in offset order, which
  // keeps golden listings stable when unrelated code grows.
  bool offsets = false;
  // Append the exception table and constants after the instructions.
  bool tables = true;
};

// One line per instruction. Undecodable bytes end the listing with a line
// "<invalid opcode N at OFFSET>" or "<truncated instruction at OFFSET>".
std::string disassemble(const Code& code, const DisasmOptions& options = {});

// A short text for a constant.
std::string describe_constant(const Value& v, const DisasmOptions& options);

}  // namespace obrix
