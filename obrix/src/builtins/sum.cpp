// sum(iterable, /, start=0): `+` from the start value on, in order. Floats
// add plainly, without compensation.
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/builtins/item_walk.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

BuiltinResult builtin_sum(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs bound(heap, specs::sum);
  OBRIX_TRY(bind_native_args(specs::sum, args, bound, vm.interner));
  const Value iterable = OBRIX_TRY(bound.required(0));
  ItemWalk it(vm);
  OBRIX_TRY(it.start(iterable));
  ValueGuard acc(heap, bound.has(1) ? bound.take(1) : Value::integer(0));
  const Value& start = acc.get();
  if (start.tag == ValueTag::InternString || (start.is_ref() && heap.kind(start.heap_id()) == HeapKind::Str))
    return unexpected(sum_str_error("strings", "''"));
  if (start.tag == ValueTag::InternBytes || (start.is_ref() && heap.kind(start.heap_id()) == HeapKind::Bytes))
    return unexpected(sum_str_error("bytes", "b''"));
  while (true) {
    // Small ints of a list or tuple add without copying them out.
    if (acc.get().tag == ValueTag::Int) {
      std::int64_t s = acc.get().i, t;
      Value p;
      while ((p = it.peek()).tag == ValueTag::Int && !__builtin_add_overflow(s, p.i, &t)) {
        s = t;
        OBRIX_TRY(it.skip());
      }
      acc.reset(Value::integer(s));
    }
    auto item = OBRIX_TRY(it.next());
    if (!item) return acc.release();
    ValueGuard ig(heap, *item);
    const Value& a = acc.get();
    const Value& b = ig.get();
    // Numbers of one kind add in place; everything else goes through `+`.
    if (a.tag == ValueTag::Int && b.tag == ValueTag::Int) {
      std::int64_t s;
      if (!__builtin_add_overflow(a.i, b.i, &s)) {
        acc.reset(Value::integer(s));
        continue;
      }
    } else if (a.tag == ValueTag::Float && b.tag == ValueTag::Float) {
      acc.reset(Value::floating(a.f + b.f));
      continue;
    }
    acc.reset(OBRIX_TRY(binary_op(BinOp::Add, a, b, vm)));
  }
}

}  // namespace obrix
