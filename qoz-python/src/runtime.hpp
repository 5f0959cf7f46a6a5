#pragma once
// The pieces of the Runtime class that other entry points share: the native
// request of a RunRequest, and the Python exception of a failed call.
#include "qoz-python/src/request.hpp"
#include "qoz-runtime/src/runtime.hpp"

namespace qoz::py {

// The native request of a RunRequest's owned data; PREVIEW when
// `force_preview`, else the request's own mode.
NativeRunRequest native_request(const RequestData& d, bool force_preview);

// Raises the Python exception of a failed guarded call; returns nullptr.
PyObject* map_native_error(CallFailure&& failure);

}  // namespace qoz::py
