// Small tuples made in their slot, freed without the payload walk, stepped
// by `for` loops and used as dict and set keys: programs run with the
// heap's live count back at its baseline, and tuple displays refused by the
// memory limit part way through a loop leave nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

TEST(SmallTuplePrograms, KeysLoopsAndReleasesBalance) {
  struct Case {
    const char* source;
    const char* out;
  };
  // Outputs as CPython prints them.
  const Case cases[] = {
      // Displays of every in-slot width holding references, dropped and
      // kept; a tuple holding the last reference to a list and a str.
      {"keep = []\n"
       "for i in range(300):\n"
       "    t1 = ([i],)\n"
       "    t2 = (str(i) * 3, [i])\n"
       "    t3 = (i, 'x' * (i % 40), (i, i))\n"
       "    t4 = (t1, t2, t3, None)\n"
       "    t5 = (1, 2, 3, 4, [i])\n"
       "    if i % 100 == 0:\n"
       "        keep.append(t4)\n"
       "print(len(keep), keep[1][1][0], keep[2][2][2], t5[-1])\n",
       "3 100100100 (200, 200) [299]\n"},
      // Int tuples as keys (get, store, pop, in), equal keys of other
      // kinds, and == between them.
      {"d = {}\n"
       "for x in range(40):\n"
       "    for y in range(40):\n"
       "        d[(x, y)] = d.get((y, x), 0) + 1\n"
       "d[(1.0, 2)] = 'f'\n"
       "s = {(x, -x) for x in range(50)}\n"
       "print(len(d), d[(1, 2)], d.pop((3, 4)), (3, 4) in d, (-1, 1) in s, (2, -2) in s, (1, 2, 3) in s)\n"
       "print(sum(1 for k in d if k == (5, 6)), (1, 2) == (1.0, 2), (1, 2) == (1, 2, 0))\n",
       "1600 f 1 False False True False\n"
       "1 True False\n"},
      // Loops over tuples: unpacked, broken out of, resumed by iter(),
      // over a namedtuple, and over a tuple the loop alone holds.
      {"from collections import namedtuple\n"
       "P = namedtuple('P', 'x y')\n"
       "tot = 0\n"
       "for i in range(200):\n"
       "    for a, b in ((i, 1), (i, [2]), (str(i), 3)):\n"
       "        tot += b if isinstance(b, int) else len(b)\n"
       "    for c in (i, [i], P(i, i)):\n"
       "        if isinstance(c, list):\n"
       "            break\n"
       "it = iter((1, [2], 'three'))\n"
       "first = next(it)\n"
       "print(tot, first, list(it), [v for v in P(7, 8)], [v for v in tuple([[1], [2]])])\n",
       "1000 1 [[2], 'three'] [7, 8] [[1], [2]]\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_ok(c.source), c.out) << c.source;
}

TEST(SmallTuplePrograms, DisplaysRefusedByTheMemoryLimitLeaveNothing) {
  HeapLimits limits;
  limits.memory_limit = 400000;
  RunResult r = run_with_inputs(
      "keep = []\n"
      "while True:\n"
      "    keep.append(((len(keep), [0]), (1, 2, 3), ('a', keep)))\n",
      {}, limits);
  EXPECT_EQ(r.error.rfind("MemoryError", 0), 0u) << r.error;
}

}  // namespace
}  // namespace obrix::testing
