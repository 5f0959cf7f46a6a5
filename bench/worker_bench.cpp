// A pooled run over a worker: configure, start, complete, reset and
// return to the pool, against the scripted fake worker (which answers at
// once), so what is measured is the host's side of the round trip.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qoz-obrix/src/worker_run.hpp"
#include "qoz-vfs/src/snapshot.hpp"

namespace {

// The program makes no OS call: its workspace is an empty root that never
// stores anything.
struct NoBlobs : qoz::BlobStore {
  obrix::Result<qoz::Digest, qoz::BlobStoreFailure> put_blob(std::string_view) override {
    return obrix::unexpected(qoz::BlobStoreFailure{"unused"});
  }
  obrix::Result<std::string, qoz::BlobStoreFailure> read_blob(const qoz::Digest&, std::uint64_t) override {
    return obrix::unexpected(qoz::BlobStoreFailure{"unused"});
  }
};

qoz::SharedSnapshot empty_snapshot() {
  qoz::FileStamp root;
  root.kind = qoz::NodeKind::Directory;
  root.mode = 0755;
  return qoz::seal_snapshot(qoz::SnapshotBuilder(std::make_shared<NoBlobs>(), root)).value();
}

// The fake worker is built next to the benchmarks: <build>/qoz-obrix/.
std::string fake_worker_binary() {
  if (const char* env = getenv("QOZ_FAKE_WORKER")) return env;
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "qoz-obrix" / "qoz-obrix-fake-worker").string();
}

void BM_PooledWorkerRun(benchmark::State& state) {
  char tmpl[] = "/tmp/qoz-worker-bench-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("cannot create a temporary directory");
    return;
  }
  std::string dir = tmpl;
  std::string exe = dir + "/worker";
  std::filesystem::copy_file(fake_worker_binary(), exe);
  std::ofstream(exe + ".script") << "serve\n";

  {
    qoz::WorkerEngineConfig c;
    c.run_config = qoz::default_obrix_config("/workspace");
    c.worker_path = exe;
    auto engine = qoz::WorkerEngine::create(c);
    if (!engine.ok()) {
      state.SkipWithError(engine.error().to_string().c_str());
      std::filesystem::remove_all(dir);
      return;
    }
    const qoz::SharedSnapshot snapshot = empty_snapshot();
    const qoz::ObrixConfig& config = (*engine)->config().run_config;
    const qoz::TimeSpan timeout{2, 0};
    for (auto _ : state) {
      auto w = (*engine)->acquire();
      qoz::Vfs vfs(snapshot);
      auto outcome = qoz::run_on_worker(**w, "None", vfs, config, timeout);
      if (!outcome.ok() || !qoz::reset_worker(**w, timeout).ok()) {
        state.SkipWithError("run failed");
        break;
      }
      benchmark::DoNotOptimize(outcome->result_bytes);
      (void)(*engine)->release(std::move(*w));
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PooledWorkerRun)->UseRealTime();

}  // namespace
