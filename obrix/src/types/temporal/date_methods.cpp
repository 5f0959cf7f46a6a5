// Methods and fields of date, datetime and timedelta values.
#include "obrix/src/types/temporal/date_methods.hpp"

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/types/temporal/date.hpp"
#include "obrix/src/types/repr_body.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDays = 719162;

CallOutcome value(Value v) { return CallResult::of(v); }
// Adapts a builder's result to a method's outcome, passing its error on unchanged.
CallOutcome outcome(Result<Value, ExecError> r) {
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

ExecError date_range_error() { return exc_error(ExcType::OverflowError, "date value out of range"); }

// Day number 0, 0001-01-01, was a Monday, so the remainder counts from Monday = 0. 1970-01-01 is
// day 719162, remainder 3, a Thursday.
int weekday_of(std::int32_t packed) { return static_cast<int>(packed_day_to_days(packed) % 7); }

Result<Value, ExecError> strftime_of(VM& vm, HeapId self, CallArgs& args) {
  BoundArgs b(vm.heap, specs::strftime);
  OBRIX_TRY(bind_native_args(specs::strftime, args, b, vm.interner));
  OBRIX_TRY(b.check_deferred());
  const Value fmt_value = OBRIX_TRY(b.required(0));
  std::string pattern;
  if (auto t = str_text(fmt_value, vm.heap, vm.interner)) {
    // The pattern is copied, so rendering does not depend on a view into the argument's text.
    pattern = std::string(*t);
  } else {
    return unexpected(arg_type_error_pos("strftime", 1, "str", arg_type_name(fmt_value, vm.heap, vm.interner)));
  }
  std::string out;
  TextOut w(out, vm.heap);
  ReprState st{vm, w, {}};
  // The renderer writes through w into out and reads the receiver's own heap entry, which lets
  // date and datetime share this function.
  OBRIX_TRY(repr_detail::render_strftime(vm.heap.get(self), pattern, st));
  return make_str(vm.heap, out);
}

// The integer fields given to replace, in order; unset ones stay nullopt.
Result<std::optional<std::int32_t>, ExecError> field_arg(VM& vm, const BoundArgs& b, std::size_t i) {
  // An omitted field is a success holding nullopt, distinct from a conversion error, so the caller
  // keeps the old value.
  if (!b.has(i)) return std::optional<std::int32_t>();
  std::int32_t v = OBRIX_TRY(i32_arg_from_value(b.get(i), ArgPos::none(), vm.heap, vm.interner));
  return std::optional<std::int32_t>(v);
}

// Splits the seconds of the day: 45296 gives 45296 / 3600 = 12 hours, 754 % 60 = 34 minutes and 56
// seconds. Nanoseconds are cut to whole microseconds.
DateTimeFields fields_of(const DateTimeData& dt) {
  CivilDate c = civil_from_packed(dt.date);
  return DateTimeFields{c.year,
                        c.month,
                        c.day,
                        static_cast<std::int32_t>(dt.seconds_of_day / 3600),
                        static_cast<std::int32_t>(dt.seconds_of_day / 60 % 60),
                        static_cast<std::int32_t>(dt.seconds_of_day % 60),
                        static_cast<std::int32_t>(dt.nanos / 1000)};
}

// The id is borrowed from the datetime. new_datetime takes its own reference, so the source only
// has to live until that call.
std::optional<TzArg> tz_of(const DateTimeData& dt) {
  if (!dt.aware || !dt.tz) return std::nullopt;
  return TzArg{dt.offset_seconds, *dt.tz};
}

// A datetime moved to another fixed offset (naive values count as UTC:
// the interpreter has no local time zone).
Result<Value, ExecError> astimezone(VM& vm, HeapId self, const DateTimeData& dt, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.pos_count() > 1) return unexpected(too_many_args_error("astimezone", 1, args.pos_count()));
  // The keyword form is turned into the positional one, so the code below reads a single place.
  // Taking the keyword also means that any keyword left afterwards is unknown.
  if (auto kw = args.take_kw("tz", vm.interner)) {
    if (args.pos_count() == 1) {
      // take_kw moved the value out of args, so this path has to release it itself.
      heap.drop_value(*kw);
      return unexpected(multiple_values_error("astimezone", "tz"));
    }
    args.push_pos(*kw);
  }
  if (args.has_kw())
    return unexpected(unexpected_kwarg_error("astimezone", kw_name_text(args.kw()[0].name, heap, vm.interner)));
  std::optional<Value> tz_value;
  if (args.pos_count() == 1) tz_value = args.pos(0);
  // Holds the reference to the shared UTC timezone while target borrows its id; it must outlive
  // the new_datetime call at the end.
  ValueGuard utc(heap, Value::undefined());
  std::optional<TzArg> target;
  if (tz_value && !tz_value->is_none()) {
    target = OBRIX_TRY(tzinfo_from_arg(*tz_value, heap, vm.interner));
    // Already in that zone: the value itself, as Python gives it.
    if (dt.aware && dt.tz && *dt.tz == target->id) return heap.clone_value(Value::ref(self));
  } else {
    utc.reset(get_timezone_utc(heap));
    target = TzArg{0, utc.get().heap_id()};
  }
  __int128 local = static_cast<__int128>(packed_day_to_days(dt.date)) * 86400 + dt.seconds_of_day;
  // Subtracting the old offset gives UTC and adding the new one gives the target's local time. For
  // 00:30 at +02:00 moved to UTC, 1800 - 7200 = -5400 seconds, which lands at 22:30 on the day
  // before.
  __int128 moved = local - (dt.aware ? dt.offset_seconds : 0) + target->offset_seconds;
  // Must precede the division, which truncates toward zero: -1 / 86400 is 0 and would pass for the
  // first valid day.
  if (moved < 0) return unexpected(date_range_error());
  auto days = static_cast<std::int64_t>(moved / 86400);
  auto packed = packed_from_day_number(days);
  // Catches the upper end, a move past 9999-12-31.
  if (!packed) return unexpected(date_range_error());
  CivilDate c = civil_from_packed(*packed);
  auto sod = static_cast<std::int32_t>(moved % 86400);
  // Offsets are whole seconds, so the microseconds carry over unshifted.
  return new_datetime(heap,
                      DateTimeFields{c.year, c.month, c.day, sod / 3600, sod / 60 % 60, sod % 60,
                                     static_cast<std::int32_t>(dt.nanos / 1000)},
                      target);
}

}  // namespace

// Years are padded to four digits, so year 1 prints as 0001-01-02 for its second day.
std::string iso_date_text(std::int32_t packed) {
  CivilDate c = civil_from_packed(packed);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string iso_datetime_text(const DateTimeData& dt) {
  std::string s = iso_date_text(dt.date);
  s += fmt::format("T{:02}:{:02}:{:02}", dt.seconds_of_day / 3600, dt.seconds_of_day / 60 % 60, dt.seconds_of_day % 60);
  // The fraction is left out when it is zero in whole microseconds, and otherwise takes all six
  // digits: 5000 nanoseconds print as .000005.
  if (dt.nanos / 1000 != 0) s += fmt::format(".{:06}", dt.nanos / 1000);
  if (dt.aware) {
    std::int32_t off = dt.offset_seconds;
    s.push_back(off < 0 ? '-' : '+');
    // The sign is written once and the parts come from the magnitude: -19800 gives "-05:30", where
    // dividing the negative number would put a sign on each part. Offset seconds appear only when
    // nonzero.
    std::int32_t a = off < 0 ? -off : off;
    s += fmt::format("{:02}:{:02}", a / 3600, a / 60 % 60);
    if (a % 60 != 0) s += fmt::format(":{:02}", a % 60);
  }
  return s;
}

// The packed date is read out by value first, so the branches below need no reference into the
// heap entry while they allocate.
CallOutcome call_date_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  std::string_view n = vm.str(name);
  const std::int32_t packed = heap_get<HeapKind::Date>(heap.get(self)).day;
  if (n == "isoformat") {
    OBRIX_TRY(check_no_args(args, "date.isoformat"));
    return value(make_str(heap, iso_date_text(packed)));
  }
  if (n == "weekday") {
    OBRIX_TRY(check_no_args(args, "date.weekday"));
    return value(Value::integer(weekday_of(packed)));
  }
  if (n == "isoweekday") {
    OBRIX_TRY(check_no_args(args, "date.isoweekday"));
    return value(Value::integer(weekday_of(packed) + 1));
  }
  if (n == "strftime") return outcome(strftime_of(vm, self, args));
  if (n == "replace") {
    BoundArgs b(heap, specs::date_replace);
    OBRIX_TRY(bind_native_args(specs::date_replace, args, b, vm.interner));
    OBRIX_TRY(b.check_deferred());
    CivilDate c = civil_from_packed(packed);
    std::int32_t f[3] = {c.year, c.month, c.day};
    // Given fields overwrite the current ones, and new_date then checks the combination:
    // 2024-01-31 with month=2 is a ValueError, because the day is not clamped to 29.
    for (std::size_t i = 0; i < 3; ++i)
      if (auto v = OBRIX_TRY(field_arg(vm, b, i))) f[i] = *v;
    return outcome(new_date(heap, f[0], f[1], f[2]));
  }
  // No branch consumed the arguments, so they are cleared before the error goes out.
  args.clear();
  return unexpected(attribute_error("date", n));
}

CallOutcome call_datetime_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  std::string_view n = vm.str(name);
  // The branches read this copy instead of the heap entry while they allocate and convert
  // arguments. Its timezone id carries no reference of its own, so the copy must not outlive the
  // receiver.
  const DateTimeData dt_copy = [&] {
    const DateTimeData& d = heap_get<HeapKind::DateTime>(heap.get(self));
    DateTimeData c;
    c.aware = d.aware;
    c.offset_seconds = d.offset_seconds;
    c.date = d.date;
    c.seconds_of_day = d.seconds_of_day;
    c.nanos = d.nanos;
    c.tz = d.tz;  // borrowed: the receiver keeps it alive
    return c;
  }();
  const DateTimeData& dt = dt_copy;
  if (n == "isoformat") {
    OBRIX_TRY(check_no_args(args, "datetime.isoformat"));
    return value(make_str(heap, iso_datetime_text(dt)));
  }
  if (n == "weekday") {
    OBRIX_TRY(check_no_args(args, "datetime.weekday"));
    return value(Value::integer(weekday_of(dt.date)));
  }
  if (n == "isoweekday") {
    OBRIX_TRY(check_no_args(args, "datetime.isoweekday"));
    return value(Value::integer(weekday_of(dt.date) + 1));
  }
  if (n == "date") {
    OBRIX_TRY(check_no_args(args, "datetime.date"));
    // Keeps the local calendar date as it stands; the offset is not applied.
    return value(heap.allocate_value(make_heap_data<HeapKind::Date>(DateData{dt.date})));
  }
  if (n == "timestamp") {
    OBRIX_TRY(check_no_args(args, "datetime.timestamp"));
    // Whole seconds stay in integers until the end, and a naive value counts as UTC.
    // 1970-01-02T00:00 at +01:00 gives 86400 - 3600 = 82800.
    std::int64_t whole = (packed_day_to_days(dt.date) - kEpochDays) * 86400 + dt.seconds_of_day -
                         (dt.aware ? dt.offset_seconds : 0);
    // The fraction is added even before 1970: half a second before the epoch is -1 + 0.5 = -0.5.
    return value(Value::floating(static_cast<double>(whole) + static_cast<double>(dt.nanos / 1000) / 1e6));
  }
  if (n == "strftime") return outcome(strftime_of(vm, self, args));
  if (n == "astimezone") return outcome(astimezone(vm, self, dt, args));
  if (n == "replace") {
    BoundArgs b(heap, specs::datetime_replace);
    OBRIX_TRY(bind_native_args(specs::datetime_replace, args, b, vm.interner));
    OBRIX_TRY(b.check_deferred());
    DateTimeFields f = fields_of(dt);
    // The order must match the parameters of specs::datetime_replace, since slot i writes field i;
    // slot 7 is the timezone.
    std::int32_t* slots[7] = {&f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.microsecond};
    for (std::size_t i = 0; i < 7; ++i)
      if (auto v = OBRIX_TRY(field_arg(vm, b, i))) *slots[i] = *v;
    std::optional<TzArg> tz = tz_of(dt);
    // An unfilled slot keeps the current timezone, while None passed through tzinfo_from_arg
    // yields no timezone and so makes the result naive. The id is borrowed from b, which lives
    // past new_datetime.
    if (b.has(7)) tz = OBRIX_TRY(tzinfo_from_arg(b.get(7), heap, vm.interner));
    return outcome(new_datetime(heap, f, tz));
  }
  args.clear();
  return unexpected(attribute_error("datetime.datetime", n));
}

CallOutcome call_timedelta_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  std::string_view n = vm.str(name);
  if (n == "total_seconds") {
    OBRIX_TRY(check_no_args(args, "timedelta.total_seconds"));
    // The total stays an exact 128-bit integer until the single division, so only the final
    // conversion to double can round.
    __int128 micros = timedelta_micros(heap_get<HeapKind::TimeDelta>(heap.get(self)));
    return value(Value::floating(static_cast<double>(micros) / 1e6));
  }
  args.clear();
  return unexpected(attribute_error("timedelta", n));
}

// An empty optional means the value has no such field and is not an error, so the caller decides
// what follows.
Result<std::optional<Value>, ExecError> temporal_getattr(VM& vm, const Value& obj, std::string_view name) {
  using R = std::optional<Value>;
  Heap& heap = vm.heap;
  if (!obj.is_ref()) return R();
  HeapData& d = heap.get(obj.heap_id());
  auto date_field = [&](std::int32_t packed) -> R {
    CivilDate c = civil_from_packed(packed);
    if (name == "year") return Value::integer(c.year);
    if (name == "month") return Value::integer(c.month);
    if (name == "day") return Value::integer(c.day);
    return std::nullopt;
  };
  switch (heap_kind(d)) {
    case HeapKind::Date: return date_field(heap_get<HeapKind::Date>(d).day);
    case HeapKind::DateTime: {
      const DateTimeData& dt = heap_get<HeapKind::DateTime>(d);
      // The date fields are tried first through the shared lambda; an empty answer falls through
      // to the time fields.
      if (auto v = date_field(dt.date)) return v;
      if (name == "hour") return R(Value::integer(dt.seconds_of_day / 3600));
      if (name == "minute") return R(Value::integer(dt.seconds_of_day / 60 % 60));
      if (name == "second") return R(Value::integer(dt.seconds_of_day % 60));
      if (name == "microsecond") return R(Value::integer(dt.nanos / 1000));
      // The clone hands the caller its own reference to the timezone; a datetime without one
      // answers None.
      if (name == "tzinfo") return R(dt.tz ? heap.clone_value(Value::ref(*dt.tz)) : Value::none());
      return R();
    }
    case HeapKind::TimeDelta: {
      __int128 micros = timedelta_micros(heap_get<HeapKind::TimeDelta>(d));
      const __int128 day = static_cast<__int128>(86400) * 1000000;
      __int128 days = micros / day, rem = micros % day;
      // Division truncates toward zero, but only days may be negative, so a negative remainder
      // borrows a day. For -1 microsecond this gives days = -1, seconds = 86399 and microseconds =
      // 999999.
      if (rem < 0) rem += day, --days;
      if (name == "days") return R(Value::integer(static_cast<std::int64_t>(days)));
      if (name == "seconds") return R(Value::integer(static_cast<std::int64_t>(rem / 1000000)));
      if (name == "microseconds") return R(Value::integer(static_cast<std::int64_t>(rem % 1000000)));
      return R();
    }
    default: return R();
  }
}

}  // namespace obrix
