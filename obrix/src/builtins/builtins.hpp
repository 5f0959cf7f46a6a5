#pragma once
// The builtin functions and the builtin types called as constructors.
#include "obrix-types/src/builtin_function.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// Calls builtin function `f` with the arguments (consumed).
CallOutcome call_builtin_function(VM& vm, BuiltinFunction f, CallArgs& args);
// Calls builtin type `t` as a constructor (int(x), list(it), ...).
Result<Value, ExecError> call_builtin_type(VM& vm, Type t, CallArgs& args);
// zip() and enumerate() for a `for` loop that unpacks each row at once:
// the same items, taken in the same order and with the same errors, laid
// flat in the list (a row's items one after another) instead of a tuple
// a row.
Result<Value, ExecError> builtin_zip_flat(VM& vm, CallArgs& args);
Result<Value, ExecError> builtin_enumerate_flat(VM& vm, CallArgs& args);

}  // namespace obrix
