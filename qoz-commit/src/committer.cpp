/*
 * Carries a diff to the host workspace as a journalled transaction. commit_transaction validates
 * the request, takes the exclusive lock, settles interrupted commits, reserves the id and builds
 * the plan; Driver then stages content, revalidates what the run saw and applies the operations in
 * plan order, each between an intent and a done record. The stored state moves from Reserved
 * through Revalidating and Committing to Committed, and after a failure it decides what has to be
 * undone. The synced commit marker is the turning point: a failure before it fails the transaction
 * or rolls it back, a failure after it still counts as a commit, with clean-up pending.
 */
#include "qoz-commit/src/committer.hpp"

#include <chrono>

#include "qoz-commit/src/apply.hpp"
#include "qoz-commit/src/capture.hpp"
#include "qoz-commit/src/journal.hpp"
#include "qoz-commit/src/recovery.hpp"
#include "qoz-commit/src/revalidate.hpp"
#include "qoz-commit/src/stage.hpp"
#include "qoz-vfs/src/diff.hpp"

namespace qoz {

namespace {
using obrix::unexpected;
using VK = CommitValidationError::Kind;
using TS = TransactionState;

const VPath& runtime_vpath() {
  static const VPath p = [] {
    auto r = normalize_virtual_path(kRuntimeDirName);
    obrix::invariant(r.ok(), "the runtime directory name is a valid path");
    return *r;
  }();
  return p;
}

// A write precondition and a diff before-state describe the same node.
bool precondition_agrees(const std::optional<NodeState>& p, const std::optional<NodeState>& b) {
  // Absent on both sides is agreement: the diff creates the path and the run saw nothing there.
  if (!p && !b) return true;
  if (!p || !b) return false;
  if (p->kind != b->kind || p->size != b->size || p->mode != b->mode) return false;
  const auto& pi = p->identity;
  const auto& bi = b->identity;
  if (std::holds_alternative<NoContent>(pi) || std::holds_alternative<NoContent>(bi))
    return std::holds_alternative<NoContent>(pi) && std::holds_alternative<NoContent>(bi);
  if (std::holds_alternative<Digest>(pi) && std::holds_alternative<Digest>(bi))
    return std::get<Digest>(pi) == std::get<Digest>(bi);
  // Two stamps are compared as stamps. The mixed case below is accepted one way only, a stamp as
  // precondition with a digest as before-state, and then rests on kind, size and mode, since a
  // stamp cannot be compared with a digest.
  if (std::holds_alternative<FileStamp>(pi) && std::holds_alternative<FileStamp>(bi))
    return stamp_matches(std::get<FileStamp>(pi), std::get<FileStamp>(bi));
  // A host stamp before the run and the digest of the bytes the run read.
  return std::holds_alternative<FileStamp>(pi) && std::holds_alternative<Digest>(bi);
}

std::uint64_t elapsed_ns(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // A negative count would become a huge number in the unsigned cast, so it is reported as 0.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Removes `name` beneath `dir` with everything below it, never following
// links. Directories that deny their owner access are opened up first.
SysResult<void> remove_tree(int dir, const std::string& name) {
  auto st = stat_at(dir, name);
  if (!st) return unexpected(std::move(st).error());
  if (!S_ISDIR(st->st_mode)) return unlink_at(dir, name);
  auto fd = open_dir_at(dir, name);
  if (!fd) {
    // Only denied access is remedied, by giving the owner full access and opening again; other
    // errors go back to the caller.
    if (!fd.error().is_os(EACCES)) return unexpected(std::move(fd).error());
    if (::fchmodat(dir, name.c_str(), 0700, 0) != 0) return unexpected(SysError::last());
    fd = open_dir_at(dir, name);
    if (!fd) return unexpected(std::move(fd).error());
  }
  // Removing entries needs write and search permission on the directory, even where it could be
  // opened for reading: 0555 becomes 0755. The mode comes from the stat above, so a directory just
  // opened up from 0055 also ends at 0755.
  if ((st->st_mode & 0700) != 0700)
    if (auto m = fchmod_fd(fd->get(), (st->st_mode & 07777) | 0700); !m) return m;
  auto entries = list_dir_at(fd->get(), ".");
  if (!entries) return unexpected(std::move(entries).error());
  // Children go first because rmdir accepts only an empty directory. The first failure stops the
  // walk and leaves the remaining entries in place.
  for (const auto& e : *entries)
    if (auto r = remove_tree(fd->get(), e.name); !r) return r;
  return rmdir_at(dir, name);
}
}  // namespace

obrix::Result<void, CommitValidationError> validate_commit_request(const CommitRequest& rq) {
  const TransactionBinding& b = rq.binding;
  // The digests are checked before the contents, so that the later checks speak about the very
  // data the binding, and with it the transaction id, was derived from. The diff must match both
  // as stored and as recomputed.
  if (rq.stored_diff_digest != b.diff || digest_diff_entries(rq.diff) != b.diff)
    return unexpected(CommitValidationError::of(VK::DiffDigestMismatch));
  if (digest_read_set(rq.reads) != b.read_set) return unexpected(CommitValidationError::of(VK::ReadSetDigestMismatch));
  if (digest_write_set(rq.writes) != b.write_set)
    return unexpected(CommitValidationError::of(VK::WriteSetDigestMismatch));
  for (const auto& e : rq.diff) {
    // Must come before the parent is taken below: the root has none, and the result is
    // dereferenced unchecked.
    if (e.path.is_root()) return unexpected(CommitValidationError::of(VK::RootMutation));
    if (e.path.is_within(runtime_vpath())) return unexpected(CommitValidationError::of(VK::ReservedPath, e.path.text()));
    VPath parent = *e.path.parent();
    auto r = rq.reads.find(parent);
    // A changed path needs an observation of its parent's metadata in the read set, which
    // pin_commit_parents is later given to pin the parents.
    if (r == rq.reads.end() || r->second.metadata.kind == MetadataObservation::Kind::NotObserved) {
      auto err = CommitValidationError::of(VK::MissingParentDependency, e.path.text());
      err.parent = parent.text();
      return unexpected(std::move(err));
    }
    auto w = rq.writes.find(e.path);
    // A missing entry is an error, while an entry holding nullopt is a valid precondition saying
    // that the path must be absent.
    if (w == rq.writes.end()) return unexpected(CommitValidationError::of(VK::MissingWritePrecondition, e.path.text()));
    if (!precondition_agrees(w->second, e.before))
      return unexpected(CommitValidationError::of(VK::PreconditionDisagrees, e.path.text()));
    // New files and links are staged from the blob store, so their after-state has to name content
    // by digest. Removals and directories have no bytes to stage and are exempt.
    if (e.after && e.after->kind != NodeKind::Directory && !std::holds_alternative<Digest>(e.after->identity))
      return unexpected(CommitValidationError::of(VK::AfterStateNotBlobBacked, e.path.text()));
  }
  return {};
}

bool is_removed_workspace_name(std::string_view name) {
  std::string_view suffix = kRemovedWorkspaceSuffix;
  // The length test is strict, so a name consisting of the suffix alone does not count.
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

CommitResult<Fd> create_transaction_workspace(int transactions_dir, const std::string& name) {
  // mkdir refuses an existing name, so two commits with the same id cannot end up sharing one
  // workspace.
  if (auto m = mkdir_at(transactions_dir, name, 0777); !m) {
    if (m.error().is_exists()) {
      auto id = Digest::from_hex(name);
      // The name is reported as an id only if it parses as a digest and has no upper-case hex
      // digits; otherwise the error carries a default Digest.
      bool lower = name.find_first_of("ABCDEF") == std::string::npos;
      return unexpected(CommitError::workspace_exists(id && lower ? *id : Digest{}));
    }
    return unexpected(CommitError::failure("create transaction workspace", std::move(m).error()));
  }
  // Makes the new directory entry durable before the plan and the journal are written beneath it.
  if (auto s = sync_directory(transactions_dir); !s)
    return unexpected(CommitError::failure("sync transaction workspace parent", std::move(s).error()));
  auto fd = pin_directory(transactions_dir, name);
  if (!fd) return unexpected(CommitError::failure("open transaction workspace", std::move(fd).error()));
  return std::move(fd).value();
}

CommitResult<void> remove_transaction_workspace(int transactions_dir, const std::string& name) {
  // Renamed aside first, in one step: a removal that stops half-way must not
  // leave a transaction workspace whose marker is gone but whose journal is
  // not. Recovery deletes what is left under the aside name.
  std::string aside = name;
  // A name that already has the suffix comes from a removal that stopped; it is resumed under that
  // name instead of being renamed again.
  if (!is_removed_workspace_name(name)) {
    aside = name + std::string(kRemovedWorkspaceSuffix);
    if (auto r = rename_noreplace_at(transactions_dir, name, transactions_dir, aside); !r) {
      // Already gone counts as removed, so the call can be repeated.
      if (r.error().is_not_found()) return {};
      return unexpected(CommitError::failure("remove transaction workspace", std::move(r).error()));
    }
  }
  if (auto r = remove_tree(transactions_dir, aside); !r) {
    if (r.error().is_not_found()) return {};
    return unexpected(CommitError::failure("remove transaction workspace", std::move(r).error()));
  }
  if (auto s = sync_directory(transactions_dir); !s)
    return unexpected(CommitError::failure("sync transaction cleanup", std::move(s).error()));
  return {};
}

namespace {

// Everything after the exclusive lock is taken, up to the state Committed.
struct Driver {
  // These three are references into commit_transaction's arguments and locals, so a Driver must
  // not outlive that call.
  const CommitEnv& env;
  const CommitRequest& rq;
  const TransactionId& id;
  CommitPlan plan;
  std::string name;
  Fd txdir, stage, quarantine, journal;
  // Open directories by workspace path. Starts with the parents pinned after revalidation and
  // gains each directory the commit creates, so that later operations inside it find their parent.
  PinnedParents pinned;
  // Witness of each finished operation, at the same index as in plan.operations; one is appended
  // per operation, in order.
  std::vector<NodeWitness> dones;
  // Tells commit_transaction whether a failed run still counts as a commit.
  bool marker_synced = false;

  void step(CommitStep::Kind k, std::uint32_t i = 0) {
    if (env.on_step) env.on_step(CommitStep{k, i});
  }
  CommitResult<void> transition(TS from, TS to) {
    auto r = env.store.transition(id, from, to);
    if (!r) return unexpected(CommitError::from(std::move(r).error()));
    return {};
  }

  CommitResult<void> clear_markers(std::size_t upto) {
    // Walks backwards without the unsigned index wrapping: upto 3 visits 2, 1, 0, and upto 0
    // visits nothing. The first upto operations must be done, since their witnesses are read from
    // dones.
    for (std::size_t i = upto; i-- > 0;)
      if (auto c = clear_ownership_marker(plan.operations[i], static_cast<std::uint32_t>(i), id, pinned, dones[i]); !c)
        return c;
    step(CommitStep::Kind::OwnershipMarkersCleared);
    return {};
  }

  // Steps from the plan file to the commit-complete marker and Committed.
  CommitResult<void> run_after_workspace() {
    auto encoded = encode_commit_plan(plan);
    obrix::invariant(encoded.ok(), "the plan was encoded before the lock");
    // The plan is written before the journal is created, because journal records name operations
    // by index and mean nothing without it.
    if (auto w = write_durable_plan(txdir.get(), *encoded); !w) return w;
    step(CommitStep::Kind::PlanSynced);
    auto j = create_commit_journal(txdir.get());
    if (!j) return unexpected(CommitError::failure("create commit journal", std::move(j).error()));
    journal = std::move(j).value();
    auto s = create_and_pin_directory(txdir.get(), "stage");
    if (!s) return unexpected(CommitError::failure("create commit staging directory", std::move(s).error()));
    stage = std::move(s).value();
    auto q = create_and_pin_directory(txdir.get(), "quarantine");
    if (!q) return unexpected(CommitError::failure("create commit quarantine directory", std::move(q).error()));
    quarantine = std::move(q).value();
    // Content is staged before the dependency check, so a blob that cannot be staged fails the
    // commit while no workspace path has been changed.
    if (auto r = stage_content(env.blobs, env.blob_dir, plan.operations, stage.get()); !r) return r;
    if (auto r = sync_directory(stage.get()); !r)
      return unexpected(CommitError::failure("sync commit staging directory", std::move(r).error()));
    if (auto r = sync_directory(quarantine.get()); !r)
      return unexpected(CommitError::failure("sync commit quarantine directory", std::move(r).error()));
    // Comes last of the three because this directory holds the names of the plan, the journal, the
    // stage and the quarantine.
    if (auto r = sync_directory(txdir.get()); !r)
      return unexpected(CommitError::failure("sync transaction directory", std::move(r).error()));
    step(CommitStep::Kind::StageSynced);

    auto conflicts = revalidate_dependencies(env.workspace, env.limits, rq.reads, rq.writes,
                                             created_directories(plan.operations));
    if (!conflicts) return unexpected(std::move(conflicts).error());
    // The conflicts are returned even if the store cannot record Stale; the record then still says
    // Revalidating and commit_transaction marks it Failed.
    if (!conflicts->empty()) {
      (void)transition(TS::Revalidating, TS::Stale);
      return unexpected(CommitError::stale(std::move(conflicts).value()));
    }
    auto parents = pin_commit_parents(env.workspace.root->get(), rq.reads, plan.operations);
    if (!parents) {
      // Other errors leave the state at Revalidating, which commit_transaction turns into Failed.
      if (parents.error().kind == CommitError::Kind::Stale) (void)transition(TS::Revalidating, TS::Stale);
      return unexpected(std::move(parents).error());
    }
    pinned = std::move(parents).value();
    step(CommitStep::Kind::Revalidated);
    // Has to be stored before the first operation. From here a failure leads to a rollback; under
    // Revalidating the transaction workspace, with the quarantined nodes in it, would simply be
    // deleted.
    if (auto t = transition(TS::Revalidating, TS::Committing); !t) return t;
    step(CommitStep::Kind::CommitStatePersisted);

    std::size_t final_modes = first_final_mode_operation(plan);
    // Maps a Quarantine to the install that replaces its node; the loop below inverts it. If
    // operation 0 quarantines a file and operation 1 installs its successor, pairs holds 0 -> 1
    // and replaced holds 1 -> 0. Operation 0 then links instead of moving, and operation 1 proves
    // the old node by dones[0]. The Quarantine must therefore come first in the plan.
    const auto pairs = replace_pairs(plan);
    std::map<std::size_t, std::size_t> replaced;  // install -> its Quarantine
    for (const auto& [q, inst] : pairs) replaced.emplace(inst, q);
    bool cleared = false;
    for (std::size_t i = 0; i < plan.operations.size(); ++i) {
      // Journal records and markers carry a 32-bit index, so the range is checked before the cast
      // below.
      if (i > UINT32_MAX)
        return unexpected(CommitError::from(CommitValidationError::of(VK::OperationCountNotEncodable)));
      auto idx = static_cast<std::uint32_t>(i);
      const PlanOperation& op = plan.operations[i];
      if (i == final_modes) {
        // Markers go before final modes, so a directory that ends read-only
        // is no longer written to.
        if (auto c = clear_markers(i); !c) return c;
        cleared = true;
      }
      VPath parent_path = *op.path.parent();
      // A directory made by this commit is found here only once its own operation has run, so the
      // plan must create a directory before it puts anything inside.
      auto pit = pinned.find(parent_path);
      if (pit == pinned.end())
        return unexpected(CommitError::failure(
            "locate pinned commit parent", SysError::invalid_data("commit parent " + parent_path.text() + " was not pinned")));
      int parent = pit->second.get();
      // Taken before the install because install_symlink renames the link out of the stage,
      // whereas a staged file keeps its slot there.
      auto staged = staged_symlink_witness(op, stage.get());
      if (!staged) return unexpected(std::move(staged).error());
      // Read afresh for each operation, since earlier ones may have changed the same parent.
      auto pst = read_directory_stamp(parent, parent_path.text());
      if (!pst) return unexpected(CommitError::from(std::move(pst).error()));
      // The intent goes to the journal before the workspace is touched. After a crash, the one
      // intent without a done record names the only operation whose effect is uncertain.
      if (auto w = write_intent_record(journal.get(), idx, *staged, NodeWitness::of(*pst)); !w)
        return unexpected(CommitError::failure("sync commit intent", std::move(w).error()));
      step(CommitStep::Kind::IntentSynced, idx);
      ApplyMode mode;
      mode.link_quarantine = pairs.count(i) > 0;
      if (auto r = replaced.find(i); r != replaced.end()) {
        const PlanOperation& q = plan.operations[r->second];
        mode.replacing = ReplacedNode{q.field, q.state, dones[r->second]};
      }
      auto applied = install_operation(id, idx, op, parent, stage.get(), quarantine.get(), mode);
      if (!applied) return unexpected(std::move(applied).error());
      step(CommitStep::Kind::OperationApplied, idx);
      // The descriptor is kept both for operations inside the new directory and for clear_markers,
      // which fails if a created directory is not pinned.
      if (applied->created) pinned[applied->created->first] = std::move(applied->created->second);
      if (auto w = write_done_record(journal.get(), idx, applied->witness); !w)
        return unexpected(CommitError::failure("sync commit completion", std::move(w).error()));
      step(CommitStep::Kind::DoneSynced, idx);
      dones.push_back(applied->witness);
    }
    // Reached with cleared still false when the plan has no final-mode operations; the markers
    // must be gone before the plan is verified.
    if (!cleared)
      if (auto c = clear_markers(plan.operations.size()); !c) return c;
    if (auto v = verify_applied_plan(env.workspace.root->get(), plan); !v) return v;
    step(CommitStep::Kind::Verified);
    if (auto p = pin_workspace_directories(env.workspace); !p) return p;
    // Last, right before the commit is declared done: every node set aside
    // is still unchanged, so no write landed in a node the commit replaced
    // or removed (it would vanish with the transaction workspace).
    for (std::size_t i = 0; i < plan.operations.size(); ++i)
      if (plan.operations[i].kind == PlanOperationKind::Quarantine)
        if (auto c = check_set_aside(plan.operations[i], dones[i], quarantine.get()); !c) return c;
    if (auto w = write_commit_marker(txdir.get(), id); !w)
      return unexpected(CommitError::failure("sync commit-complete marker", std::move(w).error()));
    // Set only once the marker has been written. If that write fails, the commit is still rolled
    // back.
    marker_synced = true;
    step(CommitStep::Kind::CommitMarkerSynced);
    // The same check as before the marker, but with another outcome: a failure here no longer
    // undoes the commit and only leaves clean-up pending.
    if (auto p = pin_workspace_directories(env.workspace); !p) return p;
    if (auto t = transition(TS::Committing, TS::Committed); !t) return t;
    step(CommitStep::Kind::CommittedStatePersisted);
    return {};
  }

  // Releases the descriptors before commit_transaction removes the workspace or has recovery work
  // in it.
  void close_all() {
    journal.reset();
    stage.reset();
    quarantine.reset();
    txdir.reset();
    pinned.clear();
  }
};

}  // namespace

CommitResult<CommitOutcome> commit_transaction(const CommitEnv& env, const CommitRequest& rq, std::uint64_t now_unix_ms) {
  // Callers validate first (to report these before anything else); checked
  // again here so that no unvalidated diff can reach the plan builder.
  if (auto v = validate_commit_request(rq); !v) return unexpected(CommitError::from(std::move(v).error()));
  // Derived from the binding alone, so the same binding gives the same id and the same workspace
  // name.
  const TransactionId id = transaction_digest(rq.binding);

  // The exclusive lock comes before the reservation: a recovery (which
  // fails reserved records without a transaction workspace as crash
  // leftovers) can then never meet this commit between the two.
  auto lock = env.workspace.lock->lock_exclusive();
  // The lock is held by a local until the function returns, so rollback and clean-up run under it
  // as well.
  if (!lock) return unexpected(CommitError::failure("acquire exclusive workspace lock", std::move(lock).error()));
  if (auto p = pin_workspace_directories(env.workspace); !p) return unexpected(std::move(p).error());
  // Another process's interrupted commit may have left the workspace half
  // applied: it is settled first, exactly as an open would.
  RecoveryEnv renv{env.workspace, env.store, env.limits};
  auto unsettled = has_unsettled_transactions(renv);
  if (!unsettled) return unexpected(std::move(unsettled).error());
  if (*unsettled) {
    auto rec = recover_workspace_locked(renv);
    if (!rec) return unexpected(std::move(rec).error());
    // Refused before anything is reserved, so this transaction leaves no record that would need
    // settling.
    if (!rec->conflicts.empty())
      return unexpected(CommitError::recovery_conflict(rec->conflicts.front().transaction,
                                                       "an interrupted commit could not be settled before this one: " +
                                                           rec->conflicts.front().to_string()));
  }

  auto reservation = env.store.reserve(id, now_unix_ms);
  if (!reservation) return unexpected(CommitError::from(std::move(reservation).error()));
  auto start = std::chrono::steady_clock::now();

  // Failures before the workspace exists: Reserved -> Failed.
  auto fail_reserved = [&](CommitError e) -> CommitResult<CommitOutcome> {
    // If the store cannot record the failure, its own error is returned in place of the original
    // one.
    auto t = env.store.transition(id, TS::Reserved, TS::Failed);
    if (!t) return unexpected(CommitError::from(std::move(t).error()));
    return unexpected(std::move(e));
  };
  if (reservation->transaction != id) return fail_reserved(CommitError::reservation_plan_mismatch(reservation->transaction, id));
  if (reservation->base_snapshot != rq.binding.base_snapshot) return fail_reserved(CommitError::base_snapshot_mismatch());

  auto built = build_commit_plan(rq.diff, rq.writes, id, rq.binding.base_snapshot, env.limits.max_operations,
                                 env.limits.max_path_bytes);
  if (!built) return fail_reserved(CommitError::from(std::move(built).error()));
  // Encoded here to prove that it can be and to learn its size while a failure still costs only a
  // state change. Driver encodes the same plan again and relies on this success.
  auto encoded = encode_commit_plan(*built);
  if (!encoded) return fail_reserved(CommitError::from(std::move(encoded).error()));
  if (encoded->size() > env.limits.max_plan_bytes)
    return fail_reserved(CommitError::plan_too_large(encoded->size(), env.limits.max_plan_bytes));

  // Reserved is left before the workspace is made, so a transaction workspace belongs to a record
  // that is past Reserved.
  if (auto t = env.store.transition(id, TS::Reserved, TS::Revalidating); !t)
    return unexpected(CommitError::from(std::move(t).error()));

  // Filled by position in the order of Driver's fields: the six empty braces are the four
  // descriptors, pinned and dones. A new or moved field has to be matched here.
  Driver d{env, rq, id, std::move(built).value(), id.hex(), {}, {}, {}, {}, {}, {}, false};
  int txs = env.workspace.transactions->get();
  auto dir = create_transaction_workspace(txs, d.name);
  if (!dir) {
    (void)env.store.transition(id, TS::Revalidating, TS::Failed);
    return unexpected(std::move(dir).error());
  }
  d.txdir = std::move(dir).value();

  CommitOutcome out;
  out.transaction = id;
  out.operations = d.plan.operations.size();
  out.verified = d.plan.final_states.size();
  auto result = d.run_after_workspace();
  d.close_all();

  if (result.ok()) {
    // A failed removal does not turn the commit into a failure; it is only flagged for later
    // clean-up.
    if (!remove_transaction_workspace(txs, d.name).ok()) out.cleanup_pending = true;
    out.commit_ns = elapsed_ns(start);
    return out;
  }
  CommitError first = std::move(result).error();
  if (d.marker_synced) {
    // The commit is durable on the host and its marker proves it: recovery
    // finalises the store; the caller sees a commit with clean-up pending.
    out.cleanup_pending = true;
    out.commit_ns = elapsed_ns(start);
    return out;
  }
  // The stored state is read back because a transition inside Driver may itself have failed; it
  // shows how far the transaction got.
  auto rec = env.store.get(id);
  if (!rec) return unexpected(std::move(first));
  switch (rec->state) {
    // No operation has run in this state, so dropping the transaction workspace is enough.
    case TS::Revalidating:
      (void)env.store.transition(id, TS::Revalidating, TS::Failed);
      (void)remove_transaction_workspace(txs, d.name);
      return unexpected(std::move(first));
    case TS::Stale:
      (void)remove_transaction_workspace(txs, d.name);
      return unexpected(std::move(first));
    case TS::Committing: {
      // Undone at once, under the lock still held, by the recovery an open
      // would run. A node another party changed meanwhile makes the
      // transaction stale once it is undone; what cannot be undone is set
      // aside and described.
      auto undone = recover_transaction_locked(RecoveryEnv{env.workspace, env.store, env.limits}, d.name);
      // Counts as undone only if recovery met no conflict and rolled back exactly this one
      // transaction. Only then is Stale passed on, as it tells the caller that the commit left
      // nothing applied.
      if (undone && undone->conflicts.empty() && undone->rolled_back == 1) {
        if (first.kind == CommitError::Kind::Stale) return unexpected(std::move(first));
        return unexpected(CommitError::recovery_required(id, first.to_string()));
      }
      std::string text = first.to_string();
      if (undone && !undone->conflicts.empty()) text += "; rollback stopped: " + undone->conflicts.front().to_string();
      // Recovery itself failed, so the record is moved on here; where it returned conflicts, they
      // are only added to the text.
      if (!undone) (void)env.store.transition(id, TS::Committing, TS::RecoveryRequired);
      return unexpected(CommitError::recovery_required(id, std::move(text)));
    }
    case TS::RecoveryRequired: return unexpected(CommitError::recovery_required(id, first.to_string()));
    case TS::Committed:
      if (!remove_transaction_workspace(txs, d.name).ok()) out.cleanup_pending = true;
      out.commit_ns = elapsed_ns(start);
      return out;
    default: return unexpected(std::move(first));
  }
}

}  // namespace qoz
