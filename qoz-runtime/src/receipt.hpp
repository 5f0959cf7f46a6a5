#pragma once
// The native receipt of a run, preview or commit. The Python Receipt shows
// each field under the same name without changing any value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "obrix-types/src/object.hpp"
#include "qoz-store/src/lib/pending.hpp"
#include "qoz-store/src/records.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/policy_types.hpp"

namespace qoz {

// Set only when a commit ran.
struct CommitSummary {
  std::uint64_t commit_operations = 0;
  std::uint64_t verified_paths = 0;
  bool cleanup_pending = false;
  friend bool operator==(const CommitSummary&, const CommitSummary&) = default;
};

struct RunReceipt {
  TransactionId transaction;
  Digest base_snapshot;
  Digest diff;
  // Denied, AutoApproved or PendingApproval after a run or preview;
  // Committed after a commit. A re-run of an existing transaction reports
  // that transaction's current state.
  TransactionState state = TransactionState::Created;
  // The stored form: a deny keeps its reason and details, an automatic
  // approval nothing, a pending approval its risk flags and statistics.
  PolicyDecision decision;
  std::vector<DiffEntry> changes;  // canonical path order under FULL detail; empty under COMPACT
  std::uint64_t changed_paths = 0;
  std::string stdout_text;  // Python attribute `stdout`
  obrix::ObrixObject result;

  std::uint64_t os_calls = 0;
  std::uint64_t read_bytes = 0;
  std::uint64_t write_bytes = 0;
  std::uint64_t directory_entries = 0;
  std::uint64_t output_bytes = 0;
  std::uint64_t denied_accesses = 0;
  std::uint64_t result_bytes = 0;

  std::optional<CommitSummary> commit;

  std::uint64_t snapshot_ns = 0;
  std::uint64_t execute_ns = 0;
  std::uint64_t diff_ns = 0;
  std::uint64_t policy_ns = 0;
  std::uint64_t bind_and_store_ns = 0;
  std::uint64_t commit_ns = 0;
  std::uint64_t total_ns = 0;
};

// The receipt kept inside a pending artifact, and back.
PendingReceipt pending_receipt_of(const RunReceipt& receipt);
RunReceipt run_receipt_of(const PendingReceipt& stored);

}  // namespace qoz
