// A process that dies during an automatic commit leaves debris that the next
// open recovers: rolled back before the commit-complete marker, finalised
// after it.
#include <sys/wait.h>
#include <unistd.h>

#include "qoz-runtime/src/pipeline.hpp"
#include "qoz-runtime/tests/fixture.hpp"

namespace qoz {
namespace {

using rt_testing::ScriptInterpreter;
using rt_testing::TempDir;
using rt_testing::read_file;
using rt_testing::request;
using rt_testing::write_file;
namespace fs = std::filesystem;

// No worker is set, so programs run in this process through the script interpreter. The data
// directory stays at its default inside `ws`, which is why opening the same path again finds the
// earlier records and leftovers.
RuntimeConfig script_config_for(const std::string& ws) {
  RuntimeConfig c;
  c.workspace = ws;
  c.in_process = std::make_shared<ScriptInterpreter>();
  return c;
}

// A forked child dies at a chosen commit step, and the parent then opens the same workspace and
// checks what recovery made of it.
TEST(CrashDuringAutomaticCommit, RecoveredAtTheNextOpen) {
  struct Case {
    CommitStep point;
    bool committed;  // the workspace after recovery holds the new state
  };
  const Case cases[] = {
      {CommitStep{CommitStep::Kind::OperationApplied, 0}, false},
      {CommitStep{CommitStep::Kind::DoneSynced, 1}, false},
      {CommitStep{CommitStep::Kind::CommitMarkerSynced, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point.debug());
    TempDir d;
    const std::string ws = d / "ws";
    write_file(ws + "/a.txt", "old");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Installed after the fork, so the hook exists in the child alone and the parent's recovery
      // runs without it. _exit skips destructors and exit handlers, so nothing tidies the
      // half-done commit.
      runtime_testing::set_commit_step_hook([&](const CommitStep& s) {
        if (s == c.point) ::_exit(77);
      });
      // Opened inside the child: the parent holds no runtime at the fork, so no open handles or
      // locks of one are shared between the two.
      auto core = open_runtime(script_config_for(ws));
      if (!core.ok()) ::_exit(2);
      auto r = run_transaction(*core, request("write a.txt new\nwrite b.txt B", RunMode::Auto));
      ::_exit(r.ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 proves the step was reached. 2 would mean the open failed, 1 that the run failed, and 0
    // that the run ended without passing the step.
    ASSERT_EQ(WEXITSTATUS(status), 77);

    auto core = open_runtime(script_config_for(ws));
    ASSERT_TRUE(core.ok()) << core.error().to_string();
    const RecoverySummary& s = startup_recovery(**core);
    // Exactly one of the two counters is 1. For the marker case that is finalized_commits, with
    // a.txt at \"new\" and b.txt present; for the others it is rolled_back, with a.txt at \"old\"
    // and no b.txt.
    EXPECT_EQ(s.finalized_commits, c.committed ? 1u : 0u);
    EXPECT_EQ(s.rolled_back, c.committed ? 0u : 1u);
    EXPECT_EQ(read_file(ws + "/a.txt"), c.committed ? "new" : "old");
    EXPECT_EQ(fs::exists(ws + "/b.txt"), c.committed);
    EXPECT_TRUE(fs::is_empty(ws + "/.qoz-runtime/transactions"));
    auto records = (*core)->store->records();
    ASSERT_TRUE(records.ok());
    // The record outlives a rollback: the transaction stays listed, as Failed, although its files
    // are gone.
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().state, c.committed ? TransactionState::Committed : TransactionState::Failed)
        << state_display_name(records->front().state);
  }
}

TEST(LeftoversAtOpen, AStaleCommitsWorkspaceLeftBehindIsDiscarded) {
  // A process that died after the store recorded Stale but before it
  // removed the transaction workspace: its copy, taken before revalidation,
  // is put back after the commit ended stale.
  TempDir d;
  const std::string ws = d / "ws";
  const std::string txs = ws + "/.qoz-runtime/transactions";
  write_file(ws + "/a.txt", "old");
  {
    auto core = open_runtime(script_config_for(ws));
    ASSERT_TRUE(core.ok()) << core.error().to_string();
    std::string saved_name;
    runtime_testing::set_commit_step_hook([&](const CommitStep& s) {
      // The hook fires at every step but acts at this one, when the transaction folder exists and
      // can be copied whole.
      if (s.kind != CommitStep::Kind::StageSynced) return;
      for (const auto& e : fs::directory_iterator(txs)) {
        saved_name = e.path().filename().string();
        fs::copy(e.path(), d / "saved", fs::copy_options::recursive);
      }
      // Changes a file the program is about to replace, so the commit no longer matches its
      // snapshot and ends stale.
      write_file(ws + "/a.txt", "host");
    });
    auto r = run_transaction(*core, request("write a.txt new\nwrite b.txt B", RunMode::Auto));
    // The hook refers to locals of this block, so it is cleared before they go out of scope and
    // before the later opens.
    runtime_testing::set_commit_step_hook(nullptr);
    ASSERT_FALSE(r.ok());
    ASSERT_FALSE(saved_name.empty());
    // The stale commit removed its own folder, so the rename below is the sole source of the
    // leftover. It goes back under its original name.
    ASSERT_TRUE(fs::is_empty(txs));
    fs::rename(d / "saved", txs + "/" + saved_name);
  }
  for (int open = 0; open < 2; ++open) {
    auto core = open_runtime(script_config_for(ws));
    ASSERT_TRUE(core.ok()) << core.error().to_string();
    // The first open discards the leftover and counts 1. The second counts 0, which shows that the
    // discard was lasting.
    EXPECT_EQ(startup_recovery(**core).rolled_back, open == 0 ? 1u : 0u);
    EXPECT_TRUE(fs::is_empty(txs));
    // Neither \"old\" nor \"new\" may appear: discarding the leftover must not touch the edit made
    // from outside.
    EXPECT_EQ(read_file(ws + "/a.txt"), "host");
    EXPECT_FALSE(fs::exists(ws + "/b.txt"));
    auto records = (*core)->store->records();
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 1u);
    // Discarding keeps the recorded Stale, unlike the interrupted commit in the test above, whose
    // record becomes Failed.
    EXPECT_EQ(records->front().state, TransactionState::Stale);
  }
}

TEST(LeftoversAtOpen, FoldersThatAreNotOursBlockNoOpenOrCommit) {
  TempDir d;
  const std::string ws = d / "ws";
  const std::string txs = ws + "/.qoz-runtime/transactions";
  write_file(ws + "/a.txt", "old");
  { ASSERT_TRUE(open_runtime(script_config_for(ws)).ok()); }
  const std::string hex(64, 'a');
  // Mostly near misses of 64 lowercase hex digits: uppercase, 63 digits, a 65th character, a
  // suffix, or a leading g. The caf entry ends in a lone 0xE9 byte, which is not valid UTF-8.
  const std::vector<std::string> strays = {
      "notes", std::string("caf\xe9", 4), std::string(64, 'A'), hex.substr(1), hex + "x", hex + ".backup", ".hidden",
      "g" + hex.substr(1)};
  for (const auto& n : strays) {
    fs::create_directories(txs + "/" + n);
    // Each folder gets a file called journal, so code that took the folder for a transaction would
    // meet contents it cannot use.
    write_file(txs + "/" + n + "/journal", "not a journal");
  }
  write_file(txs + "/loose-file", "x");
  auto core = open_runtime(script_config_for(ws));
  ASSERT_TRUE(core.ok()) << core.error().to_string();
  EXPECT_TRUE(startup_recovery(**core).conflicts.empty());
  auto r = run_transaction(*core, request("write a.txt new", RunMode::Auto));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->state, TransactionState::Committed);
  EXPECT_EQ(read_file(ws + "/a.txt"), "new");
  // Repeats the check through an explicit recovery, after a commit has worked beside the strays.
  auto again = recover_runtime(*core);
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_TRUE(again->conflicts.empty());
  // Being ignored also means being left alone: the contents must be unchanged after an open, a
  // commit and a recovery.
  for (const auto& n : strays) EXPECT_EQ(read_file(txs + "/" + n + "/journal"), "not a journal") << n;
  EXPECT_TRUE(fs::exists(txs + "/loose-file"));
}

}  // namespace
}  // namespace qoz
