// The in-process interpreter over the interpreter's run interface: compile,
// start, and answer every suspension until the run ends.
#include "qoz-runtime/src/in_process.hpp"

#include <chrono>
#include <cstdint>

#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/run/run.hpp"

namespace qoz {

namespace {
// Has no fields: everything a run needs lives in locals of run(), so one instance can serve
// overlapping runs.
class RunInterfaceInterpreter final : public InProcessInterpreter {
 public:
  InProcessOutcome run(const InProcessRun& rq) override {
    const ObrixConfig& c = rq.config;
    auto compiled = obrix::compile_program(std::string(rq.code), c.script_name, {});
    // A program that does not compile ends here, before any heap limit applies or any OS call is
    // made.
    if (!compiled) return {InProcessOutcome::Raised{InterpreterFailureKind::Compile, std::move(compiled).error()}};

    obrix::HeapLimits limits;
    limits.memory_limit = c.max_memory_bytes;
    limits.recursion_limit = c.max_recursion_depth;
    limits.duration_limit = obrix::Duration{c.max_duration.seconds, c.max_duration.nanos};
    std::string out;
    // The same writer goes into start_run and into each resume_run, so output from before and
    // after a suspension gathers in `out`, which must outlive the loop.
    obrix::PrintWriter writer = obrix::PrintWriter::collect(out, c.max_output_bytes);
    obrix::RunProgress p = obrix::start_run(std::move(compiled).value(), {}, limits, writer);
    while (true) {
      // Each pass either returns or replaces `p` with the result of a resume, so the pointers
      // taken from `p` are good for one pass.
      if (auto* done = std::get_if<obrix::progress::Complete>(&p))
        return {InProcessOutcome::Completed{std::move(out), std::move(done->value)}};
      if (auto* err = std::get_if<obrix::progress::Error>(&p))
        return {InProcessOutcome::Raised{InterpreterFailureKind::Runtime, std::move(err->exception)}};
      if (auto* call = std::get_if<obrix::progress::OsCall>(&p)) {
        const auto served_from = std::chrono::steady_clock::now();
        ProgramOsAnswer a = rq.os_call(call->call);
        // The service's work for the program counts toward its time.
        call->snapshot.charge_host_time(obrix::Duration::from_nanos(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - served_from)
                .count())));
        // Checked before an answer is built: such an outcome ends the run at once, and the program
        // gets no chance to handle it as an exception.
        if (a.ends_run()) return {InProcessOutcome::Failed{run_error_of(a)}};
        obrix::ExternalResult answer;
        if (auto* v = std::get_if<obrix::ObrixObject>(&a.v)) answer = obrix::external::Return{std::move(*v)};
        else answer = obrix::external::Error{std::move(std::get<obrix::ObrixException>(a.v))};
        p = obrix::resume_run(std::move(call->snapshot), std::move(answer), writer);
        continue;
      }
      // An unknown name does not end the run here. The program is resumed with the exception, and
      // whatever follows from it arrives as the next progress value.
      if (auto* name = std::get_if<obrix::progress::NameLookup>(&p)) {
        p = obrix::resume_run(std::move(name->snapshot), obrix::external::Error{undefined_name_exception(name->name)},
                              writer);
        continue;
      }
      if (auto* ext = std::get_if<obrix::progress::ExternalCall>(&p))
        return {InProcessOutcome::Failed{RunError::unsupported("external function call", ext->function_name)}};
      // Reached by elimination, once the five alternatives above have been ruled out.
      return {InProcessOutcome::Failed{RunError::unsupported("future resolution")}};
    }
  }
};
}  // namespace

std::shared_ptr<InProcessInterpreter> default_in_process_interpreter() {
  return std::make_shared<RunInterfaceInterpreter>();
}

}  // namespace qoz
