// Path values. Pure operations work on the text alone;
// everything that touches the file system is an OS-call request.
#include "obrix/src/types/files/path.hpp"

#include <fmt/format.h>

#include "obrix-types/src/text.hpp"
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/open.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/values/equality.hpp"

namespace obrix {

// ---- text operations -------------------------------------------------------------

std::string normalize_pure_path(std::string_view p) {
  // Works on its own copy in two stages: backslashes are rewritten first, so the later tests look
  // for one separator only, then the text is either returned almost as it is or rebuilt part by
  // part.
  std::string text(p);
  // A backslash separates like "/".
  for (char& c : text)
    if (c == '\\') c = '/';
  // The empty path is the current directory.
  if (text.empty()) return ".";
  // "/." also matches names such as "/a/.git" or "a/..", which need no change; they take the
  // slower loop and come out the same. A leading "./" has its own test because "./a" contains
  // neither "/." nor "//".
  const bool simple = text.find("/.") == std::string::npos && text.find("//") == std::string::npos &&
                      !text.starts_with("./");
  if (simple) {
    // One pop is enough, since "//" was ruled out above. The size test keeps the root "/" from
    // becoming empty.
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  }
  const bool absolute = text[0] == '/';
  std::string out;
  out.reserve(text.size());
  if (absolute) out.push_back('/');
  // Length of the fixed prefix: 1 for an absolute path, 0 otherwise. A separator goes in only once
  // something follows that prefix, so "//a/./b/" becomes "/a/b" and not "//a/b".
  const std::size_t root = out.size();
  std::size_t i = 0;
  // The bound includes text.size(), so a text ending in "/" has one last pass with an empty part,
  // which is skipped. After the final part i is size + 1 and the loop ends.
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string_view part(text.data() + i, j - i);
    if (!part.empty() && part != ".") {
      if (out.size() > root) out.push_back('/');
      out.append(part);
    }
    i = j + 1;
  }
  // Happens for relative texts made only of dropped parts, such as "./" or "././.".
  if (out.empty()) return ".";
  return out;
}

// Glues the texts with one "/" and leaves the tidying to normalize_pure_path, so "a" with "./b/"
// gives "a/b", and an empty segment gives the base back.
std::string path_join(std::string_view base, std::string_view segment) {
  if (!segment.empty() && segment[0] == '/') return normalize_pure_path(segment);
  // Such a base adds nothing to the result. Returning here also means back() below is never called
  // on an empty string.
  if (base.empty() || base == ".") return normalize_pure_path(segment);
  std::string joined(base);
  if (joined.back() != '/') joined.push_back('/');
  joined.append(segment);
  return normalize_pure_path(joined);
}

namespace {

// The final component: after the last "/", or the whole text.
std::string_view final_component(std::string_view t) {
  // Empty for the root "/", which is how the replacement functions below recognise a path without
  // a name.
  const std::size_t i = t.rfind('/');
  return i == std::string_view::npos ? t : t.substr(i + 1);
}

// Takes a final component, not a whole path, and returns a view into it: "a.tar.gz" gives ".gz". A
// dot in a directory name would be found too if a whole path were passed.
std::string_view suffix_of(std::string_view f) {
  const std::size_t last = f.rfind('.');
  if (last == std::string_view::npos) return {};
  // A leading dot with no other dot: ".profile", "." have no suffix.
  if (last == 0) return {};
  return f.substr(last);
}

// Cuts off exactly what suffix_of finds, so stem plus suffix is always the full component:
// "a.tar.gz" splits into "a.tar" and ".gz".
std::string_view stem_of(std::string_view f) { return f.substr(0, f.size() - suffix_of(f).size()); }

// The replacements return the new text, or the message of their ValueError.
using TextOrMessage = Result<std::string, std::string>;

// Checks the new name before the path, so an empty name is reported even when the path is "/". On
// success everything up to the last slash stays: "a/b.txt" with "c" gives "a/c". The stem and
// suffix versions end here as well.
TextOrMessage with_name_text(std::string_view t, std::string_view name) {
  if (name.empty()) return unexpected(std::string("Invalid name: empty string"));
  if (name.find('/') != std::string_view::npos)
    return unexpected(fmt::format("Invalid name: {} contains path separator", debug_quoted(name)));
  if (final_component(t).empty()) return unexpected(std::string("Path has no name"));
  const std::size_t slash = t.rfind('/');
  if (slash == std::string_view::npos) return std::string(name);
  if (slash == 0) return "/" + std::string(name);
  return std::string(t.substr(0, slash)) + "/" + std::string(name);
}

// Keeps only the last suffix: "a.tar.gz" with stem "b" becomes "b.gz". The stem is checked here
// although with_name_text repeats similar checks, because by then the suffix is attached and the
// message would speak of a name.
TextOrMessage with_stem_text(std::string_view t, std::string_view stem) {
  if (stem.empty()) return unexpected(std::string("Invalid stem: empty string"));
  if (stem.find('/') != std::string_view::npos)
    return unexpected(fmt::format("Invalid stem: {} contains path separator", debug_quoted(stem)));
  const std::string_view f = final_component(t);
  if (f.empty()) return unexpected(std::string("Path has no name"));
  return with_name_text(t, std::string(stem) + std::string(suffix_of(f)));
}

TextOrMessage with_suffix_text(std::string_view t, std::string_view suffix) {
  const std::string_view f = final_component(t);
  if (f.empty()) return unexpected(std::string("Path has no name"));
  // The dot may be left out by the caller: "gz" and ".gz" act alike. An empty suffix stays empty
  // and removes the present one, so "a.tar.gz" becomes "a.tar".
  std::string dotted(suffix);
  if (!dotted.empty() && dotted[0] != '.') dotted.insert(dotted.begin(), '.');
  // Tested after the dot was added, so the message quotes the dotted form.
  if (dotted.find('/') != std::string::npos)
    return unexpected(fmt::format("Invalid suffix: {} contains path separator", debug_quoted(dotted)));
  return with_name_text(t, std::string(stem_of(f)) + dotted);
}

// ---- values ------------------------------------------------------------------------

const std::string& text_of(VM& vm, HeapId id) { return heap_get<HeapKind::Path>(vm.heap.get(id)).text; }

// Stores the text as given. Callers must pass normal form, since path_div and path_join rely on a
// Path's text already having it.
Value new_path(VM& vm, std::string text) {
  return vm.heap.allocate_value(make_heap_data<HeapKind::Path>(PathData{std::move(text), 0}));
}

// The text of a str or a Path; nullopt for anything else.
std::optional<std::string_view> str_or_path_text(VM& vm, const Value& v) {
  if (auto t = str_text(v, vm.heap, vm.interner)) return t;
  if (v.is_ref() && vm.heap.kind(v.heap_id()) == HeapKind::Path) return std::string_view(text_of(vm, v.heap_id()));
  return std::nullopt;
}

// The view can point into the argument's own heap object, so callers must finish with it before
// they clear the arguments.
Result<std::string_view, ExecError> segment_text(VM& vm, const Value& v) {
  if (auto t = str_or_path_text(vm, v)) return *t;
  return unexpected(exc_error(ExcType::TypeError, fmt::format("expected str or Path, got {}",
                                                              value_type_name(v, vm.heap, vm.interner))));
}

CallOutcome request(OsCall c) { return CallResult::os_call(std::move(c)); }
CallOutcome fail(ExecError e) { return unexpected(std::move(e)); }

// with_name, with_stem, with_suffix: one str or Path argument.
CallOutcome replace_part(VM& vm, std::string_view method, const std::string& t, CallArgs& args,
                         TextOrMessage (*op)(std::string_view, std::string_view)) {
  // Shared frame of the three replacements: check the count, read the argument, let op build the
  // text. A wrong argument type is a TypeError, while a message from op becomes a ValueError.
  if (auto r = check_exact_args(args, method, 1); !r.ok()) {
    args.clear();
    return fail(std::move(r).error());
  }
  auto arg = segment_text(vm, args.pos(0));
  if (!arg.ok()) {
    args.clear();
    return fail(std::move(arg).error());
  }
  // Must run before args.clear(), because *arg may view text owned by the argument. The result r
  // owns its string and outlives the clear.
  TextOrMessage r = op(t, *arg);
  args.clear();
  if (!r.ok()) return fail(exc_error(ExcType::ValueError, std::move(r).error()));
  return CallResult::of(new_path(vm, normalize_pure_path(*r)));
}

CallOutcome join_path(VM& vm, HeapId self, const std::string& t, CallArgs& args) {
  if (args.has_kw()) {
    args.clear();
    return fail(no_keyword_arguments_error("joinpath"));
  }
  if (args.pos_count() == 0) {
    // A copy of the receiver, its cached hash included.
    PathData copy = heap_get<HeapKind::Path>(vm.heap.get(self));
    return CallResult::of(vm.heap.allocate_value(make_heap_data<HeapKind::Path>(std::move(copy))));
  }
  // Folds the segments from left to right, starting from the receiver. Path("a") with "b", "/c"
  // and "d" goes through "a/b" and "/c" to "/c/d", as an absolute segment discards what came
  // before it.
  std::string joined = t;
  for (std::size_t i = 0; i < args.pos_count(); ++i) {
    OBRIX_TICK(vm);
    auto seg = segment_text(vm, args.pos(i));
    if (!seg.ok()) {
      args.clear();
      return fail(std::move(seg).error());
    }
    joined = path_join(joined, *seg);
  }
  args.clear();
  return CallResult::of(new_path(vm, std::move(joined)));
}

}  // namespace

std::optional<Value> path_getattr(VM& vm, const Value& obj, std::string_view name) {
  if (!obj.is_ref() || vm.heap.kind(obj.heap_id()) != HeapKind::Path) return std::nullopt;
  // A copy, so that f and the other views taken below do not depend on the heap object while new
  // values are allocated.
  const std::string t = text_of(vm, obj.heap_id());
  const std::string_view f = final_component(t);
  if (name == "name") return make_str(vm.heap, f);
  if (name == "suffix") return make_str(vm.heap, suffix_of(f));
  if (name == "stem") return make_str(vm.heap, stem_of(f));
  if (name == "parent") {
    // Drops the last component: "a/b/c" gives "a/b", "a" gives "." and "/a" gives "/". The root is
    // its own parent, as its only slash is at index 0.
    const std::size_t slash = t.rfind('/');
    if (slash == std::string::npos) return new_path(vm, ".");
    if (slash == 0) return new_path(vm, "/");
    return new_path(vm, normalize_pure_path(std::string_view(t).substr(0, slash)));
  }
  if (name == "suffixes") {
    std::vector<Value> out;
    if (!f.empty() && f != "." && f != "..") {
      // A leading dot marks a hidden name, not a suffix, so it is skipped: ".conf.bak" yields only
      // ".bak".
      std::string_view rest = f[0] == '.' ? f.substr(1) : f;
      std::size_t dot = rest.find('.');
      while (dot != std::string_view::npos) {
        const std::size_t next = rest.find('.', dot + 1);
        // Each slice runs from one dot up to the next, or to the end for the last one: "a.tar.gz"
        // gives ".tar" and then ".gz".
        out.push_back(make_str(vm.heap, rest.substr(dot, next == std::string_view::npos ? rest.size() - dot
                                                                                          : next - dot)));
        dot = next;
      }
    }
    // Worked out before out is moved into the list, because the vector can't be inspected after
    // that.
    const bool refs = std::any_of(out.begin(), out.end(), [](const Value& v) { return v.is_ref(); });
    return vm.heap.allocate_value(make_heap_data<HeapKind::List>(ListData{std::move(out), refs}));
  }
  if (name == "parts") {
    std::vector<Value> out;
    std::string_view rest = t;
    // The root is a part of its own, so "/a/b" gives "/", "a" and "b", and "/" alone gives just
    // "/".
    if (rest.starts_with("/")) {
      out.push_back(make_str(vm.heap, "/"));
      rest.remove_prefix(1);
    }
    while (!rest.empty()) {
      const std::size_t j = rest.find('/');
      std::string_view part = rest.substr(0, j);
      if (!part.empty()) out.push_back(make_str(vm.heap, part));
      if (j == std::string_view::npos) break;
      rest.remove_prefix(j + 1);
    }
    return vm.heap.alloc_tuple(std::move(out));
  }
  return std::nullopt;
}

// Compares the name against each method in turn. Methods that need the file system only build an
// OsCall request holding the path text, and the rest compute their result here. An unknown name
// reaches the end with args untouched.
std::optional<CallOutcome> call_path_method(VM& vm, HeapId self, StringId name_id, CallArgs& args) {
  // A copy, so the text can go into requests and results whatever happens to the arguments or the
  // heap object meanwhile.
  const std::string t = text_of(vm, self);
  const std::string_view name = vm.str(name_id);
  // For methods without arguments: refuses any that were given, then wraps the path in a request
  // for f. The name m serves only the error message.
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
  // Returns the error, or nullopt when exactly one positional argument is there, which it leaves
  // in args for the caller. With data set, a bare write_text() gets the "missing 1 required"
  // message, while rename() says "(0 given)".
  auto one_arg = [&](std::string_view m, bool data) -> std::optional<ExecError> {
    const std::size_t n = args.pos_count();
    if (data && n == 0 && !args.has_kw())
      return exc_error(ExcType::TypeError, fmt::format("Path.{}() missing 1 required positional argument: 'data'", m));
    if (n == 1 && !args.has_kw()) return std::nullopt;
    args.clear();
    return exc_error(ExcType::TypeError, fmt::format("{}() takes exactly one argument ({} given)", m, n));
  };
  if (name == "write_text" || name == "append_text" || name == "write_bytes" || name == "append_bytes") {
    // The four names are the combinations of two choices, text or bytes and append or overwrite,
    // so one body handles them all.
    const bool text = name == "write_text" || name == "append_text";
    const bool append = name == "append_text" || name == "append_bytes";
    if (auto e = one_arg(name, true)) return CallOutcome(unexpected(std::move(*e)));
    // From here this function owns data and has to drop it on both ways out. The content is copied
    // into d before that, since s and by only view it.
    Value data = args.take_pos(0);
    args.clear();
    std::optional<std::string> d;
    if (text) {
      if (auto s = str_or_path_text(vm, data)) d = std::string(*s);
    } else if (auto by = bytes_data(data, vm.heap, vm.interner)) {
      d = std::string(*by);
    }
    if (!d) {
      // The type name is read before the drop, while the value is still held.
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
    BoundArgs b(vm.heap, specs::path_mkdir);
    if (auto r = bind_native_args(specs::path_mkdir, args, b, vm.interner); !r.ok())
      return CallOutcome(unexpected(std::move(r).error()));
    const Value& mode = b.get(0);
    if (!mode.is_undefined() && mode.tag != ValueTag::Int && mode.tag != ValueTag::Bool) {
      // A big integer doesn't carry the Int tag, so it is picked out here to give OverflowError.
      // Otherwise it would fall through to the message for values that are not integers.
      if (big_int_of(mode, vm.heap, vm.interner))
        return CallOutcome(unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C long")));
      std::string tn = mode.is_none() ? "None" : vm.type_name_of(mode);
      return CallOutcome(
          unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer", tn))));
    }
    bool flags[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
      // An argument that was not passed leaves its flag false. Others go by truth value, and a
      // failure while working that out ends the call before a request is made.
      if (!b.has(i + 1)) continue;
      auto truth = py_bool(b.get(i + 1), vm.heap, vm.interner);
      if (!truth.ok()) return CallOutcome(unexpected(std::move(truth).error()));
      flags[i] = *truth;
    }
    return request(OsCall::mkdir(t, flags[0], flags[1]));
  }
  if (name == "rename") {
    if (auto e = one_arg("rename", false)) return CallOutcome(unexpected(std::move(*e)));
    auto dst = str_or_path_text(vm, args.pos(0));
    std::optional<std::string> target;
    // Copied out because dst may view the argument that the next line releases. The type check
    // waits until after the clear, so both outcomes leave args empty.
    if (dst) target = std::string(*dst);
    args.clear();
    if (!target)
      return CallOutcome(unexpected(exc_error(ExcType::TypeError, "Path.rename() argument 'target' must be str or Path")));
    return request(OsCall::rename(t, std::move(*target)));
  }
  if (name == "is_absolute") {
    if (auto r = check_no_args(args, "is_absolute"); !r.ok()) return fail(std::move(r).error());
    return CallOutcome(CallResult::of(Value::boolean(!t.empty() && t[0] == '/')));
  }
  // The three differ only in the text function handed to replace_part.
  if (name == "with_name") return replace_part(vm, "with_name", t, args, with_name_text);
  if (name == "with_stem") return replace_part(vm, "with_stem", t, args, with_stem_text);
  if (name == "with_suffix") return replace_part(vm, "with_suffix", t, args, with_suffix_text);
  if (name == "joinpath") return join_path(vm, self, t, args);
  if (name == "as_posix" || name == "__fspath__") {
    if (auto r = check_no_args(args, name); !r.ok()) return fail(std::move(r).error());
    return CallOutcome(CallResult::of(make_str(vm.heap, t)));
  }
  if (name == "open") {
    // The builtin open() with this path first.
    vm.heap.inc_ref(self);
    // Uses up the reference counted just above; the caller's own hold on self is left as it was.
    args.prepend(Value::ref(self));
    return call_open(vm, args);
  }
  return std::nullopt;
}

}  // namespace obrix
