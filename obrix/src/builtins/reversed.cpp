// reversed(sequence): the items of a reversible value as a new list, last
// first.
#include <algorithm>

#include <fmt/format.h>

#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"

namespace obrix {

namespace {

// Interned strings and bytes carry their own tags instead of a heap reference, so they are matched
// first. Any other value without a reference, such as an int, is refused before its heap id is
// read.
bool reversible(Heap& heap, const Value& v) {
  if (v.tag == ValueTag::InternString || v.tag == ValueTag::InternBytes) return true;
  if (!v.is_ref()) return false;
  switch (heap.kind(v.heap_id())) {
    case HeapKind::Str:
    case HeapKind::Bytes:
    case HeapKind::List:
    case HeapKind::Deque:
    case HeapKind::Tuple:
    case HeapKind::NamedTuple:
    case HeapKind::Dict:
    case HeapKind::DictKeys:
    case HeapKind::DictItems:
    case HeapKind::DictValues:
    case HeapKind::Range: return true;
    default: return false;
  }
}

}  // namespace

BuiltinResult builtin_reversed(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs bound(heap, specs::reversed);
  OBRIX_TRY(bind_native_args(specs::reversed, args, bound, vm.interner));
  const Value seq = OBRIX_TRY(bound.required(0));
  if (!reversible(heap, seq))
    return unexpected(
        exc_error(ExcType::TypeError, fmt::format("'{}' object is not reversible", vm.type_name_of(seq))));
  std::vector<Value> items;
  auto r = collect_from_iterable(vm, seq, items);
  // A walk that fails partway may already have put items in the vector, and nothing else would
  // release them.
  if (!r.ok()) {
    release_all(heap, items);
    return unexpected(std::move(r).error());
  }
  // Reversed in place after the whole walk: items collected as a, b, c become c, b, a. The list
  // helper then takes charge of them, whether or not the list is made.
  std::reverse(items.begin(), items.end());
  return new_list_or_release(heap, items);
}

}  // namespace obrix
