// Snapshot capture: limits (inclusive), the skipped runtime directory,
// unsupported nodes and names, and the lock released after a failure.
#include <sys/stat.h>

#include "qoz-runtime/src/capture.hpp"
#include "qoz-runtime/tests/fixture.hpp"

namespace qoz {
namespace {

using rt_testing::Runtime;
using rt_testing::write_file;
namespace fs = std::filesystem;

// Calls the capture directly, without a run around it, so a test can choose the limits and look at
// the node count.
SnapResult<CapturedWorkspace> capture(Runtime& rt, SnapshotLimits limits) {
  return capture_tree(rt.core->workspace.root, rt.core->blobs, limits);
}

TEST(SnapshotCapture, EmptyWorkspaceHasOnlyTheRoot) {
  Runtime rt;
  auto c = capture(rt, {});
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  // The root counts as a node itself, so the smallest possible count is 1.
  EXPECT_EQ(c->nodes, 1u);
}

TEST(SnapshotCapture, LimitsFailOnlyWhenExceeded) {
  Runtime rt;
  fs::create_directories(rt.ws + "/d1/d2/d3");
  write_file(rt.ws + "/d1/d2/d3/f", "12345");
  write_file(rt.ws + "/top", "123");
  // Nodes: root, d1, d2, d3, f, top = 6; deepest directory 3; 8 file bytes.
  struct Case {
    SnapshotLimits limits;
    const char* error;
  };
  // The first row fits the tree exactly and must pass. Each further row lowers one limit by one,
  // so that limit alone can be the cause of the failure and of its message.
  const Case cases[] = {
      {{6, 3, 8}, nullptr},
      {{5, 3, 8}, "snapshot node-count limit exceeded: observed 6, maximum 5"},
      {{6, 2, 8}, "snapshot depth limit exceeded: observed 3, maximum 2"},
      {{6, 3, 7}, "snapshot total-file-bytes limit exceeded: observed 8, maximum 7"},
  };
  for (const auto& c : cases) {
    auto r = capture(rt, c.limits);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(r->nodes, 6u);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST(SnapshotCapture, RuntimeDirectoryIsSkippedOnlyAtTheRoot) {
  Runtime rt;
  fs::create_directories(rt.ws + "/sub/.qoz-runtime");
  auto c = capture(rt, {});
  ASSERT_TRUE(c.ok());
  // Root, sub and sub/.qoz-runtime make 3. A directory of that name below the root is ordinary
  // content and must be found in the snapshot.
  EXPECT_EQ(c->nodes, 3u);
  EXPECT_NE(c->snapshot->find(*normalize_virtual_path("sub/.qoz-runtime")), nullptr);
  EXPECT_EQ(c->snapshot->find(*normalize_virtual_path(".qoz-runtime")), nullptr);
}

TEST(SnapshotCapture, UnsupportedNodesAndNamesFailTheRunAndReleaseTheLock) {
  Runtime rt;
  ASSERT_EQ(::mkfifo((rt.ws + "/pipe").c_str(), 0600), 0);
  auto r = rt.run("print x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "unsupported host node at pipe");
  // The pipe has to go first; otherwise the next run could fail on it again instead of on the file
  // name.
  fs::remove(rt.ws + "/pipe");
  write_file(rt.ws + "/bad\xff", "x");
  auto n = rt.run("print x");
  ASSERT_FALSE(n.ok());
  // The byte 0xFF cannot occur in UTF-8, so the message shows the replacement character U+FFFD,
  // encoded as EF BF BD, in its place.
  EXPECT_EQ(n.error().to_string(), "non-UTF-8 entry bad\xEF\xBF\xBD below .");
  fs::remove(rt.ws + "/bad\xff");
  // The shared lock was released: a commit (exclusive) goes through.
  auto w = rt.run("write ok.txt yes");
  // Also shows that the workspace is usable again once both offending entries are gone.
  ASSERT_TRUE(w.ok()) << w.error().to_string();
  EXPECT_EQ(rt.file("ok.txt"), "yes");
}

}  // namespace
}  // namespace qoz
