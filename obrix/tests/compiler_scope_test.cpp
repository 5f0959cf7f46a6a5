// Scope tables of the prepare pass: name resolution order, function slot
// layout, comprehension slots, declarations and closure layouts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/compile/prepare_scope.hpp"

namespace obrix {
namespace {

// Name ids for the tests, with their texts.
enum : StringId { X = 10001, Y, Z, A, B, LEN, F, OPEN };

// An id added to the enum above needs its text here too: test_env looks names up with at(), which
// throws std::out_of_range for a missing key instead of giving an empty text.
const std::map<StringId, std::string> kTexts = {{X, "x"}, {Y, "y"},     {Z, "z"}, {A, "a"},
                                                {B, "b"}, {LEN, "len"}, {F, "f"}, {OPEN, "open"}};

// Knows two builtins, `len` and `open`. The other ids give nullopt, so a name such as `x` or `f`
// that is bound nowhere ends up as a global slot and not as a builtin value.
PrepareEnv test_env() {
  PrepareEnv env;
  env.name_text = [](StringId id) { return kTexts.at(id); };
  env.builtin_from_str = [](std::string_view t) -> std::optional<Value> {
    if (t == "len") return Value::builtin_function(14);
    if (t == "open") return Value::builtin_function(20);
    return std::nullopt;
  };
  return env;
}

// One position is passed to all calls, so comparing an error's position with it shows that the
// error carries the position the caller gave.
const CodeRange kAt{1, 2, 3};

// `load` is true for a read and false for a store, and the two can resolve differently (see the
// class body test). A failed lookup is recorded without ending the test; the default ResolvedName
// then lets the caller's comparison run on.
ResolvedName resolve(Preparer& p, StringId n, bool load = true) {
  auto r = p.resolve_name(n, kAt, load);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : ResolvedName{};
}

TEST(PrepareScope, ModuleBuiltinsAreDecidedForTheWholeModule) {
  const PrepareEnv env = test_env();
  NameMap globals;
  // The module binds `len` somewhere (even later in source order): every read
  // of it is the global, whose lookup falls back to the builtin while unbound.
  Preparer module(env, globals, NameSet{LEN});
  // `len` is a known builtin too, but it is in the module's set of bound names, and that set is
  // consulted first. Slot 0 is expected because the globals map starts empty.
  auto len = module.resolve_name_or_builtin(LEN, kAt);
  ASSERT_TRUE(len.ok());
  ASSERT_TRUE(std::holds_alternative<ResolvedName>(*len));
  EXPECT_EQ(std::get<ResolvedName>(*len), (ResolvedName{NameScope::Global, 0}));
  auto open = module.resolve_name_or_builtin(OPEN, kAt);
  ASSERT_TRUE(open.ok());
  ASSERT_TRUE(std::holds_alternative<Value>(*open));
  EXPECT_EQ(std::get<Value>(*open).builtin_function_number(), 20);
  // A read that ends in a builtin value takes no slot but is still recorded, so that a later
  // `global open` could be refused as a use before the declaration.
  EXPECT_TRUE(module.read_names.contains(OPEN));
  // A function's read of a builtin name creates a global slot, but does not
  // turn the module's own reads into globals.
  auto fn = new_function(module, {}, kAt, {}, {}, {}, {}, module.enclosing_visible_names(), {});
  ASSERT_TRUE(fn.ok());
  EXPECT_EQ(resolve(*fn, OPEN).scope, NameScope::Global);
  // The function's read has just put `open` into the shared globals. The module must go by its
  // bound names and not by the mere presence of a slot, or this second read would change its
  // meaning.
  EXPECT_TRUE(std::holds_alternative<Value>(*module.resolve_name_or_builtin(OPEN, kAt)));
  // An input name is bound.
  NameMap inputs;
  // The name goes into the map before the Preparer is built. The set of bound names passed along
  // with it is empty, so the entry in the map is what makes `len` count as bound.
  ASSERT_TRUE(inputs.get_or_insert(LEN, kAt).ok());
  Preparer with_input(env, inputs, {});
  EXPECT_TRUE(std::holds_alternative<ResolvedName>(*with_input.resolve_name_or_builtin(LEN, kAt)));
}

TEST(PrepareScope, FunctionSlotLayoutAndResolutionOrder) {
  const PrepareEnv env = test_env();
  NameMap globals;
  Preparer module(env, globals, {});
  // def f(a, b): global z; x = ...; a captured by a lambda; y from outside.
  NameSet visible{Y};
  // `z` is both in the set of assigned names and in the set of global declarations. The
  // declaration has to win, which is why the store to it below resolves to a global slot.
  auto r = new_function(module, {A, B}, kAt, NameSet{X, Z}, NameSet{Z}, {}, NameSet{Y}, visible, NameSet{A});
  ASSERT_TRUE(r.ok());
  Preparer& f = *r;
  const FunctionScope& fs = *f.function_scope;
  // `a` stands twice: slot 0 receives the argument and slot 2 holds the cell that the lambda
  // shares. `x` is not placed yet, although it is known to be assigned.
  EXPECT_EQ(fs.names.names(), (std::vector<StringId>{A, B, A, Y}));  // params, cell, free
  EXPECT_EQ(fs.cell_slots.at(A), 2);
  EXPECT_EQ(fs.free_slots.at(Y), 3);
  // The cell hides the parameter slot. If reads of `a` went to slot 0, they would miss what the
  // lambda stores through the cell.
  EXPECT_EQ(resolve(f, A), (ResolvedName{NameScope::Cell, 2}));
  EXPECT_EQ(resolve(f, B), (ResolvedName{NameScope::Local, 1}));
  EXPECT_EQ(resolve(f, Y), (ResolvedName{NameScope::Cell, 3}));
  // The first resolution of a plain local gives it the next free slot: four names are placed
  // already, so `x` gets slot 4.
  EXPECT_EQ(resolve(f, X, false), (ResolvedName{NameScope::Local, 4}));
  EXPECT_EQ(resolve(f, Z, false), (ResolvedName{NameScope::Global, 0}));
  // `f` is no parameter, local, captured name or builtin, so it becomes a new global after `z`, in
  // slot 1. The module then finds the same slot, because function and module share one globals
  // map.
  EXPECT_EQ(resolve(f, F), (ResolvedName{NameScope::Global, 1}));
  EXPECT_EQ(resolve(module, F), (ResolvedName{NameScope::Global, 1}));

  // A repeated parameter is refused while the scope is being built, so no Preparer exists in that
  // case. The message shows the text from name_text, not the id.
  auto dup = new_function(module, {A, A}, kAt, {}, {}, {}, {}, {}, {});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message, "duplicate argument 'a' in function definition");
  EXPECT_EQ(dup.error().position, kAt);
}

TEST(PrepareScope, ClassBodyReadsBeforeBindingAreGlobal) {
  const PrepareEnv env = test_env();
  NameMap globals;
  Preparer module(env, globals, {});
  auto r = new_function(module, {}, kAt, NameSet{X}, {}, {}, {}, {}, {});
  ASSERT_TRUE(r.ok());
  Preparer& cls = *r;
  // The flag is set after construction, so the scope is laid out like that of a function with the
  // local `x`. The flag alters how reads are resolved from here on.
  cls.is_class_body = true;
  EXPECT_EQ(resolve(cls, X).scope, NameScope::Global);
  // A store is local from the start. The read before it has already created a global slot for `x`,
  // and that must not draw the store to the global.
  EXPECT_EQ(resolve(cls, X, false).scope, NameScope::Local);
  // Stands for an assignment that has been compiled. From now on a read of `x` finds the class
  // body's own slot.
  cls.class_assigned.insert(X);
  EXPECT_EQ(resolve(cls, X).scope, NameScope::Local);
  // Functions inside see nothing of the class body's own names.
  EXPECT_FALSE(cls.enclosing_visible_names().contains(X));
}

TEST(PrepareScope, ComprehensionSlots) {
  const PrepareEnv env = test_env();
  NameMap globals;
  Preparer module(env, globals, {});
  // Asking for a slot with no comprehension open is a mistake of the calling code and not of the
  // compiled program, so it throws instead of returning an error with a position.
  EXPECT_THROW((void)module.alloc_comp_var_slot(X, kAt), InternalError);
  module.comp_scopes.emplace_back();
  EXPECT_EQ(*module.alloc_comp_var_slot(X, kAt), 0);
  EXPECT_EQ(*module.alloc_comp_var_slot(Y, kAt), 1);
  EXPECT_EQ(*module.alloc_comp_var_slot(X, kAt), 0);  // a second binding reuses the slot
  // An open comprehension is searched before the globals, so its variable hides a module name with
  // the same text.
  EXPECT_EQ(resolve(module, X), (ResolvedName{NameScope::CompVar, 0}));
  EXPECT_TRUE(module.enclosing_visible_names().contains(Y));
  // Slots run from 0 to 65534; the message states that maximum.
  module.comp_slot_counter = 65534;
  // The last slot is still handed out. Slots 0 to 65534 are 65535 slots, the number in the
  // message, and the next new name, `a`, is refused.
  EXPECT_EQ(*module.alloc_comp_var_slot(Z, kAt), 65534);
  auto full = module.alloc_comp_var_slot(A, kAt);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message, "too many distinct names in scope; maximum is 65535 per scope");
  EXPECT_EQ(full.error().position, kAt);
}

TEST(PrepareScope, DeclarationChecks) {
  const PrepareEnv env = test_env();
  NameMap globals;
  Preparer module(env, globals, {});
  module.bound_names.insert(X);
  // At module level a name that is already bound may still be declared global. Inside a function
  // the same state is an error, as the first case below shows.
  EXPECT_TRUE(module.check_global({X}, kAt).ok());
  auto nl = module.check_nonlocal({X}, kAt);
  ASSERT_FALSE(nl.ok());
  EXPECT_EQ(nl.error().message, "nonlocal declaration not allowed at module level");

  // The visible set holds `y` alone, so `y` is the one name that a nonlocal declaration in this
  // function can refer to.
  auto r = new_function(module, {}, kAt, {}, {}, {}, {}, NameSet{Y}, {});
  ASSERT_TRUE(r.ok());
  Preparer& f = *r;
  f.bound_names.insert(X);
  f.read_names.insert(Z);
  // A declaration that must be refused: `global` chooses between check_global and check_nonlocal,
  // and `message` is the full error text.
  struct Case {
    bool global;
    StringId name;
    const char* message;
  };
  const Case cases[] = {
      {true, X, "name 'x' is assigned to before global declaration"},
      {true, Z, "name 'z' is used prior to global declaration"},
      {false, X, "name 'x' is assigned to before nonlocal declaration"},
      {false, Z, "name 'z' is used prior to nonlocal declaration"},
      {false, A, "no binding for nonlocal 'a' found"},
  };
  for (const auto& c : cases) {
    auto res = c.global ? f.check_global({c.name}, kAt) : f.check_nonlocal({c.name}, kAt);
    ASSERT_FALSE(res.ok()) << c.message;
    EXPECT_EQ(res.error().message, c.message);
    EXPECT_EQ(res.error().position, kAt);
  }
  EXPECT_TRUE(f.check_nonlocal({Y}, kAt).ok());
  // A global declaration needs no existing binding: `a` passes here, while the same name failed as
  // nonlocal above.
  EXPECT_TRUE(f.check_global({A}, kAt).ok());
}

TEST(PrepareScope, ClosuresBubbleUpThroughMiddleFunctions) {
  const PrepareEnv env = test_env();
  NameMap globals;
  Preparer module(env, globals, {});
  // def outer(a): x = ...; def middle(): def inner(): return x + a
  auto outer_r = new_function(module, {A}, kAt, NameSet{X}, {}, {}, {}, {}, {});
  ASSERT_TRUE(outer_r.ok());
  Preparer& outer = *outer_r;
  // The store must come first, since it gives `x` slot 1 behind the parameter `a` in slot 0. The
  // cell slots checked at the end build on these two numbers.
  EXPECT_EQ(resolve(outer, X, false), (ResolvedName{NameScope::Local, 1}));
  auto middle_r = new_function(outer, {}, kAt, {}, {}, {}, {}, outer.enclosing_visible_names(), {});
  ASSERT_TRUE(middle_r.ok());
  Preparer& middle = *middle_r;
  NameSet inner_free{X, A};
  auto inner_r = new_function(middle, {}, kAt, {}, {}, {}, inner_free, middle.enclosing_visible_names(), {});
  ASSERT_TRUE(inner_r.ok());
  Preparer& inner = *inner_r;
  EXPECT_EQ(resolve(inner, X).scope, NameScope::Cell);
  // Closures are resolved from the inside outwards. This call adds `x` and `a` to the middle
  // function's free slots, and the next call reads those slots, so the order cannot be swapped.
  auto inner_layout = resolve_closure(middle, inner.function_scope->free_slots, inner.function_scope->cell_slots,
                                      {}, kAt);
  ASSERT_TRUE(inner_layout.ok());
  // The middle function passes both through as free variables of its own.
  ASSERT_EQ(middle.function_scope->free_slots.size(), 2u);
  EXPECT_EQ(inner_layout->free_var_slots, (std::vector<NamespaceId>{0, 1}));  // x, a: placed in id order
  // The flag is false because both names come from slots of the enclosing function and not from
  // comprehension variables.
  EXPECT_EQ(inner_layout->free_var_sources,
            (std::vector<FreeVarSource>{{false, middle.function_scope->free_slots.at(X)},
                                        {false, middle.function_scope->free_slots.at(A)}}));
  auto middle_layout = resolve_closure(outer, middle.function_scope->free_slots, middle.function_scope->cell_slots,
                                       {}, kAt);
  ASSERT_TRUE(middle_layout.ok());
  // The outer function's local x and parameter a become cells in place.
  EXPECT_EQ(outer.function_scope->cell_slots.at(X), 1);
  EXPECT_EQ(outer.function_scope->cell_slots.at(A), 0);
  SlotMap outer_free = outer.function_scope->free_slots;
  auto outer_layout = resolve_closure(module, outer_free, outer.function_scope->cell_slots, {A}, kAt);
  ASSERT_TRUE(outer_layout.ok());
  EXPECT_EQ(outer_layout->cell_var_slots, (std::vector<NamespaceId>{0, 1}));
  // Slot 0 belongs to the parameter `a`, so its cell starts from argument 0. Slot 1 is the local
  // `x`, which no argument fills, hence nullopt.
  EXPECT_EQ(outer_layout->cell_var_params, (std::vector<std::optional<std::uint16_t>>{0, std::nullopt}));
}

TEST(PrepareScope, LambdaInComprehensionCapturesTheVariable) {
  const PrepareEnv env = test_env();
  NameMap globals;
  Preparer module(env, globals, {});
  module.comp_scopes.emplace_back();
  // `y` is placed first so that `x` gets slot 1. A source that wrongly kept a default of 0 would
  // then be noticed.
  ASSERT_TRUE(module.alloc_comp_var_slot(Y, kAt).ok());
  ASSERT_TRUE(module.alloc_comp_var_slot(X, kAt).ok());
  auto lam = new_function(module, {}, kAt, {}, {}, {}, NameSet{X}, module.enclosing_visible_names(), {});
  ASSERT_TRUE(lam.ok());
  auto layout = resolve_closure(module, lam->function_scope->free_slots, {}, {}, kAt);
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout->free_var_sources, (std::vector<FreeVarSource>{{true, 1}}));
  // The capture is also noted in the comprehension's own scope, by slot. `y` in slot 0 is not
  // captured and must not appear.
  EXPECT_EQ(module.comp_scopes.back().captured_slots(), (std::vector<std::uint16_t>{1}));
}

}  // namespace
}  // namespace obrix

#include "obrix/src/args/signature.hpp"

namespace obrix {
namespace {

TEST(Signature, ShapesAndKeywordOnlyDefaults) {
  EXPECT_EQ(build_signature({}, 0, {}, 0, {}, {}, {}, {}).shape, 0);
  // Two ordinary parameters, one with a default, are the case with a shape of its own.
  // Positional-only, keyword-only or collecting parameters give shape 2. Lists that are empty are
  // left unset, not stored as empty.
  Signature one = build_signature({}, 0, {A, B}, 1, {}, {}, {}, {});
  EXPECT_EQ(one.shape, 1);
  EXPECT_EQ(one.positional_defaults, 1u);
  EXPECT_FALSE(one.positional_only.has_value());
  EXPECT_FALSE(one.keyword_only_defaults.has_value());
  EXPECT_EQ(build_signature({A}, 0, {}, 0, {}, {}, {}, {}).shape, 2);
  EXPECT_EQ(build_signature({}, 0, {A}, 0, {}, {}, X, {}).shape, 2);
  EXPECT_EQ(build_signature({}, 0, {}, 0, {}, {}, {}, Y).shape, 2);
  // The number counts the defaults met so far and matters where the flag is true. For the flags
  // no, yes, no, yes the two defaults get 0 and 1, while the entries without a default keep 0.
  Signature kw = build_signature({}, 0, {}, 0, {A, B, X, Y}, {false, true, false, true}, {}, {});
  EXPECT_EQ(kw.shape, 2);
  EXPECT_EQ(*kw.keyword_only_defaults,
            (std::vector<KeywordOnlyDefault>{{false, 0}, {true, 0}, {false, 0}, {true, 1}}));
}

}  // namespace
}  // namespace obrix
