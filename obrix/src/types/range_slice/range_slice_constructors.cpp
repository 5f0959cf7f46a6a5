// The constructors range() and slice().
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/type_helpers.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::ctor {

namespace {

// range() bounds: ints within 64 bits.
Result<std::int64_t, ExecError> range_bound(const Value& v, Heap& heap, const Interner& interner) {
  // An inline int already fits 64 bits and needs no check.
  if (v.tag == ValueTag::Int) return v.i;
  // A big integer is accepted when its value fits: 9223372036854775807 passes, while one more
  // gives the OverflowError.
  if (const BigInt* b = big_int_of(v, heap, interner)) {
    if (b->fits_i64()) return b->to_i64();
    return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer",
                                                              value_type_name(v, heap, interner))));
}

}  // namespace

CtorResult construct_range(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.has_kw()) {
    args.clear();
    return unexpected(no_keyword_arguments_error("range"));
  }
  const std::size_t n = args.pos_count();
  // Nothing is cleared here: keywords were ruled out above and there are no positional arguments.
  if (n == 0) return unexpected(too_few_args_error("range", 1, 0));
  if (n > 3) {
    args.clear();
    return unexpected(too_many_args_error("range", 3, n));
  }
  std::int64_t bounds[3] = {0, 0, 1};
  for (std::size_t i = 0; i < n; ++i) bounds[i] = OBRIX_TRY(range_bound(args.pos(i), heap, vm.interner));
  args.clear();
  // A single argument is the stop, not the start: range(5) gives start 0, stop 5, step 1. With two
  // or more the order is start, stop, step, so range(2, 10, 3) gives 2, 10, 3.
  RangeData r{0, bounds[0], 1};
  if (n >= 2) r = RangeData{bounds[0], bounds[1], n == 3 ? bounds[2] : 1};
  // Tested after all bounds are converted, so a bad argument type is reported ahead of a zero
  // step.
  if (r.step == 0) return unexpected(range_step_zero_error());
  return heap.allocate_value(make_heap_data<HeapKind::Range>(r));
}

CtorResult construct_slice(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.has_kw()) {
    args.clear();
    return unexpected(no_keyword_arguments_error("slice"));
  }
  const std::size_t n = args.pos_count();
  if (n == 0) return unexpected(too_few_args_error("slice", 1, 0));
  if (n > 3) {
    args.clear();
    return unexpected(too_many_args_error("slice", 3, n));
  }
  // An empty bound stands for None, which makes an omitted argument and an explicit None the same.
  std::optional<std::int64_t> bounds[3];
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = args.pos(i);
    if (v.is_none()) continue;
    // Bools pass and are read through the same integer field, so True counts as 1.
    if (v.tag != ValueTag::Int && v.tag != ValueTag::Bool) {
      args.clear();
      return unexpected(
          exc_error(ExcType::TypeError, "slice indices must be integers or None or have an __index__ method"));
    }
    bounds[i] = v.i;
  }
  args.clear();
  SliceData s;
  // slice(5) sets only the stop; slice(1, 10) sets start and stop and leaves the step empty.
  if (n == 1) {
    s.stop = bounds[0];
  } else {
    s.start = bounds[0];
    s.stop = bounds[1];
    s.step = bounds[2];
  }
  return heap.allocate_value(make_heap_data<HeapKind::Slice>(s));
}

}  // namespace obrix::ctor
