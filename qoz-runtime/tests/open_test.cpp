// Opening a runtime: data directory placement, the fresh layout, errors.
#include <sys/stat.h>

#include "qoz-runtime/tests/fixture.hpp"

namespace qoz {
namespace {

using rt_testing::ScriptInterpreter;
using rt_testing::TempDir;
using rt_testing::write_file;
namespace fs = std::filesystem;

// Without a data argument the default location is left in place and the explicit flag is not set,
// so both ways of choosing the directory can be tested.
RuntimeConfig config_for(const std::string& ws, std::optional<std::string> data = std::nullopt) {
  RuntimeConfig c;
  c.workspace = ws;
  if (data) {
    c.data_directory = *data;
    c.data_directory_explicit = true;
  }
  c.in_process = std::make_shared<ScriptInterpreter>();
  return c;
}

TEST(OpenRuntime, FreshWorkspaceGetsItsRuntimeDirectory) {
  TempDir d;
  fs::create_directories(d / "ws");
  auto core = open_runtime(config_for(d / "ws"));
  ASSERT_TRUE(core.ok()) << core.error().to_string();
  // With no directory given, the data directory lands inside the runtime directory, next to the
  // transactions.
  for (const char* p : {".qoz-runtime", ".qoz-runtime/transactions", ".qoz-runtime/data", ".qoz-runtime/data/blobs"})
    EXPECT_TRUE(fs::is_directory(d / "ws/" + p)) << p;
  EXPECT_TRUE(fs::is_regular_file(d / "ws/.qoz-runtime/commit.lock"));
  // A new workspace has no earlier commits to finish.
  EXPECT_EQ(startup_recovery(**core).finalized_commits, 0u);
}

TEST(OpenRuntime, DataDirectoryPlacement) {
  struct Case {
    const char* data;  // relative to the temporary directory
    bool ok;
  };
  const Case cases[] = {
      {"ws", false},                       // the workspace itself
      {"ws/sub/data", false},              // inside it
      {".", false},                        // containing it
      {"link-into-ws/data", false},        // disjoint text, overlapping resolved form
      {"ws/.qoz-runtime/other", true},     // the runtime directory is not the workspace's content
      {"ws/.qoz-runtime/transactions/x", false},
      {"elsewhere/deep/data", true},       // created with its parents
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // A new directory per case, so that the checks for leftovers below cannot see what another
    // case created.
    TempDir d;
    fs::create_directories(d / "ws");
    // Makes link-into-ws/data textually a sibling of ws while it resolves to ws/data, so comparing
    // the strings alone would accept it.
    fs::create_directory_symlink(d / "ws", d / "link-into-ws");
    auto core = open_runtime(config_for(d / "ws", d / c.data));
    EXPECT_EQ(core.ok(), c.ok) << (core.ok() ? "" : core.error().to_string());
    if (!c.ok) {
      ASSERT_FALSE(core.ok());
      EXPECT_EQ(core.error().kind(), NativeError::Kind::DataDirectoryOverlap);
      // The message shows the path as configured: the link case names link-into-ws/data, not the
      // resolved ws/data.
      EXPECT_EQ(core.error().to_string(), "trusted data directory " + (d / c.data) +
                                              " must be disjoint from workspace " + (d / "ws"));
      // Nothing was created.
      EXPECT_FALSE(fs::exists(d / "ws/.qoz-runtime"));
      // The case ws/sub/data would leave ws/sub behind if parents were created before the overlap
      // check.
      EXPECT_FALSE(fs::exists(d / "ws/sub"));
    }
  }
}

TEST(OpenRuntime, DataDirectoryMustBeARealDirectory) {
  TempDir d;
  fs::create_directories(d / "ws");
  fs::create_directories(d / "real");
  // The target is a real directory disjoint from the workspace, so the refusal is about the link
  // itself and not about overlap.
  fs::create_directory_symlink(d / "real", d / "link");
  auto linked = open_runtime(config_for(d / "ws", d / "link"));
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().to_string().find("internal QOZ path is not a real directory"), std::string::npos)
      << linked.error().to_string();
  write_file(d / "file", "x");
  auto file = open_runtime(config_for(d / "ws", d / "file"));
  ASSERT_FALSE(file.ok());
  // rfind with position 0 equals 0 only when the text starts with this prefix; the rest of the
  // message is left open.
  EXPECT_EQ(file.error().to_string().rfind("create trusted data directory at ", 0), 0u) << file.error().to_string();
}

TEST(OpenRuntime, MissingWorkspaceIsReportedAsMissing) {
  TempDir d;
  // Both ways of choosing the data directory must give the same text, which means the workspace is
  // looked at first.
  for (bool explicit_data : {false, true}) {
    auto core = open_runtime(config_for(d / "nope", explicit_data ? std::optional(d / "data") : std::nullopt));
    ASSERT_FALSE(core.ok());
    EXPECT_EQ(core.error().to_string(),
              "canonicalize workspace capability: " + (d / "nope") + ": No such file or directory (os error 2)");
    // In the explicit case this shows that the data directory was not created for a workspace that
    // does not exist.
    EXPECT_FALSE(fs::exists(d / "data"));
  }
}

TEST(OpenRuntime, RunsAndStateSurviveAReopenWithAnExplicitDataDirectory) {
  TempDir d;
  fs::create_directories(d / "ws");
  auto cfg = config_for(d / "ws", d / "data");
  // Strict holds the write for approval, which leaves something pending to carry across the
  // reopen.
  cfg.policy = build_policy(PolicyProfile::Strict);
  TransactionId id;
  {
    // This handle lives only in the inner block, so the first runtime is released before the same
    // directories are opened again.
    auto core = open_runtime(cfg);
    ASSERT_TRUE(core.ok()) << core.error().to_string();
    auto r = run_transaction(*core, rt_testing::request("write a.txt A", RunMode::Auto));
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->state, TransactionState::PendingApproval);
    // The id is all that is carried over in memory; approval and commit below must find the rest
    // on disk.
    id = r->transaction;
  }
  auto core = open_runtime(cfg);
  ASSERT_TRUE(core.ok());
  // The approval is issued at 1 and expires at 2, so the commit at time 1 falls inside it.
  ASSERT_TRUE(approve_transaction(*core, id, "carol", 1, 2).ok());
  auto c = commit_pending(*core, id, 1);
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  EXPECT_EQ(rt_testing::read_file(d / "ws/a.txt"), "A");
  EXPECT_TRUE(fs::is_directory(d / "data/blobs"));
}

}  // namespace
}  // namespace qoz
