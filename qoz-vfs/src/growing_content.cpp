#include "qoz-vfs/src/growing_content.hpp"

#include "obrix-types/src/internal_error.hpp"

namespace qoz {

GrowingContent::GrowingContent(std::string bytes, const Digest& digest) : bytes_(std::move(bytes)), digest_(digest) {}

Digest GrowingContent::append(std::string_view more) {
  std::lock_guard g(mu_);
  bytes_.append(more);
  if (hasher_) {
    hasher_->update(more);
  } else if (bytes_.size() >= kHasherFrom) {
    auto h = std::make_unique<Blake3Hasher>();
    h->update(bytes_);
    hasher_ = std::move(h);
  }
  digest_ = hasher_ ? Digest{hasher_->finalize()} : blake3_hash(bytes_);
  return digest_;
}

std::uint64_t GrowingContent::size() const {
  std::lock_guard g(mu_);
  return bytes_.size();
}

Digest GrowingContent::digest() const {
  std::lock_guard g(mu_);
  return digest_;
}

LoadedContent GrowingContent::copy() const {
  std::lock_guard g(mu_);
  return LoadedContent{digest_, bytes_};
}

ContentSummary GrowingContent::summary() const {
  std::lock_guard g(mu_);
  return ContentSummary{digest_, bytes_.size()};
}

obrix::Result<void, BlobStoreFailure> GrowingContent::store_locked(BlobStore& blobs) {
  if (stored_ == digest_) return {};
  auto put = blobs.put_blob(bytes_);
  if (!put) return obrix::unexpected(std::move(put).error());
  obrix::invariant(*put == digest_, "the blob store keys content by its digest");
  if (stored_) blobs.release(*stored_);
  stored_ = *put;
  return {};
}

obrix::Result<LoadedContent, BlobStoreFailure> GrowingContent::load(BlobStore& blobs) {
  std::lock_guard g(mu_);
  auto stored = store_locked(blobs);
  if (!stored) return obrix::unexpected(std::move(stored).error());
  return LoadedContent{digest_, bytes_};
}

obrix::Result<ContentSummary, BlobStoreFailure> GrowingContent::store(BlobStore& blobs) {
  std::lock_guard g(mu_);
  auto stored = store_locked(blobs);
  if (!stored) return obrix::unexpected(std::move(stored).error());
  return ContentSummary{digest_, bytes_.size()};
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
  const ContentSummary s = content->summary();
  node->state = NodeState{NodeKind::File, s.size, mode, s.digest};
  node->content = std::move(content);
  return node;
}

}  // namespace qoz
