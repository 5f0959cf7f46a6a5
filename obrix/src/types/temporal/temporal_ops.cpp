// Date, datetime and timedelta arithmetic. Durations are counted in
// microseconds with 128-bit intermediates, so no step overflows silently;
// results outside the types' ranges raise OverflowError.
#include <string>

#include <fmt/format.h>

#include "obrix/src/values/hashing.hpp"
#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/types/temporal/date.hpp"

namespace obrix::arith {

namespace {

using i128 = __int128;

ExecError date_range_error() { return overflow_error("date value out of range"); }

// The packed date of a day count from 0001-01-01; nullopt outside years 1..9999.
std::optional<std::int32_t> packed_day(i128 days) {
  // The bounds are tested in 128 bits before the cast, so a huge shift cannot wrap into a valid
  // day.
  if (days < 0 || days > kMaxDayNumber) return std::nullopt;
  return packed_from_day_number(static_cast<std::int64_t>(days));
}

// Counts microseconds from 0001-01-01 00:00 on the wall clock. The UTC offset is not applied, so
// callers comparing aware values must subtract it.
i128 datetime_local_micros(const DateTimeData& dt) {
  return static_cast<i128>(packed_day_to_days(dt.date)) * kMicrosPerDay +
         static_cast<i128>(dt.seconds_of_day) * kMicrosPerSecond + dt.nanos / 1000;
}

// `dt` moved by `delta` microseconds on its wall clock; the tzinfo stays.
Result<Value, ExecError> datetime_shift(const DateTimeData& dt, i128 delta, Heap& heap) {
  i128 micros = datetime_local_micros(dt) + delta;
  // Floor division matters just before year 1: -1 microsecond gives day -1, which packed_day
  // rejects, while truncation would give day 0 with a negative time of day.
  i128 days = floor_div_i128(micros, kMicrosPerDay);
  std::optional<std::int32_t> packed = packed_day(days);
  if (!packed) return unexpected(date_range_error());
  // Lies between 0 and one microsecond short of a day, because `days` was floored, so the unsigned
  // casts below are valid.
  i128 in_day = micros - days * kMicrosPerDay;
  DateTimeData out;
  out.aware = dt.aware;
  out.offset_seconds = dt.offset_seconds;
  out.date = *packed;
  out.seconds_of_day = static_cast<std::uint32_t>(in_day / kMicrosPerSecond);
  out.nanos = static_cast<std::uint32_t>(in_day % kMicrosPerSecond) * 1000;
  if (dt.tz) {
    // The result shares the zone object with `dt` and needs a reference of its own.
    heap.inc_ref(*dt.tz);
    out.tz = dt.tz;
  }
  return heap.allocate_value(make_heap_data<HeapKind::DateTime>(std::move(out)));
}

Result<Value, ExecError> date_shift(std::int32_t date, i128 days, Heap& heap) {
  std::optional<std::int32_t> packed = packed_day(packed_day_to_days(date) + days);
  if (!packed) return unexpected(date_range_error());
  return heap.allocate_value(make_heap_data<HeapKind::Date>(DateData{*packed}));
}

// The whole days of a timedelta, rounded toward negative infinity.
i128 td_days(const TimeDeltaData& t) { return floor_div_i128(timedelta_micros(t), kMicrosPerDay); }

// Gives the heap entry when `v` is a reference to kind `k`, otherwise null, so it serves as both
// type test and lookup.
HeapData* entry(const Value& v, Heap& heap, HeapKind k) {
  if (!v.is_ref()) return nullptr;
  HeapData& d = heap.get(v.heap_id());
  return heap_kind(d) == k ? &d : nullptr;
}

}  // namespace

// Picks the operation by operator and then by operand kinds. Unsupported combinations return
// not_handled, while a supported one that fails, for example by leaving the date range, returns an
// error.
OpResult temporal_binary(BinOp op, const Value& l, const Value& r, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  auto wrap = [](Result<Value, ExecError> v) -> OpResult {
    if (!v.ok()) return unexpected(std::move(v).error());
    return handled(v.value());
  };
  HeapData* ltd = entry(l, heap, HeapKind::TimeDelta);
  HeapData* rtd = entry(r, heap, HeapKind::TimeDelta);
  switch (op) {
    case BinOp::Add: {
      if (ltd && rtd)
        return wrap(timedelta_from_micros(heap, timedelta_micros(heap_get<HeapKind::TimeDelta>(*ltd)) + timedelta_micros(heap_get<HeapKind::TimeDelta>(*rtd))));
      // Addition works in either order, so the timedelta may be on either side.
      HeapData* td = ltd ? ltd : rtd;
      if (td == nullptr) return not_handled();
      const Value& other = ltd ? r : l;
      const TimeDeltaData& t = heap_get<HeapKind::TimeDelta>(*td);
      // A date moves by floored whole days: adding minus one hour floors to -1 and gives the
      // previous day.
      if (HeapData* d = entry(other, heap, HeapKind::Date))
        return wrap(date_shift(heap_get<HeapKind::Date>(*d).day, td_days(t), heap));
      if (HeapData* d = entry(other, heap, HeapKind::DateTime))
        return wrap(datetime_shift(heap_get<HeapKind::DateTime>(*d), timedelta_micros(t), heap));
      return not_handled();
    }
    case BinOp::Sub: {
      if (ltd) {
        if (!rtd) return not_handled();
        return wrap(timedelta_from_micros(heap, timedelta_micros(heap_get<HeapKind::TimeDelta>(*ltd)) - timedelta_micros(heap_get<HeapKind::TimeDelta>(*rtd))));
      }
      if (HeapData* d = entry(l, heap, HeapKind::Date)) {
        std::int32_t day = heap_get<HeapKind::Date>(*d).day;
        // The days are floored first and negated afterwards. Subtracting one hour therefore leaves
        // the date alone; flooring the negated duration would move it back a day.
        if (rtd) return wrap(date_shift(day, -td_days(heap_get<HeapKind::TimeDelta>(*rtd)), heap));
        if (HeapData* o = entry(r, heap, HeapKind::Date)) {
          i128 diff = packed_day_to_days(day) - packed_day_to_days(heap_get<HeapKind::Date>(*o).day);
          return wrap(timedelta_from_micros(heap, diff * kMicrosPerDay));
        }
        return not_handled();
      }
      if (HeapData* d = entry(l, heap, HeapKind::DateTime)) {
        const DateTimeData& a = heap_get<HeapKind::DateTime>(*d);
        if (rtd) return wrap(datetime_shift(a, -timedelta_micros(heap_get<HeapKind::TimeDelta>(*rtd)), heap));
        HeapData* o = entry(r, heap, HeapKind::DateTime);
        if (o == nullptr) return not_handled();
        const DateTimeData& b = heap_get<HeapKind::DateTime>(*o);
        // Mixing naive and aware values is an error, not an unhandled pair.
        if (a.aware != b.aware) return unexpected(type_error("can't subtract offset-naive and offset-aware datetimes"));
        i128 ma = datetime_local_micros(a), mb = datetime_local_micros(b);
        // Removing the offsets brings both sides to UTC: 12:00 at +02:00 minus 10:00 at +00:00
        // gives zero.
        if (a.aware) {
          ma -= static_cast<i128>(a.offset_seconds) * kMicrosPerSecond;
          mb -= static_cast<i128>(b.offset_seconds) * kMicrosPerSecond;
        }
        return wrap(timedelta_from_micros(heap, ma - mb));
      }
      return not_handled();
    }
    case BinOp::Mul: {
      HeapData* td = ltd ? ltd : rtd;
      // If both operands are timedeltas, `k` is the right one, fails the integer test and the
      // product is not handled.
      const Value& k = ltd ? r : l;
      if (td == nullptr || !is_int_like(k)) return not_handled();
      i128 product;
      // Catches a product too large even for 128 bits, before timedelta_from_micros sees it.
      if (__builtin_mul_overflow(timedelta_micros(heap_get<HeapKind::TimeDelta>(*td)), static_cast<i128>(k.i), &product))
        return unexpected(overflow_error("timedelta multiplication overflow"));
      return wrap(timedelta_from_micros(heap, product));
    }
    case BinOp::Div:
    case BinOp::FloorDiv: {
      if (!ltd || !is_int_like(r)) return not_handled();
      if (r.i == 0) return unexpected(zero_division_error());
      i128 micros = timedelta_micros(heap_get<HeapKind::TimeDelta>(*ltd));
      i128 n = r.i;
      // Rounds toward negative infinity: -7 microseconds // 2 gives -4.
      if (op == BinOp::FloorDiv) return wrap(timedelta_from_micros(heap, floor_div_i128(micros, n)));
      // Nearest quotient, ties to even.
      unsigned __int128 a = micros < 0 ? -static_cast<unsigned __int128>(micros) : static_cast<unsigned __int128>(micros);
      // Magnitudes are taken in unsigned arithmetic, where negating even the smallest value is
      // well defined.
      unsigned __int128 b = n < 0 ? -static_cast<unsigned __int128>(n) : static_cast<unsigned __int128>(n);
      unsigned __int128 q = a / b, rem = a % b;
      // For 5 / 2, q is 2 with a tie and stays 2 because it is even; for 7 / 2, q is 3 with a tie
      // and becomes 4. Working on magnitudes makes -7 / 2 give -4 by the same rule.
      if (2 * rem > b || (2 * rem == b && (q & 1))) ++q;
      i128 signed_q = static_cast<i128>(q);
      return wrap(timedelta_from_micros(heap, (micros < 0) != (n < 0) ? -signed_q : signed_q));
    }
    default: return not_handled();
  }
}

// Builds a new timedelta through timedelta_from_micros, so a negated value it refuses comes back
// as an error.
OpResult timedelta_neg(HeapId td, ValueContext& ctx) {
  i128 micros = timedelta_micros(heap_get<HeapKind::TimeDelta>(ctx.heap.get(td)));
  Value v = OBRIX_TRY(timedelta_from_micros(ctx.heap, -micros));
  return handled(v);
}

}  // namespace obrix::arith
