/*
 * Builds a virtual workspace in memory and runs OS calls against it, giving each outcome as a
 * short text that tests can compare. A Workspace collects directories, files and symlinks in a
 * SnapshotBuilder; TestRun then seals it into a Vfs and passes calls to service_os_call. The blob
 * store and the content sources are shared between the two, so a test can make them fail or count
 * loads after sealing. describe turns an outcome into text, using describe_value for returned
 * values.
 */
#pragma once
// A small in-memory workspace for the OS-call service: a blob store and
// content sources held in memory, a sealed snapshot, the run's Vfs, its
// configuration and its OS-call counters.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "obrix-types/src/format.hpp"
#include "qoz-obrix/src/lib.hpp"
#include "qoz-vfs/src/snapshot.hpp"

namespace qoz::os_test {

// Blobs are keyed by the hash of their content, and the mutex guards the map during puts and
// reads.
class MemBlobs : public BlobStore {
 public:
  obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) override {
    std::lock_guard g(mu_);
    if (fail_puts) return obrix::unexpected(BlobStoreFailure{"disk full"});
    Digest d = blake3_hash(bytes);
    // Storing the same bytes again leaves the existing entry in place and returns the same digest.
    blobs_.try_emplace(d, std::string(bytes));
    return d;
  }
  obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t max_len) override {
    std::lock_guard g(mu_);
    auto it = blobs_.find(key);
    // A missing blob and one over the limit give the same failure. The limit is inclusive: a
    // 10-byte blob is returned for max_len 10 and refused for 9.
    if (it == blobs_.end() || it->second.size() > max_len)
      return obrix::unexpected(BlobStoreFailure{"blob unavailable"});
    return it->second;
  }
  bool fail_puts = false;

 private:
  std::mutex mu_;
  std::map<Digest, std::string> blobs_;
};

// Host content as captured: fixed bytes under a fixed stamp; counts loads.
class MemSource : public LazyContentSource {
 public:
  MemSource(std::string bytes, FileStamp stamp) : bytes_(std::move(bytes)), stamp_(stamp) {}
  obrix::Result<CapturedContent, std::string> load(const FileStamp&) const override {
    // Counted before the error check, so failed loads show up in the total too.
    ++loads;
    if (!error.empty()) return obrix::unexpected(error);
    // Both stamps are the one given at construction, so the content never appears to change during
    // a load; the requested stamp is ignored.
    return CapturedContent{stamp_, stamp_, bytes_};
  }
  std::string error;
  mutable int loads = 0;

 private:
  std::string bytes_;
  FileStamp stamp_;
};

// Every captured node was last modified at 1700000000.5 seconds.
inline constexpr __int128 kHostMtimeNs = static_cast<__int128>(1'700'000'000'500'000'000LL);

inline FileStamp stamp(NodeKind kind, std::uint64_t size, std::uint32_t mode, std::uint64_t ino) {
  FileStamp s;
  s.kind = kind;
  s.size = size;
  s.mode = mode;
  s.mtime_ns = kHostMtimeNs;
  s.ctime_ns = kHostMtimeNs;
  // The first part is the same for every node, so ino alone has to tell nodes apart.
  s.file_id = PlatformFileId{7, ino};
  return s;
}

// Takes the value without looking at the result first, so callers must pass text that normalizes.
inline VPath vp(std::string_view text) { return normalize_virtual_path(text).value(); }

struct Workspace {
  std::shared_ptr<MemBlobs> blobs = std::make_shared<MemBlobs>();
  // The initializer reads blobs, which must therefore stay declared above it. The root uses inode
  // 1, which is why next_ino starts at 2.
  SnapshotBuilder builder{blobs, stamp(NodeKind::Directory, 0, 0755, 1)};
  std::map<std::string, std::shared_ptr<MemSource>> sources;
  std::uint64_t next_ino = 2;

  Workspace& dir(const std::string& p, std::uint32_t mode = 0755) {
    check(builder.insert_directory(vp(p), stamp(NodeKind::Directory, 0, mode, next_ino++)));
    return *this;
  }
  Workspace& file(const std::string& p, std::string bytes, std::uint32_t mode = 0644,
                  NodeKind kind = NodeKind::File) {
    // The size is taken here because the next statement moves the bytes away.
    auto st = stamp(kind, bytes.size(), mode, next_ino++);
    auto src = std::make_shared<MemSource>(std::move(bytes), st);
    // The key is the path as the caller spelled it, not its normalized form, so tests must look it
    // up with the same spelling. Adding a path again replaces its entry.
    sources[p] = src;
    check(builder.insert_node(vp(p), lazy_file_node(st, src)));
    return *this;
  }
  Workspace& symlink(const std::string& p, std::string target) {
    // The target text is the node's content, so a link to "a.txt" has size 5.
    return file(p, std::move(target), 0777, NodeKind::Symlink);
  }

 private:
  static void check(const obrix::Result<void, VfsSnapshotError>& r) {
    if (!r) throw std::runtime_error(r.error().display());
  }
};

// One run: the sealed workspace, its Vfs, the default configuration rooted
// at /workspace and the run's counters.
struct TestRun {
  explicit TestRun(Workspace&& ws)
      : blobs(ws.blobs), sources(ws.sources), vfs(seal_snapshot(std::move(ws.builder)).value()) {}

  OsCallOutcome call(const obrix::OsCall& c) {
    // Opened anew for each call and kept until the outcome has been produced, while vfs and ctx
    // live on, so later calls see what earlier ones left.
    OsCallScope scope(vfs);
    return service_os_call(c, vfs, config, ctx);
  }

  std::shared_ptr<MemBlobs> blobs;
  std::map<std::string, std::shared_ptr<MemSource>> sources;
  Vfs vfs;
  ObrixConfig config = default_obrix_config("/workspace");
  // Initialized from config, so it must stay declared after it.
  OsCallContext ctx = OsCallContext::from_config(config);
};

// A compact text of a public value, for tables of expectations.
inline void describe_value(std::string& out, const obrix::ObrixObject& v) {
  using O = obrix::ObrixObject;
  if (auto* b = v.get_if<O::Bool>()) {
    out += b->value ? "True" : "False";
  } else if (auto* i = v.get_if<O::Int>()) {
    out += std::to_string(i->value);
  } else if (auto* s = v.get_if<O::String>()) {
    obrix::format_str_repr(out, s->value);
  } else if (auto* by = v.get_if<O::Bytes>()) {
    obrix::format_bytes_repr(out, by->value);
  } else if (auto* p = v.get_if<O::Path>()) {
    out += "Path(" + p->value + ")";
  } else if (v.is<O::None>()) {
    out += "None";
  } else if (auto* l = v.get_if<O::List>()) {
    out += "[";
    for (std::size_t k = 0; k < l->items.size(); ++k) {
      if (k) out += ", ";
      // Nested values recurse, so a list holding 1 and an inner list of None reads "[1, [None]]".
      describe_value(out, l->items[k]);
    }
    out += "]";
  } else if (auto* d = v.get_if<O::Dict>()) {
    out += "{";
    for (std::size_t k = 0; k < d->pairs.size(); ++k) {
      if (k) out += ", ";
      describe_value(out, d->pairs[k].first);
      out += ": ";
      describe_value(out, d->pairs[k].second);
    }
    out += "}";
  } else if (auto* f = v.get_if<O::FileHandle>()) {
    out += "File(" + f->path + ", " + std::string(f->mode.text()) + ", " + std::to_string(f->position) + ")";
  } else if (auto* nt = v.get_if<O::NamedTuple>()) {
    // StatResult: mode (octal), nlink, size, mtime.
    const auto& vals = nt->values;
    // Large enough for any 64-bit value: "0o", at most 22 octal digits and the terminator make 25
    // characters.
    char mode[32];
    std::snprintf(mode, sizeof mode, "0o%llo",
                  static_cast<unsigned long long>(vals.at(0).get<O::Int>().value));
    // Needs at least nine values, with integers at 0, 3 and 6 and a float at 8. A StatResult with
    // mode 33188, one link, 5 bytes and the fixture's time reads "StatResult(0o100644, 1, 5,
    // 1700000000.5)".
    out += nt->type_name + "(" + mode + ", " + std::to_string(vals.at(3).get<O::Int>().value) + ", " +
           std::to_string(vals.at(6).get<O::Int>().value) + ", " +
           obrix::format_float_repr(vals.at(8).get<O::Float>().value) + ")";
  } else {
    // Kinds without a branch above, a bare Float among them, show only their kind name and not
    // their value.
    out += std::string(obrix::obrix_object_kind_name(v.kind()));
  }
}

// "-> value", "raise Type: message", "denied path pattern kind", "budget text"
// or "vfs text".
inline std::string describe(const OsCallOutcome& o) {
  std::string out;
  if (auto* r = o.as<OsCallOutcome::Returned>()) {
    out = "-> ";
    describe_value(out, r->value);
  } else if (auto* e = o.as<OsCallOutcome::Raised>()) {
    out = "raise " + std::string(obrix::exc_type_name(e->exception.exc_type));
    // An exception without a message gives just "raise" and the type, with no colon.
    if (e->exception.message) out += ": " + *e->exception.message;
  } else if (auto* d = o.as<OsCallOutcome::AccessDenied>()) {
    out = "denied " + d->access.path + " " + d->access.pattern + " " +
          std::string(access_kind_name(d->access.access));
  } else if (auto* b = o.as<OsCallOutcome::BudgetExceeded>()) {
    out = "budget " + b->limit.to_string();
  } else if (auto* f = o.as<OsCallOutcome::VfsFailure>()) {
    out = "vfs " + f->error.display();
  }
  return out;
}

}  // namespace qoz::os_test
