// Golden dumps of the raw syntax tree for small programs.
#include <gtest/gtest.h>

#include "obrix/tests/parse_test_util.hpp"

namespace obrix::parse {
namespace {

using testing::dump_module;

// Pins the syntax tree that parse_module builds, mainly by comparing its text dump with a stored
// one. The golden rows go through dump_module, which returns an error text in place of a tree, so
// a matching row also shows that its program parses. The other tests inspect the module directly:
// the token list kept beside the tree, and the lists that hold elif branches and with items.
// Ranges are byte offsets with an exclusive end, so a change in how nodes get their ranges will
// show up in many rows.
struct Golden {
  // Read as a C string, so it cannot hold a null byte. Ranges count the bytes of this text as
  // written, before any conversion: the string with \r\n inside triple quotes has a single newline
  // in its value, but both bytes count towards the range 0..31. A leading byte order mark counts
  // too, which is why the x after it is at 3..4.
  const char* source;
  // A node is written as its kind, its range and then its parts in parentheses or brackets; a dash
  // stands for a part that is absent, such as the step in Slice(2 3 -) or the value of a bare
  // yield. Each statement ends with a newline, and nested bodies are indented below it. A
  // statement's range leaves out its line end: "x = a or b and not c" is 20 bytes long and gives
  // Assign@0..20.
  const char* dump;
};

// Grouping parentheses make no node and stay outside the range of the expression within: "(y :=
// 5)" gives Expr@0..8 around NamedExpr@1..7. A parent built from operands ends where its last
// operand ends, so the product in "3 * (4 - 5)" is 15..25 although the closing parenthesis is at
// byte 25. Tuples in parentheses differ, because the parentheses belong to them: "(1,)" is
// Tuple@36..40. In "-x ** -2" the power binds tighter than the minus on its left, so the UnaryOp
// holds the BinOp.
const Golden kGolden[] = {
    {"x = a or b and not c\n",
     "Assign@0..20 targets=[Name@0..1(x)] value=BoolOp@4..20(Or [Name@4..5(a), BoolOp@9..20(And [Name@9..10(b), "
     "UnaryOp@15..20(Not Name@19..20(c))])])\n"},
    {"y = -x ** -2 + 3 * (4 - 5) // 6 @ m\n",
     "Assign@0..35 targets=[Name@0..1(y)] value=BinOp@4..35(Add UnaryOp@4..12(USub BinOp@5..12(Pow Name@5..6(x) "
     "UnaryOp@10..12(USub Number@11..12(2)))) BinOp@15..35(MatMult BinOp@15..31(FloorDiv BinOp@15..25(Mult "
     "Number@15..16(3) BinOp@20..25(Sub Number@20..21(4) Number@24..25(5))) Number@30..31(6)) Name@34..35(m)))\n"},
    {"z = a if b else c if d else e\n",
     "Assign@0..29 targets=[Name@0..1(z)] value=IfExp@4..29(Name@4..5(a) Name@9..10(b) IfExp@16..29(Name@16..17(c) "
     "Name@21..22(d) Name@28..29(e)))\n"},
    {"f(a, *b, k=1, **m)\n",
     "Expr@0..18 value=Call@0..18(Name@0..1(f) [Name@2..3(a), Starred@5..7(Name@6..7(b))] k=Number@11..12(1) "
     "**Name@16..17(m))\n"},
    {"obj.m(1)[2:3, ::2]\n",
     "Expr@0..18 value=Subscript@0..18(Call@0..8(Attribute@0..5(Name@0..3(obj) .m) [Number@6..7(1)]) "
     "Tuple@9..17[Slice@9..12(Number@9..10(2) Number@11..12(3) -), Slice@14..17(- - Number@16..17(2))])\n"},
    {"[*a, 1], {**a, 'k': 1}, {1, 2}, (), (1,)\n",
     "Expr@0..40 value=Tuple@0..40[List@0..7[Starred@1..3(Name@2..3(a)), Number@5..6(1)], Dict@9..22(**Name@12..13(a), "
     "Str@15..18('k'): Number@20..21(1)), Set@24..30[Number@25..26(1), Number@28..29(2)], Tuple@32..34[], "
     "Tuple@36..40[Number@37..38(1)]]\n"},
    {"(x for x in y if x), [i async for i in z]\n",
     "Expr@0..41 value=Tuple@0..41[GeneratorExp@0..19(Name@1..2(x) for Name@7..8(x) in Name@12..13(y) if "
     "Name@17..18(x)), ListComp@21..41(Name@22..23(i) async for Name@34..35(i) in Name@39..40(z))]\n"},
    {"{**d for d in ds}\n", "Expr@0..17 value=DictComp@0..17(**Name@3..4(d) for Name@9..10(d) in Name@14..16(ds))\n"},
    {"lambda a, /, b=1, *c, d, **e: 0\n",
     "Expr@0..31 value=Lambda@0..31(params(posonly[a] args[b=Number@15..16(1)] *c kwonly[d] **e) Number@30..31(0))\n"},
    {"(y := 5)\n", "Expr@0..8 value=NamedExpr@1..7(Name@1..2(y) Number@6..7(5))\n"},
    // f-strings: debug text split around the expression, conversions, specs
    {"f'{x=}'\n", "Expr@0..7 value=FString@0..7(f[Field(Name@3..4(x) debug=''+'=')@2..6])\n"},
    {"f'{ x = }'\n", "Expr@0..10 value=FString@0..10(f[Field(Name@4..5(x) debug=' '+' = ')@2..9])\n"},
    {"f'{x=:}'\n", "Expr@0..8 value=FString@0..8(f[Field(Name@3..4(x) debug=''+'=' spec@6..6=[])@2..7])\n"},
    {"f'{x=!r:>5}'\n",
     "Expr@0..12 value=FString@0..12(f[Field(Name@3..4(x) debug=''+'=' conv=r spec@8..10=[Lit('>5')@8..10])@2..11])\n"},
    {"f'{x!r:>{w}}'\n",
     "Expr@0..13 value=FString@0..13(f[Field(Name@3..4(x) conv=r spec@7..11=[Lit('>')@7..8, "
     "Field(Name@9..10(w))@8..11])@2..12])\n"},
    {"f'{x:%Y-%m-%d}' 'a' f'b{{c}}'\n",
     "Expr@0..29 value=FString@0..29(f[Field(Name@3..4(x) spec@5..13=[Lit('%Y-%m-%d')@5..13])@2..14] 'a' "
     "f[Lit('b{c}')@22..28])\n"},
    // PEP 701: the same quote inside a replacement field, nested f-strings
    {"f'{d['k']}{f'{1}'}'\n",
     "Expr@0..19 value=FString@0..19(f[Field(Subscript@3..9(Name@3..4(d) Str@5..8('k')))@2..10, "
     "Field(FString@11..17(f[Field(Number@14..15(1))@13..16]))@10..18])\n"},
    {"t'x{y}'\n", "Expr@0..7 value=TString@0..7(t[Lit('x')@2..3, Field(Name@4..5(y))@3..6])\n"},
    {"'a' 'b'\n", "Expr@0..7 value=Str@0..7('ab')\n"},
    {"b'a' b'b'\n", "Expr@0..9 value=Bytes@0..9('ab')\n"},
    {"'\\x41\\u00e9\\n' r'\\n' '''a\r\nb'''\n", "Expr@0..31 value=Str@0..31('A\xc3\xa9\\n\\\\na\\nb')\n"},
    {"9223372036854775808 + 0xFF_FF + 1.5 + 2j + 1e500 + 18446744073709551616\n",
     "Expr@0..71 value=BinOp@0..71(Add BinOp@0..48(Add BinOp@0..40(Add BinOp@0..35(Add BinOp@0..29(Add "
     "Number@0..19(9223372036854775808) Number@22..29(65535)) Number@32..35(1.5)) Number@38..40(2j)) "
     "Number@43..48(inf)) Number@51..71(big 18446744073709551616))\n"},
    {"@dec\nasync def g(): await x\n",
     "FunctionDef@0..27 async g params() decorators=[Name@1..4(dec)]\n  body:\n    Expr@20..27 "
     "value=Await@20..27(Name@26..27(x))\n"},
    {"@a.b(1)\n@c\nclass K: pass\n",
     "ClassDef@0..24 K decorators=[Call@1..7(Attribute@1..4(Name@1..2(a) .b) [Number@5..6(1)]), Name@9..10(c)]\n"
     "  body:\n    Pass@20..24\n"},
    {"def f(a: int = 1, *, b) -> str:\n    return a\n",
     "FunctionDef@0..44 f params(args[a:Name@9..12(int)=Number@15..16(1)] kwonly[b]) -> Name@27..30(str)\n  body:\n"
     "    Return@36..44 value=Name@43..44(a)\n"},
    {"async with a as b, c: pass\n",
     "With@0..26 async item=Name@11..12(a) as Name@16..17(b) item=Name@19..20(c)\n  body:\n    Pass@22..26\n"},
    {"async for i in x: pass\n",
     "For@0..22 async targets=[Name@10..11(i)] iter=Name@15..16(x)\n  body:\n    Pass@18..22\n"},
    {"class C[T](Base, metaclass=M): pass\n",
     "ClassDef@0..35 C type_params=1 bases=[Name@11..15(Base)] metaclass=Name@27..28(M)\n  body:\n    Pass@31..35\n"},
    {"from __future__ import annotations as a\n", "ImportFrom@0..39 level=0 module=__future__ annotations as a\n"},
    {"from ..m import (a, b as c,)\nimport x.y as z, w\nfrom . import *\n",
     "ImportFrom@0..28 level=2 module=m a b as c\nImport@29..47 x.y as z w\nImportFrom@48..63 level=1 module=- *\n"},
    {"a.b, [c, *d] = e = f\n",
     "Assign@0..20 targets=[Tuple@0..12[Attribute@0..3(Name@0..1(a) .b), List@5..12[Name@6..7(c), "
     "Starred@9..11(Name@10..11(d))]], Name@15..16(e)] value=Name@19..20(f)\n"},
    {"x: list[int] = []\nx.y += 1\n",
     "AnnAssign@0..17 targets=[Name@0..1(x)] annotation=Subscript@3..12(Name@3..7(list) Name@8..11(int)) "
     "value=List@15..17[]\nAugAssign@18..26 Add targets=[Attribute@18..21(Name@18..19(x) .y)] value=Number@25..26(1)\n"},
    {"try:\n    pass\nexcept* ValueError:\n    pass\n",
     "Try@0..42 star\n  body:\n    Pass@9..13\n  except@14..42 Name@22..32(ValueError)\n    Pass@38..42\n"},
    {"try:\n  x\nexcept (A, B) as e:\n  y\nexcept:\n  z\nelse:\n  w\nfinally:\n  v\n",
     "Try@0..67\n  body:\n    Expr@7..8 value=Name@7..8(x)\n  except@9..32 Tuple@16..22[Name@17..18(A), "
     "Name@20..21(B)] as e\n    Expr@31..32 value=Name@31..32(y)\n  except@33..44\n    Expr@43..44 "
     "value=Name@43..44(z)\n  else:\n    Expr@53..54 value=Name@53..54(w)\n  finally:\n    Expr@66..67 "
     "value=Name@66..67(v)\n"},
    {"if a:\n    pass\nelif b:\n    pass\nelse:\n    pass\n",
     "If@0..46 test=Name@3..4(a)\n  body:\n    Pass@10..14\n  elif Name@20..21(b)\n    Pass@27..31\n  else:\n"
     "    Pass@42..46\n"},
    {"with (a as b, c as d):\n    pass\n",
     "With@0..31 item=Name@6..7(a) as Name@11..12(b) item=Name@14..15(c) as Name@19..20(d)\n  body:\n"
     "    Pass@27..31\n"},
    {"with (a, b) as c:\n    pass\n",
     "With@0..26 item=Tuple@5..11[Name@6..7(a), Name@9..10(b)] as Name@15..16(c)\n  body:\n    Pass@22..26\n"},
    {"while x:\n  break\nelse:\n  continue\n",
     "While@0..33 test=Name@6..7(x)\n  body:\n    Break@11..16\n  else:\n    Continue@25..33\n"},
    {"match p:\n    case [a, *r] if a:\n        pass\n    case _:\n        pass\n",
     "Match@0..69 value=Name@6..7(p)\n  case\n    Pass@40..44\n  case\n    Pass@65..69\n"},
    {"match = 1\nmatch(x)\ntype = 2\ntype X[T] = list[T]\n",
     "Assign@0..9 targets=[Name@0..5(match)] value=Number@8..9(1)\nExpr@10..18 value=Call@10..18(Name@10..15(match) "
     "[Name@16..17(x)])\nAssign@19..27 targets=[Name@19..23(type)] value=Number@26..27(2)\nTypeAlias@28..47 X "
     "value=Subscript@40..47(Name@40..44(list) Name@45..46(T))\n"},
    {"del a, b[1]\nglobal g\nnonlocal h, i\nassert x, 'm'\nraise E from g\nreturn\n",
     "Delete@0..11 targets=[Name@4..5(a), Subscript@7..11(Name@7..8(b) Number@9..10(1))]\nGlobal@12..20 g\n"
     "Nonlocal@21..34 h i\nAssert@35..48 test=Name@42..43(x) value=Str@45..48('m')\nRaise@49..63 "
     "value=Name@55..56(E) cause=Name@62..63(g)\nReturn@64..70\n"},
    {"a < b <= c is not d not in e\n",
     "Expr@0..28 value=Compare@0..28(Name@0..1(a) Lt Name@4..5(b) LtE Name@9..10(c) IsNot Name@18..19(d) NotIn "
     "Name@27..28(e))\n"},
    {"x = yield\ny = yield from z\n",
     "Assign@0..9 targets=[Name@0..1(x)] value=Yield@4..9(-)\nAssign@10..26 targets=[Name@10..11(y)] "
     "value=YieldFrom@14..26(Name@25..26(z))\n"},
    {"x = 1; y = 2;\n\n# comment\n  # indented comment\nz = (1 +\n  2) \\\n  + 3\n",
     "Assign@0..5 targets=[Name@0..1(x)] value=Number@4..5(1)\nAssign@7..12 targets=[Name@7..8(y)] "
     "value=Number@11..12(2)\nAssign@46..67 targets=[Name@46..47(z)] value=BinOp@51..67(Add BinOp@51..58(Add "
     "Number@51..52(1) Number@57..58(2)) Number@66..67(3))\n"},
    {"", ""},
    {"# only a comment", ""},
    {"\xEF\xBB\xBFx\n", "Expr@3..4 value=Name@3..4(x)\n"},
    {"caf\xC3\xA9 = 1\n", "Assign@0..9 targets=[Name@0..5(caf\xC3\xA9)] value=Number@8..9(1)\n"},
};

// Several rows pin choices that depend on what follows a word or bracket. The words match and type
// are plain names in "match = 1", "match(x)" and "type = 2", but start a statement in "match p:"
// and "type X[T] = ...". Likewise "with (a as b, c as d):" has two items, while "with (a, b) as
// c:" has one item that is a tuple. A decorated function or class starts at its first @, not at
// def or class.
TEST(ParseTree, GoldenDumps) {
  // Numbers are dumped by value, not as spelled: 0xFF_FF becomes 65535 and 1e500 overflows to inf.
  // 9223372036854775808 is 2 to the power 63 and prints plainly, while 18446744073709551616, 2 to
  // the power 64, no longer fits an unsigned 64-bit integer and is marked as big.
  for (const auto& g : kGolden) {
    // The dump shows no pattern or guard for a match case, and only a count of type parameters for
    // a class, so a change to how those are parsed can leave the golden rows untouched. A mismatch
    // does not end the loop; the remaining rows are still compared.
    EXPECT_EQ(dump_module(g.source), g.dump) << "source: " << g.source;
  }
}

// Code that needs the position of a class keyword can find it in the token list, because the range
// of a decorated class begins at the decorator.
TEST(ParseTree, TokensHoldEveryClassKeyword) {
  // The lines start at bytes 0, 3, 17, 29 and 38. The keywords are therefore at 3, 29 and, after
  // two spaces of indentation, 40. The word inside the string on the third line is part of a
  // string token and must not be counted.
  std::string src = "@d\nclass A: pass\nx = 'class'\nclass B:\n  class C: pass\n";
  auto m = parse_module(src);
  ASSERT_TRUE(m->errors.empty());
  std::vector<std::uint32_t> offsets;
  for (const auto& t : m->tokens)
    if (t.kind == Tok::KwClass) offsets.push_back(t.start);
  // The comparison fixes the order as well as the offsets: tokens come in source order, and the
  // nested class is listed along with the outer ones.
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{3, 29, 40}));
  // The list ends with an end marker, so a scan over the tokens can stop there.
  EXPECT_EQ(m->tokens.back().kind, Tok::EndMarker);
}

// A tree that stored each elif as an if inside the previous else would be 250 levels deep here.
// The parser must accept such lengths and put the branches side by side in one list.
TEST(ParseTree, LongElifChainAndWithListStayFlat) {
  // the parser keeps both flat; the conversion decides about their depth
  std::string src = "if a: pass\n";
  for (int i = 0; i < 250; ++i) src += "elif b: pass\n";
  auto m = parse_module(src);
  ASSERT_TRUE(m->errors.empty());
  // Guards the index below, and shows that the whole chain is a single statement.
  ASSERT_EQ(m->body.size(), 1u);
  // The opening if is the node itself and is not in the list, so the count equals the number of
  // elif lines.
  EXPECT_EQ(m->body[0]->elifs.size(), 250u);

  std::string with = "with a0";
  // Starts at 1 because a0 is already in the text, which makes 250 items in all, a0 to a249.
  for (int i = 1; i < 250; ++i) with += ", a" + std::to_string(i);
  with += ": pass\n";
  auto w = parse_module(with);
  ASSERT_TRUE(w->errors.empty());
  // One With node holds all the items; it is not split into nested statements with one item each.
  EXPECT_EQ(w->body[0]->items.size(), 250u);
}

}  // namespace
}  // namespace obrix::parse
