/*
 * Sorts a vector of values by sorting a permutation of indices and applying it at the end.
 * sort_values first computes one key per item when a key function is given, then homogeneous_kind
 * picks a direct comparison for lists of only ints, only floats or only strings, or the general
 * py_cmp. sort_order runs the stable sort with that comparison and carries out the first error.
 * The items are rearranged only after the sort has succeeded, so an error on the way leaves them
 * in their old order.
 */
#include "obrix/src/sorting.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/ordering.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Homogeneous lists sort without the general comparison.
enum class Homogeneous { None, Int, Float, Str };

Homogeneous homogeneous_kind(VM& vm, const std::vector<Value>& keys) {
  if (keys.empty()) return Homogeneous::None;
  const ValueTag t = keys[0].tag;
  if (t == ValueTag::Int) {
    for (const Value& v : keys)
      if (v.tag != ValueTag::Int) return Homogeneous::None;
    return Homogeneous::Int;
  }
  if (t == ValueTag::Float) {
    for (const Value& v : keys)
      if (v.tag != ValueTag::Float || v.f != v.f) return Homogeneous::None;
    return Homogeneous::Float;
  }
  for (const Value& v : keys)
    if (!str_text(v, vm.heap, vm.interner)) return Homogeneous::None;
  return Homogeneous::Str;
}

// The permutation that sorts `keys` stably, by `less`; a time-limit or
// comparison error stops further comparisons and is reported.
template <class Less>
Result<void, ExecError> sort_order(VM& vm, std::vector<std::size_t>& order, bool reverse, Less less) {
  std::optional<ExecError> err;
  std::uint32_t calls = 0;
  auto cmp = [&](std::size_t a, std::size_t b) -> bool {
    // std::stable_sort cannot be stopped midway, so after an error each remaining comparison
    // answers false at once and runs no more user code.
    if (err) return false;
    if ((++calls & 63) == 0) {
      if (auto e = vm.tick()) {
        err = std::move(*e);
        return false;
      }
    }
    // Swapping the operands, rather than reversing the result, keeps equal items in their original
    // order in a descending sort too.
    auto r = reverse ? less(b, a) : less(a, b);
    if (!r.ok()) {
      err = std::move(r).error();
      return false;
    }
    return *r;
  };
  std::stable_sort(order.begin(), order.end(), cmp);
  if (err) return unexpected(std::move(*err));
  return {};
}

}  // namespace

Result<void, ExecError> sort_values(VM& vm, std::vector<Value>& items, const Value* key, bool reverse) {
  Heap& heap = vm.heap;
  if (items.size() < 2 && !key) return {};
  std::vector<Value> keys;
  // Releases the computed keys on every way out, including a key call that fails halfway; without
  // a key function the vector stays empty.
  struct KeysGuard {
    Heap& heap;
    std::vector<Value>& keys;
    ~KeysGuard() {
      for (const Value& v : keys) heap.drop_value(v);
    }
  } keys_guard{heap, keys};
  if (key) {
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      CallArgs a(heap, heap.clone_value(items[i]));
      keys.push_back(OBRIX_TRY(call_function_sync(vm, "sort() key argument", *key, a)));
    }
  }
  const std::vector<Value>& by = key ? keys : items;
  if (by.size() < 2) return {};

  std::vector<std::size_t> order(by.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  using R = Result<bool, ExecError>;
  switch (homogeneous_kind(vm, by)) {
    case Homogeneous::Int:
      OBRIX_TRY(sort_order(vm, order, reverse, [&](std::size_t a, std::size_t b) { return R(by[a].i < by[b].i); }));
      break;
    case Homogeneous::Float:
      OBRIX_TRY(sort_order(vm, order, reverse, [&](std::size_t a, std::size_t b) { return R(by[a].f < by[b].f); }));
      break;
    case Homogeneous::Str: {
      std::vector<std::string_view> texts(by.size());
      for (std::size_t i = 0; i < by.size(); ++i) texts[i] = *str_text(by[i], heap, vm.interner);
      OBRIX_TRY(sort_order(vm, order, reverse, [&](std::size_t a, std::size_t b) { return R(texts[a] < texts[b]); }));
      break;
    }
    case Homogeneous::None:
      OBRIX_TRY(sort_order(vm, order, reverse, [&](std::size_t a, std::size_t b) -> R {
        const CmpOutcome c = OBRIX_TRY(py_cmp(by[a], by[b], vm));
        if (c == CmpOutcome::NotComparable)
          return unexpected(compare_not_supported_error("<", vm.type_name_of(by[a]), vm.type_name_of(by[b])));
        return c == CmpOutcome::Less;
      }));
      break;
  }
  // Each index occurs once in order, so the handles just change places and no reference is cloned
  // or dropped.
  std::vector<Value> sorted(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = items[order[i]];
  items.swap(sorted);
  return {};
}

}  // namespace obrix
