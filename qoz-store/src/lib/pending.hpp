#pragma once
// The pending artifact: the stored outcome of a run the policy did not deny,
// in the self-verifying format "QOZPND01" (binding digests, decision, result
// value, output, counters, timings, diff and both dependency maps). There is
// no checksum: integrity comes from re-deriving the binding on load.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "qoz-store/src/lib/result_value.hpp"
#include "qoz-store/src/records.hpp"
#include "qoz-vfs/src/binding.hpp"
#include "qoz-vfs/src/diff.hpp"
#include "qoz-vfs/src/policy_types.hpp"

namespace qoz {

struct ResourceCounters {
  std::uint64_t os_calls = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t directory_entries = 0;
  std::uint64_t output_bytes = 0;
  std::uint64_t denied_accesses = 0;
  std::uint64_t result_bytes = 0;
  friend bool operator==(const ResourceCounters&, const ResourceCounters&) = default;
};

struct StageTimings {
  std::uint64_t snapshot_ns = 0;
  std::uint64_t execute_ns = 0;
  std::uint64_t diff_ns = 0;
  std::uint64_t policy_ns = 0;
  std::uint64_t bind_and_store_ns = 0;
  std::uint64_t commit_ns = 0;
  std::uint64_t total_ns = 0;
  friend bool operator==(const StageTimings&, const StageTimings&) = default;
};

// The part of a run's receipt that an artifact keeps. The fields after
// `state` are filled in when an artifact is loaded.
struct PendingReceipt {
  std::vector<DiffEntry> diff;  // full receipt detail only; may be empty
  std::string stdout_text;
  ResultValue result;
  PolicyDecision decision;
  ResourceCounters counters;
  StageTimings timings;
  TransactionState state = TransactionState::AutoApproved;

  TransactionId transaction;
  Digest base_snapshot;
  Digest diff_digest;
  std::uint64_t diff_entries = 0;
  friend bool operator==(const PendingReceipt&, const PendingReceipt&) = default;
};

struct PendingArtifact {
  Diff diff;
  PendingReceipt receipt;
  ReadSet read_set;
  WriteSet write_set;
  TransactionBinding binding;
};

struct PendingArtifactLimits {
  std::uint64_t max_artifact_bytes = 134'217'728;
  std::uint64_t max_result_value_bytes = 16'777'216;
  std::uint64_t max_stdout_bytes = 16'777'216;
  std::uint64_t max_diff_entries = 100'000;
  std::uint64_t max_dependencies = 250'000;
  std::uint64_t max_artifact_path_bytes = 16'384;
};

struct PendingArtifactError {
  enum class Kind : std::uint8_t { TooLarge, AllocationFailed, Corrupt, ResultValue, UnsupportedValue, BindingMismatch };
  Kind kind = Kind::Corrupt;
  const char* what = "";    // TooLarge, AllocationFailed
  std::uint64_t size = 0;   // TooLarge: size; AllocationFailed: bytes; Corrupt: offset
  std::uint64_t maximum = 0;
  const char* reason = "";  // Corrupt
  std::string message;      // AllocationFailed, ResultValue, UnsupportedValue
  const char* operation = "";  // ResultValue: "size", "encode" or "decode"

  static PendingArtifactError too_large(const char* what, std::uint64_t size, std::uint64_t maximum);
  static PendingArtifactError allocation_failed(const char* what, std::uint64_t bytes, bool unrepresentable);
  static PendingArtifactError corrupt(std::uint64_t offset, const char* reason);
  static PendingArtifactError result_value(const char* operation, std::string message);
  static PendingArtifactError unsupported(std::string text);
  static PendingArtifactError binding_mismatch();

  std::string to_string() const;
};

template <class T>
using PendingResult = obrix::Result<T, PendingArtifactError>;

// The writer's output: grows geometrically from 4 KiB and never past its
// maximum, so an oversized artifact fails before it takes more memory.
class ArtifactBuffer {
 public:
  explicit ArtifactBuffer(std::uint64_t maximum) : max_(maximum) {}
  PendingResult<void> append(const void* data, std::size_t n);
  PendingResult<void> append(std::string_view s) { return append(s.data(), s.size()); }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::uint64_t capacity() const noexcept { return cap_; }
  std::string take() && { return std::move(bytes_); }

 private:
  std::string bytes_;
  std::uint64_t cap_ = 0;
  std::uint64_t max_;
};

PendingResult<std::string> encode_pending_artifact(const PendingArtifact& artifact, const PendingArtifactLimits& limits);

// The byte decoder: strict checks of every tag, count and length; the
// rebuilt diff and the dependency maps are not yet compared with the binding
// (the loader does that).
struct DecodedPendingArtifact {
  PendingArtifact artifact;
  bool full_receipt_detail = false;
};
PendingResult<DecodedPendingArtifact> decode_pending_artifact_bytes(std::string_view bytes,
                                                                    const PendingArtifactLimits& limits);

}  // namespace qoz
