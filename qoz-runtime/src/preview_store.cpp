/*
 * Keeps pending artifacts in memory by transaction and bounds their number and encoded size. The
 * map, the entry count and the byte total change together under one mutex: inserting adds to both
 * counters and removing subtracts the size recorded with the entry. Lookups return copies, so a
 * result stays valid after its entry is removed.
 */
#include "qoz-runtime/src/blob_retention.hpp"
#include "qoz-runtime/src/core.hpp"

namespace qoz {

NativeResult<void> PreviewStore::insert(const TransactionId& id, PendingArtifact artifact, std::uint64_t encoded,
                                        const PendingLimits& limits) {
  std::lock_guard lock(mu_);
  const std::uint64_t total = add_sat(bytes_, encoded);
  // Capacity is tested before duplicates, so a full store reports PreviewCapacity even for an id
  // it holds. With 100 bytes held and a limit of 150, 50 more fit and 51 do not.
  if (entries_ >= limits.max_preview_entries || total > limits.max_preview_bytes)
    return obrix::unexpected(native_error(
        NativeError::PreviewCapacity{entries_, limits.max_preview_entries, total, limits.max_preview_bytes}));
  if (map_.count(id)) return obrix::unexpected(native_error(NativeError::PendingArtifactExists{id}));
  // The counters move only after emplace returns, so an exception leaves all three members as they
  // were.
  map_.emplace(id, Entry{std::move(artifact), encoded});  // strong guarantee
  ++entries_;
  bytes_ = total;
  return {};
}

bool PreviewStore::remove(const TransactionId& id) {
  std::lock_guard lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return false;
  // Read before the erase, which invalidates the iterator.
  const std::uint64_t b = it->second.encoded_bytes;
  map_.erase(it);
  if (entries_ > 0) --entries_;
  bytes_ = bytes_ > b ? bytes_ - b : 0;
  return true;
}

std::optional<PendingArtifact> PreviewStore::get(const TransactionId& id) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  return it->second.artifact;
}

std::optional<TransactionState> PreviewStore::state(const TransactionId& id) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return std::nullopt;
  return it->second.artifact.receipt.state;
}

bool PreviewStore::set_state(const TransactionId& id, TransactionState s) {
  std::lock_guard lock(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return false;
  it->second.artifact.receipt.state = s;
  return true;
}

std::uint64_t PreviewStore::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

// A digest shared by several entries appears once, and stays until the last entry naming it is
// removed.
std::set<Digest> PreviewStore::held_contents() const {
  std::lock_guard lock(mu_);
  std::set<Digest> out;
  for (const auto& [id, entry] : map_)
    for (const auto& d : installed_contents(entry.artifact.diff)) out.insert(d);
  return out;
}

std::uint64_t PreviewStore::encoded_bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

obrix::Result<std::optional<PendingArtifact>, PreviewLookup::Poisoned> PreviewStore::find(const TransactionId& id) const {
  return get(id);
}

}  // namespace qoz
