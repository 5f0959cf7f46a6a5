// round(number, ndigits=None), correctly rounded as CPython rounds: half
// to even on the exact binary value of a float.
#include <charconv>
#include <cmath>
#include <cstring>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Past these, every double rounds to itself or to zero.
constexpr std::int64_t kMaxDigits = 323;
constexpr std::int64_t kMinDigits = -308;

ExecError no_round_method(VM& vm, const Value& v) {
  return exc_error(ExcType::TypeError, "type " + vm.type_name_of(v) + " doesn't define __round__ method");
}

// A double rounded half to even to an integer value, exactly.
BuiltinResult float_to_int(VM& vm, double x) {
  if (std::isnan(x)) return unexpected(exc_error(ExcType::ValueError, "cannot convert float NaN to integer"));
  if (std::isinf(x)) return unexpected(exc_error(ExcType::OverflowError, "cannot convert float infinity to integer"));
  const double r = std::nearbyint(x);  // the default mode rounds ties to even
  if (r >= -9223372036854775808.0 && r < 9223372036854775808.0) return Value::integer(static_cast<std::int64_t>(r));
  return big_int_to_value(BigInt::from_double(r), vm.heap);
}

// round(x, n) for a finite double with kMinDigits <= n <= kMaxDigits: the
// exact value rounded half to even at 10**-n, then the nearest double.
Result<double, ExecError> round_float(double x, std::int64_t n) {
  const double ax = std::fabs(x);
  std::string text;
  if (n >= 0) {
    // Fixed notation with n fraction digits is exact and rounds half to even.
    char buf[1100];
    auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::fixed, static_cast<int>(n));
    text.assign(buf, r.ptr);
  } else {
    // ax = m * 2**e exactly; q = round_half_even(ax / 10**k), the result q * 10**k.
    int e = 0;
    const double frac = std::frexp(ax, &e);
    BigInt m = BigInt::from_double(std::ldexp(frac, 53));
    e -= 53;
    BigInt num(m), den;
    mpz_ui_pow_ui(den.raw(), 10, static_cast<unsigned long>(-n));
    if (e >= 0) mpz_mul_2exp(num.raw(), num.raw(), static_cast<mp_bitcnt_t>(e));
    else mpz_mul_2exp(den.raw(), den.raw(), static_cast<mp_bitcnt_t>(-e));
    BigInt q, r;
    mpz_fdiv_qr(q.raw(), r.raw(), num.raw(), den.raw());
    mpz_mul_2exp(r.raw(), r.raw(), 1);
    const int c = mpz_cmp(r.raw(), den.raw());
    if (c > 0 || (c == 0 && mpz_odd_p(q.raw()))) mpz_add_ui(q.raw(), q.raw(), 1);
    text = q.to_string(10) + "e" + std::to_string(-n);
  }
  double out = 0.0;
  auto pr = std::from_chars(text.data(), text.data() + text.size(), out);
  // Every nonzero result is at least 1e-323: out of range means too large.
  if (pr.ec == std::errc::result_out_of_range || std::isinf(out)) return unexpected(exc_error(ExcType::OverflowError, "rounded value too large to represent"));
  return std::copysign(out, x);
}

// round(x, n) of an integer with n < 0: the nearest multiple of 10**-n,
// ties to the even quotient.
BuiltinResult round_integer(VM& vm, const BigInt& x, std::int64_t n) {
  const std::uint64_t k = n == INT64_MIN ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(-n);
  // 10**k beyond twice |x| rounds everything to zero.
  if (k > x.bit_length() / 3 + 2) return Value::integer(0);
  BigInt p, q, r;
  mpz_ui_pow_ui(p.raw(), 10, static_cast<unsigned long>(k));
  mpz_fdiv_qr(q.raw(), r.raw(), x.raw(), p.raw());
  mpz_mul_2exp(r.raw(), r.raw(), 1);
  const int c = mpz_cmp(r.raw(), p.raw());
  if (c > 0 || (c == 0 && mpz_odd_p(q.raw()))) mpz_add_ui(q.raw(), q.raw(), 1);
  mpz_mul(q.raw(), q.raw(), p.raw());
  return big_int_to_value(std::move(q), vm.heap);
}

}  // namespace

BuiltinResult builtin_round(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs bound(heap, specs::round);
  OBRIX_TRY(bind_native_args(specs::round, args, bound, vm.interner));
  const Value number = OBRIX_TRY(bound.required(0));
  OBRIX_TRY(bound.check_deferred());

  std::optional<std::int64_t> ndigits;
  if (bound.has(1) && !bound.get(1).is_none()) {
    const Value& nd = bound.get(1);
    if (nd.tag == ValueTag::Int || nd.tag == ValueTag::Bool) {
      ndigits = nd.i;
    } else if (const BigInt* b = big_int_of(nd, heap, vm.interner)) {
      ndigits = b->sign() > 0 ? INT64_MAX : INT64_MIN;
    } else {
      return unexpected(cannot_interpret_as_integer(vm, nd));
    }
  }

  const BigInt* big = big_int_of(number, heap, vm.interner);
  if (number.tag == ValueTag::Int || number.tag == ValueTag::Bool || big) {
    if (!ndigits || *ndigits >= 0) {
      if (number.tag == ValueTag::Bool) return Value::integer(number.i);
      return heap.clone_value(number);
    }
    BigInt scratch;
    if (!big) scratch.set_i64(number.i);
    return round_integer(vm, big ? *big : scratch, *ndigits);
  }
  if (number.tag != ValueTag::Float) return unexpected(no_round_method(vm, number));
  const double x = number.f;
  if (!ndigits) return float_to_int(vm, x);
  if (!std::isfinite(x) || *ndigits > kMaxDigits) return Value::floating(x);
  if (*ndigits < kMinDigits) return Value::floating(0.0 * x);
  return Value::floating(OBRIX_TRY(round_float(x, *ndigits)));
}

}  // namespace obrix
