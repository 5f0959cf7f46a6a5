#pragma once
// Loading the pending artifact of one transaction: the runtime's
// process-local preview map first, else the durable artifact the transaction
// record names, decoded strictly and checked against its own binding.
#include <optional>
#include <string>

#include "obrix-types/src/result.hpp"
#include "qoz-store/src/lib/blob_store.hpp"
#include "qoz-store/src/lib/pending.hpp"
#include "qoz-store/src/persistent/transaction_store.hpp"

namespace qoz {

// What the loader needs of the runtime's preview map: a copy of the entry
// for an id, or nothing; `Poisoned` when its lock was poisoned.
class PreviewLookup {
 public:
  struct Poisoned {};
  virtual ~PreviewLookup() = default;
  virtual obrix::Result<std::optional<PendingArtifact>, Poisoned> find(const TransactionId& id) const = 0;
};

struct PendingLoadError {
  enum class Kind : std::uint8_t { PendingLockPoisoned, Store, NoPendingArtifact, Blob, PendingArtifact, Mismatch };
  Kind kind = Kind::PendingLockPoisoned;
  StoreError store;
  BlobError blob;
  PendingArtifactError artifact;
  TransactionId requested;
  TransactionId derived;

  std::string to_string() const;
};

struct PendingSources {
  const PreviewLookup* previews = nullptr;  // none: no preview map
  TransactionStore* store = nullptr;
  const FileBlobStore* blobs = nullptr;
  PendingArtifactLimits limits;
};

obrix::Result<PendingArtifact, PendingLoadError> decode_pending_artifact(const PendingSources& sources,
                                                                         const TransactionId& id);

}  // namespace qoz
