// The itertools, collections.namedtuple, dataclasses, unicodedata and
// asyncio module functions: what they build, what they refuse, and their
// binding errors. Every program runs with the heap's live-entry count
// checked against its baseline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrix/src/values/hashing.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/tests/modules_fixture.hpp"

namespace obrix {
namespace {

using testing::strings::ProgramResult;
using testing::strings::run_text_program;

using testing::modules::Case;
using testing::modules::repr_in;

// The module name serves just for the import; the expressions must spell the same name as their
// prefix. A row gets its own program, so an iterator advanced in one row cannot affect another.
void check_cases(const char* module, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(repr_in(module, c.expr), c.expected) << c.expr;
}

// Adds no import, so the source must bring its own. On an escaped exception the type name and
// message are appended to what was already printed, which is why expected error texts have no
// final newline while printed ones do.
std::string run_library(const std::string& src) {
  ProgramResult r = run_text_program(src);
  if (r.exc) return r.out + std::string(exc_type_name(*r.exc)) + ": " + r.message;
  return r.out;
}

// count and cycle are endless, so these rows print the object itself or take a bounded part
// through islice. Draining one directly with list() would not finish.
TEST(ItertoolsModule, Objects) {
  // A bool start is turned into an integer, so count(True) shows count(1). A negative repeat count
  // yields nothing and True counts as one, so the two lists joined give a single 'x'. islice over
  // 'abcdef' from 1 to 5 in steps of 2 takes indices 1 and 3, b and d, and a stop of None runs to
  // the end.
  check_cases("itertools", {
      {"itertools.count()", "count(0)"},
      {"itertools.count(5, 2)", "count(5, 2)"},
      {"itertools.count(True)", "count(1)"},
      {"itertools.count(2**100)", "count(1267650600228229401496703205376)"},
      {"list(itertools.islice(itertools.count(5, 2), 3))", "[5, 7, 9]"},
      {"itertools.repeat('a', 3)", "repeat('a', 3)"},
      {"list(itertools.repeat('x', -5)) + list(itertools.repeat('x', True))", "['x']"},
      {"list(itertools.pairwise([1, 2, 3]))", "[(1, 2), (2, 3)]"},
      {"list(itertools.compress('abc', [1, 0, 1]))", "['a', 'c']"},
      {"list(itertools.islice('abcdef', 1, 5, 2))", "['b', 'd']"},
      {"list(itertools.islice('abcdef', None, None, None))", "['a', 'b', 'c', 'd', 'e', 'f']"},
      {"list(itertools.chain([1], (2, 3)))", "[1, 2, 3]"},
      {"list(itertools.islice(itertools.cycle('ab'), 5))", "['a', 'b', 'a', 'b', 'a']"},
      {"itertools.chain()", "<itertools.chain object>"},
  });
}

// The number of arguments picks the message: with a lone bound the error speaks of the stop
// argument, with two or more it speaks of indices. The bounds are checked before the iterable, so
// islice(5, 'x') complains about the stop, and just with a valid stop does islice(5, 2) reach the
// int that cannot be iterated.
TEST(ItertoolsModule, Errors) {
  // A step of False counts as 0 and is refused like it. The failing chain is wrapped in list() so
  // that it is drained and its non-iterable argument is reached, while pairwise(5) needs no such
  // help.
  check_cases("itertools", {
      {"itertools.count('a')", "TypeError: a number is required"},
      {"itertools.count(1, 2, 3)", "TypeError: count() takes at most 2 arguments (3 given)"},
      {"itertools.repeat('x', None)", "TypeError: 'NoneType' object cannot be interpreted as an integer"},
      {"itertools.islice([], -1)",
       "ValueError: Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {"itertools.islice([], 'x')",
       "ValueError: Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {"itertools.islice([], 0, -1)",
       "ValueError: Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {"itertools.islice([], 'a', 5)",
       "ValueError: Indices for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {"itertools.islice([], 0, 5, 0)", "ValueError: Step for islice() must be a positive integer or None."},
      {"itertools.islice([], 0, 5, False)", "ValueError: Step for islice() must be a positive integer or None."},
      {"itertools.islice(5, 'x')",
       "ValueError: Stop argument for islice() must be None or an integer: 0 <= x <= sys.maxsize."},
      {"itertools.islice(5, 2)", "TypeError: 'int' object is not iterable"},
      {"itertools.islice([], stop=3)", "TypeError: islice() takes no keyword arguments"},
      {"itertools.chain([1], x=2)", "TypeError: chain() takes no keyword arguments"},
      {"itertools.pairwise(5)", "TypeError: 'int' object is not iterable"},
      {"list(itertools.chain(1, [2]))", "TypeError: 'int' object is not iterable"},
  });
}

// Field names may come as one string, split at commas and whitespace, or as a list of names. Most
// rows read _fields to see the names alone; the others call the new class to check how values and
// defaults are bound.
TEST(NamedtupleFactory, Builds) {
  // With rename=True a bad name is replaced by an underscore and its position, counted from 0. In
  // 'a def _c a' the keyword, the leading underscore and the second a become _1, _2 and _3.
  // Defaults fill from the right, so the single 2 belongs to y and x must still be passed.
  check_cases("collections", {
      {"collections.namedtuple('P', 'x, y')._fields", "('x', 'y')"},
      {"collections.namedtuple('P', 'x,y')(1, 2)", "P(x=1, y=2)"},
      {"collections.namedtuple('P', ['x', 'y'])._fields", "('x', 'y')"},
      {"collections.namedtuple('P', 'a def _c a', rename=True)._fields", "('a', '_1', '_2', '_3')"},
      {"collections.namedtuple('P', ['x', 'x'], rename=True)._fields", "('x', '_1')"},
      {"collections.namedtuple('P', 'x y', defaults=[2])(1)", "P(x=1, y=2)"},
      {"collections.namedtuple('P', '')._fields", "()"},
      {"collections.namedtuple('P', field_names='x')._fields", "('x',)"},
  });
  // Without rename the same kinds of name are errors. A type name of 5 is turned into text first,
  // so it fails as an invalid identifier and not as a wrong type. The row with both a third
  // positional argument and bogus=1 fixes which error comes first: the unknown keyword is
  // reported, not the surplus argument.
  check_cases("collections", {
      {"collections.namedtuple('P', ['x', 'x'])", "ValueError: Encountered duplicate field name: 'x'"},
      {"collections.namedtuple('class', 'x')", "ValueError: Type names and field names cannot be a keyword: 'class'"},
      {"collections.namedtuple('1P', 'x')", "ValueError: Type names and field names must be valid identifiers: '1P'"},
      {"collections.namedtuple(5, 'x')", "ValueError: Type names and field names must be valid identifiers: '5'"},
      {"collections.namedtuple('P', '_x')", "ValueError: Field names cannot start with an underscore: '_x'"},
      {"collections.namedtuple('P', 'x y', defaults=(1, 2, 3))", "TypeError: Got more default values than field names"},
      {"collections.namedtuple('P')", "TypeError: namedtuple() missing 1 required positional argument: 'field_names'"},
      {"collections.namedtuple()",
       "TypeError: namedtuple() missing 2 required positional arguments: 'typename' and 'field_names'"},
      {"collections.namedtuple('P', 'x y', 'z')", "TypeError: namedtuple() takes 2 positional arguments but 3 were given"},
      {"collections.namedtuple('P', 'x', typename='Q')",
       "TypeError: namedtuple() got multiple values for argument 'typename'"},
      {"collections.namedtuple('P', 'x y', 'z', bogus=1)",
       "TypeError: namedtuple() got an unexpected keyword argument 'bogus'"},
      {"collections.namedtuple('P', 5)", "TypeError: 'int' object is not iterable"},
  });
}

TEST(Dataclasses, FieldsReprAndEquality) {
  // The ClassVar z is not a field, so it appears in neither the repr nor the constructor. Equality
  // compares the fields, and generating it without a hash leaves D.__hash__ as None, so hash()
  // fails. No ordering is generated either. is_dataclass accepts the class and its instances
  // alike.
  EXPECT_EQ(run_library("from dataclasses import dataclass, is_dataclass\nfrom typing import ClassVar\n"
                "@dataclass\nclass D:\n    x: int\n    y: str = 'a'\n    z: ClassVar[int] = 0\n"
                "print(D(1), D(1, 'b'), D(1) == D(1), D(1) == D(2), D(y='q', x=2))\n"
                "print(D.__hash__, is_dataclass(D), is_dataclass(D(1)), is_dataclass(5), is_dataclass([]))\n"
                "try:\n    hash(D(1))\nexcept TypeError as e:\n    print(e)\n"
                "try:\n    D(1) < D(2)\nexcept TypeError as e:\n    print(e)\n"
                "try:\n    D()\nexcept TypeError as e:\n    print(e)\n"),
            "D(x=1, y='a') D(x=1, y='b') True False D(x=2, y='q')\n"
            "None True True False False\n"
            "unhashable type: 'D'\n"
            "'<' not supported between instances of 'D' and 'D'\n"
            "D.__init__() missing 1 required positional argument: 'x'\n");
  // The class body's own __eq__ and __hash__ win over the generated ones.
  EXPECT_EQ(run_library("from dataclasses import dataclass\n"
                "@dataclass\nclass E:\n    x: int\n    def __eq__(self, other):\n        return True\n"
                "@dataclass\nclass H:\n    x: int\n    def __hash__(self):\n        return 7\n"
                "print(E(1) == E(2), hash(H(1)), H(1) == H(1), H(1) == H(2))\n"),
            "True 7 True False\n");
  // With no fields the repr still has its parentheses, and two instances are equal because there
  // is nothing in which they could differ.
  EXPECT_EQ(run_library("from dataclasses import dataclass\n@dataclass\nclass N:\n    pass\nprint(N(), N() == N())\n"),
            "N() True\n");
}

// The errors come from decorating the class or from the direct call at the end of the source, and
// the programs leave them uncaught. run_library then returns the bare type name and message.
TEST(Dataclasses, Refusals) {
  const std::string head = "from dataclasses import dataclass, is_dataclass\n";
  // The class is never instantiated, so the list default must be refused while the class is being
  // decorated.
  EXPECT_EQ(run_library(head + "@dataclass\nclass D:\n    x: list = []\n"),
            "ValueError: mutable default <class 'list'> for field x is not allowed: use default_factory");
  // The counterpart to the list above: an empty tuple cannot be changed, so sharing it as a
  // default is allowed.
  EXPECT_EQ(run_library(head + "@dataclass\nclass D:\n    x: tuple = ()\nprint(D())\n"), "D(x=())\n");
  // The generated constructor takes its parameters in field order, and a required one may not
  // follow an optional one.
  EXPECT_EQ(run_library(head + "@dataclass\nclass D:\n    a: int = 1\n    b: int\n"),
            "TypeError: non-default argument 'b' follows default argument 'a'");
  // The annotation is a string and the program does not import the name inside it, so InitVar has
  // to be recognised from the text of the annotation.
  EXPECT_EQ(run_library(head + "@dataclass\nclass D:\n    x: 'dataclasses.InitVar[int]'\n"),
            "NotImplementedError: dataclass() does not yet support InitVar (field x), which would become an ordinary "
            "field");
  // The hook's empty body makes no difference: its presence in the class is enough for the
  // refusal, before any instance exists.
  EXPECT_EQ(run_library(head + "@dataclass\nclass D:\n    x: int\n    def __post_init__(self):\n        pass\n"),
            "NotImplementedError: dataclass() does not yet support __post_init__ in a class body, which would be "
            "silently skipped");
  // A program cannot ask for a frozen class, so HostValueHash below sets that flag on the C++
  // side.
  EXPECT_EQ(run_library(head + "@dataclass(frozen=True)\nclass D:\n    x: int\n"),
            "NotImplementedError: dataclass() keyword options (eq, order, frozen, unsafe_hash, ...) are not yet "
            "supported");
  // A call without a class is a count error; it does not return a decorator to apply later.
  EXPECT_EQ(run_library(head + "dataclass()"), "TypeError: dataclass() takes exactly one argument (0 given)");
  EXPECT_EQ(run_library(head + "dataclass(5)"), "TypeError: dataclass() should be called on a class, not 'int'");
  EXPECT_EQ(run_library(head + "is_dataclass(1, 2, 3)"), "TypeError: is_dataclass() takes exactly one argument (3 given)");
}

// Dataclass values from the host hash by type name and fields when frozen.
TEST(Dataclasses, HostValueHash) {
  // The trivial program exists because a VM needs compiled code to be constructed. The test never
  // runs it and uses the VM as the context for dict_set_item and py_hash.
  auto compiled = compile_program("pass\n", "test.py", {});
  ASSERT_TRUE(compiled.ok());
  Heap heap;
  // Taken before the VM exists, so entries made by the VM as well as by the test must be gone
  // again at the final check. The inner block destroys the VM before that check reads the count.
  const std::size_t baseline = heap.live_count();
  std::string out;
  PrintWriter writer = PrintWriter::collect(out);
  {
    VM vm(heap, *compiled, writer);
    // Builds a Point with x = 1 and the given y. The name and field x are the same for each call,
    // so hashes can differ just through y or the frozen flag.
    auto make = [&](bool frozen, Value field_value) {
      auto d = std::make_unique<DataclassData>();
      d->name = NameText::text("Point");
      d->field_names = {"x", "y"};
      d->frozen = frozen;
      auto r = dict_set_item(d->attrs, str_result(heap, std::string_view("x")), Value::integer(1), vm);
      EXPECT_TRUE(r.ok());
      r = dict_set_item(d->attrs, str_result(heap, std::string_view("y")), field_value, vm);
      EXPECT_TRUE(r.ok());
      // The flag is set by hand after attrs has been filled, whatever y holds. listy is the case
      // where y is a list on the heap.
      d->attrs.contains_refs = true;
      return heap.allocate_value(make_heap_data<HeapKind::Dataclass>(std::move(d)));
    };
    // a and b are separate heap entries with equal contents, so equal hashes must come from
    // contents and not from identity. c differs from them in y alone.
    Value a = make(true, Value::integer(2)), b = make(true, Value::integer(2)), c = make(true, Value::integer(3));
    // Same fields as a, with the frozen flag as the one difference.
    Value open = make(false, Value::integer(2));
    // Frozen, but y holds a list, which cannot be hashed.
    Value listy = make(true, heap.allocate_value(make_heap_data<HeapKind::List>(ListData{})));
    // EXPECT_TRUE separates two meanings of 0: a failed py_hash is a test failure, while a
    // successful result of 0 is how an unhashable value shows up in the checks below.
    auto hash = [&](const Value& v) {
      auto r = py_hash(v, vm);
      EXPECT_TRUE(r.ok());
      return r.ok() ? *r : 0;
    };
    // A real hash must not be 0, or it could not be told apart from the unhashable answer.
    EXPECT_NE(hash(a), 0u);
    EXPECT_EQ(hash(a), hash(b));
    EXPECT_NE(hash(a), hash(c));
    EXPECT_EQ(hash(open), 0u);
    // One unhashable field makes the whole value unhashable, frozen or not, and py_hash still
    // reports success.
    EXPECT_EQ(hash(listy), 0u);
    // The test owns one reference to each of the five values. The list inside listy is not dropped
    // separately; it has to go together with listy for the count to return to the baseline.
    for (Value v : {a, b, c, open, listy}) heap.drop_value(v);
  }
  EXPECT_EQ(heap.live_count(), baseline);
}

// Characters are written as escapes with a doubled backslash, so the program's own parser builds
// them and the C++ literal stays plain ASCII except where é is the expected result.
TEST(UnicodedataModule, Functions) {
  // The first row includes a space after the digit, which gives Zs. é is a composed character, so
  // it is already in NFC and NFKC form but not in NFD or NFKD, where it becomes e plus U+0301.
  // NFKC also splits the ligature U+FB01 into two letters. lookup ignores letter case, and name
  // returns its second argument when a character has no name.
  check_cases("unicodedata", {
      {"[unicodedata.category(c) for c in 'Aa1 \\u0300\\u4e00\\U0001F600\\x00\\uffff']",
       "['Lu', 'Ll', 'Nd', 'Zs', 'Mn', 'Lo', 'So', 'Cc', 'Cn']"},
      {"unicodedata.name('\\u00e9')", "'LATIN SMALL LETTER E WITH ACUTE'"},
      {"unicodedata.name('\\x00', None)", "None"},
      {"unicodedata.lookup('LATIN SMALL LETTER E WITH ACUTE')", "'é'"},
      {"unicodedata.lookup('latin capital letter a')", "'A'"},
      {"(unicodedata.combining('\\u0301'), unicodedata.combining('a'))", "(230, 0)"},
      {"unicodedata.normalize('NFD', '\\u00e9') == 'e\\u0301'", "True"},
      {"unicodedata.normalize('NFC', 'e\\u0301') == '\\u00e9'", "True"},
      {"unicodedata.normalize('NFKC', '\\ufb01')", "'fi'"},
      {"unicodedata.normalize('NFC', '')", "''"},
      {"[unicodedata.is_normalized(f, '\\u00e9') for f in ('NFC', 'NFD', 'NFKC', 'NFKD')]",
       "[True, False, True, False]"},
      {"(unicodedata.is_normalized('NFC', 'e\\u0301'), unicodedata.is_normalized('NFD', ''))", "(False, True)"},
      {"unicodedata.unidata_version", "'16.0.0'"},
  });
  // Keywords are left out of the argument count, so category(chr='a') reports 0 given. Form names
  // are case-sensitive, so 'nfc' is invalid. The KeyError text is the repr of its message, which
  // contains single quotes and is therefore wrapped in double ones.
  check_cases("unicodedata", {
      {"unicodedata.category('ab')", "TypeError: category(): argument must be a unicode character, not a string of length 2"},
      {"unicodedata.category('')", "TypeError: category(): argument must be a unicode character, not a string of length 0"},
      {"unicodedata.category(1)", "TypeError: category() argument must be a unicode character, not int"},
      {"unicodedata.name(1)", "TypeError: name() argument 1 must be a unicode character, not int"},
      {"unicodedata.category()", "TypeError: category() takes exactly one argument (0 given)"},
      {"unicodedata.category(chr='a')", "TypeError: category() takes exactly one argument (0 given)"},
      {"unicodedata.name('\\x00')", "ValueError: no such name"},
      {"unicodedata.name('a', default=1)", "TypeError: unicodedata.name() takes no keyword arguments"},
      {"unicodedata.lookup('NO SUCH THING')", "KeyError: \"undefined character name 'NO SUCH THING'\""},
      {"unicodedata.lookup(1)", "TypeError: expected string, not int"},
      {"unicodedata.normalize('nfc', 'a')", "ValueError: invalid normalization form"},
      {"unicodedata.normalize(1, 'a')", "TypeError: normalize() argument 1 must be str, not int"},
      {"unicodedata.is_normalized('NFC', 2)", "TypeError: is_normalized() argument 2 must be str, not int"},
  });
}

TEST(AsyncioModule, GatherAndRun) {
  // Results come back in argument order, and an inner gather contributes its own list: 2, then
  // [4], then 6. A gather without arguments can still be awaited and gives an empty list.
  EXPECT_EQ(run_library("import asyncio\n"
                "async def a(x):\n    return x * 2\n"
                "async def main():\n"
                "    r = await asyncio.gather(a(1), asyncio.gather(a(2)), a(3))\n"
                "    e = await asyncio.gather()\n"
                "    return r, e\n"
                "print(asyncio.run(main()))\n"),
            "([2, [4], 6], [])\n");
  const std::string head = "import asyncio\nasync def a():\n    return 1\n";
  // A refused gather must not use up the valid coroutine it was also given: c is run afterwards
  // and still returns 1.
  EXPECT_EQ(run_library(head + "c = a()\ntry:\n    asyncio.gather(c, 5)\nexcept TypeError as e:\n    print(e)\n"
                       "print(asyncio.run(c))\n"),
            "An asyncio.Future, a coroutine or an awaitable is required\n1\n");
  // The coroutine made for the refused call never runs, yet it still falls under the live-entry
  // check, so the error path has to release it.
  EXPECT_EQ(run_library(head + "asyncio.gather(a(), return_exceptions=True)"),
            "NotImplementedError: gather() does not yet support keyword arguments");
  // The count in the message covers positional arguments, so it says 1 given although the
  // unexpected debug keyword is what causes the refusal.
  EXPECT_EQ(run_library(head + "asyncio.run(a(), debug=True)"), "TypeError: asyncio.run() takes exactly one argument (1 given)");
  EXPECT_EQ(run_library(head + "asyncio.run()"), "TypeError: asyncio.run() takes exactly one argument (0 given)");
  // The argument count is right here, so the error comes from trying to await an int.
  EXPECT_EQ(run_library(head + "asyncio.run(5)"), "TypeError: 'int' object can't be awaited");
}

}  // namespace
}  // namespace obrix
