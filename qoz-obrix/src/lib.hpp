#pragma once
// The OS-call service: the host's answer to every OS function a sandboxed
// program calls. Paths are mapped into the run's virtual workspace, checked
// against the path limit, the protected patterns and the I/O budgets, and
// served by the run's Vfs; the program gets a value or an exception worded
// as CPython words it, and budget or internal failures end the run. The
// service never opens a host file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/object.hpp"
#include "obrix-types/src/result.hpp"
#include "obrix/src/run/os_call.hpp"
#include "qoz-obrix/src/run_config.hpp"
#include "qoz-policy/src/glob.hpp"
#include "qoz-vfs/src/policy_types.hpp"
#include "qoz-vfs/src/vfs.hpp"
#include "qoz-vfs/src/vpath.hpp"

namespace qoz {

// A path a protected pattern guards for the requested access: the
// normalised path text, the pattern's text and the access kind.
using ProtectedAccess = ProtectedHit;

// The OS-call counters of one run and the limits they are checked against.
// Every counter saturates at 2^64-1.
struct OsCallContext {
  std::uint64_t os_calls = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t directory_entries = 0;
  std::uint64_t denied_accesses = 0;

  std::uint64_t max_os_calls = 0;
  std::uint64_t max_read_bytes = 0;
  std::uint64_t max_write_bytes = 0;
  std::uint64_t max_io_call_bytes = 0;
  std::uint64_t max_directory_entries = 0;

  // Copies of the run's other limits; the service reads none of them.
  std::uint64_t max_program_bytes = 0;
  std::uint64_t max_recursion_depth = 0;
  std::uint64_t max_memory_bytes = 0;
  std::uint64_t max_path_bytes = 0;
  TimeSpan max_duration;

  // The path the protected patterns were last checked against, and the
  // access kinds (bits of access_bit) none of them guards there.
  std::string unguarded_path;
  std::uint16_t unguarded_kinds = 0;
  // The program path text last mapped, under which root, and its path.
  std::string mapped_text;
  std::string mapped_root;
  std::optional<VPath> mapped_path;

  // Counters zero, limits copied from the run's configuration.
  static OsCallContext from_config(const ObrixConfig& config);
};

// The result of one call.
struct OsCallOutcome {
  struct Returned {
    obrix::ObrixObject value;
  };
  struct Raised {
    obrix::ObrixException exception;
  };
  struct AccessDenied {
    ProtectedAccess access;
  };
  struct BudgetExceeded {
    LimitExceeded limit;
  };
  struct VfsFailure {
    VfsError error;
  };
  std::variant<Returned, Raised, AccessDenied, BudgetExceeded, VfsFailure> v;

  static OsCallOutcome returned(obrix::ObrixObject value) { return {Returned{std::move(value)}}; }
  static OsCallOutcome raised(obrix::ObrixException e) { return {Raised{std::move(e)}}; }
  static OsCallOutcome denied(ProtectedAccess a) { return {AccessDenied{std::move(a)}}; }
  static OsCallOutcome budget(LimitExceeded l) { return {BudgetExceeded{l}}; }
  static OsCallOutcome vfs_failure(VfsError e) { return {VfsFailure{std::move(e)}}; }

  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&v);
  }
  template <class T>
  T* as() noexcept {
    return std::get_if<T>(&v);
  }
};

// Why a program path names nothing in the workspace. None of these reach the
// program as such: a predicate answers False, a NUL byte is a ValueError and
// everything else a PermissionError.
struct PathRejection {
  enum class Kind : std::uint8_t { Empty, NulByte, Escapes, Outside, Normalize };
  Kind kind = Kind::Empty;
  VPathError normalize_error = VPathError::Empty;  // Normalize only
};

// The workspace path a program's text names under the virtual root `root`:
// relative texts are taken from the workspace root, absolute texts must lie
// at or below `root`.
obrix::Result<VPath, PathRejection> map_program_path(std::string_view root, std::string_view text);

// The absolute text the program sees for a workspace path: the root itself
// for ".", otherwise root + "/" + path (just "/" + path when the root is "/").
std::string absolute_virtual_path(std::string_view root, const VPath& path);

// The path limit and the mapping of one path argument; the outcome that ends
// the call when either fails. `second` marks the destination of a rename.
obrix::Result<VPath, OsCallOutcome> prepare_os_path(obrix::OsFunction function, std::string_view text, bool second,
                                                    const ObrixConfig& config);

// The program's exception for a failed Vfs operation on `program_path` (the
// program's own text), or VfsFailure for failures without a Python form.
OsCallOutcome os_error_from_vfs_error(VfsError error, std::string_view program_path);

// PermissionError "[Errno 13] Permission denied: {repr of path}".
obrix::ObrixException permission_denied_message(std::string_view path);

// Serves one call against the run's Vfs, under the run's configuration
// (root, protected patterns, path limit, environment). Never fails
// otherwise than through its outcome.
OsCallOutcome service_os_call(const obrix::OsCall& call, Vfs& vfs, const ObrixConfig& config,
                              OsCallContext& context);

// ---------------------------------------------------------------------------
// The steps every caller takes around the service, in one place.

// What the program's suspended call is resumed with, or why the run ends.
struct ProgramOsAnswer {
  struct EndRunVfs {
    VfsError error;
  };
  // A value, an exception, a budget failure or an internal Vfs failure.
  std::variant<obrix::ObrixObject, obrix::ObrixException, LimitExceeded, EndRunVfs> v;

  bool ends_run() const noexcept { return v.index() >= 2; }
};

// Counts the call against max_os_calls (the service is not called when the
// count goes over), serves it with the Vfs's program-request flag set, and
// turns a denied access into the PermissionError the program receives after
// counting it and appending it to `denied`.
ProgramOsAnswer answer_program_os_call(const obrix::OsCall& call, Vfs& vfs, const ObrixConfig& config,
                                       OsCallContext& context, std::vector<ProtectedAccess>& denied);

}  // namespace qoz
