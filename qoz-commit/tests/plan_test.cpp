/*
 * Checks how a diff becomes an ordered list of operations, and how that plan and the progress made
 * on it are stored. The builder tests compare operation order and numbering as text. The format
 * tests encode a plan, decode it again, and then feed in hand-built bytes; these carry valid
 * checksums where the check behind the checksum is the one wanted. The journal tests do the same
 * for intent and done records, which pair up by operation index. Marker files and error texts
 * close the set.
 */
#include "qoz-commit/src/plan.hpp"

#include <gtest/gtest.h>

#include "qoz-commit/src/journal.hpp"
#include "qoz-commit/tests/test_util.hpp"

namespace qoz {
namespace {

// Dereferences without a check, so it takes only paths that normalise successfully.
VPath P(const char* s) { return *normalize_virtual_path(s); }
// Size and BLAKE3 digest both come from the same bytes, so the state is consistent in itself.
NodeState file(const std::string& bytes, std::uint32_t mode = 0644) {
  return NodeState{NodeKind::File, bytes.size(), mode, blake3_hash(bytes)};
}
NodeState dir(std::uint32_t mode = 0755) { return NodeState{NodeKind::Directory, 0, mode, NoContent{}}; }
// Describes a node as found on the host, by its stamp and not by a digest of its bytes. Different
// inode numbers keep two such nodes distinct.
NodeState host_file(std::uint64_t ino) {
  FileStamp s{NodeKind::File, 3, 0644, 100, __int128{200}, PlatformFileId{1, ino}};
  return NodeState::from_stamp(s);
}

// Keeps the diff and the write set in step: each add records the same path in both, with the state
// before the change as the expected one.
struct PlanFixture {
  std::vector<DiffEntry> diff;
  WriteSet writes;
  void add(const char* path, std::optional<NodeState> before, std::optional<NodeState> after) {
    // No state before means Create, no state after means Delete, and both present means Modify,
    // even when the node changes its type.
    DiffKind k = !before ? DiffKind::Create : !after ? DiffKind::Delete : DiffKind::Modify;
    diff.push_back({P(path), k, before, after});
    writes[P(path)] = before;
  }
  CommitPlan build(std::uint64_t max_ops = 100000) {
    auto p = build_commit_plan(diff, writes, Digest{}, Digest{}, max_ops, 16384);
    EXPECT_TRUE(p.ok());
    // A failed build is recorded by the expectation above and yields an empty plan, so the test
    // goes on without dereferencing an error.
    return p.ok() ? *p : CommitPlan{};
  }
};

// Gives one line per operation as kind, path and numeric field. The field depends on the kind: it
// is a slot number for quarantines and installs, and the final mode in decimal for
// SetDirectoryMode.
std::vector<std::string> describe(const CommitPlan& p) {
  std::vector<std::string> out;
  for (const auto& op : p.operations)
    out.push_back(std::string(plan_operation_kind_name(op.kind)) + " " + op.path.text() + " " +
                  std::to_string(op.field));
  return out;
}

TEST(PlanBuilder, OperationShapes) {
  {  // Deleting a directory and everything below: one quarantine, all final states absent.
    PlanFixture f;
    f.add("a", dir(), std::nullopt);
    f.add("a/b", host_file(1), std::nullopt);
    f.add("a/c", dir(), std::nullopt);
    auto p = f.build();
    // Moving a away takes its children with it, so they need no operation of their own. They still
    // get final states, because each changed path has to be accounted for.
    EXPECT_EQ(describe(p), (std::vector<std::string>{"Quarantine a 0"}));
    ASSERT_EQ(p.final_states.size(), 3u);
    for (const auto& fs : p.final_states) EXPECT_FALSE(fs.state.has_value());
  }
  {  // File replaced by a directory with contents.
    PlanFixture f;
    f.add("a", host_file(1), dir(0755));
    f.add("a/f", std::nullopt, file("x"));
    auto p = f.build();
    // The slot numbers run on across quarantines and installs: the quarantine takes 0 and the
    // install 1, while creating the directory uses none. The mode 493 is 0755.
    EXPECT_EQ(describe(p), (std::vector<std::string>{"Quarantine a 0", "CreateDirectory a 0", "InstallFile a/f 1",
                                                     "SetDirectoryMode a 493"}));
    // The mode operation holds the working mode as its state and the wanted mode in its field, so
    // both sides of the change are known.
    EXPECT_EQ(p.operations[3].state.mode, kWorkingDirectoryMode);
  }
  {  // Content replacement.
    PlanFixture f;
    f.add("f", host_file(1), file("new"));
    EXPECT_EQ(describe(f.build()), (std::vector<std::string>{"Quarantine f 0", "InstallFile f 1"}));
  }
  {  // Creations parents first; final modes deepest first, after every install.
    PlanFixture f;
    f.add("a", std::nullopt, dir(0555));
    f.add("a/b", std::nullopt, dir(0700));
    f.add("a/b/l", std::nullopt, NodeState{NodeKind::Symlink, 3, 0777, blake3_hash("../x")});
    f.add("b", std::nullopt, dir(0500));
    f.add("old", dir(0755), dir(0700));
    auto p = f.build();
    // Shallow directories come first, so a and b precede a/b. The modes follow at the end because
    // a directory made read-only too early would refuse its own contents. Among equals the order
    // is reversed: old, b, a. The decimals are 448 = 0700, 320 = 0500 and 365 = 0555; a/b, wanted
    // as 0700, needs no mode step.
    EXPECT_EQ(describe(p), (std::vector<std::string>{"CreateDirectory a 0", "CreateDirectory b 0",
                                                     "CreateDirectory a/b 0", "InstallSymlink a/b/l 0",
                                                     "SetDirectoryMode old 448", "SetDirectoryMode b 320",
                                                     "SetDirectoryMode a 365"}));
    // Operations 0 to 3 create and install, so index 4 is the first that sets a final mode.
    EXPECT_EQ(first_final_mode_operation(p), 4u);
    EXPECT_EQ(p.final_states.size(), 5u);
  }
}

TEST(PlanBuilder, Limits) {
  PlanFixture f;
  f.add("f", host_file(1), file("new"));
  f.add("g", std::nullopt, file("x"));
  // Replacing f takes two operations, quarantine and install, and creating g takes one: 3 against
  // a limit of 2.
  auto many = build_commit_plan(f.diff, f.writes, Digest{}, Digest{}, 2, 16384);
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().to_string(), "commit has 3 operations; maximum is 2");
  // Ten operations are enough here, so the path limit decides: "f" is one byte long and zero are
  // allowed.
  auto longp = build_commit_plan(f.diff, f.writes, Digest{}, Digest{}, 10, 0);
  ASSERT_FALSE(longp.ok());
  EXPECT_EQ(longp.error().to_string(), "commit path f exceeds the 0-byte limit");
}

// Mixes a change of type, a creation and a deletion. The two identifiers get different fill bytes,
// so a codec that swapped them would fail the round trip.
CommitPlan sample_plan() {
  PlanFixture f;
  f.add("a", host_file(7), dir(0750));
  f.add("a/f", std::nullopt, file("hello"));
  f.add("gone", host_file(9), std::nullopt);
  auto p = f.build();
  p.transaction.bytes.fill(0xab);
  p.base_snapshot.bytes.fill(0xcd);
  return p;
}

TEST(PlanFormat, RoundTripAndCorruption) {
  CommitPlan p = sample_plan();
  auto enc = encode_commit_plan(p);
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(enc->substr(0, 8), "QOZCMT01");
  auto dec = decode_commit_plan(*enc, 100000, 16384);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(*dec, p);

  // One flipped body byte: checksum mismatch, even with the magic damaged too.
  std::string bad = *enc;
  // With the magic damaged as well, the answer is still ChecksumMismatch: the trailer is verified
  // before the content is interpreted. Byte 50 lies in the second 32-byte identifier, which covers
  // bytes 40 to 71.
  bad[0] ^= 1;
  bad[50] ^= 1;
  EXPECT_EQ(decode_commit_plan(bad, 100000, 16384).error(), PlanError::ChecksumMismatch);
  // The 8-byte magic and the 32-byte trailer need 40 bytes, so 39 is too short before any checksum
  // can be taken.
  EXPECT_EQ(decode_commit_plan(enc->substr(0, 39), 100000, 16384).error(), PlanError::Truncated);
  // The sample has three final states and more than one operation, so a limit of 1 is exceeded. In
  // the next line the limit is 2 bytes, and "a/f" has 3.
  EXPECT_EQ(decode_commit_plan(*enc, 1, 16384).error(), PlanError::ExceedsBounds);
  EXPECT_EQ(decode_commit_plan(*enc, 100000, 2).error(), PlanError::ExceedsBounds);
}

// Re-frames a body with a valid trailer.
std::string framed(std::string body) {
  // The hash covers a domain string, the body length as 64 bits and the body; the length is hashed
  // but not stored. The domain string contains NUL bytes, so its size 19 has to be given: counting
  // to the first NUL would stop after three bytes.
  Blake3Hasher h;
  h.update(std::string_view("qoz\0commit-plan-v1\0", 19));
  obrix::ByteWriter len;
  len.u64(body.size());
  h.update(len.view());
  h.update(body);
  auto t = h.finalize();
  return body + std::string(reinterpret_cast<const char*>(t.data()), 32);
}

TEST(PlanFormat, StructuralErrors) {
  // The fixed part is 8 bytes of magic and two 32-byte identifiers, 72 in all. Cutting it to 71
  // below is the closest truncated case.
  std::string head = "QOZCMT01" + std::string(64, '\0');
  EXPECT_EQ(decode_commit_plan(framed("QOZCMT01"), 10, 100).error(), PlanError::Truncated);
  EXPECT_EQ(decode_commit_plan(framed(head.substr(0, 71)), 10, 100).error(), PlanError::Truncated);
  EXPECT_EQ(decode_commit_plan(framed("QOZCMT02" + std::string(64, '\0')), 10, 100).error(),
            PlanError::UnknownFormat);
  // Eight more bytes hold two 32-bit counts, operations and final states. With both zero the plan
  // is complete, so one extra byte is already a trailing one.
  std::string zero_counts = head + std::string(8, '\0');
  EXPECT_TRUE(decode_commit_plan(framed(zero_counts), 10, 100).ok());
  EXPECT_EQ(decode_commit_plan(framed(zero_counts + "x"), 10, 100).error(), PlanError::TrailingBytes);

  // Builds a body with no operations and one final state: path length, path, then rest as the
  // encoded state. Each case can then break a single part while the checksum stays valid.
  auto final_state = [&](std::string path, std::string rest) {
    obrix::ByteWriter w;
    w.bytes(head);
    w.u32(0);
    w.u32(1);
    w.u32(static_cast<std::uint32_t>(path.size()));
    w.bytes(path);
    w.bytes(rest);
    return framed(std::string(w.view()));
  };
  EXPECT_EQ(decode_commit_plan(final_state("a\xff", "\x00"), 10, 100).error(), PlanError::PathNotUtf8);
  // A single zero byte encodes an absent state, as the accepted case further down shows. The body
  // is thus complete and only the path is wrong.
  EXPECT_EQ(decode_commit_plan(final_state("../a", std::string(1, '\0')), 10, 100).error(), PlanError::InvalidPath);
  // The first byte of a state tells absent (0) from present (1); 2 is neither.
  EXPECT_EQ(decode_commit_plan(final_state("a", "\x02"), 10, 100).error(), PlanError::UnknownTag);
  // A directory with a digest, a file without content.
  std::string dir_digest = std::string("\x01\x02", 2) + std::string(12, '\0') + "\x01" + std::string(32, 'd');
  // The bytes are present 1, kind 2 for directory, twelve for size and mode, content tag 1 and a
  // 32-byte digest. Each part is legal by itself; the combination is not, since a directory
  // carries no content.
  EXPECT_EQ(decode_commit_plan(final_state("a", dir_digest), 10, 100).error(), PlanError::InvalidNodeState);
  std::string file_none = std::string("\x01\x01", 2) + std::string(12, '\0') + std::string(1, '\0');
  // The mirror case: kind 1 is a file, and its content tag 0 says there is no digest.
  EXPECT_EQ(decode_commit_plan(final_state("a", file_none), 10, 100).error(), PlanError::InvalidNodeState);
  EXPECT_EQ(decode_commit_plan(final_state("a", std::string(1, '\0')), 10, 100)->final_states[0].path.text(), "a");
  // Only canonical text: each of these normalises to an accepted path.
  for (const char* raw : {"./a/", "a//b", "./x/../a", "a\\b", "./", "a/."})
    EXPECT_EQ(decode_commit_plan(final_state(raw, std::string(1, '\0')), 10, 100).error(), PlanError::InvalidPath) << raw;
  // Final-state count above the operation limit.
  obrix::ByteWriter w;
  // The body ends right after the count 11. The result is ExceedsBounds and not Truncated, so the
  // count is checked before any entry is read.
  w.bytes(head);
  w.u32(0);
  w.u32(11);
  EXPECT_EQ(decode_commit_plan(framed(std::string(w.view())), 10, 100).error(), PlanError::ExceedsBounds);
}

TEST(PlanFormat, DurableWriteAndRead) {
  testing::TempDir t;
  CommitPlan p = sample_plan();
  auto enc = *encode_commit_plan(p);
  ASSERT_TRUE(write_durable_plan(t.fd(), enc).ok());
  // The plan's name must be new: a second write fails with EEXIST and leaves the first plan in
  // place, as the read below confirms.
  EXPECT_EQ(write_durable_plan(t.fd(), enc).error().to_string(), "create durable commit plan: File exists (os error 17)");
  CommitLimits limits;
  EXPECT_EQ(*read_durable_plan(t.fd(), limits), p);
  // One byte below the real size is the tightest limit that must still refuse the file.
  limits.max_plan_bytes = enc.size() - 1;
  auto big = read_durable_plan(t.fd(), limits);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, CommitError::Kind::PlanTooLarge);
}

// Frames a payload as the journal stores it: 32-bit length, payload, 32-byte hash. The hash covers
// a domain string of 29 bytes including its NULs, then the length widened to 64 bits, then the
// payload.
std::string record(std::string payload) {
  obrix::ByteWriter w;
  w.u32(static_cast<std::uint32_t>(payload.size()));
  w.bytes(payload);
  Blake3Hasher h;
  h.update(std::string_view("qoz\0commit-journal-record-v1\0", 29));
  obrix::ByteWriter len;
  len.u64(payload.size());
  h.update(len.view());
  h.update(payload);
  w.bytes(h.finalize());
  return std::string(w.view());
}

TEST(Journal, WriterAndReader) {
  testing::TempDir t;
  auto j = create_commit_journal(t.fd());
  ASSERT_TRUE(j.ok());
  NodeWitness parent{PlatformFileId{1, 2}, NodeKind::Directory};
  NodeWitness staged{PlatformFileId{1, 3}, NodeKind::Symlink};
  ASSERT_TRUE(read_commit_journal(t.fd(), 1 << 20)->intents.empty());
  ASSERT_TRUE(write_intent_record(j->get(), 0, std::nullopt, parent).ok());
  // 8 bytes of file header, then a 4-byte length, 23 bytes of payload and a 32-byte hash. The
  // payload is tag 1, index 4, flags 1 and one witness of 17 bytes: kind and 16 bytes of id.
  EXPECT_EQ(testing::lstat_of(t / "journal").st_size, 8 + 4 + 23 + 32);
  ASSERT_TRUE(write_done_record(j->get(), 0, NodeWitness{PlatformFileId{1, 4}, NodeKind::File}).ok());
  ASSERT_TRUE(write_intent_record(j->get(), 1, staged, parent).ok());
  // A done record has no flags byte, so it takes 1 + 4 + 17 = 22. An intent with both witnesses
  // takes 1 + 4 + 1 + 17 + 17 = 40.
  EXPECT_EQ(testing::lstat_of(t / "journal").st_size, 8 + (4 + 23 + 32) + (4 + 22 + 32) + (4 + 40 + 32));
  auto c = read_commit_journal(t.fd(), 1 << 20);
  ASSERT_TRUE(c.ok());
  // Operation 1 has an intent but no done record yet, so whether it was carried out is open.
  EXPECT_TRUE(c->pending_intent);
  EXPECT_EQ(c->last_index, 1u);
  EXPECT_FALSE(c->torn_tail);
  EXPECT_EQ(c->intents[1].staged, staged);
  EXPECT_EQ(c->intents[1].parent, parent);
  EXPECT_EQ(c->dones[0].id.low, 4u);

  // Two stray trailing bytes: a torn tail.
  ASSERT_TRUE(write_done_record(j->get(), 1, staged).ok());
  ASSERT_TRUE(write_all(j->get(), "\x01\x00").ok());
  c = read_commit_journal(t.fd(), 1 << 20);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->torn_tail);
  // The done record for operation 1 closed its intent. The damaged tail does not take the whole
  // records before it away.
  EXPECT_FALSE(c->pending_intent);
}

TEST(Journal, MalformedRecords) {
  auto parse = [](std::string body) { return parse_commit_journal("QOZLOG01" + body, 1 << 20); };
  auto kind = [&](std::string body) {
    auto r = parse(std::move(body));
    return r.ok() ? std::string("ok") : r.error().to_string();
  };
  // The shortest intent: tag 1 and a little-endian 32-bit index of 0, without flags or witnesses.
  auto intent0 = std::string("\x01\x00\x00\x00\x00", 5);
  auto done = [](std::uint8_t idx) {
    return std::string("\x02", 1) + std::string(1, char(idx)) + std::string(3, '\0') + "\x01" + std::string(16, '\0');
  };
  EXPECT_EQ(kind(""), "ok");
  // Seven bytes can't hold the 8-byte header. That is an unknown format and not a torn tail, which
  // applies only after a whole header.
  EXPECT_EQ(parse_commit_journal("QOZLOG0", 100).error().to_string(), "commit journal has an unknown format");
  // Announced 65-byte payload with nothing after the length.
  EXPECT_EQ(kind(std::string("\x41\x00\x00\x00", 4)), "commit journal record length is invalid");
  // Operation 1 is reported done without an intent before it. In the next case intent 0 is
  // repeated while the first is still open.
  EXPECT_EQ(kind(record(intent0) + record(done(0)) + record(done(1))),
            "commit journal operation sequence is invalid");
  EXPECT_EQ(kind(record(intent0) + record(intent0)), "commit journal operation sequence is invalid");
  std::string flipped = record(intent0);
  // Offset 5 is the low byte of the index, after four length bytes and the tag. The length still
  // fits, so the checksum is what fails, and it does so before index 1 could be judged out of
  // sequence.
  flipped[5] ^= 1;
  EXPECT_EQ(kind(flipped), "commit journal checksum mismatch");
  EXPECT_EQ(kind(record(std::string("\x07\x00\x00\x00\x00", 5))), "commit journal contains an unknown record tag");
  // Flags 3 with a 23-byte payload.
  std::string wrong_len = intent0 + "\x03" + "\x02" + std::string(16, '\0');
  // Flags 3 announce two witnesses, which need 40 bytes. The 23 bytes given would fit just one,
  // and the record is refused although its checksum is right.
  EXPECT_EQ(kind(record(wrong_len)), "commit journal record length is invalid");
  auto short_form = parse(record(intent0));
  ASSERT_TRUE(short_form.ok());
  // The five-byte form is accepted and leaves the parent empty, so readers have to check for it.
  EXPECT_FALSE(short_form->intents[0].parent.has_value());
  EXPECT_EQ(kind(std::string(10, '\0')), "ok");  // ends inside a record: torn
  EXPECT_TRUE(parse(std::string(10, '\0'))->torn_tail);
}

// The two markers treat a mismatch differently. For commit-complete, absence is a plain false but
// wrong content is an error. For ownership, an absent marker, another number and a surplus byte
// all give false.
TEST(Markers, CommitCompleteAndOwnership) {
  testing::TempDir t;
  TransactionId id, other;
  id.bytes.fill(1);
  other.bytes.fill(2);
  EXPECT_FALSE(*read_commit_marker(t.fd(), id));
  ASSERT_TRUE(write_commit_marker(t.fd(), id).ok());
  EXPECT_EQ(testing::lstat_of(t / "commit-complete").st_size, 72);
  EXPECT_TRUE(*read_commit_marker(t.fd(), id));
  EXPECT_EQ(read_commit_marker(t.fd(), other).error().to_string(), "commit-complete marker is invalid");
  std::string good = testing::read_file(t / "commit-complete");
  // One byte more and one byte less than the valid 72: the marker must match in length as well as
  // in content.
  for (std::string bad : {good + "x", good.substr(0, 71)}) {
    testing::write_file(t / "commit-complete", bad);
    EXPECT_EQ(read_commit_marker(t.fd(), id).error().to_string(), "commit-complete marker is invalid");
  }

  EXPECT_FALSE(*verify_ownership_marker(t.fd(), id, 3));
  ASSERT_TRUE(write_ownership_marker(t.fd(), id, 3).ok());
  EXPECT_TRUE(*verify_ownership_marker(t.fd(), id, 3));
  EXPECT_FALSE(*verify_ownership_marker(t.fd(), id, 4));
  testing::write_file(t / ".qoz-runtime-owner", ownership_marker_bytes(id, 3) + "x");
  EXPECT_FALSE(*verify_ownership_marker(t.fd(), id, 3));
}

TEST(CommitErrorText, Samples) {
  std::vector<DependencyConflict> three(3);
  three[0].path = *normalize_virtual_path("a");
  three[1].path = *normalize_virtual_path("b/c");
  // The third path was left at its default, which is printed as ".".
  EXPECT_EQ(CommitError::stale(three).to_string(), "commit dependencies are stale (3 conflict(s)): a, b/c, .");
  // Each path is named once, however many of its dependencies conflict.
  std::vector<DependencyConflict> ten(10, three[0]);
  EXPECT_EQ(CommitError::stale(ten).to_string(), "commit dependencies are stale (10 conflict(s)): a");
  std::vector<DependencyConflict> mixed;
  for (int i = 0; i < 10; ++i) {
    DependencyConflict c;
    c.path = *normalize_virtual_path("p" + std::to_string(i));
    mixed.push_back(c);
    mixed.push_back(c);
  }
  // Ten paths appear twice each: the count says 20, the first eight names are printed, and p8 and
  // p9 are replaced by the ellipsis.
  EXPECT_EQ(CommitError::stale(mixed).to_string(),
            "commit dependencies are stale (20 conflict(s)): p0, p1, p2, p3, p4, p5, p6, p7, \u2026");
  // The first sixteen entries are p0 to p7 twice. Eight distinct names just fit, so there is no
  // ellipsis.
  std::vector<DependencyConflict> eight(mixed.begin(), mixed.begin() + 16);
  EXPECT_EQ(CommitError::stale(eight).to_string(),
            "commit dependencies are stale (16 conflict(s)): p0, p1, p2, p3, p4, p5, p6, p7");
  EXPECT_EQ(CommitError::invalid_recovery_state(TransactionId{}, TransactionState::Committed).to_string(),
            "transaction 0000000000000000000000000000000000000000000000000000000000000000 has invalid recovery "
            "state Committed");
  EXPECT_EQ(CommitError::failure("sync commit intent", SysError::os(EIO)).to_string(),
            "sync commit intent: Input/output error (os error 5)");
  EXPECT_EQ((CommitStep{CommitStep::Kind::IntentSynced, 3}.debug()), "IntentSynced(3)");
}

}  // namespace
}  // namespace qoz
