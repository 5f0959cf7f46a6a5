/*
 * Turns a decided run into stored state. store_outcome first asks existing whether the transaction
 * is already known, as a held preview or as a store record, and if so reports that state. A new
 * denied transaction is just a record; the others go through bind_and_store, which copies the
 * run's contents into the shared blob store under the shared blob lock, then either holds the
 * preview in this process or inserts a record pointing at the encoded artifact. An insert that
 * loses to an identical run comes back as a duplicate error and leads to existing again.
 */
#include "qoz-runtime/src/store_outcome.hpp"

#include "qoz-runtime/src/blob_retention.hpp"

namespace qoz {

namespace {
using obrix::unexpected;
using TS = TransactionState;

// One clock reading closes both spans, so total_ns and bind_and_store_ns end at the same instant.
void finish_times(RunReceipt& r, SteadyClock::time_point bind_start, SteadyClock::time_point run_start) {
  const auto now = SteadyClock::now();
  r.bind_and_store_ns = ns_between(bind_start, now);
  r.total_ns = ns_between(run_start, now);
}

bool in_flight(TS s) {
  return s == TS::Reserved || s == TS::Revalidating || s == TS::Committing || s == TS::RecoveryRequired;
}

// The outcome of a re-run whose transaction exists already, or nothing
// when it does not.
std::optional<NativeResult<StoredOutcome>> existing(RuntimeCore& core, const RunReceipt& fresh, bool diff_empty,
                                                    const StoreInputs& in) {
  // Held previews are asked first; they live in core.previews and have no store record of their
  // own from bind_and_store.
  const TransactionId& id = fresh.transaction;
  auto report = [&](TS state) -> NativeResult<StoredOutcome> {
    // With an empty diff a committed transaction is reported like any other state; with entries
    // the re-run is an error.
    if (state == TS::Committed && !diff_empty) return unexpected(native_error(NativeError::AlreadyCommitted{id}));
    // An automatic run whose identical transaction waits approved commits it.
    StoredOutcome out{fresh, in.mode == RunMode::Auto && state == TS::AutoApproved};
    out.receipt.state = state;
    finish_times(out.receipt, in.bind_start, in.run_start);
    return out;
  };
  if (auto held = core.previews.state(id)) return report(*held);
  auto rec = core.store->get(id);
  if (rec && in_flight(rec->state)) {
    // An identical run is committing this very transaction: its commit holds
    // the workspace lock until it ends. Waiting for the lock (and settling a
    // commit that died holding it, as an open would) leaves a state this
    // call can report; an in-flight one is never returned.
    auto lock = core.workspace.lock->lock_exclusive();
    if (!lock)
      return NativeResult<StoredOutcome>(
          unexpected(native_error(CommitError::failure("acquire exclusive workspace lock", std::move(lock).error()))));
    // Recovery runs while the exclusive lock is held, and the record is read again under it
    // because settling may have changed the state. The lock ends with this block.
    auto settled = recover_workspace_locked(RecoveryEnv{core.workspace, *core.store, core.config.commit_limits});
    if (!settled) return NativeResult<StoredOutcome>(unexpected(native_error(std::move(settled).error())));
    rec = core.store->get(id);
  }
  if (rec) return report(rec->state);
  // Just this error means the transaction is new. Any other store error is passed on, so a failed
  // read is not mistaken for permission to store.
  if (rec.error().kind == StoreError::Kind::UnknownTransaction) return std::nullopt;
  return NativeResult<StoredOutcome>(unexpected(native_error(std::move(rec).error())));
}

bool duplicate(const NativeError& e) {
  if (const auto* s = e.as<StoreError>()) return s->kind == StoreError::Kind::DuplicateTransaction;
  return e.kind() == NativeError::Kind::PendingArtifactExists;
}
}  // namespace

StoredDecision record_from_decision(const TransactionId& id, const Digest& base, PolicyDecision decision) {
  StoredDecision out;
  out.record.transaction = id;
  out.record.base_snapshot = base;
  if (decision.denied()) {
    out.record.state = TS::Denied;
  } else if (decision.tag == PolicyDecision::Tag::AutoApproved) {
    // Replaced by a fresh decision with the tag alone, so other fields fall back to their
    // defaults; denied and pending decisions are stored whole.
    decision = PolicyDecision{};
    decision.tag = PolicyDecision::Tag::AutoApproved;
    out.record.state = TS::AutoApproved;
  } else {
    out.record.state = TS::PendingApproval;
  }
  out.decision = std::move(decision);
  return out;
}

NativeResult<RunReceipt> bind_and_store(RuntimeCore& core, TransactionRecord record, PendingArtifact artifact,
                                        RunMode mode, SteadyClock::time_point bind_start,
                                        SteadyClock::time_point run_start, BlobStore* contents) {
  // Encoding comes before the lock and the first write, so an artifact that cannot be encoded
  // leaves nothing behind in the blob store.
  auto encoded = encode_pending_artifact(artifact, core.artifact_limits);
  if (!encoded) return unexpected(native_error(std::move(encoded).error()));
  // Held until the record is stored: no release may remove what it is about
  // to reference.
  auto lock = core.blob_lock->lock_shared();
  if (!lock) return unexpected(native_error(BlobError::io("acquire blob lock", core.blobs->root_path(), std::move(lock).error())));
  if (contents)
    for (const auto& d : installed_contents(artifact.diff)) {
      // The maximum length switches the size check off: for RunBlobs the read can then fail only
      // because the content is not held.
      auto bytes = contents->read_blob(d, UINT64_MAX);
      if (!bytes)
        return unexpected(native_error(BlobError::io("keep run content", core.blobs->root_path(),
                                                     SysError::invalid_data(bytes.error().message))));
      if (auto put = put_blob(*core.blobs, *bytes); !put) return unexpected(native_error(std::move(put).error()));
    }

  // A preview that still needs approval does not stop here; it takes the durable path below.
  if (mode == RunMode::Preview && record.state == TS::AutoApproved) {
    const std::uint64_t length = encoded->size();
    RunReceipt receipt = run_receipt_of(artifact.receipt);
    finish_times(receipt, bind_start, run_start);
    artifact.receipt.timings.bind_and_store_ns = receipt.bind_and_store_ns;
    artifact.receipt.timings.total_ns = receipt.total_ns;
    // Computed while the artifact is whole, since the insert below moves it away; the key is
    // needed again to undo that insert.
    const TransactionId key = transaction_digest(artifact.binding);
    encoded->clear();
    if (auto r = core.previews.insert(key, std::move(artifact), length, core.config.pending_limits); !r)
      return unexpected(std::move(r).error());
    // Still under the shared blob lock: no sweep runs between the contents
    // being written and their hold being known.
    if (auto h = publish_held_contents(core); !h) {
      // Without a published hold, a sweep could remove contents this preview refers to, so the
      // preview is taken back out.
      core.previews.remove(key);
      return unexpected(native_error(BlobError::io("record held preview contents", core.data_directory.child_path("holds"),
                                                   std::move(h).error())));
    }
    return receipt;
  }

  // The artifact goes in before the record that names its digest. If the insert fails, what
  // remains is a blob without a record, not a record without its blob.
  auto blob = put_blob(*core.blobs, *encoded);
  if (!blob) return unexpected(native_error(std::move(blob).error()));
  record.artifact = *blob;
  if (auto r = core.store->insert(record); !r) return unexpected(native_error(std::move(r).error()));
  // The artifact was encoded before these times were taken, so the final values are in the
  // returned receipt and not in the stored bytes.
  RunReceipt receipt = run_receipt_of(artifact.receipt);
  finish_times(receipt, bind_start, run_start);
  return receipt;
}

NativeResult<StoredOutcome> store_outcome(RuntimeCore& core, TransactionRecord record, RunReceipt receipt,
                                          StoreInputs in) {
  // Read now because in.diff is moved into the artifact below, while the duplicate path still
  // needs the answer.
  const bool diff_empty = in.diff.entries.empty();
  if (auto e = existing(core, receipt, diff_empty, in)) return std::move(*e);

  if (record.state == TS::Denied) {
    if (auto r = core.store->insert(record); !r) {
      NativeError err = native_error(std::move(r).error());
      if (duplicate(err))
        if (auto e = existing(core, receipt, diff_empty, in)) return std::move(*e);
      return unexpected(std::move(err));
    }
    finish_times(receipt, in.bind_start, in.run_start);
    return StoredOutcome{std::move(receipt), false};
  }

  const TS state = record.state;
  PendingArtifact artifact;
  artifact.receipt = pending_receipt_of(receipt);
  artifact.diff = std::move(in.diff);
  artifact.read_set = in.reads;
  artifact.write_set = in.writes;
  artifact.binding = in.binding;
  auto stored = bind_and_store(core, std::move(record), std::move(artifact), in.mode, in.bind_start, in.run_start,
                               in.contents.get());
  // bind_and_store has returned and dropped its shared blob lock, so existing can wait for the
  // workspace lock without holding it.
  if (!stored) {
    // Lost a race with an identical run: report what that run stored.
    if (duplicate(stored.error()))
      if (auto e = existing(core, receipt, diff_empty, in)) return std::move(*e);
    return unexpected(std::move(stored).error());
  }
  // Uses the state saved before `record` was moved. Under PREVIEW this is false even for an
  // approved outcome.
  const bool commit_now = in.mode == RunMode::Auto && state == TS::AutoApproved;
  return StoredOutcome{std::move(stored).value(), commit_now};
}

}  // namespace qoz
