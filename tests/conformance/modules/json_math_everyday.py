# json.dumps layouts and number forms, json.loads values and error texts, and
# the math functions scripts reach for.
import json
import math
print(json.dumps({"e": [], "o": {}, "n": [[]], "s": "tab\there"}, indent=2))
print(json.dumps([1.0, 0.1, 1e20, 1e-7, -0.0, 2 ** 70, 3.14159, float("inf")]), json.dumps("😀"), json.dumps("😀", ensure_ascii=False))
print(json.dumps({"b": 1, "a": {"d": 2, "c": 3}}, sort_keys=True, indent="\t"), json.dumps([1, [2, 3]], indent=0))
print(json.dumps({True: 1, None: 2, 1.5: 3}), json.dumps((1, 2)), json.dumps("\u2028\x7f\x1f"), json.dumps(None), json.dumps("a/b"))
print(json.loads("1e400"), json.loads("-0"), json.loads("1.0"), json.loads(" [ ] "), json.loads('{"a": 1, "a": 2}'), json.loads("12345678901234567890123"))
print(json.loads('"\\ud83d\\ude00"'), json.loads('"\\n\\t\\"\\\\\\/"'), json.loads("NaN"), json.loads("-Infinity"), json.loads('{"x": {"y": [true, false, null]}}'))
for bad in ['', '[1, 2', '{"a" 1}', '[1,]', '"abc', '{"a": 1,}', '1 2', '"\\x"', "{'a': 1}"]:
    try:
        json.loads(bad)
    except ValueError as e:
        print(repr(bad), "->", e)
print(math.floor(2.7), math.ceil(-2.7), math.trunc(2.7), math.fabs(-3), math.pow(2, 10), math.exp(1), math.sin(math.pi / 2), math.cos(0), math.atan2(1, 1))
print(math.isqrt(99), math.comb(10, 3), math.perm(5, 2), math.lcm(4, 6), math.gcd(0, 0), math.copysign(1, -0.0), math.degrees(math.pi), math.radians(180))
print(math.isnan(float("nan")), math.isinf(-math.inf), math.isfinite(1e308), math.modf(3.75), math.frexp(8.0), math.ldexp(0.5, 4), math.fmod(-7, 3), math.remainder(7, 3))
print(math.log(8, 2), math.log(100, 10), math.log1p(0), math.expm1(0), math.sqrt(2), math.cbrt(27), math.exp2(3))
print(round(math.tau, 5), math.e, math.inf, -math.inf, math.nan, math.floor(1e20), math.ceil(-0.5))
