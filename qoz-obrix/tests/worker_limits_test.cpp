// The worker's operating-system limits, a backstop under the interpreter's
// own accounting: set from each run's budget, never reached by a run within
// it, and ending a run whose memory or time the accounting missed with a
// clear failure. The misses are made by the worker's test hooks, which only
// a spawn with "--test-hooks" (a wrapper script here) turns on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qoz-obrix/src/worker_run.hpp"
#include "qoz-obrix/tests/os_service_fixture.hpp"

using namespace qoz;

namespace {

std::string proc_text(pid_t pid, const char* file) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The soft and hard values of one line of /proc/<pid>/limits.
std::pair<std::string, std::string> limit_of(pid_t pid, const std::string& name) {
  std::istringstream lines(proc_text(pid, "limits"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name, 0) != 0) continue;
    std::istringstream f(line.substr(26));
    std::string soft, hard;
    f >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// Whole seconds of CPU time a process has used, rounded up (fields 14 and 15
// of /proc/<pid>/stat, in clock ticks).
std::uint64_t cpu_seconds_of(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
  std::istringstream f(stat.substr(stat.rfind(')') + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && f >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  const auto ticks = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  return (utime + stime + ticks - 1) / ticks;
}

class WorkerLimitsTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qoz-worker-limits-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    hooked_ = dir_ + "/hooked-worker";
    std::ofstream(hooked_) << "#!/bin/sh\nexec '" << QOZ_REAL_WORKER << "' \"$@\" --test-hooks\n";
    ASSERT_EQ(chmod(hooked_.c_str(), 0755), 0);
  }
  void TearDown() override {
    unlink(hooked_.c_str());
    rmdir(dir_.c_str());
  }
  std::unique_ptr<WorkerEngine> engine(const std::string& path) {
    WorkerEngineConfig c;
    c.run_config = default_obrix_config("/workspace");
    c.worker_path = path;
    auto e = WorkerEngine::create(std::move(c));
    EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error().to_string());
    return e.ok() ? std::move(*e) : nullptr;
  }
  RunResult<WorkerRunOutcome> run(Worker& w, const std::string& code, std::uint64_t memory, TimeSpan time) {
    ObrixConfig config = default_obrix_config("/workspace");
    config.max_memory_bytes = memory;
    config.max_duration = time;
    config.max_os_calls = 1'000'000;
    return run_on_worker(w, code, ws_.vfs, config, TimeSpan{60, 0});
  }

  std::string dir_, hooked_;
  os_test::TestRun ws_{os_test::Workspace{}};
};

TEST_F(WorkerLimitsTest, RunsWithinTheirBudgetNeverReachTheLimitsAndEachRunGetsItsOwn) {
  auto e = engine(QOZ_REAL_WORKER);
  ASSERT_NE(e, nullptr);
  auto w = e->acquire();
  ASSERT_TRUE(w.ok());
  // No core files and no privileges gained through exec, from the start.
  ASSERT_TRUE(run(**w, "None", 64u << 20, TimeSpan{1, 0}).ok());
  ASSERT_TRUE(reset_worker(**w, TimeSpan{5, 0}).ok());
  EXPECT_NE(proc_text((*w)->pid(), "status").find("NoNewPrivs:\t1"), std::string::npos);
  EXPECT_EQ(limit_of((*w)->pid(), "Max core file size"), std::make_pair(std::string("0"), std::string("0")));
  // The same pooled worker under a small budget, then a larger one: close
  // to each memory limit, and a loop ended by its own time limit.
  // The memory cases get time to spare, so that a slow (sanitized, loaded)
  // machine cannot end them by the clock first.
  struct Case {
    std::uint64_t memory;
    std::uint64_t seconds;
    std::string code, expected;
  };
  const Case cases[] = {
      {64u << 20, 20, "x = b'x' * (56 << 20)\nlen(x) >> 20\n", "56"},
      {256u << 20, 20, "x = [str(i).encode() * (1 << 20) for i in range(230)]\nlen(x)\n", "230"},
      {64u << 20, 20, "x = []\nwhile True:\n    x.append(str(len(x)).encode() * (1 << 20))\n", "MemoryError"},
      {64u << 20, 1, "while True:\n    pass\n", "TimeoutError"},
  };
  for (const Case& c : cases) {
    auto r = run(**w, c.code, c.memory, TimeSpan{c.seconds, 0});
    if (r.ok()) {
      EXPECT_EQ(r->result, obrix::ObrixObject::integer(std::stoll(c.expected))) << c.code;
    } else {
      EXPECT_NE(r.error().to_string().find(c.expected), std::string::npos) << r.error().to_string();
      EXPECT_EQ(r.error().to_string().find("worker"), std::string::npos) << r.error().to_string();
    }
    ASSERT_TRUE((*w)->healthy()) << c.code;
    ASSERT_TRUE(reset_worker(**w, TimeSpan{5, 0}).ok());
  }
  // The limits follow the last run's budget: 256 MiB plus half again plus
  // 64 MiB above what the worker held (its fixed overhead and what its
  // allocator kept of earlier runs), and one second plus two of CPU time
  // above what it had used.
  ASSERT_TRUE(run(**w, "None", 256u << 20, TimeSpan{1, 0}).ok());
  const std::uint64_t data = std::stoull(limit_of((*w)->pid(), "Max data size").first);
  EXPECT_GT(data, (256u + 128 + 64) << 20);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory is part of what the worker holds
  EXPECT_LT(data, (256u + 128 + 64 + 256) << 20);
#endif
  // Measured against the CPU time the worker had used, read after the run:
  // a sanitized worker on a loaded machine may have used many seconds.
  const std::uint64_t cpu = std::stoull(limit_of((*w)->pid(), "Max cpu time").first);
  const std::uint64_t used = cpu_seconds_of((*w)->pid());
  EXPECT_GE(cpu, 3u);
  EXPECT_LE(cpu, used + 3 + 1) << "used " << used;
}

TEST_F(WorkerLimitsTest, MemoryAndTimeTheRunsAccountingMissesEndTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator reports a refused allocation instead of failing it";
#endif
  auto e = engine(hooked_);
  ASSERT_NE(e, nullptr);
  // Uncharged memory, 16 MiB a call: without the limit the run would hold
  // 640 MiB and finish.
  {
    auto w = e->acquire();
    ASSERT_TRUE(w.ok());
    auto r = run(**w, "import os\nfor i in range(40):\n    os.getenv('qoz-test-uncharged-mib', 16)\n'finished'\n",
                 64u << 20, TimeSpan{20, 0});
    ASSERT_FALSE(r.ok()) << "the run finished holding 640 MiB under a 64 MiB budget";
    EXPECT_EQ(r.error().to_string(),
              "Obrix worker Crashed failure: worker memory limit exceeded: memory the run's accounting missed "
              "reached the operating-system limit");
  }
  // A spin that never reads the run's clock, under a one-second limit: the
  // CPU limit (about four seconds) ends it long before the host's kill.
  {
    auto w = e->acquire();
    ASSERT_TRUE(w.ok());
    auto r = run(**w, "import os\nos.getenv('qoz-test-spin-seconds', 40)\n'finished'\n", 64u << 20, TimeSpan{1, 0});
    ASSERT_FALSE(r.ok()) << "the run spun for 40 seconds under a one-second limit";
    EXPECT_EQ(r.error().to_string(),
              "Obrix worker Crashed failure: worker CPU time limit exceeded: the run went past its time limit "
              "unchecked");
  }
}

}  // namespace
