// Name loads, stores and deletes by scope, and unpacking stores.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/bytecode/disasm.hpp"
#include "obrix/src/bytecode/names.hpp"

namespace obrix {
namespace {

// Checks the helpers that turn name references into load, store and delete instructions, and the
// one that lowers unpacking targets. Each test builds a NameContext and NameRefs by hand and lets
// the helpers emit into a CodeBuilder; successful output is mostly compared as an exact
// disassembly listing. Failures take two forms: an error result with a message and source range
// for programs that break a rule or limit, and a thrown InternalError for input a correct compiler
// would not produce. The table below supplies texts to both the context and the disassembler, so
// names agree between messages and listings.
const std::map<StringId, std::string> kTexts = {{10001, "a"}, {10002, "b"}, {10003, "c"}, {1050, "__name__"}};

// The vector is handed over by pointer, so the caller keeps it alive for as long as the context is
// used. Null stands for code without comprehension variables.
NameContext context(bool module_level, const std::vector<CompVarBinding>* comp = nullptr) {
  NameContext ctx;
  ctx.module_level = module_level;
  ctx.comp_var_slots = comp;
  // Ids outside the table, such as 70000 below, give a placeholder instead of an exception from
  // at().
  ctx.name_text = [](StringId id) { return kTexts.count(id) ? kTexts.at(id) : std::string("?"); };
  return ctx;
}

NameRef name(StringId id, NameScope scope, NamespaceId slot) { return NameRef{id, CodeRange{1, 0, 1}, scope, slot}; }

// Finishing moves out of the builder, so call this once, after the last instruction has been
// emitted.
std::string listing(CodeBuilder& b) {
  Code code = std::move(b).finish(0);
  DisasmOptions o;
  o.string_text = [](StringId id) -> std::optional<std::string> {
    if (kTexts.count(id)) return kTexts.at(id);
    return std::nullopt;
  };
  return disassemble(code, o);
}

TEST(BytecodeNames, LoadsByScopeAndSlotWidth) {
  CodeBuilder b;
  const auto fn = context(false);
  // The slots sit on encoding boundaries: 0 and 3 have forms without an operand, 4 is the first to
  // need one, 255 is the last that fits a byte and 256 needs the wide form.
  for (NamespaceId s : {0, 3, 4, 255, 256}) ASSERT_TRUE(compile_load_name(b, fn, name(10001, NameScope::Local, s)).ok());
  ASSERT_TRUE(compile_load_name(b, fn, name(10002, NameScope::Global, 7)).ok());
  ASSERT_TRUE(compile_load_name(b, fn, name(10003, NameScope::Cell, 5)).ok());
  // At module level a Local reference is a global access, so slot 2 becomes LoadGlobal 2.
  ASSERT_TRUE(compile_load_name(b, context(true), name(10002, NameScope::Local, 2)).ok());
  EXPECT_EQ(listing(b),
            "LoadLocal0 (a)\nLoadLocal3 (a)\nLoadLocal 4 (a)\nLoadLocal 255 (a)\nLoadLocalW 256 (a)\n"
            "LoadGlobal 7\nLoadCell 5 (c)\nLoadGlobal 2\n");
  // Unprepared identifiers are the compiler's own failure.
  CodeBuilder c;
  EXPECT_THROW((void)compile_load_name(c, fn, NameRef{10001, {}, NameScope::Local, std::nullopt}), InternalError);
}

TEST(BytecodeNames, ComprehensionVariablesByBindingState) {
  // A CompVar reference's slot is an index into this vector, and the entry holds the real
  // location. Name b has slot 1, entry 1 is CellBound with 9, and the result is LoadCell 9.
  std::vector<CompVarBinding> comp = {{CompVarState::OnStack, 6}, {CompVarState::CellBound, 9},
                                      {CompVarState::CellUnbound, 0}, {CompVarState::Inactive, 0}};
  CodeBuilder b;
  const auto ctx = context(false, &comp);
  ASSERT_TRUE(compile_load_name(b, ctx, name(10001, NameScope::CompVar, 0)).ok());
  ASSERT_TRUE(compile_load_name(b, ctx, name(10002, NameScope::CompVar, 1)).ok());
  ASSERT_TRUE(compile_load_name(b, ctx, name(10003, NameScope::CompVar, 2)).ok());
  EXPECT_EQ(listing(b), "LoadLocal 6\nLoadCell 9\nRaiseUnboundLocal 10003 (c)\n");
  // A name id that does not fit the operand.
  CodeBuilder w;
  // Differs from the {1, 0, 1} that name() assigns, which shows that this error takes its position
  // from the builder.
  w.set_location(CodeRange{1, 4, 5});
  // Entry 3 is inactive, so the name id itself must become the operand, and 70000 is above the
  // 16-bit maximum of 65535.
  auto r = compile_load_name(w, ctx, name(70000, NameScope::CompVar, 3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "module has too many distinct names; the bytecode format supports up to 65536 interned strings");
  EXPECT_EQ(r.error().position, (CodeRange{1, 4, 5}));
  EXPECT_THROW((void)compile_store_name(w, ctx, name(10001, NameScope::CompVar, 0)), InternalError);
}

TEST(BytecodeNames, ReadOnlyModuleAttributes) {
  CodeBuilder b;
  ASSERT_TRUE(b.emit(Opcode::LoadNone).ok());
  auto r = compile_store_name(b, context(true), name(1050, NameScope::Local, 0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "cannot reassign read-only module attribute '__name__'");
  EXPECT_EQ(r.error().exc_type, ExcType::NotImplementedError);
  // This error points at the name reference, as no location was set on the builder.
  EXPECT_EQ(r.error().position, (CodeRange{1, 0, 1}));
  // Inside a function the name is an ordinary local.
  CodeBuilder f;
  ASSERT_TRUE(f.emit(Opcode::LoadNone).ok());
  EXPECT_TRUE(compile_store_name(f, context(false), name(1050, NameScope::Local, 0)).ok());
}

TEST(BytecodeNames, ExceptionNameCleanupDeletesWideSlots) {
  CodeBuilder b;
  const auto fn = context(false);
  NameRef low = name(10001, NameScope::Local, 4);
  NameRef high = name(10002, NameScope::Local, 300);
  NameRef cell = name(10003, NameScope::Cell, 2);
  ASSERT_TRUE(clear_exception_name(b, fn, &low).ok());
  ASSERT_TRUE(clear_exception_name(b, fn, &high).ok());
  ASSERT_TRUE(clear_exception_name(b, fn, &cell).ok());
  ASSERT_TRUE(clear_exception_name(b, context(true), &low).ok());
  ASSERT_TRUE(clear_exception_name(b, fn, nullptr).ok());
  // Storing None first means the delete finds a bound slot even if the handler body already
  // deleted the name. The null name adds no instructions.
  EXPECT_EQ(listing(b),
            "LoadNone\nStoreLocal 4 (a)\nDeleteLocal 4 (a)\n"
            "LoadNone\nStoreLocalW 300 (b)\nDeleteLocalW 300 (b)\n"
            "LoadNone\nStoreCell 2\nDeleteCell 2\n"  // stores do not name cells
            "LoadNone\nStoreGlobal 4\nDeleteGlobal 4\n");
}

TEST(BytecodeNames, UnpackingTargets) {
  using K = UnpackItem::Kind;
  const auto fn = context(false);
  auto item = [](StringId id, NamespaceId slot, K kind = K::Name) {
    UnpackItem u;
    u.kind = kind;
    u.name = name(id, NameScope::Local, slot);
    return u;
  };
  {
    // (a, (b, c)) = v
    UnpackItem nested;
    nested.kind = K::Nested;
    nested.items = {item(10002, 1), item(10003, 2)};
    CodeBuilder b;
    ASSERT_TRUE(b.emit(Opcode::LoadNone).ok());
    // The outer unpack leaves two values; the first is stored in a, and the nested unpack then
    // works on the second.
    ASSERT_TRUE(compile_unpack(b, fn, {item(10001, 0), nested}, CodeRange{}).ok());
    EXPECT_EQ(listing(b),
              "LoadNone\nUnpackSequence 2\nStoreLocal 0 (a)\nUnpackSequence 2\nStoreLocal 1 (b)\nStoreLocal 2 (c)\n");
  }
  {
    // a, *b, c = v
    CodeBuilder b;
    ASSERT_TRUE(b.emit(Opcode::LoadNone).ok());
    ASSERT_TRUE(compile_unpack(b, fn, {item(10001, 0), item(10002, 1, K::Starred), item(10003, 2)}, CodeRange{}).ok());
    // The operands of UnpackEx count the targets before and after the star.
    EXPECT_EQ(listing(b), "LoadNone\nUnpackEx 1 1\nStoreLocal 0 (a)\nStoreLocal 1 (b)\nStoreLocal 2 (c)\n");
  }
  // Limits: 255 targets compile, 256 fail; likewise before and after a star.
  struct Case {
    std::size_t before, after;
    bool starred;
    const char* error;
  };
  // The starred target is not counted, and each side has its own limit, so 255 + 1 + 255 = 511
  // targets still compile.
  const Case cases[] = {
      {255, 0, false, nullptr},
      {256, 0, false, "too many targets in tuple unpacking (256); maximum is 255"},
      {255, 255, true, nullptr},
      {256, 0, true, "too many targets in tuple unpacking (256); maximum is 255"},
      {0, 256, true, "too many targets in tuple unpacking (256); maximum is 255"},
  };
  const CodeRange at{1, 7, 9};
  for (const auto& c : cases) {
    std::vector<UnpackItem> items;
    for (std::size_t i = 0; i < c.before; ++i) items.push_back(item(10001, 0));
    if (c.starred) items.push_back(item(10002, 1, K::Starred));
    for (std::size_t i = 0; i < c.after; ++i) items.push_back(item(10003, 2));
    CodeBuilder b;
    ASSERT_TRUE(b.emit(Opcode::LoadNone).ok());
    auto r = compile_unpack(b, fn, items, at);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.before << " " << c.after;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(r.error().position, at);
    }
  }
}

}  // namespace
}  // namespace obrix
