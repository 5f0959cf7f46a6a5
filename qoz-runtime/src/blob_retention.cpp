#include "qoz-runtime/src/blob_retention.hpp"

#include <set>

namespace qoz {

namespace {

bool can_still_commit(TransactionState s) {
  using TS = TransactionState;
  switch (s) {
    case TS::AutoApproved:
    case TS::PendingApproval:
    case TS::Approved:
    case TS::Reserved:
    case TS::Revalidating:
    case TS::Committing:
    case TS::RecoveryRequired: return true;
    default: return false;
  }
}

// Every blob a record can still need; nullopt when that cannot be told (a
// store or artifact that cannot be read), in which case nothing is removed.
std::optional<std::set<Digest>> live_blobs(RuntimeCore& core) {
  auto records = core.store->records();
  if (!records) return std::nullopt;
  std::set<Digest> live;
  for (const auto& r : *records) {
    if (!r.artifact) continue;
    live.insert(*r.artifact);
    if (!can_still_commit(r.state)) continue;
    auto bytes = read_blob(*core.blobs, *r.artifact, core.artifact_limits.max_artifact_bytes);
    if (!bytes) return std::nullopt;
    auto decoded = decode_pending_artifact_bytes(*bytes, core.artifact_limits);
    if (!decoded) return std::nullopt;
    for (const auto& d : installed_contents(decoded->artifact.diff)) live.insert(d);
  }
  // Held previews, of this runtime and of every other one still open.
  if (!add_held_contents(core.data_directory, live)) return std::nullopt;
  live.merge(core.previews.held_contents());  // even where its hold file is behind
  return live;
}

void remove_blob(RuntimeCore& core, const Digest& d) {
  auto hex = d.hex();
  auto shard = open_dir_at(core.blobs->root().fd(), hex.substr(0, 2));
  if (!shard) return;
  // Not flushed: a removal lost in a crash leaves a blob no record needs,
  // which the next open's sweep removes again.
  (void)unlink_at(shard->get(), hex.substr(2));
}

// Removes those of `contents` no record and no held preview needs; called
// with the blob lock held exclusively.
void remove_unneeded(RuntimeCore& core, const std::vector<Digest>& contents) {
  // Kept current for other runtimes' sweeps; this one reads the map itself.
  (void)publish_held_contents(core);
  auto live = live_blobs(core);
  if (!live) return;
  for (const auto& d : contents)
    if (!live->count(d)) remove_blob(core, d);
}

}  // namespace

std::vector<Digest> installed_contents(const Diff& diff) {
  std::vector<Digest> out;
  for (const auto& e : diff.entries)
    if (e.after && e.after->kind != NodeKind::Directory)
      if (const auto* d = std::get_if<Digest>(&e.after->identity)) out.push_back(*d);
  return out;
}

void release_transaction_contents(RuntimeCore& core, const TransactionId& id, const PendingArtifact& artifact) {
  auto rec = core.store->get(id);
  if (!rec || can_still_commit(rec->state)) return;
  auto contents = installed_contents(artifact.diff);
  if (contents.empty()) return;
  auto lock = core.blob_lock->lock_exclusive();
  if (!lock) return;
  remove_unneeded(core, contents);
}

void release_discarded_preview(RuntimeCore& core, const PendingArtifact& artifact) {
  auto contents = installed_contents(artifact.diff);
  auto lock = core.blob_lock->lock_exclusive();
  if (!lock) return;
  remove_unneeded(core, contents);
}

SysResult<void> publish_held_contents(RuntimeCore& core) {
  return core.holds.publish(core.data_directory, [&] { return core.previews.held_contents(); });
}

void sweep_blob_store(RuntimeCore& core) {
  auto lock = core.blob_lock->lock_exclusive();
  if (!lock) return;
  auto live = live_blobs(core);
  int root = core.blobs->root().fd();
  auto shards = list_dir_at(root, ".");
  if (!shards) return;
  for (const auto& s : *shards) {
    if (s.name.size() != 2) continue;
    auto shard = open_dir_at(root, s.name);
    if (!shard) continue;
    auto entries = list_dir_at(shard->get(), ".");
    if (!entries) continue;
    for (const auto& e : *entries) {
      bool temp = e.name.rfind(".qoz-blob-", 0) == 0;
      // No writer is between its temporary file and its rename while the
      // lock is held exclusively: what is left is a dead writer's.
      bool unneeded = false;
      if (!temp && live) {
        auto d = Digest::from_hex(s.name + e.name);
        unneeded = d && d->hex() == s.name + e.name && !live->count(*d);
      }
      // Unflushed as in remove_blob: what a crash brings back is swept again.
      if (temp || unneeded) (void)unlink_at(shard->get(), e.name);
    }
  }
}

}  // namespace qoz
