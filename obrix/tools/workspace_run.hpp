#pragma once
// obrix-run --workspace DIR: a run whose OS calls the OS-call service
// answers against a virtual file system over a read-only snapshot of DIR.
#include <cstdint>
#include <string>

#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/run/print_writer.hpp"

namespace obrix_tool {

struct WorkspaceOptions {
  std::string dir;
  bool diff = false;
  std::uint64_t max_os_calls = 10'000;
  std::uint64_t max_read_bytes = 67'108'864;
  std::uint64_t max_write_bytes = 67'108'864;
  std::uint64_t max_io_call_bytes = 4'194'304;
  std::uint64_t max_path_bytes = 16'384;
  std::uint64_t max_directory_entries = 100'000;
};

// Runs the program; its output goes to `writer`, a failure's text to
// `failure`. Returns the exit status (0 ok, 1 program failure, 2 setup).
int run_in_workspace(obrix::CompiledProgram program, const obrix::HeapLimits& limits, obrix::PrintWriter& writer,
                     const WorkspaceOptions& options, std::string& failure);

}  // namespace obrix_tool
