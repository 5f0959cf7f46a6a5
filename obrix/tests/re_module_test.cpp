// The re module run from programs: results compared with CPython's own
// output for the same programs, the spans of non-ASCII subjects, error
// texts with positions, and the run's time limit inside a search. Every
// case checks that the heap is back at its baseline.
#include <gtest/gtest.h>

#include <chrono>

#include "obrix/tests/containers_program.hpp"

namespace obrix::testing {
namespace {

// One program and the exact text it must print; the name only labels a failure.
struct Case {
  const char* name;
  const char* source;
  const char* expected;  // CPython 3.13's output
};

// Raw strings hand the backslashes to the programs unchanged. Positions count characters, not
// bytes: in 'ééab' the b is at 3, although each é takes two bytes in UTF-8. An empty match may
// directly follow a non-empty one: re.sub('x*', '-', 'abxd') replaces x by one dash and the empty
// match before d by another, giving -a-b--d-. A group that took no part has the span (-1, -1),
// yields None or the default given to groupdict, and inserts nothing through a template, so <\1>
// becomes <> for b.
const Case kCases[] = {
    {"spans_non_ascii",
     R"PY(import re
m = re.search('(b)(x)?', 'ééab')
print(m.span(), m.span(1), m.span(2), m.start(2), m.end(1), m)
m = re.search('ab', 'ééab')
print(m.span(), m.start(), m.end(), repr(m.group())))PY",
     R"PY((3, 4) (3, 4) (-1, -1) -1 4 <re.Match object; span=(3, 4), match='b'>
(2, 4) 2 4 'ab'
)PY"},
    {"match_repr_and_groups",
     R"PY(import re
m = re.match(r"(?P<k>\w+)=(?P<v>\d+)?", "key=")
print(m, m.groups(), m.groupdict(), m.groupdict('-'), m.groupdict(default=0))
print(m.group(0, 'k', 2), m['k'], m[1], m.group(True), m.string)
print(re.search("'\n", "a'\nb")))PY",
     R"PY(<re.Match object; span=(0, 4), match='key='> ('key', None) {'k': 'key', 'v': None} {'k': 'key', 'v': '-'} {'k': 'key', 'v': 0}
('key=', 'key', None) key key key key=
<re.Match object; span=(1, 3), match="'\n">
)PY"},
    {"empty_matches",
     R"PY(import re
print(re.sub('x*', '-', 'abc'), re.sub('x*', '-', 'abxd'), re.findall('x*', 'abxd'))
print(re.split('x*', 'axbc'), re.findall('', 'ab'), re.sub('', '-', 'ab'))
print([m.span() for m in re.finditer(r'\b', 'ab cd')], re.split(r'\b', 'ab cd')))PY",
     R"PY(-a-b-c- -a-b--d- ['', '', 'x', '', '']
['', 'a', '', 'b', 'c', ''] ['', '', ''] -a-b-
[(0, 0), (2, 2), (3, 3), (5, 5)] ['', 'ab', ' ', 'cd', '']
)PY"},
    {"templates",
     R"PY(import re
print(re.sub('(a)(b)', r'\2\1', 'ab'), re.sub('(a)(b)', r'\g<2>', 'ab'), re.sub('(a)(b)', r'\g<0>!', 'ab'))
print(repr(re.sub('(a)(b)', r'x\ny$0\\', 'ab')), re.sub('(?P<n>a)', r'[\g<n>]', 'cab'), repr(re.sub('a', r'\-', 'a')))
print(re.sub('(a)|b', r'<\1>', 'ab'), re.sub('a', 'b', 'aaa', count=2), re.sub('a', 'b', 'aaa', 1))
print(re.sub(r'(\d+)', r'\1\1', 'x12y3'), re.sub('(a)', r'\101', 'a'), re.sub('a', r'\0', 'a') == '\x00'))PY",
     R"PY(ba b ab!
'x\ny$0\\' c[a]b '\\-'
<a><> bba baa
x1212y33 A True
)PY"},
    {"template_errors",
     R"PY(import re
for t in [r'\9', r'\q', '\\', r'\g<', r'\g<1', r'\g<x>', r'\g<-1>', r'\g<>', 'ok']:
    try:
        print(repr(re.sub('(a)', t, 'a')))
    except (re.error, IndexError) as e:
        print('error' if isinstance(e, re.error) else repr(e).partition('(')[0], e))PY",
     R"PY(error invalid group reference 9 at position 1
error bad escape \q at position 0
error bad escape (end of pattern) at position 0
error missing group name at position 3
error missing >, unterminated name at position 3
IndexError unknown group name 'x'
error bad character in group name '-1' at position 3
error missing group name at position 3
'ok'
)PY"},
    {"split_groups",
     R"PY(import re
print(re.split('(,)', 'a,b,c'), re.split('(a)|b', 'xbxax'), re.split(',', 'a,b,,c', maxsplit=1))
print(re.split(',', 'a,b', maxsplit=-1), re.split(',', ''), re.split('(?:,)', 'a,b'), re.compile(r'(-)').split('1-2-3', 1)))PY",
     R"PY(['a', ',', 'b', ',', 'c'] ['x', None, 'x', 'a', 'x'] ['a', 'b,,c']
['a,b'] [''] ['a', 'b'] ['1', '-', '2-3']
)PY"},
    {"flags",
     R"PY(import re
print(re.compile('a', re.I | re.M), re.compile('a').flags, re.compile('(?i)a').flags, re.compile('a', re.A).flags)
print(re.match(r'\w+', 'éa', re.A).group(), re.match(r'\w+', 'éa').group(), re.findall(r'\d', '1٣', re.ASCII), re.findall(r'\d', '1٣'))
print(re.findall('^x', 'x\nx\n', re.M), re.findall('^', 'a\n', re.M), re.search('a$', 'a\n').span(), re.search(r'a\Z', 'a\n'))
print(re.match('(?s:.)a', '\na').group() == '\na', re.match('(?i:A)a', 'aa').group(), re.match('(?x) a b # c', 'ab').group())
print([re.compile('a', f).flags for f in [4, 256 | 32, 64, 65535]], re.match('a b', 'a b', 64).group()))PY",
     R"PY(re.compile('a', re.IGNORECASE|re.MULTILINE) 0 0 256
éa éa ['1', '٣'] ['1', '٣']
['x', 'x'] ['', ''] (0, 1) None
True aa ab
[4, 288, 64, 65535] a b
)PY"},
    {"pattern_errors",
     R"PY(import re
for p in ['(a', '*a', 'a**', '[z-a]', r'\q', ')', '[a', r'\x4', r'(a)\2', '(?P<1a>x)', '(?<n>a)', 'a{2,1}',
          '(?P<n>a)(?P<n>b)', '(?P=m)', r'a\\', '(*ACCEPT)', 'a\n(', '(?i)a(?m)b', '(?<=a+)b']:
    try:
        re.compile(p)
        print(repr(p), 'ok')
    except re.error as e:
        print(repr(p), e))PY",
     R"PY('(a' Parsing error at position 0: missing ), unterminated subpattern
'*a' Parsing error at position 0: nothing to repeat
'a**' Parsing error at position 2: multiple repeat
'[z-a]' Parsing error at position 1: bad character range z-a
'\\q' Parsing error at position 0: bad escape \q
')' Parsing error at position 0: unbalanced parenthesis
'[a' Parsing error at position 0: unterminated character set
'\\x4' Parsing error at position 0: incomplete escape \x4
'(a)\\2' Parsing error at position 4: invalid group reference 2
'(?P<1a>x)' Parsing error at position 4: bad character in group name '1a'
'(?<n>a)' Parsing error at position 1: unknown extension ?<n
'a{2,1}' Parsing error at position 2: min repeat greater than max repeat
'(?P<n>a)(?P<n>b)' Parsing error at position 12: redefinition of group name 'n' as group 2; was group 1
'(?P=m)' Parsing error at position 4: unknown group name 'm'
'a\\\\' ok
'(*ACCEPT)' Parsing error at position 1: nothing to repeat
'a\n(' Parsing error at position 2: missing ), unterminated subpattern
'(?i)a(?m)b' Parsing error at position 5: global flags not at the start of the expression
'(?<=a+)b' Parsing error at position 0: lookbehind assertion is not fixed length
)PY"},
    {"translation",
     R"PY(import re
print(re.findall('a{,2}', 'aaa'), re.findall('a{2}', 'aaaaa'), re.findall('a{', 'a{'), re.findall('x{1,}y', 'xxy'))
print(re.match(r'(?P<q>[\'"]).*?(?P=q)', '"hi" x').group(), re.match(r'(a)?(?(1)b|c)', 'c').group())
print(re.findall(r'[\]\-^]', 'a]-^'), re.findall(r'[\w.]+', 'a.b c'), re.findall(r'\u00e9|\x41|\101|\0', 'éA\x00'))
print(re.findall(r'[[:alpha:]]', ':a]'), re.fullmatch(r'a|ab', 'ab').group(), re.match(r'a++b', 'aab').group())
print(re.findall(r'\$\d+', 'cost $42, $7'), re.findall('(?i)straße', 'STRASSE straße'), re.search(r'(?<=\$)\d+', 'x$5').group()))PY",
     R"PY(['aa', 'a', ''] ['aa', 'aa'] ['a{'] ['xxy']
"hi" c
[']', '-', '^'] ['a.b', 'c'] ['é', 'A', '\x00']
['a]'] ab aab
['$42', '$7'] ['straße'] 5
)PY"},
    {"pattern_object",
     R"PY(import re
p = re.compile(r'(?P<a>\d)(\w)')
print(p, p.pattern, p.flags, p == re.compile(r'(?P<a>\d)(\w)'), re.compile(p) is p)
print(p.search('x1y').span(), p.match('x1y'), p.fullmatch('1y').groups(), p.findall('1a2b'), [m.group() for m in p.finditer('1a2b')])
print(p.sub(r'\2', '1a2b'), p.sub(repl='-', string='1a2b', count=1), p.split('x1ay'), p.split(string='1a2b3c', maxsplit=2))
print(re.escape('a.b*c?'), re.escape(''), re.escape('é-'), re.escape('1+1=2 #x')))PY",
     R"PY(re.compile('(?P<a>\\d)(\\w)') (?P<a>\d)(\w) 0 True True
(1, 3) None ('1', 'y') [('1', 'a'), ('2', 'b')] ['1a', '2b']
ab -2b ['x', '1', 'a', 'y'] ['', '1', 'a', '', '2', 'b', '3c']
a\.b\*c\?  é\- 1\+1=2\ \#x
)PY"},
};

// Some results are easy to break by accident. The flags attribute gives back the number passed to
// compile, so it is 0 without flags and still 0 for '(?i)a', where the flag is set inside the
// pattern. A split puts captured groups between the pieces, with None for a group that took no
// part, and a negative maxsplit means no split: 'a,b' with -1 stays ['a,b'].
TEST(ReModule, MatchesCPythonOutput) {
  for (const Case& c : kCases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what ties a failure to its
    // case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_ok(c.source), c.expected);
  }
}

// Each program ends with an error, and the whole text is compared, type name included. The same
// mistake can have two texts: bytes given to re.search() are reported as a string pattern used on
// a bytes-like object, bytes given to a compiled pattern's search() as "expected string, not
// bytes". Flags have to fit in 16 bits, so 65536 is refused here while 65535 passes in the flags
// case above.
TEST(ReModule, RefusalsAndTypeErrors) {
  // The \n in these literals is a real line break between the import and the statement under test.
  // In the last program the doubled backslash leaves the Python raw string r'\N{DIGIT ONE}', so
  // the escape reaches the pattern compiler and is not already replaced by the string literal.
  const std::pair<const char*, const char*> cases[] = {
      {"import re\nre.sub('a', lambda m: 'b', 'a')",
       "TypeError: callable replacement is not yet supported in re.sub()"},
      {"import re\nre.compile('a').sub(len, 'a')", "TypeError: callable replacement is not yet supported in re.sub()"},
      {"import re\nre.search('a', b'a')", "TypeError: cannot use a string pattern on a bytes-like object"},
      {"import re\nre.search('a', 5)", "TypeError: expected string or bytes-like object, got 'int'"},
      {"import re\nre.compile(5)", "TypeError: first argument must be string or compiled pattern"},
      {"import re\nre.compile('a', 'x')", "TypeError: unsupported operand type(s) for &: 'str' and 'int'"},
      {"import re\nre.compile('a', 65536)", "TypeError: flags must be a non-negative integer"},
      {"import re\nre.compile(re.compile('a'), 2)",
       "ValueError: cannot process flags argument with a compiled pattern"},
      {"import re\nre.compile('a').search('a', 'b')", "TypeError: Pattern.search() takes exactly one argument (2 given)"},
      {"import re\nre.compile('a').search(b'a')", "TypeError: expected string, not bytes"},
      {"import re\nre.compile('a').subn('a', 'b')", "AttributeError: 're.Pattern' object has no attribute 'subn'"},
      {"import re\nre.match('a', 'a').expand('x')", "AttributeError: 're.Match' object has no attribute 'expand'"},
      {"import re\nre.match('(a)', 'a').group(2)", "IndexError: no such group"},
      {"import re\nre.match('(a)', 'a').group(1.0)", "IndexError: no such group"},
      {"import re\nre.match('(?P<n>a)', 'a').span('n')", "IndexError: no such group"},
      {"import re\nre.match('a', 'a').groups(None)", "TypeError: re.Match.groups() takes no arguments (1 given)"},
      {"import re\nre.match('a', 'a').start(0, 1)", "TypeError: re.Match.start expected at most 1 argument, got 2"},
      {"import re\nre.match('a', 'a').group(x=1)", "TypeError: re.Match.group() takes no keyword arguments"},
      {"import re\nre.sub('a', 'b', 'a', 1.5)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"import re\nre.escape(b'a')", "TypeError: decoding to str: need a bytes-like object, bytes found"},
      {"import re\nre.compile(r'\\N{DIGIT ONE}')",
       "NotImplementedError: \\N{...} escapes in patterns are not yet supported"},
  };
  for (const auto& [source, error] : cases) {
    // The error comes back as part of the result, so a program that fails is data here and does
    // not end the loop.
    RunResult r = run_with_inputs(source);
    EXPECT_EQ(r.error, error) << source;
  }
}

TEST(ReModule, CountBelowZeroReturnsTheSubject) {
  // The "is" shows that a negative count hands back the subject object itself, not an equal copy.
  // True counts as 1, so only the first a of aaaaa becomes b.
  EXPECT_EQ(run_ok("import re\ns = 'a' * 5\nprint(re.sub('a', 'b', s, count=-1) is s, re.sub('a', 'b', s, count=True))"),
            "True baaaa\n");
}

// A search that backtracks without end stops at the run's time limit, close
// to it, with the time-limit error (the bound leaves room for a sanitized run
// on a loaded machine; unchecked, this search runs for hours).
TEST(ReModule, TimeLimitHoldsInsideASearch) {
  HeapLimits limits;
  limits.duration_limit = Duration{0, 300000000};
  // The steady clock does not jump when the system time is changed, so the difference is the time
  // that really passed.
  auto t0 = std::chrono::steady_clock::now();
  // The 40 x's can be shared out between the two x+ and the rounds of the group in exponentially
  // many ways, and none succeeds because z follows them and not y. The y at the end of the subject
  // means that a simple check for a missing y cannot end the search early.
  RunResult r = run_with_inputs("import re\nre.match('(x+x+)+y', 'x' * 40 + 'zy')", {}, limits);
  double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // rfind with position 0 can match only at the start, so this asks whether the error begins with
  // the type name. The rest of the message is left open and printed on failure.
  EXPECT_EQ(r.error.rfind("TimeoutError", 0), 0u) << r.error;
  EXPECT_LT(spent, 3.0);
}

// The engine's backtracking memory stays inside the run's memory limit.
TEST(ReModule, MemoryLimitBoundsTheEngine) {
  HeapLimits limits;
  limits.memory_limit = 4 * 1024 * 1024;
  // The subject has 600,001 characters, about 0.6 MB, and fits into the 4 MiB. The pattern would
  // match all of it, with one round of the group per letter, so what runs out is the memory needed
  // for the repeated group.
  RunResult r = run_with_inputs("import re\nprint(re.match('(a|b)*d', 'ab' * 300000 + 'd'))", {}, limits);
  // The output is added to the failure text, so a search that finished shows the match it printed.
  EXPECT_EQ(r.error.rfind("MemoryError", 0), 0u) << r.error << r.out;
}

TEST(ReModule, SubChecksTheProjectedSizeAgainstTheMemoryLimit) {
  HeapLimits limits;
  limits.memory_limit = 1024 * 1024;
  // The strings passed in are small, but replacing 2000 letters by 1000 characters each would give
  // 2,000,000 bytes, more than the 1,048,576 allowed.
  RunResult r = run_with_inputs("import re\nre.sub('a', 'x' * 1000, 'a' * 2000)", {}, limits);
  EXPECT_EQ(r.error.rfind("MemoryError", 0), 0u) << r.error;
}

}  // namespace
}  // namespace obrix::testing
