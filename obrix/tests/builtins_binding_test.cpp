// Argument binding: the native binder against the system's descriptors
// (every error style, deferred errors, collected extras) and the binding of
// user functions (per-parameter tracking, keyword-only parameters, empty
// double-star parts), with the heap back at its baseline after each case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/tests/builtins_fixture.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix::testing {
namespace {

// ---- native binder ------------------------------------------------------------

// A call written as positional ints and keyword ints; "*list" in the
// positional part passes a heap list instead, so releases are observable.
struct NativeCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold just
  // letters, digits and underscores, which googletest demands of parameter names.
  const char* name;
  // Points at one of the shared descriptors in specs. The case does not own it, and the test hands
  // the same object to BoundArgs and to the binder.
  const ArgSpec* spec;
  // Every entry but "*list" goes through std::stoi, so text that does not start with a number
  // would throw while the call is being built.
  std::vector<std::string> pos;
  std::vector<std::string> kw;  // keyword names, each given the int 1
  // Holds the whole text made by message_of, type name first, and is compared for equality.
  const char* bind_error;       // "" when binding succeeds
  const char* deferred_error;   // "" when there is none
};

// Found by googletest through argument-dependent lookup; with it a failing case is shown by name,
// where the default would dump the bytes of the struct.
void PrintTo(const NativeCase& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface rather than TestWithParam because HeapTest already brings the test base
// class. The TEST_F cases further down share this fixture and must not call GetParam(), which has
// no value outside a TEST_P.
class NativeBinding : public HeapTest, public ::testing::WithParamInterface<NativeCase> {
 protected:
  // Each case needs a call of its own, because binding moves the positional slots out of it, as
  // PositionalCallsBuildNoKeywordStructure shows.
  CallArgs make_call(const NativeCase& c) {
    CallArgs args(heap);
    // For example, {"*list", "2"} becomes a heap list holding one string, followed by the plain
    // int 2.
    for (const std::string& p : c.pos) args.push_pos(p == "*list" ? list({str("item")}) : Value::integer(std::stoi(p)));
    // Each keyword value is a new empty heap list, so a refused keyword leaves a value that has to
    // be released; a plain int would hide a missed release. The name goes through the same
    // interner that the binder is given later, so equal names have equal ids.
    for (const std::string& k : c.kw) args.push_kw(Value::intern_string(interner.intern(k)), list({}));
    return args;
  }
};

// Puts an error in the form of a traceback's last line, such as "TypeError: keywords must be
// strings". An exception without an argument leaves the part after the colon empty.
std::string message_of(const ExecError& e) {
  return std::string(exc_type_name(e.exc_type())) + ": " + e.raise().exc.arg.value_or("");
}

// Checks a case in up to two stages: the result of binding itself, then the error that binding
// stored for later.
TEST_P(NativeBinding, ReportsErrorsInTheDescriptorsStyle) {
  const NativeCase& c = GetParam();
  CallArgs args = make_call(c);
  // Declared after args and so destroyed before it, which matters because collected extras are
  // borrowed from the call.
  BoundArgs bound(heap, *c.spec);
  auto r = bind_native_args(*c.spec, args, bound, interner);
  // Looks at the first character, so an empty string means that no error is expected.
  if (*c.bind_error) {
    // ASSERT rather than EXPECT, since the next line reads r.error() and that needs a failed
    // result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(message_of(r.error()), c.bind_error);
    // A failed bind ends the case; rows with a bind error leave deferred_error empty.
    return;
  }
  // Rows with a deferred error must get past this point too: date(2024, 1, year=...) binds, and
  // its clash over year comes out of check_deferred() below.
  ASSERT_TRUE(r.ok()) << message_of(r.error());
  auto d = bound.check_deferred();
  if (*c.deferred_error) {
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(message_of(d.error()), c.deferred_error);
  } else {
    // Rows with both texts empty, such as keyword_only_parameters_bind, demand that nothing was
    // held back either.
    EXPECT_TRUE(d.ok());
  }
}

// Counts in the messages follow from the rows: clinic_limit_counts_keywords passes two positionals
// and one keyword, hence 3 given against a limit of 2. Some rows pin which error wins.
// anonymous_multiple_before_unexpected writes foo before year, yet the clash over year is
// reported; def_keyword_errors_before_count has both a positional too many and an unknown keyword,
// and the keyword is reported.
const NativeCase kNativeCases[] = {
    {"keywords_unsupported_first", &specs::pow, {}, {"base", "exp"}, "NotImplementedError: pow() does not yet support keyword arguments", ""},
    {"positional_style_refuses_keywords", &specs::reversed, {"*list"}, {"seq"}, "TypeError: reversed() takes no keyword arguments", ""},
    {"positional_style_qualified_name", &specs::unicodedata_normalize, {}, {"form", "unistr"}, "TypeError: unicodedata.normalize() takes no keyword arguments", ""},
    {"positional_style_too_few", &specs::next, {}, {}, "TypeError: next expected at least 1 argument, got 0", ""},
    {"positional_style_too_many", &specs::next, {"*list", "2", "3"}, {}, "TypeError: next expected at most 2 arguments, got 3", ""},
    {"positional_style_exact", &specs::reversed, {}, {}, "TypeError: reversed expected 1 argument, got 0", ""},
    {"clinic_too_few_positional_only", &specs::sum, {}, {"iterable"}, "TypeError: sum() takes at least 1 positional argument (0 given)", ""},
    {"clinic_limit_counts_keywords", &specs::sum, {"*list", "2"}, {"start"}, "TypeError: sum() takes at most 2 arguments (3 given)", ""},
    {"clinic_limit_keyword_wording", &specs::str_expandtabs, {}, {"tabsize", "x"}, "TypeError: expandtabs() takes at most 1 keyword argument (2 given)", ""},
    {"clinic_name_and_position", &specs::str_split, {"1"}, {"sep"}, "TypeError: argument for split() given by name ('sep') and position (1)", ""},
    {"clinic_posonly_minimum", &specs::str_replace, {}, {"old", "new"}, "TypeError: replace() takes at least 2 positional arguments (0 given)", ""},
    {"clinic_unexpected_keyword", &specs::str_replace, {"1", "2"}, {"x"}, "TypeError: replace() got an unexpected keyword argument 'x'", ""},
    {"clinic_too_many_positional", &specs::sort, {"*list"}, {}, "TypeError: sort expected at most 0 arguments, got 1", ""},
    {"clinic_missing_positional", &specs::open, {}, {"mode"}, "TypeError: open() missing 1 required positional argument: 'file'", ""},
    {"anonymous_deferred_multiple", &specs::date, {"2024", "1"}, {"year"}, "", "TypeError: argument for function given by name ('year') and position (1)"},
    {"anonymous_deferred_unexpected", &specs::date, {"2024", "1"}, {"foo"}, "", "TypeError: this function got an unexpected keyword argument 'foo'"},
    {"anonymous_multiple_before_unexpected", &specs::date, {"2024"}, {"foo", "year"}, "", "TypeError: argument for function given by name ('year') and position (1)"},
    {"anonymous_limit", &specs::date, {"2024", "1", "1"}, {"year"}, "TypeError: function takes at most 3 arguments (4 given)", ""},
    {"anonymous_kwonly_marker", &specs::datetime, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, {}, "TypeError: function takes at most 8 positional arguments (9 given)", ""},
    {"named_kwonly_marker_exact", &specs::os_stat, {"1", "3"}, {}, "TypeError: stat() takes exactly 1 positional argument (2 given)", ""},
    {"named_deferred_unexpected", &specs::round, {"*list"}, {"foo"}, "", "TypeError: round() got an unexpected keyword argument 'foo'"},
    {"def_unexpected_qualified", &specs::json_dumps, {"*list"}, {"foo"}, "TypeError: JSONEncoder.__init__() got an unexpected keyword argument 'foo'", ""},
    {"def_too_many_range", &specs::re_compile, {"1", "2", "3"}, {}, "TypeError: compile() takes from 1 to 2 positional arguments but 3 were given", ""},
    {"def_too_many_exact", &specs::re_escape, {"1", "*list"}, {}, "TypeError: escape() takes 1 positional argument but 2 were given", ""},
    {"def_keyword_errors_before_count", &specs::re_escape, {"1", "2"}, {"x"}, "TypeError: escape() got an unexpected keyword argument 'x'", ""},
    {"def_too_many_with_kwonly", &specs::namedtuple, {"1", "2", "3"}, {"rename"}, "TypeError: namedtuple() takes 2 positional arguments but 3 positional arguments (and 1 keyword-only argument) were given", ""},
    {"def_missing_three", &specs::re_sub, {}, {}, "TypeError: sub() missing 3 required positional arguments: 'pattern', 'repl', and 'string'", ""},
    {"def_missing_two", &specs::re_sub, {"1"}, {}, "TypeError: sub() missing 2 required positional arguments: 'repl' and 'string'", ""},
    {"keyword_only_parameters_bind", &specs::math_isclose, {"1", "2"}, {"rel_tol", "abs_tol"}, "", ""},
};

// The lambda names each test after its case, so a failure shows positional_style_exact, say, in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Descriptors, NativeBinding, ::testing::ValuesIn(kNativeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers a key that make_call cannot express, since it interns a string for every keyword.
TEST_F(NativeBinding, NonStringKeywordIsRefused) {
  CallArgs args(heap);
  // Fills the first parameter, so that the key is the one thing left to object to.
  args.push_pos(list({}));
  args.push_kw(Value::integer(1), list({}));
  BoundArgs bound(heap, specs::round);
  auto r = bind_native_args(specs::round, args, bound, interner);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(message_of(r.error()), "TypeError: keywords must be strings");
}

// An absent argument does not make the bind fail: the error arises when the parameter is asked for
// through required(). The wording depends on the descriptor.
TEST_F(NativeBinding, MissingArgumentsInEachStyle) {
  CallArgs none(heap);
  BoundArgs round_bound(heap, specs::round);
  // One empty call can serve both binds, as it has no slots to be moved out.
  ASSERT_TRUE(bind_native_args(specs::round, none, round_bound, interner).ok());
  // required() takes an index from zero while the text counts from one, so index 0 reads as pos 1.
  EXPECT_EQ(message_of(round_bound.required(0).error()), "TypeError: round() missing required argument 'number' (pos 1)");
  BoundArgs date_bound(heap, specs::date);
  ASSERT_TRUE(bind_native_args(specs::date, none, date_bound, interner).ok());
  EXPECT_EQ(message_of(date_bound.required(0).error()), "TypeError: function missing required argument 'year' (pos 1)");
  // Asks for the wording directly, with no call bound; index 2 is dir_fd, which the text must call
  // keyword-only.
  EXPECT_EQ(message_of(missing_argument_error_by_style(specs::os_mkdir, 2)),
            "TypeError: mkdir() missing 1 required keyword-only argument: 'dir_fd'");
}

TEST_F(NativeBinding, ExtrasAreCollectedInCallOrder) {
  // print(a, b, c, sep=s): three extra positionals borrowed from the call.
  CallArgs args(heap);
  args.push_pos(Value::integer(1));
  args.push_pos(str("two"));
  args.push_pos(Value::integer(3));
  args.push_kw(Value::intern_string(interner.intern("sep")), str("-"));
  BoundArgs bound(heap, specs::print);
  ASSERT_TRUE(bind_native_args(specs::print, args, bound, interner).ok());
  // All three positionals are extras, because the one argument that matched a declared parameter
  // is sep.
  ASSERT_EQ(bound.extra_count(), 3u);
  EXPECT_EQ(bound.extra()[2].i, 3);
  // sep was passed by keyword and fills index 0, while index 1 was not given and must read as
  // absent.
  EXPECT_TRUE(bound.has(0));
  EXPECT_FALSE(bound.has(1));

  // dict(source, b=1, a=2): unmatched keywords kept in order.
  CallArgs dargs(heap);
  dargs.push_pos(list({}));
  dargs.push_kw(Value::intern_string(interner.intern("b")), Value::integer(1));
  // A heap list here and a plain int for b, so the extras hold both kinds of value.
  dargs.push_kw(Value::intern_string(interner.intern("a")), list({}));
  BoundArgs dbound(heap, specs::dict);
  ASSERT_TRUE(bind_native_args(specs::dict, dargs, dbound, interner).ok());
  ASSERT_EQ(dbound.extra_kwargs().size(), 2u);
  // b was pushed before a, so finding it first rules out an order sorted by name.
  EXPECT_EQ(interner.get_str(dbound.extra_kwargs()[0].name.string_id()), "b");
  // The positional list went to parameter 0 and not among the extras.
  EXPECT_TRUE(dbound.has(0));
}

TEST_F(NativeBinding, PositionalCallsBuildNoKeywordStructure) {
  CallArgs args(heap, Value::integer(1), Value::integer(2));
  BoundArgs bound(heap, specs::round);
  ASSERT_TRUE(bind_native_args(specs::round, args, bound, interner).ok());
  EXPECT_EQ(bound.get(1).i, 2);
  // Tests capacity and not size: a vector that had grown and then been cleared would keep its
  // storage and fail here.
  EXPECT_EQ(bound.extra_kwargs().capacity(), 0u);
  EXPECT_EQ(args.pos_count(), 2u);  // slots moved out, the shell stays
  // A moved-out slot reads as undefined, so the call no longer holds a value that bound now owns.
  EXPECT_TRUE(args.pos(0).is_undefined());
}

// ---- user functions ---------------------------------------------------------------

using builtins_fx::Case;

class PythonBinding : public ::testing::TestWithParam<Case> {};

TEST_P(PythonBinding, MatchesCPython) { builtins_fx::expect_case(GetParam()); }

// Each program reports its calls' errors from a module-level loop.
#define TRY_EACH(calls) \
  "for c in [" calls "]:\n    try:\n        print(c())\n    except TypeError as e:\n        print(e)\n"

// The calls are lambdas so that binding runs inside the try of TRY_EACH and each call yields its
// own output. The order of checks is pinned: f(1, 2, 3, c=4) names c and not the count, and k(1,
// 2, 3) also lacks b, yet the count is reported. k(1, 2, b=3) gets the longer wording because a
// keyword-only argument was given.
const Case kPythonCases[] = {
    {"positional_shortcut",
     "def f(a, b): return a + b\n"
     "def g(a, b=2): return a * b\n" TRY_EACH("lambda: f(1), lambda: f(1, 2, 3), lambda: g(), lambda: g(1, 2, 3), lambda: g(4)"),
     "f() missing 1 required positional argument: 'b'\n"
     "f() takes 2 positional arguments but 3 were given\n"
     "g() missing 1 required positional argument: 'a'\n"
     "g() takes from 1 to 2 positional arguments but 3 were given\n"
     "8\n",
     ""},
    {"keywords_before_counts",
     "def f(a, b): return a\n"
     "def k(a, *, b): return a\n" TRY_EACH(
         "lambda: f(1, a=2), lambda: f(1, c=2), lambda: f(1, 2, 3, c=4), lambda: k(1, 2, b=3), lambda: k(1, 2, 3),"
         "lambda: k(b=1, a=2, c=3)"),
     "f() got multiple values for argument 'a'\n"
     "f() got an unexpected keyword argument 'c'\n"
     "f() got an unexpected keyword argument 'c'\n"
     "k() takes 1 positional argument but 2 positional arguments (and 1 keyword-only argument) were given\n"
     "k() takes 1 positional argument but 3 were given\n"
     "k() got an unexpected keyword argument 'c'\n",
     ""},
    {"keyword_only_and_missing",
     "def g(*, a, b, c): return a + b + c\n"
     "def m(a, b, c, *, d, e=5): return (a, b, c, d, e)\n" TRY_EACH(
         "lambda: g(), lambda: g(a=1, c=2), lambda: g(c=1, b=2, a=3), lambda: m(1), lambda: m(1, 2, 3),"
         "lambda: m(1, 2, 3, d=4), lambda: m(c=3, b=2, a=1, d=0, e=9)"),
     "g() missing 3 required keyword-only arguments: 'a', 'b', and 'c'\n"
     "g() missing 1 required keyword-only argument: 'b'\n"
     "6\n"
     "m() missing 2 required positional arguments: 'b' and 'c'\n"
     "m() missing 1 required keyword-only argument: 'd'\n"
     "(1, 2, 3, 4, 5)\n"
     "(1, 2, 3, 0, 9)\n",
     ""},
    {"positional_only_and_star_parameters",
     "def p(a, /, b, **kw): return (a, b, kw)\n"
     "def s(*args, **kw): return (args, kw)\n"
     "def d(a, b=1, /, c=2, *, e=3): return (a, b, c, e)\n" TRY_EACH(
         "lambda: p(1, a=2, b=3), lambda: p(1, 2, z=3), lambda: s(), lambda: s(1, 2, y=1, x=2),"
         "lambda: d(0), lambda: d(0, 9, c=8, e=7), lambda: d(b=1)"),
     "p() got some positional-only arguments passed as keyword arguments: 'a'\n"
     "(1, 2, {'z': 3})\n"
     "((), {})\n"
     "((1, 2), {'y': 1, 'x': 2})\n"
     "(0, 1, 2, 3)\n"
     "(0, 9, 8, 7)\n"
     "d() got some positional-only arguments passed as keyword arguments: 'b'\n",
     ""},
    {"empty_double_star_parts_vanish",
     "def f(a, b=2): return a + b\n"
     "def z(): return 'z'\n"
     "print(f(1, **{}), f(*[1], **{}), z(**{}), z(*[], **{}), len('ab', **{}))\n"
     "print(**{})\n"
     "print('x', **{'sep': '-'}, end='!\\n')\n",
     "3 3 z z 2\n\nx!\n", ""},
    {"keyword_values_released_on_error",
     "def f(a): return a\n"
     "for i in range(3):\n"
     "    try:\n"
     "        f([i], b=[i], **{'c': [i]})\n"
     "    except TypeError as e:\n"
     "        print(e)\n",
     "f() got an unexpected keyword argument 'b'\n"
     "f() got an unexpected keyword argument 'b'\n"
     "f() got an unexpected keyword argument 'b'\n",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Programs, PythonBinding, ::testing::ValuesIn(kPythonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Seventy parameters: every one is tracked on its own (no two share a bit).
TEST(PythonBindingWide, SeventyParametersBindAndReportExactly) {
  std::string params, kwonly, all_kw;
  // Seventy goes past 64, so p0 and p64 would collide if the parameters were tracked in one 64-bit
  // word.
  for (int i = 0; i < 70; ++i) {
    params += (i ? ", p" : "p") + std::to_string(i);
    // Starts with a comma even for k0, because the text is placed right after the bare star: "def
    // g(*, k0, k1, ...".
    kwonly += ", k" + std::to_string(i);
    // Leaves out k5 and k69, one on each side of 64. The trailing comma lets the last call append
    // those two to the same text.
    if (i != 5 && i != 69) all_kw += "'k" + std::to_string(i) + "': " + std::to_string(i) + ", ";
  }
  // The sums show where values landed: 0 + 64 + 69 = 133, then 0 + 1 + 6 = 7 with the last six
  // passed by keyword. f(*range(65), p0=1) fills p0 to p64, so the keyword clashes with p0 and
  // that is reported ahead of the five missing ones. With both keys added, g returns 0 + 64 = 64.
  const std::string src =
      "def f(" + params + "): return p0 + p64 + p69\n"
      "def g(*" + kwonly + "): return k0 + k64\n"
      "print(f(*range(70)))\n"
      "print(f(*range(64), p64=1, p65=2, p66=3, p67=4, p68=5, p69=6))\n"
      "for c in [lambda: f(*range(69)), lambda: f(*range(65), p0=1), lambda: f(*range(64), p64=1),\n"
      "          lambda: g(**{" + all_kw + "}), lambda: g(*[], **{" + all_kw + "'k5': 5, 'k69': 0})]:\n"
      "    try:\n"
      "        print(c())\n"
      "    except TypeError as e:\n"
      "        print(e)\n";
  builtins_fx::Run r = builtins_fx::run(src);
  EXPECT_EQ(r.output,
            "133\n"
            "7\n"
            "f() missing 1 required positional argument: 'p69'\n"
            "f() got multiple values for argument 'p0'\n"
            "f() missing 5 required positional arguments: 'p65', 'p66', 'p67', 'p68', and 'p69'\n"
            "g() missing 2 required keyword-only arguments: 'k5' and 'k69'\n"
            "64\n")
      << r.traceback;
  EXPECT_EQ(r.error, "") << r.traceback;
  // Six calls in the program are made with unpacked ranges or dicts and four of them fail, so this
  // covers releases on both paths.
  EXPECT_TRUE(r.balanced);
}

}  // namespace
}  // namespace obrix::testing
