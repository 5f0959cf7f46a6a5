// The handlers of the 23 OS functions. Each checks in a fixed order: write
// budgets (writes only), path limit and mapping, protected patterns, then the
// Vfs; read budgets are taken from the node's recorded size before its
// content is loaded. The first failing check decides the outcome, and a
// counter charged before a later failure stays charged.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

#include "obrix-types/src/format.hpp"
#include "obrix-types/src/utf8.hpp"
#include "qoz-obrix/src/lib.hpp"
#include "qoz-vfs/src/growing_content.hpp"

namespace qoz {

namespace {

using obrix::ExcType;
using obrix::ObrixException;
using obrix::ObrixObject;
using obrix::OsCall;
using obrix::OsFunction;
namespace args = obrix::os_args;

constexpr std::uint64_t kIntMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

OsCallOutcome returned_bool(bool b) { return OsCallOutcome::returned(ObrixObject::boolean(b)); }
OsCallOutcome returned_none() { return OsCallOutcome::returned(ObrixObject::none()); }
OsCallOutcome returned_count(std::uint64_t n) {
  return OsCallOutcome::returned(ObrixObject::integer(static_cast<std::int64_t>(n > kIntMax ? kIntMax : n)));
}

OsCallOutcome raise_errno(ExcType type, int code, std::string_view what, std::string_view path) {
  std::string msg = fmt::format("[Errno {}] {}: ", code, what);
  obrix::format_str_repr(msg, path);
  return OsCallOutcome::raised(ObrixException(type, std::move(msg)));
}
OsCallOutcome is_a_directory(std::string_view path) {
  return raise_errno(ExcType::IsADirectoryError, 21, "Is a directory", path);
}
// A directory deeper than the next snapshot accepts: what Linux says of a
// path too long to create.
OsCallOutcome too_deep(std::string_view path) {
  return raise_errno(ExcType::OSError, 36, "File name too long", path);
}
std::uint64_t depth_of(const VPath& path) {
  if (path.is_root()) return 0;
  std::string_view t = path.view();
  return static_cast<std::uint64_t>(std::count(t.begin(), t.end(), '/')) + 1;
}
OsCallOutcome permission_denied(std::string_view path) {
  return OsCallOutcome::raised(permission_denied_message(path));
}

// Everything one call works with.
struct Call {
  const OsCall& call;
  Vfs& vfs;
  const ObrixConfig& config;
  OsCallContext& ctx;

  // The budget failure of reading a file of `size` bytes, or none after
  // charging it to the run.
  std::optional<OsCallOutcome> charge_read(std::uint64_t size) {
    if (size > ctx.max_io_call_bytes)
      return OsCallOutcome::budget({LimitKind::ReadCallBytes, ctx.max_io_call_bytes, size});
    std::uint64_t total = saturating_add(ctx.read_bytes, size);
    if (total > ctx.max_read_bytes) return OsCallOutcome::budget({LimitKind::ReadBytes, ctx.max_read_bytes, total});
    ctx.read_bytes = total;
    return std::nullopt;
  }

  // The first access kind a protected pattern guards at `path`. A program
  // working on one file asks about the same path call after call, so the
  // kinds last found unguarded there are remembered.
  std::optional<OsCallOutcome> guard(const VPath& path, std::initializer_list<AccessKind> kinds) {
    if (ctx.unguarded_path != path.view()) {
      ctx.unguarded_path.assign(path.view());
      ctx.unguarded_kinds = 0;
    }
    for (AccessKind k : kinds) {
      const std::uint16_t bit = access_bit(k);
      if ((ctx.unguarded_kinds & bit) != 0) continue;
      if (auto hit = match_protected(config.protected_patterns, path, k)) return OsCallOutcome::denied(std::move(*hit));
      ctx.unguarded_kinds |= bit;
    }
    return std::nullopt;
  }

  // prepare_os_path for `function` (second: the second path of a call). A
  // program working on one file names it call after call, so the last text
  // mapped and its path are remembered: mapping is a function of the text
  // and the root alone.
  obrix::Result<VPath, OsCallOutcome> prepare(OsFunction function, std::string_view text, bool second = false) {
    if (remembered(text)) return *ctx.mapped_path;
    auto path = prepare_os_path(function, text, second, config);
    if (path) {
      ctx.mapped_text.assign(text);
      ctx.mapped_root.assign(config.root);
      ctx.mapped_path = *path;
    }
    return path;
  }

  bool remembered(std::string_view text) const {
    return ctx.mapped_path && text.size() <= config.max_path_bytes && ctx.mapped_text == text &&
           ctx.mapped_root == config.root;
  }
  // prepare() for a handler that only reads the path: the remembered one,
  // valid until the next prepare.
  obrix::Result<const VPath*, OsCallOutcome> prepare_ref(OsFunction function, std::string_view text) {
    if (!remembered(text)) {
      auto path = prepare(function, text);
      if (!path) return obrix::unexpected(std::move(path).error());
    }
    return &*ctx.mapped_path;
  }

  std::optional<OsCallOutcome> charge_write(std::uint64_t size) {
    if (size > ctx.max_io_call_bytes)
      return OsCallOutcome::budget({LimitKind::WriteCallBytes, ctx.max_io_call_bytes, size});
    std::uint64_t total = saturating_add(ctx.write_bytes, size);
    if (total > ctx.max_write_bytes)
      return OsCallOutcome::budget({LimitKind::WriteBytes, ctx.max_write_bytes, total});
    ctx.write_bytes = total;
    return std::nullopt;
  }
};

ObrixObject path_value(const ObrixConfig& config, const VPath& path) {
  return ObrixObject(ObrixObject::Path{absolute_virtual_path(config.root, path)});
}

// ---- predicates: a path that names nothing is simply False ----

OsCallOutcome predicate(Call& c, std::string_view text) {
  if (text.size() > c.config.max_path_bytes)
    return OsCallOutcome::budget({LimitKind::PathBytes, c.config.max_path_bytes, text.size()});
  auto path = map_program_path(c.config.root, text);
  if (!path) return returned_bool(false);
  if (auto d = c.guard(*path, {AccessKind::Metadata})) return std::move(*d);
  auto st = c.vfs.metadata(*path);
  if (!st) {
    if (st.error().kind == VfsError::Kind::NotFound) return returned_bool(false);
    return os_error_from_vfs_error(std::move(st).error(), text);
  }
  switch (c.call.function()) {
    case OsFunction::PathIsFile: return returned_bool(st->kind == NodeKind::File);
    case OsFunction::PathIsDir: return returned_bool(st->kind == NodeKind::Directory);
    case OsFunction::PathIsSymlink: return returned_bool(st->kind == NodeKind::Symlink);
    default: return returned_bool(true);
  }
}

// ---- reads ----

// CPython's strict UTF-8 decoding, failing with its UnicodeDecodeError.
OsCallOutcome decode_text(std::string bytes) {
  auto bad = obrix::utf8::validate(bytes);
  if (!bad) return OsCallOutcome::returned(ObrixObject::checked_string(std::move(bytes)));
  std::size_t start = bad->start;
  std::size_t end;
  std::string_view reason;
  if (bad->problem == obrix::utf8::Utf8Problem::UnexpectedEnd) {
    end = bytes.size();
    reason = "unexpected end of data";
  } else {
    end = start + (bad->length == 0 ? 1 : bad->length);
    unsigned char lead = static_cast<unsigned char>(bytes[start]);
    reason = lead >= 0xC2 && lead <= 0xF4 ? "invalid continuation byte" : "invalid start byte";
  }
  auto byte = static_cast<std::uint8_t>(bytes[start]);
  ObrixException e(ExcType::UnicodeDecodeError,
                   obrix::unicode_decode_error_message("utf-8", byte, start, end, reason));
  if (auto data = obrix::UnicodeErrorData::new_decode("utf-8", bytes, start, end, reason))
    e.data.emplace(std::move(data));
  return OsCallOutcome::raised(std::move(e));
}

OsCallOutcome read(Call& c, std::string_view text, bool as_text) {
  auto path = c.prepare(c.call.function(), text);
  if (!path) return std::move(path).error();
  if (auto d = c.guard(*path, {AccessKind::Read})) return std::move(*d);
  auto st = c.vfs.metadata(*path);
  if (!st) return os_error_from_vfs_error(std::move(st).error(), text);
  if (st->kind == NodeKind::Directory) return is_a_directory(text);
  if (st->kind == NodeKind::Symlink) return permission_denied(text);
  if (auto over = c.charge_read(st->size)) return std::move(*over);
  auto bytes = c.vfs.read_file(*path);
  if (!bytes) return os_error_from_vfs_error(std::move(bytes).error(), text);
  if (as_text) return decode_text(std::move(*bytes));
  return OsCallOutcome::returned(ObrixObject::bytes(std::move(*bytes)));
}

// ---- writes ----

// A file's size as it stands, without working out the digest of content
// being appended to.
std::uint64_t current_size(const SnapshotNode& node) {
  if (const auto* g = std::get_if<std::shared_ptr<GrowingContent>>(&node.content)) return (*g)->size();
  return node.state.size;
}

OsCallOutcome write(Call& c, std::string_view text, std::string_view data, bool append, bool is_text) {
  if (auto over = c.charge_write(data.size())) return std::move(*over);
  auto prepared = c.prepare_ref(c.call.function(), text);
  if (!prepared) return std::move(prepared).error();
  const VPath& path = **prepared;
  if (auto d = c.guard(path, {AccessKind::Create, AccessKind::Write})) return std::move(*d);
  obrix::Result<void, VfsError> done;
  if (append) {
    // An append reads the file it extends: the existing size is charged to
    // the read budgets as a read of the file would be, before any work.
    // Looked up without recording, so a run of appends stays one run.
    if (auto v = c.vfs.lookup(path); v && v->node->kind() == NodeKind::File)
      if (auto over = c.charge_read(current_size(*v->node))) return std::move(*over);
  }
  if (!append) {
    done = c.vfs.write_file(path, data);
  } else if (c.vfs.extend_appending(path, data)) {
    // A file already being appended to: the same observation and append.
  } else {
    auto st = c.vfs.metadata(path);
    if (!st) {
      if (st.error().kind != VfsError::Kind::NotFound) return os_error_from_vfs_error(std::move(st).error(), text);
      done = c.vfs.write_file(path, data);
    } else {
      if (st->kind == NodeKind::Directory) return is_a_directory(text);
      if (st->kind == NodeKind::Symlink) return permission_denied(text);
      done = c.vfs.append_file(path, data);
    }
  }
  if (!done) return os_error_from_vfs_error(std::move(done).error(), text);
  return returned_count(is_text ? obrix::utf8::count_code_points(data) : data.size());
}

// ---- open ----

OsCallOutcome open_file(Call& c, const args::Open& a) {
  using obrix::FileModeKind;
  auto path = c.prepare(OsFunction::Open, a.path);
  if (!path) return std::move(path).error();
  std::optional<OsCallOutcome> denied;
  switch (a.mode.kind) {
    case FileModeKind::Read: denied = c.guard(*path, {AccessKind::Read}); break;
    case FileModeKind::Write:
    case FileModeKind::Append: denied = c.guard(*path, {AccessKind::Create, AccessKind::Write}); break;
    default: denied = c.guard(*path, {AccessKind::Read, AccessKind::Create, AccessKind::Write}); break;
  }
  if (denied) return std::move(*denied);

  if (a.mode.kind == FileModeKind::Write || a.mode.kind == FileModeKind::WritePlus) {
    if (auto done = c.vfs.write_file(*path, {}); !done) return os_error_from_vfs_error(std::move(done).error(), a.path);
  } else {
    bool appending = a.mode.kind == FileModeKind::Append || a.mode.kind == FileModeKind::AppendPlus;
    auto st = c.vfs.metadata(*path);
    if (!st) {
      if (!appending || st.error().kind != VfsError::Kind::NotFound)
        return os_error_from_vfs_error(std::move(st).error(), a.path);
      if (auto done = c.vfs.write_file(*path, {}); !done)
        return os_error_from_vfs_error(std::move(done).error(), a.path);
    } else if (st->kind == NodeKind::Directory) {
      return is_a_directory(a.path);
    } else if (st->kind == NodeKind::Symlink) {
      return permission_denied(a.path);
    }
  }
  return OsCallOutcome::returned(
      ObrixObject(ObrixObject::FileHandle{absolute_virtual_path(c.config.root, *path), a.mode, 0}));
}

// ---- directories ----

OsCallOutcome mkdir(Call& c, const args::Mkdir& a) {
  auto target = prepare_os_path(OsFunction::PathMkdir, a.path, false, c.config);
  if (!target) return std::move(target).error();
  if (auto d = c.guard(*target, {AccessKind::Create, AccessKind::Write})) return std::move(*d);
  // Refused before any ancestor is looked at, so the work of one call stays
  // within the depth a snapshot holds.
  if (depth_of(*target) > c.config.max_directory_depth) return too_deep(a.path);
  if (a.parents) {
    for (auto p = target->parent(); p && !p->is_root(); p = p->parent())
      if (auto d = c.guard(*p, {AccessKind::Create, AccessKind::Write})) return std::move(*d);
  }

  auto st = c.vfs.metadata(*target);
  if (st) {
    if (a.exist_ok && st->kind == NodeKind::Directory) return returned_none();
    return raise_errno(ExcType::FileExistsError, 17, "File exists", a.path);
  }
  if (st.error().kind != VfsError::Kind::NotFound) return os_error_from_vfs_error(std::move(st).error(), a.path);

  if (!a.parents) {
    if (auto done = c.vfs.create_dir(*target); !done) return os_error_from_vfs_error(std::move(done).error(), a.path);
    return returned_none();
  }

  // The missing chain, innermost first, up to the first existing ancestor.
  std::vector<VPath> missing{*target};
  for (auto p = target->parent(); p; p = p->parent()) {
    auto ast = c.vfs.metadata(*p);
    if (ast) {
      if (ast->kind != NodeKind::Directory)
        return raise_errno(ExcType::NotADirectoryError, 20, "Not a directory", a.path);
      break;
    }
    if (ast.error().kind != VfsError::Kind::NotFound) return os_error_from_vfs_error(std::move(ast).error(), a.path);
    missing.push_back(*p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (auto done = c.vfs.create_dir(*it); !done) return os_error_from_vfs_error(std::move(done).error(), a.path);
  return returned_none();
}

OsCallOutcome remove(Call& c, std::string_view text, bool directory) {
  auto path = c.prepare(c.call.function(), text);
  if (!path) return std::move(path).error();
  if (auto d = c.guard(*path, {AccessKind::Delete})) return std::move(*d);
  auto done = directory ? c.vfs.remove_dir(*path) : c.vfs.remove_file(*path);
  if (!done) return os_error_from_vfs_error(std::move(done).error(), text);
  return returned_none();
}

OsCallOutcome rename(Call& c, const args::Rename& a) {
  auto from = prepare_os_path(OsFunction::PathRename, a.src, false, c.config);
  if (!from) return std::move(from).error();
  if (auto d = c.guard(*from, {AccessKind::RenameFrom})) return std::move(*d);
  auto to = prepare_os_path(OsFunction::PathRename, a.dst, true, c.config);
  if (!to) return std::move(to).error();
  if (auto d = c.guard(*to, {AccessKind::RenameTo})) return std::move(*d);
  // A directory moved deeper must keep its deepest directory within the
  // depth a snapshot holds.
  if (const std::uint64_t from_depth = depth_of(*from), to_depth = depth_of(*to); to_depth > from_depth) {
    const std::uint64_t height = c.vfs.directory_height(*from);
    if (height > 0 && to_depth + height - 1 > c.config.max_directory_depth) return too_deep(a.src);
  }
  if (auto done = c.vfs.rename(*from, *to); !done) return os_error_from_vfs_error(std::move(done).error(), a.src);
  return returned_none();
}

OsCallOutcome iterdir(Call& c, std::string_view text) {
  auto path = prepare_os_path(OsFunction::PathIterdir, text, false, c.config);
  if (!path) return std::move(path).error();
  if (auto d = c.guard(*path, {AccessKind::List})) return std::move(*d);
  auto children = c.vfs.read_dir(*path);
  if (!children) return os_error_from_vfs_error(std::move(children).error(), text);
  // Hidden children count too: the program listed them.
  std::uint64_t total = saturating_add(c.ctx.directory_entries, children->size());
  if (total > c.ctx.max_directory_entries)
    return OsCallOutcome::budget({LimitKind::DirectoryEntries, c.ctx.max_directory_entries, total});
  c.ctx.directory_entries = total;
  std::vector<ObrixObject> items;
  items.reserve(children->size());
  for (const VPath& child : *children) {
    if (match_protected(c.config.protected_patterns, child, AccessKind::Metadata)) continue;
    items.push_back(path_value(c.config, child));
  }
  return OsCallOutcome::returned(ObrixObject::list(std::move(items)));
}

// ---- stat ----

std::uint32_t type_bits(NodeKind kind) {
  switch (kind) {
    case NodeKind::File: return 0100000;
    case NodeKind::Directory: return 0040000;
    case NodeKind::Symlink: return 0120000;
  }
  return 0;
}

// The host modification time of a node still as captured (moved or read,
// but not rewritten), in seconds; 0.0 for content of the run's own.
double captured_mtime(const Vfs& vfs, const VPath& path) {
  auto node = vfs.lookup(path);
  if (!node) return 0.0;
  const auto* stamp = std::get_if<FileStamp>(&node->node->state.identity);
  if (!stamp) return 0.0;
  __int128 ns = stamp->mtime_ns;
  if (ns < 0 || ns > static_cast<__int128>(UINT64_MAX)) return 0.0;
  auto u = static_cast<std::uint64_t>(ns);
  return static_cast<double>(u / 1'000'000'000u) + static_cast<double>(u % 1'000'000'000u) / 1e9;
}

OsCallOutcome stat(Call& c, std::string_view text) {
  auto path = c.prepare(OsFunction::PathStat, text);
  if (!path) return std::move(path).error();
  if (auto d = c.guard(*path, {AccessKind::Metadata})) return std::move(*d);
  auto st = c.vfs.metadata(*path);
  if (!st) return os_error_from_vfs_error(std::move(st).error(), text);
  std::uint64_t mode = st->mode;
  // A mode without file-type bits gets its kind's, whatever else it holds
  // (setgid and sticky directories included).
  if ((mode & 0170000) == 0) mode |= type_bits(st->kind);
  std::uint64_t nlink = st->kind == NodeKind::Directory ? 2 : 1;
  std::uint64_t size = 0;
  if (st->kind == NodeKind::File) size = st->size > kIntMax ? kIntMax : st->size;
  if (st->kind == NodeKind::Directory) size = 4096;
  double t = captured_mtime(c.vfs, *path);
  return OsCallOutcome::returned(obrix::stat_result_object(mode, nlink, size, t, t, t));
}

OsCallOutcome absolute(Call& c, std::string_view text) {
  auto path = c.prepare(c.call.function(), text);
  if (!path) return std::move(path).error();
  return OsCallOutcome::returned(path_value(c.config, *path));
}

// ---- environment and clock ----

OsCallOutcome get_env(Call& c, const args::Getenv& a) {
  auto it = c.config.environment.find(a.key);
  if (it != c.config.environment.end()) return OsCallOutcome::returned(ObrixObject::string(it->second));
  return OsCallOutcome::returned(a.default_value);
}

OsCallOutcome environment(Call& c) {
  ObrixObject::Dict d;
  d.pairs.reserve(c.config.environment.size());
  for (const auto& [k, v] : c.config.environment) d.pairs.emplace_back(ObrixObject::string(k), ObrixObject::string(v));
  return OsCallOutcome::returned(ObrixObject(std::move(d)));
}

OsCallOutcome no_clock(const OsCall& call) {
  std::string msg = "'";
  msg.append(call.name());
  msg.append("' is not supported in this environment");
  return OsCallOutcome::raised(ObrixException(ExcType::RuntimeError, std::move(msg)));
}

}  // namespace

OsCallOutcome service_os_call(const OsCall& call, Vfs& vfs, const ObrixConfig& config, OsCallContext& context) {
  Call c{call, vfs, config, context};
  auto path_arg = [&]() -> std::string_view { return call.args_as<args::PathOnly>().path; };
  switch (call.function()) {
    case OsFunction::PathExists:
    case OsFunction::PathIsFile:
    case OsFunction::PathIsDir:
    case OsFunction::PathIsSymlink: return predicate(c, path_arg());
    case OsFunction::PathReadText: return read(c, path_arg(), true);
    case OsFunction::PathReadBytes: return read(c, path_arg(), false);
    case OsFunction::PathStat: return stat(c, path_arg());
    case OsFunction::PathIterdir: return iterdir(c, path_arg());
    case OsFunction::PathResolve:
    case OsFunction::PathAbsolute: return absolute(c, path_arg());
    case OsFunction::PathWriteText:
    case OsFunction::PathAppendText: {
      const auto& a = call.args_as<args::TextWrite>();
      return write(c, a.path, a.data, call.function() == OsFunction::PathAppendText, true);
    }
    case OsFunction::PathWriteBytes:
    case OsFunction::PathAppendBytes: {
      const auto& a = call.args_as<args::BytesWrite>();
      return write(c, a.path, a.data, call.function() == OsFunction::PathAppendBytes, false);
    }
    case OsFunction::Open: return open_file(c, call.args_as<args::Open>());
    case OsFunction::PathMkdir: return mkdir(c, call.args_as<args::Mkdir>());
    case OsFunction::PathUnlink: return remove(c, path_arg(), false);
    case OsFunction::PathRmdir: return remove(c, path_arg(), true);
    case OsFunction::PathRename: return rename(c, call.args_as<args::Rename>());
    case OsFunction::OsGetenv: return get_env(c, call.args_as<args::Getenv>());
    case OsFunction::OsEnviron: return environment(c);
    case OsFunction::DateToday:
    case OsFunction::DateTimeNow: return no_clock(call);
  }
  throw obrix::InternalError("service_os_call - unknown OS function");
}

}  // namespace qoz
