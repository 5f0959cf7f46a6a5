#pragma once
// Runs a program in-process as obrix-run does and reports its output, the
// last line of its traceback and whether every heap entry it made was given
// back once the machine was torn down.
#include <gtest/gtest.h>

#include <string>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/run/exception_export.hpp"

namespace obrix::testing::builtins_fx {

struct Run {
  std::string output;
  std::string traceback;  // empty when the program completed
  std::string error;      // the traceback's last line
  bool balanced = true;
};

inline std::string last_line(std::string t) {
  while (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

inline Run run(const std::string& source, HeapLimits limits = {}, std::optional<std::size_t> output_cap = {}) {
  Run out;
  auto compiled = compile_program(source, "prog.py", {});
  if (!compiled.ok()) {
    out.traceback = traceback_text(compiled.error());
    out.error = last_line(out.traceback);
    return out;
  }
  const CompiledProgram& program = *compiled;
  Heap heap(limits);
  const std::size_t baseline = heap.live_count();
  PrintWriter writer = PrintWriter::collect(out.output, output_cap);
  {
    VM vm(heap, program, writer);
    vm.start_module();
    heap.start_segment();
    VmExit exit = run_vm(vm);
    heap.end_segment();
    if (exit.kind == VmExit::Kind::Return) heap.drop_value(exit.value);
    if (exit.kind == VmExit::Kind::Error) {
      out.traceback = traceback_text(export_error(*exit.error, program, "prog.py"));
      out.error = last_line(out.traceback);
    } else if (exit.kind != VmExit::Kind::Return) {
      out.error = "unexpected exit to the host";
    }
    if (exit.host && exit.host->args) exit.host->args->clear();
  }
  heap.collect_cycles();
  out.balanced = heap.live_count() == baseline;
  return out;
}

// One program and what it must print and end with.
struct Case {
  const char* name;
  const char* source;
  const char* output;
  const char* error;  // last traceback line, "" when the run completes
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline void expect_case(const Case& c) {
  Run r = run(c.source);
  EXPECT_EQ(r.output, c.output) << r.traceback;
  EXPECT_EQ(r.error, c.error) << r.traceback;
  EXPECT_TRUE(r.balanced) << "heap entries leaked or released twice";
}

}  // namespace obrix::testing::builtins_fx
