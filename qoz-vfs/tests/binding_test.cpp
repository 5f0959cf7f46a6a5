/*
 * Pins the byte records behind the transaction, interpreter, worker and runtime digests. Each test
 * builds the expected bytes by hand or checks slices at fixed offsets, then compares the digest
 * taken under a domain label. A changed field order, width, default or label therefore fails here.
 */
#include <gtest/gtest.h>

#include "qoz-vfs/src/binding.hpp"
#include "qoz-vfs/tests/doubles.hpp"

namespace qoz {
namespace {

using testing::u64le;
std::string raw(const Digest& d) { return std::string(reinterpret_cast<const char*>(d.bytes.data()), 32); }

// All inputs but the intent are fixed, so two samples can differ through the intent alone.
TransactionBinding sample(std::optional<std::string_view> intent) {
  return bind_transaction(blake3_hash("diff"), {}, {}, "print(1)", blake3_hash("policy"), blake3_hash("snap"),
                          blake3_hash("config"), intent);
}

TEST(BindingTest, RecordLayoutAndIntentPresence) {
  TransactionBinding none = sample(std::nullopt), empty = sample("");
  std::string rec = encode_transaction_binding(none);
  // Seven digests of 32 bytes make 224, plus one byte telling whether an intent follows.
  ASSERT_EQ(rec.size(), 225u);
  EXPECT_EQ(rec.substr(0, 32), raw(blake3_hash("snap")));
  EXPECT_EQ(rec.substr(32, 32), raw(blake3_hash("diff")));
  EXPECT_EQ(rec.substr(64, 32), raw(digest_read_set({})));
  EXPECT_EQ(rec.substr(96, 32), raw(digest_write_set({})));
  EXPECT_EQ(rec.substr(128, 32), raw(domain_digest("program-v1", "print(1)")));
  EXPECT_EQ(rec.substr(160, 32), raw(blake3_hash("policy")));
  EXPECT_EQ(rec.substr(192, 32), raw(blake3_hash("config")));
  EXPECT_EQ(rec[224], '\0');

  std::string rec2 = encode_transaction_binding(empty);
  // An empty intent is still present: the flag turns to 1 and a 32-byte digest of "" follows, 225
  // + 32 = 257.
  ASSERT_EQ(rec2.size(), 257u);
  EXPECT_EQ(rec2[224], '\x01');
  EXPECT_EQ(rec2.substr(225), raw(domain_digest("intent-v1", "")));
  EXPECT_NE(transaction_digest(none), transaction_digest(empty));
  EXPECT_EQ(transaction_digest(none), domain_digest("transaction-v1", rec));
  EXPECT_EQ(transaction_digest(sample(std::nullopt)), transaction_digest(none));
}

TEST(BindingTest, InterpreterAndWorkerFingerprints) {
  InterpreterConfigFields c;
  c.workspace_root = "/ws";
  c.max_duration = {2, 500000000};
  // PWD is given first but HOME comes first in the expected record, so the listing order does not
  // matter.
  c.environment = {{"PWD", "/ws"}, {"HOME", "/home/qoz"}};
  std::string rec = u64le(19) + "qoz-obrix-config-v3" + u64le(5) + "0.3.0" + u64le(12) + "obrix-0.0.21";
  rec += u64le(3) + "/ws" + u64le(5) + "<qoz>" + u64le(1048576);
  // 2 s and 500000000 ns become 2500000000 ns, written as a low and a high 64-bit half.
  rec += u64le(2500000000ull) + u64le(0);
  for (std::uint64_t v : {512ull, 268435456ull, 10000ull, 67108864ull, 67108864ull, 4194304ull, 16384ull, 100000ull,
                          1048576ull, 1048576ull, 262144ull})
    rec += u64le(v);
  rec += u64le(2) + u64le(4) + "HOME" + u64le(9) + "/home/qoz" + u64le(3) + "PWD" + u64le(3) + "/ws";
  Digest interp = interpreter_config_fingerprint(c);
  EXPECT_EQ(interp, domain_digest("runtime-config-v1", rec));

  std::string wrec = u64le(23) + "qoz-obrix-subprocess-v1" + raw(interp) + u64le(20) + "obrix-runtime-0.0.21";
  // Without a duration of its own the worker gets the interpreter's plus one second, 2.5 s to 3.5
  // s; the 7 s given below is used unchanged.
  EXPECT_EQ(worker_config_fingerprint(std::nullopt, c),
            domain_digest("runtime-config-v1", wrec + u64le(3500000000ull) + u64le(0)));
  EXPECT_EQ(worker_config_fingerprint(ConfigDuration{7, 0}, c),
            domain_digest("runtime-config-v1", wrec + u64le(7000000000ull) + u64le(0)));

  InterpreterConfigFields big = c;
  big.max_duration = {UINT64_MAX, 5};
  // One more second would overflow the seconds field, so the expected value stops at the largest
  // duration, with 999999999 ns. It exceeds 64 bits, which makes the high half non-zero.
  unsigned __int128 n = static_cast<unsigned __int128>(UINT64_MAX) * 1000000000u + 999999999u;
  std::string brec = u64le(23) + "qoz-obrix-subprocess-v1" + raw(interpreter_config_fingerprint(big)) + u64le(20) +
                     "obrix-runtime-0.0.21" + u64le(static_cast<std::uint64_t>(n)) +
                     u64le(static_cast<std::uint64_t>(n >> 64));
  EXPECT_EQ(worker_config_fingerprint(std::nullopt, big), domain_digest("runtime-config-v1", brec));

  InterpreterConfigFields changed = c;
  changed.max_os_calls += 1;
  EXPECT_NE(interpreter_config_fingerprint(changed), interp);
  changed = c;
  // A variable with an empty value still changes the fingerprint.
  changed.environment["X"] = "";
  EXPECT_NE(interpreter_config_fingerprint(changed), interp);
}

TEST(BindingTest, RuntimeRecordIs206Bytes) {
  Digest engine = blake3_hash("engine");
  RuntimeConfigRecord r;
  std::string rec = encode_runtime_config_record(engine, r);
  // 21 bytes of label and 32 of digest put the first number at 53; the 152 bytes up to the final
  // flag at 205 hold nineteen 8-byte slots.
  ASSERT_EQ(rec.size(), 206u);
  EXPECT_EQ(rec.substr(0, 21), "qoz-runtime-config-v4");
  EXPECT_EQ(rec.substr(21, 32), raw(engine));
  EXPECT_EQ(rec.substr(53, 8), u64le(250000));
  EXPECT_EQ(rec.substr(69, 8), u64le(17179869184ull));
  EXPECT_EQ(rec.substr(125, 8), u64le(268435456));
  EXPECT_EQ(rec.substr(133, 8), u64le(1000000));
  EXPECT_EQ(rec.substr(189, 8), u64le(64));
  EXPECT_EQ(rec.substr(197, 8), u64le(134217728));
  EXPECT_EQ(rec[205], '\x01');
  EXPECT_EQ(runtime_config_fingerprint(engine, r), domain_digest("runtime-config-v1", rec));
  EXPECT_NE(runtime_config_fingerprint(blake3_hash("other engine"), r), runtime_config_fingerprint(engine, r));
}

}  // namespace
}  // namespace qoz
