/*
 * Creates the itertools iterator objects and advances them one item at a time.
 * call_itertools_function picks a constructor by number, which checks the arguments and allocates
 * one record; itertools_next later picks the step function by the record's kind. All progress
 * lives in that record, whose fields change meaning with the kind. Pulling from a source may step
 * the same object again, so the step functions look the record up afresh after such calls. A
 * yielded item carries a reference that passes to the caller.
 */
#include "obrix/src/types/itertools_iter.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "obrix/src/equality.hpp"
#include "obrix/src/types/list_helpers.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using Item = std::optional<Value>;

// Borrowed access to the record. Take it again after any call that may run other code, instead of
// keeping an older reference.
ItertoolsData& record(Heap& heap, HeapId id) { return *heap_get<HeapKind::Itertools>(heap.get(id)); }

// Releases a field and marks it empty.
void clear_field(Heap& heap, Value& field) {
  // The field is emptied before the drop, so whatever the release sets off finds Undefined here
  // and not a value that is being freed.
  Value v = field;
  field = Value::undefined();
  heap.drop_value(v);
}

// next() of an iterator held in a field: a reference is held for the call,
// so re-entrant use of the same object cannot free it underneath.
Result<Item, ExecError> pull(VM& vm, const Value& field) {
  ValueGuard held(vm.heap, vm.heap.clone_value(field));
  return py_next(vm, held.get());
}

// Int plus Int is added in place; on overflow, or with other number types, the sum goes through
// binary_op. With a = 9223372036854775807 and b = 1 the built-in add reports overflow and the slow
// path runs. The sum is made before the record changes, so a failed addition yields nothing and
// leaves the current value in place.
Result<Item, ExecError> count_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  ItertoolsData& t = record(heap, id);
  Value current = t.a;
  std::int64_t sum;
  if (current.tag == ValueTag::Int && t.b.tag == ValueTag::Int && !__builtin_add_overflow(current.i, t.b.i, &sum)) {
    t.a = Value::integer(sum);
    return Item(current);
  }
  Value next = OBRIX_TRY(binary_op(BinOp::Add, current, t.b, vm));
  ItertoolsData& t2 = record(heap, id);
  Value old = t2.a;
  t2.a = next;
  return Item(old);  // the record's reference passes to the caller
}

// A count of 2 goes 2, 1, 0 and then ends; -1 passes both tests unchanged and so never ends. The
// item is cloned because the record keeps its own reference for later steps.
Result<Item, ExecError> repeat_next(VM& vm, HeapId id) {
  ItertoolsData& t = record(vm.heap, id);
  if (t.remaining == 0) return Item();
  if (t.remaining > 0) --t.remaining;
  return Item(vm.heap.clone_value(t.a));
}

// Takes one item from the source for pairwise_next. At the end it clears both fields, so later
// calls return at the first test without touching the source again.
Result<Item, ExecError> pairwise_pull(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  if (record(heap, id).b.tag == ValueTag::Undefined) return Item();
  Item item = OBRIX_TRY(pull(vm, record(heap, id).b));
  if (!item) {
    ItertoolsData& t = record(heap, id);
    clear_field(heap, t.b);
    clear_field(heap, t.a);
  }
  return item;
}

// Over 1, 2, 3 the first call pulls twice and yields (1, 2), the next pulls once and yields (2,
// 3), and the third finds the end. A source with a single item yields nothing.
Result<Item, ExecError> pairwise_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  if (record(heap, id).a.tag == ValueTag::Undefined) {
    Item first = OBRIX_TRY(pairwise_pull(vm, id));
    if (!first) return Item();
    ItertoolsData& t = record(heap, id);
    // A nested step during the pull may have stored a value here already; it is released before
    // being overwritten.
    clear_field(heap, t.a);
    t.a = *first;
  }
  Item second = OBRIX_TRY(pairwise_pull(vm, id));
  if (!second) return Item();
  ItertoolsData& t = record(heap, id);
  // The record's reference to the previous item moves into the tuple. The second item needs two
  // references, one for the record and one for the tuple, hence the clone.
  Value previous = t.a;
  t.a = heap.clone_value(*second);
  std::vector<Value> pair{previous, *second};
  return Item(heap.alloc_tuple(std::move(pair)));
}

// Data is pulled before its selector, so one more data item is consumed and dropped when the
// selectors run out first. With data A, B, C, D and selectors 1, 0, 1 it yields A and C, then
// takes D and ends. The guards release every item that is not returned.
Result<Item, ExecError> compress_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  while (true) {
    if (record(heap, id).exhausted) return Item();
    Item data = OBRIX_TRY(pull(vm, record(heap, id).a));
    if (!data) {
      record(heap, id).exhausted = true;
      return Item();
    }
    ValueGuard dg(heap, *data);
    Item selector = OBRIX_TRY(pull(vm, record(heap, id).b));
    if (!selector) {
      record(heap, id).exhausted = true;
      return Item();
    }
    ValueGuard sg(heap, *selector);
    bool keep = OBRIX_TRY(py_bool(sg.get(), heap, vm.interner));
    if (keep) return Item(dg.release());
  }
}

// CPython's order: skip up to the next position, then stop at `stop`.
Result<Item, ExecError> islice_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  // Ending releases the source at once; the Undefined left in b makes every later step return the
  // end.
  auto finish = [&]() -> Result<Item, ExecError> {
    clear_field(heap, record(heap, id).b);
    return Item();
  };
  // Start 2, stop 7, step 3: positions 0 and 1 are dropped, 2 is yielded and next becomes 5; 3 and
  // 4 are dropped, 5 is yielded and next becomes 8, cut to 7. The following call drops 6, sees 7
  // items taken and finishes.
  while (true) {
    ItertoolsData& t = record(heap, id);
    if (t.b.tag == ValueTag::Undefined) return Item();
    const bool skipping = t.remaining < t.next;
    // The stop is tested only when no skipping is due, so a start beyond the stop still consumes
    // the source up to the start.
    if (!skipping && t.stop >= 0 && t.remaining >= t.stop) return finish();
    Item item = OBRIX_TRY(pull(vm, t.b));
    if (!item) return finish();
    ItertoolsData& t2 = record(heap, id);
    ++t2.remaining;
    if (skipping) {
      heap.drop_value(*item);
      continue;
    }
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The comparison is arranged so that it cannot overflow itself; a sum past the largest int64
    // settles at that maximum.
    t2.next = t2.next > max - t2.step ? max : t2.next + t2.step;
    // Without this cut the last call would read items beyond stop from the source, which the
    // program may still want to use.
    if (t2.stop >= 0 && t2.next > t2.stop) t2.next = t2.stop;
    return item;
  }
}

// Drains the active iterator, then opens the next argument and loops, so empty arguments are
// passed over within one call. An error from the active iterator leaves it in place, and the next
// step pulls from it again.
Result<Item, ExecError> chain_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  while (true) {
    ItertoolsData& t = record(heap, id);
    if (t.exhausted) return Item();
    if (t.a.tag != ValueTag::Undefined) {
      Item item = OBRIX_TRY(pull(vm, t.a));
      if (item) return item;
      clear_field(heap, record(heap, id).a);
      continue;
    }
    ItertoolsData& r = record(heap, id);
    if (static_cast<std::size_t>(r.next) >= r.items.size()) {
      r.exhausted = true;
      // Each slot is already Undefined by now, so there are no references left to drop.
      r.items.clear();
      return Item();
    }
    // The guard takes over the slot's reference, and the slot is emptied so that it is not
    // released twice. next moves on before py_iter runs: if this argument is not iterable, the
    // error is raised once and the following step goes on to the argument after it.
    ValueGuard source(heap, r.items[static_cast<std::size_t>(r.next)]);
    r.items[static_cast<std::size_t>(r.next)] = Value::undefined();
    ++r.next;
    Value it = OBRIX_TRY(py_iter(vm, source.get()));
    ItertoolsData& r2 = record(heap, id);
    // As in pairwise, a nested step during py_iter may have set an active iterator; it is released
    // first.
    clear_field(heap, r2.a);
    r2.a = it;
  }
}

// The first pass yields items from the source and saves a clone of each; after that the saved
// items are replayed without the source. With 1, 2 saved, next runs 0, 1, 2 and is set back to 0
// before the third read.
Result<Item, ExecError> cycle_next(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  if (record(heap, id).b.tag != ValueTag::Undefined) {
    Item item = OBRIX_TRY(pull(vm, record(heap, id).b));
    ItertoolsData& t = record(heap, id);
    if (item) {
      // The saved copy grows within the memory budget.
      if (t.items.size() == t.items.capacity()) {
        // On refusal the pulled item has no owner yet, so it is dropped here.
        if (auto r = precheck_growth(heap, std::max<std::size_t>(t.items.capacity(), 4) * sizeof(Value)); !r.ok()) {
          heap.drop_value(*item);
          return unexpected(std::move(r).error());
        }
        t.items.push_back(heap.clone_value(*item));
        // The heap's charge is renewed only when the buffer grew; a push into spare capacity does
        // not change its size.
        heap.recharge(id);
      } else {
        t.items.push_back(heap.clone_value(*item));
      }
      return item;
    }
    clear_field(heap, t.b);
  }
  ItertoolsData& t = record(heap, id);
  // An empty source saved nothing, so every step is the end.
  if (t.items.empty()) return Item();
  if (static_cast<std::size_t>(t.next) >= t.items.size()) t.next = 0;
  return Item(heap.clone_value(t.items[static_cast<std::size_t>(t.next++)]));
}

// ---- creation ------------------------------------------------------------------------

Value allocate(Heap& heap, std::unique_ptr<ItertoolsData> d) {
  return heap.allocate_value(make_heap_data<HeapKind::Itertools>(std::move(d)));
}

std::unique_ptr<ItertoolsData> make_record(ItertoolsKind kind) {
  auto d = std::make_unique<ItertoolsData>();
  d->kind = kind;
  return d;
}

// Binds up to two positional-or-keyword parameters (CPython's wording).
Result<std::array<std::optional<Value>, 2>, ExecError> bind_two(VM& vm, CallArgs& args, std::string_view func,
                                                                 const char* first, const char* second,
                                                                 std::size_t required) {
  Heap& heap = vm.heap;
  std::array<std::optional<Value>, 2> out;
  // This test comes first because the positional loop below writes into an array of two.
  if (args.total() > 2) {
    if (args.has_kw() && args.pos_count() <= 2)
      return unexpected(exc_error(ExcType::TypeError, fmt::format("{}() takes at most 2 keyword arguments ({} given)",
                                                                  func, args.total())));
    return unexpected(exc_error(ExcType::TypeError,
                                fmt::format("{}() takes at most 2 arguments ({} given)", func, args.total())));
  }
  // These are plain copies without a new reference. The constructors must clone a value before
  // storing it in a record.
  for (std::size_t i = 0; i < args.pos_count(); ++i) out[i] = args.pos(i);
  const char* names[2] = {first, second};
  for (const KwArg& kw : args.kw()) {
    std::string_view n = kw_name_text(kw.name, heap, vm.interner);
    // 2 stands for an unknown name; 0 and 1 are the slot, so at + 1 is the position shown in the
    // message.
    std::size_t at = n == names[0] ? 0 : n == names[1] ? 1 : 2;
    if (at == 2) return unexpected(unexpected_kwarg_error(func, n));
    if (out[at])
      return unexpected(exc_error(ExcType::TypeError,
                                  fmt::format("argument for {}() given by name ('{}') and position ({})", func, n, at + 1)));
    out[at] = kw.value;
  }
  // Catches gaps too: repeat(times=3) fills slot 1 only and reports 'object' (pos 1) as missing.
  for (std::size_t i = 0; i < required; ++i)
    if (!out[i])
      return unexpected(exc_error(ExcType::TypeError,
                                  fmt::format("{}() missing required argument '{}' (pos {})", func, names[i], i + 1)));
  return out;
}

// Positional-only functions: exactly `lo` to `hi` positional arguments.
Result<void, ExecError> positional_only(const CallArgs& args, std::string_view func, std::size_t lo, std::size_t hi) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(func));
  const std::size_t n = args.pos_count();
  // A fixed count has its own wording; a range such as islice's 2 to 4 reports too few or too
  // many.
  if (lo == hi && n != lo) return unexpected(expected_arg_count_error(func, lo, n));
  if (n < lo) return unexpected(too_few_args_error(func, lo, n));
  if (n > hi) return unexpected(too_many_args_error(func, hi, n));
  return {};
}

Result<Value, ExecError> make_count(VM& vm, CallArgs& args) {
  auto b = OBRIX_TRY(bind_two(vm, args, "count", "start", "step", 0));
  Heap& heap = vm.heap;
  auto number = [&](const std::optional<Value>& v, std::int64_t dflt) -> Result<Value, ExecError> {
    if (!v) return Value::integer(dflt);
    // A bool becomes a plain Int, so count(True) starts at 1 and can take count_next's fast path.
    if (v->tag == ValueTag::Bool) return Value::integer(v->i);
    if (v->tag == ValueTag::Int || v->tag == ValueTag::Float || big_int_of(*v, heap, vm.interner) != nullptr)
      return heap.clone_value(*v);
    return unexpected(exc_error(ExcType::TypeError, "a number is required"));
  };
  Value start = OBRIX_TRY(number(b[0], 0));
  // Guards start while step is checked, so that a bad step releases it.
  ValueGuard sg(heap, start);
  Value step = OBRIX_TRY(number(b[1], 1));
  auto d = make_record(ItertoolsKind::Count);
  d->a = sg.release();
  d->b = step;
  return allocate(heap, std::move(d));
}

Result<Value, ExecError> make_repeat(VM& vm, CallArgs& args) {
  auto b = OBRIX_TRY(bind_two(vm, args, "repeat", "object", "times", 1));
  auto d = make_record(ItertoolsKind::Repeat);
  if (b[1]) {
    std::int64_t n = OBRIX_TRY(index_arg(*b[1], vm, true));
    // Negative remaining means forever in the record, so a negative times is turned into 0 and
    // repeat(x, -3) yields nothing. Without times the field keeps the value make_record gave it.
    d->remaining = n < 0 ? 0 : n;
  }
  d->a = vm.heap.clone_value(*b[0]);
  return allocate(vm.heap, std::move(d));
}

Result<Value, ExecError> make_compress(VM& vm, CallArgs& args) {
  auto b = OBRIX_TRY(bind_two(vm, args, "compress", "data", "selectors", 2));
  Heap& heap = vm.heap;
  // Guarded because opening the selectors can still fail.
  ValueGuard data(heap, OBRIX_TRY(py_iter(vm, *b[0])));
  Value selectors = OBRIX_TRY(py_iter(vm, *b[1]));
  auto d = make_record(ItertoolsKind::Compress);
  d->a = data.release();
  d->b = selectors;
  return allocate(heap, std::move(d));
}

Result<Value, ExecError> make_islice(VM& vm, CallArgs& args) {
  OBRIX_TRY(positional_only(args, "islice", 2, 4));
  Heap& heap = vm.heap;
  const std::size_t n = args.pos_count();
  // A failed conversion of whatever kind, and a negative number, both become a ValueError with the
  // given message. Because negatives are refused, -1 is free to mean "no stop".
  auto bound = [&](const Value& v, bool none_is_absent, std::int64_t none_value,
                   const char* message) -> Result<std::int64_t, ExecError> {
    if (v.is_none() && none_is_absent) return none_value;
    auto i = index_arg(v, vm, true);
    if (!i.ok() || *i < 0) return unexpected(exc_error(ExcType::ValueError, message));
    return *i;
  };
  static constexpr const char* kStop = "Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize.";
  static constexpr const char* kIndices =
      "Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize.";
  std::int64_t start = 0, stop = -1, step = 1;
  // With two arguments the second is the stop: islice(it, 5) runs from 0 to 5. With more it is the
  // start.
  if (n == 2) {
    stop = OBRIX_TRY(bound(args.pos(1), true, -1, kStop));
  } else {
    start = OBRIX_TRY(bound(args.pos(1), true, 0, kIndices));
    stop = OBRIX_TRY(bound(args.pos(2), true, -1, kIndices));
  }
  if (n == 4 && !args.pos(3).is_none()) {
    const Value& s = args.pos(3);
    auto i = index_arg(s, vm, true);
    if (!i.ok() || *i <= 0)
      return unexpected(exc_error(ExcType::ValueError, "Step for islice() must be a positive integer or None."));
    step = *i;
  }
  // The source is opened after the bounds are checked, so a bad bound never calls iter() on it.
  Value source = OBRIX_TRY(py_iter(vm, args.pos(0)));
  auto d = make_record(ItertoolsKind::Islice);
  d->b = source;
  d->next = start;
  d->stop = stop;
  d->step = step;
  d->remaining = 0;
  return allocate(heap, std::move(d));
}

// Serves pairwise and cycle, which both keep their source in b and read Undefined there as a
// source that has run out.
Result<Value, ExecError> make_from_iterator(VM& vm, CallArgs& args, const char* func, ItertoolsKind kind) {
  OBRIX_TRY(positional_only(args, func, 1, 1));
  Value source = OBRIX_TRY(py_iter(vm, args.pos(0)));
  auto d = make_record(kind);
  d->b = source;
  return allocate(vm.heap, std::move(d));
}

// Arguments are stored unopened, so one that is not iterable fails only when chain_next reaches
// it. With no arguments the first step is the end.
Result<Value, ExecError> make_chain(VM& vm, CallArgs& args) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error("chain"));
  auto d = make_record(ItertoolsKind::Chain);
  d->items.reserve(args.pos_count());
  for (std::size_t i = 0; i < args.pos_count(); ++i) d->items.push_back(args.take_pos(i));
  return allocate(vm.heap, std::move(d));
}

}  // namespace

Result<std::optional<Value>, ExecError> itertools_next(VM& vm, HeapId it) {
  switch (record(vm.heap, it).kind) {
    case ItertoolsKind::Count: return count_next(vm, it);
    case ItertoolsKind::Repeat: return repeat_next(vm, it);
    case ItertoolsKind::Pairwise: return pairwise_next(vm, it);
    case ItertoolsKind::Compress: return compress_next(vm, it);
    case ItertoolsKind::Islice: return islice_next(vm, it);
    case ItertoolsKind::Chain: return chain_next(vm, it);
    case ItertoolsKind::Cycle: return cycle_next(vm, it);
  }
  throw InternalError("itertools object of an unknown kind");
}

// The numbers 0 to 6 are a contract with the caller; reordering the cases would make one function
// create another's object. A number outside them is an internal error, not a Python exception.
Result<Value, ExecError> call_itertools_function(VM& vm, std::uint8_t function, CallArgs& args) {
  switch (function) {
    case 0: return make_count(vm, args);
    case 1: return make_repeat(vm, args);
    case 2: return make_from_iterator(vm, args, "pairwise", ItertoolsKind::Pairwise);
    case 3: return make_compress(vm, args);
    case 4: return make_islice(vm, args);
    case 5: return make_chain(vm, args);
    case 6: return make_from_iterator(vm, args, "cycle", ItertoolsKind::Cycle);
    default: throw InternalError("itertools function number out of range");
  }
}

}  // namespace obrix
