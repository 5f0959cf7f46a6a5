// The sort: stability with key and reverse, errors from keys and
// comparisons, NaN, the list's own guard, and the merge machinery on large
// and adversarial inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "obrix/src/types/list_tuple/sorting.hpp"
#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// Checks sorting at two levels. The first tests run whole programs through run_ok and compare the
// printed text exactly. The SortValues fixture then calls sort_positions and sort_values in a VM
// on values built here, where the result can be held against std::stable_sort or checked for lost
// items. The direct tests need a compiled program only because a VM is built on one.
TEST(Sort, ProgramCases) {
  struct Case {
    const char* source;
    const char* out;
  };
  // Each entry pairs a program with everything it prints, final newline included. Where a program
  // catches an error, the printed text also shows the state of the list afterwards.
  const Case cases[] = {
      // Stable with a key, ascending and descending.
      {"a = [(1, 'x'), (0, 'y'), (1, 'z'), (0, 'w')]\n"
       "a.sort(key=lambda p: p[0]); print(a)\n"
       "a.sort(key=lambda p: p[0], reverse=True); print(a)\n",
       "[(0, 'y'), (0, 'w'), (1, 'x'), (1, 'z')]\n[(1, 'x'), (1, 'z'), (0, 'y'), (0, 'w')]\n"},
      // Equal keys keep their order under reverse.
      {"a = ['bb', 'a', 'cc', 'd']\na.sort(key=len, reverse=True)\nprint(a)\n", "['bb', 'cc', 'a', 'd']\n"},
      // NaN compares equal to everything; CPython's exact arrangement.
      {"n = float('nan')\na = [3.5, n, 1.0, 2.0]\na.sort(); print(a)\na.sort(reverse=True); print(a)\n",
       "[3.5, nan, 1.0, 2.0]\n[2.0, 3.5, nan, 1.0]\n"},
      // reverse given as any truthy or falsy value, key None.
      {"for r in (1, 'x', 0, ''):\n    a = [1, 3, 2]; a.sort(reverse=r, key=None); print(a)\n",
       "[3, 2, 1]\n[3, 2, 1]\n[1, 2, 3]\n[1, 2, 3]\n"},
      // Tuples, strs, lists and mixed numbers.
      {"a = [(2, 'b'), (1, 'z'), (2, 'a'), (1,)]\na.sort(); print(a)\n"
       "b = ['é', 'z', 'a', 'Z', '']\nb.sort(); print(b)\n"
       "c = [[1, 2], [1], [0, 5], []]\nc.sort(); print(c)\n"
       "d = [2, 1.5, True, -1]\nd.sort(); print(d)\n",
       "[(1,), (1, 'z'), (2, 'a'), (2, 'b')]\n['', 'Z', 'a', 'z', 'é']\n[[], [0, 5], [1], [1, 2]]\n"
       "[-1, True, 1.5, 2]\n"},
      // The key sees an empty list while it runs; a non-callable key is
      // only noticed when there is an item to call it on.
      {"seen = []\nb = [3, 2, 1]\nb.sort(key=lambda x: (seen.append(len(b)), x)[1]); print(seen, b)\n"
       "[].sort(key=5)\ntry:\n    [1].sort(key=5)\nexcept TypeError as e:\n    print(e)\n",
       "[0, 0, 0] [1, 2, 3]\n'int' object is not callable\n"},
      // Incomparable items: the later item is the left operand; inside
      // tuples the items themselves are named.
      {"for a in ([1, 'a'], ['a', 1, 2], [(1, 'a'), (1, 2)]):\n"
       "    try:\n        a.sort()\n    except TypeError as e:\n        print(e, len(a))\n",
       "'<' not supported between instances of 'str' and 'int' 2\n"
       "'<' not supported between instances of 'int' and 'str' 3\n"
       "'<' not supported between instances of 'int' and 'str' 2\n"},
      // Binding errors.
      {"for f in (lambda: [].sort(1), lambda: [].sort(foo=1), lambda: [].sort(key=None, reverse=1, x=2)):\n"
       "    try:\n        f()\n    except TypeError as e:\n        print(e)\n",
       "sort expected at most 0 arguments, got 1\nsort() got an unexpected keyword argument 'foo'\n"
       "sort() got an unexpected keyword argument 'x'\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_ok(c.source), c.out) << c.source;
}

// The third call gets x = 1 and raises, so calls holds [5, 3, 1] and the key for 4 is not
// computed. The list must come back in its old order, not partly sorted or empty. 'boom' keeps its
// quotes since str of a KeyError is the repr of its key.
TEST(Sort, KeyRaisingOnThirdCallLeavesListUnchanged) {
  EXPECT_EQ(run_ok("calls = []\n"
                   "def bad(x):\n"
                   "    calls.append(x)\n"
                   "    if len(calls) == 3:\n"
                   "        raise KeyError('boom')\n"
                   "    return x\n"
                   "a = [5, 3, 1, 4]\n"
                   "try:\n"
                   "    a.sort(key=bad)\n"
                   "except KeyError as e:\n"
                   "    print(e, a, calls)\n"),
            "'boom' [5, 3, 1, 4] [5, 3, 1]\n");
}

// The key appends to the list while it is being sorted. The error comes after the sorting is done:
// the list holds its own items in order, and the appended one-item lists are gone.
TEST(Sort, KeyThatAppendsIsListModifiedDuringSort) {
  EXPECT_EQ(run_ok("x = [5, 4, 3]\n"
                   "def k(v):\n"
                   "    x.append([v])\n"
                   "    return v\n"
                   "try:\n"
                   "    x.sort(key=k)\n"
                   "except ValueError as e:\n"
                   "    print(e, x)\n"),
            "list modified during sort [3, 4, 5]\n");
}

// The generator is seeded in the program, so the data is the same on every run. ck weights each
// value by its position, so swapping two different values changes the sum. b prints original
// indexes, which exposes lost stability among its many equal keys; c joins a rising run, a falling
// run and random data, 3n items in total.
TEST(Sort, LargeInputsMatchTheReferenceOrder) {
  // Sizes around the minimum run length and the galloping thresholds, on
  // random, sorted, reversed and run-structured data.
  EXPECT_EQ(run_ok("seed = 7\n"
                   "def rnd():\n"
                   "    global seed\n"
                   "    seed = (seed * 1103515245 + 12345) % 2147483648\n"
                   "    return seed\n"
                   "def ck(z):\n"
                   "    t = 0\n"
                   "    i = 1\n"
                   "    for v in z:\n"
                   "        t += i * v\n"
                   "        i += 1\n"
                   "    return t\n"
                   "for n in (63, 64, 65, 1000, 4097):\n"
                   "    a = [rnd() % 40 for _ in range(n)]\n"
                   "    b = [(x, i) for i, x in enumerate(a)]\n"
                   "    b.sort(key=lambda p: p[0], reverse=True)\n"
                   "    c = list(range(n)) + list(range(n, 0, -1)) + a\n"
                   "    c.sort()\n"
                   "    print(n, ck([p[1] for p in b]), ck(c))\n"),
            "63 58424 670769\n64 67557 705579\n65 68102 736509\n1000 249121375 2347542321\n"
            "4097 17257081094 160694473321\n");
}

// Sorting straight through `sort_values` and `sort_positions`.
class SortValues : public ::testing::Test {
 protected:
  // The fixture keeps the program alive because the VMs in the tests are built on a reference to
  // it. The ASSERT ends the setup before a failed compilation is dereferenced.
  void SetUp() override {
    auto c = compile_program("pass\n", "t.py", {});
    ASSERT_TRUE(c.ok());
    program = std::make_unique<CompiledProgram>(std::move(*c));
  }
  std::unique_ptr<CompiledProgram> program;
  std::string out;
};

// Sorts the same keys in both directions, so sort_positions has to leave its input as it was.
TEST_F(SortValues, StableAgainstReferenceOnManyShapes) {
  Heap heap;
  PrintWriter w = PrintWriter::collect(out);
  VM vm(heap, *program, w);
  std::mt19937 rng(42);
  for (std::size_t n : {2u, 3u, 17u, 64u, 65u, 200u, 1000u, 5000u, 33333u}) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<Value> keys;
      for (std::size_t i = 0; i < n; ++i) {
        std::int64_t k;
        switch (shape) {
          case 0: k = static_cast<std::int64_t>(rng() % 50); break;          // many duplicates
          // Groups of seven equal keys: positions 0 to 6 get 0, 7 to 13 get 1.
          case 1: k = static_cast<std::int64_t>(i / 7); break;               // sorted with runs of equals
          // For n = 17 the keys begin 5, 5, 5, 4. A falling run with equal neighbours cannot
          // simply be turned round, as that would swap the equal ones.
          case 2: k = static_cast<std::int64_t>(n - i) / 3; break;           // descending with equals
          // Every hundredth key, beginning with the first, is random; the rest equal their index.
          default: k = static_cast<std::int64_t>((i % 100 == 0) ? rng() : i);  // nearly sorted
        }
        keys.push_back(Value::integer(k));
      }
      for (bool reverse : {false, true}) {
        auto order = sort_positions(keys, reverse, vm);
        ASSERT_TRUE(order.ok());
        // Begins as 0 to n-1, so the reference sorts positions and its result can be compared
        // directly.
        std::vector<std::uint32_t> expect(n);
        for (std::size_t i = 0; i < n; ++i) expect[i] = static_cast<std::uint32_t>(i);
        // For reverse the operands are exchanged instead of the result being reversed, which keeps
        // equal keys in their original order in both directions.
        std::stable_sort(expect.begin(), expect.end(), [&](std::uint32_t a, std::uint32_t b) {
          return reverse ? keys[b].i < keys[a].i : keys[a].i < keys[b].i;
        });
        ASSERT_EQ(*order, expect) << "n=" << n << " shape=" << shape << " reverse=" << reverse;
      }
    }
  }
}

// NaN gives no consistent order, so the resulting arrangement is not checked. What must hold is
// that the sort succeeds and that no item is lost or doubled.
TEST_F(SortValues, InconsistentOrderKeepsEveryItem) {
  Heap heap;
  PrintWriter w = PrintWriter::collect(out);
  VM vm(heap, *program, w);
  std::mt19937 rng(3);
  for (std::size_t n : {10u, 100u, 3000u, 20000u}) {
    std::vector<Value> items;
    std::vector<double> seen;
    for (std::size_t i = 0; i < n; ++i) {
      // About one item in five is NaN. The others get the fraction i/n added, which spreads out
      // values that share an integer part.
      double d = (rng() % 5 == 0) ? std::nan("") : static_cast<double>(rng() % 1000) + static_cast<double>(i) / n;
      items.push_back(Value::floating(d));
    }
    std::vector<Value> before = items;
    ASSERT_TRUE(sort_values(vm, items, nullptr, rng() % 2 == 0).ok());
    // Compares the raw 64-bit patterns, because NaN is not equal to itself. Sorting them makes the
    // comparison independent of order while still counting duplicates.
    auto bits = [](const std::vector<Value>& v) {
      std::vector<std::uint64_t> b;
      for (const Value& x : v) b.push_back(x.u);
      std::sort(b.begin(), b.end());
      return b;
    };
    EXPECT_EQ(bits(items), bits(before));
  }
}

TEST_F(SortValues, TimeLimitStopsTheSortWithEveryItemPresent) {
  HeapLimits limits;
  // A limit of zero is used up as soon as the segment runs, so the sort has to notice it on its
  // own; no program code is running here.
  limits.duration_limit = Duration{0, 0};
  Heap heap(limits);
  PrintWriter w = PrintWriter::collect(out);
  VM vm(heap, *program, w);
  heap.start_segment();
  std::vector<Value> items;
  // 7919 and 5000 share no factor, so the products visit each number from 0 to 4999 once, in
  // scrambled order: 0, 2919, 838 and so on.
  for (std::int64_t i = 0; i < 5000; ++i) items.push_back(Value::integer((i * 7919) % 5000));
  auto r = sort_values(vm, items, nullptr, false);
  heap.end_segment();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type(), ExcType::TimeoutError);
  std::vector<std::int64_t> got;
  for (const Value& v : items) got.push_back(v.i);
  std::sort(got.begin(), got.end());
  // With each number present once at the start, the sorted copy must hold i at index i. A lost or
  // duplicated item from the interrupted sort would shift this.
  for (std::int64_t i = 0; i < 5000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace obrix::testing
