/*
 * Serves the three bounds of a slice by picking a pointer to the one named and turning it into an
 * int or None.
 */
#include "obrix/src/types/range_slice/slice.hpp"

#include "obrix/src/heap/heap.hpp"

namespace obrix {

std::optional<Value> slice_getattr(VM& vm, const Value& obj, std::string_view name) {
  if (!obj.is_ref() || vm.heap.kind(obj.heap_id()) != HeapKind::Slice) return std::nullopt;
  const SliceData& s = heap_get<HeapKind::Slice>(vm.heap.get(obj.heap_id()));
  const std::optional<std::int64_t>* bound = name == "start"  ? &s.start
                                             : name == "stop" ? &s.stop
                                             : name == "step" ? &s.step
                                                              : nullptr;
  // A null pointer is an unknown name; an empty bound is a known attribute whose value is None.
  if (!bound) return std::nullopt;
  return *bound ? Value::integer(**bound) : Value::none();
}

}  // namespace obrix
