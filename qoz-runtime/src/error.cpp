/*
 * Answers callers' questions about runtime errors and turns them into text. NativeError holds one
 * alternative in a variant: to_string visits it with Display, which either asks the wrapped error
 * for its own text or formats the fields. The queries look for a CommitError in the same variant
 * and report nothing for other alternatives. ResultConversion is one of those alternatives; its
 * factories set a kind, and that kind decides which of its fields the message reads.
 */
#include "qoz-runtime/src/error.hpp"

#include <fmt/format.h>

namespace qoz {

ResultConversion ResultConversion::from(const ResultConversionError& e) {
  ResultConversion r;
  if (const auto* d = std::get_if<ProjectionDepthExceeded>(&e.error)) {
    r.kind = Kind::DepthExceeded;
    r.limit = d->limit;
    r.depth = d->observed;
  } else {
    r.kind = Kind::NoFaithfulProjection;
    // Whatever is not a depth error is taken to be NoProjection; std::get throws
    // std::bad_variant_access otherwise, so a further alternative needs its own branch before this
    // one.
    r.text = std::get<NoProjection>(e.error).type_name;
  }
  return r;
}

ResultConversion ResultConversion::unconvertible(std::string reason) {
  ResultConversion r;
  r.kind = Kind::Unconvertible;
  // The same field holds a type name for NoFaithfulProjection and a free reason here, so text
  // means nothing without kind.
  r.text = std::move(reason);
  return r;
}

std::string ResultConversion::to_string() const {
  switch (kind) {
    // The observed depth comes first: a limit of 64 passed at depth 65 ends in "65 > 64".
    case Kind::DepthExceeded: return fmt::format("Python result depth exceeds converter limit: {} > {}", depth, limit);
    case Kind::NoFaithfulProjection: return fmt::format("Obrix type object {} has no faithful Python projection", text);
    case Kind::Unconvertible: return fmt::format("Python result cannot be converted: {}", text);
  }
  return "Python result cannot be converted";
}

std::string fmt_transaction_id(const TransactionId& id) { return id.hex(); }

std::optional<CommitError::Kind> NativeError::commit_kind() const noexcept {
  if (const auto* c = as<CommitError>()) return c->kind;
  return std::nullopt;
}

bool NativeError::triggers_recovery() const noexcept {
  auto k = commit_kind();
  // The optional is tested before it is read, so an error that is not a CommitError gives false.
  return k && (*k == CommitError::Kind::RecoveryRequired || *k == CommitError::Kind::RecoveryConflict);
}

// Nullopt means the error is not a stale commit, which differs from 0, a stale commit that lists
// no conflicts.
std::optional<std::size_t> NativeError::stale_conflicts() const noexcept {
  if (const auto* c = as<CommitError>(); c && c->kind == CommitError::Kind::Stale) return c->conflicts.size();
  return std::nullopt;
}

namespace {
// std::visit needs a call that accepts each alternative of the variant, so a new kind of error
// needs an overload here too.
struct Display {
  std::string operator()(const NativeError::Io& e) const {
    // A host path may hold bytes that are not valid UTF-8, so it is converted before it enters the
    // message.
    return fmt::format("{} at {}: {}", e.operation, lossy_utf8(e.path), e.error.to_string());
  }
  std::string operator()(const BlobError& e) const { return e.to_string(); }
  std::string operator()(const CommitError& e) const { return e.to_string(); }
  std::string operator()(const RunError& e) const { return e.to_string(); }
  std::string operator()(const VfsError& e) const { return e.display(); }
  std::string operator()(const StoreError& e) const { return e.to_string(); }
  std::string operator()(const NativeError::ApprovalWindow& e) const {
    return fmt::format("approval expiry {} must follow issuance {}", e.expires_at, e.issued_at);
  }
  std::string operator()(const CommitValidationError& e) const { return e.to_string(); }
  std::string operator()(const PendingArtifactError& e) const { return e.to_string(); }
  std::string operator()(const ResultConversion& e) const { return e.to_string(); }
  std::string operator()(const NativeError::DataDirectoryOverlap& e) const {
    return fmt::format("trusted data directory {} must be disjoint from workspace {}", lossy_utf8(e.data_directory),
                       lossy_utf8(e.workspace));
  }
  std::string operator()(const NativeError::PendingArtifactMismatch& e) const {
    return fmt::format("pending artifact for {} decodes to transaction {}", e.expected.hex(), e.decoded.hex());
  }
  std::string operator()(const NativeError::AmbiguousRecovery& e) const {
    // Gives only the number of conflicts; which transactions they are stays in the summary the
    // error carries.
    return fmt::format("startup recovery left {} ambiguous transaction(s)", e.summary.conflicts.size());
  }
  std::string operator()(const NativeError::NoPendingArtifact& e) const {
    return fmt::format("no durable pending artifact for transaction {}", e.transaction.hex());
  }
  std::string operator()(const NativeError::PendingArtifactExists& e) const {
    return fmt::format("pending artifact already exists for {}", e.transaction.hex());
  }
  std::string operator()(const NativeError::PreviewCapacity& e) const {
    return fmt::format("process-local preview capacity exceeded: {}/{} entries, {}/{} encoded bytes", e.entries,
                       e.max_entries, e.encoded_bytes, e.max_encoded_bytes);
  }
  std::string operator()(const NativeError::PendingLockPoisoned&) const { return "pending artifact lock was poisoned"; }
  std::string operator()(const NativeError::AlreadyCommitted& e) const {
    return fmt::format("transaction {} was already committed with changes; run the program again against the "
                       "current workspace",
                       e.transaction.hex());
  }
};
}  // namespace

std::string NativeError::to_string() const { return std::visit(Display{}, v); }

}  // namespace qoz
