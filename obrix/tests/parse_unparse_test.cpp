// Rendering raw expressions back to source text.
#include <gtest/gtest.h>

#include "obrix/src/parse/parser.hpp"
#include "obrix/src/parse/unparse.hpp"

namespace obrix::parse {
namespace {

// The expression of a one-statement module, rendered.
std::string render(const std::string& src) {
  auto m = parse_module(src);
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(m->errors.empty()) << src << ": " << m->errors.front().message;
  // EXPECT_TRUE records a failure without leaving the function, so this return keeps a module with
  // parse errors away from the lookups below.
  if (!m->errors.empty()) return "<error>";
  const Stmt* s = m->body.at(0);
  // An annotated statement such as "x: int" has the wanted expression under annotation; for the
  // other sources it is in value.
  const Expr* e = s->kind == StmtKind::AnnAssign ? s->annotation : s->value;
  auto r = unparse_expr(src, e);
  return r ? *r : "<too deep>";
}

TEST(ParseUnparse, RendersNormalisedSource) {
  // In the arithmetic cases parentheses survive only where dropping them would change the tree:
  // (a-b)-c loses them because minus groups to the left, a-(b-c) keeps them, and ** is the mirror
  // image. Adjacent string literals come out joined, 0xff as 255, and 1e500, which overflows a
  // double to infinity, as 1e309.
  const std::pair<const char*, const char*> cases[] = {
      {"x: int", "int"},
      {"x: list[dict[str, 'A']]", "list[dict[str, 'A']]"},
      {"x: Optional[\"it's\"]", "Optional[\"it's\"]"},
      {"x: int | None", "int | None"},
      {"x: tuple[int, ...]", "tuple[int, ...]"},
      {"x: Callable[[int], str]", "Callable[[int], str]"},
      {"(a+b)*c", "(a + b) * c"},
      {"a+(b*c)", "a + b * c"},
      {"a-(b-c)", "a - (b - c)"},
      {"(a-b)-c", "a - b - c"},
      {"(a**b)**c", "(a ** b) ** c"},
      {"a**(b**c)", "a ** b ** c"},
      {"-(a**b)", "-a ** b"},
      {"(-a)**b", "(-a) ** b"},
      {"not (a and b) or c", "not (a and b) or c"},
      {"(a or b) and c", "(a or b) and c"},
      {"a if (b if c else d) else e", "a if (b if c else d) else e"},
      {"(lambda: 1)()", "(lambda: 1)()"},
      {"lambda a, /, b=1, *c, d, **e: (a, b)", "lambda a, /, b=1, *c, d, **e: (a, b)"},
      {"lambda *, k: k", "lambda *, k: k"},
      {"f(a, *b, k=1, **m)", "f(a, *b, k=1, **m)"},
      {"x[1:2, ::3]", "x[1:2, ::3]"},
      {"x[(1, 2)]", "x[1, 2]"},
      {"(1,)", "(1,)"},
      {"()", "()"},
      {"[x for x in y if x async for z in w]", "[x for x in y if x async for z in w]"},
      {"{k: v for k, v in d}", "{k: v for k, v in d}"},
      {"{**a, 'b': 1}", "{**a, 'b': 1}"},
      {"(y := 1)", "(y := 1)"},
      {"1 .real", "1 .real"},
      {"1.5 + 2j + 1e500 + 0xff", "1.5 + 2j + 1e309 + 255"},
      {"'a\\n\\'' 'b'", "\"a\\n'b\""},
      {"'\"' \"'\"", "'\"\\''"},
      {"b'\\x00\\xff' b'\"'", "b'\\x00\\xff\"'"},
      {"f'a{x!r:>{w}}{{}}{y=}'", "f\"a{x!r:>{w}}{{}}{y=}\""},
      {"f'{ {1: 2}[1] }'", "f\"{ {1: 2}[1]}\""},
      {"await x", "await x"},
      {"'\\u00e9\\t'", "'\xC3\xA9\\t'"},
      {"a < b is not c not in d", "a < b is not c not in d"},
      {"(yield x)", "(yield x)"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(render(src), want) << src;
}

// Rendering, parsing the rendering and rendering again gives the same text.
TEST(ParseUnparse, RoundTripsThroughTheParser) {
  const char* exprs[] = {
      "a.b(c)[d:e].f ** -g // h @ i",
      "[*a, *b] + list({*c}) - {**d}.keys()",
      "x if y else (lambda q=(1, 2): q)(z)",
      "not a == b != c <= d",
      "f'{x:{y}.{z}f}' 'tail' f'{a!a}'",
      "(x for x in range(3) if x % 2 if x)",
      "{a: [b, (c, d)] for a, *b in e}",
      "~a << b >> c & d ^ e | f",
      "x[...]",
  };
  for (const char* src : exprs) {
    std::string once = render(src);
    // The first rendering may differ from the source, since adjacent literals are joined, so once
    // is compared with its own rendering and not with src.
    EXPECT_EQ(render(once), once) << src;
  }
}

TEST(ParseUnparse, RefusesTreesDeeperThanItsLimit) {
  std::string src = "x = 1";
  // Addition groups to the left, so the 600 additions form a chain of 600 nested nodes. A limit of
  // 500 has to give an empty optional, and 700 a text.
  for (int i = 0; i < 600; ++i) src += " + 1";
  auto m = parse_module(src);
  ASSERT_TRUE(m->errors.empty());
  EXPECT_FALSE(unparse_expr(src, m->body[0]->value, 500).has_value());
  EXPECT_TRUE(unparse_expr(src, m->body[0]->value, 700).has_value());
}

}  // namespace
}  // namespace obrix::parse
