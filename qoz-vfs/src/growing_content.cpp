/*
 * Keeps a file's bytes in one growing buffer and works out the digest of a prefix only when a
 * caller asks for it. The public methods take mu_ and go through digest_locked, which owns the
 * cached digest and the hasher's position; store_locked builds on it to keep one version in the
 * blob store. The mutex is not recursive, so code that holds it must call the _locked helpers and
 * not the public methods.
 */
#include "qoz-vfs/src/growing_content.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "obrix-types/src/internal_error.hpp"

namespace qoz {

GrowingContent::Bytes::Bytes(std::string_view initial) { append(initial); }

GrowingContent::Bytes::~Bytes() { std::free(data_); }

void GrowingContent::Bytes::append(std::string_view more) {
  if (more.empty()) return;
  // Written as a subtraction so it cannot overflow, since size_ never exceeds capacity_. With 60
  // of 64 bytes used, adding 10 asks for max(70, 128, 64) = 128.
  if (more.size() > capacity_ - size_) {
    if (more.size() > std::numeric_limits<std::size_t>::max() / 2 - size_) throw std::bad_alloc();
    const std::size_t want = std::max({size_ + more.size(), 2 * capacity_, std::size_t{64}});
    void* grown = std::realloc(data_, want);
    // A failed realloc leaves the old block alive and data_ still pointing at it, so the buffer
    // keeps its bytes.
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = want;
  }
  std::memcpy(data_ + size_, more.data(), more.size());
  size_ += more.size();
}

GrowingContent::GrowingContent(std::string bytes, const Digest& digest)
    : bytes_(bytes), digest_(digest), digest_size_(bytes_.size()) {}

void GrowingContent::append(std::string_view more) {
  // The cached digest is left as it is: it still describes the prefix of digest_size_ bytes, and
  // the next request for a larger size misses it.
  std::lock_guard g(mu_);
  bytes_.append(more);
}

Digest GrowingContent::digest_locked(std::uint64_t size) const {
  obrix::invariant(size <= bytes_.size(), "a digest is asked of a size the content has had");
  if (size == digest_size_) return digest_;
  const std::string_view all(bytes_);
  if (size < kHasherFrom) {
    digest_ = blake3_hash(all.substr(0, size));
  } else {
    // The hasher can only go forward. With fed_ at 5000, a request for 6000 feeds the 1000 new
    // bytes, while one for 4500 resets it and feeds from the start.
    if (!hasher_) {
      hasher_ = std::make_unique<Blake3Hasher>();
    } else if (fed_ > size) {
      hasher_->reset();
      fed_ = 0;
    }
    hasher_->update(all.substr(fed_, size - fed_));
    fed_ = size;
    digest_ = Digest{hasher_->finalize()};
  }
  digest_size_ = size;
  return digest_;
}

void GrowingContent::digests_at(const std::uint64_t* sizes, Digest* out, std::size_t n) const {
  std::lock_guard g(mu_);
  for (std::size_t i = 0; i < n; ++i) out[i] = digest_locked(sizes[i]);
}

std::uint64_t GrowingContent::size() const {
  std::lock_guard g(mu_);
  return bytes_.size();
}

Digest GrowingContent::digest() const {
  std::lock_guard g(mu_);
  return digest_locked(bytes_.size());
}

LoadedContent GrowingContent::copy() const {
  std::lock_guard g(mu_);
  return LoadedContent{digest_locked(bytes_.size()), std::string(std::string_view(bytes_))};
}

ContentSummary GrowingContent::summary() const {
  std::lock_guard g(mu_);
  return ContentSummary{digest_locked(bytes_.size()), bytes_.size()};
}

obrix::Result<void, BlobStoreFailure> GrowingContent::store_locked(BlobStore& blobs) {
  const Digest current = digest_locked(bytes_.size());
  if (stored_ == current) return {};
  // The new version goes in before the old one is released, so a failed put leaves stored_ naming
  // a version that is still held.
  auto put = blobs.put_blob(bytes_);
  if (!put) return obrix::unexpected(std::move(put).error());
  obrix::invariant(*put == current, "the blob store keys content by its digest");
  if (stored_) blobs.release(*stored_);
  stored_ = *put;
  return {};
}

obrix::Result<LoadedContent, BlobStoreFailure> GrowingContent::load(BlobStore& blobs) {
  std::lock_guard g(mu_);
  auto stored = store_locked(blobs);
  if (!stored) return obrix::unexpected(std::move(stored).error());
  return LoadedContent{digest_, std::string(std::string_view(bytes_))};  // store_locked left the current digest
}

obrix::Result<ContentSummary, BlobStoreFailure> GrowingContent::store(BlobStore& blobs) {
  std::lock_guard g(mu_);
  auto stored = store_locked(blobs);
  if (!stored) return obrix::unexpected(std::move(stored).error());
  return ContentSummary{digest_, bytes_.size()};  // store_locked left the current digest
}

void GrowingContent::release_stored(BlobStore& blobs) {
  std::lock_guard g(mu_);
  if (stored_) blobs.release(*stored_);
  stored_.reset();
}

std::optional<Digest> GrowingContent::stored_digest() const {
  std::lock_guard g(mu_);
  return stored_;
}

SharedNode growing_node(std::uint32_t mode, std::shared_ptr<GrowingContent> content) {
  auto node = std::make_shared<SnapshotNode>();
  // Must come before content is moved away. The recorded state is fixed here and does not follow
  // later appends; SnapshotNode::current_state asks the content instead.
  const ContentSummary s = content->summary();
  node->state = NodeState{NodeKind::File, s.size, mode, s.digest};
  node->content = std::move(content);
  return node;
}

}  // namespace qoz
