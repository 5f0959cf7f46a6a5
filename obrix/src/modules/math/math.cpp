// The math module's float functions: call shapes, argument conversion,
// domain and range checks around the C library's kernels.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/modules/math/math_internal.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/numbers/number_format.hpp"
#include "obrix/src/types/py_type.hpp"

namespace obrix {

namespace {

// Carries out one math call, given its function number and arguments. call_math_function checks
// the argument count, offers the call to the integer half, and only when that declines converts
// the arguments to double and passes them to binary, the modf and frexp steps, or unary. isclose
// and log_fn branch off earlier because they take optional arguments. Bad domains become
// ValueError, and an infinite result from finite input becomes OverflowError where the kernel can
// overflow. The enumerators index kQualified and equal the positions in load_module's list of math
// names, so all of these must keep one order.
enum MathFn : std::uint8_t {
  Floor, Ceil, Trunc, Sqrt, Isqrt, Cbrt, Pow, Exp, Exp2, Expm1, Log, Log1p, Log2, Log10, Fabs, Isnan, Isinf,
  Isfinite, Copysign, Isclose, Nextafter, Ulp, Sin, Cos, Tan, Asin, Acos, Atan, Atan2, Sinh, Cosh, Tanh, Asinh,
  Acosh, Atanh, Degrees, Radians, Factorial, Gcd, Lcm, Comb, Perm, Fmod, Remainder, Modf, Frexp, Ldexp, Gamma,
  Lgamma, Erf, Erfc, kMathCount
};

constexpr std::string_view kQualified[] = {
    "math.floor", "math.ceil",     "math.trunc",     "math.sqrt",    "math.isqrt",   "math.cbrt",   "math.pow",
    "math.exp",   "math.exp2",     "math.expm1",     "math.log",     "math.log1p",   "math.log2",   "math.log10",
    "math.fabs",  "math.isnan",    "math.isinf",     "math.isfinite", "math.copysign", "math.isclose",
    "math.nextafter", "math.ulp",  "math.sin",       "math.cos",     "math.tan",     "math.asin",   "math.acos",
    "math.atan",  "math.atan2",    "math.sinh",      "math.cosh",    "math.tanh",    "math.asinh",  "math.acosh",
    "math.atanh", "math.degrees",  "math.radians",   "math.factorial", "math.gcd",   "math.lcm",    "math.comb",
    "math.perm",  "math.fmod",     "math.remainder", "math.modf",    "math.frexp",   "math.ldexp",  "math.gamma",
    "math.lgamma", "math.erf",     "math.erfc"};
// This compares only the number of entries. Two swapped names would still compile and put the
// wrong function name into argument errors, so the order has to be kept by hand.
static_assert(std::size(kQualified) == kMathCount);
// The run loop answers sqrt by this number on its own, so moving Sqrt in the list has to stop the
// build.
static_assert(Sqrt == kMathSqrt);

ExecError domain_error() { return exc_error(ExcType::ValueError, "math domain error"); }
ExecError range_error() { return exc_error(ExcType::OverflowError, "math range error"); }
// The number is appended directly to the text, so callers end the text with a space.
ExecError value_error(std::string_view text, double x) {
  return exc_error(ExcType::ValueError, fmt::format("{}{}", text, math_number_text(x)));
}

Result<double, ExecError> arg_float(VM& vm, const Value& v) { return math_arg_to_float(v, vm.heap, vm.interner); }

Value tuple2(Heap& heap, Value a, Value b) { return heap.alloc_tuple(std::vector<Value>{a, b}); }

// False for infinities as well as NaN, so a caller that must reject -inf has to test for it
// separately, as Gamma does.
bool is_integral(double x) { return std::isfinite(x) && std::floor(x) == x; }

// The gap from |x| to the next larger double: 2**-52 for 1.0 and the smallest subnormal for 0.0.
// NaN stays NaN and both infinities give inf.
double ulp_of(double x) {
  if (std::isnan(x)) return x;
  x = std::fabs(x);
  if (std::isinf(x)) return x;
  const double max = std::numeric_limits<double>::max();
  // Above the largest double comes infinity, which would make the gap infinite, so the gap below
  // it is measured instead.
  if (x == max) return x - std::nextafter(x, 0.0);
  return std::nextafter(x, std::numeric_limits<double>::infinity()) - x;
}

Result<Value, ExecError> isclose(VM& vm, CallArgs& args) {
  BoundArgs b(vm.heap, specs::math_isclose);
  OBRIX_TRY(bind_native_args(specs::math_isclose, args, b, vm.interner));
  Value av = OBRIX_TRY(b.required(0));
  Value bv = OBRIX_TRY(b.required(1));
  OBRIX_TRY(b.check_deferred());
  const double a = OBRIX_TRY(arg_float(vm, av));
  const double bb = OBRIX_TRY(arg_float(vm, bv));
  // The tolerances are converted after a and b, so a bad a or b is reported first.
  const double rel = b.has(2) ? OBRIX_TRY(arg_float(vm, b.get(2))) : 1e-09;
  const double abs_tol = b.has(3) ? OBRIX_TRY(arg_float(vm, b.get(3))) : 0.0;
  if (rel < 0.0 || abs_tol < 0.0) return unexpected(exc_error(ExcType::ValueError, "tolerances must be non-negative"));
  // Equality goes first so that inf matches inf. The next line must then stop every other
  // infinity: the difference and the relative tolerance would both be inf, and inf <= inf would
  // call inf and 1.0 close.
  if (a == bb) return Value::boolean(true);
  if (std::isinf(a) || std::isinf(bb) || std::isnan(a) || std::isnan(bb)) return Value::boolean(false);
  const double diff = std::fabs(bb - a);
  // The relative part scales with the larger magnitude. Comparing 0.0 with 1e-12 gives a tolerance
  // of 1e-21 by default, hence false, so closeness to zero needs an abs_tol.
  const double tol = std::max(rel * std::max(std::fabs(a), std::fabs(bb)), abs_tol);
  return Value::boolean(diff <= tol);
}

// Counts its own arguments, since the base is optional. Two arguments give a quotient of two
// rounded logarithms, so log(1000, 10) is 2.9999999999999996 and not 3.
Result<Value, ExecError> log_fn(VM& vm, CallArgs& args) {
  const std::size_t p = args.pos_count();
  if (p >= 3 || (p > 0 && args.has_kw())) return unexpected(too_many_args_error("math.log", 2, p));
  if (p == 0) return unexpected(too_few_args_error("math.log", 1, 0));
  const double x = OBRIX_TRY(arg_float(vm, args.pos(0)));
  // The negated comparison is also true for NaN, so NaN is let through explicitly and comes out of
  // the kernel as NaN.
  if (!(x > 0.0) && !std::isnan(x)) return unexpected(exc_error(ExcType::ValueError, "expected a positive input"));
  if (p == 1) return Value::floating(std::log(x));
  const double base = OBRIX_TRY(arg_float(vm, args.pos(1)));
  // log(1) is 0 and would be the divisor below, so this base is turned away before the division.
  if (base == 1.0) return unexpected(exc_error(ExcType::ZeroDivisionError, "division by zero"));
  if (!(base > 0.0) && !std::isnan(base))
    return unexpected(exc_error(ExcType::ValueError, "expected a positive input"));
  return Value::floating(std::log(x) / std::log(base));
}

// The functions of one float argument.
Result<Value, ExecError> unary(std::uint8_t f, double x) {
  // Remembers whether the input was finite: exp(1000) is a range error, while exp(inf) is a
  // correct inf. Underflow is no error, so exp(-1000) gives 0.0.
  const bool finite = std::isfinite(x);
  auto overflow_checked = [&](double r) -> Result<Value, ExecError> {
    if (std::isinf(r) && finite) return unexpected(range_error());
    return Value::floating(r);
  };
  switch (f) {
    case Sqrt:
      // NaN fails every ordered comparison, so here and in the checks below it passes on to the
      // kernel and is returned as NaN.
      if (x < 0.0) return unexpected(value_error("expected a nonnegative input, got ", x));
      return Value::floating(std::sqrt(x));
    case Cbrt: return Value::floating(std::cbrt(x));
    case Exp: return overflow_checked(std::exp(x));
    case Exp2: return overflow_checked(std::exp2(x));
    case Expm1: return overflow_checked(std::expm1(x));
    case Log1p:
      // -1 itself is excluded because the logarithm there is minus infinity.
      if (x <= -1.0) return unexpected(value_error("expected argument value > -1, got ", x));
      return Value::floating(std::log1p(x));
    case Log2:
    case Log10:
      if (x <= 0.0) return unexpected(exc_error(ExcType::ValueError, "expected a positive input"));
      return Value::floating(f == Log2 ? std::log2(x) : std::log10(x));
    case Fabs: return Value::floating(std::fabs(x));
    case Isnan: return Value::boolean(std::isnan(x));
    case Isinf: return Value::boolean(std::isinf(x));
    case Isfinite: return Value::boolean(finite);
    case Ulp: return Value::floating(ulp_of(x));
    case Sin:
    case Cos:
    case Tan:
      // The kernels would answer NaN for an infinity, so it is refused before the call.
      if (std::isinf(x)) return unexpected(value_error("expected a finite input, got ", x));
      return Value::floating(f == Sin ? std::sin(x) : f == Cos ? std::cos(x) : std::tan(x));
    case Asin:
    case Acos:
      if (std::fabs(x) > 1.0) return unexpected(value_error("expected a number in range from -1 up to 1, got ", x));
      return Value::floating(f == Asin ? std::asin(x) : std::acos(x));
    case Atan: return Value::floating(std::atan(x));
    case Sinh: return overflow_checked(std::sinh(x));
    case Cosh: return overflow_checked(std::cosh(x));
    case Tanh: return Value::floating(std::tanh(x));
    // The C library's kernels stay finite where a textbook formula would
    // overflow in an intermediate (asinh(1e300) is about 691).
    case Asinh: return Value::floating(std::asinh(x));
    case Acosh:
      if (x < 1.0) return unexpected(value_error("expected argument value not less than 1, got ", x));
      return Value::floating(std::acosh(x));
    case Atanh:
      // Unlike asin and acos, the end points are refused too, since atanh is infinite at -1 and 1.
      if (std::fabs(x) >= 1.0) return unexpected(value_error("expected a number between -1 and 1, got ", x));
      return Value::floating(std::atanh(x));
    // The factor is 180 / pi rounded to a double, and the one for Radians is its reciprocal.
    case Degrees: return Value::floating(x * 57.29577951308232);
    case Radians: return Value::floating(x * 0.017453292519943295);
    case Gamma:
      // Gamma has poles at zero and the negative integers. -inf is named separately because
      // is_integral rejects infinities, and +inf passes through as inf. gamma(171) still fits a
      // double; gamma(172) is a range error.
      if (x == -std::numeric_limits<double>::infinity() || (x <= 0.0 && is_integral(x)))
        return unexpected(value_error("expected a noninteger or positive integer, got ", x));
      return overflow_checked(std::tgamma(x));
    case Lgamma:
      // No test for -inf here: the kernel returns +inf for it, and overflow_checked accepts that
      // because the input was not finite.
      if (x <= 0.0 && is_integral(x))
        return unexpected(value_error("expected a noninteger or positive integer, got ", x));
      return overflow_checked(std::lgamma(x));
    case Erf: return Value::floating(std::erf(x));
    case Erfc: return Value::floating(std::erfc(x));
    default: return unexpected(ExecError::internal("math: not a one-argument float function"));
  }
}

// The result can be negative for positive inputs: 5 / 3 rounds to 2, so remainder(5, 3) is 5 - 6 =
// -1, where fmod gives 2.
double ieee_remainder(double x, double y) {
  // Quotient rounded to nearest, ties to even, exactly as C remainder.
  return std::remainder(x, y);
}

// Reads both positions without counting, relying on call_math_function to have required exactly
// two arguments.
Result<Value, ExecError> binary(VM& vm, std::uint8_t f, CallArgs& args) {
  const double x = OBRIX_TRY(arg_float(vm, args.pos(0)));
  if (f == Ldexp) {
    // The exponent must be an integer, so it is read here, ahead of the float conversion that the
    // other functions use for their second argument.
    const std::int64_t i = OBRIX_TRY(math_arg_to_i64(args.pos(1), vm.heap, vm.interner));
    // These values do not change under scaling. Without the early return an infinite x would be
    // reported as a range error below.
    if (std::isnan(x) || std::isinf(x) || x == 0.0) return Value::floating(x);
    // A plain cast would wrap, turning an exponent of 2**32 into 0 and returning x unchanged.
    // Clamping keeps the outcome, because either int limit is far beyond the exponent range of a
    // double: the result overflows or becomes zero.
    const int e = i > INT32_MAX ? INT32_MAX : i < INT32_MIN ? INT32_MIN : static_cast<int>(i);
    const double r = std::scalbn(x, e);
    if (std::isinf(r)) return unexpected(range_error());
    return Value::floating(r);
  }
  const double y = OBRIX_TRY(arg_float(vm, args.pos(1)));
  const bool any_nan = std::isnan(x) || std::isnan(y);
  switch (f) {
    case Pow: {
      const double r = std::pow(x, y);
      // NaN from two real numbers means no real answer exists, as for -8.0 to the power 0.5.
      if (std::isnan(r) && !any_nan) return unexpected(domain_error());
      if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) {
        // 0.0 to a negative power is a pole and so a domain error, while 10.0 to the power 400 is
        // merely too large and gets the range error.
        if (x == 0.0 && y < 0.0) return unexpected(domain_error());
        return unexpected(range_error());
      }
      return Value::floating(r);
    }
    case Copysign: return Value::floating(std::copysign(x, y));
    case Atan2: return Value::floating(std::atan2(x, y));
    case Nextafter: {
      if (any_nan) return Value::floating(std::numeric_limits<double>::quiet_NaN());
      if (x == y) return Value::floating(y);
      return Value::floating(std::nextafter(x, y));
    }
    case Fmod:
      if (any_nan) return Value::floating(std::fmod(x, y));
      // An infinite y needs no case of its own, since fmod then returns a finite x unchanged.
      if (y == 0.0 || std::isinf(x)) return unexpected(domain_error());
      return Value::floating(std::fmod(x, y));
    case Remainder:
      if (any_nan) return Value::floating(std::numeric_limits<double>::quiet_NaN());
      if (y == 0.0 || std::isinf(x)) return unexpected(domain_error());
      if (std::isinf(y)) return Value::floating(x);
      return Value::floating(ieee_remainder(x, y));
    default: return unexpected(ExecError::internal("math: not a two-argument float function"));
  }
}

// Used for the argument count and then for routing. Comb is listed for its count only, as the
// integer half answers it before binary could be reached.
bool is_two_argument(std::uint8_t f) {
  return f == Pow || f == Copysign || f == Atan2 || f == Nextafter || f == Fmod || f == Remainder || f == Ldexp ||
         f == Comb;
}

}  // namespace

// ---- shared with the integer functions ----------------------------------------

std::string math_number_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string s;
  append_float_repr(s, x);
  // Python's repr writes the exponent as e+16 / e-05; messages use 1e16 / 1.5e-5.
  const std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  // Rebuilds the exponent without plus sign or leading zeros. For 1e-05 it copies "1e", keeps the
  // minus, skips the 0 and appends 5, giving 1e-5. The skipping stops before the last character,
  // so at least one digit remains.
  std::string out = s.substr(0, e + 1);
  std::size_t i = e + 1;
  if (s[i] == '-') out.push_back('-');
  if (s[i] == '+' || s[i] == '-') ++i;
  while (i + 1 < s.size() && s[i] == '0') ++i;
  out.append(s, i, std::string::npos);
  return out;
}

Result<double, ExecError> math_arg_to_float(const Value& v, Heap& heap, const Interner& interner) {
  switch (v.tag) {
    case ValueTag::Bool: return v.i != 0 ? 1.0 : 0.0;
    // Integers beyond 2**53 are rounded: 9007199254740993 becomes 9007199254740992.0.
    case ValueTag::Int: return static_cast<double>(v.i);
    case ValueTag::Float: return v.f;
    default:
      return unexpected(
          exc_error(ExcType::TypeError, fmt::format("must be real number, not {}", value_type_name(v, heap, interner))));
  }
}

// Floats are refused even when whole, so 3.0 is a TypeError.
Result<std::int64_t, ExecError> math_arg_to_i64(const Value& v, Heap& heap, const Interner& interner) {
  if (v.tag == ValueTag::Bool || v.tag == ValueTag::Int) return v.i;
  return unexpected(not_an_integer_error(value_type_name(v, heap, interner)));
}

Result<Value, ExecError> call_math_function(VM& vm, std::uint8_t f, CallArgs& args) {
  // Must precede the table lookup, which f would otherwise index out of bounds.
  if (f >= kMathCount) return unexpected(ExecError::internal("math function out of range"));
  const std::string_view name = kQualified[f];
  if (f == Isclose) return isclose(vm, args);
  if (f == Log) return log_fn(vm, args);
  // The second argument is optional, so the exact count check below does not suit it. gcd and lcm
  // take any number, including none.
  if (f == Perm) {
    const std::size_t p = args.pos_count();
    if (p >= 3 || (p > 0 && args.has_kw())) return unexpected(too_many_args_error(name, 2, p));
    if (p == 0) return unexpected(too_few_args_error(name, 1, 0));
  } else if (f == Gcd || f == Lcm) {
    OBRIX_TRY(check_no_kwargs(args, name));
  } else {
    OBRIX_TRY(check_exact_args(args, name, is_two_argument(f) ? 2 : 1));
  }
  // nullopt means the number belongs to the float half. An error is still an engaged result and
  // ends the call here.
  if (auto r = call_math_integer_function(vm, f, args)) return std::move(*r);
  if (is_two_argument(f)) return binary(vm, f, args);
  const double x = OBRIX_TRY(arg_float(vm, args.pos(0)));
  Heap& heap = vm.heap;
  if (f == Modf) {
    if (std::isnan(x)) return tuple2(heap, Value::floating(x), Value::floating(x));
    // The fraction of an infinity is a zero with its sign: modf(-inf) is (-0.0, -inf).
    if (std::isinf(x)) return tuple2(heap, Value::floating(std::copysign(0.0, x)), Value::floating(x));
    double ip = 0.0;
    const double frac = std::modf(x, &ip);
    return tuple2(heap, Value::floating(frac), Value::floating(ip));
  }
  if (f == Frexp) {
    // C leaves the exponent unspecified for infinities and NaN, so 0 is supplied here. Otherwise
    // the mantissa's magnitude is in [0.5, 1), as in 8.0 = 0.5 * 2**4.
    if (x == 0.0 || !std::isfinite(x)) return tuple2(heap, Value::floating(x), Value::integer(0));
    int e = 0;
    const double m = std::frexp(x, &e);
    return tuple2(heap, Value::floating(m), Value::integer(e));
  }
  return unary(f, x);
}

}  // namespace obrix
