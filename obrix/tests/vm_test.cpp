// The virtual machine end to end: programs run and print what CPython
// prints, errors carry CPython's texts, limits stop runaway programs, and
// every run gives back every heap entry it made.
#include <gtest/gtest.h>

#include "obrix/tests/vm_fixture.hpp"

namespace obrix::testing {
namespace {

// Feeds program sources to the virtual machine and judges each run by what it leaves behind. Two
// tables of cases share one parameterised body, which passes each row to expect_program. The later
// tests call run_vm_program themselves, with HeapLimits where a limit matters, and read the
// RunOutcome: printed output, final error, traceback text, tick counter and heap balance. ticks_of
// works differently from the rest: it compares two runs and hands the difference in ticks to its
// caller. Limit errors are matched by their opening words, and errors with a fixed text are
// matched whole.
class VmPrograms : public ::testing::TestWithParam<ProgramCase> {};

// The suite is instantiated twice below, so this body runs once for each row of kCases and once
// for each row of kEdgeCases. A new program needs only a new row.
TEST_P(VmPrograms, PrintsAndFailsLikeCPython) { expect_program(GetParam()); }

// A row gives the test name, the source, the expected output and the expected final error, which
// is empty when the program ends normally. Output and error can both be set: name_errors prints
// one line from its handler and then fails on the last statement. In closures_three_levels x
// starts at 1, b makes it 2 and c makes it 20; the returned tuple is evaluated left to right, so x
// is read after f() has changed it and both items are 20.
const ProgramCase kCases[] = {
    {"closures_three_levels",
     "def a():\n"
     "    x = 1\n"
     "    def b():\n"
     "        nonlocal x\n"
     "        x += 1\n"
     "        def c():\n"
     "            nonlocal x\n"
     "            x *= 10\n"
     "            return x\n"
     "        return c\n"
     "    f = b()\n"
     "    return f(), x\n"
     "print(a())\n",
     "(20, 20)\n", ""},
    {"class_eq_hash_as_keys",
     "class P:\n"
     "    kind = 'point'\n"
     "    def __init__(self, x, y):\n"
     "        self.x = x\n"
     "        self.y = y\n"
     "    def __eq__(self, o):\n"
     "        return self.x == o.x and self.y == o.y\n"
     "    def __hash__(self):\n"
     "        return hash((self.x, self.y))\n"
     "    def moved(self, dx):\n"
     "        return P(self.x + dx, self.y)\n"
     "d = {P(1, 2): 'a'}\n"
     "d[P(1, 2).moved(0)] = 'b'\n"
     "print(len(d), d[P(1, 2)], P.kind, P(0, 0).kind)\n",
     "1 b point point\n", ""},
    {"try_finally_return_wins",
     "def f():\n"
     "    try:\n"
     "        raise ValueError('x')\n"
     "    except ValueError:\n"
     "        return 'except'\n"
     "    else:\n"
     "        return 'else'\n"
     "    finally:\n"
     "        return 'finally'\n"
     "def g():\n"
     "    try:\n"
     "        pass\n"
     "    except ValueError:\n"
     "        return 'except'\n"
     "    else:\n"
     "        r = 'else'\n"
     "    finally:\n"
     "        r = r + '+finally'\n"
     "    return r\n"
     "print(f(), g())\n",
     "finally else+finally\n", ""},
    {"reraise_and_identity",
     "e1 = KeyError('k')\n"
     "try:\n"
     "    try:\n"
     "        raise e1\n"
     "    except KeyError:\n"
     "        raise\n"
     "except LookupError as e:\n"
     "    print(e is e1, repr(e))\n",
     "True KeyError('k')\n", ""},
    {"raise_from_sets_cause",
     "try:\n"
     "    try:\n"
     "        {}['a']\n"
     "    except KeyError as e:\n"
     "        raise ValueError('bad') from e\n"
     "except ValueError as v:\n"
     "    print(type(v.__cause__) is KeyError, v.__context__ is v.__cause__)\n",
     "True True\n", ""},
    {"exception_args_like_cpython",
     "print(repr(ValueError('x', 1)), repr(Exception()), KeyError(1).args, str(KeyError('a')))\n",
     "ValueError('x', 1) Exception() (1,) 'a'\n", ""},
    {"recursion_limit_caught_then_continues",
     "def down(n):\n"
     "    return down(n + 1)\n"
     "try:\n"
     "    down(0)\n"
     "except RecursionError as e:\n"
     "    print('caught', e)\n"
     "print('after')\n",
     "caught maximum recursion depth exceeded\nafter\n", ""},
    {"user_iterator",
     "class Count:\n"
     "    def __init__(self, n):\n"
     "        self.i = 0\n"
     "        self.n = n\n"
     "    def __iter__(self):\n"
     "        return self\n"
     "    def __next__(self):\n"
     "        if self.i >= self.n:\n"
     "            raise StopIteration\n"
     "        self.i += 1\n"
     "        return self.i\n"
     "print([x * 2 for x in Count(3)], 2 in Count(3))\n"
     "a, b = Count(2)\n"
     "print(a, b)\n",
     "[2, 4, 6] True\n1 2\n", ""},
    {"with_suppresses",
     "class Quiet:\n"
     "    def __enter__(self):\n"
     "        print('enter')\n"
     "        return 7\n"
     "    def __exit__(self, t, e, tb):\n"
     "        print('exit', t is ZeroDivisionError, tb)\n"
     "        return True\n"
     "with Quiet() as q:\n"
     "    print('body', q)\n"
     "    1 / 0\n"
     "print('after')\n",
     "enter\nbody 7\nexit True None\nafter\n", ""},
    {"asyncio_gather",
     "import asyncio\n"
     "async def work(n):\n"
     "    print('work', n)\n"
     "    return n * n\n"
     "async def main():\n"
     "    r = await asyncio.gather(work(1), work(2), work(3))\n"
     "    one = await work(4)\n"
     "    return r, one\n"
     "print(asyncio.run(main()))\n",
     "work 1\nwork 2\nwork 3\nwork 4\n([1, 4, 9], 16)\n", ""},
    {"fstrings_nested_spec_and_equals",
     "w = 6\n"
     "x = 3.14159\n"
     "name = 'ab'\n"
     "print(f'[{x:{w}.{2}f}] {x=} {name!r:>5} {w*2=}')\n",
     "[  3.14] x=3.14159  'ab' w*2=12\n", ""},
    {"star_args_and_kwargs",
     "def f(a, b=2, *rest, c, d=4, **kw):\n"
     "    return (a, b, rest, c, d, sorted(kw))\n"
     "args = (1, 5, 6)\n"
     "opts = {'c': 3, 'z': 0, 'y': 1}\n"
     "print(f(*args, **opts))\n"
     "print(f(0, c=1))\n",
     "(1, 5, (6,), 3, 4, ['y', 'z'])\n(0, 2, (), 1, 4, [])\n", ""},
    {"imports",
     "import sys, typing, asyncio, pathlib, os, math, json, re, datetime, unicodedata, itertools, dataclasses, "
     "collections\n"
     "from math import pi\n"
     "print(sys.version_info[0], pi, os.sep, re.I)\n"
     "try:\n"
     "    from json import nothing\n"
     "except ImportError as e:\n"
     "    print(e)\n"
     "try:\n"
     "    import numpy\n"
     "except ImportError as e:\n"
     "    print(type(e) is ModuleNotFoundError, e)\n",
     "3 3.141592653589793 / 2\ncannot import name 'nothing' from 'json' (unknown location)\n"
     "True No module named 'numpy'\n",
     ""},
    {"unpacking_errors",
     "for src in ([1, 2, 3], [1], 5):\n"
     "    try:\n"
     "        a, b = src\n"
     "    except (ValueError, TypeError) as e:\n"
     "        print(e)\n"
     "try:\n"
     "    a, b, *c = [1]\n"
     "except ValueError as e:\n"
     "    print(e)\n",
     "too many values to unpack (expected 2, got 3)\nnot enough values to unpack (expected 2, got 1)\n"
     "cannot unpack non-iterable int object\nnot enough values to unpack (expected at least 2, got 1)\n",
     ""},
    {"uncaught_chained_traceback",
     "try:\n"
     "    1 / 0\n"
     "except ZeroDivisionError:\n"
     "    raise KeyError('k')\n",
     "", "KeyError: 'k'"},
    {"name_errors",
     "def f():\n"
     "    print(y)\n"
     "    y = 1\n"
     "try:\n"
     "    f()\n"
     "except UnboundLocalError as e:\n"
     "    print(e)\n"
     "print(json)\n",
     "cannot access local variable 'y' where it is not associated with a value\n",
     "NameError: name 'json' is not defined"},
    {"init_must_return_none",
     "class C:\n"
     "    def __init__(self):\n"
     "        return 1\n"
     "C()\n",
     "", "TypeError: __init__() should return None, not 'int'"},
    {"class_without_init_takes_no_args",
     "class C:\n"
     "    pass\n"
     "print(type(C()) is C)\n"
     "C(1)\n",
     "True\n", "TypeError: C() takes no arguments"},
    {"binding_errors",
     "def f(a, *, k):\n"
     "    pass\n"
     "for call in (lambda: f(1, 2, k=3), lambda: f(), lambda: f(1), lambda: f(1, k=1, z=2), lambda: f(1, a=1, k=2)):\n"
     "    try:\n"
     "        call()\n"
     "    except TypeError as e:\n"
     "        print(e)\n",
     "f() takes 1 positional argument but 2 positional arguments (and 1 keyword-only argument) were given\n"
     "f() missing 1 required positional argument: 'a'\n"
     "f() missing 1 required keyword-only argument: 'k'\n"
     "f() got an unexpected keyword argument 'z'\n"
     "f() got multiple values for argument 'a'\n",
     ""},
    // Calls that grow the frame stack (through the general call path, or
    // run to completion by a builtin or a dunder): the running frame is
    // found again afterwards, never through a stale pointer.
    {"deep_calls_through_classes_and_methods",
     "class Node:\n"
     "    def __init__(self, n):\n"
     "        self.child = Node(n - 1) if n else None\n"
     "        self.n = n\n"
     "    def depth(self, extra=0):\n"
     "        return extra if self.child is None else self.child.depth(extra=extra + 1)\n"
     "def wrap(f):\n"
     "    def inner(*a, **k):\n"
     "        return f(*a, **k)\n"
     "    return inner\n"
     "@wrap\n"
     "def down(n):\n"
     "    return n if n == 0 else down(n - 1) + 1\n"
     "print(Node(60).depth(), down(60))\n"
     "class K:\n"
     "    def __eq__(self, o):\n"
     "        return down(45) == 45\n"
     "    def __hash__(self):\n"
     "        return down(30)\n"
     "print(sorted([3, 1, 2], key=lambda v: down(40) - v), K() in [1, K()], {K(): 1}[K()])\n",
     "60 60\n[3, 2, 1] True 1\n", ""},
    {"instances_made_and_rebound_in_place",
     "class V:\n"
     "    def __init__(self, x, y):\n"
     "        self.x = x\n"
     "        self.y = y\n"
     "    def add(self, o):\n"
     "        return V(self.x + o.x, self.y + o.y)\n"
     "class Deep:\n"
     "    def __init__(self, n):\n"
     "        self.c = Deep(n - 1) if n else [n]\n"
     "class Bad:\n"
     "    def __init__(self, s):\n"
     "        self.s = s\n"
     "        if s: raise ValueError(s)\n"
     "        return [s]\n"
     "v = V([1], 'a')\n"
     "for i in range(50):\n"
     "    v = v.add(V([i], 'b'))\n"
     "    v.y = v.y[:3] + str(i)\n"
     "print(len(v.x), v.y)\n"
     "for a in ('e', ''):\n"
     "    try:\n"
     "        Bad(a)\n"
     "    except (ValueError, TypeError) as e:\n"
     "        print(repr(e).partition('(')[0], e)\n"
     "try:\n"
     "    Deep(10000)\n"
     "except RecursionError:\n"
     "    print('deep')\n",
     "51 ab049\n"
     "ValueError e\n"
     "TypeError __init__() should return None, not 'list'\n"
     "deep\n",
     ""},
    {"cycles_are_collected",
     "class Node:\n"
     "    def __init__(self):\n"
     "        self.me = self\n"
     "for i in range(1000):\n"
     "    n = Node()\n"
     "    l = [1]\n"
     "    l.append(l)\n"
     "print('ok')\n",
     "ok\n", ""},
};

// The lambda turns the row's name into the last part of the test name. GoogleTest accepts only
// letters, digits and underscores there and refuses duplicates within one instantiation, so a
// row's name must be unique in its table.
INSTANTIATE_TEST_SUITE_P(Programs, VmPrograms, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

// Programs at the interpreter's own edges: results past the copy chunk of
// repetition, ranges and slices at the 64-bit limits, iterators nested past
// the recursion limit, containment by iteration in an assert, and escapes
// that would put a surrogate into a str.
const ProgramCase kEdgeCases[] = {
    // Repetition copies in chunks; a unit that does not divide the chunk
    // must not shift the pattern (results past twice the chunk size).
    {"str_repeat_past_the_chunk",
     "a = 'abc' * 218454\nprint(len(a), a.count('abc'), a[-6:])\n"
     "e = '\\u00e9\\u20acx' * 150001\nprint(len(e), e.count('\\u00e9\\u20acx'), e[-4:] == 'x\\u00e9\\u20acx')\n",
     "655362 218454 abcabc\n450003 150001 True\n", ""},
    {"bytes_repeat_past_the_chunk", "b = b'xyz' * 300000\nprint(len(b), b.count(b'xyz'), b[-6:])\n",
     "900000 300000 b'xyzxyz'\n", ""},
    {"split_of_a_repeated_text",
     "w = ('alpha beta gamma delta epsilon zeta eta theta ' * 14000).split()\nprint(len(w), w.count('alpha'))\n",
     "112000 14000\n", ""},

    // Ranges count their values in 128 bits and never step past the last
    // one; slices whose bounds leave 64 bits are refused.
    {"range_index_across_the_whole_64_bits",
     "r = range(-2**63, 2**63 - 1, 2**62)\nprint(r[1], r[-1], r[3], len(r))\n",
     "-4611686018427387904 4611686018427387904 4611686018427387904 4\n", ""},
    {"range_iteration_stops_at_the_last_value",
     "print(list(range(0, 2**63 - 1, 2**62)), [x for x in range(2**63 - 2, 2**63 - 1)])\n"
     "for x in range(-2**63 + 1, -2**63, -1):\n    print(x)\n"
     "it = iter(range(0, 2**63 - 1, 2**62))\nprint(next(it), next(it), next(it, 'done'))\n",
     "[0, 4611686018427387904] [9223372036854775806]\n-9223372036854775807\n0 4611686018427387904 done\n", ""},
    {"range_slices_within_64_bits",
     "print(range(10)[::-1], range(5, 0)[:], range(0, 10, 3)[-1], range(10)[1:8:3], range(2**63 - 1)[::-1][0])\n",
     "range(9, -1, -1) range(5, 5) 9 range(1, 10, 3) 9223372036854775806\n", ""},
    {"range_slice_step_leaves_64_bits", "print(range(0, 8, 4)[::2**62])\n", "",
     "OverflowError: Python int too large to convert to C ssize_t"},
    {"range_slice_stop_leaves_64_bits", "print(list(range(0, 2**63 - 1, 2**61)[::3]))\n", "",
     "OverflowError: Python int too large to convert to C ssize_t"},
    {"range_of_almost_2_64_values",
     "r = range(-2**63, 2**63 - 1)\nprint(r[2**63 - 1], r[-1], r[-2**63], r[1:][0])\nprint(len(r))\n",
     "-1 9223372036854775806 -1 -9223372036854775807\n",
     "OverflowError: Python int too large to convert to C ssize_t"},
    {"sequence_slices_with_huge_steps",
     "print([1, 2, 3][2::2**63 - 1], 'abc'[-1::-2**63], b'xyz'[::2**62], (1, 2)[1::2**63 - 1])\n",
     "[3] c b'x' (2,)\n", ""},

    // Itertools objects step their inner iterators natively: nesting them
    // is recursion, bounded like any other.
    {"nested_chain_at_ten_thousand_levels",
     "import itertools\nc = [1]\nfor i in range(10000):\n    c = itertools.chain(c)\n"
     "try:\n    next(c)\nexcept RecursionError as e:\n    print('RecursionError', e)\n",
     "RecursionError maximum recursion depth exceeded\n", ""},
    {"nested_iterators_of_every_stepping_kind",
     "import itertools\n"
     "makers = [lambda x: itertools.islice(x, 5), lambda x: itertools.pairwise(x),\n"
     "          lambda x: itertools.compress(x, itertools.repeat(1)), lambda x: itertools.cycle(x),\n"
     "          lambda x: itertools.chain(x)]\n"
     "for make in makers:\n    c = [1, 2, 3]\n    for i in range(1100):\n        c = make(c)\n"
     "    try:\n        next(c)\n        print('no error')\n    except RecursionError:\n        print('RecursionError')\n",
     "RecursionError\nRecursionError\nRecursionError\nRecursionError\nRecursionError\n", ""},
    {"nested_chain_below_the_limit",
     "import itertools\nc = [1, 2]\nfor i in range(400):\n    c = itertools.chain(c)\nprint(list(c))\n",
     "[1, 2]\n", ""},

    // An assert's `in` searches iterators by iteration, like `if`.
    {"assert_in_an_iterator",
     "assert 2 in iter([1, 2, 3])\nit = iter([1, 2, 3])\nassert 2 in it\nprint(next(it))\n"
     "try:\n    assert 2 not in iter([1, 2])\n    print('passed')\nexcept AssertionError:\n    print('failed')\n"
     "assert 5 not in iter([1, 2])\nprint(3 in iter([1, 2, 3]), 4 not in iter([1]))\n",
     "3\nfailed\nTrue True\n", ""},
    {"assert_in_an_instance_with_iter",
     "class Bag:\n    def __iter__(self):\n        return iter([4, 5])\nassert 5 in Bag()\n"
     "try:\n    assert 6 in Bag()\nexcept AssertionError:\n    print('failed')\n",
     "failed\n", ""},

    // A str holds Unicode scalar values only.
    {"surrogate_escape_is_refused", "s = '\\ud800'\nprint(len(s))\n", "",
     "SyntaxError: (unicode error) surrogate escape \\ud800 is not allowed: a str holds only Unicode scalar values"},
    {"long_surrogate_escape_in_an_fstring", "x = 1\ns = f'{x}\\U0000DFFF'\n", "",
     "SyntaxError: (unicode error) surrogate escape \\U0000DFFF is not allowed: a str holds only Unicode scalar "
     "values"},
    {"escapes_around_the_surrogates",
     "print([hex(ord(c)) for c in '\\ud7ff\\ue000\\U00010000\\U0010ffff'], b'\\ud800')\n",
     "['0xd7ff', '0xe000', '0x10000', '0x10ffff'] b'\\\\ud800'\n", ""},
};

// The separate prefix lets the same suite take a second table. Two of its overflow rows, worked
// through: range(0, 8, 4)[::2**62] needs a step of 4 * 2**62 = 2**64. range(0, 2**63 - 1, 2**61)
// has four values, and slicing it by 3 gives a step of 3 * 2**61, which still fits, but a stop of
// 4 * 2**61 = 2**63, one more than a signed 64-bit integer holds.
INSTANTIATE_TEST_SUITE_P(Edges, VmPrograms, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

// The clock is read on backward jumps and frame changes: every way of
// running on without end passes one of them.
TEST(VmLimits, EndlessLoopEndsWithTheTimeLimit) {
  // Each program runs on by a different route: a bare loop, a loop over a huge range, an exception
  // raised and caught on each pass, repeated recursion about three hundred deep, a Python key
  // function called from a native sort, and a comprehension. The comprehension's filter never
  // holds, so its list stays empty and only the clock can end it. The other loops likewise drop
  // what they make, which keeps the memory limit out of the result.
  for (const char* src : {
           "while True:\n    pass\n",
           "for i in range(10**15):\n    x = [i]\n",
           "while True:\n    try:\n        raise ValueError\n    except ValueError:\n        pass\n",
           "def f(n):\n    return f(n + 1) if n < 300 else n\nwhile True:\n    f(0)\n",
           "def f(n):\n    return f(n + 1) if n < 300 else n\nprint(sorted(range(10**6), key=lambda k: f(0)))\n",
           "print(sum([x for x in range(10**15) if x < 0]))\n",
       }) {
    HeapLimits limits;
    limits.duration_limit = Duration{0, 200'000'000};
    RunOutcome r = run_vm_program(src, limits);
    // rfind with position 0 can match only at the start of the text, so it returns 0 for a prefix
    // and npos otherwise. The part after the colon is left unchecked. The same idiom serves the
    // other limit tests.
    EXPECT_EQ(r.error.rfind("TimeoutError: time limit exceeded: ", 0), 0u) << src << r.traceback;
    // The comparison is exact for all six programs, although they are stopped in quite different
    // places, so a change to how ticks are counted or reset on a timeout shows up here.
    EXPECT_EQ(r.tick_after, 9) << src;
    // The stop can land with hundreds of frames active, an exception being handled or a sort under
    // way, and what those hold must still be released.
    EXPECT_TRUE(r.balanced) << src;
  }
}

// Pins both sides of the boundary in one run: the deepest call that fits, then one level more.
TEST(VmLimits, RecursionLimitIsTheConfiguredDepth) {
  HeapLimits limits;
  limits.recursion_limit = 50;
  // d(49) calls down to d(0), which makes fifty nested calls and fits a limit of 50 exactly, so
  // the module's own frame does not use up a level. d(50) needs a fifty-first call and fails.
  // Counting the module frame, or comparing with the limit one step too early, would already break
  // the first call.
  const char* prog =
      "def d(n):\n"
      "    return 0 if n == 0 else d(n - 1) + 1\n"
      "print(d(49))\n"
      "d(50)\n";
  RunOutcome r = run_vm_program(prog, limits);
  // The 49 shows that the first call came all the way back, adding 1 at each of its forty-nine
  // returns above d(0), before the second call hit the limit.
  EXPECT_EQ(r.output, "49\n");
  EXPECT_EQ(r.error, "RecursionError: maximum recursion depth exceeded");
  // The error leaves through all the nested frames without a handler, so this checks that
  // unwinding them releases their arguments and pending operands.
  EXPECT_TRUE(r.balanced);
}

// Differs from the recursion limit, which a program may catch and survive, as
// recursion_limit_caught_then_continues shows: here a matching except clause must not run.
TEST(VmLimits, MemoryLimitIsUncatchable) {
  HeapLimits limits;
  limits.memory_limit = 4 << 20;
  // Each pass makes a new list and x keeps it, so nothing can be freed and the limit of 4 << 20 =
  // 4194304 is certain to be reached inside the try block.
  const char* prog =
      "x = []\n"
      "try:\n"
      "    while True:\n"
      "        x.append([0, 1, 2, 3])\n"
      "except MemoryError:\n"
      "    print('caught')\n";
  RunOutcome r = run_vm_program(prog, limits);
  // This is the check that the error was not caught: had the handler run, 'caught' would be in the
  // output.
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error.rfind("MemoryError: memory limit exceeded", 0), 0u) << r.traceback;
}

// Grows memory through instances instead of lists, so that storage taken by attribute assignment
// in __init__ is part of what the limit meets.
TEST(VmLimits, InstanceAttributesCountAgainstTheMemoryLimit) {
  HeapLimits limits;
  limits.memory_limit = 4 << 20;
  // All five attributes hold the same value 0, so the growth comes from the instances, the room
  // for their attributes and the list that keeps them, not from the values stored.
  const char* prog =
      "class A:\n"
      "    def __init__(self, i):\n"
      "        self.a = i\n"
      "        self.b = i\n"
      "        self.c = i\n"
      "        self.d = i\n"
      "        self.e = i\n"
      "keep = []\n"
      "while True:\n"
      "    keep.append(A(0))\n";
  RunOutcome r = run_vm_program(prog, limits);
  EXPECT_EQ(r.error.rfind("MemoryError: memory limit exceeded", 0), 0u) << r.traceback;
}

// A dict display takes room for its own entries: twenty thousand dicts of
// five entries fit a limit they would pass with room for eight each. A
// display with repeated keys or past the size that gains an index reads
// back as CPython's, and displays kept without end still stop at the limit.
TEST(VmLimits, DictDisplaysTakeRoomForTheirEntriesOnly) {
  HeapLimits limits;
  // 7 << 20 is 7340032, which leaves about 367 for each of the twenty thousand dicts, their slots
  // in keep included. The margin is narrow on purpose of the test: changing the size of a dict
  // entry, the number of dicts or the limit alters what it can tell apart.
  limits.memory_limit = 7 << 20;
  // The later displays test duplicates. 1, 1.0 and True are equal and hash alike, so they share
  // one entry that keeps the first key and takes the last value, giving {1: 'e', 2: 'b'}. big
  // lists eleven pairs, but 'k0' occurs twice, so it holds ten entries with 'k0' still in first
  // place and its value 10. The update then adds three keys, which makes 13 and checks that a
  // display can still grow after it is built.
  RunOutcome fit = run_vm_program(
      "keep = []\n"
      "for i in range(20000):\n"
      "    keep.append({'a': i, 'b': i, 'c': i, 'd': i, 'e': i})\n"
      "print(len(keep), keep[-1])\n"
      "print({1: 'a', 2: 'b', 1: 'c', 1.0: 'd', True: 'e'})\n"
      "big = {'k0': 0, 'k1': 1, 'k2': 2, 'k3': 3, 'k4': 4, 'k5': 5, 'k6': 6, 'k7': 7, 'k8': 8, 'k9': 9,"
      " 'k0': 10}\n"
      "big.update({str(k): k for k in range(3)})\n"
      "print(big, big['k0'], len(big))\n",
      limits);
  // The whole output is compared, so insertion order counts as well as content, and a MemoryError
  // in the first loop would show as missing text.
  EXPECT_EQ(fit.output,
            "20000 {'a': 19999, 'b': 19999, 'c': 19999, 'd': 19999, 'e': 19999}\n"
            "{1: 'e', 2: 'b'}\n"
            "{'k0': 10, 'k1': 1, 'k2': 2, 'k3': 3, 'k4': 4, 'k5': 5, 'k6': 6, 'k7': 7, 'k8': 8, 'k9': 9, "
            "'0': 0, '1': 1, '2': 2} 10 13\n")
      << fit.traceback;
  EXPECT_TRUE(fit.balanced);
  // Runs under the same limits as the program that fits. The dicts are never dropped, so the limit
  // is reached whatever room one display takes.
  RunOutcome bomb = run_vm_program(
      "keep = []\n"
      "while True:\n"
      "    keep.append({'a': 1, 'b': 2, 'c': 3, 'd': 4, 'e': 5, 'f': 6, 'g': 7, 'h': 8, 'i': 9})\n",
      limits);
  EXPECT_EQ(bomb.error.rfind("MemoryError: memory limit exceeded", 0), 0u) << bomb.traceback;
  // The failure can come while a display is being built or while keep is growing. Either way the
  // dicts already kept and the one in progress have to be released.
  EXPECT_TRUE(bomb.balanced);
}

// Checks the order of a chained traceback: the cause comes first with its own frames, then the
// linking sentence, then the exception that ended the program.
TEST(VmTraceback, ChainedExceptionsPrintBothTracebacks) {
  RunOutcome r = run_vm_program(
      "def inner():\n"
      "    raise ValueError('first')\n"
      "try:\n"
      "    inner()\n"
      "except ValueError as e:\n"
      "    raise TypeError('second') from e\n");
  EXPECT_NE(r.traceback.find("Traceback (most recent call last):\n  File \"prog.py\", line 4, in <module>\n"),
            std::string::npos)
      << r.traceback;
  // The function's frame has its own entry naming inner and the line of the raise, so the
  // traceback must record more than the place where the exception was caught.
  EXPECT_NE(r.traceback.find("  File \"prog.py\", line 2, in inner\n"), std::string::npos) << r.traceback;
  // Searching for one string that runs from the cause's message to the next header fixes the blank
  // lines and the order of the parts, which separate searches would not.
  EXPECT_NE(r.traceback.find("ValueError: first\n\nThe above exception was the direct cause of the following "
                             "exception:\n\nTraceback"),
            std::string::npos)
      << r.traceback;
  // The error field holds just the last exception, while the traceback field carries the whole
  // chain.
  EXPECT_EQ(r.error, "TypeError: second");
}

// The counterpart of the test above for a chain made without `from`: the NameError arises while
// the KeyError is being handled, so the KeyError becomes its context and the linking sentence
// changes.
TEST(VmTraceback, ImplicitChainingSaysDuringHandling) {
  RunOutcome r = run_vm_program(
      "try:\n"
      "    {}['k']\n"
      "except KeyError:\n"
      "    x = undefined_name\n");
  // The match starts at the first exception's message and ends after the blank line that follows
  // the sentence, so the explicit-cause wording cannot pass for it.
  EXPECT_NE(r.traceback.find("KeyError: 'k'\n\nDuring handling of the above exception, another exception "
                             "occurred:\n\n"),
            std::string::npos)
      << r.traceback;
  EXPECT_EQ(r.error, "NameError: name 'undefined_name' is not defined");
}

// Limits inside single operations: native loops over program-sized data
// count toward the time check (so a limit is seen inside one long slice,
// division, format, repr or fill, not only between instructions), and a
// limit hit while a temporary text is built ends the run instead of
// leaving an empty result.

// Ticks the operation adds to the shared counter, under a limit far away.
int ticks_of(const std::string& setup, const std::string& op) {
  // Both runs get the same limits, and the setup is executed in both, so the cost of building its
  // operands cancels out in the subtraction.
  HeapLimits limits;
  limits.duration_limit = Duration{3600, 0};
  RunOutcome before = run_vm_program(setup + "\n", limits);
  RunOutcome after = run_vm_program(setup + "\n" + op + "\n", limits);
  // A run that stopped early would still give a number, so both errors are checked. They are
  // EXPECT checks because GoogleTest's ASSERT macros need a function returning void, and this one
  // returns the count.
  EXPECT_EQ(before.error, "") << setup;
  EXPECT_EQ(after.error, "") << op;
  EXPECT_TRUE(after.balanced) << op;
  // The cast takes the difference modulo 65536, so a counter that wrapped between the readings
  // still gives the right count: 500 - 65000 = -64500 becomes 1036. An operation adding 65536
  // ticks or more would read as the remainder only, so the cases must stay well below that.
  return static_cast<std::uint16_t>(after.tick_after - before.tick_after);
}

TEST(NativeTicks, LongOperationsCountTowardTheTimeCheck) {
  // The setup holds the costly preparation, such as the large powers, and op holds the one
  // statement being measured. Work moved from setup to op would be counted as part of the
  // operation.
  struct Case {
    const char* setup;
    const char* op;
    // A lower bound, so an operation may count more ticks than this without failing.
    int at_least;
  };
  // The slice bounds are the lengths of the results. 'ab' * 5000 has 10000 characters, and every
  // third from index 0 gives 3334; l[1::2] takes half of 5000 elements. For 'é', which is two
  // bytes in UTF-8, the expected number is in characters. The divisions need only one tick, and
  // the long texts need ten, far fewer than their lengths.
  const Case cases[] = {
      // One tick per element a slice produces.
      {"s = 'é' * 5000", "t = s[::-1]", 5000},
      {"s = 'é' * 5000", "t = s[1:]", 4999},
      {"s = 'ab' * 5000", "t = s[::3]", 3334},
      {"b = b'ab' * 5000", "t = b[::-2]", 5000},
      {"l = [0] * 5000", "t = l[1::2]", 2500},
      {"l = tuple(range(5000))", "t = l[::-1]", 5000},
      // Large divisions look at the clock first.
      {"x = 7 ** 30000\ny = 3 ** 20000", "q = x // y", 1},
      {"x = 7 ** 30000\ny = 3 ** 20000", "r = x % y", 1},
      {"x = 7 ** 30000\ny = 3 ** 20000", "d = divmod(-x, y)", 1},
      // Long texts are written under the time check.
      {"p = 300_000", "s = f'{0.5:.{p}f}'", 10},
      {"p = 300_000", "s = f'{0.5:,.{p}e}'", 10},
      {"w = 300_000", "s = f'{1:>{w}}'", 10},
      {"w = 300_000", "s = f'{1:0{w},}'", 10},
      {"b = b'\\x00' * 100_000", "r = repr(b)", 10},
      {"s = '\\x01' * 100_000", "r = str([s])", 10},
      {"w = 3_000_000", "s = 'a'.center(w)", 10},
      {"w = 3_000_000", "s = '-1'.zfill(w)", 10},
      {"w = 3_000_000", "s = b'a'.rjust(w)", 10},
  };
  for (const Case& c : cases) EXPECT_GE(ticks_of(c.setup, c.op), c.at_least) << c.op;
}

TEST(NativeTicks, APassedLimitEndsTheOperationItself) {
  // The run loop looks at the clock only every thousand instructions: these
  // programs are shorter, so the operation's own check ends them.
  HeapLimits limits;
  // The limit is as small as a nonzero value of this field can be, so it has passed by the time a
  // long operation makes its first check.
  limits.duration_limit = Duration{0, 1};
  // The three operations take different native paths: padding, float formatting and a reversed
  // slice of bytes.
  for (const char* op : {"s = 'a'.center(5_000_000)", "s = f'{0.5:.{300_000}f}'", "t = bytes(5000)[::-1]"}) {
    RunOutcome r = run_vm_program(std::string(op) + "\n", limits);
    EXPECT_EQ(r.error.rfind("TimeoutError: time limit exceeded: ", 0), 0u) << op << "\n" << r.traceback;
    // The result was only partly built when the operation stopped, so this also covers the release
    // of the unfinished object.
    EXPECT_TRUE(r.balanced) << op;
  }
}

// Wraps each operation in a handler for BaseException and a statement after it, so both ways of
// surviving the limit, catching the error or carrying on with a wrong result, would leave output.
TEST(TemporaryTexts, ALimitHitWhileBuildingOneIsTheResultsError) {
  struct Case {
    const char* program;
    // Set per case because the sizes differ so much. The first two results, of 200,002 and
    // 200,000,002 characters, are shorter than their limits, but two copies would exceed them. In
    // the other three the result is at least as long as its limit, for example 400,000 against
    // 300,000.
    std::uint64_t memory;
  };
  // Grouped digits are built in a temporary text before they are padded:
  // its memory failure used to leave an empty result and the run went on.
  const Case cases[] = {
      {"s = f'{0.5:,.200000f}'", 300'000},
      {"p = 200_000_000\ns = f'{0.5:,.{p}f}'", 268'435'456},
      {"s = f'{1:>300000,}'", 300'000},
      {"s = f'{2 ** 80:>400000,d}'", 300'000},
      {"s = 'a'.center(400_000)", 300'000},
  };
  for (const Case& c : cases) {
    HeapLimits limits;
    limits.memory_limit = c.memory;
    std::string body = c.program;
    // Indents the later lines of a body so that they stay inside the try block; the first line
    // gets its indent from the text put before it. In the case that sets p, four spaces go in
    // after the newline, ahead of `s = `. The search resumes at the inserted spaces, which contain
    // no newline, so each original newline is handled once and the loop ends.
    for (std::size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', at + 1)) body.insert(at + 1, "    ");
    RunOutcome r = run_vm_program("try:\n    " + body + "\nexcept BaseException:\n    print('caught')\nprint('went on')\n", limits);
    // Empty output rules out two outcomes at once: the handler printing 'caught', and the program
    // reaching 'went on' after the operation failed silently.
    EXPECT_EQ(r.output, "") << c.program;
    EXPECT_EQ(r.error.rfind("MemoryError: memory limit exceeded: ", 0), 0u) << c.program << "\n" << r.traceback;
    // Covers the temporary text as well as the result: whichever allocation met the limit, what
    // had been built before it must be gone.
    EXPECT_TRUE(r.balanced) << c.program;
  }
}

}  // namespace
}  // namespace obrix::testing
