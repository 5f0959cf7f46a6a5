// Path values. Pure operations work on the text alone;
// everything that touches the file system is an OS-call request.
#include "obrix/src/types/files/path.hpp"

#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

std::string normalize_pure_path(std::string_view p) {
  std::string out;
  std::size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    std::size_t n = 0;
    while (n < p.size() && p[n] == '/') ++n;
    out = n == 2 ? "//" : "/";
    i = n;
  }
  const std::size_t root = out.size();
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (out.size() > root) out.push_back('/');
      out.append(part);
    }
    i = j + 1;
  }
  if (out.empty()) return ".";
  return out;
}

namespace {

const std::string& text_of(VM& vm, HeapId id) { return heap_get<HeapKind::Path>(vm.heap.get(id)).text; }

Value new_path(VM& vm, std::string text) {
  return vm.heap.allocate_value(make_heap_data<HeapKind::Path>(PathData{normalize_pure_path(text), 0}));
}

std::string_view name_of(std::string_view t) {
  if (t == "." || t == "/" || t == "//") return "";
  std::size_t i = t.rfind('/');
  return i == std::string_view::npos ? t : t.substr(i + 1);
}
std::string_view suffix_of(std::string_view name) {
  std::size_t i = name.rfind('.');
  if (i == std::string_view::npos || i == 0 || i + 1 == name.size()) return "";
  return name.substr(i);
}
std::string_view stem_of(std::string_view name) {
  std::string_view s = suffix_of(name);
  return name.substr(0, name.size() - s.size());
}
std::string parent_of(std::string_view t) {
  if (t == "." || t == "/" || t == "//") return std::string(t);
  std::size_t i = t.rfind('/');
  if (i == std::string_view::npos) return ".";
  if (i == 0) return "/";
  if (i == 1 && t[0] == '/' && t[1] == '/') return "//";
  return std::string(t.substr(0, i));
}

Result<std::string_view, ExecError> str_arg(VM& vm, const Value& v, std::string_view what) {
  if (auto t = str_text(v, vm.heap, vm.interner)) return *t;
  return unexpected(exc_error(ExcType::TypeError, fmt::format("{} must be str, not {}", what, vm.type_name_of(v))));
}

Result<std::string, ExecError> with_name(std::string_view t, std::string_view name) {
  std::string_view own = name_of(t);
  if (own.empty()) return unexpected(exc_error(ExcType::ValueError, fmt::format("PosixPath('{}') has an empty name", t)));
  if (name.empty() || name == "." || name.find('/') != std::string_view::npos)
    return unexpected(exc_error(ExcType::ValueError, fmt::format("Invalid name '{}'", name)));
  return std::string(t.substr(0, t.size() - own.size())) + std::string(name);
}

Result<std::string, ExecError> fspath_text(VM& vm, const Value& v, std::string_view func) {
  if (auto t = str_text(v, vm.heap, vm.interner)) return std::string(*t);
  if (v.is_ref() && vm.heap.kind(v.heap_id()) == HeapKind::Path) return text_of(vm, v.heap_id());
  return unexpected(exc_error(ExcType::TypeError, fmt::format("{}: path should be string, bytes or os.PathLike, not {}",
                                                              func, vm.type_name_of(v))));
}

CallOutcome request(OsCall c) { return CallResult::os_call(std::move(c)); }

}  // namespace

std::optional<Value> path_getattr(VM& vm, const Value& obj, std::string_view name) {
  if (!obj.is_ref() || vm.heap.kind(obj.heap_id()) != HeapKind::Path) return std::nullopt;
  const std::string t = text_of(vm, obj.heap_id());
  std::string_view n = name_of(t);
  if (name == "name") return make_str(vm.heap, n);
  if (name == "suffix") return make_str(vm.heap, suffix_of(n));
  if (name == "stem") return make_str(vm.heap, stem_of(n));
  if (name == "parent") return new_path(vm, parent_of(t));
  if (name == "suffixes") {
    std::vector<Value> out;
    std::string_view rest = n;
    if (!rest.empty() && rest.back() != '.') {
      std::size_t first = rest.find('.', 1);
      if (first != std::string_view::npos && rest.size() > 1 && rest[0] == '.') first = rest.find('.', 1);
      while (first != std::string_view::npos) {
        std::size_t next = rest.find('.', first + 1);
        out.push_back(make_str(vm.heap, rest.substr(first, next == std::string_view::npos ? rest.size() - first : next - first)));
        first = next;
      }
    }
    return vm.heap.allocate_value(make_heap_data<HeapKind::List>(ListData{std::move(out), true}));
  }
  if (name == "parts") {
    std::vector<Value> out;
    std::string_view rest = t;
    if (t == ".") return vm.heap.alloc_tuple(std::move(out));
    if (rest.starts_with("//")) {
      out.push_back(make_str(vm.heap, "//"));
      rest.remove_prefix(2);
    } else if (rest.starts_with("/")) {
      out.push_back(make_str(vm.heap, "/"));
      rest.remove_prefix(1);
    }
    while (!rest.empty()) {
      std::size_t j = rest.find('/');
      out.push_back(make_str(vm.heap, rest.substr(0, j)));
      if (j == std::string_view::npos) break;
      rest.remove_prefix(j + 1);
    }
    return vm.heap.alloc_tuple(std::move(out));
  }
  return std::nullopt;
}

std::optional<CallOutcome> call_path_method(VM& vm, HeapId self, StringId name_id, CallArgs& args) {
  const std::string t = text_of(vm, self);
  const std::string_view name = vm.str(name_id);
  auto path_only = [&](OsFunction f, std::string_view m) -> CallOutcome {
    if (auto r = check_no_args(args, m); !r.ok()) return unexpected(std::move(r).error());
    return request(OsCall::path_call(f, t));
  };
  if (name == "exists") return path_only(OsFunction::PathExists, "exists");
  if (name == "is_file") return path_only(OsFunction::PathIsFile, "is_file");
  if (name == "is_dir") return path_only(OsFunction::PathIsDir, "is_dir");
  if (name == "is_symlink") return path_only(OsFunction::PathIsSymlink, "is_symlink");
  if (name == "read_text") return path_only(OsFunction::PathReadText, "read_text");
  if (name == "read_bytes") return path_only(OsFunction::PathReadBytes, "read_bytes");
  if (name == "stat") return path_only(OsFunction::PathStat, "stat");
  if (name == "iterdir") return path_only(OsFunction::PathIterdir, "iterdir");
  if (name == "resolve") return path_only(OsFunction::PathResolve, "resolve");
  if (name == "absolute") return path_only(OsFunction::PathAbsolute, "absolute");
  if (name == "unlink") return path_only(OsFunction::PathUnlink, "unlink");
  if (name == "rmdir") return path_only(OsFunction::PathRmdir, "rmdir");
  if (name == "is_absolute") {
    if (auto r = check_no_args(args, "is_absolute"); !r.ok()) return CallOutcome(unexpected(std::move(r).error()));
    return CallOutcome(CallResult::of(Value::boolean(!t.empty() && t[0] == '/')));
  }
  auto one_arg = [&](std::string_view m, bool data) -> std::optional<ExecError> {
    const std::size_t n = args.pos_count();
    if (data && n == 0 && !args.has_kw())
      return exc_error(ExcType::TypeError, fmt::format("Path.{}() missing 1 required positional argument: 'data'", m));
    if (n == 1 && !args.has_kw()) return std::nullopt;
    args.clear();
    return exc_error(ExcType::TypeError, fmt::format("{}() takes exactly one argument ({} given)", m, n));
  };
  if (name == "write_text" || name == "append_text" || name == "write_bytes" || name == "append_bytes") {
    const bool text = name == "write_text" || name == "append_text";
    const bool append = name == "append_text" || name == "append_bytes";
    if (auto e = one_arg(name, true)) return CallOutcome(unexpected(std::move(*e)));
    Value data = args.take_pos(0);
    args.clear();
    std::optional<std::string> d;
    if (text) {
      if (auto t = str_text(data, vm.heap, vm.interner)) d = std::string(*t);
      else if (data.is_ref() && vm.heap.kind(data.heap_id()) == HeapKind::Path) d = text_of(vm, data.heap_id());
    } else if (auto by = bytes_data(data, vm.heap, vm.interner)) {
      d = std::string(*by);
    }
    if (!d) {
      std::string tn = vm.type_name_of(data);
      vm.heap.drop_value(data);
      return CallOutcome(unexpected(exc_error(
          ExcType::TypeError, text ? fmt::format("data must be str, not {}", tn)
                                   : fmt::format("memoryview: a bytes-like object is required, not '{}'", tn))));
    }
    vm.heap.drop_value(data);
    return request(text ? OsCall::text_write(append, t, std::move(*d)) : OsCall::bytes_write(append, t, std::move(*d)));
  }
  if (name == "mkdir") {
    static constexpr std::string_view kParams[] = {"mode", "parents", "exist_ok"};
    Value slots[3] = {Value::undefined(), Value::undefined(), Value::undefined()};
    struct Release {
      VM& vm;
      Value* s;
      ~Release() {
        for (int i = 0; i < 3; ++i) vm.heap.drop_value(s[i]);
      }
    } release{vm, slots};
    if (args.pos_count() > 3) {
      std::size_t n = args.pos_count();
      args.clear();
      return CallOutcome(unexpected(exc_error(
          ExcType::TypeError, fmt::format("Path.mkdir() takes at most 3 arguments ({} given)", n))));
    }
    for (std::size_t i = 0; i < args.pos_count(); ++i) slots[i] = args.take_pos(i);
    for (KwArg& kw : args.kw()) {
      std::string_view k = kw_name_text(kw.name, vm.heap, vm.interner);
      std::size_t i = 0;
      while (i < 3 && kParams[i] != k) ++i;
      if (i == 3 || !slots[i].is_undefined()) {
        std::string msg = i == 3 ? fmt::format("Path.mkdir() got an unexpected keyword argument '{}'", k)
                                 : fmt::format("Path.mkdir() got multiple values for argument '{}'", k);
        args.clear();
        return CallOutcome(unexpected(exc_error(ExcType::TypeError, msg)));
      }
      slots[i] = kw.value;
      kw.value = Value::none();
    }
    args.clear();
    const Value& mode = slots[0];
    if (!mode.is_undefined() && mode.tag != ValueTag::Int && mode.tag != ValueTag::Bool) {
      if (big_int_of(mode, vm.heap, vm.interner))
        return CallOutcome(unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C long")));
      std::string tn = mode.is_none() ? "None" : vm.type_name_of(mode);
      return CallOutcome(
          unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer", tn))));
    }
    bool flags[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
      if (slots[i + 1].is_undefined()) continue;
      auto b = py_bool(slots[i + 1], vm.heap, vm.interner);
      if (!b.ok()) return CallOutcome(unexpected(std::move(b).error()));
      flags[i] = *b;
    }
    return request(OsCall::mkdir(t, flags[0], flags[1]));
  }
  if (name == "rename") {
    if (auto e = one_arg("rename", false)) return CallOutcome(unexpected(std::move(*e)));
    auto dst = fspath_text(vm, args.pos(0), "rename");
    args.clear();
    if (!dst.ok())
      return CallOutcome(unexpected(exc_error(ExcType::TypeError, "Path.rename() argument 'target' must be str or Path")));
    return request(OsCall::rename(t, *dst));
  }
  if (name == "with_suffix") {
    if (args.pos_count() != 1) {
      std::size_t n = args.pos_count();
      args.clear();
      return CallOutcome(unexpected(exact_arg_count_error(name, 1, n)));
    }
    auto s = str_arg(vm, args.pos(0), "argument");
    std::string suf = s.ok() ? std::string(*s) : std::string();
    args.clear();
    if (!s.ok()) return CallOutcome(unexpected(std::move(s).error()));
    if (!suf.empty() && (suf[0] != '.' || suf == "." || suf.find('/') != std::string::npos))
      return CallOutcome(unexpected(exc_error(ExcType::ValueError, fmt::format("Invalid suffix '{}'", suf))));
    std::string_view n = name_of(t);
    if (n.empty()) return CallOutcome(unexpected(exc_error(ExcType::ValueError, fmt::format("PosixPath('{}') has an empty name", t))));
    auto r = with_name(t, std::string(stem_of(n)) + suf);
    if (!r.ok()) return CallOutcome(unexpected(std::move(r).error()));
    return CallOutcome(CallResult::of(new_path(vm, *r)));
  }
  if (name == "with_name" || name == "with_stem") {
    if (args.pos_count() != 1) {
      std::size_t n = args.pos_count();
      args.clear();
      return CallOutcome(unexpected(exact_arg_count_error(name, 1, n)));
    }
    auto s = str_arg(vm, args.pos(0), "argument");
    std::string arg = s.ok() ? std::string(*s) : std::string();
    args.clear();
    if (!s.ok()) return CallOutcome(unexpected(std::move(s).error()));
    std::string_view own = name_of(t);
    if (own.empty()) return CallOutcome(unexpected(exc_error(ExcType::ValueError, fmt::format("PosixPath('{}') has an empty name", t))));
    if (name == "with_stem") {
      std::string_view suf = suffix_of(own);
      if (arg.empty() && !suf.empty())
        return CallOutcome(unexpected(exc_error(ExcType::ValueError, fmt::format("PosixPath('{}') has a non-empty suffix", t))));
      arg += suf;
    }
    auto r = with_name(t, arg);
    if (!r.ok()) return CallOutcome(unexpected(std::move(r).error()));
    return CallOutcome(CallResult::of(new_path(vm, *r)));
  }
  if (name == "joinpath") {
    std::string joined = t;
    for (std::size_t i = 0; i < args.pos_count(); ++i) {
      auto p = fspath_text(vm, args.pos(i), "joinpath");
      if (!p.ok()) {
        args.clear();
        return CallOutcome(unexpected(exc_error(ExcType::TypeError, fmt::format("argument should be a str or an os.PathLike object where __fspath__ returns a str, not '{}'", vm.type_name_of(args.pos(i))))));
      }
      if (!p->empty() && (*p)[0] == '/') joined = *p;
      else joined = joined + "/" + *p;
    }
    args.clear();
    return CallOutcome(CallResult::of(new_path(vm, joined)));
  }
  if (name == "as_posix") {
    if (auto r = check_no_args(args, "as_posix"); !r.ok()) return CallOutcome(unexpected(std::move(r).error()));
    return CallOutcome(CallResult::of(make_str(vm.heap, t)));
  }
  return std::nullopt;
}

}  // namespace obrix
