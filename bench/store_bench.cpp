// Transaction store throughput (insert + reserve + transition, each one
// flushed frame under the exclusive lock) and replay of a 100,000-record log,
// cold and incremental.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "qoz-store/src/persistent/control.hpp"
#include "qoz-store/src/persistent/state_log.hpp"
#include "qoz-store/src/persistent/transaction_store.hpp"

namespace {

using namespace qoz;

// Measures the persistent transaction store in temporary directories: the write path of one
// transaction, and what opening or reading costs when the log has to be replayed in full, not at
// all, or by one frame. Large logs are written directly as bytes by write_log, since inserting
// 100,000 records would flush each one. Caches parked by closed stores decide which case is
// measured, so the replay benchmarks clear them at set points and again at the end.
struct BenchDir {
  std::string path;
  BenchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qoz-store-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // Each call opens a new descriptor and hands it to the Fd, so every store opened from the same
  // directory has its own.
  PinnedDirectory pin() const {
    return new_pinned_directory(path, Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  }
};

// Writes n in the first eight bytes, lowest first: 258 gives 2, 1, 0 and so on. The fixed last
// byte keeps id_of(0) from being all zeros.
Digest id_of(std::uint64_t n) {
  Digest d;
  for (int i = 0; i < 8; ++i) d.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  d.bytes[31] = 0x5a;
  return d;
}

void BM_InsertReserveTransition(benchmark::State& state) {
  BenchDir dir;
  auto store = open_transaction_store(dir.pin(), kDefaultMaxLogSize, kDefaultMaxRecords).value();
  std::uint64_t n = 0;
  for (auto _ : state) {
    // Every iteration needs an unused id, because it inserts a new record and then moves it on
    // from AutoApproved to Reserved to Revalidating. The three calls depend on that order.
    auto id = id_of(n++);
    TransactionRecord r{id, id_of(0), TransactionState::AutoApproved, id_of(1), std::nullopt};
    if (!store->insert(r)) state.SkipWithError("insert failed");
    if (!store->reserve(id, 1)) state.SkipWithError("reserve failed");
    if (!store->transition(id, TransactionState::Reserved, TransactionState::Revalidating))
      state.SkipWithError("transition failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 3);
}
BENCHMARK(BM_InsertReserveTransition)->Unit(benchmark::kMicrosecond);

// A store whose live log holds `records` frames, written directly.
void write_log(const BenchDir& dir, std::uint64_t records) {
  std::string control = std::string(kControlMagic, 8) + encode_control_slot(0, 0) + std::string(41, '\0');
  std::ofstream(dir.path + "/transactions.lock", std::ios::binary) << control;
  std::string log(kStateLogMagic, 8);
  // Only sets the capacity, 13,500,008 bytes for 100,000 records, to avoid regrowth; the content
  // doesn't depend on it.
  log.reserve(8 + records * 135);
  for (std::uint64_t i = 0; i < records; ++i) {
    TransactionRecord r{id_of(i), id_of(0), TransactionState::PendingApproval, id_of(1), std::nullopt};
    log += encode_state_frame_bytes(r);
  }
  std::ofstream(dir.path + "/transactions.qoz", std::ios::binary) << log;
}

void BM_ReplayCold100k(benchmark::State& state) {
  BenchDir dir;
  write_log(dir, 100000);
  for (auto _ : state) {
    // Without this, later iterations could reuse the cache of the store closed before, and would
    // no longer replay the log.
    store_testing::forget_parked_caches();
    auto store = open_transaction_store(dir.pin(), kDefaultMaxLogSize, kDefaultMaxRecords);
    if (!store) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(store);
  }
  store_testing::forget_parked_caches();
}
BENCHMARK(BM_ReplayCold100k)->Unit(benchmark::kMillisecond);

// Reopening an unchanged store reads nothing but the control record.
void BM_ReopenUnchanged100k(benchmark::State& state) {
  BenchDir dir;
  write_log(dir, 100000);
  // Clears older caches; the open that follows replays the log once and is closed at once, which
  // leaves the cache that the loop reuses.
  store_testing::forget_parked_caches();
  (void)open_transaction_store(dir.pin(), kDefaultMaxLogSize, kDefaultMaxRecords);
  for (auto _ : state) {
    auto store = open_transaction_store(dir.pin(), kDefaultMaxLogSize, kDefaultMaxRecords);
    // Any replayed byte fails the benchmark, since it would then be timing something else.
    if (!store || (*store)->replayed_bytes() != 0) state.SkipWithError("reopen replayed the log");
    benchmark::DoNotOptimize(store);
  }
  store_testing::forget_parked_caches();
}
BENCHMARK(BM_ReopenUnchanged100k)->Unit(benchmark::kMicrosecond);

// An operation after another process appended one frame reads just that frame.
void BM_CatchUpOneFrame(benchmark::State& state) {
  BenchDir dir;
  write_log(dir, 100000);
  store_testing::forget_parked_caches();
  // Two handles in one process play the reader and the other process.
  auto reader = open_transaction_store(dir.pin(), kDefaultMaxLogSize, kDefaultMaxRecords).value();
  auto writer = open_transaction_store(dir.pin(), kDefaultMaxLogSize, kDefaultMaxRecords).value();
  // Starts above the ids 0 to 99,999 already in the log, so no insert meets a duplicate.
  std::uint64_t n = 1'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    auto id = id_of(n++);
    (void)writer->insert({id, id_of(0), TransactionState::AutoApproved, std::nullopt, std::nullopt});
    state.ResumeTiming();
    // The reader has not seen this id, so the lookup succeeds only if it picks up the frame just
    // appended.
    if (!reader->get(id)) state.SkipWithError("get failed");
  }
  store_testing::forget_parked_caches();
}
BENCHMARK(BM_CatchUpOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
