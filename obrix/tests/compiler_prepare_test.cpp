// The prepare pass over whole programs: resolved identifiers, builtins at
// module level, definitions and their errors.
#include <gtest/gtest.h>

#include <string>

#include "obrix/src/parse/front_end.hpp"
#include "obrix/src/compile/prepare.hpp"

namespace obrix {
namespace {

struct Prepared {
  FrontEnd fe;
  NameMap globals;
  PreparedDefs defs;
  std::optional<ParseError> error;
};

std::unique_ptr<Prepared> prepare(const std::string& source) {
  auto fe = run_front_end(source, "t.py");
  if (!fe.ok()) throw std::runtime_error("front end: " + fe.error().message);
  auto p = std::make_unique<Prepared>(Prepared{std::move(*fe), {}, {}, {}});
  auto r = prepare_module(p->fe.block, p->fe.ctx.interner, p->globals, p->defs);
  if (!r.ok()) p->error = r.error();
  return p;
}

const ExprCall& call_of(const Stmt& s) {
  return std::get<ExprCall>(std::get<StmtExpr>(s.v).value.expr);
}

TEST(Prepare, ModuleLevelBuiltinsAreDecidedForTheWholeModule) {
  // len is rebound later in the loop: every read of it is the global (whose
  // lookup falls back to the builtin while unbound); print is never bound.
  auto p = prepare(
      "print(1)\n"
      "for i in r:\n"
      "    len(i)\n"
      "    len = str\n");
  ASSERT_FALSE(p->error) << p->error->message;
  const auto& pr = call_of(p->fe.block[0]);
  EXPECT_EQ(pr.callable.kind, Callable::Kind::Builtin);
  EXPECT_EQ(pr.callable.builtin.builtin_function_number(), 23);
  const auto& loop = std::get<StmtFor>(p->fe.block[1].v);
  const auto& len = call_of(loop.body[0]);
  EXPECT_EQ(len.callable.kind, Callable::Kind::Name);
  EXPECT_EQ(len.callable.name.scope, NameScope::Global);
  const auto& assign = std::get<StmtAssign>(loop.body[1].v);
  EXPECT_EQ(assign.target.namespace_id, len.callable.name.namespace_id);
  EXPECT_TRUE(std::holds_alternative<ExprBuiltin>(assign.value.expr));  // str: a builtin type
}

TEST(Prepare, FunctionsGetSlotsCellsAndClosures) {
  auto p = prepare(
      "def outer(a, b=c):\n"
      "    x = a\n"
      "    def inner():\n"
      "        return x + b\n"
      "    return inner\n");
  ASSERT_FALSE(p->error) << p->error->message;
  const auto& def = std::get<StmtFunctionDef>(p->fe.block[0].v);
  const auto& f = *p->defs.functions.at(&def);
  EXPECT_EQ(def.name.scope, NameScope::Global);
  // a, b, then the cells for b and x (captured), placed by name id.
  EXPECT_EQ(f.namespace_size, 5u);  // a, b, cells for b and x, then the local inner
  EXPECT_EQ(f.closure.cell_var_slots.size(), 2u);
  EXPECT_EQ(f.params.positional_defaults, 1u);
  EXPECT_EQ(f.params.shape, 1);
  const auto& inner_def = std::get<StmtFunctionDef>(def.body[1].v);
  const auto& inner = *p->defs.functions.at(&inner_def);
  EXPECT_EQ(inner.closure.free_var_slots, (std::vector<NamespaceId>{0, 1}));
  for (const auto& src : inner.closure.free_var_sources) EXPECT_FALSE(src.from_comprehension);
  // The default reads the module's c.
  const auto& dflt = std::get<ExprName>(def.signature.args[1].default_value->expr);
  EXPECT_EQ(dflt.id.scope, NameScope::Global);
}

TEST(Prepare, Errors) {
  struct Case {
    const char* source;
    ParseError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"def f(a, a): pass\n", ParseError::Kind::Syntax, "duplicate argument 'a' in function definition"},
      {"def f():\n    x = 1\n    global x\n", ParseError::Kind::Syntax,
       "name 'x' is assigned to before global declaration"},
      {"def f():\n    print(x)\n    global x\n", ParseError::Kind::Syntax,
       "name 'x' is used prior to global declaration"},
      {"nonlocal x\n", ParseError::Kind::Syntax, "nonlocal declaration not allowed at module level"},
      {"def f():\n    nonlocal x\n", ParseError::Kind::Syntax, "no binding for nonlocal 'x' found"},
      {"def f():\n    a = 1\n    class C:\n        a = 2\n        def m(self): return a\n",
       ParseError::Kind::NotSupported,
       "class member 'a' that shadows a captured variable of the same name from an enclosing scope"},
  };
  for (const auto& c : cases) {
    auto p = prepare(c.source);
    ASSERT_TRUE(p->error.has_value()) << c.source;
    EXPECT_EQ(p->error->kind, c.kind) << c.source;
    EXPECT_EQ(p->error->message, c.message) << c.source;
  }
  // At module level a global declaration after an assignment is ignored.
  EXPECT_FALSE(prepare("x = 1\nglobal x\n")->error);
}

TEST(Prepare, ComprehensionVariablesAndWalrus) {
  auto p = prepare("def f(xs):\n    ys = [(w := x) for x in xs if x]\n    return w\n");
  ASSERT_FALSE(p->error) << p->error->message;
  const auto& def = std::get<StmtFunctionDef>(p->fe.block[0].v);
  const auto& comp = std::get<ExprListComp>(std::get<StmtAssign>(def.body[0].v).value.expr);
  const auto& target = std::get<UnpackName>(comp.generators[0].target.v).id;
  EXPECT_EQ(target.scope, NameScope::CompVar);
  EXPECT_EQ(target.namespace_id, std::optional<NamespaceId>(0));
  const auto& walrus = std::get<ExprNamed>(comp.elt->expr);
  EXPECT_EQ(walrus.target.scope, NameScope::Local);
  const auto& ret = std::get<ExprName>(std::get<StmtReturn>(def.body[1].v).value->expr);
  EXPECT_EQ(ret.id.namespace_id, walrus.target.namespace_id);
}

}  // namespace
}  // namespace obrix
