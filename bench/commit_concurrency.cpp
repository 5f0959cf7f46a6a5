// Committed transactions per second with several writers: 1, 2, 4 and 8
// threads sharing one runtime, each appending to its own folder or all to
// one folder, and 4 processes each with its own runtime over one workspace.
// Programs run in process (the interpreter's cost is not what is measured);
// a stale run is retried, as a caller's retry-on-stale loop would, and only
// committed transactions count. The workspace is on the real file system
// under /tmp: every commit pays its flushes.
//
// Also one run appending 2,000 times to a file: its time and what the blob
// store holds afterwards.
//
//   build/release/bench/bench_commit_concurrency --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qoz-runtime/src/runtime.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int kCommitsPerWriter = 25;

std::string temp_workspace() {
  char tmpl[] = "/tmp/qoz-commit-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl) ? std::string(tmpl) : std::string();
  for (int t = 0; t < 8; ++t) fs::create_directories(dir + "/d" + std::to_string(t));
  fs::create_directories(dir + "/shared");
  return dir;
}

qoz::NativeResult<qoz::RuntimeHandle> open(const std::string& ws) {
  qoz::RuntimeConfig c;
  c.workspace = ws;
  return qoz::open_runtime(c);
}

// Commits kCommitsPerWriter appends for writer `t`; returns the stale retries.
std::uint64_t writer(const qoz::RuntimeHandle& core, int t, bool one_folder) {
  std::uint64_t retries = 0;
  std::string path = one_folder ? "shared/t" + std::to_string(t) + ".log" : "d" + std::to_string(t) + "/t.log";
  for (int i = 0; i < kCommitsPerWriter;) {
    qoz::NativeRunRequest rq;
    rq.mode = qoz::RunMode::Auto;
    rq.code = "with open('" + path + "', 'a') as f:\n    f.write('" + std::to_string(i) + "\\n')\n";
    auto r = qoz::run_transaction(core, rq);
    if (r.ok() && r->state == qoz::TransactionState::Committed) {
      ++i;
    } else {
      ++retries;
      if (retries > 100000) break;
    }
  }
  return retries;
}

void BM_CommitsThreads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool one_folder = state.range(1) != 0;
  for (auto _ : state) {
    std::string ws = temp_workspace();
    auto core = open(ws);
    if (!core.ok()) {
      state.SkipWithError(core.error().to_string().c_str());
      return;
    }
    std::atomic<std::uint64_t> retries{0};
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) ts.emplace_back([&, t] { retries += writer(*core, t, one_folder); });
    for (auto& th : ts) th.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    state.counters["commits_per_s"] = threads * kCommitsPerWriter / s;
    state.counters["stale_retries"] = static_cast<double>(retries.load());
    core->reset();
    fs::remove_all(ws);
  }
}
BENCHMARK(BM_CommitsThreads)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "one_folder"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_CommitsFourProcesses(benchmark::State& state) {
  for (auto _ : state) {
    std::string ws = temp_workspace();
    { auto warm = open(ws); }  // the runtime directory exists before the race
    auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> kids;
    for (int p = 0; p < 4; ++p) {
      pid_t pid = fork();
      if (pid == 0) {
        auto core = open(ws);
        if (!core.ok()) _exit(2);
        writer(*core, p, false);
        _exit(0);
      }
      kids.push_back(pid);
    }
    bool ok = true;
    for (pid_t k : kids) {
      int st = 0;
      waitpid(k, &st, 0);
      ok &= WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) state.SkipWithError("a writer process failed");
    state.SetIterationTime(s);
    state.counters["commits_per_s"] = 4 * kCommitsPerWriter / s;
    fs::remove_all(ws);
  }
}
BENCHMARK(BM_CommitsFourProcesses)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// One run appending 2,000 times to one file, committed: its time, and the
// bytes the blob store holds afterwards (one version and one artifact).
void BM_TwoThousandAppendsInOneRun(benchmark::State& state) {
  for (auto _ : state) {
    std::string ws = temp_workspace();
    auto core = open(ws);
    if (!core.ok()) {
      state.SkipWithError(core.error().to_string().c_str());
      return;
    }
    qoz::NativeRunRequest rq;
    rq.mode = qoz::RunMode::Auto;
    rq.code = "for i in range(2000):\n    with open('log.txt', 'a') as f:\n        f.write(str(i) + '\\n')\n";
    auto t0 = std::chrono::steady_clock::now();
    auto r = qoz::run_transaction(*core, rq);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok()) state.SkipWithError(r.error().to_string().c_str());
    std::uint64_t bytes = 0;
    for (auto& e : fs::recursive_directory_iterator(ws + "/.qoz-runtime/data/blobs"))
      if (e.is_regular_file()) bytes += e.file_size();
    state.SetIterationTime(s);
    state.counters["blob_bytes"] = static_cast<double>(bytes);
    core->reset();
    fs::remove_all(ws);
  }
}
BENCHMARK(BM_TwoThousandAppendsInOneRun)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
