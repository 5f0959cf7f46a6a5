#pragma once
// Helpers shared by the container methods: argument shapes and integer
// arguments, growth accounting, the timed searches of list, tuple and
// namedtuple, draining iterators under the memory limit, and length hints.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class VM;
class ValueContext;

// ---- argument shapes (counts are of positional arguments only) ------------

// "{}() takes no arguments ({} given)" unless the call has no arguments.
Result<void, ExecError> expect_no_args(const CallArgs& args, std::string_view func);
// "{}() takes exactly one argument ({} given)" unless exactly one positional.
Result<void, ExecError> expect_one_arg(const CallArgs& args, std::string_view func);
// One positional and an optional second ("get", "pop", "setdefault", ...):
// "{}() takes no keyword arguments", then the at-least/at-most counts.
Result<void, ExecError> expect_one_or_two(const CallArgs& args, std::string_view func, std::string_view qualified);

// The AttributeError of a method the receiver's type does not have.
ExecError no_such_method(std::string_view type_name, std::string_view method);

// ---- integer arguments -----------------------------------------------------

// An index argument: an int, or a big integer within 64 bits (OverflowError
// "Python int too large to convert to C ssize_t" beyond). Anything else,
// and a bool unless `accept_bool`, is TypeError "'{}' object cannot be
// interpreted as an integer".
Result<std::int64_t, ExecError> index_arg(const Value& v, ValueContext& ctx, bool accept_bool);

// A search bound clamped into 0..len like str.find's: None gives `dflt`.
// TypeError "slice indices must be integers or None or have an __index__
// method" for other types, "integer too large" beyond 64 bits.
Result<std::uint64_t, ExecError> slice_index_from_value(const Value& v, std::uint64_t dflt, std::uint64_t len,
                                                         ValueContext& ctx);

// ---- memory ------------------------------------------------------------------

// Fails with the uncatchable MemoryError when `bytes` more would pass the
// run's memory budget; nothing stays charged (the caller grows, then
// recharges the entry).
Result<void, ExecError> precheck_growth(Heap& heap, std::uint64_t bytes);
// Makes room for one more value in a vector that is not yet on the heap (a
// result being collected): when it is full, its old and its doubled buffer,
// which live together while it grows, are checked against the memory
// budget before it reallocates.
Result<void, ExecError> reserve_collected(Heap& heap, std::vector<Value>& out);
// The capacity a list grows to when it must hold `need` items: half as
// much again, so a long list carries less unused room than doubling leaves
// while each item is still copied only about twice over the list's growth.
constexpr std::size_t list_growth(std::size_t need) noexcept { return (need + (need >> 1) + 3) & ~std::size_t{3}; }
// Makes room for one more item in the list entry `id`: when it is full, the
// grown buffer (the old one is counted already) is checked against the
// memory budget before the list reallocates, and counted once it has.
Result<void, ExecError> reserve_list_item(Heap& heap, HeapId id);
// Before a full entry table of `cap` entries of `entry_bytes` (a dict's or a
// set's) grows: its doubled buffer, with index room, lives beside the old
// one (counted already) while it is copied, and must fit the memory budget.
Result<void, ExecError> precheck_table_growth(Heap& heap, std::size_t cap, std::size_t entry_bytes);
// The whole-limit estimate check of `count` values (16 bytes each),
// counts of 6,250 or less never checked.
Result<void, ExecError> check_values_estimate(Heap& heap, std::uint64_t count, bool always = false);

// ---- searches ------------------------------------------------------------------

// The element test of list, tuple and deque searches: identity, else
// x == item (reflected on NotImplemented, identity when both decline).
Result<bool, ExecError> search_match(const Value& x, const Value& item, ValueContext& ctx);

// Walks positions start..stop of a list, tuple or namedtuple (its items read
// afresh every step, so user __eq__ may shrink or grow it), one time check
// and one held reference per step, inside one recursion level. Index mode:
// the first matching position, or -1. Count mode: the number of matches.
Result<std::int64_t, ExecError> sequence_search(HeapId seq, const Value& x, std::uint64_t start, std::uint64_t stop,
                                                bool count, ValueContext& ctx);

// list.index and tuple.index (`name` for the messages): one to three
// positional arguments, start and stop converted by `value_to_index` and
// clamped into the sequence of `len` items; the position, or -1.
Result<std::int64_t, ExecError> sequence_index(HeapId seq, std::size_t len, const CallArgs& args,
                                               std::string_view name, VM& vm);

// ---- iterators -------------------------------------------------------------------

// How many more items an iterator of the built-in kinds knows it will
// yield (0 when it cannot tell).
std::uint64_t iter_len_hint(const Value& it, Heap& heap);

// Drains an iterator (owned; released in every case) into `out`, with the
// up-front check of a large hint, a per-item check past 6,250 items and the
// growth of `out` counted before it happens.
// On failure the items collected by this call are released.
Result<void, ExecError> collect_iterable_values(VM& vm, Value iterator, std::vector<Value>& out);
// iter(value) then `collect_iterable_values`; `value` is borrowed.
Result<void, ExecError> collect_from_iterable(VM& vm, const Value& iterable, std::vector<Value>& out);

// Releases the values on scope exit unless `release()`d.
class ValuesGuard {
 public:
  ValuesGuard(Heap& heap, std::vector<Value>& v) noexcept : heap_(heap), v_(&v) {}
  ValuesGuard(const ValuesGuard&) = delete;
  ValuesGuard& operator=(const ValuesGuard&) = delete;
  ~ValuesGuard() {
    if (v_ != nullptr) heap_.drop_values(*v_);
  }
  void release() noexcept { v_ = nullptr; }

 private:
  Heap& heap_;
  std::vector<Value>* v_;
};

// True when any value is a heap reference.
inline bool any_ref(const Value* v, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i)
    if (v[i].is_ref()) return true;
  return false;
}

// A new list owning `items`.
Value new_list(Heap& heap, std::vector<Value>&& items);

}  // namespace obrix
