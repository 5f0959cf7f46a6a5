// Path mapping, the errno forms of Vfs failures and the caller's steps of the
// OS-call service; the per-function handlers live in os_service/.
#include "qoz-obrix/src/lib.hpp"

#include <fmt/format.h>

#include "obrix-types/src/format.hpp"

namespace qoz {

using obrix::ExcType;
using obrix::ObrixException;
using obrix::OsFunction;

// The counters and the remembered path fields keep their member defaults of zero and empty, so the
// first call of a run finds nothing cached and does its own mapping and pattern checks.
OsCallContext OsCallContext::from_config(const ObrixConfig& c) {
  OsCallContext x;
  x.max_os_calls = c.max_os_calls;
  x.max_read_bytes = c.max_read_bytes;
  x.max_write_bytes = c.max_write_bytes;
  x.max_io_call_bytes = c.max_io_call_bytes;
  x.max_directory_entries = c.max_directory_entries;
  x.max_program_bytes = c.max_program_bytes;
  x.max_recursion_depth = c.max_recursion_depth;
  x.max_memory_bytes = c.max_memory_bytes;
  x.max_path_bytes = c.max_path_bytes;
  x.max_duration = c.max_duration;
  return x;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

// For every kind but Normalize the second field is only a filler, so read `normalize_error` only
// after checking the kind.
PathRejection rejection(PathRejection::Kind k) { return PathRejection{k, VPathError::Empty}; }

// An empty remainder is the workspace root itself and not an error; map_program_path has already
// turned away an empty program text, so emptiness here comes from the root having been stripped.
obrix::Result<VPath, PathRejection> normalize_relative(std::string_view rel) {
  if (rel.empty()) return VPath::root();
  auto r = normalize_virtual_path(rel);
  if (!r) return obrix::unexpected(PathRejection{PathRejection::Kind::Normalize, r.error()});
  return std::move(*r);
}

}  // namespace

// Works on text alone and never consults the Vfs. With root "/work", "/work/a/../b" is kept as
// [work, b], rebuilt as "/work/b" and handed on as "b", while "/work/../etc" becomes "/etc" and is
// Outside.
obrix::Result<VPath, PathRejection> map_program_path(std::string_view root, std::string_view text) {
  if (text.empty()) return obrix::unexpected(rejection(PathRejection::Kind::Empty));
  if (text.find('\0') != std::string_view::npos) return obrix::unexpected(rejection(PathRejection::Kind::NulByte));
  // An already normal path below the root, as file objects name their files.
  if (root.size() > 1 && root[0] == '/' && text.size() > root.size() + 1 && text.compare(0, root.size(), root) == 0 &&
      text[root.size()] == '/' && is_normal_relative(root.substr(1)) && is_normal_relative(text.substr(root.size() + 1)))
    return normalize_relative(text.substr(root.size() + 1));
  // A private copy, because backslashes are rewritten as separators; `rest`, `seg` and `kept`
  // below are views into it, so it must stay unchanged until `n` is built.
  std::string t(text);
  for (char& c : t)
    if (c == '\\') c = '/';
  if (t[0] != '/') return normalize_relative(t);

  // Absolute: lexical normalisation, then the part below the root.
  std::vector<std::string_view> kept;
  std::string_view rest(t);
  while (!rest.empty()) {
    // Without a further slash `find` gives npos: `substr` then takes the whole remainder and
    // `rest` becomes empty, which ends the loop.
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // Climbing above "/" is refused instead of staying at "/", so "/../work/a" is Escapes
      // although a POSIX lookup would reach "/work/a".
      if (kept.empty()) return obrix::unexpected(rejection(PathRejection::Kind::Escapes));
      kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  // Rebuilt with one slash before each segment and none at the end, so "/work/" and "//work" both
  // compare equal to the root "/work".
  std::string n;
  for (auto seg : kept) {
    n.push_back('/');
    n.append(seg);
  }
  if (n.empty()) n.push_back('/');

  // The root "/" needs its own branch: the prefix test below looks for a slash right after the
  // root, and a rebuilt path never holds two in a row.
  if (root == "/") return normalize_relative(std::string_view(n).substr(1));
  if (n == root) return VPath::root();
  // The slash test keeps the match on a segment boundary: under "/work", the path "/workspace/a"
  // shares the prefix but is not below the root.
  if (n.size() > root.size() && n.compare(0, root.size(), root) == 0 && n[root.size()] == '/')
    return normalize_relative(std::string_view(n).substr(root.size() + 1));
  return obrix::unexpected(rejection(PathRejection::Kind::Outside));
}

// The root "/" is handled apart so that "a/b" becomes "/a/b" and not "//a/b".
std::string absolute_virtual_path(std::string_view root, const VPath& path) {
  if (path.is_root()) return std::string(root);
  std::string out;
  if (root == "/") {
    out.reserve(1 + path.text().size());
    out.push_back('/');
  } else {
    out.reserve(root.size() + 1 + path.text().size());
    out.append(root);
    out.push_back('/');
  }
  out.append(path.text());
  return out;
}

namespace {

// `second` matters only for a rename, where it selects dst over src; functions without a case of
// their own share the generic wording.
std::string_view nul_message(OsFunction f, bool second) {
  switch (f) {
    case OsFunction::PathStat: return "stat: embedded null character in path";
    case OsFunction::PathIterdir: return "scandir: embedded null character in path";
    case OsFunction::PathResolve: return "lstat: embedded null character in path";
    case OsFunction::PathMkdir: return "mkdir: embedded null character in path";
    case OsFunction::PathUnlink: return "unlink: embedded null character in path";
    case OsFunction::PathRmdir: return "rmdir: embedded null character in path";
    case OsFunction::PathRename:
      return second ? "rename: embedded null character in dst" : "rename: embedded null character in src";
    default: return "embedded null byte";
  }
}

// `format_str_repr` appends the path's repr to the message, giving for example "[Errno 2] No such
// file or directory: 'a.txt'".
ObrixException errno_exception(ExcType type, int code, std::string_view what, std::string_view path) {
  std::string msg = fmt::format("[Errno {}] {}: ", code, what);
  obrix::format_str_repr(msg, path);
  return ObrixException(type, std::move(msg));
}

}  // namespace

obrix::Result<VPath, OsCallOutcome> prepare_os_path(OsFunction function, std::string_view text, bool second,
                                                    const ObrixConfig& config) {
  // Checked before mapping, so the scan and copy there are bounded by the limit; a text of exactly
  // the limit passes.
  if (text.size() > config.max_path_bytes)
    return obrix::unexpected(OsCallOutcome::budget({LimitKind::PathBytes, config.max_path_bytes, text.size()}));
  auto mapped = map_program_path(config.root, text);
  if (mapped) return std::move(*mapped);
  if (mapped.error().kind == PathRejection::Kind::NulByte)
    return obrix::unexpected(
        OsCallOutcome::raised(ObrixException(ExcType::ValueError, std::string(nul_message(function, second)))));
  // Empty, Escapes, Outside and Normalize all end here with the same error, quoting the program's
  // own text.
  return obrix::unexpected(OsCallOutcome::raised(permission_denied_message(text)));
}

ObrixException permission_denied_message(std::string_view path) {
  return errno_exception(ExcType::PermissionError, 13, "Permission denied", path);
}

OsCallOutcome os_error_from_vfs_error(VfsError error, std::string_view p) {
  using K = VfsError::Kind;
  switch (error.kind) {
    case K::NotFound:
      return OsCallOutcome::raised(errno_exception(ExcType::FileNotFoundError, 2, "No such file or directory", p));
    case K::Exists: return OsCallOutcome::raised(errno_exception(ExcType::FileExistsError, 17, "File exists", p));
    case K::NotDirectory:
      return OsCallOutcome::raised(errno_exception(ExcType::NotADirectoryError, 20, "Not a directory", p));
    // The errno depends on what was found instead of a file: a directory gives 21, any other node
    // 13.
    case K::NotFile:
      if (error.node_kind == NodeKind::Directory)
        return OsCallOutcome::raised(errno_exception(ExcType::IsADirectoryError, 21, "Is a directory", p));
      return OsCallOutcome::raised(permission_denied_message(p));
    case K::NotSymlink:
    case K::RootImmutable: return OsCallOutcome::raised(permission_denied_message(p));
    case K::IsDirectory:
      return OsCallOutcome::raised(errno_exception(ExcType::IsADirectoryError, 21, "Is a directory", p));
    case K::DirectoryNotEmpty:
      return OsCallOutcome::raised(errno_exception(ExcType::OSError, 39, "Directory not empty", p));
    case K::RenameOverlap:
    case K::RenameTypeMismatch:
      return OsCallOutcome::raised(errno_exception(ExcType::OSError, 22, "Invalid argument", p));
    case K::Snapshot:
    case K::BlobStore:
    case K::Path:
    case K::InvalidDiff: break;
  }
  // Reached by the kinds that break out of the switch; answer_program_os_call turns this outcome
  // into EndRunVfs.
  return OsCallOutcome::vfs_failure(std::move(error));
}

// ---------------------------------------------------------------------------
// The caller's steps

ProgramOsAnswer answer_program_os_call(const obrix::OsCall& call, Vfs& vfs, const ObrixConfig& config,
                                       OsCallContext& context, std::vector<ProtectedAccess>& denied) {
  // The new count is stored only when it is within the limit. With a limit of 3, the fourth call
  // reports 4 while `os_calls` stays 3; saturation keeps a full counter from wrapping to zero.
  std::uint64_t count = saturating_add(context.os_calls, 1);
  if (count > context.max_os_calls) return {LimitExceeded{LimitKind::OsCalls, context.max_os_calls, count}};
  context.os_calls = count;

  // The lambda bounds the scope's lifetime: it is destroyed as soon as the service returns, before
  // the outcome is translated.
  OsCallOutcome out = [&] {
    OsCallScope scope(vfs);
    return service_os_call(call, vfs, config, context);
  }();

  // The indices follow the order of alternatives in OsCallOutcome::v, so reordering that variant
  // means changing these cases too; the matching index is also why `as` cannot give null here.
  switch (out.v.index()) {
    case 0: return {std::move(out.as<OsCallOutcome::Returned>()->value)};
    case 1: return {std::move(out.as<OsCallOutcome::Raised>()->exception)};
    case 2: {
      auto& access = out.as<OsCallOutcome::AccessDenied>()->access;
      context.denied_accesses = saturating_add(context.denied_accesses, 1);
      // Built before `access` is moved into `denied`, since it reads the path from it.
      ObrixException e = permission_denied_message(access.path);
      denied.push_back(std::move(access));
      return {std::move(e)};
    }
    case 3: return {out.as<OsCallOutcome::BudgetExceeded>()->limit};
    default: return {ProgramOsAnswer::EndRunVfs{std::move(out.as<OsCallOutcome::VfsFailure>()->error)}};
  }
}

}  // namespace qoz
