// Constructors reached from running programs: both call paths (a type
// value called, and the compiler's direct constructor instruction), user
// code running inside a constructor, and errors caught by the program,
// each with the heap back at its baseline afterwards.
#include "obrix/tests/constructors_fixture.hpp"

namespace obrix::testing {
namespace {

// One program with the exact text it must print, final newline included. `name` becomes part of
// the test's name, so it must be unique and use only characters valid in an identifier.
struct ProgramCase {
  const char* name;
  const char* source;
  const char* output;
};

class CtorProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(CtorProgramTest, RunsAndBalances) {
  const ProgramCase& c = GetParam();
  CtorRun r = run_ctor_program(c.source);
  // `balanced` starts out true and stays so when compilation fails, so the empty error is what
  // proves that the program ran.
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, c.output);
  EXPECT_TRUE(r.balanced);
}

// Expected values follow from the sources. `step` returns 1, 2, 3, 4, and the 4 matches the
// sentinel, so it ends the list without joining it. K(1) and K(11) agree modulo 10 and merge,
// leaving two entries and counts of 2 and 1. The text of a KeyError is the repr of its key, hence
// the inner quotes, once for each of the five constructors. In the dates, 36 hours is one day plus
// 43200 seconds, and a zero offset yields the same timezone object each time.
const ProgramCase kCases[] = {
    {"CallableIteratorStopsAtSentinel",
     "n = [0]\n"
     "def step():\n"
     "    n[0] += 1\n"
     "    return n[0]\n"
     "print(list(iter(step, 4)))\n",
     "[1, 2, 3]\n"},
    {"TypeValueCalledThroughName",
     "t = int\n"
     "c = dict\n"
     "print(t('0x_ff', 0), t('0_0', 0), c([(1, 2)], a=3))\n",
     "255 0 {1: 2, 'a': 3}\n"},
    {"UserEqualityAndHashInSetDictAndCounter",
     "class K:\n"
     "    def __init__(self, v):\n"
     "        self.v = v\n"
     "    def __eq__(self, o):\n"
     "        return self.v % 10 == o.v % 10\n"
     "    def __hash__(self):\n"
     "        return self.v % 10\n"
     "ks = [K(1), K(11), K(2)]\n"
     "print(len(set(ks)), len(frozenset(ks)), len(dict([(k, 0) for k in ks])))\n"
     "from collections import Counter\n"
     "print(sorted(Counter(ks).values()))\n",
     "2 2 2\n[1, 2]\n"},
    {"UserIteratorFeedsConstructors",
     "Stop = StopIteration\n"
     "class R:\n"
     "    def __init__(self):\n"
     "        self.i = 0\n"
     "    def __iter__(self):\n"
     "        return self\n"
     "    def __next__(self):\n"
     "        self.i += 1\n"
     "        if self.i > 3:\n"
     "            raise Stop\n"
     "        return ('k' + str(self.i), self.i)\n"
     "print(dict(R()), len(list(R())), len(tuple(R())))\n",
     "{'k1': 1, 'k2': 2, 'k3': 3} 3 3\n"},
    {"ErrorsInsideConstructorsAreCatchable",
     "class Bad:\n"
     "    def __iter__(self):\n"
     "        return self\n"
     "    def __next__(self):\n"
     "        raise KeyError('boom')\n"
     "out = []\n"
     "for make in (list, tuple, set, frozenset, dict):\n"
     "    try:\n"
     "        make(Bad())\n"
     "    except KeyError as e:\n"
     "        out.append(str(e))\n"
     "try:\n"
     "    dict([(1, 2), [3]])\n"
     "except TypeError as e:\n"
     "    out.append(str(e))\n"
     "try:\n"
     "    int('12x')\n"
     "except ValueError as e:\n"
     "    out.append(str(e))\n"
     "print(out)\n",
     "[\"'boom'\", \"'boom'\", \"'boom'\", \"'boom'\", \"'boom'\", 'dictionary update sequence element has length 1; 2 "
     "is required', \"invalid literal for int() with base 10: '12x'\"]\n"},
    {"DatesFromModule",
     "from datetime import date, datetime, timedelta, timezone\n"
     "d = date(2024, 2, 29)\n"
     "t = timezone(timedelta(0))\n"
     "print(d == date(2024, 2, 29), d < date(2024, 3, 1), t is timezone(timedelta(seconds=0)))\n"
     "print(timedelta(hours=36) == timedelta(days=1, seconds=43200))\n",
     "True True True\nTrue\n"},
};

// The generator replaces the default numeric suffix with the case name, so a failure says which
// program broke.
INSTANTIATE_TEST_SUITE_P(Programs, CtorProgramTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

TEST(CtorProgram, UncaughtConstructorErrorEndsTheRunBalanced) {
  // `x` is still bound when the error ends the run, so the balance check also covers releasing the
  // module's variables.
  CtorRun r = run_ctor_program("x = [1, 2]\nprint(bytes(x))\n");
  EXPECT_EQ(r.error, "TypeError: cannot convert 'list' object to bytes");
  EXPECT_TRUE(r.balanced);
  // 2**70 does not fit a signed 64-bit size, so the deque fails on its length limit.
  r = run_ctor_program("from collections import deque\nq = deque([1], 2**70)\n");
  EXPECT_EQ(r.error, "OverflowError: Python int too large to convert to C ssize_t");
  EXPECT_TRUE(r.balanced);
}

TEST(CtorProgram, MemoryLimitHoldsForSizedResults) {
  HeapLimits limits;
  // 1 << 20 is 1048576, the limit quoted in the message below; the program asks for 10**9 bytes.
  limits.memory_limit = 1 << 20;
  CtorRun r = run_ctor_program("try:\n    b = bytes(10**9)\nexcept MemoryError:\n    print('caught')\n", limits);
  // Nothing is printed: the program's own `except MemoryError` does not catch a breach of the
  // limit, which ends the run instead.
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, "MemoryError: memory limit exceeded: 1000000000 bytes > 1048576 bytes");
  EXPECT_TRUE(r.balanced);
}

}  // namespace
}  // namespace obrix::testing
