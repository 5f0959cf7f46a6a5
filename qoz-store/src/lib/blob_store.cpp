/*
 * Stores byte strings as files named by their BLAKE3 digest, spread over shard directories. A
 * write goes to a temporary file, is flushed, and is then renamed into place without replacing
 * anything; the shard is flushed and the result read back and hashed. A read is bounded by the
 * caller's limit and hashed before its bytes are returned. Both work relative to directory
 * descriptors, and the path strings built alongside serve only to label errors. The free functions
 * return a detailed BlobError, which the FileBlobStore methods reduce to its message.
 */
#include "qoz-store/src/lib/blob_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include <fmt/format.h>

#include "qoz-vfs/src/blake3.hpp"

namespace qoz {

namespace {

// Verification hashes through a stack buffer of this size, so a large blob is never held in memory
// whole.
constexpr std::size_t kVerifyChunk = 16384;
constexpr int kTempAttempts = 1024;
// Shared by every store in the process, so two threads never draw the same number. With the pid it
// forms the temporary file's name.
std::atomic<std::uint64_t> g_temp_counter{0};

struct Names {
  std::string shard, blob, shard_path, blob_path;
};

// The first two hex digits name the shard and the rest name the file: a digest starting "ab12"
// lands in "ab/12...".
Names names_of(const FileBlobStore& store, const Digest& d) {
  auto hex = d.hex();
  Names n;
  n.shard = hex.substr(0, 2);
  n.blob = hex.substr(2);
  n.shard_path = store.root_path() + "/" + n.shard;
  n.blob_path = n.shard_path + "/" + n.blob;
  return n;
}

// Absent, present (a regular file), or an error.
SysResult<bool> inspect_blob(int shard, std::string_view name) {
  auto st = stat_at(shard, name);
  if (!st) {
    // A missing file is an answer, not a failure: it tells put_blob to write the blob.
    if (st.error().is_not_found()) return false;
    return obrix::unexpected(std::move(st).error());
  }
  // Anything else under a blob's name is an error; reporting it as absent would send put_blob on
  // to write a blob whose name is taken.
  if (!S_ISREG(st->st_mode)) return obrix::unexpected(SysError::invalid_data("immutable blob path is not a real file"));
  return true;
}

}  // namespace

std::uint64_t store_testing::peek_blob_temp_counter() noexcept { return g_temp_counter.load(); }

// Each of these factories fills only the fields its kind needs, and to_string reads those same
// fields. A new field has to be added in both places.
BlobError BlobError::io(const char* operation, std::string path, SysError error) {
  BlobError e;
  e.kind = Kind::Io;
  e.operation = operation;
  e.path = std::move(path);
  e.error = std::move(error);
  return e;
}
BlobError BlobError::corruption(std::string path, const Digest& expected, const Digest& actual) {
  BlobError e;
  e.kind = Kind::Corruption;
  e.path = std::move(path);
  e.expected = expected;
  e.actual = actual;
  return e;
}
BlobError BlobError::too_large(std::string path, std::uint64_t size, std::uint64_t maximum) {
  BlobError e;
  e.kind = Kind::TooLarge;
  e.path = std::move(path);
  e.size = size;
  e.maximum = maximum;
  return e;
}
BlobError BlobError::temp_name_exhausted(std::string shard_path) {
  BlobError e;
  e.kind = Kind::TempNameExhausted;
  e.path = std::move(shard_path);
  return e;
}

// Host paths may hold arbitrary bytes, so they are converted before they enter the message.
std::string BlobError::to_string() const {
  switch (kind) {
    case Kind::Io: return fmt::format("{} at {}: {}", operation, lossy_utf8(path), error.to_string());
    case Kind::Corruption:
      return fmt::format("blob corruption at {}: expected {}, got {}", lossy_utf8(path), expected.hex(), actual.hex());
    case Kind::TooLarge: return fmt::format("blob at {} is {} bytes; maximum is {}", lossy_utf8(path), size, maximum);
    case Kind::TempNameExhausted:
      return fmt::format("could not allocate a unique temporary blob in {}", lossy_utf8(path));
  }
  return "blob store error";
}

// Creates the directory if needed and returns a descriptor for it. One that already exists,
// perhaps just made by a concurrent writer, is accepted.
SysResult<Fd> pin_store_directory(int parent, std::string_view name) {
  auto made = mkdir_at(parent, name, 0700);
  if (!made && !made.error().is_exists()) return obrix::unexpected(std::move(made).error());
  if (made) {
    // Flushing the parent makes the new entry survive a crash. If that fails the directory is
    // removed again; otherwise the next call would find it existing and skip the flush.
    if (auto synced = sync_directory(parent); !synced) {
      (void)rmdir_at(parent, name);
      return obrix::unexpected(std::move(synced).error());
    }
  }
  return pin_directory(parent, name);
}

// Opens the path afresh and compares device and inode, so a directory swapped in under the same
// name is noticed. Failing to open or stat it counts as a mismatch.
bool same_directory_identity(const std::string& host_path, std::uint64_t dev, std::uint64_t ino) {
  int fd = ::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  Fd owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == dev && static_cast<std::uint64_t>(st.st_ino) == ino;
}

SysError data_directory_not_real_error() { return SysError::invalid_data("internal QOZ path is not a real directory"); }
SysError data_directory_changed_error() {
  return SysError::invalid_data("internal QOZ directory changed while it was being pinned");
}

BlobResult<FileBlobStoreHandle> open_blob_store(const PinnedDirectory& data_dir) {
  auto path = data_dir.child_path("blobs");
  auto fd = pin_store_directory(data_dir.fd(), "blobs");
  if (!fd) return obrix::unexpected(BlobError::io("open capability-rooted blob store", path, std::move(fd).error()));
  // Runs even when the directory already existed, which covers one whose creator stopped before
  // its own flush.
  if (auto s = sync_directory(data_dir.fd()); !s)
    return obrix::unexpected(BlobError::io("sync blob-store parent", data_dir.path(), std::move(s).error()));
  return std::make_shared<FileBlobStore>(new_pinned_directory(path, std::move(fd).value()));
}

// Returns Io when the file can't be opened or read and Corruption when it reads fully but hashes
// to something else.
BlobResult<void> verify_blob(int shard_fd, std::string_view name, const std::string& host_path,
                             const Digest& expected) {
  auto fd = open_stable_file(shard_fd, name, OpenOptions::read());
  if (!fd) return obrix::unexpected(BlobError::io("verify immutable blob", host_path, std::move(fd).error()));
  Blake3Hasher hasher;
  char buf[kVerifyChunk];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) return obrix::unexpected(BlobError::io("verify immutable blob", host_path, SysError::last()));
    if (n == 0) break;
    hasher.update(buf, static_cast<std::size_t>(n));
  }
  Digest actual;
  actual.bytes = hasher.finalize();
  if (actual != expected) return obrix::unexpected(BlobError::corruption(host_path, expected, actual));
  return {};
}

// Storing the same content again returns the same digest and writes no second file.
BlobResult<Digest> put_blob(const FileBlobStore& store, std::string_view content) {
  const Digest d = blake3_hash(content);
  const Names n = names_of(store, d);
  auto shard = pin_store_directory(store.root().fd(), n.shard);
  if (!shard) return obrix::unexpected(BlobError::io("open blob shard", n.shard_path, std::move(shard).error()));
  const int sfd = shard->get();

  auto present = inspect_blob(sfd, n.blob);
  if (!present) return obrix::unexpected(BlobError::io("inspect immutable blob", n.blob_path, std::move(present).error()));
  // An existing blob is hashed again before it is relied on. A damaged one gives Corruption and is
  // left in place, not overwritten.
  if (*present) {
    OBRIX_TRY(verify_blob(sfd, n.blob, n.blob_path, d));
    return d;
  }

  std::string tmp;
  Fd file;
  for (int attempt = 0;; ++attempt) {
    // Each taken name uses up one attempt, so the loop gives up after 1024 names.
    if (attempt == kTempAttempts) return obrix::unexpected(BlobError::temp_name_exhausted(n.shard_path));
    tmp = fmt::format(".qoz-blob-{}-{}.tmp", ::getpid(), g_temp_counter.fetch_add(1));
    auto opened = open_stable_file(sfd, tmp, OpenOptions::write_new());
    if (opened) {
      file = std::move(opened).value();
      break;
    }
    // The name can be left over from an earlier process with the same pid; the next counter value
    // gives another.
    if (opened.error().is_exists()) continue;
    return obrix::unexpected(BlobError::io("create temporary blob", n.shard_path + "/" + tmp, std::move(opened).error()));
  }
  const std::string tmp_path = n.shard_path + "/" + tmp;
  if (auto w = write_all(file.get(), content); !w) {
    file.reset();
    (void)unlink_at(sfd, tmp);
    return obrix::unexpected(BlobError::io("write temporary blob", tmp_path, std::move(w).error()));
  }
  // The contents are flushed before the rename, so after a crash the blob's final name can't refer
  // to data that never reached the disk.
  auto synced = sync_file(file.get());
  file.reset();
  if (!synced) {
    (void)unlink_at(sfd, tmp);
    return obrix::unexpected(BlobError::io("sync temporary blob", tmp_path, std::move(synced).error()));
  }

  // Never over an existing blob: an identical writer that got there first
  // keeps its file, so readers and verifiers of it never see its inode change.
  auto renamed = rename_noreplace_at(sfd, tmp, sfd, n.blob);
  if (renamed) {
    // The rename changes the directory, so the shard needs its own flush before the blob is
    // reported as stored.
    if (auto s = sync_directory(sfd); !s)
      return obrix::unexpected(BlobError::io("sync blob shard", n.shard_path, std::move(s).error()));
    OBRIX_TRY(verify_blob(sfd, n.blob, n.blob_path, d));
    return d;
  }
  // The rename may have failed because another writer installed the same blob first. Looking again
  // separates that case from a real failure.
  auto again = inspect_blob(sfd, n.blob);
  if (!again)
    return obrix::unexpected(BlobError::io("inspect raced immutable blob", n.blob_path, std::move(again).error()));
  (void)unlink_at(sfd, tmp);
  // The other writer's file has the same digest as its name, so once verified it counts as
  // success.
  if (*again) {
    OBRIX_TRY(verify_blob(sfd, n.blob, n.blob_path, d));
    return d;
  }
  // No blob appeared, so the rename's own error is the one to report.
  return obrix::unexpected(BlobError::io("install immutable blob", n.blob_path, std::move(renamed).error()));
}

// Opens the shard without creating it, so reading an unknown digest gives an Io error and leaves
// no empty directory behind.
BlobResult<std::string> read_blob(const FileBlobStore& store, const Digest& digest, std::uint64_t max_size) {
  const Names n = names_of(store, digest);
  auto shard = open_dir_at(store.root().fd(), n.shard);
  if (!shard) return obrix::unexpected(BlobError::io("open blob shard", n.blob_path, std::move(shard).error()));
  auto fd = open_stable_file(shard->get(), n.blob, OpenOptions::read());
  if (!fd) return obrix::unexpected(BlobError::io("open immutable blob", n.blob_path, std::move(fd).error()));
  auto st = fstat_fd(fd->get());
  if (!st) return obrix::unexpected(BlobError::io("inspect immutable blob", n.blob_path, std::move(st).error()));
  auto size = static_cast<std::uint64_t>(st->st_size);
  // Refuses an oversized file before any of it is read into memory.
  if (size > max_size) return obrix::unexpected(BlobError::too_large(n.blob_path, size, max_size));
  std::string bytes;
  try {
    // One byte more than allowed is requested, so that a file that grew after the size check shows
    // itself: with a maximum of 10, reading 11 bytes fails the check below. UINT64_MAX is kept as
    // it is because adding one would wrap to 0.
    auto limit = max_size == UINT64_MAX ? max_size : max_size + 1;
    auto r = read_up_to(fd->get(), limit);
    if (!r) return obrix::unexpected(BlobError::io("read immutable blob", n.blob_path, std::move(r).error()));
    bytes = std::move(r).value();
  } catch (const std::bad_alloc&) {
    // A failed allocation becomes an ordinary ENOMEM error, so callers need not handle exceptions
    // for large blobs.
    return obrix::unexpected(BlobError::io("read immutable blob", n.blob_path, SysError::os(ENOMEM)));
  } catch (const std::length_error&) {
    return obrix::unexpected(BlobError::io("read immutable blob", n.blob_path, SysError::os(ENOMEM)));
  }
  if (bytes.size() > max_size) return obrix::unexpected(BlobError::too_large(n.blob_path, bytes.size(), max_size));
  auto actual = blake3_hash(bytes);
  if (actual != digest) return obrix::unexpected(BlobError::corruption(n.blob_path, digest, actual));
  return bytes;
}

obrix::Result<Digest, BlobStoreFailure> FileBlobStore::put_blob(std::string_view bytes) {
  // The qualified name is needed: plain put_blob would find this method instead of the free
  // function.
  auto r = qoz::put_blob(*this, bytes);
  if (!r) return obrix::unexpected(BlobStoreFailure{r.error().to_string()});
  return *r;
}

obrix::Result<std::string, BlobStoreFailure> FileBlobStore::read_blob(const Digest& key, std::uint64_t max_len) {
  auto r = qoz::read_blob(*this, key, max_len);
  // The error's kind is lost here; callers that must tell corruption from an I/O failure need the
  // free function.
  if (!r) return obrix::unexpected(BlobStoreFailure{r.error().to_string()});
  return std::move(r).value();
}

}  // namespace qoz
