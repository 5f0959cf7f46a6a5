// The math module's integer-valued functions: floor, ceil, trunc, isqrt,
// factorial, gcd, lcm, comb and perm. Integer work stays in 64 bits with
// explicit overflow checks, so no result grows past 64 bits except the
// exact value of a large float and gcd/lcm results up to 2**64 - 1.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "obrix/src/args/from_value.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/modules/math/math_internal.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/py_type.hpp"

namespace obrix {

namespace {

// Computes the math functions that work on integers. call_math_integer_function selects one by
// number and returns nullopt for the rest, which tells call_math_function to go on with floats.
// Arguments are read as 64-bit integers, and products that leave the range end in OverflowError.
// The functions index their arguments without counting them, so the caller must have checked the
// count. These constants repeat positions of the MathFn list in math.cpp and must be changed along
// with it.
constexpr std::uint8_t kFloor = 0, kCeil = 1, kTrunc = 2, kIsqrt = 4, kFactorial = 37, kGcd = 38, kLcm = 39,
                       kComb = 40, kPerm = 41;

// Results from 2**63 up do not fit a signed 64-bit value. Widening to 128 bits keeps them positive
// on the way to a long integer.
Value u64_value(std::uint64_t v, Heap& heap) {
  if (v <= static_cast<std::uint64_t>(INT64_MAX)) return Value::integer(static_cast<std::int64_t>(v));
  return long_int_from_i128(static_cast<__int128>(v), heap);
}

// x is the value before rounding and r the value after it; infinities and NaN must be refused
// before r is cast.
Result<Value, ExecError> float_to_int_value(double r, double x, Heap& heap) {
  if (std::isinf(x)) return unexpected(exc_error(ExcType::OverflowError, "cannot convert float infinity to integer"));
  if (std::isnan(x)) return unexpected(exc_error(ExcType::ValueError, "cannot convert float NaN to integer"));
  // The upper bound is exclusive because 2**63 is itself a double but one more than INT64_MAX,
  // while -2**63 fits exactly.
  if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) return Value::integer(static_cast<std::int64_t>(r));
  // A finite double needs at most 1024 bits, so this limit check covers any value and runs before
  // the big integer is built.
  if (auto e = heap.check_bigint_bits(1100)) return unexpected(e->into_exec_error());
  return big_int_to_value(BigInt::from_double(r), heap);
}

Result<Value, ExecError> rounding(VM& vm, std::uint8_t f, const Value& v) {
  if (v.tag == ValueTag::Bool) return Value::integer(v.i);
  if (v.tag == ValueTag::Int) return v;
  if (v.tag == ValueTag::Float) {
    const double x = v.f;
    // For -2.5 floor gives -3, while ceil and trunc give -2.
    const double r = f == kFloor ? std::floor(x) : f == kCeil ? std::ceil(x) : std::trunc(x);
    return float_to_int_value(r, x, vm.heap);
  }
  const std::string t = value_type_name(v, vm.heap, vm.interner);
  if (f == kTrunc)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("type {} doesn't define __trunc__ method", t)));
  return unexpected(exc_error(ExcType::TypeError, fmt::format("must be real number, not {}", t)));
}

Result<Value, ExecError> isqrt(VM& vm, const Value& v) {
  const std::int64_t n = OBRIX_TRY(math_arg_to_i64(v, vm.heap, vm.interner));
  if (n < 0) return unexpected(exc_error(ExcType::ValueError, "isqrt() argument must be nonnegative"));
  // Zero has to leave early: the correction below would lower s to 0 and then divide by it.
  if (n == 0) return Value::integer(0);
  // The double root is only a first guess, since n may be rounded to 53 bits. For n =
  // 9223372030926249000, one less than 3037000499 squared, the guess is 3037000499 and the first
  // loop lowers it by one. Both loops compare by division, because s * s could overflow.
  const double d = std::sqrt(static_cast<double>(n));
  std::int64_t s = d >= 9223372036854775807.0 ? INT64_MAX : static_cast<std::int64_t>(d);
  if (s < 1) s = 1;
  while (n / s < s) --s;
  while (s + 1 <= n / (s + 1)) ++s;
  return Value::integer(s);
}

Result<Value, ExecError> factorial(VM& vm, const Value& v) {
  // 0! and 1! are both 1, so the value of the bool does not matter.
  if (v.tag == ValueTag::Bool) return Value::integer(1);
  if (v.tag != ValueTag::Int) return unexpected(not_an_integer_error(value_type_name(v, vm.heap, vm.interner)));
  const std::int64_t n = v.i;
  if (n < 0) return unexpected(exc_error(ExcType::ValueError, "factorial() not defined for negative values"));
  std::int64_t r = 1;
  // 20! is the last factorial that fits, so the loop stops at i = 21 at the latest, however large
  // n is.
  for (std::int64_t i = 2; i <= n; ++i)
    if (__builtin_mul_overflow(r, i, &r))
      return unexpected(exc_error(ExcType::OverflowError, "int too large to convert to factorial"));
  return Value::integer(r);
}

// Negating in unsigned arithmetic makes INT64_MIN come out as 2**63, where signed negation would
// overflow.
std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Many arguments make a long loop: it ticks the time check.
Result<void, ExecError> tick_args(Heap& heap) {
  if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
  return {};
}

Result<Value, ExecError> gcd(VM& vm, CallArgs& args) {
  // 0 is the neutral start, as gcd(0, m) is m, and it is also the answer for no arguments. For 12
  // and 18, g becomes 12, then 18, 12 and finally 6.
  std::uint64_t g = 0;
  for (std::size_t i = 0; i < args.pos_count(); ++i) {
    OBRIX_TRY(tick_args(vm.heap));
    std::uint64_t m = magnitude(OBRIX_TRY(math_arg_to_i64(args.pos(i), vm.heap, vm.interner)));
    while (m != 0) {
      const std::uint64_t t = g % m;
      g = m;
      m = t;
    }
  }
  return u64_value(g, vm.heap);
}

Result<Value, ExecError> lcm(VM& vm, CallArgs& args) {
  std::uint64_t l = 1;
  for (std::size_t i = 0; i < args.pos_count(); ++i) {
    OBRIX_TRY(tick_args(vm.heap));
    const std::int64_t v = OBRIX_TRY(math_arg_to_i64(args.pos(i), vm.heap, vm.interner));
    // One zero makes the result 0. Leaving here also keeps l nonzero, so the gcd used as divisor
    // below is never 0.
    if (v == 0) return Value::integer(0);
    const std::uint64_t m = magnitude(v);
    // Dividing before multiplying keeps the product no larger than the result: for 4 and 6, 4 / 2
    // = 2, then 2 * 6 = 12.
    const std::uint64_t q = l / std::gcd(l, m);
    if (__builtin_mul_overflow(q, m, &l))
      return unexpected(exc_error(ExcType::OverflowError, "integer overflow in lcm"));
  }
  return u64_value(l, vm.heap);
}

Result<Value, ExecError> comb(VM& vm, CallArgs& args) {
  const std::int64_t n = OBRIX_TRY(math_arg_to_i64(args.pos(0), vm.heap, vm.interner));
  const std::int64_t k = OBRIX_TRY(math_arg_to_i64(args.pos(1), vm.heap, vm.interner));
  if (n < 0) return unexpected(exc_error(ExcType::ValueError, "n must be a non-negative integer"));
  if (k < 0) return unexpected(exc_error(ExcType::ValueError, "k must be a non-negative integer"));
  if (k > n) return Value::integer(0);
  // Choosing k items equals leaving out n - k, so comb(50, 48) takes two rounds.
  const std::int64_t r = std::min(k, n - k);
  std::int64_t c = 1;
  for (std::int64_t i = 0; i < r; ++i) {
    // Never more than about 62 rounds before the result overflows, unless
    // it stays small; a long run still ticks the time check.
    OBRIX_TRY(tick_args(vm.heap));
    // At the start of a round c is comb(n, i), and it is to be multiplied by (n - i) / (i + 1).
    // Once that fraction is reduced, j divides c, so the divisions are exact and overflow means
    // that the coefficient itself does not fit. comb(6, 3) runs through 6, 15 and 20.
    const std::int64_t u = std::gcd(n - i, i + 1);
    const std::int64_t g = (n - i) / u;
    const std::int64_t j = (i + 1) / u;
    const std::int64_t w = std::gcd(c, j);
    if (__builtin_mul_overflow((c / w) / (j / w), g, &c))
      return unexpected(exc_error(ExcType::OverflowError, "integer overflow in comb"));
  }
  return Value::integer(c);
}

Result<Value, ExecError> perm(VM& vm, CallArgs& args) {
  const std::int64_t n = OBRIX_TRY(math_arg_to_i64(args.pos(0), vm.heap, vm.interner));
  // k=None is the same as no k.
  const bool has_k = args.pos_count() == 2 && !args.pos(1).is_none();
  // Without k the product runs over all n factors, which is n!. perm(5, 2) is 5 * 4 = 20, and k =
  // 0 gives 1.
  std::int64_t k = n;
  if (has_k) k = OBRIX_TRY(math_arg_to_i64(args.pos(1), vm.heap, vm.interner));
  if (n < 0)
    return unexpected(exc_error(ExcType::ValueError,
                                has_k ? "n must be a non-negative integer" : "factorial() not defined for negative values"));
  if (k < 0) return unexpected(exc_error(ExcType::ValueError, "k must be a non-negative integer"));
  if (n < k) return Value::integer(0);
  std::int64_t r = 1;
  for (std::int64_t i = 0; i < k; ++i)
    if (__builtin_mul_overflow(r, n - i, &r))
      return unexpected(exc_error(ExcType::OverflowError, "integer overflow in perm"));
  return Value::integer(r);
}

}  // namespace

std::optional<Result<Value, ExecError>> call_math_integer_function(VM& vm, std::uint8_t f, CallArgs& args) {
  switch (f) {
    case kFloor:
    case kCeil:
    case kTrunc: return rounding(vm, f, args.pos(0));
    case kIsqrt: return isqrt(vm, args.pos(0));
    case kFactorial: return factorial(vm, args.pos(0));
    case kGcd: return gcd(vm, args);
    case kLcm: return lcm(vm, args);
    case kComb: return comb(vm, args);
    case kPerm: return perm(vm, args);
    default: return std::nullopt;
  }
}

}  // namespace obrix
