// bytes methods through the interpreter: results, error texts, fromhex,
// and the limits of the splitting, replacing and filling methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrix/tests/str_run_fixture.hpp"

namespace obrix::testing::strings {
namespace {

// Runs bytes method calls through the interpreter and compares what a program would see. Most
// tests are tables: check_cases passes each expression to repr_of, which yields either the repr of
// the result or the exception as "Type: message", so successes and failures share one pair of
// strings. The last two tests also run whole programs, because object identity and the details of
// a memory error need more than that text. The expressions are Python source inside C++ literals,
// so a doubled backslash reaches the interpreter as a single one.
struct Case {
  const char* expr;
  const char* expected;
};

// A mismatch does not stop the loop, so one run reports every failing row together with its
// expression.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(repr_of(c.expr), c.expected) << c.expr;
}

// Bounds follow the subsection as start and end, and a result is an index into the whole value,
// not into the window. The error rows fix which exception wins: a bound of the wrong type is a
// TypeError, while an integer too large for the platform's size type is an OverflowError.
TEST(BytesMethods, SearchWindowsAndArguments) {
  // For find(b'c', -2) the start becomes 6 - 2 = 4 and the match is at 5. Matches are counted
  // without overlap, so b'aa' occurs twice in b'aaaa', and an empty subsection is counted at 3 + 1
  // = 4 places in b'abc'. The tuple (b'a', 'x') fails although its first item matches, so the item
  // types are checked regardless of an earlier match.
  check_cases({
      {"b'abcabc'.find(b'c', 3)", "5"},
      {"b'abcabc'.rfind(b'a', 0, 4)", "3"},
      {"b'abcabc'.rindex(b'b')", "4"},
      {"b'abcabc'.find(b'c', -2)", "5"},
      {"b'aaaa'.count(b'aa')", "2"},
      {"b'abc'.count(b'')", "4"},
      {"b'abc'.rfind(b'')", "3"},
      {"b'abc'.find(b'', 5)", "3"},
      {"b'abc'.find(b'', 2, 1)", "2"},
      {"b'abc'.startswith(b'', 2, 1)", "True"},
      {"b'abc'.startswith((b'x', b'a'))", "True"},
      {"b'abc'.startswith(())", "False"},
      {"b'abc'.endswith(b'bc', 1)", "True"},
      {"b'abc'.index(b'x')", "ValueError: subsection not found"},
      {"b'abc'.find(98)", "TypeError: a bytes-like object is required"},
      {"b'abc'.find('b')", "TypeError: a bytes-like object is required, not 'str'"},
      {"b'abc'.find(b'b', None)", "TypeError: 'NoneType' object cannot be interpreted as an integer"},
      {"b'abc'.find(b'b', 2 ** 64)", "OverflowError: Python int too large to convert to C ssize_t"},
      {"b'abc'.find(b'b', start=1)", "TypeError: bytes.find() takes no keyword arguments"},
      {"b'abc'.count()", "TypeError: bytes.count expected at least 1 argument, got 0"},
      {"b'abc'.startswith('a')", "TypeError: startswith first arg must be bytes or a tuple of bytes, not str"},
      {"b'abc'.endswith(1)", "TypeError: endswith first arg must be bytes or a tuple of bytes, not int"},
      {"b'abc'.startswith((b'a', 'x'))",
       "TypeError: startswith first arg must be bytes or a tuple of bytes, not tuple containing str at index 1"},
  });
}

// Case mapping and classification cover ASCII letters only, so the byte 0xe9 is left unchanged and
// is not alphabetic. A title-cased word must begin again after a digit, which makes b'A1b' fail.
TEST(BytesMethods, CaseClassificationStripAffixes) {
  // An empty value is ASCII but belongs to no other class tested here. Stripping with b'' removes
  // nothing, whereas None selects whitespace. Methods that exist only on str are missing
  // attributes, not calls that fail later.
  check_cases({
      {"[b'\\xe9A'.lower(), b'hello world'.title(), b'aBC'.capitalize(), b'aB1'.swapcase(), b'ab'.upper()]",
       "[b'\\xe9a', b'Hello World', b'Abc', b'Ab1', b'AB']"},
      {"[b''.isascii(), b''.isalpha(), b''.isspace(), b''.istitle(), b'\\x0b'.isspace(), b'\\x1c'.isspace()]",
       "[True, False, False, False, True, False]"},
      {"[b'Hello World'.istitle(), b'HeLLo'.istitle(), b'123'.istitle(), b'A1b'.istitle(), b'\\xe9'.isalpha()]",
       "[True, False, False, False, False]"},
      {"[b'  x \\x0b'.strip(), b'xxaxx'.strip(b'x'), b'xxaxx'.strip(b''), b'xxaxx'.lstrip(b'x'), b'ab'.rstrip(None)]",
       "[b'x', b'a', b'xxaxx', b'axx', b'ab']"},
      {"b'x'.strip(chars=b'x')", "TypeError: bytes.strip expected at most 1 argument, got 0"},
      {"b'x'.strip('x')", "TypeError: a bytes-like object is required, not 'str'"},
      {"[b'abc'.removeprefix(b'ab'), b'abc'.removesuffix(b'x'), b'abc'.removesuffix(b'')]", "[b'c', b'abc', b'abc']"},
      {"b'x'.lower(1)", "TypeError: bytes.lower() takes no arguments (1 given)"},
      {"b'abc'.expandtabs()", "AttributeError: 'bytes' object has no attribute 'expandtabs'"},
      {"b'abc'.casefold()", "AttributeError: 'bytes' object has no attribute 'casefold'"},
      {"b'abc'.encode()", "AttributeError: 'bytes' object has no attribute 'encode'"},
  });
}

// When the separator is missing, partition puts the whole value first and rpartition puts it last,
// so the two results are mirror images.
TEST(BytesMethods, PartitionJoinHexDecode) {
  // hex counts its groups from the right for a positive size and from the left for a negative one:
  // three bytes in groups of 2 give 01:0203 and 0102:03. Size 0 turns grouping off. With None as
  // the separator the group size is not examined, so even 'x' passes. The size must fit a C int, a
  // narrower range than that of the search bounds. Iterating over a str yields str items, so join
  // fails at item 0.
  check_cases({
      {"b'a=b=c'.partition(b'=')", "(b'a', b'=', b'b=c')"},
      {"b'a=b=c'.rpartition(b'=')", "(b'a=b', b'=', b'c')"},
      {"b'abc'.partition(b'x')", "(b'abc', b'', b'')"},
      {"b'abc'.rpartition(b'x')", "(b'', b'', b'abc')"},
      {"b'abc'.partition(b'')", "ValueError: empty separator"},
      {"b'-'.join([b'a', b'b'])", "b'a-b'"},
      {"b''.join([])", "b''"},
      {"b','.join(x for x in [b'a', b'b'])", "b'a,b'"},
      {"b','.join('ab')", "TypeError: sequence item 0: expected a bytes-like object, str found"},
      {"b','.join(5)", "TypeError: can only join an iterable"},
      {"[b''.hex(), b'\\xff'.hex(), b'\\x01\\x02'.hex(b'-'), b'\\x01\\x02'.hex(':', 0)]", "['', 'ff', '01-02', '0102']"},
      {"[b'\\x01\\x02\\x03'.hex(':', 2), b'\\x01\\x02\\x03'.hex(':', -2), b'\\x01\\x02'.hex(None, 'x')]",
       "['01:0203', '0102:03', '0102']"},
      {"b'\\x01'.hex('::')", "ValueError: sep must be a single ASCII character"},
      {"b'\\x01'.hex('é')", "ValueError: sep must be a single ASCII character"},
      {"b'\\x01'.hex(1)", "TypeError: sep must be str or bytes"},
      {"b'\\x01'.hex(':', 2 ** 40)", "OverflowError: Python int too large to convert to C int"},
      {"b'\\x01'.hex(sep=':')", "NotImplementedError: bytes.hex() does not yet support keyword arguments"},
      {"b'\\xc3\\xa9'.decode()", "'é'"},
      {"b'a'.decode('latin-1')", "LookupError: unknown encoding: latin-1"},
      {"b'a'.decode(None)", "TypeError: decode() argument 'encoding' must be str, not None"},
      {"b'a'.decode('ascii', 'strict', 1)", "TypeError: decode() takes at most 2 arguments (3 given)"},
  });
}

// Splitting on whitespace drops empty pieces, while splitting on a given separator keeps them:
// b''.split() is an empty list, but b''.split(b',') holds one empty value.
TEST(BytesMethods, SplitReplaceFill) {
  // With a limit of 1, whitespace splitting trims the side it starts from and keeps the rest as it
  // stands, so split leaves b'b  c  ' and rsplit leaves b'  a b'. Replacing b'' inserts before
  // each byte and at the end, up to the count: a count of 2 on b'abc' gives b'-a-bc'. Centring
  // b'ab' in 5 has 3 bytes to place, 1 on the left and 2 on the right. zfill puts zeros after a
  // sign.
  check_cases({
      {"b'a,,b'.split(b',')", "[b'a', b'', b'b']"},
      {"[b''.split(b','), b''.split(), b'a b c'.split(None, 0), b' a b '.split(None, 0)]",
       "[[b''], [], [b'a b c'], [b'a b ']]"},
      {"[b'a,b,c'.rsplit(b',', 1), b'ab'.split(b'abc', 1), b',,'.split(b',')]",
       "[[b'a,b', b'c'], [b'ab'], [b'', b'', b'']]"},
      {"[b'  a b  c  '.split(None, 1), b'  a b  c  '.rsplit(None, 1)]",
       "[[b'a', b'b  c  '], [b'  a b', b'c']]"},
      {"b'a'.split(b'')", "ValueError: empty separator"},
      {"b'a'.split(',')", "TypeError: a bytes-like object is required, not 'str'"},
      {"b'a'.split(b',', 1, 2)", "TypeError: split expected at most 2 arguments, got 3"},
      {"b'a'.split(b',', sep=b',')", "TypeError: argument for split() given by name ('sep') and position (1)"},
      {"[b'a\\r\\nb\\rc\\n'.splitlines(), b'a\\r\\nb\\rc\\n'.splitlines(keepends=True), b'\\x0bx'.splitlines()]",
       "[[b'a', b'b', b'c'], [b'a\\r\\n', b'b\\r', b'c\\n'], [b'\\x0bx']]"},
      {"[b'abc'.replace(b'', b'-'), b'abc'.replace(b'', b'-', 2), b'ab'.replace(b'', b'-', 5), b''.replace(b'', b'x')]",
       "[b'-a-b-c-', b'-a-bc', b'-a-b-', b'x']"},
      {"[b'aaa'.replace(b'a', b'b', 0), b'aaa'.replace(b'a', b'bb', 2), b'aXbXc'.replace(b'X', b'')]",
       "[b'aaa', b'bbbba', b'abc']"},
      {"b'x'.replace(b'x')", "TypeError: replace() missing 1 required positional argument: 'new'"},
      {"b'x'.replace()", "TypeError: replace() missing 2 required positional arguments: 'old' and 'new'"},
      {"[b'ab'.center(5), b'ab'.center(6, b'*'), b'ab'.ljust(1), b'ab'.rjust(4, b'.'), b'ab'.ljust(-2)]",
       "[b' ab  ', b'**ab**', b'ab', b'..ab', b'ab']"},
      {"b'ab'.ljust(4, b'xy')",
       "TypeError: bytes.ljust() argument 2 must be a byte string of length 1, not bytes of length 2"},
      {"b'ab'.center(4, 'x')", "TypeError: a bytes-like object is required, not 'str'"},
      {"b'ab'.rjust()", "TypeError: bytes.rjust expected at least 1 argument, got 0"},
      {"[b'-5'.zfill(4), b'5'.zfill(-3), b'+'.zfill(2)]", "[b'-005', b'5', b'+0']"},
  });
}

// Whitespace may separate pairs of digits but not split one, so '0 1' fails at position 1, where
// the second digit was expected.
TEST(BytesMethods, Fromhex) {
  check_cases({
      {"bytes.fromhex('de ad\\tBE EF')", "b'\\xde\\xad\\xbe\\xef'"},
      {"[bytes.fromhex(''), bytes.fromhex('  '), bytes.fromhex('00\\u300001'), b'x'.fromhex('ff')]",
       "[b'', b'', b'\\x00\\x01', b'\\xff']"},
      {"bytes.fromhex('0 1')", "ValueError: non-hexadecimal number found in fromhex() arg at position 1"},
      {"bytes.fromhex('zz')", "ValueError: non-hexadecimal number found in fromhex() arg at position 0"},
      {"bytes.fromhex('éa')", "ValueError: non-hexadecimal number found in fromhex() arg at position 0"},
      {"bytes.fromhex('012')", "ValueError: fromhex() arg must contain an even number of hexadecimal digits"},
      {"bytes.fromhex(1)", "TypeError: fromhex() argument must be str, not int"},
      {"bytes.fromhex(b'00')", "TypeError: fromhex() argument must be str, not bytes"},
      {"bytes.fromhex('00', '11')", "TypeError: bytes.fromhex() takes exactly one argument (2 given)"},
      {"bytes.fromhex()", "TypeError: bytes.fromhex() takes exactly one argument (0 given)"},
  });
}

TEST(BytesMethods, ResultsAreNewObjects) {
  // All four calls leave the contents of b'abc' as they were, which is where an implementation
  // could hand back the same object. Programs can observe the difference with the is operator.
  ProgramResult r = run_text_program(
      "x = b'abc'\n"
      "print(x.strip() is x, x.lower() is x, x.replace(b'z', b'y') is x, x.ljust(1) is x)\n");
  EXPECT_EQ(r.out, "False False False False\n");
  EXPECT_FALSE(r.exc);
}

// The size of a result is worked out and compared with the limit before it is built. That is why
// the messages name the full requested size, even one of 10 ** 12 bytes.
TEST(BytesMethods, FillAndReplaceArePreChecked) {
  HeapLimits limits;
  limits.memory_limit = 1'000'000;
  // A large result below the limit still succeeds, so the failures that follow come from the size
  // and not from the method.
  EXPECT_EQ(repr_of("len(b'a'.ljust(100000))", limits), "100000");
  struct Big {
    const char* expr;
    const char* message;
  };
  // The first row is one byte over. In the last, the operands of 500 and 3000 bytes fit by
  // themselves, and only the product 500 * 3000 = 1500000 is too large.
  const Big cases[] = {
      {"b'a'.ljust(1000001)", "memory limit exceeded: 1000001 bytes > 1000000 bytes"},
      {"b'-1'.zfill(10 ** 12)", "memory limit exceeded: 1000000000000 bytes > 1000000 bytes"},
      {"b'a'.ljust(500, b'a').replace(b'a', b'x'.ljust(3000))", "memory limit exceeded: 1500000 bytes > 1000000 bytes"},
  };
  for (const Big& c : cases) {
    ProgramResult r = run_text_program("x = " + std::string(c.expr) + "\n", limits);
    // This must stop the test on failure, because the exception is dereferenced below.
    ASSERT_TRUE(r.exc) << c.expr;
    EXPECT_EQ(*r.exc, ExcType::MemoryError);
    // A program cannot swallow the memory limit with an except clause.
    EXPECT_TRUE(r.uncatchable);
    EXPECT_EQ(r.message, c.message) << c.expr;
  }
}

}  // namespace
}  // namespace obrix::testing::strings
