#include "qoz-runtime/src/execute.hpp"

#include <memory>

namespace qoz {

namespace {
using obrix::unexpected;

bool died(const RunError& e) {
  const WorkerFailure* w = e.as_worker();
  return w && (w->kind == WorkerFailureKind::Crashed || w->kind == WorkerFailureKind::Transport);
}

RunResult<ExecutionOutcome> on_worker(WorkerEngine& engine, std::string_view code, Vfs& vfs,
                                      const ObrixConfig& config) {
  std::unique_ptr<Worker> worker;
  for (;;) {
    auto acquired = engine.acquire();
    if (!acquired) return unexpected(std::move(acquired).error());
    worker = std::move(acquired).value();
    // A pooled worker's reset is confirmed here; one whose reset failed is
    // dropped (killed and reaped) and the next one taken. Only pooled
    // workers have a reset pending, so this ends at the latest with a
    // fresh one.
    const bool pooled = worker->reset_pending();
    if (!worker->finish_reset().ok()) {
      worker.reset();
      continue;
    }
    const TimeSpan allowance = worker_allowance(engine.config().wall_timeout, config.max_duration);
    bool started = false;
    auto out = run_on_worker(*worker, code, vfs, config, allowance, &started);
    // A pooled worker that died while idle can pass the checks above (its
    // death may not have been observed yet); the run it never started goes
    // to the next worker. A fresh worker's failure, and a pooled one's that
    // is not a death (a time-out), is the run's.
    if (!out && pooled && !started && died(out.error())) {
      worker.reset();
      continue;
    }
    // Only a worker whose state is known (the program finished or failed on
    // its own) is reset and reused; any other is killed when it is dropped.
    bool reusable = out.ok() || out.error().as_interpreter() ||
                    std::holds_alternative<UnsupportedFeature>(out.error().error);
    if (!reusable) return out;
    if (!worker->begin_reset(allowance).ok()) return out;
    if (auto r = engine.release(std::move(worker)); !r) return unexpected(std::move(r).error());
    return out;
  }
}

RunResult<ExecutionOutcome> in_process(InProcessInterpreter* interpreter, std::string_view code, Vfs& vfs,
                                       const ObrixConfig& config) {
  if (!interpreter)
    return unexpected(RunError::unsupported("in-process execution", "no in-process interpreter is installed"));
  OsCallContext context = OsCallContext::from_config(config);
  std::vector<ProtectedAccess> denied;
  InProcessRun run{code, config, [&](const obrix::OsCall& call) {
                     return answer_program_os_call(call, vfs, config, context, denied);
                   }};
  InProcessOutcome outcome = interpreter->run(run);
  if (auto* f = std::get_if<InProcessOutcome::Failed>(&outcome.v)) return unexpected(std::move(f->error));
  if (auto* r = std::get_if<InProcessOutcome::Raised>(&outcome.v))
    return unexpected(check_exception_budget(config.max_exception_bytes, r->kind, std::move(r->exception)));
  auto& done = std::get<InProcessOutcome::Completed>(outcome.v);
  if (done.stdout_text.size() > config.max_output_bytes)
    return unexpected(RunError::budget({LimitKind::OutputBytes, config.max_output_bytes, done.stdout_text.size()}));
  auto size = check_result_budget(done.result, config.max_result_bytes);
  if (!size) return unexpected(RunError::budget(size.error()));
  ExecutionOutcome out;
  out.stdout_bytes = done.stdout_text.size();
  out.stdout_text = std::move(done.stdout_text);
  out.result = std::move(done.result);
  out.result_bytes = *size;
  out.os_calls = context.os_calls;
  out.read_bytes = context.read_bytes;
  out.write_bytes = context.write_bytes;
  out.directory_entries = context.directory_entries;
  out.denied_accesses = context.denied_accesses;
  out.denied = std::move(denied);
  return out;
}
}  // namespace

TimeSpan worker_allowance(const std::optional<TimeSpan>& wall_timeout, TimeSpan max_duration) noexcept {
  if (wall_timeout) return *wall_timeout;
  if (max_duration.seconds == UINT64_MAX) return TimeSpan{UINT64_MAX, 999'999'999};
  return TimeSpan{max_duration.seconds + 1, max_duration.nanos};
}

RunResult<ExecutionOutcome> execute_program(RuntimeCore& core, std::string_view code, Vfs& vfs,
                                            const ObrixConfig& config) {
  if (core.worker) return on_worker(*core.worker, code, vfs, config);
  if (core.config.in_process) return in_process(core.config.in_process.get(), code, vfs, config);
  static const std::shared_ptr<InProcessInterpreter> fallback = default_in_process_interpreter();
  return in_process(fallback.get(), code, vfs, config);
}

}  // namespace qoz
