// Durable commit of 1, 100 and 1,000 small new files: wall time per commit
// and the number of fsyncs per file (the design's floor: staging, install,
// parent directory, journal intent and done).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "qoz-commit/src/committer.hpp"
#include "qoz-commit/src/host.hpp"
#include "qoz-commit/src/runtime_dir.hpp"
#include "qoz-store/src/persistent/transaction_store.hpp"
#include "qoz-vfs/src/binding.hpp"
#include "qoz-vfs/src/diff.hpp"

namespace {
using namespace qoz;

// Times commit_transaction on new small files and reports fsyncs per file. With the timer paused,
// each iteration makes a fresh workspace and builds a complete request by hand: file bodies go
// into an in-memory blob store, then the diff, read set and write set are digested into one
// binding, whose digest becomes the transaction id. The matching record has to reach the
// transaction store before the commit. The iterations of one run share the store's data directory.
class Blobs final : public BlobStore {
 public:
  obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) override {
    Digest d = blake3_hash(bytes);
    map_[d] = std::string(bytes);
    return d;
  }
  // The length limit is ignored, and at() throws on an unknown key, so a body has to be put before
  // its digest is used.
  obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t) override {
    return map_.at(key);
  }

 private:
  std::map<Digest, std::string> map_;
};

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qoz-commit-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

void BM_CommitSmallFiles(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  std::string data = make_temp_dir();
  std::uint64_t fsyncs = 0, commits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string ws = make_temp_dir();
    auto handles = open_workspace(ws);
    int dfd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto store = TransactionStore::open(new_pinned_directory(data, Fd(dfd)), 1 << 28, 1000000);
    if (!handles.ok() || !store.ok()) {
      state.SkipWithError("cannot open the workspace or the store");
      break;
    }
    Blobs blobs;
    CommitRequest rq;
    auto root_stamp = read_stamp_at(handles->root->get(), ".");
    ReadDependency root_dep;
    root_dep.metadata = MetadataObservation::present(NodeState::from_stamp(**root_stamp));
    rq.reads[VPath::root()] = root_dep;
    for (std::size_t i = 0; i < files; ++i) {
      // The commit number makes the bodies differ between iterations: file 7 of the third commit
      // holds "file 7 of commit 2".
      std::string body = "file " + std::to_string(i) + " of commit " + std::to_string(commits) + "\n";
      auto path = *normalize_virtual_path("f" + std::to_string(i));
      DiffEntry e{path, DiffKind::Create, std::nullopt, NodeState{NodeKind::File, body.size(), 0644, *blobs.put_blob(body)}};
      rq.diff.push_back(std::move(e));
      rq.writes[path] = std::nullopt;
    }
    // The entries were added by index, f9 before f10, so they are put in path order before the
    // digest below is taken over them.
    std::sort(rq.diff.begin(), rq.diff.end(), [](const DiffEntry& a, const DiffEntry& b) { return a.path < b.path; });
    // Hashing the fresh workspace path gives each iteration its own base, and with it its own
    // transaction id.
    rq.binding.base_snapshot = blake3_hash(ws);
    rq.binding.diff = digest_diff_entries(rq.diff);
    rq.stored_diff_digest = rq.binding.diff;
    rq.binding.read_set = digest_read_set(rq.reads);
    rq.binding.write_set = digest_write_set(rq.writes);
    // The id covers the whole binding, so all four of its digests must be set by now.
    TransactionRecord rec{transaction_digest(rq.binding), rq.binding.base_snapshot, TransactionState::AutoApproved, {}, {}};
    (void)(*store)->insert(rec);
    CommitEnv env{*handles, **store, blobs, "blobs", CommitLimits{}, {}};
    // Reset last, so fsyncs made by the setup are not counted.
    host_faults::reset_counts();
    state.ResumeTiming();

    auto r = commit_transaction(env, rq, 1);

    state.PauseTiming();
    if (!r.ok()) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    fsyncs += host_faults::count(HostOp::Fsync);
    ++commits;
    std::error_code ec;
    std::filesystem::remove_all(ws, ec);
    state.ResumeTiming();
  }
  // Without a commit there is nothing to divide by. Three commits of 100 files divide the total by
  // 300.
  if (commits > 0)
    state.counters["fsyncs_per_file"] = static_cast<double>(fsyncs) / static_cast<double>(commits * files);
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
}
BENCHMARK(BM_CommitSmallFiles)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
