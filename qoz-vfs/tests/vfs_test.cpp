#include <gtest/gtest.h>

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
  Workspace ws;
  SharedSnapshot snap;
  std::unique_ptr<Vfs> vfs;
  void SetUp() override {
    ws.dir("a").file("a/x", "xx").file("a/y", "yyy").file("f", "fff", 0755).dir("e").file("l", "f", 0777,
                                                                                            NodeKind::Symlink);
    snap = ws.seal();
    vfs = std::make_unique<Vfs>(snap);
  }
  NodeState stored(const char* p) { return (*snap->find(P(p)))->state; }
};

TEST_F(VfsFixture, LookupWithEmptyOverlayIsTheSnapshot) {
  for (const auto& [path, node] : snap->nodes()) {
    auto v = vfs->lookup(path);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->origin, path);
    EXPECT_EQ(v->node, node);
  }
  EXPECT_FALSE(vfs->lookup(P("nope")));
  EXPECT_EQ(texts(vfs->visible_children(VPath())), (std::vector<std::string>{"a", "e", "f", "l"}));
}

TEST_F(VfsFixture, ErrorTextsOfOperations) {
  EXPECT_EQ(err(vfs->read_file(P("nope"))), "virtual path not found: nope");
  EXPECT_EQ(err(vfs->read_file(P("a"))), "virtual path a is not a file (Directory)");
  EXPECT_EQ(err(vfs->read_file(P("l"))), "virtual path l is not a file (Symlink)");
  EXPECT_EQ(err(vfs->read_dir(P("f"))), "virtual path f is not a directory (File)");
  EXPECT_EQ(err(vfs->create_dir(P("a"))), "virtual path exists: a");
  EXPECT_EQ(err(vfs->create_dir(P("f"))), "virtual path exists: f");
  EXPECT_EQ(err(vfs->create_dir(P("f/sub"))), "virtual path f is not a directory (File)");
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
  EXPECT_EQ(err(vfs->rename(P("a/b"), P("a"))), "rename subtrees overlap: a/b -> a");
  EXPECT_EQ(err(vfs->rename(P("nope"), P("z"))), "virtual path not found: nope");
  EXPECT_EQ(err(vfs->rename(P("f"), P("e"))), "rename type mismatch: f -> e");
  EXPECT_EQ(err(vfs->rename(P("e"), P("f"))), "rename type mismatch: e -> f");
  EXPECT_EQ(err(vfs->rename(P("e"), P("a"))), "virtual directory is not empty: a");
  EXPECT_EQ(err(vfs->rename(P("f"), VPath())), "the virtual root cannot be mutated");
  // None of the failures above changed anything.
  EXPECT_TRUE(vfs->overlay_paths().empty());
  EXPECT_TRUE(vfs->writes().empty());
  EXPECT_TRUE(vfs->effects().empty());
  EXPECT_TRUE(vfs->reads().empty());

  auto* mem = static_cast<testing::MemBlobStore*>(snap->blob_store().get());
  mem->fail_puts = true;
  EXPECT_EQ(err(vfs->write_file(P("new"), "x")), "blob store failure: disk full");
  EXPECT_TRUE(vfs->writes().empty());

  VfsError inv = VfsError::invalid_diff(std::nullopt, "r");
  EXPECT_EQ(inv.display(), "invalid canonical diff: r");
  EXPECT_EQ(VfsError::invalid_diff(P("p"), "r").display(), "invalid canonical diff at p: r");
}

TEST_F(VfsFixture, ReadRecordsOriginAndEffects) {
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
  EXPECT_EQ(vfs->reads().at(P("a/x")).metadata, MetadataObservation::present(stored("a/x")));
  EXPECT_EQ(vfs->effects()[1].sequence, 1u);
  EXPECT_FALSE(vfs->effects()[1].in_os_call);

  // A file the program made records no read dependency.
  ASSERT_TRUE(vfs->write_file(P("n"), "new"));
  EXPECT_EQ(*vfs->read_file(P("n")), "new");
  EXPECT_FALSE(vfs->reads().count(P("n")));
}

TEST_F(VfsFixture, MetadataOfMissingPathIsRecordedAndFirstObservationWins) {
  EXPECT_EQ(err(vfs->metadata(P("n"))), "virtual path not found: n");
  ASSERT_EQ(vfs->effects().size(), 1u);
  EXPECT_FALSE(vfs->effects()[0].as<EffectMetadata>()->observed);
  ASSERT_TRUE(vfs->create_dir(P("n")));
  ASSERT_TRUE(vfs->metadata(P("n")));
  EXPECT_EQ(vfs->reads().at(P("n")).metadata.kind, MetadataObservation::Kind::Absent);
}

TEST_F(VfsFixture, WritesKeepSnapshotPreconditionAndModes) {
  ASSERT_TRUE(vfs->write_file(P("n"), "1"));
  ASSERT_TRUE(vfs->write_file(P("n"), "1"));
  EXPECT_TRUE(vfs->effects()[0].as<EffectCreate>());
  EXPECT_TRUE(vfs->effects()[1].as<EffectWrite>());
  EXPECT_EQ(vfs->writes().at(P("n")), std::nullopt);
  EXPECT_EQ(vfs->lookup(P("n"))->node->state.mode, 0644u);
  EXPECT_FALSE(vfs->lookup(P("n"))->origin);

  ASSERT_TRUE(vfs->write_file(P("f"), "new"));
  ASSERT_TRUE(vfs->write_file(P("f"), "newer"));
  EXPECT_EQ(vfs->lookup(P("f"))->node->state.mode, 0755u);
  EXPECT_EQ(vfs->writes().at(P("f")), stored("f"));
  EXPECT_EQ(*vfs->read_file(P("f")), "newer");

  ASSERT_TRUE(vfs->append_file(P("a/x"), "!"));
  EXPECT_EQ(*vfs->read_file(P("a/x")), "xx!");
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
  EXPECT_EQ(vfs->reads().at(P("new")).metadata.kind, MetadataObservation::Kind::Absent);
  ASSERT_TRUE(vfs->remove_file(P("a/x")));
  EXPECT_EQ(vfs->reads().at(P("a")).metadata, MetadataObservation::present(stored("a")));
  ASSERT_TRUE(vfs->create_dir(P("e/sub")));
  EXPECT_EQ(vfs->reads().at(P("e")).metadata, MetadataObservation::present(stored("e")));
  // No effects for these observations: only the operations' own.
  for (const auto& ef : vfs->effects()) EXPECT_FALSE(ef.as<EffectMetadata>());
}

TEST_F(VfsFixture, RemoveDirRecordsListingThenDelete) {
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

TEST_F(VfsFixture, ListingDigestsUseSnapshotForReadSetAndVisibleForEffect) {
  ASSERT_TRUE(vfs->write_file(P("a/z"), "z"));
  auto kids = vfs->read_dir(P("a"));
  ASSERT_TRUE(kids);
  EXPECT_EQ(texts(*kids), (std::vector<std::string>{"a/x", "a/y", "a/z"}));
  obrix::ByteWriter w;
  encode_listing_child(w, P("a/x"), stored("a/x"));
  encode_listing_child(w, P("a/y"), stored("a/y"));
  EXPECT_EQ(vfs->reads().at(P("a")).listing, directory_digest(w.view()));
  EXPECT_NE(vfs->effects().back().as<EffectReadDir>()->listing, directory_digest(w.view()));

  ASSERT_TRUE(vfs->create_dir(P("made")));
  ASSERT_TRUE(vfs->read_dir(P("made")));
  EXPECT_EQ(vfs->reads().at(P("made")).metadata.kind, MetadataObservation::Kind::Absent);
  EXPECT_FALSE(vfs->reads().at(P("made")).listing);
  EXPECT_EQ(vfs->effects().back().as<EffectReadDir>()->listing, directory_digest(""));
}

TEST_F(VfsFixture, TombstonesHideRecreatedSubtrees) {
  ASSERT_TRUE(vfs->remove_file(P("a/x")));
  ASSERT_TRUE(vfs->remove_file(P("a/y")));
  ASSERT_TRUE(vfs->remove_dir(P("a")));
  EXPECT_FALSE(vfs->lookup(P("a/x")));
  ASSERT_TRUE(vfs->create_dir(P("a")));
  EXPECT_FALSE(vfs->lookup(P("a/x")));
  EXPECT_TRUE(vfs->read_dir(P("a"))->empty());
  EXPECT_EQ(vfs->writes().at(P("a")), stored("a"));
}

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
  EXPECT_EQ(w, (std::vector<std::string>{"a", "a/x", "a/y", "b", "b/x", "b/y"}));
  ASSERT_TRUE(vfs->read_file(P("b/x")));
  EXPECT_EQ(vfs->reads().at(P("a/x")).content, blake3_hash("xx"));
  // Moved directories are observed at both ends for the commit.
  EXPECT_EQ(vfs->reads().at(P("b")).metadata.kind, MetadataObservation::Kind::Absent);
  EXPECT_EQ(vfs->reads().at(P("a")).metadata.kind, MetadataObservation::Kind::Present);
  const auto* rn = vfs->effects()[0].as<EffectRename>();
  ASSERT_TRUE(rn);
  EXPECT_EQ(rn->from, P("a"));
  EXPECT_EQ(rn->to, P("b"));

  // Onto an empty directory, a file onto a file; to itself records nothing.
  ASSERT_TRUE(vfs->rename(P("b"), P("e")));
  EXPECT_EQ(*vfs->read_file(P("e/y")), "yyy");
  ASSERT_TRUE(vfs->write_file(P("g"), "g"));
  ASSERT_TRUE(vfs->rename(P("g"), P("f")));
  EXPECT_EQ(*vfs->read_file(P("f")), "g");
  auto before = vfs->effects().size();
  ASSERT_TRUE(vfs->rename(P("missing"), P("missing")));
  EXPECT_EQ(vfs->effects().size(), before);
}

}  // namespace
}  // namespace qoz
