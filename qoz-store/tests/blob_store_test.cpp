/*
 * Checks a content-addressed blob store against real files in temporary directories: what lands on
 * disk, which permissions it has, what each failure says, how often data is synced and what
 * happens when identical writers race. Each test opens a store on its own directory, then compares
 * the store's answers with the files it finds there. The durability and race tests also use the
 * process-wide host_faults counters, injected errors and write hook, so they must arm these after
 * the store is open and before the call they measure.
 */
#include "qoz-store/src/lib/blob_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "support.hpp"

namespace qoz {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Uses ADD_FAILURE because the ASSERT macros cannot return from a function with a result. On
// failure the caller gets null along with the recorded message.
FileBlobStoreHandle open_blob_store_ok(const TempDir& dir) {
  auto s = open_blob_store(dir.pin());
  if (!s) ADD_FAILURE() << s.error().to_string();
  return s ? *s : nullptr;
}

// Mirrors the on-disk layout: the first two hex digits name the shard directory and the rest name
// the file, so a digest starting ab12 lives under blobs/ab/ in a file starting with 12.
std::string blob_path(const TempDir& dir, const Digest& d) {
  auto hex = d.hex();
  return dir.file("blobs/" + hex.substr(0, 2) + "/" + hex.substr(2));
}

// Hidden names count too, which is how a leftover .qoz-blob- temporary file would show up. A
// missing directory throws.
std::size_t entries(const std::string& path) {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(path)) {
    (void)e;
    ++n;
  }
  return n;
}

// The mask drops the file type and keeps the permission and special bits. A failed stat gives 0,
// which cannot equal the 0700 that callers expect.
unsigned mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(BlobStoreTest, StoresOnceUnderTheContentDigest) {
  TempDir dir;
  auto store = open_blob_store_ok(dir);
  auto a = put_blob(*store, "hello");
  auto b = put_blob(*store, "hello");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, blake3_hash("hello"));
  auto shard = dir.file("blobs/" + a->hex().substr(0, 2));
  EXPECT_EQ(entries(shard), 1u);  // no temporary file left either
  EXPECT_EQ(read_file(blob_path(dir, *a)), "hello");
  auto back = read_blob(*store, *a, UINT64_MAX);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "hello");

  // Empty content is stored like any other, and a maximum of 0 still admits it because the limit
  // is inclusive.
  auto empty = put_blob(*store, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, blake3_hash(""));
  EXPECT_EQ(read_blob(*store, *empty, 0).value(), "");
}

TEST(BlobStoreTest, DirectoriesArePrivate) {
  TempDir dir;
  auto store = open_blob_store_ok(dir);
  auto d = put_blob(*store, "x");
  ASSERT_TRUE(d);
  // The comparison is exact, so a single group or other bit fails the test.
  EXPECT_EQ(mode_of(dir.file("blobs")), 0700u);
  EXPECT_EQ(mode_of(dir.file("blobs/" + d->hex().substr(0, 2))), 0700u);
}

TEST(BlobStoreTest, TamperedBlobReadsAsCorruption) {
  TempDir dir;
  auto store = open_blob_store_ok(dir);
  auto d = put_blob(*store, "original");
  ASSERT_TRUE(d);
  auto path = blob_path(dir, *d);
  // Both words are 8 bytes long, so the size gives nothing away and just the hash can reveal the
  // change.
  write_file(path, "tampered");
  auto expect = "blob corruption at " + path + ": expected " + d->hex() + ", got " + blake3_hash("tampered").hex();
  auto read = read_blob(*store, *d, UINT64_MAX);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), expect);
  // Putting the right content again does not repair the file: the put checks the blob already
  // there and reports the same corruption.
  auto again = put_blob(*store, "original");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), expect);
}

TEST(BlobStoreTest, ReadErrors) {
  TempDir dir;
  auto store = open_blob_store_ok(dir);
  std::string twenty(20, 'z');
  auto d = put_blob(*store, twenty);
  ASSERT_TRUE(d);
  // With 20 bytes stored, a maximum of 10 is refused, and 20 below is accepted.
  auto small = read_blob(*store, *d, 10);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().to_string(), "blob at " + blob_path(dir, *d) + " is 20 bytes; maximum is 10");
  EXPECT_TRUE(read_blob(*store, *d, 20));

  Digest missing_shard;  // shard "00" was never written (the digest starts with 0x00)
  missing_shard.bytes.fill(0);
  auto a = read_blob(*store, missing_shard, UINT64_MAX);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(),
            "open blob shard at " + blob_path(dir, missing_shard) + ": No such file or directory (os error 2)");
  // Flipping the lowest bit of the last byte changes the end of the file name but not the shard,
  // so the error moves from opening the shard to opening the blob.
  Digest same_shard = *d;
  same_shard.bytes[31] ^= 1;
  auto b = read_blob(*store, same_shard, UINT64_MAX);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(),
            "open immutable blob at " + blob_path(dir, same_shard) + ": No such file or directory (os error 2)");
}

TEST(BlobStoreTest, NonRegularBlobNamesAreRefused) {
  TempDir dir;
  auto store = open_blob_store_ok(dir);
  auto d = blake3_hash("linked");
  auto path = blob_path(dir, d);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The link's target holds exactly the bytes whose digest is requested, so the refusal comes from
  // the file type and not from a hash mismatch.
  write_file(dir.file("elsewhere"), "linked");
  std::filesystem::create_symlink(dir.file("elsewhere"), path);
  auto r = put_blob(*store, "linked");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "inspect immutable blob at " + path + ": immutable blob path is not a real file");
}

TEST(BlobStoreTest, TemporaryNamesRunOut) {
  TempDir dir;
  auto store = open_blob_store_ok(dir);
  auto d = blake3_hash("busy");
  auto shard = dir.file("blobs/" + d.hex().substr(0, 2));
  std::filesystem::create_directories(shard);
  // Read just before the names are taken: the put must start at this counter value, or it would
  // find a free name beyond the 1024 occupied ones. The pattern below has to match the store's
  // own, process id included.
  auto next = store_testing::peek_blob_temp_counter();
  for (std::uint64_t i = 0; i < 1024; ++i)
    write_file(shard + "/.qoz-blob-" + std::to_string(::getpid()) + "-" + std::to_string(next + i) + ".tmp", "");
  auto r = put_blob(*store, "busy");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "could not allocate a unique temporary blob in " + shard);
}

TEST(BlobStoreTest, NewShardIsSyncedIntoItsParent) {
  testing::FaultReset reset;
  TempDir dir;
  auto store = open_blob_store_ok(dir);
  host_faults::reset_counts();
  ASSERT_TRUE(put_blob(*store, "first"));
  // The counts were reset after opening, so these three syncs belong to the put alone.
  EXPECT_EQ(host_faults::count(HostOp::Fsync), 3u);  // blobs dir, temp file, shard

  // The parent sync fails: the blob is refused and its shard removed, so
  // the retry makes it durable again.
  auto d = blake3_hash("second");
  auto shard = dir.file("blobs/" + d.hex().substr(0, 2));
  // Guards the premise that the two contents hash to different shards; with the shard already
  // present, no sync of the parent would be due.
  ASSERT_FALSE(std::filesystem::exists(shard));
  host_faults::arm(HostOp::Fsync, 1, EIO);
  auto failed = put_blob(*store, "second");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "open blob shard at " + shard + ": Input/output error (os error 5)");
  EXPECT_FALSE(std::filesystem::exists(shard));
  // Three syncs again show that the retry created the shard anew, instead of taking a leftover one
  // for durable.
  host_faults::reset_counts();
  ASSERT_TRUE(put_blob(*store, "second"));
  EXPECT_EQ(host_faults::count(HostOp::Fsync), 3u);
}

TEST(BlobStoreTest, DataDirectoryIsCreatedPrivateAndDurable) {
  testing::FaultReset reset;
  TempDir dir;
  auto parent = dir.pin();
  host_faults::reset_counts();
  auto data = pin_store_directory(parent.fd(), "data");
  ASSERT_TRUE(data);
  EXPECT_EQ(host_faults::count(HostOp::Fsync), 1u);
  EXPECT_EQ(mode_of(dir.file("data")), 0700u);
  host_faults::reset_counts();
  ASSERT_TRUE(pin_store_directory(parent.fd(), "data"));  // exists: nothing to sync
  EXPECT_EQ(host_faults::count(HostOp::Fsync), 0u);

  // When the new directory cannot be made durable, it is removed as well, so a later call does not
  // find it and skip the sync.
  host_faults::arm(HostOp::Fsync, 1, EIO);
  EXPECT_FALSE(pin_store_directory(parent.fd(), "other"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("other")));

  struct stat st;
  ASSERT_EQ(::stat(dir.file("data").c_str(), &st), 0);
  // Identity means device and inode together: the same path with the inode off by one does not
  // match, and neither does a path that cannot be found.
  EXPECT_TRUE(same_directory_identity(dir.file("data"), st.st_dev, st.st_ino));
  EXPECT_FALSE(same_directory_identity(dir.file("data"), st.st_dev, st.st_ino + 1));
  EXPECT_FALSE(same_directory_identity(dir.file("missing"), st.st_dev, st.st_ino));
}

TEST(BlobStoreTest, ServesTheWorkspaceInterface) {
  TempDir dir;
  // Held through the base handle, so the calls go through the interface, whose errors are printed
  // with display() and carry the same text.
  BlobStoreHandle store = open_blob_store_ok(dir);
  auto d = store->put_blob("content");
  ASSERT_TRUE(d);
  EXPECT_EQ(store->read_blob(*d, UINT64_MAX).value(), "content");
  auto big = store->read_blob(*d, 1);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "blob at " + blob_path(dir, *d) + " is 7 bytes; maximum is 1");
}

}  // namespace
}  // namespace qoz

namespace qoz {
namespace {

// Identical writers racing: the second one finds no blob when it looks,
// then another writer installs it while the second writes its temporary
// file. The installed blob keeps its inode (a verifier that opened it is
// never told it is unstable) and the loser returns the same digest.
const FileBlobStore* g_racing_store = nullptr;
// The hook is installed as a plain function, so what it needs and what it finds pass through these
// globals.
bool g_raced = false;
ino_t g_winner_ino = 0;
void install_first(HostOp op, std::uint64_t) {
  if (op != HostOp::Write || g_raced || !g_racing_store) return;
  // Set before the nested put, whose own writes call this hook again; setting it later would
  // recurse without end.
  g_raced = true;
  auto d = put_blob(*g_racing_store, "same bytes");
  struct stat st {};
  // If the put or the stat fails, the inode stays 0, which the test rejects.
  if (d && ::stat((g_racing_store->root_path() + "/" + d->hex().substr(0, 2) + "/" + d->hex().substr(2)).c_str(), &st) == 0)
    g_winner_ino = st.st_ino;
}

TEST(BlobStoreTest, IdenticalConcurrentWritersKeepTheInstalledBlob) {
  TempDir dir;
  testing::FaultReset reset;
  auto store = open_blob_store_ok(dir);
  g_racing_store = store.get();
  g_raced = false;
  host_faults::set_hook(install_first);
  auto d = put_blob(*store, "same bytes");
  // Removed before the first assertion, because a failing ASSERT returns from the test at once and
  // would leave the hook installed for others.
  host_faults::set_hook(nullptr);
  ASSERT_TRUE(g_raced);
  ASSERT_TRUE(d) << d.error().to_string();
  struct stat installed {};
  ASSERT_EQ(::stat(blob_path(dir, *d).c_str(), &installed), 0);
  EXPECT_NE(g_winner_ino, 0u);
  // An unchanged inode proves that the loser did not rename its own file over the winner's; equal
  // bytes alone could not show that.
  EXPECT_EQ(installed.st_ino, g_winner_ino);
  EXPECT_EQ(read_file(blob_path(dir, *d)), "same bytes");
  // One entry means that the loser's temporary file is gone too.
  EXPECT_EQ(entries(dir.file("blobs/" + d->hex().substr(0, 2))), 1u);
  g_racing_store = nullptr;
}

}  // namespace
}  // namespace qoz
