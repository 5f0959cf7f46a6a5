// Namedtuple instances and classes: fields, _fields, _asdict, _replace, _make, defaults,
// __getnewargs__, index/count and the attribute errors.
#include <gtest/gtest.h>

#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

constexpr const char* kNamedtuplePrelude =
    "E = (TypeError, ValueError, IndexError, KeyError, AttributeError, OverflowError, RuntimeError, NotImplementedError)\n"
    "def t(f):\n"
    "    try:\n"
    "        print(f())\n"
    "    except E as e:\n"
    "        print(repr(e).partition('(')[0], e)\n";

// A namedtuple class as collections.namedtuple makes it.
Input class_input(const char* name, std::vector<const char*> fields, std::vector<std::int64_t> defaults) {
  return Input{name, [name, fields, defaults](VM& vm) {
                 auto c = std::make_unique<NamedTupleClassData>();
                 c->type_name = NameText::text(name);
                 for (const char* f : fields) c->field_names.push_back(NameText::text(f));
                 for (std::int64_t d : defaults) c->defaults.push_back(Value::integer(d));
                 c->module = Value::intern_string(sid(StaticStrings::DunderMain));
                 return vm.heap.allocate_value(make_heap_data<HeapKind::NamedTupleClass>(std::move(c)));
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
  for (const Case& c : cases)
    EXPECT_EQ(run_ok(std::string(kNamedtuplePrelude) + c.source, {class_input("Point", {"x", "y"}, {}), class_input("P3", {"a", "b", "c"}, {0})}), c.out) << c.source;
}

}  // namespace
}  // namespace obrix::testing
