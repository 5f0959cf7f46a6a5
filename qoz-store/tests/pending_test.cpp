// Pending artifacts: the writer, the strict byte decoder and the loader.
#include <gtest/gtest.h>

#include "obrix-types/src/bytes_io.hpp"
#include "qoz-store/src/lib/pending.hpp"
#include "qoz-store/src/lib/pending_load.hpp"
#include "support.hpp"

namespace qoz {
namespace {

using testing::digest_of;
using testing::TempDir;

VPath vp(std::string_view s) { return normalize_virtual_path(s).value(); }
// The number picks the content digest, so states built with different numbers differ in content
// even when their sizes agree.
NodeState file_state(int n, std::uint64_t size) { return NodeState{NodeKind::File, size, 0644, digest_of(n)}; }
NodeState dir_state() { return NodeState{NodeKind::Directory, 0, 0755, NoContent{}}; }

using testing::le64;
// A string is written as its length in 8 little-endian bytes and then its bytes, so "a.txt" takes
// 13. The offsets in the decoder tests are added up from this.
std::string str(std::string_view s) { return le64(s.size()) + std::string(s); }
// Uses the real encoder. A file with a digest comes to 46 bytes and a node without content to 14,
// the figures used in the offsets below.
std::string node(const NodeState& n) {
  obrix::ByteWriter w;
  encode_node_state(w, n);
  return std::string(w.view());
}
// Presence is one tag byte, 1 followed by the node or 0 alone. The zero byte is built with an
// explicit count because a "\0" literal would turn into an empty string.
std::string opt_node(const std::optional<NodeState>& n) { return n ? "\x01" + node(*n) : std::string(1, '\0'); }

// Builds one consistent artifact that the tests then bend. The flags choose the decision, whether
// an intent is bound and whether the receipt repeats the diff entries. A caller that changes the
// diff or the dependency sets afterwards no longer has a matching binding; that is harmless for
// writer tests but is refused by the loader.
PendingArtifact sample(PolicyDecision::Tag tag = PolicyDecision::Tag::AutoApproved, bool intent = false,
                       bool full_detail = false) {
  PendingArtifact a;
  // One creation and one modification, with the older state of b/c coming from a file stamp
  // instead of a content digest, so both kinds of content pass through the codec.
  std::vector<DiffEntry> entries = {
      {vp("a.txt"), DiffKind::Create, std::nullopt, file_state(1, 5)},
      {vp("b/c"), DiffKind::Modify,
       NodeState::from_stamp(FileStamp{NodeKind::File, 3, 0644, 17, __int128{18}, {1, 2}}), file_state(3, 4)},
  };
  a.diff = validate_diff(entries).value();
  // Between them, the dependency sets hold absent and present entries, so both forms of each
  // optional field get written.
  a.read_set[vp("a.txt")] = ReadDependency{MetadataObservation::absent(), std::nullopt, std::nullopt};
  a.read_set[vp("b")] = ReadDependency{MetadataObservation::present(dir_state()), std::nullopt, digest_of(9)};
  a.write_set[vp("a.txt")] = std::nullopt;
  a.write_set[vp("b/c")] = file_state(2, 3);
  // Must come after the diff and both sets are filled, since the binding is computed from them.
  a.binding = bind_transaction(a.diff.digest, a.read_set, a.write_set, "print(1)", digest_of(50), digest_of(51),
                               digest_of(52), intent ? std::optional<std::string_view>("why") : std::nullopt);
  auto& r = a.receipt;
  if (full_detail) r.diff = a.diff.entries;
  r.stdout_text = "hello\n";
  r.result = obrix::ObrixObject::none();
  r.decision.tag = tag;
  if (tag == PolicyDecision::Tag::PendingApproval) {
    // In ascending tag order, 2 and then 7, as the decoder demands.
    r.decision.flags = {RiskFlag::Deletion, RiskFlag::LargeByteChange};
    r.decision.stats = ChangeStats{1, 2, 3, 4, 5, 6, 7, 8, 9};
    r.decision.policy_digest = digest_of(50);
  }
  // The numbers are all different, within the counters and across to the timings, so swapped
  // fields would show up in the round trip.
  r.counters = {1, 2, 3, 4, 5, 6, 7};
  r.timings = {11, 12, 13, 14, 15, 16, 17};
  return a;
}

// A failure is recorded and an empty string returned, so later comparisons fail as well instead of
// reading a missing result.
std::string encode_ok(const PendingArtifact& a, const PendingArtifactLimits& limits = {}) {
  auto r = encode_pending_artifact(a, limits);
  if (!r) ADD_FAILURE() << r.error().to_string();
  return r ? *r : std::string();
}

// --- writer -------------------------------------------------------------------

TEST(PendingArtifactWriterTest, MinimalLayout) {
  PendingArtifact a;
  a.receipt.result = obrix::ObrixObject::none();
  auto bytes = encode_ok(a);
  // The sum follows the layout: 8 bytes of magic, 224 of binding, one byte each for intent, detail
  // and decision, the result as length plus one byte, an empty stdout length, 56 bytes each of
  // counters and timings, and three empty counts. That makes 388.
  EXPECT_EQ(bytes.size(), 8u + 224 + 1 + 1 + 1 + 8 + 1 + 8 + 56 + 56 + 8 + 8 + 8);
  EXPECT_EQ(bytes.substr(0, 8), "QOZPND01");
  // The magic and the binding fill bytes 0 to 231, so the intent tag sits at 232.
  EXPECT_EQ(bytes[232], 0);  // no intent
  EXPECT_EQ(bytes[233], 0);  // compact detail
  EXPECT_EQ(bytes[234], 1);  // auto_approved

  auto with_intent = sample(PolicyDecision::Tag::AutoApproved, true, true);
  auto b = encode_ok(with_intent);
  EXPECT_EQ(b[232], 1);
  // The intent tag at 232 is followed by a 32-byte digest in 233 to 264, which pushes the detail
  // byte from 233 to 265.
  EXPECT_EQ(b[265], 1);  // receipt detail moved past the intent digest

  // With no diff entries, a complete receipt list and an omitted one look the same; the writer
  // marks this case as compact.
  auto empty_detail = sample();
  empty_detail.diff = Diff{};
  empty_detail.receipt.diff.clear();
  EXPECT_EQ(encode_ok(empty_detail)[233], 0);
}

TEST(PendingArtifactWriterTest, DecisionAndSections) {
  auto a = sample(PolicyDecision::Tag::PendingApproval);
  auto bytes = encode_ok(a);
  EXPECT_EQ(bytes[234], 2);
  // stats: 6 x u64, u16, 2 x u64; then the flag count and the flags.
  const std::size_t flags_at = 235 + 48 + 2 + 16;
  // The decision tag is at 234 and the statistics take the 66 bytes after it, so the flag count
  // starts at 301 and the flags at 309.
  EXPECT_EQ(bytes.substr(flags_at, 8), le64(2));
  EXPECT_EQ(bytes.substr(flags_at + 8, 2), std::string("\x02\x07", 2));

  // The dependency sections are byte for byte what their digests cover.
  obrix::ByteWriter reads, writes;
  encode_read_set(reads, a.read_set);
  encode_write_set(writes, a.write_set);
  auto tail = std::string(reads.view()) + std::string(writes.view());
  // Comparing the very end of the file also proves that nothing follows the write set.
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);

  // A denied transaction never waits for a commit, so the writer refuses it outright instead of
  // giving it a tag.
  auto denied = sample();
  denied.receipt.decision.tag = PolicyDecision::Tag::DeniedProtectedMutation;
  auto r = encode_pending_artifact(denied, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "pending artifact contains an unsupported value: denied transactions cannot be pending");
}

TEST(PendingArtifactWriterTest, Limits) {
  auto a = sample();
  // Measured first, so that the total limit can be tested at exactly this size and at one byte
  // less.
  const auto size = encode_ok(a).size();
  // The limits are, in order, total bytes, result value, stdout, diff entries, dependencies and
  // path length. From the third row on, the limits before the one under test are set to exactly
  // what the sample needs, which shows that a value equal to its maximum passes. The longest path
  // is a.txt, so 4 fails and 5 succeeds.
  struct Case {
    PendingArtifactLimits limits;
    std::string expect;  // "" for success
  } cases[] = {
      {{size, 16777216, 16777216, 100000, 250000, 16384}, ""},
      {{size - 1, 16777216, 16777216, 100000, 250000, 16384},
       "pending artifact pending artifact is " + std::to_string(size) + "; maximum is " + std::to_string(size - 1)},
      {{size, 0, 16777216, 100000, 250000, 16384}, "pending artifact result value is 1; maximum is 0"},
      {{size, 1, 5, 100000, 250000, 16384}, "pending artifact stdout is 6; maximum is 5"},
      {{size, 1, 6, 1, 250000, 16384}, "pending artifact diff entries is 2; maximum is 1"},
      {{size, 1, 6, 2, 1, 16384}, "pending artifact read dependencies is 2; maximum is 1"},
      {{size, 1, 6, 2, 2, 4}, "pending artifact path is 5; maximum is 4"},
      {{size, 1, 6, 2, 2, 5}, ""},
  };
  for (const auto& c : cases) {
    auto r = encode_pending_artifact(a, c.limits);
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.expect);
  }
  // Leaves one read and three write dependencies. The message says 3 and not 4, so each set is
  // measured on its own against the limit of 2.
  a.write_set[vp("z")] = std::nullopt;
  a.read_set.erase(vp("b"));
  auto r = encode_pending_artifact(a, {UINT64_MAX >> 1, 1, 6, 2, 2, 16384});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "pending artifact write dependencies is 3; maximum is 2");
}

// Capacity doubles until the data fits but stops at the maximum: 10 bytes get 4096, 5010 bytes get
// 8192, and 10000 bytes would need 16384 but are capped at 10000. One byte more is an error.
TEST(PendingArtifactWriterTest, BufferGrowsFromFourKibibytesUpToItsMaximum) {
  ArtifactBuffer buf(10000);
  ASSERT_TRUE(buf.append(std::string(10, 'x')));
  EXPECT_EQ(buf.capacity(), 4096u);
  ASSERT_TRUE(buf.append(std::string(5000, 'x')));
  EXPECT_EQ(buf.capacity(), 8192u);
  ASSERT_TRUE(buf.append(std::string(4990, 'x')));
  EXPECT_EQ(buf.capacity(), 10000u);
  auto over = buf.append("x");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "pending artifact pending artifact is 10001; maximum is 10000");
}

// --- decoder ------------------------------------------------------------------

TEST(PendingArtifactDecoderTest, RoundTrip) {
  for (auto tag : {PolicyDecision::Tag::AutoApproved, PolicyDecision::Tag::PendingApproval}) {
    auto a = sample(tag, true, true);
    auto d = decode_pending_artifact_bytes(encode_ok(a), {});
    ASSERT_TRUE(d) << d.error().to_string();
    EXPECT_TRUE(d->full_receipt_detail);
    const auto& b = d->artifact;
    // Compared field by field, because the sample does not set the receipt's transaction, snapshot
    // or state; the loader fills these in, and its own test checks them.
    EXPECT_EQ(b.binding, a.binding);
    EXPECT_EQ(b.diff.entries, a.diff.entries);
    EXPECT_EQ(b.diff.digest, a.diff.digest);
    EXPECT_EQ(b.read_set, a.read_set);
    EXPECT_EQ(b.write_set, a.write_set);
    EXPECT_EQ(b.receipt.decision, a.receipt.decision);
    EXPECT_EQ(b.receipt.stdout_text, a.receipt.stdout_text);
    EXPECT_EQ(b.receipt.result, a.receipt.result);
    EXPECT_EQ(b.receipt.counters, a.receipt.counters);
    EXPECT_EQ(b.receipt.timings, a.receipt.timings);
  }
}

// An artifact assembled from raw sections.
struct Parts {
  // Each default is the smallest valid form of its section, so an unedited Parts decodes and a
  // test replaces just the section it wants to break.
  std::string intent = std::string(1, '\0');
  std::string detail = std::string(1, '\0');
  std::string decision = "\x01";
  std::string result = le64(1) + "\x02";
  std::string out = str("");
  std::string diff = le64(0);
  std::string reads = le64(0);
  std::string writes = le64(0);
  std::string bytes() const {
    // The binding is filler that matches none of the sections, yet the result decodes: the byte
    // decoder checks form, and comparing content with the binding is left to the loader.
    return "QOZPND01" + std::string(224, '\x11') + intent + detail + decision + result + out + std::string(112, '\0') +
           diff + reads + writes;
  }
};

// Tag 2, then 66 bytes of zero statistics, the flag count, the flags and a 32-byte policy digest.
// The count is taken from the string, so it agrees with the flags even when their order or values
// are bad.
std::string pending_decision(std::string flags) {
  return "\x02" + std::string(48, '\0') + std::string(2, '\0') + std::string(16, '\0') + le64(flags.size()) + flags +
         std::string(32, '\x05');
}

// Nothing is checked here, so a test can write entries that validate_diff would reject, such as a
// modification with equal states.
std::string diff_entry(std::string_view path, const std::optional<NodeState>& before,
                       const std::optional<NodeState>& after, char kind) {
  return str(path) + opt_node(before) + opt_node(after) + std::string(1, kind);
}

// For a bad value, the offset is where the reader stands after consuming it: a wrong tag in byte
// 232 is reported at 233. For truncation, it is the start of the piece that could not be read in
// full.
std::string corrupt(std::uint64_t at, const char* why) {
  return "pending artifact is corrupt at byte " + std::to_string(at) + ": " + why;
}

TEST(PendingArtifactDecoderTest, RefusesMalformedBytes) {
  const auto good = Parts{}.bytes();
  // Without this baseline, a case below could fail because of the template instead of its edit.
  ASSERT_TRUE(decode_pending_artifact_bytes(good, {}));
  // 234 is 8 + 224 plus the one-byte intent and detail. From there flags_at is 309, just past the
  // flag count, out_at is 244 and diff_at is 364. The last two hold for the default one-byte
  // decision and one-byte result.
  const std::size_t decision_at = 234;
  const std::size_t flags_at = decision_at + 1 + 48 + 2 + 16 + 8;
  const std::size_t out_at = decision_at + 1 + 9;
  const std::size_t diff_at = out_at + 8 + 112;

  // Starts each case from fresh defaults and applies one edit, so the reported error can be traced
  // to that section.
  auto with = [](auto edit) {
    Parts p;
    edit(p);
    return p.bytes();
  };
  auto create = file_state(1, 1);
  // The offsets also pin the order of the checks. Flag order is judged after all flags are read:
  // with flags 3, 1, 8 the unknown 8 is reported at flags_at + 3, not the disorder before it.
  // Likewise, an unknown diff kind is caught at its own byte, while canonical form is judged once
  // the whole diff is read.
  struct Case {
    std::string bytes;
    std::string expect;
  } cases[] = {
      {good.substr(0, 7), corrupt(0, "truncated pending artifact")},
      {good.substr(0, 8), corrupt(8, "truncated pending artifact")},
      {"QOZPND02" + good.substr(8), corrupt(8, "invalid pending-artifact header")},
      {with([](Parts& p) { p.intent = "\x02"; }), corrupt(233, "unknown optional-digest tag")},
      {with([](Parts& p) { p.detail = "\x02"; }), corrupt(234, "invalid receipt-detail tag")},
      {with([](Parts& p) { p.decision = std::string(1, '\0'); }), corrupt(235, "unknown runtime-decision tag")},
      {with([](Parts& p) { p.decision = "\x03"; }), corrupt(235, "unknown runtime-decision tag")},
      {with([](Parts& p) { p.decision = pending_decision(std::string(33, '\x01')); }),
       "pending artifact risk flags is 33; maximum is 32"},
      {with([](Parts& p) { p.decision = pending_decision("\x02\x02"); }),
       corrupt(flags_at + 2, "risk flags are not strictly ordered")},
      {with([](Parts& p) { p.decision = pending_decision("\x03\x01"); }),
       corrupt(flags_at + 2, "risk flags are not strictly ordered")},
      {with([](Parts& p) { p.decision = pending_decision("\x03\x01\x08"); }),
       corrupt(flags_at + 3, "unknown risk-flag tag")},
      {with([](Parts& p) { p.result = le64(16777217); }), "pending artifact result value is 16777217; maximum is 16777216"},
      {with([](Parts& p) { p.result = le64(1000) + "\x02"; }), corrupt(decision_at + 1 + 8, "truncated pending artifact")},
      {with([](Parts& p) { p.result = le64(2) + "\x03\x02"; }), "cannot decode pending result value: invalid bool"},
      {with([](Parts& p) { p.out = str("\xff\xfe"); }), corrupt(out_at + 10, "artifact string is not UTF-8")},
      {with([&](Parts& p) {
         // Each entry takes 8 + 1 + 1 + 1 + 46 + 1 = 58 bytes, so the error appears at 364 + 8 +
         // 116 = 488, after both entries, although the order is already wrong at the second path.
         p.diff = le64(2) + diff_entry("b", std::nullopt, create, 1) + diff_entry("a", std::nullopt, create, 1);
       }),
       corrupt(diff_at + 8 + 2 * (8 + 1 + 1 + 1 + 46 + 1), "decoded diff is not canonical")},
      {with([&](Parts& p) { p.diff = le64(1) + diff_entry(".", std::nullopt, create, 1); }),
       corrupt(diff_at + 8 + 8 + 1 + 1 + 1 + 46 + 1, "decoded diff is not canonical")},
      {with([&](Parts& p) { p.diff = le64(1) + diff_entry("a", create, create, 3); }),
       corrupt(diff_at + 8 + 8 + 1 + 1 + 46 + 1 + 46 + 1, "decoded diff is not canonical")},
      {with([&](Parts& p) { p.diff = le64(1) + diff_entry("a", create, file_state(2, 1), 1); }),
       corrupt(diff_at + 8 + 8 + 1 + 1 + 46 + 1 + 46 + 1, "decoded diff is not canonical")},
      {with([&](Parts& p) { p.diff = le64(1) + diff_entry("a//b", std::nullopt, create, 1); }),
       corrupt(diff_at + 8 + 8 + 4 + 1 + 1 + 46 + 1, "decoded diff is not canonical")},
      {with([&](Parts& p) { p.diff = le64(1) + diff_entry(".qoz-runtime/x", std::nullopt, create, 1); }),
       corrupt(diff_at + 8 + 8 + 14 + 1 + 1 + 46 + 1, "decoded diff is not canonical")},
      {with([&](Parts& p) { p.diff = le64(1) + diff_entry("a", std::nullopt, create, 5); }),
       corrupt(diff_at + 8 + 8 + 1 + 1 + 1 + 46 + 1, "unknown diff-kind tag")},
      {with([&](Parts& p) { p.diff = le64(1) + diff_entry("/etc", std::nullopt, create, 1); }),
       corrupt(diff_at + 8 + 8 + 4, "artifact path is invalid")},
      {with([&](Parts& p) { p.reads = le64(2) + str("x") + std::string(3, '\0') + str("x") + std::string(3, '\0'); }),
       corrupt(diff_at + 8 + 8 + 2 * (8 + 1 + 3), "duplicate read dependency")},
      {with([&](Parts& p) { p.reads = le64(1) + str("./x/../a.txt") + std::string(3, '\0'); }),
       corrupt(diff_at + 8 + 8 + 8 + 12, "decoded read-set path is not canonical")},
      {with([&](Parts& p) { p.reads = le64(2) + str("a") + std::string(3, '\0') + str("b//c") + std::string(3, '\0'); }),
       corrupt(diff_at + 8 + 8 + (8 + 1 + 3) + 8 + 4, "decoded read-set path is not canonical")},
      {with([&](Parts& p) { p.writes = le64(1) + str("b//c") + std::string(1, '\0'); }),
       corrupt(diff_at + 8 + 8 + 8 + 8 + 4, "decoded write-set path is not canonical")},
      {with([&](Parts& p) { p.writes = le64(1) + str("a/") + std::string(1, '\0'); }),
       corrupt(diff_at + 8 + 8 + 8 + 8 + 2, "decoded write-set path is not canonical")},
      {with([&](Parts& p) { p.writes = le64(1) + str("./C:") + std::string(1, '\0'); }),
       corrupt(diff_at + 8 + 8 + 8 + 8 + 4, "artifact path is invalid")},
      {with([&](Parts& p) { p.reads = le64(1) + str("x") + "\x03"; }),
       corrupt(diff_at + 8 + 8 + 8 + 1 + 1, "unknown metadata-observation tag")},
      {with([&](Parts& p) { p.writes = le64(2) + str("x") + std::string(1, '\0') + str("x") + std::string(1, '\0'); }),
       corrupt(diff_at + 8 + 8 + 8 + 2 * (8 + 1 + 1), "duplicate write dependency")},
      {with([&](Parts& p) {
         // A directory must have size 0. The expected offset is the end of the 14-byte node, since
         // size and content can be judged together just there.
         p.writes = le64(1) + str("d") + "\x01" + node(NodeState{NodeKind::Directory, 1, 0755, NoContent{}});
       }),
       corrupt(diff_at + 8 + 8 + 8 + 8 + 1 + 1 + 14, "invalid node content encoding")},
      {with([&](Parts& p) {
         // A file needs content even when it is empty; a size of 0 does not excuse the missing
         // digest.
         p.writes = le64(1) + str("f") + "\x01" + node(NodeState{NodeKind::File, 0, 0644, NoContent{}});
       }),
       corrupt(diff_at + 8 + 8 + 8 + 8 + 1 + 1 + 14, "invalid node content encoding")},
      {with([&](Parts& p) { p.writes = le64(1) + str("f") + "\x01\x04"; }),
       corrupt(diff_at + 8 + 8 + 8 + 8 + 1 + 1 + 1, "unknown node-kind tag")},
      {good + "x", corrupt(good.size(), "trailing pending-artifact bytes")},
  };
  for (const auto& c : cases) {
    auto r = decode_pending_artifact_bytes(c.bytes, {});
    // A case that decodes by mistake yields the word "decoded", which matches no expected text and
    // makes the failure readable.
    EXPECT_EQ(r ? std::string("decoded") : r.error().to_string(), c.expect);
  }

  // Accepted: a directory without content, dependencies out of order, no flags.
  auto ok = with([&](Parts& p) {
    p.decision = pending_decision("");
    // The explicit length of 2 keeps the zero byte, which would otherwise end the literal.
    p.result = le64(2) + std::string("\x02\x00", 2);  // bytes the value leaves unused are ignored
    p.reads = le64(2) + str("y") + std::string(3, '\0') + str("x") + std::string(3, '\0');
    p.writes = le64(1) + str("d") + "\x01" + node(dir_state());
  });
  auto d = decode_pending_artifact_bytes(ok, {});
  ASSERT_TRUE(d) << d.error().to_string();
  // The bytes list y before x, and the map puts them in order. Unlike risk flags and diff entries,
  // dependencies may arrive in any order as long as no path repeats.
  EXPECT_EQ(d->artifact.read_set.begin()->first, vp("x"));
}

// --- loader -------------------------------------------------------------------

class FakePreviews : public PreviewLookup {
 public:
  bool poisoned = false;
  std::map<TransactionId, PendingArtifact> entries;
  // Gives the loader the three answers it has to tell apart: a poisoned lock as an error, an
  // unknown id as an empty optional, and a hit as a copy.
  obrix::Result<std::optional<PendingArtifact>, Poisoned> find(const TransactionId& id) const override {
    if (poisoned) return obrix::unexpected(Poisoned{});
    auto it = entries.find(id);
    if (it == entries.end()) return std::optional<PendingArtifact>{};
    return std::optional<PendingArtifact>(it->second);
  }
};

struct LoaderFixture {
  // Must stay the first member: the stores below open inside it while the fixture is being built,
  // and members are destroyed in reverse, so it outlives them.
  TempDir dir;
  TransactionStoreHandle store = open_transaction_store(dir.pin(), kDefaultMaxLogSize, kDefaultMaxRecords).value();
  FileBlobStoreHandle blobs = open_blob_store(dir.pin()).value();
  FakePreviews previews;
  // Holds raw pointers into this fixture, so the result must not be kept beyond it.
  PendingSources sources() { return PendingSources{&previews, store.get(), blobs.get(), {}}; }

  // Stores bytes as the artifact of a PendingApproval record for `id`.
  void store_artifact(const TransactionId& id, const Digest& base, const std::string& bytes) {
    // The blob goes in first because the record refers to it by the digest this returns.
    auto digest = put_blob(*blobs, bytes).value();
    TransactionRecord r{id, base, TransactionState::PendingApproval, digest, std::nullopt};
    ASSERT_TRUE(store->insert(r));
  }
  // Folds success into the word "loaded", so a test expecting an error fails with a plain text
  // comparison.
  std::string load_error(const TransactionId& id) {
    auto r = decode_pending_artifact(sources(), id);
    return r ? "loaded" : r.error().to_string();
  }
};

TEST(PendingArtifactLoaderTest, PreviewMapComesFirst) {
  LoaderFixture f;
  auto a = sample();
  auto id = transaction_digest(a.binding);
  f.previews.entries[id] = a;
  // The null pointers make the point: a hit in the preview map has to return before the record
  // store or the blob store is used.
  PendingSources only_previews{&f.previews, nullptr, nullptr, {}};  // store and blobs untouched
  auto got = decode_pending_artifact(only_previews, id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->receipt, a.receipt);
  // The entry is still in the map, so this shows that a poisoned lock is reported and not passed
  // over in favour of the entry or the durable copy.
  f.previews.poisoned = true;
  EXPECT_EQ(f.load_error(id), "pending artifact lock was poisoned");
}

TEST(PendingArtifactLoaderTest, LoadsAndCompletesADurableArtifact) {
  LoaderFixture f;
  // The decision says AutoApproved while the record says PendingApproval, so the state checked
  // below can have come from the record alone.
  auto a = sample(PolicyDecision::Tag::AutoApproved, false, true);
  auto id = transaction_digest(a.binding);
  f.store_artifact(id, a.binding.base_snapshot, encode_ok(a));  // the record says PendingApproval
  auto got = decode_pending_artifact(f.sources(), id);
  ASSERT_TRUE(got) << got.error().to_string();
  const auto& r = got->receipt;
  EXPECT_EQ(r.transaction, id);
  EXPECT_EQ(r.base_snapshot, a.binding.base_snapshot);
  EXPECT_EQ(r.diff_digest, a.diff.digest);
  EXPECT_EQ(r.diff_entries, 2u);
  EXPECT_EQ(r.diff, a.diff.entries);
  EXPECT_EQ(r.state, TransactionState::PendingApproval);

  auto unknown = digest_of(77);
  EXPECT_EQ(f.load_error(unknown), "unknown transaction: " + unknown.hex());
  auto denied = digest_of(78);
  // The record exists but names no artifact, which gives a different error from an unknown id.
  ASSERT_TRUE(f.store->insert({denied, digest_of(1), TransactionState::Denied, std::nullopt, std::nullopt}));
  EXPECT_EQ(f.load_error(denied), "no durable pending artifact for transaction " + denied.hex());
}

// The binding digests cover the normal form of the dependency paths, so a
// rewritten path that normalises back still matches them: the bytes must be
// refused on their own, or two byte strings would load as one transaction.
TEST(PendingArtifactLoaderTest, RefusesNonCanonicalDependencyPathsThatStillMatchTheBinding) {
  auto a = sample();
  auto id = transaction_digest(a.binding);
  const auto bytes = encode_ok(a);
  obrix::ByteWriter reads, writes;
  encode_read_set(reads, a.read_set);
  encode_write_set(writes, a.write_set);
  // The dependency sets are the last two sections, so their starts are found by counting back from
  // the end.
  const std::size_t reads_at = bytes.size() - reads.view().size() - writes.view().size();
  const std::size_t writes_at = bytes.size() - writes.view().size();
  struct Case {
    // The same paths also occur in the diff, which comes earlier; starting the search at the
    // section keeps the edit out of it.
    std::size_t section;  // where to start looking for the path
    std::string path, rewritten, reason;
  } cases[] = {
      {reads_at, "a.txt", "./x/../a.txt", "decoded read-set path is not canonical"},
      {reads_at, "b", "b/", "decoded read-set path is not canonical"},
      {writes_at, "b/c", "b//c", "decoded write-set path is not canonical"},
      {writes_at, "a.txt", "a.txt/.", "decoded write-set path is not canonical"},
  };
  for (const auto& c : cases) {
    auto tampered = bytes;
    auto at = tampered.find(str(c.path), c.section);
    ASSERT_NE(at, std::string::npos) << c.path;
    // The length prefix is replaced together with the path, so "a.txt" with 13 bytes becomes
    // "./x/../a.txt" with 20 and the artifact stays well formed. What remains to object to is the
    // spelling of the path.
    tampered.replace(at, str(c.path).size(), str(c.rewritten));
    // A new store for each case, because every case inserts its record under the same id.
    LoaderFixture f;
    f.store_artifact(id, a.binding.base_snapshot, tampered);
    EXPECT_EQ(f.load_error(id), corrupt(at + str(c.rewritten).size(), c.reason.c_str())) << c.rewritten;
  }
}

TEST(PendingArtifactLoaderTest, RefusesArtifactsThatDoNotMatchTheirTransaction) {
  LoaderFixture f;
  auto a = sample();
  auto id = transaction_digest(a.binding);
  auto bytes = encode_ok(a);

  // A content digest changed inside the diff: the binding no longer covers it.
  auto altered_diff = bytes;
  // This digest is the new content of a.txt and occurs in the diff but in neither dependency set,
  // so the edit touches the diff alone.
  auto pos = altered_diff.find(std::string(reinterpret_cast<const char*>(digest_of(1).bytes.data()), 32));
  ASSERT_NE(pos, std::string::npos);
  altered_diff[pos] ^= 1;
  f.store_artifact(id, a.binding.base_snapshot, altered_diff);
  EXPECT_EQ(f.load_error(id), "pending artifact diff or dependencies do not match its transaction binding");

  // The program digest changed: the artifact is another transaction's.
  auto altered_program = bytes;
  // Byte 136 is 8 + 4 x 32, the first byte of the fifth digest in the binding, which is the
  // program. The same bit is flipped in the copy below to work out the id the loader should arrive
  // at.
  altered_program[136] ^= 1;
  auto b = a;
  b.binding.program.bytes[0] ^= 1;
  // A different id lets both records share one store. The diff and dependencies still match the
  // binding here, so loading gets as far as comparing transaction ids.
  auto id2 = digest_of(200);
  f.store_artifact(id2, a.binding.base_snapshot, altered_program);
  EXPECT_EQ(f.load_error(id2),
            "pending artifact for " + id2.hex() + " decodes to transaction " + transaction_digest(b.binding).hex());

  // The record's base snapshot disagrees with the binding: both ids equal.
  LoaderFixture g;
  // The bytes are intact and decode to the right id; the disagreement is in the record's snapshot,
  // which is why the message names the same id twice.
  g.store_artifact(id, digest_of(999), bytes);
  EXPECT_EQ(g.load_error(id), "pending artifact for " + id.hex() + " decodes to transaction " + id.hex());

  // Blob bytes changed after they were stored.
  LoaderFixture h;
  h.store_artifact(id, a.binding.base_snapshot, bytes);
  auto hex = h.store->get(id)->artifact->hex();
  // Written behind the store's back under the old name, so the content no longer hashes to the
  // digest in the record.
  testing::write_file(h.dir.file("blobs/" + hex.substr(0, 2) + "/" + hex.substr(2)), bytes + "x");
  EXPECT_NE(h.load_error(id).find("blob corruption at "), std::string::npos);

  LoaderFixture k;
  // Seven bytes, one short of the magic. The blob itself is intact, so the blob store returns it
  // and the decoder is the one to refuse it.
  k.store_artifact(id, a.binding.base_snapshot, "QOZPND0");
  EXPECT_EQ(k.load_error(id), corrupt(0, "truncated pending artifact"));
}

}  // namespace
}  // namespace qoz
