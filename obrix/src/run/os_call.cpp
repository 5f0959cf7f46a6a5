/*
 * Builds the requests a suspended run sends to its host, and reads their display name and path
 * back. Each named constructor moves its arguments into the one argument shape that belongs to its
 * function, so the function number and the variant agree from the start. The write constructors
 * choose between two functions by a flag, while path_call takes the function from its caller and
 * checks it first.
 */
#include "obrix/src/run/os_call.hpp"

#include "obrix-types/src/internal_error.hpp"

namespace obrix {

// The switch has no default, so a number outside the enum ends at "unknown". The views point at
// string literals and stay valid for the whole process.
std::string_view os_function_name(OsFunction f) noexcept {
  switch (f) {
    case OsFunction::PathExists: return "Path.exists";
    case OsFunction::PathIsFile: return "Path.is_file";
    case OsFunction::PathIsDir: return "Path.is_dir";
    case OsFunction::PathIsSymlink: return "Path.is_symlink";
    case OsFunction::PathReadText: return "Path.read_text";
    case OsFunction::PathReadBytes: return "Path.read_bytes";
    case OsFunction::PathStat: return "Path.stat";
    case OsFunction::PathIterdir: return "Path.iterdir";
    case OsFunction::PathResolve: return "Path.resolve";
    case OsFunction::PathAbsolute: return "Path.absolute";
    case OsFunction::PathWriteText: return "Path.write_text";
    case OsFunction::PathAppendText: return "Path.append_text";
    case OsFunction::PathWriteBytes: return "Path.write_bytes";
    case OsFunction::PathAppendBytes: return "Path.append_bytes";
    case OsFunction::Open: return "open";
    case OsFunction::PathMkdir: return "Path.mkdir";
    case OsFunction::PathUnlink: return "Path.unlink";
    case OsFunction::PathRmdir: return "Path.rmdir";
    case OsFunction::PathRename: return "Path.rename";
    case OsFunction::OsGetenv: return "os.getenv";
    case OsFunction::OsEnviron: return "os.environ";
    case OsFunction::DateToday: return "date.today";
    case OsFunction::DateTimeNow: return "datetime.now";
  }
  return "unknown";
}

namespace {
bool takes_path_only(OsFunction f) noexcept {
  // Compares numbers, so the enum order matters: everything up to PathAbsolute (9) takes a path
  // alone, and so do 16 and 17. PathStat (6) passes, PathMkdir (15) does not. A function inserted
  // before PathAbsolute would be accepted here whatever its arguments.
  auto n = static_cast<unsigned>(f);
  return n <= static_cast<unsigned>(OsFunction::PathAbsolute) || f == OsFunction::PathUnlink ||
         f == OsFunction::PathRmdir;
}
}  // namespace

OsCall OsCall::path_call(OsFunction f, std::string path) {
  invariant(takes_path_only(f), "OsCall::path_call - function takes more than a path");
  return OsCall(f, os_args::PathOnly{std::move(path)});
}

OsCall OsCall::text_write(bool append, std::string path, std::string text) {
  return OsCall(append ? OsFunction::PathAppendText : OsFunction::PathWriteText,
                os_args::TextWrite{std::move(path), std::move(text)});
}

OsCall OsCall::bytes_write(bool append, std::string path, std::string data) {
  return OsCall(append ? OsFunction::PathAppendBytes : OsFunction::PathWriteBytes,
                os_args::BytesWrite{std::move(path), std::move(data)});
}

OsCall OsCall::open(std::string path, FileMode mode) {
  return OsCall(OsFunction::Open, os_args::Open{std::move(path), mode});
}

OsCall OsCall::mkdir(std::string path, bool parents, bool exist_ok) {
  return OsCall(OsFunction::PathMkdir, os_args::Mkdir{std::move(path), parents, exist_ok});
}

OsCall OsCall::rename(std::string src, std::string dst) {
  return OsCall(OsFunction::PathRename, os_args::Rename{std::move(src), std::move(dst)});
}

OsCall OsCall::getenv(std::string key, ObrixObject default_value) {
  return OsCall(OsFunction::OsGetenv, os_args::Getenv{std::move(key), std::move(default_value)});
}

OsCall OsCall::environ() { return OsCall(OsFunction::OsEnviron, os_args::NoArgs{}); }
OsCall OsCall::date_today() { return OsCall(OsFunction::DateToday, os_args::NoArgs{}); }

OsCall OsCall::datetime_now(std::optional<os_args::TimeZoneArg> tz) {
  return OsCall(OsFunction::DateTimeNow, os_args::DateTimeNow{std::move(tz)});
}

std::optional<std::string_view> OsCall::path() const noexcept {
  return std::visit(
      [](const auto& a) -> std::optional<std::string_view> {
        using T = std::decay_t<decltype(a)>;
        // A rename has src and dst but no member called path, so without this branch it would end
        // up with none.
        if constexpr (std::is_same_v<T, os_args::Rename>) {
          return std::string_view(a.src);
        } else if constexpr (requires { a.path; }) {
          // Matches by member, so a shape with a path, such as Open or Mkdir, needs no mention by
          // name. The view borrows from args_ and must not outlive this object.
          return std::string_view(a.path);
        } else {
          return std::nullopt;
        }
      },
      args_);
}

}  // namespace obrix
