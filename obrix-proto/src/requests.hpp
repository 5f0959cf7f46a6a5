#pragma once
// `WorkerRequest`: what the host sends a worker, one message per frame.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "obrix-proto/src/exception.hpp"
#include "obrix-proto/src/value.hpp"

namespace obrix {

// The interpreter version host and worker must share.
inline constexpr std::string_view kInterpreterVersion = "0.0.21";

struct ConfigureLimits {
  std::optional<std::uint64_t> duration_micros;
  std::optional<std::uint64_t> memory_bytes;
  std::optional<std::uint64_t> field3;  // part of the message; never set by this host
  std::optional<std::uint64_t> recursion_depth;
};

struct Configure {
  std::string script_name;
  std::optional<ConfigureLimits> limits;
  bool field3 = false;
  std::optional<std::string> field4;
  std::string interpreter_version;
  std::optional<std::uint32_t> field6;
  std::int32_t field7 = 0;
  bool field8 = false;
  std::uint32_t field9 = 0;
};

struct StartRun {
  std::string code;
  bool field3 = false;
};

struct CallOutcome {
  std::variant<std::monostate, ValueSlot, RaisedException> arm;
};

struct OsCallResult {
  std::uint32_t call_id = 0;
  std::optional<CallOutcome> outcome;
};

struct NameLookupUndefined {};
struct NameLookupResult {
  std::variant<std::monostate, ValueSlot, NameLookupUndefined> arm;
};

struct ResetRequest {};

// One request. The arm numbers are 1, 3, 4, 5 and 9; no arm encodes to
// zero bytes.
struct WorkerRequest {
  std::variant<std::monostate, Configure, StartRun, OsCallResult, NameLookupResult, ResetRequest> request;
};

std::uint32_t request_arm_field(const WorkerRequest& r) noexcept;
std::uint64_t request_encoded_len(const WorkerRequest& r);
// `w` must have exactly `request_encoded_len(r)` bytes of room.
void encode_request(const WorkerRequest& r, wire::Writer& w);

// The worker's side: decodes one request frame body. Arms this host never
// sends (and fields it never sets, such as run inputs) are skipped.
wire::DecodeResult<WorkerRequest> decode_worker_request(std::string_view body);

}  // namespace obrix
