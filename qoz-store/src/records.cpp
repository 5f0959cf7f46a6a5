/*
 * Maps lifecycle states to names, persisted tags and permitted moves, builds approval grants,
 * checks a record's approval against its state, and builds and prints the store's errors. The name
 * and transition tables are both indexed by the numeric value of the state, so reordering or
 * inserting a state means changing the tables with it. The error builders start from a default
 * error and fill just the fields their kind uses. The printing code reads those same fields back,
 * so a builder and its message have to change together.
 */
#include "qoz-store/src/records.hpp"

#include <cstring>
#include <fmt/format.h>

#include "obrix-types/src/bytes_io.hpp"

namespace qoz {

namespace {

// Both strings are literals with static lifetime, so the pointers handed out stay valid and
// callers must not free them.
struct StateNames {
  const char* display;
  const char* python;
};

// Row order is the enum's numeric order: Reserved is 7, so its names sit in the eighth row. A
// misplaced row compiles but puts wrong names into error messages.
constexpr StateNames kStateNames[15] = {
    {"Created", "created"},
    {"Running", "running"},
    {"VirtualComplete", "virtual_complete"},
    {"Denied", "denied"},
    {"AutoApproved", "auto_approved"},
    {"PendingApproval", "pending_approval"},
    {"Approved", "approved"},
    {"Reserved", "reserved"},
    {"Revalidating", "revalidating"},
    {"Committing", "committing"},
    {"Committed", "committed"},
    {"Stale", "stale"},
    {"Expired", "expired"},
    {"RecoveryRequired", "recovery_required"},
    {"Failed", "failed"},
};

// State n becomes bit n. The highest state, Failed, is 14 and gives 0x4000, so a 16-bit set has
// room for one more state before the type must grow.
constexpr std::uint16_t bit(TransactionState s) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(s)); }

using S = TransactionState;
// Allowed targets per from-state, as a bit set over state numbers.
constexpr std::uint16_t kTransitions[15] = {
    /* Created */ bit(S::Running),
    /* Running */ static_cast<std::uint16_t>(bit(S::VirtualComplete) | bit(S::Failed)),
    /* VirtualComplete */
    static_cast<std::uint16_t>(bit(S::Denied) | bit(S::AutoApproved) | bit(S::PendingApproval) | bit(S::Failed)),
    /* Denied */ 0,
    /* AutoApproved */ bit(S::Reserved),
    /* PendingApproval */
    static_cast<std::uint16_t>(bit(S::Denied) | bit(S::Approved) | bit(S::Expired) | bit(S::Failed)),
    /* Approved */ static_cast<std::uint16_t>(bit(S::Reserved) | bit(S::Expired)),
    /* Reserved */ static_cast<std::uint16_t>(bit(S::Revalidating) | bit(S::Failed)),
    /* Revalidating */ static_cast<std::uint16_t>(bit(S::Committing) | bit(S::Stale) | bit(S::Failed)),
    /* Committing */ static_cast<std::uint16_t>(bit(S::Committed) | bit(S::RecoveryRequired)),
    /* Committed */ 0,
    /* Stale */ 0,
    /* Expired */ 0,
    /* RecoveryRequired */ static_cast<std::uint16_t>(bit(S::Committed) | bit(S::Failed)),
    /* Failed */ 0,
};

// A number outside the enum falls back to row 0, so naming a bad state yields "Created" instead of
// reading past the table.
unsigned index(TransactionState s) noexcept {
  auto i = static_cast<unsigned>(s);
  return i < 15 ? i : 0;
}

}  // namespace

const char* state_display_name(TransactionState s) noexcept { return kStateNames[index(s)].display; }
const char* state_python_name(TransactionState s) noexcept { return kStateNames[index(s)].python; }

// Takes the row of the from-state and tests the bit of the target. PendingApproval allows bits 3,
// 6, 12 and 14, which is 20552; shifted right by 6 for Approved it is 321, odd, so allowed;
// shifted by 7 for Reserved it is 160, even, so refused. No row contains its own state, so staying
// put is not a transition.
bool can_transition(TransactionState from, TransactionState to) noexcept {
  auto f = static_cast<unsigned>(from), t = static_cast<unsigned>(to);
  // One check bounds the table index, the other keeps the shift within the bits the rows define.
  if (f >= 15 || t >= 15) return false;
  return (kTransitions[f] >> t) & 1u;
}

// Inverse of state_tag: 1 gives Created, 15 gives Failed, while 0 and 16 give no state. A zeroed
// byte therefore does not decode as Created.
std::optional<TransactionState> state_from_tag(std::uint8_t tag) noexcept {
  if (tag < 1 || tag > 15) return std::nullopt;
  return static_cast<TransactionState>(tag - 1);
}

// The digest covers the other four fields, so changing one of them afterwards leaves a digest that
// no longer matches the grant.
ApprovalGrant ApprovalGrant::make(const TransactionId& transaction, const Digest& principal,
                                  std::uint64_t issued, std::uint64_t expires) noexcept {
  ApprovalGrant g;
  g.digest = approval_digest(transaction, principal, issued, expires);
  g.transaction = transaction;
  g.principal_digest = principal;
  g.issued_at_unix_ms = issued;
  g.expires_at_unix_ms = expires;
  return g;
}

// Relies on enum order: a grant may be present from Approved (6) upwards, so moving a state across
// that point changes what is valid. Reserved and later states are accepted without a grant because
// AutoApproved records reach them without one; of the states, Approved and Expired demand it.
const char* record_invariant_violation(const TransactionRecord& r) noexcept {
  if (r.approval) {
    // Tested before the state, so a grant for another transaction is reported as such even when
    // the state is also too early.
    if (r.approval->transaction != r.transaction) return "approval does not bind its transaction";
    if (static_cast<unsigned>(r.state) < static_cast<unsigned>(TransactionState::Approved))
      return "approval exists before the approved state";
  } else if (r.state == TransactionState::Approved || r.state == TransactionState::Expired) {
    return "manual approval state lacks its grant";
  }
  return nullptr;
}

StoreError StoreError::duplicate(const TransactionId& id) {
  StoreError e;
  e.kind = Kind::DuplicateTransaction;
  e.id = id;
  return e;
}
StoreError StoreError::unknown(const TransactionId& id) {
  StoreError e;
  e.kind = Kind::UnknownTransaction;
  e.id = id;
  return e;
}
StoreError StoreError::state_conflict(const TransactionId& id, TransactionState expected, TransactionState actual) {
  StoreError e;
  e.kind = Kind::StateConflict;
  e.id = id;
  e.expected = expected;
  e.actual = actual;
  return e;
}
// The two states travel in the expected and actual fields, and the id stays at its default because
// the message does not print it.
StoreError StoreError::invalid_transition(TransactionState from, TransactionState to) {
  StoreError e;
  e.kind = Kind::InvalidTransition;
  e.expected = from;
  e.actual = to;
  return e;
}
// The order of arguments matters: the id is the transaction asked for, the other is the one the
// grant names.
StoreError StoreError::binding_mismatch(const TransactionId& requested, const TransactionId& covered) {
  StoreError e;
  e.kind = Kind::ApprovalBindingMismatch;
  e.id = requested;
  e.other = covered;
  return e;
}
StoreError StoreError::missing_grant(const TransactionId& id) {
  StoreError e;
  e.kind = Kind::MissingApprovalGrant;
  e.id = id;
  return e;
}
StoreError StoreError::approval_expired(const TransactionId& id, std::uint64_t expiry, std::uint64_t observed) {
  StoreError e;
  e.kind = Kind::ApprovalExpired;
  e.id = id;
  e.a = expiry;
  e.b = observed;
  return e;
}
StoreError StoreError::not_reservable(const TransactionId& id, TransactionState state) {
  StoreError e;
  e.kind = Kind::NotReservable;
  e.id = id;
  e.actual = state;
  return e;
}
// Both strings are kept as bare pointers, so they must outlive the error; pass literals or other
// static text.
StoreError StoreError::io(const char* operation, const char* category) {
  StoreError e;
  e.kind = Kind::Io;
  e.text = operation;
  e.category = category;
  return e;
}
StoreError StoreError::corrupt(std::uint64_t offset, const char* reason) {
  StoreError e;
  e.kind = Kind::Corrupt;
  e.a = offset;
  e.text = reason;
  return e;
}
StoreError StoreError::log_too_large(std::uint64_t bytes, std::uint64_t maximum) {
  StoreError e;
  e.kind = Kind::LogTooLarge;
  e.a = bytes;
  e.b = maximum;
  return e;
}
StoreError StoreError::too_many_records(std::uint64_t records, std::uint64_t maximum) {
  StoreError e;
  e.kind = Kind::TooManyRecords;
  e.a = records;
  e.b = maximum;
  return e;
}
// Depends on LockPoisoned being the default kind in the struct; changing that default changes this
// error.
StoreError StoreError::lock_poisoned() { return StoreError{}; }

// The texts are compared word for word by tests, so rewording one is a visible change.
std::string StoreError::to_string() const {
  switch (kind) {
    case Kind::DuplicateTransaction: return fmt::format("duplicate transaction: {}", id.hex());
    case Kind::UnknownTransaction: return fmt::format("unknown transaction: {}", id.hex());
    case Kind::StateConflict:
      return fmt::format("transaction {} state conflict: expected {}, got {}", id.hex(), state_display_name(expected),
                         state_display_name(actual));
    case Kind::InvalidTransition:
      return fmt::format("invalid transaction transition: {} -> {}", state_display_name(expected),
                         state_display_name(actual));
    case Kind::ApprovalBindingMismatch:
      return fmt::format("approval binding mismatch: requested {}, grant covers {}", id.hex(), other.hex());
    case Kind::MissingApprovalGrant: return fmt::format("transaction {} has no bound approval grant", id.hex());
    case Kind::ApprovalExpired:
      return fmt::format("transaction {} approval expired at {}; observed {}", id.hex(), a, b);
    case Kind::NotReservable:
      return fmt::format("transaction {} is not reservable from {}", id.hex(), state_display_name(actual));
    case Kind::Io: return fmt::format("persistent transaction store {} failed: {}", text, category);
    case Kind::Corrupt: return fmt::format("persistent transaction store is corrupt at byte {}: {}", a, text);
    case Kind::LogTooLarge: return fmt::format("persistent transaction log would use {} bytes; maximum is {}", a, b);
    case Kind::TooManyRecords:
      return fmt::format("persistent transaction store would retain {} records; maximum is {}", a, b);
    case Kind::LockPoisoned: return "transaction store lock is poisoned";
  }
  // Reached just for a kind outside the enum, since the switch returns for each named one.
  return "transaction store error";
}

}  // namespace qoz
