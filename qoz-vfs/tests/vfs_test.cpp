/*
 * Exercises the overlay that a program's file operations go through, on top of a sealed snapshot
 * that stays as it is. An operation changes the overlay and leaves three records: the effect log
 * in call order, the read set of what was observed in the snapshot, and the write set of what the
 * changed paths were in the snapshot. compute_diff then turns the final overlay into entries and
 * stores the contents they need. The fixture gives each test its own snapshot, store and empty
 * overlay, so tests are independent, while the steps inside a test build on one another.
 */
#include <gtest/gtest.h>

#include "qoz-vfs/src/diff.hpp"
#include "qoz-vfs/src/vfs.hpp"
#include "qoz-vfs/tests/doubles.hpp"

namespace qoz {
namespace {

using testing::P;
using testing::Workspace;
using K = VfsError::Kind;

std::vector<std::string> texts(const std::vector<VPath>& v) {
  std::vector<std::string> out;
  for (auto& p : v) out.push_back(p.text());
  return out;
}

template <class R>
std::string err(const R& r) {
  return r ? std::string("ok") : r.error().display();
}

// a/ (x, y), f (mode 0755), e/ (empty), l -> symlink
struct VfsFixture : ::testing::Test {
  // Its builder is spent once SetUp has sealed it; later changes go through vfs.
  Workspace ws;
  SharedSnapshot snap;
  std::unique_ptr<Vfs> vfs;
  void SetUp() override {
    ws.dir("a").file("a/x", "xx").file("a/y", "yyy").file("f", "fff", 0755).dir("e").file("l", "f", 0777,
                                                                                            NodeKind::Symlink);
    snap = ws.seal();
    vfs = std::make_unique<Vfs>(snap);
  }
  // The state as the snapshot holds it, which is what read and write sets are compared with. The
  // path must exist, as the lookup result is used unchecked.
  NodeState stored(const char* p) { return (*snap->find(P(p)))->state; }
};

// With nothing changed, a lookup hands out the snapshot's own node, with the path itself as
// origin.
TEST_F(VfsFixture, LookupWithEmptyOverlayIsTheSnapshot) {
  for (const auto& [path, node] : snap->nodes()) {
    auto v = vfs->lookup(path);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->origin, path);
    EXPECT_EQ(v->node, node);
  }
  EXPECT_FALSE(vfs->lookup(P("nope")));
  // Direct children only: a/x and a/y are not listed under the root.
  EXPECT_EQ(texts(vfs->visible_children(VPath())), (std::vector<std::string>{"a", "e", "f", "l"}));
}

// Each call fails and leaves no trace, so the cases do not affect one another. Two failures that
// do leave a record, metadata of a missing path and removal of a full directory, have their own
// tests below.
TEST_F(VfsFixture, ErrorTextsOfOperations) {
  EXPECT_EQ(err(vfs->read_file(P("nope"))), "virtual path not found: nope");
  EXPECT_EQ(err(vfs->read_file(P("a"))), "virtual path a is not a file (Directory)");
  EXPECT_EQ(err(vfs->read_file(P("l"))), "virtual path l is not a file (Symlink)");
  EXPECT_EQ(err(vfs->read_dir(P("f"))), "virtual path f is not a directory (File)");
  EXPECT_EQ(err(vfs->create_dir(P("a"))), "virtual path exists: a");
  EXPECT_EQ(err(vfs->create_dir(P("f"))), "virtual path exists: f");
  EXPECT_EQ(err(vfs->create_dir(P("f/sub"))), "virtual path f is not a directory (File)");
  // The error names the missing parent q, not the requested q/r.
  EXPECT_EQ(err(vfs->create_dir(P("q/r"))), "virtual path not found: q");
  EXPECT_EQ(err(vfs->create_dir(VPath())), "the virtual root cannot be mutated");
  EXPECT_EQ(err(vfs->write_file(VPath(), "x")), "the virtual root cannot be mutated");
  EXPECT_EQ(err(vfs->write_file(P("a"), "x")), "virtual path a is not a file (Directory)");
  EXPECT_EQ(err(vfs->write_file(P("l"), "x")), "virtual path l is not a file (Symlink)");
  EXPECT_EQ(err(vfs->append_file(P("nope"), "x")), "virtual path not found: nope");
  EXPECT_EQ(err(vfs->remove_file(P("a"))), "virtual path is a directory: a");
  EXPECT_EQ(err(vfs->remove_file(P("nope"))), "virtual path not found: nope");
  EXPECT_EQ(err(vfs->remove_dir(P("f"))), "virtual path f is not a directory (File)");
  EXPECT_EQ(err(vfs->rename(P("a"), P("a/b"))), "rename subtrees overlap: a -> a/b");
  // a/b does not exist, yet the overlap is what gets reported: that check comes before the lookup.
  EXPECT_EQ(err(vfs->rename(P("a/b"), P("a"))), "rename subtrees overlap: a/b -> a");
  EXPECT_EQ(err(vfs->rename(P("nope"), P("z"))), "virtual path not found: nope");
  EXPECT_EQ(err(vfs->rename(P("f"), P("e"))), "rename type mismatch: f -> e");
  EXPECT_EQ(err(vfs->rename(P("e"), P("f"))), "rename type mismatch: e -> f");
  // The types match here, so the refusal comes from what the target contains.
  EXPECT_EQ(err(vfs->rename(P("e"), P("a"))), "virtual directory is not empty: a");
  EXPECT_EQ(err(vfs->rename(P("f"), VPath())), "the virtual root cannot be mutated");
  // None of the failures above changed anything.
  EXPECT_TRUE(vfs->overlay_paths().empty());
  EXPECT_TRUE(vfs->writes().empty());
  EXPECT_TRUE(vfs->effects().empty());
  EXPECT_TRUE(vfs->reads().empty());

  auto* mem = static_cast<testing::MemBlobStore*>(snap->blob_store().get());
  // write_file puts its bytes at once, so a failing store fails the write itself, and the write
  // set must stay empty.
  mem->fail_puts = true;
  EXPECT_EQ(err(vfs->write_file(P("new"), "x")), "blob store failure: disk full");
  EXPECT_TRUE(vfs->writes().empty());

  VfsError inv = VfsError::invalid_diff(std::nullopt, "r");
  EXPECT_EQ(inv.display(), "invalid canonical diff: r");
  EXPECT_EQ(VfsError::invalid_diff(P("p"), "r").display(), "invalid canonical diff at p: r");
}

TEST_F(VfsFixture, ReadRecordsOriginAndEffects) {
  // Declared outside the block so that the result outlives the call scope, whose end clears the
  // flag.
  obrix::Result<std::string, VfsError> bytes = std::string();
  {
    OsCallScope call(*vfs);
    bytes = vfs->read_file(P("a/x"));
  }
  EXPECT_FALSE(vfs->in_os_call());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "xx");
  EXPECT_EQ(vfs->reads().at(P("a/x")).content, blake3_hash("xx"));
  ASSERT_EQ(vfs->effects().size(), 1u);
  EXPECT_EQ(vfs->effects()[0].sequence, 0u);
  EXPECT_TRUE(vfs->effects()[0].in_os_call);
  // The first read turns the identity from the stamp into the content digest.
  EXPECT_EQ(vfs->metadata(P("a/x"))->identity, ContentIdentity(blake3_hash("xx")));
  // The caller is told the digest, but the read set records the state held by the snapshot.
  EXPECT_EQ(vfs->reads().at(P("a/x")).metadata, MetadataObservation::present(stored("a/x")));
  EXPECT_EQ(vfs->effects()[1].sequence, 1u);
  EXPECT_FALSE(vfs->effects()[1].in_os_call);

  // A file the program made records no read dependency.
  ASSERT_TRUE(vfs->write_file(P("n"), "new"));
  EXPECT_EQ(*vfs->read_file(P("n")), "new");
  // Its content came from the program, so there is nothing in the snapshot to depend on.
  EXPECT_FALSE(vfs->reads().count(P("n")));
}

TEST_F(VfsFixture, MetadataOfMissingPathIsRecordedAndFirstObservationWins) {
  EXPECT_EQ(err(vfs->metadata(P("n"))), "virtual path not found: n");
  ASSERT_EQ(vfs->effects().size(), 1u);
  // The failed call is still logged, with no observed state: that a path is absent is also
  // something the program learned.
  EXPECT_FALSE(vfs->effects()[0].as<EffectMetadata>()->observed);
  ASSERT_TRUE(vfs->create_dir(P("n")));
  ASSERT_TRUE(vfs->metadata(P("n")));
  // The second call saw a directory, but the read set keeps the first answer, absent, which is
  // what holds for the snapshot.
  EXPECT_EQ(vfs->reads().at(P("n")).metadata.kind, MetadataObservation::Kind::Absent);
}

TEST_F(VfsFixture, WritesKeepSnapshotPreconditionAndModes) {
  ASSERT_TRUE(vfs->write_file(P("n"), "1"));
  ASSERT_TRUE(vfs->write_file(P("n"), "1"));
  // The kind of effect depends on whether the path existed, not on the content: the second write
  // has equal bytes and is still a write.
  EXPECT_TRUE(vfs->effects()[0].as<EffectCreate>());
  EXPECT_TRUE(vfs->effects()[1].as<EffectWrite>());
  // The write set holds the state in the snapshot, not the one before the latest write. No value
  // means the path was not there.
  EXPECT_EQ(vfs->writes().at(P("n")), std::nullopt);
  EXPECT_EQ(vfs->lookup(P("n"))->node->state.mode, 0644u);
  // Without an origin, the file does not stem from the snapshot.
  EXPECT_FALSE(vfs->lookup(P("n"))->origin);

  ASSERT_TRUE(vfs->write_file(P("f"), "new"));
  ASSERT_TRUE(vfs->write_file(P("f"), "newer"));
  EXPECT_EQ(vfs->lookup(P("f"))->node->state.mode, 0755u);
  // Two writes later this is still the snapshot's state, and the 0755 mode was kept as well.
  EXPECT_EQ(vfs->writes().at(P("f")), stored("f"));
  EXPECT_EQ(*vfs->read_file(P("f")), "newer");

  ASSERT_TRUE(vfs->append_file(P("a/x"), "!"));
  EXPECT_EQ(*vfs->read_file(P("a/x")), "xx!");
  // The last effect is the read just above, so n - 2 is the append's write and n - 3 the read that
  // the append does first.
  auto n = vfs->effects().size();
  EXPECT_TRUE(vfs->effects()[n - 2].as<EffectWrite>());
  EXPECT_TRUE(vfs->effects()[n - 3].as<EffectReadFile>());
}

TEST_F(VfsFixture, ParentsOfChangedPathsAreObserved) {
  // Path('/workspace/out.txt').write_text('x') needs "." observed for the commit.
  ASSERT_TRUE(vfs->write_file(P("out.txt"), "x"));
  EXPECT_EQ(vfs->reads().at(VPath()).metadata, MetadataObservation::present(stored(".")));
  ASSERT_TRUE(vfs->create_dir(P("new")));
  ASSERT_TRUE(vfs->write_file(P("new/f"), "x"));
  // A parent the program made is recorded as absent, since the snapshot has no such directory.
  EXPECT_EQ(vfs->reads().at(P("new")).metadata.kind, MetadataObservation::Kind::Absent);
  ASSERT_TRUE(vfs->remove_file(P("a/x")));
  EXPECT_EQ(vfs->reads().at(P("a")).metadata, MetadataObservation::present(stored("a")));
  ASSERT_TRUE(vfs->create_dir(P("e/sub")));
  EXPECT_EQ(vfs->reads().at(P("e")).metadata, MetadataObservation::present(stored("e")));
  // No effects for these observations: only the operations' own.
  for (const auto& ef : vfs->effects()) EXPECT_FALSE(ef.as<EffectMetadata>());
}

TEST_F(VfsFixture, RemoveDirRecordsListingThenDelete) {
  // Refusing depends on what the directory contains, so the failed removal still leaves a listing
  // in the log and in the read set, but no write.
  ASSERT_EQ(err(vfs->remove_dir(P("a"))), "virtual directory is not empty: a");
  ASSERT_EQ(vfs->effects().size(), 1u);
  EXPECT_TRUE(vfs->effects()[0].as<EffectReadDir>());
  EXPECT_TRUE(vfs->reads().at(P("a")).listing);
  EXPECT_TRUE(vfs->writes().empty());

  ASSERT_TRUE(vfs->remove_dir(P("e")));
  EXPECT_TRUE(vfs->effects()[1].as<EffectReadDir>());
  EXPECT_TRUE(vfs->effects()[2].as<EffectDelete>());
  EXPECT_FALSE(vfs->lookup(P("e")));
}

// One listing gives two digests. The read set covers the children in the snapshot, a/x and a/y, so
// the program's own a/z does not become a dependency; the effect covers what the program saw, all
// three.
TEST_F(VfsFixture, ListingDigestsUseSnapshotForReadSetAndVisibleForEffect) {
  ASSERT_TRUE(vfs->write_file(P("a/z"), "z"));
  auto kids = vfs->read_dir(P("a"));
  ASSERT_TRUE(kids);
  EXPECT_EQ(texts(*kids), (std::vector<std::string>{"a/x", "a/y", "a/z"}));
  obrix::ByteWriter w;
  // Children go in path order, each with its state in the snapshot.
  encode_listing_child(w, P("a/x"), stored("a/x"));
  encode_listing_child(w, P("a/y"), stored("a/y"));
  EXPECT_EQ(vfs->reads().at(P("a")).listing, directory_digest(w.view()));
  EXPECT_NE(vfs->effects().back().as<EffectReadDir>()->listing, directory_digest(w.view()));

  ASSERT_TRUE(vfs->create_dir(P("made")));
  ASSERT_TRUE(vfs->read_dir(P("made")));
  // The snapshot has no such directory, so the read set notes its absence and no listing. The
  // effect still has one, over no children.
  EXPECT_EQ(vfs->reads().at(P("made")).metadata.kind, MetadataObservation::Kind::Absent);
  EXPECT_FALSE(vfs->reads().at(P("made")).listing);
  EXPECT_EQ(vfs->effects().back().as<EffectReadDir>()->listing, directory_digest(""));
}

// A removed directory that is created again must come back empty: the snapshot's a/x and a/y may
// not show through.
TEST_F(VfsFixture, TombstonesHideRecreatedSubtrees) {
  ASSERT_TRUE(vfs->remove_file(P("a/x")));
  ASSERT_TRUE(vfs->remove_file(P("a/y")));
  ASSERT_TRUE(vfs->remove_dir(P("a")));
  EXPECT_FALSE(vfs->lookup(P("a/x")));
  ASSERT_TRUE(vfs->create_dir(P("a")));
  EXPECT_FALSE(vfs->lookup(P("a/x")));
  EXPECT_TRUE(vfs->read_dir(P("a"))->empty());
  // Removing and creating again does not alter the record of what the snapshot had.
  EXPECT_EQ(vfs->writes().at(P("a")), stored("a"));
}

// Uneven pieces, so the contents pass chunk boundaries at odd offsets and
// grow well past the size from which the digest is kept incrementally.
std::string piece(int i, char base) {
  // Lengths run from 1 to 1500, never 0: i = 40 gives 1481 bytes and i = 41 gives 18.
  return std::string(static_cast<std::size_t>(i * 37 % 1500 + 1), static_cast<char>(base + i % 7));
}

// Grows a snapshot file and a new file in turn, next to plain strings that serve as the expected
// content. Hashing the whole string each round shows at which append a digest kept incrementally
// goes wrong.
TEST_F(VfsFixture, ManyAppendsKeepOneStoredVersionAndTheWholeDigest) {
  auto* mem = static_cast<testing::MemBlobStore*>(snap->blob_store().get());
  ASSERT_TRUE(vfs->write_file(P("n"), ""));
  std::string x = "xx", n;
  for (int i = 0; i < 240; ++i) {
    std::string px = piece(i, 'a'), pn = piece(i + 1, 'A');
    ASSERT_TRUE(vfs->append_file(P("a/x"), px));
    x += px;
    ASSERT_TRUE(vfs->append_file(P("n"), pn));
    n += pn;
    // Held in a local so that the effect lives as long as the pointer w into it.
    Effect last_effect = vfs->effects().back();
    const auto* w = last_effect.as<EffectWrite>();
    ASSERT_TRUE(w);
    ASSERT_EQ(w->after, (NodeState{NodeKind::File, n.size(), 0644, blake3_hash(n)})) << i;
    // Reads both files in six of the rounds (7, 47 and so on up to 207), so appends also have to
    // carry on correctly after a read.
    if (i % 40 == 7) {
      EXPECT_EQ(*vfs->read_file(P("a/x")), x);
      EXPECT_EQ(*vfs->read_file(P("n")), n);
    }
    // The snapshot's "xx" and at most one version of each written file.
    ASSERT_LE(mem->held(), 3u) << i;
  }
  ASSERT_GT(x.size(), 100'000u);
  auto st = vfs->metadata(P("a/x"));
  ASSERT_TRUE(st);
  EXPECT_EQ(*st, (NodeState{NodeKind::File, x.size(), 0644, blake3_hash(x)}));

  // Each append reads the version the previous one wrote.
  std::map<VPath, NodeState> last;
  int writes = 0;
  for (const Effect& e : vfs->effects()) {
    // The first append to each file is skipped, as no earlier write is known: a/x then comes from
    // the snapshot, and n from a create, which is not entered in last.
    if (const auto* r = e.as<EffectReadFile>(); r && last.count(r->path)) {
      EXPECT_EQ(ContentIdentity(r->content), last.at(r->path).identity);
    }
    if (const auto* w = e.as<EffectWrite>()) {
      if (last.count(w->path)) {
        // The writes form a chain: the state before one is the state after the previous one.
        EXPECT_EQ(w->before, last.at(w->path));
      }
      last.insert_or_assign(w->path, w->after);
      ++writes;
    }
  }
  // 240 appends to each of two files. The initial write_file of n is a create and does not count.
  EXPECT_EQ(writes, 480);
  // Later reads saw appended content, but the dependency remains the snapshot's "xx".
  EXPECT_EQ(vfs->reads().at(P("a/x")).content, blake3_hash("xx"));
  EXPECT_EQ(vfs->writes().at(P("a/x")), stored("a/x"));
  EXPECT_EQ(vfs->writes().at(P("n")), std::nullopt);

  // The diff stores the final versions and releases those the reads stored.
  auto d = compute_diff(*vfs);
  ASSERT_TRUE(d) << d.error().display();
  ASSERT_EQ(d->entries.size(), 2u);
  EXPECT_EQ(d->entries[0].path, P("a/x"));
  EXPECT_EQ(d->entries[0].kind, DiffKind::Modify);
  EXPECT_EQ(d->entries[0].after, (NodeState{NodeKind::File, x.size(), 0644, blake3_hash(x)}));
  EXPECT_EQ(d->entries[1].path, P("n"));
  EXPECT_EQ(d->entries[1].kind, DiffKind::Create);
  EXPECT_EQ(d->entries[1].after, (NodeState{NodeKind::File, n.size(), 0644, blake3_hash(n)}));
  // The snapshot's "xx" and the two final contents.
  EXPECT_EQ(mem->held(), 3u);
  EXPECT_EQ(*mem->read_blob(blake3_hash(x), UINT64_MAX), x);
  EXPECT_EQ(*mem->read_blob(blake3_hash(n), UINT64_MAX), n);
}

// Follows one file through append, rename, failed and repeated diffs, rewrite and removal,
// checking through held() which contents the store still has to keep. The order matters, as each
// count builds on the steps before.
TEST_F(VfsFixture, AppendsFollowRenamesRewritesAndRemovals) {
  auto* mem = static_cast<testing::MemBlobStore*>(snap->blob_store().get());
  ASSERT_TRUE(vfs->write_file(P("log"), "0"));
  // Releases the blob that write_file stored for "0"; the appended content is not put in the
  // store.
  ASSERT_TRUE(vfs->append_file(P("log"), "1"));
  EXPECT_EQ(*vfs->read_file(P("log")), "01");
  ASSERT_TRUE(vfs->rename(P("log"), P("e/log")));
  EXPECT_EQ(err(vfs->append_file(P("log"), "x")), "virtual path not found: log");
  ASSERT_TRUE(vfs->append_file(P("e/log"), "2"));
  EXPECT_EQ(*vfs->read_file(P("e/log")), "012");
  // Reads take the bytes as they are; only the diff stores them.
  EXPECT_EQ(mem->held(), 0u);

  // A store that fails keeps the content: reads go on, the diff fails.
  mem->fail_puts = true;
  // Works with a failing store because an append puts nothing there.
  ASSERT_TRUE(vfs->append_file(P("e/log"), "3"));
  EXPECT_EQ(*vfs->read_file(P("e/log")), "0123");
  EXPECT_EQ(err(compute_diff(*vfs)), "snapshot failure: blob store failure: disk full");
  mem->fail_puts = false;
  // A failed diff can simply be repeated; this one stores "0123", the one blob then held.
  ASSERT_TRUE(compute_diff(*vfs));
  EXPECT_EQ(*vfs->read_file(P("e/log")), "0123");
  EXPECT_EQ(mem->held(), 1u);

  // A rewrite replaces the appended content and releases its stored version;
  // the next append releases the rewrite's.
  ASSERT_TRUE(vfs->write_file(P("e/log"), "new"));
  // Still one, but another: "new" came in and "0123" was released.
  EXPECT_EQ(mem->held(), 1u);
  ASSERT_TRUE(vfs->append_file(P("e/log"), "er"));
  EXPECT_EQ(mem->held(), 0u);
  EXPECT_EQ(vfs->metadata(P("e/log"))->identity, ContentIdentity(blake3_hash("newer")));

  // A written blob that cannot be loaded fails the append, changing nothing.
  ASSERT_TRUE(vfs->write_file(P("z"), "zz"));
  // Takes the bytes away while the overlay still refers to them by digest.
  mem->forget(blake3_hash("zz"));
  auto effects = vfs->effects().size();
  EXPECT_EQ(err(vfs->append_file(P("z"), "!")),
            "snapshot failure: blob store failure: blob " + blake3_hash("zz").hex() + " is missing");
  // Not even the read that an append starts with is logged.
  EXPECT_EQ(vfs->effects().size(), effects);
  EXPECT_EQ(vfs->lookup(P("z"))->node->state.identity, ContentIdentity(blake3_hash("zz")));
  // Removed so that the file leaves no entry in the diff below.
  ASSERT_TRUE(vfs->remove_file(P("z")));

  // A moved snapshot file is read at its origin and keeps its mode.
  ASSERT_TRUE(vfs->rename(P("f"), P("g")));
  ASSERT_TRUE(vfs->append_file(P("g"), "!"));
  // Recorded under f, the path the snapshot knows, not under g.
  EXPECT_EQ(vfs->reads().at(P("f")).content, blake3_hash("fff"));
  EXPECT_EQ(*vfs->metadata(P("g")), (NodeState{NodeKind::File, 4, 0755, blake3_hash("fff!")}));
  ASSERT_TRUE(vfs->remove_file(P("g")));
  EXPECT_EQ(err(vfs->read_file(P("g"))), "virtual path not found: g");

  auto d = compute_diff(*vfs);
  ASSERT_TRUE(d) << d.error().display();
  // The paths log, g and z were absent at the start and are absent now, so they give no entry.
  // What remains is the new e/log and the missing f.
  ASSERT_EQ(d->entries.size(), 2u);
  EXPECT_EQ(d->entries[0].path, P("e/log"));
  EXPECT_EQ(d->entries[0].after, (NodeState{NodeKind::File, 5, 0644, blake3_hash("newer")}));
  EXPECT_EQ(d->entries[1].path, P("f"));
  EXPECT_EQ(d->entries[1].kind, DiffKind::Delete);
  EXPECT_EQ(*mem->read_blob(blake3_hash("newer"), 5), "newer");
}

// A rename moves a whole subtree in the overlay while its nodes keep their origin, so later reads
// are recorded under the snapshot's path.
TEST_F(VfsFixture, RenameMovesSubtreesAndKeepsOrigins) {
  ASSERT_TRUE(vfs->rename(P("a"), P("b")));
  auto v = vfs->lookup(P("b/x"));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->origin, P("a/x"));
  EXPECT_EQ(v->node, *snap->find(P("a/x")));
  EXPECT_FALSE(vfs->lookup(P("a")));
  EXPECT_FALSE(vfs->lookup(P("a/x")));
  std::vector<std::string> w;
  for (auto& [p, d] : vfs->writes()) w.push_back(p.text());
  // Moving a directory writes both ends: three paths vanish and three appear, children included.
  EXPECT_EQ(w, (std::vector<std::string>{"a", "a/x", "a/y", "b", "b/x", "b/y"}));
  ASSERT_TRUE(vfs->read_file(P("b/x")));
  EXPECT_EQ(vfs->reads().at(P("a/x")).content, blake3_hash("xx"));
  // Moved directories are observed at both ends for the commit.
  EXPECT_EQ(vfs->reads().at(P("b")).metadata.kind, MetadataObservation::Kind::Absent);
  EXPECT_EQ(vfs->reads().at(P("a")).metadata.kind, MetadataObservation::Kind::Present);
  Effect first = vfs->effects()[0];
  const auto* rn = first.as<EffectRename>();
  ASSERT_TRUE(rn);
  EXPECT_EQ(rn->from, P("a"));
  EXPECT_EQ(rn->to, P("b"));

  // Onto an empty directory, a file onto a file; to itself records nothing.
  ASSERT_TRUE(vfs->rename(P("b"), P("e")));
  // The content is still found after two moves, from a to b and then to e.
  EXPECT_EQ(*vfs->read_file(P("e/y")), "yyy");
  ASSERT_TRUE(vfs->write_file(P("g"), "g"));
  ASSERT_TRUE(vfs->rename(P("g"), P("f")));
  EXPECT_EQ(*vfs->read_file(P("f")), "g");
  auto before = vfs->effects().size();
  // The path does not exist, yet this succeeds: equal paths are accepted before the source is
  // looked up, unlike the rename of "nope" to "z" above.
  ASSERT_TRUE(vfs->rename(P("missing"), P("missing")));
  EXPECT_EQ(vfs->effects().size(), before);
}

}  // namespace
}  // namespace qoz
