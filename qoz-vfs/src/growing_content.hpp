#pragma once
// The bytes of a file a run appends to, owned by the file's overlay node: a
// growable buffer whose digest is worked out when something asks for it, by
// an incremental hasher that goes on from where it stopped, so an append
// costs the bytes it adds rather than the whole file, and a run of appends
// nothing reads in between finalizes the digest once, not once per append.
// The bytes are only ever added to, so the digest of any earlier size (an
// earlier version of the file) stays computable from them. The bytes reach the blob store only when the diff needs them there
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

  // Adds `more` at the end.
  void append(std::string_view more);
  std::uint64_t size() const;
  Digest digest() const;
  // The digests of the first `sizes[i]` bytes (each at most size()), into
  // `out[i]`; ascending sizes take one pass over the bytes.
  void digests_at(const std::uint64_t* sizes, Digest* out, std::size_t n) const;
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
  // The digest of the first `size` bytes, with mu_ held.
  Digest digest_locked(std::uint64_t size) const;

  // Bytes grown by realloc: a large block moves by remapping its pages
  // instead of being copied into fresh ones, so a file built by many
  // appends touches its memory about once.
  class Bytes {
   public:
    explicit Bytes(std::string_view initial);
    ~Bytes();
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    void append(std::string_view more);
    std::size_t size() const noexcept { return size_; }
    operator std::string_view() const noexcept { return {data_, size_}; }

   private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  mutable std::mutex mu_;
  Bytes bytes_;
  // The last digest worked out and the size it is of.
  mutable Digest digest_;
  mutable std::uint64_t digest_size_ = 0;
  // Fed with the first fed_ bytes; restarted when an earlier size is asked.
  mutable std::unique_ptr<Blake3Hasher> hasher_;
  mutable std::uint64_t fed_ = 0;
  std::optional<Digest> stored_;
};

// A file node whose bytes are `content`; its state carries the content's
// size and digest.
SharedNode growing_node(std::uint32_t mode, std::shared_ptr<GrowingContent> content);

}  // namespace qoz
