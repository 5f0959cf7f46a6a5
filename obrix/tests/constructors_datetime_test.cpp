// date(), datetime(), timedelta() and timezone(): the calendar packing,
// field conversions, range checks and the binder's wording of their
// argument errors.
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/types/temporal/date.hpp"
#include "obrix/tests/constructors_fixture.hpp"

namespace obrix::testing {
namespace {

TEST(Calendar, PackingRoundTripsAndOrders) {
  // Every day of the supported range: day numbers, packing and the civil
  // fields agree, and packed values increase with time.
  std::int32_t prev = 0;
  // Day numbers start at 0 for 1 January of year 1, and the loop steps `day` along with the
  // calendar, so it serves as an independent count to compare with.
  std::int64_t day = 0;
  for (int y = 1; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= days_in_month(y, m); ++d, ++day) {
        const std::int32_t p = pack_civil_date(y, m, d);
        // As `prev` starts at 0, this also demands that the first packed date is above 0. Strict
        // growth is what allows dates to be compared by their packed values alone.
        ASSERT_GT(p, prev);
        ASSERT_EQ(packed_day_to_days(p), day);
        // The reverse step returns an optional; comparing it with `p` fails both for an empty
        // result and for a wrong one.
        ASSERT_EQ(packed_from_day_number(day), p);
        const CivilDate c = civil_from_packed(p);
        ASSERT_TRUE(c.year == y && c.month == m && c.day == d) << y << "-" << m << "-" << d;
        prev = p;
      }
    }
  }
  // After the loop `day` is the number of days, 3652059, so the last valid day number is one less,
  // 3652058.
  EXPECT_EQ(day - 1, kMaxDayNumber);
  // One step outside either end gives an empty result and not a wrapped or clamped date.
  EXPECT_FALSE(packed_from_day_number(-1));
  EXPECT_FALSE(packed_from_day_number(kMaxDayNumber + 1));
}

TEST_F(CtorTest, Date) {
  Value leap = ok(call(TypeKind::Date, {Value::integer(2024), Value::integer(2), Value::integer(29)}));
  EXPECT_EQ(payload<HeapKind::Date>(leap).day, pack_civil_date(2024, 2, 29));
  // True is accepted as the integer 1, here for the year, unlike in range().
  Value first = ok(call(TypeKind::Date, {Value::boolean(true), Value::integer(1), Value::integer(1)}));
  EXPECT_EQ(payload<HeapKind::Date>(first).day, pack_civil_date(1, 1, 1));
  // Keywords may come in any order; they are matched by name, so the day given first does not end
  // up as the year.
  Value named = ok(call(TypeKind::Date, {},
                        {{"day", Value::integer(31)}, {"month", Value::integer(12)}, {"year", Value::integer(9999)}}));
  EXPECT_EQ(payload<HeapKind::Date>(named).day, pack_civil_date(9999, 12, 31));
  drop({leap, first, named});
  auto d = [&](std::int64_t y, std::int64_t m, std::int64_t dd) {
    return fails(TypeKind::Date, {Value::integer(y), Value::integer(m), Value::integer(dd)});
  };
  // The month's length depends on the year: the same 29 February was accepted for 2024 above,
  // since that is a leap year.
  EXPECT_EQ(d(2023, 2, 29), "ValueError: day 29 must be in range 1..28 for month 2 in year 2023");
  EXPECT_EQ(d(0, 1, 1), "ValueError: year must be in 1..9999, not 0");
  EXPECT_EQ(d(10000, 1, 1), "ValueError: year must be in 1..9999, not 10000");
  EXPECT_EQ(d(2024, 13, 1), "ValueError: month must be in 1..12, not 13");
  EXPECT_EQ(d(2024, 4, 31), "ValueError: day 31 must be in range 1..30 for month 4 in year 2024");
  // 2^40 fits 64 bits but not 32, so the conversion to a 32-bit integer fails before the check for
  // 1..9999 is reached. The year 10000 above passes the conversion and fails that check instead.
  EXPECT_EQ(d(std::int64_t{1} << 40, 1, 1), "OverflowError: signed integer is greater than maximum");
  EXPECT_EQ(d(2024, 1, -(std::int64_t{1} << 40)), "OverflowError: signed integer is less than minimum");
}

TEST_F(CtorTest, DateArguments) {
  // This number is beyond 64 bits and fails one stage earlier than 2^40, with another wording. The
  // two overflow messages tell the stages apart.
  EXPECT_EQ(fails(TypeKind::Date, {big("1180591620717411303424"), Value::integer(1), Value::integer(1)}),
            "OverflowError: Python int too large to convert to C long");
  EXPECT_EQ(fails(TypeKind::Date, {Value::floating(2024.0), Value::integer(1), Value::integer(1)}),
            "TypeError: 'float' object cannot be interpreted as an integer");
  // The text names 'None' and not 'NoneType', which differs from the wording used for other types,
  // where the type name appears.
  EXPECT_EQ(fails(TypeKind::Date, {Value::none(), Value::integer(1), Value::integer(1)}),
            "TypeError: 'None' object cannot be interpreted as an integer");
  EXPECT_EQ(fails(TypeKind::Date, {Value::integer(2024), Value::integer(1)}),
            "TypeError: function missing required argument 'day' (pos 3)");
  EXPECT_EQ(fails(TypeKind::Date), "TypeError: function missing required argument 'year' (pos 1)");
  EXPECT_EQ(fails(TypeKind::Date, {Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4)}),
            "TypeError: function takes at most 3 arguments (4 given)");
  // The total of positional and keyword arguments is checked first. Three plus one is 4, so the
  // count is reported and not that `year` is given twice.
  EXPECT_EQ(fails(TypeKind::Date, {Value::integer(2024), Value::integer(1), Value::integer(1)},
                  {{"year", Value::integer(1)}}),
            "TypeError: function takes at most 3 arguments (4 given)");
  // A parameter given twice is reported only after a missing one.
  EXPECT_EQ(fails(TypeKind::Date, {Value::integer(2024), Value::integer(1)}, {{"year", Value::integer(1)}}),
            "TypeError: function missing required argument 'day' (pos 3)");
}

TEST_F(CtorTest, DateTimeDeferredErrorOrder) {
  // Deferred binding errors come after the fields' conversions, a
  // parameter given twice before an unknown keyword.
  EXPECT_EQ(fails(TypeKind::DateTime, {Value::integer(2024), Value::integer(1), Value::integer(2)},
                  {{"foo", Value::integer(1)}, {"month", Value::integer(3)}}),
            "TypeError: argument for function given by name ('month') and position (2)");
  // With no doubled parameter the unknown keyword is reported. In the case before it came first in
  // the call and still gave way to `month`.
  EXPECT_EQ(fails(TypeKind::DateTime, {Value::integer(2024), Value::integer(1), Value::integer(2)},
                  {{"foo", Value::integer(1)}}),
            "TypeError: this function got an unexpected keyword argument 'foo'");
  // A field's conversion error wins over both.
  EXPECT_EQ(fails(TypeKind::DateTime, {Value::integer(2024), Value::integer(1), Value::integer(2)},
                  {{"foo", Value::integer(1)}, {"hour", str("x")}}),
            "TypeError: 'str' object cannot be interpreted as an integer");
}

TEST_F(CtorTest, DateTime) {
  Value midnight = ok(call(TypeKind::DateTime, {Value::integer(2024), Value::integer(1), Value::integer(2)}));
  {
    const DateTimeData& dt = payload<HeapKind::DateTime>(midnight);
    EXPECT_EQ(dt.date, pack_civil_date(2024, 1, 2));
    EXPECT_EQ(dt.seconds_of_day, 0u);
    EXPECT_FALSE(dt.aware);
    EXPECT_FALSE(dt.tz);
  }
  Value full = ok(call(TypeKind::DateTime, {Value::integer(2024), Value::integer(1), Value::integer(2), Value::integer(3),
                                            Value::integer(4), Value::integer(5), Value::integer(6)},
                       {{"fold", Value::integer(1)}}));
  {
    const DateTimeData& dt = payload<HeapKind::DateTime>(full);
    // The time is folded into seconds since midnight: 3 hours, 4 minutes and 5 seconds are 10800 +
    // 240 + 5 = 11045.
    EXPECT_EQ(dt.seconds_of_day, 3u * 3600 + 4 * 60 + 5);
    // Microseconds are stored as nanoseconds, so 6 becomes 6000.
    EXPECT_EQ(dt.nanos, 6000u);
  }
  // The timedelta is created and handed straight to the timezone call, which uses it up, so it
  // needs no drop of its own.
  Value tz = ok(call(TypeKind::TimeZone, {ok(call(TypeKind::TimeDelta, {}, {{"hours", Value::integer(-5)}}))}));
  // A clone is passed because the datetime keeps the timezone. The original stays here for
  // comparing ids and counting references.
  Value aware = ok(call(TypeKind::DateTime, {Value::integer(2024), Value::integer(1), Value::integer(2)},
                        {{"tzinfo", heap.clone_value(tz)}}));
  {
    const DateTimeData& dt = payload<HeapKind::DateTime>(aware);
    EXPECT_TRUE(dt.aware);
    // The offset is also stored in the datetime itself, as -18000 seconds, beside the reference to
    // the timezone.
    EXPECT_EQ(dt.offset_seconds, -5 * 3600);
    EXPECT_EQ(dt.tz, std::optional<HeapId>(tz.heap_id()));
    // One reference belongs to `tz` here and one to the datetime. Dropping both values below has
    // to bring the count to zero.
    EXPECT_EQ(heap.refcount(tz.heap_id()), 2u);
  }
  // tzinfo=None means the same as leaving it out: the datetime is naive.
  Value naive = ok(call(TypeKind::DateTime, {Value::integer(2024), Value::integer(1), Value::integer(2)},
                        {{"tzinfo", Value::none()}}));
  EXPECT_FALSE(payload<HeapKind::DateTime>(naive).aware);
  drop({midnight, full, aware, tz, naive});
}

TEST_F(CtorTest, DateTimeRefusals) {
  // Puts a valid date in front, so `pos` begins with the hour and each case can fail only through
  // what it adds.
  auto dt = [&](std::vector<Value> pos, std::vector<std::pair<std::string, Value>> kw = {}) {
    std::vector<Value> all{Value::integer(2024), Value::integer(1), Value::integer(2)};
    all.insert(all.end(), pos.begin(), pos.end());
    return fails(TypeKind::DateTime, std::move(all), std::move(kw));
  };
  EXPECT_EQ(dt({}, {{"fold", Value::integer(2)}}), "ValueError: fold must be either 0 or 1, not 2");
  EXPECT_EQ(dt({Value::integer(24)}), "ValueError: hour must be in 0..23, not 24");
  EXPECT_EQ(dt({Value::integer(0), Value::integer(60)}), "ValueError: minute must be in 0..59, not 60");
  EXPECT_EQ(dt({Value::integer(0), Value::integer(0), Value::integer(-1)}),
            "ValueError: second must be in 0..59, not -1");
  EXPECT_EQ(dt({Value::integer(0), Value::integer(0), Value::integer(0), Value::integer(1000000)}),
            "ValueError: microsecond must be in 0..999999, not 1000000");
  EXPECT_EQ(dt({}, {{"tzinfo", Value::integer(5)}}),
            "TypeError: tzinfo argument must be None or of a tzinfo subclass, not type 'int'");
  EXPECT_EQ(dt({}, {{"foo", Value::integer(1)}}), "TypeError: this function got an unexpected keyword argument 'foo'");
  // Three date fields and these six make nine positional arguments. `fold` may be given by keyword
  // only, so the positional limit is 8 although nine parameters exist.
  EXPECT_EQ(dt({Value::integer(0), Value::integer(0), Value::integer(0), Value::integer(0), Value::none(),
                Value::integer(0)}),
            "TypeError: function takes at most 8 positional arguments (9 given)");
  // With ten arguments the limit on the total is exceeded as well, and that message comes before
  // the one about positional arguments.
  EXPECT_EQ(dt({Value::integer(0), Value::integer(0), Value::integer(0), Value::integer(0), Value::none(),
                Value::integer(0), Value::integer(0)}),
            "TypeError: function takes at most 9 arguments (10 given)");
  // `day` is given by name but `month` is not, so the missing parameter is the first gap in the
  // order of the parameters and not the one after the last given.
  EXPECT_EQ(fails(TypeKind::DateTime, {Value::integer(2024)}, {{"day", Value::integer(1)}}),
            "TypeError: function missing required argument 'month' (pos 2)");
  EXPECT_EQ(fails(TypeKind::DateTime, {Value::integer(2024), Value::integer(2), Value::integer(30)}),
            "ValueError: day 30 must be in range 1..29 for month 2 in year 2024");
}

TEST_F(CtorTest, TimeDelta) {
  // Shows the two stored fields, whole seconds and nanoseconds. The data is copied out before the
  // value is dropped.
  auto td = [&](std::vector<Value> pos, std::vector<std::pair<std::string, Value>> kw = {}) {
    Value v = ok(call(TypeKind::TimeDelta, std::move(pos), std::move(kw)));
    const TimeDeltaData t = payload<HeapKind::TimeDelta>(v);
    heap.drop_value(v);
    return std::to_string(t.seconds) + "s" + std::to_string(t.nanos) + "ns";
  };
  EXPECT_EQ(td({}), "0s0ns");
  EXPECT_EQ(td({Value::integer(1)}), "86400s0ns");
  EXPECT_EQ(td({}, {{"hours", Value::integer(1)}, {"minutes", Value::integer(30)}}), "5400s0ns");
  EXPECT_EQ(td({}, {{"seconds", Value::integer(-1)}}), "-1s0ns");
  EXPECT_EQ(td({}, {{"weeks", Value::integer(1)}, {"days", Value::integer(-7)}}), "0s0ns");
  EXPECT_EQ(td({}, {{"microseconds", Value::integer(1500000)}}), "1s500000000ns");
  EXPECT_EQ(td({}, {{"milliseconds", Value::integer(1)}}), "0s1000000ns");
  // The nanoseconds are never negative, so the seconds are rounded down: minus one microsecond is
  // -1 second plus 999999000 nanoseconds.
  EXPECT_EQ(td({Value::integer(0), Value::integer(0), Value::integer(-1)}), "-1s999999000ns");
  // The largest allowed number of days: 999999999 times 86400 is 86399999913600 seconds. One day
  // more is refused below.
  EXPECT_EQ(td({}, {{"days", Value::integer(999999999)}}), "86399999913600s0ns");
  EXPECT_EQ(td({Value::integer(-999999999)}), "-86399999913600s0ns");
  // Fields that cancel are summed exactly before the range check.
  EXPECT_EQ(td({}, {{"weeks", Value::integer(std::int64_t{1} << 60)}, {"days", Value::integer(1 - (std::int64_t{7} << 60))}}),
            "86400s0ns");
  EXPECT_EQ(fails(TypeKind::TimeDelta, {}, {{"days", Value::integer(1000000000)}}),
            "OverflowError: days=1000000000; must have magnitude <= 999999999");
  // The days in the message are rounded down as well: one microsecond below -999999999 days
  // already lies in day -1000000000, so the lower limit is exact.
  EXPECT_EQ(fails(TypeKind::TimeDelta, {}, {{"days", Value::integer(-999999999)}, {"microseconds", Value::integer(-1)}}),
            "OverflowError: days=-1000000000; must have magnitude <= 999999999");
  // 7 times the largest 64-bit integer is 64563604257983430649, which no longer fits 64 bits. Sum
  // and message both need a wider type, or the number would wrap.
  EXPECT_EQ(fails(TypeKind::TimeDelta, {}, {{"weeks", Value::integer(INT64_MAX)}}),
            "OverflowError: days=64563604257983430649; must have magnitude <= 999999999");
  EXPECT_EQ(fails(TypeKind::TimeDelta, {Value::floating(1.5)}),
            "TypeError: 'float' object cannot be interpreted as an integer");
  EXPECT_EQ(fails(TypeKind::TimeDelta, {big("1180591620717411303424")}),
            "OverflowError: Python int too large to convert to C int");
  // Days, seconds and microseconds may be given by position; the call is refused by count before a
  // fourth value is looked at.
  EXPECT_EQ(fails(TypeKind::TimeDelta, {Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4)}),
            "TypeError: timedelta expected at most 3 arguments, got 4");
  EXPECT_EQ(fails(TypeKind::TimeDelta, {Value::integer(1)}, {{"days", Value::integer(2)}}),
            "TypeError: argument for timedelta() given by name ('days') and position (1)");
  EXPECT_EQ(fails(TypeKind::TimeDelta, {}, {{"foo", Value::integer(1)}}),
            "TypeError: timedelta() got an unexpected keyword argument 'foo'");
}

TEST_F(CtorTest, TimeZone) {
  // Each call builds a new timedelta, as the timezone call uses its argument up. Seconds come
  // second in the list, hence the 0 for the days.
  auto delta = [&](std::int64_t seconds, std::int64_t micros = 0) {
    return ok(call(TypeKind::TimeDelta, {Value::integer(0), Value::integer(seconds), Value::integer(micros)}));
  };
  Value utc1 = ok(call(TypeKind::TimeZone, {delta(0)}));
  Value utc2 = ok(call(TypeKind::TimeZone, {}, {{"offset", delta(0)}}));
  EXPECT_EQ(utc1.heap_id(), utc2.heap_id());  // the shared UTC entry
  // The helper returns the same entry and adds a reference for the caller, so `utc3` is dropped
  // like the others.
  Value utc3 = get_timezone_utc(heap);
  EXPECT_EQ(utc3.heap_id(), utc1.heap_id());
  // An explicit name makes a separate entry, even for offset 0 and the name "UTC". Sharing the
  // unnamed one would lose the difference between them.
  Value named = ok(call(TypeKind::TimeZone, {delta(0), str("UTC")}));
  EXPECT_NE(named.heap_id(), utc1.heap_id());
  EXPECT_EQ(payload<HeapKind::TimeZone>(named).name, std::optional<std::string>("UTC"));
  Value ist = ok(call(TypeKind::TimeZone, {delta(19800)}));
  EXPECT_EQ(payload<HeapKind::TimeZone>(ist).offset_seconds, 19800);
  // The limits are exclusive: one second short of 24 hours is the last value that passes, and
  // -86400 is refused below.
  Value edge = ok(call(TypeKind::TimeZone, {delta(-86399)}));
  EXPECT_EQ(payload<HeapKind::TimeZone>(edge).offset_seconds, -86399);
  drop({utc1, utc2, utc3, named, ist, edge});
  // The entry is remembered without a reference: once gone, a new one.
  Value again = get_timezone_utc(heap);
  // A count of 1 shows that the caller holds the sole reference. If the heap kept one of its own,
  // or handed out the entry released above, the count would differ or the id would be stale.
  EXPECT_EQ(heap.refcount(again.heap_id()), 1u);
  heap.drop_value(again);

  // The placeholder takes the offset in the form in which a timedelta is printed, with days and
  // seconds as separate fields.
  const std::string range = "ValueError: offset must be a timedelta strictly between -timedelta(hours=24) and "
                            "timedelta(hours=24), not datetime.timedelta({})";
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(86400)}), fmt::format(fmt::runtime(range), "days=1"));
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(-86400)}), fmt::format(fmt::runtime(range), "days=-1"));
  // Days are rounded down and the seconds are what is left: -2 days are -172800 seconds, and
  // adding 86399 gives -86401.
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(-86401)}), fmt::format(fmt::runtime(range), "days=-2, seconds=86399"));
  // Whole seconds are checked before the range, and the name after both.
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(-86401, 5)}),
            "ValueError: offset must be a timedelta representing a whole number of seconds");
  // The second argument is wrong too, but the range error is found first, so the integer passed as
  // a name is never mentioned.
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(86400), Value::integer(5)}), fmt::format(fmt::runtime(range), "days=1"));
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(0, 1)}),
            "ValueError: offset must be a timedelta representing a whole number of seconds");
  EXPECT_EQ(fails(TypeKind::TimeZone, {Value::integer(3600)}),
            "TypeError: timezone() argument 1 must be datetime.timedelta, not int");
  // None is named as 'None' in this message, as with the date fields, while an integer is named by
  // its type.
  EXPECT_EQ(fails(TypeKind::TimeZone, {Value::none()}),
            "TypeError: timezone() argument 1 must be datetime.timedelta, not None");
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(0), Value::integer(5)}),
            "TypeError: timezone() argument 2 must be str, not int");
  // Passing None for the name is not the same as leaving it out: it is refused like any other
  // value that is not a string.
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(0), Value::none()}),
            "TypeError: timezone() argument 2 must be str, not None");
  EXPECT_EQ(fails(TypeKind::TimeZone), "TypeError: timezone() missing required argument 'offset' (pos 1)");
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(0), str("a"), str("b")}),
            "TypeError: timezone() takes at most 2 arguments (3 given)");
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(0)}, {{"nam", str("a")}}),
            "TypeError: timezone() got an unexpected keyword argument 'nam'");
  // Both offsets are valid by themselves, so the error comes from binding: `offset` is filled by
  // position 1 and then given again by name.
  EXPECT_EQ(fails(TypeKind::TimeZone, {delta(0)}, {{"offset", delta(1)}}),
            "TypeError: argument for timezone() given by name ('offset') and position (1)");
}

}  // namespace
}  // namespace obrix::testing
