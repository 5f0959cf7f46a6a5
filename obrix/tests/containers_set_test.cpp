// Set and frozenset methods: mutation, algebra keeping the receiver's kind, relations,
// unhashable elements named at any depth, argument shapes.
#include <gtest/gtest.h>

#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// Runs two scripts of set operations, each in its own VM, and compares all they print with a fixed
// text. frozenset_input supplies F8 and F12 as globals, so frozensets reach the scripts without a
// constructor call. The first script follows one set through its mutations; the second leaves its
// operands a and f unchanged and checks results, result types and refusals. The prelude's t turns
// an exception into one printed line, so later lines still run.
constexpr const char* kSetPrelude =
    "E = (TypeError, ValueError, IndexError, KeyError, AttributeError, OverflowError, RuntimeError, NotImplementedError)\n"
    "def t(f):\n"
    "    try:\n"
    "        print(f())\n"
    "    except E as e:\n"
    "        print(repr(e).partition('(')[0], e)\n";

TEST(SetMethods, Programs) {
  struct Case {
    // Python promises no set order, so the scripts print a set through sorted, or through list
    // once one element is left. The mix of ints and strings goes through str first, as the two
    // can't be ordered together.
    const char* source;
    const char* out;
  };
  // After s is cut to {1}, the updates add 5, 6, 7, 8, 'a' and 'b', which makes 7 elements. The
  // update with [[1], [2]] fails on its first item, so len stays 7, and clearing the copy c leaves
  // s at 7 too. For nested tuples the message names the outer tuple as the element and the inner
  // list as the cause.
  const Case cases[] = {
      {"s = set()\n"
       "s.add(3); s.add(1); s.add(2)\n"
       "print(len(s), 2 in s)\n"
       "s.discard(9); s.discard(2); print(sorted(s))\n"
       "t(lambda: s.remove(42))\n"
       "s.remove(3); print(list(s))\n"
       "s.update([5, 5, 6]); s.update({7}); s.update(F8); s.update('ab'); print(sorted([str(x) for x in s]))\n"
       "t(lambda: s.update([[1], [2]]))\n"
       "print(len(s))\n"
       "t(lambda: s.add([1]))\n"
       "t(lambda: s.add((1, [2])))\n"
       "t(lambda: s.add((1, (2, (3, [4])))))\n"
       "c = s.copy(); c.clear(); print(len(s), len(c))\n",
       "3 True\n"
       "[1, 3]\n"
       "KeyError 42\n"
       "[1]\n"
       "['1', '5', '6', '7', '8', 'a', 'b']\n"
       "TypeError cannot use 'list' as a set element (unhashable type: 'list')\n"
       "7\n"
       "TypeError cannot use 'list' as a set element (unhashable type: 'list')\n"
       "TypeError cannot use 'tuple' as a set element (unhashable type: 'list')\n"
       "TypeError cannot use 'tuple' as a set element (unhashable type: 'list')\n"
       "7 0\n"},
      {"a = {1, 2, 3}\n"
       "print(sorted(a.union([4], )), sorted(a.intersection({2, 3, 9})), sorted(a.difference([1])), sorted(a.symmetric_difference({3, 4})))\n"
       "print(a.issubset([1, 2, 3, 4]), a.issubset([1]), a.issuperset([1, 2]), a.issuperset([5]), a.isdisjoint([4]), a.isdisjoint([3]))\n"
       "print(set().issubset([]), a.issuperset([]), a.isdisjoint([]))\n"
       "f = F12\n"
       "g = f.union([3])\n"
       "print(type(g).__name__, sorted(g), type(a.union(f)).__name__, type(f.copy()).__name__, f.copy() == f)\n"
       "t(lambda: f.add(1))\n"
       "t(lambda: a.frob())\n"
       "t(lambda: a.union())\n"
       "t(lambda: a.union([1], [2]))\n"
       "t(lambda: a.add(1, x=2))\n"
       "t(lambda: a.union(5))\n"
       "t(lambda: a.pop(1))\n"
       "e = set()\n"
       "t(lambda: e.pop())\n",
       "[1, 2, 3, 4] [2, 3] [2, 3] [1, 2, 4]\n"
       "True False True False True False\n"
       "True True True\n"
       "frozenset [1, 2, 3] set frozenset True\n"
       "AttributeError 'frozenset' object has no attribute 'add'\n"
       "AttributeError 'set' object has no attribute 'frob'\n"
       "TypeError set.union() takes exactly one argument (0 given)\n"
       "TypeError set.union() takes exactly one argument (2 given)\n"
       "TypeError set.add() takes exactly one argument (1 given)\n"
       "TypeError 'int' object is not iterable\n"
       "TypeError set.pop() takes no arguments (1 given)\n"
       "KeyError 'pop from an empty set'\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run_ok(std::string(kSetPrelude) + c.source, {frozenset_input("F8", {8}), frozenset_input("F12", {1, 2})}), c.out) << c.source;
}

}  // namespace
}  // namespace obrix::testing
