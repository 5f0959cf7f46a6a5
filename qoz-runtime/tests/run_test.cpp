// The run pipeline end to end through the scripted in-process interpreter:
// policies, storing, preview/approve/commit, staleness, re-runs, overlap.
#include <filesystem>
#include <limits>
#include <thread>

#include "qoz-runtime/tests/fixture.hpp"

namespace qoz {
namespace {

namespace fs = std::filesystem;

using rt_testing::Runtime;
using rt_testing::TempDir;
using rt_testing::read_file;
using rt_testing::request;
using rt_testing::write_file;
using TS = TransactionState;

TEST(RunPipeline, ReadOnlyProgramIsAutoApprovedAndCommitsNothing) {
  Runtime rt;
  write_file(rt.ws + "/a.txt", "hello");
  auto r = rt.run("read a.txt\nprint done");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->stdout_text, "hello\ndone\n");
  // The output is "hello" and "done" with a newline each, 6 + 5 = 11 bytes; read_bytes below
  // counts just the 5 bytes of the file.
  EXPECT_EQ(r->output_bytes, 11u);
  EXPECT_EQ(r->os_calls, 1u);
  EXPECT_EQ(r->read_bytes, 5u);
  EXPECT_EQ(r->changed_paths, 0u);
  EXPECT_TRUE(r->changes.empty());
  EXPECT_EQ(r->decision.tag, PolicyDecision::Tag::AutoApproved);
  EXPECT_EQ(r->state, TS::Committed);
  // Even an empty diff carries commit details when the run commits itself; they simply show zero
  // operations.
  ASSERT_TRUE(r->commit.has_value());
  EXPECT_EQ(r->commit->commit_operations, 0u);
  // The total also covers the time between the phases, so it may exceed their sum but not fall
  // below it.
  EXPECT_GE(r->total_ns, r->snapshot_ns + r->execute_ns + r->diff_ns + r->policy_ns + r->commit_ns);
  EXPECT_EQ(rt.file("a.txt"), "hello");
}

TEST(RunPipeline, WritesUnderEachProfile) {
  struct Case {
    PolicyProfile profile;
    const char* program;
    TS state;
    PolicyDecision::Tag tag;
  };
  // Deletes f0 to f9, ten of the twelve files made for each case. That is enough for Balanced to
  // ask for approval and for Paranoid to refuse outright. The string is a named local because the
  // table keeps a pointer into it.
  const std::string deletes = [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "delete f" + std::to_string(i) + "\n";
    return s;
  }();
  const Case cases[] = {
      {PolicyProfile::Balanced, "write out.txt data", TS::Committed, PolicyDecision::Tag::AutoApproved},
      {PolicyProfile::Strict, "write out.txt data", TS::PendingApproval, PolicyDecision::Tag::PendingApproval},
      {PolicyProfile::Paranoid, "write out.txt data", TS::PendingApproval, PolicyDecision::Tag::PendingApproval},
      {PolicyProfile::Balanced, deletes.c_str(), TS::PendingApproval, PolicyDecision::Tag::PendingApproval},
      {PolicyProfile::Paranoid, deletes.c_str(), TS::Denied, PolicyDecision::Tag::DeniedDeleteRatioLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(policy_profile_name(c.profile)) + ": " + c.program);
    // Each case gets its own runtime and files, since a committed write would change the snapshot
    // the next case starts from.
    Runtime rt(c.profile);
    for (int i = 0; i < 12; ++i) write_file(rt.ws + "/f" + std::to_string(i), "x");
    auto r = rt.run(c.program);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->state, c.state);
    EXPECT_EQ(r->decision.tag, c.tag);
    // Only an automatic approval reaches the workspace.
    EXPECT_EQ(rt.exists("out.txt"), c.state == TS::Committed && std::string(c.program).rfind("write", 0) == 0);
    // Both delete programs end pending or denied, so f0 must still be there in each row.
    EXPECT_EQ(rt.exists("f0"), !(c.state == TS::Committed && std::string(c.program).rfind("delete", 0) == 0));
  }
}

TEST(RunPipeline, CompactDetailCountsButListsNoChanges) {
  Runtime rt(PolicyProfile::Strict);
  auto full = rt.run("write a x\nwrite b y\nwrite c z", RunMode::Preview);
  ASSERT_TRUE(full.ok());
  ASSERT_EQ(full->changes.size(), 3u);
  // The changes come in path order, so they can be checked by position.
  EXPECT_EQ(full->changes[0].path.text(), "a");
  EXPECT_EQ(full->changes[2].path.text(), "c");
  // The last path is d instead of c so that this is a new transaction; an identical program would
  // be answered with the earlier one.
  auto compact = run_transaction(rt.core, request("write a x\nwrite b y\nwrite d z", RunMode::Preview,
                                                  ReceiptDetail::Compact));
  ASSERT_TRUE(compact.ok());
  EXPECT_TRUE(compact->changes.empty());
  EXPECT_EQ(compact->changed_paths, 3u);
}

TEST(RunPipeline, ProtectedWriteIsDeniedWithTheAttemptListed) {
  Runtime rt;
  // The print line is not reached, because the scripted interpreter turns the refused write into
  // an uncaught exception.
  auto r = rt.run("write .env SECRET=1\nprint after");
  // The refusal reaches the program as PermissionError, which it does not catch.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), NativeError::Kind::Execution);
  EXPECT_NE(r.error().to_string().find("PermissionError: [Errno 13] Permission denied: '.env'"), std::string::npos)
      << r.error().to_string();

  // A program that carries on after the refusal is denied with the attempt.
  struct Catching final : InProcessInterpreter {
    // Ignores both answers, like a program that catches the error and continues, and then
    // completes normally. The policy therefore has to judge the attempt on its own.
    InProcessOutcome run(const InProcessRun& run) override {
      (void)run.os_call(obrix::OsCall::text_write(false, ".env", "SECRET=1"));
      (void)run.os_call(obrix::OsCall::text_write(false, "ok.txt", "fine"));
      return {InProcessOutcome::Completed{"", obrix::ObrixObject()}};
    }
  };
  auto cfg = rt.config();
  cfg.in_process = std::make_shared<Catching>();
  // The fixture's runtime is released before a second one is opened on the same workspace with the
  // other interpreter.
  rt.core.reset();
  auto core = open_runtime(cfg);
  ASSERT_TRUE(core.ok());
  auto d = run_transaction(*core, request("x"));
  ASSERT_TRUE(d.ok()) << d.error().to_string();
  EXPECT_EQ(d->state, TS::Denied);
  EXPECT_EQ(d->decision.tag, PolicyDecision::Tag::DeniedProtectedAccessAttempt);
  EXPECT_EQ(d->decision.hit.path, ".env");
  EXPECT_EQ(d->denied_accesses, 1u);
  EXPECT_FALSE(rt.exists(".env"));
  // This write was allowed by itself, but the denial covers the whole transaction, so none of its
  // changes are applied.
  EXPECT_FALSE(rt.exists("ok.txt"));
  auto rec = (*core)->store->get(d->transaction);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->state, TS::Denied);
  // The denial is recorded durably, but without an artifact there is no diff that could be
  // committed later.
  EXPECT_FALSE(rec->artifact.has_value());
}

TEST(RunPipeline, PreviewApproveCommitAppliesExactlyTheDiff) {
  Runtime rt(PolicyProfile::Strict);
  write_file(rt.ws + "/keep.txt", "old");
  write_file(rt.ws + "/gone.txt", "bye");
  auto p = rt.run("write keep.txt new\nwrite made.txt fresh\ndelete gone.txt", RunMode::Preview);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  EXPECT_EQ(p->state, TS::PendingApproval);
  EXPECT_EQ(rt.file("keep.txt"), "old");

  const TransactionId id = p->transaction;
  // The transaction is still waiting for approval, so the commit is refused; the refusal leaves it
  // pending and the approval below still works.
  auto early = commit_pending(rt.core, id, 1000);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind(), NativeError::Kind::Commit);

  // The window is checked before the state changes: with issuance 2000 and expiry 1000 nothing is
  // approved, and the same transaction accepts a proper window next.
  auto window = approve_transaction(rt.core, id, "alice", 2000, 1000);
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().to_string(), "approval expiry 1000 must follow issuance 2000");

  auto a = approve_transaction(rt.core, id, "alice", 1000, 5000);
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  EXPECT_EQ(*a, TS::Approved);
  // Approval moves the transaction out of the pending state, so repeating it with the same
  // arguments is an error and not a harmless no-op.
  auto again = approve_transaction(rt.core, id, "alice", 1000, 5000);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), NativeError::Kind::Store);

  // Time 2000 lies inside the approved window from 1000 to 5000.
  auto c = commit_pending(rt.core, id, 2000);
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  EXPECT_EQ(c->state, TS::Committed);
  EXPECT_EQ(c->transaction, id);
  EXPECT_EQ(c->diff, p->diff);
  ASSERT_TRUE(c->commit.has_value());
  // The stored receipt's total stops where it was assembled, before storing.
  EXPECT_GE(c->total_ns, c->commit_ns);
  // The preview's total also includes the storing, so the stored total plus the commit time cannot
  // exceed this sum.
  EXPECT_LE(c->total_ns, p->total_ns + c->commit_ns);
  EXPECT_EQ(rt.file("keep.txt"), "new");
  EXPECT_EQ(rt.file("made.txt"), "fresh");
  EXPECT_FALSE(rt.exists("gone.txt"));
  // Nothing else in the workspace changed.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(rt.ws)) names.insert(e.path().filename().string());
  // The runtime's own directory sits in the workspace and has to be in the expected set, although
  // it is not part of the diff.
  EXPECT_EQ(names, (std::set<std::string>{".qoz-runtime", "keep.txt", "made.txt"}));

  // A commit uses the approval up: the record is no longer in a state that can be committed, and
  // the store refuses the second attempt.
  auto twice = commit_pending(rt.core, id, 2000);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().commit_kind(), CommitError::Kind::Store);
}

TEST(RunPipeline, AutoApprovedPreviewIsHeldOnlyInProcess) {
  Runtime rt;
  auto p = rt.run("write a.txt A", RunMode::Preview);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  EXPECT_EQ(p->state, TS::AutoApproved);
  EXPECT_FALSE(rt.exists("a.txt"));
  // An automatically approved preview is kept in memory, so the store below does not know its id.
  EXPECT_EQ(rt.core->previews.entries(), 1u);
  auto rec = rt.core->store->get(p->transaction);
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.error().kind, StoreError::Kind::UnknownTransaction);

  auto d = discard_preview(rt.core, p->transaction);
  ASSERT_TRUE(d.ok());
  // The value tells whether something was held: true the first time, false for the repeat, and
  // neither is an error.
  EXPECT_TRUE(*d);
  EXPECT_FALSE(*discard_preview(rt.core, p->transaction));
  // Discarding gives back the bytes counted for the entry as well as its slot.
  EXPECT_EQ(rt.core->previews.encoded_bytes(), 0u);

  auto p2 = rt.run("write a.txt A", RunMode::Preview);
  ASSERT_TRUE(p2.ok());
  // No approval step is needed, because the policy had already approved this preview.
  auto c = commit_pending(rt.core, p2->transaction, 0);
  ASSERT_TRUE(c.ok()) << c.error().to_string();
  EXPECT_EQ(rt.file("a.txt"), "A");
  // A successful commit also removes the held preview and so frees its slot.
  EXPECT_EQ(rt.core->previews.entries(), 0u);
}

TEST(RunPipeline, PreviewMapCapacity) {
  Runtime rt;
  auto cfg = rt.config();
  // The limit is lowered to two so that the third preview is the first refused. Programs that only
  // print count too, since a preview takes a slot even with an empty diff.
  cfg.pending_limits.max_preview_entries = 2;
  rt.core.reset();
  auto core = open_runtime(cfg);
  ASSERT_TRUE(core.ok());
  auto preview = [&](const std::string& code) { return run_transaction(*core, request(code, RunMode::Preview)); };
  auto a = preview("print a");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(preview("print b").ok());
  auto full = preview("print c");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind(), NativeError::Kind::PreviewCapacity);
  // Only the start is compared, because the byte figures that follow depend on the encoding.
  EXPECT_EQ(full.error().to_string().find("process-local preview capacity exceeded: 2/2 entries, "), 0u)
      << full.error().to_string();
  // The refused preview was not kept, and it did not push out an older one.
  EXPECT_EQ((*core)->previews.entries(), 2u);
  // Freeing one slot is enough for the same program to be accepted again.
  ASSERT_TRUE(*discard_preview(*core, a->transaction));
  EXPECT_TRUE(preview("print c").ok());
}

TEST(RunPipeline, ReRunOfAnIdenticalProgramReportsTheExistingTransaction) {
  Runtime rt(PolicyProfile::Strict);
  // Held preview: the second identical preview reports it.
  auto a = rt.run("print one", RunMode::Preview);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->state, TS::AutoApproved);
  auto b = rt.run("print one", RunMode::Preview);
  ASSERT_TRUE(b.ok()) << b.error().to_string();
  EXPECT_EQ(b->transaction, a->transaction);
  EXPECT_EQ(b->state, TS::AutoApproved);
  // The repeat shares the entry of the first preview instead of taking a second slot.
  EXPECT_EQ(rt.core->previews.entries(), 1u);

  // Durable pending transaction.
  auto p = rt.run("write x.txt 1", RunMode::Preview);
  ASSERT_TRUE(p.ok());
  // The repeat runs in Auto mode but still reports the pending transaction; running a program
  // again does not stand in for its approval.
  auto q = rt.run("write x.txt 1");
  ASSERT_TRUE(q.ok()) << q.error().to_string();
  EXPECT_EQ(q->transaction, p->transaction);
  EXPECT_EQ(q->state, TS::PendingApproval);

  // A committed empty diff: reported, nothing stored again.
  auto c1 = rt.run("print two");
  ASSERT_TRUE(c1.ok());
  EXPECT_EQ(c1->state, TS::Committed);
  auto c2 = rt.run("print two");
  ASSERT_TRUE(c2.ok()) << c2.error().to_string();
  EXPECT_EQ(c2->state, TS::Committed);
  EXPECT_EQ(c2->stdout_text, "two\n");
  // The output belongs to the new run, but the commit details are absent because this run
  // committed nothing itself.
  EXPECT_FALSE(c2->commit.has_value());
}

// An identical run arriving while the same transaction is being committed
// (here: reserved by a commit that died holding it) never gets a receipt in
// an in-flight state: it waits for the workspace lock, the commit is
// settled, and the run reports where it ended.
TEST(RunPipeline, ReRunOfATransactionInFlightReportsWhereItEnded) {
  Runtime rt(PolicyProfile::Strict);
  auto p = rt.run("write x.txt 1", RunMode::Preview);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  ASSERT_TRUE(approve_transaction(rt.core, p->transaction, "bob", 1, 10).ok());
  // Reserving at time 5, inside the window from 1 to 10, takes the transaction into the commit,
  // and nothing in this test finishes it.
  ASSERT_TRUE(rt.core->store->reserve(p->transaction, 5).ok());
  auto again = rt.run("write x.txt 1");
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(again->transaction, p->transaction);
  // The abandoned reservation is settled as failed, and the receipt and the stored record must
  // agree on that.
  EXPECT_EQ(again->state, TS::Failed);
  EXPECT_EQ(rt.core->store->get(p->transaction)->state, TS::Failed);
}

TEST(RunPipeline, ReRunOfATransactionCommittedWithChangesFails) {
  Runtime rt;
  auto p = rt.run("write a.txt A", RunMode::Preview);
  ASSERT_TRUE(p.ok());
  // The record says committed while the workspace still looks as before
  // (as after a restore): the same transaction id comes back.
  TransactionRecord rec;
  // Built by hand from the preview's id and base snapshot, so that the store holds a committed
  // transaction while a.txt is still absent from the workspace.
  rec.transaction = p->transaction;
  rec.base_snapshot = p->base_snapshot;
  rec.state = TS::Committed;
  rec.artifact = Digest{};
  (void)discard_preview(rt.core, p->transaction);
  // The held preview is dropped first, so that the run below meets the stored record and not the
  // entry in memory.
  ASSERT_TRUE(rt.core->store->insert(rec).ok());
  auto again = rt.run("write a.txt A", RunMode::Preview);
  ASSERT_FALSE(again.ok());
  // Reporting success here would claim a change the workspace does not contain, so the run must
  // end in an error.
  EXPECT_EQ(again.error().kind(), NativeError::Kind::AlreadyCommitted);
  EXPECT_NE(again.error().to_string().find("was already committed"), std::string::npos);
}

TEST(RunPipeline, HostFileEditedAfterTheRunIsStale) {
  Runtime rt(PolicyProfile::Strict);
  write_file(rt.ws + "/in.txt", "one");
  auto p = rt.run("read in.txt\nwrite out.txt derived", RunMode::Preview);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  ASSERT_TRUE(approve_transaction(rt.core, p->transaction, "bob", 1, 10).ok());
  // The new text differs in length as well as content, so noticing the edit does not depend on
  // time stamps.
  write_file(rt.ws + "/in.txt", "two!");
  // Time 5 is within the approval from 1 to 10, so the refusal comes from the edited file and not
  // from an expired window.
  auto c = commit_pending(rt.core, p->transaction, 5);
  ASSERT_FALSE(c.ok());
  ASSERT_TRUE(c.error().stale_conflicts().has_value()) << c.error().to_string();
  // The conflict is on in.txt, yet out.txt is not written: a commit applies all of the diff or
  // nothing.
  EXPECT_FALSE(rt.exists("out.txt"));
  EXPECT_EQ(rt.core->store->get(p->transaction)->state, TS::Stale);
}

// A path the transaction both read and wrote conflicts twice but is named
// once in the stale error.
TEST(RunPipeline, StaleErrorNamesEachPathOnce) {
  Runtime rt(PolicyProfile::Strict);
  write_file(rt.ws + "/a.txt", "one");
  auto p = rt.run("read a.txt\nwrite a.txt derived", RunMode::Preview);
  ASSERT_TRUE(p.ok()) << p.error().to_string();
  ASSERT_TRUE(approve_transaction(rt.core, p->transaction, "bob", 1, 10).ok());
  write_file(rt.ws + "/a.txt", "two!");
  auto c = commit_pending(rt.core, p->transaction, 5);
  ASSERT_FALSE(c.ok());
  ASSERT_TRUE(c.error().stale_conflicts().has_value()) << c.error().to_string();
  const std::string text = c.error().to_string();
  // Takes everything from the first colon and space to the end, so a second mention such as
  // "a.txt, a.txt" would not match.
  EXPECT_EQ(text.substr(text.find(": ")), ": a.txt") << text;
  // The edit made on the host survives; the transaction's version does not overwrite it.
  EXPECT_EQ(rt.file("a.txt"), "two!");
}

TEST(RunPipeline, HostFileChangedDuringTheRunIsStale) {
  Runtime rt;
  write_file(rt.ws + "/a.txt", "first");
  // The captured file changes before the program first reads it.
  rt.interp->hook = [&] { write_file(rt.ws + "/a.txt", "SECOND!"); };
  // The hook line runs after the workspace was captured and before the read, which is the moment
  // the test needs.
  auto r = rt.run("hook\nread a.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().stale_conflicts().has_value()) << r.error().to_string();
}

// Every "someone else changed what this transaction read" is stale, with
// the path named, whatever the change: rewritten, removed or replaced by a
// directory before the program first reads it.
TEST(RunPipeline, HostFileRemovedOrReplacedDuringTheRunIsStale) {
  // Case 0 leaves the path missing, case 1 puts a directory there, and case 2 writes the same
  // bytes to a new file. Case 2 shows that equal content is not enough for the path to count as
  // unchanged.
  for (int how = 0; how < 3; ++how) {
    Runtime rt;
    write_file(rt.ws + "/a.txt", "first");
    rt.interp->hook = [&] {
      fs::remove(rt.ws + "/a.txt");
      if (how == 1) fs::create_directory(rt.ws + "/a.txt");
      if (how == 2) write_file(rt.ws + "/a.txt", "first");  // same bytes, new file
    };
    auto r = rt.run("hook\nread a.txt");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().stale_conflicts().has_value()) << how << ": " << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(": a.txt"), std::string::npos) << r.error().to_string();
  }
}

// A path beneath a link (out of the workspace or into it) or beneath a file
// holds nothing, at the run and at the commit's revalidation alike, so such a
// run commits; a folder the run read through that becomes a link is stale.
TEST(RunPipeline, PathsBeneathALinkOrAFileAreAbsent) {
  Runtime rt;
  TempDir outside;
  write_file(outside / "secret.txt", "secret");
  write_file(rt.ws + "/inner/secret.txt", "inner");
  write_file(rt.ws + "/f", "file");
  ::symlink(outside.path.c_str(), (rt.ws + "/linkdir").c_str());
  ::symlink("inner", (rt.ws + "/in").c_str());
  // The file behind in/secret.txt does exist on the host, and inner/secret.txt reaches it by its
  // real path. Only the last of the four lookups may therefore print True.
  auto r = rt.run("exists linkdir/secret.txt\nexists in/secret.txt\nexists f/x\nexists inner/secret.txt\nwrite out.txt ok");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->stdout_text, "False\nFalse\nFalse\nTrue\n");
  // Committing shows that the revalidation agrees with the run about the absent paths; otherwise
  // the three False answers would count as conflicts.
  EXPECT_EQ(r->state, TS::Committed);
  EXPECT_EQ(rt.file("out.txt"), "ok");

  write_file(rt.ws + "/d/a.txt", "a");
  // The copy has the same content as d/a.txt, so after the swap a read through the link would find
  // identical bytes. The run must still be stale, because the folder itself was replaced.
  write_file(rt.ws + "/copy/a.txt", "a");
  rt.interp->hook = [&] {
    fs::rename(rt.ws + "/d", rt.ws + "/d.old");
    ::symlink("copy", (rt.ws + "/d").c_str());
  };
  auto stale = rt.run("hook\nread d/a.txt");
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(stale.error().stale_conflicts().has_value()) << stale.error().to_string();
}

// A link the run moved whose target cannot be installed where it lands
// (absolute, or leaving the workspace from its new folder) fails the run with
// the commit's own error before anything is stored or approved; a link whose
// target stays inside moves and commits.
TEST(RunPipeline, MovedLinkWhoseTargetCannotBeInstalledFailsTheRun) {
  struct Case {
    const char* target;
    const char* program;
    const char* error;  // empty: commits
  };
  // The target is judged from where the link lands, not from where it was. From the root "../x"
  // leaves the workspace, but at d/l it means x at the root, so that move commits. "d/../../x"
  // goes into d, back to the root and then one level above it, so it is refused.
  const Case cases[] = {
      {"/etc/passwd", "rename l moved", "validate symlink target at moved: virtual path must be relative"},
      {"../x", "mkdir d\nrename l d/l", ""},
      {"x", "mkdir d\nrename l d/l", ""},
      {"d/../../x", "rename l m", "validate symlink target at m: virtual path escapes the workspace root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Runtime rt(PolicyProfile::Balanced);
    ::symlink(c.target, (rt.ws + "/l").c_str());
    // Both modes run on one runtime, so in the valid cases the Auto run meets the transaction its
    // own preview left behind.
    for (RunMode mode : {RunMode::Preview, RunMode::Auto}) {
      auto r = rt.run(c.program, mode);
      if (*c.error) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().to_string(), c.error);
        // A refusal leaves no record, so the second mode starts from the same state and must give
        // the same error.
        auto records = rt.core->store->records();
        ASSERT_TRUE(records.ok());
        EXPECT_TRUE(records->empty());
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      if (mode == RunMode::Preview) continue;
      // Depending on the policy decision the run has either committed by itself or is waiting, so
      // approval and commit are done by hand when needed.
      if (r->state != TS::Committed) {
        // An expiry in the far future that still leaves room below the largest value.
        auto when = std::numeric_limits<std::uint64_t>::max() / 2;
        ASSERT_TRUE(approve_transaction(rt.core, r->transaction, "alice", 1, when).ok());
        auto committed = commit_pending(rt.core, r->transaction, 5);
        ASSERT_TRUE(committed.ok()) << committed.error().to_string();
      }
      char buf[64] = {};
      // readlink does not end the text with a zero byte; the cleared buffer and the size reduced
      // by one take care of that.
      ASSERT_GT(::readlink((rt.ws + "/d/l").c_str(), buf, sizeof buf - 1), 0);
      // The move keeps the target text as it was and does not rewrite it for the new folder.
      EXPECT_STREQ(buf, c.target);
    }
  }
}

TEST(RunPipeline, OversizedProgramIsRefusedBeforeAnythingRuns) {
  Runtime rt;
  auto rq = request("print x");
  // "print x" is exactly 7 bytes and is accepted, so the limit is inclusive; "print xy" with 8
  // bytes is the first one over it.
  rq.max_program_bytes = 7;
  EXPECT_TRUE(run_transaction(rt.core, rq).ok());
  rq.code = "print xy";
  auto r = run_transaction(rt.core, rq);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "execution budget failure: program bytes limit exceeded: 8 > 7");
  // Only the accepted program reached the interpreter; the refused one did not start.
  EXPECT_EQ(rt.interp->runs, 1);
}

TEST(RunPipeline, UncaughtExceptionStoresNothing) {
  Runtime rt;
  // The write comes before the exception, so there was a change that could have been kept; it is
  // discarded with the run.
  auto r = rt.run("write a.txt x\nraise boom");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), NativeError::Kind::Execution);
  EXPECT_NE(r.error().to_string().find("ValueError: boom"), std::string::npos);
  auto all = rt.core->store->records();
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
}

TEST(RunPipeline, InProcessRunsGetTheMemoryLimit) {
  Runtime rt;
  auto rq = request("print x");
  rq.max_memory_bytes = 12345;
  ASSERT_TRUE(run_transaction(rt.core, rq).ok());
  // Read from the run's own configuration inside the interpreter, which proves the request's limit
  // is passed all the way down.
  EXPECT_EQ(rt.interp->last_memory_limit, 12345u);
}

TEST(RunPipeline, TwoRunsOfOneRuntimeOverlap) {
  Runtime rt;
  std::atomic<int> inside{0}, most{0};
  rt.interp->hook = [&] {
    // Keeps the highest number of hooks running at once. A failed exchange reloads prev, so the
    // loop ends either when this thread has stored its value or when another has stored one at
    // least as large.
    int now = ++inside;
    int prev = most.load();
    while (now > prev && !most.compare_exchange_weak(prev, now)) {
    }
    // Keeps the first run inside its hook long enough for the second to enter; without the wait
    // the runs could pass one after the other and the maximum would stay 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    --inside;
  };
  // A result has no empty state to start from here, so both begin as an arbitrary error that the
  // threads overwrite, each its own variable.
  NativeResult<RunReceipt> r1 = obrix::unexpected(native_error(NativeError::PendingLockPoisoned{}));
  NativeResult<RunReceipt> r2 = r1;
  std::thread t1([&] { r1 = rt.run("hook\nwrite one.txt 1"); });
  std::thread t2([&] { r2 = rt.run("hook\nwrite two.txt 2"); });
  t1.join();
  t2.join();
  // Both captured the same workspace while both were executing; whichever
  // commits second finds the workspace root changed by the first and is
  // stale, unless the first had finished before it captured.
  EXPECT_EQ(most.load(), 2);
  // At least one run must succeed, since the one that commits first finds the workspace as it
  // captured it.
  EXPECT_TRUE(r1.ok() || r2.ok());
  for (auto* r : {&r1, &r2})
    if (!r->ok()) {
      EXPECT_TRUE(r->error().stale_conflicts().has_value()) << r->error().to_string();
    }
  // The file exists exactly when its run succeeded, so a stale run must not leave a partial write
  // behind.
  EXPECT_EQ(rt.exists("one.txt"), r1.ok());
  EXPECT_EQ(rt.exists("two.txt"), r2.ok());
}

TEST(RunPipeline, GuardedCallContainsInternalFailures) {
  Runtime rt;
  // The exception must not leave guarded_call; it comes back as a failure of kind Panicked, so one
  // broken call does not take the caller down.
  auto g = guarded_call<int>(rt.core, []() -> NativeResult<int> { throw obrix::InternalError("broken"); });
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().kind, CallFailure::Kind::Panicked);
  // The wrapped call holds no such preview and answers false. That is an ordinary value and must
  // pass through without being turned into a failure.
  auto ok = guarded_call<bool>(rt.core, [&] { return discard_preview(rt.core, TransactionId{}); });
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(*ok);
}

}  // namespace
}  // namespace qoz
