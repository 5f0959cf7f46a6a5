#pragma once
// The OS-function requests a suspended run hands to its host: which of the
// 23 operations the program asked for, with its arguments. The host answers
// with a value or an exception; nothing else of the outside world reaches a
// program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "obrix-types/src/file_mode.hpp"
#include "obrix-types/src/object.hpp"

namespace obrix {

// The numbers are the interpreter's own order (the worker protocol numbers
// its arms differently).
enum class OsFunction : std::uint8_t {
  PathExists = 0,
  PathIsFile = 1,
  PathIsDir = 2,
  PathIsSymlink = 3,
  PathReadText = 4,
  PathReadBytes = 5,
  PathStat = 6,
  PathIterdir = 7,
  PathResolve = 8,
  PathAbsolute = 9,
  PathWriteText = 10,
  PathAppendText = 11,
  PathWriteBytes = 12,
  PathAppendBytes = 13,
  Open = 14,
  PathMkdir = 15,
  PathUnlink = 16,
  PathRmdir = 17,
  PathRename = 18,
  OsGetenv = 19,
  OsEnviron = 20,
  DateToday = 21,
  DateTimeNow = 22,
};

inline constexpr int kOsFunctionCount = 23;
constexpr bool is_os_function_number(unsigned n) noexcept { return n < kOsFunctionCount; }

// The display name error messages print: "Path.exists", "open", "os.getenv", ...
std::string_view os_function_name(OsFunction f) noexcept;

// The argument shapes, one per family of functions.
namespace os_args {
// Functions 0 to 9, 16 and 17.
struct PathOnly {
  std::string path;
};
// Functions 10 and 11.
struct TextWrite {
  std::string path;
  std::string data;  // UTF-8 text
};
// Functions 12 and 13.
struct BytesWrite {
  std::string path;
  std::string data;  // raw bytes
};
// Function 14.
struct Open {
  std::string path;
  FileMode mode;
};
// Function 15.
struct Mkdir {
  std::string path;
  bool parents = false;
  bool exist_ok = false;
};
// Function 18.
struct Rename {
  std::string src;
  std::string dst;
};
// Function 19.
struct Getenv {
  std::string key;
  ObrixObject default_value;
};
// Functions 20 and 21.
struct NoArgs {};
// The time zone of datetime.now(tz).
struct TimeZoneArg {
  std::optional<std::string> name;
  std::int32_t offset_seconds = 0;
};
// Function 22.
struct DateTimeNow {
  std::optional<TimeZoneArg> tz;
};
}  // namespace os_args

// One request. Built only through the named constructors, which pair every
// function with its own argument shape; the texts are whatever the program
// passed (they may be empty or hold NUL bytes).
class OsCall {
 public:
  using Args = std::variant<os_args::PathOnly, os_args::TextWrite, os_args::BytesWrite, os_args::Open,
                            os_args::Mkdir, os_args::Rename, os_args::Getenv, os_args::NoArgs,
                            os_args::DateTimeNow>;

  // A path-only function (0 to 9, 16, 17); internal error for any other.
  static OsCall path_call(OsFunction f, std::string path);
  // write_text (append false) or append_text (append true).
  static OsCall text_write(bool append, std::string path, std::string text);
  // write_bytes (append false) or append_bytes (append true).
  static OsCall bytes_write(bool append, std::string path, std::string data);
  static OsCall open(std::string path, FileMode mode);
  static OsCall mkdir(std::string path, bool parents, bool exist_ok);
  static OsCall rename(std::string src, std::string dst);
  static OsCall getenv(std::string key, ObrixObject default_value);
  static OsCall environ();
  static OsCall date_today();
  static OsCall datetime_now(std::optional<os_args::TimeZoneArg> tz);

  OsFunction function() const noexcept { return function_; }
  std::string_view name() const noexcept { return os_function_name(function_); }
  const Args& args() const noexcept { return args_; }

  // Checked access to the arguments: internal error on the wrong shape.
  template <class T>
  const T& args_as() const {
    if (auto* p = std::get_if<T>(&args_)) return *p;
    throw InternalError("OsCall::args_as - wrong argument shape");
  }

  // The path text of every function that takes one (the source of a
  // rename); none for the environment and clock functions.
  std::optional<std::string_view> path() const noexcept;

 private:
  OsCall(OsFunction f, Args a) : function_(f), args_(std::move(a)) {}
  OsFunction function_;
  Args args_;
};

}  // namespace obrix
