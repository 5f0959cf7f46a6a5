#pragma once
// The seam through which a runtime opened without a worker executable runs a
// program inside this process. The runtime owns everything around the
// interpreter (OS-call service, counters, budgets, result checks); the
// interpreter only compiles, runs and suspends. `default_in_process_interpreter`
// gives the implementation over the interpreter's run interface.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/object.hpp"
#include "obrix/src/run/os_call.hpp"
#include "qoz-obrix/src/lib.hpp"
#include "qoz-obrix/src/run_config.hpp"

namespace qoz {

struct InProcessRun {
  std::string_view code;
  // Script name and limits. The interpreter applies max_duration,
  // max_recursion_depth, max_memory_bytes and max_output_bytes (print output
  // beyond it is cut); the runtime applies every other limit.
  const ObrixConfig& config;
  // Serves one OS call of the program. A value or an exception resumes the
  // program with it; a budget or Vfs answer ends the run: the interpreter
  // stops and returns Failed with `run_error_of(answer)`.
  std::function<ProgramOsAnswer(const obrix::OsCall&)> os_call;
};

// How the program ended.
struct InProcessOutcome {
  struct Completed {
    std::string stdout_text;
    obrix::ObrixObject result;
  };
  // The program's uncaught exception (kind Runtime) or its compile error
  // (kind Compile); the runtime applies the exception budget.
  struct Raised {
    InterpreterFailureKind kind = InterpreterFailureKind::Runtime;
    obrix::ObrixException exception;
  };
  // Anything else that ends the run: an OS answer that ended it, an
  // external call ("external function call", the function's name) or
  // futures ("future resolution") the host does not serve.
  struct Failed {
    RunError error;
  };
  std::variant<Completed, Raised, Failed> v;
};

class InProcessInterpreter {
 public:
  virtual ~InProcessInterpreter() = default;
  // Compiles and runs one program to its end. Name lookups are answered by
  // the interpreter itself with `undefined_name_exception`.
  virtual InProcessOutcome run(const InProcessRun& run) = 0;
};

// The interpreter over the run interface, used by a runtime opened without
// a worker executable and without an interpreter of its own; null while the
// run interface is not built.
std::shared_ptr<InProcessInterpreter> default_in_process_interpreter();

// The NameError a name lookup gets: "name '{}' is not defined", plus
// ". Did you forget to import '{}'?" for re, sys, json, types, typing and
// asyncio.
obrix::ObrixException undefined_name_exception(std::string_view name);

// The run error an ending OS answer stands for.
RunError run_error_of(const ProgramOsAnswer& answer);

}  // namespace qoz
