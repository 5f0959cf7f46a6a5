// timezone(): a fixed UTC offset with an optional name, and the shared
// UTC entry behind timezone.utc.
#include <fmt/format.h>

#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/constructors_args.hpp"
#include "obrix/src/types/temporal/date.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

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
    return unexpected(exc_error(ExcType::ValueError,
                                fmt::format("offset must be a timedelta strictly between -timedelta(hours=24) and "
                                            "timedelta(hours=24), not {}.",
                                            timedelta_repr(static_cast<__int128>(offset_seconds) * kMicrosPerSecond))));
  if (offset_seconds == 0 && !name) return get_timezone_utc(heap);
  return heap.allocate_value(make_heap_data<HeapKind::TimeZone>(TimeZoneData{offset_seconds, std::move(name)}));
}

namespace ctor {

namespace {

constexpr ParamSpec kTimeZoneParams[] = {
    {"offset", true, true, ParamKind::PositionalOrKeyword},
    {"name", true, false, ParamKind::PositionalOrKeyword},
};
constexpr ArgSpec kTimeZoneSpec{"timezone", kTimeZoneParams, 2, 1, 0, ArgStyle::Named, false, false, true, false};

}  // namespace

CtorResult construct_timezone(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(kTimeZoneSpec, heap);
  OBRIX_TRY(bind_args(kTimeZoneSpec, args, b, vm.interner));
  if (!b.has(0)) return unexpected(missing_argument_error_by_style(kTimeZoneSpec, 0));
  if (auto e = b.take_deferred()) return unexpected(std::move(*e));
  const Value& offset = b.peek(0);
  const TimeDeltaData* td = nullptr;
  if (offset.is_ref()) {
    HeapData& d = heap.get(offset.heap_id());
    if (heap_kind(d) == HeapKind::TimeDelta) td = &heap_get<HeapKind::TimeDelta>(d);
  }
  if (td == nullptr)
    return unexpected(exc_error(ExcType::TypeError,
                                fmt::format("timezone() argument 1 must be datetime.timedelta, not {}",
                                            arg_type_name(offset, heap, vm.interner))));
  std::optional<std::string> name;
  if (b.has(1)) {
    auto t = str_text(b.peek(1), heap, vm.interner);
    if (!t)
      return unexpected(exc_error(ExcType::TypeError, fmt::format("timezone() argument 2 must be str, not {}",
                                                                  arg_type_name(b.peek(1), heap, vm.interner))));
    name.emplace(*t);
  }
  const __int128 micros = timedelta_micros(*td);
  if (micros <= -kMicrosPerDay || micros >= kMicrosPerDay)
    return unexpected(exc_error(ExcType::ValueError,
                                fmt::format("offset must be a timedelta strictly between -timedelta(hours=24) and "
                                            "timedelta(hours=24), not {}.",
                                            timedelta_repr(micros))));
  if (micros % kMicrosPerSecond != 0)
    return unexpected(
        exc_error(ExcType::ValueError, "offset must be a timedelta representing a whole number of seconds"));
  return timezone_from_offset(heap, static_cast<std::int32_t>(micros / kMicrosPerSecond), std::move(name));
}

}  // namespace ctor

}  // namespace obrix
