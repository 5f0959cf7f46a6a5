#pragma once
// A transaction's identity: the digests of everything that determined its
// outcome, and the configuration fingerprints that enter it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qoz-vfs/src/digest.hpp"

namespace qoz {

struct TransactionBinding {
  std::optional<Digest> intent;  // "intent-v1" over the intent text, when given
  Digest base_snapshot;
  Digest diff;
  Digest read_set;
  Digest write_set;
  Digest program;  // "program-v1" over the source text
  Digest policy;
  Digest runtime_config;
  friend bool operator==(const TransactionBinding&, const TransactionBinding&) = default;
};

// The 225- or 257-byte record hashed under "transaction-v1": the seven
// digests in order (base snapshot, diff, read set, write set, program,
// policy, runtime config), one intent flag byte, the intent digest if any.
std::string encode_transaction_binding(const TransactionBinding& binding);
TransactionId transaction_digest(const TransactionBinding& binding);

Digest program_digest(std::string_view source) noexcept;
Digest intent_digest(std::string_view intent) noexcept;

// Builds the binding; an empty intent text is still an intent.
TransactionBinding bind_transaction(const Digest& diff_digest, const ReadSet& reads, const WriteSet& writes,
                                    std::string_view program_source, const Digest& policy_digest,
                                    const Digest& base_snapshot, const Digest& runtime_config,
                                    std::optional<std::string_view> intent);

// A run time limit: seconds and nanoseconds.
struct ConfigDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  unsigned __int128 total_nanos() const noexcept {
    return static_cast<unsigned __int128>(seconds) * 1000000000u + nanos;
  }
};

// What the interpreter fingerprint reads of a run's interpreter
// configuration (the protected patterns are in the policy digest instead).
struct InterpreterConfigFields {
  std::string workspace_root;
  std::string script_name = "<qoz>";
  std::uint64_t max_program_bytes = 1048576;
  ConfigDuration max_duration{1, 0};
  std::uint64_t max_recursion_depth = 512;
  std::uint64_t max_memory_bytes = 268435456;
  std::uint64_t max_os_calls = 10000;
  std::uint64_t max_read_bytes = 67108864;
  std::uint64_t max_write_bytes = 67108864;
  std::uint64_t max_io_call_bytes = 4194304;
  std::uint64_t max_path_bytes = 16384;
  std::uint64_t max_directory_entries = 100000;
  std::uint64_t max_output_bytes = 1048576;
  std::uint64_t max_result_bytes = 1048576;
  std::uint64_t max_exception_bytes = 262144;
  std::map<std::string, std::string> environment;  // ascending key order
};

Digest interpreter_config_fingerprint(const InterpreterConfigFields& config);
// Without an allowance of its own the worker gets max_duration plus one
// second (saturating).
Digest worker_config_fingerprint(std::optional<ConfigDuration> allowance, const InterpreterConfigFields& config);

struct RuntimeConfigRecord {
  std::uint64_t snapshot_node_count = 250000;
  std::uint64_t snapshot_depth = 128;
  std::uint64_t snapshot_total_file_bytes = 17179869184ull;
  // Positions 1..16 of the record's further limits; their meaning belongs to
  // the runtime core (7 and 8 are the state log's bytes and records, 15 and
  // 16 the preview map's entries and encoded bytes).
  std::array<std::uint64_t, 16> limits = {100000,   250000,   16384,  134217728, 67108864, 128,
                                          268435456, 1000000, 134217728, 16777216, 16777216, 100000,
                                          250000,   16384,    64,      134217728};
  bool verify_result_projection = true;
};

// The 206-byte record hashed under "runtime-config-v1".
std::string encode_runtime_config_record(const Digest& engine_fingerprint, const RuntimeConfigRecord& record);
Digest runtime_config_fingerprint(const Digest& engine_fingerprint, const RuntimeConfigRecord& record);

}  // namespace qoz
