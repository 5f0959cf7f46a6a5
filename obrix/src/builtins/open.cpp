// Builtin open(): the arguments bound and checked, and the file asked of
// the host through an OS-call request. Arguments that would change how the
// file is read or written (buffering, encodings other than UTF-8, error
// handlers, newline translation, descriptors, openers) are refused rather
// than ignored, so no file is ever read differently from what was asked.
#include "obrix/src/builtins/open.hpp"

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

enum OpenParam : std::size_t { kFile, kMode, kBuffering, kEncoding, kErrors, kNewline, kClosefd, kOpener };

ExecError not_supported(std::string_view param) {
  return exc_error(ExcType::TypeError, fmt::format("'{}' argument is not yet supported", param));
}

ExecError str_or_none_error(VM& vm, std::string_view param, const Value& v) {
  return exc_error(ExcType::TypeError,
                   fmt::format("open() argument '{}' must be str or None, not {}", param, vm.type_name_of(v)));
}

// "utf-8" or "utf8" in any ASCII letter case.
bool is_utf8_name(std::string_view s) {
  std::string lower(s);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "utf-8" || lower == "utf8";
}

// The optional arguments, in the order checked; absent ones pass.
Result<void, ExecError> check_open_arguments(VM& vm, const BoundArgs& bound) {
  if (bound.has(kBuffering)) {
    const Value& v = bound.get(kBuffering);
    if (v.tag != ValueTag::Int || v.i != -1) return unexpected(not_supported("buffering"));
  }
  if (bound.has(kEncoding) && !bound.get(kEncoding).is_none()) {
    const Value& v = bound.get(kEncoding);
    auto text = str_text(v, vm.heap, vm.interner);
    if (!text) return unexpected(str_or_none_error(vm, "encoding", v));
    if (!is_utf8_name(*text)) return unexpected(not_supported("encoding"));
  }
  for (auto [slot, name] : {std::pair{kErrors, "errors"}, std::pair{kNewline, "newline"}}) {
    if (!bound.has(slot) || bound.get(slot).is_none()) continue;
    const Value& v = bound.get(slot);
    if (str_text(v, vm.heap, vm.interner)) return unexpected(not_supported(name));
    return unexpected(str_or_none_error(vm, name, v));
  }
  if (bound.has(kClosefd)) {
    const Value& v = bound.get(kClosefd);
    if (v.tag != ValueTag::Bool || !v.as_bool()) return unexpected(not_supported("closefd"));
  }
  if (bound.has(kOpener) && !bound.get(kOpener).is_none()) return unexpected(not_supported("opener"));
  return {};
}

// The path text of the `file` argument: a str, UTF-8 bytes or a Path.
Result<std::string, ExecError> open_file_argument(VM& vm, const Value& file) {
  if (auto t = str_text(file, vm.heap, vm.interner)) return std::string(*t);
  if (auto b = bytes_data(file, vm.heap, vm.interner)) {
    if (!utf8::is_valid(*b)) return unexpected(exc_error(ExcType::UnicodeDecodeError, "can't decode bytes path as UTF-8"));
    return std::string(*b);
  }
  if (file.is_ref() && vm.heap.kind(file.heap_id()) == HeapKind::Path)
    return heap_get<HeapKind::Path>(vm.heap.get(file.heap_id())).text;
  return unexpected(exc_error(ExcType::TypeError, fmt::format("expected str, bytes or os.PathLike object, not {}",
                                                              value_type_name(file, vm.heap, vm.interner))));
}

}  // namespace

CallOutcome call_open(VM& vm, CallArgs& args) {
  BoundArgs bound(vm.heap, specs::open);
  auto bind = bind_native_args(specs::open, args, bound, vm.interner);
  args.clear();
  if (!bind.ok()) return unexpected(std::move(bind).error());
  std::string_view mode_text = "r";
  if (bound.has(kMode)) {
    const Value& mode = bound.get(kMode);
    auto m = str_text(mode, vm.heap, vm.interner);
    if (!m)
      return unexpected(exc_error(ExcType::TypeError, fmt::format("open() argument 'mode' must be str, not {}",
                                                                  mode.is_none() ? "None" : vm.type_name_of(mode))));
    mode_text = *m;
  }
  OBRIX_TRY(check_open_arguments(vm, bound));
  std::string path = OBRIX_TRY(open_file_argument(vm, bound.get(kFile)));
  auto fm = FileMode::parse(mode_text);
  if (!fm.ok()) return unexpected(exc_error(ExcType::ValueError, fm.error()));
  if (fm->binary && bound.has(kEncoding) && !bound.get(kEncoding).is_none())
    return unexpected(exc_error(ExcType::ValueError, "binary mode doesn't take an encoding argument"));
  return CallResult::os_call(OsCall::open(std::move(path), *fm));
}

}  // namespace obrix
