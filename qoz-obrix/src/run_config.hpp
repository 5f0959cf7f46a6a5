#pragma once
// The run's configuration and limits, the budget vocabulary and the run
// error every failure of a run becomes, and the checks applied to what a run
// produced (exception size, result size, result projection).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/object.hpp"
#include "obrix-types/src/result.hpp"
#include "qoz-policy/src/glob.hpp"
#include "qoz-vfs/src/vfs.hpp"

namespace qoz {

// A span of time as configured: whole seconds and nanoseconds.
struct TimeSpan {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  bool is_zero() const noexcept { return seconds == 0 && nanos == 0; }
  // seconds × 1,000,000 + nanos / 1,000, saturating.
  std::uint64_t micros_saturating() const noexcept;
};

struct ObrixConfig {
  std::string root;
  std::string script_name = "<qoz>";
  // Paths the OS-call service refuses, per access kind.
  ProtectedPatterns protected_patterns = builtin_patterns();
  std::uint64_t max_program_bytes = 1'048'576;
  std::uint64_t max_recursion_depth = 512;
  std::uint64_t max_memory_bytes = 268'435'456;
  std::uint64_t max_os_calls = 10'000;
  std::uint64_t max_read_bytes = 67'108'864;
  std::uint64_t max_write_bytes = 67'108'864;
  std::uint64_t max_io_call_bytes = 4'194'304;
  std::uint64_t max_path_bytes = 16'384;
  std::uint64_t max_directory_entries = 100'000;
  // The deepest directory a run may create: the depth the next snapshot of
  // the workspace accepts, so no run leaves a tree that later runs refuse.
  std::uint64_t max_directory_depth = 128;
  std::uint64_t max_output_bytes = 1'048'576;
  std::uint64_t max_result_bytes = 1'048'576;
  std::uint64_t max_exception_bytes = 262'144;
  TimeSpan max_duration{1, 0};
  std::map<std::string, std::string> environment;  // byte order of keys
};

ObrixConfig default_obrix_config(std::string root);

enum class LimitKind : std::uint8_t {
  ProgramBytes,
  OsCalls,
  ReadBytes,
  WriteBytes,
  ReadCallBytes,
  WriteCallBytes,
  PathBytes,
  DirectoryEntries,
  OutputBytes,
  ResultBytes,
  ExceptionBytes,
};
const char* limit_kind_text(LimitKind k) noexcept;

struct LimitExceeded {
  LimitKind kind;
  std::uint64_t maximum = 0;
  std::uint64_t observed = 0;
  std::string to_string() const;  // "{kind} limit exceeded: {observed} > {maximum}"
};

enum class InterpreterFailureKind : std::uint8_t { Compile, Runtime };
const char* interpreter_failure_kind_text(InterpreterFailureKind k) noexcept;

enum class WorkerFailureKind : std::uint8_t { Spawn, Transport, Protocol, Crashed, Timeout };
const char* worker_failure_kind_text(WorkerFailureKind k) noexcept;

// The program's own failure: the exception that ended it, with its traceback.
struct InterpreterFailure {
  InterpreterFailureKind kind;
  obrix::ObrixException exception;
};

struct UnsupportedFeature {
  std::string what;
  std::optional<std::string> detail;
};

struct WorkerFailure {
  WorkerFailureKind kind;
  std::string message;
};

// The run's error: every way a run can fail ends as one of these.
struct RunError {
  std::variant<InterpreterFailure, LimitExceeded, VfsError, UnsupportedFeature, WorkerFailure> error;

  static RunError interpreter(InterpreterFailureKind kind, obrix::ObrixException e) {
    return RunError{InterpreterFailure{kind, std::move(e)}};
  }
  static RunError budget(LimitExceeded e) { return RunError{e}; }
  static RunError vfs(VfsError e) { return RunError{std::move(e)}; }
  // The message is outside text: it is cut to 4096 bytes.
  static RunError worker(WorkerFailureKind kind, std::string_view message);
  static RunError unsupported(std::string what, std::optional<std::string> detail = std::nullopt) {
    return RunError{UnsupportedFeature{std::move(what), std::move(detail)}};
  }

  const InterpreterFailure* as_interpreter() const noexcept { return std::get_if<InterpreterFailure>(&error); }
  const LimitExceeded* as_budget() const noexcept { return std::get_if<LimitExceeded>(&error); }
  const VfsError* as_vfs() const noexcept { return std::get_if<VfsError>(&error); }
  const WorkerFailure* as_worker() const noexcept { return std::get_if<WorkerFailure>(&error); }
  std::string to_string() const;
};

// The run's error for a budget violation.
inline RunError budget_run_error(LimitExceeded e) { return RunError::budget(e); }

// CPython's traceback text of an exception: the header and the frames when
// there are any (runs of four or more equal frames shortened to three and a
// "repeated" line), then the type name and the message.
std::string traceback_text(const obrix::ObrixException& e);

// The bytes charged for an exception: 72, its message, per frame 88 and its
// texts, and the texts of its extra data; saturating.
std::uint64_t exception_size(const obrix::ObrixException& e) noexcept;

// The run's error for an exception that ended a run: Interpreter with the
// exception, or the exception-bytes limit it exceeds (the exception is
// dropped then).
RunError check_exception_budget(std::uint64_t max_exception_bytes, InterpreterFailureKind kind,
                                obrix::ObrixException exception);

// The size of a result value (the sum of `value_cost` over its nodes), or
// the result-bytes limit it exceeds.
obrix::Result<std::uint64_t, LimitExceeded> check_result_budget(const obrix::ObrixObject& result,
                                                                std::uint64_t max_result_bytes);


struct ProjectionDepthExceeded {
  std::uint64_t limit = 0;
  std::uint64_t observed = 0;
};
struct NoProjection {
  std::string type_name;
};

// Why a result cannot become a host Python object faithfully.
struct ResultConversionError {
  std::variant<ProjectionDepthExceeded, NoProjection> error;
  std::string to_string() const;
};

// Deepest result the host conversion accepts.
inline constexpr std::uint64_t kMaxProjectionDepth = 200;

// Whether the result can be projected into a host Python object: nested at
// most 200 deep and holding no type object without a Python counterpart.
// Succeeds at once when `will_project` is false.
obrix::Result<void, ResultConversionError> check_result_projection(const obrix::ObrixObject& result,
                                                                   bool will_project);

}  // namespace qoz
