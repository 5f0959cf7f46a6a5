// json.dumps and json.loads: layouts, escapes, float texts, option errors,
// decode errors with their positions, limits. Every program runs with the
// heap's live-entry count checked against its baseline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrix/tests/modules_fixture.hpp"

namespace obrix {
namespace {

using testing::strings::ProgramResult;
using testing::strings::run_text_program;

using testing::modules::Case;
using testing::modules::repr_in;

// Rows are independent: repr_in builds a fresh program for each one, so a heap object or a failure
// in one row cannot reach the next. EXPECT_EQ lets the loop go on after a mismatch, and the
// streamed expression tells which row failed.
void check_json_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(repr_in("json", c.expr), c.expected) << c.expr;
}

// Returns what the program printed with its final newline kept, unlike repr_in, which removes one.
// If an exception escapes, the printed text is dropped and the result is just the type name and
// message, so tests that want output as well as an error catch the error inside the program.
std::string run_json(const std::string& src) {
  ProgramResult r = run_text_program("import json\n" + src);
  if (r.exc) return std::string(exc_type_name(*r.exc)) + ": " + r.message;
  return r.out;
}

TEST(JsonDumps, ScalarsFloatsAndStrings) {
  // The key row pins that False becomes "false" and not "0". The last row compares by identity:
  // two separate calls that both produce the one-character text 7 must return the same string
  // object.
  check_json_cases({
      {"json.dumps([1e16, 1e-05, -0.0, 0.0001, 123456789.125, 1.0, 1e100])",
       "'[1e+16, 1e-05, -0.0, 0.0001, 123456789.125, 1.0, 1e+100]'"},
      {"json.dumps('\\u00e9\\U0001F600\\x7f')", "'\"\\\\u00e9\\\\ud83d\\\\ude00\\\\u007f\"'"},
      {"json.dumps('\\u00e9\\U0001F600', ensure_ascii=False)", "'\"é😀\"'"},
      {"json.dumps('q\"b\\\\n\\nt\\t\\x01/')", "'\"q\\\\\"b\\\\\\\\n\\\\nt\\\\t\\\\u0001/\"'"},
      {"json.dumps({'a': [1, 2.5, None, True]})", "'{\"a\": [1, 2.5, null, true]}'"},
      {"json.dumps(10**30)", "'1000000000000000000000000000000'"},
      {"json.dumps([float('nan'), float('inf'), -float('inf')])", "'[NaN, Infinity, -Infinity]'"},
      {"json.dumps({1: 2, None: 3, 1.5: 5, False: 0})", "'{\"1\": 2, \"null\": 3, \"1.5\": 5, \"false\": 0}'"},
      {"json.dumps(7) is json.dumps(7)", "True"},
  });
}

TEST(JsonDumps, Layouts) {
  // Zero is not the same as no indent: items still go on separate lines, with nothing in front of
  // them.
  EXPECT_EQ(run_json("print(json.dumps([1, [2]], indent=0))"), "[\n1,\n[\n2\n]\n]\n");
  // The indent is repeated per depth: 1 sits at depth one with two spaces, 2 at depth two with
  // four, and a closing bracket lines up with the depth of its container.
  EXPECT_EQ(run_json("print(json.dumps([1, [2]], indent=2))"), "[\n  1,\n  [\n    2\n  ]\n]\n");
  // Sorting moves a before b although b was inserted first. The empty dict stays {} on one line
  // even under an indent.
  EXPECT_EQ(run_json("print(json.dumps({'b': 1, 'a': [1, {}]}, indent=2, sort_keys=True))"),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": 1\n}\n");
  // True counts as the integer 1, so one space. A negative indent acts like 0, with line breaks
  // and no spaces, and an empty list gets no line break whatever the indent.
  EXPECT_EQ(run_json("print(json.dumps([1], indent=True), json.dumps([1], indent=-3), json.dumps([], indent=4))"),
            "[\n 1\n] [\n1\n] []\n");
  // A string indent is repeated in the same way as spaces, so the depth-two item gets two tabs.
  EXPECT_EQ(run_json("print(json.dumps([1, [2]], indent='\\t'))"), "[\n\t1,\n\t[\n\t\t2\n\t]\n]\n");
  // The pair is given as item separator, then key separator. Both defaults carry a trailing space,
  // which this form removes.
  EXPECT_EQ(run_json("print(json.dumps({'a': 1, 'b': 2}, separators=(',', ':')))"), "{\"a\":1,\"b\":2}\n");
  // The skipped tuple key comes first in the dict, so a separator decided by position instead of
  // by what was written would leave a stray comma before "k". When the sole entry is skipped the
  // result is {}.
  EXPECT_EQ(run_json("print(json.dumps({(1,): 2, 'k': 1}, skipkeys=True), json.dumps({(1,): 2}, skipkeys=True))"),
            "{\"k\": 1} {}\n");
  // The same list appears twice side by side, which is not a cycle. The circular check may
  // therefore look just at containers still being written, not at those already finished.
  EXPECT_EQ(run_json("i = [1]\nprint(json.dumps([i, i]))"), "[[1], [1]]\n");
  // Dict subclasses are written as plain objects in insertion order; their counts and default
  // factory leave no trace in the text.
  EXPECT_EQ(run_json("from collections import Counter, defaultdict\n"
                "print(json.dumps(Counter('aab')), json.dumps(defaultdict(int, x=1)))"),
            "{\"a\": 2, \"b\": 1} {\"x\": 1}\n");
}

// The option rows encode the scalar 1, which needs neither indent nor separators, and still expect
// an error. Options must be checked before the value is written, not when they are first used.
TEST(JsonDumps, Errors) {
  // In the separators rows a bad item separator is reported as argument 6 and a bad key separator
  // as argument 5, the reverse of their order in the pair.
  check_json_cases({
      {"json.dumps(float('nan'), allow_nan=False)", "ValueError: Out of range float values are not JSON compliant: nan"},
      {"json.dumps({float('-inf'): 1}, allow_nan=False)",
       "ValueError: Out of range float values are not JSON compliant: -inf"},
      {"json.dumps({(1,): 2})", "TypeError: keys must be str, int, float, bool or None, not tuple"},
      {"json.dumps(b'x')", "TypeError: Object of type bytes is not JSON serializable"},
      {"json.dumps({1, 2})", "TypeError: Object of type set is not JSON serializable"},
      {"json.dumps(1, indent=1.5)", "TypeError: indent must be None, an integer or a string"},
      {"json.dumps(1, indent=2**70)", "OverflowError: Python int too large to convert to C ssize_t"},
      {"json.dumps(1, separators=(',',))", "ValueError: not enough values to unpack (expected 2, got 1)"},
      {"json.dumps(1, separators=(',', ':', ' '))", "ValueError: too many values to unpack (expected 2, got 3)"},
      {"json.dumps(1, separators=',:')", "TypeError: cannot unpack non-iterable str object"},
      {"json.dumps(1, separators=[1, ':'])", "TypeError: make_encoder() argument 6 must be str, not int"},
      {"json.dumps(1, separators=[',', None])", "TypeError: make_encoder() argument 5 must be str, not NoneType"},
      {"json.dumps(1, default=str)", "TypeError: JSONEncoder.__init__() got an unexpected keyword argument 'default'"},
      {"json.dumps()", "TypeError: dumps() missing 1 required positional argument: 'obj'"},
      {"json.dumps(1, 2)", "TypeError: dumps() takes 1 positional argument but 2 were given"},
  });
  // The cycle is met one level down, under a dict key. The final a.clear() breaks the
  // self-reference, so the list does not keep itself alive when the live-entry count is compared
  // with the baseline.
  EXPECT_EQ(run_json("a = [1]\na.append(a)\ntry:\n    json.dumps({'k': a})\nexcept ValueError as e:\n    print(e)\na.clear()\n"),
            "Circular reference detected\n");
  // Here the dict is its own value, so the cycle closes through an object instead of an array;
  // d.clear() undoes it for the same reason.
  EXPECT_EQ(run_json("d = {}\nd['d'] = d\ntry:\n    json.dumps(d)\nexcept ValueError as e:\n    print(e)\nd.clear()\n"),
            "Circular reference detected\n");
}

TEST(JsonDumps, NestingAndSizeLimits) {
  // Deep nesting is a catchable RecursionError, and the depth is back after it.
  EXPECT_EQ(run_json("x = []\nfor _ in range(5000):\n    x = [x]\n"
                "try:\n    json.dumps(x)\nexcept RecursionError as e:\n    print('deep', e)\n"
                "print(json.dumps([[[]]]))\n"),
            "deep maximum recursion depth exceeded\n[[[]]]\n");
  HeapLimits limits;
  // 4 << 20 is 4194304 bytes, and both programs below run under it.
  limits.memory_limit = 4 << 20;
  // A huge indent is refused before it is built; a wide document stops at the limit.
  ProgramResult r = run_text_program("import json\njson.dumps([1, 2], indent=10**12)\n", limits);
  // ASSERT ends the test if nothing was raised, because the next line dereferences r.exc.
  ASSERT_TRUE(r.exc);
  EXPECT_EQ(*r.exc, ExcType::MemoryError);
  // The input is small, since one 1000-character string is shared 1000 times and one row ten
  // times. Written out it is 10 * 1000 * 1000, or ten million characters, before any indentation,
  // well past the limit.
  r = run_text_program("import json\nrow = ['x' * 1000] * 1000\njson.dumps([row] * 10, indent=8)\n", limits);
  ASSERT_TRUE(r.exc);
  EXPECT_EQ(*r.exc, ExcType::MemoryError);
}

TEST(JsonLoads, ManySmallItemsStopAtTheMemoryLimit) {
  HeapLimits limits;
  // 16 << 20 is 16777216 bytes. The text of about 4 million bytes fits, but 2000001 items at
  // sixteen bytes need about 32 million, so it is the growing list that must hit the limit.
  limits.memory_limit = 16 << 20;
  // Two bytes of text per item would make sixteen bytes of list storage.
  ProgramResult r = run_text_program("import json\njson.loads('[' + '0,' * 2000000 + '0]')\n", limits);
  ASSERT_TRUE(r.exc);
  EXPECT_EQ(*r.exc, ExcType::MemoryError);
  // The same limit admits a shorter document: 20000 repeated items plus the closing 0 give 20001,
  // about 320000 bytes of list storage.
  r = run_text_program("import json\nprint(len(json.loads('[' + '0,' * 20000 + '0]')))\n", limits);
  EXPECT_EQ(r.out, "20001\n");
}

TEST(JsonLoads, Values) {
  // For a repeated key the last value wins but the first position stays, so a is 3 and still comes
  // before b. 1e400 is too large for a double and becomes inf instead of an error. The 200 nested
  // arrays are the deepest accepted; DecodeErrors has the 201 that are refused.
  check_json_cases({
      {"json.loads('{\"a\": [1, -2.5e3, true, false, null], \"b\": \"\\\\u00e9\\\\ud83d\\\\ude00\"}')",
       "{'a': [1, -2500.0, True, False, None], 'b': 'é😀'}"},
      {"json.loads('{\"a\": 1, \"b\": 2, \"a\": 3}')", "{'a': 3, 'b': 2}"},
      {"json.loads('123456789012345678901234567890')", "123456789012345678901234567890"},
      {"json.loads('-9223372036854775808')", "-9223372036854775808"},
      {"json.loads('[NaN, Infinity, -Infinity, 1e400, 1.5e3]')", "[nan, inf, -inf, inf, 1500.0]"},
      {"json.loads(b'[\"\\\\u00e9\", 1]')", "['é', 1]"},
      {"json.loads('  \\n\"\\\\\"\\\\\\\\\\\\/\\\\b\\\\f\\\\n\\\\r\\\\t\" \\r\\n')", "'\"\\\\/\\x08\\x0c\\n\\r\\t'"},
      {"json.loads('[' * 200 + ']' * 200) is not None", "True"},
  });
}

// Identity checks show which decoded strings are shared. The three-character text is one object
// within a document and across two calls, the 70-character text is built twice, and a
// one-character text is the same object as the program's literal 'q'.
TEST(JsonLoads, SharesShortStrings) {
  EXPECT_EQ(run_json("a = json.loads('[\"abc\", \"abc\", \"' + 'x' * 70 + '\", \"' + 'x' * 70 + '\"]')\n"
                "b = json.loads('\"abc\"')\n"
                "print(a[0] is a[1], a[0] is b, a[2] is a[3], json.loads('\"q\"') is 'q')\n"),
            "True True False True\n");
}

TEST(JsonLoads, DecodeErrors) {
  // A trailing comma is reported at the comma itself: offset 2 for [1,]. When the text simply ends
  // after the comma, the error is at the end, offset 3. Likewise nulx fails at the first wrong
  // letter, while nu runs out of text and gives a different message.
  check_json_cases({
      {"json.loads('')", "json.JSONDecodeError: Expecting value: line 1 column 1 (char 0)"},
      {"json.loads('   ')", "json.JSONDecodeError: Expecting value: line 1 column 4 (char 3)"},
      {"json.loads('[')", "json.JSONDecodeError: Expecting ',' delimiter: line 1 column 2 (char 1)"},
      {"json.loads('[1')", "json.JSONDecodeError: Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {"json.loads('[1,')", "json.JSONDecodeError: Expecting value: line 1 column 4 (char 3)"},
      {"json.loads('[1,]')", "json.JSONDecodeError: Illegal trailing comma before end of array: line 1 column 3 (char 2)"},
      {"json.loads('{\"a\": 1 ,\\n }')",
       "json.JSONDecodeError: Illegal trailing comma before end of object: line 1 column 9 (char 8)"},
      {"json.loads('{\"a\" 1}')", "json.JSONDecodeError: Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"json.loads('{1: 2}')",
       "json.JSONDecodeError: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"json.loads('[1 2]')", "json.JSONDecodeError: Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"json.loads('nulx')", "json.JSONDecodeError: expected ident: line 1 column 4 (char 3)"},
      {"json.loads('nu')", "json.JSONDecodeError: Expecting value: line 1 column 3 (char 2)"},
      {"json.loads('01')", "json.JSONDecodeError: invalid number: line 1 column 2 (char 1)"},
      {"json.loads('\"abc')", "json.JSONDecodeError: Unterminated string starting at: line 1 column 1 (char 0)"},
      {"json.loads('[1] x')", "json.JSONDecodeError: Extra data: line 1 column 5 (char 4)"},
      {"json.loads('\"a\\\\xb\"')", "json.JSONDecodeError: Invalid \\escape: line 1 column 3 (char 2)"},
      {"json.loads('\"a\\\\u12\"')", "json.JSONDecodeError: Invalid \\uXXXX escape: line 1 column 4 (char 3)"},
      {"json.loads('\"a\\nb\"')",
       "json.JSONDecodeError: control character (\\u0000-\\u001F) found while parsing a string: line 1 column 3 (char 2)"},
      {"json.loads('[\\n  \"é\", tru]')", "json.JSONDecodeError: expected ident: line 2 column 11 (char 12)"},
      {"json.loads('{\\n  \"k\": @}')", "json.JSONDecodeError: Expecting value: line 2 column 8 (char 9)"},
      {"json.loads('[' * 201 + ']' * 201)", "json.JSONDecodeError: recursion limit exceeded: line 1 column 201 (char 200)"},
      {"json.loads('1' * 4301)",
       "ValueError: Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; use "
       "sys.set_int_max_str_digits() to increase the limit"},
      {"json.loads(5)", "TypeError: the JSON object must be str, bytes or bytearray, not int"},
      {"json.loads()", "TypeError: loads() missing 1 required positional argument: 's'"},
      {"json.loads('1', cls=None)", "TypeError: loads() got an unexpected keyword argument 'cls'"},
  });
  // Text that would decode to ill-formed UTF-8 is refused, never built.
  check_json_cases({
      {"json.loads('\"\\\\ud800\"')", "json.JSONDecodeError: lone leading surrogate in hex escape: line 1 column 2 (char 1)"},
      {"json.loads('\"\\\\udc00\"')", "json.JSONDecodeError: invalid unicode code point: line 1 column 2 (char 1)"},
      {"json.loads(b'[\"a\\xff\"]')", "json.JSONDecodeError: invalid unicode code point: line 1 column 4 (char 3)"},
  });
  EXPECT_EQ(run_json("try:\n    json.loads('[\\n 1,\\n @]')\nexcept json.JSONDecodeError as e:\n"
                "    print(e, isinstance(e, ValueError))\n"),
            "Expecting value: line 3 column 2 (char 7) True\n");
}

}  // namespace
}  // namespace obrix
