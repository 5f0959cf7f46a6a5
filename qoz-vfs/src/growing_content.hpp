#pragma once
// The bytes of a file a run appends to, owned by the file's overlay node: a
// growable buffer and the digest of everything in it, kept up to date as
// bytes arrive, so an append costs the bytes it adds rather than the whole
// file. The bytes reach the blob store only when the diff needs them there
// (a read copies them without storing): one stored version at a time, the
// one replaced being released.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "qoz-vfs/src/blob_store.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/snapshot.hpp"

namespace qoz {

class GrowingContent {
 public:
  // `bytes` whose plain BLAKE3 digest is `digest`.
  GrowingContent(std::string bytes, const Digest& digest);
  GrowingContent(const GrowingContent&) = delete;
  GrowingContent& operator=(const GrowingContent&) = delete;

  // Adds `more` at the end; returns the digest of the whole content.
  Digest append(std::string_view more);
  std::uint64_t size() const;
  Digest digest() const;
  // The digest and size, read together.
  ContentSummary summary() const;

  // A copy of the bytes and their digest, leaving the blob store alone: a
  // read needs the bytes, not a stored version.
  LoadedContent copy() const;
  // The bytes and their digest, after putting them into `blobs` unless the
  // version stored there is already this one. On a failed put nothing is
  // released and the content is unchanged.
  obrix::Result<LoadedContent, BlobStoreFailure> load(BlobStore& blobs);
  // As load, without copying the bytes out.
  obrix::Result<ContentSummary, BlobStoreFailure> store(BlobStore& blobs);
  // The content was replaced or dropped: its stored version, if any, is no
  // longer needed.
  void release_stored(BlobStore& blobs);
  // The digest of the stored version, if there is one.
  std::optional<Digest> stored_digest() const;

 private:
  // Below this size the digest is recomputed from the bytes on each append;
  // from it on, an incremental hasher (about 2 KiB of state) is kept, so
  // small files pay no hasher and large ones are never rehashed.
  static constexpr std::size_t kHasherFrom = 4 * 1024;

  // store, with mu_ held.
  obrix::Result<void, BlobStoreFailure> store_locked(BlobStore& blobs);

  mutable std::mutex mu_;
  std::string bytes_;
  Digest digest_;
  std::unique_ptr<Blake3Hasher> hasher_;
  std::optional<Digest> stored_;
};

// A file node whose bytes are `content`; its state carries the content's
// size and digest.
SharedNode growing_node(std::uint32_t mode, std::shared_ptr<GrowingContent> content);

}  // namespace qoz
