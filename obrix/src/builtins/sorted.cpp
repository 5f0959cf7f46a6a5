// sorted(iterable, /, *, key=None, reverse=False).
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/list_tuple/sorting.hpp"

namespace obrix {

BuiltinResult builtin_sorted(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  // Counted by hand because the spec used further down is that of list.sort(), which has no slot
  // for the iterable.
  if (args.pos_count() != 1) return unexpected(expected_arg_count_error("sorted", 1, args.pos_count()));
  std::vector<Value> items;
  auto r = collect_from_iterable(vm, args.pos(0), items);
  if (!r.ok()) {
    release_all(heap, items);
    return unexpected(std::move(r).error());
  }
  // Releases the collected items on each early return below, whether binding, the truth test or
  // the sort fails.
  struct ItemsGuard {
    Heap& heap;
    std::vector<Value>& items;
    ~ItemsGuard() { release_all(heap, items); }
  } guard{heap, items};
  // The keywords bind as list.sort()'s do.
  CallArgs kw(heap);
  for (KwArg& k : args.kw()) {
    kw.push_kw(k.name, k.value);
    // The pair now belongs to kw, so the old slot is blanked to keep args from releasing the same
    // values again.
    k = KwArg{Value::undefined(), Value::undefined()};
  }
  BoundArgs bound(heap, specs::sort);
  OBRIX_TRY(bind_native_args(specs::sort, kw, bound, vm.interner));
  // A key of None counts as no key. The pointer leads into bound, which must therefore stay alive
  // until the sort is done.
  const Value* key = bound.has(0) && !bound.get(0).is_none() ? &bound.get(0) : nullptr;
  const bool reverse = bound.has(1) && OBRIX_TRY(py_bool(bound.get(1), heap, vm.interner));
  OBRIX_TRY(sort_values(vm, items, key, reverse));
  return new_list_or_release(heap, items);
}

}  // namespace obrix
