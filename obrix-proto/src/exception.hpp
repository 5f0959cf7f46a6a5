#pragma once
// The `RaisedException` family of messages: one Python exception with its
// traceback. Decoded from the worker's error events; encoded in the host's
// exception answers to OS calls.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "obrix-proto/src/wire/codec.hpp"

namespace obrix {

struct CodeLocMsg {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const CodeLocMsg&) const = default;
};

struct StackFrameMsg {
  std::string filename;
  std::optional<CodeLocMsg> start;
  std::optional<CodeLocMsg> end;
  std::optional<std::string> frame_name;
  std::optional<std::string> preview_line;
  bool hide_caret = false;
  bool hide_frame_name = false;
  bool operator==(const StackFrameMsg&) const = default;
};

struct UnicodeErrorDataMsg {
  enum class Object : std::uint8_t { None, Bytes, Text };
  std::string encoding;
  Object object_kind = Object::None;
  std::string object;  // bytes or text, by `object_kind`
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string reason;
  bool operator==(const UnicodeErrorDataMsg&) const = default;
};

struct JsonErrorDataMsg {
  std::string msg;
  std::optional<std::string> doc;
  std::uint64_t pos = 0;
  std::uint64_t lineno = 0;
  std::uint64_t colno = 0;
  bool operator==(const JsonErrorDataMsg&) const = default;
};

// Extra data of Unicode and JSON errors; may be present without an arm.
struct ExcDataMsg {
  std::variant<std::monostate, UnicodeErrorDataMsg, JsonErrorDataMsg> kind;
  bool operator==(const ExcDataMsg&) const = default;
};

struct RaisedException {
  std::string exc_type;  // the Python name, kept as text
  std::optional<std::string> message;
  std::vector<StackFrameMsg> traceback;
  std::optional<ExcDataMsg> data;
  bool operator==(const RaisedException&) const = default;
};

std::size_t raised_exception_len(const RaisedException& e);
void encode_raised_exception(const RaisedException& e, wire::Writer& w);
// Merges one `RaisedException` message body into `e`.
wire::DecodeResult<void> merge_raised_exception(wire::Reader r, RaisedException& e);

}  // namespace obrix
