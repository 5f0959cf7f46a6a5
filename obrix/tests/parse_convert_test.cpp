// Conversion into the interpreter's syntax tree: lowering, refusals and
// their messages, nesting budget, literals, f-string specs.
#include <gtest/gtest.h>

#include "obrix/tests/parse_convert_dump.hpp"

namespace obrix {
namespace {

// Folds success and failure into one string, so the same table can hold accepted and refused
// sources. A failure reads as kind number, message and byte range; the end of the range is
// exclusive, so "del x" is 0..5 without its newline.
std::string convert(std::string_view src) {
  auto r = run_front_end(src, "main.py");
  if (!r.ok()) {
    const ParseError& e = r.error();
    return fmt::format("ERR{} {} @{}..{}", static_cast<int>(e.kind), e.message, e.position.start_byte,
                       e.position.end_byte);
  }
  // The dumper refers to the interner inside r, so r has to stay alive until the text has been
  // returned.
  testing::TreeDumper d{r.value().ctx.interner, {}};
  d.block(r.value().block, 0);
  return d.out;
}

// The strings are owned, which lets a table hold sources built at run time, such as integers
// thousands of digits long.
struct Case {
  std::string source;
  std::string expected;
};

// EXPECT_EQ carries on after a mismatch, so one run reports the failing cases of a table together.
// The source is added to the message because they share one line number.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(convert(c.source), c.expected) << "source: " << c.source;
}

// Pins what lowering drops or reshapes. An annotation without a value leaves Pass, one with a
// value leaves a plain assignment, and the cause of a raise does not show in the dump. Several
// with items become nested nodes that keep the range of the whole statement, here 0..25. The three
// kinds of augmented assignment share operator numbers: 0 for +=, 1 for -= and 2 for *=.
TEST(ParseConvert, Statements) {
  check({
      {"x: int\n", "Pass\n"},
      {"x: int = f()\n", "Assign x = Call(f args0())\n"},
      {"raise E from g()\n", "Raise E\n"},
      {"if a: A\nelif b: B\nelse: C\n", "If a\n  Expr A\nelse\n  If b\n    Expr B\n  else\n    Expr C\n"},
      {"with a as x, b as y: pass\n", "With@0..25 a as x\n  With@0..25 b as y\n    Pass\n"},
      {"import a.b\nimport a.b as c\n", "Import a.b->a.b\nImport a.b->c\n"},
      {"from __future__ import annotations, division\n", "Pass\n"},
      {"from m import a, b as c\n", "ImportFrom m a->a b->c\n"},
      {"a, b = x\n", "UnpackAssign (a, b) = x\n"},
      {"[a, [b]] = x\n", "UnpackAssign (a, (b)) = x\n"},
      {"obj.attr = 1\nd[k] = 1\na = b = 1\n", "AttrAssign obj.attr = 1\nSubscriptAssign d[k] = 1\nChainAssign 2 targets = 1\n"},
      {"x += 1\nx.y -= 2\nx[i] *= 3\n", "OpAssign0 x 1\nAttrOpAssign1 x.y 2\nSubscriptOpAssign2 x[i] 3\n"},
      {"for a, (b, *c) in x: pass\n", "For (a, (b, *c)) in x\n  Pass\n"},
      {"try:\n  a\nexcept (TypeError, ValueError) as e:\n  b\nexcept:\n  c\n",
       "Try\n  Expr a\nexcept Tuple(TypeError, ValueError) as e\n  Expr b\nexcept\n  Expr c\n"},
      {"global a, b\nassert x, 'm'\nwhile x: break\n", "Global a b\nAssert x, 'm'\nWhile x\n  Break\n"},
      {"@d\ndef f(x: int = 1, /, y=2, *a, k, **kw) -> str: return x\n",
       "Def f(posonly[x=1]args[y=2]*akwonly[k]**kw) @d\n  Return x\n"},
      {"def f[T](x): pass\n", "Def f(args[x])\n  Pass\n"},
  });
}

// A class body gains an assignment to __doc__ at the front, None without a docstring, and one to
// __annotations__ at the end. The latter maps annotated names to the source text of their
// annotations. A name that is annotated but not assigned, like y in the first case, is in that
// dict and not in the member list.
TEST(ParseConvert, Classes) {
  // Ranges differ by case: a decorated class starts at the class keyword, byte 5 after "@dec\n",
  // while a refused method decorator is reported from its @ sign. A := is refused for the whole
  // assigned value, 15..25, yet accepted within a lambda, which has a scope of its own.
  check({
      {"class C:\n  'doc'\n  x = 1\n  y: int\n  def m(self): pass\n",
       "Class C @0..53 members=__doc__,x,m,__annotations__\n  Assign __doc__ = 'doc'\n  Assign x = 1\n"
       "  Def m(args[self])\n    Pass\n  Assign __annotations__ = Dict('y': 'int')\n"},
      {"@dec\nclass K: pass\n", "Class K @5..18 members=__doc__,__annotations__\n  Assign __doc__ = None\n"
                                "  Assign __annotations__ = Dict()\n"},
      {"class K:\n  a: list[dict[str, 'X']] = []\n",
       "Class K @0..39 members=__doc__,a,__annotations__\n  Assign __doc__ = None\n  Assign a = []\n"
       "  Assign __annotations__ = Dict('a': 'list[dict[str, 'X']]')\n"},
      {"class C(object): pass\n", "ERR1 class inheritance and metaclasses @0..21"},
      {"class C:\n  @staticmethod\n  def f(): pass\n", "ERR1 method decorators (classmethod/staticmethod/property) @11..40"},
      {"class C:\n  a.b = 1\n", "ERR1 complex class variable targets (only `name = <expr>` is allowed) @11..18"},
      {"class C:\n  print(1)\n", "ERR1 class bodies containing anything other than methods and simple class variables @11..19"},
      {"class C:\n  y = [(z := 1)]\n", "ERR1 assignment expressions (`:=`) in class bodies @15..25"},
      {"class C:\n  y = lambda: (z := 1)\n", "Class C @0..31 members=__doc__,y,__annotations__\n"
                                              "  Assign __doc__ = None\n  Assign y = Lambda(<lambda> : Named(z, 1))\n"
                                              "  Assign __annotations__ = Dict()\n"},
      {"class C:\n  __annotations__ = {}\n  x: int\n",
       "ERR1 assigning `__annotations__` in a class body with annotated names @0..40"},
  });
}

// ERR1 messages are phrases, not sentences, because parse_error_to_exception puts "The obrix
// syntax parser does not yet support" before them. Word a new one so that it reads on from there.
// The ERR2 text is a full sentence and is passed on unchanged.
TEST(ParseConvert, Refusals) {
  // The ranges pin the error to the smallest refused construct: for 1 + 2j that is the literal at
  // 8..10, for (yield) the keyword without its brackets, and for an aliased future feature the
  // alias clause rather than the statement.
  check({
      {"del x\n", "ERR1 the 'del' statement @0..5"},
      {"type X = int\n", "ERR1 type aliases @0..12"},
      {"match x:\n  case 1: pass\n", "ERR1 pattern matching (match statements) @0..23"},
      {"async def f():\n  async for i in x: pass\n", "ERR1 async for loops @17..39"},
      {"async def f():\n  async with x: pass\n", "ERR1 async context managers (async with) @17..35"},
      {"try: pass\nexcept* E: pass\n", "ERR1 exception groups (try*/except*) @0..25"},
      {"from .x import y\n", "ERR3 attempted relative import with no known parent package @0..16"},
      {"from m import *\n", "ERR2 Wildcard imports (`from ... import *`) are not supported @0..15"},
      {"from __future__ import annotations as a\n", "ERR1 aliasing a `__future__` feature @23..39"},
      {"from __future__ import braces\n", "ERR0 future feature braces is not defined @23..29"},
      {"from __future__ import barry_as_FLUFL\n", "ERR1 the 'barry_as_FLUFL' future feature @23..37"},
      {"x = (yield)\n", "ERR1 yield expressions @5..10"},
      {"x = t'a'\n", "ERR1 template strings (t-strings) @4..8"},
      {"x = 1 + 2j\n", "ERR1 complex constants @8..10"},
      {"x = *a\n", "ERR1 starred expressions (*expr) @4..6"},
      {"x = [i async for i in y]\n", "ERR1 async comprehensions @7..23"},
      {"x = {**d for d in ds}\n", "ERR0 dict unpacking is not allowed in dict comprehension @4..21"},
  });
}

// The wording depends on where the target stands. Loop and with targets say "invalid unpacking
// target", whereas :=, augmented and plain assignments say "Expected name". An empty list is
// accepted as the entire left side of an assignment but refused as a loop target or nested in
// another target.
TEST(ParseConvert, Targets) {
  check({
      {"for *a, *b in x: pass\n", "ERR0 multiple starred expressions in assignment @4..10"},
      {"for [] in x: pass\n", "ERR0 empty list in unpack target @4..6"},
      {"for () in x: pass\n", "ERR0 empty tuple in unpack target @4..6"},
      {"for *a.b, c in x: pass\n", "ERR0 starred assignment target must be a name @4..8"},
      {"for a.b in x: pass\n", "ERR0 invalid unpacking target: attribute @4..7"},
      {"for f() in x: pass\n", "ERR0 invalid unpacking target: function call @4..7"},
      {"a, [] = x\n", "ERR0 empty list in unpack target @3..5"},
      {"[] = x\n", "UnpackAssign () = x\n"},
      {"*a = x\n", "ERR0 Expected name, got starred expression @0..2"},
      {"f() = 1\n", "ERR0 Expected name, got function call @0..3"},
      {"(a.b := 1)\n", "ERR0 Expected name, got attribute @1..4"},
      {"[x] += 1\n", "ERR0 Expected name, got list @0..3"},
      {"with f() as obj.attr: pass\n", "ERR0 invalid unpacking target: attribute @12..20"},
      {"with a as [x, *y]: pass\n", "With@0..23 a as (x, *y)\n  Pass\n"},
  });
}

// Covers the choice between call forms. Positional arguments followed by one *b fit args5, but
// f(*a, b) and f(**a, **b) need the general form args6. In args5 the named keywords print before
// the double star, so f(**a, k=1) shows k=1 first.
TEST(ParseConvert, Expressions) {
  // A generator expression and a list comprehension give the same ListComp node. A starred
  // subscript becomes a tuple even with one item, so x[*a] and x[*a, 1] have the same shape.
  check({
      {"a or b or c\n", "Expr Op14(a, Op14(b, c))\n"},
      {"(x for x in y)\n[x for x in y]\n", "Expr ListComp(x for x in y)\nExpr ListComp(x for x in y)\n"},
      {"1 < 2\n1 < 2 < 3\n", "Expr Cmp2(1, 2)\nExpr Chain(1 2 2 2 3)\n"},
      {"f(a, *b)\nf(*a, b)\nf(**a, **b)\nf(**a, k=1)\nf()\nf(1, 2, 3)\nf(k=1)\nf(1, k=2)\n",
       "Expr Call(f args5(args=[a] kwargs=- *b))\nExpr Call(f args6(*a, b))\nExpr Call(f args6(; **a; **b))\n"
       "Expr Call(f args5(args=- kwargs=[k=1] **a))\nExpr Call(f args0())\nExpr Call(f args3(1, 2, 3))\n"
       "Expr Call(f args4(k=1))\nExpr Call(f args5(args=[1] kwargs=[k=2]))\n"},
      {"obj.m(1)\nlen(x)\n(lambda: 1)()\n",
       "Expr AttrCall(obj.m args1(1))\nExpr Call(len args1(x))\nExpr IndirectCall(Lambda(<lambda> : 1) args0())\n"},
      {"[*a, 1]\n{**a, 'k': 1}\n{1, *b}\n", "Expr [*a, 1]\nExpr Dict(**a, 'k': 1)\nExpr Set(1, *b)\n"},
      {"lambda a, /, b=1, *c, d, **e: 0\n", "Expr Lambda(<lambda> posonly[a]args[b=1]*ckwonly[d]**e: 0)\n"},
      {"(y := 5)\nx[1:2:3]\nnot -+~a\nawait b\nx if c else y\n",
       "Expr Named(y, 5)\nExpr x[Slice(1:2:3)]\nExpr Not(Neg(Pos(Inv(a))))\nExpr Await(b)\nExpr IfElse(c, x, y)\n"},
      {"x[*a]\nx[*a, 1]\n", "Expr x[Tuple(*a)]\nExpr x[Tuple(*a, 1)]\n"},
      {"{k: v for k, v in d if k}\n{x for x in y}\n",
       "Expr DictComp(k: v for (k, v) in d if k)\nExpr SetComp(x for x in y)\n"},
  });
}

TEST(ParseConvert, Literals) {
  // The digit limit is tested on both sides, 4300 accepted and 4301 refused. It applies to decimal
  // text: 5000 hexadecimal digits pass.
  std::string dec4300(4300, '7'), dec4301(4301, '7'), hex5000 = "0x" + std::string(5000, 'f');
  // 9223372036854775807 is the largest signed 64-bit value and stays an ordinary integer; one more
  // moves to the big integer table. Ids count from 0 again in each case, because convert runs the
  // front end anew for each source.
  check({
      {"9223372036854775807\n9223372036854775808\n18446744073709551615\n",
       "Expr 9223372036854775807\nExpr long#0\nExpr long#1\n"},
      {"0xFFFF_FFFF_FFFF_FFFF_FF\n1_000\n1.5\n", "Expr long#0\nExpr 1000\nExpr 1.5f\n"},
      {"'a' 'b'\nb'a' b'b'\nx = b'ab'; y = b'ab'\n",
       "Expr 'ab'\nExpr b'ab'\nAssign x = b'ab'\nAssign y = b'ab'\n"},
      {"True, False, None, ...\n", "Expr Tuple(True, False, None, ...)\n"},
      {dec4300 + "\n", "Expr long#0\n"},
      {dec4301 + "\n",
       "ERR0 Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; consider "
       "hexadecimal for large integer literals @0..4301"},
      {hex5000 + "\n", "Expr long#0\n"},
  });
  auto r = run_front_end("x = 0xFFFF_FFFF_FFFF_FFFF_FF\n", "m.py");
  ASSERT_TRUE(r.ok());
  // Eighteen F digits are 72 bits, so the value is 2 to the power 72, minus 1. The dump shows just
  // the id, hence this separate look into the interner.
  EXPECT_EQ(r.value().ctx.interner.get_long_int(0).to_string(), "4722366482869645213695");
  // the same text twice keeps one string id; bytes are stored per occurrence
  auto s = run_front_end("x = 'ab'; y = 'ab'; b'q'; b'q'\n", "m.py");
  ASSERT_TRUE(s.ok());
  // The semicolons make four statements: two assignments, then two bytes expressions. std::get
  // throws if a node has another type, so these lines check the shape of the tree too.
  const auto& blk = s.value().block;
  EXPECT_EQ(std::get<ExprLiteral>(std::get<StmtAssign>(blk[0].v).value.expr).value.id,
            std::get<ExprLiteral>(std::get<StmtAssign>(blk[1].v).value.expr).value.id);
  EXPECT_NE(std::get<ExprLiteral>(std::get<StmtExpr>(blk[2].v).value.expr).value.id,
            std::get<ExprLiteral>(std::get<StmtExpr>(blk[3].v).value.expr).value.id);
}

TEST(ParseConvert, UnicodeNamesAndNamedEscapes) {
  // Some literals are split in two, as in "\xC2\xB7" "b\n", because a hex escape takes as many hex
  // digits as follow and would swallow the b. The {LF} case expects a real newline within the
  // quotes, since the dumper does not escape. In the f-string case the braces of the named escape
  // do not open a field.
  check({
      // NFKC: the ligature and the plain letters name one variable; so do
      // mathematical bold letters and their ASCII forms
      {"\xEF\xAC\x81 = 1\nprint(fi)\n", "Assign fi = 1\nExpr Call(print args1(fi))\n"},
      {"\xF0\x9D\x90\xB1.\xF0\x9D\x90\xB2 = 1\n", "AttrAssign x.y = 1\n"},
      // already normalised non-ASCII names stay as written; U+00B7 may continue a name
      {"caf\xC3\xA9 = a\xC2\xB7" "b\n", "Assign caf\xC3\xA9 = a\xC2\xB7" "b\n"},
      // character names and aliases, in any case; bytes keep the escape
      {"'\\N{LATIN SMALL LETTER E WITH ACUTE}\\N{latin small letter sharp s}\\N{LF}'\n",
       "Expr '\xC3\xA9\xC3\x9F\n'\n"},
      {"'\\N{HANGUL SYLLABLE GAG}\\N{CJK UNIFIED IDEOGRAPH-4E00}'\n", "Expr '\xEA\xB0\x81\xE4\xB8\x80'\n"},
      {"b'\\N{LF}'\n", "Expr b'\\N{LF}'\n"},
      {"f'\\N{DIGIT ONE}{x}'\n", "Expr F('1' {x})\n"},
  });
}

// Calls the literal parser directly with chosen text. The two messages differ in punctuation as
// well as cause: "12a" has a bad digit, while "0x_" has no digits left once prefix and underscore
// are taken away.
TEST(ParseConvert, LiteralTextErrors) {
  // Just the messages are compared below, so the range is arbitrary.
  CodeRange at{0, 1, 2};
  auto bad = parse_int_literal_text("12a", at);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "invalid integer literal 12a, error: invalid digit found in string");
  auto empty = parse_int_literal_text("0x_", at);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "invalid integer literal: 0x_, error: cannot parse integer from empty string");
}

// A field of constant text is folded into its neighbours: a, bb and c become 'abbc' before {x},
// and d and e become 'de' after it. If one piece of text is left, the result can be a plain
// string. Fields with !r, a format spec, =, a count of 5000 or a variable count are kept as
// fields.
TEST(ParseConvert, FStrings) {
  // The debug text is copied from the source with its spaces, so { x = } gives ' x = '. An empty
  // spec still matters: {x=:} has conv1, {x=} has none. Specs that are not packed into a number
  // are kept as dynamic parts, and the range of a refused spec covers just the spec text, 5..8 for
  // abc.
  check({
      {"f'{x}'\n", "Expr F({x})\n"},
      {"f'abc'\n", "Expr 'abc'\n"},
      {"'a' f'bc'\n", "Expr F('a' 'bc')\n"},
      {"f''\n'' f''\n", "Expr F()\nExpr F()\n"},
      {"'a' f'{x}'\n", "Expr F('a' {x})\n"},
      // A field of constant text joins the literals around it.
      {"f'a{\"b\" * 2}c{x}d{\"e\"!s}'\n", "Expr F('abbc' {x} 'de')\n"},
      {"f'{3 * \"b\"}{\"\"}'\n", "Expr 'bbb'\n"},
      {"f'{\"b\" * 0}'\n", "Expr ''\n"},
      {"f'{\"b\"!r}{\"b\":3}{\"b\" * 5000}{\"b\" * x}{\"b\"=}'\n",
       "Expr F({'b' conv2} {'b' static=49184} {Op2('b', 5000)} {Op2('b', x)} {'b' debug='\"b\"='})\n"},
      {"f'{x=}'\n", "Expr F({x debug='x='})\n"},
      {"f'{ x = }'\n", "Expr F({x debug=' x = '})\n"},
      {"f'{x=:}'\n", "Expr F({x conv1 debug='x='})\n"},
      {"f'{x=!r:>5}'\n", "Expr F({x conv2 debug='x=' static=82464})\n"},
      {"f'{x:>10}'\n", "Expr F({x static=164384})\n"},
      {"f'{x:%Y-%m-%d}'\n", "Expr F({x dynamic=['%Y-%m-%d']})\n"},
      {"f'{x:{w}}'\n", "Expr F({x dynamic=[{w}]})\n"},
      {"f'{x!r:>{w}}'\n", "Expr F({x conv2 dynamic=['>' {w}]})\n"},
      {"f'{x:,.2_f}'\n", "Expr F({x dynamic=[',.2_f']})\n"},
      {"f'{x:q}'\n", "Expr F({x dynamic=['q']})\n"},
      {"f'{x:abc}'\n", "ERR0 Invalid format specifier 'abc' @5..8"},
      {"f'{x:99999999999999999999}'\n",
       "ERR0 Invalid format specifier '99999999999999999999': width or precision overflows usize @5..25"},
  });
}

// Deep trees can come from flat source, so the budget must count the nesting of the tree and not
// just brackets. These cases reach it by different routes.
TEST(ParseConvert, NestingBudget) {
  std::string elifs = "if a: pass\n";
  for (int i = 0; i < 250; ++i) elifs += "elif b: pass\n";
  // Each elif sits in the orelse of the one before. The prefix of 32 characters is exactly "ERR0
  // Source is too deeply nested", which leaves the byte range out of the comparison.
  EXPECT_EQ(convert(elifs).substr(0, 32), "ERR0 Source is too deeply nested");

  std::string with250 = "with a0";
  for (int i = 1; i < 250; ++i) with250 += ", a" + std::to_string(i);
  with250 += ": pass\n";
  // The items nest one inside another, but the error covers the whole statement; the minus one
  // leaves out the final newline.
  EXPECT_EQ(convert(with250), "ERR0 Source is too deeply nested @0.." + std::to_string(with250.size() - 1));

  std::string with10 = "with a0";
  for (int i = 1; i < 10; ++i) with10 += ", a" + std::to_string(i);
  with10 += ": pass\n";
  std::string dumped = convert(with10);
  // Counts With lines by their capital W, which appears nowhere else in this dump: the names are
  // a0 to a9 and the body is Pass.
  EXPECT_EQ(std::count(dumped.begin(), dumped.end(), 'W'), 10);

  // A chain of or nests to the right, one level per operand.
  std::string ors = "x = a";
  for (int i = 0; i < 300; ++i) ors += " or a";
  EXPECT_EQ(convert(ors + "\n").substr(0, 32), "ERR0 Source is too deeply nested");

  // A long sum nests once per term. With this many terms the refusal has to come before recursion
  // goes that deep.
  std::string sum = "x = 1";
  for (int i = 0; i < 100000; ++i) sum += " + 1";
  EXPECT_EQ(convert(sum + "\n").substr(0, 32), "ERR0 Source is too deeply nested");

  // The brackets are never closed either, but the depth error must be the one reported.
  std::string parens = "x = " + std::string(100000, '(');
  EXPECT_EQ(convert(parens).substr(0, 32), "ERR0 Source is too deeply nested");

  // a class value deeper than the remaining budget is refused whole
  // (an attribute chain nests without nesting in the parser)
  std::string chain = "a";
  for (int i = 0; i < 250; ++i) chain += ".b";
  // The value starts at byte 15, after 9 bytes of class line and 6 of "  x = ", and the chain is 1
  // + 250 * 2 = 501 bytes long, hence 516.
  EXPECT_EQ(convert("class C:\n  x = " + chain + "\n"), "ERR0 Source is too deeply nested @15..516");
  // The annotation is measured like a value, although a class keeps just its text. It starts one
  // byte earlier because ": " is shorter than " = ".
  EXPECT_EQ(convert("class C:\n  x: " + chain + "\n"), "ERR0 Source is too deeply nested @14..515");
}

TEST(ParseConvert, ErrorsBecomeExceptions) {
  // Uses EXPECT and not ASSERT, because a failing ASSERT returns without a value and cannot be
  // used in a function that returns one. The source is passed again so that the traceback can
  // quote the failing line.
  auto exc = [](std::string_view src) {
    auto r = run_front_end(src, "main.py");
    EXPECT_FALSE(r.ok());
    return parse_error_to_exception(r.error(), "main.py", src);
  };
  ObrixException del = exc("x = 1\ndel x\n");
  EXPECT_EQ(del.exc_type, ExcType::NotImplementedError);
  EXPECT_EQ(del.message, "The obrix syntax parser does not yet support the 'del' statement");
  ASSERT_EQ(del.traceback.size(), 1u);
  EXPECT_EQ(del.traceback[0].filename, "main.py");
  EXPECT_EQ(*del.traceback[0].preview_line, "del x");
  // Lines and columns count from 1 and the end column is exclusive, so the five characters of "del
  // x" run from column 1 to 6.
  EXPECT_EQ(del.traceback[0].start, (CodeLoc{2, 1}));
  EXPECT_EQ(del.traceback[0].end, (CodeLoc{2, 6}));
  EXPECT_FALSE(del.traceback[0].hide_caret);
  EXPECT_FALSE(del.traceback[0].hide_frame_name);

  ObrixException imp = exc("from .x import y\n");
  EXPECT_EQ(imp.exc_type, ExcType::ImportError);
  EXPECT_TRUE(imp.traceback[0].hide_caret);

  ObrixException star = exc("from m import *\n");
  EXPECT_EQ(star.exc_type, ExcType::NotImplementedError);
  // Unlike the del message, this one gets no prefix, though the exception type is the same.
  EXPECT_EQ(star.message, "Wildcard imports (`from ... import *`) are not supported");

  ObrixException syn = exc("x = (1,\ny = 2\n");
  EXPECT_EQ(syn.exc_type, ExcType::SyntaxError);
  EXPECT_EQ(syn.message, "'(' was never closed");
  EXPECT_TRUE(syn.traceback[0].hide_frame_name);
  EXPECT_EQ(*syn.traceback[0].preview_line, "x = (1,");
  EXPECT_EQ(syn.traceback[0].start, (CodeLoc{1, 5}));

  // the marker sits under the offending character whatever the bytes before it
  ObrixException bad = exc("def f():\n    \xC3\xA9 = '\xC3\xBC' + \xE2\x82\xAC\n");
  EXPECT_EQ(bad.message, "invalid character '\xE2\x82\xAC' (U+20AC)");
  ASSERT_EQ(bad.traceback.size(), 1u);
  // The marker is placed by characters and not bytes: four spaces and ten characters stand before
  // the euro sign, which makes 14, whereas a count in bytes would give 16 because two of them take
  // two bytes each.
  EXPECT_EQ(bad.traceback[0].text(),
            "  File \"main.py\", line 2\n    \xC3\xA9 = '\xC3\xBC' + \xE2\x82\xAC\n" + std::string(14, ' ') + "~\n");
}

// An empty optional means the names are accepted. The word match passes because it is a keyword
// just in certain positions, while class is reserved everywhere.
TEST(ParseConvert, InputNames) {
  EXPECT_FALSE(check_input_names({"a", "match", "_x1", "caf\xC3\xA9"}).has_value());
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"class"}, "Input name 'class' not a valid identifier"},
      {{"1x"}, "Input name '1x' not a valid identifier"},
      {{""}, "Input name '' not a valid identifier"},
      {{"a-b"}, "Input name 'a-b' not a valid identifier"},
      {{"ok", "a", "a"}, "Input name 'a' is given more than once"},
  };
  // Bad names and repeated names both give a SyntaxError, told apart by the message, which quotes
  // the offending name. The traceback is empty, in contrast to the errors above that come from
  // source text.
  for (const auto& [names, message] : bad) {
    auto exc = check_input_names(names);
    ASSERT_TRUE(exc.has_value()) << message;
    EXPECT_EQ(exc->exc_type, ExcType::SyntaxError);
    EXPECT_EQ(exc->message, message);
    EXPECT_TRUE(exc->traceback.empty());
  }
}

}  // namespace
}  // namespace obrix
