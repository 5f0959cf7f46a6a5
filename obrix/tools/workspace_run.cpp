// The workspace mode of obrix-run. The directory is captured once (kinds,
// sizes and modes; contents read when first needed), changes stay in the
// virtual file system and are discarded; --diff lists them on stderr.
#include "obrix/tools/workspace_run.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "obrix/src/run/exception_export.hpp"
#include "obrix/src/run/run.hpp"
#include "qoz-obrix/src/lib.hpp"
#include "qoz-vfs/src/diff.hpp"
#include "qoz-vfs/src/growing_content.hpp"
#include "qoz-vfs/src/snapshot.hpp"

namespace obrix_tool {

namespace {

using namespace qoz;

// The contents the run wrote or loaded, in memory. Every write stores a new
// blob, so a program rewriting one file would otherwise keep each superseded
// version until the run ends: between OS calls, once the store has grown
// enough, the blobs nothing refers to any more are dropped.
class MemoryBlobs : public BlobStore {
 public:
  obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) override {
    std::lock_guard g(mu_);
    Digest d = blake3_hash(bytes);
    if (blobs_.try_emplace(d, std::string(bytes)).second) bytes_ += bytes.size();
    return d;
  }
  obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t max_len) override {
    std::lock_guard g(mu_);
    auto it = blobs_.find(key);
    if (it == blobs_.end() || it->second.size() > max_len) return obrix::unexpected(BlobStoreFailure{"blob unavailable"});
    return it->second;
  }

  // Keeps only the blobs that a visible or moved overlay node or a loaded
  // snapshot file refers to. Runs when the store has doubled since the last
  // sweep (and grown by at least kSweepSlack), so its cost stays in
  // proportion to the bytes stored.
  void sweep_if_due(const Vfs& vfs) {
    // Most calls find nothing due: they skip the lock.
    if (bytes_.load(std::memory_order_relaxed) < 2 * kept_bytes_.load(std::memory_order_relaxed) + kSweepSlack)
      return;
    std::lock_guard g(mu_);
    if (bytes_ < 2 * kept_bytes_ + kSweepSlack) return;
    std::set<Digest> live;
    auto keep = [&live](const SharedNode& node) {
      if (!node) return;
      if (const auto* d = std::get_if<Digest>(&node->content)) live.insert(*d);
      if (const auto* cell = std::get_if<std::shared_ptr<LazyContentCell>>(&node->content))
        if (auto d = (*cell)->loaded_digest()) live.insert(*d);
      if (const auto* g = std::get_if<std::shared_ptr<GrowingContent>>(&node->content))
        if (auto d = (*g)->stored_digest()) live.insert(*d);
    };
    for (const auto& [path, node] : vfs.snapshot()->nodes()) keep(node);
    for (const VPath& path : vfs.overlay_paths())
      if (const OverlayEntry* e = vfs.overlay_entry(path); e != nullptr && !e->deleted) keep(e->node);
    for (auto it = blobs_.begin(); it != blobs_.end();) {
      if (live.count(it->first) != 0) {
        ++it;
        continue;
      }
      bytes_ -= it->second.size();
      it = blobs_.erase(it);
    }
    kept_bytes_ = bytes_.load();
  }

 private:
  static constexpr std::uint64_t kSweepSlack = std::uint64_t{1} << 20;
  std::mutex mu_;
  std::map<Digest, std::string> blobs_;
  std::atomic<std::uint64_t> bytes_ = 0;       // bytes of all stored blobs
  std::atomic<std::uint64_t> kept_bytes_ = 0;  // bytes left by the last sweep
};

FileStamp stamp_of(const struct stat& st) {
  FileStamp s;
  s.kind = S_ISDIR(st.st_mode) ? NodeKind::Directory : S_ISLNK(st.st_mode) ? NodeKind::Symlink : NodeKind::File;
  s.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  s.mode = st.st_mode & 07777;
  s.mtime_ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<__int128>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  s.file_id = PlatformFileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return s;
}

// A captured file read from the host on first use.
class HostFile : public LazyContentSource {
 public:
  HostFile(std::string path, FileStamp stamp) : path_(std::move(path)), stamp_(stamp) {}
  obrix::Result<CapturedContent, std::string> load(const FileStamp&) const override {
    if (stamp_.kind == NodeKind::Symlink) {
      std::string target(4096, '\0');
      ssize_t n = ::readlink(path_.c_str(), target.data(), target.size());
      if (n < 0) return obrix::unexpected(std::string("cannot read link"));
      target.resize(static_cast<std::size_t>(n));
      return CapturedContent{stamp_, stamp_, std::move(target)};
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) return obrix::unexpected(std::string("cannot read file"));
    std::stringstream ss;
    ss << in.rdbuf();
    return CapturedContent{stamp_, stamp_, ss.str()};
  }

 private:
  std::string path_;
  FileStamp stamp_;
};

bool capture(SnapshotBuilder& b, const std::string& host, const std::string& rel, std::string& error) {
  DIR* d = ::opendir(host.c_str());
  if (!d) {
    error = "cannot list " + host;
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  for (const std::string& n : names) {
    std::string hp = host + "/" + n, rp = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (::lstat(hp.c_str(), &st) != 0) continue;
    auto vp = normalize_virtual_path(rp);
    if (!vp.ok()) continue;  // names the workspace cannot hold are left out
    FileStamp s = stamp_of(st);
    if (s.kind == NodeKind::Directory) {
      if (!b.insert_directory(*vp, s).ok()) continue;
      if (!capture(b, hp, rp, error)) return false;
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      (void)b.insert_node(*vp, lazy_file_node(s, std::make_shared<HostFile>(hp, s)));
    }
  }
  return true;
}

}  // namespace

int run_in_workspace(obrix::CompiledProgram program, const obrix::HeapLimits& limits, obrix::PrintWriter& writer,
                     const WorkspaceOptions& options, std::string& failure) {
  using namespace obrix;
  struct stat root;
  if (::stat(options.dir.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
    failure = fmt::format("obrix-run: not a directory: {}\n", options.dir);
    return 2;
  }
  auto blobs = std::make_shared<MemoryBlobs>();
  SnapshotBuilder builder(blobs, stamp_of(root));
  std::string error;
  if (!capture(builder, options.dir, "", error)) {
    failure = "obrix-run: " + error + "\n";
    return 2;
  }
  auto sealed = seal_snapshot(std::move(builder));
  if (!sealed.ok()) {
    failure = "obrix-run: " + sealed.error().display() + "\n";
    return 2;
  }
  Vfs vfs(*sealed);
  ObrixConfig config = default_obrix_config("/workspace");
  config.script_name = program.script_name;
  config.max_os_calls = options.max_os_calls;
  config.max_read_bytes = options.max_read_bytes;
  config.max_write_bytes = options.max_write_bytes;
  config.max_io_call_bytes = options.max_io_call_bytes;
  config.max_path_bytes = options.max_path_bytes;
  config.max_directory_entries = options.max_directory_entries;
  OsCallContext context = OsCallContext::from_config(config);
  std::vector<ProtectedAccess> denied;

  RunProgress p = start_run(std::move(program), {}, limits, writer);
  int status = 0;
  while (true) {
    if (std::holds_alternative<progress::Complete>(p)) break;
    if (auto* e = std::get_if<progress::Error>(&p)) {
      failure = obrix::traceback_text(e->exception);
      status = 1;
      break;
    }
    if (auto* os = std::get_if<progress::OsCall>(&p)) {
      ProgramOsAnswer a = answer_program_os_call(os->call, vfs, config, context, denied);
      ExternalResult answer;
      if (auto* v = std::get_if<ObrixObject>(&a.v)) answer.emplace<external::Return>(external::Return{std::move(*v)});
      else if (auto* x = std::get_if<ObrixException>(&a.v)) answer = external::Error{std::move(*x)};
      else if (auto* l = std::get_if<LimitExceeded>(&a.v)) {
        failure = "obrix-run: " + l->to_string() + "\n";
        status = 1;
        break;
      } else {
        failure = "obrix-run: " + std::get<ProgramOsAnswer::EndRunVfs>(a.v).error.display() + "\n";
        status = 1;
        break;
      }
      blobs->sweep_if_due(vfs);
      RunSnapshot snap = std::move(os->snapshot);
      p = resume_run(std::move(snap), std::move(answer), writer);
      continue;
    }
    if (auto* nl = std::get_if<progress::NameLookup>(&p)) {
      RunSnapshot snap = std::move(nl->snapshot);
      std::string name = nl->name;
      p = resume_run(std::move(snap), external::NotFound{std::move(name)}, writer);
      continue;
    }
    if (auto* ec = std::get_if<progress::ExternalCall>(&p)) {
      RunSnapshot snap = std::move(ec->snapshot);
      std::string name = ec->function_name;
      p = resume_run(std::move(snap), external::NotFound{std::move(name)}, writer);
      continue;
    }
    failure = "obrix-run: host futures are not supported\n";
    status = 1;
    break;
  }
  if (options.diff) {
    auto d = compute_diff(vfs);
    if (d.ok()) {
      for (const auto& e : d->entries)
        std::fprintf(stderr, "%s %s\n", std::string(diff_kind_name(e.kind)).c_str(), e.path.text().c_str());
    } else {
      std::fprintf(stderr, "obrix-run: diff failed: %s\n", d.error().display().c_str());
    }
  }
  return status;
}

}  // namespace obrix_tool
