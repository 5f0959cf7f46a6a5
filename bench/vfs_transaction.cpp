// One transaction's worth of virtual-workspace work: capture an n-node
// snapshot, run a few hundred overlay operations, diff and judge the result.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "qoz-policy/src/policy.hpp"
#include "qoz-vfs/src/diff.hpp"
#include "qoz-vfs/tests/doubles.hpp"

namespace {

using qoz::testing::P;

// Each iteration builds its own workspace inside the timed loop, so the figures include creating
// the nodes as well as the overlay work. The operations need dir00000 to dir00002 to exist; the
// smallest argument, 1000, already gives ten directories.
void BM_SnapshotOverlayDiffPolicy(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::size_t per_dir = 100;
  char name[64];
  for (auto _ : state) {
    qoz::testing::Workspace ws;
    // Counting starts at 1, so the loops add n - 1 nodes. With n = 1000, nine directories of 100
    // files bring the count to 910, and dir00009 takes it to 1000 with 89 files.
    std::size_t made = 1;
    for (std::size_t d = 0; made < n; ++d) {
      std::snprintf(name, sizeof name, "dir%05zu", d);
      ws.dir(name);
      ++made;
      for (std::size_t f = 0; f < per_dir && made < n; ++f, ++made) {
        std::snprintf(name, sizeof name, "dir%05zu/file%03zu.txt", d, f);
        ws.file(name, "content");
      }
    }
    auto snap = ws.seal();
    qoz::Vfs vfs(snap);
    for (int i = 0; i < 100; ++i) {
      std::snprintf(name, sizeof name, "dir00000/file%03d.txt", i);
      benchmark::DoNotOptimize(vfs.read_file(P(name)));
      std::snprintf(name, sizeof name, "out/%03d.txt", i);
      // The directory is made once, ahead of the first write into it.
      if (i == 0) (void)vfs.create_dir(P("out"));
      (void)vfs.write_file(P(name), "written");
    }
    // Reads, removals and the rename each use a different source directory, so none depends on
    // what another changed.
    for (int i = 0; i < 50; ++i) {
      std::snprintf(name, sizeof name, "dir00001/file%03d.txt", i);
      (void)vfs.remove_file(P(name));
    }
    (void)vfs.rename(P("dir00002"), P("moved"));
    benchmark::DoNotOptimize(vfs.read_dir(P("moved")));
    auto diff = qoz::compute_diff(vfs).value();
    auto decision = qoz::evaluate_policy(qoz::builtin_policy(),
                                         qoz::PolicyInputs{diff, vfs.effects(), {}, snap->node_count()});
    benchmark::DoNotOptimize(decision);
    benchmark::DoNotOptimize(qoz::digest_read_set(vfs.reads()));
    benchmark::DoNotOptimize(qoz::digest_write_set(vfs.writes()));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SnapshotOverlayDiffPolicy)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
