// The entry points after a run: commit (with the loading of the pending
// artifact through the preview map), approve, discard a preview, recover.
#include "qoz-commit/src/committer.hpp"
#include "qoz-runtime/src/blob_retention.hpp"
#include "qoz-runtime/src/pipeline.hpp"

namespace qoz {

namespace {
using obrix::unexpected;
using TS = TransactionState;

// Picks the payload that matches the load error's kind, so a store or blob failure reaches the
// caller with its own detail. The mismatch case carries both ids: the one asked for first, then
// the one the decoded artifact leads to.
NativeError from_load_error(PendingLoadError e) {
  using K = PendingLoadError::Kind;
  switch (e.kind) {
    case K::PendingLockPoisoned: return native_error(NativeError::PendingLockPoisoned{});
    case K::Store: return native_error(std::move(e.store));
    case K::NoPendingArtifact: return native_error(NativeError::NoPendingArtifact{e.requested});
    case K::Blob: return native_error(std::move(e.blob));
    case K::PendingArtifact: return native_error(std::move(e.artifact));
    case K::Mismatch: return native_error(NativeError::PendingArtifactMismatch{e.requested, e.derived});
  }
  // Reached only when kind holds none of the values above; without a return here control would run
  // off the end of a non-void function.
  return native_error(std::move(e.artifact));
}

// A validation failure is unwrapped, so one found inside commit_transaction looks the same to
// callers as one commit_pending gets from validate_commit_request. After that commit_kind() gives
// nullopt for it.
NativeError from_commit_error(CommitError e) {
  if (e.kind == CommitError::Kind::Validation) return native_error(std::move(e.validation));
  return native_error(std::move(e));
}

struct Loaded {
  PendingArtifact artifact;
  // True when the artifact came from the preview map: commit_pending must then store a record
  // before committing and drops the held entry after success.
  bool preview = false;
};

// The pending artifact: the process-local preview first, then the durable
// artifact the store's record names, checked against its binding.
NativeResult<Loaded> load_pending(RuntimeCore& core, const TransactionId& id) {
  Loaded out;
  if (auto held = core.previews.get(id)) {
    // The id is derived again from the binding, so an entry filed under an id that its binding
    // does not hash to is refused, not committed.
    if (transaction_digest(held->binding) != id)
      return unexpected(native_error(NativeError::PendingArtifactMismatch{id, transaction_digest(held->binding)}));
    // The map hands out a copy, so moving from it leaves the entry held; a commit that fails later
    // can be tried again with the same id.
    out.artifact = std::move(*held);
    out.preview = true;
    return out;
  }
  PendingSources sources{nullptr, core.store.get(), core.blobs.get(), core.artifact_limits};
  auto a = decode_pending_artifact(sources, id);
  if (!a) return unexpected(from_load_error(std::move(a).error()));
  out.artifact = std::move(a).value();
  return out;
}

// A held preview becomes durable before it is committed: the commit works
// on the store's record and reservation like any other.
NativeResult<void> make_durable(RuntimeCore& core, const PendingArtifact& artifact, TS state) {
  // Encoded before the lock is taken, so an artifact over the limits fails with nothing written.
  auto encoded = encode_pending_artifact(artifact, core.artifact_limits);
  if (!encoded) return unexpected(native_error(std::move(encoded).error()));
  // Held until return, across both put_blob and the insert. A sweep running between the two would
  // see a blob that no record names and remove it.
  auto lock = core.blob_lock->lock_shared();
  if (!lock) return unexpected(native_error(BlobError::io("acquire blob lock", core.blobs->root_path(), std::move(lock).error())));
  auto blob = put_blob(*core.blobs, *encoded);
  if (!blob) return unexpected(native_error(std::move(blob).error()));
  TransactionRecord record;
  record.transaction = transaction_digest(artifact.binding);
  record.base_snapshot = artifact.binding.base_snapshot;
  record.state = state;
  record.artifact = *blob;
  // A duplicate is accepted because a preview stays held when its commit fails: the next attempt
  // comes through here again and finds its record already stored.
  if (auto r = core.store->insert(record); !r && r.error().kind != StoreError::Kind::DuplicateTransaction)
    return unexpected(native_error(std::move(r).error()));
  return {};
}
}  // namespace

// Commits a pending transaction in a fixed order: load, check, store a record if it was only a
// preview, commit, release contents, build the receipt. The checks come before make_durable, so a
// request they refuse leaves no new record or blob behind.
NativeResult<RunReceipt> commit_pending(const RuntimeHandle& handle, const TransactionId& id, std::uint64_t now) {
  obrix::invariant(handle != nullptr, "a commit needs an open runtime");
  RuntimeCore& core = *handle;
  auto loaded = load_pending(core, id);
  if (!loaded) return unexpected(std::move(loaded).error());
  PendingArtifact& artifact = loaded->artifact;
  if (auto p = check_projection(core, artifact.receipt.result); !p) return unexpected(std::move(p).error());

  CommitRequest request{artifact.binding, artifact.diff.digest, artifact.diff.entries, artifact.read_set,
                        artifact.write_set};
  if (auto v = validate_commit_request(request); !v) return unexpected(native_error(std::move(v).error()));
  if (loaded->preview)
    if (auto d = make_durable(core, artifact, artifact.receipt.state); !d) return unexpected(std::move(d).error());

  CommitEnv env{core.workspace, *core.store, *core.blobs, core.blobs->root_path(), core.config.commit_limits,
                commit_step_hook()};
  // The outcome is not returned at once on failure, because the release below has to run either
  // way. That call reads the stored state again and does nothing while the transaction can still
  // commit, so a failure that leaves it retryable keeps its contents.
  auto outcome = commit_transaction(env, request, now);
  // A committed preview is no longer held, so its contents can go with it.
  if (outcome && loaded->preview) core.previews.remove(id);
  // Committed, stale, failed or expired: its contents are no longer needed.
  release_transaction_contents(core, id, artifact);
  if (!outcome) return unexpected(from_commit_error(std::move(outcome).error()));

  // Starts from the receipt saved with the artifact at the end of the run; only the state, the
  // commit summary and the times are replaced.
  RunReceipt receipt = run_receipt_of(artifact.receipt);
  receipt.state = TS::Committed;
  receipt.commit = CommitSummary{outcome->operations, outcome->verified, outcome->cleanup_pending};
  receipt.commit_ns = outcome->commit_ns;
  // Saturates instead of wrapping: 700 + 300 gives 1000, but with a commit_ns of 300 a total above
  // UINT64_MAX - 300 becomes UINT64_MAX. It reads receipt.commit_ns, so that must be set first.
  receipt.total_ns = receipt.total_ns > UINT64_MAX - receipt.commit_ns ? UINT64_MAX : receipt.total_ns + receipt.commit_ns;
  return receipt;
}

NativeResult<TransactionState> approve_transaction(const RuntimeHandle& handle, const TransactionId& id,
                                                   std::string_view principal, std::uint64_t issued,
                                                   std::uint64_t expires) {
  obrix::invariant(handle != nullptr, "an approval needs an open runtime");
  RuntimeCore& core = *handle;
  const Digest who = principal_digest(principal);
  // Loaded only as a check and then dropped: no grant is recorded for an artifact that is absent,
  // unreadable or bound to another id.
  if (auto loaded = load_pending(core, id); !loaded) return unexpected(std::move(loaded).error());
  // The window must not be empty: issued 100 with expires 100 is refused, expires 101 passes.
  if (!(issued < expires)) return unexpected(native_error(NativeError::ApprovalWindow{issued, expires}));
  auto record = core.store->approve(id, ApprovalGrant::make(id, who, issued, expires));
  if (!record) return unexpected(native_error(std::move(record).error()));
  // The held copy follows only after the store has accepted the grant, so it never shows an
  // approval the store refused. With no held entry this returns false, which is fine for a durable
  // artifact.
  core.previews.set_state(id, TS::Approved);
  return record->state;
}

NativeResult<bool> discard_preview(const RuntimeHandle& handle, const TransactionId& id) {
  obrix::invariant(handle != nullptr, "discarding a preview needs an open runtime");
  auto held = handle->previews.get(id);
  // Another caller can remove the entry between get and remove; only the one whose remove succeeds
  // goes on to release the contents, the other gets false. The copy in held keeps the diff
  // readable once the entry is gone.
  if (!held || !handle->previews.remove(id)) return false;
  // Its contents go at once unless another record or held preview needs them.
  release_discarded_preview(*handle, *held);
  return true;
}

NativeResult<RecoverySummary> recover_runtime(const RuntimeHandle& handle) {
  obrix::invariant(handle != nullptr, "recovery needs an open runtime");
  RuntimeCore& core = *handle;
  auto summary = recover_workspace(RecoveryEnv{core.workspace, *core.store, core.config.commit_limits});
  if (!summary) return unexpected(native_error(std::move(summary).error()));
  return std::move(summary).value();
}

namespace detail {
// Gives nullopt both when recovery succeeded and when there is no runtime to recover, so a value
// always means that recovery itself failed. Being noexcept, it must catch everything, since an
// escaping exception would end the process.
std::optional<NativeError> recover_after_failure(const RuntimeHandle& core) noexcept {
  try {
    if (!core) return std::nullopt;
    auto r = recover_runtime(core);
    if (r) return std::nullopt;
    return std::move(r).error();
  } catch (const std::exception& e) {
    // Building this error copies e.what() into a string and can itself throw, for instance when
    // memory is short; the inner catch then falls back to a plain ENOMEM error.
    try {
      return native_error(CommitError::failure("recover after a contained failure",
                                               SysError::custom(SysError::Kind::Other, e.what())));
    } catch (...) {
      return io_error("recover", "", SysError::os(ENOMEM));
    }
  } catch (...) {
    return io_error("recover", "", SysError::os(ENOMEM));
  }
}
}  // namespace detail

}  // namespace qoz
