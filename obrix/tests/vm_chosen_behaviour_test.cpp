// Programs whose output differs from CPython's on purpose (each difference
// is listed in the README): dict iterators that end once every entry was
// handed out, slice bounds beyond 64 bits, binding errors worded by the
// callable's own descriptor, attributes matched by identifier or not
// served at all, asyncio.run refused inside a call from native code, and
// zip and enumerate taking their items at the call.
// Every run gives back every heap entry it made.
#include <gtest/gtest.h>

#include <string>

#include "obrix/tests/vm_fixture.hpp"

namespace obrix::testing {
namespace {

// Prints the outcome of each thunk: its repr, or the exception's repr.
constexpr const char* kChosenShow =
    "def show(f):\n"
    "    try:\n"
    "        print(repr(f()))\n"
    "    except Exception as e:\n"
    "        print(repr(e))\n";

// Copies the prelude into a std::string first, since two C string pointers cannot be added, and
// returns a new string that the caller must keep alive while it uses a pointer into it. This show
// prints the whole repr of an exception, so expected lines carry the class, the parentheses and
// Python's own choice of quotes: a message that contains single quotes is wrapped in double ones,
// as in AttributeError("'date' object has no attribute 'year'"). The prelude imports nothing, so
// each program must import what it uses.
std::string chosen_with_show(const char* source) { return std::string(kChosenShow) + source; }

// The rows carry a fourth value besides name, source and output: the text of an error that ends
// the program uncaught, or an empty string when it must finish normally.
// zip_rows_wider_than_the_target uses it, expecting no output and a ValueError for unpacking three
// items into two names. Errors that a program catches, through show or its own try, belong in the
// output instead. The fixture has no state, so rows cannot influence one another through it.
class ChosenBehaviour : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ChosenBehaviour, PrintsExactly) {
  // The row stays unchanged, with its source still lacking the prelude, so the completed case
  // below has to be a new object. The reference remains valid throughout, because gtest owns the
  // parameter until the test is over.
  const ProgramCase& c = GetParam();
  // Kept in a named local because the case built below stores only a pointer into this text. The
  // string must stay alive and unmodified until expect_program returns. Taking c_str() from a
  // temporary in a statement of its own would leave that pointer dangling before the program is
  // run.
  const std::string source = chosen_with_show(c.source);
  // Fields are given by position in the order name, source, output, error, the same order as in
  // the table. Only the source is replaced; the name is passed on unchanged, and so are the
  // expected output and error. Mixing up output and error would make a row demand its printed text
  // as an uncaught error, so keep the order in step with ProgramCase.
  expect_program(ProgramCase{c.name, source.c_str(), c.output, c.error});
}

// Several results show when inputs are read. In zip_rows_taken_at_the_call the third row still
// holds 'c' although ys[2] was already 'z', and the six items taken by enumerate give 0, 2, 6, 3,
// 8 and 15 although xs was cleared at the first. In the function case, zip adds 1*3-0 and 2*4-1,
// and enumerate from 5 adds 5 and 6, giving 21. asyncio.run(5) under sorted gets the same refusal
// as a real coroutine, so the context is judged before the argument. map(func=abs) reports 0
// given, as only positional arguments are counted.
const ProgramCase kChosenCases[] = {
    // A dict changed after its iterator handed out the last entry ends the
    // loop; before that, the change is still an error.
    {"dict_changed_after_the_last_entry_ends_the_loop",
     "for name in ['keys', 'values', 'items', 'iter']:\n"
     "    d = {1: 1, 2: 2}\n"
     "    view = {'keys': d.keys(), 'values': d.values(), 'items': d.items(), 'iter': d}[name]\n"
     "    out = []\n"
     "    for x in view:\n"
     "        out.append(x)\n"
     "        if len(out) == 2:\n"
     "            d[3] = 3\n"
     "    out2 = []\n"
     "    for x in view:\n"
     "        out2.append(x)\n"
     "        if len(out2) == 3:\n"
     "            d.pop(1)\n"
     "    print(name, out, out2)\n"
     "d = {i: i for i in range(100)}\n"
     "n = 0\n"
     "for k in d:\n"
     "    n += 1\n"
     "    if k == 99:\n"
     "        d[100] = 0\n"
     "        d[101] = 0\n"
     "print(n, len(d))\n"
     "def early():\n"
     "    d = {1: 1, 2: 2}\n"
     "    for k in d:\n"
     "        d[k + 10] = 0\n"
     "show(early)\n"
     "it = iter({1: 1})\n"
     "print(next(it), next(it, 'end'))\n",
     "keys [1, 2] [1, 2, 3]\n"
     "values [1, 2] [1, 2, 3]\n"
     "items [(1, 1), (2, 2)] [(1, 1), (2, 2), (3, 3)]\n"
     "iter [1, 2] [1, 2, 3]\n"
     "100 102\n"
     "RuntimeError('dictionary changed size during iteration')\n"
     "1 end\n",
     ""},
    // A bound that is not None, a bool or a 64-bit int is refused when the
    // slice is built, for every kind that can be sliced.
    {"slice_bounds_beyond_64_bits",
     "for seq in [[1, 2, 3], (1, 2, 3), 'abc', b'abc', range(3)]:\n"
     "    show(lambda: seq[:2**70])\n"
     "    show(lambda: seq[::2**70])\n"
     "    show(lambda: seq[-2**70:])\n"
     "    print(seq[:2**62], seq[True:])\n"
     "show(lambda: slice(2**70))\n"
     "show(lambda: [1][1.0:])\n",
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "[1, 2, 3] [2, 3]\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "(1, 2, 3) (2, 3)\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "abc bc\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "b'abc' b'bc'\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "range(0, 3) range(1, 3)\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n"
     "TypeError('slice indices must be integers or None or have an __index__ method')\n",
     ""},
    // Arity and keyword errors come from each callable's descriptor.
    {"binding_errors_follow_the_descriptors",
     "from collections import deque\n"
     "from pathlib import Path\n"
     "q = deque([1, 2])\n"
     "show(lambda: deque([], 1, 2))\n"
     "show(lambda: deque([], 1, 2, 3))\n"
     "show(lambda: q.index(value=1))\n"
     "show(lambda: q.index())\n"
     "show(lambda: q.index(1, 0, 2, 3))\n"
     "show(lambda: q.rotate(n=1))\n"
     "show(lambda: q.rotate(1, 2))\n"
     "show(lambda: q.insert(0))\n"
     "show(lambda: q.insert(index=0, item=1))\n"
     "show(lambda: map(abs))\n"
     "show(lambda: map())\n"
     "show(lambda: map(func=abs))\n"
     "show(lambda: Path('a').mkdir(1, 2, 3, 4))\n"
     "show(lambda: Path('a').mkdir(mode=1, nope=2))\n"
     "show(lambda: Path('a').mkdir(1, mode=1))\n"
     "print(q.index(2, 0, 2), q.rotate(1), repr(q), q.insert(0, 9), q)\n",
     "TypeError('deque expected at most 2 arguments, got 3')\n"
     "TypeError('deque expected at most 2 arguments, got 4')\n"
     "TypeError('index() takes no keyword arguments')\n"
     "TypeError('index expected at least 1 argument, got 0')\n"
     "TypeError('index expected at most 3 arguments, got 4')\n"
     "TypeError('rotate() takes no keyword arguments')\n"
     "TypeError('rotate expected at most 1 argument, got 2')\n"
     "TypeError('insert expected 2 arguments, got 1')\n"
     "TypeError('insert() takes no keyword arguments')\n"
     "TypeError('map() takes at least 2 positional arguments (1 given)')\n"
     "TypeError('map() takes at least 2 positional arguments (0 given)')\n"
     "TypeError('map() takes at least 2 positional arguments (0 given)')\n"
     "TypeError('Path.mkdir() takes from 0 to 3 positional arguments but 4 were given')\n"
     "TypeError(\"Path.mkdir() got an unexpected keyword argument 'nope'\")\n"
     "TypeError(\"Path.mkdir() got multiple values for argument 'mode'\")\n"
     "1 None deque([2, 1]) None deque([9, 2, 1])\n",
     ""},
    // deque, dict, date, datetime, timedelta, file, re.Pattern and re.Match
    // attributes match by identifier: text built at run time never does.
    {"attributes_matched_by_identifier",
     "from collections import deque, defaultdict, namedtuple\n"
     "from datetime import date, datetime, timedelta\n"
     "import re\n"
     "def name(*parts):\n"
     "    return ''.join(parts)\n"
     "q = deque([], 3)\n"
     "print(getattr(q, 'maxlen'), q.maxlen, hasattr(q, name('max', 'len')))\n"
     "show(lambda: getattr(q, name('max', 'len')))\n"
     "show(lambda: setattr(q, name('max', 'len'), 1))\n"
     "show(lambda: setattr(q, 'maxlen', 1))\n"
     "dd = defaultdict(list)\n"
     "show(lambda: setattr(dd, name('default_', 'factory'), int))\n"
     "setattr(dd, 'default_factory', int)\n"
     "print(dd.default_factory, getattr(dd, 'default_factory'))\n"
     "show(lambda: getattr(dd, name('default_', 'factory')))\n"
     "show(lambda: getattr(date(2024, 1, 2), name('ye', 'ar')))\n"
     "show(lambda: getattr(datetime(2024, 1, 2, 3), name('ho', 'ur')))\n"
     "show(lambda: getattr(timedelta(1), name('da', 'ys')))\n"
     "p = re.compile('(a)')\n"
     "m = p.match('a')\n"
     "print(getattr(p, 'pattern'), getattr(m, 'string'))\n"
     "show(lambda: getattr(p, name('pat', 'tern')))\n"
     "show(lambda: getattr(m, name('str', 'ing')))\n"
     "P = namedtuple('P', 'x y')\n"
     "pt = P(1, 2)\n"
     "print(getattr(pt, name('x')), getattr(pt, '_fields'))\n"
     "show(lambda: getattr(pt, name('_fi', 'elds')))\n"
     "print(getattr(slice(1, 2), name('st', 'art')))\n",
     "3 3 False\n"
     "AttributeError(\"'collections.deque' object has no attribute 'maxlen'\")\n"
     "AttributeError(\"'collections.deque' object has no attribute 'maxlen' and no __dict__ for setting new "
     "attributes\")\n"
     "AttributeError(\"attribute 'maxlen' of 'collections.deque' objects is not writable\")\n"
     "AttributeError(\"'collections.defaultdict' object has no attribute 'default_factory' and no __dict__ for "
     "setting new attributes\")\n"
     "<class 'int'> <class 'int'>\n"
     "AttributeError(\"'collections.defaultdict' object has no attribute 'default_factory'\")\n"
     "AttributeError(\"'date' object has no attribute 'year'\")\n"
     "AttributeError(\"'datetime.datetime' object has no attribute 'hour'\")\n"
     "AttributeError(\"'timedelta' object has no attribute 'days'\")\n"
     "(a) a\n"
     "AttributeError(\"'re.Pattern' object has no attribute 'pattern'\")\n"
     "AttributeError(\"'re.Match' object has no attribute 'string'\")\n"
     "1 ('x', 'y')\n"
     "AttributeError(\"'P' object has no attribute '_fields'\")\n"
     "1\n",
     ""},
    // Attributes and methods that no type here serves.
    {"attributes_not_served",
     "import re\n"
     "m = re.match('(a)(b)?', 'ab')\n"
     "p = re.compile('(?P<n>a)')\n"
     "for obj, names in [(m, ['pos', 'endpos', 're', 'lastindex', 'lastgroup']), (p, ['groups', "
     "'groupindex'])]:\n"
     "    for n in names:\n"
     "        show(lambda: getattr(obj, n))\n"
     "show(lambda: range(5).count(1))\n"
     "show(lambda: range(5).index(1))\n",
     "AttributeError(\"'re.Match' object has no attribute 'pos'\")\n"
     "AttributeError(\"'re.Match' object has no attribute 'endpos'\")\n"
     "AttributeError(\"'re.Match' object has no attribute 're'\")\n"
     "AttributeError(\"'re.Match' object has no attribute 'lastindex'\")\n"
     "AttributeError(\"'re.Match' object has no attribute 'lastgroup'\")\n"
     "AttributeError(\"'re.Pattern' object has no attribute 'groups'\")\n"
     "AttributeError(\"'re.Pattern' object has no attribute 'groupindex'\")\n"
     "AttributeError(\"'range' object has no attribute 'count'\")\n"
     "AttributeError(\"'range' object has no attribute 'index'\")\n",
     ""},
    // A nested run of the loop under a native call cannot drive tasks.
    {"asyncio_run_inside_a_call_from_native_code",
     "import asyncio\n"
     "async def neg(x):\n"
     "    return -x\n"
     "def key(x):\n"
     "    return asyncio.run(neg(x))\n"
     "show(lambda: sorted([1, 3, 2], key=key))\n"
     "show(lambda: list(map(key, [1, 2])))\n"
     "show(lambda: sorted([1], key=lambda x: asyncio.run(5)))\n"
     "print(asyncio.run(neg(4)), [asyncio.run(neg(i)) for i in range(3)])\n",
     "NotImplementedError('sorted() key argument: awaiting a value is not yet supported in this context')\n"
     "NotImplementedError('map(): awaiting a value is not yet supported in this context')\n"
     "NotImplementedError('sorted() key argument: awaiting a value is not yet supported in this context')\n"
     "-4 [0, -1, -2]\n",
     ""},
    // zip and enumerate take their items at the call, also where a `for`
    // loop unpacks each row without a tuple: a body that changes the inputs
    // does not see its changes; break or an error mid-loop gives every row
    // back (the heap balance checks it).
    {"zip_rows_taken_at_the_call",
     "xs = [1, 2, 3]\nys = ['a', 'b', 'c']\nout = []\n"
     "for a, b in zip(xs, ys):\n    xs.append(a)\n    ys[2] = 'z'\n    out.append((a, b))\n"
     "for i, x in enumerate(xs):\n    if i == 0:\n        xs.clear()\n        xs.append(1)\n    out.append(i * x)\n"
     "print(out, xs)\n",
     "[(1, 'a'), (2, 'b'), (3, 'c'), 0, 2, 6, 3, 8, 15] [1]\n", ""},
    {"zip_rows_three_wide_and_enumerate_in_functions",
     "def f(a, b, c):\n    t = 0\n    for x, y, z in zip(a, b, c):\n        t += x * y - z\n"
     "    for i, s in enumerate([['p'], ['q']], 5):\n        s.append(i)\n        t += i\n    return t\n"
     "print(f([1, 2], (3, 4, 9), range(10)))\n",
     "21\n", ""},
    {"zip_rows_left_by_break_or_error_are_released",
     "rows = [[i] for i in range(40)]\n"
     "for a, b in zip(rows, rows):\n    if a[0] == 3:\n        break\n"
     "def g():\n    for i, r in enumerate(rows):\n        if i == 5:\n            raise KeyError(r[0])\n"
     "try:\n    g()\nexcept KeyError as e:\n    print(a, b, e)\n",
     "[3] [3] 5\n", ""},
    {"zip_rows_wider_than_the_target",
     "for a, b in zip([1], [2], [3]):\n    pass\n",
     "", "ValueError: too many values to unpack (expected 2, got 3)"},
    {"enumerate_rows_counter_past_64_bits",
     "for i, c in enumerate('ab', 2**63 - 1):\n    print(i, c)\n",
     "9223372036854775807 a\n9223372036854775808 b\n", ""},
};

// Each row becomes a test of its own, such as
// Programs/ChosenBehaviour.PrintsExactly/slice_bounds_beyond_64_bits, so one deliberate difference
// can be run or fail alone. The names must stay unique in the table and use only letters, digits
// and underscores, or gtest rejects them when the tests are registered. Changing one of these
// behaviours means changing its row's expected text along with it, since the rows pin exact
// wording and not just the kind of error.
INSTANTIATE_TEST_SUITE_P(Programs, ChosenBehaviour, ::testing::ValuesIn(kChosenCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace obrix::testing
