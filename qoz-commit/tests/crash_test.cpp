// Kills a commit (and a recovery) at every durability point and every host
// flush, then checks what recovery makes of it: the workspace is exactly its
// pre-state or exactly its post-state, nothing is left in `transactions`, the
// store agrees, and a second recovery changes nothing.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "qoz-commit/tests/harness_main.hpp"
#include "qoz-commit/tests/scenario.hpp"
#include "qoz-commit/tests/test_util.hpp"

extern char** environ;

namespace qoz {
namespace {

using testing::Env;
using testing::TempDir;
using testing::Tree;

std::string harness_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return self.substr(0, self.rfind('/') + 1) + "qoz-commit-crash-harness";
}

struct HarnessRun {
  int status = -1;
  std::string out;
};

// Runs the harness executable itself.
HarnessRun exec_harness(const std::vector<std::string>& args) {
  std::vector<std::string> full{harness_path()};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  pid_t pid;
  int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  HarnessRun r;
  if (rc != 0) {
    ::close(pipefd[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs the same program in a forked child of this process.
HarnessRun run_harness(const std::vector<std::string>& args) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    std::vector<std::string> full{"qoz-commit-crash-harness"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    int code = qoz_crash_harness::crash_harness_main(static_cast<int>(full.size()), argv.data());
    std::fflush(stdout);
    ::_exit(code);
  }
  ::close(pipefd[1]);
  HarnessRun r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Crash points of a reference run: every step, then every counted host call.
struct Trace {
  std::vector<std::string> steps;
  std::map<std::string, std::uint64_t> counts;
};
Trace parse_trace(const std::string& out) {
  Trace t;
  std::istringstream in(out);
  std::string word;
  while (in >> word) {
    if (word == "step") {
      std::string s;
      in >> s;
      t.steps.push_back(s);
    } else if (word == "count") {
      std::string op;
      std::uint64_t n;
      in >> op >> n;
      t.counts[op] = n;
    }
  }
  return t;
}

bool same_with_inodes(const Tree& got, const Tree& want) {
  if (got != want) return false;
  for (const auto& [p, n] : want)
    if (got.at(p).ino != n.ino) return false;
  return true;
}

// One scenario set up fresh: its workspace, data directory, pre-state and
// transaction id.
struct Case {
  TempDir ws, data;
  testing::Scenario s;
  Tree pre;
  TransactionId id;
  explicit Case(const std::string& name) : s(*testing::find_scenario(name)) {
    testing::populate(ws.path(), s);
    auto env = Env::open(ws.path(), data.path());
    pre = testing::tree_of(env->root());
    id = transaction_digest(testing::build_request(env->root(), s, *env->blobs).binding);
  }
  std::vector<std::string> commit_args(const std::string& point) {
    return {"commit", s.name, ws.path(), data.path(), point};
  }

  // Recovers, then checks the invariants; `what` names the crash point.
  void check_recovered(const std::string& what) {
    SCOPED_TRACE(s.name + " crashed at " + what);
    auto env = Env::open(ws.path(), data.path());
    ASSERT_TRUE(env.has_value());
    auto rec = recover_workspace(env->recovery_env());
    ASSERT_TRUE(rec.ok()) << rec.error().to_string();
    for (const auto& c : rec->conflicts) ADD_FAILURE() << c.to_string();
    EXPECT_EQ(env->transaction_dirs(), 0u);
    Tree now = testing::tree_of(env->root());
    auto state = env->state(id);
    if (same_with_inodes(now, pre)) {
      EXPECT_TRUE(state == TransactionState::Failed || state == TransactionState::AutoApproved)
          << (state ? state_display_name(*state) : "unknown");
    } else {
      Tree post = testing::expected_post(s);
      EXPECT_EQ(now, post) << "neither the pre-state nor the post-state";
      for (const auto& [p, n] : pre) {
        bool touched = false;
        for (const auto& [c, _] : s.changes) touched |= p == c || p.rfind(c + "/", 0) == 0;
        if (!touched && now.count(p)) {
          EXPECT_EQ(now.at(p).ino, n.ino) << p;
        }
      }
      EXPECT_EQ(state, TransactionState::Committed);
    }
    auto again = recover_workspace(env->recovery_env());
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->conflicts.empty());
    EXPECT_EQ(again->cleaned + again->rolled_back + again->finalized_commits + again->orphaned, 0u);
    EXPECT_TRUE(same_with_inodes(testing::tree_of(env->root()), now));
  }
};

Trace reference_trace(const std::string& name) {
  Case c(name);
  HarnessRun r = run_harness(c.commit_args("none"));
  EXPECT_EQ(r.status, 0) << r.out;
  return parse_trace(r.out);
}

class CrashAtEveryStep : public ::testing::TestWithParam<std::string> {};

TEST_P(CrashAtEveryStep, RecoveryRestoresPreOrPostState) {
  Trace t = reference_trace(GetParam());
  ASSERT_FALSE(t.steps.empty());
  EXPECT_EQ(t.steps.back(), "CommittedStatePersisted");
  for (const auto& step : t.steps) {
    Case c(GetParam());
    HarnessRun r = run_harness(c.commit_args("step:" + step));
    ASSERT_EQ(r.status, 77) << step << "\n" << r.out;
    c.check_recovered(step);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashAtEveryStep,
                         ::testing::Values("replace", "create", "delete", "mkdir", "file-to-dir", "symlink", "mode",
                                           "mixed"),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

TEST(CrashHarness, ExecutableRunsAndStopsAtItsPoint) {
  Case c("replace");
  HarnessRun r = exec_harness(c.commit_args("step:OperationApplied(1)"));
  ASSERT_EQ(r.status, 77) << r.out;
  c.check_recovered("OperationApplied(1) in the executable");
  EXPECT_EQ(exec_harness({"commit"}).status, 2);
}

TEST(CrashAtEveryFlush, MixedScenario) {
  Trace t = reference_trace("mixed");
  std::uint64_t fsyncs = t.counts["fsync"];
  ASSERT_GT(fsyncs, 10u);
  for (std::uint64_t n = 1; n <= fsyncs; ++n) {
    Case c("mixed");
    HarnessRun r = run_harness(c.commit_args("fsync:" + std::to_string(n)));
    ASSERT_EQ(r.status, 77) << n << "\n" << r.out;
    c.check_recovered("fsync " + std::to_string(n));
    if (HasFatalFailure()) return;
  }
}

TEST(CrashDuringRecovery, ASecondRecoveryFinishesTheRollback) {
  // A commit killed after its last operation, then its recovery killed at
  // every flush in turn.
  std::string last_done;
  for (const auto& s : reference_trace("mixed").steps)
    if (s.rfind("DoneSynced", 0) == 0) last_done = s;
  std::uint64_t flushes = 0;
  {
    Case c("mixed");
    ASSERT_EQ(run_harness(c.commit_args("step:" + last_done)).status, 77);
    HarnessRun r = run_harness({"recover", c.ws.path(), c.data.path(), "none"});
    ASSERT_EQ(r.status, 0) << r.out;
    flushes = parse_trace(r.out).counts["fsync"];
  }
  ASSERT_GT(flushes, 5u);
  for (std::uint64_t n = 1; n <= flushes; ++n) {
    Case c("mixed");
    ASSERT_EQ(run_harness(c.commit_args("step:" + last_done)).status, 77);
    HarnessRun r = run_harness({"recover", c.ws.path(), c.data.path(), "fsync:" + std::to_string(n)});
    ASSERT_EQ(r.status, 77) << n << "\n" << r.out;
    c.check_recovered("recovery fsync " + std::to_string(n));
    if (HasFatalFailure()) return;
  }
}

// The same promise when a host call fails instead of the process dying: the
// commit fails cleanly, or recovery restores one of the two states.
TEST(FaultInjection, FailedFlushRenameOrWriteNeverLeavesAMix) {
  auto counts = [] {
    Case c("mixed");
    auto env = Env::open(c.ws.path(), c.data.path());
    auto rq = testing::build_request(env->root(), c.s, *env->blobs);
    env->insert(rq);
    host_faults::reset_counts();
    EXPECT_TRUE(commit_transaction(env->commit_env(), rq, 1).ok());
    std::map<HostOp, std::uint64_t> out;
    for (auto op : {HostOp::Fsync, HostOp::Rename, HostOp::Write, HostOp::Link, HostOp::Mkdir, HostOp::Unlink})
      out[op] = host_faults::count(op);
    return out;
  }();
  int runs = 0;
  for (const auto& [op, total] : counts) {
    for (std::uint64_t n = 1; n <= total; ++n) {
      Case c("mixed");
      std::string what = std::string(host_op_name(op)) + " " + std::to_string(n);
      {
        auto env = Env::open(c.ws.path(), c.data.path());
        auto rq = testing::build_request(env->root(), c.s, *env->blobs);
        env->insert(rq);
        host_faults::reset_counts();
        host_faults::arm(op, n, n % 2 ? EIO : ENOSPC);
        auto r = commit_transaction(env->commit_env(), rq, 1);
        host_faults::disarm_all();
        if (!r.ok()) {
          // Before the workspace is touched the error is the step's own; after,
          // the transaction needs recovery.
          auto k = r.error().kind;
          EXPECT_NE(k, CommitError::Kind::Stale) << what << ": " << r.error().to_string();
        }
      }
      c.check_recovered(what);
      ++runs;
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(runs, 50);
}

}  // namespace
}  // namespace qoz
