// The run pipeline: program size, snapshot, execute, project, diff, policy,
// bind, store and, when asked and allowed, commit.
#include <pthread.h>

#include <chrono>
#include <mutex>

#include "qoz-commit/src/stage.hpp"
#include "qoz-runtime/src/capture.hpp"
#include "qoz-runtime/src/execute.hpp"
#include "qoz-runtime/src/pipeline.hpp"
#include "qoz-runtime/src/run_blobs.hpp"
#include "qoz-runtime/src/store_outcome.hpp"
#include "qoz-vfs/src/diff.hpp"

namespace qoz {

namespace {
using obrix::unexpected;

// Collects the settings that enter the fingerprint. Protected patterns and the directory depth are
// not among them: the depth gets in through record_of, and the policy is handed to
// bind_transaction separately.
InterpreterConfigFields fields_of(const ObrixConfig& c) {
  InterpreterConfigFields f;
  f.workspace_root = c.root;
  f.script_name = c.script_name;
  f.max_program_bytes = c.max_program_bytes;
  f.max_duration = ConfigDuration{c.max_duration.seconds, c.max_duration.nanos};
  f.max_recursion_depth = c.max_recursion_depth;
  f.max_memory_bytes = c.max_memory_bytes;
  f.max_os_calls = c.max_os_calls;
  f.max_read_bytes = c.max_read_bytes;
  f.max_write_bytes = c.max_write_bytes;
  f.max_io_call_bytes = c.max_io_call_bytes;
  f.max_path_bytes = c.max_path_bytes;
  f.max_directory_entries = c.max_directory_entries;
  f.max_output_bytes = c.max_output_bytes;
  f.max_result_bytes = c.max_result_bytes;
  f.max_exception_bytes = c.max_exception_bytes;
  f.environment = c.environment;
  return f;
}

RuntimeConfigRecord record_of(const RuntimeConfig& c) {
  RuntimeConfigRecord r;
  r.snapshot_node_count = c.snapshot_limits.node_count;
  r.snapshot_depth = c.snapshot_limits.depth;
  r.snapshot_total_file_bytes = c.snapshot_limits.total_file_bytes;
  const auto& k = c.commit_limits;
  const auto& s = c.store_limits;
  const auto& p = c.pending_limits;
  // The limits go in by position, commit limits first, then store, then pending; inserting or
  // moving one shifts the place of those after it.
  r.limits = {k.max_operations,       k.max_dependencies,   k.max_path_bytes,      k.max_plan_bytes,
              k.max_journal_bytes,    k.max_conflicts,      s.max_log_bytes,       s.max_records,
              p.max_artifact_bytes,   p.max_result_bytes,   p.max_stdout_bytes,    p.max_diff_entries,
              p.max_dependencies,     p.max_path_bytes,     p.max_preview_entries, p.max_preview_bytes};
  r.verify_result_projection = c.verify_result_projection;
  return r;
}

// Every link the diff would install (a moved link) can be installed where it
// lands: a target that is absolute or leaves the workspace from there is
// refused now, with the commit's own error, instead of after an approval.
NativeResult<void> check_installed_links(const Diff& diff, BlobStore& contents) {
  for (const auto& e : diff.entries) {
    // Removed paths have no after state, and other kinds of node have no target to check.
    if (!e.after || e.after->kind != NodeKind::Symlink) continue;
    // Only an identity held as a digest can be looked up among the contents; others are passed
    // over.
    const auto* digest = std::get_if<Digest>(&e.after->identity);
    if (!digest) continue;
    auto target = contents.read_blob(*digest, UINT64_MAX);
    if (!target) return unexpected(native_error(CommitError::blob(target.error().message)));
    if (auto c = check_symlink_target(e.path, *target); !c) return unexpected(native_error(std::move(c).error()));
  }
  return {};
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

// An end at or before the start gives 0, so the unsigned result cannot wrap to a huge duration.
std::uint64_t ns_between(SteadyClock::time_point start, SteadyClock::time_point end) noexcept {
  if (end <= start) return 0;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The request sets the per-run limits, while the root, the protected patterns and the directory
// depth come from the open runtime and cannot be changed by a single run.
ObrixConfig run_configuration(const RuntimeCore& core, const NativeRunRequest& rq) {
  ObrixConfig c = default_obrix_config(core.config.virtual_root);
  c.protected_patterns = core.config.policy.patterns;
  c.max_program_bytes = rq.max_program_bytes;
  c.max_recursion_depth = rq.max_recursion_depth;
  c.max_memory_bytes = rq.max_memory_bytes;
  c.max_os_calls = rq.max_os_calls;
  c.max_read_bytes = rq.max_read_bytes;
  c.max_write_bytes = rq.max_write_bytes;
  c.max_io_call_bytes = rq.max_io_call_bytes;
  c.max_path_bytes = rq.max_path_bytes;
  c.max_directory_entries = rq.max_directory_entries;
  c.max_output_bytes = rq.max_output_bytes;
  c.max_result_bytes = rq.max_result_bytes;
  c.max_exception_bytes = rq.max_exception_bytes;
  c.max_duration = rq.max_duration;
  c.max_directory_depth = core.config.snapshot_limits.depth;
  return c;
}

// Covers the engine and the runtime's own limits. With a worker its wall timeout counts too, and
// an unset timeout is passed as unset rather than as zero.
Digest runtime_fingerprint(const RuntimeCore& core, const ObrixConfig& config) {
  const InterpreterConfigFields fields = fields_of(config);
  Digest engine;
  if (core.worker) {
    std::optional<ConfigDuration> wall;
    if (const auto& w = core.worker->config().wall_timeout) wall = ConfigDuration{w->seconds, w->nanos};
    engine = worker_config_fingerprint(wall, fields);
  } else {
    engine = interpreter_config_fingerprint(fields);
  }
  return runtime_config_fingerprint(engine, record_of(core.config));
}

// Returns a value only when the error means that the workspace changed under the run. Otherwise
// the callers report the original error, so an empty result does not mean success.
std::optional<NativeError> stale_from_vfs(const VfsError& error) {
  if (error.kind != VfsError::Kind::Snapshot || !error.snapshot) return std::nullopt;
  const VfsSnapshotError& s = *error.snapshot;
  using K = VfsSnapshotError::Kind;
  // The two content kinds decide by themselves, while CaptureFailed is judged by its message text.
  // Rewording one of the messages matched below where it is made would turn a stale conflict into
  // a plain file system error.
  bool changed = s.kind == K::ContentChanged || s.kind == K::ContentSizeChanged;
  // Another party removed, replaced or rewrote the captured node before the
  // program read it: what the transaction read changed under it.
  if (s.kind == K::CaptureFailed)
    changed = s.message == "snapshot node changed before lazy capture" || ends_with(s.message, "(os error 2)") ||
              ends_with(s.message, "(os error 20)") || ends_with(s.message, "(os error 40)") ||
              ends_with(s.message, ": node disappeared") ||
              s.message.rfind("host node changed during capture at ", 0) == 0 ||
              ends_with(s.message, ": captured byte length does not match metadata") ||
              ends_with(s.message, ": directories have no byte content");
  if (!changed) return std::nullopt;
  DependencyConflict c;
  c.kind = DependencyConflict::Kind::State;
  c.path = s.path;
  // The expected state is filled in only when the error carries one, so a conflict may name just
  // the path.
  if (s.expected) c.expected_state = NodeState::from_stamp(*s.expected);
  return native_error(CommitError::stale({std::move(c)}));
}

namespace {
// Guards g_hook. The fork handlers below take it as well, so code holding this lock must not fork.
std::mutex g_hook_mu;
std::function<void(const CommitStep&)> g_hook;

// A fork waits until no other thread holds the hook's lock, so the child
// never inherits it held.
void lock_hook() noexcept { g_hook_mu.lock(); }
void unlock_hook() noexcept { g_hook_mu.unlock(); }
// The variable exists so that the registration runs during static initialisation. The first
// handler locks before the fork, and the other two unlock in the parent and in the child.
[[maybe_unused]] const int g_hook_fork_handler = ::pthread_atfork(lock_hook, unlock_hook, unlock_hook);
}  // namespace

// Returns a copy made under the lock, so the caller can run the hook without holding it and a
// later replacement does not affect a call in progress.
std::function<void(const CommitStep&)> commit_step_hook() {
  std::lock_guard lock(g_hook_mu);
  return g_hook;
}

void runtime_testing::set_commit_step_hook(std::function<void(const CommitStep&)> hook) {
  std::lock_guard lock(g_hook_mu);
  g_hook = std::move(hook);
}

// Succeeds without looking at the result when the runtime has the check switched off. The general
// projection check runs first, and the Python rules are tried only on a result that passed it.
NativeResult<void> check_projection(const RuntimeCore& core, const obrix::ObrixObject& result) {
  if (!core.config.verify_result_projection) return {};
  if (auto p = check_result_projection(result, true); !p) return unexpected(native_error(ResultConversion::from(p.error())));
  if (auto problem = python_conversion_problem(result))
    return unexpected(native_error(ResultConversion::unconvertible(std::move(*problem))));
  return {};
}

NativeResult<RunReceipt> run_transaction(const RuntimeHandle& handle, const NativeRunRequest& rq) {
  obrix::invariant(handle != nullptr, "a run needs an open runtime");
  RuntimeCore& core = *handle;

  // 1. Program size: nothing else is touched for an oversized program.
  if (rq.code.size() > rq.max_program_bytes)
    return unexpected(native_error(RunError::budget({LimitKind::ProgramBytes, rq.max_program_bytes, rq.code.size()})));

  // 2-3. Snapshot.
  const auto run_start = SteadyClock::now();
  // Shared by the capture, the link check and the store step, so contents gathered early are still
  // there when the outcome is stored.
  auto contents = std::make_shared<RunBlobs>();
  auto captured = capture_workspace(core, contents);
  if (!captured) return unexpected(std::move(captured).error());
  const auto snapshot_end = SteadyClock::now();
  const Digest base_snapshot = captured->snapshot->digest();

  // 4-5. Virtual file system and configuration.
  Vfs vfs(captured->snapshot);
  const ObrixConfig config = run_configuration(core, rq);
  // Taken from the same config the program runs under, so the binding records the limits that
  // really applied.
  const Digest fingerprint = runtime_fingerprint(core, config);

  // 6-8. Execute and check the result.
  const auto execute_start = SteadyClock::now();
  auto executed = execute_program(core, rq.code, vfs, config);
  if (!executed) {
    // A read can fail because the workspace changed after the snapshot. That case is reported as a
    // stale conflict, and other failures keep their execution error.
    if (const VfsError* v = executed.error().as_vfs())
      if (auto stale = stale_from_vfs(*v)) return unexpected(std::move(*stale));
    return unexpected(native_error(std::move(executed).error()));
  }
  ExecutionOutcome& outcome = *executed;
  // Runs before the diff and the store, so a refused result leaves no stored transaction. Its time
  // counts as execution.
  if (auto p = check_projection(core, outcome.result); !p) return unexpected(std::move(p).error());
  const auto execute_end = SteadyClock::now();

  // 9. Diff.
  const auto diff_start = SteadyClock::now();
  auto diff = compute_diff(vfs);
  if (!diff) {
    // Computing the diff can hit the same outside changes as execution, so the same translation
    // applies.
    if (auto stale = stale_from_vfs(diff.error())) return unexpected(std::move(*stale));
    return unexpected(native_error(std::move(diff).error()));
  }
  if (auto links = check_installed_links(*diff, *contents); !links) return unexpected(std::move(links).error());
  const auto diff_end = SteadyClock::now();

  // 10. Policy.
  const auto policy_start = SteadyClock::now();
  // Judges more than the final diff: the effects recorded by the file system and the accesses
  // denied during execution count as well.
  PolicyDecision decision = evaluate_policy(
      core.config.policy, PolicyInputs{*diff, vfs.effects(), outcome.denied, captured->nodes});
  const auto policy_end = SteadyClock::now();

  // 11. Bind.
  const auto bind_start = SteadyClock::now();
  std::optional<std::string_view> intent;
  if (rq.intent) intent = *rq.intent;
  TransactionBinding binding = bind_transaction(*diff, vfs.reads(), vfs.writes(), rq.code, core.config.policy,
                                                base_snapshot, fingerprint, intent);
  // The id is a digest of the binding, so equal bindings give the same transaction id. It must be
  // computed before the binding is moved into the store inputs.
  const TransactionId id = transaction_digest(binding);
  StoredDecision stored_decision = record_from_decision(id, base_snapshot, std::move(decision));
  TransactionRecord record = std::move(stored_decision.record);

  // 12. Receipt.
  RunReceipt receipt;
  receipt.transaction = id;
  receipt.base_snapshot = base_snapshot;
  receipt.diff = diff->digest;
  receipt.state = record.state;
  receipt.decision = std::move(stored_decision.decision);
  // Copied here because the diff is moved into the store inputs further down. Under compact detail
  // the list stays empty while changed_paths still gives the full count.
  if (rq.detail == ReceiptDetail::Full) receipt.changes = diff->entries;
  receipt.changed_paths = diff->entries.size();
  receipt.stdout_text = std::move(outcome.stdout_text);
  receipt.result = std::move(outcome.result);
  receipt.os_calls = outcome.os_calls;
  receipt.read_bytes = outcome.read_bytes;
  receipt.write_bytes = outcome.write_bytes;
  receipt.directory_entries = outcome.directory_entries;
  receipt.output_bytes = outcome.stdout_bytes;
  receipt.denied_accesses = outcome.denied_accesses;
  receipt.result_bytes = outcome.result_bytes;
  receipt.snapshot_ns = ns_between(run_start, snapshot_end);
  receipt.execute_ns = ns_between(execute_start, execute_end);
  receipt.diff_ns = ns_between(diff_start, diff_end);
  receipt.policy_ns = ns_between(policy_start, policy_end);
  receipt.commit_ns = 0;
  const auto assembled = SteadyClock::now();
  // Both times stop here, before anything is stored. The two start points travel with the store
  // inputs.
  receipt.bind_and_store_ns = ns_between(bind_start, assembled);
  receipt.total_ns = ns_between(run_start, assembled);

  // 13. Store.
  StoreInputs inputs{std::move(*diff), vfs.reads(), vfs.writes(), std::move(binding), rq.mode, bind_start, run_start,
                     contents};
  auto stored = store_outcome(core, std::move(record), std::move(receipt), std::move(inputs));
  if (!stored) return unexpected(std::move(stored).error());
  // No commit was called for, so the receipt from the store step is the final answer.
  if (!stored->commit_now) return std::move(stored->receipt);

  // 14. Automatic commit.
  auto committed = commit_pending(handle, id, 0);
  // The store step has already succeeded by now, so this error speaks for the commit and not for
  // the run.
  if (!committed) return unexpected(std::move(committed).error());
  // Measured again from the start of the run, so the total covers storing and committing too.
  committed->total_ns = ns_between(run_start, SteadyClock::now());
  return committed;
}

}  // namespace qoz
