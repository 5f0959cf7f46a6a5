// Builtins, constructors, text forms, dates and re reached from running
// programs: the behaviours and texts the interpreter fixes where CPython
// words or does otherwise. One row per behaviour; every run ends with the
// heap back at its baseline.
#include "obrix/tests/constructors_fixture.hpp"

namespace obrix::testing {
namespace {

// Runs each row of a table as its own test: the row's program, with the show helper in front, goes
// through run_ctor_program, and the run's output, error and heap balance are checked. A
// parameterised suite turns the table into tests, so adding a behaviour takes a new row and no new
// test code. show prints a repr, or one line for an exception, which lets a row try several
// refused calls in turn. The separate test at the end sets a memory limit, which a row has no
// member for.
struct ContractCase {
  // Becomes the last part of the test's name in the instantiation below, so it must be unique in
  // the table and made of letters, digits or underscores; GoogleTest rejects names with spaces or
  // hyphens.
  const char* name;
  const char* source;
  // Holds the final newline too. Non-ASCII text is written as UTF-8 bytes: repr prints é as it is,
  // so the last row expects \xc3\xa9. The \xff in the repr of a bytes value is four visible
  // characters and needs a doubled backslash here.
  const char* output;
};

// Every row's program starts with `show`, which prints a result's repr or
// the exception's type and text.
constexpr const char* kContractPrelude =
    "def show(f):\n"
    "    try:\n"
    "        print(repr(f()))\n"
    "    except Exception as e:\n"
    "        print(repr(e).partition('(')[0] + ': ' + str(e))\n";

// Needs no members: GetParam supplies the row, and the test body keeps its result in a local. A
// ContractCase holds only pointers, so a copy of it shares the string literals, which last as long
// as the program.
class ContractProgramTest : public ::testing::TestWithParam<ContractCase> {};

// The checks use EXPECT, not ASSERT, so a row that prints a wrong line still reports its heap
// balance in the same run.
TEST_P(ContractProgramTest, RunsAsFixed) {
  const ContractCase& c = GetParam();
  // One operand has to be a std::string, since two char pointers can't be added. The prelude ends
  // in a newline, so the row's source starts at column 0 as a new top-level statement; without it
  // the first line would join the last print of show.
  CtorRun r = run_ctor_program(std::string(kContractPrelude) + c.source);
  // show catches Exception, so an ordinary error that ends up here comes from code a row runs
  // outside show and outside its own try, such as an import or a class definition.
  EXPECT_EQ(r.error, "");
  // The comparison is exact, so computed figures matter. In AssertionOperandsAreBounded the 60
  // letters é take 2 bytes each in UTF-8, so their repr is 122 bytes. A cut at 120 bytes that
  // keeps characters whole leaves the quote and 59 letters, 60 characters; with the ellipsis and
  // the 7 of 'assert ' that makes the printed 68. The repr of 'x' * 118 is exactly 120 and stays
  // uncut.
  EXPECT_EQ(r.output, c.output);
  // Rows that build cycles, such as a P record inside its own list, or that raise partway through
  // a call, have to give back their heap entries too.
  EXPECT_TRUE(r.balanced);
}

// Several rows fix which check comes first: datetime(0, 1, 1, 25) has a bad year and a bad hour
// and reports the hour; with hour 23 it reports the year. In IntDigitLimitOnlyPast64Bits, 5000
// zeros and '1' give 1 although the text is past 4300 digits, and -9223372036854775808 still fits
// 64 bits; the positive 9223372036854775808 doesn't, so its 5000 + 19 = 5019 digits are refused.
// Keywords replace in dict({'x': 1}, x=2) but add in Counter('abca', b=5), where b is 1 + 5 = 6.
const ContractCase kContractCases[] = {
    // ---- one binder for constructors and methods ----
    {"BindingThroughTheSharedDescriptors",
     "from datetime import datetime, timedelta\n"
     "show(lambda: [1].sort(True))\n"
     "show(lambda: [2, 1].sort(key=None, reverse=1, x=2))\n"
     "show(lambda: 'abc'.replace(old='a', new='b'))\n"
     "show(lambda: 'a,b'.split(',', **{'sep': ','}))\n"
     "show(lambda: 'a\\tb'.expandtabs(tabsize=1, x=2))\n"
     "show(lambda: b'abc'.replace(b'a'))\n"
     "show(lambda: datetime(2024, 1, 1, year=1, foo=1))\n"
     "show(lambda: timedelta(1, 2, 3, 4))\n"
     "show(lambda: str(1, 2, 3, 4))\n"
     "show(lambda: int('7', base=8))\n",
     "TypeError: sort expected at most 0 arguments, got 1\n"
     "TypeError: sort() got an unexpected keyword argument 'x'\n"
     "TypeError: replace() takes at least 2 positional arguments (0 given)\n"
     "TypeError: argument for split() given by name ('sep') and position (1)\n"
     "TypeError: expandtabs() takes at most 1 keyword argument (2 given)\n"
     "TypeError: replace() missing 1 required positional argument: 'new'\n"
     "TypeError: argument for function given by name ('year') and position (1)\n"
     "TypeError: timedelta expected at most 3 arguments, got 4\n"
     "TypeError: str expected at most 3 arguments, got 4\n"
     "7\n"},
    {"DictDefaultdictAndCounterShareTheirPaths",
     "from collections import defaultdict, Counter\n"
     "for src in ([(1, 2, 3)], [()], [(1,)], [1], ['ab']):\n"
     "    show(lambda: dict(src))\n"
     "show(lambda: defaultdict(None, [(1,)]))\n"
     "show(lambda: defaultdict(list, [('a', 1)], b=2))\n"
     "show(lambda: dict({'x': 1}, x=2))\n"
     "show(lambda: Counter({'a': 'x'}))\n"
     "show(lambda: Counter('abca', b=5))\n",
     "TypeError: dictionary update sequence element has length > 2; 2 is required\n"
     "TypeError: dictionary update sequence element has length 0; 2 is required\n"
     "TypeError: dictionary update sequence element has length 1; 2 is required\n"
     "TypeError: 'int' object is not iterable\n"
     "{'a': 'b'}\n"
     "TypeError: dictionary update sequence element has length 1; 2 is required\n"
     "defaultdict(<class 'list'>, {'a': 1, 'b': 2})\n"
     "{'x': 2}\n"
     "Counter({'a': 'x'})\n"
     "Counter({'b': 6, 'a': 2, 'c': 1})\n"},
    {"StrAndBytesUseTheCodecLayer",
     "show(lambda: bytes('a', 'utf-16'))\n"
     "show(lambda: bytes('\\u20ac', 'UTF-16BE'))\n"
     "show(lambda: str(b'\\xe9', 'latin-1'))\n"
     "show(lambda: bytes('x', 'latin-1'))\n"
     "show(lambda: str(b'a\\xffb', 'utf-8', 'backslashreplace'))\n"
     "show(lambda: str(b'ab', 'ANSI_X3.4-1968'))\n"
     "show(lambda: str(b'a\\xff', 'ascii', 'nope'))\n"
     "show(lambda: str(b'ab', 'ascii', 'nope'))\n"
     "show(lambda: str(b'x', None))\n",
     "b'\\xff\\xfea\\x00'\n"
     "b' \\xac'\n"
     "LookupError: unknown encoding: latin-1\n"
     "LookupError: unknown encoding: latin-1\n"
     "'a\\\\xffb'\n"
     "'ab'\n"
     "LookupError: unknown error handler name 'nope'\n"
     "'ab'\n"
     "TypeError: str() argument 'encoding' must be str, not None\n"},
    // ---- builtins and constructors ----
    {"PowFollowsItsOwnTable",
     "for a, b in [(10.0, 400), (-8.0, 1 / 3), (2.0, -2), (2, 0.5), (2 ** 1100, -1), (2 ** 70, -2 ** 70),\n"
     "             (2.0, 2 ** 70), (2 ** 70, 2.0), (2 ** 1100, 0.5), (0.0, -1), (0, -0.5), (2, 2 ** 70)]:\n"
     "    show(lambda: pow(a, b))\n",
     "inf\nnan\n0.25\n1.4142135623730951\n0.0\n0.0\n"
     "TypeError: unsupported operand type(s) for ** or pow(): 'float' and 'int'\n"
     "TypeError: unsupported operand type(s) for ** or pow(): 'int' and 'float'\n"
     "TypeError: unsupported operand type(s) for ** or pow(): 'int' and 'float'\n"
     "ZeroDivisionError: zero to a negative power\n"
     "ZeroDivisionError: zero to a negative power\n"
     "OverflowError: exponent too large\n"},
    {"BytesTakesCountsBytesAndText",
     "for src in (True, [1, 2], range(3), 2 ** 70, 1.5, {1: 2}):\n"
     "    show(lambda: bytes(src))\n"
     "show(lambda: (bytes(3), bytes(b'ab'), bytes(0)))\n",
     "TypeError: cannot convert 'bool' object to bytes\n"
     "TypeError: cannot convert 'list' object to bytes\n"
     "TypeError: cannot convert 'range' object to bytes\n"
     "TypeError: cannot convert 'int' object to bytes\n"
     "TypeError: cannot convert 'float' object to bytes\n"
     "TypeError: cannot convert 'dict' object to bytes\n"
     "(b'\\x00\\x00\\x00', b'ab', b'')\n"},
    {"IntDigitLimitOnlyPast64Bits",
     "show(lambda: int('0' * 5000 + '1'))\n"
     "show(lambda: int('-' + '0' * 5000 + '9223372036854775808'))\n"
     "show(lambda: int('0' * 5000 + '9223372036854775808'))\n",
     "1\n-9223372036854775808\n"
     "ValueError: Exceeds the limit (4300 digits) for integer string conversion: value has 5019 digits; use "
     "sys.set_int_max_str_digits() to increase the limit\n"},
    {"TimezoneChecksTypeSecondsRangeThenName",
     "from datetime import timedelta, timezone\n"
     "show(lambda: timezone(timedelta(hours=24), 5))\n"
     "show(lambda: timezone(timedelta(days=1, microseconds=1), 5))\n"
     "show(lambda: timezone(timedelta(hours=-24)))\n"
     "show(lambda: timezone(timedelta(0), 5))\n"
     "show(lambda: timezone(5, 5))\n"
     "show(lambda: timezone())\n",
     "ValueError: offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not "
     "datetime.timedelta(days=1)\n"
     "ValueError: offset must be a timedelta representing a whole number of seconds\n"
     "ValueError: offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not "
     "datetime.timedelta(days=-1)\n"
     "TypeError: timezone() argument 2 must be str, not int\n"
     "TypeError: timezone() argument 1 must be datetime.timedelta, not int\n"
     "TypeError: timezone() missing required argument 'offset' (pos 1)\n"},
    {"PermAndIndexArguments",
     "import math\n"
     "show(lambda: (math.perm(5, None), math.perm(5, 2), math.perm(5)))\n"
     "show(lambda: math.perm(-1, None))\n"
     "show(lambda: [1, 2, 3].index(2, True))\n"
     "show(lambda: (1, 2, 3).index(2, 0, None))\n"
     "show(lambda: ([1, 2, 3].index(3, -1), (1, 2, 3).index(2, 1, 2 ** 70)))\n",
     "(120, 20, 120)\n"
     "ValueError: factorial() not defined for negative values\n"
     "TypeError: 'bool' object cannot be interpreted as an integer\n"
     "TypeError: 'NoneType' object cannot be interpreted as an integer\n"
     "OverflowError: Python int too large to convert to C ssize_t\n"},
    // ---- text forms ----
    {"IdentityFormula",
     "def f():\n"
     "    pass\n"
     "print(id(None), id(True), id(False), id(0), id(-1), id(()), id(1.0), id(2 ** 57), id(-2 ** 57))\n"
     "a, b = 2 ** 40, 2 ** 40 + 1\n"
     "print(id(a) != id(b), id(a) == id(2 ** 40), repr(f) == \"<function 'f' at \" + hex(id(f)) + '>')\n",
     "3 36 4 5 37 16 32742 9223372036854775813 9223372036854775781\nTrue True True\n"},
    {"AssertionOperandsAreBounded",
     "try:\n"
     "    assert list(range(100)) == [1]\n"
     "except AssertionError as e:\n"
     "    print(str(e) == 'assert ' + repr(list(range(100)))[:120] + '\\u2026 == [1]')\n"
     "try:\n"
     "    assert 'x' * 118 == 'y'\n"
     "except AssertionError as e:\n"
     "    print(str(e) == 'assert ' + repr('x' * 118) + \" == 'y'\")\n"
     "try:\n"
     "    assert '\\u00e9' * 60 != '\\u00e9' * 60\n"
     "except AssertionError as e:\n"
     "    print(len(str(e).split(' != ')[0]))\n",
     "True\nTrue\n68\n"},
    {"NestingPastTheLimitWritesLimitForms",
     "from collections import deque, namedtuple, Counter\n"
     "from dataclasses import dataclass\n"
     "import itertools\n"
     "P = namedtuple('P', 'x')\n"
     "@dataclass\n"
     "class D:\n"
     "    x: object\n"
     "def nest(make):\n"
     "    x = None\n"
     "    for i in range(1500):\n"
     "        x = make(x)\n"
     "    return repr(x)\n"
     "print('[...]' in nest(lambda x: [x]), '(...,)' in nest(lambda x: (x,)), '{...}' in nest(lambda x: {1: x}))\n"
     "print('({{...}})' in nest(lambda x: frozenset([x])), 'deque(...)' in nest(lambda x: deque([x])))\n"
     "print('P(x=...)' in nest(P), 'D(x=...)' in nest(D), 'Counter({...})' in nest(lambda x: Counter({1: x})))\n"
     "print('repeat(..., 2)' in nest(lambda x: itertools.repeat(x, 2)))\n",
     "True True True\nTrue True\nTrue True True\nTrue\n"},
    {"ReprsOfClassesInstancesAndRecords",
     "import itertools\n"
     "from collections import namedtuple\n"
     "from dataclasses import dataclass\n"
     "class Point:\n"
     "    pass\n"
     "P = namedtuple('P', 'x')\n"
     "@dataclass\n"
     "class D:\n"
     "    x: object\n"
     "p, d = P([]), D([])\n"
     "p.x.append(p)\n"
     "d.x.append(d)\n"
     "c = itertools.count(0, True)\n"
     "print(Point, type(Point()), repr(Point()).startswith('<Point object at 0x'), P)\n"
     "print(repr(c), next(c), next(c), repr(c), itertools.count(5, 1.0), itertools.count())\n"
     "print(p, d)\n",
     "<class 'Point'> <class 'Point'> True <class 'P'>\n"
     "count(0, True) 0 1 count(2, True) count(5, 1.0) count(0)\n"
     "P(x=[...]) D(x=[...])\n"},
    {"OperatorAndItemTexts",
     "import math\n"
     "from collections import namedtuple\n"
     "P = namedtuple('P', 'x')\n"
     "def set_item(o, k):\n"
     "    o[k] = 7\n"
     "show(lambda: (1,) + 1)\n"
     "show(lambda: b'a' + 1)\n"
     "show(lambda: 'a' + 1)\n"
     "show(lambda: 'a' * 2.0)\n"
     "show(lambda: [97] in b'abc')\n"
     "show(lambda: 'a' in b'abc')\n"
     "show(lambda: (1, None) < (1, 2))\n"
     "show(lambda: [1, 'a'] < [1, 2])\n"
     "show(lambda: ((1, 2)[True], P(5)[0], P(5)[0:1]))\n"
     "show(lambda: P(5)[True])\n"
     "show(lambda: set_item(P(5), 0))\n"
     "show(lambda: set_item([1, 2], slice(0, 1)))\n"
     "show(lambda: math.sqrt(-1e20))\n"
     "show(lambda: math.sqrt(-1e-5))\n",
     "TypeError: unsupported operand type(s) for +: 'tuple' and 'int'\n"
     "TypeError: unsupported operand type(s) for +: 'bytes' and 'int'\n"
     "TypeError: can only concatenate str (not \"int\") to str\n"
     "TypeError: unsupported operand type(s) for *: 'str' and 'float'\n"
     "TypeError: a bytes-like object is required\n"
     "TypeError: a bytes-like object is required, not 'str'\n"
     "TypeError: '<' not supported between instances of 'tuple' and 'tuple'\n"
     "TypeError: '<' not supported between instances of 'list' and 'list'\n"
     "(2, 5, (5,))\n"
     "TypeError: tuple indices must be integers, not 'bool'\n"
     "TypeError: 'namedtuple' object does not support item assignment\n"
     "TypeError: list indices must be integers or slices, not slice\n"
     "ValueError: expected a nonnegative input, got -1e20\n"
     "ValueError: expected a nonnegative input, got -1e-5\n"},
    // ---- dates and re ----
    {"StrftimeRefusesWhatItCannotRender",
     "from datetime import date, datetime, timezone, timedelta\n"
     "d = date(2024, 1, 5)\n"
     "t = datetime(2024, 1, 5, 10, 30, tzinfo=timezone(timedelta(hours=1)))\n"
     "for fmt in ['%H', '%c', '%z', '%Q']:\n"
     "    show(lambda: d.strftime(fmt))\n"
     "for fmt in ['%z', '%Z', '%:z', '%Q']:\n"
     "    show(lambda: t.strftime(fmt))\n"
     "show(lambda: (d.strftime('%Y-%m-%d %j %%'), t.strftime('%H:%M %p'), d.strftime('')))\n"
     "show(lambda: f'{d:%H}')\n"
     "show(lambda: f'{t:%d %H}')\n",
     "ValueError: Invalid format string\nValueError: Invalid format string\nValueError: Invalid format string\n"
     "ValueError: Invalid format string\nValueError: Invalid format string\nValueError: Invalid format string\n"
     "ValueError: Invalid format string\nValueError: Invalid format string\n"
     "('2024-01-05 005 %', '10:30 AM', '')\n"
     "ValueError: Invalid format string\n"
     "'05 10'\n"},
    {"DatetimeChecksTimeFieldsFirst",
     "from datetime import datetime\n"
     "show(lambda: datetime(0, 1, 1, 25))\n"
     "show(lambda: datetime(2024, 13, 1, 0, 0, 0, 10 ** 7))\n"
     "show(lambda: datetime(0, 1, 1, 23, 60))\n"
     "show(lambda: datetime(0, 1, 1, 23))\n"
     "show(lambda: datetime(2023, 2, 29, 0, 0, 59))\n",
     "ValueError: hour must be in 0..23, not 25\n"
     "ValueError: microsecond must be in 0..999999, not 10000000\n"
     "ValueError: minute must be in 0..59, not 60\n"
     "ValueError: year must be in 1..9999, not 0\n"
     "ValueError: day 29 must be in range 1..28 for month 2 in year 2023\n"},
    {"PatternErrorsAndFlags",
     "import re\n"
     "show(lambda: re.compile('a('))\n"
     "show(lambda: re.compile('a(', re.I))\n"
     "show(lambda: re.compile('a(', re.I | re.M | re.S))\n"
     "show(lambda: re.compile('a(', re.A))\n"
     "show(lambda: re.compile('\\u00e9('))\n"
     "show(lambda: re.search('(?<=a+)b', 'ab'))\n"
     "try:\n"
     "    re.compile(')')\n"
     "except re.error as e:\n"
     "    print('re.error:', e)\n"
     "show(lambda: (re.compile('a').flags, re.compile('(?i)a').flags, re.compile('a', 65535).flags))\n"
     "show(lambda: (re.match('(?i)a', 'A').group(), re.match(r'\\w', '\\u00e9', re.A).group()))\n",
     "PatternError: Parsing error at position 1: missing ), unterminated subpattern\n"
     "PatternError: Parsing error at position 5: missing ), unterminated subpattern\n"
     "PatternError: Parsing error at position 7: missing ), unterminated subpattern\n"
     "PatternError: Parsing error at position 1: missing ), unterminated subpattern\n"
     "PatternError: Parsing error at position 2: missing ), unterminated subpattern\n"
     "PatternError: Parsing error at position 0: lookbehind assertion is not fixed length\n"
     "re.error: Parsing error at position 0: unbalanced parenthesis\n"
     "(0, 0, 65535)\n"
     "('A', '\xc3\xa9')\n"},
};

// ValuesIn reads the array's length itself, so a row added to the table gets a test with no change
// here. The lambda replaces GoogleTest's default index suffix with the row's name, which gives
// Contracts/ContractProgramTest.RunsAsFixed/PowFollowsItsOwnTable and lets a filter pick one row
// even after rows are reordered.
INSTANTIATE_TEST_SUITE_P(Contracts, ContractProgramTest, ::testing::ValuesIn(kContractCases),
                         [](const ::testing::TestParamInfo<ContractCase>& i) { return std::string(i.param.name); });

// A count of one 64-bit digit is a count, and the size check refuses it.
TEST(ContractProgram, RepetitionByA64BitCountMeetsTheSizeCheck) {
  HeapLimits limits;
  // 1 << 20 is 1048576 bytes, the second figure in the expected message, so the two must change
  // together. The other limits keep their defaults.
  limits.memory_limit = 1 << 20;
  // 2 ** 64 - 1 is 18446744073709551615, the largest value one 64-bit digit holds; 2 ** 64 would
  // need a second digit and so would not test this case. The same figure appears as the requested
  // size in the expected error.
  CtorRun r = run_ctor_program("try:\n    x = [1] * (2 ** 64 - 1)\nexcept MemoryError:\n    print('caught')\n", limits);
  // Empty output shows that the script's except MemoryError did not run: the limit error passes
  // the handler and ends the program. Otherwise 'caught' would be printed.
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, "MemoryError: memory limit exceeded: 18446744073709551615 bytes > 1048576 bytes");
  // The run stops in the middle of an expression, so whatever the unfinished multiplication held
  // must be released as well.
  EXPECT_TRUE(r.balanced);
}

}  // namespace
}  // namespace obrix::testing
