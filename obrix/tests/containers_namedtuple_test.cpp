// Namedtuple instances and classes: fields, _fields, _asdict, _replace, _make, defaults,
// __getnewargs__, index/count and the attribute errors.
#include <gtest/gtest.h>

#include "obrix/src/types/collections/namedtuple.hpp"
#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// Runs Python scripts against namedtuple classes and records and compares their whole printed
// output. The first test gets Point and P3 from class_input, which builds the class data in C++
// and hands it to the script as a global; the second has its script call collections.namedtuple.
// The prelude's t calls a function and prints the result, or the exception's type name, cut from
// repr(e) before the first parenthesis, and its text, so a refused call costs one output line and
// the script goes on.
constexpr const char* kNamedtuplePrelude =
    "E = (TypeError, ValueError, IndexError, KeyError, AttributeError, OverflowError, RuntimeError, NotImplementedError)\n"
    "def t(f):\n"
    "    try:\n"
    "        print(f())\n"
    "    except E as e:\n"
    "        print(repr(e).partition('(')[0], e)\n";

// A namedtuple class as collections.namedtuple makes it.
Input class_input(const char* name, std::vector<const char*> fields, std::vector<std::int64_t> defaults) {
  // The lambda copies the vectors because run_with_inputs calls it only after compiling, once the
  // VM exists. The name stays a bare pointer, so it and the field names must outlive the run, as
  // string literals do.
  return Input{name, [name, fields, defaults](VM& vm) {
                 auto c = std::make_unique<NamedTupleClassData>();
                 c->type_name = NameText::text(name);
                 for (const char* f : fields) c->field_names.push_back(NameText::text(f));
                 // Defaults belong to the last fields: with fields a, b, c and the single default
                 // 0, P3(1, 2) becomes (1, 2, 0) and _field_defaults is {'c': 0}.
                 for (std::int64_t d : defaults) c->defaults.push_back(Value::integer(d));
                 c->module = Value::intern_string(sid(StaticStrings::DunderMain));
                 return namedtuple_class_new(vm.heap, std::move(c));
               }};
}

TEST(NamedTuple, Programs) {
  struct Case {
    const char* source;
    const char* out;
  };
  // Point = namedtuple("Point", "x y"); P3 = namedtuple("P3", "a b c", defaults=[0])
  const Case cases[] = {
      {"p = Point(1, 2)\n"
       "print(p.x, p.y, p._fields, Point._fields, p._asdict(), p.__getnewargs__(), p[0], tuple(p))\n"
       "q = p._replace(y=20); print(tuple(q), tuple(p), tuple(p._replace()), q._asdict())\n"
       "t(lambda: p._replace(1))\n"
       "t(lambda: p._replace(z=1, w=2))\n"
       "t(lambda: p._replace(x=5, w=2))\n"
       "print(tuple(Point._make([7, 8])), tuple(p._make('ab')), p._make((1, 2))._fields)\n"
       "t(lambda: Point._make([1, 2, 3]))\n"
       "t(lambda: Point._make(5))\n"
       "t(lambda: Point._make())\n"
       "t(lambda: Point.frob())\n"
       "t(lambda: p.frob())\n"
       "t(lambda: p._asdict(1))\n"
       "print(p.index(2), p.count(1), (Point(2, 2)).count(2))\n"
       "t(lambda: p.index(9))\n"
       "t(lambda: p.count(1, 2))\n"
       "r = P3(1, 2)\n"
       "print(tuple(r), P3._field_defaults, tuple(P3(1, 2, 3)), tuple(r._replace(c=9)))\n"
       "print(r._field_defaults, r._field_defaults == P3._field_defaults)\n"
       "print(Point.__name__, P3._make([4, 5, 6])._asdict())\n",
       "1 2 ('x', 'y') ('x', 'y') {'x': 1, 'y': 2} (1, 2) 1 (1, 2)\n"
       "(1, 20) (1, 2) (1, 2) {'x': 1, 'y': 20}\n"
       "TypeError _replace() takes 1 positional argument but 2 were given\n"
       "TypeError Got unexpected field names: ['z', 'w']\n"
       "TypeError Got unexpected field names: ['w']\n"
       "(7, 8) ('a', 'b') ('x', 'y')\n"
       "TypeError Expected 2 arguments, got 3\n"
       "TypeError 'int' object is not iterable\n"
       "TypeError _make() takes exactly one argument (0 given)\n"
       "AttributeError type object 'Point' has no attribute 'frob'\n"
       "AttributeError 'Point' object has no attribute 'frob'\n"
       "TypeError _asdict() takes no arguments (1 given)\n"
       "1 1 2\n"
       "ValueError tuple.index(x): x not in tuple\n"
       "TypeError tuple.count() takes exactly one argument (2 given)\n"
       "(1, 2, 0) {'c': 0} (1, 2, 3) (1, 2, 9)\n"
       "{'c': 0} True\n"
       "Point {'a': 4, 'b': 5, 'c': 6}\n"},
  };
  // A case gets its own heap and VM, but the lines of one script share state: p and r are made
  // once and reused by later lines, so their order matters.
  for (const Case& c : cases)
    EXPECT_EQ(run_ok(std::string(kNamedtuplePrelude) + c.source, {class_input("Point", {"x", "y"}, {}), class_input("P3", {"a", "b", "c"}, {0})}), c.out) << c.source;
}

// Records of every width (no fields, two in place, three packed, four with
// references, more than fit in place) keep their items, survive _replace and
// dict keys, and release everything: also records in cycles and records whose
// class's name is gone (the heap's balance is checked by run_ok).
TEST(NamedTuple, EveryWidthReleasesItsEntries) {
  // The _replace puts a dict holding r into s, so the new record refers to the old one; width 0
  // has no f0 to replace. Widths 2 and 4 contain a list and can't be hashed, so they skip the
  // dict. For the others the equal plain tuple overwrites the record's key: d keeps one entry and
  // a fresh R finds 2, which prints (1, 2, True).
  const char* source =
      "from collections import namedtuple\n"
      "out = []\n"
      "for n, vals in [(0, ()), (2, ('a', [1])), (3, (1, 2, 3)), (4, (1, 'b', [2], None)), (12, tuple(range(12)))]:\n"
      "    R = namedtuple('R', [f'f{i}' for i in range(n)])\n"
      "    r = R(*vals)\n"
      "    s = r._replace(**({'f0': {'k': r}} if n else {}))\n"
      "    out.append((n, tuple(r) == vals, len(s), s[0]['k'] is r if n else None, R._make(vals) == r))\n"
      "    if n != 2 and n != 4:\n"
      "        d = {r: 1}\n"
      "        d[tuple(vals)] = 2\n"
      "        out.append((len(d), d[R(*vals)], hash(r) == hash(vals)))\n"
      "print(out)\n"
      "P = namedtuple('P', 'x y')\n"
      "keep = [P(i, [i]) for i in range(3)]\n"
      "P = None\n"
      "keep[0].y.append(keep)\n"
      "keep[1].y.append(keep[1])\n"
      "print(keep[2], type(keep[1])._fields)\n"
      "keep = None\n";
  // keep[0] reaches itself through keep, and keep[1] through its own list, so dropping keep leaves
  // cycles for collect_cycles, which run_with_inputs calls before it compares the live count.
  // type(keep[1])._fields still answers after P = None because the record leads to its class
  // without that name.
  EXPECT_EQ(run_ok(source),
            "[(0, True, 0, None, True), (1, 2, True), (2, True, 2, True, True), (3, True, 3, True, True), "
            "(1, 2, True), (4, True, 4, True, True), (12, True, 12, True, True), (1, 2, True)]\n"
            "P(x=2, y=[2]) ('x', 'y')\n");
}

}  // namespace
}  // namespace obrix::testing
