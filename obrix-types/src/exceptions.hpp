#pragma once
// Exception types shared by the interpreter and the public value model.
//
// The numbers of `ExcType` are stored in values, heap entries and pending
// artifacts: never reorder or renumber them.
#include <cstdint>
#include <string_view>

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

}  // namespace obrix

// `{}` prints the Python name; width and alignment apply to it.
template <>
struct fmt::formatter<obrix::ExcType> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(obrix::ExcType t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(obrix::exc_type_name(t), ctx);
  }
};
