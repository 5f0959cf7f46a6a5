#pragma once
// The contents one run writes and reads, held in memory for that run only:
// nothing of it is flushed or kept once the run ends. A version a later
// write of the same path replaced is released at once. Only the contents of
// the final state are made durable, in the shared blob store, when the
// transaction is stored.
#include <map>
#include <mutex>

#include "qoz-vfs/src/blob_store.hpp"

namespace qoz {

class RunBlobs final : public BlobStore {
 public:
  obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) override;
  obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t max_len) override;
  void release(const Digest& key) override;
  std::uint64_t held_bytes() const;

 private:
  struct Held {
    std::string bytes;
    std::uint64_t puts = 0;
  };
  mutable std::mutex mu_;
  std::map<Digest, Held> held_;
  std::uint64_t bytes_ = 0;
};

}  // namespace qoz
