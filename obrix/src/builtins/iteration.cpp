// all, any, enumerate, filter and zip. enumerate, filter and zip consume
// their inputs at the call and return lists.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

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

namespace {

// enumerate()'s rows: each an (index, item) tuple, or with `flat` the two
// laid one after the other in the list.
BuiltinResult enumerate_rows(VM& vm, CallArgs& args, bool flat) {
  Heap& heap = vm.heap;
  const std::size_t p = args.pos_count(), k = args.kw_count();
  // (The error is made only when raised: enumerate is called per loop.)
  auto missing = [] { return exc_error(ExcType::TypeError, "enumerate() missing required argument 'iterable'"); };
  if (p + k > 2) {
    if (p == 0) return unexpected(missing());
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
  if (slots[0].is_undefined()) return unexpected(missing());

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
  // Flat rows of a list, tuple or str: the room is taken at once. (Rows
  // as tuples grow the list step by step, so that the budget refuses the
  // list before a tuple.)
  if (const std::uint64_t want = flat ? std::uint64_t{it.size_hint()} * 2 : 0; want > 0) {
    OBRIX_TRY(precheck_growth(heap, want * sizeof(Value)));
    out.reserve(static_cast<std::size_t>(want));
  }
  while (true) {
    auto item = it.next();
    if (!item.ok()) {
      release_all(heap, out);
      return unexpected(std::move(item).error());
    }
    if (!*item) break;
    try {
      ValueGuard elem(heap, **item);
      // The room is checked in line (taken at once for a sized iterable).
      if (out.size() == out.capacity()) [[unlikely]] {
        if (auto r = reserve_collected(heap, out); !r.ok()) {
          release_all(heap, out);
          return unexpected(std::move(r).error());
        }
      }
      ValueGuard at(heap, index.current(heap));
      if (flat) {
        out.push_back(at.release());
        if (out.size() == out.capacity()) [[unlikely]] {
          if (auto r = reserve_collected(heap, out); !r.ok()) {
            release_all(heap, out);
            return unexpected(std::move(r).error());
          }
        }
        out.push_back(elem.release());
      } else {
        const Value parts[2] = {at.release(), elem.release()};
        out.push_back(tuple_or_release(heap, parts, 2));
      }
    } catch (...) {
      release_all(heap, out);
      throw;
    }
    index.advance();
  }
  return new_list_or_release(heap, out);
}

}  // namespace

BuiltinResult builtin_enumerate(VM& vm, CallArgs& args) { return enumerate_rows(vm, args, false); }
BuiltinResult builtin_enumerate_flat(VM& vm, CallArgs& args) { return enumerate_rows(vm, args, true); }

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

namespace {

// zip() of lists and tuples only: no user code runs while their items are
// read, so their lengths hold and the rows are read by position at once.
// False (nothing done) when some input is another kind.
Result<bool, ExecError> zip_sequences(VM& vm, const Value* inputs, std::size_t n, bool strict, bool flat,
                                      std::vector<Value>& out) {
  Heap& heap = vm.heap;
  std::size_t rows = SIZE_MAX;
  for (std::size_t i = 0; i < n; ++i) {
    if (!inputs[i].is_ref()) return false;
    const auto items = seq_items(heap.get(inputs[i].heap_id()));
    if (!items) return false;
    rows = std::min(rows, items->size());
  }
  if (strict) {
    // As the general walk finds it: the first input exhausted at the last
    // row, else the first one that still has an item.
    std::size_t short_at = 0;
    while (seq_items(heap.get(inputs[short_at].heap_id()))->size() != rows) ++short_at;
    if (short_at > 0) return unexpected(zip_length_error(short_at + 1, "shorter", short_at));
    for (std::size_t j = 1; j < n; ++j)
      if (seq_items(heap.get(inputs[j].heap_id()))->size() > rows)
        return unexpected(zip_length_error(j + 1, "longer", j));
  }
  OBRIX_TRY(check_values_estimate(heap, std::uint64_t{rows} * n));
  if (auto e = heap.check_time_n(std::uint64_t{rows} * n)) return unexpected(e->into_exec_error());
  if (flat) {
    OBRIX_TRY(precheck_growth(heap, std::uint64_t{rows} * n * sizeof(Value)));
    out.reserve(rows * n);
    // Nothing is allocated meanwhile: the item arrays stay where they are.
    std::vector<SeqRead> seqs;
    seqs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) seqs.push_back(*seq_items(heap.get(inputs[i].heap_id())));
    for (std::size_t r = 0; r < rows; ++r)
      for (const SeqRead& items : seqs) out.push_back(heap.clone_value(items[r]));
    return true;
  }
  // Rows as tuples grow the list step by step, so that the budget refuses
  // the list before a tuple (as the general walk does).
  std::vector<Value> row(n);
  for (std::size_t r = 0; r < rows; ++r) {
    if (auto room = reserve_collected(heap, out); !room.ok()) {
      release_all(heap, out);
      return unexpected(std::move(room).error());
    }
    // Read again at each row: a new tuple may move a tuple's items.
    for (std::size_t i = 0; i < n; ++i) row[i] = heap.clone_value((*seq_items(heap.get(inputs[i].heap_id())))[r]);
    try {
      out.push_back(tuple_or_release(heap, row.data(), n));
    } catch (...) {
      release_all(heap, out);
      throw;
    }
  }
  return true;
}

// zip()'s rows: each a tuple, or with `flat` their items laid one after
// another in the list. Lists and tuples are read by position (as their
// iterators would read them), other iterables through their iterators.
BuiltinResult zip_rows(VM& vm, CallArgs& args, bool flat) {
  Heap& heap = vm.heap;
  BoundArgs bound(heap, specs::zip);
  OBRIX_TRY(bind_native_args(specs::zip, args, bound, vm.interner));
  bool strict = false;
  if (bound.has(0)) strict = OBRIX_TRY(py_bool(bound.get(0), heap, vm.interner));
  const std::size_t n = bound.extra_count();
  std::vector<Value> out;
  if (n == 0) return new_list_or_release(heap, out);
  if (OBRIX_TRY(zip_sequences(vm, bound.extra(), n, strict, flat, out))) return new_list_or_release(heap, out);

  const std::unique_ptr<std::optional<ItemWalk>[]> walks(new std::optional<ItemWalk>[n]);
  for (std::size_t i = 0; i < n; ++i) {
    walks[i].emplace(vm);
    OBRIX_TRY(walks[i]->start(bound.extra()[i]));
  }
  // The items of the row being read lie at out[row..].
  std::size_t row = 0;
  auto release_row = [&]() {
    for (std::size_t i = row; i < out.size(); ++i) heap.drop_value(out[i]);
    out.resize(row);
  };
  auto fail = [&](ExecError e) -> BuiltinResult {
    release_all(heap, out);
    return unexpected(std::move(e));
  };
  while (true) {
    row = out.size();
    std::size_t exhausted_at = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (auto r = reserve_collected(heap, out); !r.ok()) return fail(std::move(r).error());
      auto item = walks[i]->next();
      if (!item.ok()) return fail(std::move(item).error());
      if (!*item) {
        exhausted_at = i;
        break;
      }
      out.push_back(**item);
    }
    if (exhausted_at == n) {
      if (flat) continue;
      try {
        const Value t = tuple_or_release(heap, out.data() + row, n);
        out.resize(row);
        out.push_back(t);
      } catch (...) {
        out.resize(row);  // the refused tuple released the row's items
        release_all(heap, out);
        throw;
      }
      continue;
    }
    release_row();
    if (strict) {
      if (exhausted_at > 0) return fail(zip_length_error(exhausted_at + 1, "shorter", exhausted_at));
      for (std::size_t j = 1; j < n; ++j) {
        auto item = walks[j]->next();
        if (!item.ok()) return fail(std::move(item).error());
        if (*item) {
          heap.drop_value(**item);
          return fail(zip_length_error(j + 1, "longer", j));
        }
      }
    }
    break;
  }
  return new_list_or_release(heap, out);
}

}  // namespace

BuiltinResult builtin_zip(VM& vm, CallArgs& args) { return zip_rows(vm, args, false); }
BuiltinResult builtin_zip_flat(VM& vm, CallArgs& args) { return zip_rows(vm, args, true); }

}  // namespace obrix
