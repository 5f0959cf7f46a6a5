// What the data directory keeps: the contents a transaction can still
// install, every record's pending artifact, and nothing a run only passed
// through.
#include <filesystem>
#include <fstream>

#include "qoz-runtime/tests/fixture.hpp"

namespace qoz {
namespace {

using rt_testing::Runtime;
using rt_testing::write_file;
namespace fs = std::filesystem;

std::uint64_t tree_bytes(const std::string& dir, std::uint64_t* files = nullptr) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) {
      n += it->file_size(ec);
      if (files) ++*files;
    }
  return n;
}

// 1,000 transactions rewriting the same two files: the blob store holds the
// last contents and one small artifact per transaction, not every version.
TEST(Storage, StaysBoundedOverRewritesOfTheSameFiles) {
  Runtime rt;
  const std::string big(16384, 'x');
  std::string blobs = rt.ws + "/.qoz-runtime/data/blobs";
  for (int i = 0; i < 1000; ++i) {
    auto r = rt.run("write a.txt " + big + std::to_string(i) + "\nwrite b.txt " + std::to_string(i));
    ASSERT_TRUE(r.ok()) << i << ": " << r.error().to_string();
    ASSERT_EQ(r->state, TransactionState::Committed);
  }
  std::uint64_t files = 0;
  std::uint64_t bytes = tree_bytes(blobs, &files);
  // Each artifact is well under 2 KB; the contents of all 1,000 versions of
  // a.txt alone would be 16 MB.
  EXPECT_LT(bytes, 1000u * 2048u) << files << " files";
  EXPECT_LE(files, 1000u + 2u);
}

// A run's intermediate versions and the files it only read are never made
// durable: appending 200 times keeps one version, and reading a file stores
// no copy of it.
TEST(Storage, OnlyTheFinalStateIsMadeDurable) {
  Runtime rt(PolicyProfile::Strict);
  write_file(rt.ws + "/input.txt", std::string(50000, 'r'));
  std::string program = "read input.txt\n";
  for (int i = 0; i < 200; ++i) program += "write log.txt " + std::string(100 + i, 'a') + "\n";
  host_faults::reset_counts();
  auto r = rt.run(program, RunMode::Preview);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->state, TransactionState::PendingApproval);
  std::uint64_t files = 0;
  tree_bytes(rt.ws + "/.qoz-runtime/data/blobs", &files);
  EXPECT_EQ(files, 2u);  // the final log.txt and the pending artifact
  EXPECT_LT(host_faults::count(HostOp::Fsync), 20u);
}

// A writer killed between its temporary file and its rename leaves the
// temporary behind; the next open removes it, and every blob no record
// needs, while keeping what a pending transaction will install.
TEST(Storage, OpenRemovesDeadWritersLeftoversAndUnneededBlobs) {
  Runtime rt(PolicyProfile::Strict);
  std::string ws = rt.ws;
  auto r = rt.run("write keep.txt kept", RunMode::Preview);
  ASSERT_TRUE(r.ok());
  std::string pending = blake3_hash("kept").hex();
  std::string blobs = ws + "/.qoz-runtime/data/blobs";
  fs::create_directories(blobs + "/ab");
  write_file(blobs + "/ab/.qoz-blob-999999-7.tmp", "torn");
  std::string orphan = blake3_hash("nobody needs me").hex();
  fs::create_directories(blobs + "/" + orphan.substr(0, 2));
  write_file(blobs + "/" + orphan.substr(0, 2) + "/" + orphan.substr(2), "nobody needs me");
  RuntimeConfig c;
  c.workspace = ws;
  c.in_process = std::make_shared<rt_testing::ScriptInterpreter>();
  auto again = open_runtime(c);
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_FALSE(fs::exists(blobs + "/ab/.qoz-blob-999999-7.tmp"));
  EXPECT_FALSE(fs::exists(blobs + "/" + orphan.substr(0, 2) + "/" + orphan.substr(2)));
  EXPECT_TRUE(fs::exists(blobs + "/" + pending.substr(0, 2) + "/" + pending.substr(2)));
}

// The flushes an automatic run costs, as docs/ARCHITECTURE.md counts and
// justifies them; every shard exists beforehand, so no shard creation adds
// its own. A flush added or lost changes these figures.
TEST(Storage, FlushesOfAnAutomaticRun) {
  Runtime rt;
  write_file(rt.ws + "/a.txt", "old");
  std::string blobs = rt.ws + "/.qoz-runtime/data/blobs";
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 256; ++i) fs::create_directories(blobs + "/" + hex[i / 16] + hex[i % 16]);
  struct Case {
    const char* program;
    std::uint64_t flushes;
  };
  const Case cases[] = {
      {"read a.txt", 18},      // empty diff
      {"write a.txt new", 28}, // one replaced file
  };
  for (const auto& c : cases) {
    host_faults::reset_counts();
    auto r = rt.run(c.program);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->state, TransactionState::Committed);
    EXPECT_EQ(host_faults::count(HostOp::Fsync), c.flushes) << c.program;
  }
}

// A released blob's removal is not flushed: a crash may bring it back. It
// is then an ordinary blob: reused by a run that stores the same bytes, and
// removed by the next open once no record needs it.
TEST(Storage, AReleasedBlobThatComesBackIsReusedOrSwept) {
  Runtime rt;
  std::string d = blake3_hash("same bytes").hex();
  std::string blob = rt.ws + "/.qoz-runtime/data/blobs/" + d.substr(0, 2) + "/" + d.substr(2);
  auto first = rt.run("write a.txt same bytes");
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  ASSERT_FALSE(fs::exists(blob));  // released once committed
  write_file(blob, "same bytes");
  auto second = rt.run("write b.txt same bytes");
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(second->state, TransactionState::Committed);
  EXPECT_EQ(rt.file("b.txt"), "same bytes");
  write_file(blob, "same bytes");
  rt.open();
  EXPECT_FALSE(fs::exists(blob));
  auto third = rt.run("write c.txt same bytes");
  ASSERT_TRUE(third.ok()) << third.error().to_string();
  EXPECT_EQ(rt.file("c.txt"), "same bytes");
}

}  // namespace
}  // namespace qoz
