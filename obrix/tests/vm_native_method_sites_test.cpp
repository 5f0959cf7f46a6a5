// Built-in methods called at a call site straight on their receiver
// (`seen.add(x)`, `xs.append(v)`, `d.get(k)`): one site meeting receivers
// of changing types, argument counts the routine does not take, keywords,
// routines that raise, and set removals anywhere in a set. Each program
// runs end to end with the heap back to its baseline.
#include <gtest/gtest.h>

#include "obrix/tests/vm_fixture.hpp"

namespace obrix::testing {
namespace {

// Feeds Python programs that call built-in methods to expect_program, one table row per test, and
// checks the printed text, a clean finish and the heap's live count. The programs catch the
// exceptions they provoke and print them as text, so messages and results are compared together in
// the output column. Where a receiver has to change type at a single site, the call sits in a
// small function such as f or g, and every receiver passes through that same instruction. Rows
// share nothing, since each run has its own heap.
class NativeMethodSites : public ::testing::TestWithParam<ProgramCase> {};

// Every row here has an empty error column, so an exception that escapes the program's own try
// blocks fails the test, and the failure message carries the traceback. The heap check matters
// most for calls that raise: the receiver, the arguments and any partly built result must be
// released on that path too, or the live count stays above its baseline after the machine is gone.
TEST_P(NativeMethodSites, Runs) { expect_program(GetParam()); }

// In RemovalsAnywhereKeepTheRest, 200 values lose 67 multiples of 3, then 27 of the 40 discards
// find their value and the other 13 do nothing, which leaves 106; popping down to 40 takes 66
// pops, the n printed. RoutinesThatRaise ends with a length of 0 because the failed adds must
// leave nothing in the set, while fresh but equal K objects still remove the first two. In
// AsciiCharInStrsOfEveryLength v is t with a '!' added and sliced off, so '!' must be absent on
// every row. TextSearchesReleaseWhatTheyRaiseOn makes 8 calls in each of 300 passes, hence 2400
// results, and type(x) is int keeps True and False out of the sum.
const ProgramCase kNativeSiteCases[] = {
    {"ReceiverTypeChangesAtOneSite",
     "class M:\n"
     "    def add(self, x):\n"
     "        return ['m', x]\n"
     "def f(o, x):\n"
     "    return o.add(x)\n"
     "s = set()\n"
     "r = [f(s, [1, 2][0]), f(M(), [3]), f(s, 'k' * 3), f(s, (1, 'x'))]\n"
     "try:\n"
     "    f([1], 2)\n"
     "except AttributeError as e:\n"
     "    r.append(str(e))\n"
     "try:\n"
     "    f(frozenset(), 2)\n"
     "except AttributeError as e:\n"
     "    r.append(str(e))\n"
     "print(r, len(s), sorted(map(str, s)))\n",
     "[None, ['m', [3]], None, None, \"'list' object has no attribute 'add'\", "
     "\"'frozenset' object has no attribute 'add'\"] 3 [\"(1, 'x')\", '1', 'kkk']\n",
     ""},
    {"ListThenSetThenDictThenStr",
     "def g(o, *a):\n"
     "    return o.pop(*a)\n"
     "out = []\n"
     "for o in ([[7], 8], {9}, {1: 'one'}, 'str'):\n"
     "    try:\n"
     "        out.append(g(o) if not isinstance(o, dict) else g(o, 1))\n"
     "    except AttributeError as e:\n"
     "        out.append(str(e))\n"
     "print(out)\n",
     "[8, 9, 'one', \"'str' object has no attribute 'pop'\"]\n", ""},
    {"WrongCountsAndKeywords",
     "s, xs, d = {1}, [[1]], {'a': [1]}\n"
     "out = []\n"
     "for call in (lambda: s.add(), lambda: s.add(1, 2), lambda: s.remove(), lambda: xs.append(),\n"
     "             lambda: d.get(), lambda: d.get(1, 2, 3), lambda: d.get('a', default=0),\n"
     "             lambda: xs.pop(index=0), lambda: [].pop(), lambda: {}.pop('k')):\n"
     "    try:\n"
     "        out.append(call())\n"
     "    except (TypeError, IndexError, KeyError) as e:\n"
     "        out.append(str(type(e))[8:-2] + ': ' + str(e))\n"
     "print(out)\n"
     "print(s, xs, d)\n",
     "['TypeError: set.add() takes exactly one argument (0 given)', "
     "'TypeError: set.add() takes exactly one argument (2 given)', "
     "'TypeError: set.remove() takes exactly one argument (0 given)', "
     "'TypeError: list.append() takes exactly one argument (0 given)', "
     "'TypeError: get expected at least 1 argument, got 0', "
     "'TypeError: get expected at most 2 arguments, got 3', "
     "'TypeError: dict.get() takes no keyword arguments', "
     "'TypeError: list.pop() takes no keyword arguments', "
     "'IndexError: pop from empty list', \"KeyError: 'k'\"]\n"
     "{1} [[1]] {'a': [1]}\n",
     ""},
    {"RoutinesThatRaise",
     "class K:\n"
     "    def __init__(self, k, boom=False):\n"
     "        self.k = k\n"
     "        self.boom = boom\n"
     "    def __hash__(self):\n"
     "        if self.boom:\n"
     "            raise ValueError('no hash ' + str(self.k))\n"
     "        return hash(self.k)\n"
     "    def __eq__(self, o):\n"
     "        return isinstance(o, K) and o.k == self.k\n"
     "s = {K(1), K(2)}\n"
     "errs = []\n"
     "for step in range(6):\n"
     "    try:\n"
     "        if step % 3 == 0:\n"
     "            s.add(K([step], True))\n"
     "        elif step % 3 == 1:\n"
     "            s.remove(K(step + 10))\n"
     "        else:\n"
     "            s.add([step])\n"
     "    except (ValueError, KeyError, TypeError) as e:\n"
     "        errs.append(str(type(e))[8:-2])\n"
     "s.remove(K(1))\n"
     "s.discard(K(2))\n"
     "print(errs, len(s))\n",
     "['ValueError', 'KeyError', 'TypeError', 'ValueError', 'KeyError', 'TypeError'] 0\n", ""},
    {"RemovalsAnywhereKeepTheRest",
     "s = set(range(200))\n"
     "xs = [str(i) * 2 for i in range(50)]\n"
     "t = set(xs)\n"
     "for i in range(0, 200, 3):\n"
     "    s.remove(i)\n"
     "for i in range(199, 0, -5):\n"
     "    s.discard(i)\n"
     "for x in xs[::2]:\n"
     "    t.remove(x)\n"
     "n = 0\n"
     "while len(s) > 40:\n"
     "    n += s.pop() in range(200)\n"
     "print(len(s), n, sum(1 for i in range(200) if i in s), all(x in s for x in list(s)))\n"
     "print(len(t), sorted(t)[:3], all((x in t) == (k % 2 == 1) for k, x in enumerate(xs)))\n",
     "40 66 40 True\n25 ['11', '1111', '1313'] True\n", ""},
    {"AsciiCharInStrsOfEveryLength",
     "texts = ['', 'a', 'ab' * 8, 'x' * 15 + 'q', 'y' * 17, 'z' * 300 + 'q', '\u00e9\u00e8q', '\u00e9' * 20]\n"
     "out = []\n"
     "for t in texts:\n"
     "    v = (t + '!')[:-1]\n"
     "    out.append([c in t for c in 'aqy'] + [c in v for c in 'bq!'] + ['\u00e9' in v, '' in v])\n"
     "print(out)\n",
     "[[False, False, False, False, False, False, False, True], [True, False, False, False, False, False, False, True], [True, False, False, True, False, False, False, True], [False, True, False, False, True, False, False, True], [False, False, True, False, False, False, False, True], [False, True, False, False, True, False, False, True], [False, True, False, False, True, False, True, True], [False, False, False, False, False, False, True, True]]\n",
     ""},
    // The searches of str and bytes at their sites: heap receivers past
    // the positions memo's thresholds, heap needles and big-int bounds,
    // and every way the routines raise, in a loop.
    {"TextSearchesReleaseWhatTheyRaiseOn",
     "t = 'ab' * 9000 + '\u00e9\u2713' + 'ab' * 9000\n"
     "w = t.encode()\n"
     "k = 'b' + 'a' * 1\n"
     "out = []\n"
     "for i in range(300):\n"
     "    for call in (lambda: t.find(k, i), lambda: t.rindex(k + 'z', 0, i), lambda: t.count(k, i, 2**64),\n"
     "                 lambda: w.index(k.encode(), -i), lambda: w.rfind(k, i), lambda: t.endswith(k, 1.5, i),\n"
     "                 lambda: w.startswith((k.encode(), 1), i), lambda: t.startswith(('x', k), i + 1, -i)):\n"
     "        try:\n"
     "            out.append(call())\n"
     "        except (ValueError, TypeError) as e:\n"
     "            out.append(str(e))\n"
     "print(len(out), out[:8], out[-8:])\n"
     "print(sum(x for x in out if type(x) is int), len(set(x for x in out if type(x) is str)))\n",
     "2400 [1, 'substring not found', 'integer too large', 1, \"a bytes-like object is required, not 'str'\", "
     "'slice indices must be integers or None or have an __index__ method', "
     "'startswith first arg must be bytes or a tuple of bytes, not tuple containing int at index 1', False] "
     "[299, 'substring not found', 'integer too large', 35706, \"a bytes-like object is required, not 'str'\", "
     "'slice indices must be integers or None or have an __index__ method', "
     "'startswith first arg must be bytes or a tuple of bytes, not tuple containing int at index 1', False]\n"
     "10693787 6\n",
     ""},
};

// A row added to the table becomes a test without any change here, named by its first column, as
// in Calls/NativeMethodSites.Runs/RoutinesThatRaise. The name has to be unique within the table
// and free of spaces and punctuation, because GoogleTest checks it when the tests are registered.
// The std::string is needed since the row holds a plain char pointer and the generator must return
// a string.
INSTANTIATE_TEST_SUITE_P(Calls, NativeMethodSites, ::testing::ValuesIn(kNativeSiteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace obrix::testing
