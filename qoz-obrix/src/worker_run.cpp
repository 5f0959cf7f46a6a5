/*
 * Drives one program run from the host side, as a loop over events read from the worker. A run
 * sends its configuration and the program, waits for the acknowledgement, then takes events one at
 * a time. A print adds to the outcome, an OS call or name lookup is answered with a request, and
 * the other events end the run with a result or an error. An OS call is first turned into the
 * interpreter's own call type, then served against the Vfs with a context that lasts the whole
 * run, so its counters build up across calls.
 */
#include "qoz-obrix/src/worker_run.hpp"

#include "obrix-types/src/file_mode.hpp"
#include "obrix-types/src/internal_error.hpp"
#include "obrix-types/src/text.hpp"
#include "qoz-obrix/src/worker_traceback.hpp"

namespace qoz {

using obrix::unexpected;

namespace {

// The payload of an arm that carries one; the decoder always gives an arm
// its own payload message.
template <class T>
T& payload_of(obrix::OsCallEvent& ev) {
  T* p = std::get_if<T>(&ev.payload);
  // std::get_if gives null when the variant holds another type, so this has to come before the
  // dereference.
  obrix::invariant(p != nullptr, "OS-call event arm without its payload");
  return *p;
}

// Serves one OS-call event: the answer to send back, or the error that
// ends the run.
RunResult<obrix::CallOutcome> serve_os_call_event(obrix::OsCallEvent&& event, Vfs& vfs, const ObrixConfig& config,
                                                  OsCallContext& context, std::vector<ProtectedAccess>& denied) {
  // A malformed event returns here, before the Vfs is touched.
  obrix::OsCall call = OBRIX_TRY(os_call_from_event(std::move(event)));
  ProgramOsAnswer answer = answer_program_os_call(call, vfs, config, context, denied);
  if (auto* v = std::get_if<obrix::ObrixObject>(&answer.v))
    return obrix::CallOutcome{obrix::ValueSlot(std::move(*v))};
  // An exception is an ordinary answer, like a value: it goes back to the worker and the run
  // continues. The two kinds below become a RunError and end the run.
  if (auto* e = std::get_if<obrix::ObrixException>(&answer.v)) return obrix::CallOutcome{exception_to_wire(*e)};
  if (auto* l = std::get_if<LimitExceeded>(&answer.v)) return unexpected(RunError::budget(*l));
  return unexpected(RunError::vfs(std::move(std::get<ProgramOsAnswer::EndRunVfs>(answer.v).error)));
}

}  // namespace

RunResult<obrix::OsCall> os_call_from_event(obrix::OsCallEvent&& ev) {
  using obrix::OsCall;
  using obrix::OsCallArm;
  using obrix::OsFunction;
  // There is no default label: None, or a number that matches no enumerator, falls out of the
  // switch to the Protocol failure at the end.
  switch (ev.arm) {
    case OsCallArm::None: break;
    case OsCallArm::Exists:
    case OsCallArm::IsFile:
    case OsCallArm::IsDir:
    case OsCallArm::IsSymlink:
    case OsCallArm::ReadText:
    case OsCallArm::ReadBytes:
    case OsCallArm::Stat:
    case OsCallArm::Iterdir:
    case OsCallArm::Resolve:
    // These arms carry just a path, so one subtraction picks the function. That relies on both
    // enums keeping the same order; reordering one would select the wrong function without a
    // compile error. Unlink and Rmdir are outside this range and are named explicitly.
    case OsCallArm::Absolute: {
      // Arms 2 to 11 are functions 0 to 9 in order.
      auto f = static_cast<OsFunction>(static_cast<unsigned>(ev.arm) - static_cast<unsigned>(OsCallArm::Exists));
      return OsCall::path_call(f, std::move(ev.path));
    }
    case OsCallArm::Unlink: return OsCall::path_call(OsFunction::PathUnlink, std::move(ev.path));
    case OsCallArm::Rmdir: return OsCall::path_call(OsFunction::PathRmdir, std::move(ev.path));
    case OsCallArm::WriteText:
    case OsCallArm::AppendText: {
      // Both text arms share one payload type, so the arm itself has to tell append from write.
      // The bytes arms below work the same way.
      auto& a = payload_of<obrix::TextWriteCall>(ev);
      return OsCall::text_write(ev.arm == OsCallArm::AppendText, std::move(a.path), std::move(a.data));
    }
    case OsCallArm::WriteBytes:
    case OsCallArm::AppendBytes: {
      auto& a = payload_of<obrix::BytesWriteCall>(ev);
      return OsCall::bytes_write(ev.arm == OsCallArm::AppendBytes, std::move(a.path), std::move(a.data));
    }
    case OsCallArm::Open: {
      auto& a = payload_of<obrix::OpenCall>(ev);
      auto mode = obrix::FileMode::parse(a.mode);
      if (!mode) return unexpected(protocol("invalid file mode " + a.mode));
      return OsCall::open(std::move(a.path), *mode);
    }
    case OsCallArm::Mkdir: {
      auto& a = payload_of<obrix::MkdirCall>(ev);
      return OsCall::mkdir(std::move(a.path), a.parents, a.exist_ok);
    }
    case OsCallArm::Rename: {
      auto& a = payload_of<obrix::RenameCall>(ev);
      return OsCall::rename(std::move(a.src), std::move(a.dst));
    }
    case OsCallArm::Getenv: {
      auto& a = payload_of<obrix::GetenvCall>(ev);
      // Two different gaps are told apart: the field was not sent at all, or an object was sent
      // with no kind set. Neither is read as a default of None.
      if (!a.default_value.present()) return unexpected(protocol("missing required field Getenv.default"));
      if (!a.default_value.has_kind()) return unexpected(protocol("missing required field ObrixObject.kind"));
      return OsCall::getenv(std::move(a.key), std::move(a.default_value.value));
    }
    case OsCallArm::Environ: return OsCall::environ();
    case OsCallArm::DateToday: return OsCall::date_today();
    case OsCallArm::DatetimeNow: {
      std::optional<obrix::os_args::TimeZoneArg> tz;
      // Unlike the arms that use payload_of, a missing payload is accepted here: it leaves tz
      // empty, just as a payload without a zone does.
      if (auto* a = std::get_if<obrix::DateTimeNowCall>(&ev.payload); a && a->tz)
        tz = obrix::os_args::TimeZoneArg{std::move(a->tz->name), a->tz->offset_seconds};
      return OsCall::datetime_now(std::move(tz));
    }
  }
  return unexpected(protocol("OS call has no typed arm"));
}

RunResult<WorkerRunOutcome> run_on_worker(Worker& worker, std::string_view source, Vfs& vfs,
                                          const ObrixConfig& config, TimeSpan timeout, bool* started) {
  if (started) *started = false;
  update_frame_limits(worker.limits(), config);
  auto deadline_opt = deadline_after(timeout);
  // This return comes before anything is sent, so the worker has not yet heard of the run.
  if (!deadline_opt) return unexpected(RunError::worker(WorkerFailureKind::Timeout, "worker deadline overflow"));
  Clock::time_point deadline = *deadline_opt;

  obrix::Configure configure;
  configure.script_name = config.script_name;
  configure.limits = obrix::ConfigureLimits{config.max_duration.micros_saturating(), config.max_memory_bytes,
                                            std::nullopt, config.max_recursion_depth};
  configure.interpreter_version = std::string(obrix::kInterpreterVersion);
  configure.field9 = 1;
  // The program follows the configuration in the same write: the worker
  // acknowledges the one before it starts the other, and a configuration it
  // refuses ends it before the program is read.
  const obrix::WorkerRequest configure_request{std::move(configure)};
  const obrix::WorkerRequest start_request{obrix::StartRun{std::string(source), true}};
  OBRIX_TRY(worker.send_requests({configure_request, start_request}));
  // Configuration and execution share one deadline, so time spent waiting here is taken from the
  // run's timeout.
  OBRIX_TRY(worker.wait_for_ack(deadline, "configure"));
  if (started) *started = true;

  WorkerRunOutcome out;
  OsCallContext context = OsCallContext::from_config(config);
  for (std::uint64_t events = 0;; ++events) {
    obrix::ChildEvent ev = OBRIX_TRY(worker.recv_event(deadline));
    // The test follows the receive, so 16,384 events are handled and the next one fails the run,
    // even if it is the completion.
    if (events == kMaxRunEvents) return unexpected(protocol("worker event limit exceeded"));

    // The case numbers are positions in the ChildEvent variant and must change with it. Positions
    // 8 to 10 have no case and count as unexpected during a run.
    switch (ev.kind.index()) {
      case 0: return unexpected(protocol("child event has no kind"));
      case 1: {
        auto& p = std::get<obrix::PrintEvent>(ev.kind);
        if (p.stream != 1) return unexpected(protocol("child emitted an unsupported print stream"));
        // The total is checked before the text is appended. With a limit of 100 bytes and 90 held,
        // 10 more are accepted, while 20 more fail with a reported total of 110.
        std::uint64_t total = saturating_add(out.stdout_bytes, p.text.size());
        if (total > config.max_output_bytes)
          return unexpected(RunError::budget({LimitKind::OutputBytes, config.max_output_bytes, total}));
        out.stdout_text += p.text;
        out.stdout_bytes = total;
        break;
      }
      case 2:
        return unexpected(RunError::unsupported(
            "external function call", obrix::cut_outside_text(std::get<obrix::ExternalCallEvent>(ev.kind).function_name)));
      case 3: {
        auto& call = std::get<obrix::OsCallEvent>(ev.kind);
        // Copied out first because the event is moved into the call below, and the answer must
        // carry the same id.
        const std::uint32_t call_id = call.call_id;
        const Clock::time_point served_from = Clock::now();
        obrix::CallOutcome answer =
            OBRIX_TRY(serve_os_call_event(std::move(call), vfs, config, context, out.denied));
        // The worker charges the host's work to the program's time and ends
        // the run itself when that is up; the wall-clock kill, a backstop for
        // a worker that stops answering, moves by the same amount so it never
        // cuts that short.
        const Clock::duration served = Clock::now() - served_from;
        // A deadline 30 seconds away, after a call that took 2, moves 2 seconds later. If the sum
        // would pass the clock's maximum, the deadline stays as it is.
        if (deadline < Clock::time_point::max() - served) deadline += served;
        OBRIX_TRY(worker.send_request({obrix::OsCallResult{call_id, std::move(answer)}}));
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
        // The size is measured before the value is moved out, and a result over budget ends the
        // run without being returned.
        auto size = check_result_budget(value.value, config.max_result_bytes);
        if (!size) return unexpected(RunError::budget(size.error()));
        out.result_bytes = *size;
        out.result = std::move(value.value);
        // The counters are copied just on completion. An earlier return discards the local
        // outcome, including its collected output and denied accesses.
        out.os_calls = context.os_calls;
        out.read_bytes = context.read_bytes;
        out.write_bytes = context.write_bytes;
        out.directory_entries = context.directory_entries;
        out.denied_accesses = context.denied_accesses;
        return out;
      }
      case 7:
        return unexpected(
            exception_from_wire(std::move(std::get<obrix::ErrorEvent>(ev.kind)), config.max_exception_bytes));
      case 11:
        return unexpected(RunError::worker(WorkerFailureKind::Crashed, std::get<obrix::FatalErrorEvent>(ev.kind).message));
      default: return unexpected(protocol("unexpected child event during execution"));
    }
  }
}

}  // namespace qoz
