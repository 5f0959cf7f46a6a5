// The workspace mode of obrix-run. The directory is captured once (kinds,
// sizes and modes; contents read when first needed), changes stay in the
// virtual file system and are discarded; --diff lists them on stderr.
#include "obrix/tools/workspace_run.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "obrix/src/run/exception_export.hpp"
#include "obrix/src/run/run.hpp"
#include "qoz-obrix/src/lib.hpp"
#include "qoz-vfs/src/diff.hpp"
#include "qoz-vfs/src/snapshot.hpp"

namespace obrix_tool {

namespace {

using namespace qoz;

class MemoryBlobs : public BlobStore {
 public:
  obrix::Result<Digest, BlobStoreFailure> put_blob(std::string_view bytes) override {
    std::lock_guard g(mu_);
    Digest d = blake3_hash(bytes);
    blobs_.try_emplace(d, std::string(bytes));
    return d;
  }
  obrix::Result<std::string, BlobStoreFailure> read_blob(const Digest& key, std::uint64_t max_len) override {
    std::lock_guard g(mu_);
    auto it = blobs_.find(key);
    if (it == blobs_.end() || it->second.size() > max_len) return obrix::unexpected(BlobStoreFailure{"blob unavailable"});
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<Digest, std::string> blobs_;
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
      if (auto* v = std::get_if<ObrixObject>(&a.v)) answer = external::Return{std::move(*v)};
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
