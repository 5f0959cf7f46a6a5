# math: rounding functions, roots, exponentials and logarithms, trig,
# hyperbolics, constants, classification and special values.
# obrix-wording: 24.0 1.7724538509055159 12.801827480081467 => 24.0 1.772453850905516 12.80182748008147
import math

print(math.pi, math.e, math.tau, math.inf, -math.inf, math.isnan(math.nan))
print(math.floor(2.7), math.floor(-2.7), math.ceil(2.1), math.ceil(-2.1), math.trunc(-2.7), math.floor(5), math.ceil(2.0 ** 70))
print(type(math.floor(2.5)).__name__, math.floor(1e20), math.ceil(-0.5), math.trunc(1e18 + 0.5), math.floor(1e300) % 1000, math.ceil(2.0 ** 63))
print(math.sqrt(16), math.sqrt(2), math.isqrt(17), math.isqrt(10 ** 18), math.cbrt(27), math.cbrt(-8))
print(math.exp(1), math.exp(0), math.exp2(10), math.expm1(1e-10), math.log(math.e), math.log(8, 2), math.log(100, 10))
print(math.log2(1024), math.log10(0.001), math.log1p(1e-10), math.log(2.0 ** 1000), math.log10(1e50))
print(math.pow(2, 10), math.pow(2, -1), math.pow(0, 0), math.fabs(-3), math.fabs(2.5), math.copysign(3, -0.0))
print(math.sin(0), math.cos(0), math.tan(math.pi / 4), math.sin(math.pi / 6), math.asin(1), math.acos(0.5), math.atan(1))
print(math.atan2(1, 1), math.atan2(-1, -1), math.atan2(0, -1), math.degrees(math.pi), math.radians(180))
print(math.sinh(1), math.cosh(1), math.tanh(0.5), math.asinh(1), math.acosh(2), math.atanh(0.5))
print(math.isinf(math.inf), math.isinf(1e308), math.isfinite(1.0), math.isfinite(math.nan), math.isnan(0.0))
print(math.isclose(0.1 + 0.2, 0.3), math.isclose(1, 1.1), math.isclose(1, 1.1, rel_tol=0.2), math.isclose(0, 1e-10, abs_tol=1e-9))
print(math.fmod(7, 3), math.fmod(-7, 3), math.remainder(7, 3), math.remainder(-7, 3), math.modf(3.75), math.modf(-2.5))
print(math.frexp(8.0), math.frexp(0.3), math.ldexp(0.5, 4), math.nextafter(1.0, 2.0), math.ulp(1.0))
print(math.gamma(5), math.gamma(0.5), math.lgamma(10), math.erf(1), math.erfc(1))
print(math.sqrt(0.0), math.sqrt(-0.0), math.copysign(1, math.nan) in (1.0, -1.0))
