/*
 * Keeps byte strings in a map keyed by their BLAKE3 digest, with one mutex guarding the map and
 * the byte total; equal contents share one entry that lasts until it has been released as often as
 * it was put.
 */
#include "qoz-runtime/src/run_blobs.hpp"

#include "qoz-vfs/src/blake3.hpp"

namespace qoz {

obrix::Result<Digest, BlobStoreFailure> RunBlobs::put_blob(std::string_view bytes) {
  Digest d = blake3_hash(bytes);
  std::lock_guard lock(mu_);
  auto [it, inserted] = held_.try_emplace(d);
  if (inserted) {
    it->second.bytes.assign(bytes);
    bytes_ += bytes.size();
  }
  ++it->second.puts;
  return d;
}

obrix::Result<std::string, BlobStoreFailure> RunBlobs::read_blob(const Digest& key, std::uint64_t max_len) {
  std::lock_guard lock(mu_);
  auto it = held_.find(key);
  if (it == held_.end()) return obrix::unexpected(BlobStoreFailure{"run content " + key.hex() + " is not held"});
  if (it->second.bytes.size() > max_len)
    return obrix::unexpected(BlobStoreFailure{"run content " + key.hex() + " is larger than " + std::to_string(max_len)});
  return it->second.bytes;
}

void RunBlobs::release(const Digest& key) {
  std::lock_guard lock(mu_);
  auto it = held_.find(key);
  // Two puts of the same 5 bytes give puts 2 and bytes_ 5: the first release lowers the count, the
  // second drops the entry. An unknown key is ignored.
  if (it == held_.end() || --it->second.puts > 0) return;
  bytes_ -= it->second.bytes.size();
  held_.erase(it);
}

std::uint64_t RunBlobs::held_bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace qoz
