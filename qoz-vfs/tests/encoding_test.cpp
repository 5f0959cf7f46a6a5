/*
 * Fixes the byte layouts that digests are computed over, by comparing encoder output with strings
 * put together by hand. It starts from a single node state and goes on to read sets, write sets,
 * diff entries and approval records, which embed states or digests. Integers are little-endian,
 * paths carry a 64-bit length, and optional parts start with a tag byte. A changed layout changes
 * the digests built on it, so a failure here is more than a formatting matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/tests/doubles.hpp"

namespace qoz {
namespace {

using testing::P;
using testing::enc;
using testing::u64le;

FileStamp sample_stamp(bool with_ctime) {
  FileStamp st;
  st.kind = NodeKind::File;
  st.size = 5;
  st.mode = 0644;
  st.mtime_ns = -2;  // before 1970: two's complement
  if (with_ctime) st.ctime_ns = 17;
  st.file_id = {1, 2};
  return st;
}

TEST(EncodingTest, NodeStateLayouts) {
  NodeState dir{NodeKind::Directory, 0, 0755, NoContent{}};
  // Kind 1 + size 8 + mode 4 + identity tag 1 = 14 bytes. Mode 0755 is 0x1ed, stored as ed 01 00
  // 00; tag 0 means no content.
  EXPECT_EQ(enc(dir), std::string("\x02", 1) + u64le(0) + std::string("\xed\x01\0\0", 4) + std::string(1, '\0'));
  EXPECT_EQ(enc(dir).size(), 14u);

  Digest d = blake3_hash("hello");
  NodeState file{NodeKind::File, 5, 0644, d};
  std::string e = enc(file);
  ASSERT_EQ(e.size(), 46u);
  // Mode 0644 is 0x1a4, stored as a4 01 00 00. Identity tag 1 announces the 32 digest bytes, 46 in
  // total.
  EXPECT_EQ(e.substr(0, 14), std::string("\x01", 1) + u64le(5) + std::string("\xa4\x01\0\0", 4) + "\x01");
  EXPECT_EQ(e.substr(14), std::string(reinterpret_cast<const char*>(d.bytes.data()), 32));

  std::string s60 = enc(NodeState::from_stamp(sample_stamp(false)));
  ASSERT_EQ(s60.size(), 60u);
  std::string expect = std::string("\x01", 1) + u64le(5) + std::string("\xa4\x01\0\0", 4) + "\x02";
  // After tag 2 the stamp repeats kind, size and mode, so these 13 bytes appear twice. The stamp
  // takes 13 + 16 + 1 + 16 = 46 bytes, which with the 14 before it makes 60.
  expect += std::string("\x01", 1) + u64le(5) + std::string("\xa4\x01\0\0", 4);
  expect += std::string("\xfe") + std::string(15, '\xff');  // -2 as 16 bytes
  expect += std::string(1, '\0') + u64le(1) + u64le(2);
  EXPECT_EQ(s60, expect);

  std::string s76 = enc(NodeState::from_stamp(sample_stamp(true)));
  ASSERT_EQ(s76.size(), 76u);
  // Offset 43 is 14 + 13 + 16, just past mtime: a presence byte, then 17 (0x11) as 16 bytes.
  EXPECT_EQ(s76.substr(43, 17), std::string("\x01\x11", 2) + std::string(15, '\0'));

  NodeState link{NodeKind::Symlink, 3, 0777, d};
  EXPECT_EQ(enc(link)[0], '\x03');
}

// node_state_eq ignores the mode, while operator== and the encoding do not; the three cannot be
// swapped for one another.
TEST(EncodingTest, NodeStateEquality) {
  Digest d = blake3_hash("x");
  NodeState a{NodeKind::File, 1, 0644, d}, b{NodeKind::File, 1, 0755, d};
  EXPECT_TRUE(node_state_eq(a, b));  // mode-only difference
  EXPECT_NE(enc(a), enc(b));
  EXPECT_FALSE(a == b);

  NodeState s1 = NodeState::from_stamp(sample_stamp(true)), s2 = NodeState::from_stamp(sample_stamp(false));
  EXPECT_FALSE(node_state_eq(s1, s2));  // ctime presence differs
  // The presence byte is written either way, so a ctime adds 16 bytes, not 17.
  EXPECT_EQ(enc(s1).size(), enc(s2).size() + 16);

  NodeState dig{NodeKind::File, 5, 0644, blake3_hash("hello")};
  EXPECT_FALSE(node_state_eq(s1, dig));  // digest vs stamp, never equal
  NodeState none{NodeKind::File, 5, 0644, NoContent{}};
  EXPECT_FALSE(node_state_eq(none, dig));
  EXPECT_TRUE(node_state_eq(none, none));
  NodeState bigger = dig;
  bigger.size = 6;
  EXPECT_FALSE(node_state_eq(dig, bigger));
}

TEST(EncodingTest, ReadAndWriteSets) {
  obrix::ByteWriter w;
  encode_read_set(w, {});
  EXPECT_EQ(std::string(w.view()), std::string(8, '\0'));
  EXPECT_EQ(digest_read_set({}), domain_digest("read-set-v1", std::string(8, '\0')));
  // Two empty sets must still have different digests, so one can't pass for the other.
  EXPECT_NE(digest_read_set({}), digest_write_set({}));

  ReadSet reads;
  NodeState dir{NodeKind::Directory, 0, 0755, NoContent{}};
  // Filled in the order b, a, c, while the expected bytes run a, b, c.
  reads[P("b")].metadata = MetadataObservation::present(dir);
  reads[P("a")].metadata = MetadataObservation::absent();
  reads[P("c")].content = blake3_hash("c");
  obrix::ByteWriter r;
  encode_read_set(r, reads);
  std::string expect = u64le(3);
  // After the path come metadata, content and listing. Metadata is 0 for not observed, 1 for
  // absent, 2 for present with the state following; the other two are 0, or 1 with a digest
  // following.
  expect += u64le(1) + "a" + std::string("\x01\0\0", 3);
  expect += u64le(1) + "b" + "\x02" + enc(dir) + std::string("\0\0", 2);
  expect += u64le(1) + "c" + std::string("\0\x01", 2) +
            std::string(reinterpret_cast<const char*>(blake3_hash("c").bytes.data()), 32) + std::string(1, '\0');
  EXPECT_EQ(std::string(r.view()), expect);

  WriteSet writes;
  writes[P("n")] = std::nullopt;
  writes[P("d")] = dir;
  obrix::ByteWriter ww;
  encode_write_set(ww, writes);
  // Tag 1 comes before the state a path had; a path that did not exist has just tag 0.
  EXPECT_EQ(std::string(ww.view()), u64le(2) + u64le(1) + "d" + "\x01" + enc(dir) + u64le(1) + "n" + std::string(1, '\0'));
}

TEST(EncodingTest, DiffEntryAndEmptyDiff) {
  NodeState f{NodeKind::File, 1, 0644, blake3_hash("x")};
  DiffEntry e{P("a/b"), DiffKind::Create, std::nullopt, f};
  obrix::ByteWriter w;
  encode_diff_entry(w, e);
  // Kind 1 for a create, then 0 for no earlier state, then 1 with the new state.
  EXPECT_EQ(std::string(w.view()), u64le(3) + "a/b" + std::string("\x01\x00\x01", 3) + enc(f));
  e.kind = DiffKind::MetadataChange;
  obrix::ByteWriter w2;
  encode_diff_entry(w2, e);
  // Byte 11 is the kind: 8 length bytes and the 3 of "a/b" come first.
  EXPECT_EQ(w2.view()[11], '\x04');

  std::string framed = std::string("qoz\0", 4) + u64le(7) + "diff-v1" + u64le(0);
  EXPECT_EQ(diff_digest(""), Digest{blake3(framed)});
  EXPECT_EQ(diff_kind_name(DiffKind::MetadataChange), "metadata_change");
}

TEST(EncodingTest, ApprovalAndPrincipal) {
  Digest tx = blake3_hash("tx"), pr = principal_digest("alice");
  EXPECT_EQ(pr, domain_digest("principal-v1", "alice"));
  // Two digests and two 64-bit numbers, 32 + 32 + 8 + 8 = 80 bytes. The widths are fixed, so no
  // lengths are needed between them.
  std::string rec(reinterpret_cast<const char*>(tx.bytes.data()), 32);
  rec += std::string(reinterpret_cast<const char*>(pr.bytes.data()), 32);
  rec += u64le(1000) + u64le(2000);
  ASSERT_EQ(rec.size(), 80u);
  EXPECT_EQ(approval_digest(tx, pr, 1000, 2000), domain_digest("approval-v1", rec));
}

TEST(EncodingTest, StampDebugFormAndMatching) {
  FileStamp st = sample_stamp(true);
  st.mtime_ns = 17;
  // The mode prints in decimal: 0644 is 420.
  EXPECT_EQ(st.debug(),
            "FileStamp { kind: File, size: 5, mode: 420, mtime_ns: 17, ctime_ns: Some(17), file_id: PlatformFileId { "
            "high: 1, low: 2 } }");
  FileStamp other = st;
  EXPECT_TRUE(stamp_matches(st, other));
  other.ctime_ns.reset();
  EXPECT_FALSE(stamp_matches(st, other));
  // Restored first, so that the file id is the one difference left.
  other = st;
  other.file_id.low = 3;
  EXPECT_FALSE(stamp_matches(st, other));
  // The smallest 128-bit value, whose magnitude has no positive signed counterpart, so printing
  // can't simply negate it. The shift is done unsigned because 2^127 does not fit the signed type.
  EXPECT_EQ(i128_to_string(static_cast<__int128>(static_cast<unsigned __int128>(1) << 127)), "-170141183460469231731687303715884105728");
}

}  // namespace
}  // namespace qoz
