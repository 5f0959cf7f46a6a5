// The math module: results and edge values of the float and integer
// functions, call shapes, and the error texts. Every program runs with the
// heap's live-entry count checked against its baseline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrix/tests/modules_fixture.hpp"

namespace obrix {
namespace {

using testing::strings::ProgramResult;
using testing::strings::run_text_program;

using testing::modules::Case;
using testing::modules::repr_in;

// Comparing repr text pins the type along with the value: 3.0 and 3 are different results, and so
// are -0.0 and 0.0. A function that returned the right number as the wrong type would fail its
// row.
void check_math_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(repr_in("math", c.expr), c.expected) << c.expr;
}

// Many rows sit on the edge of 64-bit integers. 2.0**63 is one more than the largest signed value,
// so ceil must return a larger integer that still reports its type as int, while floor(-2.0**63)
// is exactly the smallest signed value. lcm(2**62, 3) is 3 * 2**62, above the signed range but
// below 2**64.
TEST(MathModule, Values) {
  // Some results need their rule to be read: frexp(-3.5) is -0.875 * 2**2, with the sign on the
  // fraction. remainder(5.0, 2.0) rounds the quotient 2.5 to the even 2 and leaves 5 - 4 = 1,
  // while fmod keeps the sign of its first argument, so -7 gives -1. nextafter(0.0, -0.0) returns
  // the second zero, sign included. floor(1e300) % 1000 checks the low digits of the exact
  // integer, which a rounded conversion would lose.
  check_math_cases({
      {"math.isqrt(0)", "0"},
      {"math.isqrt(15)", "3"},
      {"math.isqrt(16)", "4"},
      {"math.isqrt(9223372036854775807)", "3037000499"},
      {"math.comb(66, 33)", "7219428434016265740"},
      {"math.comb(5, 2)", "10"},
      {"math.comb(2, 5)", "0"},
      {"math.lcm(2**62, 3)", "13835058055282163712"},
      {"math.gcd(-4, 6)", "2"},
      {"math.gcd()", "0"},
      {"math.lcm()", "1"},
      {"math.gcd(-2**63)", "9223372036854775808"},
      {"math.perm(5)", "120"},
      {"math.perm(5, 2)", "20"},
      {"math.factorial(20)", "2432902008176640000"},
      {"math.factorial(False)", "1"},
      {"math.floor(-0.5)", "-1"},
      {"math.ceil(-0.5)", "0"},
      {"math.trunc(-1.7)", "-1"},
      {"math.floor(True)", "1"},
      {"math.floor(-2.0**63)", "-9223372036854775808"},
      {"math.ceil(2.0**63)", "9223372036854775808"},
      {"math.floor(1e300) == int(1e300)", "True"},
      {"math.frexp(8.0)", "(0.5, 4)"},
      {"math.frexp(0.0)", "(0.0, 0)"},
      {"math.frexp(-3.5)", "(-0.875, 2)"},
      {"math.ldexp(1.0, -1100)", "0.0"},
      {"math.modf(-3.5)", "(-0.5, -3.0)"},
      {"math.modf(float('inf'))", "(0.0, inf)"},
      {"math.ulp(0.0)", "5e-324"},
      {"math.ulp(1.0)", "2.220446049250313e-16"},
      {"math.ulp(1.7976931348623157e308) == 2.0**971", "True"},
      {"math.isclose(1.0, 1.0 + 1e-10)", "True"},
      {"math.isclose(float('inf'), float('inf'))", "True"},
      {"math.isclose(float('nan'), float('nan'))", "False"},
      {"math.isclose(1, 1.1, abs_tol=0.2)", "True"},
      {"math.nextafter(1.0, 2.0)", "1.0000000000000002"},
      {"math.nextafter(0.0, -0.0)", "-0.0"},
      {"math.copysign(1.0, -0.0)", "-1.0"},
      {"math.asinh(1e300)", "691.4686750787736"},
      {"math.acosh(1e300)", "691.4686750787736"},
      {"math.atanh(0.5)", "0.5493061443340548"},
      {"math.log(8, 2)", "3.0"},
      {"math.pow(float('inf'), 2)", "inf"},
      {"math.exp(float('inf'))", "inf"},
      {"abs(math.gamma(-2.5) + 0.9453087204829417) < 1e-15", "True"},
      {"math.lgamma(float('-inf'))", "inf"},
      {"math.remainder(5.0, 2.0)", "1.0"},
      {"math.remainder(7.0, float('inf'))", "7.0"},
      {"math.fmod(-7.0, 2.0)", "-1.0"},
      {"math.sqrt(True)", "1.0"},
      {"math.degrees(math.pi)", "180.0"},
      {"(math.pi, math.e, math.tau, math.inf)", "(3.141592653589793, 2.718281828459045, 6.283185307179586, inf)"},
      {"math.nan == math.nan", "False"},
      {"type(math.ceil(2.0**63)).__name__", "'int'"},
      {"math.floor(1e300) % 1000", "160"},
  });
}

// Messages show the argument after conversion to float, so sqrt(-1) reports -1.0. Their exponents
// are written without a plus sign or padding: -1e20 and -1.5e-5, where the repr of the same floats
// would be -1e+20 and -1.5e-05. An integer as large as 2**70 is refused as not being a real
// number.
TEST(MathModule, FloatErrors) {
  // log checks its first argument before looking at the base, so log(0, 'x') reports the zero and
  // not the string. With base 1 the divisor log(1) is 0, hence the ZeroDivisionError. ldexp(1.0,
  // 1024) is just past the largest double and overflows, while in Values an exponent of -1100
  // quietly underflows to 0.0. The floor row counts positional arguments alone, so its message
  // says 1 given.
  check_math_cases({
      {"math.sqrt(-1)", "ValueError: expected a nonnegative input, got -1.0"},
      {"math.sqrt(-1e20)", "ValueError: expected a nonnegative input, got -1e20"},
      {"math.sqrt(-1.5e-5)", "ValueError: expected a nonnegative input, got -1.5e-5"},
      {"math.sqrt(2**70)", "TypeError: must be real number, not int"},
      {"math.sqrt('4')", "TypeError: must be real number, not str"},
      {"math.log(0)", "ValueError: expected a positive input"},
      {"math.log(0, 'x')", "ValueError: expected a positive input"},
      {"math.log(8, 1)", "ZeroDivisionError: division by zero"},
      {"math.log(8, 2, 3)", "TypeError: math.log expected at most 2 arguments, got 3"},
      {"math.log()", "TypeError: math.log expected at least 1 argument, got 0"},
      {"math.log1p(-1)", "ValueError: expected argument value > -1, got -1.0"},
      {"math.pow(0.0, -1)", "ValueError: math domain error"},
      {"math.pow(10, 400)", "OverflowError: math range error"},
      {"math.pow(-8, 1/3)", "ValueError: math domain error"},
      {"math.exp(1000)", "OverflowError: math range error"},
      {"math.sin(float('inf'))", "ValueError: expected a finite input, got inf"},
      {"math.acos(2)", "ValueError: expected a number in range from -1 up to 1, got 2.0"},
      {"math.atanh(1)", "ValueError: expected a number between -1 and 1, got 1.0"},
      {"math.acosh(0.5)", "ValueError: expected argument value not less than 1, got 0.5"},
      {"math.gamma(0)", "ValueError: expected a noninteger or positive integer, got 0.0"},
      {"math.gamma(200)", "OverflowError: math range error"},
      {"math.lgamma(-2.0)", "ValueError: expected a noninteger or positive integer, got -2.0"},
      {"math.fmod(1.0, 0.0)", "ValueError: math domain error"},
      {"math.remainder(float('inf'), 1.0)", "ValueError: math domain error"},
      {"math.ldexp(1.0, 1024)", "OverflowError: math range error"},
      {"math.ldexp(1.0, 2.0)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"math.isclose(1, 2, rel_tol=-1)", "ValueError: tolerances must be non-negative"},
      {"math.isclose(1)", "TypeError: isclose() missing 1 required positional argument: 'b'"},
      {"math.isclose(1, 2, tol=3)", "TypeError: isclose() got an unexpected keyword argument 'tol'"},
      {"math.floor(1.5, x=1)", "TypeError: math.floor() takes exactly one argument (1 given)"},
      {"math.pow(2)", "TypeError: math.pow expected 2 arguments, got 1"},
  });
}

// Several rows are one step past a success in Values: factorial(21) after factorial(20), comb(67,
// 33) after comb(66, 33), and lcm(2**62, 5) after lcm(2**62, 3). The last would be 5 * 2**62,
// which exceeds 2**64. Raising a limit means moving both halves of the pair.
TEST(MathModule, IntegerErrors) {
  // lcm(0, 'a') is a result, not an error: once a zero is seen the answer is 0 and the string is
  // not examined. perm with one argument reports a negative value in factorial's words, but its
  // overflow names perm, and with two arguments it uses its own message about n. floor refuses the
  // integer 2**70 although it accepts the float 1e300.
  check_math_cases({
      {"math.floor(float('inf'))", "OverflowError: cannot convert float infinity to integer"},
      {"math.trunc(float('nan'))", "ValueError: cannot convert float NaN to integer"},
      {"math.floor(2**70)", "TypeError: must be real number, not int"},
      {"math.trunc('3')", "TypeError: type str doesn't define __trunc__ method"},
      {"math.isqrt(-1)", "ValueError: isqrt() argument must be nonnegative"},
      {"math.isqrt(4.0)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"math.factorial(21)", "OverflowError: int too large to convert to factorial"},
      {"math.factorial(-1)", "ValueError: factorial() not defined for negative values"},
      {"math.factorial(5.0)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"math.gcd(4, x=2)", "TypeError: math.gcd() takes no keyword arguments"},
      {"math.lcm(0, 'a')", "0"},
      {"math.lcm(2**62, 5)", "OverflowError: integer overflow in lcm"},
      {"math.comb(67, 33)", "OverflowError: integer overflow in comb"},
      {"math.comb(-1, 0)", "ValueError: n must be a non-negative integer"},
      {"math.comb(1, -1)", "ValueError: k must be a non-negative integer"},
      {"math.perm(-1)", "ValueError: factorial() not defined for negative values"},
      {"math.perm(-1, 1)", "ValueError: n must be a non-negative integer"},
      {"math.perm(21)", "OverflowError: integer overflow in perm"},
      {"math.perm(1, 2, 3)", "TypeError: math.perm expected at most 2 arguments, got 3"},
  });
}

}  // namespace
}  // namespace obrix
