// Counter counting, most_common, elements, total, update/subtract with mappings, strings and
// keywords; defaultdict factories and __missing__.
#include <gtest/gtest.h>

#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// Runs small scripts against Counter and defaultdict objects that C++ code puts on the VM's heap
// and binds to script names, then compares the printed output as a whole. The helper t in this
// prelude calls a function and prints either its result or the exception's type and message, so
// one script can go through many refusals in a row. A refusal outside the listed exception types
// would end the script. The final test sets a memory limit and looks at the run's error instead.
constexpr const char* kCounterPrelude =
    "E = (TypeError, ValueError, IndexError, KeyError, AttributeError, OverflowError, RuntimeError, NotImplementedError)\n"
    "def t(f):\n"
    "    try:\n"
    "        print(f())\n"
    "    except E as e:\n"
    "        print(repr(e).partition('(')[0], e)\n";

// The object is built by a callback because it must live on the heap of the VM that runs the
// script, which the callback receives as its argument.
Input counter_input() {
  return Input{"c", [](VM& vm) { return flavoured_dict(vm.heap, DictFlavourKind::Counter); }};
}
// Without a factory the slot holds undefined, which scripts read as None, and a missing key then
// raises KeyError. The lambda captures factory by value because it is called after this function
// has returned.
Input defaultdict_input(const char* name, std::optional<TypeKind> factory) {
  return Input{name, [factory](VM& vm) {
                 return flavoured_dict(vm.heap, DictFlavourKind::DefaultDict,
                                       factory ? builtin_type_value(*factory) : Value::undefined());
               }};
}

// Updates from an iterable take effect as a whole: Gen yields p and q and then raises, and neither
// is counted. Updates from a mapping add the new value in front of the old, so 'x' updated with
// 'y' gives 'yx', whereas counting an element adds 1 behind the old value. elements() skips zero
// and negative counts and checks the rest at the call itself, so 2 ** 70 or 1.5 fails at once. On
// a defaultdict, get and in create nothing, __missing__ stores what it makes, and setdefault
// stores None without asking the factory.
TEST(CounterDefaultdict, Programs) {
  struct Case {
    // The script text that follows the prelude. Its own line breaks matter, since the two are
    // joined as they stand.
    const char* source;
    // Everything the script prints, including the lines that t writes for exceptions.
    const char* out;
  };
  // c = Counter(), dd = defaultdict(list), di = defaultdict(int), dn = defaultdict()
  const Case cases[] = {
      {"c.update('abracadabra')\n"
       "print(list(c.items()), c.most_common(), c.most_common(2))\n"
       "print(c.most_common(0), c.most_common(-3), c.most_common(False), c.most_common(100) == c.most_common(), len(c.most_common(2 ** 70)), c.most_common(-2 ** 70))\n"
       "t(lambda: c.most_common(2.0))\n"
       "t(lambda: c.most_common(1, 2))\n"
       "print(c.total(), c['zz'], 'zz' in c, sorted(c.elements()))\n"
       "c.subtract('ab'); print(list(c.items()))\n"
       "c.update({'a': 10}, x=3); print(list(c.items()))\n"
       "c.update(None); c.update(); print(c.total())\n"
       "t(lambda: c.update(1, 2))\n"
       "t(lambda: c.subtract(1, 2, 3))\n"
       "t(lambda: c.fromkeys('ab'))\n"
       "t(lambda: c.__missing__(1))\n"
       "t(lambda: c.update([[1]]))\n"
       "c.update(c); print(list(c.items()))\n"
       "c.clear(); print(list(c.items()), type(c.copy()).__name__)\n",
       "[('a', 5), ('b', 2), ('r', 2), ('c', 1), ('d', 1)] [('a', 5), ('b', 2), ('r', 2), ('c', 1), ('d', 1)] [('a', 5), ('b', 2)]\n"
       "[] [] [] True 5 []\n"
       "TypeError 'float' object cannot be interpreted as an integer\n"
       "TypeError most_common expected at most 1 argument, got 2\n"
       "11 0 False ['a', 'a', 'a', 'a', 'a', 'b', 'b', 'c', 'd', 'r', 'r']\n"
       "[('a', 4), ('b', 1), ('r', 2), ('c', 1), ('d', 1)]\n"
       "[('a', 14), ('b', 1), ('r', 2), ('c', 1), ('d', 1), ('x', 3)]\n"
       "22\n"
       "TypeError Counter.update() takes from 1 to 2 positional arguments but 3 were given\n"
       "TypeError Counter.subtract() takes from 1 to 2 positional arguments but 4 were given\n"
       "NotImplementedError Counter.fromkeys() is undefined.  Use Counter(iterable) instead.\n"
       "AttributeError 'Counter' object has no attribute '__missing__'\n"
       "TypeError cannot use 'list' as a dict key (unhashable type: 'list')\n"
       "[('a', 28), ('b', 2), ('r', 4), ('c', 2), ('d', 2), ('x', 6)]\n"
       "[] Counter\n"},
      {"c.update({'a': 'x'}); print(list(c.items()))\n"
       "c.update({'a': 'y'}); print(list(c.items()))\n"
       "t(lambda: c.update('a'))\n"
       "t(lambda: c.total())\n"
       "t(lambda: c.most_common())\n",
       "[('a', 'x')]\n"
       "[('a', 'yx')]\n"
       "TypeError can only concatenate str (not \"int\") to str\n"
       "TypeError unsupported operand type(s) for +: 'int' and 'str'\n"
       "[('a', 'yx')]\n"},
      {"c.update({'a': 2, 'b': 0, 'c': -1}); print(sorted(c.elements()))\n"
       "c['d'] = 2 ** 70\n"
       "t(lambda: c.elements())\n"
       "c['d'] = 1.5\n"
       "t(lambda: c.elements())\n",
       "['a', 'a']\n"
       "OverflowError Python int too large to convert to C ssize_t\n"
       "TypeError 'float' object cannot be interpreted as an integer\n"},
      {"c.subtract({'a': 2}); print(list(c.items()))\n"
       "class Gen:\n"
       "    def __init__(self):\n"
       "        self.n = 0\n"
       "    def __iter__(self):\n"
       "        return self\n"
       "    def __next__(self):\n"
       "        self.n += 1\n"
       "        if self.n > 2:\n"
       "            raise KeyError('stop')\n"
       "        return 'pq'[self.n - 1]\n"
       "t(lambda: c.update(Gen()))\n"
       "print(list(c.items()))\n"
       "c.update(x=3, y=1); c.update([1, 1, 2]); print(list(c.items()), c.most_common(1))\n"
       "n = float('nan')\n"
       "c.update({'n': n}); print(c.most_common(2)[0][0])\n",
       "[('a', -2)]\n"
       "KeyError 'stop'\n"
       "[('a', -2)]\n"
       "[('a', -2), ('x', 3), ('y', 1), (1, 2), (2, 1)] [('x', 3)]\n"
       "x\n"},
      {"dd['k'].append(1); dd['k'].append(2); print(list(dd.items()), dd.get('z'), 'z' in dd)\n"
       "print(dd.__missing__('z'), list(dd.items()))\n"
       "print(dd.setdefault('s'), list(dd.items()))\n"
       "print(dd.default_factory is list, di.default_factory is int, dn.default_factory)\n"
       "for w in 'mississippi':\n"
       "    di[w] += 1\n"
       "print(list(di.items()), di.copy().default_factory is int)\n"
       "t(lambda: dn['x'])\n"
       "t(lambda: dn.__missing__('x'))\n"
       "t(lambda: dd.__missing__())\n"
       "print(list(dd.fromkeys(\"ab\").items()), dd.fromkeys('a').default_factory)\n"
       "t(lambda: {}.__missing__(1))\n"
       "t(lambda: c.elements(1))\n"
       "t(lambda: c.total(1))\n",
       "[('k', [1, 2])] None False\n"
       "[] [('k', [1, 2]), ('z', [])]\n"
       "None [('k', [1, 2]), ('z', []), ('s', None)]\n"
       "True True None\n"
       "[('m', 1), ('i', 4), ('s', 4), ('p', 2)] True\n"
       "KeyError 'x'\n"
       "KeyError 'x'\n"
       "TypeError __missing__() takes exactly one argument (0 given)\n"
       "[('a', None), ('b', None)] None\n"
       "AttributeError 'dict' object has no attribute '__missing__'\n"
       "TypeError elements() takes no arguments (1 given)\n"
       "TypeError total() takes no arguments (1 given)\n"},
  };
  // The inputs are created anew for each case, so counts and keys left by one script do not reach
  // the next. The source is shown on a mismatch, as the cases have no names.
  for (const Case& c : cases)
    EXPECT_EQ(run_ok(std::string(kCounterPrelude) + c.source, {counter_input(), defaultdict_input("dd", TypeKind::List), defaultdict_input("di", TypeKind::Int),
                      defaultdict_input("dn", std::nullopt)}), c.out) << c.source;
}

TEST(CounterDefaultdict, ElementsAreBoundedByTheMemoryLimit) {
  HeapLimits limits;
  limits.memory_limit = 4'000'000;
  // The result of elements() is never read, so the error must come from the call: a billion
  // references cannot fit in 4,000,000 bytes, and the single entry in c costs almost nothing by
  // itself.
  RunResult r = run_with_inputs("c['a'] = 10 ** 9\nc.elements()\n", {counter_input()}, limits);
  // Searching backwards from position 0 can match only at the start, so this tests that the error
  // begins with MemoryError and leaves the rest of the text open.
  EXPECT_EQ(r.error.rfind("MemoryError", 0), 0u) << r.error;
}

}  // namespace
}  // namespace obrix::testing
