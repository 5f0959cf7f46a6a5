#pragma once
// Binding the arguments of a call of a user function (def or lambda) into
// the new frame's namespace, and completing that namespace with the
// function's cells and its closure's free variables.
#include <cstddef>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/compiler.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class VM;

// Binds `args` into `ns`, which holds `fd.namespace_size` Undefined values;
// parameter slots come first in the order positional-only, positional,
// *args, keyword-only, **kwargs. Every parameter is tracked on its own, so
// any number of parameters binds and is reported exactly. On failure `ns`
// may hold values the caller releases; the arguments left in `args` are
// released with it.
Result<void, ExecError> bind_python(VM& vm, const FunctionDef& fd, CallArgs& args, const Value* defaults,
                                    std::size_t ndefaults, std::vector<Value>& ns);

// Puts the closure's cells into the free-variable slots and a fresh cell
// into each cell-variable slot (holding its parameter's value when it
// starts with one).
void prepare_namespace(VM& vm, const FunctionDef& fd, const HeapId* cells, std::size_t ncells,
                       std::vector<Value>& ns);

}  // namespace obrix
