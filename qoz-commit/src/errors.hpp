/*
 * Defines flat error values: a kind plus the payload fields of all kinds, of which only those
 * belonging to the current kind carry meaning. Validation, journal and plan failures have small
 * types of their own, and CommitError::from wraps them so that a caller of the commit deals with
 * one error type through CommitResult. Findings of revalidation travel as a list inside a stale
 * error. CommitStep stands apart from the errors: it is the value passed to the on_step callback
 * of CommitEnv and reports progress, not failure.
 */
#pragma once
// The error vocabulary of the durable commit and of recovery, and the named
// durability points of one commit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "qoz-commit/src/host.hpp"
#include "qoz-store/src/records.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/vpath.hpp"

namespace qoz {

struct CommitValidationError {
  enum class Kind : std::uint8_t {
    DiffDigestMismatch = 0,
    ReadSetDigestMismatch = 1,
    WriteSetDigestMismatch = 2,
    RootMutation = 3,
    ReservedPath = 4,
    MissingWritePrecondition = 5,
    MissingParentDependency = 6,
    PreconditionDisagrees = 7,
    AfterStateNotBlobBacked = 8,
    TooManyOperations = 9,
    PathTooLong = 10,
    OperationCountNotEncodable = 11,
  };
  Kind kind = Kind::DiffDigestMismatch;
  std::string path;    // kinds 4 to 8 and 10
  std::string parent;  // MissingParentDependency
  std::uint64_t count = 0, maximum = 0;  // TooManyOperations; PathTooLong's limit in `maximum`

  // Fills only kind and path. For MissingParentDependency, TooManyOperations and PathTooLong the
  // caller must set parent, count or maximum afterwards, or the message shows an empty parent or a
  // limit of 0.
  static CommitValidationError of(Kind k, std::string path = {}) {
    CommitValidationError e;
    e.kind = k;
    e.path = std::move(path);
    return e;
  }
  std::string to_string() const;
};

enum class JournalError : std::uint8_t {
  Io = 0,
  UnknownFormat = 1,
  InvalidRecordLength = 2,
  ChecksumMismatch = 3,
  InvalidSequence = 4,
  UnknownRecordTag = 5,
  InvalidCommitMarker = 6,
};
const char* journal_error_text(JournalError e) noexcept;

enum class PlanError : std::uint8_t {
  Truncated = 0,
  ChecksumMismatch = 1,
  UnknownFormat = 2,
  UnknownTag = 3,
  PathNotUtf8 = 4,
  InvalidPath = 5,
  InvalidNodeState = 6,
  ExceedsBounds = 7,
  TrailingBytes = 8,
};
const char* plan_error_text(PlanError e) noexcept;

// One finding of dependency revalidation.
struct DependencyConflict {
  // Selects which pair below is meaningful: the two states for State, the two digests for Content
  // and Listing.
  enum class Kind : std::uint8_t { State, Content, Listing };
  Kind kind = Kind::State;
  VPath path;
  std::optional<NodeState> expected_state, observed_state;  // State
  Digest expected_digest, actual_digest;                    // Content, Listing
  // Compares every member, including the pair the kind does not use, so unused members should stay
  // at their defaults for equal findings to compare equal.
  friend bool operator==(const DependencyConflict&, const DependencyConflict&) = default;
};

struct CommitError {
  // The numbers are explicit and not contiguous, as 16 is unassigned, so do not index a table by
  // kind or loop over the range as if it were dense.
  enum class Kind : std::uint8_t {
    Validation = 0,
    ReservationPlanMismatch = 1,
    BaseSnapshotMismatch = 2,
    TooManyDependencies = 3,
    PlanTooLarge = 4,
    TransactionWorkspaceExists = 5,
    BlobStoreOverlap = 6,
    Snapshot = 7,
    Store = 8,
    Blob = 9,
    Io = 10,
    Journal = 11,
    Plan = 12,
    Failure = 13,
    Stale = 14,
    VerificationFailed = 15,
    RecoveryRequired = 17,
    RecoveryConflict = 18,
    InvalidRecoveryState = 19,
  };
  Kind kind = Kind::Failure;
  CommitValidationError validation;
  TransactionId id, other;
  // The measured value and its limit, for TooManyDependencies and PlanTooLarge. Validation
  // failures keep their own pair inside validation.
  std::uint64_t count = 0, maximum = 0;
  std::string operation;  // Io, Failure
  std::string text;       // host paths (Io, optionally Failure), blob error text, recovery message
  std::string path2;      // BlobStoreOverlap: workspace host path
  SysError error;         // Io, Failure
  std::optional<SnapshotError> snapshot;
  std::optional<StoreError> store;
  JournalError journal = JournalError::Io;
  PlanError plan = PlanError::Truncated;
  // Filled for Stale only. It keeps every conflict, including several on one path, even though the
  // message shortens the list.
  std::vector<DependencyConflict> conflicts;
  VPath path;  // VerificationFailed
  std::optional<NodeState> expected, observed;
  TransactionState state = TransactionState::Created;

  // The overload is picked by the argument's type, so each wrapped error type maps to exactly one
  // kind.
  static CommitError from(CommitValidationError e);
  static CommitError from(SnapshotError e);
  static CommitError from(StoreError e);
  static CommitError from(JournalError e);
  static CommitError from(PlanError e);
  static CommitError blob(std::string text);
  static CommitError failure(std::string operation, SysError e);
  static CommitError io(std::string operation, std::string host_path, SysError e);
  static CommitError reservation_plan_mismatch(const TransactionId& reservation, const TransactionId& plan);
  static CommitError base_snapshot_mismatch();
  static CommitError too_many_dependencies(std::uint64_t count, std::uint64_t maximum);
  static CommitError plan_too_large(std::uint64_t size, std::uint64_t maximum);
  static CommitError workspace_exists(const TransactionId& id);
  static CommitError blob_store_overlap(std::string blob_path, std::string workspace_path);
  static CommitError stale(std::vector<DependencyConflict> conflicts);
  // ": a, b" naming the conflicting paths of a stale commit (the first eight).
  std::string stale_paths_suffix() const;
  static CommitError verification_failed(VPath path, std::optional<NodeState> expected,
                                         std::optional<NodeState> observed);
  static CommitError recovery_required(const TransactionId& id, std::string message);
  static CommitError recovery_conflict(const TransactionId& id, std::string message);
  static CommitError invalid_recovery_state(const TransactionId& id, TransactionState state);

  std::string to_string() const;
};

// The result type of the commit functions. validate_commit_request returns a bare
// CommitValidationError instead, which has to go through CommitError::from before it fits here.
template <class T>
using CommitResult = obrix::Result<T, CommitError>;

// The durability points of one commit, in order.
struct CommitStep {
  enum class Kind : std::uint8_t {
    PlanSynced = 0,
    StageSynced = 1,
    Revalidated = 2,
    CommitStatePersisted = 3,
    IntentSynced = 4,
    OperationApplied = 5,
    DoneSynced = 6,
    OwnershipMarkersCleared = 7,
    Verified = 8,
    CommitMarkerSynced = 9,
    CommittedStatePersisted = 10,
  };
  Kind kind = Kind::PlanSynced;
  // Stays 0 for the other kinds. Since equality compares it too, IntentSynced with index 0 and
  // with index 1 are different steps, which lets a callback pick out one operation.
  std::uint32_t index = 0;  // IntentSynced, OperationApplied, DoneSynced

  // "PlanSynced", "IntentSynced(3)", ...
  std::string debug() const;
  friend bool operator==(const CommitStep&, const CommitStep&) = default;
};

}  // namespace qoz
