#pragma once
// What the virtual workspace needs of the content-addressed blob store. The
// store implements this interface; a handle is a shared pointer, so clones
// refer to the same store.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "qoz-vfs/src/digest.hpp"

namespace qoz {

// A failure of the blob store as the workspace sees it: only shown by its text.
struct BlobStoreFailure {
  std::string message;
  const std::string& display() const noexcept { return message; }
};

class BlobStore {
 public:
  virtual ~BlobStore() = default;
  // Stores the bytes under their plain BLAKE3 digest (no framing) and returns
  // the digest; storing the same bytes again writes nothing new.
  virtual obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) = 0;
  // The blob's bytes after verifying their digest; fails when missing,
  // unreadable, corrupt or longer than max_len.
  virtual obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t max_len) = 0;
  // One `put_blob` of `key` is no longer needed (its file version was
  // replaced). Stores that keep everything ignore it.
  virtual void release(const Digest& key) { (void)key; }
};

using BlobStoreHandle = std::shared_ptr<BlobStore>;

}  // namespace qoz
