// The OS-call service on its hot path: a mix of reads, writes and stats of
// small files against an in-memory workspace.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qoz-obrix/src/lib.hpp"
#include "qoz-vfs/src/snapshot.hpp"

namespace {

using namespace qoz;

// Drives service_os_call directly, with no interpreter, over a snapshot built in memory.
// workspace() seals a tree of small files whose content is supplied lazily by MemSource, and the
// benchmark prepares one read, one write and one stat call per file up front, so that the loop
// times only the servicing. Each iteration issues the three calls for one file, and the Vfs and
// call context are replaced at the start of each round of files.
class MemBlobs : public BlobStore {
 public:
  obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) override {
    std::lock_guard g(mu_);
    Digest d = blake3_hash(bytes);
    blobs_.try_emplace(d, std::string(bytes));
    return d;
  }
  obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t max_len) override {
    std::lock_guard g(mu_);
    auto it = blobs_.find(key);
    // A blob over the limit is reported just like an absent one.
    if (it == blobs_.end() || it->second.size() > max_len) return obrix::unexpected(BlobStoreFailure{"missing"});
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<Digest, std::string> blobs_;
};

class MemSource : public LazyContentSource {
 public:
  MemSource(std::string bytes, FileStamp stamp) : bytes_(std::move(bytes)), stamp_(stamp) {}
  obrix::Result<CapturedContent, std::string> load(const FileStamp&) const override {
    // The requested stamp is ignored; the source's own stamp is returned twice, so both show the
    // same file state.
    return CapturedContent{stamp_, stamp_, bytes_};
  }

 private:
  std::string bytes_;
  FileStamp stamp_;
};

FileStamp stamp(NodeKind kind, std::uint64_t size, std::uint64_t ino) {
  FileStamp s;
  s.kind = kind;
  s.size = size;
  s.mode = kind == NodeKind::Directory ? 0755 : 0644;
  s.mtime_ns = 1'700'000'000'000'000'000LL;
  s.ctime_ns = s.mtime_ns;
  s.file_id = PlatformFileId{1, ino};
  return s;
}

constexpr int kFiles = 64;

// File ids must be distinct: the root has 1, src 2 and the files 3 to 66. Contents repeat after 26
// files, so f0 and f26 differ in id but not in bytes.
SharedSnapshot workspace() {
  auto blobs = std::make_shared<MemBlobs>();
  SnapshotBuilder b(blobs, stamp(NodeKind::Directory, 0, 1));
  std::uint64_t ino = 2;
  (void)b.insert_directory(normalize_virtual_path("src").value(), stamp(NodeKind::Directory, 0, ino++));
  for (int i = 0; i < kFiles; ++i) {
    std::string body(512, static_cast<char>('a' + i % 26));
    auto st = stamp(NodeKind::File, body.size(), ino++);
    (void)b.insert_node(normalize_virtual_path("src/f" + std::to_string(i) + ".txt").value(),
                        lazy_file_node(st, std::make_shared<MemSource>(body, st)));
  }
  return seal_snapshot(std::move(b)).value();
}

void BM_ReadWriteStatMix(benchmark::State& state) {
  SharedSnapshot snap = workspace();
  ObrixConfig config = default_obrix_config("/workspace");
  // The byte limits are lifted so that they can't cut the mix short.
  config.max_read_bytes = UINT64_MAX;
  config.max_write_bytes = UINT64_MAX;
  std::vector<obrix::OsCall> reads, writes, stats;
  for (int i = 0; i < kFiles; ++i) {
    std::string p = "/workspace/src/f" + std::to_string(i) + ".txt";
    reads.push_back(obrix::OsCall::path_call(obrix::OsFunction::PathReadText, p));
    stats.push_back(obrix::OsCall::path_call(obrix::OsFunction::PathStat, p));
    writes.push_back(obrix::OsCall::text_write(false, "out/r" + std::to_string(i) + ".txt", std::string(256, 'x')));
  }
  auto vfs = std::make_unique<Vfs>(snap);
  OsCallContext ctx = OsCallContext::from_config(config);
  int k = 0;
  for (auto _ : state) {
    // A fresh run every round of the files, so the effect log stays run-sized.
    if (k == 0) {
      state.PauseTiming();
      // The new Vfs starts from the sealed snapshot, which has no "out" directory, so it is
      // created again before the writes need it.
      vfs = std::make_unique<Vfs>(snap);
      ctx = OsCallContext::from_config(config);
      (void)vfs->create_dir(normalize_virtual_path("out").value());
      state.ResumeTiming();
    }
    // Made after the swap above and gone at the end of the iteration, so it does not outlive the
    // Vfs it was given.
    OsCallScope scope(*vfs);
    auto a = service_os_call(reads[k], *vfs, config, ctx);
    auto b = service_os_call(writes[k], *vfs, config, ctx);
    auto c = service_os_call(stats[k], *vfs, config, ctx);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
    // Going from 63 back to 0 starts the next round with a fresh Vfs.
    k = (k + 1) % kFiles;
  }
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_ReadWriteStatMix);

}  // namespace
