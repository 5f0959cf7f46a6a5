// Attributes of dataclasses.Field records and of the dataclass values a
// host hands in: reading them, and assigning to the host values.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Answers attribute reads on Field records and on host dataclass values, and carries out
// assignments to the latter. A Field stores just its name, type and default, so the other
// attributes are either fixed constants or refused with an error naming the object that is not
// implemented. Host values keep their attributes in a dict, which is read by text and written
// through dict_set_item.
ExecError field_not_supported(std::string_view attr, std::string_view missing) {
  return exc_error(ExcType::NotImplementedError,
                   fmt::format("Field.{} is not yet supported, {} is not implemented", attr, missing));
}

std::string name_text(VM& vm, const NameText& n) { return n.is_owned ? n.owned : std::string(vm.str(n.id)); }

}  // namespace

Result<Value, ExecError> dataclass_field_getattr(VM& vm, HeapId field, std::string_view name) {
  Heap& heap = vm.heap;
  const DataclassFieldData& f = heap_get<HeapKind::DataclassField>(heap.get(field));
  if (name == "name") return Value::intern_string(f.name);
  if (name == "type") return heap.clone_value(f.type);
  if (name == "default") {
    // Undefined marks a field without a default.
    if (f.default_value.is_undefined()) return unexpected(field_not_supported("default", "dataclasses.MISSING"));
    return heap.clone_value(f.default_value);
  }
  if (name == "default_factory") return unexpected(field_not_supported("default_factory", "dataclasses.MISSING"));
  if (name == "metadata") return unexpected(field_not_supported("metadata", "types.MappingProxyType"));
  if (name == "_field_type") return unexpected(field_not_supported("_field_type", "dataclasses._FIELD"));
  // These are constants because the record has no slot for them.
  if (name == "init" || name == "repr" || name == "compare") return Value::boolean(true);
  if (name == "kw_only") return Value::boolean(false);
  if (name == "hash" || name == "doc") return Value::none();
  return unexpected(attribute_error("Field", name));
}

Result<Value, ExecError> host_dataclass_getattr(VM& vm, HeapId value, std::string_view name) {
  Heap& heap = vm.heap;
  const DataclassData& d = *heap_get<HeapKind::Dataclass>(heap.get(value));
  if (auto v = dict_get_str(d.attrs, name, heap, vm.interner)) return heap.clone_value(*v);
  return unexpected(attribute_error(name_text(vm, d.name), name));
}

Result<void, ExecError> host_dataclass_setattr(VM& vm, HeapId value, Value key, Value v) {
  Heap& heap = vm.heap;
  // Both values are owned by this call, so the guards release them on the frozen path and on a
  // failing repr.
  ValueGuard kg(heap, key), vg(heap, v);
  if (heap_get<HeapKind::Dataclass>(heap.get(value))->frozen) {
    // Every name is refused, declared field or not.
    std::string quoted;
    OBRIX_TRY(py_repr(kg.get(), vm, quoted));
    return unexpected(exc_error(ExcType::FrozenInstanceError, fmt::format("cannot assign to field {}", quoted)));
  }
  HeapView keep = heap.read(value);
  // attrs refers into the entry reached through keep, so the view has to live until the insertion
  // is done.
  Dict& attrs = keep.as<HeapKind::Dataclass>()->attrs;
  const bool refs = key.is_ref() || v.is_ref();
  // Ownership of key and value passes to the dict here; a replaced value comes back and has to be
  // dropped.
  auto old = OBRIX_TRY(dict_set_item(attrs, kg.release(), vg.release(), vm));
  if (refs) attrs.contains_refs = true;
  if (old) heap.drop_value(*old);
  // The dict may have grown, so the entry's recorded size is brought up to date.
  heap.recharge(value);
  return {};
}

}  // namespace obrix
