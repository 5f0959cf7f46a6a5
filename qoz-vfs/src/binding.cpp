/*
 * Turns everything a transaction depends on into fixed byte layouts and hashes them, so that a
 * change to any bound input gives a different transaction id. bind_transaction gathers the
 * component digests, encode_transaction_binding lays them out, and transaction_digest hashes the
 * result. The fingerprint functions do the same for interpreter, worker and runtime settings.
 * Field order is part of each layout: reordering writes changes the digests even when the settings
 * are the same.
 */
#include "qoz-vfs/src/binding.hpp"

#include "obrix-types/src/bytes_io.hpp"

namespace qoz {

namespace {

// Writes the low 64 bits first, then the high ones.
void u128(obrix::ByteWriter& w, unsigned __int128 v) {
  w.u64(static_cast<std::uint64_t>(v));
  w.u64(static_cast<std::uint64_t>(v >> 64));
}

}  // namespace

std::string encode_transaction_binding(const TransactionBinding& b) {
  // The largest encoding is seven 32-byte digests, one presence byte and an optional eighth
  // digest: 224 + 1 + 32 = 257. Without an intent it is 225.
  obrix::ByteWriter w(257);
  for (const Digest* d : {&b.base_snapshot, &b.diff, &b.read_set, &b.write_set, &b.program, &b.policy,
                          &b.runtime_config})
    w.bytes(d->bytes);
  w.u8(b.intent ? 1 : 0);
  if (b.intent) w.bytes(b.intent->bytes);
  return std::string(w.view());
}

TransactionId transaction_digest(const TransactionBinding& binding) {
  return domain_digest("transaction-v1", encode_transaction_binding(binding));
}

// The different labels keep the same text from having one digest both as a program and as an
// intent.
Digest program_digest(std::string_view source) noexcept { return domain_digest("program-v1", source); }
Digest intent_digest(std::string_view intent) noexcept { return domain_digest("intent-v1", intent); }

TransactionBinding bind_transaction(const Digest& diff_digest, const ReadSet& reads, const WriteSet& writes,
                                    std::string_view program_source, const Digest& policy_digest,
                                    const Digest& base_snapshot, const Digest& runtime_config,
                                    std::optional<std::string_view> intent) {
  TransactionBinding b;
  b.read_set = digest_read_set(reads);
  b.write_set = digest_write_set(writes);
  b.program = program_digest(program_source);
  // An intent that is present but empty is still hashed, so it binds differently from having no
  // intent.
  if (intent) b.intent = intent_digest(*intent);
  b.base_snapshot = base_snapshot;
  b.diff = diff_digest;
  b.policy = policy_digest;
  b.runtime_config = runtime_config;
  return b;
}

Digest interpreter_config_fingerprint(const InterpreterConfigFields& c) {
  obrix::ByteWriter w(512);
  w.lp_bytes("qoz-obrix-config-v3");
  w.lp_bytes("0.3.0");
  w.lp_bytes("obrix-0.0.21");
  w.lp_bytes(c.workspace_root);
  w.lp_bytes(c.script_name);
  w.u64(c.max_program_bytes);
  // A 64-bit count of seconds turned into nanoseconds does not fit in 64 bits, hence the 128-bit
  // write.
  u128(w, c.max_duration.total_nanos());
  for (std::uint64_t v : {c.max_recursion_depth, c.max_memory_bytes, c.max_os_calls, c.max_read_bytes,
                          c.max_write_bytes, c.max_io_call_bytes, c.max_path_bytes, c.max_directory_entries,
                          c.max_output_bytes, c.max_result_bytes, c.max_exception_bytes})
    w.u64(v);
  // The count marks where the pairs end. They are hashed in the container's iteration order, so
  // the fingerprint depends on that order too.
  w.u64(c.environment.size());
  for (const auto& [k, v] : c.environment) {
    w.lp_bytes(k);
    w.lp_bytes(v);
  }
  return runtime_config_digest(w.view());
}

// Without an explicit allowance the worker gets one second more than the interpreter's limit: 30 s
// and 5 ns becomes 31 s and 5 ns. The value used is hashed, so passing that same duration
// explicitly gives the same fingerprint.
Digest worker_config_fingerprint(std::optional<ConfigDuration> allowance, const InterpreterConfigFields& c) {
  ConfigDuration a;
  if (allowance) {
    a = *allowance;
  } else if (c.max_duration.seconds == UINT64_MAX) {
    // Adding a second here would wrap round to zero, so the allowance stays at the largest
    // duration instead.
    a = ConfigDuration{UINT64_MAX, 999999999u};
  } else {
    a = ConfigDuration{c.max_duration.seconds + 1, c.max_duration.nanos};
  }
  obrix::ByteWriter w(128);
  w.lp_bytes("qoz-obrix-subprocess-v1");
  w.bytes(interpreter_config_fingerprint(c).bytes);
  w.lp_bytes("obrix-runtime-0.0.21");
  u128(w, a.total_nanos());
  return runtime_config_digest(w.view());
}

std::string encode_runtime_config_record(const Digest& engine, const RuntimeConfigRecord& r) {
  // The size adds up as 21 label bytes, a 32-byte digest, three 8-byte counts, sixteen 8-byte
  // limits and one flag byte: 21 + 32 + 24 + 128 + 1 = 206.
  obrix::ByteWriter w(206);
  w.bytes(std::string_view("qoz-runtime-config-v4"));
  w.bytes(engine.bytes);
  w.u64(r.snapshot_node_count);
  w.u64(r.snapshot_depth);
  w.u64(r.snapshot_total_file_bytes);
  for (std::uint64_t v : r.limits) w.u64(v);
  w.u8(r.verify_result_projection ? 1 : 0);
  return std::string(w.view());
}

Digest runtime_config_fingerprint(const Digest& engine, const RuntimeConfigRecord& r) {
  return runtime_config_digest(encode_runtime_config_record(engine, r));
}

}  // namespace qoz
