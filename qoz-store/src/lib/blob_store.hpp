#pragma once
// Content-addressed blob store under DATA/blobs: every blob lives at
// blobs/XX/REST, named by the plain BLAKE3 hex digest of its bytes. Writes go
// through a temporary file, a flush and an atomic rename; every read and
// every reuse rehashes, so damaged or substituted content is never returned.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "qoz-commit/src/host.hpp"
#include "qoz-vfs/src/blob_store.hpp"
#include "qoz-vfs/src/digest.hpp"

namespace qoz {

struct BlobError {
  enum class Kind : std::uint8_t { Io, Corruption, TooLarge, TempNameExhausted };
  Kind kind = Kind::Io;
  const char* operation = "";  // Io
  std::string path;            // host path (raw bytes)
  SysError error;              // Io
  Digest expected, actual;     // Corruption
  std::uint64_t size = 0, maximum = 0;  // TooLarge

  static BlobError io(const char* operation, std::string path, SysError error);
  static BlobError corruption(std::string path, const Digest& expected, const Digest& actual);
  static BlobError too_large(std::string path, std::uint64_t size, std::uint64_t maximum);
  static BlobError temp_name_exhausted(std::string shard_path);

  std::string to_string() const;
};

template <class T>
using BlobResult = obrix::Result<T, BlobError>;

// The open store: the host path of DATA/blobs (for messages) and its pinned
// descriptor. Immutable after opening; shared freely.
class FileBlobStore final : public BlobStore {
 public:
  explicit FileBlobStore(PinnedDirectory root) : root_(std::move(root)) {}
  const PinnedDirectory& root() const noexcept { return root_; }
  const std::string& root_path() const noexcept { return root_.path(); }

  obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) override;
  obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t max_len) override;

 private:
  PinnedDirectory root_;
};

using FileBlobStoreHandle = std::shared_ptr<FileBlobStore>;

BlobResult<FileBlobStoreHandle> open_blob_store(const PinnedDirectory& data_dir);
BlobResult<Digest> put_blob(const FileBlobStore& store, std::string_view content);
// `max_size` UINT64_MAX means unbounded.
BlobResult<std::string> read_blob(const FileBlobStore& store, const Digest& digest, std::uint64_t max_size);
BlobResult<void> verify_blob(int shard_fd, std::string_view name, const std::string& host_path,
                             const Digest& expected);

// --- Directory operations the runtime core opens its data directory with ---

// Creates `name` beneath `parent` when missing, with mode 0o700 (approvals
// are access rights), makes a new directory durable in its parent, and pins
// it. A new directory whose parent cannot be synced is removed again, so a
// retry creates and syncs it anew.
SysResult<Fd> pin_store_directory(int parent, std::string_view name);
// Whether the directory at `host_path` (symbolic links followed) has this
// device and inode; false when it cannot be opened or inspected.
bool same_directory_identity(const std::string& host_path, std::uint64_t dev, std::uint64_t ino);
// The runtime core's refusals of a data directory the caller gave.
inline constexpr const char* kVerifyTrustedDataDirectory = "verify trusted data directory";
SysError data_directory_not_real_error();
SysError data_directory_changed_error();

namespace store_testing {
// The per-process counter value the next temporary blob name will use.
std::uint64_t peek_blob_temp_counter() noexcept;
}  // namespace store_testing

}  // namespace qoz
