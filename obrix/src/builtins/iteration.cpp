// all, any, enumerate, filter and zip. enumerate, filter and zip consume
// their inputs at the call and return lists.
#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/builtins/item_walk.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

BuiltinResult all_any(VM& vm, CallArgs& args, std::string_view name, bool want) {
  OBRIX_TRY(check_exact_args(args, name, 1));
  Heap& heap = vm.heap;
  ItemWalk it(vm);
  OBRIX_TRY(it.start(args.pos(0)));
  while (true) {
    // Bools of a list or tuple are read in place.
    Value p;
    while ((p = it.peek()).tag == ValueTag::Bool) {
      if ((p.i != 0) == want) return Value::boolean(want);
      OBRIX_TRY(it.skip());
    }
    auto item = OBRIX_TRY(it.next());
    if (!item) return Value::boolean(!want);
    if (item->tag == ValueTag::Bool) {
      if ((item->i != 0) == want) return Value::boolean(want);
      continue;
    }
    ValueGuard ig(heap, *item);
    if (OBRIX_TRY(py_bool(*item, heap, vm.interner)) == want) return Value::boolean(want);
  }
}

// The running index of enumerate(): 64-bit while it fits, then exact.
class Counter {
 public:
  void set_small(std::int64_t v) noexcept { small_ = v; }
  void set_big(const BigInt& b) {
    big_ = b;
    is_big_ = true;
  }
  Value current(Heap& heap) {
    if (!is_big_) return Value::integer(small_);
    return big_int_to_value(BigInt(big_), heap);
  }
  void advance() {
    if (!is_big_) {
      if (small_ != INT64_MAX) {
        ++small_;
        return;
      }
      big_.set_i64(small_);
      is_big_ = true;
    }
    mpz_add_ui(big_.raw(), big_.raw(), 1);
  }

 private:
  std::int64_t small_ = 0;
  bool is_big_ = false;
  BigInt big_;
};

}  // namespace

BuiltinResult builtin_all(VM& vm, CallArgs& args) { return all_any(vm, args, "all", false); }
BuiltinResult builtin_any(VM& vm, CallArgs& args) { return all_any(vm, args, "any", true); }

BuiltinResult builtin_enumerate(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  const std::size_t p = args.pos_count(), k = args.kw_count();
  const ExecError missing =
      exc_error(ExcType::TypeError, "enumerate() missing required argument 'iterable'");
  if (p + k > 2) {
    if (p == 0) return unexpected(missing);
    return unexpected(
        exc_error(ExcType::TypeError, fmt::format("enumerate() takes at most 2 arguments ({} given)", p + k)));
  }
  // Keywords fill the parameters the positional values left, in order.
  Value slots[2] = {Value::undefined(), Value::undefined()};
  for (std::size_t i = 0; i < p; ++i) slots[i] = args.pos(i);
  for (std::size_t j = 0; j < k; ++j) {
    const KwArg& kw = args.kw()[j];
    const std::size_t param = p + j;
    OBRIX_TRY(enumerate_keyword_check(vm, kw.name, param == 0 ? "iterable" : "start"));
    slots[param] = kw.value;
  }
  if (slots[0].is_undefined()) return unexpected(missing);

  ItemWalk it(vm);
  OBRIX_TRY(it.start(slots[0]));
  Counter index;
  const Value& start = slots[1];
  if (start.is_undefined()) {
    index.set_small(0);
  } else if (start.tag == ValueTag::Int || start.tag == ValueTag::Bool) {
    index.set_small(start.i);
  } else if (const BigInt* b = big_int_of(start, heap, vm.interner)) {
    index.set_big(*b);
  } else {
    return unexpected(cannot_interpret_as_integer(vm, start));
  }

  std::vector<Value> out;
  while (true) {
    auto item = it.next();
    if (!item.ok()) {
      release_all(heap, out);
      return unexpected(std::move(item).error());
    }
    if (!*item) break;
    try {
      ValueGuard elem(heap, **item);
      if (auto r = reserve_collected(heap, out); !r.ok()) {
        release_all(heap, out);
        return unexpected(std::move(r).error());
      }
      ValueGuard at(heap, index.current(heap));
      const Value parts[2] = {at.release(), elem.release()};
      out.push_back(tuple_or_release(heap, parts, 2));
    } catch (...) {
      release_all(heap, out);
      throw;
    }
    index.advance();
  }
  return new_list_or_release(heap, out);
}

BuiltinResult builtin_filter(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "filter", 2));
  Heap& heap = vm.heap;
  const Value& fn = args.pos(0);
  ItemWalk it(vm);
  OBRIX_TRY(it.start(args.pos(1)));
  std::vector<Value> out;
  auto fail = [&](ExecError e) -> BuiltinResult {
    release_all(heap, out);
    return unexpected(std::move(e));
  };
  while (true) {
    auto item = it.next();
    if (!item.ok()) return fail(std::move(item).error());
    if (!*item) break;
    ValueGuard ig(heap, **item);
    Result<bool, ExecError> keep = false;
    if (fn.is_none()) {
      keep = py_bool(ig.get(), heap, vm.interner);
    } else {
      auto r = call_with_one(vm, "filter()", fn, ig.get());
      if (!r.ok()) return fail(std::move(r).error());
      ValueGuard rg(heap, *r);
      keep = py_bool(rg.get(), heap, vm.interner);
    }
    if (!keep.ok()) return fail(std::move(keep).error());
    if (*keep) {
      if (auto r = reserve_collected(heap, out); !r.ok()) return fail(std::move(r).error());
      out.push_back(ig.release());
    }
  }
  return new_list_or_release(heap, out);
}

BuiltinResult builtin_zip(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs bound(heap, specs::zip);
  OBRIX_TRY(bind_native_args(specs::zip, args, bound, vm.interner));
  bool strict = false;
  if (bound.has(0)) strict = OBRIX_TRY(py_bool(bound.get(0), heap, vm.interner));
  const std::size_t n = bound.extra_count();
  std::vector<Value> out;
  if (n == 0) return new_list_or_release(heap, out);

  std::vector<Value> iters;
  iters.reserve(n);
  auto release_iters = [&]() { release_all(heap, iters); };
  for (std::size_t i = 0; i < n; ++i) {
    auto it = py_iter(vm, bound.extra()[i]);
    if (!it.ok()) {
      release_iters();
      return unexpected(std::move(it).error());
    }
    iters.push_back(*it);
  }
  TupleItems row;
  std::size_t filled = 0;
  auto release_row = [&]() {
    for (std::size_t i = 0; i < filled; ++i) heap.drop_value(row[i]);
    filled = 0;
  };
  auto fail = [&](ExecError e) -> BuiltinResult {
    release_row();
    release_all(heap, out);
    release_iters();
    return unexpected(std::move(e));
  };
  while (true) {
    row = TupleItems(n);
    filled = 0;
    std::size_t exhausted_at = n;
    for (std::size_t i = 0; i < n; ++i) {
      auto item = py_next(vm, iters[i]);
      if (!item.ok()) return fail(std::move(item).error());
      if (!*item) {
        exhausted_at = i;
        break;
      }
      row.fill()[i] = **item;
      filled = i + 1;
    }
    if (exhausted_at == n) {
      if (auto r = reserve_collected(heap, out); !r.ok()) return fail(std::move(r).error());
      try {
        filled = 0;
        out.push_back(tuple_or_release(heap, row.fill(), n));
      } catch (...) {
        release_row();
        release_all(heap, out);
        release_iters();
        throw;
      }
      continue;
    }
    release_row();
    if (strict) {
      if (exhausted_at > 0) return fail(zip_length_error(exhausted_at + 1, "shorter", exhausted_at));
      for (std::size_t j = 1; j < n; ++j) {
        auto item = py_next(vm, iters[j]);
        if (!item.ok()) return fail(std::move(item).error());
        if (*item) {
          heap.drop_value(**item);
          return fail(zip_length_error(j + 1, "longer", j));
        }
      }
    }
    break;
  }
  release_iters();
  return new_list_or_release(heap, out);
}

}  // namespace obrix
