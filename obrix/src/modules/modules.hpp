#pragma once
// The importable standard modules and their functions.
#include <cstdint>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// The groups of module functions (a `ModuleFunction` value's module number).
enum class ModuleGroup : std::uint8_t {
  Asyncio = 0, Collections, Json, Math, Os, Re, Unicodedata, Itertools, Dataclasses
};

// A new module object for module number `n` (0 sys ... 12 collections).
Result<Value, ExecError> load_module(VM& vm, std::uint8_t n);
// Runs a module function value's function.
CallOutcome call_module_function(VM& vm, std::uint8_t module, std::uint8_t function, CallArgs& args);

}  // namespace obrix
