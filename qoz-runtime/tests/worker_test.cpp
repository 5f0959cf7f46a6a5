// Runs through the worker pool, against the scripted stand-in for the worker
// executable (it answers every run with a result of None and no OS call).
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "qoz-runtime/tests/fixture.hpp"

namespace qoz {
namespace {

using rt_testing::TempDir;
using rt_testing::request;
using rt_testing::write_file;
namespace fs = std::filesystem;

// Gives each test its own workspace and a private copy of the fake worker. dir is declared first
// because ws and exe are built from it, and it is destroyed after them.
struct WorkerRuntime {
  TempDir dir;
  std::string ws = dir / "ws";
  std::string exe = dir / "worker";

  // The script sits beside the copied executable under the same name plus ".script", so a test
  // changes what its worker does without touching another test's copy.
  explicit WorkerRuntime(const std::string& script = "serve\n") {
    fs::create_directories(ws);
    fs::copy_file(QOZ_FAKE_WORKER, exe);
    write_file(exe + ".script", script);
  }
  // The caller holds the returned handle, not this struct. A test can therefore drop the runtime
  // while the directory still exists; declaring core after w gives the same order at scope exit.
  NativeResult<RuntimeHandle> open() {
    RuntimeConfig c;
    c.workspace = ws;
    c.worker_executable = exe;
    // OverlappingRunsUseTwoWorkers relies on this bound when four runs finish close together.
    c.max_idle_workers = 2;
    return open_runtime(std::move(c));
  }
};

TEST(WorkerRuns, ReadOnlyRunIsAutoApprovedAndPoolsItsWorker) {
  WorkerRuntime w;
  write_file(w.ws + "/a.txt", "x");
  auto core = w.open();
  ASSERT_TRUE(core.ok()) << core.error().to_string();
  EXPECT_TRUE(uses_worker(**core));
  auto r = run_transaction(*core, request("print('hi')", RunMode::Auto));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // With nothing changed, an Auto run goes on to Committed, while the Preview below stops at
  // AutoApproved.
  EXPECT_EQ(r->state, TransactionState::Committed);
  EXPECT_EQ(r->changed_paths, 0u);
  EXPECT_EQ(r->result.kind(), obrix::ObrixObject::Kind::None);
  EXPECT_EQ((*core)->worker->idle_count(), 1u);
  auto p = run_transaction(*core, request("print('other')", RunMode::Preview));
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  EXPECT_EQ(p->state, TransactionState::AutoApproved);
  // Still one after a second run: the pool has not gained another idle worker.
  EXPECT_EQ((*core)->worker->idle_count(), 1u);
}

TEST(WorkerRuns, WorkerWhoseResetFailsIsReplacedBeforeTheNextRun) {
  // Each process answers one run, then ends instead of acknowledging the
  // reset that follows it.
  WorkerRuntime w("read 1\nsend 5200\nread 3\nsend 32040A021200\nread 9\nexit 0\n");
  auto core = w.open();
  ASSERT_TRUE(core.ok()) << core.error().to_string();
  for (int i = 0; i < 3; ++i) {
    auto r = run_transaction(*core, request("x = " + std::to_string(i), RunMode::Preview));
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().to_string();
    // The process behind this entry will not serve a second run, so i = 1 and i = 2 can succeed
    // only through a replacement.
    EXPECT_EQ((*core)->worker->idle_count(), 1u);
  }
  // Assigning an error destroys the handle that core held, which shuts the runtime down here
  // instead of at scope exit. The kind of error does not matter.
  core = obrix::unexpected(native_error(NativeError::PendingLockPoisoned{}));
  // waitpid gives 0 while a child still runs and a pid for one that ended but was not reaped. Only
  // -1 shows that the failed workers and their replacements are all gone.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// Four concurrent runs must all succeed, and afterwards the pool may keep no more than the
// configured two workers.
TEST(WorkerRuns, OverlappingRunsUseTwoWorkers) {
  WorkerRuntime w;
  auto core = w.open();
  ASSERT_TRUE(core.ok()) << core.error().to_string();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // i is captured by value because the loop changes it while earlier threads may still be reading
  // it.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto r = run_transaction(*core, request("x = " + std::to_string(i), RunMode::Preview));
      if (r.ok()) ++ok;
    });
  // Both checks below need every run finished, so the joins come first.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_LE((*core)->worker->idle_count(), 2u);
}

// The script makes the worker report 0.0.20. The open itself must fail, before any run, and the
// message must name the expected 0.0.21.
TEST(WorkerRuns, WrongWorkerVersionFailsTheOpen) {
  WorkerRuntime w("version-out 0.0.20\\n\n");
  auto core = w.open();
  ASSERT_FALSE(core.ok());
  EXPECT_EQ(core.error().kind(), NativeError::Kind::Execution);
  EXPECT_NE(core.error().to_string().find("0.0.21"), std::string::npos) << core.error().to_string();
}

TEST(WorkerRuns, DroppingTheRuntimeEndsItsWorkers) {
  WorkerRuntime w;
  auto core = w.open();
  ASSERT_TRUE(core.ok());
  ASSERT_TRUE(run_transaction(*core, request("pass", RunMode::Preview)).ok());
  // Without an idle worker at this point, the waitpid check below would pass with nothing to end.
  ASSERT_EQ((*core)->worker->idle_count(), 1u);
  core = obrix::unexpected(native_error(NativeError::PendingLockPoisoned{}));
  // No child of this process is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// The same program through the worker and
// in process gives the same base snapshot and diff digests (the engine
// enters the configuration fingerprint, so the transaction ids differ).
TEST(WorkerRuns, WorkerAndInProcessAgreeOnDigests) {
#ifdef QOZ_REAL_WORKER
  const char* real = QOZ_REAL_WORKER;
#else
  // Without the build-time macro the path comes from the environment; an unset variable gives null
  // and skips the test.
  const char* real = std::getenv("QOZ_REAL_WORKER");
#endif
  if (!real) GTEST_SKIP() << "the worker executable is not built";
  std::shared_ptr<InProcessInterpreter> interpreter = default_in_process_interpreter();
  if (!interpreter) GTEST_SKIP() << "the run interface is not built";
  const char* program = "from pathlib import Path\nPath('out.txt').write_text(Path('in.txt').read_text())\n";
  // Each call uses a new directory with the same input, so neither engine sees files left by the
  // other. The receipt is moved out and outlives both the runtime and the directory.
  auto run_with = [&](bool worker) {
    TempDir dir;
    std::string ws = dir / "ws";
    write_file(ws + "/in.txt", "data");
    ::utimensat(AT_FDCWD, (ws + "/in.txt").c_str(), nullptr, 0);
    RuntimeConfig c;
    c.workspace = ws;
    if (worker) c.worker_executable = real;
    else c.in_process = interpreter;
    auto core = open_runtime(c);
    EXPECT_TRUE(core.ok());
    auto r = run_transaction(*core, request(program, RunMode::Preview));
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return std::move(r).value();
  };
  RunReceipt a = run_with(true), b = run_with(false);
  EXPECT_EQ(a.diff, b.diff);
  EXPECT_EQ(a.stdout_text, b.stdout_text);
  EXPECT_EQ(a.changed_paths, b.changed_paths);
}

// Both engines charge the host's work for the program to its time, so a
// loop of costly renames ends with the program's own TimeoutError, and both
// refuse a directory deeper than the next snapshot takes.
TEST(WorkerRuns, BothEnginesChargeHostWorkAndKeepTheSnapshotDepth) {
#ifdef QOZ_REAL_WORKER
  const char* real = QOZ_REAL_WORKER;
#else
  const char* real = std::getenv("QOZ_REAL_WORKER");
#endif
  if (!real) GTEST_SKIP() << "the worker executable is not built";
  std::shared_ptr<InProcessInterpreter> interpreter = default_in_process_interpreter();
  if (!interpreter) GTEST_SKIP() << "the run interface is not built";
  // m plus 120 nested directories is 121 levels. That depth must be accepted, since the program
  // has to get as far as its endless rename loop.
  const std::string renames =
      "import os\nos.makedirs('/workspace/m/' + 'n/' * 120)\nwhile True:\n"
      "    os.rename('/workspace/m', '/workspace/k')\n    os.rename('/workspace/k', '/workspace/m')\n";
  // 129 levels must be refused, so the accepted depth ends somewhere from 121 to 128.
  const std::string deep = "import os\nos.makedirs('/workspace/' + 'q/' * 129, exist_ok=True)\n";
  for (bool worker : {true, false}) {
    TempDir dir;
    std::string ws = dir / "ws";
    fs::create_directories(ws);
    RuntimeConfig c;
    c.workspace = ws;
    if (worker) c.worker_executable = real;
    else c.in_process = interpreter;
    auto core = open_runtime(c);
    ASSERT_TRUE(core.ok());
    auto rq = request(renames, RunMode::Preview);
    rq.max_duration = TimeSpan{0, 300'000'000};
    // Set high so that the time limit, not the call count, ends the loop.
    rq.max_os_calls = 10'000'000;
    auto r = run_transaction(*core, rq);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("TimeoutError: time limit exceeded"), std::string::npos)
        << worker << " " << r.error().to_string();
    // Runs on the same runtime, so it also shows that a timed-out program does not block the next
    // one.
    r = run_transaction(*core, request(deep));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_string().find("OSError: [Errno 36] File name too long: '/workspace/q/q/"),
              std::string::npos)
        << worker << " " << r.error().to_string();
    // After two failed runs the runtime must still complete a trivial program.
    EXPECT_TRUE(run_transaction(*core, request("None")).ok());
  }
}

}  // namespace
}  // namespace qoz
