// Float arithmetic with Python's rules: floor division and modulo from fmod
// (so divmod stays consistent), power with its error cases, and the
// correctly rounded conversions and quotients of integers.
#include <cfloat>
#include <cmath>

#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {
// Computes floor division, modulo and power on doubles, and turns integers and integer quotients
// into doubles. Floor division and modulo leave the zero-divisor test to the caller.
// int_true_divide wraps 64-bit operands for big_true_divide, while as_double sends big values
// through big_int_to_double, whose empty result means overflow. Both big paths keep a short run of
// top bits and fold whatever was dropped into one flag, so the final rounding still sees an
// inexact value.
constexpr int kMantDig = DBL_MANT_DIG;  // 53
constexpr int kMaxExp = DBL_MAX_EXP;    // 1024
constexpr int kMinExp = DBL_MIN_EXP;    // -1021

bool is_odd_integer(double x) noexcept { return std::fmod(std::fabs(x), 2.0) == 1.0; }

// Magnitude bits [shift, shift + 64) of `n` (|n| >= 2**64 > 2**shift), and
// whether any bit below `shift` is set.
std::uint64_t top_bits(const BigInt& n, std::size_t shift, bool& sticky) noexcept {
  std::size_t limb = shift / 64, off = shift % 64;
  std::uint64_t lo = n.limb(limb);
  std::uint64_t hi = limb + 1 < n.limb_count() ? n.limb(limb + 1) : 0;
  // An offset of 0 needs its own case because shifting a 64-bit value by 64 is undefined.
  std::uint64_t top = off == 0 ? lo : (lo >> off) | (hi << (64 - off));
  sticky = off != 0 && (lo & ((std::uint64_t{1} << off) - 1)) != 0;
  for (std::size_t i = 0; i < limb && !sticky; ++i) sticky = n.limb(i) != 0;
  return top;
}
}  // namespace

std::optional<double> big_int_to_double(const BigInt& n) noexcept {
  std::size_t bits = n.bit_length();
  double d;
  if (bits <= 64) {
    d = static_cast<double>(n.limb(0));
  } else {
    // Leaving here also keeps the exponent cast to int in range. A 1025-bit value, or a 1024-bit
    // one that rounds up to 2**1024, goes on and is caught as infinity below.
    if (bits > static_cast<std::size_t>(kMaxExp) + 1) return std::nullopt;
    bool sticky = false;
    std::uint64_t top = top_bits(n, bits - 64, sticky);
    // 64 bits with a sticky lowest bit round like the exact value.
    d = std::ldexp(static_cast<double>(top | (sticky ? 1u : 0u)), static_cast<int>(bits - 64));
    if (std::isinf(d)) return std::nullopt;
  }
  return n.sign() < 0 ? -d : d;
}

ExecError int_too_large_for_float_error() {
  return exc_error(ExcType::OverflowError, "int too large to convert to float");
}

namespace arith {

double float_floordiv(double vx, double wx) noexcept {
  double mod = std::fmod(vx, wx);
  double div = (vx - mod) / wx;
  if (mod != 0.0 || std::isnan(mod)) {
    // -7.0 by 2.0 has mod -1.0 and div -3.0; the signs of mod and divisor differ, so div becomes
    // -4.0.
    if ((wx < 0) != (mod < 0)) div -= 1.0;
  }
  if (div != 0.0) {
    double floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
    return floordiv;
  }
  return std::copysign(0.0, vx / wx);
}

double float_mod(double vx, double wx) noexcept {
  double mod = std::fmod(vx, wx);
  if (mod != 0.0 || std::isnan(mod)) {
    if ((wx < 0) != (mod < 0)) mod += wx;
    return mod;
  }
  return std::copysign(0.0, wx);
}

Result<double, ExecError> float_pow(double iv, double iw) {
  // Must come before the NaN tests, as even NaN to the power zero is 1.0.
  if (iw == 0.0) return 1.0;
  if (std::isnan(iv)) return iv;
  if (std::isnan(iw)) return iv == 1.0 ? 1.0 : iw;
  if (std::isinf(iw)) {
    iv = std::fabs(iv);
    if (iv == 1.0) return 1.0;
    // Also settles a zero base with exponent minus infinity: it gives infinity and does not reach
    // the division error below.
    if ((iw > 0.0) == (iv > 1.0)) return std::fabs(iw);
    return 0.0;
  }
  if (std::isinf(iv)) {
    bool odd = is_odd_integer(iw);
    if (iw > 0.0) return odd ? iv : std::fabs(iv);
    return odd ? std::copysign(0.0, iv) : 0.0;
  }
  if (iv == 0.0) {
    if (iw < 0.0) return unexpected(exc_error(ExcType::ZeroDivisionError, "zero to a negative power"));
    return is_odd_integer(iw) ? iv : 0.0;
  }
  bool negate = false;
  if (iv < 0.0) {
    if (iw != std::floor(iw))
      return unexpected(exc_error(ExcType::ValueError, "negative number cannot be raised to a fractional power"));
    iv = -iv;
    negate = is_odd_integer(iw);
  }
  if (iv == 1.0) return negate ? -1.0 : 1.0;
  // Finite operands here: an infinite result is an overflow; underflow to
  // zero is not an error.
  double ix = std::pow(iv, iw);
  if (std::isinf(ix)) return unexpected(overflow_error("(34, 'Numerical result out of range')"));
  return negate ? -ix : ix;
}

Result<double, ExecError> big_true_divide(const BigInt& a, const BigInt& b) {
  bool negate = (a.sign() < 0) != (b.sign() < 0);
  std::size_t a_bits = a.bit_length(), b_bits = b.bit_length();
  if (a_bits == 0) return negate ? -0.0 : 0.0;
  if (a_bits <= static_cast<std::size_t>(kMantDig) && b_bits <= static_cast<std::size_t>(kMantDig)) {
    // Both exact as doubles: one correctly rounded division.
    return static_cast<double>(a.to_i64()) / static_cast<double>(b.to_i64());
  }
  auto overflow = [] {
    return unexpected(overflow_error("integer division result too large for a float"));
  };
  // With b nonzero, the quotient lies between 2**(diff-1) and 2**(diff+1). So diff above 1024 must
  // overflow, and diff below -1075 is under half the smallest subnormal and rounds to zero.
  std::int64_t diff = static_cast<std::int64_t>(a_bits) - static_cast<std::int64_t>(b_bits);
  if (diff > kMaxExp) return overflow();
  if (diff < kMinExp - kMantDig - 1) return negate ? -0.0 : 0.0;
  // x = |a| * 2**-shift carries 55 or 56 quotient bits (fewer for subnormal
  // results); the remainder only tells whether the quotient is inexact.
  std::int64_t shift = (diff > kMinExp ? diff : kMinExp) - kMantDig - 2;
  BigInt x, rem;
  bool inexact = false;
  mpz_abs(x.raw(), a.raw());
  if (shift <= 0) {
    mpz_mul_2exp(x.raw(), x.raw(), static_cast<mp_bitcnt_t>(-shift));
  } else {
    // Must be read before the shift overwrites x and loses these low bits.
    inexact = mpz_scan1(x.raw(), 0) < static_cast<mp_bitcnt_t>(shift);
    mpz_fdiv_q_2exp(x.raw(), x.raw(), static_cast<mp_bitcnt_t>(shift));
  }
  BigInt babs;
  mpz_abs(babs.raw(), b.raw());
  mpz_tdiv_qr(x.raw(), rem.raw(), x.raw(), babs.raw());
  if (!rem.is_zero()) inexact = true;
  std::int64_t x_bits = static_cast<std::int64_t>(x.bit_length());
  // Low bits to round away: 2**60 / 3 has shift 4 and a 55-bit quotient, so extra is 2. For
  // subnormal results the second bound wins and puts the last kept bit at 2**-1074.
  std::int64_t extra = (x_bits > kMinExp - shift ? x_bits : kMinExp - shift) - kMantDig;
  if (extra < 1 || extra > 3 || x.limb_count() > 1) throw InternalError("true division: quotient out of shape");
  std::uint64_t mask = std::uint64_t{1} << (extra - 1);
  std::uint64_t low = x.limb(0) | (inexact ? 1u : 0u);
  // Half to even: mask is the half bit, and 3 * mask - 1 covers the bits under it and the lowest
  // kept bit. With mask 2, low bits 110 round up to 1000 while 010 drops to 000.
  if ((low & mask) && (low & (3 * mask - 1))) low += mask;
  low &= ~(2 * mask - 1);
  double dx = static_cast<double>(low);  // exact: at most 54 significant bits
  // At exactly 1024 the result overflows only when rounding carried dx up to the next power of
  // two.
  if (shift + x_bits >= kMaxExp && (shift + x_bits > kMaxExp || dx == std::ldexp(1.0, static_cast<int>(x_bits))))
    return overflow();
  double result = std::ldexp(dx, static_cast<int>(shift));
  return negate ? -result : result;
}

Result<double, ExecError> int_true_divide(std::int64_t a, std::int64_t b) {
  BigInt x(a), y(b);
  return big_true_divide(x, y);
}

// An empty optional means v is not a number; an error means it is an integer beyond the range of a
// double.
Result<std::optional<double>, ExecError> as_double(const Value& v, ValueContext& ctx) {
  switch (v.tag) {
    case ValueTag::Float: return std::optional<double>(v.f);
    case ValueTag::Bool:
    case ValueTag::Int: return std::optional<double>(static_cast<double>(v.i));
    default: break;
  }
  if (const BigInt* b = long_int_of(v, ctx)) {
    std::optional<double> d = big_int_to_double(*b);
    if (!d) return unexpected(int_too_large_for_float_error());
    return d;
  }
  return std::optional<double>();
}

}  // namespace arith
}  // namespace obrix
