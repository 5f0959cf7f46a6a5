// Text forms of dataclass instances and dataclasses.Field records.
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

Result<void, ExecError> repr_dataclass_value(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  OBRIX_FORM_LEVEL(st, "...");
  const DataclassData& dc = *heap_get<HeapKind::Dataclass>(heap.get(id));
  write_name(dc.name, st);
  st.out.put('(');
  for (std::size_t i = 0; i < dc.field_names.size(); ++i) {
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    const std::string& field = dc.field_names[i];
    st.out.put(field);
    st.out.put('=');
    std::optional<Value> v = dict_get_str(dc.attrs, field, heap, st.ctx.interner);
    // A declared field may be missing from attrs; its place is marked and the remaining fields
    // still follow.
    if (!v) {
      st.out.put("<?>");
      continue;
    }
    ValueGuard held(heap, heap.clone_value(*v));
    OBRIX_TRY(repr_into(held.get(), st));
  }
  st.out.put(')');
  return st.out.status();
}

Result<void, ExecError> repr_dataclass_field(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  OBRIX_FORM_LEVEL(st, "...");
  const DataclassFieldData& f = heap_get<HeapKind::DataclassField>(heap.get(id));
  st.out.put("Field(name=");
  write_str_literal(st.ctx.interner.get_str(f.name), st.out);
  st.out.put(",type=");
  // Both values are cloned before the first nested repr, so nothing is read through f once
  // repr_into has run.
  ValueGuard type(heap, heap.clone_value(f.type));
  ValueGuard def(heap, heap.clone_value(f.default_value));
  OBRIX_TRY(repr_into(type.get(), st));
  st.out.put(",default=");
  if (def.get().is_undefined())
    st.out.put("MISSING");
  else
    OBRIX_TRY(repr_into(def.get(), st));
  // The fixed values agree with the constants that dataclass_field_getattr returns.
  st.out.put(
      ",default_factory=MISSING,init=True,repr=True,hash=None,compare=True,metadata=mappingproxy({}),kw_only=False,"
      "doc=None,_field_type=_FIELD)");
  return st.out.status();
}

}  // namespace obrix::repr_detail
