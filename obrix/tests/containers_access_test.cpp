// Reaching containers from outside their method calls: range's index,
// count and fields, deque subscription, list slice copies, and container
// methods refused as values.
#include <gtest/gtest.h>

#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

struct Case {
  const char* source;
  const char* out;
};

constexpr const char* kAccessPrelude =
    "from collections import deque, defaultdict, Counter\n"
    "E = (TypeError, ValueError, IndexError, KeyError, AttributeError, OverflowError)\n"
    "def show(f):\n"
    "    try:\n"
    "        print(repr(f()))\n"
    "    except E as x:\n"
    "        print(repr(x).partition('(')[0], x)\n";

void run_cases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(run_ok(std::string(kAccessPrelude) + c->source), c->out) << c->source;
}

// A range has no methods and no fields: every name is a missing attribute.
TEST(ContainerAccess, RangeHasNoMethodsNorFields) {
  const Case cases[] = {
      {"r = range(3, 30, 4)\n"
       "show(lambda: r.start)\n"
       "show(lambda: r.index(11))\n"
       "show(lambda: r.count(15))\n"
       "show(lambda: r.count())\n"
       "show(lambda: r.nothing())\n"
       "print(11 in r, list(r).index(11))\n",
       "AttributeError 'range' object has no attribute 'start'\n"
       "AttributeError 'range' object has no attribute 'index'\n"
       "AttributeError 'range' object has no attribute 'count'\n"
       "AttributeError 'range' object has no attribute 'count'\n"
       "AttributeError 'range' object has no attribute 'nothing'\n"
       "True 2\n"},
  };
  run_cases(std::begin(cases), std::end(cases));
}

TEST(ContainerAccess, DequeSubscription) {
  const Case cases[] = {
      {"d = deque([1, 2, 3])\n"
       "d.appendleft(0)\n"
       "print(d[0], d[-1], d[True], d[2])\n"
       "d[1] = 'x'\n"
       "d[-1] = [9]\n"
       "print(d)\n"
       "show(lambda: d[4])\n"
       "show(lambda: d[-5])\n"
       "show(lambda: d['a'])\n"
       "show(lambda: d[1:2])\n"
       "show(lambda: d[2 ** 70])\n"
       "def put():\n"
       "    d[7] = 1\n"
       "show(put)\n"
       "it = iter(d)\n"
       "next(it)\n"
       "d[0] = 5\n"
       "print(next(it), list(d))\n",
       "0 3 1 2\n"
       "deque([0, 'x', 2, [9]])\n"
       "IndexError deque index out of range\n"
       "IndexError deque index out of range\n"
       "TypeError sequence index must be integer, not 'str'\n"
       "TypeError sequence index must be integer, not 'slice'\n"
       "IndexError cannot fit 'int' into an index-sized integer\n"
       "IndexError deque index out of range\n"
       "x [5, 'x', 2, [9]]\n"},
  };
  run_cases(std::begin(cases), std::end(cases));
}

// A wrong key type names the container and the key; list stores keep their
// own wording.
TEST(ContainerAccess, SequenceIndexKeyTypes) {
  const Case cases[] = {
      {"show(lambda: 'abc'[None])\n"
       "show(lambda: b'abc'[1.5])\n"
       "show(lambda: [1][None])\n"
       "show(lambda: (1,)['a'])\n"
       "show(lambda: range(3)[1.0])\n"
       "show(lambda: 'abc'[5])\n"
       "show(lambda: 'abc'[True])\n"
       "def put():\n"
       "    items = [1]\n"
       "    items['k'] = 2\n"
       "show(put)\n",
       "TypeError str indices must be integers, not 'NoneType'\n"
       "TypeError bytes indices must be integers, not 'float'\n"
       "TypeError list indices must be integers, not 'NoneType'\n"
       "TypeError tuple indices must be integers, not 'str'\n"
       "TypeError range indices must be integers, not 'float'\n"
       "IndexError string index out of range\n"
       "'b'\n"
       "TypeError list indices must be integers or slices, not str\n"},
  };
  run_cases(std::begin(cases), std::end(cases));
}

// `xs[a:b]` copies of lists in every item form (wide with references,
// small ints, empty), bounds past either end, negative steps, copies past
// one batch of items, a list holding itself, repeated in a loop: the
// copies are independent and every count given back.
TEST(ContainerAccess, ListSliceCopies) {
  const Case cases[] = {
      {"xs = [1, 'a', None, [2], (3,), 2.5, -7, 'bc']\n"
       "out = []\n"
       "for k in range(300):\n"
       "    ys = xs[:]\n"
       "    ys[3].append(k) if k == 299 else None\n"
       "    ys[0] = k\n"
       "    out = [ys[0], xs[0], xs[2:6], xs[-3:100], xs[-100:2], xs[5:2], xs[::-1][:3], xs[6:1:-2], [][:], [][1:5]]\n"
       "print(out, xs)\n"
       "nums = [i * 3 for i in range(10)]\n"
       "zeros = [0] * 6\n"
       "print(nums[:], nums[2:-2], nums[8:20], zeros[1:], list(range(5))[1:3])\n"
       "big = [str(i) for i in range(5000)]\n"
       "c = big[:]\n"
       "d = big[10:4200]\n"
       "c[0] = 'x'\n"
       "print(len(c), c[4999], len(d), d[0], d[-1], big[0])\n"
       "a = [1]\n"
       "a.append(a)\n"
       "b = a[:]\n"
       "print(b[1] is a, b is a, len(b[1][1]))\n",
       "[299, 1, [None, [2, 299], (3,), 2.5], [2.5, -7, 'bc'], [1, 'a'], [], ['bc', -7, 2.5], [-7, (3,), None], [], []] "
       "[1, 'a', None, [2, 299], (3,), 2.5, -7, 'bc']\n"
       "[0, 3, 6, 9, 12, 15, 18, 21, 24, 27] [6, 9, 12, 15, 18, 21] [24, 27] [0, 0, 0, 0, 0] [1, 2]\n"
       "5000 4999 4190 10 4199 0\n"
       "True False 2\n"},
  };
  run_cases(std::begin(cases), std::end(cases));
}

// Methods of builtin containers are reached only by calls: read as values
// they are refused, whatever the receiver.
TEST(ContainerAccess, MethodsAreNotValues) {
  const Case cases[] = {
      {"stock = {'pear': 3}\n"
       "show(lambda: stock.get)\n"
       "show(lambda: [].append)\n"
       "show(lambda: Counter('ab').most_common)\n"
       "show(lambda: range(3).index)\n"
       "print(stock.get('pear'), type(defaultdict(int)).__name__, type(deque()).__name__)\n",
       "AttributeError 'dict' object has no attribute 'get'\n"
       "AttributeError 'list' object has no attribute 'append'\n"
       "AttributeError 'Counter' object has no attribute 'most_common'\n"
       "AttributeError 'range' object has no attribute 'index'\n"
       "3 defaultdict deque\n"},
  };
  run_cases(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace obrix::testing
