#pragma once
// The run's configuration and limits, the budget vocabulary and the run
// error every failure of a worker run becomes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "obrix-types/src/object.hpp"
#include "obrix-types/src/result.hpp"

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
  std::uint64_t max_program_bytes = 1'048'576;
  std::uint64_t max_recursion_depth = 512;
  std::uint64_t max_memory_bytes = 268'435'456;
  std::uint64_t max_os_calls = 10'000;
  std::uint64_t max_read_bytes = 67'108'864;
  std::uint64_t max_write_bytes = 67'108'864;
  std::uint64_t max_io_call_bytes = 4'194'304;
  std::uint64_t max_path_bytes = 16'384;
  std::uint64_t max_directory_entries = 100'000;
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

enum class WorkerFailureKind : std::uint8_t { Spawn, Transport, Protocol, Crashed, Timeout };
const char* worker_failure_kind_text(WorkerFailureKind k) noexcept;

struct UnsupportedFeature {
  std::string what;
  std::optional<std::string> detail;
};

struct WorkerFailure {
  WorkerFailureKind kind;
  std::string message;
};

// The run's error. The interpreter's own failures (a raised exception)
// and the workspace's join this variant with the value model and the
// virtual workspace.
struct RunError {
  std::variant<LimitExceeded, UnsupportedFeature, WorkerFailure> error;

  static RunError budget(LimitExceeded e) { return RunError{e}; }
  // The message is outside text: it is cut to 4096 bytes.
  static RunError worker(WorkerFailureKind kind, std::string_view message);
  static RunError unsupported(std::string what, std::optional<std::string> detail = std::nullopt) {
    return RunError{UnsupportedFeature{std::move(what), std::move(detail)}};
  }

  const WorkerFailure* as_worker() const noexcept { return std::get_if<WorkerFailure>(&error); }
  const LimitExceeded* as_budget() const noexcept { return std::get_if<LimitExceeded>(&error); }
  std::string to_string() const;
};

// The size of a result value (the sum of `value_cost` over its nodes), or
// the result-bytes limit it exceeds.
obrix::Result<std::uint64_t, LimitExceeded> check_result_budget(const obrix::ObrixObject& result,
                                                                std::uint64_t max_result_bytes);

}  // namespace qoz
