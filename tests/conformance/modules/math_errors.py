# math error messages: domain errors, overflow, bad types and negatives.
# obrix-wording: sqrt(-1) ValueError('math domain error') => sqrt(-1) ValueError('expected a nonnegative input, got -1.0')
# obrix-wording: sqrt(-2.5) ValueError('math domain error') => sqrt(-2.5) ValueError('expected a nonnegative input, got -2.5')
# obrix-wording: log(0) ValueError('math domain error') => log(0) ValueError('expected a positive input')
# obrix-wording: log(-1) ValueError('math domain error') => log(-1) ValueError('expected a positive input')
# obrix-wording: ZeroDivisionError('float division by zero') => ZeroDivisionError('division by zero')
# obrix-wording: acos(2) ValueError('math domain error') => acos(2) ValueError('expected a number in range from -1 up to 1, got 2.0')
# obrix-wording: gamma(0) ValueError('math domain error') => gamma(0) ValueError('expected a noninteger or positive integer, got 0.0')
import math


def show(label, f):
    try:
        print(label, repr(f()))
    except Exception as e:
        print(label, repr(e))


show("sqrt(-1)", lambda: math.sqrt(-1))
show("sqrt(-2.5)", lambda: math.sqrt(-2.5))
show("log(0)", lambda: math.log(0))
show("log(-1)", lambda: math.log(-1))
show("log base 1", lambda: math.log(10, 1))
show("acos(2)", lambda: math.acos(2))
show("exp(1000)", lambda: math.exp(1000))
show("factorial(-1)", lambda: math.factorial(-1))
show("factorial(2.5)", lambda: math.factorial(2.5))
show("isqrt(-1)", lambda: math.isqrt(-1))
show("comb(-1, 2)", lambda: math.comb(-1, 2))
show("gcd float", lambda: math.gcd(1.5, 2))
show("sqrt str", lambda: math.sqrt("4"))
show("floor str", lambda: math.floor("x"))
show("floor inf", lambda: math.floor(math.inf))
show("floor nan", lambda: math.floor(math.nan))
show("fmod inf", lambda: math.fmod(math.inf, 1))
show("pow overflow", lambda: math.pow(10, 400))
show("ldexp overflow", lambda: math.ldexp(1.0, 2000))
show("gamma(0)", lambda: math.gamma(0))
