#pragma once
// The one entry from program text to something the virtual machine runs:
// input names, front end, prepare pass and compiler in one call. Every
// failure comes back as the Python exception the program fails with.
#include <memory>
#include <string>
#include <vector>

#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/result.hpp"
#include "obrix/src/bytecode/compiler.hpp"

namespace obrix {

struct CompiledProgram {
  NameMap global_names;  // input names first, in slots 0..n-1
  Interner interner;
  std::string source;
  std::shared_ptr<const Code> module_code;
  std::vector<FunctionDef> functions;  // indexed by FunctionId
  std::size_t global_slot_count = 0;
  std::size_t input_count = 0;  // the input names, in slots 0..input_count-1
  std::string script_name;
  std::uint32_t repr_bound = 120;
};

Result<CompiledProgram, ObrixException> compile_program(std::string source, std::string_view script_name,
                                                        std::vector<std::string> input_names);

// A compile error as the exception the program fails with, with one
// traceback frame pointing into the source.
ObrixException compile_error_to_exception(const CompileError& error, std::string_view script_name,
                                          std::string_view source);

}  // namespace obrix
