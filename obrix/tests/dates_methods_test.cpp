// Date and time methods, fields, parsers and the clock, run from programs.
// Cases whose output CPython shares are compared with CPython's own
// output; the rest check this interpreter's texts. Every case checks that
// the heap is back at its baseline.
#include <gtest/gtest.h>

#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// One program and the output it must print. Both texts are raw strings that stand at column zero,
// because leading blanks would become part of the Python source or of the expected output.
struct Case {
  // Shown through SCOPED_TRACE when the case fails; it plays no part in the run.
  const char* name;
  const char* source;
  // The full output, compared as one string. The raw string closes on a line of its own, so that
  // it ends with the newline the last print writes.
  const char* expected;
};

// Some of the values, worked out: timedelta(days=-1, seconds=5, microseconds=-1) carries the
// negative microsecond into the seconds, giving -1 day, 4 s and 999999 us, in total -86400 +
// 4.999999 = -86395.000001. An offset of -5 hours is held as days=-1, seconds=68400, since 86400 -
// 18000 = 68400. Noon at -03:00 is 15:00 UTC and noon at +03:00 is 09:00 UTC, so y - x is 6:00:00
// and x < y. Day 065 of 2024 is 5 March, as 31 + 29 + 5 = 65.
const Case kCases[] = {
    {"fields_and_weekday",
     R"PY(from datetime import date, datetime, timedelta, timezone
d = date(2024, 1, 1)
print(d.year, d.month, d.day, d.weekday(), d.isoweekday(), date(2024, 1, 7).weekday(), date(1, 1, 1).weekday())
dt = datetime(2023, 7, 4, 15, 30, 45, 123456)
print(dt.hour, dt.minute, dt.second, dt.microsecond, dt.tzinfo, dt.date(), dt.weekday(), dt.isoweekday())
td = timedelta(days=-1, seconds=5, microseconds=-1)
print(td.days, td.seconds, td.microseconds, td.total_seconds(), timedelta(days=1, microseconds=1).total_seconds()))PY",
     R"PY(2024 1 1 0 1 6 0
15 30 45 123456 None 2023-07-04 1 2
-1 4 999999 -86395.000001 86400.000001
)PY"},
    {"isoformat",
     R"PY(from datetime import date, datetime, timedelta, timezone
print(datetime(2024, 1, 2, 3, 4, 5).isoformat(), datetime(2024, 1, 2, 3, 4, 5, 7).isoformat(), date(5, 1, 1).isoformat())
print(datetime(2024, 1, 2, tzinfo=timezone(timedelta(hours=-5, minutes=-30))).isoformat())
print(datetime(2024, 1, 2, tzinfo=timezone(timedelta(seconds=30))).isoformat(), datetime(2024, 1, 2, tzinfo=timezone.utc).isoformat()))PY",
     R"PY(2024-01-02T03:04:05 2024-01-02T03:04:05.000007 0005-01-01
2024-01-02T00:00:00-05:30
2024-01-02T00:00:00+00:00:30 2024-01-02T00:00:00+00:00
)PY"},
    {"replace",
     R"PY(from datetime import date, datetime, timedelta, timezone
tz = timezone(timedelta(hours=2), 'X')
a = datetime(2024, 1, 31, 10, tzinfo=tz)
print(a.replace(day=1), a.replace(tzinfo=None), a.replace(hour=1).tzinfo is tz, date(2024, 2, 29).replace(year=2028)))PY",
     R"PY(2024-01-01 10:00:00+02:00 2024-01-31 10:00:00 True 2028-02-29
)PY"},
    {"timestamp_and_astimezone",
     R"PY(from datetime import date, datetime, timedelta, timezone
print(datetime(1970, 1, 1, tzinfo=timezone.utc).timestamp(), datetime(1970, 1, 1, 1, tzinfo=timezone(timedelta(hours=1))).timestamp())
print(datetime(1969, 12, 31, 23, 59, 59, 500000, tzinfo=timezone.utc).timestamp())
a = datetime(2024, 1, 1, 0, 30, tzinfo=timezone.utc)
b = a.astimezone(timezone(timedelta(hours=-5), 'EST'))
print(b, repr(b), b == a, b - a, a.astimezone(timezone.utc) is not a, b.astimezone(timezone(timedelta(hours=5, minutes=30))))
x = datetime(2024, 3, 10, 12, tzinfo=timezone(timedelta(hours=3)))
y = datetime(2024, 3, 10, 12, tzinfo=timezone(timedelta(hours=-3)))
print(y - x, x < y, x + timedelta(hours=13), (x - timedelta(days=1)).tzinfo))PY",
     R"PY(0.0 0.0
-0.5
2023-12-31 19:30:00-05:00 datetime.datetime(2023, 12, 31, 19, 30, tzinfo=datetime.timezone(datetime.timedelta(days=-1, seconds=68400), 'EST')) True 0:00:00 False 2024-01-01 06:00:00+05:30
6:00:00 True 2024-03-11 01:00:00+03:00 UTC+03:00
)PY"},
    {"fromisoformat",
     R"PY(from datetime import date, datetime
print(date.fromisoformat('2024-02-29'), datetime.fromisoformat('2024-01-02T03:04'), datetime.fromisoformat('2024-01-02 03:04'))
print(datetime.fromisoformat('2024-01-02t03:04:05,5'), datetime.fromisoformat('2024-01-02T03:04:05.123'))
z = datetime.fromisoformat('2024-01-02T03:04:05Z')
print(repr(z), datetime.fromisoformat('2024-01-02T03:04+05:30'), datetime.fromisoformat('2024-01-02T03:04:05-0130'))
print(datetime.fromisoformat('2024-01-02'))
for s in ['2024-02-29 ', '2024-1-1', '2024-01-02T03:04:05 ']:
    for f in (lambda t: date.fromisoformat(t), lambda t: datetime.fromisoformat(t)):
        try:
            print(f(s))
        except ValueError as e:
            print(e))PY",
     R"PY(2024-02-29 2024-01-02 03:04:00 2024-01-02 03:04:00
2024-01-02 03:04:05.500000 2024-01-02 03:04:05.123000
datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc) 2024-01-02 03:04:00+05:30 2024-01-02 03:04:05-01:30
2024-01-02 00:00:00
Invalid isoformat string: '2024-02-29 '
Invalid isoformat string: '2024-02-29 '
Invalid isoformat string: '2024-1-1'
Invalid isoformat string: '2024-1-1'
Invalid isoformat string: '2024-01-02T03:04:05 '
Invalid isoformat string: '2024-01-02T03:04:05 '
)PY"},
    {"strptime",
     R"PY(from datetime import datetime
print(datetime.strptime('03/15/2022 08:05', '%m/%d/%Y %H:%M'), datetime.strptime('2024-03-05', '%Y-%m-%d'))
print(datetime.strptime('5 Mar 24 1:02:03 PM', '%d %b %y %I:%M:%S %p'), datetime.strptime('2024-03-05 10:00:00.25', '%Y-%m-%d %H:%M:%S.%f'))
print(datetime.strptime('Tuesday, March 05 2024', '%A, %B %d %Y'), datetime.strptime('2024 065', '%Y %j'), datetime.strptime('100%2024-1-2', '100%%%Y-%m-%d'))
for a in [('2024', '%Y-%m'), ('x2024-01-01', '%Y-%m-%d')]:
    try:
        print(datetime.strptime(*a))
    except ValueError as e:
        print(e))PY",
     R"PY(2022-03-15 08:05:00 2024-03-05 00:00:00
2024-03-05 13:02:03 2024-03-05 10:00:00.250000
2024-03-05 00:00:00 2024-03-05 00:00:00 2024-01-02 00:00:00
time data '2024' does not match format '%Y-%m'
time data 'x2024-01-01' does not match format '%Y-%m-%d'
)PY"},
    {"strftime",
     R"PY(from datetime import date, datetime
d = date(2024, 2, 28)
dt = datetime(2023, 7, 4, 15, 30, 45, 123456)
print(d.strftime('%Y/%m/%d %a %A %b %B %j'), dt.strftime('%H:%M:%S.%f %p %I %y %%'), repr(d.strftime('')))
print(dt.strftime(format='%d %b %Y'), f'{dt:%Y-%m-%d}', dt.strftime('%U %W %w %u %G %V')))PY",
     R"PY(2024/02/28 Wed Wednesday Feb February 059 15:30:45.123456 PM 03 23 % ''
04 Jul 2023 2023-07-04 27 27 2 2 2023 27
)PY"},
};

// Runs the table in order. The check is an EXPECT, so a failing case is reported and the cases
// after it still run.
TEST(DateMethods, MatchCPythonOutput) {
  for (const Case& c : kCases) {
    // Without the trace a failure would show two long texts and not say which case they belong to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_ok(c.source), c.expected);
  }
}

// Each program ends in an uncaught exception, and the whole text is compared, type name and
// message together, so rewording a message means changing the row here.
TEST(DateMethods, ErrorTexts) {
  // Near neighbours in this table take different paths. 2**40 fits 64 bits but not a C int, while
  // 2**70 fits neither, and each has its own OverflowError text. In strptime, 30 February counts
  // as a format mismatch, but year 0000 matches the format and then fails on its range. 23:00 UTC
  // on 9999-12-31 moved to +02:00 would fall in year 10000, hence the OverflowError. An offset of
  // 24:00 or one with 60 minutes is refused as a bad isoformat string.
  const std::pair<const char*, const char*> cases[] = {
      {"from datetime import date\ndate(2024, 4, 1).replace(day=31)",
       "ValueError: day 31 must be in range 1..30 for month 4 in year 2024"},
      {"from datetime import date\ndate(2024, 4, 1).replace(2020)",
       "TypeError: replace expected at most 0 arguments, got 1"},
      {"from datetime import date\ndate(2024, 1, 1).replace(year=2020.0)",
       "TypeError: 'float' object cannot be interpreted as an integer"},
      {"from datetime import date\ndate(2024, 1, 1).replace(year=2**40)",
       "OverflowError: signed integer is greater than maximum"},
      {"from datetime import date\ndate(2024, 1, 1).replace(year=2**70)",
       "OverflowError: Python int too large to convert to C long"},
      {"from datetime import datetime\ndatetime(2024, 1, 1).replace(microsecond=10**6)",
       "ValueError: microsecond must be in 0..999999, not 1000000"},
      {"from datetime import datetime\ndatetime(2024, 1, 1).isoformat(' ')",
       "TypeError: datetime.isoformat() takes no arguments (1 given)"},
      {"from datetime import date\ndate(2024, 1, 1).strftime(5)",
       "TypeError: strftime() argument 1 must be str, not int"},
      {"from datetime import date\ndate(2024, 1, 1).toordinal()", "AttributeError: 'date' object has no attribute 'toordinal'"},
      {"from datetime import timedelta\ntimedelta(1).total_seconds(1)",
       "TypeError: timedelta.total_seconds() takes no arguments (1 given)"},
      {"from datetime import date\ndate.fromisoformat('2023-02-29')", "ValueError: Invalid isoformat string: '2023-02-29'"},
      {"from datetime import date\ndate.fromisoformat('0000-01-01')", "ValueError: Invalid isoformat string: '0000-01-01'"},
      {"from datetime import date\ndate.fromisoformat('1')", "ValueError: Invalid isoformat string: '1'"},
      {"from datetime import date\ndate.fromisoformat()",
       "TypeError: date.fromisoformat() takes exactly one argument (0 given)"},
      {"from datetime import date\ndate.fromisoformat(5)", "TypeError: fromisoformat: argument must be str"},
      {"from datetime import datetime\ndatetime.fromisoformat('2024-01-02T03')",
       "ValueError: Invalid isoformat string: '2024-01-02T03'"},
      {"from datetime import datetime\ndatetime.fromisoformat('2024-01-02T03:04:05.1234567')",
       "ValueError: Invalid isoformat string: '2024-01-02T03:04:05.1234567'"},
      {"from datetime import datetime\ndatetime.fromisoformat('2024-01-02T03:04+24:00')",
       "ValueError: Invalid isoformat string: '2024-01-02T03:04+24:00'"},
      {"from datetime import datetime\ndatetime.fromisoformat('2024-01-02T03:04+05:60')",
       "ValueError: Invalid isoformat string: '2024-01-02T03:04+05:60'"},
      {"from datetime import datetime\ndatetime.strptime('10:20', '%H:%M')",
       "ValueError: time data '10:20' does not match format '%H:%M'"},
      {"from datetime import datetime\ndatetime.strptime('2024-02-30', '%Y-%m-%d')",
       "ValueError: time data '2024-02-30' does not match format '%Y-%m-%d'"},
      {"from datetime import datetime\ndatetime.strptime('0000-01-01', '%Y-%m-%d')", "ValueError: year is out of range"},
      {"from datetime import datetime\ndatetime.strptime('x', 5)", "TypeError: strptime: argument must be str"},
      {"from datetime import datetime\ndatetime.strptime('x')",
       "TypeError: datetime.strptime expected 2 arguments, got 1"},
      {"from datetime import datetime\ndatetime.now(tz=1)",
       "TypeError: tzinfo argument must be None or of a tzinfo subclass, not type 'int'"},
      {"from datetime import date\ndate.today(1)", "TypeError: date.today() takes no arguments (1 given)"},
      {"from datetime import datetime, timedelta, timezone\n"
       "datetime(9999, 12, 31, 23, tzinfo=timezone.utc).astimezone(timezone(timedelta(hours=2)))",
       "OverflowError: date value out of range"},
      {"from datetime import datetime, timezone\ndatetime(1, 1, 1, tzinfo=timezone.utc).astimezone(5)",
       "TypeError: tzinfo argument must be None or of a tzinfo subclass, not type 'int'"},
  };
  // The binding is by reference to pairs of literals, so nothing is copied per row.
  for (const auto& [source, error] : cases) {
    // This helper hands back the error as a text, where the output cases above use run_ok.
    RunResult r = run_with_inputs(source);
    // The program is added to the message, as there is no case name to trace here.
    EXPECT_EQ(r.error, error) << source;
  }
}

// Dates from Unix timestamps at UTC midnights, in seconds or milliseconds.
TEST(DateMethods, FromIsoformatTimestamps) {
  // 86400 is one day in seconds. 86400000000 is taken as milliseconds: 86400000 seconds, or 1000
  // days, which lands on 1972-09-27. A negative number counts back from 1970-01-01, and datetime
  // gives midnight of the same day. The number must fall on a midnight: '1' is refused in
  // ErrorTexts.
  EXPECT_EQ(run_ok("from datetime import date, datetime\n"
                   "print(date.fromisoformat('0'), date.fromisoformat('86400'), date.fromisoformat('86400000000'),"
                   " date.fromisoformat('-86400'), datetime.fromisoformat('86400'))"),
            "1970-01-01 1970-01-02 1972-09-27 1969-12-31 1970-01-02 00:00:00\n");
  // Z gives the timezone.utc object itself, which the program checks with "is". The C++ compiler
  // turns the escape into the Unicode minus sign, so the program text holds that character; it
  // counts as an offset sign just like the ASCII hyphen, and 0130 without a colon reads as one
  // hour thirty, giving -01:30.
  EXPECT_EQ(run_ok("from datetime import datetime, timezone\n"
                   "z = datetime.fromisoformat('2024-01-02T03:04:05Z')\n"
                   "print(z.tzinfo is timezone.utc, datetime.fromisoformat('2024-01-02T03:04\u2212'+'0130'))"),
            "True 2024-01-02 03:04:00-01:30\n");
}

// The clock is the host's: date.today and datetime.now leave the run as
// OS calls.
TEST(DateMethods, ClockIsAnOsCall) {
  // The run stops with "host call" in place of an exception text, which shows that the interpreter
  // asked its host for the date and did not read a clock itself. A test that expected a real date
  // would change from day to day.
  EXPECT_EQ(run_with_inputs("from datetime import date\ndate.today()").error, "host call");
  // A valid time zone still leads to the host. The bad arguments in ErrorTexts, now(tz=1) and
  // today(1), end in a TypeError instead, so arguments are checked before the call leaves the run.
  EXPECT_EQ(run_with_inputs("from datetime import datetime, timezone\ndatetime.now(timezone.utc)").error, "host call");
}

}  // namespace
}  // namespace obrix::testing
