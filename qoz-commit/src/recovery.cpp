#include "qoz-commit/src/recovery.hpp"

#include <dirent.h>

#include <algorithm>
#include <set>

#include "qoz-commit/src/capture.hpp"
#include "qoz-commit/src/committer.hpp"
#include "qoz-commit/src/stage.hpp"

namespace qoz {

namespace {
using obrix::unexpected;
using TS = TransactionState;

std::string journal_text(TS s) { return std::string("recovery journal exists while transaction is ") + state_display_name(s); }
std::string marker_text(TS s) { return std::string("commit marker exists while transaction is ") + state_display_name(s); }

// Whether a directory beneath `transactions` can be a commit's: a
// transaction id in lowercase hexadecimal, alone or followed by the suffix
// of a removal or of a set-aside workspace. Anything else (another tool's
// folder, a name that is not even UTF-8) is not ours and is left alone.
bool is_transaction_workspace_name(std::string_view name) {
  auto id_text = name.substr(0, name.find('.'));
  auto id = Digest::from_hex(id_text);
  if (!id || id->hex() != id_text) return false;
  return id_text.size() == name.size() || is_removed_workspace_name(name) || is_unresolved_workspace_name(name);
}

// The transaction directories beneath `transactions`, sorted by name.
CommitResult<std::vector<std::string>> list_transactions(int transactions) {
  auto fd = open_dir_at(transactions, ".");
  if (!fd) return unexpected(CommitError::failure("enumerate recovery journals", std::move(fd).error()));
  DIR* d = ::fdopendir(fd->get());
  if (!d) return unexpected(CommitError::failure("enumerate recovery journals", SysError::last()));
  fd->release();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err) return unexpected(CommitError::failure("enumerate recovery journal", SysError::os(err)));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      auto st = stat_at(transactions, name);
      is_dir = st.ok() && S_ISDIR(st->st_mode);
    }
    if (!is_dir || !is_transaction_workspace_name(name)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True when the journal may hold an operation record: anything but a missing
// file, a file shorter than its header, or a header with no intent.
bool journal_may_hold_records(int txdir, std::uint64_t max_bytes) {
  auto st = stat_at(txdir, "journal");
  if (!st) return !st.error().is_not_found();
  if (st->st_size <= 8) return false;
  auto fd = pin_file(txdir, "journal", OpenOptions::read());
  if (!fd) return true;
  auto bytes = read_up_to(fd->get(), max_bytes + 1);
  if (!bytes) return true;
  auto c = parse_commit_journal(*bytes, max_bytes);
  return !c.ok() || !c->intents.empty();
}

bool directory_empty_or_missing(int txdir, const char* name) {
  auto entries = list_dir_at(txdir, name);
  if (!entries) return entries.error().is_not_found();
  return entries->empty();
}

bool ends_with_suffix(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// The transaction id part of a transaction workspace's name: "<id>",
// "<id>.unresolved" or "<id>.<n>.unresolved".
std::string transaction_name_of(const std::string& name) {
  if (!ends_with_suffix(name, kUnresolvedWorkspaceSuffix)) return name;
  return name.substr(0, name.find('.'));
}

// What each final-state path holds now: the committed node, or something
// else (the original, or another party's change); originals stay in the
// set-aside workspace's quarantine.
std::string describe_paths(int root, const CommitPlan& plan, const std::string& kept_as) {
  std::string out;
  for (const auto& fs : plan.final_states) {
    auto obs = observe_node(root, fs.path.text(), fs.state);
    const char* what = !obs ? "cannot be inspected" : obs->matches ? "holds the committed state"
                       : obs->observed ? "holds a state other than the committed one" : "is absent";
    if (!out.empty()) out += "; ";
    out += fs.path.text() + " " + what;
  }
  if (!out.empty()) out += "; ";
  return out + "replaced originals are kept in " + std::string(kRuntimeDirName) + "/" + kTransactionsDirName + "/" +
         kept_as + "/quarantine";
}

struct Recovery {
  const RecoveryEnv& env;
  RecoverySummary summary;
  std::string current;              // the transaction workspace being handled
  std::optional<CommitPlan> plan;    // its plan, once read

  void add_conflict(const TransactionId& id, std::string reason) {
    summary.conflicts.push_back(RecoveryConflictEntry{std::nullopt, std::move(reason), id, {}});
  }

  // Sets the current transaction workspace aside after a conflict, so that
  // it no longer blocks opens and commits, and tells what the paths hold.
  void set_aside() {
    if (summary.conflicts.empty() || current.empty() || is_unresolved_workspace_name(current)) return;
    int txs = env.workspace.transactions->get();
    std::string aside = current + std::string(kUnresolvedWorkspaceSuffix);
    for (int n = 1; n < 1000 && stat_at(txs, aside).ok(); ++n)
      aside = current + "." + std::to_string(n) + std::string(kUnresolvedWorkspaceSuffix);
    if (!rename_noreplace_at(txs, current, txs, aside).ok()) return;
    (void)sync_directory(txs);
    auto& c = summary.conflicts.back();
    c.detail = plan ? describe_paths(env.workspace.root->get(), *plan, aside)
                    : "kept in " + std::string(kRuntimeDirName) + "/" + kTransactionsDirName + "/" + aside;
  }
  CommitResult<void> transition(const TransactionId& id, TS from, TS to) {
    auto r = env.store.transition(id, from, to);
    if (!r) return unexpected(CommitError::from(std::move(r).error()));
    return {};
  }
  CommitResult<void> remove(const std::string& name) {
    if (auto r = remove_transaction_workspace(env.workspace.transactions->get(), name); !r) return r;
    ++summary.cleaned;
    return {};
  }

  CommitResult<void> finalize(const std::string& name, const CommitPlan& plan) {
    // The marker is written after the commit verified: a path that differs
    // now was changed by another party on top of the finished commit.
    if (!verify_applied_plan(env.workspace.root->get(), plan).ok()) {
      add_conflict(plan.transaction, "durable commit marker exists but final state no longer verifies");
      return {};
    }
    auto rec = env.store.get(plan.transaction);
    if (!rec) {
      if (rec.error().kind != StoreError::Kind::UnknownTransaction)
        return unexpected(CommitError::from(std::move(rec).error()));
      ++summary.orphaned;
    } else {
      switch (rec->state) {
        case TS::Committing:
        case TS::RecoveryRequired:
          if (auto t = transition(plan.transaction, rec->state, TS::Committed); !t) return t;
          break;
        case TS::Committed: break;
        default: add_conflict(plan.transaction, marker_text(rec->state)); return {};
      }
    }
    ++summary.finalized_commits;
    return remove(name);
  }

  CommitResult<void> roll_back(const std::string& name, int txdir, const CommitPlan& plan) {
    JournalContents journal;
    if (journal_may_hold_records(txdir, env.limits.max_journal_bytes)) {
      auto j = read_commit_journal(txdir, env.limits.max_journal_bytes);
      if (!j) return unexpected(std::move(j).error());
      journal = std::move(j).value();
    }
    auto stage = create_and_pin_directory(txdir, "stage");
    if (!stage) return unexpected(CommitError::failure("open recovery staging directory", std::move(stage).error()));
    auto quarantine = create_and_pin_directory(txdir, "quarantine");
    if (!quarantine)
      return unexpected(CommitError::failure("open recovery quarantine directory", std::move(quarantine).error()));
    const TransactionId& id = plan.transaction;
    auto undo = [&]() -> bool {
      auto c = recover_incomplete_operations(env.workspace.root->get(), plan, journal, stage->get(), quarantine->get());
      if (c) summary.conflicts.push_back(std::move(*c));
      return !c;
    };
    auto rec = env.store.get(id);
    if (!rec) {
      if (rec.error().kind != StoreError::Kind::UnknownTransaction)
        return unexpected(CommitError::from(std::move(rec).error()));
      ++summary.orphaned;
      if (!undo()) return {};
      ++summary.rolled_back;
      return remove(name);
    }
    switch (rec->state) {
      case TS::Committed:
        add_conflict(id, "store says committed but durable commit marker is missing");
        return {};
      case TS::Committing:
        if (auto t = transition(id, TS::Committing, TS::RecoveryRequired); !t) return t;
        if (!undo()) return {};
        if (auto t = transition(id, TS::RecoveryRequired, TS::Failed); !t) return t;
        break;
      case TS::Reserved:
      case TS::Revalidating:
      case TS::RecoveryRequired:
        if (!undo()) return {};
        if (auto t = transition(id, rec->state, TS::Failed); !t) return t;
        break;
      case TS::Failed:
      case TS::Stale:  // the commit ended before its workspace was removed
        if (!undo()) return {};
        break;
      default:
        if (undo()) add_conflict(id, journal_text(rec->state));
        return {};
    }
    ++summary.rolled_back;
    return remove(name);
  }

  // Handles one transaction workspace; one that ends in a conflict is set
  // aside.
  CommitResult<void> handle(const std::string& name) {
    current = name;
    plan.reset();
    std::size_t before = summary.conflicts.size();
    auto r = handle_one(name);
    if (r && summary.conflicts.size() > before) {
      // One set aside earlier is tried again, quietly: its conflict was
      // reported when it was set aside, and it stays until it settles.
      if (is_unresolved_workspace_name(name))
        summary.conflicts.resize(before);
      else
        set_aside();
    }
    current.clear();
    plan.reset();
    return r;
  }

  CommitResult<void> handle_one(const std::string& name) {
    int txs = env.workspace.transactions->get();
    auto tx = pin_directory(txs, name);
    if (!tx) return unexpected(CommitError::failure("open recovery transaction", std::move(tx).error()));
    auto plan = read_durable_plan(tx->get(), env.limits);
    const std::string id_name = transaction_name_of(name);
    if (!plan) {
      // The plan is made durable before the journal exists; with no plan and
      // no journaled operation, nothing of this commit reached the workspace.
      auto id = Digest::from_hex(id_name);
      bool canonical = id && id->hex() == id_name;
      if (!canonical || journal_may_hold_records(tx->get(), env.limits.max_journal_bytes) ||
          !directory_empty_or_missing(tx->get(), "quarantine"))
        return unexpected(std::move(plan).error());
      CommitPlan empty;
      empty.transaction = *id;
      return roll_back(name, tx->get(), empty);
    }
    if (plan->transaction.hex() != id_name)
      return unexpected(CommitError::recovery_conflict(plan->transaction, "transaction directory name does not match durable plan"));
    this->plan = *plan;
    auto marker = read_commit_marker(tx->get(), plan->transaction);
    if (!marker) return unexpected(std::move(marker).error());
    if (*marker) return finalize(name, *plan);
    return roll_back(name, tx->get(), *plan);
  }

  // Reserved or Revalidating records whose commit never created its
  // transaction directory (a crash right after the reservation).
  CommitResult<void> fail_stranded(const std::set<std::string>& names) {
    auto records = env.store.records();
    if (!records) return unexpected(CommitError::from(std::move(records).error()));
    for (const auto& r : *records) {
      if (r.state != TS::Reserved && r.state != TS::Revalidating) continue;
      if (names.count(r.transaction.hex())) continue;
      if (auto t = transition(r.transaction, r.state, TS::Failed); !t) return t;
    }
    return {};
  }
};

}  // namespace

std::string RecoveryConflictEntry::to_string() const {
  std::string out = transaction.hex();
  if (path) out += " at " + *path;
  out += ": " + reason;
  if (!detail.empty()) out += " (" + detail + ")";
  return out;
}

bool is_unresolved_workspace_name(std::string_view name) {
  return ends_with_suffix(name, kUnresolvedWorkspaceSuffix);
}

CommitResult<bool> has_unsettled_transactions(const RecoveryEnv& env) {
  auto names = list_transactions(env.workspace.transactions->get());
  if (!names) return unexpected(std::move(names).error());
  for (const auto& n : *names)
    if (!is_unresolved_workspace_name(n)) return true;
  return false;
}

CommitResult<RecoverySummary> recover_transaction_locked(const RecoveryEnv& env, const std::string& name) {
  Recovery r{env, {}};
  if (auto h = r.handle(name); !h) return unexpected(std::move(h).error());
  return std::move(r.summary);
}

std::string recovery_conflicts_text(const std::vector<RecoveryConflictEntry>& conflicts) {
  std::string out = "startup recovery left " + std::to_string(conflicts.size()) + " ambiguous transaction(s)";
  for (const auto& c : conflicts) out += "\n  " + c.to_string();
  return out;
}

CommitResult<RecoverySummary> recover_workspace(const RecoveryEnv& env) {
  auto lock = env.workspace.lock->lock_exclusive();
  if (!lock) return unexpected(CommitError::failure("acquire recovery workspace lock", std::move(lock).error()));
  return recover_workspace_locked(env);
}

CommitResult<RecoverySummary> recover_workspace_locked(const RecoveryEnv& env) {
  if (auto p = pin_workspace_directories(env.workspace); !p) return unexpected(std::move(p).error());
  auto names = list_transactions(env.workspace.transactions->get());
  if (!names) return unexpected(std::move(names).error());
  Recovery r{env, {}};
  for (const auto& name : *names) {
    if (is_removed_workspace_name(name)) {
      // The rest of a removal an earlier commit or recovery could not finish.
      if (auto rm = remove_transaction_workspace(env.workspace.transactions->get(), name); !rm)
        return unexpected(std::move(rm).error());
      continue;
    }
    if (auto h = r.handle(name); !h) {
      if (is_unresolved_workspace_name(name)) continue;  // stays set aside
      return unexpected(std::move(h).error());
    }
  }
  if (auto f = r.fail_stranded(std::set<std::string>(names->begin(), names->end())); !f)
    return unexpected(std::move(f).error());
  if (auto p = pin_workspace_directories(env.workspace); !p) return unexpected(std::move(p).error());
  return std::move(r.summary);
}

}  // namespace qoz
