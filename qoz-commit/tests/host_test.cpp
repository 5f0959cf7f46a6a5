/*
 * Exercises the host file layer against real files in a fresh temporary directory for each test.
 * Names are resolved relative to an open directory descriptor, and failures come back as error
 * values whose kind, errno and exact text are checked. The tests go from reading stamps, through
 * pinning and confined lookup, to durable writes, renames and locks. Two switches in host_faults
 * are shared state outside the test objects: forced per-component lookup and armed call failures.
 * A test that sets either one has to reset it, or later tests run with it.
 */
#include "qoz-commit/src/host.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "qoz-commit/tests/test_util.hpp"

namespace qoz {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(HostStamp, ModesSizesAndKinds) {
  TempDir t;
  write_file(t / "suid", "hello", 04755);
  // chmod is not subject to the umask, so the mode on disk is exactly 04755 whatever the creation
  // left.
  ASSERT_EQ(::chmod((t / "suid").c_str(), 04755), 0);
  ::mkdir((t / "d").c_str(), 0755);
  ::symlink("some/target", (t / "l").c_str());

  auto f = read_stamp_at(t.fd(), "suid");
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->has_value());
  EXPECT_EQ((*f)->kind, NodeKind::File);
  // 04755 in decimal: 4*512 + 7*64 + 5*8 + 5 = 2541. The set-user-ID bit is part of the stamped
  // mode, while the file type bits are not; those are carried by kind.
  EXPECT_EQ((*f)->mode, 2541u);
  EXPECT_EQ((*f)->size, 5u);
  EXPECT_TRUE((*f)->ctime_ns.has_value());

  auto d = read_stamp_at(t.fd(), "d");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ((*d)->kind, NodeKind::Directory);
  // Directories are stamped with size 0 instead of the figure the file system reports, which
  // differs between file systems.
  EXPECT_EQ((*d)->size, 0u);

  auto l = read_stamp_at(t.fd(), "l");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ((*l)->kind, NodeKind::Symlink);
  EXPECT_EQ((*l)->size, 11u);  // the target's length, not the target's stamp
}

TEST(HostStamp, DirectoryStampChangesWhenWrittenIn) {
  TempDir t;
  ::mkdir((t / "d").c_str(), 0755);
  auto a = read_stamp_at(t.fd(), "d");
  auto b = read_stamp_at(t.fd(), "d");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(stamp_matches(**a, **b));
  // File times come from a coarse kernel clock. Without the pause the new entry could fall in the
  // same tick as the first stamp, and both mtimes would be equal.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  write_file(t / "d/new", "x");
  auto c = read_stamp_at(t.fd(), "d");
  ASSERT_TRUE(c.ok());
  EXPECT_NE((*a)->mtime_ns, (*c)->mtime_ns);
  EXPECT_FALSE(stamp_matches(**a, **c));
}

TEST(HostStamp, MissingNotDirectoryAndUnsupported) {
  TempDir t;
  write_file(t / "f", "x");
  // ENOENT is an answer and not a failure: the result is ok and holds an empty optional, even when
  // it is a parent that is missing. Callers must therefore check both layers before they
  // dereference.
  auto missing = read_stamp_at(t.fd(), "nope/child");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // A regular file used as a parent gives ENOTDIR, which is kept apart from "missing" and reported
  // as an Io error.
  auto under_file = read_stamp_at(t.fd(), "f/child");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().kind, SnapshotError::Kind::Io);
  EXPECT_EQ(under_file.error().operation, "read metadata");
  EXPECT_TRUE(under_file.error().error.is_os(ENOTDIR));
  EXPECT_EQ(under_file.error().to_string(), "read metadata at f/child: Not a directory (os error 20)");

  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  auto fifo = read_stamp_at(t.fd(), "fifo");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().kind, SnapshotError::Kind::UnsupportedNode);
  EXPECT_EQ(fifo.error().to_string(), "unsupported host node at fifo");
}

TEST(HostStamp, SnapshotErrorTexts) {
  // Mode 420 is 0644 in decimal, the form the message prints. The copy without ctime_ns covers the
  // None branch of the same formatter.
  FileStamp s{NodeKind::File, 5, 420, 17, __int128{17}, PlatformFileId{1, 2}};
  FileStamp u = s;
  u.ctime_ns.reset();
  EXPECT_EQ(SnapshotError::changed("a", s, u).to_string(),
            "host node changed during capture at a: FileStamp { kind: File, size: 5, mode: 420, mtime_ns: 17, "
            "ctime_ns: Some(17), file_id: PlatformFileId { high: 1, low: 2 } } -> FileStamp { kind: File, size: 5, "
            "mode: 420, mtime_ns: 17, ctime_ns: None, file_id: PlatformFileId { high: 1, low: 2 } }");
  // The byte 0xff can't occur in UTF-8, so it is shown as U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(SnapshotError::non_utf8(std::string("a\xff"), "d").to_string(), "non-UTF-8 entry a\xEF\xBF\xBD below d");
  EXPECT_EQ(SnapshotError::limit_exceeded("depth", 3, 2).to_string(),
            "snapshot depth limit exceeded: observed 3, maximum 2");
  EXPECT_EQ(SnapshotError::host_io("commit.lock", "open workspace coordination file",
                                   SysError::invalid_data("internal QOZ path is not a real file"))
                .to_string(),
            "open workspace coordination file at commit.lock: internal QOZ path is not a real file");
}

TEST(HostPin, RefusesLinksFilesAndAcceptsDirectories) {
  TempDir t;
  ::mkdir((t / "real").c_str(), 0755);
  ::symlink("real", (t / "link").c_str());
  write_file(t / "file", "x");

  // The link leads to a real directory, so the refusal is about the link itself and shows that it
  // is not followed.
  auto link = pin_directory(t.fd(), "link");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().to_string(), "internal QOZ path is not a real directory");
  EXPECT_EQ(link.error().kind, SysError::Kind::InvalidData);

  // Creating is idempotent: a directory that already exists is pinned as it is. The result is
  // still checked for its type, which is why the regular file below gets the same refusal as the
  // link.
  auto again = create_and_pin_directory(t.fd(), "real");
  ASSERT_TRUE(again.ok());
  auto st = fstat_fd(again->get());
  EXPECT_TRUE(S_ISDIR(st->st_mode));

  auto file = create_and_pin_directory(t.fd(), "file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().to_string(), "internal QOZ path is not a real directory");

  auto pf = pin_file(t.fd(), "link", OpenOptions::read());
  ASSERT_FALSE(pf.ok());
  EXPECT_EQ(pf.error().to_string(), "internal QOZ path is not a real file");
  EXPECT_TRUE(pin_file(t.fd(), "file", OpenOptions::read_write()).ok());

  auto missing = pin_directory(t.fd(), "missing");
  ASSERT_FALSE(missing.ok());
  // A missing directory keeps its not-found error, so callers can tell it from a node of the wrong
  // type.
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST(HostPin, StableFileRefusesSymlink) {
  TempDir t;
  write_file(t / "f", "abc");
  ::symlink("f", (t / "l").c_str());
  // The same content is reached by both names, so only the symlink as last component can explain
  // the second result.
  EXPECT_TRUE(open_stable_file(t.fd(), "f", OpenOptions::read()).ok());
  auto r = open_stable_file(t.fd(), "l", O_RDONLY);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "internal QOZ file is not a stable real file");
  EXPECT_STREQ(error_category(r.error()), "invalid data");
}

// Runs each case with both lookup methods, selected by the parameter, so that they are held to the
// same rules. TearDown puts the switch back to false because it outlives the fixture object.
class Confinement : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { host_faults::force_component_resolution(GetParam()); }
  void TearDown() override { host_faults::force_component_resolution(false); }
};

TEST_P(Confinement, NamesNeverLeaveTheDirectory) {
  TempDir t;
  ::mkdir((t / "ws").c_str(), 0755);
  ::mkdir((t / "ws/a").c_str(), 0755);
  write_file(t / "outside", "secret");
  write_file(t / "ws/a/in", "inside");
  ::symlink("../../outside", (t / "ws/a/escape").c_str());
  ::symlink("/", (t / "ws/root").c_str());
  Fd ws(::open((t / "ws").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  // The targets lie outside ws but can be reached from it by plain path lookup: by "..", by an
  // absolute name, by a relative link and by a link to "/". For example, a/escape resolves from
  // ws/a through ../../outside to the file beside ws.
  for (const char* bad : {"../outside", "a/../../outside", "/etc/passwd", "a/escape", "root/etc/passwd"}) {
    auto r = open_at(ws.get(), bad, OpenOptions::read());
    EXPECT_FALSE(r.ok()) << bad;
  }
  // Nothing named x exists above ws, yet the error is EXDEV and not ENOENT: leaving the directory
  // is refused before the outside name is looked up.
  auto up = open_at(ws.get(), "../x", OpenOptions::read());
  ASSERT_FALSE(up.ok());
  EXPECT_TRUE(up.error().is_os(EXDEV));
  EXPECT_FALSE(stat_at(ws.get(), "../outside").ok());
  EXPECT_FALSE(stat_at(ws.get(), "root/etc").ok());
  EXPECT_FALSE(mkdir_at(ws.get(), "../made").ok());
  EXPECT_FALSE(testing::exists(t / "made"));

  // A ".." is allowed as long as the walk stays inside: a, back to ws, then a/in.
  auto ok = open_at(ws.get(), "a/../a/in", OpenOptions::read());
  ASSERT_TRUE(ok.ok());
  auto bytes = read_up_to(ok->get(), 100);
  EXPECT_EQ(*bytes, "inside");
  EXPECT_TRUE(stat_at(ws.get(), "a/in").ok());
}

INSTANTIATE_TEST_SUITE_P(Resolution, Confinement, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "PerComponent" : "Kernel"; });

TEST(HostIo, ReadExactAndWriteAll) {
  TempDir t;
  ASSERT_TRUE(write_durable_file(t.fd(), "f", "0123456789").ok());
  EXPECT_EQ(testing::read_file(t / "f"), "0123456789");
  // The name must be new.
  auto again = write_durable_file(t.fd(), "f", "x");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is_exists());

  auto fd = open_at(t.fd(), "f", OpenOptions::read());
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(*read_exact(fd->get(), 4), "0123");
  // The file has ten bytes, so 100 can't be filled. The call fails instead of returning the bytes
  // it did get.
  auto short_read = read_exact(fd->get(), 100);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error().to_string(), "failed to fill whole buffer");
  EXPECT_STREQ(error_category(short_read.error()), "unexpected end of file");
  EXPECT_STREQ(error_category(SysError::os(EINTR)), "operation interrupted");
}

TEST(HostFaults, FailsTheNthCallWithoutPerformingIt) {
  TempDir t;
  // The counters keep adding up over the process, so the exact count of 2 below needs a fresh
  // start.
  host_faults::reset_counts();
  host_faults::arm(HostOp::Fsync, 2, EIO);  // the file's fsync passes, the directory's fails
  auto r = write_durable_file(t.fd(), "a", "data");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_os(EIO));
  EXPECT_EQ(r.error().to_string(), "Input/output error (os error 5)");
  EXPECT_EQ(host_faults::count(HostOp::Fsync), 2u);
  // Disarmed after firing.
  EXPECT_TRUE(write_durable_file(t.fd(), "b", "data").ok());

  // The number is counted from the moment of arming: files a and b have already been written, and
  // 1 still means the next write.
  host_faults::arm(HostOp::Write, 1, ENOSPC);
  auto w = write_durable_file(t.fd(), "c", "data");
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(w.error().is_os(ENOSPC));

  write_file(t / "src", "x");
  host_faults::arm(HostOp::Rename, 1, EIO);
  EXPECT_FALSE(rename_at(t.fd(), "src", t.fd(), "dst").ok());
  // The failed call was never performed, so src is still in place and the same rename works once
  // the fault is spent.
  EXPECT_TRUE(testing::exists(t / "src"));
  EXPECT_TRUE(rename_at(t.fd(), "src", t.fd(), "dst").ok());
  host_faults::disarm_all();
}

TEST(HostRename, NoReplaceKeepsTheDestination) {
  TempDir t;
  write_file(t / "a", "A");
  write_file(t / "b", "B");
  auto r = rename_noreplace_at(t.fd(), "a", t.fd(), "b");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_exists());
  EXPECT_EQ(testing::read_file(t / "b"), "B");
  // The refused rename left the source alone, so it can still be moved to a free name.
  EXPECT_TRUE(rename_noreplace_at(t.fd(), "a", t.fd(), "c").ok());
}

// Try-locks the file through a separate open file description in a child
// process: 0 when it got the lock, 1 when it was held elsewhere.
int child_try_lock(const std::string& path, int op) {
  // An flock belongs to the open file description, and a forked descriptor shares the parent's.
  // The child therefore opens the path again to compete for the lock. It leaves through _exit, so
  // that no exit handlers or buffers inherited from the test process are run or flushed twice.
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Exit code 2 keeps a failed open apart from both lock results.
    if (fd < 0) ::_exit(2);
    ::_exit(::flock(fd, op | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WEXITSTATUS(status);
}

TEST(HostLock, ThreadsOfOneProcessExcludeEachOther) {
  TempDir t;
  write_file(t / "commit.lock", "");
  Fd fd(::open((t / "commit.lock").c_str(), O_RDWR | O_CLOEXEC));
  ProcessFileLock lock(share_fd(std::move(fd)));

  auto shared1 = lock.lock_shared();
  ASSERT_TRUE(shared1.ok());
  std::atomic<bool> got{false};
  // Both guards use one descriptor, on which a second flock would convert the existing lock
  // instead of waiting. Exclusion between threads thus has to come from ProcessFileLock itself.
  std::thread writer([&] {
    auto g = lock.lock_exclusive();
    got = g.ok();
  });
  // Gives a writer that does not wait enough time to get through and set got.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());  // waits for the reader of this process
  // Must come before the join: the writer can't finish while the shared guard is held.
  shared1->release();
  writer.join();
  EXPECT_TRUE(got.load());
}

TEST(HostLock, ReleasingOneSharedHolderKeepsTheOther) {
  TempDir t;
  write_file(t / "commit.lock", "");
  Fd fd(::open((t / "commit.lock").c_str(), O_RDWR | O_CLOEXEC));
  ProcessFileLock lock(share_fd(std::move(fd)));
  auto a = lock.lock_shared();
  auto b = lock.lock_shared();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(child_try_lock(t / "commit.lock", LOCK_EX), 1);
  // One LOCK_UN would drop the lock for the whole descriptor, b included. The kernel lock must
  // therefore last until the last shared holder is gone.
  a->release();
  EXPECT_EQ(child_try_lock(t / "commit.lock", LOCK_EX), 1);  // b still holds it
  b->release();
  EXPECT_EQ(child_try_lock(t / "commit.lock", LOCK_EX), 0);

  auto x = lock.lock_exclusive();
  ASSERT_TRUE(x.ok());
  // A shared request is refused only by an exclusive holder, so this proves the mode and not just
  // that some lock is held.
  EXPECT_EQ(child_try_lock(t / "commit.lock", LOCK_SH), 1);
}

}  // namespace
}  // namespace qoz
