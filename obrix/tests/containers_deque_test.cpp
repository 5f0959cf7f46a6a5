// Deques: maxlen trimming, extending with itself, rotation, searches,
// insertion and removal, mutation during iteration, argument errors.
#include <gtest/gtest.h>

#include "obrix/src/types/collections/deque.hpp"
#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// Builds deques in C++, binds them to names in small Python programs and compares the printed text
// with what is expected. deque_input stores a recipe that runs against a given VM, and the Methods
// loop makes new inputs for each case, so one case cannot disturb another. Within a case, steps
// build on what earlier ones left behind. kErrors must come before those sources because their
// handlers name E; an exception outside that tuple would escape them.
constexpr const char* kErrors =
    "E = (TypeError, ValueError, IndexError, KeyError, AttributeError, OverflowError, RuntimeError)\n";

// An empty maxlen means no bound, while 0 is a real bound that keeps nothing: z stays [] after
// append, appendleft and extend.
Input deque_input(const char* name, std::vector<std::int64_t> items, std::optional<std::size_t> maxlen) {
  // The captures are copies because the lambda runs later, when a VM with a heap exists and the
  // arguments of deque_input are gone.
  return Input{name, [items, maxlen](VM& vm) {
                 std::vector<Value> v;
                 for (std::int64_t i : items) v.push_back(Value::integer(i));
                 return deque_from_values(vm.heap, std::move(v), maxlen);
               }};
}

// In the first case a full deque drops items from the end opposite the insertion: append(4) turns
// [1, 2, 3] into [2, 3, 4], then appendleft(0) gives [0, 2, 3]. Extending d with itself pushes 0,
// 2 and 3 through and ends where it began.
TEST(Deque, Methods) {
  // The second case pins how positions are normalised: rotate(10) on three items moves by 10 mod 3
  // = 1, insert(-10) and insert(10) clamp to the ends, and index(9, -1) starts at 5 - 1 = 4.
  struct Case {
    const char* source;
    const char* out;
  };
  // d = deque([1, 2, 3], maxlen=3), e = deque(), z = deque(maxlen=0), g and k = deque([1, 2]),
  // h = deque([1]), m = deque([1, 2], maxlen=5)
  const Case cases[] = {
      {"d.append(4); print(list(d))\n"
       "d.appendleft(0); print(list(d))\n"
       "try:\n"
       "    d.insert(0, 9)\n"
       "except E as x:\n"
       "    print(repr(x).partition('(')[0], x)\n"
       "d.extend(d); print(list(d), d.maxlen)\n"
       "d.extendleft([7, 8]); print(list(d))\n",
       "[2, 3, 4]\n"
       "[0, 2, 3]\n"
       "IndexError deque already at its maximum size\n"
       "[0, 2, 3] 3\n"
       "[8, 7, 0]\n"},
      {"e.extendleft([1, 2, 3]); print(list(e))\n"
       "e.rotate(); print(list(e))\n"
       "e.rotate(-1); print(list(e))\n"
       "e.rotate(10); print(list(e))\n"
       "for bad in (2 ** 70, 1.5):\n"
       "    try:\n"
       "        e.rotate(bad)\n"
       "    except E as x:\n"
       "        print(repr(x).partition('(')[0], x)\n"
       "e.extend([2, 9]); print(list(e), e.count(2), e.index(2), e.index(9, -1), e.index(2, True))\n"
       "for args in ((2, None), (2, 2 ** 70), (42,)):\n"
       "    try:\n"
       "        e.index(*args)\n"
       "    except E as x:\n"
       "        print(repr(x).partition('(')[0], x)\n"
       "e.remove(2); print(list(e))\n"
       "try:\n"
       "    e.remove(42)\n"
       "except E as x:\n"
       "    print(repr(x).partition('(')[0], x)\n"
       "e.insert(-10, 'a'); e.insert(10, 'z'); e.insert(2, 'm'); print(list(e))\n"
       "print(e.pop(), e.popleft(), list(e))\n"
       "f = e.copy(); e.reverse(); print(list(e), list(f))\n"
       "e.clear(); print(list(e))\n"
       "for m in (lambda: e.pop(), lambda: e.popleft()):\n"
       "    try:\n"
       "        m()\n"
       "    except E as x:\n"
       "        print(repr(x).partition('(')[0], x)\n",
       "[3, 2, 1]\n"
       "[1, 3, 2]\n"
       "[3, 2, 1]\n"
       "[1, 3, 2]\n"
       "OverflowError Python int too large to convert to C ssize_t\n"
       "TypeError 'float' object cannot be interpreted as an integer\n"
       "[1, 3, 2, 2, 9] 2 2 4 2\n"
       "TypeError slice indices must be integers or have an __index__ method\n"
       "ValueError deque.index(x): x not in deque\n"
       "ValueError deque.index(x): x not in deque\n"
       "[1, 3, 2, 9]\n"
       "ValueError deque.remove(x): x not in deque\n"
       "['a', 1, 'm', 3, 2, 9, 'z']\n"
       "z a [1, 'm', 3, 2, 9]\n"
       "[9, 2, 3, 'm', 1] [1, 'm', 3, 2, 9]\n"
       "[]\n"
       "IndexError pop from an empty deque\n"
       "IndexError pop from an empty deque\n"},
      {"z.append(1); z.appendleft(2); z.extend([3, 4]); print(list(z))\n"
       "it = iter(g)\n"
       "next(it)\n"
       "g.rotate(0)\n"
       "try:\n"
       "    next(it)\n"
       "except E as x:\n"
       "    print(repr(x).partition('(')[0], x)\n"
       "it = iter(h)\n"
       "h.rotate(5)\n"
       "print(list(it))\n"
       "try:\n"
       "    k.extend(iter(k))\n"
       "except E as x:\n"
       "    print(repr(x).partition('(')[0], x, list(k))\n"
       "for call in (lambda: k.append(), lambda: k.pop(1), lambda: k.insert(1), lambda: k.rotate(n=1), lambda: k.frob()):\n"
       "    try:\n"
       "        call()\n"
       "    except E as x:\n"
       "        print(repr(x).partition('(')[0], x)\n"
       "c = m.copy()\n"
       "print(c.maxlen, list(c))\n",
       "[]\n"
       "RuntimeError deque mutated during iteration\n"
       "[1]\n"
       "RuntimeError deque mutated during iteration [1, 2, 1]\n"
       "TypeError deque.append() takes exactly one argument (0 given)\n"
       "TypeError deque.pop() takes no arguments (1 given)\n"
       "TypeError insert expected 2 arguments, got 1\n"
       "TypeError rotate() takes no keyword arguments\n"
       "AttributeError 'collections.deque' object has no attribute 'frob'\n"
       "5 [1, 2]\n"},
  };
  for (const Case& c : cases) {
    // The third case depends on these sizes: rotate(0) on the two items of g invalidates a live
    // iterator, while rotate(5) on the single item of h does not. k.extend(iter(k)) appends 1
    // before the iterator notices the change, hence [1, 2, 1].
    std::string out = run_ok(std::string(kErrors) + c.source,
                             {deque_input("d", {1, 2, 3}, 3), deque_input("e", {}, std::nullopt), deque_input("z", {}, 0),
                              deque_input("g", {1, 2}, std::nullopt), deque_input("h", {1}, std::nullopt),
                              deque_input("k", {1, 2}, std::nullopt), deque_input("m", {1, 2}, 5)});
    EXPECT_EQ(out, c.out) << c.source;
  }
}

TEST(Deque, ExtendIsBoundedByTheMemoryLimit) {
  HeapLimits limits;
  limits.memory_limit = 2'000'000;
  RunResult r = run_with_inputs("d.extend(range(10 ** 6))\n", {deque_input("d", {}, std::nullopt)}, limits);
  // rfind from position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(r.error.rfind("MemoryError", 0), 0u) << r.error;
  // Bounded by maxlen, the same range is no threat.
  EXPECT_EQ(run_ok("d.extend(range(10 ** 5))\nprint(list(d))\n", {deque_input("d", {}, 2)}, limits), "[99998, 99999]\n");
}

}  // namespace
}  // namespace obrix::testing
