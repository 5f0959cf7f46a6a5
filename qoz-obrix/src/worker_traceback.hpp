#pragma once
// Exceptions across the worker boundary. Inbound, the program's uncaught
// exception is checked field by field (the worker is not trusted) before it
// becomes the run's error; outbound, an OS call's exception is copied as is.
#include <cstdint>

#include "obrix-proto/src/events.hpp"
#include "obrix-types/src/exceptions.hpp"
#include "qoz-obrix/src/run_config.hpp"

namespace qoz {

// The Protocol failure of a worker that sent something malformed.
inline RunError protocol(std::string_view text) { return RunError::worker(WorkerFailureKind::Protocol, text); }

// Longest text of an exception's extra data accepted from a worker.
inline constexpr std::uint64_t kMaxWireExtraText = 65'536;

// The run's error for the worker's error event: Interpreter (Runtime) with
// the exception, Budget when it is larger than `max_exception_bytes`, or a
// Protocol failure when the event does not hold together. Extra data that
// does not fit its exception is dropped, not failed.
RunError exception_from_wire(obrix::ErrorEvent event, std::uint64_t max_exception_bytes);

// The wire form of an exception answer.
obrix::RaisedException exception_to_wire(const obrix::ObrixException& e);

}  // namespace qoz
