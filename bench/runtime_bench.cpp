// The runtime core's overhead: one run of a trivial program through a warm
// pooled (fake) worker, with its p50 and p99, and snapshot capture of a
// 10,000-file workspace next to `git status` over the same tree.
//
// The fake worker answers at once, so the run figures are the host's side:
// capture, configure/run/reset round trip, diff, policy, bind and the
// preview-map insert.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "qoz-runtime/src/capture.hpp"
#include "qoz-runtime/src/runtime.hpp"

namespace {
namespace fs = std::filesystem;

// Times three operations on real directories under /tmp: a preview run through a pooled fake
// worker, a workspace capture of a large tree, and git status on an identical tree for comparison.
// Each benchmark takes its own clock readings around the call and passes them to
// report_percentiles, beside the library's average. Directories are removed at the end, after the
// runtime that uses them is gone.
std::string fake_worker_binary() {
  if (const char* env = getenv("QOZ_FAKE_WORKER")) return env;
  auto self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "qoz-obrix" / "qoz-obrix-fake-worker").string();
}

std::string temp_dir() {
  char tmpl[] = "/tmp/qoz-runtime-bench-XXXXXX";
  // An empty string means that the directory could not be made.
  return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}

// Sorts the caller's samples in place. With 2000 samples p50 is index 1000 and p99 index 1980;
// with 50 they are 25 and 49, so there p99 is simply the slowest. With no samples, no counters are
// set.
void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_RunTrivialProgramWarmWorker(benchmark::State& state) {
  std::string dir = temp_dir();
  std::string exe = dir + "/worker";
  // The worker is copied so that its .script file can lie beside it in the temporary directory,
  // away from the build tree.
  fs::copy_file(fake_worker_binary(), exe);
  std::ofstream(exe + ".script") << "serve\n";
  fs::create_directories(dir + "/ws");
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // runtime opens.
  for (int i = 0; i < 20; ++i) std::ofstream(dir + "/ws/f" + std::to_string(i)) << "x";
  {
    // The inner scope closes the runtime before the directory is removed below.
    qoz::RuntimeConfig c;
    c.workspace = dir + "/ws";
    c.worker_executable = exe;
    auto core = qoz::open_runtime(c);
    if (!core.ok()) {
      state.SkipWithError(core.error().to_string().c_str());
      fs::remove_all(dir);
      return;
    }
    qoz::NativeRunRequest rq;
    rq.mode = qoz::RunMode::Preview;
    std::uint64_t n = 0;
    std::vector<double> us;
    // Warm the pool.
    rq.code = "warm";
    (void)qoz::run_transaction(*core, rq);
    for (auto _ : state) {
      // The program text changes with each run: "x = 0", "x = 1" and so on.
      rq.code = "x = " + std::to_string(n++);
      auto t0 = std::chrono::steady_clock::now();
      auto r = qoz::run_transaction(*core, rq);
      auto t1 = std::chrono::steady_clock::now();
      if (!r.ok()) {
        state.SkipWithError(r.error().to_string().c_str());
        break;
      }
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      // Previews are discarded off the clock, so that they don't pile up over 2000 runs.
      state.PauseTiming();
      (void)qoz::discard_preview(*core, r->transaction);
      state.ResumeTiming();
    }
    report_percentiles(state, us);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_RunTrivialProgramWarmWorker)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// 100 directories of 100 files.
struct Tree {
  std::string dir = temp_dir();
  // Initialised from dir, so it must stay declared after it.
  std::string ws = dir + "/ws";
  Tree() {
    for (int d = 0; d < 100; ++d) {
      std::string sub = ws + "/d" + std::to_string(d);
      fs::create_directories(sub);
      for (int f = 0; f < 100; ++f) std::ofstream(sub + "/f" + std::to_string(f) + ".txt") << "content " << f;
    }
  }
  ~Tree() { fs::remove_all(dir); }
};

void BM_CaptureTenThousandFiles(benchmark::State& state) {
  Tree tree;
  qoz::RuntimeConfig c;
  c.workspace = tree.ws;
  // Declared after the tree, so the runtime is destroyed first and the files are deleted
  // afterwards.
  auto core = qoz::open_runtime(c);
  if (!core.ok()) {
    state.SkipWithError(core.error().to_string().c_str());
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto s = qoz::capture_workspace(**core, (*core)->blobs);
    auto t1 = std::chrono::steady_clock::now();
    // The expected count is 10,000 files, 100 directories and the root. Any other number means
    // that a different tree was measured.
    if (!s.ok() || s->nodes != 10'101) {
      state.SkipWithError("capture failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_CaptureTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_GitStatusTenThousandFiles(benchmark::State& state) {
  Tree tree;
  std::string quiet = " >/dev/null 2>&1";
  std::string git = "git -C " + tree.ws + " ";
  // The tree is committed so that status compares a clean tree with its index. The identity is
  // given on the command line, so no git configuration is needed.
  if (std::system((git + "init -q" + quiet).c_str()) != 0 || std::system((git + "add -A" + quiet).c_str()) != 0 ||
      std::system((git + "-c user.name=b -c user.email=b@b commit -qm t" + quiet).c_str()) != 0) {
    state.SkipWithError("git is not available");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // std::system starts a shell and then git, so process start-up is part of the figure.
    int rc = std::system((git + "status --porcelain" + quiet).c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("git status failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  report_percentiles(state, us);
}
BENCHMARK(BM_GitStatusTenThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
