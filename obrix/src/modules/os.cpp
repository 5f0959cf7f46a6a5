// The os module. Paths travel as the program gave them; the host maps and
// checks them. File descriptors, dir_fd and follow_symlinks=False are
// refused: the sandbox has none of them.
#include "obrix/src/modules/os.hpp"

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/run/object_bridge.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Turns a numbered os function and its raw arguments into an exception, a finished value or a
// request that goes back to the caller. call_os_module_function hands number 0 to getenv, which
// reads its arguments by hand; the other numbers are bound against an ArgSpec and then pass
// through the small checkers, whose errors leave early through OS_TRY and OS_CHECK. The order of
// the checks decides which exception a call with several bad arguments raises. PathArgKind only
// picks the wording of a path error: path_argument refuses integers and bytes under every kind.
enum class PathArgKind { PathOnly, PathOrFd, PathOrFdOrNone };

// Names a value's type for error messages; a namedtuple's own type name takes precedence over what
// the VM reports.
std::string os_type_name(VM& vm, const Value& v) {
  if (auto nt = namedtuple_type_name(v, vm.heap, vm.interner)) return *nt;
  return vm.type_name_of(v);
}

// Integers come in three forms here: inline ints, bools and big ints found through the heap or
// interner.
bool is_int(VM& vm, const Value& v) {
  return v.tag == ValueTag::Int || v.tag == ValueTag::Bool || big_int_of(v, vm.heap, vm.interner) != nullptr;
}

// Copies the text out, so the result does not depend on the heap entry staying alive. Bytes give
// nullopt, which leaves the wording of the refusal to the caller.
std::optional<std::string> str_or_path(VM& vm, const Value& v) {
  if (auto t = str_text(v, vm.heap, vm.interner)) return std::string(*t);
  if (v.is_ref() && vm.heap.kind(v.heap_id()) == HeapKind::Path)
    return heap_get<HeapKind::Path>(vm.heap.get(v.heap_id())).text;
  return std::nullopt;
}

// Succeeds only for str and Path values. On failure the accepted list omits the type that was just
// passed, so a message never says that bytes should be bytes: for stat, an int gives "string or
// os.PathLike", while a float gives the full list with "integer" in it.
Result<std::string, ExecError> path_argument(VM& vm, const Value& v, std::string_view func, std::string_view param,
                                             PathArgKind kind) {
  if (auto t = str_or_path(vm, v)) return std::move(*t);
  const bool bytes = bytes_data(v, vm.heap, vm.interner).has_value();
  std::string_view accepted;
  switch (kind) {
    case PathArgKind::PathOnly:
      accepted = bytes ? "string or os.PathLike" : "string, bytes or os.PathLike";
      break;
    case PathArgKind::PathOrFd:
      accepted = (bytes || is_int(vm, v)) ? "string or os.PathLike" : "string, bytes, os.PathLike or integer";
      break;
    case PathArgKind::PathOrFdOrNone:
      accepted = (bytes || is_int(vm, v)) ? "string, os.PathLike or None"
                                          : "string, bytes, os.PathLike, integer or None";
      break;
  }
  return unexpected(
      exc_error(ExcType::TypeError, fmt::format("{}: {} should be {}, not {}", func, param, accepted, os_type_name(vm, v))));
}

// A dir_fd argument: present (true) or absent.
Result<bool, ExecError> dir_fd_argument(VM& vm, const Value& v) {
  if (v.is_undefined() || v.is_none()) return false;
  // A bool counts as a descriptor, so even False is "present" and ends in the refusal, not in the
  // default.
  if (v.tag == ValueTag::Bool) return true;
  if (v.tag == ValueTag::Int || big_int_of(v, vm.heap, vm.interner)) {
    // Only the 32-bit range counts as a descriptor: 2147483647 is present, 2147483648 is "greater
    // than maximum" and -2147483649 "less than minimum". Big ints skip this test and are sorted by
    // sign alone.
    if (v.tag == ValueTag::Int && v.i >= INT32_MIN && v.i <= INT32_MAX) return true;
    const bool negative = v.tag == ValueTag::Int ? v.i < 0 : big_int_of(v, vm.heap, vm.interner)->sign() < 0;
    return unexpected(exc_error(ExcType::OverflowError, negative ? "fd is less than minimum" : "fd is greater than maximum"));
  }
  return unexpected(
      exc_error(ExcType::TypeError, fmt::format("argument should be integer or None, not {}", os_type_name(vm, v))));
}

// Malformed values keep their own TypeError or OverflowError; only a well-formed descriptor
// reaches the NotImplementedError.
Result<void, ExecError> check_dir_fd(VM& vm, const Value& v) {
  auto p = dir_fd_argument(vm, v);
  if (!p.ok()) return unexpected(std::move(p).error());
  if (*p) return unexpected(exc_error(ExcType::NotImplementedError, "dir_fd unavailable on this platform"));
  return {};
}

// Validates the mode and returns nothing, since the mkdir requests carry no mode. Unlike a dir_fd,
// None is not accepted as absent and falls through to the TypeError.
Result<void, ExecError> mode_argument(VM& vm, const Value& v) {
  if (v.is_undefined() || v.tag == ValueTag::Bool) return {};
  if (v.tag == ValueTag::Int && v.i >= INT32_MIN && v.i <= INT32_MAX) return {};
  if (v.tag == ValueTag::Int || big_int_of(v, vm.heap, vm.interner))
    return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C int"));
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("'{}' object cannot be interpreted as an integer", os_type_name(vm, v))));
}

// `absent` is the answer for an argument that was not passed; a passed None goes through ordinary
// truth testing instead.
Result<bool, ExecError> truth(VM& vm, const Value& v, bool absent) {
  if (v.is_undefined()) return absent;
  return py_bool(v, vm.heap, vm.interner);
}

ExecError unavailable(std::string_view func, std::string_view what) {
  return exc_error(ExcType::NotImplementedError, fmt::format("{}: {} unavailable on this platform", func, what));
}

// A GNU statement expression: it yields the moved-out value, or returns the error from the
// enclosing function. It therefore fits only in functions whose return type can be built from
// unexpected(...).
#define OS_TRY(expr)                                          \
  ({                                                          \
    auto _r = (expr);                                         \
    if (!_r.ok()) return unexpected(std::move(_r).error());   \
    std::move(_r).value();                                    \
  })
#define OS_CHECK(expr)                                        \
  do {                                                        \
    auto _r = (expr);                                         \
    if (!_r.ok()) return unexpected(std::move(_r).error());   \
  } while (0)

// The Clear guard empties the arguments on every exit, including the early error returns, so
// anything needed later must be copied or retained first.
CallOutcome getenv(VM& vm, CallArgs& args) {
  struct Clear {
    CallArgs& a;
    ~Clear() { a.clear(); }
  } clear{args};
  const std::size_t n = args.pos_count();
  // The count is judged before keywords: no positional argument plus a keyword reports "at least 1
  // argument, got 0", and the keyword message appears only with one or two positionals.
  if (args.has_kw() || n < 1 || n > 2) {
    if (n > 2) return unexpected(exc_error(ExcType::TypeError, fmt::format("os.getenv expected at most 2 arguments, got {}", n)));
    if (n < 1) return unexpected(exc_error(ExcType::TypeError, fmt::format("os.getenv expected at least 1 argument, got {}", n)));
    return unexpected(exc_error(ExcType::TypeError, "os.getenv() takes no keyword arguments"));
  }
  auto key = str_text(args.pos(0), vm.heap, vm.interner);
  if (!key) return unexpected(exc_error(ExcType::TypeError, fmt::format("str expected, not {}", os_type_name(vm, args.pos(0)))));
  ObrixObject def = ObrixObject::none();
  // The conversion can fail, so it runs before a reference is taken below; an error here leaves
  // nothing to release.
  if (n == 2) def = OS_TRY(value_to_object(args.pos(1), vm));
  // The request carries only the default's public form; the pending record
  // keeps the object itself, which comes back when the host answers with
  // that form (the variable is unset). A default that is no heap entry (a
  // function, a builtin, a type) is kept in a cell of its own.
  if (n == 2) {
    HeapId keep;
    if (args.pos(1).is_ref()) {
      keep = args.pos(1).heap_id();
      // This extra reference belongs to the pending record and keeps the default alive once the
      // guard has cleared the arguments.
      vm.heap.inc_ref(keep);
    } else {
      keep = vm.heap.allocate_value(make_heap_data<HeapKind::Cell>(CellData{args.pos(1)})).heap_id();
    }
    return CallResult::os_call_with_pending(OsCall::getenv(std::string(*key), std::move(def)), PendingOsResult::Plain,
                                            keep);
  }
  return CallResult::os_call(OsCall::getenv(std::string(*key), std::move(def)));
}

}  // namespace

CallOutcome call_os_module_function(VM& vm, std::uint8_t function, CallArgs& args) {
  using namespace specs;
  if (function == 0) return getenv(vm, args);
  static const ArgSpec* kSpecs[] = {nullptr,    &os_listdir, &os_stat,  &os_mkdir,  &os_makedirs, &os_remove,
                                    &os_unlink, &os_rmdir,   &os_rename, &os_replace, &os_fspath};
  // Keeps the index inside the 11-entry table. Slot 0 is null, but getenv has already returned by
  // then.
  if (function >= 11) return unexpected(ExecError::internal("unknown os function"));
  const ArgSpec& spec = *kSpecs[function];
  BoundArgs b(vm.heap, spec);
  OS_CHECK(bind_native_args(spec, args, b, vm.interner));
  OS_CHECK(b.check_deferred());
  auto req = [&](std::size_t i) -> Result<Value, ExecError> { return b.required(i); };
  switch (function) {
    case 1: {  // listdir
      std::string path = ".";
      // A missing path and None both mean "."; None has to be caught here because path_argument
      // would refuse it.
      if (b.has(0) && !b.get(0).is_none()) path = OS_TRY(path_argument(vm, b.get(0), "listdir", "path", PathArgKind::PathOrFdOrNone));
      return CallResult::os_call_with_pending(OsCall::path_call(OsFunction::PathIterdir, std::move(path)),
                                              PendingOsResult::ListdirNames, 0);
    }
    case 2: {  // stat
      Value p = OS_TRY(req(0));
      bool follow = true;
      // Truth testing comes before the path check, so its error wins over a bad path.
      if (b.has(2)) follow = OS_TRY(truth(vm, b.get(2), true));
      std::string path = OS_TRY(path_argument(vm, p, "stat", "path", PathArgKind::PathOrFd));
      OS_CHECK(check_dir_fd(vm, b.get(1)));
      // Refused last, so a bad path or dir_fd is reported ahead of follow_symlinks.
      if (!follow) return unexpected(unavailable("stat", "follow_symlinks"));
      return CallResult::os_call(OsCall::path_call(OsFunction::PathStat, std::move(path)));
    }
    case 3: {  // mkdir
      Value p = OS_TRY(req(0));
      std::string path = OS_TRY(path_argument(vm, p, "mkdir", "path", PathArgKind::PathOnly));
      OS_CHECK(mode_argument(vm, b.get(1)));
      OS_CHECK(check_dir_fd(vm, b.get(2)));
      return CallResult::os_call(OsCall::mkdir(std::move(path), false, false));
    }
    case 4: {  // makedirs
      Value p = OS_TRY(req(0));
      // exist_ok is evaluated before the path's type is looked at, and the mode only after it.
      bool exist_ok = OS_TRY(truth(vm, b.get(2), false));
      auto path = str_or_path(vm, p);
      if (!path)
        return unexpected(exc_error(ExcType::TypeError,
                                    fmt::format("expected str, bytes or os.PathLike object, not {}", os_type_name(vm, p))));
      OS_CHECK(mode_argument(vm, b.get(1)));
      return CallResult::os_call(OsCall::mkdir(std::move(*path), true, exist_ok));
    }
    case 5:
    case 6:
    case 7: {  // remove, unlink, rmdir
      // Numbers 5 and 6 send the same PathUnlink request; the name differs only in the error text.
      std::string_view name = function == 5 ? "remove" : function == 6 ? "unlink" : "rmdir";
      Value p = OS_TRY(req(0));
      std::string path = OS_TRY(path_argument(vm, p, name, "path", PathArgKind::PathOnly));
      OS_CHECK(check_dir_fd(vm, b.get(1)));
      return CallResult::os_call(
          OsCall::path_call(function == 7 ? OsFunction::PathRmdir : OsFunction::PathUnlink, std::move(path)));
    }
    case 8:
    case 9: {  // rename, replace
      std::string_view name = function == 8 ? "rename" : "replace";
      Value s = OS_TRY(req(0));
      Value d = OS_TRY(req(1));
      std::string src = OS_TRY(path_argument(vm, s, name, "src", PathArgKind::PathOnly));
      std::string dst = OS_TRY(path_argument(vm, d, name, "dst", PathArgKind::PathOnly));
      // Both descriptors are read before either is refused, so src_dir_fd=3 with dst_dir_fd="x"
      // raises the TypeError for the second, not the NotImplementedError.
      bool a = OS_TRY(dir_fd_argument(vm, b.get(2)));
      bool c = OS_TRY(dir_fd_argument(vm, b.get(3)));
      if (a || c) return unexpected(unavailable(name, "src_dir_fd and dst_dir_fd"));
      return CallResult::os_call(OsCall::rename(std::move(src), std::move(dst)));
    }
    case 10: {  // fspath
      Value p = OS_TRY(req(0));
      // Bytes are accepted here, unlike in the path checks above, and come back as they are, as
      // does a str; a Path yields a new str of its text.
      if (str_text(p, vm.heap, vm.interner) || bytes_data(p, vm.heap, vm.interner))
        return CallResult::of(vm.heap.clone_value(p));
      if (p.is_ref() && vm.heap.kind(p.heap_id()) == HeapKind::Path)
        return CallResult::of(make_str(vm.heap, heap_get<HeapKind::Path>(vm.heap.get(p.heap_id())).text));
      return unexpected(exc_error(ExcType::TypeError,
                                  fmt::format("expected str, bytes or os.PathLike object, not {}", os_type_name(vm, p))));
    }
  }
  return unexpected(ExecError::internal("unknown os function"));
}

}  // namespace obrix
