/*
 * Follows a snapshot from building to lazy loading. Inserting checks each node by itself, sealing
 * checks parents and fixes the digest, and file content is fetched from its source on first
 * demand, checked against the stamp and put in the blob store. The loading tests change the
 * sources after sealing, which works because the nodes and the workspace share them. They show
 * which failures can be retried and which stay.
 */
#include <gtest/gtest.h>

#include <thread>

#include "obrix-types/src/internal_error.hpp"

#include "qoz-vfs/src/snapshot.hpp"
#include "qoz-vfs/tests/doubles.hpp"

namespace qoz {
namespace {

using testing::P;
using testing::Workspace;
using testing::enc;
using testing::stamp;
using testing::u64le;

TEST(SnapshotTest, RootOnlyDigest) {
  Workspace ws;
  FileStamp root = stamp(NodeKind::Directory, 0, 0755, 1);
  auto snap = ws.seal();
  EXPECT_EQ(snap->node_count(), 1u);
  // The root is written as the one-byte path ".", with no node count before it. The stamp must
  // equal the one Workspace gives its root, down to file id 1.
  EXPECT_EQ(snap->digest(), domain_digest("snapshot-v1", u64le(1) + "." + enc(NodeState::from_stamp(root))));
}

// In byte order '-' (0x2d) comes before '.' (0x2e), so "-x" precedes the root. Code that wrote the
// root first would give another digest.
TEST(SnapshotTest, DigestCoversNodesInByteOrderWithRootInPlace) {
  Workspace ws;
  ws.file("-x", "ab").dir("d").file("d/f", "xyz");
  const auto& src = ws.sources;
  FileStamp root = stamp(NodeKind::Directory, 0, 0755, 1);
  std::string data = u64le(2) + "-x" + enc(NodeState::from_stamp(src.at("-x")->before_));
  data += u64le(1) + "." + enc(NodeState::from_stamp(root));
  auto snap = ws.seal();
  data += u64le(1) + "d" + enc(snap->find(P("d"))->get()->state);
  data += u64le(3) + "d/f" + enc(NodeState::from_stamp(src.at("d/f")->before_));
  EXPECT_EQ(snap->digest(), domain_digest("snapshot-v1", data));
  ASSERT_NE(snap->children_of(P("d")), nullptr);
  EXPECT_EQ(snap->children_of(P("d"))->size(), 1u);
  EXPECT_EQ(snap->children_of(P("d/f")), nullptr);
}

TEST(SnapshotTest, BuilderAndSealErrors) {
  {
    Workspace ws;
    ws.dir("a").file("a/b", "1");
    // The rejected node has size 2 and the first has size 1, so the size tells at the end which
    // one was kept.
    auto st = stamp(NodeKind::File, 2);
    auto again = ws.builder.insert_node(P("a/b"), lazy_file_node(st, std::make_shared<testing::FakeSource>("22", st)));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "duplicate snapshot path: a/b");
    auto bad = ws.builder.insert_directory(P("a"), stamp(NodeKind::File, 1));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, VfsSnapshotError::Kind::NotDirectoryStamp);
    EXPECT_EQ(bad.error().display(), "expected a directory stamp for a, got File");
    // Refused inserts leave the builder usable.
    auto snap = ws.seal();
    EXPECT_EQ(snap->find(P("a/b"))->get()->state.size, 1u);  // the first node stays
  }
  {
    Workspace ws;
    // Inserting accepts a file whose parent is missing; the error comes from sealing, so parents
    // may be added later.
    ws.file("a/b", "1");
    auto r = seal_snapshot(std::move(ws.builder));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "snapshot path a/b has missing parent a");
  }
  {
    Workspace ws;
    ws.file("a", "1").file("a/b", "1");
    auto r = seal_snapshot(std::move(ws.builder));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "snapshot path a/b has non-directory parent a");
  }
}

TEST(SnapshotTest, LoadingChecksAndCaches) {
  Workspace ws;
  ws.dir("d").file("f", "abc").file("g", "xyz").file("h", "q").file("k", "k");
  // Copies the map but shares the sources, so changes made through src reach the sealed nodes.
  auto src = ws.sources;
  auto snap = ws.seal();
  const auto& blobs = snap->blob_store();

  auto dir = load_node_content(**snap->find(P("d")), P("d"), blobs);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().display(), "d has no readable byte content (Directory)");

  // Size mismatch with unchanged stamps: refused, and the next load retries.
  src["f"]->bytes_ = "abcde";
  auto f = load_node_content(**snap->find(P("f")), P("f"), blobs);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().display(), "snapshot content size changed for f: expected 3, got 5");
  src["f"]->bytes_ = "abc";
  auto f2 = load_node_content(**snap->find(P("f")), P("f"), blobs);
  ASSERT_TRUE(f2);
  // One call for the refused load and one for the good one: a failed check is not remembered.
  EXPECT_EQ(src["f"]->calls, 2);
  EXPECT_EQ(f2->bytes, "abc");
  EXPECT_EQ(f2->digest, blake3_hash("abc"));
  // Later loads read the blob store, never the source.
  auto f3 = load_node_content(**snap->find(P("f")), P("f"), blobs);
  EXPECT_EQ(src["f"]->calls, 2);
  EXPECT_EQ(f3->bytes, "abc");
  // Once loaded, the node is identified by its digest instead of its stamp.
  EXPECT_EQ(snap->find(P("f"))->get()->current_state().identity, ContentIdentity(blake3_hash("abc")));

  // Moves just the stamp taken after the read. The size still fits, so it is the comparison of the
  // two stamps that must catch this.
  src["g"]->after_.mtime_ns += 1;
  auto g = load_node_content(**snap->find(P("g")), P("g"), blobs);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().kind, VfsSnapshotError::Kind::ContentChanged);
  EXPECT_EQ(g.error().display(), "snapshot content changed while reading g");
  EXPECT_TRUE(std::holds_alternative<FileStamp>(snap->find(P("g"))->get()->current_state().identity));

  src["h"]->error = "snapshot node changed before lazy capture";
  auto h = load_node_content(**snap->find(P("h")), P("h"), blobs);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().display(), "failed to capture snapshot content for h: snapshot node changed before lazy capture");

  // A failing put stores nothing and leaves the digest unset.
  auto* mem = static_cast<testing::MemBlobStore*>(blobs.get());
  mem->fail_puts = true;
  auto k = load_node_content(**snap->find(P("k")), P("k"), blobs);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().display(), "blob store failure: disk full");
  mem->fail_puts = false;
  // With the store working again the same node loads, so a failed put is not final either.
  EXPECT_TRUE(load_node_content(**snap->find(P("k")), P("k"), blobs));

  // A blob that disappears later fails every load of that node.
  mem->forget(blake3_hash("abc"));
  // The source still has "abc", but a node that was loaded once does not go back to it.
  auto lost = load_node_content(**snap->find(P("f")), P("f"), blobs);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, VfsSnapshotError::Kind::BlobStore);
}

// Both threads want the same node. The second must wait for the first load and use its result,
// which one source call and equal digests show.
TEST(SnapshotTest, TwoThreadsLoadOnce) {
  Workspace ws;
  ws.file("f", "shared bytes");
  auto src = ws.sources["f"];
  // Keeps the first load running long enough for the second thread to meet it.
  src->delay_ms = 20;
  auto snap = ws.seal();
  const SnapshotNode& node = **snap->find(P("f"));
  obrix::Result<LoadedContent, VfsSnapshotError> r1 = LoadedContent{}, r2 = LoadedContent{};
  std::thread t1([&] { r1 = load_node_content(node, P("f"), snap->blob_store()); });
  std::thread t2([&] { r2 = load_node_content(node, P("f"), snap->blob_store()); });
  // Both threads are joined before the first ASSERT, since an early return with a running
  // std::thread would end the process.
  t1.join();
  t2.join();
  ASSERT_TRUE(r1);
  ASSERT_TRUE(r2);
  EXPECT_EQ(src->calls, 1);
  EXPECT_EQ(r1->bytes, "shared bytes");
  EXPECT_EQ(r2->digest, r1->digest);
}

// A source that fails internally (throws) while the load lock is held.
class ThrowingSource : public LazyContentSource {
 public:
  obrix::Result<CapturedContent, std::string> load(const FileStamp&) const override {
    throw obrix::InternalError("source broke");
  }
};

// An exception during a load differs from a returned error: it marks the node for good. The second
// load reports that as an ordinary error without asking the source, which would throw again.
TEST(SnapshotTest, InternalFailurePoisonsTheCell) {
  Workspace ws;
  auto st = stamp(NodeKind::File, 1);
  // Inserted through the builder because Workspace::file() supplies a FakeSource.
  ASSERT_TRUE(ws.builder.insert_node(P("p"), lazy_file_node(st, std::make_shared<ThrowingSource>())));
  auto snap = ws.seal();
  const SnapshotNode& node = **snap->find(P("p"));
  EXPECT_THROW((void)load_node_content(node, P("p"), snap->blob_store()), obrix::InternalError);
  auto again = load_node_content(node, P("p"), snap->blob_store());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "lazy snapshot state was poisoned for p");
}

TEST(SnapshotTest, Subtree) {
  Workspace ws;
  // "a-x" sorts between "a" and "a/b", because '-' comes before '/'. A subtree walk must therefore
  // neither take it in nor stop at it.
  ws.dir("a").dir("a/b").file("a/b/c", "1").file("a-x", "2").file("a/z", "3");
  auto snap = ws.seal();
  auto texts = [](const std::vector<VPath>& v) {
    std::vector<std::string> out;
    for (auto& p : v) out.push_back(p.text());
    return out;
  };
  EXPECT_EQ(texts(snap->subtree(P("a"))), (std::vector<std::string>{"a", "a/b", "a/b/c", "a/z"}));
  EXPECT_EQ(texts(snap->subtree(P("a/z"))), (std::vector<std::string>{"a/z"}));
  EXPECT_TRUE(snap->subtree(P("nope")).empty());
  // The empty path is the root: five inserted nodes and the root itself.
  EXPECT_EQ(snap->subtree(VPath()).size(), 6u);
}

}  // namespace
}  // namespace qoz
