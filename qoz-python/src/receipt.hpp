#pragma once
// Receipt and RecoveryReport: read-only projections of the native receipt
// and recovery summary. Values are converted once into owned data; every
// attribute read builds a fresh Python object (the result excepted).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qoz-commit/src/recovery.hpp"
#include "qoz-python/src/registry.hpp"

namespace qoz {
struct RunReceipt;
}

namespace qoz::py {

struct ReceiptData {
  std::string transaction, base_snapshot, state, decision, diff;
  std::uint64_t changed_paths = 0;
  std::vector<std::pair<std::string, std::string>> changes;
  std::string stdout_text;
  std::vector<std::string> risk_flags;
  std::optional<std::string> deny_reason;
  std::uint64_t os_calls = 0, read_bytes = 0, write_bytes = 0, directory_entries = 0, output_bytes = 0,
                denied_accesses = 0, result_bytes = 0;
  bool committed = false;
  std::optional<std::uint64_t> commit_operations, verified_paths;
  bool cleanup_pending = false;
  std::uint64_t snapshot_ns = 0, execute_ns = 0, diff_ns = 0, policy_ns = 0, bind_and_store_ns = 0, commit_ns = 0,
                total_ns = 0;
};

// Builds a Receipt from owned data and the converted result (a new
// reference that the receipt takes over).
PyObject* new_receipt(ReceiptData data, PyObject* result);

// Consumes the native receipt; fails only when the result conversion fails.
PyObject* build_receipt(RunReceipt&& receipt);

// The RecoveryReport of a recovery summary.
PyObject* build_recovery_report(const RecoverySummary& summary);

}  // namespace qoz::py
