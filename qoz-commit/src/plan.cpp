/*
 * Turns a validated diff into an ordered list of host operations, and stores and reloads that list
 * as a checksummed file. The builder emits the operations in a fixed order: quarantines, directory
 * creations, installs, then directory modes. The encoded plan goes to disk through the durable
 * write, and the reader bounds its size before decoding it. Encoder and decoder must agree field
 * by field, since the format has no field names; the decoder also refuses unknown tags, paths in
 * another spelling and leftover bytes.
 */
#include "qoz-commit/src/plan.hpp"

#include <algorithm>
#include <set>

#include "obrix-types/src/utf8.hpp"

namespace qoz {

namespace {
using obrix::unexpected;
using VK = CommitValidationError::Kind;

constexpr std::string_view kPlanMagic = "QOZCMT01";
constexpr std::uint64_t kU32Max = 4294967295u;

// Counts slashes plus one, so "a/b" has 2 components; the root is 0 and sorts before everything.
std::size_t component_count(const VPath& p) noexcept {
  if (p.is_root()) return 0;
  return static_cast<std::size_t>(std::count(p.text().begin(), p.text().end(), '/')) + 1;
}

// An absent state is not a directory, which lets the builder treat creation and replacement of a
// non-directory alike.
bool is_dir(const std::optional<NodeState>& s) { return s && s->kind == NodeKind::Directory; }

// Directories carry size 0 and no content in a plan; the decoder accepts the no-content form only
// in this shape.
NodeState directory_state(std::uint32_t mode) { return NodeState{NodeKind::Directory, 0, mode, NoContent{}}; }

// The same scheme as the journal trailer under another label: 19 bytes including the NULs, then
// the body length and the body.
Digest plan_trailer(std::string_view body) {
  Blake3Hasher h;
  h.update(std::string_view("qoz\0commit-plan-v1\0", 19));
  obrix::ByteWriter len;
  len.u64(body.size());
  h.update(len.view());
  h.update(body);
  Digest d;
  d.bytes = h.finalize();
  return d;
}
}  // namespace

const char* plan_operation_kind_name(PlanOperationKind k) noexcept {
  switch (k) {
    case PlanOperationKind::Quarantine: return "Quarantine";
    case PlanOperationKind::CreateDirectory: return "CreateDirectory";
    case PlanOperationKind::InstallFile: return "InstallFile";
    case PlanOperationKind::InstallSymlink: return "InstallSymlink";
    case PlanOperationKind::SetDirectoryMode: return "SetDirectoryMode";
  }
  return "?";
}

// Orders by depth first and by text second, so "b" comes before "a/b". Every ancestor therefore
// precedes its descendants, and the reversed order puts descendants first; the builder relies on
// both.
bool plan_path_less(const VPath& a, const VPath& b) noexcept {
  std::size_t ca = component_count(a), cb = component_count(b);
  if (ca != cb) return ca < cb;
  return a.text() < b.text();
}

// Slots are numbered from 0 across quarantines and installs together, so no two operations of a
// plan share one. The operation's field holds the slot for these kinds, the new mode for
// SetDirectoryMode, and 0 for CreateDirectory. The limits on operations and paths are checked once
// the whole list stands.
obrix::Result<CommitPlan, CommitValidationError> build_commit_plan(const std::vector<DiffEntry>& diff,
                                                                   const WriteSet& writes,
                                                                   const TransactionId& transaction,
                                                                   const Digest& base_snapshot,
                                                                   std::uint64_t max_operations,
                                                                   std::uint64_t max_path_bytes) {
  CommitPlan plan;
  std::uint64_t slot = 0;
  // The counter is wider than the slot, so running past 4294967295 is noticed before the cast
  // could cut it.
  auto next_slot = [&]() -> obrix::Result<std::uint32_t, CommitValidationError> {
    if (slot > kU32Max) return unexpected(CommitValidationError::of(VK::OperationCountNotEncodable));
    return static_cast<std::uint32_t>(slot++);
  };
  // The state a path must still have comes from the write set, not from the diff. Each path asked
  // for here needs a present entry there; a missing one breaks the invariant.
  auto precondition = [&](const VPath& p) -> const NodeState& {
    auto it = writes.find(p);
    obrix::invariant(it != writes.end() && it->second.has_value(), "validated diff path has a present precondition");
    return *it->second;
  };

  // Quarantine the top-most destructive paths.
  std::vector<VPath> destructive;
  // A path is destructive when something was there, unless it was a directory and stays one. That
  // takes in deletions, changed files and changes of node kind.
  for (const auto& e : diff)
    if (e.before && !(is_dir(e.before) && is_dir(e.after))) destructive.push_back(e.path);
  std::sort(destructive.begin(), destructive.end(), plan_path_less);
  // Ancestors sort first, so a path is covered when it or one of its
  // ancestors is already kept.
  std::vector<VPath> kept;
  std::set<VPath> kept_set;
  // If "a", "a/b" and "a/b/c" all go, only "a" is kept: "a/b" finds its parent in the set, and
  // "a/b/c" finds "a" one step further up. Moving "a" away takes the other two along.
  for (const auto& p : destructive) {
    bool covered = kept_set.count(p) != 0;
    for (auto a = p.parent(); !covered && a && !a->is_root(); a = a->parent()) covered = kept_set.count(*a) != 0;
    if (!covered) {
      kept.push_back(p);
      kept_set.insert(p);
    }
  }
  for (const auto& p : kept) {
    auto s = next_slot();
    if (!s) return unexpected(std::move(s).error());
    plan.operations.push_back({PlanOperationKind::Quarantine, *s, p, precondition(p)});
  }

  // Directory creations, parents first; they start private (see below).
  std::vector<const DiffEntry*> created;
  // Includes paths where a file or link gives way to a directory; the old node already has its
  // quarantine above.
  for (const auto& e : diff)
    if (is_dir(e.after) && !is_dir(e.before)) created.push_back(&e);
  std::sort(created.begin(), created.end(),
            [](const DiffEntry* a, const DiffEntry* b) { return plan_path_less(a->path, b->path); });
  for (const auto* e : created)
    plan.operations.push_back({PlanOperationKind::CreateDirectory, 0, e->path, directory_state(e->after->mode)});

  // Installs in diff order.
  struct ModeChange {
    VPath path;
    std::uint32_t mode;
    NodeState before;
  };
  // Collects two sources: existing directories whose mode changes, and created ones whose final
  // mode differs from the working mode. Each keeps the state expected just before the change,
  // which for a created directory is the working mode.
  std::vector<ModeChange> modes;
  for (const auto& e : diff) {
    if (e.after && !is_dir(e.after)) {
      auto s = next_slot();
      if (!s) return unexpected(std::move(s).error());
      // Any node that is neither a directory nor a symbolic link is installed as a file.
      auto kind = e.after->kind == NodeKind::Symlink ? PlanOperationKind::InstallSymlink : PlanOperationKind::InstallFile;
      plan.operations.push_back({kind, *s, e.path, *e.after});
    } else if (is_dir(e.before) && is_dir(e.after) && e.before->mode != e.after->mode) {
      modes.push_back({e.path, e.after->mode, precondition(e.path)});
    }
  }
  // Final modes last, deepest first: a directory that ends read-only or
  // unsearchable is only closed once nothing more happens beneath it.
  for (const auto* e : created)
    if ((e->after->mode & 07777) != kWorkingDirectoryMode)
      modes.push_back({e->path, e->after->mode, directory_state(kWorkingDirectoryMode)});
  // The arguments are swapped to reverse the order: "a/b" gets its mode before "a", so closing "a"
  // cannot block the way to "a/b".
  std::sort(modes.begin(), modes.end(),
            [](const ModeChange& a, const ModeChange& b) { return plan_path_less(b.path, a.path); });
  for (auto& m : modes)
    plan.operations.push_back({PlanOperationKind::SetDirectoryMode, m.mode, m.path, std::move(m.before)});

  // The limit is inclusive: exactly max_operations is allowed. The error carries both numbers.
  if (plan.operations.size() > max_operations) {
    CommitValidationError e = CommitValidationError::of(VK::TooManyOperations);
    e.count = plan.operations.size();
    e.maximum = max_operations;
    return unexpected(std::move(e));
  }
  for (const auto& op : plan.operations) {
    if (op.path.text().size() > max_path_bytes) {
      CommitValidationError e = CommitValidationError::of(VK::PathTooLong, op.path.text());
      e.maximum = max_path_bytes;
      return unexpected(std::move(e));
    }
  }
  // One expected state per diff entry, in diff order, including descendants that got no quarantine
  // of their own. A removed path has no state, and a directory is reduced to its mode.
  for (const auto& e : diff) {
    std::optional<NodeState> after = e.after;
    if (is_dir(after)) after = directory_state(after->mode);
    plan.final_states.push_back({e.path, std::move(after)});
  }
  plan.transaction = transaction;
  plan.base_snapshot = base_snapshot;
  return plan;
}

// Maps the index of a quarantine to that of the install that puts a new file or link at the same
// path. For the operations Quarantine "f", InstallFile "f" the result is {0: 1}. Quarantined
// directories are left out. One forward pass is enough only because quarantines come before
// installs.
std::map<std::size_t, std::size_t> replace_pairs(const CommitPlan& plan) {
  std::map<VPath, std::size_t> quarantined;
  std::map<std::size_t, std::size_t> out;
  for (std::size_t i = 0; i < plan.operations.size(); ++i) {
    const PlanOperation& op = plan.operations[i];
    if (op.kind == PlanOperationKind::Quarantine && op.state.kind != NodeKind::Directory) {
      quarantined.emplace(op.path, i);
    } else if (op.kind == PlanOperationKind::InstallFile || op.kind == PlanOperationKind::InstallSymlink) {
      auto it = quarantined.find(op.path);
      if (it != quarantined.end()) out.emplace(it->second, i);
    }
  }
  return out;
}

// Returns the operation count when the plan changes no modes, so the result can serve as an end
// bound. In a built plan, everything from this index on is a mode change.
std::size_t first_final_mode_operation(const CommitPlan& plan) noexcept {
  for (std::size_t i = 0; i < plan.operations.size(); ++i)
    if (plan.operations[i].kind == PlanOperationKind::SetDirectoryMode) return i;
  return plan.operations.size();
}

// Layout: magic, transaction, base snapshot, counted operations, counted final states, then a
// trailer over all of it. Counts and path lengths are checked against 32 bits before they are
// narrowed.
obrix::Result<std::string, CommitValidationError> encode_commit_plan(const CommitPlan& plan) {
  if (plan.operations.size() > kU32Max || plan.final_states.size() > kU32Max)
    return unexpected(CommitValidationError::of(VK::OperationCountNotEncodable));
  auto check_path = [](const VPath& p) -> obrix::Result<void, CommitValidationError> {
    if (p.text().size() > kU32Max) {
      auto e = CommitValidationError::of(VK::PathTooLong, p.text());
      e.maximum = kU32Max;
      return unexpected(std::move(e));
    }
    return {};
  };
  obrix::ByteWriter w(128 + plan.operations.size() * 64);
  w.bytes(kPlanMagic);
  w.bytes(plan.transaction.bytes);
  w.bytes(plan.base_snapshot.bytes);
  w.u32(static_cast<std::uint32_t>(plan.operations.size()));
  for (const auto& op : plan.operations) {
    if (auto c = check_path(op.path); !c) return unexpected(std::move(c).error());
    w.u8(static_cast<std::uint8_t>(op.kind));
    w.u32(static_cast<std::uint32_t>(op.path.text().size()));
    w.bytes(op.path.text());
    encode_node_state(w, op.state);
    // CreateDirectory has no field in the encoding. The decoder skips it under the same condition;
    // changing only one side would shift every byte after it.
    if (op.kind != PlanOperationKind::CreateDirectory) w.u32(op.field);
  }
  w.u32(static_cast<std::uint32_t>(plan.final_states.size()));
  for (const auto& fs : plan.final_states) {
    if (auto c = check_path(fs.path); !c) return unexpected(std::move(c).error());
    w.u32(static_cast<std::uint32_t>(fs.path.text().size()));
    w.bytes(fs.path.text());
    if (fs.state) {
      w.u8(1);
      encode_node_state(w, *fs.state);
    } else {
      w.u8(0);
    }
  }
  Digest trailer = plan_trailer(w.view());
  w.bytes(trailer.bytes);
  return std::string(w.view());
}

namespace {
// Reports any failed read as Truncated, whatever the reader's own error says.
template <class T>
obrix::Result<T, PlanError> need(obrix::ReadResult<T> r) {
  if (!r) return unexpected(PlanError::Truncated);
  return std::move(r).value();
}
// Yields the value read or leaves the enclosing function with the error, so it fits only in
// functions that return a PlanError result.
#define PLAN_TRY(expr) OBRIX_TRY(need(expr))

// The kind byte is the enum value plus one, and the presence byte for ctime must be exactly 0 or
// 1, so that no two encodings decode to the same stamp.
obrix::Result<FileStamp, PlanError> decode_stamp(obrix::ByteReader& r) {
  FileStamp s;
  std::uint8_t kind = PLAN_TRY(r.u8("stamp kind"));
  if (kind < 1 || kind > 3) return unexpected(PlanError::UnknownTag);
  s.kind = static_cast<NodeKind>(kind - 1);
  s.size = PLAN_TRY(r.u64("stamp size"));
  s.mode = PLAN_TRY(r.u32("stamp mode"));
  s.mtime_ns = PLAN_TRY(r.i128("stamp mtime"));
  std::uint8_t has_ctime = PLAN_TRY(r.u8("stamp ctime presence"));
  if (has_ctime > 1) return unexpected(PlanError::UnknownTag);
  if (has_ctime) s.ctime_ns = PLAN_TRY(r.i128("stamp ctime"));
  s.file_id.high = PLAN_TRY(r.u64("stamp file id"));
  s.file_id.low = PLAN_TRY(r.u64("stamp file id"));
  return s;
}

// The length is compared with the limit before the bytes are taken, so an excessive length is
// ExceedsBounds even when the input is also too short.
obrix::Result<VPath, PlanError> decode_path(obrix::ByteReader& r, std::uint64_t max_path_bytes) {
  std::uint32_t len = PLAN_TRY(r.u32("path length"));
  if (len > max_path_bytes) return unexpected(PlanError::ExceedsBounds);
  std::string_view raw = PLAN_TRY(r.bytes(len, "path"));
  if (!obrix::utf8::is_valid(raw)) return unexpected(PlanError::PathNotUtf8);
  // Only the text the encoder writes: a path that normalises to another one
  // would make two plans' bytes decode as one.
  auto p = normalize_virtual_path(raw);
  if (!p || p->view() != raw) return unexpected(PlanError::InvalidPath);
  return std::move(p).value();
}
}  // namespace

// The content tag must suit the kind: 0 is for empty directories' states only, 1 is a digest and
// never a directory, and 2 is a full stamp.
obrix::Result<NodeState, PlanError> decode_plan_node_state(obrix::ByteReader& r) {
  NodeState s;
  std::uint8_t kind = PLAN_TRY(r.u8("state kind"));
  if (kind < 1 || kind > 3) return unexpected(PlanError::UnknownTag);
  s.kind = static_cast<NodeKind>(kind - 1);
  s.size = PLAN_TRY(r.u64("state size"));
  s.mode = PLAN_TRY(r.u32("state mode"));
  std::uint8_t tag = PLAN_TRY(r.u8("content tag"));
  switch (tag) {
    case 0:
      if (s.kind != NodeKind::Directory || s.size != 0) return unexpected(PlanError::InvalidNodeState);
      s.identity = NoContent{};
      break;
    case 1: {
      if (s.kind == NodeKind::Directory) return unexpected(PlanError::InvalidNodeState);
      Digest d;
      d.bytes = PLAN_TRY(r.array<32>("content digest"));
      s.identity = d;
      break;
    }
    case 2: {
      FileStamp st = OBRIX_TRY(decode_stamp(r));
      // The stamp repeats kind, size and mode, and a state that disagrees with its own stamp is
      // refused.
      if (st.kind != s.kind || st.size != s.size || st.mode != s.mode) return unexpected(PlanError::InvalidNodeState);
      s.identity = st;
      break;
    }
    default: return unexpected(PlanError::InvalidNodeState);
  }
  return s;
}

obrix::Result<CommitPlan, PlanError> decode_commit_plan(std::string_view bytes, std::uint64_t max_operations,
                                                        std::uint64_t max_path_bytes) {
  // 40 bytes are the 8 of magic and the 32 of trailer, the least needed to cut the two apart.
  if (bytes.size() < 40) return unexpected(PlanError::Truncated);
  std::string_view body = bytes.substr(0, bytes.size() - 32);
  // The checksum comes before the magic, so a damaged magic shows up as ChecksumMismatch;
  // UnknownFormat means an intact trailer over another format.
  Digest trailer = plan_trailer(body);
  if (std::string_view(reinterpret_cast<const char*>(trailer.bytes.data()), 32) != bytes.substr(bytes.size() - 32))
    return unexpected(PlanError::ChecksumMismatch);
  if (body.substr(0, 8) != kPlanMagic) return unexpected(PlanError::UnknownFormat);
  // 104 is magic, transaction, base snapshot and trailer. The two counts are left to the reads
  // below; a plan with no entries has 112 bytes.
  if (bytes.size() < 104) return unexpected(PlanError::Truncated);
  obrix::ByteReader r(body.substr(8));
  CommitPlan plan;
  plan.transaction.bytes = PLAN_TRY(r.array<32>("transaction"));
  plan.base_snapshot.bytes = PLAN_TRY(r.array<32>("base snapshot"));
  std::uint32_t nops = PLAN_TRY(r.u32("operation count"));
  // The count is bounded before the reserve, so a huge number cannot ask for a huge allocation.
  if (nops > max_operations) return unexpected(PlanError::ExceedsBounds);
  plan.operations.reserve(nops);
  for (std::uint32_t i = 0; i < nops; ++i) {
    PlanOperation op;
    std::uint8_t kind = PLAN_TRY(r.u8("operation kind"));
    op.path = OBRIX_TRY(decode_path(r, max_path_bytes));
    if (kind < 1 || kind > 5) return unexpected(PlanError::UnknownTag);
    op.kind = static_cast<PlanOperationKind>(kind);
    op.state = OBRIX_TRY(decode_plan_node_state(r));
    if (op.kind != PlanOperationKind::CreateDirectory) op.field = PLAN_TRY(r.u32("operation field"));
    plan.operations.push_back(std::move(op));
  }
  std::uint32_t nfinal = PLAN_TRY(r.u32("final-state count"));
  if (nfinal > max_operations) return unexpected(PlanError::ExceedsBounds);
  plan.final_states.reserve(nfinal);
  for (std::uint32_t i = 0; i < nfinal; ++i) {
    ExpectedState fs;
    fs.path = OBRIX_TRY(decode_path(r, max_path_bytes));
    std::uint8_t present = PLAN_TRY(r.u8("final-state presence"));
    if (present > 1) return unexpected(PlanError::UnknownTag);
    if (present) fs.state = OBRIX_TRY(decode_plan_node_state(r));
    plan.final_states.push_back(std::move(fs));
  }
  // Bytes left between the last final state and the trailer are refused even though the checksum
  // covers them.
  if (!r.at_end()) return unexpected(PlanError::TrailingBytes);
  return plan;
}

// Writes straight to the final name, which must not exist yet. A crash halfway can leave a partial
// plan there, which the trailer check exposes on decoding. The directory is synced last so that
// the name itself survives.
CommitResult<void> write_durable_plan(int transaction_dir, std::string_view encoded) {
  auto fd = open_at(transaction_dir, "plan", OpenOptions::write_new());
  if (!fd) return unexpected(CommitError::failure("create durable commit plan", std::move(fd).error()));
  if (auto w = write_all(fd->get(), encoded); !w)
    return unexpected(CommitError::failure("write durable commit plan", std::move(w).error()));
  if (auto s = sync_file(fd->get()); !s)
    return unexpected(CommitError::failure("sync durable commit plan", std::move(s).error()));
  fd->reset();
  if (auto s = sync_directory(transaction_dir); !s)
    return unexpected(CommitError::failure("sync durable commit-plan directory", std::move(s).error()));
  return {};
}

CommitResult<CommitPlan> read_durable_plan(int transaction_dir, const CommitLimits& limits) {
  auto fd = pin_file(transaction_dir, "plan", OpenOptions::read());
  if (!fd) return unexpected(CommitError::failure("open durable commit plan", std::move(fd).error()));
  // Asks for one byte over the limit to detect an oversized file, without wrapping to 0 at the
  // largest value. With a limit of 100, a 5000-byte plan is read as 101 bytes, and 101 is the size
  // the error reports.
  std::uint64_t cap = limits.max_plan_bytes == UINT64_MAX ? UINT64_MAX : limits.max_plan_bytes + 1;
  auto bytes = read_up_to(fd->get(), cap);
  if (!bytes) return unexpected(CommitError::failure("read durable commit plan", std::move(bytes).error()));
  if (bytes->size() > limits.max_plan_bytes)
    return unexpected(CommitError::plan_too_large(bytes->size(), limits.max_plan_bytes));
  auto plan = decode_commit_plan(*bytes, limits.max_operations, limits.max_path_bytes);
  if (!plan) return unexpected(CommitError::from(plan.error()));
  return std::move(plan).value();
}

}  // namespace qoz
