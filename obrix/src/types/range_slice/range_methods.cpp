// The methods of range objects: index and count. Ints, bools and floats are
// answered by arithmetic; an instance may define __eq__, so it is compared
// with every element of the range in turn.
#include <fmt/format.h>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/repr.hpp"

namespace obrix {

namespace {

// The position of a number in the range, when it is one of its elements.
std::optional<std::uint64_t> numeric_position(const RangeData& r, const Value& x) {
  std::int64_t n;
  if (x.tag == ValueTag::Int || x.tag == ValueTag::Bool) {
    n = x.i;
  } else if (x.tag == ValueTag::Float) {
    const double d = x.f;
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) ||
        d != static_cast<double>(static_cast<std::int64_t>(d)))
      return std::nullopt;
    n = static_cast<std::int64_t>(d);
  } else {
    return std::nullopt;
  }
  if (r.step > 0 ? !(r.start <= n && n < r.stop) : !(r.stop < n && n <= r.start)) return std::nullopt;
  const __int128 off = static_cast<__int128>(n) - r.start;
  if (off % r.step != 0) return std::nullopt;
  return static_cast<std::uint64_t>(off / r.step);
}

bool may_define_eq(Heap& heap, const Value& x) {
  return x.is_ref() && heap.kind(x.heap_id()) == HeapKind::Instance;
}

// Compares the element on the left with x, element by element, one time
// check per step. Index mode: the first matching position or -1; count
// mode: the number of matches.
Result<std::int64_t, ExecError> walk_range(VM& vm, RangeData r, const Value& x, bool count) {
  const std::uint64_t n = r.length();
  std::int64_t found = count ? 0 : -1;
  for (std::uint64_t i = 0; i < n; ++i) {
    OBRIX_TICK(vm);
    const Value element = Value::integer(static_cast<std::int64_t>(r.start + static_cast<__int128>(i) * r.step));
    if (OBRIX_TRY(py_eq_bool(element, x, vm))) {
      if (!count) return static_cast<std::int64_t>(i);
      ++found;
    }
  }
  return found;
}

Result<Value, ExecError> range_index(VM& vm, HeapId self, CallArgs& args) {
  OBRIX_TRY(expect_one_arg(args, "range.index"));
  const RangeData r = heap_get<HeapKind::Range>(vm.heap.get(self));
  const Value& x = args.pos(0);
  if (auto p = numeric_position(r, x)) return Value::integer(static_cast<std::int64_t>(*p));
  if (may_define_eq(vm.heap, x)) {
    std::int64_t p = OBRIX_TRY(walk_range(vm, r, x, false));
    if (p >= 0) return Value::integer(p);
  }
  const bool is_int =
      x.tag == ValueTag::Int || x.tag == ValueTag::Bool || (x.is_ref() && vm.heap.kind(x.heap_id()) == HeapKind::LongInt);
  if (!is_int) return unexpected(exc_error(ExcType::ValueError, "sequence.index(x): x not in sequence"));
  std::string text;
  OBRIX_TRY(py_repr(x, vm, text));
  return unexpected(exc_error(ExcType::ValueError, fmt::format("{} is not in range", text)));
}

Result<Value, ExecError> range_count(VM& vm, HeapId self, CallArgs& args) {
  OBRIX_TRY(expect_one_arg(args, "range.count"));
  const RangeData r = heap_get<HeapKind::Range>(vm.heap.get(self));
  const Value& x = args.pos(0);
  if (numeric_position(r, x)) return Value::integer(1);
  if (!may_define_eq(vm.heap, x)) return Value::integer(0);
  return Value::integer(OBRIX_TRY(walk_range(vm, r, x, true)));
}

}  // namespace

CallOutcome call_range_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Result<Value, ExecError> r = Value::none();
  if (name == sid(StaticStrings::Index)) r = range_index(vm, self, args);
  else if (name == sid(StaticStrings::Count)) r = range_count(vm, self, args);
  else return unexpected(no_such_method("range", vm.str(name)));
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

}  // namespace obrix
