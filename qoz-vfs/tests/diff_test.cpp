/*
 * Checks how overlay changes become diff entries, and which entry lists validation refuses. The
 * fixture seals one small workspace and opens a Vfs on it; a test needing a separate history opens
 * a second Vfs on the same snapshot. Whether a file's content was loaded before it changed matters
 * throughout, because the before-state then carries a digest instead of a stamp, which can alter
 * the entry's kind or remove the entry. The ValidateDiffTest cases use no overlay and compare
 * complete error messages for entries made by hand.
 */
#include <gtest/gtest.h>

#include "qoz-vfs/src/diff.hpp"
#include "qoz-vfs/tests/doubles.hpp"

namespace qoz {
namespace {

using testing::P;
using testing::Workspace;

struct DiffFixture : ::testing::Test {
  // Kept beside the snapshot because a test alters its sources after sealing to imitate a host
  // file that changed.
  Workspace ws;
  SharedSnapshot snap;
  std::unique_ptr<Vfs> vfs;
  void SetUp() override {
    ws.dir("d").file("d/x", "xx").dir("d/s").file("d/s/y", "y").file("f", "fff", 0755).file("g", "ggg");
    snap = ws.seal();
    vfs = std::make_unique<Vfs>(snap);
  }
  // Computes afresh on each call, so a test can go on changing the overlay and compare again.
  Diff diff() { return compute_diff(*vfs).value(); }
  static std::vector<std::string> summary(const Diff& d) {
    std::vector<std::string> out;
    for (const auto& e : d.entries) out.push_back(std::string(diff_kind_name(e.kind)) + " " + e.path.text());
    return out;
  }
};

TEST_F(DiffFixture, NothingWrittenIsEmpty) {
  ASSERT_TRUE(vfs->read_file(P("f")));
  Diff d = diff();
  EXPECT_TRUE(d.entries.empty());
  // A read alone leaves no path for the diff to examine.
  EXPECT_EQ(d.examined_paths, 0u);
  EXPECT_EQ(d.digest, diff_digest(""));
}

TEST_F(DiffFixture, NewFileIsOneCreate) {
  ASSERT_TRUE(vfs->write_file(P("n"), "hello"));
  Diff d = diff();
  ASSERT_EQ(d.entries.size(), 1u);
  const auto& e = d.entries[0];
  EXPECT_EQ(e.kind, DiffKind::Create);
  EXPECT_FALSE(e.before);
  EXPECT_EQ(*e.after, (NodeState{NodeKind::File, 5, 0644, blake3_hash("hello")}));
  EXPECT_EQ(d.visible_bytes, 5u);
  obrix::ByteWriter w;
  encode_diff_entry(w, e);
  // The digest covers just the encoded entries; with one entry, its bytes are the whole input.
  EXPECT_EQ(d.digest, diff_digest(w.view()));
}

TEST_F(DiffFixture, UnreadOverwriteWithSameBytesIsModifyButReadThenWriteIsNothing) {
  // f was never read, so its before-state holds a FileStamp, which does not equal the digest of
  // the new content even though the bytes agree.
  ASSERT_TRUE(vfs->write_file(P("f"), "fff"));
  Diff d = diff();
  ASSERT_EQ(summary(d), (std::vector<std::string>{"modify f"}));
  EXPECT_TRUE(std::holds_alternative<FileStamp>(d.entries[0].before->identity));
  EXPECT_TRUE(std::holds_alternative<Digest>(d.entries[0].after->identity));

  Vfs other(snap);
  // Reading g first puts its digest in the before-state, so writing the same bytes leaves both
  // states equal and no entry.
  ASSERT_TRUE(other.read_file(P("g")));
  ASSERT_TRUE(other.write_file(P("g"), "ggg"));
  EXPECT_TRUE(compute_diff(other)->entries.empty());
}

TEST_F(DiffFixture, RemovingATreeDeletesEachPathInOrder) {
  // Children go first because a directory must be empty to be removed; the diff still lists the
  // paths in ascending order.
  ASSERT_TRUE(vfs->remove_file(P("d/s/y")));
  ASSERT_TRUE(vfs->remove_dir(P("d/s")));
  ASSERT_TRUE(vfs->remove_file(P("d/x")));
  ASSERT_TRUE(vfs->remove_dir(P("d")));
  Diff d = diff();
  EXPECT_EQ(summary(d), (std::vector<std::string>{"delete d", "delete d/s", "delete d/s/y", "delete d/x"}));
  // Each removed path has its own tombstone, d as well as the three below it.
  EXPECT_EQ(d.tombstoned_paths, 4u);
  EXPECT_EQ(d.visible_bytes, 0u);
}

TEST_F(DiffFixture, RenameIsDeletePlusCreateAndBackIsNothing) {
  ASSERT_TRUE(vfs->rename(P("g"), P("h")));
  Diff d = diff();
  ASSERT_EQ(summary(d), (std::vector<std::string>{"delete g", "create h"}));
  EXPECT_EQ(d.entries[0].before->identity, d.entries[1].after->identity);
  // The test never read g, yet after the rename its before-state holds the content digest, not a
  // stamp. That is what lets the move back to g cancel out.
  EXPECT_EQ(d.entries[0].before->identity, ContentIdentity(blake3_hash("ggg")));
  ASSERT_TRUE(vfs->rename(P("h"), P("g")));
  EXPECT_TRUE(diff().entries.empty());

  // The renames of g have cancelled out by now, so only the directory's paths appear, each
  // descendant once on either side.
  ASSERT_TRUE(vfs->rename(P("d"), P("e")));
  EXPECT_EQ(summary(diff()), (std::vector<std::string>{"delete d", "delete d/s", "delete d/s/y", "delete d/x",
                                                       "create e", "create e/s", "create e/s/y", "create e/x"}));
}

TEST_F(DiffFixture, CreateThenDeleteIsNothing) {
  ASSERT_TRUE(vfs->write_file(P("t"), "t"));
  ASSERT_TRUE(vfs->remove_file(P("t")));
  Diff d = diff();
  EXPECT_TRUE(d.entries.empty());
  // The path is still examined, but it is absent both before and after, so it yields no entry.
  EXPECT_EQ(d.examined_paths, 1u);
}

TEST_F(DiffFixture, ReplacingAnExecutableWithSameBytes) {
  // Content loaded first: identities agree, modes 0755 vs 0644.
  ASSERT_TRUE(vfs->read_file(P("f")));
  ASSERT_TRUE(vfs->remove_file(P("f")));
  // Writing after the removal makes a new file with mode 0644 instead of keeping 0755, so the mode
  // is the only difference.
  ASSERT_TRUE(vfs->write_file(P("f"), "fff"));
  EXPECT_EQ(summary(diff()), (std::vector<std::string>{"metadata_change f"}));

  Vfs other(snap);
  ASSERT_TRUE(other.remove_file(P("g")));
  ASSERT_TRUE(other.write_file(P("g"), "ggg"));
  // g's captured content was never loaded: its before-state keeps the stamp.
  EXPECT_EQ(summary(compute_diff(other).value()), (std::vector<std::string>{"modify g"}));
}

TEST_F(DiffFixture, RecreatedCapturedDirectoryIsModify) {
  ASSERT_TRUE(vfs->remove_file(P("d/s/y")));
  ASSERT_TRUE(vfs->remove_dir(P("d/s")));
  // The new directory does not count as the captured one, so the result is a modify, and the file
  // it used to hold stays deleted.
  ASSERT_TRUE(vfs->create_dir(P("d/s")));
  EXPECT_EQ(summary(diff()), (std::vector<std::string>{"modify d/s", "delete d/s/y"}));
}

TEST_F(DiffFixture, ChangedHostContentFailsTheDiff) {
  // One nanosecond is enough to count as changed. The rename below still succeeds; the failure
  // appears when the diff needs the content, and it names the new path.
  ws.sources["d/x"]->after_.mtime_ns += 1;
  ASSERT_TRUE(vfs->rename(P("d/x"), P("moved")));
  auto r = compute_diff(*vfs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "snapshot failure: snapshot content changed while reading moved");
}

TEST(ValidateDiffTest, Reasons) {
  // a and b differ only in mode, while c differs from a in size and content; this decides between
  // MetadataChange and Modify below.
  NodeState a{NodeKind::File, 1, 0644, blake3_hash("a")}, b{NodeKind::File, 1, 0755, blake3_hash("a")};
  NodeState c{NodeKind::File, 2, 0644, blake3_hash("cc")};
  auto reason = [](std::vector<DiffEntry> es) {
    auto r = validate_diff(std::move(es));
    return r ? std::string("ok") : r.error().display();
  };
  EXPECT_EQ(reason({{VPath(), DiffKind::Create, std::nullopt, a}}),
            "invalid canonical diff at .: the workspace root cannot appear in a diff");
  EXPECT_EQ(reason({{P("b"), DiffKind::Create, std::nullopt, a}, {P("a"), DiffKind::Create, std::nullopt, a}}),
            "invalid canonical diff at a: diff paths are not strictly ordered");
  // Strict order also rules out duplicates.
  EXPECT_EQ(reason({{P("a"), DiffKind::Create, std::nullopt, a}, {P("a"), DiffKind::Create, std::nullopt, a}}),
            "invalid canonical diff at a: diff paths are not strictly ordered");
  EXPECT_EQ(reason({{P("a"), DiffKind::Modify, a, a}}), "invalid canonical diff at a: diff entry does not change state");
  // Absent on both sides counts as unchanged too.
  EXPECT_EQ(reason({{P("a"), DiffKind::Delete, std::nullopt, std::nullopt}}),
            "invalid canonical diff at a: diff entry does not change state");
  // A change of mode alone must be labelled MetadataChange, so Modify is refused.
  EXPECT_EQ(reason({{P("a"), DiffKind::Modify, a, b}}),
            "invalid canonical diff at a: diff kind does not match before and after states");
  EXPECT_EQ(reason({{P("a"), DiffKind::Create, a, c}}),
            "invalid canonical diff at a: diff kind does not match before and after states");
  EXPECT_EQ(reason({{P(".qoz-runtime/x"), DiffKind::Create, std::nullopt, a}}),
            "invalid canonical diff at .qoz-runtime/x: diff path lies within the runtime directory");
  EXPECT_EQ(reason({{P(".qoz-runtime"), DiffKind::Create, std::nullopt, a}}),
            "invalid canonical diff at .qoz-runtime: diff path lies within the runtime directory");
  // unchecked skips the normaliser, which is how a path like this can reach the validator at all.
  EXPECT_EQ(reason({{VPath::unchecked("x/../y"), DiffKind::Create, std::nullopt, a}}),
            "invalid canonical diff at x/../y: diff path is not in normal form");

  auto ok = validate_diff({{P("a"), DiffKind::MetadataChange, a, b}, {P("b"), DiffKind::Modify, a, c},
                           {P("c"), DiffKind::Delete, c, std::nullopt}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->entry_count, 3u);
  // Counts the sizes after the change: 1 for a, 2 for b and nothing for the deleted c.
  EXPECT_EQ(ok->visible_bytes, 3u);
  EXPECT_EQ(ok->digest, digest_diff_entries(ok->entries));
}

TEST(ValidateDiffTest, StoredPathsMustBeCanonicalText) {
  NodeState a{NodeKind::File, 1, 0644, blake3_hash("a")};
  auto reason = [&](std::string path) {
    auto r = validate_stored_diff({{std::move(path), DiffKind::Create, std::nullopt, a}});
    return r ? std::string("ok") : r.error().display();
  };
  // Text that cannot be normalised at all is reported without a path; "a//b" and "a\b" below can
  // be, and are quoted as given.
  EXPECT_EQ(reason("../x"), "invalid canonical diff: diff path is not in normal form");
  EXPECT_EQ(reason("/etc/passwd"), "invalid canonical diff: diff path is not in normal form");
  EXPECT_EQ(reason("a//b"), "invalid canonical diff at a//b: diff path is not in normal form");
  EXPECT_EQ(reason("a\\b"), "invalid canonical diff at a\\b: diff path is not in normal form");
  // The runtime directory is reserved only at the top of the workspace, so the same name below "a"
  // is accepted.
  EXPECT_EQ(reason("a/.qoz-runtime"), "ok");
  EXPECT_EQ(reason(".qoz-runtime/data"),
            "invalid canonical diff at .qoz-runtime/data: diff path lies within the runtime directory");
}

}  // namespace
}  // namespace qoz
