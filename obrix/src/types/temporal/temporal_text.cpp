// Text forms of the date and time values: repr, str (ISO forms) and
// strftime with glibc's directives.
#include <fmt/format.h>

#include "obrix/src/values/hashing.hpp"
#include "obrix/src/types/repr_body.hpp"
#include "obrix/src/types/temporal/date.hpp"

namespace obrix::repr_detail {

namespace {

// Writes the sign first and then pads, so the width counts digits only: -5 at width 2 comes out as
// "-05". A number with more digits than the width is written in full, never cut.
void put_padded(TextOut& out, std::int64_t v, int width, char pad = '0') {
  char tmp[24];
  // format_to_n adds no terminator; r.size is the digit count, which the padding loop and the
  // string_view below both rely on. The 24 bytes hold the digits of a 64-bit magnitude.
  auto r = fmt::format_to_n(tmp, sizeof tmp, "{}", v < 0 ? -v : v);
  int n = static_cast<int>(r.size);
  if (v < 0) out.put('-');
  for (int i = n; i < width; ++i) out.put(pad);
  out.put(std::string_view(tmp, static_cast<std::size_t>(n)));
}

// Splits the magnitude rather than the signed value, so the sign appears once: -19800 becomes 5
// hours and 30 minutes, "-05:30" with colons and "-0530" without. Seconds follow only when the
// offset is not a whole number of minutes.
void write_offset(std::int64_t offset, bool colon, TextOut& out) {
  out.put(offset < 0 ? '-' : '+');
  std::int64_t a = offset < 0 ? -offset : offset;
  put_padded(out, a / 3600, 2);
  if (colon) out.put(':');
  put_padded(out, a / 60 % 60, 2);
  if (a % 60 != 0) {
    if (colon) out.put(':');
    put_padded(out, a % 60, 2);
  }
}

// Gives null both for a datetime without a zone reference and for one whose entry is not a
// TimeZone, so callers must test the result. The pointer leads into the heap entry itself and is
// good only while that entry lives.
const TimeZoneData* zone_of(const DateTimeData& dt, Heap& heap) {
  if (!dt.tz) return nullptr;
  HeapData& z = heap.get(*dt.tz);
  return heap_kind(z) == HeapKind::TimeZone ? &heap_get<HeapKind::TimeZone>(z) : nullptr;
}

// The short form needs both a zero offset and no name; a named zero offset is spelled out with its
// timedelta. Negative offsets come out normalized: -18000 prints as datetime.timedelta(days=-1,
// seconds=68400).
void repr_timezone_fields(std::int32_t offset, const std::optional<std::string>& name, TextOut& out) {
  if (offset == 0 && !name) {
    out.put("datetime.timezone.utc");
    return;
  }
  out.put("datetime.timezone(");
  write_timedelta_fields(offset, 0, out);
  if (name) {
    out.put(", ");
    write_str_literal(*name, out);
  }
  out.put(')');
}

void str_date(const CivilDate& c, TextOut& out) {
  put_padded(out, c.year, 4);
  out.put('-');
  put_padded(out, c.month, 2);
  out.put('-');
  put_padded(out, c.day, 2);
}

// A year outside 1..9999 gives a placeholder instead of an error, because this function has no way
// to report failure.
void str_datetime(const DateTimeData& dt, char sep, TextOut& out) {
  CivilDate c = civil_from_packed(dt.date);
  if (c.year < 1 || c.year > 9999) {
    out.put("<out of range>");
    return;
  }
  str_date(c, out);
  out.put(sep);
  put_padded(out, dt.seconds_of_day / 3600, 2);
  out.put(':');
  put_padded(out, dt.seconds_of_day / 60 % 60, 2);
  out.put(':');
  put_padded(out, dt.seconds_of_day % 60, 2);
  // Compares with 1000 rather than 0 because the fraction is cut to whole microseconds: 999 ns
  // would otherwise print as ".000000", while 1500 ns prints ".000001".
  if (dt.nanos >= 1000) {
    out.put('.');
    put_padded(out, dt.nanos / 1000, 6);
  }
  if (dt.aware) write_offset(dt.offset_seconds, true, out);
}

// Only the day count may be negative; the clock part stays within 0:00:00 to 23:59:59.999999.
// Minus one second therefore reads "-1 day, 23:59:59".
void str_timedelta(const TimeDeltaData& td, TextOut& out) {
  // Needs 128 bits: the largest allowed duration, 999999999 days, is about 8.6e19 microseconds,
  // more than a 64-bit integer holds.
  __int128 micros = static_cast<__int128>(td.seconds) * 1000000 + td.nanos / 1000;
  const __int128 day = static_cast<__int128>(86400) * 1000000;
  __int128 days = micros / day, rem = micros % day;
  // C++ division rounds toward zero, so a negative duration leaves a negative remainder. Borrowing
  // one day turns it into a floor: for -1 s, days goes from 0 to -1 and rem from -1000000 to
  // 86399000000.
  if (rem < 0) rem += day, --days;
  if (days != 0) {
    out.put_i64(static_cast<std::int64_t>(days));
    out.put(days == 1 || days == -1 ? " day, " : " days, ");
  }
  auto r = static_cast<std::int64_t>(rem);
  std::int64_t secs = r / 1000000, us = r % 1000000;
  // Hours are not padded, unlike minutes and seconds: five seconds read "0:00:05".
  out.put_i64(secs / 3600);
  out.put(':');
  put_padded(out, secs / 60 % 60, 2);
  out.put(':');
  put_padded(out, secs % 60, 2);
  if (us != 0) {
    out.put('.');
    put_padded(out, us, 6);
  }
}

// A name replaces the offset entirely, even when the offset is not zero. Without one the text is
// "UTC", or for example "UTC+05:30".
void str_timezone(const TimeZoneData& z, TextOut& out) {
  if (z.name) {
    out.put(*z.name);
  } else {
    out.put("UTC");
    if (z.offset_seconds != 0) write_offset(z.offset_seconds, true, out);
  }
}

// Hour and minute are printed even at midnight, while seconds and microseconds appear only when
// needed. The heap is used solely to find the zone's name.
void repr_datetime(const DateTimeData& dt, Heap& heap, TextOut& out) {
  CivilDate c = civil_from_packed(dt.date);
  if (c.year < 1 || c.year > 9999) {
    out.put("datetime.datetime(<out of range>)");
    return;
  }
  out.put("datetime.datetime(");
  for (std::int64_t v : {std::int64_t{c.year}, std::int64_t{c.month}, std::int64_t{c.day}}) {
    out.put_i64(v);
    out.put(", ");
  }
  out.put_u64(dt.seconds_of_day / 3600);
  out.put(", ");
  out.put_u64(dt.seconds_of_day / 60 % 60);
  std::uint32_t sec = dt.seconds_of_day % 60, us = dt.nanos / 1000;
  // The arguments are positional, so a zero second must still be printed when microseconds follow:
  // 03:04:00.000005 ends in "3, 4, 0, 5".
  if (sec != 0 || us != 0) {
    out.put(", ");
    out.put_u64(sec);
    if (us != 0) {
      out.put(", ");
      out.put_u64(us);
    }
  }
  if (dt.aware) {
    out.put(", tzinfo=");
    const TimeZoneData* z = zone_of(dt, heap);
    // A named constant lets both arms of the conditional below be lvalues of the same type, so the
    // reference parameter binds without copying the zone's name.
    static const std::optional<std::string> kNoName;
    repr_timezone_fields(dt.offset_seconds, z != nullptr ? z->name : kNoName, out);
  }
  out.put(')');
}

// ---- strftime ----

constexpr std::string_view kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

// The input of the formatter, unpacked once by render_strftime. For a plain date the time fields
// stay zero and has_time false, which makes time directives fail instead of printing midnight.
struct Moment {
  CivilDate date;
  int ordinal;        // day of the year, 1..366
  std::int64_t days;  // since 0001-01-01
  std::uint32_t seconds_of_day = 0;
  std::uint32_t micros = 0;
  bool has_time = false;  // a datetime; a date gives its date fields only
};

// Works because day 0, 0001-01-01, is a Monday in the proleptic Gregorian calendar. The days must
// not be negative, or the remainder would index before the weekday table.
int weekday_monday0(const Moment& m) { return static_cast<int>(m.days % 7); }
int day_of_year(const Moment& m) { return m.ordinal; }

// ISO 8601 year, week and weekday (1 = Monday).
void iso_calendar(const Moment& m, int& year, int& week, int& wday) {
  wday = weekday_monday0(m) + 1;
  int yday = day_of_year(m);
  year = m.date.year;
  // Example: 2021-01-01 is a Friday, so (1 - 5 + 10) / 7 gives 0 and the day belongs to the
  // previous ISO year. Counted on from 2020 with its 366 days, (1 + 366 - 5 + 10) / 7 gives week
  // 53.
  week = (yday - wday + 10) / 7;
  if (week < 1) {
    --year;
    int prev_days = is_leap_year(year) ? 366 : 365;
    week = (yday + prev_days - wday + 10) / 7;
  } else {
    int days_in_year = is_leap_year(year) ? 366 : 365;
    // Example: Monday 2024-12-30 has yday 365 and first gets week 53, but its Thursday would be
    // day 368 of a 366-day year, so it becomes week 1 of 2025.
    if (week == 53 && yday - wday + 4 > days_in_year) {  // the Thursday of this week lies in the next year
      ++year;
      week = 1;
    }
  }
}

ExecError invalid_format_error() { return exc_error(ExcType::ValueError, "Invalid format string"); }

// The directives that need a time of day: a date has none to give.
bool time_directive(char d) {
  // The composites c, X, T, R and r are listed because they expand to time directives; x, D and F
  // expand to date fields only and so work for a plain date.
  switch (d) {
    case 'H': case 'k': case 'I': case 'l': case 'p': case 'M': case 'S': case 'f': case 'c': case 'X':
    case 'T': case 'R': case 'r': case 's': return true;
    default: return false;
  }
}

// Renders `fmt`; a directive that cannot be rendered (unknown, a time
// directive of a date, an offset or zone directive: no offset or zone is
// given to the formatter) fails the whole call.
Result<void, ExecError> strftime_into(const Moment& m, std::string_view fmt, ReprState& st) {
  TextOut& out = st.out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if ((i & 63) == 63) OBRIX_TICK(st.ctx);
    char c = fmt[i];
    // A '%' at the very end has no directive after it and is copied as it stands.
    if (c != '%' || i + 1 >= fmt.size()) {
      out.put(c);
      continue;
    }
    char d = fmt[++i];
    if (!m.has_time && time_directive(d)) return unexpected(invalid_format_error());
    int h = static_cast<int>(m.seconds_of_day / 3600), mi = static_cast<int>(m.seconds_of_day / 60 % 60),
        s = static_cast<int>(m.seconds_of_day % 60);
    // Hours 0 and 12 both show as 12 on the 12-hour clock; 13 shows as 1.
    int h12 = h % 12 == 0 ? 12 : h % 12;
    switch (d) {
      case 'a': out.put(kWeekdays[weekday_monday0(m)].substr(0, 3)); break;
      case 'A': out.put(kWeekdays[weekday_monday0(m)]); break;
      // Counts from Sunday = 0, so the Monday-based 6 wraps to 0; 'u' below counts Monday = 1 to
      // Sunday = 7.
      case 'w': out.put_i64((weekday_monday0(m) + 1) % 7); break;
      case 'u': out.put_i64(weekday_monday0(m) + 1); break;
      case 'd': put_padded(out, m.date.day, 2); break;
      case 'e': put_padded(out, m.date.day, 2, ' '); break;
      case 'b':
      // The index is in bounds because render_strftime rejects months outside 1..12 before
      // formatting starts.
      case 'h': out.put(kMonths[m.date.month - 1].substr(0, 3)); break;
      case 'B': out.put(kMonths[m.date.month - 1]); break;
      case 'm': put_padded(out, m.date.month, 2); break;
      case 'y': put_padded(out, m.date.year % 100, 2); break;
      case 'Y': out.put_i64(m.date.year); break;
      case 'C': out.put_i64(m.date.year / 100); break;
      case 'H': put_padded(out, h, 2); break;
      case 'k': put_padded(out, h, 2, ' '); break;
      case 'I': put_padded(out, h12, 2); break;
      case 'l': put_padded(out, h12, 2, ' '); break;
      case 'p': out.put(h < 12 ? "AM" : "PM"); break;
      case 'M': put_padded(out, mi, 2); break;
      case 'S': put_padded(out, s, 2); break;
      case 'f': put_padded(out, m.micros, 6); break;
      case 'j': put_padded(out, day_of_year(m), 3); break;
      // Days before the year's first Sunday fall in week 0: Monday 2024-01-01 gives (0 + 7 - 1) /
      // 7 = 0. 'W' starts weeks on Monday, so the same day gives (0 + 7 - 0) / 7 = 1.
      case 'U': put_padded(out, (day_of_year(m) - 1 + 7 - (weekday_monday0(m) + 1) % 7) / 7, 2); break;
      case 'W': put_padded(out, (day_of_year(m) - 1 + 7 - weekday_monday0(m)) / 7, 2); break;
      case 'G':
      // 'G' is the year that owns the ISO week and can differ from 'Y': 2021-01-01 gives 2020 and
      // week 53.
      case 'V': {
        int y, w, wd;
        iso_calendar(m, y, w, wd);
        if (d == 'G')
          out.put_i64(y);
        else
          put_padded(out, w, 2);
        break;
      }
      case 'c':
        // Composites recurse with a fixed pattern that holds no composite itself, so the recursion
        // goes one level deep.
        OBRIX_TRY(strftime_into(m, "%a %b %e %H:%M:%S %Y", st));
        break;
      case 'x':
      case 'D': OBRIX_TRY(strftime_into(m, "%m/%d/%y", st)); break;
      case 'X':
      case 'T': OBRIX_TRY(strftime_into(m, "%H:%M:%S", st)); break;
      case 'F': OBRIX_TRY(strftime_into(m, "%Y-%m-%d", st)); break;
      case 'R': OBRIX_TRY(strftime_into(m, "%H:%M", st)); break;
      case 'r': OBRIX_TRY(strftime_into(m, "%I:%M:%S %p", st)); break;
      // Day 719162 is 1970-01-01, so ten seconds into that day gives 10 and earlier days give
      // negative numbers.
      case 's': {
        // The wall time read as UTC: the formatter has no offset.
        std::int64_t epoch = (m.days - 719162) * 86400 + m.seconds_of_day;
        out.put_i64(epoch);
        break;
      }
      case 'n': out.put('\n'); break;
      case 't': out.put('\t'); break;
      case '%': out.put('%'); break;
      default: return unexpected(invalid_format_error());
    }
  }
  // The single puts are not checked on the way; the writer's status stands for all of them.
  return out.status();
}

}  // namespace

// Goes through timedelta_repr, so a timezone's offset and a timedelta value print alike.
// Nanoseconds below a whole microsecond are dropped.
void write_timedelta_fields(std::int64_t seconds, std::int32_t nanos, TextOut& out) {
  out.put(timedelta_repr(static_cast<__int128>(seconds) * kMicrosPerSecond + nanos / 1000));
}

// Returns false, with nothing written, for a kind it does not handle. True means only that the
// kind matched: the status of st.out is left for the caller to check.
bool str_temporal(const HeapData& d, ReprState& st) {
  switch (heap_kind(d)) {
    case HeapKind::Date: str_date(civil_from_packed(heap_get<HeapKind::Date>(d).day), st.out); return true;
    case HeapKind::DateTime: str_datetime(heap_get<HeapKind::DateTime>(d), ' ', st.out); return true;
    case HeapKind::TimeDelta: str_timedelta(heap_get<HeapKind::TimeDelta>(d), st.out); return true;
    case HeapKind::TimeZone: str_timezone(heap_get<HeapKind::TimeZone>(d), st.out); return true;
    default: return false;
  }
}

Result<void, ExecError> render_strftime(const HeapData& d, std::string_view pattern, ReprState& st) {
  Moment m{};
  std::int32_t packed = 0;
  if (heap_kind(d) == HeapKind::Date) {
    packed = heap_get<HeapKind::Date>(d).day;
  } else if (heap_kind(d) == HeapKind::DateTime) {
    const DateTimeData& dt = heap_get<HeapKind::DateTime>(d);
    packed = dt.date;
    m.seconds_of_day = dt.seconds_of_day;
    m.micros = dt.nanos / 1000;
    m.has_time = true;
  } else {
    throw InternalError("strftime of a value that is no date");
  }
  m.date = civil_from_packed(packed);
  m.days = packed_day_to_days(packed);
  // The day of the year sits in nine bits above the low four, room enough for 366.
  m.ordinal = (packed >> 4) & 0x1ff;
  // Must come before rendering, since the month indexes the name table.
  if (m.date.month < 1 || m.date.month > 12) throw InternalError("date with an invalid packed day");
  return strftime_into(m, pattern, st);
}

// Unlike str_temporal, a kind that is not handled throws, and the writer's status is returned.
Result<void, ExecError> repr_temporal(const HeapData& d, ReprState& st) {
  TextOut& out = st.out;
  switch (heap_kind(d)) {
    case HeapKind::Date: {
      CivilDate c = civil_from_packed(heap_get<HeapKind::Date>(d).day);
      out.put("datetime.date(");
      out.put_i64(c.year);
      out.put(", ");
      out.put_i64(c.month);
      out.put(", ");
      out.put_i64(c.day);
      out.put(')');
      break;
    }
    case HeapKind::DateTime: repr_datetime(heap_get<HeapKind::DateTime>(d), st.ctx.heap, out); break;
    case HeapKind::TimeDelta: {
      const TimeDeltaData& td = heap_get<HeapKind::TimeDelta>(d);
      write_timedelta_fields(td.seconds, td.nanos, out);
      break;
    }
    case HeapKind::TimeZone: {
      const TimeZoneData& z = heap_get<HeapKind::TimeZone>(d);
      repr_timezone_fields(z.offset_seconds, z.name, out);
      break;
    }
    default: throw InternalError("repr_temporal: not a date or time kind");
  }
  return out.status();
}

}  // namespace obrix::repr_detail
