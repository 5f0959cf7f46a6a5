#pragma once
// Runs a program in-process the way obrix-run does and reports its output,
// the last line of its traceback, and whether the heap came back to its
// baseline once the machine was torn down.
#include <gtest/gtest.h>

#include <string>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/run/exception_export.hpp"

namespace obrix::testing {

struct RunOutcome {
  std::string output;
  std::string traceback;  // empty when the program completed
  std::string error;      // the traceback's last line
  bool balanced = true;   // live entries back to the baseline
  std::uint16_t tick_after = 0;
};

inline std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

inline RunOutcome run_vm_program(const std::string& source, HeapLimits limits = {}) {
  RunOutcome out;
  auto compiled = compile_program(source, "prog.py", {});
  if (!compiled.ok()) {
    out.traceback = traceback_text(compiled.error());
    out.error = last_line(out.traceback);
    return out;
  }
  const CompiledProgram& program = *compiled;
  Heap heap(limits);
  const std::size_t baseline = heap.live_count();
  PrintWriter writer = PrintWriter::collect(out.output);
  {
    VM vm(heap, program, writer);
    vm.start_module();
    heap.start_segment();
    VmExit exit = run_vm(vm);
    while (exit.kind == VmExit::Kind::NameLookup || exit.kind == VmExit::Kind::ExternalCall) {
      std::string name(exit.kind == VmExit::Kind::NameLookup ? program.interner.get_str(exit.lookup_name)
                                                             : exit.host->name.as_str(program.interner));
      if (exit.host && exit.host->args) exit.host->args->clear();
      auto r = handle_exception(vm, exc_error(ExcType::NameError, "name '" + name + "' is not defined"));
      if (!r.ok()) {
        exit = VmExit::fail(std::move(r).error());
        break;
      }
      exit = run_vm(vm);
    }
    heap.end_segment();
    if (exit.kind == VmExit::Kind::Return) heap.drop_value(exit.value);
    if (exit.kind == VmExit::Kind::Error) {
      out.traceback = traceback_text(export_error(*exit.error, program, "prog.py"));
      out.error = last_line(out.traceback);
    }
    if (exit.host && exit.host->args) exit.host->args->clear();
    out.tick_after = heap.tick_counter();
  }
  heap.collect_cycles();
  out.balanced = heap.live_count() == baseline;
  return out;
}

// One program of a table: what it prints, and the last line of its
// traceback ("" when it completes).
struct ProgramCase {
  const char* name;
  const char* source;
  const char* output;
  const char* error;
};

inline void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// Runs the case and checks its output, its error and the heap's balance.
inline void expect_program(const ProgramCase& c, HeapLimits limits = {}) {
  RunOutcome r = run_vm_program(c.source, limits);
  EXPECT_EQ(r.output, c.output) << r.traceback;
  EXPECT_EQ(r.error, c.error) << r.traceback;
  EXPECT_TRUE(r.balanced) << "heap entries leaked or released twice";
}

}  // namespace obrix::testing
