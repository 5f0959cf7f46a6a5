// timezone(): a fixed UTC offset with an optional name, and the shared
// UTC entry behind timezone.utc.
#include <fmt/format.h>

#include "obrix/src/types/constructors.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/types/type_helpers.hpp"
#include "obrix/src/types/temporal/date.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// ValueError "offset must be a timedelta strictly between -timedelta(hours=24)
// and timedelta(hours=24), not {}" with the offset's text.
ExecError offset_range_error(std::string_view offset_text) {
  return exc_error(ExcType::ValueError,
                   fmt::format("offset must be a timedelta strictly between -timedelta(hours=24) and "
                               "timedelta(hours=24), not {}",
                               offset_text));
}

bool is_plain_utc(HeapData& d) {
  if (heap_kind(d) != HeapKind::TimeZone) return false;
  const TimeZoneData& z = heap_get<HeapKind::TimeZone>(d);
  return z.offset_seconds == 0 && !z.name;
}

}  // namespace

Value get_timezone_utc(Heap& heap) {
  // The hint holds no reference: the entry may have gone (and its id been
  // reused) since; any plain UTC entry at that id serves equally.
  if (heap.utc_timezone_hint) {
    const HeapId id = *heap.utc_timezone_hint;
    if (heap.is_live(id) && is_plain_utc(heap.get(id))) {
      heap.inc_ref(id);
      return Value::ref(id);
    }
  }
  Value v = heap.allocate_value(make_heap_data<HeapKind::TimeZone>(TimeZoneData{0, std::nullopt}));
  heap.utc_timezone_hint = v.heap_id();
  return v;
}

Result<Value, ExecError> timezone_from_offset(Heap& heap, std::int32_t offset_seconds,
                                              std::optional<std::string> name) {
  if (offset_seconds <= -86400 || offset_seconds >= 86400)
    return unexpected(offset_range_error(fmt::format("datetime.timedelta(seconds={})", offset_seconds)));
  if (offset_seconds == 0 && !name) return get_timezone_utc(heap);
  return heap.allocate_value(make_heap_data<HeapKind::TimeZone>(TimeZoneData{offset_seconds, std::move(name)}));
}

namespace ctor {

CtorResult construct_timezone(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::timezone);
  OBRIX_TRY(bind_native_args(specs::timezone, args, b, vm.interner));
  const Value& offset = OBRIX_TRY(b.required(0));
  OBRIX_TRY(b.check_deferred());
  const TimeDeltaData* td = nullptr;
  if (offset.is_ref()) {
    HeapData& d = heap.get(offset.heap_id());
    if (heap_kind(d) == HeapKind::TimeDelta) td = &heap_get<HeapKind::TimeDelta>(d);
  }
  if (td == nullptr) return unexpected(timezone_offset_type_error(offset, heap, vm.interner));
  const __int128 micros = timedelta_micros(*td);
  if (micros % kMicrosPerSecond != 0)
    return unexpected(
        exc_error(ExcType::ValueError, "offset must be a timedelta representing a whole number of seconds"));
  if (micros <= -kMicrosPerDay || micros >= kMicrosPerDay) return unexpected(offset_range_error(timedelta_repr(micros)));
  std::optional<std::string> name;
  if (b.has(1)) {
    auto t = str_text(b.get(1), heap, vm.interner);
    if (!t) return unexpected(timezone_name_type_error(b.get(1), heap, vm.interner));
    name.emplace(*t);
  }
  return timezone_from_offset(heap, static_cast<std::int32_t>(micros / kMicrosPerSecond), std::move(name));
}

}  // namespace ctor

}  // namespace obrix
