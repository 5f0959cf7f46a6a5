// Builtin open(): the arguments checked and the file asked of the host
// through an OS-call request.
#include "obrix/src/builtins/open.hpp"

#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

CallOutcome call_open(VM& vm, CallArgs& args) {
  struct Clear {
    CallArgs& a;
    ~Clear() { a.clear(); }
  } clear{args};
  if (args.pos_count() < 1 && !args.has_kw())
    return unexpected(exc_error(ExcType::TypeError, "open() missing required argument 'file' (pos 1)"));
  std::optional<Value> file_kw = args.take_kw("file", vm.interner);
  std::optional<Value> mode_kw = args.take_kw("mode", vm.interner);
  std::optional<Value> enc_kw = args.take_kw("encoding", vm.interner);
  struct Drop {
    VM& vm;
    std::optional<Value>* vs[3];
    ~Drop() {
      for (auto* v : vs)
        if (*v) vm.heap.drop_value(**v);
    }
  } drop{vm, {&file_kw, &mode_kw, &enc_kw}};
  if (args.has_kw()) {
    std::string_view k = kw_name_text(args.kw()[0].name, vm.heap, vm.interner);
    if (k != "buffering" && k != "errors" && k != "newline" && k != "closefd" && k != "opener")
      return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' is an invalid keyword argument for open()", k)));
  }
  const Value* file = args.pos_count() >= 1 ? &args.pos(0) : (file_kw ? &*file_kw : nullptr);
  if (!file) return unexpected(exc_error(ExcType::TypeError, "open() missing required argument 'file' (pos 1)"));
  const Value* mode = args.pos_count() >= 2 ? &args.pos(1) : (mode_kw ? &*mode_kw : nullptr);
  const Value* enc = args.pos_count() >= 4 ? &args.pos(3) : (enc_kw ? &*enc_kw : nullptr);
  std::string path;
  if (auto t = str_text(*file, vm.heap, vm.interner)) path = *t;
  else if (file->is_ref() && vm.heap.kind(file->heap_id()) == HeapKind::Path) path = heap_get<HeapKind::Path>(vm.heap.get(file->heap_id())).text;
  else if (file->tag == ValueTag::Int || file->tag == ValueTag::Bool)
    return unexpected(exc_error(ExcType::OSError, "[Errno 9] Bad file descriptor"));
  else
    return unexpected(exc_error(ExcType::TypeError, fmt::format("expected str, bytes or os.PathLike object, not {}",
                                                                vm.type_name_of(*file))));
  std::string_view mode_text = "r";
  if (mode) {
    auto m = str_text(*mode, vm.heap, vm.interner);
    if (!m)
      return unexpected(exc_error(ExcType::TypeError,
                                  fmt::format("open() argument 'mode' must be str, not {}", vm.type_name_of(*mode))));
    mode_text = *m;
  }
  auto fm = FileMode::parse(mode_text);
  if (!fm.ok()) return unexpected(exc_error(ExcType::ValueError, fm.error()));
  if (enc && !enc->is_none()) {
    auto e = str_text(*enc, vm.heap, vm.interner);
    if (!e)
      return unexpected(exc_error(ExcType::TypeError, fmt::format("open() argument 'encoding' must be str or None, not {}",
                                                                  vm.type_name_of(*enc))));
    if (fm->binary) return unexpected(exc_error(ExcType::ValueError, "binary mode doesn't take an encoding argument"));
  }
  return CallResult::os_call(OsCall::open(std::move(path), *fm));
}

}  // namespace obrix
