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

}  // namespace
}  // namespace qoz
