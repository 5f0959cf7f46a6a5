// Syntax errors: message and byte range of the first error.
#include <gtest/gtest.h>

#include <string>

#include "obrix/tests/parse_test_util.hpp"

namespace obrix::parse {
namespace {

using testing::dump_module;

// Pins the wording and byte range of the syntax errors that parsing reports, and checks how it
// copes with extreme nesting. Table rows go through dump_module, which shows just the front entry
// of the error list, so a row says nothing about later errors; the ordering test calls
// parse_module itself to look further. The nesting tests build their sources with repeat and cover
// both sides of the limit: sources that must fail with kTooDeeplyNested, and sources that must
// parse without an error.
struct ErrorCase {
  // Held as a std::string so that a row can contain a null byte: std::string("x = 1\0\n", 7) keeps
  // all seven bytes, while a plain C string would end after the first five.
  std::string source;
  // The end offset is exclusive, and equal offsets mark a point between two bytes. In "if x:\n
  // a\n    b\n" the error @14..14 sits right before the b, after the four spaces at 10 to 13.
  std::string expected;  // "ERR <message> @<start>..<end>"
};

// Two kinds of position occur in a row. The range counts bytes from the start of the source, so
// the three-byte euro sign gives @2..5. The position inside a unicodeescape message counts from
// the first character after the opening quote: in 'ab\N{DIGIT ONX}' the escape is at 2-14, while
// the range 4..21 covers the whole literal with its quotes.
TEST(ParseErrors, MessagesAndRanges) {
  // Some sources are split into two adjacent literals, as in "\xC2\xB7" "a\n". A hex escape takes
  // in all hex digits that follow it, so without the split the letter a or b would become part of
  // the escape.
  const ErrorCase cases[] = {
      {"x = \"abc\n", "ERR unterminated string literal (detected at line 1) @4..5"},
      {"x = 1\ny = '''abc\n\n", "ERR unterminated triple-quoted string literal (detected at line 4) @10..11"},
      {"x = f'{a}\n", "ERR unterminated f-string literal (detected at line 1) @4..5"},
      {"if x:\n  a\n    b\n", "ERR unexpected indent @14..14"},
      {"if x:\n    a\n  b\n", "ERR unindent does not match any outer indentation level @14..14"},
      {"if x:\npass\n", "ERR expected an indented block after 'if' statement on line 1 @6..10"},
      {"def f():\n\nx\n", "ERR expected an indented block after function definition on line 1 @10..11"},
      {"if x:\n\tpass\n        pass\n", "ERR inconsistent use of tabs and spaces in indentation @12..20"},
      {"x = (1,\n", "ERR '(' was never closed @4..5"},
      {"x = 1)\n", "ERR unmatched ')' @5..6"},
      {"x = (1]\n", "ERR closing parenthesis ']' does not match opening parenthesis '(' @6..7"},
      {"x = (1,\n2]\n", "ERR closing parenthesis ']' does not match opening parenthesis '(' on line 1 @9..10"},
      {"x = 1 +\n", "ERR invalid syntax @7..8"},
      {"print 'x'\n", "ERR invalid syntax @6..9"},
      {"a := 1\n", "ERR invalid syntax @2..4"},
      {"class C\n  pass\n", "ERR expected ':' @7..7"},
      {"try:\n  pass\nx\n", "ERR expected 'except' or 'finally' block @12..13"},
      {"f(**a, *b)\n", "ERR iterable argument unpacking follows keyword argument unpacking @7..9"},
      {"f(a=1, b)\n", "ERR positional argument follows keyword argument @7..8"},
      {"f(x for x in y, 1)\n", "ERR Generator expression must be parenthesized @2..14"},
      {"def f(a=1, b): pass\n", "ERR parameter without a default follows parameter with a default @11..12"},
      {"x = 0777\n",
       "ERR leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers @4..8"},
      {"x = 1_\n", "ERR invalid decimal literal @5..6"},
      {"x = 0b12\n", "ERR invalid digit '2' in binary literal @7..8"},
      {"x = 0o8\n", "ERR invalid digit '8' in octal literal @6..7"},
      {"x = 0x\n", "ERR invalid hexadecimal literal @4..7"},
      {"x = 1abc\n", "ERR invalid decimal literal @4..6"},
      {"x = f'{}'\n", "ERR f-string: valid expression required before '}' @7..8"},
      {"x = f'{x!z}'\n", "ERR f-string: invalid conversion character 'z': expected 's', 'r', or 'a' @9..10"},
      {"x = f'{x!}'\n", "ERR f-string: missing conversion character @8..9"},
      {"x = f'{x'\n", "ERR f-string: expecting '}' @8..9"},
      {"x = f'{x:{y'\n", "ERR f-string: expecting '}' @11..12"},
      {"x = f'}'\n", "ERR f-string: single '}' is not allowed @6..7"},
      {"x = t'}'\n", "ERR t-string: single '}' is not allowed @6..7"},
      {"x = b'\xC3\xA9'\n", "ERR bytes can only contain ASCII literal characters @4..9"},
      {"x = '\\x4'\n",
       "ERR (unicode error) 'unicodeescape' codec can't decode bytes in position 0-2: truncated \\xXX escape @4..9"},
      {"x = 'ab\\N{DIGIT ONX}'\n",
       "ERR (unicode error) 'unicodeescape' codec can't decode bytes in position 2-14: unknown Unicode character "
       "name @4..21"},
      // a leading space is not part of any name
      {"x = '\\N{ DIGIT ONE}'\n",
       "ERR (unicode error) 'unicodeescape' codec can't decode bytes in position 0-13: unknown Unicode character "
       "name @4..20"},
      {"x = '\\N{}'\n",
       "ERR (unicode error) 'unicodeescape' codec can't decode bytes in position 0-2: malformed \\N character "
       "escape @4..10"},
      {"x = '\\Nx'\n",
       "ERR (unicode error) 'unicodeescape' codec can't decode bytes in position 0-1: malformed \\N character "
       "escape @4..9"},
      {"x = '\\N{DIGIT ONE'\n",
       "ERR (unicode error) 'unicodeescape' codec can't decode bytes in position 0-11: malformed \\N character "
       "escape @4..18"},
      {"x = 'a' b'b'\n", "ERR cannot mix bytes and nonbytes literals @4..12"},
      {"x = 'a' t'b'\n", "ERR cannot mix t-string literals with string or bytes literals @4..12"},
      {"x = \xFF\n", "ERR (unicode error) 'utf-8' codec can't decode byte 0xff in position 4: invalid start byte @4..5"},
      {"x = 1 \\ 2\n", "ERR unexpected character after line continuation character @6..7"},
      {"x = 1 + \\", "ERR unexpected EOF while parsing @8..9"},
      {"1 = x\n", "ERR cannot assign to literal here. Maybe you meant '==' instead of '='? @0..1"},
      {"del f()\n", "ERR cannot delete function call @4..7"},
      {"x \xE2\x82\xAC= 1\n", "ERR invalid character '\xE2\x82\xAC' (U+20AC) @2..5"},
      {"x\xC2\xA0= 1\n", "ERR invalid non-printable character U+00A0 @1..3"},
      // names follow XID_Start/XID_Continue; the first misfit is reported
      {"x = \xC2\xB7" "a\n", "ERR invalid character '\xC2\xB7' (U+00B7) @4..6"},
      {"a\xE2\x82\xAC" "b = 1\n", "ERR invalid character '\xE2\x82\xAC' (U+20AC) @1..4"},
      {"x = \xF0\x9F\x98\x80\n", "ERR invalid character '\xF0\x9F\x98\x80' (U+1F600) @4..8"},
      {"x = \xE2\x84\x98\xE2\x88\x9E\n", "ERR invalid character '\xE2\x88\x9E' (U+221E) @7..10"},
      {"x = a\xE2\x80\x8B\n", "ERR invalid non-printable character U+200B @5..8"},
      {"x = \xEE\x80\x80\n", "ERR invalid non-printable character U+E000 @4..7"},
      {"x = $\n", "ERR invalid character '$' (U+0024) @4..5"},
      {std::string("x = 1\0\n", 7), "ERR source code cannot contain null bytes @5..6"},
      {"\tif x:\n", "ERR unexpected indent @1..1"},
      {"from . import (a, b\n", "ERR '(' was never closed @14..15"},
      {"from m import a,\n", "ERR trailing comma not allowed without surrounding parentheses @15..16"},
      {"try:\n  a\nexcept A:\n  b\nexcept* B:\n  c\n",
       "ERR cannot have both 'except' and 'except*' on the same 'try' @23..30"},
      // an earlier parser error comes before a later lexer error
      {"x = = 1\ny = 'abc\n", "ERR invalid syntax @4..5"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // source tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(dump_module(c.source), c.expected) << "source: " << c.source;
}

TEST(ParseErrors, ErrorListIsOrderedByPosition) {
  auto m = parse_module("x = = 1\ny = 'abc\n");
  // Must stop the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(m->errors.size(), 2u);
  EXPECT_LT(m->errors[0].span.start, m->errors[1].span.start);
  EXPECT_EQ(m->errors[1].message, "unterminated string literal (detected at line 2)");
}

// Zero or a negative n gives an empty string. Balanced nesting comes from two calls with the same
// count, such as repeat("(", 150) and repeat(")", 150) around a 1.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Sources this deep would exhaust the call stack of a parser that recursed without a limit, so the
// test demands an ordinary error entry instead of a crash.
TEST(ParseErrors, DeepNestingIsACleanError) {
  const std::string deep = std::string(kTooDeeplyNested);
  // 100,000 nested parentheses, brackets and braces
  for (const char* open : {"(", "[", "{"}) {
    // The brackets are never closed either, so looking at the front entry also requires the
    // nesting error to come ahead of a complaint about the missing closers.
    auto m = parse_module("x = " + repeat(open, 100000));
    ASSERT_FALSE(m->errors.empty());
    EXPECT_EQ(m->errors.front().message, deep) << open;
  }
  // unary operators, `not`, `await`, lambdas, conditional expressions,
  // f-strings and statement blocks all count
  const std::string chains[] = {
      "x = " + repeat("-", 100000) + "1\n",
      "x = " + repeat("not ", 50000) + "1\n",
      "x = " + repeat("lambda: ", 50000) + "1\n",
      "x = " + repeat("1 if 1 else ", 50000) + "1\n",
      "x = " + repeat("2 ** ", 50000) + "1\n",
      "x = " + repeat("f'{", 1000) + repeat("}'", 1000) + "\n",
      "x = " + repeat("a[", 5000) + repeat("]", 5000) + "\n",
      "x = " + repeat("f(", 5000) + repeat(")", 5000) + "\n",
  };
  // Nesting needs no brackets. In "2 ** 2 ** 1" the right operand holds the rest of the chain, so
  // 50,000 repeats make 50,000 levels; lambda bodies and the else branch of a conditional nest in
  // the same way.
  for (const auto& src : chains) {
    auto m = parse_module(src);
    ASSERT_FALSE(m->errors.empty());
    // Only the first 20 characters are printed, since some of these sources are hundreds of
    // kilobytes long.
    EXPECT_EQ(m->errors.front().message, deep) << src.substr(0, 20);
  }
  std::string blocks;
  // Line i is indented by i spaces, one more than the line before, so each "if x:" opens a block
  // inside the previous one. The final pass at 300 spaces sits in all 300 blocks, which makes the
  // program valid apart from its depth.
  for (int i = 0; i < 300; ++i) blocks += std::string(static_cast<std::size_t>(i), ' ') + "if x:\n";
  blocks += std::string(300, ' ') + "pass\n";
  auto m = parse_module(blocks);
  ASSERT_FALSE(m->errors.empty());
  EXPECT_EQ(m->errors.front().message, deep);
}

// Guards against a limit that is too strict. Together with the test above it brackets the limit
// for statement blocks: 100 levels must parse and 300 must not.
TEST(ParseErrors, ModerateNestingIsAccepted) {
  std::string parens = "x = " + repeat("(", 150) + "1" + repeat(")", 150) + "\n";
  EXPECT_TRUE(parse_module(parens)->errors.empty());
  std::string blocks;
  for (int i = 0; i < 100; ++i) blocks += std::string(static_cast<std::size_t>(i), ' ') + "if x:\n";
  blocks += std::string(100, ' ') + "pass\n";
  EXPECT_TRUE(parse_module(blocks)->errors.empty());
  // long flat chains are not nesting
  std::string chain = "x = 1" + repeat(" + 1", 100000) + "\n";
  // Operators that group to the left can be added one operand at a time, so the depth check must
  // not count the terms of a chain. If it did, 100,000 additions would be rejected like 100,000
  // parentheses.
  EXPECT_TRUE(parse_module(chain)->errors.empty());
  std::string ors = "x = a" + repeat(" or a", 100000) + "\n";
  EXPECT_TRUE(parse_module(ors)->errors.empty());
}

}  // namespace
}  // namespace obrix::parse
