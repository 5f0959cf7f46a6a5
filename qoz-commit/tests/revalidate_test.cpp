/*
 * Runs the checks made just before a commit against real temporary directories. The usual pattern
 * is to open a workspace, record in a ReadSet or WriteSet what a run observed, change the disk
 * behind it, and then ask which observations no longer hold. The observations must be taken before
 * the changes, because they are digests and stamps of the live tree. An outdated observation comes
 * back from revalidate_dependencies as a conflict inside a successful result, while an exceeded
 * limit is an error. Pinning parents differs: there an outdated directory is an error of kind
 * Stale that carries the conflicts.
 */
#include "qoz-commit/src/revalidate.hpp"

#include <gtest/gtest.h>

#include "qoz-commit/src/capture.hpp"
#include "qoz-commit/tests/test_util.hpp"

namespace qoz {
namespace {

using testing::TempDir;
using testing::write_file;

// Dereferences the result unchecked, so it is meant for literals known to be valid paths.
VPath P(const std::string& s) { return *normalize_virtual_path(s); }

// The directory is declared before the handles, so it exists when the constructor opens it and is
// destroyed after the handles are released.
struct Ws {
  TempDir t;
  WorkspaceHandles h;
  Ws() { h = *open_workspace(t.path()); }
  int root() { return h.root->get(); }
  // Unwraps twice, first the result and then the optional stamp, so the path must exist when this
  // is called.
  NodeState state(const std::string& p) { return NodeState::from_stamp(**read_stamp_at(root(), p)); }
};

TEST(Revalidate, ReadDependencyConflictsByKind) {
  Ws w;
  write_file(w.t / "meta", "a");
  write_file(w.t / "content", "b");
  ::mkdir((w.t / "d").c_str(), 0755);
  write_file(w.t / "d/x", "c");
  ReadSet reads;
  reads[P("meta")].metadata = MetadataObservation::present(w.state("meta"));
  reads[P("content")].content = blake3_hash("b");
  reads[P("d")].listing = *listing_digest(w.root(), P("d"), 100);
  Digest root_listing = *listing_digest(w.root(), VPath::root(), 100);
  auto clean = revalidate_dependencies(w.h, CommitLimits{}, reads, {});
  ASSERT_TRUE(clean.ok()) << clean.error().to_string();
  EXPECT_TRUE(clean->empty());

  // Changes inside the runtime directory never touch the root listing.
  write_file(w.t / ".qoz-runtime/transactions/noise", "x");
  ::mkdir((w.t / ".qoz-runtime/more").c_str(), 0700);
  // Equality with the earlier digest is meaningful because opening the workspace had already
  // created the runtime directory before root_listing was taken.
  EXPECT_EQ(*listing_digest(w.root(), VPath::root(), 100), root_listing);
  // Both rewritten files keep their length of one byte, so comparing sizes alone would miss the
  // changes.
  write_file(w.t / "meta", "A");
  write_file(w.t / "content", "B");
  write_file(w.t / "d/new", "n");
  auto found = revalidate_dependencies(w.h, CommitLimits{}, reads, {});
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 3u);
  // Conflicts arrive in path order, content, d, meta, although the reads were entered as meta,
  // content, d. The kind tells which of the three sorts of observation failed.
  EXPECT_EQ((*found)[0].path.text(), "content");
  EXPECT_EQ((*found)[0].kind, DependencyConflict::Kind::Content);
  EXPECT_EQ((*found)[1].path.text(), "d");
  EXPECT_EQ((*found)[1].kind, DependencyConflict::Kind::Listing);
  EXPECT_EQ((*found)[2].path.text(), "meta");
  EXPECT_EQ((*found)[2].kind, DependencyConflict::Kind::State);
}

// A file the run read, or a directory it listed, that another party removed
// or replaced by another kind is a conflict naming it, not a failure.
TEST(Revalidate, VanishedDependenciesAreConflicts) {
  Ws w;
  write_file(w.t / "content", "b");
  write_file(w.t / "kind", "c");
  ::mkdir((w.t / "d").c_str(), 0755);
  ReadSet reads;
  reads[P("content")].content = blake3_hash("b");
  reads[P("kind")].content = blake3_hash("c");
  reads[P("d")].listing = *listing_digest(w.root(), P("d"), 100);
  ::unlink((w.t / "content").c_str());
  ::unlink((w.t / "kind").c_str());
  ::mkdir((w.t / "kind").c_str(), 0755);
  ::rmdir((w.t / "d").c_str());
  auto found = revalidate_dependencies(w.h, CommitLimits{}, reads, {});
  ASSERT_TRUE(found.ok()) << found.error().to_string();
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].path.text(), "content");
  // A removed file has no observed state; that is how a caller tells removal from replacement.
  EXPECT_FALSE((*found)[0].observed_state.has_value());
  EXPECT_EQ((*found)[1].path.text(), "d");
  EXPECT_EQ((*found)[2].path.text(), "kind");
  // A directory has no bytes to hash, so the content check has to report the new kind instead of
  // passing on a read error.
  EXPECT_EQ((*found)[2].observed_state->kind, NodeKind::Directory);
}

// A path the run saw absent beneath a link (to a folder outside the
// workspace, to one inside it, or dangling) or beneath a file holds no node of
// the workspace, under either resolution; once a real folder holds it, it is
// a conflict.
class BeneathNonDirectory : public ::testing::TestWithParam<bool> {
 protected:
  // The forced resolution mode outlives the test object, so TearDown must reset it or later tests
  // would inherit the per-component setting.
  void SetUp() override { host_faults::force_component_resolution(GetParam()); }
  void TearDown() override { host_faults::force_component_resolution(false); }
};

TEST_P(BeneathNonDirectory, IsAbsent) {
  TempDir outside;
  write_file(outside / "secret.txt", "s");
  Ws w;
  ::mkdir((w.t / "inner").c_str(), 0755);
  // Both link targets hold a secret.txt, so a lookup that followed either link would find a node
  // and fail the test.
  write_file(w.t / "inner/secret.txt", "i");
  write_file(w.t / "file", "f");
  ::symlink(outside.path().c_str(), (w.t / "out").c_str());
  ::symlink("inner", (w.t / "in").c_str());
  ::symlink("gone", (w.t / "dangling").c_str());
  ReadSet reads;
  WriteSet writes;
  for (const char* p : {"out/secret.txt", "in/secret.txt", "dangling/x", "file/x", "out/a/b"}) {
    reads[P(p)].metadata = MetadataObservation::absent();
    // A failed lookup and a successful one without a stamp both count as absent; only a stamp is
    // wrong here.
    EXPECT_FALSE(read_stamp_at(w.root(), p).ok() && (*read_stamp_at(w.root(), p)).has_value()) << p;
  }
  auto clean = revalidate_dependencies(w.h, CommitLimits{}, reads, writes);
  ASSERT_TRUE(clean.ok()) << clean.error().to_string();
  EXPECT_TRUE(clean->empty());

  ::unlink((w.t / "in").c_str());
  ::mkdir((w.t / "in").c_str(), 0755);
  write_file(w.t / "in/secret.txt", "now real");
  auto found = revalidate_dependencies(w.h, CommitLimits{}, reads, writes);
  ASSERT_TRUE(found.ok()) << found.error().to_string();
  // Only in/secret.txt gained a real parent; the other four paths still lie beneath a link or a
  // file and stay absent.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].path.text(), "in/secret.txt");
}

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathNonDirectory, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PerComponent" : "Kernel"; });

TEST(Revalidate, LimitsOnDependenciesConflictsAndEntries) {
  Ws w;
  WriteSet writes;
  for (int i = 0; i < 200; ++i) {
    write_file(w.t / ("f" + std::to_string(i)), "x");
    writes[P("f" + std::to_string(i))] = std::nullopt;  // each must be absent: 200 conflicts
  }
  auto capped = revalidate_dependencies(w.h, CommitLimits{}, {}, writes);
  ASSERT_TRUE(capped.ok());
  // All 200 files exist, yet the list stops at 128 conflicts and the call still succeeds.
  EXPECT_EQ(capped->size(), 128u);

  CommitLimits small;
  small.max_dependencies = 199;
  // The read set is empty, so the 200 counted dependencies all come from the write set. Exceeding
  // this limit is an error, unlike the capped conflict list.
  auto many = revalidate_dependencies(w.h, small, {}, writes);
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().to_string(), "commit has 200 dependencies; maximum is 199");

  auto entries = listing_digest(w.root(), VPath::root(), 150);
  ASSERT_FALSE(entries.ok());
  // The count stops at the first entry past the limit, 150 + 1 = 151, and not at the 200 or more
  // that exist.
  EXPECT_EQ(entries.error().to_string(), "snapshot directory-entries limit exceeded: observed 151, maximum 150");
}

TEST(Revalidate, PinCommitParents) {
  Ws w;
  ::mkdir((w.t / "d").c_str(), 0755);
  ReadSet reads;
  reads[P("d")].metadata = MetadataObservation::present(w.state("d"));
  reads[P("new")].metadata = MetadataObservation::absent();  // created by the plan
  // The parents of these three operations are the root, d and new, in that order, which is why the
  // reads also need an entry for the root.
  std::vector<PlanOperation> ops{
      {PlanOperationKind::CreateDirectory, 0, P("new"), NodeState{NodeKind::Directory, 0, 0755, NoContent{}}},
      {PlanOperationKind::InstallFile, 0, P("d/f"), NodeState{NodeKind::File, 1, 0644, blake3_hash("x")}},
      {PlanOperationKind::InstallFile, 1, P("new/f"), NodeState{NodeKind::File, 1, 0644, blake3_hash("x")}},
  };
  reads[P(".")].metadata = MetadataObservation::present(w.state("."));
  auto pinned = pin_commit_parents(w.root(), reads, ops);
  ASSERT_TRUE(pinned.ok()) << pinned.error().to_string();
  EXPECT_EQ(pinned->size(), 2u);  // "." and "d"; "new" is pinned when it is created
  EXPECT_FALSE(pinned->count(P("new")));

  write_file(w.t / "d/gained", "x");
  // Sets the modification time to a fixed second and leaves the access time alone, so the stamp of
  // d differs however coarse the clock is.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
  ::utimensat(AT_FDCWD, (w.t / "d").c_str(), times, 0);
  auto stale = pin_commit_parents(w.root(), reads, ops);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().kind, CommitError::Kind::Stale);
  // Adding a file inside d does not alter the root directory itself, so d is the only conflict.
  EXPECT_EQ(stale.error().conflicts.size(), 1u);

  PlanOperation link{PlanOperationKind::InstallSymlink, 5, P("d/l"), NodeState{NodeKind::Symlink, 1, 0777, blake3_hash("x")}};
  // No link was staged for this operation, so the witness must fail with an error that names the
  // destination path.
  auto missing = staged_symlink_witness(link, w.root());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "inspect staged symbolic link at d/l: staged symbolic link is missing");
}

}  // namespace
}  // namespace qoz
