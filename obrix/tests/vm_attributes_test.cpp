// Attribute reads and stores per kind, getattr/hasattr with names built at
// run time, explicit context-manager calls, iter(callable, sentinel) ended
// by StopIteration, the texts of starred and double-starred items, and the
// pure Path operations (normal form, joining, name, stem and suffix, the
// replacements and their errors). Each case is a program run end to end;
// its heap must come back to its baseline.
#include <gtest/gtest.h>

#include "obrix/tests/vm_fixture.hpp"

namespace obrix::testing {
namespace {

// Rows are filled by position and the three fields share one type, so swapping two of them in a
// table still compiles and shows only as a failing test. The pointers must refer to text that
// outlives the test run, because copying a row copies the pointers and not the characters. The
// string literals used in both tables meet that.
struct AttrCase {
  // Becomes the last part of the full test name, so gtest needs it non-empty, made only of ASCII
  // letters, digits and underscores, and unique within its table. The row normal_form, for
  // example, runs as Paths/AttrPrograms.Print/normal_form. PrintTo shows the same text for the row
  // in failure messages.
  const char* name;
  const char* source;
  // Everything the program prints, compared byte for byte, so the final newline counts. Text
  // outside ASCII is spelled as UTF-8 bytes: in replacement_errors_in_order the source names a
  // character by code e9, and the expected message holds it as the bytes c3 a9. The combining mark
  // and the zero-width space in the same name are expected as brace escapes, because the message
  // quotes those instead of printing them raw.
  const char* output;
};

// Adds no state or setup, so a case depends on nothing but its row. Both tables are instantiated
// over this one fixture and share the single test body below, so a change to the prelude or to a
// check there reaches the attribute cases and the path cases alike.
class AttrPrograms : public ::testing::TestWithParam<AttrCase> {};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as
// AttrCase. Without it a failure would dump the struct as raw bytes, that is three pointer values
// that mean nothing to a reader and can change from one run to the next.
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.name; }

// Joins the prelude and the row's source into one program, runs it once, and checks three separate
// things: what was printed, how the run ended, and whether the heap came back to its starting
// state. The checks are EXPECT and not ASSERT, so a wrong output does not hide a leak in the same
// run, and one failure report can show all three.
TEST_P(AttrPrograms, Print) {
  // A reference is enough here, because gtest keeps its own copy of the row for as long as the
  // test runs.
  const AttrCase& c = GetParam();
  // show calls the thunk at once, so a lambda made in a loop sees the current loop variable. It
  // prints the repr of the result, or the exception's class and message. The class name is cut
  // from the repr: KeyError('b') gives KeyError before the parenthesis, then a colon, then the
  // message 'b' with its quotes. Reading type(e).__name__ would not do, since refused_reads
  // expects that read to raise for a builtin exception. The first literal is wrapped in
  // std::string because two C string pointers cannot be added.
  RunOutcome r = run_vm_program(std::string("from pathlib import Path\n"
                                         "def show(f):\n"
                                         "    try:\n"
                                         "        print(repr(f()))\n"
                                         "    except Exception as e:\n"
                                         "        print(repr(e).partition('(')[0] + ':', e)\n") +
                             c.source);
  // An assignment that should be refused but succeeds is caught here too: the thunk returns None,
  // so show prints None where the row expects an error line. A program that stops early shows as
  // lost lines at the end, and the traceback streamed on failure then tells where it stopped.
  EXPECT_EQ(r.output, c.output) << r.traceback;
  // Errors a row expects are caught inside its program, so anything left here is unexpected. The
  // output check alone is not enough: a program that raises after its last print would still have
  // printed the right text.
  EXPECT_EQ(r.error, "") << r.traceback;
  // Holds for programs that raise and for those that build reference cycles.
  // defaultdict_factory_assigned makes a dict's factory a list holding that dict, and
  // instance_attribute_forms_balance_counts stores each instance in its own attribute and the
  // whole list in one of its members. Entries reachable only through such a cycle must be given
  // back as well, or this fails even though the printed text is right.
  EXPECT_TRUE(r.balanced) << "heap entries leaked or released twice";
}

// Many expected numbers can be worked out by hand. In the first row, popped is 50 one-item lists
// plus string lengths 0 to 49, so 50 + 1225 = 1275. The 59 neighbouring pairs in heap ascend
// except at the 8 places where i % 7 wraps to 0, giving 51. The first five texts occur in 30, 29,
// 28, 27 and 26 of the texts, 140 in total. In the last row, six names have 6! = 720 orders, and
// wide.a starts with one item and gains 40, giving 41.
const AttrCase kAttrCases[] = {
    // The run loop's shortcuts take and release counts by hand: each one is
    // driven over heap values (lists, strs, tuples, dict values) here, so a
    // count left over or taken twice shows in the heap's balance.
    {"run_loop_shortcuts_balance_counts",
     "class W:\n"
     "    def __init__(self):\n"
     "        for i in range(11):\n"
     "            setattr(self, 'a' + str(i), [i])\n"
     "w = W()\n"
     "for i in range(300):\n"
     "    w.a9 = [i]\n"
     "    w.a10 = w.a9\n"
     "    w.extra = str(i) * 3\n"
     "stack = [[i] for i in range(50)] + ['x' * i for i in range(50)]\n"
     "popped = 0\n"
     "while stack:\n"
     "    popped += len(stack.pop())\n"
     "d = {str(i) * 2: [i] for i in range(40)}\n"
     "for k in list(d):\n"
     "    d[k] = d[k] + [k]\n"
     "    d[k + ''] = d[k]\n"
     "heap = [(i % 7, i, [i]) for i in range(60)]\n"
     "less = sum(1 for a, b in zip(heap, heap[1:]) if a < b)\n"
     "texts = ['ab' * i for i in range(30)]\n"
     "eq = sum(1 for a in texts for b in texts if a == b)\n"
     "inside = sum(1 for a in texts[:5] for b in texts if a in b)\n"
     "print(w.a10, w.extra, popped, len(d), d['3'*2], less, eq, inside, min(3, 9, 1), max(2.5, 1.0), len(texts))\n",
     "[299] 299299299 1275 40 [3, '33'] 51 30 140 1 2.5 30\n"},
    {"defaultdict_factory_assigned",
     "from collections import defaultdict, Counter\n"
     "d = defaultdict(list)\n"
     "d.default_factory = int\n"
     "d['a'] += 1\n"
     "print(d.default_factory, d)\n"
     "d.default_factory = None\n"
     "print(d.default_factory)\n"
     "show(lambda: d['b'])\n"
     "d.default_factory = 5\n"
     "print(d.default_factory)\n"
     "d.default_factory = [d]\n"
     "d.default_factory = lambda: 'x'\n"
     "print(d['c'], len(d))\n"
     "for target in [{}, Counter()]:\n"
     "    def f():\n"
     "        target.default_factory = int\n"
     "    show(f)\n"
     "def g():\n"
     "    d.other = 1\n"
     "show(g)\n",
     "<class 'int'> defaultdict(<class 'int'>, {'a': 1})\nNone\nKeyError: 'b'\n5\nx 2\n"
     "AttributeError: 'dict' object has no attribute 'default_factory' and no __dict__ for setting new attributes\n"
     "AttributeError: 'Counter' object has no attribute 'default_factory' and no __dict__ for setting new attributes\n"
     "AttributeError: 'collections.defaultdict' object has no attribute 'other' and no __dict__ for setting new "
     "attributes\n"},
    {"deque_maxlen_read_only",
     "from collections import deque\n"
     "q = deque([1], maxlen=2)\n"
     "def f():\n"
     "    q.maxlen = 3\n"
     "def g():\n"
     "    q.size = 3\n"
     "show(f)\n"
     "show(lambda: setattr(q, 'maxlen', [1]))\n"
     "show(g)\n"
     "print(q.maxlen, deque().maxlen)\n",
     "AttributeError: attribute 'maxlen' of 'collections.deque' objects is not writable\n"
     "AttributeError: attribute 'maxlen' of 'collections.deque' objects is not writable\n"
     "AttributeError: 'collections.deque' object has no attribute 'size' and no __dict__ for setting new attributes\n"
     "2 None\n"},
    {"dataclass_field_attributes",
     "import dataclasses\n"
     "@dataclasses.dataclass\n"
     "class P:\n"
     "    x: int\n"
     "    y: list[str]\n"
     "    z: float = 1.5\n"
     "fx = P.__dataclass_fields__['x']\n"
     "fz = P.__dataclass_fields__['z']\n"
     "print(fx)\n"
     "print(fz.name, fz.type, fz.default, P.__dataclass_fields__['y'].type)\n"
     "print(fx.init, fx.repr, fx.hash, fx.compare, fx.kw_only, fx.doc)\n"
     "for n in ['default', 'default_factory', 'metadata', '_field_type', 'nope']:\n"
     "    show(lambda: getattr(fx, n))\n"
     "show(lambda: getattr(fx, ''.join(['kw', '_only'])))\n"
     "def s():\n"
     "    fx.name = 'q'\n"
     "show(s)\n",
     "Field(name='x',type=<class 'int'>,default=MISSING,default_factory=MISSING,init=True,repr=True,hash=None,"
     "compare=True,metadata=mappingproxy({}),kw_only=False,doc=None,_field_type=_FIELD)\n"
     "z <class 'float'> 1.5 list[str]\n"
     "True True None True False None\n"
     "NotImplementedError: Field.default is not yet supported, dataclasses.MISSING is not implemented\n"
     "NotImplementedError: Field.default_factory is not yet supported, dataclasses.MISSING is not implemented\n"
     "NotImplementedError: Field.metadata is not yet supported, types.MappingProxyType is not implemented\n"
     "NotImplementedError: Field._field_type is not yet supported, dataclasses._FIELD is not implemented\n"
     "AttributeError: 'Field' object has no attribute 'nope'\n"
     "False\n"
     "AttributeError: 'Field' object has no attribute 'name' and no __dict__ for setting new attributes\n"},
    {"namedtuple_doc_and_missing",
     "from collections import namedtuple\n"
     "Point = namedtuple('Point', 'x y')\n"
     "P = namedtuple('P', 'x')\n"
     "E = namedtuple('E', '')\n"
     "print(Point.__doc__, Point(1, 2).__doc__, P.__doc__, E.__doc__)\n"
     "show(lambda: Point.z)\n"
     "show(lambda: Point(1, 2).z)\n"
     "def f():\n"
     "    Point(1, 2).x = 5\n"
     "def g():\n"
     "    Point.x = 5\n"
     "show(f)\n"
     "show(g)\n",
     "Point(x, y) Point(x, y) P(x,) E()\n"
     "AttributeError: type object 'Point' has no attribute 'z'\n"
     "AttributeError: 'Point' object has no attribute 'z'\n"
     "AttributeError: 'namedtuple' object has no attribute 'x' and no __dict__ for setting new attributes\n"
     "AttributeError: 'type' object has no attribute 'x' and no __dict__ for setting new attributes\n"},
    {"class_name_before_namespace",
     "class C:\n"
     "    __name__ = 'zz'\n"
     "    other = 1\n"
     "print(C.__name__, C.other)\n"
     "C.__name__ = 'yy'\n"
     "print(C.__name__, getattr(C, '__' + 'name__'))\n",
     "C 1\nC C\n"},
    {"methods_of_builtin_types",
     "import datetime\n"
     "show(lambda: int.from_bytes(b'\\x01', 'big'))\n"
     "show(lambda: str.upper('x'))\n"
     "show(lambda: datetime.datetime.foo())\n"
     "show(lambda: dict.fromkeys('ab'))\n"
     "show(lambda: [].__enter__())\n"
     "show(lambda: (1).__exit__(None, None, None))\n",
     "AttributeError: 'int' object has no attribute 'from_bytes'\n"
     "AttributeError: 'str' object has no attribute 'upper'\n"
     "AttributeError: 'datetime.datetime' object has no attribute 'foo'\n"
     "{'a': None, 'b': None}\n"
     "AttributeError: 'list' object has no attribute '__enter__'\n"
     "AttributeError: 'int' object has no attribute '__exit__'\n"},
    // Only the kinds with attributes serve them: a method of a builtin type
    // is reached by calling it, never read as a value, and functions, number
    // parts, ranges and exception types have no attributes to read.
    {"refused_reads",
     "from datetime import timezone\n"
     "from collections import defaultdict\n"
     "def f():\n"
     "    pass\n"
     "for read in [lambda: (1).real, lambda: (2 ** 70).real, lambda: (1.5).imag, lambda: 'x'.upper,\n"
     "             lambda: ('x' * 20).upper, lambda: b'x'.hex, lambda: [].append, lambda: len.__name__,\n"
     "             lambda: f.__name__, lambda: f.__qualname__, lambda: range(3).start,\n"
     "             lambda: ValueError.__name__, lambda: type(KeyError()).__name__, lambda: int.from_bytes,\n"
     "             lambda: timezone.now, lambda: getattr('x', 'upper'), lambda: getattr([], 'app' + 'end')]:\n"
     "    show(read)\n"
     "print(getattr('x', 'upper', 7), hasattr('x', 'upper'), hasattr([], 'append'), hasattr(f, '__name__'))\n"
     "print(int.__name__, type('').__name__, defaultdict.__name__, timezone.__name__)\n"
     "print(timezone.utc, timezone.utc is timezone.utc)\n"
     "items = []\n"
     "items.append('x'.upper())\n"
     "print(items, ''.join(['a', 'b']).upper())\n",
     "AttributeError: 'int' object has no attribute 'real'\n"
     "AttributeError: 'int' object has no attribute 'real'\n"
     "AttributeError: 'float' object has no attribute 'imag'\n"
     "AttributeError: 'str' object has no attribute 'upper'\n"
     "AttributeError: 'str' object has no attribute 'upper'\n"
     "AttributeError: 'bytes' object has no attribute 'hex'\n"
     "AttributeError: 'list' object has no attribute 'append'\n"
     "AttributeError: 'builtin_function_or_method' object has no attribute '__name__'\n"
     "AttributeError: 'function' object has no attribute '__name__'\n"
     "AttributeError: 'function' object has no attribute '__qualname__'\n"
     "AttributeError: 'range' object has no attribute 'start'\n"
     "AttributeError: 'type' object has no attribute '__name__'\n"
     "AttributeError: 'type' object has no attribute '__name__'\n"
     "AttributeError: 'type' object has no attribute 'from_bytes'\n"
     "AttributeError: 'type' object has no attribute 'now'\n"
     "AttributeError: 'str' object has no attribute 'upper'\n"
     "AttributeError: 'list' object has no attribute 'append'\n"
     "7 False False False\n"
     "int str defaultdict timezone\n"
     "UTC True\n"
     "['X'] AB\n"},
    // A user class serves its own name and namespace, whether reached as the
    // class or as the type of an instance; an instance reads its own dict,
    // then its class, then __class__.
    {"user_class_reads",
     "class C:\n"
     "    k = 5\n"
     "    def m(self):\n"
     "        return 'm'\n"
     "c = C()\n"
     "print(C.__name__, type(c).__name__, type(c).k, c.k, c.m(), c.__class__ is C)\n"
     "bound = c.m\n"
     "c.m = 1\n"
     "print(bound(), c.m, C.m(c))\n"
     "c.__class__ = 'own'\n"
     "print(c.__class__)\n"
     "show(lambda: c.missing)\n"
     "show(lambda: C.missing)\n"
     "show(lambda: type(c).missing)\n"
     "show(lambda: C.__qualname__)\n"
     "def g():\n"
     "    x = 5\n"
     "    x.a = 1\n"
     "show(g)\n",
     "C C 5 5 m True\n"
     "m 1 m\n"
     "own\n"
     "AttributeError: 'C' object has no attribute 'missing'\n"
     "AttributeError: type object 'C' has no attribute 'missing'\n"
     "AttributeError: type object 'C' has no attribute 'missing'\n"
     "AttributeError: type object 'C' has no attribute '__qualname__'\n"
     "AttributeError: 'int' object has no attribute 'a' and no __dict__ for setting new attributes\n"},
    {"getattr_with_built_names",
     "import os\n"
     "name = ''.join(['env', 'iron'])\n"
     "show(lambda: getattr(os, name))\n"
     "show(lambda: getattr(os, name, 5))\n"
     "show(lambda: hasattr(os, name))\n"
     "show(lambda: getattr(os, ''.join(['se', 'p'])))\n"
     "show(lambda: hasattr(os, ''.join(['nope', 'x'])))\n"
     "class C:\n"
     "    pass\n"
     "c = C()\n"
     "setattr(c, ''.join(['zz', 'zz']), 3)\n"
     "print(getattr(c, 'zz' + 'zz'), getattr(c, 'q' + 'q', 'dflt'))\n",
     "TypeError: getattr(): attribute is not a simple value\n"
     "TypeError: getattr(): attribute is not a simple value\n"
     "TypeError: hasattr(): attribute is not a simple value\n"
     "'/'\nFalse\n3 dflt\n"},
    {"iter_callable_stop_iteration",
     "calls = []\n"
     "def counter():\n"
     "    calls.append(1)\n"
     "    if len(calls) > 3:\n"
     "        raise StopIteration\n"
     "    return len(calls)\n"
     "it = iter(counter, 99)\n"
     "print(list(it), next(it, 'done'), len(calls))\n"
     "def stop():\n"
     "    raise StopIteration\n"
     "for x in iter(stop, 1):\n"
     "    print('never')\n"
     "print(sum(iter(stop, 1)), next(iter(stop, 1), 'd'))\n"
     "def bad():\n"
     "    raise ValueError('v')\n"
     "show(lambda: list(iter(bad, 1)))\n",
     "[1, 2, 3] done 4\n0 d\nValueError: v\n"},
    {"starred_item_texts",
     "def f(*a, **k):\n"
     "    return a, k\n"
     "class NoIter:\n"
     "    __iter__ = None\n"
     "show(lambda: [*5])\n"
     "show(lambda: (*5,))\n"
     "show(lambda: f(*5))\n"
     "show(lambda: print(*None))\n"
     "show(lambda: {*5})\n"
     "show(lambda: [*NoIter()])\n"
     "show(lambda: [].append(**[1]))\n"
     "show(lambda: f(**[1]))\n"
     "show(lambda: [f][0](**[1]))\n"
     "show(lambda: f(*'ab', *[1], **{'x': 2}))\n",
     "TypeError: Value after * must be an iterable, not int\n"
     "TypeError: Value after * must be an iterable, not int\n"
     "TypeError: Value after * must be an iterable, not int\n"
     "TypeError: Value after * must be an iterable, not NoneType\n"
     "TypeError: 'int' object is not iterable\n"
     "TypeError: 'NoIter' object is not iterable\n"
     "TypeError: list.append() argument after ** must be a mapping, not list\n"
     "TypeError: f() argument after ** must be a mapping, not list\n"
     "TypeError: <unknown>() argument after ** must be a mapping, not list\n"
     "(('a', 'b', 1), {'x': 2})\n"},
    // Instance attributes in every form their storage takes: values by a
    // shared layout (two orders, one instance diverging mid-loop), past a
    // layout's most names, past a class's most layouts, and in a dict of
    // their own after a name built at run time; each holding heap values
    // and cycles, so a count kept or dropped twice shows.
    {"instance_attribute_forms_balance_counts",
     "class P:\n"
     "    def __init__(self, i):\n"
     "        if i % 2:\n"
     "            self.a = [i]\n"
     "            self.b = str(i) * 2\n"
     "        else:\n"
     "            self.b = str(i) * 2\n"
     "            self.a = [i]\n"
     "        self.me = self\n"
     "ps = [P(i) for i in range(20)]\n"
     "ps[7].extra = ps\n"
     "for p in ps:\n"
     "    p.a = p.a + [p.b]\n"
     "print(sum(len(p.me.a) for p in ps), ps[7].extra is ps)\n"
     "wide = P(1)\n"
     "for i in range(40):\n"
     "    setattr(wide, 'w' + str(i), [i])\n"
     "    wide.a = wide.a + [i]\n"
     "print(len(wide.a), getattr(wide, 'w39'), wide.b)\n"
     "def orders(xs):\n"
     "    if len(xs) <= 1:\n"
     "        return [xs]\n"
     "    return [[x] + r for i, x in enumerate(xs) for r in orders(xs[:i] + xs[i + 1:])]\n"
     "class Q:\n"
     "    pass\n"
     "qs = []\n"
     "for order in orders(['c', 'd', 'e', 'f', 'g', 'h']):\n"
     "    q = Q()\n"
     "    for n in order:\n"
     "        setattr(q, n, [n])\n"
     "    q.c = q.c + q.h\n"
     "    qs.append(q)\n"
     "print(len(qs), qs[-1].c, qs[300].h)\n",
     "40 True\n41 [39] 11\n720 ['c', 'h'] ['h']\n"},
};

// ValuesIn takes the array's length from its type, so a new row needs no count changed elsewhere.
// The generator turns the row's name into the test name; without it gtest would number the tests,
// and inserting a row would rename the ones after it. The table must stay above this line, and
// since it holds only pointers to literals it is filled before registration reads it. A single row
// can be run with a filter such as Attributes/AttrPrograms.Print/refused_reads.
INSTANTIATE_TEST_SUITE_P(Attributes, AttrPrograms, ::testing::ValuesIn(kAttrCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The suffix starts at the last dot unless that dot is the first character: .profile has none,
// .tar.gz has .gz, and .. splits into stem . and suffix . while its suffixes list stays empty.
// Replacements pass through normal form again, so a/b with the name . becomes a. The order of
// checks differs by method: on the root path, with_name and with_stem complain about x/y before
// the absent name, but with_suffix reports the absent name first. Its own message quotes .x/y,
// since the dot is added before the separator check.
const AttrCase kPathCases[] = {
    {"normal_form",
     "for t in ['', '.', './', './a', 'a/', '/', '//', '//a', 'a//b/', 'a/./b', 'a/.', '/.', 'a/../b',\n"
     "          '../a', '/..', '.a/.b', 'a\\\\b', 'a\\\\', '///x//y/']:\n"
     "    print(repr(t), str(Path(t)))\n",
     "'' .\n'.' .\n'./' .\n'./a' a\n'a/' a\n'/' /\n'//' /\n'//a' /a\n'a//b/' a/b\n'a/./b' a/b\n"
     "'a/.' a\n'/.' /\n'a/../b' a/../b\n'../a' ../a\n'/..' /..\n'.a/.b' .a/.b\n'a\\\\b' a/b\n'a\\\\' a\n"
     "'///x//y/' /x/y\n"},
    {"joining",
     "print(Path('a', 'b'), Path('a', '/b'), Path('.', 'b'), Path('', 'b'), Path('a', ''), Path('/', 'b'))\n"
     "print(Path('a') / './b', 'a/' / Path('b'), Path('a') / Path('/c'), Path('a\\\\b') / 'c\\\\d')\n"
     "print(Path('a').joinpath('b', Path('c/')), Path('a').joinpath('/x', 'y'), Path('a').joinpath())\n"
     "p = Path('a')\n"
     "print(p.joinpath() is p, p.joinpath() == p, hash(p.joinpath()) == hash(p))\n"
     "show(lambda: Path('a').joinpath('b', 3))\n"
     "show(lambda: Path('a').joinpath('b', x='c'))\n"
     "show(lambda: Path('a', 3))\n",
     "a/b /b b b a /b\na/b a/b /c a/b/c/d\na/b/c /x/y a\nFalse True True\n"
     "TypeError: expected str or Path, got int\nTypeError: joinpath() takes no keyword arguments\n"
     "TypeError: expected str or Path, got int\n"},
    {"name_stem_suffix",
     "for t in ['b.txt', 'b.tar.gz', '.profile', '.tar.gz', 'b.', '.', '..', 'b', '/', 'x/a..b', '/a/b.tar.gz']:\n"
     "    p = Path(t)\n"
     "    print(repr(p.name), repr(p.stem), repr(p.suffix), p.suffixes, p.parts, str(p.parent))\n",
     "'b.txt' 'b' '.txt' ['.txt'] ('b.txt',) .\n"
     "'b.tar.gz' 'b.tar' '.gz' ['.tar', '.gz'] ('b.tar.gz',) .\n"
     "'.profile' '.profile' '' [] ('.profile',) .\n"
     "'.tar.gz' '.tar' '.gz' ['.gz'] ('.tar.gz',) .\n"
     "'b.' 'b' '.' ['.'] ('b.',) .\n"
     "'.' '.' '' [] ('.',) .\n"
     "'..' '.' '.' [] ('..',) .\n"
     "'b' 'b' '' [] ('b',) .\n"
     "'' '' '' [] ('/',) /\n"
     "'a..b' 'a.' '.b' ['.', '.b'] ('x', 'a..b') x\n"
     "'b.tar.gz' 'b.tar' '.gz' ['.tar', '.gz'] ('/', 'a', 'b.tar.gz') /a\n"},
    {"replacements",
     "for f in [lambda: Path('a/b.txt').with_name('c.md'), lambda: Path('b.txt').with_name('c'),\n"
     "          lambda: Path('/b').with_name('c'), lambda: Path('.').with_name('c'), lambda: Path('a/b').with_name('.'),\n"
     "          lambda: Path('a/b').with_name('..'), lambda: Path('a').with_name(Path('c')),\n"
     "          lambda: Path('a/b.txt').with_stem('c'), lambda: Path('a/b.tar.gz').with_stem('c'),\n"
     "          lambda: Path('a/.profile').with_stem('x'), lambda: Path('a/b.txt').with_suffix('.md'),\n"
     "          lambda: Path('a/b.txt').with_suffix('md'), lambda: Path('a/b.txt').with_suffix(''),\n"
     "          lambda: Path('a/b.tar.gz').with_suffix('.zip'), lambda: Path('a/.profile').with_suffix('.bak'),\n"
     "          lambda: Path('a/b').with_suffix(Path('x')), lambda: Path('a/b').with_suffix('.')]:\n"
     "    show(f)\n",
     "PosixPath('a/c.md')\nPosixPath('c')\nPosixPath('/c')\nPosixPath('c')\nPosixPath('a')\nPosixPath('a/..')\n"
     "PosixPath('c')\nPosixPath('a/c.txt')\nPosixPath('a/c.gz')\nPosixPath('a/x')\nPosixPath('a/b.md')\n"
     "PosixPath('a/b.md')\nPosixPath('a/b')\nPosixPath('a/b.tar.zip')\nPosixPath('a/.profile.bak')\n"
     "PosixPath('a/b.x')\nPosixPath('a/b.')\n"},
    {"replacement_errors_in_order",
     "show(lambda: Path('/').with_name('c'))\n"
     "show(lambda: Path('a').with_name(''))\n"
     "show(lambda: Path('/').with_name('x/y'))\n"
     "show(lambda: Path('/').with_stem(''))\n"
     "show(lambda: Path('a').with_stem('x/y'))\n"
     "show(lambda: Path('/').with_stem('x'))\n"
     "show(lambda: Path('a/b').with_suffix('x/y'))\n"
     "show(lambda: Path('/').with_suffix('x/y'))\n"
     "show(lambda: Path('a').with_name('a/\\u0301\"\\\\\\t\\x01 \\xe9\\u200b\\'\\0'))\n"
     "show(lambda: Path('a').with_name(3))\n"
     "show(lambda: Path('a').with_stem(None))\n"
     "show(lambda: Path('a').with_suffix())\n"
     "show(lambda: Path('a').with_name('b', 'c'))\n"
     "show(lambda: Path('a').with_name(name='b'))\n",
     "ValueError: Path has no name\nValueError: Invalid name: empty string\n"
     "ValueError: Invalid name: \"x/y\" contains path separator\nValueError: Invalid stem: empty string\n"
     "ValueError: Invalid stem: \"x/y\" contains path separator\nValueError: Path has no name\n"
     "ValueError: Invalid suffix: \".x/y\" contains path separator\nValueError: Path has no name\n"
     "ValueError: Invalid name: \"a/\\u{301}\\\"\\\\\\t\\u{1} \xc3\xa9\\u{200b}'\\0\" contains path separator\n"
     "TypeError: expected str or Path, got int\nTypeError: expected str or Path, got NoneType\n"
     "TypeError: with_suffix() takes exactly one argument (0 given)\n"
     "TypeError: with_name() takes exactly one argument (2 given)\n"
     "TypeError: with_name() takes exactly one argument (0 given)\n"},
    {"in_place_methods",
     "print(Path('/a').is_absolute(), Path('a').is_absolute(), Path('').is_absolute())\n"
     "print(repr(Path('/a').as_posix()), repr(Path('a/b').__fspath__()), repr(Path('x').__fspath__()))\n"
     "show(lambda: Path('a').is_absolute(1))\n"
     "show(lambda: Path('a').as_posix(1, 2))\n"
     "show(lambda: Path('a').__fspath__(1))\n"
     "show(lambda: Path('a').touch())\n"
     "show(lambda: Path('a').exists)\n"
     "show(lambda: Path('a').parents)\n",
     "True False False\n'/a' 'a/b' 'x'\nTypeError: is_absolute() takes no arguments (1 given)\n"
     "TypeError: as_posix() takes no arguments (2 given)\nTypeError: __fspath__() takes no arguments (1 given)\n"
     "AttributeError: 'PosixPath' object has no attribute 'touch'\n"
     "AttributeError: 'PosixPath' object has no attribute 'exists'\n"
     "AttributeError: 'PosixPath' object has no attribute 'parents'\n"},
};

// The prefix has to differ from the one used for the attribute table, because both instantiate the
// same test suite; row names may then repeat between the two tables. These rows expect no effect
// on the disk: Path('a').touch(), the one call that would create a file, must end in
// AttributeError. They therefore do not depend on the directory the test runs in or on files left
// there.
INSTANTIATE_TEST_SUITE_P(Paths, AttrPrograms, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace obrix::testing
