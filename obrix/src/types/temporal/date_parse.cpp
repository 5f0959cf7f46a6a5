// The class methods of date and datetime: the clock (date.today and
// datetime.now ask the host through OS calls) and the parsers
// (fromisoformat, strptime).
#include <cctype>

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/run/os_call.hpp"
#include "obrix/src/types/temporal/date.hpp"
#include "obrix/src/types/temporal/date_methods.hpp"

namespace obrix {

namespace {

// Collects what the ISO and timestamp parsers read. Everything starts at zero, so a date without a
// time becomes midnight, and an empty offset means a naive result while an offset of 0 means an
// aware one.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
  std::optional<std::int32_t> offset;
};

// Reads exactly `n` ASCII digits at `at` and does not move any index, so callers advance by `n`
// themselves. `out` is written only on success; a sign or a short string fails.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = s[at + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// The month is tested first, so days_in_month is called only with 1..12.
bool valid_date(int y, int m, int d) { return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m); }

// YYYY-MM-DD at the start of `s`.
bool iso_date(std::string_view s, Fields& f) {
  // Only the first ten characters are looked at, so callers must check the length or parse the
  // rest themselves. Year 0000 is not refused here; both callers reject years below 1 afterwards.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s, 0, 4, f.year) || !digits(s, 5, 2, f.month) || !digits(s, 8, 2, f.day)) return false;
  return valid_date(f.year, f.month, f.day);
}

// A Unix timestamp in seconds (or milliseconds past 2e10) that falls on a
// UTC midnight.
bool unix_midnight(std::string_view s, Fields& f) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size()) return false;
  __int128 v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Stopping just past the int64 range keeps the 128-bit accumulator from overflowing on long
    // input. One extra value is let through so that a leading minus can still reach INT64_MIN; the
    // next range test drops the positive case.
    if (v > static_cast<__int128>(INT64_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return false;
  __int128 seconds = v;
  __int128 magnitude = v < 0 ? -v : v;
  // The threshold applies to the magnitude, so negative inputs follow the same rule. 1704067200 is
  // taken as seconds, while 1704067200000 is past the limit, divides evenly by 1000 and gives the
  // same day; a millisecond value with a fraction of a second is refused.
  if (magnitude > 20000000000) {
    if (v % 1000 != 0) return false;
    seconds = v / 1000;
  }
  if (seconds % 86400 != 0) return false;
  // 1704067200 / 86400 is 19723, and adding 719162 gives day 738885, which is 2024-01-01. The
  // division is exact for negative values too, because the remainder was checked above: -86400
  // gives 1969-12-31.
  __int128 days = seconds / 86400 + 719162;  // from 0001-01-01
  if (days < 0) return false;
  auto packed = packed_from_day_number(static_cast<std::int64_t>(days));
  if (!packed) return false;
  CivilDate c = civil_from_packed(*packed);
  f.year = c.year;
  f.month = c.month;
  f.day = c.day;
  return true;
}

// Expects the caller to have checked the date and the separator at index 10. Hours and minutes sit
// at fixed positions; from index 16 on, `i` walks over the optional seconds, fraction and zone,
// and the text must be used up completely.
bool iso_time_and_zone(std::string_view s, Fields& f) {
  if (s.size() < 16 || s[13] != ':') return false;
  if (!digits(s, 11, 2, f.hour) || !digits(s, 14, 2, f.minute) || f.hour > 23 || f.minute > 59) return false;
  std::size_t i = 16;
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, 17, 2, f.second) || f.second > 59) return false;
    i = 19;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      std::size_t start = i;
      int v = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // A seventh fraction digit is an error, not truncated, which also keeps `v` within an int.
        if (i - start == 6) return false;
        v = v * 10 + (s[i++] - '0');
      }
      std::size_t n = i - start;
      if (n == 0) return false;
      // Scales the fraction to microseconds by its digit count: ".5" has n = 1 and becomes 500000,
      // ".000001" stays 1.
      for (std::size_t k = n; k < 6; ++k) v *= 10;
      f.micro = v;
    }
  }
  if (i == s.size()) return true;
  // The letter is accepted only as the last character and yields an aware UTC time, not a naive
  // one.
  if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    f.offset = 0;
    return true;
  }
  int sign = 0;
  if (s[i] == '+') {
    sign = 1;
    ++i;
  } else if (s[i] == '-') {
    sign = -1;
    ++i;
  } else if (s.substr(i, 3) == "\xe2\x88\x92") {
    sign = -1;
    // This form of the minus sign takes three bytes in the text, so the index moves by three.
    i += 3;
  } else {
    return false;
  }
  int hh = 0, mm = 0;
  if (!digits(s, i, 2, hh)) return false;
  i += 2;
  if (i < s.size() && s[i] == ':') ++i;
  if (!digits(s, i, 2, mm)) return false;
  i += 2;
  // Trailing text is refused and the offset must stay below 24 hours, so 23:59 is the largest
  // either way. The sign covers the whole sum: "-05:30" gives -(18000 + 1800) = -19800 seconds.
  if (i != s.size() || mm >= 60 || hh * 3600 + mm * 60 >= 86400) return false;
  f.offset = sign * (hh * 3600 + mm * 60);
  return true;
}

ExecError invalid_iso(std::string_view s) {
  return exc_error(ExcType::ValueError, fmt::format("Invalid isoformat string: '{}'", s));
}

// Takes two names because the count error uses the qualified one and the type error the short one.
// Keyword arguments are refused even when the positional count is right.
Result<std::string, ExecError> one_text_arg(VM& vm, CallArgs& args, std::string_view qualified,
                                            std::string_view short_name) {
  if (args.pos_count() != 1 || args.has_kw())
    return unexpected(exact_arg_count_error(qualified, 1, args.pos_count()));
  return expect_str_argument(args.pos(0), short_name, vm.heap, vm.interner);
}

CallOutcome from_result(Result<Value, ExecError> r) {
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

CallOutcome date_fromisoformat(VM& vm, CallArgs& args) {
  std::string s = OBRIX_TRY(one_text_arg(vm, args, "date.fromisoformat", "fromisoformat"));
  Fields f;
  // The length test matters because iso_date would accept a longer string by its prefix. A
  // ten-digit timestamp also has length 10, fails on the missing dashes and then goes to
  // unix_midnight.
  bool ok = (s.size() == 10 && iso_date(s, f)) || unix_midnight(s, f);
  if (!ok || f.year < 1) return unexpected(invalid_iso(s));
  auto r = new_date(vm.heap, f.year, f.month, f.day);
  if (!r.ok()) return unexpected(invalid_iso(s));
  return CallResult::of(*r);
}

// Tries date with time, then a bare date, then a timestamp. The last two leave time and offset
// untouched, so they give a naive midnight. Every parse failure, including one from the
// constructors, is reported as the same ValueError with the input text.
CallOutcome datetime_fromisoformat(VM& vm, CallArgs& args) {
  std::string s = OBRIX_TRY(one_text_arg(vm, args, "datetime.fromisoformat", "fromisoformat"));
  Fields f;
  bool ok = false;
  if (s.size() >= 16 && iso_date(s, f) && (s[10] == 'T' || s[10] == 't' || s[10] == ' ' || s[10] == '_')) {
    ok = iso_time_and_zone(s, f);
  } else if (s.size() == 10 && iso_date(s, f)) {
    ok = true;
  } else {
    ok = unix_midnight(s, f);
  }
  if (!ok || f.year < 1) return unexpected(invalid_iso(s));
  Heap& heap = vm.heap;
  // Holds the new zone object until the function returns; new_datetime takes a reference of its
  // own for the datetime it builds.
  ValueGuard zone(heap, Value::undefined());
  std::optional<TzArg> tz;
  if (f.offset) {
    auto z = timezone_from_offset(heap, *f.offset, std::nullopt);
    if (!z.ok()) return unexpected(invalid_iso(s));
    zone.reset(*z);
    tz = TzArg{*f.offset, zone.get().heap_id()};
  }
  auto r = new_datetime(heap, DateTimeFields{f.year, f.month, f.day, f.hour, f.minute, f.second, f.micro}, tz);
  if (!r.ok()) return unexpected(invalid_iso(s));
  return CallResult::of(*r);
}

// ---- strptime -------------------------------------------------------------

constexpr std::string_view kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                            "july",    "august",   "september", "october", "november", "december"};
constexpr std::string_view kDayNames[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

// Only the text is lowercased, so `word` must already be in lower case.
bool ieq_prefix(std::string_view s, std::size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(s[at + k])) != word[k]) return false;
  return true;
}

// Up to `max` digits (at least one).
bool read_num(std::string_view s, std::size_t& i, std::size_t max, int& out) {
  std::size_t start = i;
  int v = 0;
  while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  // At least one digit is needed. On success `i` stands after the digits taken, and further digits
  // are left for the next part of the format.
  if (i == start) return false;
  out = v;
  return true;
}

// A name from `names` (full, or its three-letter abbreviation); its index.
bool read_name(std::string_view s, std::size_t& i, const std::string_view* names, int count, int& out) {
  // All full names are tried before the abbreviations; otherwise "march" would match as "mar" and
  // leave "ch" behind to break the rest of the match.
  for (int k = 0; k < count; ++k) {
    if (ieq_prefix(s, i, names[k])) {
      i += names[k].size();
      out = k;
      return true;
    }
  }
  for (int k = 0; k < count; ++k) {
    if (ieq_prefix(s, i, names[k].substr(0, 3))) {
      i += 3;
      out = k;
      return true;
    }
  }
  return false;
}

// -1 marks a part the format did not supply, which datetime_strptime relies on to choose between
// month/day and day of year. The time parts default to zero instead. The 12-hour value is kept
// apart from `hour` because the AM/PM marker may come before or after it.
struct Parsed {
  int year = -1, month = -1, day = -1, yday = -1;
  int hour = 0, minute = 0, second = 0, micro = 0;
  int hour12 = -1, ampm = -1;
};

// Python's strptime directives; false when `s` does not match `fmt`.
bool parse_with(std::string_view s, std::string_view fmt, Parsed& p, Heap& heap) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < fmt.size(); ++k) {
    // Polls the time limit only at some positions to keep the loop cheap. The false returned here
    // looks like a mismatch; the caller tells the two apart with check_time_now.
    if ((k & 63) == 63) {
      if (heap.check_time()) return false;
    }
    char c = fmt[k];
    // A run of whitespace in the format counts as one item: it needs at least one whitespace
    // character in the text and consumes as many as there are.
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (k + 1 < fmt.size() && std::isspace(static_cast<unsigned char>(fmt[k + 1]))) ++k;
      if (i >= s.size() || !std::isspace(static_cast<unsigned char>(s[i]))) return false;
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      continue;
    }
    // Literals match without regard to case, and a lone '%' at the end of the format is treated as
    // a literal.
    if (c != '%' || k + 1 >= fmt.size()) {
      if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(c)))
        return false;
      ++i;
      continue;
    }
    char d = fmt[++k];
    int v = 0;
    switch (d) {
      case 'Y':
        if (!digits(s, i, 4, p.year)) return false;
        i += 4;
        break;
      case 'y':
        if (!digits(s, i, 2, v)) return false;
        i += 2;
        // Two-digit years pivot at 69: 68 becomes 2068 and 69 becomes 1969.
        p.year = v < 69 ? 2000 + v : 1900 + v;
        break;
      case 'm':
        if (!read_num(s, i, 2, p.month) || p.month < 1 || p.month > 12) return false;
        break;
      case 'd':
        if (!read_num(s, i, 2, p.day) || p.day < 1 || p.day > 31) return false;
        break;
      case 'j':
        if (!read_num(s, i, 3, p.yday) || p.yday < 1 || p.yday > 366) return false;
        break;
      case 'H':
        if (!read_num(s, i, 2, p.hour) || p.hour > 23) return false;
        break;
      case 'I':
        if (!read_num(s, i, 2, p.hour12) || p.hour12 < 1 || p.hour12 > 12) return false;
        break;
      case 'M':
        if (!read_num(s, i, 2, p.minute) || p.minute > 59) return false;
        break;
      case 'S':
        // 60 and 61 are accepted here for leap seconds and cut to 59 in datetime_strptime.
        if (!read_num(s, i, 2, p.second) || p.second > 61) return false;
        break;
      case 'f': {
        std::size_t start = i;
        if (!read_num(s, i, 6, v)) return false;
        // Pads to six digits, so "25" becomes 250000 microseconds.
        for (std::size_t n = i - start; n < 6; ++n) v *= 10;
        p.micro = v;
        break;
      }
      case 'p':
        if (ieq_prefix(s, i, "am")) {
          p.ampm = 0;
        } else if (ieq_prefix(s, i, "pm")) {
          p.ampm = 1;
        } else {
          return false;
        }
        i += 2;
        break;
      case 'b':
      case 'B':
      case 'h':
        if (!read_name(s, i, kMonthNames, 12, v)) return false;
        p.month = v + 1;
        break;
      case 'a':
      case 'A':
        // The weekday must be a valid name but its index is dropped; it is not compared with the
        // date.
        if (!read_name(s, i, kDayNames, 7, v)) return false;
        break;
      case 'z': {
        // Parsed and dropped: the result is naive.
        if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
          ++i;
          break;
        }
        if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
        ++i;
        int hh = 0, mm = 0;
        if (!digits(s, i, 2, hh)) return false;
        i += 2;
        if (i < s.size() && s[i] == ':') ++i;
        if (!digits(s, i, 2, mm)) return false;
        i += 2;
        break;
      }
      case 'Z':
        if (ieq_prefix(s, i, "utc") || ieq_prefix(s, i, "gmt")) {
          i += 3;
        } else {
          return false;
        }
        break;
      case '%':
        if (i >= s.size() || s[i] != '%') return false;
        ++i;
        break;
      default: return false;
    }
  }
  return i == s.size();
}

CallOutcome datetime_strptime(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.pos_count() != 2 || args.has_kw())
    return unexpected(exact_arg_count_error("datetime.strptime", 2, args.pos_count()));
  std::string s = OBRIX_TRY(expect_str_argument(args.pos(0), "strptime", heap, vm.interner));
  std::string fmt_text = OBRIX_TRY(expect_str_argument(args.pos(1), "strptime", heap, vm.interner));
  auto mismatch = [&] {
    return exc_error(ExcType::ValueError, fmt::format("time data '{}' does not match format '{}'", s, fmt_text));
  };
  Parsed p;
  if (!parse_with(s, fmt_text, p, heap)) {
    // Checked before the mismatch is reported, so that running out of time does not surface as a
    // ValueError about the format.
    if (auto e = heap.check_time_now()) return unexpected(e->into_exec_error());
    return unexpected(mismatch());
  }
  // The remainder maps 12 to 0: 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15; without a marker
  // the hour counts as AM. With a 24-hour value, PM adds 12 only below 12, so 13 stays 13.
  if (p.hour12 >= 0) p.hour = p.hour12 % 12 + (p.ampm == 1 ? 12 : 0);
  else if (p.ampm == 1 && p.hour < 12) p.hour += 12;
  if (p.year < 0) return unexpected(mismatch());
  if (p.month < 0 && p.day < 0 && p.yday > 0) {
    int leap = is_leap_year(p.year) ? 1 : 0;
    // Without this bound the month loop below could run past December.
    if (p.yday > 365 + leap) return unexpected(mismatch());
    // Subtracts whole months until the rest fits. Day 60 of 2024 leaves 29 after January, which
    // fits February, giving 29 February; in 2023 it leaves 1 after February, giving 1 March.
    int m = 1, left = p.yday;
    while (left > days_in_month(p.year, m)) left -= days_in_month(p.year, m++);
    p.month = m;
    p.day = left;
  }
  if (p.month < 0 || p.day < 0) return unexpected(mismatch());
  if (p.year < 1 || p.year > 9999) return unexpected(exc_error(ExcType::ValueError, "year is out of range"));
  // Catches days that passed the 1..31 test but do not exist in the month, such as 30 February.
  if (!valid_date(p.year, p.month, p.day)) return unexpected(mismatch());
  if (p.second > 59) p.second = 59;
  return from_result(new_datetime(heap, DateTimeFields{p.year, p.month, p.day, p.hour, p.minute, p.second, p.micro},
                                  std::nullopt));
}

// Does not read the clock itself: it returns an OS call for the host to answer. The zone travels
// as name and offset instead of a heap id, and stays empty when the argument is absent or None.
CallOutcome datetime_now(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::datetime_now);
  OBRIX_TRY(bind_native_args(specs::datetime_now, args, b, vm.interner));
  OBRIX_TRY(b.check_deferred());
  std::optional<os_args::TimeZoneArg> zone;
  if (b.has(0)) {
    auto tz = OBRIX_TRY(tzinfo_from_arg(b.get(0), heap, vm.interner));
    if (tz) {
      const TimeZoneData& z = heap_get<HeapKind::TimeZone>(heap.get(tz->id));
      zone = os_args::TimeZoneArg{z.name, z.offset_seconds};
    }
  }
  return CallResult::os_call(OsCall::datetime_now(std::move(zone)));
}

}  // namespace

// An empty optional means the name is not handled here, which is distinct from an outcome holding
// an error. `today` is matched only for date, `now` and `strptime` only for datetime.
std::optional<CallOutcome> call_temporal_type_method(VM& vm, bool is_datetime, std::string_view name,
                                                     CallArgs& args) {
  if (!is_datetime && name == "today") {
    auto r = check_no_args(args, "date.today");
    if (!r.ok()) return CallOutcome(unexpected(std::move(r).error()));
    return CallOutcome(CallResult::os_call(OsCall::date_today()));
  }
  if (name == "fromisoformat") return is_datetime ? datetime_fromisoformat(vm, args) : date_fromisoformat(vm, args);
  if (is_datetime && name == "now") return datetime_now(vm, args);
  if (is_datetime && name == "strptime") return datetime_strptime(vm, args);
  return std::nullopt;
}

}  // namespace obrix
