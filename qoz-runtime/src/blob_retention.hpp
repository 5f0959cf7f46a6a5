#pragma once
// What the blob store keeps. A blob is kept while a record can still need
// it: every record's pending artifact, and the contents a transaction would
// install while it can still be committed (AutoApproved, PendingApproval,
// Approved, Reserved, Revalidating, Committing, RecoveryRequired). Once a
// transaction is Committed (its contents are in the workspace), Stale,
// Expired, Failed or Denied, its contents are released unless another such
// transaction installs the same bytes, and while a held preview of any open
// runtime would install them (preview_holds.hpp). Writers that make blobs durable hold
// the blob lock shared until their record is stored; releases hold it
// exclusively, so a blob about to be referenced is never removed.
#include "qoz-runtime/src/core.hpp"

namespace qoz {

// The after-state contents of a diff (files and links).
std::vector<Digest> installed_contents(const Diff& diff);

// Releases the contents of a transaction that can no longer be committed.
// Failures are ignored: a blob left behind is removed by the next sweep.
void release_transaction_contents(RuntimeCore& core, const TransactionId& id, const PendingArtifact& artifact);

// Removes the contents of a discarded preview that nothing else needs.
void release_discarded_preview(RuntimeCore& core, const PendingArtifact& artifact);

// Makes this runtime's held previews' contents known to every sweep; the
// caller holds the blob lock (shared or exclusive).
SysResult<void> publish_held_contents(RuntimeCore& core);

// At open: removes every blob no record and no held preview (of any open
// runtime) can need, and the temporary files writers left behind when they
// died.
void sweep_blob_store(RuntimeCore& core);

}  // namespace qoz
