#include "qoz-obrix/src/worker_run.hpp"

#include "obrix-types/src/file_mode.hpp"

namespace qoz {

using obrix::unexpected;

namespace {

RunError protocol(std::string_view text) { return RunError::worker(WorkerFailureKind::Protocol, text); }

// The checks of turning an OS-call event into the interpreter's call.
RunResult<void> convert_os_call(const obrix::OsCallEvent& call) {
  using obrix::OsCallArm;
  if (call.arm == OsCallArm::None) return unexpected(protocol("OS call has no typed arm"));
  if (call.arm == OsCallArm::Open) {
    const auto& mode = std::get<obrix::OpenCall>(call.payload).mode;
    if (!obrix::FileMode::parse(mode).ok()) return unexpected(protocol("invalid file mode " + mode));
  }
  if (call.arm == OsCallArm::Getenv) {
    const auto& def = std::get<obrix::GetenvCall>(call.payload).default_value;
    if (!def.present()) return unexpected(protocol("missing required field Getenv.default"));
    if (!def.has_kind()) return unexpected(protocol("missing required field ObrixObject.kind"));
  }
  return {};
}

}  // namespace

RunResult<WorkerRunOutcome> run_on_worker(Worker& worker, std::string_view source, const ObrixConfig& config,
                                          TimeSpan timeout, WorkerRunServices& services) {
  update_frame_limits(worker.limits(), config);
  auto deadline_opt = deadline_after(timeout);
  if (!deadline_opt) return unexpected(RunError::worker(WorkerFailureKind::Timeout, "worker deadline overflow"));
  const Clock::time_point deadline = *deadline_opt;

  obrix::Configure configure;
  configure.script_name = config.script_name;
  configure.limits = obrix::ConfigureLimits{config.max_duration.micros_saturating(), config.max_memory_bytes,
                                            std::nullopt, config.max_recursion_depth};
  configure.interpreter_version = std::string(obrix::kInterpreterVersion);
  configure.field9 = 1;
  OBRIX_TRY(worker.send_request({std::move(configure)}));
  OBRIX_TRY(worker.wait_for_ack(deadline, "configure"));
  OBRIX_TRY(worker.send_request({obrix::StartRun{std::string(source), true}}));

  WorkerRunOutcome out;
  for (std::uint64_t events = 0;; ++events) {
    obrix::ChildEvent ev = OBRIX_TRY(worker.recv_event(deadline));
    if (events == kMaxRunEvents) return unexpected(protocol("worker event limit exceeded"));

    switch (ev.kind.index()) {
      case 0: return unexpected(protocol("child event has no kind"));
      case 1: {
        auto& p = std::get<obrix::PrintEvent>(ev.kind);
        if (p.stream != 1) return unexpected(protocol("child emitted an unsupported print stream"));
        std::uint64_t total = out.stdout_bytes + p.text.size();
        if (total < out.stdout_bytes) total = UINT64_MAX;
        if (total > config.max_output_bytes)
          return unexpected(RunError::budget({LimitKind::OutputBytes, config.max_output_bytes, total}));
        out.stdout_text += p.text;
        out.stdout_bytes = total;
        break;
      }
      case 2:
        return unexpected(
            RunError::unsupported("external function call", std::get<obrix::ExternalCallEvent>(ev.kind).function_name));
      case 3: {
        const auto& call = std::get<obrix::OsCallEvent>(ev.kind);
        OBRIX_TRY(convert_os_call(call));
        std::uint64_t count = out.os_calls == UINT64_MAX ? UINT64_MAX : out.os_calls + 1;
        if (count > config.max_os_calls)
          return unexpected(RunError::budget({LimitKind::OsCalls, config.max_os_calls, count}));
        out.os_calls = count;
        obrix::CallOutcome answer = OBRIX_TRY(services.serve_os_call(call));
        OBRIX_TRY(worker.send_request({obrix::OsCallResult{call.call_id, std::move(answer)}}));
        break;
      }
      case 4:
        OBRIX_TRY(worker.send_request({obrix::NameLookupResult{obrix::NameLookupUndefined{}}}));
        break;
      case 5: return unexpected(RunError::unsupported("future resolution"));
      case 6: {
        auto& value = std::get<obrix::CompleteEvent>(ev.kind).value;
        if (!value.present()) return unexpected(protocol("complete event has no value"));
        if (!value.has_kind()) return unexpected(protocol("missing required field ObrixObject.kind"));
        auto size = check_result_budget(value.value, config.max_result_bytes);
        if (!size) return unexpected(RunError::budget(size.error()));
        out.result_bytes = *size;
        out.result = std::move(value.value);
        return out;
      }
      case 7: return unexpected(services.program_raised(std::move(std::get<obrix::ErrorEvent>(ev.kind).exception)));
      case 11:
        return unexpected(RunError::worker(WorkerFailureKind::Crashed, std::get<obrix::FatalErrorEvent>(ev.kind).message));
      default: return unexpected(protocol("unexpected child event during execution"));
    }
  }
}

}  // namespace qoz
