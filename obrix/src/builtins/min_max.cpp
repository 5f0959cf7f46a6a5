// min() and max(): one iterable or several values, an optional key and,
// for an iterable, an optional default. The first of equal extremes wins;
// an item unordered with the best so far (a NaN) is skipped.
#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/builtins/item_walk.hpp"
#include "obrix/src/values/ordering.hpp"

namespace obrix {

namespace {

// Keeps the best candidate so far together with its key, both held in guards so that an error
// return gives them up. An undefined best means that nothing has been offered yet.
class MinMax {
 public:
  MinMax(VM& vm, const Value* key, bool is_min)
      : vm_(vm), heap_(vm.heap), key_(key), is_min_(is_min), best_(vm.heap, Value::undefined()),
        best_key_(vm.heap, Value::undefined()) {}

  bool empty() const noexcept { return best_.get().is_undefined(); }
  // Without a key, with a small int best so far: that int, else nullptr.
  const Value* int_best() const noexcept {
    return !key_ && best_.get().tag == ValueTag::Int ? &best_.get() : nullptr;
  }
  void set_best_int(std::int64_t i) noexcept { best_.reset(Value::integer(i)); }
  Value take_best() noexcept { return best_.release(); }

  // Offers a candidate (owned).
  Result<void, ExecError> offer(Value candidate) {
    // Guarded before the key call or the comparison can fail, since the candidate is already owned
    // here.
    ValueGuard cand(heap_, candidate);
    ValueGuard cand_key(heap_, Value::undefined());
    // The key function runs for the first candidate too, even when no second one follows to
    // compare it with.
    if (key_) cand_key.reset(OBRIX_TRY(call_with_one(vm_, is_min_ ? "min() key argument" : "max() key argument",
                                                       *key_, candidate)));
    // The first candidate is taken without a comparison. A leading NaN therefore stays: 1.0 is
    // then unordered with it and gets skipped.
    if (empty()) {
      best_.reset(cand.release());
      best_key_.reset(cand_key.release());
      return {};
    }
    const Value& a = key_ ? cand_key.get() : cand.get();
    const Value& b = key_ ? best_key_.get() : best_.get();
    // Small ints order inline.
    if (a.tag == ValueTag::Int && b.tag == ValueTag::Int) {
      // The comparison is strict, so an equal later item never displaces the earlier one.
      if (is_min_ ? a.i < b.i : a.i > b.i) replace(cand, cand_key);
      return {};
    }
    const CmpOutcome c = OBRIX_TRY(py_cmp(a, b, vm_));
    switch (c) {
      case CmpOutcome::Less:
        if (is_min_) replace(cand, cand_key);
        return {};
      case CmpOutcome::Greater:
        if (!is_min_) replace(cand, cand_key);
        return {};
      case CmpOutcome::Equal:
      case CmpOutcome::Unordered: return {};
      case CmpOutcome::NotComparable:
        return unexpected(compare_not_supported_error(is_min_ ? "<" : ">", vm_.type_name_of(a), vm_.type_name_of(b)));
    }
    return {};
  }

 private:
  // Item and key must change together, or later candidates would be compared with the key of a
  // replaced item.
  void replace(ValueGuard& cand, ValueGuard& cand_key) {
    best_.reset(cand.release());
    best_key_.reset(cand_key.release());
  }

  VM& vm_;
  Heap& heap_;
  // Borrowed, so it must outlive this object; null means that items are compared directly.
  const Value* key_;
  bool is_min_;
  ValueGuard best_;
  ValueGuard best_key_;
};

BuiltinResult min_max_builtin(VM& vm, CallArgs& args, bool is_min) {
  const ArgSpec& spec = is_min ? specs::min : specs::max;
  BoundArgs bound(vm.heap, spec);
  OBRIX_TRY(bind_native_args(spec, args, bound, vm.interner));
  // A None key counts as no key, while a None default on the next line is a real default. Both
  // pointers lead into bound, which lives until min_max returns.
  const Value* key = bound.has(0) && !bound.get(0).is_none() ? &bound.get(0) : nullptr;
  const Value* def = bound.has(1) ? &bound.get(1) : nullptr;
  return min_max(vm, bound.extra(), bound.extra_count(), key, def, is_min);
}

}  // namespace

Result<Value, ExecError> min_max(VM& vm, const Value* values, std::size_t n, const Value* key,
                                 const Value* default_value, bool is_min) {
  Heap& heap = vm.heap;
  const std::string_view name = is_min ? "min" : "max";
  if (n == 0)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("{} expected at least 1 argument, got 0", name)));
  MinMax m(vm, key, is_min);
  if (n == 1) {
    ItemWalk it(vm);
    OBRIX_TRY(it.start(values[0]));
    while (true) {
      // Small ints of a list or tuple order inline, without copying them out.
      if (const Value* b = m.int_best()) {
        std::int64_t best = b->i;
        Value p;
        // Peeking leaves the item in place, so the first one that is no small int is still there
        // for next() below. For min over [5, 3, 2.5, 1], 5 is offered, 3 is taken inline, 2.5 is
        // offered and becomes the best, and 1 is then offered because int_best() returns null for
        // a float.
        while ((p = it.peek()).tag == ValueTag::Int) {
          if (is_min ? p.i < best : p.i > best) best = p.i;
          OBRIX_TRY(it.skip());
        }
        // Written back before the next offer, which compares against the stored best and not this
        // local.
        m.set_best_int(best);
      }
      auto item = OBRIX_TRY(it.next());
      if (!item) break;
      OBRIX_TRY(m.offer(*item));
    }
    if (m.empty()) {
      // The default is only borrowed from the caller, so the result has to be a value of its own.
      if (default_value) return heap.clone_value(*default_value);
      return unexpected(exc_error(ExcType::ValueError, fmt::format("{}() iterable argument is empty", name)));
    }
    return m.take_best();
  }
  if (default_value)
    return unexpected(exc_error(
        ExcType::TypeError, fmt::format("Cannot specify a default for {}() with multiple positional arguments", name)));
  // offer() takes ownership while the values stay with the caller, hence a clone for each.
  for (std::size_t i = 0; i < n; ++i) OBRIX_TRY(m.offer(heap.clone_value(values[i])));
  return m.take_best();
}

BuiltinResult builtin_min(VM& vm, CallArgs& args) { return min_max_builtin(vm, args, true); }
BuiltinResult builtin_max(VM& vm, CallArgs& args) { return min_max_builtin(vm, args, false); }

}  // namespace obrix
