#pragma once
// One robustness round over the whole compile road, shared by the libFuzzer
// target and the corpus replay test: front end, prepare pass and compiler on
// arbitrary bytes, then a structural check of every code object produced.
// Returns a description of the first broken invariant, or an empty string.
// Errors of the program (syntax, limits) are fine; internal errors are not.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "obrix/src/bytecode/compiler.hpp"
#include "obrix/src/bytecode/op.hpp"

namespace obrix::compiler_fuzz {

// Every instruction decodes, every jump lands on an instruction, every
// exception-table range and handler lies inside the code.
inline std::string check_code(const Code& code) {
  std::set<std::size_t> starts;
  std::vector<DecodedInstruction> instrs;
  const auto bytes = code.instructions();
  for (std::size_t at = 0; at < bytes.size();) {
    auto in = decode_instruction(bytes, at);
    if (!in) return "undecodable instruction at " + std::to_string(at);
    starts.insert(at);
    at += in->length;
    instrs.push_back(std::move(*in));
  }
  starts.insert(bytes.size());
  for (const auto& in : instrs) {
    if (in.operand.format != OperandFormat::Offset) continue;
    const std::int64_t target = static_cast<std::int64_t>(in.offset) + in.length + in.operand.a;
    if (target < 0 || !starts.count(static_cast<std::size_t>(target)))
      return "jump into the middle of an instruction at " + std::to_string(in.offset);
  }
  for (const auto& e : code.exception_table) {
    if (e.start >= e.end || e.end > bytes.size() || !starts.count(e.start) || !starts.count(e.end))
      return "exception range out of the code";
    if (!starts.count(e.handler) || e.handler >= bytes.size()) return "exception handler out of the code";
    if (e.stack_depth > code.stack_size) return "exception depth above the stack size";
  }
  for (std::size_t i = 1; i < code.locations.size(); ++i)
    if (code.locations[i].offset <= code.locations[i - 1].offset) return "locations out of order";
  return {};
}

// `compiled`, when given, tells whether the input compiled without error.
inline std::string check_compiler(const std::uint8_t* data, std::size_t size, bool* compiled = nullptr) {
  if (compiled) *compiled = false;
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto fe = run_front_end(src, "fuzz.py");
  if (!fe.ok()) return {};
  NameMap globals;
  PreparedDefs defs;
  if (!prepare_module(fe->block, fe->ctx.interner, globals, defs).ok()) return {};
  auto module = compile_module(fe->block, fe->ctx.interner, defs, globals.size());
  if (!module.ok()) {
    if (module.error().message.empty()) return "compile error without a message";
    return {};
  }
  if (auto err = check_code(module->code); !err.empty()) return "module: " + err;
  for (const auto& f : module->functions)
    if (auto err = check_code(f.code); !err.empty()) return "function: " + err;
  if (compiled) *compiled = true;
  return {};
}

}  // namespace obrix::compiler_fuzz
