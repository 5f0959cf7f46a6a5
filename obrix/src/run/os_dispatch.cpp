// The host's answer to an OS call, applied at the suspension point.
#include "obrix/src/run/os_dispatch.hpp"

#include <fmt/format.h>

#include "obrix/src/args/from_value.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/run/object_bridge.hpp"
#include "obrix/src/types/files/file.hpp"

namespace obrix {

namespace {

struct Pending {
  PendingOsResult kind;
  HeapId file;
};

// Takes the pending record, leaving Plain behind; the caller releases the
// file reference.
Pending take_pending(VM& vm) noexcept {
  Pending p{vm.pending_os_result, vm.pending_os_file};
  vm.pending_os_result = PendingOsResult::Plain;
  vm.pending_os_file = 0;
  return p;
}

// The record holds a reference for file operations and for the default
// object of os.getenv (kind Plain).
bool holds_file(const Pending& p) noexcept { return p.file != 0 && p.kind != PendingOsResult::ListdirNames; }

OpenFile* file_of(VM& vm, HeapId id) {
  if (id == 0) return nullptr;
  HeapData& d = vm.heap.get(id);
  if (heap_kind(d) != HeapKind::File) return nullptr;
  return heap_get<HeapKind::File>(d).get();
}

VmExit continue_with(VM& vm, Value v) {
  vm.stack.push(v);
  return run_vm(vm);
}

// The last path component of a listing entry.
std::string base_name(std::string_view t) {
  std::size_t i = t.rfind('/');
  return std::string(i == std::string_view::npos ? t : t.substr(i + 1));
}

ExecError ssize_overflow() { return exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"); }

}  // namespace

// An append kept in the write-back copy before it landed, taken back
// when the write fails.
void drop_unlanded_append(OpenFile& f) noexcept {
  if (f.mirror_pending_bytes <= f.mirror.size()) f.mirror.truncate(f.mirror.size() - f.mirror_pending_bytes);
  f.mirror_pending_bytes = 0;
}

void clear_pending_os_result(VM& vm) noexcept {
  Pending p = take_pending(vm);
  if (holds_file(p) && p.file != 0) vm.heap.dec_ref(p.file);
}

VmExit resume_with_exception(VM& vm, ExecError err) {
  Pending p = take_pending(vm);
  if (holds_file(p)) {
    if (OpenFile* f = file_of(vm, p.file)) {
      if (p.kind == PendingOsResult::WritePosition) {
        f->position = f->undo_position;
        f->known_length = f->undo_length;
        f->rewrite_pending = false;
        f->rewrite_units = 0;
        f->mirror_next.clear();
        f->mirror_next_units = 0;
        drop_unlanded_append(*f);
      } else {
        f->pending_read.reset();
      }
    }
    if (p.file != 0) vm.heap.dec_ref(p.file);
  }
  auto r = handle_exception(vm, std::move(err));
  if (!r.ok()) return VmExit::fail(std::move(r).error());
  return run_vm(vm);
}

VmExit resume_with_os_result(VM& vm, ObrixObject answer) {
  if (vm.pending_os_result == PendingOsResult::ListdirNames) {
    vm.pending_os_result = PendingOsResult::Plain;
    auto refuse = [&](const ObrixObject& bad) {
      return resume_with_exception(
          vm, exc_error(ExcType::RuntimeError,
                        fmt::format("invalid return type: os.listdir requires the host to return a list of paths, got {}",
                                    public_type_name(bad))));
    };
    auto* list = answer.get_if<ObrixObject::List>();
    if (!list) return refuse(answer);
    std::vector<ObrixObject> names;
    names.reserve(list->items.size());
    for (const ObrixObject& item : list->items) {
      if (auto* s = item.get_if<ObrixObject::String>()) names.push_back(ObrixObject::string(base_name(s->value)));
      else if (auto* pth = item.get_if<ObrixObject::Path>()) names.push_back(ObrixObject::string(base_name(pth->value)));
      else return refuse(item);
    }
    answer = ObrixObject::list(std::move(names));
  }
  Pending p = take_pending(vm);
  if (p.kind == PendingOsResult::Plain && p.file != 0) {
    // os.getenv answered with its default's form: the program gets its own
    // default object back.
    auto def = value_to_object(Value::ref(p.file), vm);
    if (def.ok() && *def == answer) {
      HeapData& d = vm.heap.get(p.file);
      if (heap_kind(d) != HeapKind::Cell) return continue_with(vm, Value::ref(p.file));
      // An immediate default, boxed by os.getenv.
      const Value inner = heap_get<HeapKind::Cell>(d).value;
      vm.heap.dec_ref(p.file);
      return continue_with(vm, inner);
    }
    vm.heap.dec_ref(p.file);
    p.file = 0;
  }
  auto converted = object_to_value(std::move(answer), vm);
  struct Release {
    VM& vm;
    Pending p;
    ~Release() {
      if (holds_file(p) && p.file != 0) vm.heap.dec_ref(p.file);
    }
  } release{vm, p};
  if (!converted.ok())
    return VmExit::fail(exc_error(ExcType::RuntimeError, fmt::format("invalid return type: {}", converted.error())));
  Value v = *converted;
  switch (p.kind) {
    case PendingOsResult::Plain: return continue_with(vm, v);
    case PendingOsResult::WritePosition: {
      // The count as an index: a bool or another non-integer is a
      // TypeError, an int beyond 64 bits an OverflowError, in the program.
      auto index = value_to_index(v, vm.heap, vm.interner);
      vm.heap.drop_value(v);
      OpenFile* f = file_of(vm, p.file);
      if (!index.ok()) {
        if (f) drop_unlanded_append(*f);
        return resume_with_exception(vm, std::move(index).error());
      }
      if (*index < 0) return VmExit::fail(ExecError::internal("apply_write_position: write count cannot be negative"));
      if (!f) return VmExit::fail(ExecError::internal("apply_write_position: file_id does not point to an OpenFile"));
      const auto count = static_cast<std::uint64_t>(*index);
      if (f->position > static_cast<std::uint64_t>(INT64_MAX) - count) {
        drop_unlanded_append(*f);
        return resume_with_exception(vm, ssize_overflow());
      }
      // A rewrite of the whole content counts only the call's own data.
      const std::int64_t result = f->rewrite_pending ? static_cast<std::int64_t>(f->rewrite_units) : *index;
      file_write_applied(*f, count);
      vm.heap.recharge(p.file);
      return continue_with(vm, Value::integer(result));
    }
    case PendingOsResult::BufferStore: {
      OpenFile* f = file_of(vm, p.file);
      if (!f) {
        vm.heap.drop_value(v);
        return VmExit::fail(ExecError::internal("apply_buffer_store: file_id does not point to an OpenFile"));
      }
      if (!f->pending_read) {
        vm.heap.drop_value(v);
        return VmExit::fail(ExecError::internal("apply_buffer_store: OpenFile has no pending_read"));
      }
      const std::optional<HeapKind> k = v.is_ref() ? std::optional(vm.heap.kind(v.heap_id())) : std::nullopt;
      const bool is_str = k == HeapKind::Str || v.tag == ValueTag::InternString;
      const bool is_bytes = k == HeapKind::Bytes || v.tag == ValueTag::InternBytes;
      if (!is_str && !is_bytes) {
        vm.heap.drop_value(v);
        return VmExit::fail(ExecError::internal("apply_buffer_store: OS result must be a string or bytes value"));
      }
      // A text file's buffer is a str, a binary file's bytes: bytes served
      // as text would give the program a str that is not UTF-8.
      if (is_str == f->binary) {
        vm.heap.drop_value(v);
        return VmExit::fail(ExecError::internal("populate_buffer_meta: buffer type does not match file mode"));
      }
      if (v.tag == ValueTag::InternString)
        v = vm.heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::string_view(vm.str(v.string_id()))}));
      else if (v.tag == ValueTag::InternBytes)
        v = vm.heap.allocate_value(
            make_heap_data<HeapKind::Bytes>(BytesData{std::string(vm.interner.get_bytes(v.bytes_id())), 0}));
      auto r = file_buffer_loaded(vm, p.file, v);
      if (!r.ok()) return resume_with_exception(vm, std::move(r).error());
      return continue_with(vm, *r);
    }
    case PendingOsResult::ListdirNames: break;
  }
  vm.heap.drop_value(v);
  return VmExit::fail(ExecError::internal("ListdirNames is handled before heap conversion"));
}

}  // namespace obrix
