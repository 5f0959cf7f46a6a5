#pragma once
// `bytes.fromhex`, reached both as a method of a bytes value and through
// the bytes type object.
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// Exactly one str argument of hexadecimal digit pairs, whitespace between
// pairs allowed; a new bytes value.
CallOutcome bytes_fromhex(VM& vm, CallArgs& args);

}  // namespace obrix
