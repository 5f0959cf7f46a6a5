// str methods through the interpreter: results, the exact argument and
// value error texts, the result interning rule, and the memory and time
// limits of the text-building and splitting methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrix/tests/str_run_fixture.hpp"

namespace obrix::testing::strings {
namespace {

// One table row: an expression in the interpreted language and the text repr_of must give for it.
// For a value that is its repr, so a str result carries its quotes; for an expression that raises
// it is the exception type, a colon and the message. Doubled backslashes in a row leave the escape
// to the interpreter's own literal parser.
struct Case {
  std::string expr;
  std::string expected;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it, and prints the
// expression to identify the row that failed.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(repr_of(c.expr), c.expected) << c.expr;
}

// Positions are characters of the whole text, not bytes and not offsets into the window: in 'héllo
// wörld 🙂' the match for 'wörld' is at 6 although é takes two bytes. Negative bounds count from
// the end, so -5 on eleven characters starts at 6 and finds the 'o' at 7. The end is exclusive: 5
// to 7 misses the 'o' at 4 and the one at 7. Matches counted do not overlap, and an empty needle
// matches once more than there are characters.
TEST(StrMethods, SearchFamily) {
  // A bound may be None or a bool, with True taken as 1. A start of 2 ** 63 is merely past the end
  // and gives -1, while 2 ** 70 is refused as too large, so clamping must not swallow the
  // conversion error.
  check_cases({
      {"'hello world'.find('o')", "4"},
      {"'hello world'.rfind('o')", "7"},
      {"'hello world'.find('o', 5, 7)", "-1"},
      {"'hello world'.find('o', -5)", "7"},
      {"'héllo wörld 🙂'.find('wörld')", "6"},
      {"'héllo wörld 🙂'.rindex('🙂')", "12"},
      {"'héllo wörld'.count('l', 3)", "2"},
      {"'aaaa'.count('aa')", "2"},
      {"'abc'.count('')", "4"},
      {"'mississippi'.rfind('ss', 0, 5)", "2"},
      {"('a' * 100 + 'b').find('a' * 50 + 'b')", "50"},
      // A start beyond the end is clamped to the length before searching.
      {"'abc'.find('', 5)", "3"},
      {"'abc'.count('', 5)", "1"},
      {"'abc'.find('', 2, 1)", "2"},
      {"'abc'.startswith('', 5)", "True"},
      {"'abc'.find('b', None, None)", "1"},
      {"'abc'.find('c', True)", "2"},
      {"'abc'.find('a', -100)", "0"},
      {"'abc'.find('a', 2 ** 63)", "-1"},
      {"'abc'.index('z')", "ValueError: substring not found"},
      {"'abc'.rindex('z')", "ValueError: substring not found"},
      {"'abc'.find(1)", "TypeError: expected str"},
      {"'abc'.find('a', 1.5)", "TypeError: slice indices must be integers or None or have an __index__ method"},
      {"'abc'.find('a', 2 ** 70)", "TypeError: integer too large"},
      {"'abc'.find()", "TypeError: str.find expected at least 1 argument, got 0"},
      {"'abc'.rfind('a', 1, 2, 3)", "TypeError: str.rfind expected at most 3 arguments, got 4"},
      {"'abc'.count(x='a')", "TypeError: str.count() takes no keyword arguments"},
      {"'abc'.find('a', start=1)", "TypeError: str.find() takes no keyword arguments"},
  });
}

// A tuple of affixes is tried in order and its items are type-checked as they are reached: ('a',
// 1) matches before the int is seen, ('x', 1) gets to it and raises. An empty tuple matches
// nothing, whereas an empty str is a match.
TEST(StrMethods, PrefixAndSuffix) {
  check_cases({
      {"'abc'.startswith(('x', 'a'))", "True"},
      {"'abc'.endswith('bc', 1)", "True"},
      {"'abc'.startswith('b', 1, 2)", "True"},
      {"'abc'.startswith(())", "False"},
      {"'abc'.startswith(('a', 1))", "True"},
      {"'abc'.startswith(('x', 1))", "TypeError: tuple for startswith must only contain str, not int"},
      {"'abc'.endswith(1)", "TypeError: endswith first arg must be str or a tuple of str, not int"},
      {"'abc'.startswith()", "TypeError: str.startswith expected at least 1 argument, got 0"},
      {"'abc'.removeprefix('ab') + 'abc'.removesuffix('bc') + 'abc'.removeprefix('')", "'caabc'"},
      {"'abc'.removeprefix(1)", "TypeError: expected str"},
      {"'abc'.removesuffix()", "TypeError: str.removesuffix() takes exactly one argument (0 given)"},
  });
}

// The argument is a set of characters, not an affix: 'abcba' stripped by 'ab' leaves 'c'. None
// means white space, but an empty set strips nothing. U+001F lacks the White_Space property and
// must stay, in agreement with isspace and split in the tables below.
TEST(StrMethods, StripUsesTheWhiteSpaceProperty) {
  check_cases({
      {"'  \\t x \\n '.strip()", "'x'"},
      {"'\\u00a0x\\u2028'.strip()", "'x'"},
      {"'\\x1fx\\x1f'.strip()", "'\\x1fx\\x1f'"},
      {"'\\u3000x '.lstrip()", "'x '"},
      {"' x\\u205f'.rstrip()", "' x'"},
      {"'xxhixx'.strip('x')", "'hi'"},
      {"'éaé'.strip('é')", "'a'"},
      {"'abcba'.strip('ab')", "'c'"},
      {"'abc'.strip('')", "'abc'"},
      {"'abc'.strip(None)", "'abc'"},
      {"'x'.strip(1)", "TypeError: expected str"},
      {"'x'.strip('a', 'b')", "TypeError: str.strip expected at most 1 argument, got 2"},
      {"'x'.lstrip(chars='x')", "TypeError: str.lstrip expected at most 1 argument, got 0"},
  });
}

// When the separator is absent the whole text goes first for partition and last for rpartition, so
// callers can rely on three items either way. The count in the argument error covers positional
// arguments alone, which is why a call with just sep='a' reports 0 given.
TEST(StrMethods, Partition) {
  check_cases({
      {"'a=b=c'.partition('=')", "('a', '=', 'b=c')"},
      {"'a=b=c'.rpartition('=')", "('a=b', '=', 'c')"},
      {"'abc'.partition('x')", "('abc', '', '')"},
      {"'abc'.rpartition('x')", "('', '', 'abc')"},
      {"'日本語'.partition('本')", "('日', '本', '語')"},
      {"'abc'.partition('')", "ValueError: empty separator"},
      {"'abc'.rpartition(1)", "TypeError: expected str"},
      {"'abc'.partition()", "TypeError: str.partition() takes exactly one argument (0 given)"},
      {"'abc'.partition('a', 'b')", "TypeError: str.partition() takes exactly one argument (2 given)"},
      {"'abc'.partition(sep='a')", "TypeError: str.partition() takes exactly one argument (0 given)"},
  });
}

// Mappings can change the length: 'ß' becomes 'SS' and 'İ' becomes an 'i' with a combining dot. A
// sigma lowers to its final form only at the end of a word, so the lone one in the middle gives
// 'σ'. Title casing starts a new word after any character without case, hence "They'Re" and 'A1B'.
// The digraph 'ǅ' is neither upper nor lower case, so swapcase leaves it as it is.
TEST(StrMethods, CaseAndPredicates) {
  // The three number predicates widen from isdecimal through isdigit to isnumeric: '①' is a digit
  // but not a decimal, and U+16A60 fails isdigit as well yet is numeric. On an empty text isascii
  // holds and isalpha does not.
  check_cases({
      {"'Hello, Wörld ß'.upper()", "'HELLO, WÖRLD SS'"},
      {"'ΣΑΣ Σ ΑΣ.'.lower()", "'σας σ ας.'"},
      {"'İ'.lower()", "'i̇'"},
      {"'ß'.casefold()", "'ß'"},
      {"'ǆ'.capitalize() + 'ﬁ'.title()", "'ǄFI'"},
      {"\"they're bill's\".title()", "\"They'Re Bill'S\""},
      {"'a1b ΣΑ'.title()", "'A1B Σα'"},
      {"'ǅaB'.swapcase()", "'ǅAb'"},
      {"[''.isascii(), ''.isalpha(), 'é'.isascii(), 'Ⅻ'.isalpha(), 'Ⅻ'.isnumeric()]",
       "[True, False, False, True, True]"},
      {"['①'.isdigit(), '①'.isdecimal(), '٣'.isdecimal(), '\\U00016a60'.isdigit(), '\\U00016a60'.isnumeric()]",
       "[True, False, True, False, True]"},
      {"['\\x1f'.isspace(), '\\x85\\xa0\\u3000'.isspace(), 'ǅ'.islower(), 'ǅ'.isupper()]",
       "[False, True, False, False]"},
      {"['Hello World'.istitle(), 'A1B'.istitle(), 'HEllo'.istitle(), 'hello'.istitle()]",
       "[True, True, False, False]"},
      {"['class'.isidentifier(), '_'.isidentifier(), '1x'.isidentifier(), 'é1'.isidentifier()]",
       "[True, True, False, True]"},
      {"'x'.lower(1)", "TypeError: str.lower() takes no arguments (1 given)"},
      {"'x'.isalpha(a=1)", "TypeError: str.isalpha() takes no arguments (0 given)"},
  });
}

// The item number in an error is the position of the first item that is not a str, also when the
// items come from a generator. A dict is joined by its keys.
TEST(StrMethods, Join) {
  // The sizes are chosen around the 47 bytes a str holds inline: 'é' (2) + '→' (3) + 42 is 47 and
  // fits, as does 23 + 1 + 23, while 23 + 1 + 24 is 48 and needs a buffer. The `is` row holds
  // because a result of one ASCII character is interned.
  check_cases({
      {"', '.join(['a', 'b', 'c'])", "'a, b, c'"},
      {"'-'.join('xyz')", "'x-y-z'"},
      {"'-'.join(('é', 'ü'))", "'é-ü'"},
      {"''.join(str(i) for i in range(4))", "'0123'"},
      {"'+'.join({'k': 1, 'v': 2})", "'k+v'"},
      {"','.join([1])", "TypeError: sequence item 0: expected str instance, int found"},
      {"','.join(['a', 1])", "TypeError: sequence item 1: expected str instance, int found"},
      {"','.join(x for x in ['a', b'b'])", "TypeError: sequence item 1: expected str instance, bytes found"},
      {"','.join(5)", "TypeError: can only join an iterable"},
      {"','.join(iterable=[])", "TypeError: str.join() takes exactly one argument (0 given)"},
      // Short results of short lists and tuples, either side of the
      // inline-str size and of the item count the call site joins itself.
      {"''.join(list('hello'))", "'hello'"},
      {"'→'.join(['é', 'x' * 42])", "'é→" + std::string(42, 'x') + "'"},
      {"'-'.join(('a' * 23, 'b' * 23))", "'" + std::string(23, 'a') + "-" + std::string(23, 'b') + "'"},
      {"len('-'.join(('a' * 23, 'b' * 24)))", "48"},
      {"(len(''.join(['z'] * 32)), len(''.join(('z',) * 33)))", "(32, 33)"},
      {"''.join(['x']) is ''.join(('x',))", "True"},
      {"''.join(['a', 'b', None])", "TypeError: sequence item 2: expected str instance, NoneType found"},
      {"''.join(('a', b'b'))", "TypeError: sequence item 1: expected str instance, bytes found"},
  });
}

// With a separator, empty pieces are kept and even an empty text yields one piece; splitting on
// white space drops them, so blank text yields an empty list. A negative maxsplit means no limit.
// Once the limit is reached the remainder keeps its far white space: split(None, 1) leaves 'b  c '
// with its trailing blank, and rsplit leaves ' a b' with its leading one.
TEST(StrMethods, Split) {
  // Unlike the bounds of find, maxsplit refuses a bool with "expected int" instead of reading True
  // as 1.
  check_cases({
      {"'a,b,,c,'.split(',')", "['a', 'b', '', 'c', '']"},
      {"'a,b,,c,'.split(',', 0)", "['a,b,,c,']"},
      {"'a,b,c'.split(',', 1)", "['a', 'b,c']"},
      {"'a,b,c'.rsplit(',', 1)", "['a,b', 'c']"},
      {"'a,b,c'.rsplit(',', -1)", "['a', 'b', 'c']"},
      {"'ab'.rsplit('abc', 1)", "['ab']"},
      {"'  a b  c '.split(None, 1)", "['a', 'b  c ']"},
      {"' a b c '.rsplit(None, 1)", "[' a b', 'c']"},
      {"'  a b  '.split(maxsplit=0)", "['a b  ']"},
      {"'  a b  '.rsplit(maxsplit=0)", "['  a b']"},
      {"'   '.split(None, 0)", "[]"},
      {"''.split(',')", "['']"},
      {"'a\\x1fb a\\u2028b\\u00a0c'.split()", "['a\\x1fb', 'a', 'b', 'c']"},
      {"'x🙂y🙂'.split('🙂')", "['x', 'y', '']"},
      {"'a b'.split(sep=None, maxsplit=1)", "['a', 'b']"},
      {"'a'.split('')", "ValueError: empty separator"},
      {"'a'.split(1)", "TypeError: expected str"},
      {"'a'.split(',', True)", "TypeError: expected int"},
      {"'a'.split(',', 2 ** 70)", "TypeError: integer too large"},
      {"'a'.split(',', 1, 2)", "TypeError: split expected at most 2 arguments, got 3"},
      {"'a'.rsplit(x=1)", "TypeError: rsplit() got an unexpected keyword argument 'x'"},
      {"'a'.split(',', sep=',')", "TypeError: argument for split() given by name ('sep') and position (1)"},
  });
}

// Indexing a non-ASCII str walks from the nearest known position (the
// start, the end, or the last position found), in any order of access.
TEST(StrMethods, IndexingAndSlicingByCharacters) {
  // Expected characters follow from the index modulo the repeated unit. 'aé✓𝄞' has four characters
  // of 1, 2, 3 and 4 bytes, so index 101 is 'é' (101 % 4 = 1) and a byte offset taken for a
  // character index would show. 'héllo wörld ✓ 𝄞' has fifteen: 1030 % 15 = 10 gives 'd'. Stepping
  // by 7919, which shares no factor with the 30000 characters, visits 3000 different positions in
  // scattered order, checked against list(s).
  check_cases({
      {"('aé✓𝄞' * 50)[0] + ('aé✓𝄞' * 50)[199] + ('aé✓𝄞' * 50)[-1] + ('aé✓𝄞' * 50)[-200] + ('aé✓𝄞' * 50)[101]",
       "'a𝄞𝄞aé'"},
      {"(lambda s: ''.join(s[i] for i in range(len(s))) == s)('héllo wörld ✓ 𝄞' * 30)",
       "True"},
      {"(lambda s: ''.join(s[i] for i in range(len(s) - 1, -1, -1)) == s[::-1])('héllo wörld ✓ 𝄞' * 30)",
       "True"},
      {"(lambda s: [s[i] for i in (5, 400, 6, 399, 0, 404, 3)])('héllo wörld ✓ 𝄞' * 30)",
       "[' ', 'd', 'w', 'l', 'h', '𝄞', 'l']"},
      {"(lambda s: (s[3:9], s[-9:-3], s[::97], s[400:3:-131], s[2:2], s[50:10]))('héllo wörld ✓ 𝄞' * 30)",
       "('lo wör', 'wörld ', 'hö𝄞w ', 'd𝄞lö', '', '')"},
      // Long enough for the marks every 1024 characters: far jumps both ways.
      {"(lambda s: [s[i] for i in (29999, 7, 15004, 20011, 1030, 29000, 14999, 16)])('héllo wörld ✓ 𝄞' * 2000)",
       "['𝄞', 'ö', 'o', 'é', 'd', ' ', '𝄞', 'é']"},
      {"(lambda s: (lambda l: all(s[i * 7919 % len(s)] == l[i * 7919 % len(s)] for i in range(3000)))(list(s)))"
       "('héllo wörld ✓ 𝄞' * 2000)",
       "True"},
      {"(lambda s: len(s[::2]) + len(s[1::-1]) + len(s))('é' * 1001)",
       "1504"},
      {"('aé' * 3)[6]",
       "IndexError: string index out of range"},
      {"('aé' * 3)[-7]",
       "IndexError: string index out of range"},
  });
}

// CR LF is one terminator, kept or dropped whole, so it adds no empty line between its two
// characters. A terminator at the very end opens no further line, whereas two in a row do leave an
// empty one between them.
TEST(StrMethods, Splitlines) {
  check_cases({
      {"'a\\nb\\r\\nc\\rd'.splitlines()", "['a', 'b', 'c', 'd']"},
      {"'a\\nb\\r\\nc\\rd\\n'.splitlines(True)", "['a\\n', 'b\\r\\n', 'c\\r', 'd\\n']"},
      // Only LF, CR and CR LF end lines.
      {"'a\\x0bb\\x0cc\\x1cd\\x85e\\u2028f\\u2029g'.splitlines()", "['a\\x0bb\\x0cc\\x1cd\\x85e\\u2028f\\u2029g']"},
      {"'x\\n\\ny\\n'.splitlines()", "['x', '', 'y']"},
      {"''.splitlines()", "[]"},
      // keepends is false only when absent, None, False or 0.
      {"['a\\n'.splitlines(keepends=[]), 'a\\n'.splitlines(0.0), 'a\\n'.splitlines(None), 'a\\n'.splitlines(False), 'a\\n'.splitlines(0)]",
       "[['a\\n'], ['a\\n'], ['a'], ['a'], ['a']]"},
      {"'a\\n'.splitlines(keepends=1.5)", "['a\\n']"},
      {"'a'.splitlines(1, 2)", "TypeError: splitlines() takes at most 1 argument (2 given)"},
      {"'a'.splitlines(keepends=1, x=2)", "TypeError: splitlines() takes at most 1 keyword argument (2 given)"},
  });
}

// An empty pattern matches before each character and once at the end, so 'ab' takes three
// insertions even with a count of 5, and a count of 2 on '日本' leaves the end bare. zfill puts its
// zeros after a leading sign. A width no larger than the text, negative ones included, adds
// nothing.
TEST(StrMethods, ReplaceAndPadding) {
  // expandtabs counts columns in characters: after 'é' a tab size of 3 needs two blanks, where
  // counting bytes would give one. CR and LF both restart the column at zero, and a size of zero
  // or less removes the tab. The fill character is likewise measured in characters, so 'ü' is
  // accepted.
  check_cases({
      {"'aaaa'.replace('a', 'b', 2)", "'bbaa'"},
      {"'abc'.replace('', '-')", "'-a-b-c-'"},
      {"'日本'.replace('', '-', 2)", "'-日-本'"},
      {"'ab'.replace('', '-', 5)", "'-a-b-'"},
      {"''.replace('', 'x')", "'x'"},
      {"'abab'.replace('ab', '')", "''"},
      {"'aaa'.replace('a', 'b', count=0)", "'aaa'"},
      {"'x'.replace('x')", "TypeError: replace() takes at least 2 positional arguments (1 given)"},
      {"'x'.replace('x', 'y', 1, 2)", "TypeError: replace() takes at most 3 arguments (4 given)"},
      {"'x'.replace('x', 1)", "TypeError: expected str"},
      {"'x'.replace('x', 'y', True)", "TypeError: expected int"},
      // An odd padding puts its extra fill after the text.
      {"['ab'.center(5), 'a'.center(4), 'abc'.center(4, '-'), 'ab'.center(7)]", "[' ab  ', ' a  ', 'abc-', '  ab   ']"},
      {"'ab'.center(6, '·')", "'··ab··'"},
      {"'abc'.center(6, '*')", "'*abc**'"},
      {"'é'.rjust(3, 'ü') + 'x'.ljust(-1)", "'üüéx'"},
      {"'ab'.center(5, 'xy')", "TypeError: The fill character must be exactly one character long"},
      {"'ab'.ljust(5, 1)", "TypeError: expected str"},
      {"'ab'.rjust(5.0)", "TypeError: expected int"},
      {"'ab'.center()", "TypeError: str.center expected at least 1 argument, got 0"},
      {"'ab'.ljust(1, ' ', 3)", "TypeError: str.ljust expected at most 2 arguments, got 3"},
      {"'ab'.rjust(width=3)", "TypeError: str.rjust() takes no keyword arguments"},
      {"['-42'.zfill(5), '+'.zfill(3), ''.zfill(2), '7'.zfill(-1)]", "['-0042', '+00', '00', '7']"},
      {"'x'.zfill(1, 2)", "TypeError: str.zfill() takes exactly one argument (2 given)"},
      {"'a\\tbc\\td'.expandtabs(4)", "'a   bc  d'"},
      {"'ab\\n\\tx\\r\\ty'.expandtabs(4)", "'ab\\n    x\\r    y'"},
      {"'é\\tx'.expandtabs(3) + '\\t'.expandtabs(0) + 'a\\tb'.expandtabs(-3)", "'é  xab'"},
      {"'a'.expandtabs(True)", "TypeError: expected int"},
      {"'a'.expandtabs(None)", "TypeError: expected int"},
  });
}

// An error handler name is looked up only once a character cannot be encoded: 'abc' passes with
// 'bogus' and 'é' raises. Encoding names are matched regardless of case, underscores and
// surrounding blanks. The argument count comes before the lookup, so three keywords report the
// count and not the unknown encoding 'a'.
TEST(StrMethods, UnknownMethodsAndEncode) {
  check_cases({
      {"'abc'.format()", "AttributeError: 'str' object has no attribute 'format'"},
      {"'abc'.tabsize()", "AttributeError: 'str' object has no attribute 'tabsize'"},
      {"'abc'.frobnicate()", "AttributeError: 'str' object has no attribute 'frobnicate'"},
      {"'aé'.encode()", "b'a\\xc3\\xa9'"},
      {"['a'.encode('UTF_8'), 'a'.encode(' utf 8 '), 'a'.encode('US-ASCII')]", "[b'a', b'a', b'a']"},
      {"''.encode('ascii')", "b''"},
      {"'abc'.encode('ascii', 'bogus')", "b'abc'"},
      {"'é'.encode('ascii', 'bogus')", "LookupError: unknown error handler name 'bogus'"},
      {"'x'.encode('Latin-1')", "LookupError: unknown encoding: Latin-1"},
      {"'x'.encode(None)", "TypeError: encode() argument 'encoding' must be str, not None"},
      {"'x'.encode('ascii', 1)", "TypeError: encode() argument 'errors' must be str, not int"},
      {"'x'.encode('a', 'b', 'c')", "TypeError: encode() takes at most 2 arguments (3 given)"},
      {"'x'.encode(encoding='a', errors='b', x=1)", "TypeError: encode() takes at most 2 keyword arguments (3 given)"},
  });
}

// Results follow the interning rule and are never the receiver itself.
// Bounded counts and affix tests over a long non-ASCII text in a loop,
// strip by an ASCII set, and dict updates keyed by pairs of the stripped
// words: the answers, and every entry released.
TEST(StrMethods, BoundedCountsAsciiStripAndPairKeysKeepTheHeap) {
  // The text has 4200 characters, with an 'a' at each even position from 3000. The end -5 is 4195,
  // which leaves 598 of them, and the moving start drops up to five more as it passes 3000. The
  // start of -100000 is clamped to 0, and the affix test begins at 1023, just short of the
  // position mark at 1024.
  ProgramResult r = run_text_program(
      "s = '\u00e9' * 3000 + 'ab' * 600\n"
      "n = 0\n"
      "for i in range(200):\n"
      "    n += s.count('a', 2990 + i % 20, -5) + s.count('\u00e9', -100000, 1030) + s.startswith('\u00e9', 1023, 5000)\n"
      "words = [w.strip('.,!') for w in '\u00e9.,Curious, !x! .. Curious'.split()]\n"
      "d = {}\n"
      "for a, b in zip(words, words[1:]):\n"
      "    d[(a, b)] = d.get((a, b), 0) + 1\n"
      "    d[(a, b.lower())] = d.get((a, b.lower()), 0) + 1\n"
      "print(n, words[1:], sorted(d.items())[:3])\n");
  // 325550 is 119350 from the 'a' counts, 200 * 1030 from the 'é' counts and 200 true prefixes.
  // The pair ('x', '') scores 2 because lowering '' gives an equal key, while 'Curious' and
  // 'curious' are separate keys with 1 each.
  EXPECT_EQ(r.out,
            "325550 ['x', '', 'Curious'] [(('', 'Curious'), 1), (('', 'curious'), 1), (('x', ''), 2)]\n");
  EXPECT_FALSE(r.exc);
}

TEST(StrMethods, ResultsAreNewValues) {
  // Methods that change nothing still return a new object, so `is` must fail for the six-character
  // s. Empty results and single ASCII characters are the exception, being shared interned values.
  // 'é' is one character but not ASCII, so stripping it makes a new str as well.
  ProgramResult r = run_text_program(
      "s = 'abc' + 'def'\n"
      "print(s.strip() is s, s.lower() is s, s.replace('x', 'y') is s, s.center(2) is s)\n"
      "print('a '.strip() is 'a', ' '.strip() is '', 'ab'.split('b')[0] is 'a', 'x'.join([]) is '')\n"
      "e = 'é' + ''\n"
      "print(e.strip() is e, e.upper() == 'É')\n");
  EXPECT_EQ(r.out, "False False False False\nTrue True True True\nFalse True\n");
  EXPECT_FALSE(r.exc);
}

// A result too large for the limit must end the run with a MemoryError that the program's own bare
// except cannot catch; printing 'caught' would show that it did.
TEST(StrMethods, TextBuildingHonoursTheMemoryLimit) {
  HeapLimits limits;
  limits.memory_limit = 1'000'000;
  // A null message stands for a text that depends on what the run already holds, so only its
  // beginning and end are compared.
  struct Big {
    const char* program;
    const char* message;
  };
  // Where the full size can be worked out first, the message names the result alone: ten matches
  // of 200000 make 2000000, and joining three items makes 2 * 600000 + 3 = 1200003, without the
  // 600000 bytes the separator already occupies.
  const Big cases[] = {
      {"'a'.center(10 ** 10)", "memory limit exceeded: 10000000000 bytes > 1000000 bytes"},
      {"'a'.zfill(5000000)", "memory limit exceeded: 5000000 bytes > 1000000 bytes"},
      {"('a' * 10).replace('a', 'x' * 200000)", "memory limit exceeded: 2000000 bytes > 1000000 bytes"},
      {"'\\t\\t'.expandtabs(10 ** 8)", "memory limit exceeded: 99999998 bytes > 1000000 bytes"},
      {"('x' * 600000).join(['a', 'b', 'c'])", "memory limit exceeded: 1200003 bytes > 1000000 bytes"},
      // Grown as it goes: the failure names the run's total with the growth.
      {"('é' * 300000).encode('ascii', 'namereplace')", nullptr},
  };
  for (const Big& c : cases) {
    ProgramResult r = run_text_program("try:\n    x = " + std::string(c.program) + "\nexcept:\n    print('caught')\n", limits);
    EXPECT_EQ(r.out, "") << c.program;
    // Must be an ASSERT, since the next check dereferences the optional exception.
    ASSERT_TRUE(r.exc) << c.program;
    EXPECT_EQ(*r.exc, ExcType::MemoryError) << c.program;
    EXPECT_TRUE(r.uncatchable) << c.program;
    if (c.message != nullptr) {
      EXPECT_EQ(r.message, c.message) << c.program;
    } else {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(r.message.rfind("memory limit exceeded: ", 0), 0u) << r.message;
      EXPECT_TRUE(r.message.ends_with(" bytes > 1000000 bytes")) << r.message;
    }
  }
  // A replacement that only could be large but is not passes.
  EXPECT_EQ(repr_of("len(('a' * 1000).replace('b', 'x' * 100000))", limits), "1000");
  // One match grows to 90000 characters beside the untouched 'b', which gives 90001 and stays
  // below the limit.
  EXPECT_EQ(repr_of("len('ab'.replace('a', 'x' * 90000))", limits), "90001");
}

TEST(StrMethods, SplittingManyPiecesHitsTheTimeLimit) {
  HeapLimits limits;
  limits.duration_limit = Duration{0, 50'000'000};
  // Each split makes 2000001 empty pieces, and the loop has no exit of its own, so the run can end
  // only through a limit.
  ProgramResult r = run_text_program(
      "t = ',' * 2000000\n"
      "while True:\n"
      "    x = t.split(',')\n",
      limits);
  ASSERT_TRUE(r.exc);
  EXPECT_EQ(*r.exc, ExcType::TimeoutError);
  EXPECT_TRUE(r.uncatchable);
}

// The str methods, equality and membership the run loop answers itself:
// the values they make and release balance in a loop (the fixture checks
// the heap), errors come from the methods' own routines, and the work of
// each call still reaches the time check.
TEST(StrMethods, RunLoopShortcutsKeepTheHeapAndTheClock) {
  // Appending a digit to each word picks the storage case: 47 'x' become 48 bytes and leave the
  // inline form, 'é' * 30 is long and not ASCII, and '' gives a single interned digit. True
  // results add 1 to n. The lambdas read w when called, after the loop, so they see the last word,
  // ''.
  ProgramResult r = run_text_program(
      "words = ('alpha', 'be', 'x' * 47, 'y' * 48, 'é' * 30, '')\n"
      "n = 0\n"
      "for k in range(200):\n"
      "    for w in words:\n"
      "        v = ''.join([w, str(k % 3)])\n"
      "        n += v.isalpha() + v.isdigit() + v[:1].isspace() + len(v.lower()) + len(v.upper())\n"
      "        n += len(v.strip('0')) + len(v.split('a')) + len(v.rsplit()) + len(v.partition('e')[2])\n"
      "        n += len(v.replace('a', 'bb')) + (v == 'alpha0') + (v != w) + (v in ('be1', 'x', None, 3))\n"
      "        n += (v in [w, 'q']) + ('-'.join(v.split('l')) == v)\n"
      "print(n)\n"
      "for bad in (lambda: w.isdigit(1), lambda: '-'.join([1]), lambda: 'a'.replace('a'), lambda: w.lower(2),\n"
      "            lambda: 'ab'.rpartition('')):\n"
      "    try:\n"
      "        bad()\n"
      "    except (TypeError, ValueError) as e:\n"
      "        print(e)\n");
  EXPECT_FALSE(r.exc) << r.message;
  EXPECT_EQ(r.out,
            "115932\nstr.isdigit() takes no arguments (1 given)\nsequence item 0: expected str instance, int found\n"
            "replace() takes at least 2 positional arguments (1 given)\nstr.lower() takes no arguments (1 given)\n"
            "empty separator\n");

  HeapLimits limits;
  limits.duration_limit = Duration{0, 50'000'000};
  for (const char* call : {"t.isdigit()", "t.lower()", "t.strip()", "t.split('x')", "'-'.join(u)"}) {
    // One call covers 3000000 characters or 300000 items, so a shortcut that did not report its
    // work could run far past the limit between two checks. The split finds no 'x' and yields one
    // piece, which makes the scan itself the cost rather than the pieces.
    ProgramResult slow = run_text_program("t = 'a' * 3000000\nu = ['a'] * 300000\nwhile True:\n    x = " +
                                              std::string(call) + "\n",
                                          limits);
    ASSERT_TRUE(slow.exc) << call;
    EXPECT_EQ(*slow.exc, ExcType::TimeoutError) << call;
    EXPECT_TRUE(slow.uncatchable) << call;
  }
}

}  // namespace
}  // namespace obrix::testing::strings
