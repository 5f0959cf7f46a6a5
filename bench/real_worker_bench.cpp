// Runs through the real worker executable from a warm pool: a trivial
// program, and one doing 1,000 small file reads served by the OS-call
// service against a Vfs (each read is one OS-call round trip).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "qoz-obrix/src/worker_run.hpp"
#include "qoz-vfs/src/snapshot.hpp"

namespace {

// Runs small programs in a worker process taken from a WorkerEngine pool, and times the whole
// cycle of acquire, run, reset and release. The workspace is a sealed in-memory snapshot with one
// file, a.txt, whose bytes come from Source. Both benchmarks share run_bench and differ only in
// the program text, so the gap between them is the cost of the file reads.
struct MemBlobs : qoz::BlobStore {
  obrix::Result<qoz::Digest, qoz::BlobStoreFailure> put_blob(std::string_view bytes) override {
    std::lock_guard g(mu);
    qoz::Digest d = qoz::blake3_hash(bytes);
    blobs.try_emplace(d, std::string(bytes));
    return d;
  }
  obrix::Result<std::string, qoz::BlobStoreFailure> read_blob(const qoz::Digest& key, std::uint64_t) override {
    std::lock_guard g(mu);
    auto it = blobs.find(key);
    if (it == blobs.end()) return obrix::unexpected(qoz::BlobStoreFailure{"missing"});
    return it->second;
  }
  std::mutex mu;
  std::map<qoz::Digest, std::string> blobs;
};

struct Source : qoz::LazyContentSource {
  Source(std::string b, qoz::FileStamp s) : bytes(std::move(b)), stamp(s) {}
  obrix::Result<qoz::CapturedContent, std::string> load(const qoz::FileStamp&) const override {
    return qoz::CapturedContent{stamp, stamp, bytes};
  }
  std::string bytes;
  qoz::FileStamp stamp;
};

qoz::SharedSnapshot workspace() {
  qoz::FileStamp root;
  root.kind = qoz::NodeKind::Directory;
  root.mode = 0755;
  qoz::SnapshotBuilder b(std::make_shared<MemBlobs>(), root);
  qoz::FileStamp f;
  // Must equal the length of the content below: "hello world" and a newline make 12 bytes.
  f.size = 12;
  f.mode = 0644;
  f.ctime_ns = 0;
  f.file_id = qoz::PlatformFileId{1, 2};
  (void)b.insert_node(qoz::normalize_virtual_path("a.txt").value(),
                      qoz::lazy_file_node(f, std::make_shared<Source>("hello world\n", f)));
  return qoz::seal_snapshot(std::move(b)).value();
}

// The environment variable wins. Otherwise the path is derived from this executable: for
// build/bench/x it is build/qoz-obrix/qoz-obrix-worker.
std::string worker_binary() {
  if (const char* env = getenv("QOZ_OBRIX_WORKER")) return env;
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "qoz-obrix" / "qoz-obrix-worker").string();
}

void run_bench(benchmark::State& state, const char* program) {
  qoz::WorkerEngineConfig c;
  c.run_config = qoz::default_obrix_config("/workspace");
  c.run_config.max_duration = qoz::TimeSpan{10, 0};
  c.worker_path = worker_binary();
  auto engine = qoz::WorkerEngine::create(c);
  if (!engine.ok()) {
    state.SkipWithError(engine.error().to_string().c_str());
    return;
  }
  const qoz::SharedSnapshot snapshot = workspace();
  // Refers into the engine's own configuration, so the engine has to outlive the loop.
  const qoz::ObrixConfig& config = (*engine)->config().run_config;
  // Longer than max_duration above, so that a program's own limit is reached first.
  const qoz::TimeSpan timeout{20, 0};
  for (auto _ : state) {
    auto w = (*engine)->acquire();
    // A new Vfs per run, so no run sees the effects of an earlier one; the snapshot beneath is
    // shared.
    qoz::Vfs vfs(snapshot);
    auto outcome = qoz::run_on_worker(**w, program, vfs, config, timeout);
    // The reset is tried only after a successful run, and must succeed before the worker goes back
    // to the pool for the next program.
    if (!outcome.ok() || !qoz::reset_worker(**w, timeout).ok()) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(outcome->result_bytes);
    (void)(*engine)->release(std::move(*w));
  }
}

void BM_RealWorkerTrivialRun(benchmark::State& state) { run_bench(state, "None"); }
// Adds up 1000 reads of 12 bytes, so n ends as 12000.
void BM_RealWorker1000FileReads(benchmark::State& state) {
  run_bench(state,
            "n = 0\nfor _ in range(1000):\n    with open('a.txt') as f:\n        n += len(f.read())\nn");
}
// Real time is used because the program runs in another process, whose CPU time this one's would
// not include.
BENCHMARK(BM_RealWorkerTrivialRun)->UseRealTime();
BENCHMARK(BM_RealWorker1000FileReads)->UseRealTime();

}  // namespace
