// Reaching containers from outside their method calls: range's index,
// count and fields, deque subscription, and container methods refused as
// values.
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
