/*
 * Interrupts commits at chosen points, or lays out by hand what an interrupted one leaves behind,
 * and then runs recovery on the workspace. A step callback that throws stands in for a crash,
 * since it abandons the commit partway through. Each outcome is judged by three things together:
 * the files in the workspace, the transaction directory under .qoz-runtime, and the state in the
 * store. What recovery may do depends on the evidence it finds: plan, journal, commit marker and
 * the current files.
 */
#include "qoz-commit/src/recovery.hpp"

#include <gtest/gtest.h>

#include "qoz-commit/src/stage.hpp"
#include "qoz-commit/tests/scenario.hpp"
#include "qoz-commit/tests/test_util.hpp"

namespace qoz {
namespace {

using testing::Env;
using testing::TempDir;

// Prepares a workspace, its environment and an inserted transaction, but does not start the
// commit. The order matters: the files must exist before the request is built from the tree. The
// environment is declared after the directories it uses, so it is destroyed before them.
struct RecoveryFixture {
  TempDir ws, data;
  testing::Scenario s;
  std::optional<Env> env;
  CommitRequest rq;
  TransactionId id;
  explicit RecoveryFixture(const std::string& name) : s(*testing::find_scenario(name)) {
    testing::populate(ws.path(), s);
    env = Env::open(ws.path(), data.path());
    rq = testing::build_request(env->root(), s, *env->blobs);
    id = env->insert(rq);
  }
  std::string txdir() { return ws / (".qoz-runtime/transactions/" + id.hex()); }
};

TEST(Recovery, EmptyAndIgnoredEntries) {
  RecoveryFixture f("replace");
  // A plain file is no transaction directory. It is passed over without an error and without being
  // counted.
  testing::write_file(f.ws / ".qoz-runtime/transactions/stray-file", "x");
  auto r = recover_workspace(f.env->recovery_env());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->conflicts.empty());
  EXPECT_EQ(r->finalized_commits + r->rolled_back + r->cleaned + r->orphaned, 0u);
}

TEST(Recovery, WorkspaceWithoutUsablePlanOrJournalIsRemoved) {
  for (std::string plan : {std::string(), std::string("QOZCMT01 torn")}) {
    RecoveryFixture f("replace");
    // Takes the transaction partway through its states, so that the later Failed is recovery's
    // doing.
    ASSERT_TRUE(f.env->store->reserve(f.id, 1).ok());
    ASSERT_TRUE(f.env->store->transition(f.id, TransactionState::Reserved, TransactionState::Revalidating).ok());
    ::mkdir(f.txdir().c_str(), 0700);
    if (!plan.empty()) testing::write_file(f.txdir() + "/plan", plan);
    // Four bytes are only half of the 8-byte journal header. No operation was recorded, so there
    // is nothing to undo in the workspace, and the directory can go with or without a torn plan
    // beside it.
    testing::write_file(f.txdir() + "/journal", "QOZL");
    auto r = recover_workspace(f.env->recovery_env());
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_TRUE(r->conflicts.empty());
    EXPECT_EQ(r->cleaned, 1u);
    EXPECT_EQ(f.env->state(f.id), TransactionState::Failed);
    EXPECT_EQ(f.env->transaction_dirs(), 0u);
  }
}

TEST(Recovery, InvalidPlanWithJournaledOperationsIsKept) {
  RecoveryFixture f("replace");
  ::mkdir(f.txdir().c_str(), 0700);
  testing::write_file(f.txdir() + "/plan", "QOZCMT01 torn");
  Fd dir(::open(f.txdir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto j = create_commit_journal(dir.get());
  // The plan is as torn as in the test above, but this journal records an intent. Operation 0 may
  // have been carried out, and without a plan it can't be undone, so recovery stops and keeps the
  // evidence.
  ASSERT_TRUE(write_intent_record(j->get(), 0, std::nullopt, NodeWitness{}).ok());
  auto r = recover_workspace(f.env->recovery_env());
  ASSERT_FALSE(r.ok());
  // "QOZCMT01 torn" has 13 bytes, fewer than the 40 that magic and trailer need.
  EXPECT_EQ(r.error().to_string(), "commit plan is truncated");
  EXPECT_TRUE(testing::exists(f.txdir()));
}

TEST(Recovery, ReservationWithoutWorkspaceFails) {
  RecoveryFixture f("replace");
  ASSERT_TRUE(f.env->store->reserve(f.id, 1).ok());
  auto r = recover_workspace(f.env->recovery_env());
  ASSERT_TRUE(r.ok());
  // Nothing on disk belongs to the reservation, so recovery can only close it as Failed.
  EXPECT_EQ(f.env->state(f.id), TransactionState::Failed);
}

TEST(Recovery, NameMismatchAndInvalidMarkerStopRecovery) {
  {
    RecoveryFixture f("replace");
    auto st = commit_transaction(f.env->commit_env(), f.rq, 1);
    ASSERT_TRUE(st.ok());
    // Another transaction's plan under this name.
    CommitPlan p;
    p.transaction.bytes.fill(7);
    // 64 hexadecimal digits have the form of a transaction id, so the directory is taken for a
    // transaction. The plan inside names another id, and recovery refuses to act on it.
    std::string other = std::string(64, 'a');
    ::mkdir((f.ws / (".qoz-runtime/transactions/" + other)).c_str(), 0700);
    Fd dir(::open((f.ws / (".qoz-runtime/transactions/" + other)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(write_durable_plan(dir.get(), *encode_commit_plan(p)).ok());
    auto r = recover_workspace(f.env->recovery_env());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CommitError::Kind::RecoveryConflict);
    EXPECT_EQ(r.error().text, "transaction directory name does not match durable plan");
  }
  {
    RecoveryFixture f("replace");
    CommitPlan p;
    // The plan matches the directory name this time, so recovery gets as far as the marker, which
    // has 71 bytes instead of 72.
    p.transaction = f.id;
    ::mkdir(f.txdir().c_str(), 0700);
    Fd dir(::open(f.txdir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(write_durable_plan(dir.get(), *encode_commit_plan(p)).ok());
    testing::write_file(f.txdir() + "/commit-complete", std::string(71, 'x'));
    auto r = recover_workspace(f.env->recovery_env());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "commit-complete marker is invalid");
  }
}

TEST(Recovery, CleanupFailureAfterCommitIsASuccessWithCleanupPending) {
  RecoveryFixture f("replace");
  CommitEnv env = f.env->commit_env();
  // The fault is armed only at this step so that it can't hit a removal belonging to the commit
  // itself. By then the result is final, and a failure to tidy up must not be reported as a failed
  // commit.
  env.on_step = [](const CommitStep& s) {
    // Once Committed, the next removal is the clean-up of the workspace.
    if (s.kind == CommitStep::Kind::CommittedStatePersisted) host_faults::arm(HostOp::Unlink, 1, EIO);
  };
  auto r = commit_transaction(env, f.rq, 1);
  // Comes before the recovery below, whose own removals have to succeed.
  host_faults::disarm_all();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_TRUE(r->cleanup_pending);
  EXPECT_EQ(f.env->state(f.id), TransactionState::Committed);
  EXPECT_EQ(testing::read_file(f.ws / "f"), "new content");
  auto rec = recover_workspace(f.env->recovery_env());
  ASSERT_TRUE(rec.ok());
  EXPECT_TRUE(rec->conflicts.empty());
  EXPECT_EQ(f.env->transaction_dirs(), 0u);
}

TEST(Recovery, ConflictsAreReportedWithTheirDetailSetAsideAndRetried) {
  RecoveryFixture f("replace");
  // A commit interrupted after installing, then someone appends to the new
  // file: undoing the install would lose that write.
  CommitEnv env = f.env->commit_env();
  // Replacing a file is quarantine as operation 0 and install as operation 1. Stopping after the
  // done record of 1 leaves the new file in place and the original in quarantine/0, with no commit
  // marker.
  env.on_step = [](const CommitStep& s) {
    if (s.kind == CommitStep::Kind::DoneSynced && s.index == 1) throw std::runtime_error("stop");
  };
  EXPECT_THROW((void)commit_transaction(env, f.rq, 1), std::runtime_error);
  // Appending keeps the installed node and changes its content, so recovery recognises the file as
  // the commit's own but can't remove it without losing the edit.
  testing::append_to_replaced(f.ws.path(), f.s, "+edit");
  auto rec = recover_workspace(f.env->recovery_env());
  ASSERT_TRUE(rec.ok()) << rec.error().to_string();
  ASSERT_EQ(rec->conflicts.size(), 1u);
  EXPECT_EQ(rec->conflicts[0].path, std::optional<std::string>("f"));
  EXPECT_EQ(rec->conflicts[0].reason, "installed node content changed before rollback");
  EXPECT_EQ(testing::read_file(f.ws / "f"), "new content+edit");
  std::string aside = ".qoz-runtime/transactions/" + f.id.hex() + ".unresolved";
  EXPECT_EQ(recovery_conflicts_text(rec->conflicts),
            "startup recovery left 1 ambiguous transaction(s)\n  " + f.id.hex() +
                " at f: installed node content changed before rollback (f holds a state other than the committed "
                "one; replaced originals are kept in " + aside + "/quarantine)");
  // Set aside for the user: the next recovery (and open) is not blocked; it
  // tries the transaction again, quietly, and leaves it while it conflicts.
  EXPECT_TRUE(testing::exists(f.ws / (aside + "/quarantine/0")));
  auto again = recover_workspace(f.env->recovery_env());
  ASSERT_TRUE(again.ok());
  // A conflict is reported once, when the directory is set aside. Later runs keep the directory
  // but leave it out of the result, so the caller is not stopped by it again.
  EXPECT_TRUE(again->conflicts.empty());
  EXPECT_TRUE(testing::exists(f.ws / aside));
  // The user keeps the original: the next recovery proves the rest undone
  // and removes the set-aside workspace instead of keeping it for ever.
  ASSERT_EQ(::rename((f.ws / (aside + "/quarantine/0")).c_str(), (f.ws / "f").c_str()), 0);
  auto settled = recover_workspace(f.env->recovery_env());
  ASSERT_TRUE(settled.ok()) << settled.error().to_string();
  EXPECT_TRUE(settled->conflicts.empty());
  // Counted as cleaned and not as rolled back: the original is already at its path, and only the
  // set-aside directory is left to remove.
  EXPECT_EQ(settled->cleaned, 1u);
  EXPECT_EQ(f.env->transaction_dirs(), 0u);
  EXPECT_EQ(testing::read_file(f.ws / "f"), "old");
  EXPECT_EQ(f.env->state(f.id), TransactionState::Failed);
}

// Someone replaced or removed a file the interrupted commit had installed:
// nothing of the commit is left at the path, so the rollback leaves the
// other party's change as it is and settles the rest.
TEST(Recovery, InstalledNodeReplacedOrRemovedAfterACrashIsLeftToItsOwner) {
  // Covers both ways the installed node can vanish. Unlinking and writing anew puts another node
  // at the path, unlike an append, which would keep the installed one and cause a conflict.
  for (bool replace : {true, false}) {
    RecoveryFixture f("replace");
    CommitEnv env = f.env->commit_env();
    env.on_step = [](const CommitStep& s) {
      if (s.kind == CommitStep::Kind::DoneSynced && s.index == 1) throw std::runtime_error("stop");
    };
    EXPECT_THROW((void)commit_transaction(env, f.rq, 1), std::runtime_error);
    ::unlink((f.ws / "f").c_str());
    if (replace) testing::write_file(f.ws / "f", "someone else's");
    auto rec = recover_workspace(f.env->recovery_env());
    ASSERT_TRUE(rec.ok()) << rec.error().to_string();
    EXPECT_TRUE(rec->conflicts.empty()) << rec->conflicts[0].to_string();
    EXPECT_EQ(rec->rolled_back, 1u);
    EXPECT_EQ(f.env->transaction_dirs(), 0u);
    // With the file removed, the path stays empty: the quarantined original is not put back over
    // the other party's decision.
    EXPECT_EQ(testing::exists(f.ws / "f"), replace);
    if (replace) EXPECT_EQ(testing::read_file(f.ws / "f"), "someone else's");
    EXPECT_EQ(testing::read_file(f.ws / "keep"), "same");
    EXPECT_EQ(f.env->state(f.id), TransactionState::Failed);
  }
}

// A commit that died after its commit-complete marker was durable is
// finished: a file someone edited since is a change on top of it, not a
// reason to keep the transaction for a person.
TEST(Recovery, MarkedCommitEditedSinceIsFinalised) {
  RecoveryFixture f("replace");
  CommitEnv env = f.env->commit_env();
  env.on_step = [](const CommitStep& s) {
    // The marker is what decides here. The same edit without it is a conflict; with it recovery
    // goes forward, counts a finalized commit and leaves the edit in place.
    if (s.kind == CommitStep::Kind::CommitMarkerSynced) throw std::runtime_error("stop");
  };
  EXPECT_THROW((void)commit_transaction(env, f.rq, 1), std::runtime_error);
  testing::append_to_replaced(f.ws.path(), f.s, "+edit");
  auto rec = recover_workspace(f.env->recovery_env());
  ASSERT_TRUE(rec.ok()) << rec.error().to_string();
  EXPECT_TRUE(rec->conflicts.empty()) << rec->conflicts[0].to_string();
  EXPECT_EQ(rec->finalized_commits, 1u);
  EXPECT_EQ(f.env->transaction_dirs(), 0u);
  EXPECT_EQ(testing::read_file(f.ws / "f"), "new content+edit");
  EXPECT_EQ(f.env->state(f.id), TransactionState::Committed);
}

TEST(Recovery, ReadOnlyDirectoryCommitsWithoutPrivileges) {
  // Runs the whole commit as an unprivileged user, where a created 0o555
  // directory would refuse its own contents if it got its mode first.
  TempDir ws, data;
  auto s = *testing::find_scenario("mkdir");
  testing::populate(ws.path(), s);
  // Hands the directories and the existing file to the user the commit will run as, so that it may
  // write there. The result is dropped on purpose: without the right to change owners the test is
  // skipped below.
  for (const auto& p : {ws.path(), data.path(), ws / "keep"}) (void)!::chown(p.c_str(), 65534, 65534);
  // Root bypasses the permission checks, so only an unprivileged run can show a wrong order of
  // modes. The environment is opened inside the callback so that its files belong to that user
  // too. The numbers name the failing step: 3 for opening, 4 for the commit, 5 for a tree that
  // differs from the expected one.
  int status = testing::as_unprivileged([&] {
    auto env = Env::open(ws.path(), data.path());
    if (!env) return 3;
    auto rq = testing::build_request(env->root(), s, *env->blobs);
    env->insert(rq);
    auto r = commit_transaction(env->commit_env(), rq, 1);
    if (!r.ok()) return 4;
    return testing::tree_of(env->root()) == testing::expected_post(s) ? 0 : 5;
  });
  if (status == -1) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace qoz
