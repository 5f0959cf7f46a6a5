// The itertools module functions: each checks its arguments, takes the
// iterators it needs and creates one itertools object; the objects are
// stepped later by the VM.
#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Turns calls to the itertools functions into ItertoolsData objects, selected by a function
// number. Apart from chain, which takes its positional arguments directly, the functions bind
// against an ArgSpec, check or convert the slots, fill a record and allocate it. No item is drawn
// from a source here. The meaning of the shared fields a, b, next, stop, step and remaining
// depends on the record's kind, so the code that steps an object has to agree with what is stored
// here.
Value allocate(Heap& heap, std::unique_ptr<ItertoolsData> d) {
  return heap.allocate_value(make_heap_data<HeapKind::Itertools>(std::move(d)));
}

// Sets the kind alone; fields a caller does not assign keep the defaults of ItertoolsData.
std::unique_ptr<ItertoolsData> record(ItertoolsKind kind) {
  auto d = std::make_unique<ItertoolsData>();
  d->kind = kind;
  return d;
}

// Binds against `spec` and runs the consumption protocol: required slots,
// then the deferred binding errors.
Result<void, ExecError> bind(VM& vm, const ArgSpec& spec, CallArgs& args, BoundArgs& b, std::size_t required) {
  OBRIX_TRY(bind_native_args(spec, args, b, vm.interner));
  for (std::size_t i = 0; i < required; ++i) OBRIX_TRY(b.required(i));
  return b.check_deferred();
}

Result<Value, ExecError> count(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::itertools_count);
  OBRIX_TRY(bind(vm, specs::itertools_count, args, b, 0));
  // A bool start counts from 0 or 1; a bool step is kept, so its text form
  // shows it (count(0, True)) while the sums it makes are ints.
  auto number = [&](std::size_t slot, std::int64_t dflt) -> Result<Value, ExecError> {
    if (!b.has(slot)) return Value::integer(dflt);
    const Value& v = b.get(slot);
    if (v.tag == ValueTag::Bool) return slot == 0 ? Value::integer(v.i) : v;
    if (v.tag == ValueTag::Int || v.tag == ValueTag::Float || big_int_of(v, heap, vm.interner) != nullptr)
      return b.take(slot);
    return unexpected(exc_error(ExcType::TypeError, "a number is required"));
  };
  // The start is guarded because reading the step can still fail after the start has been taken
  // out of its slot.
  ValueGuard start(heap, OBRIX_TRY(number(0, 0)));
  Value step = OBRIX_TRY(number(1, 1));
  auto d = record(ItertoolsKind::Count);
  d->a = start.release();
  d->b = step;
  return allocate(heap, std::move(d));
}

// Without a times argument, remaining keeps the record's default. A bool counts as 0 or 1, and a
// negative count becomes 0, so repeat(x, -3) yields nothing.
Result<Value, ExecError> repeat(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::itertools_repeat);
  OBRIX_TRY(bind(vm, specs::itertools_repeat, args, b, 1));
  auto d = record(ItertoolsKind::Repeat);
  if (b.has(1)) {
    const Value& t = b.get(1);
    std::int64_t n = t.tag == ValueTag::Bool ? t.i : OBRIX_TRY(value_to_index(t, heap, vm.interner));
    d->remaining = n < 0 ? 0 : n;
  }
  d->a = b.take(0);
  return allocate(heap, std::move(d));
}

Result<Value, ExecError> compress(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::itertools_compress);
  OBRIX_TRY(bind(vm, specs::itertools_compress, args, b, 2));
  // The first iterator is guarded because getting the second one can fail.
  ValueGuard data(heap, OBRIX_TRY(py_iter(vm, b.get(0))));
  Value selectors = OBRIX_TRY(py_iter(vm, b.get(1)));
  auto d = record(ItertoolsKind::Compress);
  d->a = data.release();
  d->b = selectors;
  return allocate(heap, std::move(d));
}

constexpr const char* kStop = "Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize.";
constexpr const char* kIndices = "Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize.";
constexpr const char* kStep = "Step for islice() must be a positive integer or None.";

// None as `none_value`, a bool as 0 or 1, else a non-negative index; any
// failure is the ValueError `message`.
Result<std::int64_t, ExecError> islice_index(VM& vm, const Value& v, std::int64_t none_value, const char* message) {
  if (v.is_none()) return none_value;
  if (v.tag == ValueTag::Bool) return v.i;
  auto i = value_to_index(v, vm.heap, vm.interner);
  // A value that is no index, or one that does not convert, gets the same message as a negative
  // one; the conversion's own error is discarded.
  if (!i.ok() || *i < 0) return unexpected(exc_error(ExcType::ValueError, message));
  return *i;
}

// Two arguments give a stop, three or more give start and stop: islice(it, 5) stores 0, 5, 1 and
// islice(it, 2, None) stores 2, -1, 1.
Result<Value, ExecError> islice(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::itertools_islice);
  OBRIX_TRY(bind(vm, specs::itertools_islice, args, b, 2));
  // A stop of -1 means no end. It cannot be confused with a caller's value, since islice_index
  // refuses negative numbers.
  std::int64_t start = 0, stop = -1, step = 1;
  if (!b.has(2)) {
    stop = OBRIX_TRY(islice_index(vm, b.get(1), -1, kStop));
  } else {
    start = OBRIX_TRY(islice_index(vm, b.get(1), 0, kIndices));
    stop = OBRIX_TRY(islice_index(vm, b.get(2), -1, kIndices));
  }
  if (b.has(3) && !b.get(3).is_none()) {
    const Value& s = b.get(3);
    std::int64_t n = 0;
    if (s.tag == ValueTag::Bool) {
      n = s.i;
    } else {
      auto i = value_to_index(s, heap, vm.interner);
      // A failed conversion counts as 0, so it falls into the same error as a step of zero or
      // False.
      n = i.ok() ? *i : 0;
    }
    if (n <= 0) return unexpected(exc_error(ExcType::ValueError, kStep));
    step = n;
  }
  // The iterator is requested last, so bad bounds are reported before the source is touched.
  Value source = OBRIX_TRY(py_iter(vm, b.get(0)));
  auto d = record(ItertoolsKind::Islice);
  d->b = source;
  d->next = start;
  d->stop = stop;
  d->step = step;
  d->remaining = 0;
  return allocate(heap, std::move(d));
}

// Shared by pairwise and cycle, which differ here only in spec and kind; both keep their source
// iterator in b.
Result<Value, ExecError> from_iterator(VM& vm, CallArgs& args, const ArgSpec& spec, ItertoolsKind kind) {
  BoundArgs b(vm.heap, spec);
  OBRIX_TRY(bind(vm, spec, args, b, 1));
  Value source = OBRIX_TRY(py_iter(vm, b.get(0)));
  auto d = record(kind);
  d->b = source;
  return allocate(vm.heap, std::move(d));
}

// The arguments are stored as given, without py_iter, so one that is not iterable is not refused
// here. With no arguments the item list is empty.
Result<Value, ExecError> chain(VM& vm, CallArgs& args) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error("chain"));
  auto d = record(ItertoolsKind::Chain);
  d->items.reserve(args.pos_count());
  for (std::size_t i = 0; i < args.pos_count(); ++i) d->items.push_back(args.take_pos(i));
  return allocate(vm.heap, std::move(d));
}

}  // namespace

// The case numbers are a contract with whoever passes function; a number outside 0 to 6 is an
// internal error, not a Python exception chosen here.
Result<Value, ExecError> call_itertools_module_function(VM& vm, std::uint8_t function, CallArgs& args) {
  switch (function) {
    case 0: return count(vm, args);
    case 1: return repeat(vm, args);
    case 2: return from_iterator(vm, args, specs::itertools_pairwise, ItertoolsKind::Pairwise);
    case 3: return compress(vm, args);
    case 4: return islice(vm, args);
    case 5: return chain(vm, args);
    case 6: return from_iterator(vm, args, specs::itertools_cycle, ItertoolsKind::Cycle);
    default: return unexpected(ExecError::internal("itertools function number out of range"));
  }
}

}  // namespace obrix
