#pragma once
// The runtime core's one error type. Every failure of opening a runtime, of a
// run or preview, of an approval, a commit or a recovery leaves the core as a
// NativeError. The variant's index is its tag (0 to 17); a wrapped error of
// another subsystem is kept unchanged and displays its own text.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qoz-commit/src/errors.hpp"
#include "qoz-commit/src/host.hpp"
#include "qoz-commit/src/recovery.hpp"
#include "qoz-obrix/src/run_config.hpp"
#include "qoz-store/src/lib/blob_store.hpp"
#include "qoz-store/src/lib/pending.hpp"
#include "qoz-store/src/records.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/vfs.hpp"

namespace qoz {

// Why a run's result cannot become a Python object: the projection check's
// two kinds, or a value the conversion would fail on (an unhashable set
// member or dict key, a date out of range, ...).
struct ResultConversion {
  enum class Kind : std::uint8_t { DepthExceeded = 0, NoFaithfulProjection = 1, Unconvertible = 2 };
  Kind kind = Kind::DepthExceeded;
  std::uint64_t limit = 0;  // DepthExceeded: always 200
  std::uint64_t depth = 0;  // DepthExceeded: the depth reached
  std::string text;         // NoFaithfulProjection: the type name; Unconvertible: the reason

  static ResultConversion from(const ResultConversionError& e);
  static ResultConversion unconvertible(std::string reason);
  // "Python result depth exceeds converter limit: {depth} > {limit}",
  // "Obrix type object {} has no faithful Python projection", or
  // "Python result cannot be converted: {reason}".
  std::string to_string() const;
};

struct NativeError {
  enum class Kind : std::uint8_t {
    Io = 0,
    Blob = 1,
    Commit = 2,
    Execution = 3,
    Vfs = 4,
    Store = 5,
    ApprovalWindow = 6,
    CommitValidation = 7,
    PendingArtifact = 8,
    ResultConversion = 9,
    DataDirectoryOverlap = 10,
    PendingArtifactMismatch = 11,
    AmbiguousRecovery = 12,
    NoPendingArtifact = 13,
    PendingArtifactExists = 14,
    PreviewCapacity = 15,
    PendingLockPoisoned = 16,
    // A re-run whose transaction was already committed with changes:
    // a lifecycle failure (raise it as QozStateError).
    AlreadyCommitted = 17,
  };

  struct Io {
    std::string operation;
    std::string path;
    SysError error;
  };
  struct ApprovalWindow {
    std::uint64_t issued_at = 0, expires_at = 0;
  };
  struct DataDirectoryOverlap {
    std::string workspace, data_directory;
  };
  struct PendingArtifactMismatch {
    TransactionId expected, decoded;
  };
  struct AmbiguousRecovery {
    RecoverySummary summary;
  };
  struct NoPendingArtifact {
    TransactionId transaction;
  };
  struct PendingArtifactExists {
    TransactionId transaction;
  };
  struct PreviewCapacity {
    std::uint64_t entries = 0, max_entries = 0, encoded_bytes = 0, max_encoded_bytes = 0;
  };
  struct PendingLockPoisoned {};
  struct AlreadyCommitted {
    TransactionId transaction;
  };

  // The alternatives in tag order.
  std::variant<Io, BlobError, CommitError, RunError, VfsError, StoreError, ApprovalWindow, CommitValidationError,
               PendingArtifactError, ResultConversion, DataDirectoryOverlap, PendingArtifactMismatch,
               AmbiguousRecovery, NoPendingArtifact, PendingArtifactExists, PreviewCapacity, PendingLockPoisoned,
               AlreadyCommitted>
      v;

  Kind kind() const noexcept { return static_cast<Kind>(v.index()); }
  std::uint8_t tag() const noexcept { return static_cast<std::uint8_t>(v.index()); }
  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&v);
  }
  template <class T>
  T* as() noexcept {
    return std::get_if<T>(&v);
  }

  // The commit error's kind when this is a Commit error.
  std::optional<CommitError::Kind> commit_kind() const noexcept;
  // A commit error "transaction {} requires recovery: {}" or "... recovery
  // conflict: {}": the caller runs one automatic recovery after it.
  bool triggers_recovery() const noexcept;
  // The number of conflicts of a stale commit (Commit with kind Stale).
  std::optional<std::size_t> stale_conflicts() const noexcept;

  // The display text (no prefix for wrapped errors).
  std::string to_string() const;
};

template <class T>
using NativeResult = obrix::Result<T, NativeError>;

template <class T>
NativeError native_error(T payload) {
  return NativeError{std::move(payload)};
}
inline NativeError io_error(std::string operation, std::string path, SysError error) {
  return NativeError{NativeError::Io{std::move(operation), std::move(path), std::move(error)}};
}

// 64 lowercase hexadecimal digits.
std::string fmt_transaction_id(const TransactionId& id);

}  // namespace qoz
