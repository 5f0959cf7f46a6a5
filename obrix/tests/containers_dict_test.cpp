// Dict methods and views: get/setdefault/pop/popitem, update forms and their errors, fromkeys,
// views over a changing dict, isdisjoint, lookups through user __hash__ and __eq__.
#include <gtest/gtest.h>

#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// Runs Python programs that exercise dicts and compares their whole printed output with literal
// text, so key order and error wording are checked along with the values. The table-driven test
// puts this prelude before each source and takes the output from run_ok. The two longer tests use
// no prelude and look at the error and the output of a RunResult separately. Here t takes a
// callable rather than a value, so that the call under test happens inside the try; the text of
// repr before the first parenthesis gives the exception's type name.
constexpr const char* kDictPrelude =
    "E = (TypeError, ValueError, IndexError, KeyError, AttributeError, OverflowError, RuntimeError, NotImplementedError)\n"
    "def t(f):\n"
    "    try:\n"
    "        print(f())\n"
    "    except E as e:\n"
    "        print(repr(e).partition('(')[0], e)\n";

// Steps within a case share their dict, so the order of the lines matters. In the update case the
// failing updates must leave d with its 7 keys, because len(d) is printed after them; the copy c
// then gains one key and reaches 8 without changing d. The loop variable bad can be used inside
// the lambda because t calls it before the next iteration rebinds it.
TEST(DictMethods, Programs) {
  struct Case {
    const char* source;
    const char* out;
  };
  // The less obvious expectations concern hashing and identity. items().isdisjoint([]) raises for
  // {1: []} although the other side is empty, since the pairs are hashed anyway. K instances share
  // hash 1 and are never equal, so d.get(a) can find its entry only by identity, and after
  // d.pop(a) the colliding b is still there but does not match a. BadHash shows that a lookup in
  // an empty dict still calls __hash__ and passes its exception on.
  const Case cases[] = {
      {"d = {'a': 1, 'b': 2}\n"
       "d['a'] = 3\n"
       "print(d.popitem(), d)\n"
       "t(lambda: {}.popitem())\n"
       "print(d.get('a'), d.get('z'), d.get('z', 0), d.setdefault('a', 9), d.setdefault('n'), d)\n"
       "print(d.pop('n'), d.pop('zz', 'dflt'), d)\n"
       "t(lambda: d.pop('zz'))\n"
       "t(lambda: d.pop((1, 2)))\n"
       "t(lambda: d.get([1]))\n"
       "t(lambda: d.get())\n"
       "t(lambda: d.get(1, 2, 3))\n"
       "t(lambda: d.get(k=1))\n"
       "t(lambda: d.keys(1))\n"
       "t(lambda: d.frob())\n",
       "('b', 2) {'a': 3}\n"
       "KeyError 'popitem(): dictionary is empty'\n"
       "3 None 0 3 None {'a': 3, 'n': None}\n"
       "None dflt {'a': 3}\n"
       "KeyError 'zz'\n"
       "KeyError (1, 2)\n"
       "TypeError cannot use 'list' as a dict key (unhashable type: 'list')\n"
       "TypeError get expected at least 1 argument, got 0\n"
       "TypeError get expected at most 2 arguments, got 3\n"
       "TypeError dict.get() takes no keyword arguments\n"
       "TypeError dict.keys() takes no arguments (1 given)\n"
       "AttributeError 'dict' object has no attribute 'frob'\n"},
      {"d = {}\n"
       "d.update([('a', 1), 'bc']); print(d)\n"
       "d.update({'x': 1}, y=2); d.update(z=3); print(d)\n"
       "d.update(d); print(d)\n"
       "d.update(iter([(5, 6)])); print(d)\n"
       "d.update({1: 'one'}.items()); print(d)\n"
       "for bad in ([(1, 2, 3)], [()], [(1,)], [1], 5):\n"
       "    t(lambda: d.update(bad))\n"
       "t(lambda: d.update({}, {}))\n"
       "c = d.copy(); c['new'] = 1; print(len(d), len(c), c == d)\n"
       "d.clear(); print(d, len(c))\n"
       "print(dict.fromkeys('ab'), dict.fromkeys([1, 2], 0), {}.fromkeys(range(3), 'v'))\n"
       "try:\n"
       "    dict.fromkeys()\n"
       "except TypeError as e:\n"
       "    print(e)\n"
       "try:\n"
       "    dict.fromkeys(5)\n"
       "except TypeError as e:\n"
       "    print(e)\n",
       "{'a': 1, 'b': 'c'}\n"
       "{'a': 1, 'b': 'c', 'x': 1, 'y': 2, 'z': 3}\n"
       "{'a': 1, 'b': 'c', 'x': 1, 'y': 2, 'z': 3}\n"
       "{'a': 1, 'b': 'c', 'x': 1, 'y': 2, 'z': 3, 5: 6}\n"
       "{'a': 1, 'b': 'c', 'x': 1, 'y': 2, 'z': 3, 5: 6, 1: 'one'}\n"
       "TypeError dictionary update sequence element has length > 2; 2 is required\n"
       "TypeError dictionary update sequence element has length 0; 2 is required\n"
       "TypeError dictionary update sequence element has length 1; 2 is required\n"
       "TypeError 'int' object is not iterable\n"
       "TypeError 'int' object is not iterable\n"
       "TypeError update expected at most 1 argument, got 2\n"
       "7 8 False\n"
       "{} 8\n"
       "{'a': None, 'b': None} {1: 0, 2: 0} {0: 'v', 1: 'v', 2: 'v'}\n"
       "fromkeys expected at least 1 argument, got 0\n"
       "'int' object is not iterable\n"},
      {"d = {'a': 1, 'b': 2, 'c': 3}\n"
       "k, v, i = d.keys(), d.values(), d.items()\n"
       "print(list(k), list(v), list(i))\n"
       "d['z'] = 26\n"
       "print(list(k), list(v), list(i))\n"
       "print(k.isdisjoint([]), k.isdisjoint(['q']), k.isdisjoint('a'), i.isdisjoint([('a', 1)]), i.isdisjoint([('a', 2)]))\n"
       "t(lambda: {1: []}.items().isdisjoint([]))\n"
       "t(lambda: k.isdisjoint())\n"
       "t(lambda: k.isdisjoint(5))\n"
       "t(lambda: v.isdisjoint([]))\n"
       "t(lambda: i.frob())\n"
       "k2 = {1: 2}.keys()\n"
       "print(k2.isdisjoint({1, 2}), k2.isdisjoint(F0), k2.isdisjoint({3: 4}))\n",
       "['a', 'b', 'c'] [1, 2, 3] [('a', 1), ('b', 2), ('c', 3)]\n"
       "['a', 'b', 'c', 'z'] [1, 2, 3, 26] [('a', 1), ('b', 2), ('c', 3), ('z', 26)]\n"
       "True True False False True\n"
       "TypeError cannot use 'tuple' as a set element (unhashable type: 'list')\n"
       "TypeError dict_keys.isdisjoint() takes exactly one argument (0 given)\n"
       "TypeError 'int' object is not iterable\n"
       "AttributeError 'dict_values' object has no attribute 'isdisjoint'\n"
       "AttributeError 'dict_items' object has no attribute 'frob'\n"
       "False True True\n"},
      {"class K:\n"
       "    def __init__(self, h):\n"
       "        self.h = h\n"
       "    def __hash__(self):\n"
       "        return self.h\n"
       "    def __eq__(self, o):\n"
       "        return False\n"
       "a, b = K(1), K(1)\n"
       "d = {a: 'a', b: 'b'}\n"
       "print(d.get(a), d.get(b), d.pop(a), d.get(a), len(d))\n"
       "class BadHash:\n"
       "    def __hash__(self):\n"
       "        raise KeyError('nope')\n"
       "t(lambda: {}.get(BadHash()))\n"
       "t(lambda: {}.setdefault(BadHash()))\n",
       "a b a None 1\n"
       "KeyError 'nope'\n"
       "KeyError 'nope'\n"},
  };
  // F0 is supplied to each case, though only the views case reads it, to check isdisjoint against
  // an empty frozenset.
  for (const Case& c : cases)
    EXPECT_EQ(run_ok(std::string(kDictPrelude) + c.source, {frozenset_input("F0", {})}), c.out) << c.source;
}

// Removals leave holes that lookups, walks, views, copies and text forms
// pass over; popitem takes the last live entry, and order is kept through
// the squeezing out of holes.
TEST(DictMethods, RemovalsKeepOrderAndLookups) {
  // The first loop pops the 14 multiples of 3 below 40, which leaves 26 keys with 38 last, as 39
  // is gone. Key 0 is then stored again and goes to the end instead of its old place, so the tail
  // is [35, 0, 100]. In the last loop each i that is not a multiple of 3 removes i - 1, so 2, 5,
  // ..., 998 survive, and 999 too because no later step removes it: 333 + 1 = 334 keys with sum
  // 166500 + 999 = 167499.
  RunResult r = run_with_inputs(
      "d = {i: i * i for i in range(40)}\n"
      "for k in range(0, 40, 3):\n"
      "    d.pop(k)\n"
      "print(list(d)[:6], len(d), d.popitem(), d.popitem())\n"
      "d[0] = 'back'; d[100] = 'new'\n"
      "print(list(d)[-3:], 0 in d, 3 in d, 4 in d, d[4])\n"
      "keys = list(d)\n"
      "for k in keys[:-2]:\n"
      "    d.pop(k)\n"
      "print(d, len(d), d == {0: 'back', 100: 'new'}, d.popitem(), d.popitem(), d)\n"
      "e = dict.fromkeys('abcdefghij', 0)\n"
      "for k in 'bdfh':\n"
      "    e.pop(k)\n"
      "it = iter(e)\n"
      "print(next(it), next(it))\n"
      "print(next(it), list(it))\n"
      "e.pop('a'); e['z'] = 1\n"
      "print(list(e), list(e.items())[-2:], list(e.values()))\n"
      "print(e.keys() == {'c', 'e', 'g', 'i', 'j', 'z'}, sorted(e), e.copy(), dict(e) == e, {**e}.popitem())\n"
      "from collections import Counter\n"
      "c = Counter('mississippi')\n"
      "c.pop('s'); c['q'] = 4; c.pop('m')\n"
      "print(c, c.most_common(2), sorted(c.elements()))\n"
      "f = {}\n"
      "for i in range(1000):\n"
      "    f[i] = i\n"
      "    if i % 3:\n"
      "        f.pop(i - 1, None)\n"
      "print(len(f), list(f)[:5], list(f)[-3:], sum(f))\n");
  EXPECT_EQ(r.error, "");
  // The third line starts with {} although len(d) beside it is 2: print evaluates its arguments
  // before it formats them, and the two popitem calls among them have emptied d by then. In the
  // Counter line i and q tie at 4, and i comes first because it was inserted first.
  EXPECT_EQ(r.out,
      "[1, 2, 4, 5, 7, 8] 26 (38, 1444) (37, 1369)\n"
      "[35, 0, 100] True False True 16\n"
      "{} 2 True (100, 'new') (0, 'back') {}\n"
      "a c\n"
      "e ['g', 'i', 'j']\n"
      "['c', 'e', 'g', 'i', 'j', 'z'] [('j', 0), ('z', 1)] [0, 0, 0, 0, 0, 1]\n"
      "True ['c', 'e', 'g', 'i', 'j', 'z'] {'c': 0, 'e': 0, 'g': 0, 'i': 0, 'j': 0, 'z': 1} True ('z', 1)\n"
      "Counter({'i': 4, 'q': 4, 'p': 2}) [('i', 4), ('q', 4)] ['i', 'i', 'i', 'i', 'p', 'p', 'q', 'q', 'q', 'q']\n"
      "334 [2, 5, 8, 11, 14] [995, 998, 999] 167499\n");
}

// Subscripts by str keys the program built (equal by text, not identity;
// non-ASCII, long, empty), read and rebound through a local and a global
// dict, with replaced texts as values: every value replaced is released.
TEST(DictMethods, StrKeySubscriptsReleaseReplacedValues) {
  // rebind appends a dashed text to the list under a key, then moves the first item to the back
  // with any x removed. For 'k3' the three rounds give ['-3-', 'k3'], then ['k3', '-3-', '-3-'],
  // then ['-3-', '-3-', '-3-', 'k3']. Both steps store a new list and never change one in place; g
  // is a shallow copy that shares the original lists, so it would otherwise see the changes made
  // through d.
  RunResult r = run_with_inputs(
      "keys = ['k' + str(i) for i in range(30)] + ['\\u00e9t\\u00e9', 'x' * 40, 'x' * 39 + 'y', '']\n"
      "d = {k: [k] for k in keys}\n"
      "g = dict(d)\n"
      "def rebind(d, ks):\n"
      "    for k in ks:\n"
      "        d[k] = d[k] + [k.replace('k', '', 1).replace('', '-')]\n"
      "        d[k] = d[k][1:] + [d[k][0].replace('x', '')]\n"
      "    return d\n"
      "for r in range(3):\n"
      "    rebind(d, [k[:] + '' for k in keys])\n"
      "for k in ('k' + str(i) for i in range(0, 30, 7)):\n"
      "    g[k] = g[k] + [k.replace('', '')]\n"
      "print(d['k3'], d['\\u00e9t\\u00e9'], d[''], len(d['x' * 40][0]), g['k7'], g['k8'])\n");
  EXPECT_EQ(r.error, "");
  // 81 is the length of 40 x characters with a dash before, between and after them: 40 + 41. The
  // global loop touches k0, k7, k14, k21 and k28, so g['k7'] has two items while g['k8'] keeps its
  // single one.
  EXPECT_EQ(r.out,
            "['-3-', '-3-', '-3-', 'k3'] ['-\u00e9-t-\u00e9-', '-\u00e9-t-\u00e9-', '-\u00e9-t-\u00e9-', '\u00e9t\u00e9'] "
            "['-', '-', '-', ''] 81 ['k7', 'k7'] ['k8']\n");
}

}  // namespace
}  // namespace obrix::testing
