/*
 * Writes small trees to disk, turns a list of changes into a commit request, and works out the
 * tree that should result. The order matters: populate creates the pre-state, Env::open opens the
 * workspace around it, and build_request then reads the live host, so it must run before anything
 * applies the changes. Afterwards tree_of walks the disk and its result can be compared with
 * expected_post, which is computed from the scenario alone. The host actions play another party
 * that touches the same paths in between. The blob store, transaction store and handles are shared
 * through Env.
 */
#pragma once
// Commit scenarios shared by the commit tests and the crash harness: a
// workspace pre-state, the changes a run made, and the CommitRequest a run
// would have stored for them, built from the host's actual state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qoz-commit/src/committer.hpp"
#include "qoz-commit/src/host.hpp"
#include "qoz-commit/src/recovery.hpp"
#include "qoz-commit/src/runtime_dir.hpp"
#include "qoz-store/src/persistent/transaction_store.hpp"
#include "qoz-vfs/src/binding.hpp"
#include "qoz-vfs/src/blob_store.hpp"
#include "qoz-vfs/src/diff.hpp"

namespace qoz::testing {

// Blobs in memory: the commit only reads them.
class MemoryBlobStore final : public BlobStore {
 public:
  // The key is the hash of the bytes, so storing equal content twice keeps one entry.
  obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) override {
    std::lock_guard<std::mutex> g(mu_);
    Digest d = blake3_hash(bytes);
    blobs_[d] = std::string(bytes);
    return d;
  }
  // Returns a copy made under the lock, so later changes to the map do not affect it. The integer
  // argument is ignored, and an unknown key is a failure, not an empty string.
  obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t) override {
    std::lock_guard<std::mutex> g(mu_);
    auto it = blobs_.find(key);
    if (it == blobs_.end()) return obrix::unexpected(BlobStoreFailure{"blob missing: " + key.hex()});
    return it->second;
  }
  // Files bytes under a key that need not be their hash, which put_blob never does.
  void corrupt(const Digest& key, std::string bytes) { blobs_[key] = std::move(bytes); }

 private:
  std::mutex mu_;
  std::map<Digest, std::string> blobs_;
};

// One node as a scenario describes it.
struct Node {
  NodeKind kind = NodeKind::File;
  std::string bytes;  // file content or link target
  std::uint32_t mode = 0644;
  static Node file(std::string b, std::uint32_t mode = 0644) { return Node{NodeKind::File, std::move(b), mode}; }
  static Node dir(std::uint32_t mode = 0755) { return Node{NodeKind::Directory, {}, mode}; }
  // The link mode is nominal: tree comparison sets it to 0 on both sides.
  static Node link(std::string target) { return Node{NodeKind::Symlink, std::move(target), 0777}; }
};

// Does not create missing parents, so a parent directory must be made before anything inside it.
inline void make_node(const std::string& root, const std::string& path, const Node& n) {
  std::string p = root + "/" + path;
  switch (n.kind) {
    case NodeKind::File: {
      // Opens with 0600 and applies the wanted mode afterwards. That way the umask has no effect
      // on the result, and a file meant to be read-only can still be filled first.
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        (void)!::write(fd, n.bytes.data(), n.bytes.size());
        ::close(fd);
      }
      ::chmod(p.c_str(), n.mode);
      break;
    }
    case NodeKind::Directory:
      ::mkdir(p.c_str(), 0700);
      ::chmod(p.c_str(), n.mode);
      break;
    case NodeKind::Symlink: (void)!::symlink(n.bytes.c_str(), p.c_str()); break;
  }
}

struct Scenario {
  std::string name;
  // A parent must come before its children, as in d and then d/t.
  std::vector<std::pair<std::string, Node>> pre;                   // created in order
  std::vector<std::pair<std::string, std::optional<Node>>> changes;  // nullopt deletes
  // Empty in scenarios that name no such path.
  std::string target = {};  // the path another party touches in the interleaving sweep
};

// The scenarios every crash point is tried against.
inline std::vector<Scenario> crash_scenarios() {
  // A removed directory is spelled out in full: mixed lists c, c/sub and c/sub/x, because
  // build_request makes one diff entry per listed change and adds none. Some new directories are
  // not writable, such as d/e with 0555 and b with 0500, yet each receives a file. Without root
  // privileges, a commit cannot create them with their final mode and then fill them.
  return {
      {"replace",
       {{"f", Node::file("old")}, {"keep", Node::file("same")}},
       {{"f", Node::file("new content", 0600)}},
       "f"},
      {"create", {{"keep", Node::file("same")}}, {{"n", Node::file("fresh", 0640)}}},
      {"delete", {{"f", Node::file("bye")}, {"keep", Node::file("same")}}, {{"f", std::nullopt}}, "f"},
      {"mkdir",
       {{"keep", Node::file("same")}},
       {{"d", Node::dir(0755)}, {"d/e", Node::dir(0555)}, {"d/e/f", Node::file("deep")}}},
      {"file-to-dir", {{"a", Node::file("was a file")}}, {{"a", Node::dir(0750)}, {"a/f", Node::file("inside")}}},
      {"symlink", {{"d", Node::dir()}, {"d/t", Node::file("target")}}, {{"d/l", Node::link("..\\d/t")}}},
      {"mode", {{"d", Node::dir(0755)}, {"d/x", Node::file("x")}}, {{"d", Node::dir(0700)}}},
      {"mixed",
       {{"a", Node::dir()}, {"a/old", Node::file("1")}, {"a/gone", Node::file("2")}, {"b", Node::file("3")},
        {"c", Node::dir()}, {"c/sub", Node::dir()}, {"c/sub/x", Node::file("4")}},
       {{"a", Node::dir(0711)},
        {"a/gone", std::nullopt},
        {"a/l", Node::link("old")},
        {"a/new", Node::file("5")},
        {"a/old", Node::file("6")},
        {"b", Node::dir(0500)},
        {"b/inner", Node::file("7", 0400)},
        {"c", std::nullopt},
        {"c/sub", std::nullopt},
        {"c/sub/x", std::nullopt}},
       "a/old"},
      {"three",
       {{"a", Node::file("A")}, {"b", Node::file("B")}, {"c", Node::file("C")}},
       {{"a", Node::file("a2")}, {"b", Node::file("b2")}, {"c", Node::file("c2")}},
       "b"},
      {"create3",
       {{"keep", Node::file("same")}},
       {{"n1", Node::file("one")}, {"n2", Node::file("two")}, {"n3", Node::file("three")}},
       "n2"},
  };
}

inline std::optional<Scenario> find_scenario(const std::string& name) {
  // The range loop keeps the temporary vector alive, and the match is returned as a copy.
  for (auto& s : crash_scenarios())
    if (s.name == name) return s;
  return std::nullopt;
}

inline void populate(const std::string& root, const Scenario& s) {
  for (const auto& [p, n] : s.pre) make_node(root, p, n);
}

inline std::optional<NodeState> host_state(int root, const std::string& path) {
  auto st = read_stamp_at(root, path);
  // A failed lookup and an absent path both become nullopt, so callers cannot tell them apart.
  if (!st.ok() || !st->has_value()) return std::nullopt;
  return NodeState::from_stamp(**st);
}

// The request a run making `s.changes` over the current host would store.
// Deleting a directory also lists what was below it, as a diff does.
inline CommitRequest build_request(int root, const Scenario& s, BlobStore& blobs) {
  CommitRequest rq;
  std::map<std::string, std::optional<Node>> after;
  // Keyed by path, so if a scenario lists a path twice the later change wins.
  for (const auto& [p, n] : s.changes) after[p] = n;
  std::set<std::string> created;
  // Collects directories that will be new as directories, including those that replace a file. In
  // file-to-dir, a exists on the host as a file and is still put in this set.
  for (const auto& [p, n] : after)
    if (n && n->kind == NodeKind::Directory && !(host_state(root, p) && host_state(root, p)->kind == NodeKind::Directory))
      created.insert(p);
  for (const auto& [p, n] : after) {
    auto path = *normalize_virtual_path(p);
    DiffEntry e;
    e.path = path;
    // Taken from the live host, so for an existing file it carries the current stamp. Any change
    // to the path after this point makes the request outdated.
    e.before = host_state(root, p);
    if (n) {
      // Directories keep size 0 and no content; files and links get their length and digest below.
      NodeState st{n->kind, 0, n->mode, NoContent{}};
      if (n->kind != NodeKind::Directory) {
        st.size = n->bytes.size();
        // Storing the bytes now gives the digest and also lets the commit fetch the content by it
        // later.
        st.identity = *blobs.put_blob(n->bytes);
      }
      e.after = st;
    }
    e.kind = derive_diff_kind(e.before, e.after);
    // The write set holds the state the commit expects to find, with nullopt for a path that must
    // be absent.
    rq.writes[path] = e.before;
    auto parent = *path.parent();
    // Siblings share a parent, so only the first one records the dependency.
    if (!rq.reads.count(parent)) {
      ReadDependency dep;
      // A parent that the same request creates is recorded as absent. In mkdir, the root is
      // present for d, while d is absent for d/e. In file-to-dir, a is recorded as absent for a/f
      // even though a file of that name exists, because the run needs it as a directory.
      if (created.count(parent.text()) || !host_state(root, parent.text()))
        dep.metadata = MetadataObservation::absent();
      else
        dep.metadata = MetadataObservation::present(*host_state(root, parent.text()));
      rq.reads[parent] = dep;
    }
    rq.diff.push_back(std::move(e));
  }
  // The map above is ordered by plain string, so the entries are put in path order before the
  // digest is taken over the sequence.
  std::sort(rq.diff.begin(), rq.diff.end(), [](const DiffEntry& a, const DiffEntry& b) { return a.path < b.path; });
  // Derived from the scenario name, so two scenarios get different bindings even if their diffs
  // agree.
  rq.binding.base_snapshot = blake3_hash(s.name);
  // The digests come last because they cover the finished diff, reads and writes; an entry added
  // after this would leave them outdated.
  rq.binding.diff = digest_diff_entries(rq.diff);
  rq.stored_diff_digest = rq.binding.diff;
  rq.binding.read_set = digest_read_set(rq.reads);
  rq.binding.write_set = digest_write_set(rq.writes);
  rq.binding.program = blake3_hash("program");
  return rq;
}

// One node of a tree listing, for comparing whole workspaces.
struct TreeNode {
  NodeKind kind;
  std::uint32_t mode;
  std::string bytes;
  std::uint64_t ino;
  // The inode number is left out, since a replaced file gets a new one and expected_post has none
  // to offer. Callers can still compare it themselves.
  bool operator==(const TreeNode& o) const { return kind == o.kind && mode == o.mode && bytes == o.bytes; }
};
using Tree = std::map<std::string, TreeNode>;

inline void walk(int root, const std::string& dir, Tree& out) {
  auto entries = list_dir_at(root, dir.empty() ? "." : dir);
  // A directory that cannot be listed adds no entries, though its own node was already recorded by
  // the caller.
  if (!entries.ok()) return;
  for (const auto& e : *entries) {
    // Skipped at the top level only; a directory of that name deeper down would be listed.
    if (dir.empty() && e.name == ".qoz-runtime") continue;
    std::string p = dir.empty() ? e.name : dir + "/" + e.name;
    auto st = stat_at(root, p);
    // An entry that vanishes between the listing and this call is left out, which can happen while
    // another party is at work.
    if (!st.ok()) continue;
    TreeNode n{NodeKind::File, static_cast<std::uint32_t>(st->st_mode & 07777), {}, st->st_ino};
    if (S_ISDIR(st->st_mode)) {
      n.kind = NodeKind::Directory;
      out[p] = n;
      walk(root, p, out);
      continue;
    }
    if (S_ISLNK(st->st_mode)) {
      n.kind = NodeKind::Symlink;
      // Permission bits of links differ between systems, so they are zeroed here and in
      // expected_post.
      n.mode = 0;
      n.bytes = *readlink_at(root, p);
    } else {
      auto fd = open_at(root, p, OpenOptions::read());
      // Reads with a limit of 1,048,576 bytes, far above any scenario content. A file that cannot
      // be opened is still listed, with empty bytes.
      if (fd.ok()) n.bytes = *read_up_to(fd->get(), 1 << 20);
    }
    out[p] = n;
  }
}
inline Tree tree_of(int root) {
  Tree t;
  walk(root, "", t);
  return t;
}

// A workspace with its runtime directory, and a store in a separate data
// directory.
struct Env {
  std::string workspace, data;
  WorkspaceHandles handles;
  std::shared_ptr<TransactionStore> store;
  std::shared_ptr<MemoryBlobStore> blobs = std::make_shared<MemoryBlobStore>();

  // Both directories must already exist, and any step that fails gives nullopt. The raw descriptor
  // is handed to Fd at once, which then owns it.
  static std::optional<Env> open(const std::string& workspace, const std::string& data) {
    auto h = open_workspace(workspace);
    if (!h.ok()) return std::nullopt;
    int fd = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto store = TransactionStore::open(new_pinned_directory(data, Fd(fd)), 1 << 26, 100000);
    if (!store.ok()) return std::nullopt;
    // Fills the members in declaration order and leaves blobs to its default, so a member inserted
    // before blobs must be added here too.
    return Env{workspace, data, std::move(h).value(), std::move(store).value()};
  }
  int root() const { return handles.root->get(); }
  CommitEnv commit_env() { return CommitEnv{handles, *store, *blobs, "blobs", CommitLimits{}, {}}; }
  RecoveryEnv recovery_env() { return RecoveryEnv{handles, *store, CommitLimits{}}; }

  // Stores the transaction's first record as an automatic approval.
  TransactionId insert(const CommitRequest& rq) {
    TransactionRecord r;
    // The identifier is the digest of the binding, so the same request always maps to the same
    // transaction.
    r.transaction = transaction_digest(rq.binding);
    r.base_snapshot = rq.binding.base_snapshot;
    r.state = TransactionState::AutoApproved;
    (void)store->insert(r);
    return r.transaction;
  }
  std::optional<TransactionState> state(const TransactionId& id) {
    auto r = store->get(id);
    if (!r.ok()) return std::nullopt;
    return r->state;
  }
  std::size_t transaction_dirs() {
    auto e = list_dir_at(handles.transactions->get(), ".");
    // A failed listing gives 999, so a test expecting 0 leftover directories cannot pass by
    // accident.
    return e.ok() ? e->size() : 999;
  }
};

}  // namespace qoz::testing

namespace qoz::testing {

// The files a scenario replaces by files (present before and after).
inline std::vector<std::string> replaced_files(const Scenario& s) {
  std::map<std::string, Node> pre;
  for (const auto& [p, n] : s.pre) pre[p] = n;
  std::vector<std::string> out;
  // In mixed only a/old qualifies: b turns into a directory, and a/new and b/inner did not exist
  // before.
  for (const auto& [p, n] : s.changes)
    if (n && n->kind == NodeKind::File && pre.count(p) && pre[p].kind == NodeKind::File) out.push_back(p);
  return out;
}

// Another party appending to every replaced file, as `open(p, 'a')` would.
inline void append_to_replaced(const std::string& root, const Scenario& s, const std::string& text) {
  for (const auto& p : replaced_files(s)) {
    // O_CREAT matters when the path is briefly missing: the append then creates a new file instead
    // of failing.
    int fd = ::open((root + "/" + p).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }
}

// What another party does to a scenario's target in the interleaving sweep.
enum class HostAction { Append, Held, Replace, Delete, Rename, Create };
// These names are also what host_action_named looks up, so they must stay distinct.
inline const char* host_action_name(HostAction a) {
  switch (a) {
    case HostAction::Append: return "append";
    case HostAction::Held: return "held";
    case HostAction::Replace: return "replace";
    case HostAction::Delete: return "delete";
    case HostAction::Rename: return "rename";
    case HostAction::Create: return "create";
  }
  return "?";
}
inline std::optional<HostAction> host_action_named(const std::string& n) {
  // A new action has to be added to this list as well, or its name will not be recognised.
  for (auto a : {HostAction::Append, HostAction::Held, HostAction::Replace, HostAction::Delete, HostAction::Rename,
                 HostAction::Create})
    if (n == host_action_name(a)) return a;
  return std::nullopt;
}
// The writes below pass the length 5 as a literal, so changing this text means changing them too.
inline constexpr const char* kHostBytes = "+host";

// Does `a` to `root/target`; `held` is a descriptor of the target opened
// before the commit began (a logger's). False when the host call failed
// (a create where the path exists, say).
inline bool do_host_action(HostAction a, const std::string& root, const std::string& target, int held) {
  std::string p = root + "/" + target;
  switch (a) {
    case HostAction::Append: {
      // Without O_CREAT this fails when the target is missing, unlike append_to_replaced.
      int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) return false;
      bool ok = ::write(fd, kHostBytes, 5) == 5;
      ::close(fd);
      return ok;
    }
    // Writes to the file that was open at the start, wherever it is now. If the commit has put a
    // new file at the path, these bytes go to the old one.
    case HostAction::Held: return held >= 0 && ::write(held, kHostBytes, 5) == 5;
    case HostAction::Replace: {
      std::string tmp = p + ".host-tmp";
      // O_EXCL makes a leftover temporary file an error. The rename then swaps in a new file in
      // one step, so the path is never seen half written.
      int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      bool ok = ::write(fd, "host", 4) == 4;
      ::close(fd);
      return ok && ::rename(tmp.c_str(), p.c_str()) == 0;
    }
    case HostAction::Delete: return ::unlink(p.c_str()) == 0;
    // The file lives on under a new name, so f turns up as f.moved in a later tree listing.
    case HostAction::Rename: return ::rename(p.c_str(), (p + ".moved").c_str()) == 0;
    case HostAction::Create: {
      // O_EXCL guarantees that a file already put there by the commit is not touched.
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      bool ok = ::write(fd, "host", 4) == 4;
      ::close(fd);
      return ok;
    }
  }
  return false;
}

// The tree a scenario should leave: its pre-state with the changes applied.
inline Tree expected_post(const Scenario& s) {
  std::map<std::string, Node> nodes;
  for (const auto& [p, n] : s.pre) nodes[p] = n;
  for (const auto& [p, n] : s.changes) {
    if (n) {
      // Sets this node only and leaves those below it, so changing the mode of a in mixed keeps
      // a/old.
      nodes[p] = *n;
    } else {
      // Removes the path and everything beneath it. The added slash limits the prefix to real
      // descendants: deleting c drops c/sub/x but would keep a sibling named cat. The later
      // deletions of c/sub and c/sub/x then find nothing left.
      for (auto it = nodes.begin(); it != nodes.end();)
        it = (it->first == p || it->first.rfind(p + "/", 0) == 0) ? nodes.erase(it) : std::next(it);
    }
  }
  Tree t;
  for (const auto& [p, n] : nodes) {
    // Mirrors what walk records: links have mode 0 and directories have no bytes. The inode number
    // is 0 because equality ignores it.
    TreeNode tn{n.kind, n.kind == NodeKind::Symlink ? 0u : n.mode, n.kind == NodeKind::Directory ? "" : n.bytes, 0};
    t[p] = tn;
  }
  return t;
}

}  // namespace qoz::testing
