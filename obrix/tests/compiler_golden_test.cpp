// Golden listings of compiled programs, and the compiler's limit errors.
#include <gtest/gtest.h>

#include <string>

#include "obrix/src/bytecode/compiler.hpp"
#include "obrix/src/bytecode/disasm.hpp"

namespace obrix {
namespace {

struct Compiled {
  std::optional<Code> code;
  std::vector<FunctionDef> functions;
  std::vector<std::string> function_listings;
  std::optional<CompileError> error;
  std::string listing;
};

Compiled compile(const std::string& source) {
  auto fe = run_front_end(source, "t.py");
  if (!fe.ok()) throw std::runtime_error("front end: " + fe.error().message);
  NameMap globals;
  PreparedDefs defs;
  auto prep = prepare_module(fe->block, fe->ctx.interner, globals, defs);
  if (!prep.ok()) throw std::runtime_error("prepare: " + prep.error().message);
  auto r = compile_module(fe->block, fe->ctx.interner, defs, globals.size());
  Compiled out;
  if (!r.ok()) {
    out.error = r.error();
    return out;
  }
  DisasmOptions o;
  const Interner& in = fe->ctx.interner;
  o.string_text = [&in](StringId id) -> std::optional<std::string> { return std::string(in.get_str(id)); };
  o.global_names = globals.names();
  out.listing = disassemble(r->code, o);
  for (const auto& f : r->functions) out.function_listings.push_back(disassemble(f.code, o));
  out.code = std::move(r->code);
  out.functions = std::move(r->functions);
  return out;
}

std::string listing(const std::string& source) {
  auto c = compile(source);
  if (c.error) return "error: " + c.error->message;
  return c.listing;
}

TEST(CompilerGolden, ChainedComparison) {
  EXPECT_EQ(listing("a < b < c\n"),
            "LoadGlobal 0 (a)\n"
            "LoadGlobal 1 (b)\n"
            "Dup\n"
            "Rot3\n"
            "CompareLt\n"
            "JumpIfFalseOrPop L0\n"
            "LoadGlobal 2 (c)\n"
            "CompareLt\n"
            "Jump L1\n"
            "L0:\n"
            "Rot2\n"
            "Pop\n"
            "L1:\n"
            "Pop\n"
            "LoadNone\n"
            "ReturnValue\n");
}

TEST(CompilerGolden, GeneratorExpressionIsAListComprehension) {
  const std::string expected =
      "BuildList 0\n"
      "LoadGlobal 0 (y)\n"
      "GetIter\n"
      "L0:\n"
      "ForIter L1\n"
      "LoadLocal2\n"
      "ListAppend 2\n"  // the iterator and x lie between the list and the element
      "Pop\n"
      "Jump L0\n"
      "L1:\n"
      "Pop\n"
      "LoadNone\n"
      "ReturnValue\n";
  EXPECT_EQ(listing("[x for x in y]\n"), expected);
  EXPECT_EQ(listing("(x for x in y)\n"), expected);
  auto gen = compile("(x for x in y)\n");
  auto list = compile("[x for x in y]\n");
  EXPECT_EQ(gen.code->bytecode, list.code->bytecode);
}

TEST(CompilerGolden, Comprehensions) {
  // Two clauses: two iterators and two variables between list and element.
  EXPECT_NE(listing("[(x, y) for x in a for y in b]\n").find("ListAppend 4\n"), std::string::npos);
  // A tuple target unpacks and lifts; each iteration pops both values.
  const std::string pairs = listing("[a for a, b in pairs]\n");
  EXPECT_NE(pairs.find("ForIter L1\nUnpackSequence 2\nLiftToTop 1\nLoadLocal2\nListAppend 3\nPop\nPop\nJump L0\n"),
            std::string::npos)
      << pairs;
  // A condition jumps to the continue point, the Pop before the backward jump.
  EXPECT_EQ(listing("[x for x in xs if x]\n"),
            "BuildList 0\nLoadGlobal 0 (xs)\nGetIter\nL0:\nForIter L2\nLoadLocal2\nJumpIfFalse L1\n"
            "LoadLocal2\nListAppend 2\nL1:\nPop\nJump L0\nL2:\nPop\nLoadNone\nReturnValue\n");
  EXPECT_NE(listing("{k: v for k, v in items}\n").find("DictSetItem 3\n"), std::string::npos);
  std::string many = "[x ";
  for (int i = 0; i < 256; ++i) many += "for x in y ";
  EXPECT_EQ(listing(many + "]\n"), "error: comprehension has too many nested clauses (256); maximum is 255");
}

TEST(CompilerGolden, Calls) {
  EXPECT_EQ(listing("len(x)\n"), "LoadGlobal 0 (x)\nCallBuiltinFunction 14 1 (len)\nPop\nLoadNone\nReturnValue\n");
  EXPECT_EQ(listing("int(s)\n"), "LoadGlobal 0 (s)\nCallBuiltinType 1 1 (int)\nPop\nLoadNone\nReturnValue\n");
  const std::string kw = listing("f(**k)\n");
  EXPECT_EQ(kw.substr(0, kw.find("Pop\n")),
            // Arguments are prepared before the callee: k takes global slot 0.
            "LoadGlobalCallable 1 102 (f)\nBuildList 0\nListToTuple\nBuildDict 0\nLoadGlobal 0 (k)\n"
            "DictMerge 102 (f)\nCallFunctionExtended 1\n")
      << kw;
  EXPECT_EQ(listing("ValueError(m)\n"),
            "LoadConst 0 (ValueError)\nLoadGlobal 0 (m)\nCallFunction 1\nPop\nLoadNone\nReturnValue\n");
  EXPECT_EQ(listing("f(a, *b, c)\n"),
            "LoadGlobalCallable 3 102 (f)\nBuildList 0\nLoadGlobal 0 (a)\nListAppend 0\nLoadGlobal 1 (b)\n"
            "ListExtend\nLoadGlobal 2 (c)\nListAppend 0\nListToTuple\nCallFunctionExtended 0\nPop\nLoadNone\n"
            "ReturnValue\n");
  EXPECT_NE(listing("o.m(**k)\n").find("MethodDictMerge"), std::string::npos);
}

TEST(CompilerGolden, CallArgumentLimits) {
  auto call = [](const char* fmt_one, int n) {
    std::string s = "f(";
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::string(fmt_one) + std::to_string(i);
    return s + ")\n";
  };
  EXPECT_EQ(compile(call("k", 255).replace(0, 0, "")).error.has_value(), false);
  // Keywords: 255 compile, 256 are refused.
  std::string kw255 = "f(", kw256 = "f(";
  for (int i = 0; i < 256; ++i) {
    std::string item = (i ? ", k" : "k") + std::to_string(i) + "=1";
    if (i < 255) kw255 += item;
    kw256 += item;
  }
  kw255 += ")\n";
  kw256 += ")\n";
  EXPECT_FALSE(compile(kw255).error);
  auto e = compile(kw256);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->message, "more than 255 keyword arguments in function call");
  EXPECT_EQ(e.error->exc_type, ExcType::SyntaxError);
  auto p = compile(call("a", 256));
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->message, "more than 255 positional arguments in function call");
  // The same arguments with a starred one take the extended form.
  EXPECT_FALSE(compile(call("a", 256).replace(2, 0, "*s, ")).error);
}

TEST(CompilerGolden, Displays) {
  EXPECT_EQ(listing("[1, *xs, 2]\n"),
            "BuildList 0\nLoadSmallInt 1\nListAppend 0\nLoadGlobal 0 (xs)\nListExtend\nLoadSmallInt 2\nListAppend 0\n"
            "Pop\nLoadNone\nReturnValue\n");
  EXPECT_EQ(listing("{**a, 'k': 1}\n"),
            "BuildDict 0\nLoadGlobal 0 (a)\nDictUpdate 0\nLoadConst 0 (str k)\nLoadSmallInt 1\nDictSetItem 0\n"
            "Pop\nLoadNone\nReturnValue\n");
  EXPECT_EQ(listing("x = 128\ny = 127\n"),
            "LoadConst 0 (128)\nStoreGlobal 0 (x)\nLoadSmallInt 127\nStoreGlobal 1 (y)\nLoadNone\nReturnValue\n");
  EXPECT_EQ(listing("a and b\n"), "LoadGlobal 0 (a)\nJumpIfFalseOrPop L0\nLoadGlobal 1 (b)\nL0:\nPop\nLoadNone\nReturnValue\n");
}

TEST(CompilerGolden, StatementsAndLoops) {
  EXPECT_EQ(listing("for i in r:\n    if i:\n        break\nelse:\n    z = 1\n"),
            "LoadGlobal 1 (r)\n"  // the target is resolved before the iterable
            "GetIter\n"
            "L0:\n"
            "ForIter L2\n"
            "StoreGlobal 0 (i)\n"
            "LoadGlobal 0 (i)\n"
            "JumpIfFalse L1\n"
            "Pop\n"
            // The break's jump to the closing `return None` is that return.
            "LoadNone\n"
            "ReturnValue\n"
            "Nop\n"
            "L1:\n"
            "Jump L0\n"
            "L2:\n"
            "LoadSmallInt 1\n"
            "StoreGlobal 2 (z)\n"
            "LoadNone\n"
            "ReturnValue\n");
  // A while loop whose body only breaks skips the backward jump.
  EXPECT_EQ(listing("while c:\n    break\n"),
            "LoadGlobal 0 (c)\nJumpIfFalse L0\nLoadNone\nReturnValue\nNop\nL0:\nLoadNone\nReturnValue\n");
  EXPECT_EQ(listing("a, *b, c = v\n").find("UnpackEx 1 1\n") != std::string::npos, true);
  EXPECT_EQ(listing("__name__ = 1\n"), "error: cannot reassign read-only module attribute '__name__'");
  EXPECT_EQ(listing("import math\nfrom os import path, sep\n"),
            "LoadModule 5 (math)\nStoreGlobal 0 (math)\nLoadModule 4 (os)\nDup\nLoadAttrImport 1375 (path)\n"
            "StoreGlobal 1 (path)\nLoadAttrImport 1340 (sep)\nStoreGlobal 2 (sep)\nLoadNone\nReturnValue\n");
  EXPECT_EQ(listing("assert a < b\n"), "LoadGlobal 0 (a)\nLoadGlobal 1 (b)\nAssert 18\nLoadNone\nReturnValue\n");
}

TEST(CompilerGolden, AJumpToAReturnIsThatReturn) {
  // The return the jump reaches (or the closing `return None`) takes the
  // jump's place; a jump to anything else stays.
  const struct {
    const char* source;
    const char* listing;
  } cases[] = {
      {"def f(c, a, b):\n    return a if c else b\n",
       "LoadLocal0 (c)\nJumpIfFalse L0\nLoadLocal1 (a)\nReturnValue\nNop\nNop\nL0:\nLoadLocal2 (b)\nReturnValue\n"},
      {"def f(c, o):\n    if c:\n        o.a = 1\n    else:\n        o.b = 2\n",
       "LoadLocal0 (c)\nJumpIfFalse L0\nLoadSmallInt 1\nLoadLocal1 (o)\nStoreAttr 97 (a)\nLoadNone\nReturnValue\nNop\n"
       "L0:\nLoadSmallInt 2\nLoadLocal1 (o)\nStoreAttr 98 (b)\nLoadNone\nReturnValue\n"},
      {"def f(c):\n    if c:\n        x = 1\n    else:\n        x = 2\n    return x + 1\n",
       "LoadLocal0 (c)\nJumpIfFalse L0\nLoadSmallInt 1\nStoreLocal 1 (x)\nJump L1\nL0:\nLoadSmallInt 2\nStoreLocal 1 (x)\n"
       "L1:\nLoadLocal1 (x)\nLoadSmallInt 1\nBinaryAdd\nReturnValue\n"},
  };
  for (const auto& c : cases) {
    auto r = compile(c.source);
    ASSERT_FALSE(r.error) << r.error->message;
    ASSERT_EQ(r.function_listings.size(), 1u);
    EXPECT_EQ(r.function_listings[0], c.listing) << c.source;
  }
}

TEST(CompilerGolden, ForwardJumpLimit) {
  // x = 1 is 5 bytes, x alone 4: bodies of exactly 32767 and 32768 bytes.
  auto program = [](int assigns, int reads) {
    std::string s = "if c:\n";
    for (int i = 0; i < assigns; ++i) s += "    x = 1\n";
    for (int i = 0; i < reads; ++i) s += "    x\n";
    return s;
  };
  EXPECT_FALSE(compile(program(6551, 3)).error);
  auto e = compile(program(6552, 2));
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->message, "function too large: jump offset exceeds i16 range");
  EXPECT_EQ(e.error->position.start_byte, 3u);  // the test c, current when the jump was emitted
}

}  // namespace
}  // namespace obrix

namespace obrix {
namespace {

TEST(CompilerGolden, FunctionsLambdasAndClasses) {
  auto c = compile("def f(a, b=1):\n    return a + b\n    x = 2\n");
  ASSERT_FALSE(c.error) << c.error->message;
  EXPECT_EQ(c.listing, "LoadSmallInt 1\nMakeFunction 0 1\nStoreGlobal 0 (f)\nLoadNone\nReturnValue\n");
  ASSERT_EQ(c.function_listings.size(), 1u);
  // Nothing is written after the return.
  EXPECT_EQ(c.function_listings[0], "LoadLocal0 (a)\nLoadLocal1 (b)\nBinaryAdd\nReturnValue\n");
  EXPECT_EQ(c.functions[0].default_count, 1);
  EXPECT_EQ(c.functions[0].code.namespace_size, 3);

  // The lambda is compiled inside outer, so it gets the smaller id.
  auto k = compile("def outer():\n    x = 1\n    return lambda: x\n");
  ASSERT_FALSE(k.error) << k.error->message;
  ASSERT_EQ(k.function_listings.size(), 2u);
  EXPECT_EQ(k.function_listings[0], "LoadCell 0 (x)\nReturnValue\n");
  EXPECT_EQ(k.function_listings[1], "LoadSmallInt 1\nStoreCell 0\nLoadLocal0\nMakeClosure 0 0 1\nReturnValue\n");
  EXPECT_EQ(k.functions[0].capture_sources, (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(k.functions[1].cell_slots, (std::vector<NamespaceId>{0}));

  auto cls = compile("@d\nclass C:\n    x = 1\n");
  ASSERT_FALSE(cls.error) << cls.error->message;
  EXPECT_EQ(cls.listing,
            // The class name is bound before its decorators are prepared.
            "LoadGlobal 1 (d)\nMakeFunction 0 0\nCallFunction 0\nCallFunction 1\nStoreGlobal 0 (C)\nLoadNone\n"
            "ReturnValue\n");
  EXPECT_EQ(cls.function_listings[0],
            "LoadNone\nStoreLocal 0 (__doc__)\nLoadSmallInt 1\nStoreLocal 1 (x)\nBuildDict 0\n"
            "StoreLocal 2 (__annotations__)\nLoadConst 0 (str C)\nBuildTuple 0\nLoadConst 1 (str __doc__)\n"
            "LoadLocal0 (__doc__)\nLoadConst 2 (str x)\nLoadLocal1 (x)\nLoadConst 3 (str __annotations__)\n"
            "LoadLocal2 (__annotations__)\nBuildDict 3\nCallBuiltinFunction 30 3 (type)\nReturnValue\n");
}

TEST(CompilerGolden, DefinitionLimits) {
  auto defaults = [](int n) {
    std::string s = "def f(";
    for (int i = 0; i < n; ++i) s += (i ? ", p" : "p") + std::to_string(i) + "=0";
    return s + "): pass\n";
  };
  EXPECT_FALSE(compile(defaults(255)).error);
  auto e = compile(defaults(256));
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->message, "more than 255 default parameter values (256)");
}

}  // namespace
}  // namespace obrix

namespace obrix {
namespace {

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::string returns_in_try(int returns) {
  std::string s = "def f(a):\n    try:\n";
  for (int i = 0; i < returns; ++i) s += "        if a:\n            return a\n";
  return s + "    finally:\n        g()\n";
}

TEST(CompilerGolden, FinallyCopies) {
  // Two returns: one copy each, one on the exception path, one on the normal path.
  auto c = compile(returns_in_try(2));
  ASSERT_FALSE(c.error) << c.error->message;
  EXPECT_EQ(count(c.function_listings[0], "(g)\n"), 4u);
  // 1022 returns make 1024 copies; one more return is one copy too many.
  EXPECT_FALSE(compile(returns_in_try(1022)).error);
  auto e = compile(returns_in_try(1023));
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->message, "too many inline finally copies; maximum is 1024");
  EXPECT_EQ(e.error->exc_type, ExcType::SyntaxError);
  // A return of a call keeps its resume offset protected with a Nop.
  auto nop = compile("def f():\n    try:\n        return g()\n    finally:\n        pass\n");
  EXPECT_NE(nop.function_listings[0].find("CallFunction 0\nNop\n"), std::string::npos) << nop.function_listings[0];
}

TEST(CompilerGolden, TryExceptAndWith) {
  auto c = compile(
      "def f():\n"
      "    try:\n"
      "        try:\n"
      "            a()\n"
      "        except E as e:\n"
      "            b()\n"
      "    except:\n"
      "        pass\n");
  ASSERT_FALSE(c.error) << c.error->message;
  const Code& code = c.functions[0].code;
  // The inner construct's entries come before the outer one's.
  ASSERT_EQ(code.exception_table.size(), 3u);
  EXPECT_EQ(code.exception_table[0].cleanup, 1);  // the inner handler body's cleanup
  EXPECT_EQ(code.exception_table[1].cleanup, 0);  // the inner try body
  EXPECT_EQ(code.exception_table[2].cleanup, 0);  // the outer try body
  EXPECT_LT(code.exception_table[2].start, code.exception_table[1].start + 1);
  EXPECT_GE(code.exception_table[2].end, code.exception_table[1].end);
  // The name bound by the handler is cleared and deleted on both exits.
  EXPECT_EQ(count(c.function_listings[0], "LoadNone\nStoreLocal 0 (e)\nDeleteLocal 0 (e)\n"), 2u);

  auto w = compile("with m as x:\n    y = x\n");
  ASSERT_FALSE(w.error) << w.error->message;
  EXPECT_EQ(w.listing,
            "LoadGlobal 0 (m)\nBeforeWith\nNop\nStoreGlobal 1 (x)\nLoadGlobal 1 (x)\nStoreGlobal 2 (y)\nWithExit\nPop\n"
            "LoadNone\nReturnValue\nNop\nL0:\nWithExceptStart\nJumpIfTrue L1\nPop\nPop\nReraise\nL1:\nPop\nPop\nClearException\n"
            "LoadNone\nReturnValue\nexception table:\n  5..14 -> L0 depth 1 exc 0\n");
  EXPECT_EQ(w.code->stack_size, 3);  // manager, exception, exit result
}

TEST(CompilerGolden, ManyLocalsCanBeDeletedByExceptClauses) {
  // 300 locals: the handler's name lives in a slot above 255.
  std::string s = "def f():\n";
  for (int i = 0; i < 300; ++i) s += "    v" + std::to_string(i) + " = 0\n";
  s += "    try:\n        pass\n    except E as e:\n        pass\n";
  auto c = compile(s);
  ASSERT_FALSE(c.error) << c.error->message;
  EXPECT_NE(c.function_listings[0].find("DeleteLocalW 300 (e)\n"), std::string::npos);
}

}  // namespace
}  // namespace obrix

namespace obrix {
namespace {

TEST(CompilerGolden, InlinedFinallySplitsTheProtectedRange) {
  auto c = compile("def f(x):\n    try:\n        if x:\n            return 1\n        a()\n    finally:\n        b()\n");
  ASSERT_FALSE(c.error) << c.error->message;
  const auto& table = c.functions[0].code.exception_table;
  // The copy of the finally body made for the return is not protected: two
  // pieces with one handler, in offset order.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].handler, table[1].handler);
  EXPECT_LT(table[0].end, table[1].start);
  EXPECT_EQ(table[0].cleanup, 1);
}

}  // namespace
}  // namespace obrix
