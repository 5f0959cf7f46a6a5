/*
 * Gives the runtime tests a disposable workspace, an interpreter driven by a small line script,
 * and helpers that open a runtime and push programs through it. A test builds a Runtime, which
 * creates the workspace inside a TempDir and opens the core with a shared ScriptInterpreter. Code
 * handed to run goes through run_transaction and comes back to the interpreter, whose file
 * operations travel out again as OS calls. Tests steer a run by setting the interpreter's hook or
 * result value beforehand, and read its counters afterwards.
 */
#pragma once
// Test fixture of the runtime core: temporary workspaces, a scripted
// in-process interpreter and helpers to open runtimes and run programs.
//
// The scripted interpreter reads the program text one line at a time:
//   write PATH TEXT   Path(PATH).write_text(TEXT)
//   read PATH         prints Path(PATH).read_text()
//   exists PATH       prints Path(PATH).exists()
//   delete PATH       Path(PATH).unlink()
//   rename FROM TO    Path(FROM).rename(TO)
//   mkdir PATH        Path(PATH).mkdir()
//   print TEXT        print(TEXT)
//   raise TEXT        raises ValueError(TEXT)
//   hook              calls the fixture's hook (to change the host mid-run)
//   sleep MS          sleeps
//   result            the result is the fixture's result value
// An OS call answered with an exception raises it (uncaught); a call that
// ends the run fails it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "qoz-runtime/src/core.hpp"
#include "qoz-runtime/src/runtime.hpp"

namespace qoz::rt_testing {

namespace fs = std::filesystem;

// Owns one directory for its lifetime and removes the whole tree when it goes out of scope.
struct TempDir {
  std::string path;
  TempDir() {
    // Memory-backed where available: commits flush a lot.
    std::string tmpl = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm/qoz-rt-XXXXXX" : "/tmp/qoz-rt-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, hence the writable buffer;
    // the result is copied before that buffer goes away.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Restores the owner's rights on the top directory so a test that took them away can still be
    // cleaned up. Errors go to ec because a destructor must not throw.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  // Plain joining without normalising, so passing "." really yields a path ending in "/." for the
  // placement tests.
  std::string operator/(const std::string& rel) const { return path + "/" + rel; }
};

// Missing parents are created and an existing file is truncated. The stream is a temporary that
// closes at the end of the statement, so the bytes are in place when this returns.
inline void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
// A missing file reads as an empty string, so absence has to be checked separately.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ScriptInterpreter final : public InProcessInterpreter {
 public:
  std::function<void()> hook;
  obrix::ObrixObject result_value;
  // Atomic because overlapping runs of one runtime share this interpreter.
  std::atomic<int> runs{0};
  std::atomic<std::uint64_t> last_memory_limit{0};

  // Output and result are locals, so overlapping runs do not mix their text; hook and result_value
  // are shared and must be set before the run starts.
  InProcessOutcome run(const InProcessRun& run) override {
    ++runs;
    last_memory_limit = run.config.max_memory_bytes;
    std::istringstream in{std::string(run.code)};
    std::string line, out;
    obrix::ObrixObject result;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string op, path;
      words >> op;
      std::string rest;
      // Returns the rest of the line without the one separating space: after the path in "write
      // a.txt A" there remains " A", giving "A". Further leading spaces are kept.
      auto tail = [&] {
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        return rest;
      };
      std::optional<obrix::OsCall> call;
      if (op == "write") {
        // The path is taken in a statement of its own because tail consumes whatever follows it.
        words >> path;
        call = obrix::OsCall::text_write(false, path, tail());
      } else if (op == "read") {
        words >> path;
        call = obrix::OsCall::path_call(obrix::OsFunction::PathReadText, path);
      } else if (op == "exists") {
        words >> path;
        call = obrix::OsCall::path_call(obrix::OsFunction::PathExists, path);
      } else if (op == "rename") {
        std::string to;
        words >> path >> to;
        call = obrix::OsCall::rename(path, to);
      } else if (op == "delete") {
        words >> path;
        call = obrix::OsCall::path_call(obrix::OsFunction::PathUnlink, path);
      } else if (op == "mkdir") {
        words >> path;
        call = obrix::OsCall::mkdir(path, false, false);
      } else if (op == "print") {
        out += tail() + "\n";
      } else if (op == "raise") {
        // Ends the script at once, and text printed so far is dropped because this outcome carries
        // none.
        return {InProcessOutcome::Raised{InterpreterFailureKind::Runtime,
                                         obrix::ObrixException(obrix::ExcType::ValueError, tail())}};
      } else if (op == "hook") {
        if (hook) hook();
      } else if (op == "sleep") {
        int ms = 0;
        words >> ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      } else if (op == "result") {
        result = result_value;
      }
      // Lines that made no OS call are finished here; an unknown word also ends up here and does
      // nothing.
      if (!call) continue;
      ProgramOsAnswer a = run.os_call(*call);
      // The two failing answers are sorted out first, because the std::get calls below throw if
      // the answer does not hold an object.
      if (a.ends_run()) return {InProcessOutcome::Failed{run_error_of(a)}};
      if (auto* e = std::get_if<obrix::ObrixException>(&a.v))
        return {InProcessOutcome::Raised{InterpreterFailureKind::Runtime, *e}};
      if (op == "read") {
        const auto& v = std::get<obrix::ObrixObject>(a.v);
        // The newline comes from printing, not from the file: "hello" adds six bytes to the
        // output.
        if (const auto* s = v.get_if<obrix::ObrixObject::String>()) out += s->value + "\n";
      }
      if (op == "exists") {
        const auto* b = std::get<obrix::ObrixObject>(a.v).get_if<obrix::ObrixObject::Bool>();
        out += b && b->value ? "True\n" : "False\n";
      }
    }
    return {InProcessOutcome::Completed{out, result}};
  }
};

inline NativeRunRequest request(std::string code, RunMode mode = RunMode::Auto,
                                ReceiptDetail detail = ReceiptDetail::Full) {
  NativeRunRequest r;
  r.code = std::move(code);
  r.mode = mode;
  r.detail = detail;
  return r;
}

// Member order matters: ws is built from dir, and destruction runs in reverse, so the core handle
// is released before the directory is deleted.
struct Runtime {
  TempDir dir;
  std::string ws = dir / "ws";
  std::shared_ptr<ScriptInterpreter> interp = std::make_shared<ScriptInterpreter>();
  RuntimeHandle core;

  explicit Runtime(PolicyProfile profile = PolicyProfile::Balanced) {
    fs::create_directories(ws);
    open(profile);
  }
  RuntimeConfig config(PolicyProfile profile = PolicyProfile::Balanced) const {
    RuntimeConfig c;
    c.workspace = ws;
    c.policy = build_policy(profile);
    c.in_process = interp;
    return c;
  }
  // Kept apart from the constructor because ASSERT_TRUE returns from the enclosing function and
  // needs one returning void. If opening fails, core stays empty.
  void open(PolicyProfile profile = PolicyProfile::Balanced) {
    // The old handle is let go first, so the fixture does not hold two runtimes on one workspace.
    core.reset();
    auto r = open_runtime(config(profile));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    core = std::move(r).value();
  }
  NativeResult<RunReceipt> run(std::string code, RunMode mode = RunMode::Auto) {
    return run_transaction(core, request(std::move(code), mode));
  }
  std::string file(const std::string& rel) const { return read_file(ws + "/" + rel); }
  bool exists(const std::string& rel) const { return fs::exists(ws + "/" + rel); }
};

}  // namespace qoz::rt_testing
