// Kills a commit (and a recovery) at every durability point and every host
// flush, then checks what recovery makes of it: the workspace is exactly its
// pre-state or exactly its post-state, nothing is left in `transactions`, the
// store agrees, and a second recovery changes nothing.
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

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
                                           "mixed", "three", "create3"),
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

// Kills the commit at its n-th flush, for every n; returns how many it has.
std::uint64_t crash_at_every_flush(const std::string& name) {
  std::uint64_t fsyncs = reference_trace(name).counts["fsync"];
  EXPECT_GT(fsyncs, 10u);
  for (std::uint64_t n = 1; n <= fsyncs; ++n) {
    Case c(name);
    HarnessRun r = run_harness(c.commit_args("fsync:" + std::to_string(n)));
    EXPECT_EQ(r.status, 77) << name << " " << n << "\n" << r.out;
    c.check_recovered("fsync " + std::to_string(n));
    if (::testing::Test::HasFailure()) break;
  }
  return fsyncs;
}

// "replace" is the one-file commit whose flushes docs/ARCHITECTURE.md
// counts: 23 from the reservation on (the run's blobs and first record are
// stored before the count starts).
TEST(CrashAtEveryFlush, ReplaceScenario) { EXPECT_EQ(crash_at_every_flush("replace"), 23u); }

TEST(CrashAtEveryFlush, MixedScenario) { crash_at_every_flush("mixed"); }

// A replaced file is set aside by a second link, not moved: its parent
// directory keeps every entry and its modification time, which is why the
// set-aside flushes only the quarantine. Checked across every such step.
TEST(QuarantineByLink, LeavesTheParentDirectoryUnchanged) {
  for (std::string name : {"replace", "mixed"}) {
    Case c(name);
    auto env = Env::open(c.ws.path(), c.data.path());
    auto rq = testing::build_request(env->root(), c.s, *env->blobs);
    env->insert(rq);
    auto plan = build_commit_plan(rq.diff, rq.writes, c.id, rq.binding.base_snapshot, 1000, 4096);
    ASSERT_TRUE(plan.ok());
    auto pairs = replace_pairs(*plan);
    ASSERT_FALSE(pairs.empty()) << name;
    CommitEnv cenv = env->commit_env();
    std::optional<FileStamp> before;
    Tree tree_before;
    int checked = 0;
    cenv.on_step = [&](const CommitStep& step) {
      if (!pairs.count(step.index)) return;
      const PlanOperation& op = plan->operations[step.index];
      std::string parent = op.path.parent()->text();
      auto st = read_stamp_at(env->root(), parent);
      ASSERT_TRUE(st.ok() && st->has_value());
      if (step.kind == CommitStep::Kind::IntentSynced) {
        before = **st;
        tree_before = testing::tree_of(env->root());
      } else if (step.kind == CommitStep::Kind::OperationApplied) {
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ((*st)->mtime_ns, before->mtime_ns) << op.path.text();
        EXPECT_EQ((*st)->file_id, before->file_id) << op.path.text();
        EXPECT_TRUE(same_with_inodes(testing::tree_of(env->root()), tree_before)) << op.path.text();
        ++checked;
      }
    };
    auto r = commit_transaction(cenv, rq, 1);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(checked, static_cast<int>(pairs.size())) << name;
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

namespace qoz {
namespace {

Trace parse_marks(const std::string& out) {
  Trace t;
  std::istringstream in(out);
  std::string word;
  while (in >> word)
    if (word == "mark") {
      std::string op;
      std::uint64_t n;
      in >> op >> n;
      t.counts[op] = n;
    }
  return t;
}

// Another party appends to the replaced files at every step of the commit
// from revalidation on. Whatever it hits, the party's bytes stay at the path
// (in the original or in the committed file), the rest of the tree is the
// pre- or the post-state, and nothing is left for a later recovery to trip
// over: a write before the install ends the commit as stale and rolled
// back, one after it as committed with the write on top.
TEST(HostEditDuringCommit, NeverLosesTheEditNorLeavesAnAmbiguousTransaction) {
  for (std::string name : {"replace", "mixed"}) {
    Trace t = reference_trace(name);
    bool applying = false;
    for (const auto& step : t.steps) {
      applying |= step == "Revalidated";
      if (!applying) continue;
      Case c(name);
      SCOPED_TRACE(name + " edited at " + step);
      HarnessRun r = run_harness({"commit", name, c.ws.path(), c.data.path(), "none", "edit:" + step});
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out;
      bool stale = r.out.find("error commit dependencies are stale") != std::string::npos;
      auto env = Env::open(c.ws.path(), c.data.path());
      auto rec = recover_workspace(env->recovery_env());
      ASSERT_TRUE(rec.ok()) << rec.error().to_string();
      EXPECT_TRUE(rec->conflicts.empty());
      Tree now = testing::tree_of(env->root());
      Tree pre = c.pre, post = testing::expected_post(c.s);
      for (const auto& p : testing::replaced_files(c.s)) {
        ASSERT_TRUE(now.count(p)) << p << " went missing";
        const std::string& got = now.at(p).bytes;
        EXPECT_TRUE(got == pre.at(p).bytes + "+host" || got == post.at(p).bytes + "+host") << p << ": " << got;
        if (stale) {
          EXPECT_EQ(got, pre.at(p).bytes + "+host") << p;
        }
        now.erase(p), pre.erase(p), post.erase(p);
      }
      EXPECT_TRUE(now == pre || now == post) << r.out;
      auto state = env->state(c.id);
      EXPECT_TRUE(r.status == 0 || stale) << r.out;
      if (stale) {
        EXPECT_EQ(state, TransactionState::Failed);
      }
      if (r.status == 0) {
        EXPECT_EQ(state, TransactionState::Committed);
      }
      if (HasFailure()) return;
    }
  }
}

// The rollback the commit runs itself after such an edit, killed at every
// flush: recovery finishes it, and the edited original is back at its path.
TEST(HostEditDuringCommit, CrashDuringTheCommitsOwnRollback) {
  Case probe("replace");
  std::string edit = "edit:IntentSynced(1)";  // after the old file was set aside, before the install
  HarnessRun r = run_harness({"commit", "replace", probe.ws.path(), probe.data.path(), "none", edit});
  ASSERT_EQ(r.status, 1) << r.out;
  ASSERT_NE(r.out.find("error commit dependencies are stale (1 conflict(s)): f"), std::string::npos) << r.out;
  std::uint64_t from = parse_marks(r.out).counts["fsync"], to = parse_trace(r.out).counts["fsync"];
  ASSERT_GT(to, from);
  for (std::uint64_t n = from + 1; n <= to; ++n) {
    Case c("replace");
    HarnessRun k = run_harness({"commit", "replace", c.ws.path(), c.data.path(), "fsync:" + std::to_string(n), edit});
    ASSERT_EQ(k.status, 77) << n << "\n" << k.out;
    auto env = Env::open(c.ws.path(), c.data.path());
    auto rec = recover_workspace(env->recovery_env());
    ASSERT_TRUE(rec.ok()) << rec.error().to_string();
    EXPECT_TRUE(rec->conflicts.empty()) << n;
    EXPECT_EQ(env->transaction_dirs(), 0u);
    Tree now = testing::tree_of(env->root());
    EXPECT_EQ(now.at("f").bytes, "old+host") << n;
    EXPECT_EQ(now.at("f").ino, c.pre.at("f").ino) << n;
    EXPECT_EQ(env->state(c.id), TransactionState::Failed);
    if (HasFailure()) return;
  }
}

// Readers on the host never find a replaced file missing: it is checked at
// every host call the commit makes.
std::vector<std::string> g_watched;
std::string g_watch_root;
int g_missing = 0;
void check_present(HostOp, std::uint64_t) {
  for (const auto& p : g_watched)
    if (!testing::exists(g_watch_root + "/" + p)) ++g_missing;
}

TEST(HostReadsDuringCommit, AReplacedFileIsNeverMissing) {
  for (std::string name : {"replace", "mixed"}) {
    Case c(name);
    auto env = Env::open(c.ws.path(), c.data.path());
    auto rq = testing::build_request(env->root(), c.s, *env->blobs);
    env->insert(rq);
    g_watched = testing::replaced_files(c.s);
    g_watch_root = c.ws.path();
    g_missing = 0;
    host_faults::set_hook(check_present);
    auto r = commit_transaction(env->commit_env(), rq, 1);
    host_faults::set_hook(nullptr);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(g_missing, 0) << name;
  }
}

// An interrupted commit of another process, found by a runtime that was
// already open: its next commit settles it first, under the lock, instead
// of committing on top of a half-applied workspace.
TEST(CommitAfterAnotherProcessCrashed, SettlesTheInterruptedCommitFirst) {
  Trace t = reference_trace("replace");
  for (const auto& step : t.steps) {
    Case c("replace");
    SCOPED_TRACE(step);
    auto env = Env::open(c.ws.path(), c.data.path());  // open before the crash
    ASSERT_EQ(run_harness(c.commit_args("step:" + step)).status, 77);
    testing::Scenario other{"other", {}, {{"n", testing::Node::file("mine")}}};
    auto rq = testing::build_request(env->root(), other, *env->blobs);
    TransactionId id = env->insert(rq);
    auto r = commit_transaction(env->commit_env(), rq, 1);
    EXPECT_EQ(env->transaction_dirs(), 0u);
    auto rec = recover_workspace(env->recovery_env());
    ASSERT_TRUE(rec.ok());
    EXPECT_TRUE(rec->conflicts.empty());
    Tree now = testing::tree_of(env->root());
    EXPECT_TRUE(now.at("f").bytes == "old" || now.at("f").bytes == "new content");
    auto first = env->state(c.id);
    EXPECT_TRUE(first == TransactionState::Failed || first == TransactionState::Committed ||
                first == TransactionState::AutoApproved);
    if (r.ok()) {
      EXPECT_EQ(now.at("n").bytes, "mine");
      EXPECT_EQ(env->state(id), TransactionState::Committed);
    } else {
      // The settled commit changed what this one depended on.
      EXPECT_EQ(r.error().kind, CommitError::Kind::Stale) << r.error().to_string();
      EXPECT_EQ(now.count("n"), 0u);
    }
    if (HasFailure()) return;
  }
}

// A recovery (any open, recover() or the one after a recovery error) that
// runs right after a commit reserved its transaction never fails it: the
// commit already holds the workspace lock the recovery must wait for.
std::string g_lock_path;
bool g_lock_free = false;
bool g_checked = false;
TransactionId g_reserved;
std::string g_recover_ws, g_recover_data;
void recover_at_reservation(HostOp op, std::uint64_t) {
  if (op != HostOp::Fsync || g_checked) return;
  g_checked = true;
  int fd = ::open(g_lock_path.c_str(), O_RDWR | O_CLOEXEC);
  g_lock_free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  if (!g_lock_free) return;  // a recovery would wait here for the commit
  host_faults::set_hook(nullptr);
  auto other = Env::open(g_recover_ws, g_recover_data);
  (void)recover_workspace(other->recovery_env());
}

TEST(RecoveryDuringCommit, NeverFailsACommitInFlight) {
  Case c("replace");
  auto env = Env::open(c.ws.path(), c.data.path());
  auto rq = testing::build_request(env->root(), c.s, *env->blobs);
  env->insert(rq);
  g_lock_path = c.ws.path() + "/.qoz-runtime/commit.lock";
  g_recover_ws = c.ws.path();
  g_recover_data = c.data.path();
  g_checked = false;
  host_faults::reset_counts();
  host_faults::set_hook(recover_at_reservation);  // the first flush is the reservation's
  auto r = commit_transaction(env->commit_env(), rq, 1);
  host_faults::set_hook(nullptr);
  ASSERT_TRUE(g_checked);
  EXPECT_FALSE(g_lock_free);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(env->state(c.id), TransactionState::Committed);
}

}  // namespace
}  // namespace qoz

namespace qoz {
namespace {

using testing::HostAction;

// Another party touches one path of the commit at every step of it: it
// writes through a descriptor it held from before the commit (a logger),
// appends by path as `open(p, 'a')` does, replaces the path by a rename,
// deletes it, renames it away, or creates it where the commit creates it.
// Whatever the step, the commit is either committed with the party's change
// on top, or fails as stale with nothing of it applied and the party's
// change kept. It never asks for recovery, leaves no transaction workspace
// behind, and loses no write made before it was declared done (the
// commit-complete marker); a write through a descriptor of a replaced file
// after that lands in the replaced file, as with any replacement by rename.
TEST(HostDuringCommit, EveryActionAtEveryStepKeepsTheHostsChangeAndOneWholeState) {
  const std::vector<HostAction> on_files{HostAction::Append, HostAction::Held, HostAction::Replace, HostAction::Delete,
                                         HostAction::Rename};
  const std::vector<std::pair<std::string, std::vector<HostAction>>> sweep{
      {"replace", on_files},
      {"three", on_files},
      {"mixed", on_files},
      {"create3", {HostAction::Create, HostAction::Replace, HostAction::Delete, HostAction::Rename}},
      {"delete",
       {HostAction::Append, HostAction::Held, HostAction::Replace, HostAction::Delete, HostAction::Rename,
        HostAction::Create}},
  };
  int runs = 0, committed_runs = 0;
  for (const auto& [name, actions] : sweep) {
    Trace t = reference_trace(name);
    ASSERT_FALSE(t.steps.empty());
    for (HostAction action : actions) {
      for (const auto& step : t.steps) {
        Case c(name);
        const std::string target = c.s.target;
        const std::string what = std::string(testing::host_action_name(action)) + "@" + step;
        SCOPED_TRACE(name + " " + what);
        HarnessRun r = run_harness({"commit", name, c.ws.path(), c.data.path(), "none", "host:" + what});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.out;
        const bool committed = r.status == 0;
        const bool host_ok = r.out.find("host ok") != std::string::npos;
        if (!committed)
          EXPECT_NE(r.out.find("error commit dependencies are stale"), std::string::npos) << r.out;
        auto env = Env::open(c.ws.path(), c.data.path());
        ASSERT_TRUE(env.has_value());
        EXPECT_EQ(env->transaction_dirs(), 0u) << "left for a later recovery";
        auto state = env->state(c.id);
        if (committed) {
          EXPECT_EQ(state, TransactionState::Committed);
        } else {
          EXPECT_TRUE(state == TransactionState::Failed || state == TransactionState::Stale);
        }

        Tree now = testing::tree_of(env->root());
        Tree pre = c.pre, post = testing::expected_post(c.s);
        Tree base = committed ? post : pre;
        auto bytes_in = [&](const Tree& tree, const std::string& p) -> std::optional<std::string> {
          auto it = tree.find(p);
          if (it == tree.end()) return std::nullopt;
          return it->second.bytes;
        };
        std::optional<std::string> want = bytes_in(base, target);
        std::optional<std::string> moved;
        bool declared = step == "CommitMarkerSynced" || step == "CommittedStatePersisted";
        switch (action) {
          case HostAction::Append:
            if (host_ok && !want) ADD_FAILURE() << "the appended bytes were lost";
            if (host_ok && want) want = *want + testing::kHostBytes;
            break;
          case HostAction::Held:
            // Bytes written into the node the commit replaces: they keep it
            // in place unless the commit was already declared done.
            if (committed) EXPECT_TRUE(declared) << "the held writer's bytes were lost";
            if (!committed) want = *bytes_in(pre, target) + testing::kHostBytes;
            break;
          case HostAction::Replace:
            if (host_ok) want = "host";
            break;
          case HostAction::Delete:
            if (host_ok) want.reset();
            break;
          case HostAction::Rename:
            if (host_ok) {
              want.reset();
              moved = bytes_in(now, target + ".moved");
              EXPECT_TRUE(moved == bytes_in(pre, target) || moved == bytes_in(post, target));
            }
            break;
          case HostAction::Create:
            if (host_ok) {
              want = "host";
              EXPECT_FALSE(committed && bytes_in(post, target)) << "committed over the host's new file";
            }
            break;
        }
        EXPECT_EQ(bytes_in(now, target), want) << r.out;
        for (Tree* tree : {&now, &base}) {
          tree->erase(target);
          tree->erase(target + ".moved");
        }
        EXPECT_TRUE(now == base) << "the rest is neither the pre- nor the post-state\n" << r.out;

        auto rec = recover_workspace(env->recovery_env());
        ASSERT_TRUE(rec.ok()) << rec.error().to_string();
        EXPECT_TRUE(rec->conflicts.empty());
        EXPECT_EQ(rec->cleaned + rec->rolled_back + rec->finalized_commits + rec->orphaned, 0u);
        ++runs;
        committed_runs += committed;
        if (HasFailure()) return;
      }
    }
  }
  std::printf("host interleavings: %d runs, %d committed, %d stale\n", runs, committed_runs, runs - committed_runs);
  EXPECT_GT(runs, 300);
}

}  // namespace
}  // namespace qoz

namespace qoz {
namespace {

// All of `text`'s "<n>" markers for n below `count` that are missing.
std::vector<int> missing_lines(const std::string& text, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i)
    if (text.find("<" + std::to_string(i) + ">") == std::string::npos) out.push_back(i);
  return out;
}

// A writer on another thread races the commit from one of its steps on
// (each round a later one), by path (open, append, close) or through a
// descriptor held from before. Nothing it
// wrote before the commit verified is lost: the commit is committed with
// those bytes absent from the replaced file only if they are in the new one,
// or stale with every byte in the original. When its bytes went into both
// the original and the new file, no order of the two keeps them all at the
// path: the transaction is then set aside with both kept.
TEST(HostDuringCommit, ARacingWriterLosesNothingWrittenBeforeTheCommitVerified) {
  std::map<std::string, int> outcomes;
  for (bool held : {false, true}) {
    for (int round = 0; round < 48; ++round) {
      Case c("replace");
      SCOPED_TRACE(std::string(held ? "held" : "by path") + " round " + std::to_string(round));
      auto env = Env::open(c.ws.path(), c.data.path());
      auto rq = testing::build_request(env->root(), c.s, *env->blobs);
      env->insert(rq);
      const std::string path = c.ws.path() + "/f";
      int hfd = held ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
      std::atomic<bool> go{false}, stop{false};
      std::atomic<int> written{0};
      int before_verified = -1;
      std::thread writer([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; !stop.load(); ++i) {
          std::string line = "<" + std::to_string(i) + ">";
          int fd = held ? hfd : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          if (fd < 0) break;
          bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
          if (!held) ::close(fd);
          if (!ok) break;
          written.store(i + 1);
        }
      });
      CommitEnv cenv = env->commit_env();
      int steps_after = -1;  // the writer starts at a later step each round
      cenv.on_step = [&](const CommitStep& s) {
        if (s.kind == CommitStep::Kind::Revalidated) steps_after = 0;
        if (steps_after >= 0 && steps_after++ == round % 12) go.store(true);
        if (s.kind == CommitStep::Kind::Verified) before_verified = written.load();
        // The writer gets in at every step; between the steps it races the
        // commit's own calls.
        if (!go.load()) return;
        int from = written.load();
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (written.load() == from && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      };
      auto r = commit_transaction(cenv, rq, 1);
      go.store(true);
      stop.store(true);
      writer.join();
      if (hfd >= 0) ::close(hfd);
      std::string now = testing::read_file(path);
      if (r.ok()) {
        ++outcomes["committed"];
        EXPECT_EQ(now.rfind("new content", 0), 0u);
        EXPECT_EQ(missing_lines(now, before_verified), std::vector<int>{});
        EXPECT_EQ(env->transaction_dirs(), 0u);
      } else if (r.error().kind == CommitError::Kind::Stale) {
        ++outcomes["stale"];
        EXPECT_EQ(now.rfind("old", 0), 0u);
        EXPECT_EQ(missing_lines(now, written.load()), std::vector<int>{});
        EXPECT_EQ(env->transaction_dirs(), 0u);
      } else {
        ++outcomes["set aside"];
        EXPECT_EQ(r.error().kind, CommitError::Kind::RecoveryRequired) << r.error().to_string();
        EXPECT_FALSE(held) << "a held writer only writes into the original";
        std::string kept = testing::read_file(c.ws.path() + "/.qoz-runtime/transactions/" + c.id.hex() +
                                              ".unresolved/quarantine/0");
        EXPECT_EQ(missing_lines(now + kept, written.load()), std::vector<int>{}) << r.error().to_string();
      }
      if (HasFailure()) return;
    }
  }
  for (const auto& [k, n] : outcomes) std::printf("racing writer: %s %d\n", k.c_str(), n);
}

}  // namespace
}  // namespace qoz
