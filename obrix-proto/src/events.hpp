#pragma once
// `ChildEvent`: everything a worker reports, one message per frame.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "obrix-proto/src/exception.hpp"
#include "obrix-proto/src/value.hpp"
#include "obrix-proto/src/wire/codec.hpp"

namespace obrix {

struct PrintEvent {
  std::int32_t stream = 0;
  std::string text;
};

struct ExternalCallEvent {
  std::string function_name;
  std::vector<ObrixObject> args;
  std::vector<std::pair<ObrixObject, ObrixObject>> kwargs;
  std::uint32_t call_id = 0;
  bool method_call = false;
};

struct TextWriteCall {
  std::string path;
  std::string data;
};
struct BytesWriteCall {
  std::string path;
  std::string data;
};
struct OpenCall {
  std::string path;
  std::string mode;
};
struct MkdirCall {
  std::string path;
  bool parents = false;
  bool exist_ok = false;
};
struct RenameCall {
  std::string src;
  std::string dst;
};
struct GetenvCall {
  std::string key;
  ValueSlot default_value;
};
// The `TimeZone` message: an offset and an optional name, not checked.
struct TimeZoneMsg {
  std::int32_t offset_seconds = 0;
  std::optional<std::string> name;
};
struct DateTimeNowCall {
  std::optional<TimeZoneMsg> tz;
};

// Wire numbers of the `OsCall.call` arms.
enum class OsCallArm : std::uint32_t {
  None = 0,
  Exists = 2,
  IsFile = 3,
  IsDir = 4,
  IsSymlink = 5,
  ReadText = 6,
  ReadBytes = 7,
  Stat = 8,
  Iterdir = 9,
  Resolve = 10,
  Absolute = 11,
  Unlink = 12,
  Rmdir = 13,
  WriteText = 14,
  AppendText = 15,
  WriteBytes = 16,
  AppendBytes = 17,
  Open = 18,
  Mkdir = 19,
  Rename = 20,
  Getenv = 21,
  Environ = 22,
  DateToday = 23,
  DatetimeNow = 24,
};

struct OsCallEvent {
  std::uint32_t call_id = 0;
  OsCallArm arm = OsCallArm::None;
  std::string path;  // the payload of the path-only arms 2 to 13
  std::variant<std::monostate, TextWriteCall, BytesWriteCall, OpenCall, MkdirCall, RenameCall, GetenvCall,
               DateTimeNowCall>
      payload;  // arms 14 to 21 and 24; arms 22 and 23 carry nothing
};

struct NameLookupEvent {
  std::string name;
};
struct ResolveFuturesEvent {
  std::vector<std::uint32_t> pending_call_ids;
};
struct CompleteEvent {
  ValueSlot value;
};
struct ErrorEvent {
  std::optional<RaisedException> exception;
  // Field 2: the program failed to compile and never ran (absent: it
  // raised while running). A peer that does not know the field skips it.
  bool compile_failure = false;
};
struct TypingErrorEvent {
  std::string diagnostics;
};
struct DumpResultEvent {
  std::string state;
};
struct AckEvent {};
struct FatalErrorEvent {
  std::string message;
};
struct ShutdownDumpEvent {
  std::optional<std::string> dump;
};

// The variant index of each kind is its field number; 0 is "no kind".
using ChildEventKind =
    std::variant<std::monostate, PrintEvent, ExternalCallEvent, OsCallEvent, NameLookupEvent, ResolveFuturesEvent,
                 CompleteEvent, ErrorEvent, TypingErrorEvent, DumpResultEvent, AckEvent, FatalErrorEvent,
                 ShutdownDumpEvent>;

struct ChildEvent {
  ChildEventKind kind;
  std::uint64_t total_execution_micros = 0;
  std::optional<std::uint64_t> max_duration_micros;
  std::optional<std::string> restored_script_name;

  // The kind's field number, 0 when the event has none.
  std::uint32_t kind_field() const noexcept { return static_cast<std::uint32_t>(kind.index()); }
};

wire::DecodeResult<ChildEvent> decode_child_event(std::string_view body);

// The worker's side: the exact length of an event's encoding, and the
// encoding itself into a buffer of exactly that many bytes.
std::size_t child_event_encoded_len(const ChildEvent& e);
void encode_child_event(const ChildEvent& e, wire::Writer& w);

}  // namespace obrix
