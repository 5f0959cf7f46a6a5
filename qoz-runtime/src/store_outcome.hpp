#pragma once
// Binding a run's outcome and storing it: a denied transaction as a state
// record, an automatically approved preview in the process-local preview
// map, anything else as a durable pending artifact and its record.
#include "qoz-runtime/src/pipeline.hpp"
#include "qoz-vfs/src/diff.hpp"

namespace qoz {

struct StoredDecision {
  PolicyDecision decision;  // the stored form
  TransactionRecord record;
};
StoredDecision record_from_decision(const TransactionId& id, const Digest& base_snapshot, PolicyDecision decision);

struct StoreInputs {
  Diff diff;
  ReadSet reads;
  WriteSet writes;
  TransactionBinding binding;
  RunMode mode = RunMode::Preview;
  SteadyClock::time_point bind_start, run_start;
  std::shared_ptr<BlobStore> contents;  // the run's own contents (run_blobs.hpp)
};

struct StoredOutcome {
  RunReceipt receipt;
  bool commit_now = false;  // stored anew as AutoApproved under AUTO
};

// Stores the outcome. A transaction that already exists (same binding:
// same program over the same workspace) is not stored again: the receipt
// reports its current state, unless it was committed with changes.
NativeResult<StoredOutcome> store_outcome(RuntimeCore& core, TransactionRecord record, RunReceipt receipt,
                                          StoreInputs inputs);

// The non-denied part of storing.
NativeResult<RunReceipt> bind_and_store(RuntimeCore& core, TransactionRecord record, PendingArtifact artifact,
                                        RunMode mode, SteadyClock::time_point bind_start,
                                        SteadyClock::time_point run_start, BlobStore* contents = nullptr);

}  // namespace qoz
