#pragma once
// Builtin open().
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// open(file, mode='r', buffering=-1, encoding=None, ...).
CallOutcome call_open(VM& vm, CallArgs& args);

}  // namespace obrix
