// sorted(iterable, /, *, key=None, reverse=False).
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/sorting.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

BuiltinResult builtin_sorted(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.pos_count() != 1) return unexpected(expected_arg_count_error("sorted", 1, args.pos_count()));
  std::vector<Value> items;
  auto r = collect_iterable(vm, args.pos(0), items);
  if (!r.ok()) {
    release_all(heap, items);
    return unexpected(std::move(r).error());
  }
  struct ItemsGuard {
    Heap& heap;
    std::vector<Value>& items;
    ~ItemsGuard() { release_all(heap, items); }
  } guard{heap, items};
  // The keywords bind as list.sort()'s do.
  CallArgs kw(heap);
  for (KwArg& k : args.kw()) {
    kw.push_kw(k.name, k.value);
    k = KwArg{Value::undefined(), Value::undefined()};
  }
  BoundArgs bound(heap, specs::sort);
  OBRIX_TRY(bind_native_args(specs::sort, kw, bound, vm.interner));
  const Value* key = bound.has(0) && !bound.get(0).is_none() ? &bound.get(0) : nullptr;
  bool reverse = false;
  if (bound.has(1)) {
    const Value& rv = bound.get(1);
    if (rv.tag == ValueTag::Int || rv.tag == ValueTag::Bool) {
      reverse = rv.i != 0;
    } else if (big_int_of(rv, heap, vm.interner)) {
      reverse = true;
    } else {
      return unexpected(cannot_interpret_as_integer(vm, rv));
    }
  }
  OBRIX_TRY(sort_values(vm, items, key, reverse));
  return new_list_or_release(heap, items);
}

}  // namespace obrix
