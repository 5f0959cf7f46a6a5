// The proleptic Gregorian calendar of the date types, and date().
#include "obrix/src/types/temporal/date.hpp"

#include <fmt/format.h>

#include "obrix/src/values/hashing.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"

namespace obrix {

namespace {

// Days before the first of each month (index 1..12; 13 is the year's length).
constexpr int kDaysBefore[2][14] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

}  // namespace

// The length is the gap between two running totals. The extra entry 13 serves December: 365 - 334
// = 31. The month is used as an index, so it must already be 1..12.
int days_in_month(std::int64_t year, int month) noexcept {
  const int leap = is_leap_year(year) ? 1 : 0;
  return kDaysBefore[leap][month + 1] - kDaysBefore[leap][month];
}

// Checks nothing, so callers validate first. For 2024-03-01 the ordinal is 60 + 1 = 61, and the
// result is 2024 << 13 | 61 << 4 = 16581584.
std::int32_t pack_civil_date(int year, int month, int day) noexcept {
  const int ordinal = kDaysBefore[is_leap_year(year) ? 1 : 0][month] + day;
  return static_cast<std::int32_t>((year << 13) | (ordinal << 4));
}

CivilDate civil_from_packed(std::int32_t packed) noexcept {
  const int year = packed >> 13;
  const int ordinal = (packed >> 4) & 0x1ff;
  const int leap = is_leap_year(year) ? 1 : 0;
  // Steps forward while the ordinal lies past the month's last day. Ordinal 61 in a leap year
  // passes 31 and 60 and stops at month 3, day 61 - 60 = 1.
  int month = 1;
  while (month < 12 && ordinal > kDaysBefore[leap][month + 1]) ++month;
  return CivilDate{year, month, ordinal - kDaysBefore[leap][month]};
}

std::optional<std::int32_t> packed_from_day_number(std::int64_t days) noexcept {
  if (days < 0 || days > kMaxDayNumber) return std::nullopt;
  std::int64_t n = days;
  // Peels off whole cycles of 400, 100, 4 and 1 years, each division working on the remainder of
  // the one before, so the order is fixed.
  const std::int64_t n400 = n / 146097;
  n %= 146097;
  const std::int64_t n100 = n / 36524;
  n %= 36524;
  const std::int64_t n4 = n / 1461;
  n %= 1461;
  const std::int64_t n1 = n / 365;
  n %= 365;
  std::int64_t year = n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1;
  std::int64_t ordinal = n + 1;
  // A leap day makes its cycle one day longer than four equal parts, so the last day divides out
  // as a fifth part. Day 1460 gives n1 = 4 and year 5, corrected to year 4, ordinal 366.
  if (n100 == 4 || n1 == 4) {
    // The last day of a leap cycle.
    --year;
    ordinal = 366;
  }
  return static_cast<std::int32_t>((year << 13) | (ordinal << 4));
}

Result<std::int32_t, ExecError> checked_packed_date(std::int32_t year, std::int32_t month, std::int32_t day) {
  if (year < 1 || year > 9999)
    return unexpected(exc_error(ExcType::ValueError, fmt::format("year must be in 1..9999, not {}", year)));
  // Must come before days_in_month, which indexes its table with the month.
  if (month < 1 || month > 12)
    return unexpected(exc_error(ExcType::ValueError, fmt::format("month must be in 1..12, not {}", month)));
  const int dim = days_in_month(year, month);
  if (day < 1 || day > dim)
    return unexpected(exc_error(ExcType::ValueError, fmt::format("day {} must be in range 1..{} for month {} in year {}",
                                                                 day, dim, month, year)));
  return pack_civil_date(year, month, day);
}

Result<Value, ExecError> new_date(Heap& heap, std::int32_t year, std::int32_t month, std::int32_t day) {
  const std::int32_t packed = OBRIX_TRY(checked_packed_date(year, month, day));
  return heap.allocate_value(make_heap_data<HeapKind::Date>(DateData{packed}));
}

namespace ctor {

CtorResult construct_date(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::date);
  OBRIX_TRY(bind_native_args(specs::date, args, b, vm.interner));
  std::int32_t f[3];
  for (std::size_t i = 0; i < 3; ++i)
    f[i] = OBRIX_TRY(i32_arg_from_value(OBRIX_TRY(b.required(i)), ArgPos::none(), heap, vm.interner));
  // Errors put off by the binding surface only after all three fields have converted, so a bad
  // field value is reported first.
  OBRIX_TRY(b.check_deferred());
  return new_date(heap, f[0], f[1], f[2]);
}

}  // namespace ctor

}  // namespace obrix
