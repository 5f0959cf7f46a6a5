// Inputs nested far deeper than any limit, through every native walker that
// follows nesting: the parser, the conversion, the compiler and the
// annotation text (programs too deep), and at run time the pattern
// translator, json, repr and str, equality, ordering, hashing and
// membership. Each ends with its clean error or limit form, never a
// native stack overflow, and gives back every heap entry.
#include <gtest/gtest.h>

#include <string>

#include "obrix/tests/vm_fixture.hpp"

namespace obrix::testing::deep_walkers {
namespace {

// The count must not be negative: the cast to size_t would turn it into a huge number and the
// reserve would ask for that much. A count of zero gives an empty string.
std::string times(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The text is owned here because most cases are built at run time; the name is a literal, used
// only to tell which case failed.
struct DeepSource {
  const char* name;
  std::string source;
};

constexpr int kDeep = 100000;
// Only this prefix is compared, so whatever the message says after it is free to change.
constexpr std::string_view kTooDeep = "SyntaxError: Source is too deeply nested";

TEST(DeepInputs, ProgramsNestedTooDeeplyAreRefused) {
  std::string blocks, defs;
  // Line i is indented by i spaces, so each header is the whole body of the one before it: "if
  // x:", then " if x:", then "  if x:". The "pass" at 300 spaces gives the innermost header its
  // body, without which the source would be malformed for another reason.
  for (int i = 0; i < 300; ++i) blocks += std::string(static_cast<std::size_t>(i), ' ') + "if x:\n";
  blocks += std::string(300, ' ') + "pass\n";
  for (int i = 0; i < 300; ++i) defs += std::string(static_cast<std::size_t>(i), ' ') + "def f():\n";
  defs += std::string(300, ' ') + "pass\n";
  // The text here is never indented by more than one level. The chain has 3000 tests, x == 0 to x
  // == 2999, and must be refused like real nesting, so the length of an elif chain counts as
  // depth.
  std::string elifs = "x = 1\nif x == 0:\n    pass\n";
  for (int i = 1; i < 3000; ++i) elifs += "elif x == " + std::to_string(i) + ":\n    pass\n";
  // Every case is well formed apart from its depth, so that no other syntax error can come first.
  // Openers and closers balance: keyword_calls has 5001 closers for its 5000 inner calls and the
  // outer "dict(". Names such as a and f are never defined, which does not matter because a
  // refused program does not run. Chains such as " + 1" or ".b" look flat but have to be refused
  // as well.
  const DeepSource cases[] = {
      {"parentheses", "x = " + times("(", kDeep) + "1" + times(")", kDeep) + "\n"},
      {"lists", "x = " + times("[", kDeep) + times("]", kDeep) + "\n"},
      {"dicts", "x = " + times("{1: ", 5000) + "1" + times("}", 5000) + "\n"},
      {"sets", "x = " + times("{frozenset(", 3000) + times(")}", 3000) + "\n"},
      {"starred", "x = [" + times("*[", 5000) + "1" + times("]", 5000) + "]\n"},
      {"keyword_calls", "x = dict(" + times("a=dict(", 5000) + times(")", 5001) + "\n"},
      {"attributes", "x = a" + times(".b", kDeep) + "\n"},
      {"calls", "x = f" + times("()", kDeep) + "\n"},
      {"subscripts", "x = a" + times("[0]", kDeep) + "\n"},
      {"slices", "x = a" + times("[:]", kDeep) + "\n"},
      {"methods", "x = 'a'" + times(".lower()", kDeep) + "\n"},
      {"sum", "x = 1" + times(" + 1", kDeep) + "\n"},
      {"str_concatenation", "x = 'a'" + times(" + 'a'", kDeep) + "\n"},
      {"mixed_operators", "x = 1" + times(" * 1 // 1", kDeep) + "\n"},
      {"bit_or", "x = 1" + times(" | 1", kDeep) + "\n"},
      {"power", "x = 1" + times(" ** 1", kDeep) + "\n"},
      {"and", "x = 1" + times(" and 1", kDeep) + "\n"},
      {"unary", "x = " + times("-", kDeep) + "1\n"},
      {"not", "x = " + times("not ", kDeep) + "1\n"},
      {"conditional", "x = " + times("1 if 0 else ", kDeep) + "2\n"},
      {"lambdas", "x = " + times("lambda: ", 5000) + "1\n"},
      {"unpack_targets", times("(", 5000) + "a" + times(",)", 5000) + " = 1\n"},
      {"class_annotation", "class C:\n    x: " + times("list[", 5000) + "int" + times("]", 5000) + "\n"},
      {"with_items", "with " + times("a, ", 3000) + "a:\n    pass\n"},
      {"if_blocks", "x = 1\n" + blocks},
      {"def_blocks", defs},
      {"elif_chain", elifs},
  };
  for (const DeepSource& c : cases) {
    RunOutcome r = run_vm_program(c.source);
    // A program that wrongly succeeds has an empty error; substr(0, n) of it is empty too, so the
    // comparison fails instead of throwing. EXPECT rather than ASSERT lets the remaining cases
    // run, and the traceback is cut to 400 characters because sources reach hundreds of thousands.
    EXPECT_EQ(r.error.substr(0, kTooDeep.size()), kTooDeep) << c.name << "\n" << r.traceback.substr(0, 400);
  }
}

// Deep structures built once per case: the probe runs on them and prints
// its outcome.
constexpr const char* kPrelude =
    "import json\n"
    "import re\n"
    "from collections import defaultdict, deque, namedtuple\n"
    "from dataclasses import dataclass\n"
    "@dataclass\n"
    "class Link:\n"
    "    nxt: object\n"
    "NT = namedtuple('NT', 'a')\n"
    "def deep(make, n=100000):\n"
    "    x = make(None)\n"
    "    for _ in range(n):\n"
    "        x = make(x)\n"
    "    return x\n"
    "def nest_dd(x):\n"
    "    d = defaultdict(list)\n"
    "    d['k'] = x\n"
    "    return d\n"
    "def outcome(fn):\n"
    "    try:\n"
    "        r = fn()\n"
    "    except RecursionError:\n"
    "        return 'RecursionError'\n"
    "    except re.error as e:\n"
    "        return 'PatternError: ' + str(e)\n"
    "    except ValueError as e:\n"
    "        return 'ValueError: ' + str(e)\n"
    "    if isinstance(r, str):\n"
    "        return 'limit form' if '...' in r else 'text'\n"
    "    return r\n";

struct DeepProbe {
  // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
  // and underscores.
  const char* name;
  const char* probe;  // an expression of the prelude's names
  // The line that the program prints, without its newline. The prelude turns a string result into
  // "limit form" if it contains "..." and into "text" otherwise; other results print as they are,
  // such as the 1 of re_at_the_limit.
  const char* outcome;
};

class DeepData : public ::testing::TestWithParam<DeepProbe> {};

TEST_P(DeepData, EndsWithTheCleanErrorOrLimitForm) {
  const DeepProbe& p = GetParam();
  // The lambda delays the probe until outcome() is inside its try. Passed directly, the expression
  // would be evaluated first and its exception would end the program uncaught. Building the deep
  // structure happens inside the lambda too.
  const std::string source = std::string(kPrelude) + "print(outcome(lambda: " + p.probe + "))\n";
  RunOutcome r = run_vm_program(source);
  EXPECT_EQ(r.output, std::string(p.outcome) + "\n") << r.traceback;
  // An exception type that outcome() does not catch shows up here, while a wrong but caught one
  // shows up in the output.
  EXPECT_EQ(r.error, "") << r.traceback;
  EXPECT_TRUE(r.balanced) << "heap entries leaked or released twice";
}

// The positions follow from the length of the opener. With 250 groups accepted, the next one
// starts at 250 for "(", at 250 * 3 = 750 for "(?:" and "(?=", and at 250 * 4 = 1000 for "(?i:".
// For json, 200 brackets are accepted and the one at index 200 fails, which is column 201 because
// columns count from 1. Comparison probes call deep() once per operand, so the two sides are
// distinct objects and identity cannot settle the answer early.
const DeepProbe kProbes[] = {
    // The pattern translator stops at the engine's own nesting limit.
    {"re_groups", "re.compile('(' * 20000 + ')' * 20000)",
     "PatternError: Parsing error at position 250: parentheses are too deeply nested"},
    {"re_noncapturing", "re.compile('(?:' * 20000 + ')' * 20000)",
     "PatternError: Parsing error at position 750: parentheses are too deeply nested"},
    {"re_lookahead", "re.compile('(?=' * 20000 + ')' * 20000)",
     "PatternError: Parsing error at position 750: parentheses are too deeply nested"},
    {"re_scoped_flags", "re.compile('(?i:' * 20000 + ')' * 20000)",
     "PatternError: Parsing error at position 1000: parentheses are too deeply nested"},
    {"re_search_text", "re.search('(?:' * 20000 + 'a' + ')' * 20000, 'a')",
     "PatternError: Parsing error at position 750: parentheses are too deeply nested"},
    {"re_at_the_limit", "re.compile('(' * 250 + 'a' + ')' * 250).match('a').end()", "1"},
    {"re_past_the_limit", "re.compile('(' * 251 + ')' * 251)",
     "PatternError: Parsing error at position 250: parentheses are too deeply nested"},
    {"json_loads_arrays", "json.loads('[' * 100000 + ']' * 100000)",
     "ValueError: recursion limit exceeded: line 1 column 201 (char 200)"},
    {"json_dumps", "json.dumps(deep(lambda x: [x]))", "RecursionError"},
    {"json_dumps_indent", "json.dumps(deep(lambda x: {'k': x}), indent=1)", "RecursionError"},
    {"repr_list", "repr(deep(lambda x: [x]))", "limit form"},
    {"repr_dict", "repr(deep(lambda x: {'k': x}))", "limit form"},
    {"repr_defaultdict", "repr(deep(nest_dd))", "limit form"},
    {"repr_deque", "repr(deep(lambda x: deque([x])))", "limit form"},
    {"repr_dataclass", "repr(deep(Link))", "limit form"},
    {"repr_namedtuple", "repr(deep(NT))", "limit form"},
    {"str_tuple", "str(deep(lambda x: (x,)))", "limit form"},
    {"format_repr", "f'{deep(lambda x: [x])!r}'", "limit form"},
    {"eq_lists", "deep(lambda x: [x]) == deep(lambda x: [x])", "RecursionError"},
    {"eq_dataclasses", "deep(Link) == deep(Link)", "RecursionError"},
    {"lt_lists", "deep(lambda x: [x]) < deep(lambda x: [x])", "RecursionError"},
    {"hash_tuple", "hash(deep(lambda x: (x,)))", "RecursionError"},
    {"in_list", "deep(lambda x: [x]) in [deep(lambda x: [x])]", "RecursionError"},
    {"sorted_lists", "sorted([deep(lambda x: [x]), deep(lambda x: [x])])", "RecursionError"},
};

INSTANTIATE_TEST_SUITE_P(Walkers, DeepData, ::testing::ValuesIn(kProbes),
                         [](const ::testing::TestParamInfo<DeepProbe>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace obrix::testing::deep_walkers
