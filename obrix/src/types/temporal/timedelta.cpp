// timedelta(): seven integer fields summed into one exact duration.
#include <fmt/format.h>

#include "obrix/src/types/constructors.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/types/type_helpers.hpp"
#include "obrix/src/types/temporal/date.hpp"

namespace obrix {

namespace {

// Digits are collected from the lowest up with the sign last, then the string is read backwards.
std::string i128_text(__int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  // Negating after the cast to unsigned keeps the most negative value defined, whose magnitude
  // does not fit the signed type.
  auto m = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (m != 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  if (neg) s.push_back('-');
  return std::string(s.rbegin(), s.rend());
}

}  // namespace

__int128 timedelta_micros(const TimeDeltaData& t) noexcept {
  return static_cast<__int128>(t.seconds) * kMicrosPerSecond + t.nanos / 1000;
}

// Stores floored seconds with a fraction that is never negative: -1 microsecond becomes -1 s plus
// 999999000 ns. The other functions here depend on that pair.
Result<Value, ExecError> timedelta_from_micros(Heap& heap, __int128 micros) {
  const __int128 days = floor_div_i128(micros, kMicrosPerDay);
  // Checked before narrowing: within this bound the seconds fit 64 bits.
  if (days > kMaxTimedeltaDays || days < -kMaxTimedeltaDays)
    return unexpected(exc_error(ExcType::OverflowError,
                                fmt::format("days={}; must have magnitude <= 999999999", i128_text(days))));
  const __int128 secs = floor_div_i128(micros, kMicrosPerSecond);
  const auto rest = static_cast<std::int32_t>(micros - secs * kMicrosPerSecond);
  return heap.allocate_value(
      make_heap_data<HeapKind::TimeDelta>(TimeDeltaData{static_cast<std::int64_t>(secs), rest * 1000}));
}

// Floors to days, so only days can be negative: -1 microsecond prints days=-1, seconds=86399,
// microseconds=999999. Zero parts are left out, and a zero duration prints a bare 0.
std::string timedelta_repr(__int128 micros) {
  const __int128 days = floor_div_i128(micros, kMicrosPerDay);
  const auto rem = static_cast<std::int64_t>(micros - days * kMicrosPerDay);
  const std::int64_t secs = rem / kMicrosPerSecond, us = rem % kMicrosPerSecond;
  std::string out = "datetime.timedelta(";
  const char* sep = "";
  if (days != 0) {
    out += fmt::format("days={}", i128_text(days));
    sep = ", ";
  }
  if (secs != 0) {
    out += fmt::format("{}seconds={}", sep, secs);
    sep = ", ";
  }
  if (us != 0) out += fmt::format("{}microseconds={}", sep, us);
  if (days == 0 && secs == 0 && us == 0) out += '0';
  out += ')';
  return out;
}

namespace ctor {

namespace {

// Microseconds per unit of each field, in parameter order.
constexpr std::int64_t kUnitMicros[] = {
    kMicrosPerDay, kMicrosPerSecond, 1, 1000, 60 * kMicrosPerSecond, 3600 * kMicrosPerSecond, 7 * kMicrosPerDay,
};

}  // namespace

// Omitted fields stay 0. Conversion errors are reported before the binder's deferred ones, because
// check_deferred runs after the loop.
CtorResult construct_timedelta(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::timedelta);
  OBRIX_TRY(bind_native_args(specs::timedelta, args, b, vm.interner));
  std::int64_t fields[7] = {0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 7; ++i)
    if (b.has(i)) fields[i] = OBRIX_TRY(i64_arg_from_value(b.get(i), ArgPos::none(), heap, vm.interner));
  OBRIX_TRY(b.check_deferred());
  __int128 total = 0;
  // Only the sum is range-checked, not each field: 1000000000 days with -86400 seconds passes, as
  // it totals 999999999 days.
  for (std::size_t i = 0; i < 7; ++i) {
    __int128 part;
    if (__builtin_mul_overflow(static_cast<__int128>(fields[i]), static_cast<__int128>(kUnitMicros[i]), &part) ||
        __builtin_add_overflow(total, part, &total))
      return unexpected(timedelta_overflow_error());
  }
  return timedelta_from_micros(heap, total);
}

}  // namespace ctor

}  // namespace obrix
