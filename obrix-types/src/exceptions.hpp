#pragma once
// Exception types shared by the interpreter and the public value model.
//
// The numbers of `ExcType` are stored in values, heap entries and pending
// artifacts: never reorder or renumber them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace obrix {

enum class ExcType : std::uint8_t {
  Exception = 0,
  BaseException = 1,
  SystemExit = 2,
  KeyboardInterrupt = 3,
  ArithmeticError = 4,
  OverflowError = 5,
  ZeroDivisionError = 6,
  LookupError = 7,
  IndexError = 8,
  KeyError = 9,
  RuntimeError = 10,
  NotImplementedError = 11,
  RecursionError = 12,
  AttributeError = 13,
  FrozenInstanceError = 14,
  NameError = 15,
  UnboundLocalError = 16,
  ValueError = 17,
  UnicodeDecodeError = 18,
  UnicodeEncodeError = 19,
  JsonDecodeError = 20,
  ImportError = 21,
  ModuleNotFoundError = 22,
  OSError = 23,
  FileNotFoundError = 24,
  FileExistsError = 25,
  IsADirectoryError = 26,
  NotADirectoryError = 27,
  PermissionError = 28,
  UnsupportedOperation = 29,
  TimeoutError = 30,
  AssertionError = 31,
  MemoryError = 32,
  StopIteration = 33,
  SyntaxError = 34,
  TypeError = 35,
  RePatternError = 36,
};

inline constexpr int kExcTypeCount = 37;

namespace detail {
inline constexpr std::string_view kExcTypeDebugNames[kExcTypeCount] = {
    "Exception",          "BaseException",        "SystemExit",
    "KeyboardInterrupt",  "ArithmeticError",      "OverflowError",
    "ZeroDivisionError",  "LookupError",          "IndexError",
    "KeyError",           "RuntimeError",         "NotImplementedError",
    "RecursionError",     "AttributeError",       "FrozenInstanceError",
    "NameError",          "UnboundLocalError",    "ValueError",
    "UnicodeDecodeError", "UnicodeEncodeError",   "JsonDecodeError",
    "ImportError",        "ModuleNotFoundError",  "OSError",
    "FileNotFoundError",  "FileExistsError",      "IsADirectoryError",
    "NotADirectoryError", "PermissionError",      "UnsupportedOperation",
    "TimeoutError",       "AssertionError",       "MemoryError",
    "StopIteration",      "SyntaxError",          "TypeError",
    "RePatternError",
};
}  // namespace detail

// True when `n` is the number of an exception type (for decoding stored bytes).
constexpr bool is_exc_type_number(unsigned n) noexcept { return n < kExcTypeCount; }

// The Python name: what messages, tracebacks and repr print.
constexpr std::string_view exc_type_name(ExcType t) noexcept {
  switch (t) {
    case ExcType::JsonDecodeError: return "json.JSONDecodeError";
    case ExcType::UnsupportedOperation: return "io.UnsupportedOperation";
    case ExcType::RePatternError: return "re.PatternError";
    default: return detail::kExcTypeDebugNames[static_cast<std::uint8_t>(t)];
  }
}

// The variant name, for internal diagnostics.
constexpr std::string_view exc_type_debug_name(ExcType t) noexcept {
  return detail::kExcTypeDebugNames[static_cast<std::uint8_t>(t)];
}

// The input a Unicode codec failed on: text for encode errors, bytes for
// decode errors.
struct UnicodeErrorObject {
  enum class Kind : std::uint8_t { Str, Bytes };
  Kind kind = Kind::Bytes;
  std::string data;  // UTF-8 text for Str, raw bytes for Bytes
  friend bool operator==(const UnicodeErrorObject&, const UnicodeErrorObject&) = default;
};

// Extra fields of UnicodeDecodeError and UnicodeEncodeError.
struct UnicodeErrorData {
  std::string encoding;
  UnicodeErrorObject object;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string reason;

  // Inputs longer than this keep no extra data (the error is raised without).
  static constexpr std::size_t kMaxObjectBytes = 65536;

  static std::unique_ptr<UnicodeErrorData> new_decode(std::string_view encoding, std::string_view input,
                                                      std::size_t start, std::size_t end,
                                                      std::string_view reason);
  static std::unique_ptr<UnicodeErrorData> new_encode(std::string_view encoding, std::string_view input,
                                                      std::size_t start, std::size_t end,
                                                      std::string_view reason);
  friend bool operator==(const UnicodeErrorData&, const UnicodeErrorData&) = default;
};

// Extra fields of json.JSONDecodeError.
struct JsonErrorData {
  std::string msg;
  std::optional<std::string> doc;
  std::size_t pos = 0;
  std::size_t lineno = 0;
  std::size_t colno = 0;
  friend bool operator==(const JsonErrorData&, const JsonErrorData&) = default;
};

// Extra data of an exception: one separately allocated record, so that the
// common exception without extra data stays small. Copies are deep.
class ExcExtraData {
 public:
  enum class Kind : std::uint8_t { Unicode = 0, Json = 1 };

  explicit ExcExtraData(std::unique_ptr<UnicodeErrorData> d);
  explicit ExcExtraData(std::unique_ptr<JsonErrorData> d);
  explicit ExcExtraData(UnicodeErrorData d) : ExcExtraData(std::make_unique<UnicodeErrorData>(std::move(d))) {}
  explicit ExcExtraData(JsonErrorData d) : ExcExtraData(std::make_unique<JsonErrorData>(std::move(d))) {}
  ExcExtraData(const ExcExtraData& other);
  ExcExtraData& operator=(const ExcExtraData& other);
  ExcExtraData(ExcExtraData&&) noexcept = default;
  ExcExtraData& operator=(ExcExtraData&&) noexcept = default;

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  // Null when the data is of the other kind (or was moved away).
  const UnicodeErrorData* unicode() const noexcept;
  const JsonErrorData* json() const noexcept;

  friend bool operator==(const ExcExtraData& a, const ExcExtraData& b);

 private:
  std::variant<std::unique_ptr<UnicodeErrorData>, std::unique_ptr<JsonErrorData>> v_;
};

// The message of a failed decode: the one-byte form when exactly one byte
// failed, else the range form.
std::string unicode_decode_error_message(std::string_view encoding, std::uint8_t byte, std::size_t start,
                                         std::size_t end, std::string_view reason);

// A source position, line and column counted from 1.
struct CodeLoc {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend bool operator==(const CodeLoc&, const CodeLoc&) = default;
};

// One traceback entry as the host sees it.
struct StackFrame {
  std::string filename;
  CodeLoc start;
  CodeLoc end;
  std::optional<std::string> frame_name;  // absent prints as <module>
  std::shared_ptr<const std::string> preview_line;
  bool hide_caret = false;
  bool hide_frame_name = false;

  // CPython's traceback lines for this frame, each ending in a line feed.
  std::string text() const;
  void write_text(std::string& out) const;

  friend bool operator==(const StackFrame& a, const StackFrame& b);
};

// A program's failure as the host sees it.
struct ObrixException {
  ExcType exc_type = ExcType::Exception;
  std::optional<std::string> message;
  std::optional<ExcExtraData> data;
  std::vector<StackFrame> traceback;  // outermost first
  // The exception being handled when this one was raised, or its explicit
  // cause (`raise ... from ...`); shown before it in a traceback.
  std::shared_ptr<const ObrixException> context;
  bool context_is_cause = false;

  ObrixException() = default;
  ObrixException(ExcType t, std::optional<std::string> msg) : exc_type(t), message(std::move(msg)) {}

  friend bool operator==(const ObrixException&, const ObrixException&) = default;
};

}  // namespace obrix

// `{}` prints the Python name; width and alignment apply to it.
template <>
struct fmt::formatter<obrix::ExcType> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(obrix::ExcType t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(obrix::exc_type_name(t), ctx);
  }
};
