/*
 * Copies a receipt field by field between the form a run returns and the form kept with a pending
 * artifact, which groups counters and timings into their own structs. The two directions mirror
 * each other, so a new field must be added to both or it is lost on the way through storage.
 */
#include "qoz-runtime/src/receipt.hpp"

namespace qoz {

PendingReceipt pending_receipt_of(const RunReceipt& r) {
  PendingReceipt p;
  p.diff = r.changes;
  p.stdout_text = r.stdout_text;
  p.result = r.result;
  p.decision = r.decision;
  // Filled by position, so the order must follow the members of ResourceCounters; the way back
  // reads them by name. The timings below work alike.
  p.counters = ResourceCounters{r.os_calls,     r.read_bytes,      r.write_bytes, r.directory_entries,
                                r.output_bytes, r.denied_accesses, r.result_bytes};
  p.timings = StageTimings{r.snapshot_ns,       r.execute_ns, r.diff_ns, r.policy_ns,
                           r.bind_and_store_ns, r.commit_ns,  r.total_ns};
  p.state = r.state;
  p.transaction = r.transaction;
  p.base_snapshot = r.base_snapshot;
  p.diff_digest = r.diff;
  p.diff_entries = r.changed_paths;
  return p;
}

// The stored form has no commit summary, so commit stays empty here.
RunReceipt run_receipt_of(const PendingReceipt& p) {
  RunReceipt r;
  r.transaction = p.transaction;
  r.base_snapshot = p.base_snapshot;
  r.diff = p.diff_digest;
  r.state = p.state;
  r.decision = p.decision;
  r.changes = p.diff;
  r.changed_paths = p.diff_entries;
  r.stdout_text = p.stdout_text;
  r.result = p.result;
  r.os_calls = p.counters.os_calls;
  r.read_bytes = p.counters.read_bytes;
  r.write_bytes = p.counters.write_bytes;
  r.directory_entries = p.counters.directory_entries;
  r.output_bytes = p.counters.output_bytes;
  r.denied_accesses = p.counters.denied_accesses;
  r.result_bytes = p.counters.result_bytes;
  r.snapshot_ns = p.timings.snapshot_ns;
  r.execute_ns = p.timings.execute_ns;
  r.diff_ns = p.timings.diff_ns;
  r.policy_ns = p.timings.policy_ns;
  r.bind_and_store_ns = p.timings.bind_and_store_ns;
  r.commit_ns = p.timings.commit_ns;
  r.total_ns = p.timings.total_ns;
  return r;
}

}  // namespace qoz
