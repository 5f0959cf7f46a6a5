// The run loop's tests joined to the instruction before them (`x is None`
// after a load, `x in (a, b)` before the display is made, `k in d` by the
// key's hash, isinstance without an argument list): the same answers as
// the general paths, and every heap value they pass over released once.
#include <gtest/gtest.h>

#include "obrix/tests/vm_fixture.hpp"

namespace obrix::testing {
namespace {

class VmJoinedTests : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(VmJoinedTests, AnswerAndReleaseLikeTheGeneralPath) { expect_program(GetParam()); }

const ProgramCase kJoinedCases[] = {
    {"is_none_of_heap_values",
     "class N:\n"
     "    def __init__(self, left):\n"
     "        self.left = left\n"
     "def f(v):\n"
     "    n = N(v)\n"
     "    c = 0\n"
     "    for i in range(50):\n"
     "        if n is not None and v is not None and n.left is not None:\n"
     "            c += 1\n"
     "        if [v] is None or N(v).left is None:\n"
     "            c += 100\n"
     "    return c, v is None, n.left is not None\n"
     "print([f(v) for v in (None, [1], 'a' * 50, N(None))])\n",
     "[(5000, True, False), (50, False, True), (50, False, True), (50, False, True)]\n", ""},
    {"in_display_of_heap_values",
     "words = [''.join(['ab', str(i % 4)]) for i in range(40)]\n"
     "k = ''.join(['ab', '2'])\n"
     "hits = 0\n"
     "for w in words:\n"
     "    if w in (k, 'ab1', [w][0] + 'x'):\n"
     "        hits += 1\n"
     "    if w not in [k, 7, None, 2.5]:\n"
     "        hits += 100\n"
     "class Q:\n"
     "    def __eq__(self, o):\n"
     "        return True\n"
     "print(hits, 'zz' in ('a', Q()), [1] in ([1],), 3 in (1.5, 3.0), (1, 2) in [(1, 2)])\n",
     "3020 True True True True\n", ""},
    {"key_in_by_hash",
     "keys = [''.join(['k', str(i)]) for i in range(30)]\n"
     "d = {k: i for i, k in enumerate(keys)}\n"
     "s, f = set(keys[::2]), frozenset(range(0, 30, 3))\n"
     "for k in keys[:10]:\n"
     "    d.pop(k)\n"
     "found = [(k in d, k in s, i in f, i not in d, 1.0 in f) for i, k in enumerate(keys)]\n"
     "print(sum(a + 2 * b + 4 * c + 8 * e + 16 * g for a, b, c, e, g in found))\n",
     "330\n", ""},
    {"dict_keys_added_at_sites",
     "d, c = {}, {}\n"
     "for i in range(300):\n"
     "    d[i] = [i]\n"
     "    d[''.join(['k', str(i)])] = 'v' * (i % 40)\n"
     "    c[i % 7] = c.get(i % 7, 0) + 1\n"
     "for i in range(0, 300, 2):\n"
     "    d.pop(i)\n"
     "for i in range(0, 300, 4):\n"
     "    d[i] = None\n"
     "print(len(d), len(c), d[8], d['k299'][:3])\n",
     "525 7 None vvv\n", ""},
    {"isinstance_without_argument_list",
     "class A:\n"
     "    pass\n"
     "vals = [A(), [1], 'x' * 30, (1,), 2]\n"
     "n = 0\n"
     "for i in range(100):\n"
     "    v = vals[i % 5]\n"
     "    if isinstance(v, A) or isinstance(v, (list, tuple)):\n"
     "        n += 1\n"
     "print(n)\n"
     "isinstance(1, [int])\n",
     "60\n", "TypeError: isinstance() arg 2 must be a type, a tuple of types, or a union"},
};

INSTANTIATE_TEST_SUITE_P(Programs, VmJoinedTests, ::testing::ValuesIn(kJoinedCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace obrix::testing

namespace obrix::testing {
namespace {

// Keys added at a subscript site grow the dict's storage under the memory
// limit as the general store does: the limit ends the run, uncaught.
TEST(VmJoinedTests, DictKeysAddedAtASiteCountAgainstTheMemoryLimit) {
  HeapLimits limits;
  limits.memory_limit = 4 << 20;
  const char* prog =
      "d = {}\n"
      "i = 0\n"
      "try:\n"
      "    while True:\n"
      "        d[i] = i\n"
      "        d[str(i)] = i\n"
      "        i += 1\n"
      "except MemoryError:\n"
      "    print('caught')\n";
  RunOutcome r = run_vm_program(prog, limits);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error.rfind("MemoryError: memory limit exceeded", 0), 0u) << r.traceback;
  EXPECT_TRUE(r.balanced);
}

}  // namespace
}  // namespace obrix::testing
