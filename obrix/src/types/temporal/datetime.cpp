// datetime(): calendar fields, time of day, an optional fixed-offset zone.
#include <fmt/format.h>

#include "obrix/src/types/constructors.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/types/temporal/date.hpp"
#include "obrix/src/types/py_type.hpp"

namespace obrix {

// None is valid and gives an empty optional. The returned id is borrowed: no reference is taken
// here, so the argument must stay alive until new_datetime has taken its own.
Result<std::optional<TzArg>, ExecError> tzinfo_from_arg(const Value& v, Heap& heap, const Interner& interner) {
  if (v.is_none()) return std::optional<TzArg>();
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::TimeZone)
      return std::optional<TzArg>(TzArg{heap_get<HeapKind::TimeZone>(d).offset_seconds, v.heap_id()});
  }
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("tzinfo argument must be None or of a tzinfo subclass, not type '{}'",
                                          value_type_name(v, heap, interner))));
}

// The time fields are checked before the date fields.
Result<Value, ExecError> new_datetime(Heap& heap, const DateTimeFields& f, std::optional<TzArg> tz) {
  auto range = [](const char* name, std::int32_t v, std::int32_t max) -> std::optional<ExecError> {
    if (v >= 0 && v <= max) return std::nullopt;
    return exc_error(ExcType::ValueError, fmt::format("{} must be in 0..{}, not {}", name, max, v));
  };
  if (auto e = range("hour", f.hour, 23)) return unexpected(std::move(*e));
  if (auto e = range("minute", f.minute, 59)) return unexpected(std::move(*e));
  if (auto e = range("second", f.second, 59)) return unexpected(std::move(*e));
  if (auto e = range("microsecond", f.microsecond, 999999)) return unexpected(std::move(*e));
  const std::int32_t packed = OBRIX_TRY(checked_packed_date(f.year, f.month, f.day));
  // The offset must be strictly less than one day in either direction; 86399 passes and 86400 does
  // not.
  if (tz && (tz->offset_seconds <= -86400 || tz->offset_seconds >= 86400))
    return unexpected(exc_error(ExcType::ValueError, "timezone offset out of range"));
  DateTimeData dt;
  dt.date = packed;
  // The range checks above keep both casts in bounds: 10:30:15 gives 37815 seconds, and the
  // largest microsecond value gives 999999000 nanoseconds.
  dt.seconds_of_day = static_cast<std::uint32_t>(f.hour * 3600 + f.minute * 60 + f.second);
  dt.nanos = static_cast<std::uint32_t>(f.microsecond) * 1000;
  if (tz) {
    dt.aware = true;
    dt.offset_seconds = tz->offset_seconds;
    // This reference belongs to the datetime being built. If the allocation throws, the handler
    // below gives it back, since no object exists to release it later.
    heap.inc_ref(tz->id);
    dt.tz = tz->id;
  }
  try {
    return heap.allocate_value(make_heap_data<HeapKind::DateTime>(std::move(dt)));
  } catch (...) {
    if (tz) heap.dec_ref(tz->id);
    throw;
  }
}

namespace ctor {

namespace {

// Slot numbers follow the argument order of specs::datetime, and the constructor uses the same
// numbers to index its array of integers.
constexpr std::size_t kTzSlot = 7;
constexpr std::size_t kFoldSlot = 8;

}  // namespace

CtorResult construct_datetime(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::datetime);
  OBRIX_TRY(bind_native_args(specs::datetime, args, b, vm.interner));
  // Indexed by argument slot. Omitted time parts keep 0, and the tzinfo slot stays unused because
  // its value is not an integer.
  std::int32_t f[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i)
    f[i] = OBRIX_TRY(i32_arg_from_value(OBRIX_TRY(b.required(i)), ArgPos::none(), heap, vm.interner));
  for (std::size_t i : {3, 4, 5, 6, 8})
    if (b.has(i)) f[i] = OBRIX_TRY(i32_arg_from_value(b.get(i), ArgPos::none(), heap, vm.interner));
  // Runs after the integer conversions, so a bad integer is reported ahead of whatever was
  // deferred during binding.
  OBRIX_TRY(b.check_deferred());
  if (f[kFoldSlot] != 0 && f[kFoldSlot] != 1)
    return unexpected(
        exc_error(ExcType::ValueError, fmt::format("fold must be either 0 or 1, not {}", f[kFoldSlot])));
  std::optional<TzArg> tz;
  if (b.has(kTzSlot)) tz = OBRIX_TRY(tzinfo_from_arg(b.get(kTzSlot), heap, vm.interner));
  return new_datetime(heap, DateTimeFields{f[0], f[1], f[2], f[3], f[4], f[5], f[6]}, tz);
}

}  // namespace ctor

}  // namespace obrix
