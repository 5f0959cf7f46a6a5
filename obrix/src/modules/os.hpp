#pragma once
// The os module's functions: argument checks in the interpreter, then an
// OS-call request for the host (os.fspath alone answers in place).
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// Function ids in namespace order: getenv, listdir, stat, mkdir, makedirs,
// remove, unlink, rmdir, rename, replace, fspath.
CallOutcome call_os_module_function(VM& vm, std::uint8_t function, CallArgs& args);

}  // namespace obrix
