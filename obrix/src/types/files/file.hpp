#pragma once
// File objects: a path, a mode and a position; content is loaded from the
// host once by the first read-type call, and every write is sent to the
// host at once.
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// `file.name(args)` on a file object (arguments consumed).
CallOutcome call_file_method(VM& vm, HeapId self, StringId name, CallArgs& args);

// The data attributes name, closed, mode and encoding; nullopt otherwise.
std::optional<Value> file_getattr(VM& vm, const Value& obj, std::string_view name);

// A write the host acknowledged: position and length move past the data.
void file_write_applied(OpenFile& f, std::uint64_t count);
// The loaded content (`content`, owned) arrived: stores it and serves the
// parked read; the read's result (owned).
Result<Value, ExecError> file_buffer_loaded(VM& vm, HeapId self, Value content);

}  // namespace obrix
