# math edge values: integer functions at the 64-bit boundary, special
# floats, tuples of frexp and modf, and isclose tolerances. Results past
# 64 bits of comb and lcm are refused by design.
# obrix-wording: comb 14226520737620288370 => comb OverflowError integer overflow in comb
# obrix-wording: lcm 23058430092136939520 => lcm OverflowError integer overflow in lcm
import math

print(math.isqrt(9223372036854775807), math.isqrt(1), math.isqrt(99), math.comb(66, 33), math.comb(10, 0))
print(math.lcm(2 ** 62, 3), math.gcd(-4, 6), math.gcd(), math.lcm(), math.lcm(0, 5), math.gcd(0, -7))
print(math.perm(5), math.perm(5, 2), math.perm(3, 5), math.factorial(20), math.factorial(True))
print(math.floor(-0.5), math.ceil(-0.5), math.trunc(-1.7), math.floor(-2.0 ** 63), math.ceil(2.0 ** 63), math.floor(1e300) == int(1e300))
print(math.frexp(8.0), math.frexp(-0.0), math.frexp(1e-320), math.modf(-3.5), math.modf(float("-inf")), math.modf(2.0 ** 60))
print(math.ldexp(1.0, -1100), math.ldexp(-0.0, 5), math.ldexp(0.75, 4), math.ulp(0.0), math.ulp(-1.0), math.ulp(float("inf")))
print(math.isclose(1.0, 1.0 + 1e-10), math.isclose(1, 1.1, abs_tol=0.2), math.isclose(0.0, -0.0), math.isclose(1e-300, 0.0))
print(math.nextafter(1.0, 2.0), math.nextafter(0.0, -1.0), math.copysign(3, -0.0), math.remainder(5.0, 2.0), math.remainder(-5.0, 2.0))
print(math.fmod(-7.0, 2.0), math.atan2(-0.0, -1.0), math.fabs(-2), math.expm1(1e-10), math.log1p(1e-10))
print(math.asinh(1e300), math.acosh(1e300), math.atanh(-0.5), math.pow(-2.0, 3), math.pow(0.0, 0.0), math.pow(float("nan"), 0))
for label, f in [("comb", lambda: math.comb(67, 33)), ("lcm", lambda: math.lcm(2 ** 62, 5)), ("ldexp", lambda: math.ldexp(1.0, 1024)),
                 ("exp", lambda: math.exp(1000)), ("pow", lambda: math.pow(10, 400)), ("fact", lambda: math.factorial(-1)),
                 ("isqrt", lambda: math.isqrt(-1)), ("inf", lambda: math.floor(float("inf"))), ("nan", lambda: math.trunc(float("nan")))]:
    try:
        print(label, f())
    except (ValueError, OverflowError) as e:
        print(label, repr(e).partition("(")[0], e)
