/*
 * Turns a transaction id into its pending artifact. A hit in the preview map is returned at once,
 * so it skips the store read, the digest comparison and the id check that a durable artifact goes
 * through. On the durable path the record names a blob, the blob is decoded, and the receipt is
 * refilled from the parts just checked. A failed step leaves its own error in PendingLoadError,
 * whose kind picks the text to_string gives.
 */
#include "qoz-store/src/lib/pending_load.hpp"

#include <fmt/format.h>

namespace qoz {

std::string PendingLoadError::to_string() const {
  switch (kind) {
    case Kind::PendingLockPoisoned: return "pending artifact lock was poisoned";
    case Kind::Store: return store.to_string();
    case Kind::NoPendingArtifact: return fmt::format("no durable pending artifact for transaction {}", requested.hex());
    case Kind::Blob: return blob.to_string();
    case Kind::PendingArtifact: return artifact.to_string();
    case Kind::Mismatch:
      return fmt::format("pending artifact for {} decodes to transaction {}", requested.hex(), derived.hex());
  }
  return "pending artifact error";
}

obrix::Result<PendingArtifact, PendingLoadError> decode_pending_artifact(const PendingSources& src,
                                                                         const TransactionId& id) {
  PendingLoadError err;
  err.requested = id;
  // Moves err out, so a step's detail must be stored in err before this is called, and err must
  // not be read afterwards.
  auto fail = [&](PendingLoadError::Kind k) {
    err.kind = k;
    return obrix::unexpected(std::move(err));
  };

  if (src.previews) {
    auto hit = src.previews->find(id);
    if (!hit) return fail(PendingLoadError::Kind::PendingLockPoisoned);
    if (*hit) return std::move(**hit);
  }

  auto record = src.store->get(id);
  if (!record) {
    err.store = std::move(record).error();
    return fail(PendingLoadError::Kind::Store);
  }
  if (!record->artifact) return fail(PendingLoadError::Kind::NoPendingArtifact);

  auto bytes = read_blob(*src.blobs, *record->artifact, src.limits.max_artifact_bytes);
  if (!bytes) {
    err.blob = std::move(bytes).error();
    return fail(PendingLoadError::Kind::Blob);
  }
  auto decoded = decode_pending_artifact_bytes(*bytes, src.limits);
  if (!decoded) {
    err.artifact = std::move(decoded).error();
    return fail(PendingLoadError::Kind::PendingArtifact);
  }
  PendingArtifact a = std::move(decoded->artifact);
  const bool full_detail = decoded->full_receipt_detail;

  if (a.diff.digest != a.binding.diff || digest_read_set(a.read_set) != a.binding.read_set ||
      digest_write_set(a.write_set) != a.binding.write_set) {
    err.artifact = PendingArtifactError::binding_mismatch();
    return fail(PendingLoadError::Kind::PendingArtifact);
  }

  auto& r = a.receipt;
  if (full_detail) r.diff = a.diff.entries;
  // Derived from the binding, diff and record, so whatever the decoded receipt held in these
  // fields is overwritten.
  r.transaction = transaction_digest(a.binding);
  r.base_snapshot = a.binding.base_snapshot;
  r.diff_digest = a.diff.digest;
  r.diff_entries = a.diff.entries.size();
  r.state = record->state;

  // The id is computed again from the binding, so a blob whose contents belong to another
  // transaction fails here even when its own digests agree.
  if (r.transaction != id || a.binding.base_snapshot != record->base_snapshot) {
    err.derived = r.transaction;
    return fail(PendingLoadError::Kind::Mismatch);
  }
  return a;
}

}  // namespace qoz
