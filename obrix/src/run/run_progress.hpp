#pragma once
// The end of a run step: the VM's exit exported into host terms, the run
// either kept for the next step or torn down, and the progress built.
#include <memory>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/run/run.hpp"

namespace obrix {

// What a snapshot owns. The VM refers to the other three, which therefore
// live in their own allocations and never move; the print writer is the
// step's copy, replaced at every resume.
struct RunSnapshotState {
  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Heap> heap;
  std::unique_ptr<PrintWriter> writer;
  std::unique_ptr<VM> vm;  // declared last: destroyed first
  std::size_t baseline = 0;  // live heap entries before any code ran

  ~RunSnapshotState();
};

// Tests: with tracking on, every run torn down on this thread collects its
// cycles and records whether its heap is back to the entries it started
// with. Off by default (the heap is freed whole anyway).
void track_heap_balance(bool on) noexcept;
bool last_run_heap_balanced() noexcept;

struct RunAccess {
  static RunSnapshot wrap(std::unique_ptr<RunSnapshotState> s) noexcept { return RunSnapshot(std::move(s)); }
  static std::unique_ptr<RunSnapshotState> unwrap(RunSnapshot& s) noexcept { return std::move(s.state_); }
};

// Exports `exit` (inside the run's timed segment, which it ends), then keeps
// the state for a suspending exit or tears it down for a final one.
RunProgress finish_step(std::unique_ptr<RunSnapshotState> st, VmExit exit);

// The progress of a run that ends with `e` before any code ran.
RunProgress runtime_error_progress(std::string message);

}  // namespace obrix
