#pragma once
// The live runtime and its process-local preview map (internal to the core).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "qoz-commit/src/runtime_dir.hpp"
#include "qoz-obrix/src/worker.hpp"
#include "qoz-runtime/src/preview_holds.hpp"
#include "qoz-runtime/src/runtime.hpp"
#include "qoz-store/src/lib/blob_store.hpp"
#include "qoz-store/src/lib/pending_load.hpp"
#include "qoz-store/src/persistent/transaction_store.hpp"

namespace qoz {

// a + b, saturating at the largest value.
inline std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Automatically approved previews, held only in this process. Every
// operation keeps the map consistent when it throws (std::map gives the
// strong guarantee), so the lock is never left poisoned and a failure while
// it was held cannot make the runtime unusable.
class PreviewStore final : public PreviewLookup {
 public:
  struct Entry {
    PendingArtifact artifact;
    std::uint64_t encoded_bytes = 0;
  };

  // Capacity check, duplicate check and insert under the lock.
  NativeResult<void> insert(const TransactionId& id, PendingArtifact artifact, std::uint64_t encoded_bytes,
                            const PendingLimits& limits);
  // True when an entry was removed.
  bool remove(const TransactionId& id);
  std::optional<PendingArtifact> get(const TransactionId& id) const;
  // The state of a held entry (AutoApproved, or Approved after an approval).
  std::optional<TransactionState> state(const TransactionId& id) const;
  // Records a new state for a held entry; false when none is held.
  bool set_state(const TransactionId& id, TransactionState state);
  std::uint64_t entries() const;
  std::uint64_t encoded_bytes() const;
  // The contents the held previews would install.
  std::set<Digest> held_contents() const;

  obrix::Result<std::optional<PendingArtifact>, Poisoned> find(const TransactionId& id) const override;

 private:
  mutable std::mutex mu_;
  std::map<TransactionId, Entry> map_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

class RuntimeCore {
 public:
  RuntimeConfig config;
  WorkspaceHandles workspace;
  PinnedDirectory data_directory;
  FileBlobStoreHandle blobs;
  // Shared while blobs are made durable until their record is stored,
  // exclusive while unneeded ones are removed (blob_retention.hpp).
  std::shared_ptr<ProcessFileLock> blob_lock;
  RecoverySummary startup_recovery;
  std::shared_ptr<TransactionStore> store;
  std::unique_ptr<WorkerEngine> worker;
  PreviewStore previews;
  // Publishes the held previews' contents to other runtimes' sweeps.
  PreviewHolds holds;
  PendingArtifactLimits artifact_limits;
};

PendingArtifactLimits artifact_limits_of(const PendingLimits& limits);

}  // namespace qoz
