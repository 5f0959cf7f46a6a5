// obrix-run FILE: compiles and runs one program in-process, for tests,
// the conformance suite and the speed comparison. Output goes to standard
// output; an uncaught exception's traceback to standard error (exit 1).
// Without --workspace, requests for the host are refused; with it, they
// are served against a virtual view of the directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/run/exception_export.hpp"
#include "obrix/tools/workspace_run.hpp"

namespace {

// The defaults of a run's configuration.
struct Options {
  // In seconds, fractions allowed: main multiplies by 1e9, so 0.5 becomes 500,000,000 nanoseconds.
  double max_duration = 1.0;
  // 256 * 1024 * 1024 bytes. The defaults of these limits are repeated as text in usage(), so a
  // change here needs one there.
  std::uint64_t max_memory = 268'435'456;
  std::uint64_t max_recursion = 512;
  std::uint64_t max_output = 1'048'576;
  // Empty means that no program was named, which parse_args refuses at its end.
  std::string file;
  // Used when its directory is set.
  obrix_tool::WorkspaceOptions workspace;
  bool report_peak = false;
};

// The process's peak resident memory since it started this program (the
// kernel's high-water mark of this image, not of the process that spawned
// it), on standard error as the last line.
void report_peak_rss() {
  // This path exists on Linux; where it cannot be opened, the report is left out and the exit
  // status is unaffected.
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    // The literal prefix has to match before the number is converted, so the result is 1 only for
    // the wanted line and other lines are passed over.
    if (std::sscanf(line, "VmHWM: %llu kB", &kib) == 1) {
      std::fprintf(stderr, "obrix-run: peak resident memory %llu kB\n", kib);
      break;
    }
  }
  std::fclose(f);
}

// Goes to standard output when asked for with --help, and to standard error when the arguments
// were wrong.
void usage(std::FILE* to) {
  std::fputs(
      "usage: obrix-run [options] FILE\n"
      "Runs a Python program in the Obrix interpreter.\n\n"
      "options (defaults are a run's default limits):\n"
      "  --max-duration SECONDS  time limit (1)\n"
      "  --max-memory BYTES      memory limit (268435456)\n"
      "  --max-recursion N       recursion limit (512)\n"
      "  --max-output BYTES      output limit (1048576)\n"
      "  --max-os-calls N        OS-call budget (10000)\n"
      "  --max-read-bytes BYTES  read budget (67108864)\n"
      "  --max-write-bytes BYTES write budget (67108864)\n"
      "  --max-io-call-bytes BYTES  bytes one read or write may carry (4194304)\n"
      "  --max-path-bytes BYTES  longest path (16384)\n"
      "  --max-directory-entries N  directory entries listed (100000)\n"
      "  --workspace DIR         serve file operations against a read-only\n"
      "                          virtual view of DIR (changes are discarded)\n"
      "  --diff                  with --workspace: list the changes on stderr\n"
      "  --report-peak-rss       end standard error with the peak resident memory\n"
      "  --help                  this text\n",
      to);
}

// Program output on its way to standard output: pieces gather in a buffer
// of a bounded size that is written out whenever it fills, so a program
// printing a lot holds no more than one buffer of it. The output limit
// counts every byte printed, as the collecting writer counts its buffer.
class StdoutStream final : public obrix::PrintCallback {
 public:
  // The buffer never holds more than kFlushAt bytes, so this one reservation is enough for its
  // whole life.
  explicit StdoutStream(std::size_t cap) : cap_(cap) { buffer_.reserve(kFlushAt); }
  ~StdoutStream() override { flush(); }
  // A copy would hold the same pending bytes and write them a second time when destroyed.
  StdoutStream(const StdoutStream&) = delete;
  StdoutStream& operator=(const StdoutStream&) = delete;

  obrix::Result<void, obrix::ObrixException> write_str(std::string text) override { return append(text); }
  // The view points at the parameter, which is enough because append copies or writes the bytes
  // before it returns.
  obrix::Result<void, obrix::ObrixException> write_char(char c) override { return append(std::string_view(&c, 1)); }

  void flush() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
    // Emptying buffer_ only hands the bytes to stdio, which buffers too. Without this, a traceback
    // on standard error could appear ahead of output printed before it.
    std::fflush(stdout);
  }

 private:
  static constexpr std::size_t kFlushAt = 64 * 1024;

  obrix::Result<void, obrix::ObrixException> append(std::string_view text) {
    // The limit is checked before anything changes: a piece that is refused is not printed in
    // part, and total_ stays as it was.
    auto next = obrix::grow_output(total_, text.size(), cap_);
    if (!next) return obrix::unexpected(std::move(next).error());
    total_ = *next;
    // With 65,000 bytes pending, a piece of 1,000 would make 66,000, above 65,536, so the pending
    // bytes go out first and the piece starts a new buffer.
    if (buffer_.size() + text.size() > kFlushAt) {
      flush();
      // A piece that would fill the buffer alone is written directly. The flush just before keeps
      // it behind the earlier output.
      if (text.size() >= kFlushAt) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return {};
      }
    }
    buffer_.append(text);
    return {};
  }

  std::size_t cap_;
  // Counts bytes already written out as well, which buffer_.size() cannot tell once a flush has
  // happened.
  std::size_t total_ = 0;
  std::string buffer_;
};

// Returns false after printing the reason, and main then exits with 2. Bad or absent option values
// exit with 2 from inside, and --help exits with 0 as soon as it is reached.
bool parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i, so the loop does not see the value as an argument of its own. The next argument
    // is taken whatever it looks like, even with a leading dash.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "obrix-run: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&](const char* name) -> std::uint64_t {
      const char* v = value(name);
      char* end = nullptr;
      unsigned long long n = std::strtoull(v, &end, 10);
      // The first test catches text with no digits, the second catches leftovers: "12k" stops at
      // the k and is refused.
      if (end == v || *end != '\0') {
        std::fprintf(stderr, "obrix-run: %s: not a number: %s\n", name, v);
        std::exit(2);
      }
      return n;
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (a == "--max-duration") {
      const char* v = value("--max-duration");
      char* end = nullptr;
      o.max_duration = std::strtod(v, &end);
      // Written as a negated >= so that NaN is refused too; every ordered comparison with NaN is
      // false, and a plain "< 0" would let it through.
      if (end == v || *end != '\0' || !(o.max_duration >= 0)) {
        std::fprintf(stderr, "obrix-run: --max-duration: not a duration: %s\n", v);
        std::exit(2);
      }
    } else if (a == "--workspace") {
      o.workspace.dir = value("--workspace");
    } else if (a == "--diff") {
      o.workspace.diff = true;
    } else if (a == "--report-peak-rss") {
      o.report_peak = true;
    } else if (a == "--max-memory") {
      o.max_memory = number("--max-memory");
    } else if (a == "--max-recursion") {
      o.max_recursion = number("--max-recursion");
    } else if (a == "--max-output") {
      o.max_output = number("--max-output");
    } else if (a == "--max-os-calls") {
      o.workspace.max_os_calls = number("--max-os-calls");
    } else if (a == "--max-read-bytes") {
      o.workspace.max_read_bytes = number("--max-read-bytes");
    } else if (a == "--max-write-bytes") {
      o.workspace.max_write_bytes = number("--max-write-bytes");
    } else if (a == "--max-io-call-bytes") {
      o.workspace.max_io_call_bytes = number("--max-io-call-bytes");
    } else if (a == "--max-path-bytes") {
      o.workspace.max_path_bytes = number("--max-path-bytes");
    } else if (a == "--max-directory-entries") {
      o.workspace.max_directory_entries = number("--max-directory-entries");
    } else if (!a.empty() && a[0] == '-') {
      // Reached only after all known options have been compared. A lone "-" lands here as well, so
      // it does not mean standard input.
      std::fprintf(stderr, "obrix-run: unknown option %s\n", a.c_str());
      usage(stderr);
      return false;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      std::fprintf(stderr, "obrix-run: one program file only\n");
      return false;
    }
  }
  if (o.file.empty()) {
    usage(stderr);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace obrix;
  Options o;
  if (!parse_args(argc, argv, o)) return 2;
  // Registered before the file is opened, so failed runs report too. Exit handlers run after main
  // has returned, which puts the line behind any traceback.
  if (o.report_peak) std::atexit(report_peak_rss);
  std::ifstream in(o.file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "obrix-run: cannot open %s\n", o.file.c_str());
    return 2;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto compiled = compile_program(ss.str(), o.file, {});
  // A program that does not compile exits with 1, like an uncaught exception; 2 is kept for bad
  // arguments and files that cannot be opened.
  if (!compiled.ok()) {
    std::string t = traceback_text(compiled.error());
    std::fwrite(t.data(), 1, t.size(), stderr);
    return 1;
  }
  // Refers into compiled, which the workspace branch below moves from; that branch returns without
  // using this name again.
  const CompiledProgram& program = *compiled;

  HeapLimits limits;
  limits.memory_limit = o.max_memory;
  limits.recursion_limit = o.max_recursion;
  const auto nanos = static_cast<std::uint64_t>(o.max_duration * 1e9);
  limits.duration_limit = Duration::from_nanos(nanos);
  // Declared before the writer that calls back into it, so it is destroyed after it.
  StdoutStream output(o.max_output);
  PrintWriter writer = PrintWriter::callback(output);
  if (!o.workspace.dir.empty()) {
    std::string failure;
    int status = obrix_tool::run_in_workspace(std::move(*compiled), limits, writer, o.workspace, failure);
    output.flush();
    if (!failure.empty()) std::fwrite(failure.data(), 1, failure.size(), stderr);
    return status;
  }
  // Lives outside the block below so that the VM is destroyed while its heap still exists.
  Heap heap(limits);
  int status = 0;
  std::string failure;
  {
    VM vm(heap, program, writer);
    vm.start_module();
    heap.start_segment();
    // Each pass runs until the VM stops. Return and Error leave raise empty, which ends the loop;
    // the other kinds set an exception that is thrown into the program at that point, where it may
    // be caught and the run goes on. A break inside the switch leaves only the switch.
    while (true) {
      VmExit exit = run_vm(vm);
      std::optional<ExecError> raise;
      switch (exit.kind) {
        case VmExit::Kind::Return: heap.drop_value(exit.value); break;
        case VmExit::Kind::Error: {
          ObrixException e = export_error(*exit.error, program, o.file);
          failure = traceback_text(e);
          status = 1;
          break;
        }
        case VmExit::Kind::NameLookup:
          raise = exc_error(ExcType::NameError,
                            fmt::format("name '{}' is not defined", program.interner.get_str(exit.lookup_name)));
          break;
        case VmExit::Kind::ExternalCall:
          // No host functions exist here, so calling an unknown name gives the same message as
          // reading one.
          raise = exc_error(ExcType::NameError,
                            fmt::format("name '{}' is not defined", exit.host->name.as_str(program.interner)));
          break;
        case VmExit::Kind::OsCall:
          raise = exc_error(ExcType::NotImplementedError,
                            fmt::format("OS function '{}' is not supported without a workspace",
                                        exit.host->os_call->name()));
          break;
        case VmExit::Kind::MethodCall:
          raise = exc_error(ExcType::NotImplementedError, "host method calls are not supported by obrix-run");
          break;
        case VmExit::Kind::ResolveFutures:
          raise = exc_error(ExcType::NotImplementedError, "host futures are not supported by obrix-run");
          break;
      }
      // Releases the call's arguments before the program resumes. It has to follow the switch,
      // which still reads exit.host for its messages.
      if (exit.host && exit.host->args) exit.host->args->clear();
      if (!raise) break;
      auto r = handle_exception(vm, std::move(*raise));
      // Not ok means that the exception was not handled in the program, so the run ends with its
      // traceback.
      if (!r.ok()) {
        failure = traceback_text(export_error(r.error(), program, o.file));
        status = 1;
        break;
      }
    }
    // Every way out of the loop is a break, so this always pairs with start_segment, and the VM is
    // still alive here.
    heap.end_segment();
  }
  // Comes before the traceback so that the program's own output is seen first.
  output.flush();
  if (!failure.empty()) std::fwrite(failure.data(), 1, failure.size(), stderr);
  return status;
}
