/*
 * Runs commits against real temporary directories, then tries single operations and staging on
 * their own. In the commit tests a Fixture fills a workspace from a scenario, build_request
 * derives the request from that tree, insert records it, and the result is judged by the tree, the
 * recorded state and the number of transaction directories left. Disturbances go in between insert
 * and commit_transaction, so the request still describes the earlier tree. The later tests use
 * OpFixture and hand-made operations instead, with no transaction record.
 */
#include "qoz-commit/src/committer.hpp"

#include <gtest/gtest.h>

#include "qoz-commit/src/apply.hpp"
#include "qoz-commit/src/stage.hpp"
#include "qoz-commit/tests/scenario.hpp"
#include "qoz-commit/tests/test_util.hpp"

namespace qoz {
namespace {

using testing::Env;
using testing::TempDir;

// The workspace is populated before the environment opens on it. env is declared last, so it is
// destroyed before the two directories it uses.
struct Fixture {
  TempDir ws, data;
  std::optional<Env> env;
  Fixture(const testing::Scenario& s) {
    testing::populate(ws.path(), s);
    env = Env::open(ws.path(), data.path());
  }
};

class ScenarioCommit : public ::testing::TestWithParam<std::string> {};

// Checks both halves of the promise: the tree equals the expected one, and nodes outside the
// changes keep their inode numbers, which a rewrite with equal content would not preserve. The
// closing recovery must find nothing left to clean.
TEST_P(ScenarioCommit, CommitsExactlyTheDiff) {
  auto s = *testing::find_scenario(GetParam());
  Fixture f(s);
  ASSERT_TRUE(f.env.has_value());
  auto pre = testing::tree_of(f.env->root());
  auto rq = testing::build_request(f.env->root(), s, *f.env->blobs);
  ASSERT_TRUE(validate_commit_request(rq).ok()) << validate_commit_request(rq).error().to_string();
  auto id = f.env->insert(rq);
  auto out = commit_transaction(f.env->commit_env(), rq, 1000);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_FALSE(out->cleanup_pending);
  EXPECT_EQ(testing::tree_of(f.env->root()), testing::expected_post(s));
  // Untouched nodes keep their identity.
  auto post = testing::tree_of(f.env->root());
  for (const auto& [p, n] : pre) {
    bool touched = false;
    // A path counts as touched when it is a changed path or lies beneath one. The added slash
    // keeps a sibling such as ab from counting as beneath a.
    for (const auto& [c, _] : s.changes) touched |= p == c || p.rfind(c + "/", 0) == 0;
    if (!touched) {
      EXPECT_EQ(post.at(p).ino, n.ino) << p;
    }
  }
  EXPECT_EQ(f.env->state(id), TransactionState::Committed);
  EXPECT_EQ(f.env->transaction_dirs(), 0u);
  auto rec = recover_workspace(f.env->recovery_env());
  ASSERT_TRUE(rec.ok()) << rec.error().to_string();
  EXPECT_TRUE(rec->conflicts.empty());
  EXPECT_EQ(rec->cleaned, 0u);
}

INSTANTIATE_TEST_SUITE_P(All, ScenarioCommit,
                         ::testing::Values("replace", "create", "delete", "mkdir", "file-to-dir", "symlink", "mode",
                                           "mixed"),
                         [](const auto& info) {
                           // GoogleTest names may hold only letters, digits and underscores, so
                           // file-to-dir becomes file_to_dir.
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// The same request leads to the same record, which the first commit has already used up, so the
// store refuses to reserve it again.
TEST(Commit, DoubleCommitIsNotReservable) {
  auto s = *testing::find_scenario("replace");
  Fixture f(s);
  auto rq = testing::build_request(f.env->root(), s, *f.env->blobs);
  f.env->insert(rq);
  ASSERT_TRUE(commit_transaction(f.env->commit_env(), rq, 1).ok());
  auto after_first = testing::tree_of(f.env->root());
  auto second = commit_transaction(f.env->commit_env(), rq, 2);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, CommitError::Kind::Store);
  EXPECT_EQ(second.error().store->kind, StoreError::Kind::NotReservable);
  auto now = testing::tree_of(f.env->root());
  EXPECT_EQ(now, after_first);
  // Tree equality does not cover inode numbers, so this separately shows that f was not installed
  // a second time.
  EXPECT_EQ(now.at("f").ino, after_first.at("f").ino);
}

TEST(Commit, StaleDependencyLeavesRecordStaleAndNoWorkspace) {
  auto s = *testing::find_scenario("replace");
  Fixture f(s);
  auto rq = testing::build_request(f.env->root(), s, *f.env->blobs);
  auto id = f.env->insert(rq);
  // The request was built while f had its old content, so this write invalidates a dependency it
  // recorded. One changed path must give exactly one conflict, and the foreign content must
  // survive.
  testing::write_file(f.ws / "f", "changed behind our back");
  auto r = commit_transaction(f.env->commit_env(), rq, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CommitError::Kind::Stale);
  EXPECT_EQ(r.error().conflicts.size(), 1u);
  EXPECT_EQ(f.env->state(id), TransactionState::Stale);
  EXPECT_EQ(f.env->transaction_dirs(), 0u);
  EXPECT_EQ(testing::read_file(f.ws / "f"), "changed behind our back");
}

TEST(Commit, ParentChangedAfterTheRunIsStale) {
  auto s = *testing::find_scenario("symlink");
  Fixture f(s);
  auto rq = testing::build_request(f.env->root(), s, *f.env->blobs);
  auto id = f.env->insert(rq);
  // The new file does not collide with the link d/l. It changes the directory d that the link
  // would go into, and that alone must make the commit stale.
  testing::write_file(f.ws / "d/intruder", "x");
  auto r = commit_transaction(f.env->commit_env(), rq, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CommitError::Kind::Stale);
  EXPECT_EQ(f.env->state(id), TransactionState::Stale);
  EXPECT_FALSE(testing::exists(f.ws / "d/l"));
}

TEST(Commit, ValidationRefusesReservedPathsAndBrokenBindings) {
  auto s = *testing::find_scenario("create");
  s.changes = {{".qoz-runtime/x", testing::Node::file("no")}};
  Fixture f(s);
  auto rq = testing::build_request(f.env->root(), s, *f.env->blobs);
  auto v = validate_commit_request(rq);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().to_string(), "commit targets reserved QOZ path .qoz-runtime/x");
  // One flipped bit breaks the read-set digest. The reserved path is still in the request, so
  // getting the digest error shows that this check comes before the path check.
  rq.binding.read_set.bytes[0] ^= 1;
  EXPECT_EQ(validate_commit_request(rq).error().kind, CommitValidationError::Kind::ReadSetDigestMismatch);
}

TEST(Commit, CorruptBlobFailsBeforeTouchingTheWorkspace) {
  auto s = *testing::find_scenario("replace");
  Fixture f(s);
  auto rq = testing::build_request(f.env->root(), s, *f.env->blobs);
  auto id = f.env->insert(rq);
  // The store now holds ten bytes under the digest of an eleven-byte text. The commit must notice
  // this before it changes f.
  f.env->blobs->corrupt(blake3_hash("new content"), "new conten");
  auto r = commit_transaction(f.env->commit_env(), rq, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CommitError::Kind::Blob);
  EXPECT_EQ(f.env->state(id), TransactionState::Failed);
  EXPECT_EQ(f.env->transaction_dirs(), 0u);
  EXPECT_EQ(testing::read_file(f.ws / "f"), "old");
}

TEST(Commit, PlanSizeLimitIsInclusive) {
  auto s = *testing::find_scenario("replace");
  Fixture f(s);
  auto rq = testing::build_request(f.env->root(), s, *f.env->blobs);
  auto id = f.env->insert(rq);
  // The plan is built here only to learn its encoded size. It must encode to the same length as
  // the plan the commit builds, or the two limits below would miss the boundary.
  auto plan = build_commit_plan(rq.diff, rq.writes, id, rq.binding.base_snapshot, 100000, 16384);
  std::uint64_t size = encode_commit_plan(*plan)->size();
  CommitEnv env = f.env->commit_env();
  // One byte less than the plan needs must be refused; the second half of the test allows exactly
  // the needed size and must succeed.
  env.limits.max_plan_bytes = size - 1;
  auto r = commit_transaction(env, rq, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "commit plan is " + std::to_string(size) + " bytes; maximum is " + std::to_string(size - 1));
  EXPECT_EQ(f.env->state(id), TransactionState::Failed);
  EXPECT_EQ(f.env->transaction_dirs(), 0u);

  // A fresh workspace is used because the first record has ended as Failed. The request is built
  // again since it describes the tree of its own workspace.
  Fixture g(s);
  rq = testing::build_request(g.env->root(), s, *g.env->blobs);
  g.env->insert(rq);
  CommitEnv exact = g.env->commit_env();
  exact.limits.max_plan_bytes = size;
  EXPECT_TRUE(commit_transaction(exact, rq, 1).ok());
}

TEST(Commit, FailedIntentRequiresRecoveryAndRollsBack) {
  auto s = *testing::find_scenario("mixed");
  Fixture f(s);
  auto pre = testing::tree_of(f.env->root());
  auto rq = testing::build_request(f.env->root(), s, *f.env->blobs);
  auto id = f.env->insert(rq);
  CommitEnv env = f.env->commit_env();
  // Indexes start at zero, so by the time the fault is armed the operations up to index 2 are done
  // and the rollback has work to undo.
  env.on_step = [](const CommitStep& st) {
    // The next flush is the one of operation 3's intent record.
    if (st.kind == CommitStep::Kind::DoneSynced && st.index == 2) host_faults::arm(HostOp::Fsync, 1, EIO);
  };
  auto r = commit_transaction(env, rq, 1);
  // Disarmed before the checks, so that a fault still pending could not hit the recovery below.
  host_faults::disarm_all();
  ASSERT_FALSE(r.ok());
  // The error kind and the recorded state differ on purpose: the caller is told that the commit
  // broke off midway, while the record already says Failed because the rollback has finished. The
  // later recovery therefore counts no rollback.
  EXPECT_EQ(r.error().kind, CommitError::Kind::RecoveryRequired);
  EXPECT_EQ(r.error().text, "sync commit intent: Input/output error (os error 5)");
  // Rolled back at once by the commit itself, under its lock.
  EXPECT_EQ(f.env->state(id), TransactionState::Failed);
  EXPECT_EQ(f.env->transaction_dirs(), 0u);
  EXPECT_EQ(testing::tree_of(f.env->root()), pre);
  auto rec = recover_workspace(f.env->recovery_env());
  ASSERT_TRUE(rec.ok()) << rec.error().to_string();
  EXPECT_EQ(rec->rolled_back, 0u);
}

// Direct checks of single operations.
struct OpFixture {
  TempDir t;
  Fd stage, quarantine;
  TransactionId id;
  // The three directories share one parent, which keeps them on one file system, as hard links and
  // renames between them require. Each test opens ws itself.
  OpFixture() {
    ::mkdir((t / "stage").c_str(), 0700);
    ::mkdir((t / "quarantine").c_str(), 0700);
    ::mkdir((t / "ws").c_str(), 0755);
    stage = Fd(::open((t / "stage").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    quarantine = Fd(::open((t / "quarantine").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
};

TEST(ApplyOperation, InstallFileNeverReplacesAndLinksTheStagedInode) {
  OpFixture o;
  Fd ws(::open((o.t / "ws").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  testing::write_file(o.t / "stage/1", "new", 0644);
  testing::write_file(o.t / "ws/f", "existing");
  // Field 1 selects the staged file named 1, and the state describes its three bytes and mode.
  PlanOperation op{PlanOperationKind::InstallFile, 1, *normalize_virtual_path("f"),
                   NodeState{NodeKind::File, 3, 0644, blake3_hash("new")}};
  auto r = install_operation(o.id, 0, op, ws.get(), o.stage.get(), o.quarantine.get());
  ASSERT_FALSE(r.ok());
  // Another party made the path after revalidation: stale, naming it.
  EXPECT_EQ(r.error().kind, CommitError::Kind::Stale);
  EXPECT_EQ(r.error().to_string(), "commit dependencies are stale (1 conflict(s)): f");
  EXPECT_EQ(testing::read_file(o.t / "ws/f"), "existing");

  ::unlink((o.t / "ws/f").c_str());
  // The same operation succeeds once the path is free, so the refused attempt left the staged file
  // usable.
  r = install_operation(o.id, 0, op, ws.get(), o.stage.get(), o.quarantine.get());
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // Equal inode numbers prove a hard link to the staged file, not a copy. The witness must carry
  // that number as well.
  EXPECT_EQ(testing::lstat_of(o.t / "ws/f").st_ino, testing::lstat_of(o.t / "stage/1").st_ino);
  EXPECT_EQ(r->witness.id.low, testing::lstat_of(o.t / "ws/f").st_ino);
}

TEST(ApplyOperation, QuarantineOfChangedNodeFailsBeforeMoving) {
  OpFixture o;
  Fd ws(::open((o.t / "ws").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  testing::write_file(o.t / "ws/f", "abc");
  auto st = read_stamp_at(ws.get(), "f");
  PlanOperation op{PlanOperationKind::Quarantine, 0, *normalize_virtual_path("f"), NodeState::from_stamp(**st)};
  // The new content has the same length, so the size cannot reveal the change.
  testing::write_file(o.t / "ws/f", "abd");
  // The access time is left alone and the modification time is set to one second after the epoch.
  // The stamps then differ even if both writes fell within one clock tick.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
  ::utimensat(AT_FDCWD, (o.t / "ws/f").c_str(), times, 0);
  auto r = install_operation(o.id, 0, op, ws.get(), o.stage.get(), o.quarantine.get());
  ASSERT_FALSE(r.ok());
  // Someone else changed it during the commit: a stale conflict naming it.
  EXPECT_EQ(r.error().kind, CommitError::Kind::Stale);
  EXPECT_EQ(r.error().to_string(), "commit dependencies are stale (1 conflict(s)): f");
  EXPECT_TRUE(testing::exists(o.t / "ws/f"));
  EXPECT_FALSE(testing::exists(o.t / "quarantine/0"));

  // Unchanged: moved, and the witness names the same host object.
  auto fresh = read_stamp_at(ws.get(), "f");
  // With the expected state taken from the file as it is now, the same operation goes through.
  op.state = NodeState::from_stamp(**fresh);
  r = install_operation(o.id, 0, op, ws.get(), o.stage.get(), o.quarantine.get());
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->witness.id, (*fresh)->file_id);
  EXPECT_TRUE(testing::exists(o.t / "quarantine/0"));
}

TEST(ApplyOperation, ModesOfCreatedAndChangedDirectories) {
  OpFixture o;
  Fd ws(::open((o.t / "ws").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A strict umask shows that the resulting modes do not depend on the caller's. It is restored
  // before the assertions, since a failed one returns early and would leave it set for later
  // tests.
  mode_t old = ::umask(077);
  PlanOperation mk{PlanOperationKind::CreateDirectory, 0, *normalize_virtual_path("d"),
                   NodeState{NodeKind::Directory, 0, 0555, NoContent{}}};
  auto r = install_operation(o.id, 4, mk, ws.get(), o.stage.get(), o.quarantine.get());
  ::umask(old);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // The requested mode was 0555, yet creation leaves 0700; the final mode is the job of a separate
  // operation like the one below.
  EXPECT_EQ(testing::lstat_of(o.t / "ws/d").st_mode & 07777, 0700u);  // private while the commit works
  EXPECT_TRUE(*verify_ownership_marker(r->created->second.get(), o.id, 4));

  // For this kind, field carries the new mode and state the expected current one. The value 041755
  // is the directory type 040000 plus 01755, so the check below expects the sticky bit and 0755.
  PlanOperation mode{PlanOperationKind::SetDirectoryMode, 041755, *normalize_virtual_path("d"),
                     NodeState{NodeKind::Directory, 0, 0700, NoContent{}}};
  r = install_operation(o.id, 5, mode, ws.get(), o.stage.get(), o.quarantine.get());
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(testing::lstat_of(o.t / "ws/d").st_mode & 07777, 01755u);
}

TEST(Staging, SymlinkTargetsAndBlobChecks) {
  OpFixture o;
  testing::MemoryBlobStore blobs;
  // The literal is four bytes: two dots, one backslash and an x. From l it leads above the root;
  // from a/l it leads to x.
  std::string target = "..\\x";
  Digest d = *blobs.put_blob(target);
  NodeState link{NodeKind::Symlink, target.size(), 0777, d};
  PlanOperation at_root{PlanOperationKind::InstallSymlink, 0, *normalize_virtual_path("l"), link};
  auto r = stage_content(blobs, "blobs", {at_root}, o.stage.get());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "validate symlink target at l: virtual path escapes the workspace root");

  // A different field is needed here, because the refused attempt above has already written its
  // target text to slot 0.
  PlanOperation nested{PlanOperationKind::InstallSymlink, 3, *normalize_virtual_path("a/l"), link};
  ASSERT_TRUE(stage_content(blobs, "blobs", {nested}, o.stage.get()).ok());
  EXPECT_EQ(testing::read_file(o.t / "stage/3"), target);
  EXPECT_EQ(*readlink_at(o.stage.get(), "3.link"), target);  // the original bytes

  Digest fd = *blobs.put_blob("abcd");
  // The state claims five bytes while the blob has four. The failure must leave no slot 7, so the
  // corrected operation can use the same number.
  PlanOperation file{PlanOperationKind::InstallFile, 7, *normalize_virtual_path("f"),
                     NodeState{NodeKind::File, 5, 0640, fd}};
  auto bad = stage_content(blobs, "blobs", {file}, o.stage.get());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, CommitError::Kind::Blob);
  EXPECT_FALSE(testing::exists(o.t / "stage/7"));
  file.state.size = 4;
  // Under this umask a mode applied only at creation would come out as 0600. Finding 0640 shows
  // that it was set explicitly afterwards.
  mode_t old = ::umask(077);
  ASSERT_TRUE(stage_content(blobs, "blobs", {file}, o.stage.get()).ok());
  ::umask(old);
  EXPECT_EQ(testing::lstat_of(o.t / "stage/7").st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace qoz
