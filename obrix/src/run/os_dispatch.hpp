#pragma once
// Applying the host's answer to an OS call: plain answers become the call's
// value; file reads store the loaded content and serve the parked read;
// file writes advance the position; listings are cut to names.
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// Pushes the answer's effect and runs on; the VM's exit. `Err` only for a
// refused answer that ends the run ("invalid return type: {}").
VmExit resume_with_os_result(VM& vm, ObrixObject answer);

// Raises `err` at the suspension point, first undoing a pending file
// operation; runs on when the program catches it.
VmExit resume_with_exception(VM& vm, ExecError err);

// Drops the pending record (and its file reference) of a run that ends.
void clear_pending_os_result(VM& vm) noexcept;

}  // namespace obrix
