/*
 * Checks how a workspace and its runtime directory are opened and pinned, and how single nodes are
 * captured and compared with an expected state. The first tests swap files, links and directories
 * under the internal names and expect an exact error for each case. The capture tests read through
 * a directory descriptor and a relative name, without following links. Stamps tie the two halves
 * of a capture together: one taken earlier is later used to decide whether the node is still the
 * same.
 */
#include "qoz-commit/src/runtime_dir.hpp"

#include <gtest/gtest.h>

#include "qoz-commit/src/capture.hpp"
#include "qoz-commit/tests/test_util.hpp"

namespace qoz {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(RuntimeDirectory, CreatesLayoutOnceAndReopens) {
  TempDir t;
  auto h = open_workspace(t.path());
  ASSERT_TRUE(h.ok()) << h.error().to_string();
  EXPECT_TRUE(S_ISDIR(testing::lstat_of(t / ".qoz-runtime").st_mode));
  EXPECT_TRUE(S_ISDIR(testing::lstat_of(t / ".qoz-runtime/transactions").st_mode));
  auto lock = testing::lstat_of(t / ".qoz-runtime/commit.lock");
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_size, 0);
  auto again = open_workspace(t.path());
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(again->runtime_id, h->runtime_id);
  // An equal inode number shows that the second open reused the lock file. Recreating it would let
  // two processes hold locks on different files under one name.
  EXPECT_EQ(testing::lstat_of(t / ".qoz-runtime/commit.lock").st_ino, lock.st_ino);
}

TEST(RuntimeDirectory, RefusesImpostors) {
  {
    TempDir t;
    // A regular file occupies the directory's name, so opening has to fail and must not replace
    // it.
    write_file(t / ".qoz-runtime", "not a dir");
    auto h = open_workspace(t.path());
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().kind, CommitError::Kind::Failure);
    EXPECT_EQ(h.error().to_string(), "open QOZ runtime directory: internal QOZ path is not a real directory");
  }
  {
    TempDir t;
    ::mkdir((t / ".qoz-runtime").c_str(), 0755);
    // The link below resolves from inside .qoz-runtime to this existing regular file, so an open
    // that followed links would succeed. The refusal therefore has to come from the link itself.
    write_file(t / "elsewhere", "");
    ::symlink("../elsewhere", (t / ".qoz-runtime/commit.lock").c_str());
    auto h = open_workspace(t.path());
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().to_string(),
              "open workspace coordination file at commit.lock: internal QOZ path is not a real file");
  }
}

TEST(RuntimeDirectory, VerificationNoticesMovedDirectories) {
  TempDir t;
  ::mkdir((t / "ws").c_str(), 0755);
  auto h = open_workspace(t / "ws");
  ASSERT_TRUE(h.ok());
  // Replaced runtime directory.
  ASSERT_EQ(::rename((t / "ws/.qoz-runtime").c_str(), (t / "old-runtime").c_str()), 0);
  ::mkdir((t / "ws/.qoz-runtime").c_str(), 0755);
  // The handles still refer to the renamed directory, while the path now leads to a new one with
  // another identity.
  auto r = pin_workspace_directories(*h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "verify pinned QOZ runtime directory: protected runtime directory identity changed");
  ::rmdir((t / "ws/.qoz-runtime").c_str());
  ASSERT_EQ(::rename((t / "old-runtime").c_str(), (t / "ws/.qoz-runtime").c_str()), 0);
  // The same handles pass again once the original is back, so the check depends on what the path
  // holds now and a failed check does not spoil them.
  EXPECT_TRUE(pin_workspace_directories(*h).ok());

  // A symbolic link to the very same directory is not the directory.
  ASSERT_EQ(::rename((t / "ws").c_str(), (t / "moved").c_str()), 0);
  ASSERT_EQ(::symlink("moved", (t / "ws").c_str()), 0);
  r = pin_workspace_directories(*h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "verify pinned workspace directory: workspace path is no longer a real directory");

  // Another directory at the path.
  ::unlink((t / "ws").c_str());
  ::mkdir((t / "ws").c_str(), 0755);
  r = pin_workspace_directories(*h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "verify pinned workspace directory: workspace directory identity changed");
}

TEST(Capture, FilesLinksAndDirectories) {
  TempDir t;
  write_file(t / "empty", "");
  write_file(t / "f", "hello");
  ::symlink("nowhere/at/all", (t / "dangling").c_str());
  ::mkdir((t / "d").c_str(), 0755);

  auto e = capture_content(t.fd(), "empty");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->bytes, "");
  // Equal stamps before and after the read show that the file did not change while its bytes were
  // being taken.
  EXPECT_EQ(e->stamp, e->stamp_after);
  auto f = capture_content(t.fd(), "f");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->bytes, "hello");
  auto l = capture_content(t.fd(), "dangling");
  ASSERT_TRUE(l.ok());
  // The bytes of a link are its target text. This target does not exist, so following the link
  // would have failed.
  EXPECT_EQ(l->bytes, "nowhere/at/all");

  auto d = capture_content(t.fd(), "d");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().to_string(), "capture directory content at d: directories have no byte content");
  auto m = capture_content(t.fd(), "missing");
  ASSERT_FALSE(m.ok());
  // A missing node is an error here, whereas observe_node can accept absence as the expected
  // state.
  EXPECT_EQ(m.error().to_string(), "capture content at missing: node disappeared");
}

TEST(Capture, ObserveNodeAgainstExpectations) {
  TempDir t;
  write_file(t / "f", "hello", 0644);
  // The size must agree with the content, 5 bytes for hello, because size is compared as well as
  // the digest.
  NodeState want{NodeKind::File, 5, 0644, blake3_hash("hello")};
  auto ok = observe_node(t.fd(), "f", want);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->matches);
  EXPECT_EQ(ok->observed, want);

  // A different size reports no match without reading, with the stamp as content.
  NodeState longer{NodeKind::File, 6, 0644, blake3_hash("hello!")};
  auto no = observe_node(t.fd(), "f", longer);
  ASSERT_TRUE(no.ok());
  EXPECT_FALSE(no->matches);
  EXPECT_TRUE(std::holds_alternative<FileStamp>(no->observed->identity));

  // Same bytes, other mode: the mode is compared here.
  NodeState other_mode{NodeKind::File, 5, 0600, blake3_hash("hello")};
  EXPECT_FALSE(observe_node(t.fd(), "f", other_mode)->matches);

  auto absent = observe_node(t.fd(), "nope", std::nullopt);
  ASSERT_TRUE(absent.ok());
  // Passing nullopt means the path should be absent, so finding nothing is a match and finding f
  // below is not.
  EXPECT_TRUE(absent->matches);
  EXPECT_FALSE(absent->observed.has_value());
  EXPECT_FALSE(observe_node(t.fd(), "f", std::nullopt)->matches);

  ::mkdir((t / "d").c_str(), 0750);
  ::chmod((t / "d").c_str(), 0750);
  // The chmod restores any bits the umask removed in mkdir, so the mode is exactly 0750. An
  // expected directory has size 0 and no content.
  EXPECT_TRUE((observe_node(t.fd(), "d", NodeState{NodeKind::Directory, 0, 0750, NoContent{}})->matches));
  auto stamp = read_stamp_at(t.fd(), "d");
  // An expectation may also carry a stamp as its identity, in which case no content digest is
  // involved.
  EXPECT_TRUE(observe_node(t.fd(), "d", NodeState::from_stamp(**stamp))->matches);
}

TEST(Capture, LazyLoadRefusesChangedNodes) {
  TempDir t;
  write_file(t / "f", "hello");
  auto root = share_fd(Fd(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  HostLazyContentSource src("f", root);
  auto stamp = read_stamp_at(t.fd(), "f");
  // The caller supplies the stamp it saw earlier, and load returns bytes only if the node still
  // agrees with it.
  auto ok = src.load(**stamp);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->bytes, "hello");

  // Only the modification time moves; the bytes are still hello. The load is refused all the same,
  // because the stamp decides and not the content.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t / "f").c_str(), times, 0), 0);
  auto changed = src.load(**stamp);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "snapshot node changed before lazy capture");
}

}  // namespace
}  // namespace qoz
