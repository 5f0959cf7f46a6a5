// List and tuple methods: arity errors, bounds, searches by identity then ==, extend with itself.
#include <gtest/gtest.h>

#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

constexpr const char* kListPrelude =
    "E = (TypeError, ValueError, IndexError, KeyError, AttributeError, OverflowError, RuntimeError)\n"
    "def t(f):\n"
    "    try:\n"
    "        print(f())\n"
    "    except E as e:\n"
    "        print(repr(e).partition('(')[0], e)\n";

TEST(ListMethods, Programs) {
  struct Case {
    const char* source;
    const char* out;
  };
  const Case cases[] = {
      {"a = [1, 2]\n"
       "t(lambda: a.append())\n"
       "t(lambda: a.append(1, 2))\n"
       "t(lambda: a.insert(1))\n"
       "t(lambda: a.pop(1, 2))\n"
       "t(lambda: a.index())\n"
       "t(lambda: a.index(1, 2, 3, 4))\n"
       "t(lambda: a.index(1, x=1))\n"
       "t(lambda: a.count())\n"
       "t(lambda: a.copy(1))\n"
       "t(lambda: a.frob())\n"
       "b = [1, 2, 3]\n"
       "b.insert(-100, 0); b.insert(100, 4); print(b)\n"
       "print(b.pop(), b.pop(0), b.pop(-1), b)\n"
       "t(lambda: [].pop())\n"
       "t(lambda: [1].pop(1))\n"
       "t(lambda: [1].pop(-2))\n"
       "t(lambda: [1].pop(2**70))\n"
       "t(lambda: [1].pop(1.5))\n"
       "c = [1, 2, 3]\n"
       "print(c.index(3, -1), c.index(2, 0, 2))\n"
       "t(lambda: c.index(1, 1))\n"
       "t(lambda: c.index(1, 5, 0))\n"
       "t(lambda: c.index(9))\n"
       "r = [1, 2, 1]; r.remove(1); print(r)\n"
       "t(lambda: r.remove(5))\n"
       "n = float('nan'); print([n, 1].count(n), [float('nan')].count(float('nan')))\n"
       "s = [1]; s.append(s); print(s.count(s), s.index(s))\n"
       "e = [1, 2]; e.extend(e); e.extend((3,)); e.extend(x * 2 for x in range(2)); e.extend('ab'); print(e)\n"
       "t(lambda: e.extend(5))\n"
       "g = [3, 1, 2]; g.reverse(); h = g.copy(); g.clear(); print(g, h, h is not g)\n"
       "class Eq:\n"
       "    def __eq__(self, o):\n"
       "        return o == 2\n"
       "print([1, 2, 3].index(Eq()), [2, 2, 5].count(Eq()))\n",
       "TypeError list.append() takes exactly one argument (0 given)\n"
       "TypeError list.append() takes exactly one argument (2 given)\n"
       "TypeError insert expected 2 arguments, got 1\n"
       "TypeError list.pop expected at most 1 argument, got 2\n"
       "TypeError list.index expected at least 1 argument, got 0\n"
       "TypeError list.index expected at most 3 arguments, got 4\n"
       "TypeError list.index() takes no keyword arguments\n"
       "TypeError list.count() takes exactly one argument (0 given)\n"
       "TypeError list.copy() takes no arguments (1 given)\n"
       "AttributeError 'list' object has no attribute 'frob'\n"
       "[0, 1, 2, 3, 4]\n"
       "4 0 3 [1, 2]\n"
       "IndexError pop from empty list\n"
       "IndexError pop index out of range\n"
       "IndexError pop index out of range\n"
       "OverflowError Python int too large to convert to C ssize_t\n"
       "TypeError 'float' object cannot be interpreted as an integer\n"
       "2 1\n"
       "ValueError list.index(x): x not in list\n"
       "ValueError list.index(x): x not in list\n"
       "ValueError list.index(x): x not in list\n"
       "[2, 1]\n"
       "ValueError list.remove(x): x not in list\n"
       "1 1\n"
       "1 1\n"
       "[1, 2, 1, 2, 3, 0, 2, 'a', 'b']\n"
       "TypeError 'int' object is not iterable\n"
       "[] [2, 1, 3] True\n"
       "1 2\n"},
      {"t = (1, 2, 3, 2)\n"
       "print(t.index(2), t.count(2), t.index(2, 2), t.index(3, -2, 3))\n"
       "for call in (lambda: t.index(9), lambda: t.index(1, 1), lambda: t.count(), lambda: t.count(1, 2), lambda: t.index(1, k=1), lambda: t.frob()):\n"
       "    try:\n"
       "        print(call())\n"
       "    except E as x:\n"
       "        print(repr(x).partition('(')[0], x)\n"
       "u = (1, [2])\n"
       "print(u.count([2]), u.index([2]))\n",
       "1 2 3 2\n"
       "ValueError tuple.index(x): x not in tuple\n"
       "ValueError tuple.index(x): x not in tuple\n"
       "TypeError tuple.count() takes exactly one argument (0 given)\n"
       "TypeError tuple.count() takes exactly one argument (2 given)\n"
       "TypeError tuple.index() takes no keyword arguments\n"
       "AttributeError 'tuple' object has no attribute 'frob'\n"
       "1 1\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run_ok(std::string(kListPrelude) + c.source, {}), c.out) << c.source;
}

}  // namespace
}  // namespace obrix::testing

namespace obrix::testing {
namespace {

// Lists grown from empty keep 8-byte items until one does not fit; a
// store, an insert or a sort turns them into full values. Every step keeps
// the items and the counts right (the run ends at the leak baseline).
TEST(ListForms, ItemsSurviveEveryChangeOfForm) {
  const std::string out = run_ok(
      "a = []\n"
      "for i in range(70):\n    a.append(i if i % 2 else str(i))\n"
      "a[3] = (1, 2, 3)\n"
      "a.append(2 ** 60)\n"
      "print(len(a), a[:4], a[-1], a[69], sum(x for x in a if type(x) is int))\n"
      "b = []\n"
      "for i in range(10):\n    b.append([i])\n"
      "b[0] = 0.5\n"
      "b.insert(1, 2 ** 61)\n"
      "b.append(b)\n"
      "print(b[:3], b[-1] is b, len(b[-2]))\n"
      "c = []\n"
      "for i in range(5):\n    c.append((i, 'x', None, i * 2))\n"
      "c.sort(reverse=True)\n"
      "print(c[0], [t[3] for t in c], c[1] == (3, 'x', None, 6), hash(c[2]) == hash((2, 'x', None, 4)))\n");
  EXPECT_EQ(out,
            "71 ['0', 1, '2', (1, 2, 3)] 1152921504606846976 69 1152921504606848198\n"
            "[0.5, 2305843009213693952, [1]] True 1\n"
            "(4, 'x', None, 8) [8, 6, 4, 2, 0] True True\n");
}

// A packed list's words live in small blocks up to 64 of them and in the
// general allocator past that: lists of every size across that line (and
// the block classes below it) built by append, by a comprehension and by
// extend, replaced, cleared, widened and sorted, many times over, keep
// their items (the run ends at the leak baseline).
TEST(ListForms, PackedBuffersAcrossTheSmallBlockLine) {
  const std::string out = run_ok(
      "total = 0\n"
      "for rep in range(3):\n"
      "    for n in (1, 2, 3, 4, 7, 8, 9, 31, 32, 33, 63, 64, 65, 66, 127, 128, 129, 300):\n"
      "        a = []\n"
      "        for i in range(n):\n            a.append(i)\n"
      "        b = [i * 2 for i in range(n) if i >= 0]\n"
      "        c = []\n"
      "        c.extend(a)\n"
      "        c.extend(b)\n"
      "        total += sum(a) + sum(b) + len(c) + c[-1]\n"
      "        if n % 2:\n            a.append(1.5)\n"
      "        a.sort(reverse=True)\n"
      "        b = b[:1]\n"
      "        b[0] = n\n"
      "        c.clear()\n"
      "        c.append(n)\n"
      "        total += int(a[0]) + b[0] + c[0] + len(a)\n"
      "print(total)\n");
  EXPECT_EQ(out, "736716\n");  // as CPython prints
}

// The heap counts a list grown from empty at full value size whatever
// form its items take, so the memory limit stops an endless append of ints
// (8-byte items) at the very count it stops one of floats (full values).
TEST(ListForms, TheMemoryLimitFallsWhereItAlwaysDid) {
  HeapLimits limits;
  limits.memory_limit = 3'000'000;
  limits.duration_limit = Duration{20, 0};
  std::string errors[2];
  const char* items[2] = {"1", "1.5"};
  for (int k = 0; k < 2; ++k)
    errors[k] = run_with_inputs(std::string("a = []\nwhile True:\n    a.append(") + items[k] + ")\n", {}, limits).error;
  EXPECT_EQ(errors[0].rfind("MemoryError: memory limit exceeded", 0), 0u) << errors[0];
  EXPECT_EQ(errors[0], errors[1]);
}

// Growth is counted against the memory limit before it happens: each of
// these grows one container without bound and must end in MemoryError,
// not in a run that eats the host's memory.
TEST(ContainerGrowth, StopsAtTheMemoryLimit) {
  const char* programs[] = {
      "a = []\nwhile True:\n    a.append(1)\n",
      "a = []\nwhile True:\n    a.insert(10 ** 9, 1)\n",
      "a = [1] * 64\nwhile True:\n    a.extend(a)\n",
      "a = []\na.extend(range(10 ** 7))\n",
      "s = set()\ni = 0\nwhile True:\n    s.add(i)\n    i += 1\n",
      "s = set()\ns.update(range(10 ** 7))\n",
      "d = {}\ni = 0\nwhile True:\n    d.setdefault(i, i)\n    i += 1\n",
      "d = {}\nd.update((i, i) for i in range(10 ** 7))\n",
      "d = dict.fromkeys(range(10 ** 7))\n",
  };
  HeapLimits limits;
  limits.memory_limit = 3'000'000;
  limits.duration_limit = Duration{20, 0};
  for (const char* p : programs) {
    RunResult r = run_with_inputs(p, {}, limits);
    EXPECT_EQ(r.error.rfind("MemoryError", 0), 0u) << p << " -> " << r.error;
  }
}

// Collecting an iterator counts the result's growth before it happens: the
// step function prints each power of two it reaches, and the buffer holding
// the last one, with the doubled buffer it was growing into, stays within
// 20% of the limit. The builtins that return lists, list.extend, the
// comprehensions and the dict and set builders all collect this way.
TEST(ContainerGrowth, CollectingAnIteratorStopsBeforeItsBufferPassesTheLimit) {
  const char* collectors[] = {
      "list(it())", "tuple(it())", "sorted(it())", "[*it()]", "map(abs, it())", "map(max, it(), it())",
      "filter(None, it())", "zip(it())", "enumerate(it())", "[].extend(it())", "[x for x in it()]",
      "set(it())", "{x for x in it()}", "{x: 1 for x in it()}", "dict(zip(it(), it()))",
  };
  HeapLimits limits;
  limits.memory_limit = 3'000'000;
  limits.duration_limit = Duration{10, 0};
  for (const char* c : collectors) {
    std::string p = std::string(
                        "def it():\n    seen = [0]\n    def step():\n        seen[0] += 1\n        n = seen[0]\n"
                        "        if n & (n - 1) == 0:\n            print(n)\n        return n\n"
                        "    return iter(step, -1)\nr = ") +
                    c + "\n";
    RunResult r = run_with_inputs(p, {}, limits);
    EXPECT_EQ(r.error.rfind("MemoryError: memory limit exceeded", 0), 0u) << c << " -> " << r.error;
    if (r.out.size() < 2) continue;
    std::size_t cut = r.out.rfind('\n', r.out.size() - 2);
    std::uint64_t last = std::stoull(r.out.substr(cut == std::string::npos ? 0 : cut + 1));
    EXPECT_LE(last * 3 * sizeof(Value), *limits.memory_limit * 12 / 10) << c << " reached " << last;
  }
  RunResult r = run_with_inputs("items = list(range(10 ** 12))\n", {}, limits);
  EXPECT_EQ(r.error.rfind("MemoryError: memory limit exceeded", 0), 0u) << r.error;
}

// `for x in xs` of a list or range into a local: the item goes straight
// into the local. Every reference it moves is given back, whether the loop
// ends, breaks, raises, or the list changes under it.
TEST(ListLoops, ItemsStoredIntoTheTargetAreAllReleased) {
  struct Case {
    const char* source;
    const char* out;
  };
  const Case cases[] = {
      {"def f(xs):\n"
       "    n = 0\n"
       "    for x in xs:\n"
       "        if len(xs) < 8: xs.append([x[0] + 10])\n"
       "        n += x[0]\n"
       "    return n, x\n"
       "print(f([[1], [2], [3]]))\n",
       "(85, [22])\n"},
      {"def f(xs):\n"
       "    for x in xs:\n"
       "        if x == 'b': break\n"
       "    return x\n"
       "print(f([str(i) for i in range(3)] + ['b', 'c']))\n",
       "b\n"},
      {"def f(xs):\n"
       "    x = 'held'\n"
       "    try:\n"
       "        for x in xs:\n"
       "            x.append(1)\n"
       "    except AttributeError:\n"
       "        return x\n"
       "print(f([[0], {1: 2}, [3]]))\n",
       "{1: 2}\n"},
      {"def f(n):\n"
       "    out = []\n"
       "    for i in range(n):\n"
       "        for j in range(i):\n"
       "            out.append((i, j))\n"
       "    return out, i\n"
       "print(f(3))\n",
       "([(1, 0), (2, 0), (2, 1)], 2)\n"},
      // pop(i) taken at the call site: a work queue fed while it drains,
      // indexes from either end of lists of numbers and of heap values.
      {"def f():\n"
       "    q, out = [[0]], []\n"
       "    while q:\n"
       "        x = q.pop(0)\n"
       "        out.append(x[0])\n"
       "        if x[0] < 5: q.append([x[0] + 1]); q.append([x[0] + 10])\n"
       "    n, s = list(range(8)), [str(i) for i in range(5)]\n"
       "    return len(out), sum(out), n.pop(0), n.pop(-1), n.pop(2), n.pop(-3), n, s.pop(1), s.pop(-1), s\n"
       "print(f())\n",
       "(11, 75, 0, 7, 3, 4, [1, 2, 5, 6], '1', '4', ['0', '2', '3'])\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_ok(c.source), c.out) << c.source;
}

}  // namespace
}  // namespace obrix::testing
