#pragma once
// Runs a small program in-process (as obrix-run does) and reports its
// output or the exception it ended with; every run checks that the heap's
// live-entry count is back at its baseline once the machine is gone.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/compile/compile_program.hpp"

namespace obrix::testing::strings {

struct ProgramResult {
  std::string out;                 // printed output
  std::optional<ExcType> exc;      // the exception the run ended with
  std::string message;             // its message
  bool uncatchable = false;
};

inline ProgramResult run_text_program(const std::string& source, HeapLimits limits = {}) {
  ProgramResult r;
  auto compiled = compile_program(source, "test.py", {});
  if (!compiled.ok()) {
    ADD_FAILURE() << "compile failed for:\n" << source;
    return r;
  }
  Heap heap(limits);
  const std::size_t baseline = heap.live_count();
  PrintWriter writer = PrintWriter::collect(r.out);
  {
    VM vm(heap, *compiled, writer);
    vm.start_module();
    heap.start_segment();
    VmExit exit = run_vm(vm);
    heap.end_segment();
    if (exit.kind == VmExit::Kind::Return) {
      heap.drop_value(exit.value);
    } else if (exit.kind == VmExit::Kind::Error) {
      const ExecError& e = *exit.error;
      if (e.is_internal()) {
        ADD_FAILURE() << "internal error: " << e.internal_message() << "\nin:\n" << source;
      } else {
        r.exc = e.exc_type();
        r.message = e.raise().exc.arg.value_or("");
        r.uncatchable = e.is_uncatchable();
      }
    } else {
      ADD_FAILURE() << "the program asked the host for something:\n" << source;
    }
    if (exit.host && exit.host->args) exit.host->args->clear();
  }
  EXPECT_EQ(heap.live_count(), baseline) << "leaked or double-released entries in:\n" << source;
  return r;
}

// repr() of one expression, or "ExcName: message" when it raises.
inline std::string repr_of(const std::string& expr, HeapLimits limits = {}) {
  ProgramResult r = run_text_program("print(repr(" + expr + "))\n", limits);
  if (r.exc) return std::string(exc_type_name(*r.exc)) + ": " + r.message;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

}  // namespace obrix::testing::strings
