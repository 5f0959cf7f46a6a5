/*
 * Builds commit errors and turns them into readable text. The CommitError factories start from
 * make, which sets the kind, and then fill just the fields that kind uses; to_string later
 * switches on the kind and reads the same fields back. A factory and its case in to_string
 * therefore have to agree on where each value is kept, because one struct serves every kind and
 * some fields change meaning with it. Wrapped errors keep their own value and supply their own
 * wording, while commit steps are named separately for tracing.
 */
#include "qoz-commit/src/errors.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace qoz {

std::string CommitValidationError::to_string() const {
  using K = Kind;
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added. The text relies on the caller having filled the fields its case reads: a
  // missing path, for instance, leaves a gap in the sentence instead of failing.
  switch (kind) {
    case K::DiffDigestMismatch: return "commit diff digest does not match its transaction binding";
    case K::ReadSetDigestMismatch: return "commit read-set digest does not match its transaction binding";
    case K::WriteSetDigestMismatch: return "commit write-set digest does not match its transaction binding";
    case K::RootMutation: return "the workspace root cannot be mutated";
    case K::ReservedPath: return "commit targets reserved QOZ path " + path;
    case K::MissingWritePrecondition: return "diff path " + path + " has no write precondition";
    case K::MissingParentDependency: return "diff path " + path + " has no metadata dependency for parent " + parent;
    case K::PreconditionDisagrees: return "diff before-state and write precondition disagree at " + path;
    case K::AfterStateNotBlobBacked: return "commit after-state at " + path + " is not blob-backed";
    case K::TooManyOperations:
      return "commit has " + std::to_string(count) + " operations; maximum is " + std::to_string(maximum);
    case K::PathTooLong: return "commit path " + path + " exceeds the " + std::to_string(maximum) + "-byte limit";
    case K::OperationCountNotEncodable: return "commit operation count cannot be encoded";
  }
  // Reached only when kind holds a value outside the enumerators above; the caller then gets an
  // empty string.
  return {};
}

// Returns string literals, so the pointer stays valid for the whole program and must not be freed.
// A value outside the enum gives an empty string, never null, which lets to_string build a
// std::string from the result without a check.
const char* journal_error_text(JournalError e) noexcept {
  switch (e) {
    case JournalError::Io: return "commit journal I/O failed";
    case JournalError::UnknownFormat: return "commit journal has an unknown format";
    case JournalError::InvalidRecordLength: return "commit journal record length is invalid";
    case JournalError::ChecksumMismatch: return "commit journal checksum mismatch";
    case JournalError::InvalidSequence: return "commit journal operation sequence is invalid";
    case JournalError::UnknownRecordTag: return "commit journal contains an unknown record tag";
    case JournalError::InvalidCommitMarker: return "commit-complete marker is invalid";
  }
  return "";
}

const char* plan_error_text(PlanError e) noexcept {
  switch (e) {
    case PlanError::Truncated: return "commit plan is truncated";
    case PlanError::ChecksumMismatch: return "commit plan checksum mismatch";
    case PlanError::UnknownFormat: return "commit plan has an unknown format";
    case PlanError::UnknownTag: return "commit plan contains an unknown tag";
    case PlanError::PathNotUtf8: return "commit plan path is not UTF-8";
    case PlanError::InvalidPath: return "commit plan path is invalid";
    case PlanError::InvalidNodeState: return "commit plan node state is invalid";
    case PlanError::ExceedsBounds: return "commit plan exceeds configured bounds";
    case PlanError::TrailingBytes: return "commit plan contains trailing bytes";
  }
  return "";
}

namespace {
// Sets the kind and leaves all other fields at their defaults, so a factory that forgets a field
// yields an empty or zero value in the message. Callers pass the kind explicitly because a
// default-constructed CommitError already claims to be a Failure.
CommitError make(CommitError::Kind k) {
  CommitError e;
  e.kind = k;
  return e;
}
}  // namespace

CommitError CommitError::from(CommitValidationError v) {
  auto e = make(Kind::Validation);
  e.validation = std::move(v);
  return e;
}
CommitError CommitError::from(SnapshotError s) {
  auto e = make(Kind::Snapshot);
  e.snapshot = std::move(s);
  return e;
}
CommitError CommitError::from(StoreError s) {
  auto e = make(Kind::Store);
  e.store = std::move(s);
  return e;
}
// The kind becomes Journal even when the wrapped value is JournalError::Io. CommitError's own Io
// kind is a different case that carries an operation, a host path and a system error, so code that
// tests for Io does not see journal I/O failures.
CommitError CommitError::from(JournalError j) {
  auto e = make(Kind::Journal);
  e.journal = j;
  return e;
}
CommitError CommitError::from(PlanError p) {
  auto e = make(Kind::Plan);
  e.plan = p;
  return e;
}
CommitError CommitError::blob(std::string text) {
  auto e = make(Kind::Blob);
  e.text = std::move(text);
  return e;
}
// Leaves text empty, which to_string takes to mean that no host path is known. A caller that has
// one can set text on the returned error to have it printed.
CommitError CommitError::failure(std::string operation, SysError err) {
  auto e = make(Kind::Failure);
  e.operation = std::move(operation);
  e.error = std::move(err);
  return e;
}
// The host path goes into text, not into path, which is a VPath and belongs to VerificationFailed.
CommitError CommitError::io(std::string operation, std::string host_path, SysError err) {
  auto e = make(Kind::Io);
  e.operation = std::move(operation);
  e.text = std::move(host_path);
  e.error = std::move(err);
  return e;
}
// The argument order matters: the reservation's id is printed first and the plan's second, and
// swapping them would still compile.
CommitError CommitError::reservation_plan_mismatch(const TransactionId& reservation, const TransactionId& plan) {
  auto e = make(Kind::ReservationPlanMismatch);
  e.id = reservation;
  e.other = plan;
  return e;
}
CommitError CommitError::base_snapshot_mismatch() { return make(Kind::BaseSnapshotMismatch); }
CommitError CommitError::too_many_dependencies(std::uint64_t count, std::uint64_t maximum) {
  auto e = make(Kind::TooManyDependencies);
  e.count = count;
  e.maximum = maximum;
  return e;
}
CommitError CommitError::plan_too_large(std::uint64_t size, std::uint64_t maximum) {
  auto e = make(Kind::PlanTooLarge);
  // Here count holds a size in bytes, not a number of items; to_string adds the matching unit.
  e.count = size;
  e.maximum = maximum;
  return e;
}
// The message asks for recovery, but the kind is not RecoveryRequired, so code that decides by
// kind has to handle both.
CommitError CommitError::workspace_exists(const TransactionId& id) {
  auto e = make(Kind::TransactionWorkspaceExists);
  e.id = id;
  return e;
}
CommitError CommitError::blob_store_overlap(std::string blob_path, std::string workspace_path) {
  auto e = make(Kind::BlobStoreOverlap);
  e.text = std::move(blob_path);
  e.path2 = std::move(workspace_path);
  return e;
}
std::string CommitError::stale_paths_suffix() const {
  // The paths another party changed, so a caller can tell what to look at.
  // A path with several conflicting dependencies (read and written, say)
  // is named once, where it first appears.
  constexpr std::size_t kShown = 8;
  // Holds views, not copies, so entries are usable only while the text they refer to lives; the
  // result string copies them before returning. The linear search stays cheap because the list
  // never grows past kShown entries.
  std::vector<std::string_view> named;
  bool more = false;
  for (const DependencyConflict& c : conflicts) {
    const std::string_view p = c.path.text();
    // The duplicate test comes before the limit test, so that once eight paths are listed, another
    // conflict on one of them is skipped and does not claim that more paths exist.
    if (std::find(named.begin(), named.end(), p) != named.end()) continue;
    // Only a ninth distinct path gets here. Exactly eight distinct paths are listed in full with
    // no ellipsis.
    if (named.size() == kShown) {
      more = true;
      break;
    }
    named.push_back(p);
  }
  std::string out;
  for (std::size_t i = 0; i < named.size(); ++i) {
    // The first name is preceded by a colon and later ones by a comma. Conflicts on a, b and a
    // again give ": a, b", and no conflicts give an empty string, so the caller can append the
    // result unconditionally.
    out += i ? ", " : ": ";
    out += named[i];
  }
  if (more) out += ", \u2026";
  return out;
}

CommitError CommitError::stale(std::vector<DependencyConflict> conflicts) {
  auto e = make(Kind::Stale);
  e.conflicts = std::move(conflicts);
  return e;
}
CommitError CommitError::verification_failed(VPath path, std::optional<NodeState> expected,
                                             std::optional<NodeState> observed) {
  auto e = make(Kind::VerificationFailed);
  e.path = std::move(path);
  e.expected = std::move(expected);
  e.observed = std::move(observed);
  return e;
}
// This and recovery_conflict fill the same fields and differ only in kind, which selects the
// wording and is what callers can branch on.
CommitError CommitError::recovery_required(const TransactionId& id, std::string message) {
  auto e = make(Kind::RecoveryRequired);
  e.id = id;
  e.text = std::move(message);
  return e;
}
CommitError CommitError::recovery_conflict(const TransactionId& id, std::string message) {
  auto e = make(Kind::RecoveryConflict);
  e.id = id;
  e.text = std::move(message);
  return e;
}
CommitError CommitError::invalid_recovery_state(const TransactionId& id, TransactionState state) {
  auto e = make(Kind::InvalidRecoveryState);
  e.id = id;
  e.state = state;
  return e;
}

// Host paths pass through lossy_utf8 before they are joined to the message, since a host path need
// not be valid UTF-8. Blob text and recovery messages are inserted as given.
std::string CommitError::to_string() const {
  switch (kind) {
    case Kind::Validation: return validation.to_string();
    case Kind::ReservationPlanMismatch:
      return "commit reservation " + id.hex() + " does not bind plan " + other.hex();
    case Kind::BaseSnapshotMismatch: return "commit reservation and plan bind different base snapshots";
    case Kind::TooManyDependencies:
      return "commit has " + std::to_string(count) + " dependencies; maximum is " + std::to_string(maximum);
    case Kind::PlanTooLarge:
      return "commit plan is " + std::to_string(count) + " bytes; maximum is " + std::to_string(maximum);
    case Kind::TransactionWorkspaceExists:
      return "transaction workspace already exists for " + id.hex() + "; recovery is required";
    case Kind::BlobStoreOverlap:
      return "blob store " + lossy_utf8(text) + " must be disjoint from workspace " + lossy_utf8(path2);
    // The optional is tested first because a CommitError whose kind was set by hand may have no
    // snapshot error inside; the text is then empty instead of dereferencing an unset optional.
    // The store case does the same.
    case Kind::Snapshot: return snapshot ? snapshot->to_string() : std::string();
    case Kind::Store: return store ? store->to_string() : std::string();
    case Kind::Blob: return text;
    case Kind::Io: return operation + " at " + lossy_utf8(text) + ": " + error.to_string();
    case Kind::Journal: return journal_error_text(journal);
    case Kind::Plan: return plan_error_text(plan);
    case Kind::Failure:
      // A host path, when the failing step has one, comes before the system error.
      return operation + ": " + (text.empty() ? std::string() : lossy_utf8(text) + ": ") + error.to_string();
    case Kind::Stale:
      // The number counts every conflict while the suffix names each path once, so the two can
      // differ: conflicts on a, b and a print "(3 conflict(s)): a, b".
      return "commit dependencies are stale (" + std::to_string(conflicts.size()) + " conflict(s))" +
             stale_paths_suffix();
    case Kind::VerificationFailed: return "post-commit verification failed at " + path.text();
    case Kind::RecoveryRequired: return "transaction " + id.hex() + " requires recovery: " + text;
    case Kind::RecoveryConflict: return "transaction " + id.hex() + " recovery conflict: " + text;
    case Kind::InvalidRecoveryState:
      return "transaction " + id.hex() + " has invalid recovery state " + state_display_name(state);
  }
  return {};
}

// Only the three per-operation steps print their index. For the others an index set by mistake
// does not show here, though it still affects equality.
std::string CommitStep::debug() const {
  switch (kind) {
    case Kind::PlanSynced: return "PlanSynced";
    case Kind::StageSynced: return "StageSynced";
    case Kind::Revalidated: return "Revalidated";
    case Kind::CommitStatePersisted: return "CommitStatePersisted";
    case Kind::IntentSynced: return "IntentSynced(" + std::to_string(index) + ")";
    case Kind::OperationApplied: return "OperationApplied(" + std::to_string(index) + ")";
    case Kind::DoneSynced: return "DoneSynced(" + std::to_string(index) + ")";
    case Kind::OwnershipMarkersCleared: return "OwnershipMarkersCleared";
    case Kind::Verified: return "Verified";
    case Kind::CommitMarkerSynced: return "CommitMarkerSynced";
    case Kind::CommittedStatePersisted: return "CommittedStatePersisted";
  }
  return {};
}

}  // namespace qoz
