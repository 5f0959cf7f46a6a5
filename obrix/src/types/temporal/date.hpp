#pragma once
// The calendar behind date and datetime, and the validated builders of the
// four date and time payloads that the constructors and other operations
// share.
//
// A date is packed into one signed 32-bit value: year << 13 | ordinal << 4
// (the ordinal is the day of the year, 1..366; the low four bits are 0).
// Comparing packed values orders dates; equality and hashing read them.
#include <cstdint>
#include <optional>
#include <string>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// ---- calendar ---------------------------------------------------------------

inline constexpr std::int64_t kMicrosPerSecond = 1000000;
inline constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
inline constexpr std::int64_t kMaxTimedeltaDays = 999999999;
// Days from 0001-01-01 to 9999-12-31.
inline constexpr std::int64_t kMaxDayNumber = 3652058;

struct CivilDate {
  int year;
  int month;
  int day;
};

// a / b rounded toward negative infinity (b != 0).
constexpr __int128 floor_div_i128(__int128 a, __int128 b) noexcept {
  __int128 q = a / b;
  if (q * b != a && ((a < 0) != (b < 0))) --q;
  return q;
}

constexpr bool is_leap_year(std::int64_t y) noexcept { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
int days_in_month(std::int64_t year, int month) noexcept;
// The packed form of a valid date (year 1..9999).
std::int32_t pack_civil_date(int year, int month, int day) noexcept;
CivilDate civil_from_packed(std::int32_t packed) noexcept;
// The packed date of a day number (days since 0001-01-01), nothing
// outside the years 1..9999.
std::optional<std::int32_t> packed_from_day_number(std::int64_t days) noexcept;

// ---- payload builders ---------------------------------------------------------

// The packed form of a date after its checks in this order: ValueError
// "year must be in 1..9999, not {}", "month must be in 1..12, not {}",
// "day {} must be in range 1..{} for month {} in year {}".
Result<std::int32_t, ExecError> checked_packed_date(std::int32_t year, std::int32_t month, std::int32_t day);
// A new date, or the errors of `checked_packed_date`.
Result<Value, ExecError> new_date(Heap& heap, std::int32_t year, std::int32_t month, std::int32_t day);

// A timezone argument: its offset and its heap entry (borrowed).
struct TzArg {
  std::int32_t offset_seconds;
  HeapId id;
};
// None gives no timezone; a timezone its TzArg; anything else TypeError
// "tzinfo argument must be None or of a tzinfo subclass, not type '{}'".
Result<std::optional<TzArg>, ExecError> tzinfo_from_arg(const Value& v, Heap& heap, const Interner& interner);

struct DateTimeFields {
  std::int32_t year, month, day;
  std::int32_t hour = 0, minute = 0, second = 0, microsecond = 0;
};
// A new datetime (taking its own reference to the timezone), or the
// ValueError of the first field out of range.
Result<Value, ExecError> new_datetime(Heap& heap, const DateTimeFields& f, std::optional<TzArg> tz);

// A new timedelta of `micros` microseconds, or OverflowError
// "days={}; must have magnitude <= 999999999".
Result<Value, ExecError> timedelta_from_micros(Heap& heap, __int128 micros);
// The total microseconds of a timedelta payload.
__int128 timedelta_micros(const TimeDeltaData& t) noexcept;
// "datetime.timedelta(days=1, seconds=5)": the repr of a timedelta.
std::string timedelta_repr(__int128 micros);

// A new reference to the shared UTC timezone (offset 0, no name).
Value get_timezone_utc(Heap& heap);
// A timezone of `offset_seconds` (-86399..86399) and an optional name; the
// shared UTC entry for offset 0 without a name.
Result<Value, ExecError> timezone_from_offset(Heap& heap, std::int32_t offset_seconds,
                                              std::optional<std::string> name);

}  // namespace obrix
