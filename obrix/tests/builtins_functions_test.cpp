// The builtin functions end to end: each program prints what CPython prints
// except where the interpreter words or refuses something on purpose
// (ZeroDivisionError texts, divmod of a big integer with a float, chr of a
// surrogate, ord of bytes, len of instances, modular inverses, keywords to
// pow, eager enumerate/filter/map/reversed/zip), and every run gives back
// every heap entry it made, on the error paths too.
#include <gtest/gtest.h>

#include "obrix/tests/builtins_fixture.hpp"

namespace obrix::testing {
namespace {

using builtins_fx::Case;
using builtins_fx::run;

// Adds nothing to the base class; it exists to give these programs a suite name of their own.
class BuiltinPrograms : public ::testing::TestWithParam<Case> {};

// All checks are in expect_case: the output, the last traceback line and the heap balance, each
// with EXPECT, so one run can report several mismatches.
TEST_P(BuiltinPrograms, PrintAndFailAsSpecified) { builtins_fx::expect_case(GetParam()); }

// Most programs loop over lambdas and print either the result or the exception's type and text, so
// one failing call does not hide the later ones and the output stays in step with the list. A raw
// string ends at the first closing parenthesis followed by a double quote, so no program may
// contain that pair. Some values mark edges: divmod(-9223372036854775808, -1) must give
// 9223372036854775808, one past the signed 64-bit range, and round(2.5) gives 2 while round(3.5)
// gives 4, since ties go to the even neighbour.
const Case kCases[] = {
    {"numbers_and_characters",
     R"(for c in [lambda: (abs(True), abs(-9223372036854775808), abs(-0.0), abs(-2**70), abs(2**70 - 2**70)),
          lambda: abs('s'), lambda: abs(1, 2), lambda: abs(x=1),
          lambda: (divmod(7, -2), divmod(-7, 2), divmod(-9223372036854775808, -1), divmod(True, 3)),
          lambda: (divmod(7.5, 2), divmod(-7.5, 2), divmod(7.5, -2), divmod(1.0, 0.1), divmod(0.0, -3)),
          lambda: (divmod(2**70, 7), divmod(-2**70, 2**65 + 1), divmod(5, 2**64)),
          lambda: divmod(1, 0), lambda: divmod(1, 0.0), lambda: divmod(2**70, 0), lambda: divmod(True, False),
          lambda: divmod(1, 2, 3), lambda: divmod('a', 1), lambda: divmod(2**70, 3.0),
          lambda: (bin(-5), hex(255), hex(-255), oct(8), oct(-8), oct(0), bin(0), hex(True)),
          lambda: (bin(-9223372036854775808), hex(2**64), oct(2**70), hex(-2**64)),
          lambda: bin(1.0), lambda: hex(None),
          lambda: (chr(65), chr(0x10FFFF) == '\U0010ffff', chr(True) == '\x01', chr(233), ord('a'), ord('€'), ord('\U0001F600')),
          lambda: chr(0x110000), lambda: chr(-1), lambda: chr(0xD800), lambda: chr(2**64), lambda: chr('a'),
          lambda: ord(''), lambda: ord('ab'), lambda: ord(b'a'), lambda: ord(1)]:
    try:
        print(c())
    except Exception as e:
        print(repr(e).partition('(')[0] + ":", e)
)",
     R"((1, 9223372036854775808, 0.0, 1180591620717411303424, 0)
TypeError: bad operand type for abs(): 'str'
TypeError: abs() takes exactly one argument (2 given)
TypeError: abs() takes exactly one argument (0 given)
((-4, -1), (-4, 1), (9223372036854775808, 0), (0, 1))
((3.0, 1.5), (-4.0, 0.5), (-4.0, -0.5), (9.0, 0.09999999999999995), (-0.0, -0.0))
((168655945816773043346, 2), (-32, 32), (0, 5))
ZeroDivisionError: division by zero
ZeroDivisionError: division by zero
ZeroDivisionError: division by zero
ZeroDivisionError: division by zero
TypeError: divmod expected 2 arguments, got 3
TypeError: unsupported operand type(s) for divmod(): 'str' and 'int'
TypeError: unsupported operand type(s) for divmod(): 'int' and 'float'
('-0b101', '0xff', '-0xff', '0o10', '-0o10', '0o0', '0b0', '0x1')
('-0b1000000000000000000000000000000000000000000000000000000000000000', '0x10000000000000000', '0o200000000000000000000000', '-0x10000000000000000')
TypeError: 'float' object cannot be interpreted as an integer
TypeError: 'NoneType' object cannot be interpreted as an integer
('A', True, True, 'é', 97, 8364, 128512)
ValueError: chr() arg not in range(0x110000)
ValueError: chr() arg not in range(0x110000)
ValueError: chr() arg not in range(0x110000)
TypeError: an integer is required (got type int)
TypeError: an integer is required (got type str)
TypeError: ord() expected a character, but string of length 0 found
TypeError: ord() expected a character, but string of length 2 found
TypeError: ord() expected string of length 1, but bytes found
TypeError: ord() expected string of length 1, but int found
)",
     ""},
    {"identity_length_attributes_type",
     R"(class C:
    kind = 'c'
    def __init__(self):
        self.x = 1
    def __len__(self):
        return 3
o = C()
for c in [lambda: (len('héllo'), len(b'abc'), len(range(0, 10, 3)), len(range(10, 0)), len(range(10, 0, -3))),
          lambda: (len({1: 2}.items()), len({1: 2}.keys()), len(set('aab')), len((1, 2))),
          lambda: len(range(-2**62, 2**62)), lambda: len(5), lambda: len(o), lambda: len(),
          lambda: hash([]), lambda: (hash(1) == hash(1.0), hash(-1), hash((1, 'a')) == hash((1, 'a'))),
          lambda: id(o) == id(o), lambda: repr('a'), lambda: (repr(1), repr(None), repr([1, 'b'])), lambda: repr(1, 2),
          lambda: (getattr(o, 'x'), getattr(o, 'kind'), getattr(o, 'missing', 5), getattr(o, 'mi' + 'ssing', None)),
          lambda: getattr(o, 'missing'), lambda: getattr(o, 3, 0), lambda: getattr(o, 'x', 1, 2),
          lambda: getattr(o), lambda: getattr(o, 'x', default=1),
          lambda: (hasattr(o, 'x'), hasattr(o, 'nope'), hasattr(C, 'kind'), hasattr(C, 'x')),
          lambda: hasattr(o), lambda: hasattr(o, 1),
          lambda: (setattr(o, 'x', 10), setattr(o, 'y' + 'z', 2), o.x, o.yz),
          lambda: setattr(o, 1, 2), lambda: setattr(o, 'x'), lambda: setattr(o, 'x', 1, k=2), lambda: setattr(1, 'x', 2),
          lambda: (type(1) is int, type(True) is bool, type(o) is C, type(int).__name__, type(len).__name__, type(2**80) is int),
          lambda: type(), lambda: type(1, 2), lambda: type(1, k=2),
          lambda: type('D', (), {}).__doc__, lambda: type('D', (), {'__doc__': 'd', 'y': 1}).y,
          lambda: type('D', (), {'m': lambda self: 7})().m(),
          lambda: type('D', (int,), {}), lambda: type(1, (), {}), lambda: type('D', None, {}),
          lambda: type('D', (), []), lambda: type('D', (), {1: 2}), lambda: type('D', (), {}, x=1)]:
    try:
        print(c())
    except Exception as e:
        print(repr(e).partition('(')[0] + ":", e)
)",
     R"((5, 3, 4, 0, 4)
(1, 1, 2, 2)
OverflowError: Python int too large to convert to C ssize_t
TypeError: object of type 'int' has no len()
TypeError: object of type 'C' has no len()
TypeError: len() takes exactly one argument (0 given)
TypeError: unhashable type: 'list'
(True, -2, True)
True
'a'
('1', 'None', "[1, 'b']")
TypeError: repr() takes exactly one argument (2 given)
(1, 'c', 5, None)
AttributeError: 'C' object has no attribute 'missing'
TypeError: attribute name must be string, not 'int'
TypeError: getattr expected at most 3 arguments, got 4
TypeError: getattr expected at least 2 arguments, got 1
TypeError: getattr() takes no keyword arguments
(True, False, True, False)
TypeError: hasattr expected 2 arguments, got 1
TypeError: attribute name must be string, not 'int'
(None, None, 10, 2)
TypeError: attribute name must be string, not 'int'
TypeError: setattr expected 3 arguments, got 2
TypeError: setattr() takes no keyword arguments
AttributeError: 'int' object has no attribute 'x' and no __dict__ for setting new attributes
(True, True, True, 'type', 'builtin_function_or_method', True)
TypeError: type() takes 1 or 3 arguments
TypeError: type() takes 1 or 3 arguments
TypeError: type() takes no keyword arguments
None
1
7
TypeError: type() bases are not supported
TypeError: type.__new__() argument 1 must be str, not int
TypeError: type.__new__() argument 2 must be tuple, not None
TypeError: type.__new__() argument 3 must be dict, not list
TypeError: non-string key (int) in the namespace of class 'D'
TypeError: D.__init_subclass__() takes no keyword arguments
)",
     ""},
    {"isinstance_tuples_and_hierarchy",
     R"(class C:
    pass
c = C()
t = ()
for i in range(100):
    t = (t, str)
for f in [lambda: (isinstance(True, int), isinstance(1, bool), isinstance(2**100, int), isinstance(1.0, (int, float))),
          lambda: (isinstance(c, C), isinstance(c, type), isinstance(C, type), isinstance(1, ())),
          lambda: (isinstance(1, (str, (float, int))), isinstance(1, (int, 5)), isinstance('s', t)),
          lambda: (isinstance(KeyError('k'), LookupError), isinstance(KeyError('k'), Exception), isinstance(1, Exception)),
          lambda: (isinstance(SystemExit(), Exception), isinstance(ZeroDivisionError(), ArithmeticError), isinstance(ValueError(), (KeyError, ValueError))),
          lambda: (isinstance({}, dict), isinstance((), tuple), isinstance(None, type(None)), isinstance(int, type(int))),
          lambda: isinstance(1, (5, int)), lambda: isinstance(1, len), lambda: isinstance(1, 5), lambda: isinstance(1, c),
          lambda: isinstance(1), lambda: isinstance(1, int, x=2)]:
    try:
        print(f())
    except Exception as e:
        print(repr(e).partition('(')[0] + ":", e)
)",
     R"((True, False, True, True)
(True, False, True, False)
(True, True, True)
(True, True, False)
(False, True, True)
(True, True, True, True)
TypeError: isinstance() arg 2 must be a type, a tuple of types, or a union
TypeError: isinstance() arg 2 must be a type, a tuple of types, or a union
TypeError: isinstance() arg 2 must be a type, a tuple of types, or a union
TypeError: isinstance() arg 2 must be a type, a tuple of types, or a union
TypeError: isinstance expected 2 arguments, got 1
TypeError: isinstance expected 2 arguments, got 2
)",
     ""},
    {"iteration_builtins",
     R"(class Bad:
    def __iter__(self):
        return self
    def __next__(self):
        raise KeyError('nx')
for c in [lambda: (all([]), any([]), all([1, 0, 1]), any([0, '', 'x']), all(iter([1, 0, []]))),
          lambda: all(5), lambda: all(), lambda: any(Bad()),
          lambda: (list(enumerate('ab', 5)), list(enumerate([], 3)), list(enumerate(iterable=[1])), list(enumerate([1], start=2)), list(enumerate([7], True))),
          lambda: list(enumerate([1, 2], 2**63 - 1)), lambda: list(enumerate('a', 2**70)), lambda: list(enumerate('a', -2**70)),
          lambda: list(enumerate(start=1)), lambda: list(enumerate()), lambda: list(enumerate([1], 2, 3)), lambda: list(enumerate(a=1, b=2, c=3)),
          lambda: list(enumerate([], begin=1)), lambda: list(enumerate(5, 'x')), lambda: list(enumerate([1], 'x')), lambda: list(enumerate([1], None)),
          lambda: list(enumerate([1], 1.5)),
          lambda: (list(filter(None, [0, 1, '', 'a', [], [0]])), list(filter(lambda v: v > 1, range(4))), list(filter(len, []))),
          lambda: list(filter(None)), lambda: list(filter(lambda v: 1 / v, [1, 0])),
          lambda: (list(map(str, [1, 2])), list(map(lambda a, b: a * b, [1, 2, 3], [4, 5])), list(map(pow, [2, 3], [2, 2], [5, 5]))),
          lambda: list(map(len)), lambda: list(map()), lambda: list(map(len, [1])), lambda: list(map(len, ['a'], x=1)),
          lambda: (next(iter([]), 5), next(iter([1]), 5), next(iter('ab'))),
          lambda: next(iter([])), lambda: next([1]), lambda: next(5), lambda: next('ab'), lambda: next(), lambda: next(iter([1]), 1, 2),
          lambda: (list(reversed([1, 2, 3])), list(reversed('ab')), list(reversed({'a': 1, 'b': 2})), list(reversed(range(3))), list(reversed((1,))), list(reversed(b'ab'))),
          lambda: list(reversed({1, 2})), lambda: list(reversed(iter([1]))), lambda: list(reversed(seq=[1])), lambda: list(reversed()),
          lambda: (sorted([3, 1, 2]), sorted('ba'), sorted([3, 1, 2], reverse=True), sorted([(1, 'b'), (1, 'a'), (0, 'z')])),
          lambda: (sorted(['b', 'C', 'a'], key=lambda s: s.lower() if False else s), sorted([1.5, -2, 3], key=abs, reverse=1), sorted([], key=len)),
          lambda: sorted([1], [2]), lambda: sorted(key=len), lambda: sorted([1, 'a']), lambda: sorted([3, 1], foo=1),
          lambda: sorted([1, 2], key=lambda v: 1 / (v - 1)), lambda: sorted([1], reverse=None),
          lambda: (sum([1, 2, 3]), sum([1, 2], 10), sum([1, 2], start=10), sum([[1], [2]], []), sum([0.5, 0.25]), sum([2**63, 1]), sum(range(5), 0.5)),
          lambda: sum(['a'], ''), lambda: sum([], b''), lambda: sum(['a', 'b']), lambda: sum(), lambda: sum(5),
          lambda: sum([1], 2, 3), lambda: sum(iterable=[1]),
          lambda: (list(zip()), list(zip([1, 2], 'ab')), list(zip([1, 2], [3])), list(zip('abc')), list(zip([1, 2], [3, 4], strict=True))),
          lambda: list(zip([1, 2], [3], strict=True)), lambda: list(zip([1], [2], [3, 4], strict=True)),
          lambda: list(zip([1], [2, 3], strict=True)), lambda: list(zip([1, 2], [3, 4], [5], strict=True)), lambda: list(zip(1, [2])),
          lambda: list(zip([1], [2], x=1))]:
    try:
        print(c())
    except Exception as e:
        print(repr(e).partition('(')[0] + ":", e)
it = iter([1, 2, 3])
print(next(it), list(it))
)",
     R"((True, False, False, True, False)
TypeError: 'int' object is not iterable
TypeError: all() takes exactly one argument (0 given)
KeyError: 'nx'
([(5, 'a'), (6, 'b')], [], [(0, 1)], [(2, 1)], [(1, 7)])
[(9223372036854775807, 1), (9223372036854775808, 2)]
[(1180591620717411303424, 'a')]
[(-1180591620717411303424, 'a')]
TypeError: 'start' is an invalid keyword argument for enumerate()
TypeError: enumerate() missing required argument 'iterable'
TypeError: enumerate() takes at most 2 arguments (3 given)
TypeError: enumerate() missing required argument 'iterable'
TypeError: 'begin' is an invalid keyword argument for enumerate()
TypeError: 'int' object is not iterable
TypeError: 'str' object cannot be interpreted as an integer
TypeError: 'NoneType' object cannot be interpreted as an integer
TypeError: 'float' object cannot be interpreted as an integer
([1, 'a', [0]], [2, 3], [])
TypeError: filter expected 2 arguments, got 1
ZeroDivisionError: division by zero
(['1', '2'], [4, 10], [4, 4])
TypeError: map() takes at least 2 positional arguments (1 given)
TypeError: map() takes at least 2 positional arguments (0 given)
TypeError: object of type 'int' has no len()
TypeError: map() got an unexpected keyword argument 'x'
(5, 1, 'a')
StopIteration: 
TypeError: 'list' object is not an iterator
TypeError: 'int' object is not an iterator
TypeError: 'str' object is not an iterator
TypeError: next expected at least 1 argument, got 0
TypeError: next expected at most 2 arguments, got 3
([3, 2, 1], ['b', 'a'], ['b', 'a'], [2, 1, 0], [1], [98, 97])
TypeError: 'set' object is not reversible
TypeError: 'list_iterator' object is not reversible
TypeError: reversed() takes no keyword arguments
TypeError: reversed expected 1 argument, got 0
([1, 2, 3], ['a', 'b'], [3, 2, 1], [(0, 'z'), (1, 'a'), (1, 'b')])
(['C', 'a', 'b'], [3, -2, 1.5], [])
TypeError: sorted expected 1 argument, got 2
TypeError: sorted expected 1 argument, got 0
TypeError: '<' not supported between instances of 'str' and 'int'
TypeError: sort() got an unexpected keyword argument 'foo'
ZeroDivisionError: division by zero
[1]
(6, 13, 13, [1, 2], 0.75, 9223372036854775809, 10.5)
TypeError: sum() can't sum strings [use ''.join(seq) instead]
TypeError: sum() can't sum bytes [use b''.join(seq) instead]
TypeError: unsupported operand type(s) for +: 'int' and 'str'
TypeError: sum() takes at least 1 positional argument (0 given)
TypeError: 'int' object is not iterable
TypeError: sum() takes at most 2 arguments (3 given)
TypeError: sum() takes at least 1 positional argument (0 given)
([], [(1, 'a'), (2, 'b')], [(1, 3)], [('a',), ('b',), ('c',)], [(1, 3), (2, 4)])
ValueError: zip() argument 2 is shorter than argument 1
ValueError: zip() argument 3 is longer than arguments 1-2
ValueError: zip() argument 2 is longer than argument 1
ValueError: zip() argument 3 is shorter than arguments 1-2
TypeError: 'int' object is not iterable
TypeError: zip() got an unexpected keyword argument 'x'
1 [2, 3]
)",
     ""},
    {"pow_and_round",
     R"(for c in [lambda: (pow(2, 10), pow(2, 63), pow(-2, 63), pow(0, 0), pow(True, 2), pow(2, -1), pow(2.0, 3)),
          lambda: pow('a', 2),
          lambda: (pow(2, 10, 1000), pow(3, 4, 5), pow(-3, 3, 5), pow(3, 3, -5), pow(2, 10, 1), pow(2, 0, 5), pow(2, 3, True), pow(2, 3, None)),
          lambda: pow(2**100, 2**100, 10**9 + 7), lambda: pow(-2**100, 3, -7), lambda: pow(2, 10, -1),
          lambda: pow(2, 10, 0), lambda: pow(2, -1, 7), lambda: pow(2.0, 2, 3), lambda: pow(2, 2, 3.0), lambda: pow(2, 2.0, 3),
          lambda: pow(base=2, exp=5), lambda: pow(2), lambda: pow(), lambda: pow(1, 2, 3, 4),
          lambda: (round(2.5), round(3.5), round(-2.5), round(0.5), round(1.4999), round(1e20), round(-1e20), round(1.1805916207174113e21)),
          lambda: (round(5), round(True), round(2**70), round(1234, -2), round(1250, -2), round(1350, -2), round(-1250, -2), round(15, -1), round(5, -20)),
          lambda: (round(2**70, -1), round(2**70, -21), round(-2**70, -2), round(9223372036854775807, -19)),
          lambda: (round(2.675, 2), round(0.125, 2), round(0.375, 2), round(-0.0001, 2), round(1.5, 400), round(123.456, -400), round(-123.456, -400)),
          lambda: (round(float('inf'), 2), round(1.5, None), round(1234.5678, -2), round(-1.25, 1), round(5e-324, 323), round(1e300, -299)),
          lambda: (round(0.1 + 0.2, 15), round(1/3, 5), round(-0.5), round(2.5, 0), round(3.5, 0), round(1e22, -22), round(4.5e15 + 0.5, 0)),
          lambda: (round(123456789.987654321, -3), round(1.0e-5, 5), round(7.0, 10**10), round(7.0, -10**10), round(9.223372036854776e18), round(2**70, -10**30)),
          lambda: round(float('nan')), lambda: round(float('inf')), lambda: round(-float('inf')),
          lambda: round(1.7976931348623157e308, -308), lambda: round(1.5, 2.0), lambda: round('a'), lambda: round(),
          lambda: round(1, 2, 3), lambda: round(number=2.5), lambda: round(2.5, foo=1), lambda: round([], 1)]:
    try:
        print(c())
    except Exception as e:
        print(repr(e).partition('(')[0] + ":", e)
)",
     R"((1024, 9223372036854775808, -9223372036854775808, 1, 1, 0.5, 8.0)
TypeError: unsupported operand type(s) for ** or pow(): 'str' and 'int'
(24, 1, 3, -3, 0, 1, 0, 8)
639253612
-1
0
ValueError: pow() 3rd argument cannot be 0
ValueError: pow() 2nd argument cannot be negative when 3rd argument specified
TypeError: pow() 3rd argument not allowed unless all arguments are integers
TypeError: pow() 3rd argument not allowed unless all arguments are integers
TypeError: pow() 3rd argument not allowed unless all arguments are integers
NotImplementedError: pow() does not yet support keyword arguments
TypeError: pow() missing required argument 'exp' (pos 2)
TypeError: pow() missing required argument 'base' (pos 1)
TypeError: pow() takes at most 3 arguments (4 given)
(2, 4, -2, 0, 1, 100000000000000000000, -100000000000000000000, 1180591620717411303424)
(5, 1, 1180591620717411303424, 1200, 1200, 1400, -1200, 20, 0)
(1180591620717411303420, 1000000000000000000000, -1180591620717411303400, 10000000000000000000)
(2.67, 0.12, 0.38, -0.0, 1.5, 0.0, -0.0)
(inf, 2, 1200.0, -1.2, 0.0, 1e+300)
(0.3, 0.33333, 0, 2.0, 4.0, 1e+22, 4500000000000000.0)
(123457000.0, 1e-05, 7.0, 0.0, 9223372036854775808, 0)
ValueError: cannot convert float NaN to integer
OverflowError: cannot convert float infinity to integer
OverflowError: cannot convert float infinity to integer
OverflowError: rounded value too large to represent
TypeError: 'float' object cannot be interpreted as an integer
TypeError: type str doesn't define __round__ method
TypeError: round() missing required argument 'number' (pos 1)
TypeError: round() takes at most 2 arguments (3 given)
2
TypeError: round() got an unexpected keyword argument 'foo'
TypeError: type list doesn't define __round__ method
)",
     ""},
    {"print_sep_end_and_errors",
     R"(print(1, 'a', None)
print()
print(1, 2, sep='-', end='')
print(1, 2, sep=None)
print('x', flush=True)
print(1, 2, 3, sep='', end='\n\n')
print('é', [1, 'b'], (2,), sep=' | ')
print(1, file=None)
for c in [lambda: print(1, sep=3), lambda: print(1, end=b''), lambda: print(1, file=3, sep=3), lambda: print(1, foo=2),
          lambda: print(1, sep='a', **{'sep': 'b'})]:
    try:
        c()
    except Exception as e:
        print(repr(e).partition('(')[0] + ":", e)
)",
     R"(1 a None

1-21 2
x
123

é | [1, 'b'] | (2,)
1
TypeError: sep must be None or a string, not int
TypeError: end must be None or a string, not bytes
TypeError: print() 'file' argument is not supported
TypeError: print() got an unexpected keyword argument 'foo'
TypeError: print() got multiple values for keyword argument 'sep'
)",
     ""},
};

// Uses the case name as the test name, so names in kCases must differ and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Builtins, BuiltinPrograms, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cap is the third argument of run, which passes it to the PrintWriter; the heap limits stay
// at their defaults. The refusal has to reach the program as an exception it can catch and carry
// on from.
TEST(BuiltinLimits, PrintSinkCapIsACatchableMemoryError) {
  // With a cap of 10 bytes, the first text is 12 bytes by itself. In the second print "abc" and
  // the space bring the total to 4, and the 8 bytes of "defghijk" would make 12. The messages are
  // kept in m1 and m2 and compared inside the program, because printing them would pass the cap
  // again. The last print adds a single byte with end='' and reaches 5, which fits, so refused
  // bytes are not counted as written.
  builtins_fx::Run r = run(
      "try:\n"
      "    print('abcdefghijkl')\n"
      "except MemoryError as e:\n"
      "    m1 = str(e)\n"
      "try:\n"
      "    print('abc', 'defghijk')\n"
      "except MemoryError as e:\n"
      "    m2 = str(e)\n"
      "ok = m1 == 'memory limit exceeded: 12 bytes > 10 bytes' and m2 == 'memory limit exceeded: 12 bytes > 10 bytes'\n"
      "print(1 if ok else 0, end='')\n",
      {}, 10);
  // The first print wrote nothing; the second wrote its pieces up to the
  // one that passed the cap.
  EXPECT_EQ(r.output, "abc 1") << r.traceback;
  // Both refusals were caught, so the run must end without a traceback.
  EXPECT_EQ(r.error, "") << r.traceback;
  EXPECT_TRUE(r.balanced);
}

// A power's size is judged before the work is done: small results pass under the limit, while a
// large one is refused with an estimate in the message.
TEST(BuiltinLimits, PowPrechecksTheResultSize) {
  HeapLimits limits;
  // One million bytes, far above what the three small powers need and a tenth of the figure
  // reported for 3 to the power 10**7.
  limits.memory_limit = 1000000;
  // The last value can be checked by hand: powers of 3 repeat modulo 7 every 6 steps, 1000 leaves
  // 4 when divided by 6, and 3**4 = 81 leaves 4 when divided by 7. pow(2, 63) is the first power
  // of two outside the signed 64-bit range.
  builtins_fx::Run small = run("print(pow(3, 10), pow(2, 63), pow(3, 1000) % 7)\n", limits);
  EXPECT_EQ(small.output, "59049 9223372036854775808 4\n") << small.traceback;
  // The program has a handler for MemoryError, but the expected result is that it does not run:
  // the heap's limit ends the program, unlike the print cap above, which can be caught.
  builtins_fx::Run big = run("try:\n    pow(3, 10**7)\nexcept MemoryError:\n    print('caught')\n", limits);
  // Empty output is what shows that the handler was passed over, since it would have printed
  // "caught".
  EXPECT_EQ(big.output, "");
  // The byte figure is an estimate made from the operands, so it is the same on each run and the
  // whole line can be compared. For base 3 it equals the exponent here, 10000000.
  EXPECT_EQ(big.error, "MemoryError: memory limit exceeded: 10000000 bytes > 1000000 bytes");
  // Ending the run past its handlers must still unwind everything the program held.
  EXPECT_TRUE(big.balanced);
}

// A huge power ends the run with the time limit (checked between its steps
// and after the last one) or with the memory limit, never runs on.
TEST(BuiltinLimits, HugePowersStopAtTheTimeOrMemoryLimit) {
  // Both spellings are tried, the builtin and the ** operator, so that neither can reach the
  // big-integer work without the time checks.
  for (const char* src : {"x = pow(3, 10**7)\nprint('finished')\n", "x = 3 ** 10**7\nprint('finished')\n"}) {
    HeapLimits limits;
    // Sets the duration alone, so the error expected below is the time limit's and not that of a
    // memory limit chosen by the test.
    limits.duration_limit = Duration{0, 1000000};
    builtins_fx::Run r = run(src, limits);
    // The print after the assignment must not run; a power that finished and was noticed too late
    // would leave "finished" here.
    EXPECT_EQ(r.output, "") << src;
    // rfind with position 0 can match at the start alone, which makes this a prefix test. The rest
    // of the message is left out because the measured time differs between runs.
    EXPECT_EQ(r.error.rfind("TimeoutError: time limit exceeded: ", 0), 0u) << r.traceback;
    // The run is stopped in the middle of a calculation, and its intermediate values must be given
    // back all the same.
    EXPECT_TRUE(r.balanced);
  }
  // A modular power with a huge exponent and modulus steps too.
  {
    HeapLimits limits;
    // A hundred times the duration used in the loop above.
    limits.duration_limit = Duration{0, 100000000};
    // The exponent and the modulus both have about twenty thousand digits. The result is smaller
    // than the modulus, so its size gives no ground for refusal, and the time check between steps
    // has to stop the run.
    builtins_fx::Run r = run("x = pow(3, 10**20000, 10**20000 + 1)\nprint('finished')\n", limits);
    // As above, an empty output shows that the assignment did not complete.
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error.rfind("TimeoutError: time limit exceeded: ", 0), 0u) << r.traceback;
    EXPECT_TRUE(r.balanced);
  }
  HeapLimits limits;
  // Here the memory limit is what ends the run; the duration is left at its default.
  limits.memory_limit = 50000000;
  // Ten times the exponent used in PowPrechecksTheResultSize, and the reported estimate grows by
  // the same factor to 100000000 bytes, twice the limit.
  builtins_fx::Run r = run("x = pow(3, 10**8)\n", limits);
  // Compared in full rather than by prefix, since the text contains no measured value.
  EXPECT_EQ(r.error, "MemoryError: memory limit exceeded: 100000000 bytes > 50000000 bytes");
  EXPECT_TRUE(r.balanced);
  // The modular form never builds the full power.
  builtins_fx::Run m = run(
      "print(pow(3, 10**100, 10**9 + 7), pow(-3, 3, 5), pow(3, 3, -5), pow(2, 3, True))\n"
      "print(pow(-3, 10**5000 + 1, 10**9 + 7), pow(7, 10**5000, -(10**1300 + 9)) % 1000003, pow(5, 0, 10**2000))\n");
  // The short ones can be followed by hand. -27 modulo 5 is 3; 27 modulo -5 is -3, as the result
  // takes the sign of the modulus; True counts as 1, and anything modulo 1 is 0; an exponent of 0
  // gives 1. With an exponent of 10**100 the full power could not be stored at all, so an answer
  // there needs reduction at each step.
  EXPECT_EQ(m.output, "9102203 3 -3 0\n384412034 142821 1\n") << m.traceback;
}

// The memory limit refusing a row tuple midway: the row's items and the
// rows built so far are all given back.
TEST(BuiltinLimits, MemoryLimitWhileBuildingRowsReleasesEverything) {
  // Makes 20000 separate strings and then two sets of rows over them. enumerate and zip build
  // their lists at once in this interpreter, so the rows exist in memory even though nothing reads
  // x or y.
  const char* src =
      "s = [str(i) * 3 for i in range(20000)]\n"
      "x = enumerate(s)\n"
      "y = zip(s, s)\n";
  // A higher limit lets the program get further before it is refused, so the three runs stop with
  // different amounts already built.
  for (std::uint64_t limit : {3000000u, 4000000u, 5000000u}) {
    HeapLimits limits;
    limits.memory_limit = limit;
    builtins_fx::Run r = run(src, limits);
    // All three limits must be too small for the program; if rows came to need less memory, a run
    // could finish and fail here, and the limits would have to be lowered.
    EXPECT_EQ(r.error.rfind("MemoryError: memory limit exceeded", 0), 0u) << limit << r.traceback;
    // A row refused midway holds references to its items and sits beside finished rows. A
    // reference dropped twice or not at all changes the live count that run compares with its
    // baseline.
    EXPECT_TRUE(r.balanced) << limit;
  }
}

// The same where `for` loops unpack the rows of zip and enumerate without a
// tuple each: refused while laying the rows out (each kind of input in
// turn), or run to the end; every entry given back either way.
TEST(BuiltinLimits, MemoryLimitWhileLayingOutLoopRowsReleasesEverything) {
  // The string has 150000 characters and the list 100000 ints, so the three loops take a string
  // alone, two lists, and a string with a list. The first adds 150000 * 149999 / 2 = 11249925000.
  // The other two add 100000 * 99999 / 2 = 4999950000 each, the last one stopping at the shorter
  // input. Together that is 21249825000 for each call of f.
  const char* src =
      "s = 'abc' * 50000\nt = list(range(100000))\n"
      "def f():\n    n = 0\n    for i, v in enumerate(s):\n        n += i\n"
      "    for a, b in zip(t, t):\n        n += a\n    for a, b in zip(s, t):\n        n += b\n    return n\n"
      "print([f() for _ in range(2)])\n";
  // The first three limits are meant to be met at different loops, and the last is large enough
  // for the whole program. The comparison further down repeats the value 14000000, so the two must
  // be changed together.
  for (std::uint64_t limit : {3500000u, 5500000u, 7500000u, 14000000u}) {
    HeapLimits limits;
    limits.memory_limit = limit;
    builtins_fx::Run r = run(src, limits);
    // Below the largest limit the run has to be refused; at the largest it has to finish, which
    // shows that the limits surround what the program needs. Both calls of f must return the same
    // sum, so the second is not disturbed by what the first released.
    if (limit < 14000000u)
      EXPECT_EQ(r.error.rfind("MemoryError: memory limit exceeded", 0), 0u) << limit << r.traceback;
    else
      EXPECT_EQ(r.output, "[21249825000, 21249825000]\n") << r.traceback;
    // Checked for the refused runs and for the completed one alike.
    EXPECT_TRUE(r.balanced) << limit;
  }
}

// The same for the *args tuple of a user function: limits around the
// program's peak meet the refusal at each step, binding's included.
TEST(BuiltinLimits, MemoryLimitWhileBindingStarArgsReleasesEverything) {
  // Builds the text "x, x, ..." with 250 entries: one here and 249 from the loop. They all name
  // the same list, so binding the star tuple takes 250 references to a single heap entry.
  std::string args = "x";
  for (int i = 1; i < 250; ++i) args += ", x";
  // pad takes up memory before the call, so that the call itself is what brings the program close
  // to the limits tried below. The printed length must be 250.
  const std::string src =
      "x = [1]\npad = [0] * 30000\ndef f(*a):\n    return len(a)\nprint(f(" + args + "))\n";
  // Thirty-one runs, from 470000 to 500000 in steps of 1000. The step is small beside the whole,
  // so the refusal moves through the stages of the call as the limit rises. The range depends on
  // the sizes of heap entries: if those change, it may have to be moved to stay around the peak.
  for (std::uint64_t limit = 470000; limit <= 500000; limit += 1000) {
    HeapLimits limits;
    limits.memory_limit = limit;
    builtins_fx::Run r = run(src, limits);
    // Either outcome is accepted, since which limit first suffices is not fixed here. What is
    // ruled out is a third result, such as a wrong length or another kind of error.
    EXPECT_TRUE(r.output == "250\n" || r.error.rfind("MemoryError: memory limit exceeded", 0) == 0) << r.traceback;
    // This is the main check of the test: whichever step was refused, all references to x taken so
    // far must be returned. The limit is printed so that a failing run can be repeated alone.
    EXPECT_TRUE(r.balanced) << limit;
  }
}

// Class tuples are searched by recursion, and this test ties the depth of that search to the
// recursion limit.
TEST(BuiltinLimits, DeepClassInfoTupleRaisesRecursionError) {
  HeapLimits limits;
  // Lies between the two depths used below: 30 nested tuples must pass, and 30 + 70 = 100 must
  // not.
  limits.recursion_limit = 50;
  // Each tuple holds str first and the deeper tuple second. Neither 1 nor 1.0 is a str, so the
  // search cannot stop early and has to go down to int at the bottom. The tuples are built in a
  // loop, which needs no recursion, so building them does not reach the limit.
  builtins_fx::Run r = run(
      "t = int\n"
      "for i in range(30):\n"
      "    t = (str, t)\n"
      "print(isinstance(1, t), isinstance(1.0, t))\n"
      "for i in range(70):\n"
      "    t = (str, t)\n"
      "isinstance(1, t)\n",
      limits);
  // The line comes from the first two searches, at depth 30; the third search is the last
  // statement and prints nothing.
  EXPECT_EQ(r.output, "True False\n") << r.traceback;
  // The excess depth must end as an ordinary Python error, not as an overflow of the native stack.
  EXPECT_EQ(r.error, "RecursionError: maximum recursion depth exceeded");
  // Also covers tearing down a tuple nested 100 deep.
  EXPECT_TRUE(r.balanced);
}

// sorted must work on a copy: a key function that raises partway may not leave the caller's list
// reordered or emptied.
TEST(BuiltinSorted, KeyErrorsLeaveTheInputAloneAndOpenIsRefused) {
  // The keys for 3 and 1 are 1 // 1 and 1 // -1, and the one for 2 divides by zero, so the failure
  // comes after two keys were made. The refusal of open travels out through the key function in
  // the same way. In the last line the two items with key 1 stay in their input order, 'b' before
  // 'a', because reverse=True keeps the sort stable.
  builtins_fx::Run r = run(
      "data = [3, 1, 2]\n"
      "try:\n"
      "    sorted(data, key=lambda v: 1 // (v - 2))\n"
      "except ZeroDivisionError as e:\n"
      "    print('key failed:', e)\n"
      "print(data, sorted(data, key=lambda v: -v), data)\n"
      "try:\n"
      "    sorted(data, key=lambda v: open('f'))\n"
      "except NotImplementedError:\n"
      "    print('open refused')\n"
      "print(data)\n"
      "print(sorted([(1, 'b'), (0, 'z'), (1, 'a')], key=lambda p: p[0], reverse=True))\n",
      {});
  // data is printed before and after a successful sort and again after the refused open, and reads
  // [3, 1, 2] each time.
  EXPECT_EQ(r.output,
            "key failed: division by zero\n"
            "[3, 1, 2] [3, 2, 1] [3, 1, 2]\n"
            "open refused\n"
            "[3, 1, 2]\n"
            "[(1, 'b'), (1, 'a'), (0, 'z')]\n")
      << r.traceback;
  EXPECT_EQ(r.error, "");
  // The keys computed before each failure have to be released together with the copied items.
  EXPECT_TRUE(r.balanced);
}

// Counting has to move between machine integers and big ones in the middle of a single enumerate,
// in both directions.
TEST(BuiltinEnumerate, CountsPastTheWordSize) {
  // The first call starts at 2**63 - 2, so the third count, 2**63, is the first that no longer
  // fits a signed 64-bit integer. The second starts one below the smallest such integer, so its
  // next count, -2**63, fits again. The third starts far outside and makes one row.
  builtins_fx::Run r = run(
      "print(enumerate('abc', 2**63 - 2))\n"
      "print(enumerate('ab', -2**63 - 1), enumerate('a', 2**80))\n",
      {});
  // enumerate is eager here, so print shows the list of rows itself and no list() call is needed.
  EXPECT_EQ(r.output,
            "[(9223372036854775806, 'a'), (9223372036854775807, 'b'), (9223372036854775808, 'c')]\n"
            "[(-9223372036854775809, 'a'), (-9223372036854775808, 'b')] [(1208925819614629174706176, 'a')]\n")
      << r.traceback;
  EXPECT_TRUE(r.balanced);
}

// It returns the fresh lists [1], [2] and [3] and raises on its fourth step. In the plain zip of
// two such objects the first one raises, when the second has been advanced three times. The strict
// zip is given five items on its other side, so the error from It arrives before any length
// mismatch can be found.
TEST(BuiltinIteration, ErrorsMidwayReleaseWhatWasBuilt) {
  // Each builder fails after making entries: the heap must balance.
  builtins_fx::Run r = run(
      "class It:\n"
      "    def __init__(self):\n"
      "        self.n = 0\n"
      "    def __iter__(self):\n"
      "        return self\n"
      "    def __next__(self):\n"
      "        self.n += 1\n"
      "        if self.n > 3:\n"
      "            raise ValueError('stop ' + str(self.n))\n"
      "        return [self.n]\n"
      "for f in [lambda: enumerate(It()), lambda: filter(None, It()), lambda: map(list, It()),\n"
      "          lambda: zip(It(), It()), lambda: sorted(It()), lambda: sum(It(), []), lambda: max(It()),\n"
      "          lambda: list(It()), lambda: zip([[1]] * 5, It(), strict=True)]:\n"
      "    try:\n"
      "        print(f())\n"
      "    except ValueError as e:\n"
      "        print(e)\n",
      {});
  // Nine builtins, nine lines: print(f()) never gets a value, so each line is the text of the
  // ValueError, raised on step 4.
  EXPECT_EQ(r.output,
            "stop 4\nstop 4\nstop 4\nstop 4\nstop 4\nstop 4\nstop 4\nstop 4\nstop 4\n")
      << r.traceback;
  // Each failure leaves three lists from It, and in several builders finished rows or a partial
  // result as well. The program catches the errors and goes on, so those entries have to be
  // released by the builtin that made them.
  EXPECT_TRUE(r.balanced);
}

}  // namespace
}  // namespace obrix::testing
