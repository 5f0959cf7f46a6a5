// The compile pipeline end to end: result value, input names, and failures
// as the exceptions a program fails with.
#include <gtest/gtest.h>

#include "obrix/src/bytecode/disasm.hpp"
#include "obrix/src/compile/compile_program.hpp"

namespace obrix {
namespace {

TEST(CompileProgram, FinalExpressionIsTheResult) {
  auto p = compile_program("x = 1\nx + inp\n", "main.py", {"inp"});
  ASSERT_TRUE(p.ok()) << *p.error().message;
  EXPECT_EQ(p->global_slot_count, 2u);
  EXPECT_EQ(p->global_names.names()[0], p->interner.intern("inp"));
  EXPECT_EQ(p->repr_bound, 120u);
  EXPECT_EQ(disassemble(*p->module_code),
            "LoadSmallInt 1\nStoreGlobal 1\nLoadGlobal 1\nLoadGlobal 0\nBinaryAdd\nReturnValue\n");
  // A final None and every other program return None.
  auto none = compile_program("x = 1\nNone\n", "main.py", {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(disassemble(*none->module_code), "LoadSmallInt 1\nStoreGlobal 0\nLoadNone\nPop\nLoadNone\nReturnValue\n");
}

TEST(CompileProgram, FailuresBecomeExceptions) {
  struct Case {
    const char* source;
    ExcType type;
    const char* message;
  };
  const Case cases[] = {
      {"def f(a, a): pass\n", ExcType::SyntaxError, "duplicate argument 'a' in function definition"},
      {"__name__ = 1\n", ExcType::NotImplementedError, "cannot reassign read-only module attribute '__name__'"},
      {"def f():\n    a = 1\n    class C:\n        a = 2\n        def m(self): return a\n",
       ExcType::NotImplementedError,
       "The obrix syntax parser does not yet support class member 'a' that shadows a captured variable of the same "
       "name from an enclosing scope"},
  };
  for (const auto& c : cases) {
    auto p = compile_program(c.source, "main.py", {});
    ASSERT_FALSE(p.ok()) << c.source;
    EXPECT_EQ(p.error().exc_type, c.type) << c.source;
    EXPECT_EQ(p.error().message, std::optional<std::string>(c.message)) << c.source;
    ASSERT_EQ(p.error().traceback.size(), 1u);
    EXPECT_EQ(p.error().traceback[0].filename, "main.py");
  }
  // A repeated input name is refused before anything is parsed.
  auto dup = compile_program("1\n", "main.py", {"a", "a"});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().exc_type, ExcType::SyntaxError);
}

}  // namespace
}  // namespace obrix

namespace obrix {
namespace {

TEST(CompileProgram, NameLimitsOfTheModuleScope) {
  // n distinct names read at module level each take a global slot.
  auto names = [](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += "n" + std::to_string(i) + ",";
    return s + "]\n";
  };
  auto full = compile_program(names(65537), "main.py", {});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message,
            std::optional<std::string>("too many distinct names in scope; maximum is 65536 per scope"));
  // 65536 names fit the name map but not the 16-bit namespace size.
  auto wide = compile_program(names(65536), "main.py", {});
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().message,
            std::optional<std::string>(
                "module uses too many distinct names (65536); the bytecode format supports up to 65535"));
}

}  // namespace
}  // namespace obrix
