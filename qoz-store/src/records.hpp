#pragma once
// Transaction lifecycle vocabulary: states and their transition table, the
// approval grant, the stored record with its invariants, and the store's
// error type.
#include <cstdint>
#include <optional>
#include <string>

#include "obrix-types/src/result.hpp"
#include "qoz-commit/src/host.hpp"
#include "qoz-vfs/src/digest.hpp"

namespace qoz {

enum class TransactionState : std::uint8_t {
  Created = 0,
  Running = 1,
  VirtualComplete = 2,
  Denied = 3,
  AutoApproved = 4,
  PendingApproval = 5,
  Approved = 6,
  Reserved = 7,
  Revalidating = 8,
  Committing = 9,
  Committed = 10,
  Stale = 11,
  Expired = 12,
  RecoveryRequired = 13,
  Failed = 14,
};

const char* state_display_name(TransactionState s) noexcept;
const char* state_python_name(TransactionState s) noexcept;
bool can_transition(TransactionState from, TransactionState to) noexcept;
// Persisted form: number plus one.
inline std::uint8_t state_tag(TransactionState s) noexcept { return static_cast<std::uint8_t>(s) + 1; }
std::optional<TransactionState> state_from_tag(std::uint8_t tag) noexcept;

struct ApprovalGrant {
  Digest digest;
  TransactionId transaction;
  Digest principal_digest;
  std::uint64_t issued_at_unix_ms = 0;
  std::uint64_t expires_at_unix_ms = 0;

  // A grant with its digest ("approval-v1") computed from the other fields.
  static ApprovalGrant make(const TransactionId& transaction, const Digest& principal,
                            std::uint64_t issued_at_unix_ms, std::uint64_t expires_at_unix_ms) noexcept;
  friend bool operator==(const ApprovalGrant&, const ApprovalGrant&) = default;
};

struct TransactionRecord {
  TransactionId transaction;
  Digest base_snapshot;
  TransactionState state = TransactionState::Created;
  std::optional<Digest> artifact;
  std::optional<ApprovalGrant> approval;
  friend bool operator==(const TransactionRecord&, const TransactionRecord&) = default;
};

// The reason text of the first record invariant the record breaks, or null.
const char* record_invariant_violation(const TransactionRecord& r) noexcept;

struct StoreError {
  enum class Kind : std::uint8_t {
    DuplicateTransaction,
    UnknownTransaction,
    StateConflict,
    InvalidTransition,
    ApprovalBindingMismatch,
    MissingApprovalGrant,
    ApprovalExpired,
    NotReservable,
    Io,
    Corrupt,
    LogTooLarge,
    TooManyRecords,
    LockPoisoned,
  };

  Kind kind = Kind::LockPoisoned;
  TransactionId id;     // the transaction (the requested one for a binding mismatch)
  TransactionId other;  // the transaction a grant covers
  TransactionState expected = TransactionState::Created;  // also the from-state
  TransactionState actual = TransactionState::Created;    // also the to-state
  std::uint64_t a = 0;  // byte offset, expiry, bytes or records
  std::uint64_t b = 0;  // observed time or maximum
  const char* text = "";      // Io operation or Corrupt reason (static)
  const char* category = "";  // Io error category (static)

  static StoreError duplicate(const TransactionId& id);
  static StoreError unknown(const TransactionId& id);
  static StoreError state_conflict(const TransactionId& id, TransactionState expected, TransactionState actual);
  static StoreError invalid_transition(TransactionState from, TransactionState to);
  static StoreError binding_mismatch(const TransactionId& requested, const TransactionId& covered);
  static StoreError missing_grant(const TransactionId& id);
  static StoreError approval_expired(const TransactionId& id, std::uint64_t expiry, std::uint64_t observed);
  static StoreError not_reservable(const TransactionId& id, TransactionState state);
  static StoreError io(const char* operation, const char* category);
  // The category of a host error (the errno itself is never kept).
  static StoreError io(const char* operation, const SysError& error) { return io(operation, error_category(error)); }
  static StoreError corrupt(std::uint64_t offset, const char* reason);
  static StoreError log_too_large(std::uint64_t bytes, std::uint64_t maximum);
  static StoreError too_many_records(std::uint64_t records, std::uint64_t maximum);
  static StoreError lock_poisoned();

  std::string to_string() const;
};

template <class T>
using StoreResult = obrix::Result<T, StoreError>;

}  // namespace qoz
