/*
 * Lets tests build a snapshot in memory and then disturb what lies beneath it. Workspace hands its
 * builder one blob store and one fake source per file, and keeps pointers to them, so a test can
 * still change bytes, stamps, delays or failures after sealing. Times are fixed and file ids count
 * up from the root's 1, which makes encodings and digests repeatable.
 */
#pragma once
// In-memory stand-ins for the blob store and the host content source, and
// the byte helpers of the encoding checks.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "qoz-vfs/src/blob_store.hpp"
#include "qoz-vfs/src/digest.hpp"
#include "qoz-vfs/src/lazy_content.hpp"
#include "qoz-vfs/src/snapshot.hpp"

namespace qoz::testing {

// Keeps bytes and use counts apart: blobs_ maps a digest to its content, refs_ counts the puts not
// yet released. A released blob leaves refs_ but not blobs_, so held() can be lower than count().
class MemBlobStore : public BlobStore {
 public:
  obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) override {
    std::lock_guard g(mu_);
    // Fails before anything is stored or counted, so a refused put needs no release.
    if (fail_puts) return obrix::unexpected(BlobStoreFailure{"disk full"});
    Digest d = blake3_hash(bytes);
    // Equal content keeps its first copy, but each put still raises the count: two puts need two
    // releases.
    blobs_.try_emplace(d, std::string(bytes));
    ++puts;
    ++refs_[d];
    return d;
  }
  // Counts the puts still needed, as the run's store does; the bytes stay
  // readable.
  void release(const Digest& key) override {
    std::lock_guard g(mu_);
    auto it = refs_.find(key);
    if (it == refs_.end()) throw std::logic_error("release of a blob never put: " + key.hex());
    if (--it->second == 0) refs_.erase(it);
  }
  // The distinct blobs some put still needs.
  std::size_t held() {
    std::lock_guard g(mu_);
    return refs_.size();
  }
  obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t max_len) override {
    std::lock_guard g(mu_);
    auto it = blobs_.find(key);
    if (it == blobs_.end()) return obrix::unexpected(BlobStoreFailure{"blob " + key.hex() + " is missing"});
    // The limit is inclusive: a 5-byte blob can be read with max_len 5.
    if (it->second.size() > max_len) return obrix::unexpected(BlobStoreFailure{"blob too long"});
    return it->second;
  }
  // Drops the bytes but not the count, so reads fail as missing while held() still includes the
  // blob.
  void forget(const Digest& d) {
    std::lock_guard g(mu_);
    blobs_.erase(d);
  }
  std::size_t count() {
    std::lock_guard g(mu_);
    return blobs_.size();
  }
  bool fail_puts = false;
  int puts = 0;

 private:
  std::mutex mu_;
  std::map<Digest, std::string> blobs_;
  std::map<Digest, int> refs_;
};

// Returns fixed bytes with fixed stamps; counts its loads.
class FakeSource : public LazyContentSource {
 public:
  // Both stamps start equal, which reads as a file that did not change during the load; a test
  // moves one of them to simulate a change.
  FakeSource(std::string bytes, FileStamp stamp) : bytes_(std::move(bytes)), before_(stamp), after_(stamp) {}
  obrix::Result<CapturedContent, std::string> load(const FileStamp&) const override {
    // Counted before the delay and the error, so failed loads count too.
    ++calls;
    if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (!error.empty()) return obrix::unexpected(error);
    return CapturedContent{before_, after_, bytes_};
  }
  std::string bytes_;
  FileStamp before_, after_;
  std::string error;
  int delay_ms = 0;
  mutable std::atomic<int> calls{0};
};

inline FileStamp stamp(NodeKind kind, std::uint64_t size, std::uint32_t mode = 0644, std::uint64_t ino = 1) {
  FileStamp s;
  s.kind = kind;
  // A directory's size is 0 whatever the caller passes.
  s.size = kind == NodeKind::Directory ? 0 : size;
  s.mode = mode;
  s.mtime_ns = 1700000000000000000LL;
  s.ctime_ns = 1700000000000000001LL;
  s.file_id = PlatformFileId{42, ino};
  return s;
}

// Builds snapshots from a compact description.
struct Workspace {
  std::shared_ptr<MemBlobStore> blobs = std::make_shared<MemBlobStore>();
  // Must be declared after blobs: members are initialized in declaration order, and the builder
  // takes that pointer.
  SnapshotBuilder builder{blobs, stamp(NodeKind::Directory, 0, 0755, 1)};
  std::map<std::string, std::shared_ptr<FakeSource>> sources;
  std::uint64_t next_ino = 2;

  Workspace& dir(const std::string& p, std::uint32_t mode = 0755) {
    auto r = builder.insert_directory(normalize_virtual_path(p).value(), stamp(NodeKind::Directory, 0, mode, next_ino++));
    if (!r) throw std::runtime_error(r.error().display());
    return *this;
  }
  Workspace& file(const std::string& p, const std::string& bytes, std::uint32_t mode = 0644,
                  NodeKind kind = NodeKind::File) {
    auto st = stamp(kind, bytes.size(), mode, next_ino++);
    auto src = std::make_shared<FakeSource>(bytes, st);
    // Keyed by the text as given, not by the normalized path.
    sources[p] = src;
    auto r = builder.insert_node(normalize_virtual_path(p).value(), lazy_file_node(st, src));
    if (!r) throw std::runtime_error(r.error().display());
    return *this;
  }
  // Moves the builder out, so a workspace is sealed once, after its last dir() or file().
  SharedSnapshot seal() { return seal_snapshot(std::move(builder)).value(); }
};

inline VPath P(std::string_view s) { return normalize_virtual_path(s).value(); }

// v as eight little-endian bytes.
inline std::string u64le(std::uint64_t v) {
  std::string s(8, '\0');
  // Lowest byte first: 0x0102 gives 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The canonical encoding of a node state.
inline std::string enc(const NodeState& s) {
  obrix::ByteWriter w;
  encode_node_state(w, s);
  return std::string(w.view());
}

}  // namespace qoz::testing
