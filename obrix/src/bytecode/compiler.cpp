/*
 * Walks a prepared syntax tree and writes stack bytecode through a CodeBuilder; an expression
 * leaves one value on the operand stack, a statement leaves the depth as it was. A stack of frame
 * blocks records the loops, protected regions and handled exceptions around the current point, so
 * that return, break and continue can emit the cleanup they jump over and then put the blocks
 * back. Function and class bodies go to a child Compiler, and their code lands in one shared list
 * addressed by index. Comprehensions run in the enclosing frame, their variables on the operand
 * stack.
 */
#include "obrix/src/bytecode/compiler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "obrix-types/src/builtin_function.hpp"
#include "obrix-types/src/internal_error.hpp"
#include "obrix-types/src/overloaded.hpp"
#include "obrix/src/compile/prepare_scan.hpp"
#include "obrix/src/types/type.hpp"

namespace obrix {

namespace {

using CR = CompileResult<void>;

enum DisplayKind { kList = 0, kTuple = 1, kSet = 2, kDict = 3 };

// Indexed by the numeric value of Operator, so the order has to match that enum. And and Or have
// no entry: compile_expr turns them into jumps before the table is read.
constexpr Opcode kBinaryOps[13] = {Opcode::BinaryAdd, Opcode::BinarySub,    Opcode::BinaryMul, Opcode::BinaryMatMul,
                                   Opcode::BinaryDiv, Opcode::BinaryMod,    Opcode::BinaryPow, Opcode::BinaryLShift,
                                   Opcode::BinaryRShift, Opcode::BinaryOr,  Opcode::BinaryXor, Opcode::BinaryAnd,
                                   Opcode::BinaryFloorDiv};
// Same index as kBinaryOps. The Nop only keeps the later entries aligned; the inplace helper in
// compile_stmt returns a syntax error for MatMult before it could be read.
constexpr Opcode kInplaceOps[13] = {Opcode::InplaceAdd, Opcode::InplaceSub, Opcode::InplaceMul, Opcode::Nop,
                                    Opcode::InplaceDiv, Opcode::InplaceMod, Opcode::InplacePow, Opcode::InplaceLShift,
                                    Opcode::InplaceRShift, Opcode::InplaceOr, Opcode::InplaceXor, Opcode::InplaceAnd,
                                    Opcode::InplaceFloorDiv};

// Works by arithmetic on enum values, so the comparison opcodes must be consecutive from CompareEq
// and in CmpOperator order: the operator with value 2 gives the opcode two places after CompareEq.
Opcode compare_op(CmpOperator c) { return static_cast<Opcode>(static_cast<int>(Opcode::CompareEq) + static_cast<int>(c)); }

// The builtin types a call compiles to CallBuiltinType for, by table index.
constexpr TypeKind kCallableTypes[14] = {TypeKind::Bool,  TypeKind::Int,      TypeKind::Float, TypeKind::Str,
                                         TypeKind::Bytes, TypeKind::List,     TypeKind::Tuple, TypeKind::Dict,
                                         TypeKind::Set,   TypeKind::FrozenSet, TypeKind::Range, TypeKind::Slice,
                                         TypeKind::Iterator, TypeKind::Path};

// Gives the position in kCallableTypes, not the type's own number, because that position is the
// operand of CallBuiltinType; Str, fourth in the table, gives 3. A function, an exception type or
// an unlisted type gives nothing.
std::optional<std::uint8_t> callable_type_index(const Value& v) {
  if (v.tag != ValueTag::Builtin || v.builtins_kind() != BuiltinsKind::Type) return std::nullopt;
  for (std::uint8_t i = 0; i < 14; ++i)
    if (static_cast<std::uint8_t>(kCallableTypes[i]) == v.builtin_type_number()) return i;
  return std::nullopt;
}

struct ModuleId {
  StringId name;
  std::uint8_t id;
};
constexpr ModuleId kModules[] = {{1079, 0},  {1105, 1},  {1132, 2},  {1143, 3},  {1135, 4},
                                 {1203, 5},  {1260, 6},  {1305, 7},  {1270, 8},  {1350, 9},
                                 {1382, 10}, {1385, 11}, {1389, 12}};

std::optional<std::uint8_t> module_id(StringId name) {
  for (const auto& m : kModules)
    if (m.name == name) return m.id;
  return std::nullopt;
}

// The argument counts of a call form: positional and keyword.
struct ArgCounts {
  std::size_t positional = 0;
  std::size_t keywords = 0;
  bool extended = false;  // ArgsKargs with * or **, or Unpacking
};
ArgCounts counts(const ArgExprs& a) {
  return std::visit(overloaded{
                        [](const ArgsEmpty&) { return ArgCounts{}; },
                        [](const ArgsOne&) { return ArgCounts{1, 0, false}; },
                        [](const ArgsTwo&) { return ArgCounts{2, 0, false}; },
                        [](const ArgsArgs& x) { return ArgCounts{x.args.size(), 0, false}; },
                        [](const ArgsKwargs& x) { return ArgCounts{0, x.kwargs.size(), false}; },
                        [](const ArgsArgsKargs& x) {
                          return ArgCounts{x.args ? x.args->size() : 0, x.kwargs ? x.kwargs->size() : 0,
                                           x.var_args != nullptr || x.var_kwargs != nullptr};
                        },
                        [](const ArgsUnpacking&) { return ArgCounts{0, 0, true}; },
                    },
                    a.v);
}

}  // namespace

Compiler::Compiler(const Interner& interner, const PreparedDefs& defs, bool module_level, std::uint16_t frame_locals,
                   std::vector<FunctionDef>& functions)
    : interner_(interner), defs_(defs), frame_locals_(frame_locals), functions_(&functions) {
  ctx_.module_level = module_level;
  // ctx_ points into this object and the callback below captures this, so a Compiler must stay at
  // one address while in use; a copy or move would leave both aimed at the old object.
  ctx_.comp_var_slots = &comp_vars_;
  ctx_.name_text = [this](StringId id) { return std::string(interner_.get_str(id)); };
}

CompileResult<std::uint16_t> Compiler::constant(Value v) { return b_.add_constant(v); }

CR Compiler::load_const(Value v) {
  auto i = OBRIX_TRY(constant(v));
  return b_.emit(Opcode::LoadConst, Operand::u16(i));
}

// Name operands are 16 bits wide. Going through here turns an id above 65535 into a compile error
// at the given place instead of letting the cast cut it down to a different name: 65536 would
// become 0.
CompileResult<std::uint16_t> Compiler::attr_id(StringId id, CodeRange at) {
  if (id > 65535) return unexpected(too_many_interned_names_error(at));
  return static_cast<std::uint16_t>(id);
}

NameRef Compiler::ref(const Identifier& id) const { return NameRef{id.name_id, id.position, id.scope, id.namespace_id}; }

UnpackItem Compiler::unpack_item(const UnpackTarget& t) const {
  UnpackItem u;
  std::visit(overloaded{
                 [&](const UnpackName& n) {
                   u.kind = UnpackItem::Kind::Name;
                   u.name = ref(n.id);
                 },
                 [&](const UnpackStarred& n) {
                   u.kind = UnpackItem::Kind::Starred;
                   u.name = ref(n.id);
                 },
                 [&](const UnpackTuple& n) {
                   u.kind = UnpackItem::Kind::Nested;
                   u.position = n.position;
                   for (const auto& c : n.targets) u.items.push_back(unpack_item(c));
                 },
             },
             t.v);
  return u;
}

CR Compiler::store_target(const UnpackTarget& t) {
  UnpackItem u = unpack_item(t);
  if (u.kind == UnpackItem::Kind::Nested) return compile_unpack(b_, ctx_, u.items, u.position);
  return compile_store_name(b_, ctx_, u.name);
}

CR Compiler::store_assign_target(const AssignTarget& t) {
  return std::visit(overloaded{
                        [&](const AssignName& n) { return compile_store_name(b_, ctx_, ref(n.id)); },
                        [&](const AssignSubscript& s) -> CR {
                          OBRIX_TRY(compile_expr(s.object));
                          OBRIX_TRY(compile_expr(s.index));
                          // compile_expr moved the builder's location to the object and then the
                          // index, so it is set back to the whole target first; otherwise an error
                          // in the store would point at the last operand. The same reset recurs
                          // before the operators, calls and stores below.
                          b_.set_location(s.position);
                          return b_.emit(Opcode::StoreSubscr);
                        },
                        [&](const AssignAttr& a) -> CR {
                          auto id = OBRIX_TRY(attr_id(a.attr, a.position));
                          OBRIX_TRY(compile_expr(a.object));
                          b_.set_location(a.position);
                          return b_.emit(Opcode::StoreAttr, Operand::u16(id));
                        },
                        [&](const AssignUnpack& u) -> CR {
                          std::vector<UnpackItem> items;
                          for (const auto& c : u.targets) items.push_back(unpack_item(c));
                          return compile_unpack(b_, ctx_, items, u.position);
                        },
                    },
                    t.v);
}

// ---------------------------------------------------------------- expressions

CR Compiler::compile_expr(const ExprLoc& e) {
  b_.set_location(e.position);
  const CodeRange at = e.position;
  return std::visit(
      overloaded{
          [&](const ExprLiteral& x) -> CR {
            const Literal& l = x.value;
            switch (l.kind) {
              case Literal::Kind::None: return b_.emit(Opcode::LoadNone);
              case Literal::Kind::Bool: return b_.emit(l.bool_value ? Opcode::LoadTrue : Opcode::LoadFalse);
              case Literal::Kind::Int:
                // An integer that fits in one signed byte travels inside the instruction and takes
                // no constant slot: 127 uses LoadSmallInt, 128 goes to the constant table.
                // Constants are not merged, so this also spares an entry for each repeated small
                // number.
                if (l.int_value >= -128 && l.int_value <= 127)
                  return b_.emit(Opcode::LoadSmallInt, Operand::i8(static_cast<std::int8_t>(l.int_value)));
                return load_const(Value::integer(l.int_value));
              case Literal::Kind::Ellipsis: return load_const(Value::ellipsis());
              case Literal::Kind::Float: return load_const(Value::floating(l.float_value));
              case Literal::Kind::Str: return load_const(Value::intern_string(l.id));
              case Literal::Kind::Bytes: return load_const(Value::intern_bytes(l.id));
              case Literal::Kind::LongInt: return load_const(Value::intern_long_int(l.id));
              case Literal::Kind::Marker: return load_const(Value::marker(l.marker));
            }
            throw InternalError("compile_expr: invalid literal kind");
          },
          [&](const ExprBuiltin& x) { return load_const(x.value); },
          [&](const ExprName& x) { return compile_load_name(b_, ctx_, ref(x.id)); },
          [&](const ExprCall& x) { return compile_call(x, at); },
          [&](const ExprAttrCall& x) -> CR {
            OBRIX_TRY(compile_expr(*x.object));
            return compile_method_call(x.attr, *x.args, at);
          },
          [&](const ExprIndirectCall& x) -> CR {
            OBRIX_TRY(compile_expr(*x.callable));
            return compile_call_args(*x.args, 65535, at);
          },
          [&](const ExprAttrGet& x) -> CR {
            auto id = OBRIX_TRY(attr_id(x.attr, at));
            OBRIX_TRY(compile_expr(*x.object));
            b_.set_location(at);
            return b_.emit(Opcode::LoadAttr, Operand::u16(id));
          },
          [&](const ExprOp& x) -> CR {
            OBRIX_TRY(compile_expr(*x.left));
            if (x.op == Operator::And || x.op == Operator::Or) {
              // Short circuit: for `a and b`, a false a is kept as the result and the jump skips
              // b; a true a is popped and b's value takes its place. Either way one value is left,
              // so both paths can meet at the same depth.
              auto l = OBRIX_TRY(b_.emit_jump(x.op == Operator::And ? Opcode::JumpIfFalseOrPop : Opcode::JumpIfTrueOrPop));
              OBRIX_TRY(compile_expr(*x.right));
              return b_.patch_jump(l);
            }
            OBRIX_TRY(compile_expr(*x.right));
            b_.set_location(at);
            return b_.emit(kBinaryOps[static_cast<int>(x.op)]);
          },
          [&](const ExprCmpOp& x) -> CR {
            OBRIX_TRY(compile_expr(*x.left));
            OBRIX_TRY(compile_expr(*x.right));
            b_.set_location(at);
            return b_.emit(compare_op(x.op));
          },
          [&](const ExprChainCmp& x) { return compile_chain(x, at); },
          [&](const ExprList& x) { return compile_display(x.items, kList, at); },
          [&](const ExprTuple& x) { return compile_display(x.items, kTuple, at); },
          [&](const ExprSet& x) { return compile_display(x.items, kSet, at); },
          [&](const ExprDict& x) { return compile_dict(x.items, at); },
          [&](const ExprSubscript& x) -> CR {
            OBRIX_TRY(compile_expr(*x.object));
            OBRIX_TRY(compile_expr(*x.index));
            b_.set_location(at);
            return b_.emit(Opcode::BinarySubscr);
          },
          [&](const ExprSlice& x) -> CR {
            for (const ExprBox* bound : {&x.lower, &x.upper, &x.step}) {
              if (*bound)
                OBRIX_TRY(compile_expr(**bound));
              else
                OBRIX_TRY(b_.emit(Opcode::LoadNone));
            }
            return b_.emit(Opcode::BuildSlice);
          },
          [&](const ExprNot& x) -> CR {
            OBRIX_TRY(compile_expr(*x.operand));
            b_.set_location(at);
            return b_.emit(Opcode::UnaryNot);
          },
          [&](const ExprUnaryMinus& x) -> CR {
            OBRIX_TRY(compile_expr(*x.operand));
            b_.set_location(at);
            return b_.emit(Opcode::UnaryNeg);
          },
          [&](const ExprUnaryPlus& x) -> CR {
            OBRIX_TRY(compile_expr(*x.operand));
            b_.set_location(at);
            return b_.emit(Opcode::UnaryPos);
          },
          [&](const ExprUnaryInvert& x) -> CR {
            OBRIX_TRY(compile_expr(*x.operand));
            b_.set_location(at);
            return b_.emit(Opcode::UnaryInvert);
          },
          [&](const ExprAwait& x) -> CR {
            OBRIX_TRY(compile_expr(*x.operand));
            b_.set_location(at);
            return b_.emit(Opcode::Await);
          },
          [&](const ExprFString& x) -> CR {
            auto n = OBRIX_TRY(compile_fstring_parts(x.parts));
            return b_.emit(Opcode::BuildFString, Operand::u16(n));
          },
          [&](const ExprIfElse& x) -> CR {
            OBRIX_TRY(compile_expr(*x.test));
            // JumpIfFalse pops the condition, and each branch then leaves one value. The Jump
            // after the body makes the position dead; patching `otherwise` revives it at the depth
            // from before the body, without which the orelse expression would emit nothing.
            auto otherwise = OBRIX_TRY(b_.emit_jump(Opcode::JumpIfFalse));
            OBRIX_TRY(compile_expr(*x.body));
            auto end = OBRIX_TRY(b_.emit_jump(Opcode::Jump));
            OBRIX_TRY(b_.patch_jump(otherwise));
            OBRIX_TRY(compile_expr(*x.orelse));
            return b_.patch_jump(end);
          },
          [&](const ExprListComp& x) {
            return compile_comprehension(x.generators, x.comp_cell_slots, kList, x.elt.get(), nullptr, at);
          },
          [&](const ExprSetComp& x) {
            return compile_comprehension(x.generators, x.comp_cell_slots, kSet, x.elt.get(), nullptr, at);
          },
          [&](const ExprDictComp& x) {
            return compile_comprehension(x.generators, x.comp_cell_slots, kDict, x.key.get(), x.value.get(), at);
          },
          [&](const ExprLambdaRaw&) -> CR {
            throw InternalError("internal error: entered unreachable code: Expr::LambdaRaw should not exist after prepare phase");
          },
          [&](const ExprLambda& x) { return compile_function_def(*x.function, "lambda"); },
          [&](const ExprNamed& x) -> CR {
            OBRIX_TRY(compile_expr(*x.value));
            OBRIX_TRY(b_.emit(Opcode::Dup));
            return compile_store_name(b_, ctx_, ref(x.target));
          },
      },
      e.expr);
}

// Evaluates each middle operand once by keeping a copy under the comparison. For a < b < c the
// stack goes a b, then after Dup and Rot3 b a b, then b r with r the first result. A false r jumps
// out with b still below it; a true r is popped and b becomes the left side of b < c.
CR Compiler::compile_chain(const ExprChainCmp& x, CodeRange at) {
  OBRIX_TRY(compile_expr(*x.left));
  std::vector<JumpLabel> cleanup;
  for (std::size_t i = 0; i < x.comparisons.size(); ++i) {
    const bool last = i + 1 == x.comparisons.size();
    OBRIX_TRY(compile_expr(x.comparisons[i].second));
    if (!last) {
      OBRIX_TRY(b_.emit(Opcode::Dup));
      OBRIX_TRY(b_.emit(Opcode::Rot3));
    }
    b_.set_location(at);
    OBRIX_TRY(b_.emit(compare_op(x.comparisons[i].first)));
    if (!last) cleanup.push_back(OBRIX_TRY(b_.emit_jump(Opcode::JumpIfFalseOrPop)));
  }
  auto end = OBRIX_TRY(b_.emit_jump(Opcode::Jump));
  // Early exits arrive with the unused middle operand below the false result, so Rot2 and Pop drop
  // the operand and keep the result. The last comparison leaves no such copy, hence the Jump
  // around this part.
  for (const auto& l : cleanup) OBRIX_TRY(b_.patch_jump(l));
  OBRIX_TRY(b_.emit(Opcode::Rot2));
  OBRIX_TRY(b_.emit(Opcode::Pop));
  return b_.patch_jump(end);
}

// Without unpacking the items are pushed and one Build instruction takes them all, so the count
// must fit 16 bits. With unpacking the final length is unknown, so an empty container is built
// first and grown item by item: [1, *x] becomes BuildList 0, LoadSmallInt 1, ListAppend 0, load x,
// ListExtend. A tuple is gathered as a list and converted at the end.
CR Compiler::compile_display(const std::vector<SequenceItem>& items, int kind, CodeRange at) {
  const bool unpacking = std::any_of(items.begin(), items.end(),
                                     [](const SequenceItem& i) { return i.tag == SequenceItem::Tag::Unpack; });
  if (!unpacking) {
    for (const auto& i : items) OBRIX_TRY(compile_expr(i.value));
    if (items.size() > 65535) return unexpected(too_many_elements_error(items.size(), at));
    const auto n = Operand::u16(static_cast<std::uint16_t>(items.size()));
    return b_.emit(kind == kList ? Opcode::BuildList : kind == kTuple ? Opcode::BuildTuple : Opcode::BuildSet, n);
  }
  const bool set = kind == kSet;
  OBRIX_TRY(b_.emit(set ? Opcode::BuildSet : Opcode::BuildList, Operand::u16(0)));
  for (const auto& i : items) {
    OBRIX_TRY(compile_expr(i.value));
    if (i.tag == SequenceItem::Tag::Unpack)
      OBRIX_TRY(set ? b_.emit(Opcode::SetExtend, Operand::u8(0)) : b_.emit(Opcode::ListExtend));
    else
      OBRIX_TRY(b_.emit(set ? Opcode::SetAdd : Opcode::ListAppend, Operand::u8(0)));
  }
  if (kind == kTuple) OBRIX_TRY(b_.emit(Opcode::ListToTuple));
  return {};
}

// Takes the same two routes as compile_display. The 16-bit limit applies to the number of pairs,
// not to the stack entries: three items push six values for BuildDict 3.
CR Compiler::compile_dict(const std::vector<DictItem>& items, CodeRange at) {
  const bool unpacking =
      std::any_of(items.begin(), items.end(), [](const DictItem& i) { return i.tag == DictItem::Tag::Unpack; });
  if (!unpacking) {
    for (const auto& i : items) {
      OBRIX_TRY(compile_expr(*i.key));
      OBRIX_TRY(compile_expr(i.value));
    }
    if (items.size() > 65535) return unexpected(too_many_elements_error(items.size(), at));
    return b_.emit(Opcode::BuildDict, Operand::u16(static_cast<std::uint16_t>(items.size())));
  }
  OBRIX_TRY(b_.emit(Opcode::BuildDict, Operand::u16(0)));
  for (const auto& i : items) {
    if (i.tag == DictItem::Tag::Unpack) {
      OBRIX_TRY(compile_expr(i.value));
      OBRIX_TRY(b_.emit(Opcode::DictUpdate, Operand::u8(0)));
    } else {
      OBRIX_TRY(compile_expr(*i.key));
      OBRIX_TRY(compile_expr(i.value));
      OBRIX_TRY(b_.emit(Opcode::DictSetItem, Operand::u8(0)));
    }
  }
  return {};
}

// Pushes one value per part and returns how many there are, for the BuildFString that joins them.
// A part with a debug_prefix contributes two: the prefix text and the formatted value. The
// function calls itself for a format spec that contains expressions, so each level keeps its own
// count.
CompileResult<std::uint16_t> Compiler::compile_fstring_parts(const std::vector<FStringPart>& parts) {
  std::uint32_t n = 0;
  for (const auto& p : parts) {
    if (p.kind == FStringPart::Kind::Literal) {
      OBRIX_TRY(load_const(Value::intern_string(p.literal)));
      ++n;
      continue;
    }
    if (p.debug_prefix) {
      OBRIX_TRY(load_const(Value::intern_string(*p.debug_prefix)));
      ++n;
    }
    OBRIX_TRY(compile_expr(*p.expr));
    std::uint8_t c = static_cast<std::uint8_t>(p.conversion);
    if (c == 0 && p.debug_prefix && !p.format_spec) c = 2;
    std::uint8_t flags = c;
    if (p.format_spec) {
      if (p.format_spec->kind == FStringSpec::Kind::Static) {
        OBRIX_TRY(load_const(Value::integer(static_cast<std::int64_t>(p.format_spec->packed))));
        // The operand packs the conversion with two marks: 4 means a spec lies on the stack above
        // the value, and a further 8 means it is the packed integer form. Conversion 2 thus gives
        // 2 with no spec, 6 with a computed one and 14 with a static one.
        flags = c + 12;
      } else {
        auto m = OBRIX_TRY(compile_fstring_parts(p.format_spec->parts));
        if (m > 1) OBRIX_TRY(b_.emit(Opcode::BuildFString, Operand::u16(m)));
        flags = c + 4;
      }
    }
    OBRIX_TRY(b_.emit(Opcode::FormatValue, Operand::u8(flags)));
    ++n;
  }
  // Each part leaves one value: the stack limit is reached long before this.
  invariant(n <= 65535, "f-string part count exceeds u16");
  return static_cast<std::uint16_t>(n);
}

// ---------------------------------------------------------------------- calls

std::optional<StringId> Compiler::lookup_string_id(std::string_view text) const {
  // A one-character text has its byte value as id, so "a" gives 97 without a search. The cast
  // through unsigned char keeps a byte above 127 from turning into a huge id. The program's own
  // strings are scanned last, one after another.
  if (text.size() == 1) return static_cast<StringId>(static_cast<unsigned char>(text[0]));
  const std::uint16_t s = static_string_from_str(text);
  if (s != kNoStaticString) return canonical_string_id(s);
  // Never intern here: a text the program never used has no id.
  for (std::size_t i = 0; i < interner_.program_string_count(); ++i) {
    const StringId id = kFirstProgramString + static_cast<StringId>(i);
    if (interner_.get_str(id) == text) return id;
  }
  return std::nullopt;
}

// Finds the name id for the operand of DictMerge and LoadGlobalCallable. A name in the source
// carries its id, and one that is too large is an error. For a builtin the spelling is looked up
// instead, and a missing or too large id gives 65535, meaning no name: the call still compiles.
CompileResult<std::uint16_t> Compiler::callee_name_id(const Callable& c) {
  if (c.kind == Callable::Kind::Name) {
    if (c.name.name_id > 65535) return unexpected(too_many_interned_names_error(c.name.position));
    return static_cast<std::uint16_t>(c.name.name_id);
  }
  std::optional<std::string_view> word;
  const Value& v = c.builtin;
  if (v.tag == ValueTag::Builtin) {
    switch (v.builtins_kind()) {
      case BuiltinsKind::Function:
        if (is_builtin_function_number(v.builtin_function_number()))
          word = builtin_function_name(static_cast<BuiltinFunction>(v.builtin_function_number()));
        break;
      case BuiltinsKind::ExcType: word = exc_type_name(v.builtin_exc_type()); break;
      case BuiltinsKind::Type: {
        static constexpr std::pair<TypeKind, std::string_view> kWords[] = {
            {TypeKind::Type, "type"},   {TypeKind::Bool, "bool"},       {TypeKind::Int, "int"},
            {TypeKind::Float, "float"}, {TypeKind::Range, "range"},     {TypeKind::Slice, "slice"},
            {TypeKind::Str, "str"},     {TypeKind::Bytes, "bytes"},     {TypeKind::List, "list"},
            {TypeKind::Tuple, "tuple"}, {TypeKind::Dict, "dict"},       {TypeKind::Set, "set"},
            {TypeKind::FrozenSet, "frozenset"}, {TypeKind::Iterator, "iter"}, {TypeKind::Property, "property"}};
        for (const auto& [k, w] : kWords)
          if (static_cast<std::uint8_t>(k) == v.builtin_type_number()) word = w;
        break;
      }
    }
  }
  if (!word) return static_cast<std::uint16_t>(65535);
  auto id = lookup_string_id(*word);
  if (!id || *id > 65535) return static_cast<std::uint16_t>(65535);
  return static_cast<std::uint16_t>(*id);
}

CompileResult<std::optional<std::uint8_t>> Compiler::compile_simple_positional_args(const ArgExprs& args,
                                                                                   CodeRange at) {
  // Pushes the arguments when the form is purely positional and returns their count. For the other
  // forms it returns nothing and, just as important, emits nothing, so compile_call can try it
  // before loading the callee, and compile_call_args can fall through to the keyword path.
  return std::visit(
      overloaded{
          [](const ArgsEmpty&) -> CompileResult<std::optional<std::uint8_t>> { return std::optional<std::uint8_t>(0); },
          [&](const ArgsOne& a) -> CompileResult<std::optional<std::uint8_t>> {
            OBRIX_TRY(compile_expr(a.arg));
            return std::optional<std::uint8_t>(1);
          },
          [&](const ArgsTwo& a) -> CompileResult<std::optional<std::uint8_t>> {
            OBRIX_TRY(compile_expr(a.first));
            OBRIX_TRY(compile_expr(a.second));
            return std::optional<std::uint8_t>(2);
          },
          [&](const ArgsArgs& a) -> CompileResult<std::optional<std::uint8_t>> {
            if (a.args.size() > 255)
              return unexpected(syntax_error_at("more than 255 positional arguments in function call", at));
            for (const auto& x : a.args) OBRIX_TRY(compile_expr(x));
            return std::optional<std::uint8_t>(static_cast<std::uint8_t>(a.args.size()));
          },
          [](const auto&) -> CompileResult<std::optional<std::uint8_t>> { return std::optional<std::uint8_t>(); },
      },
      args.v);
}

// Reduces the call to a tuple of positional arguments and, if there are keywords, a dict above it;
// the returned 1 or 0 tells the call instruction whether the dict is there. Valid only when
// counts() reports extended, since std::get throws on the remaining forms. The merge opcode
// differs for functions and methods, and name is its operand.
CompileResult<std::uint8_t> Compiler::compile_extended_args(const ArgExprs& args, Opcode merge, std::uint16_t name,
                                                            CodeRange at) {
  auto kw_const = [&](const Identifier& key) -> CR { return load_const(Value::intern_string(key.name_id)); };
  if (auto* a = std::get_if<ArgsArgsKargs>(&args.v)) {
    const std::size_t n = a->args ? a->args->size() : 0;
    if (a->args)
      for (const auto& x : *a->args) OBRIX_TRY(compile_expr(x));
    if (n > 65535) return unexpected(too_many_elements_error(n, at));
    // f(1, 2, *a, k=3, **m) becomes 1, 2, BuildList 2, a, ListExtend, ListToTuple, then the text
    // k, 3, BuildDict 1, m and the merge. The list lets the star argument be added before the
    // tuple is fixed.
    OBRIX_TRY(b_.emit(Opcode::BuildList, Operand::u16(static_cast<std::uint16_t>(n))));
    if (a->var_args) {
      OBRIX_TRY(compile_expr(*a->var_args));
      OBRIX_TRY(b_.emit(Opcode::ListExtend));
    }
    OBRIX_TRY(b_.emit(Opcode::ListToTuple));
    const std::size_t k = a->kwargs ? a->kwargs->size() : 0;
    if (k == 0 && !a->var_kwargs) return static_cast<std::uint8_t>(0);
    if (a->kwargs)
      for (const auto& kw : *a->kwargs) {
        OBRIX_TRY(kw_const(kw.key));
        OBRIX_TRY(compile_expr(kw.value));
      }
    if (k > 65535) return unexpected(too_many_elements_error(k, at));
    OBRIX_TRY(b_.emit(Opcode::BuildDict, Operand::u16(static_cast<std::uint16_t>(k))));
    if (a->var_kwargs) {
      OBRIX_TRY(compile_expr(*a->var_kwargs));
      OBRIX_TRY(b_.emit(merge, Operand::u16(name)));
    }
    return static_cast<std::uint8_t>(1);
  }
  const auto& u = std::get<ArgsUnpacking>(args.v);
  OBRIX_TRY(b_.emit(Opcode::BuildList, Operand::u16(0)));
  for (const auto& i : u.args) {
    OBRIX_TRY(compile_expr(i.value));
    OBRIX_TRY(i.tag == SequenceItem::Tag::Unpack ? b_.emit(Opcode::ListExtend)
                                                 : b_.emit(Opcode::ListAppend, Operand::u8(0)));
  }
  OBRIX_TRY(b_.emit(Opcode::ListToTuple));
  if (u.kwargs.empty()) return static_cast<std::uint8_t>(0);
  OBRIX_TRY(b_.emit(Opcode::BuildDict, Operand::u16(0)));
  // Keywords and unpacked mappings may alternate here, so each one is merged on its own in source
  // order. A plain keyword is wrapped in a dict of one entry first, which puts it through the same
  // merge instruction as a mapping.
  for (const auto& k : u.kwargs) {
    if (k.tag == KeywordItem::Tag::Unpack) {
      OBRIX_TRY(compile_expr(k.value));
    } else {
      OBRIX_TRY(kw_const(k.key));
      OBRIX_TRY(compile_expr(k.value));
      OBRIX_TRY(b_.emit(Opcode::BuildDict, Operand::u16(1)));
    }
    OBRIX_TRY(b_.emit(merge, Operand::u16(name)));
  }
  return static_cast<std::uint8_t>(1);
}

// Positional arguments, then keyword values in source order; collects the
// keyword name ids and returns the positional count.
CompileResult<std::uint8_t> Compiler::compile_keyword_call_args(const ArgExprs& args, std::size_t positional,
                                                                std::vector<std::uint16_t>& ids, CodeRange at) {
  // Only the values go on the stack; the names travel inside the instruction. f(1, x=2, y=3)
  // pushes 1, 2, 3 and gives a positional count of 1 with the ids of x and y, so ids must be
  // appended in the order of the values.
  auto keywords = [&](const std::vector<Kwarg>& kws) -> CR {
    for (const auto& k : kws) {
      OBRIX_TRY(compile_expr(k.value));
      ids.push_back(OBRIX_TRY(attr_id(k.key.name_id, at)));
    }
    return {};
  };
  if (auto* k = std::get_if<ArgsKwargs>(&args.v)) {
    OBRIX_TRY(keywords(k->kwargs));
    return static_cast<std::uint8_t>(0);
  }
  const auto& a = std::get<ArgsArgsKargs>(args.v);
  if (a.args)
    for (const auto& x : *a.args) OBRIX_TRY(compile_expr(x));
  if (a.kwargs) OBRIX_TRY(keywords(*a.kwargs));
  return static_cast<std::uint8_t>(positional);
}

// Expects the callee on the stack and picks one of three instructions: CallFunctionExtended for
// star arguments, CallFunction for positional ones, CallFunctionKw for the rest. callee_name is
// read only on the first route. The limits are tested before any argument is compiled, so an
// oversized call is reported ahead of an error inside an argument.
CR Compiler::compile_call_args(const ArgExprs& args, std::uint16_t callee_name, CodeRange at) {
  const ArgCounts c = counts(args);
  if (c.extended) {
    auto flag = OBRIX_TRY(compile_extended_args(args, Opcode::DictMerge, callee_name, at));
    b_.set_location(at);
    return b_.emit(Opcode::CallFunctionExtended, Operand::u8(flag));
  }
  if (c.positional > 255) return unexpected(syntax_error_at("more than 255 positional arguments in function call", at));
  if (c.keywords > 255) return unexpected(syntax_error_at("more than 255 keyword arguments in function call", at));
  auto simple = OBRIX_TRY(compile_simple_positional_args(args, at));
  if (simple) {
    b_.set_location(at);
    return b_.emit(Opcode::CallFunction, Operand::u8(*simple));
  }
  std::vector<std::uint16_t> ids;
  std::uint8_t pos = OBRIX_TRY(compile_keyword_call_args(args, c.positional, ids, at));
  b_.set_location(at);
  return b_.emit(Opcode::CallFunctionKw, Operand::call_kw(pos, std::move(ids)));
}

CR Compiler::compile_call(const ExprCall& call, CodeRange at) {
  const Callable& c = call.callable;
  if (c.kind == Callable::Kind::Builtin) {
    const Value& v = c.builtin;
    const bool fn = v.tag == ValueTag::Builtin && v.builtins_kind() == BuiltinsKind::Function;
    const auto type_index = callable_type_index(v);
    if (fn || type_index) {
      // A known function or type is called by number, with no callee below the arguments. If the
      // arguments are not purely positional, nothing has been emitted yet, so the builtin can
      // still be pushed as a constant and called like any other value.
      auto n = OBRIX_TRY(compile_simple_positional_args(*call.args, at));
      if (n) {
        b_.set_location(at);
        return fn ? b_.emit(Opcode::CallBuiltinFunction, Operand::u8u8(v.builtin_function_number(), *n))
                  : b_.emit(Opcode::CallBuiltinType, Operand::u8u8(*type_index, *n));
      }
    }
    auto name = OBRIX_TRY(callee_name_id(c));
    OBRIX_TRY(load_const(v));
    return compile_call_args(*call.args, name, at);
  }
  if (!c.name.namespace_id) throw InternalError("Identifier not prepared with namespace_id");
  // The callee name id is taken before any argument is compiled.
  const bool extended = counts(*call.args).extended;
  std::uint16_t name = 65535;
  if (extended) name = OBRIX_TRY(callee_name_id(c));
  b_.set_location(c.name.position);
  if (c.name.scope == NameScope::Global) {
    auto id = OBRIX_TRY(callee_name_id(c));
    OBRIX_TRY(b_.emit(Opcode::LoadGlobalCallable, Operand::u16u16(*c.name.namespace_id, id)));
  } else {
    OBRIX_TRY(compile_load_name(b_, ctx_, ref(c.name)));
  }
  return compile_call_args(*call.args, name, at);
}

// The receiver is on the stack already, put there by compile_expr, and the method name is an
// operand of the call instruction. The routes mirror compile_call_args, with MethodDictMerge and
// the CallAttr opcodes.
CR Compiler::compile_method_call(StringId method, const ArgExprs& args, CodeRange at) {
  auto m = OBRIX_TRY(attr_id(method, at));
  const ArgCounts c = counts(args);
  if (c.extended) {
    auto flag = OBRIX_TRY(compile_extended_args(args, Opcode::MethodDictMerge, m, at));
    b_.set_location(at);
    return b_.emit(Opcode::CallAttrExtended, Operand::u16u8(m, flag));
  }
  const bool kargs = std::holds_alternative<ArgsArgsKargs>(args.v);
  if (std::holds_alternative<ArgsArgs>(args.v) && c.positional > 255)
    return unexpected(syntax_error_at("more than 255 arguments in method call", at));
  if (kargs && c.positional > 255)
    return unexpected(syntax_error_at("more than 255 positional arguments in method call", at));
  if (c.keywords > 255) return unexpected(syntax_error_at("more than 255 keyword arguments in method call", at));
  auto simple = OBRIX_TRY(compile_simple_positional_args(args, at));
  if (simple) {
    b_.set_location(at);
    return b_.emit(Opcode::CallAttr, Operand::u16u8(m, *simple));
  }
  std::vector<std::uint16_t> ids;
  std::uint8_t pos = OBRIX_TRY(compile_keyword_call_args(args, c.positional, ids, at));
  b_.set_location(at);
  return b_.emit(Opcode::CallAttrKw, Operand::call_attr_kw(m, pos, std::move(ids)));
}

// ------------------------------------------------------------ comprehensions

CompVarBinding& Compiler::comp_var(std::uint16_t slot) {
  // Bindings are indexed by the variable's slot number and grow on demand. Growing can move the
  // vector, so a reference returned from here must not be held across a call with a higher slot.
  if (comp_vars_.size() <= slot) comp_vars_.resize(static_cast<std::size_t>(slot) + 1);
  return comp_vars_[slot];
}

CR Compiler::compile_comprehension(const std::vector<Comprehension>& gens, const std::vector<std::uint16_t>& cells,
                                   int kind, const ExprLoc* elt, const ExprLoc* value, CodeRange) {
  if (!b_.reachable()) return {};
  const CodeRange at = elt->position;
  if (gens.size() > 255) return unexpected(too_many_clauses_error(gens.size(), at));
  OBRIX_TRY(b_.emit(kind == kList ? Opcode::BuildList : kind == kSet ? Opcode::BuildSet : Opcode::BuildDict,
                    Operand::u16(0)));
  invariant(b_.reachable(), "comprehension: building the container kept us live, stack_depth must be Some");
  // base is the depth with the new container on top; above it come the cells, then for each clause
  // an iterator and its variables. compile_comp_clause measures back to the container from this
  // number.
  const std::uint16_t base = *b_.depth();
  for (std::uint16_t s : cells) {
    OBRIX_TRY(b_.emit(Opcode::BuildCell));
    invariant(b_.reachable(), "BuildCell keeps comprehension code live");
    const std::uint32_t d = *b_.depth();
    // Operand stack entries are addressed as frame slots above the locals. With 3 locals and the
    // container as the first stack entry, BuildCell brings the depth to 2 and the cell gets slot 2
    // - 1 + 3 = 4. The cells are made outside the loops, so closures from different rounds share
    // them.
    const std::uint32_t slot = d - 1 + frame_locals_;
    if (d == 0 || slot > 65535)
      return unexpected(syntax_error_at("captured comprehension cell exceeds u16 stack offset", at));
    comp_var(s) = CompVarBinding{CompVarState::CellUnbound, static_cast<std::uint16_t>(slot)};
  }
  OBRIX_TRY(compile_comp_clause(gens, 0, kind, elt, value, base, at));
  for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
    OBRIX_TRY(b_.emit(Opcode::Pop));
    comp_var(*it) = CompVarBinding{};
  }
  return {};
}

CR Compiler::compile_comp_clause(const std::vector<Comprehension>& gens, std::size_t i, int kind, const ExprLoc* elt,
                                 const ExprLoc* value, std::uint16_t base, CodeRange at) {
  // One call handles one `for` clause and calls itself for the next, so the innermost level stores
  // the element. The loop head expects this clause's iterator on top, and the body has to come
  // back to that depth before it jumps there.
  const Comprehension& g = gens[i];
  OBRIX_TRY(compile_expr(g.iter));
  OBRIX_TRY(b_.emit(Opcode::GetIter));
  const std::uint32_t head = b_.offset();
  const bool head_live = b_.reachable();
  auto exit = OBRIX_TRY(b_.emit_jump(Opcode::ForIter));
  auto slots = OBRIX_TRY(compile_comp_target_unpack(g.target));
  std::vector<JumpLabel> skips;
  for (const auto& c : g.ifs) {
    OBRIX_TRY(compile_expr(c));
    skips.push_back(OBRIX_TRY(b_.emit_jump(Opcode::JumpIfFalse)));
  }
  if (i + 1 < gens.size()) {
    OBRIX_TRY(compile_comp_clause(gens, i + 1, kind, elt, value, base, at));
  } else {
    OBRIX_TRY(compile_expr(*elt));
    if (kind == kDict) OBRIX_TRY(compile_expr(*value));
    if (b_.reachable()) {
      const int d = *b_.depth();
      const int need = kind == kDict ? 2 : 1;
      if (d - base < need) return unexpected(syntax_error_at("comprehension stack-depth bookkeeping went negative", at));
      // k counts the entries between the container and the item. For [x for x in xs] with base 1
      // the depth after the element is 4 (list, iterator, x, element), so k = 4 - 1 - 1 = 2. A
      // dict entry takes two places, hence need is 2 there.
      const int k = d - base - need;
      if (k > 255)
        return unexpected(syntax_error_at("comprehension target + iterator count exceeds u8 depth operand", at));
      const auto op = kind == kDict ? Opcode::DictSetItem : kind == kSet ? Opcode::SetAdd : Opcode::ListAppend;
      OBRIX_TRY(b_.emit(op, Operand::u8(static_cast<std::uint8_t>(k))));
    }
  }
  // A failed filter lands here with this clause's iterator and variables still on the stack, so it
  // shares the Pops with the normal path. Patching after the Pops would leave the variables behind
  // for a rejected item.
  for (const auto& l : skips) OBRIX_TRY(b_.patch_jump(l));
  for (std::size_t n = 0; n < slots.size(); ++n) OBRIX_TRY(b_.emit(Opcode::Pop));
  OBRIX_TRY(b_.emit_jump_to(head, head_live));
  OBRIX_TRY(b_.patch_jump(exit));
  for (std::uint16_t s : slots) comp_var(s) = CompVarBinding{};
  return {};
}

CompileResult<std::vector<std::uint16_t>> Compiler::compile_comp_target_unpack(const UnpackTarget& target) {
  std::vector<std::uint16_t> result;
  if (!b_.reachable()) return result;
  // Stack index of the value to unpack, just pushed by ForIter: depth 3 gives index 2. Entry i of
  // the simulated stack lies at index a + i throughout, which is what turns the final simulation
  // into slot numbers.
  const std::uint32_t a = *b_.depth() - 1u;
  // The simulated stack: a pending target, or the comprehension slot of a
  // variable whose value is in place.
  struct Entry {
    const UnpackTarget* pending;
    std::uint16_t slot;
  };
  std::vector<Entry> sim{{&target, 0}};
  CodeRange target_at{};
  // Unpacks the pending entry on top, recursively.
  std::function<CR()> process = [&]() -> CR {
    if (sim.empty()) throw InternalError("internal error: entered unreachable code: process_unpack_sim called on empty sim");
    if (!sim.back().pending)
      throw InternalError("internal error: entered unreachable code: process_unpack_sim called with Leaf at TOS");
    const UnpackTarget& t = *sim.back().pending;
    if (auto* n = std::get_if<UnpackName>(&t.v)) {
      if (!n->id.namespace_id) throw InternalError("Identifier not prepared with namespace_id");
      target_at = n->id.position;
      sim.back() = Entry{nullptr, *n->id.namespace_id};
      return {};
    }
    if (auto* n = std::get_if<UnpackStarred>(&t.v)) {
      if (!n->id.namespace_id) throw InternalError("Identifier not prepared with namespace_id");
      target_at = n->id.position;
      sim.back() = Entry{nullptr, *n->id.namespace_id};
      return {};
    }
    const auto& tup = std::get<UnpackTuple>(t.v);
    target_at = tup.position;
    b_.set_location(tup.position);
    const std::size_t n = tup.targets.size();
    std::optional<std::size_t> star;
    for (std::size_t j = 0; j < n; ++j)
      if (std::holds_alternative<UnpackStarred>(tup.targets[j].v)) {
        star = j;
        break;
      }
    if (star) {
      const std::size_t before = *star, after = n - *star - 1;
      if (before > 255) return unexpected(too_many_unpack_targets_error(before, tup.position));
      if (after > 255) return unexpected(too_many_unpack_targets_error(after, tup.position));
      OBRIX_TRY(b_.emit(Opcode::UnpackEx, Operand::u8u8(static_cast<std::uint8_t>(before),
                                                        static_cast<std::uint8_t>(after))));
    } else {
      if (n > 255) return unexpected(too_many_unpack_targets_error(n, tup.position));
      OBRIX_TRY(b_.emit(Opcode::UnpackSequence, Operand::u8(static_cast<std::uint8_t>(n))));
    }
    const std::size_t place = sim.size() - 1;
    sim.pop_back();
    // Both unpack instructions leave the first item on top, so targets are pushed last to first.
    // For (a, b) the simulation becomes b, a from bottom to top.
    for (std::size_t k = n; k-- > 0;) sim.push_back(Entry{&tup.targets[k], 0});
    for (std::size_t i = 0; i < n; ++i) {
      // Targets are handled left to right; those still waiting lie untouched below in reverse, so
      // target i is found at place + n - 1 - i however far earlier ones have expanded. For ((a,
      // b), c) the stack reaches c, a, b; c is then at distance 2, and LiftToTop 2 gives a, b, c.
      const std::size_t p = place + n - 1 - i;
      const std::size_t top = sim.size() - 1;
      if (p != top) {
        const std::size_t distance = top - p;
        if (distance > 255)
          return unexpected(syntax_error_at("comprehension nesting requires lift offset > u8", tup.position));
        OBRIX_TRY(b_.emit(Opcode::LiftToTop, Operand::u8(static_cast<std::uint8_t>(distance))));
        Entry e = sim[p];
        sim.erase(sim.begin() + static_cast<std::ptrdiff_t>(p));
        sim.push_back(e);
      }
      OBRIX_TRY(process());
    }
    return {};
  };
  OBRIX_TRY(process());
  // Positions are final only now, after the last lift, so slots can be assigned: with a = 2 and 3
  // frame locals, entry 1 gets slot 2 + 1 + 3 = 6.
  for (std::size_t i = 0; i < sim.size(); ++i) {
    if (sim[i].pending)
      throw InternalError("internal error: entered unreachable code: process_unpack_sim left a Pending on the sim");
    const std::size_t offset = a + i;
    if (offset > 65535) return unexpected(syntax_error_at("comprehension operand-stack offset exceeds u16", target_at));
    const std::size_t h = offset + frame_locals_;
    if (h > 65535)
      return unexpected(syntax_error_at("comprehension comp-var slot exceeds u16 (frame_locals + offset)", target_at));
    CompVarBinding& v = comp_var(sim[i].slot);
    // A variable without a cell is read directly from the stack. A captured one has a cell from
    // compile_comprehension, so its value is copied into that cell; the original stays on the
    // stack and is popped with the others at the end of the round.
    if (v.state == CompVarState::OnStack || v.state == CompVarState::Inactive) {
      v = CompVarBinding{CompVarState::OnStack, static_cast<std::uint16_t>(h)};
    } else {
      const std::uint16_t cell = v.frame_slot;
      OBRIX_TRY(emit_load_local(b_, static_cast<std::uint16_t>(h)));
      OBRIX_TRY(b_.emit(Opcode::StoreCell, Operand::u16(cell)));
      comp_var(sim[i].slot) = CompVarBinding{CompVarState::CellBound, cell};
    }
    result.push_back(sim[i].slot);
  }
  return result;
}

// ----------------------------------------------------------------- statements

CR Compiler::compile_block(const Block& block) {
  for (const auto& s : block) {
    // Once the position is dead the remaining statements are skipped altogether, so compile errors
    // inside them are not reported either. The check also lets statement code read the builder's
    // depth without testing that it exists.
    if (!b_.reachable()) break;
    OBRIX_TRY(compile_stmt(s));
  }
  return {};
}

using FB = Compiler::FrameBlock;

std::uint16_t Compiler::exception_depth() const {
  // Counts the exceptions being handled at this point: an except body and the exception copy of a
  // finally body each hold one. A try inside an except body, itself inside such a finally copy,
  // gets depth 2, and its handler cuts the exception stack back to that.
  std::size_t n = 0;
  for (const auto& blk : blocks_)
    if (blk.kind == FB::Kind::ExceptBody || blk.kind == FB::Kind::FinallyPath) ++n;
  invariant(n <= 65535, "except/finally nesting exceeds u16");
  return static_cast<std::uint16_t>(n);
}

// Returns an index, from which break and continue work out how many blocks to unwind. While
// emit_unwind inlines a finally body, the blocks being left are already off the stack, so a break
// in that body finds the loop around the try statement.
std::optional<std::size_t> Compiler::innermost_loop() const {
  for (std::size_t i = blocks_.size(); i-- > 0;)
    if (blocks_[i].kind == FB::Kind::WhileLoop || blocks_[i].kind == FB::Kind::ForLoop) return i;
  return std::nullopt;
}

// A wrong or missing block is a mistake in the compiler, not in the program, so it throws instead
// of returning a CompileError.
Compiler::FrameBlock Compiler::pop_block(FB::Kind kind, const char* missing, const char* wrong) {
  if (blocks_.empty()) throw InternalError(missing);
  if (blocks_.back().kind != kind) throw InternalError(wrong);
  FrameBlock blk = std::move(blocks_.back());
  blocks_.pop_back();
  return blk;
}

CR Compiler::inline_finally(const Block& body) {
  if (!b_.reachable()) return {};
  // A finally body is compiled anew for each path through it, and copies nested inside copies
  // multiply. With two paths each, nine levels of try/finally nested in one another's finally
  // bodies need 2 + 4 + ... + 512 = 1022 copies and pass, while a tenth brings 2046 and is
  // refused. The counter is never lowered within one Compiler.
  if (finally_copies_ >= 1024)
    return unexpected(syntax_error_at(fmt::format("too many inline finally copies; maximum is {}", 1024),
                                      b_.error_location()));
  ++finally_copies_;
  return compile_block(body);
}

// Emits the cleanup for leaving the n innermost blocks, taking each off blocks_ before its cleanup
// is written, so that code inlined for one block sees only the blocks outside it. The caller
// passes the result to restore once the jump or return is out. With for_return the return value is
// on top of the stack and whatever is to be removed lies just below it, hence the Rot2 before
// those steps.
CompileResult<std::vector<FB>> Compiler::emit_unwind(std::size_t n, bool for_return) {
  std::vector<FB> popped;
  for (std::size_t i = 0; i < n; ++i) {
    FB blk = std::move(blocks_.back());
    blocks_.pop_back();
    switch (blk.kind) {
      case FB::Kind::WhileLoop: break;
      case FB::Kind::ForLoop:
        if (for_return) OBRIX_TRY(b_.emit(Opcode::Rot2));
        OBRIX_TRY(b_.emit(Opcode::Pop));
        break;
      // The exit code from here on must not run under a handler of a statement that is being left,
      // so the protected range stops here and restore opens it again.
      case FB::Kind::TryExcept: blk.region->suspend(b_.offset()); break;
      case FB::Kind::TryFinally:
        blk.region->suspend(b_.offset());
        if (b_.reachable()) {
          // A return value waits on the stack while the finally body runs. The PendingReturn block
          // records it, so a return, break or continue that leaves that body unwinds through it
          // and discards the waiting value.
          if (for_return) blocks_.push_back(FB{FB::Kind::PendingReturn});
          OBRIX_TRY(inline_finally(*blk.finalbody));
          if (for_return)
            pop_block(FB::Kind::PendingReturn, "return unwind should retain its pending value block",
                      "expected a pending-value frame block");
        }
        break;
      case FB::Kind::ExceptBody: {
        blk.region->suspend(b_.offset());
        // The exception being handled is on the exception stack, not the value stack, so no Rot2
        // is needed even with a return value waiting.
        OBRIX_TRY(b_.emit(Opcode::ClearException));
        std::optional<NameRef> name;
        if (blk.name) name = ref(*blk.name);
        OBRIX_TRY(clear_exception_name(b_, ctx_, name ? &*name : nullptr));
        break;
      }
      case FB::Kind::FinallyPath: OBRIX_TRY(b_.emit(Opcode::ClearException)); break;
      case FB::Kind::WithBody:
        blk.region->suspend(b_.offset());
        if (for_return) OBRIX_TRY(b_.emit(Opcode::Rot2));
        OBRIX_TRY(b_.emit(Opcode::WithExit));
        OBRIX_TRY(b_.emit(Opcode::Pop));
        break;
      case FB::Kind::PendingReturn:
        if (for_return) OBRIX_TRY(b_.emit(Opcode::Rot2));
        OBRIX_TRY(b_.emit(Opcode::Pop));
        break;
    }
    popped.push_back(std::move(blk));
  }
  return popped;
}

void Compiler::restore(std::vector<FB> popped) {
  // Puts the blocks back in their original nesting, since the source that follows, such as code
  // after an if that returned, is still inside them. emit_unwind popped from the inside out, so
  // the list is read backwards. Regions reopen at the current offset, which leaves the exit code
  // as a gap in the protected range.
  for (auto it = popped.rbegin(); it != popped.rend(); ++it) {
    if (it->region) it->region->resume(b_);
    blocks_.push_back(std::move(*it));
  }
}

namespace {

// Whether the code of a return value ends with a call or an await.
bool ends_with_call(const ExprLoc& e) {
  // Looks only at the code emitted last. For `a and f()` that is the right operand; for `f() if t
  // else 1` the call in the body is followed by a Jump, so only the orelse branch matters and the
  // answer is false.
  if (std::holds_alternative<ExprCall>(e.expr) || std::holds_alternative<ExprAttrCall>(e.expr) ||
      std::holds_alternative<ExprIndirectCall>(e.expr) || std::holds_alternative<ExprAwait>(e.expr))
    return true;
  if (auto* op = std::get_if<ExprOp>(&e.expr))
    return (op->op == Operator::And || op->op == Operator::Or) && ends_with_call(*op->right);
  if (auto* c = std::get_if<ExprIfElse>(&e.expr)) return ends_with_call(*c->orelse);
  return false;
}

}  // namespace

CR Compiler::compile_return(const StmtReturn& r) {
  if (r.value)
    OBRIX_TRY(compile_expr(*r.value));
  else
    OBRIX_TRY(b_.emit(Opcode::LoadNone));
  // Only blocks that own a region matter here: emit_unwind would suspend such a region exactly at
  // the offset after the call. A loop has no range to end.
  const bool guarded =
      std::any_of(blocks_.begin(), blocks_.end(), [](const FB& blk) { return blk.region.has_value(); });
  // The call resumes at the next offset: keep it inside the protected range.
  if (r.value && guarded && ends_with_call(*r.value)) OBRIX_TRY(b_.emit(Opcode::Nop));
  auto popped = OBRIX_TRY(emit_unwind(blocks_.size(), true));
  OBRIX_TRY(b_.emit(Opcode::ReturnValue));
  restore(std::move(popped));
  return {};
}

// Lays out body, handlers, then else. The region is popped before the jump to else and ends at the
// first handler, so neither handlers nor else are covered by it and an exception there goes
// outwards. Entries of nested constructs and except bodies are added before this region is closed,
// which gives the inner ones precedence.
CR Compiler::compile_try_except(const StmtTry& t) {
  if (!b_.reachable()) return {};
  const std::uint16_t d = *b_.depth();
  blocks_.push_back(FB{FB::Kind::TryExcept});
  blocks_.back().region.emplace(b_.offset(), d, exception_depth());
  OBRIX_TRY(compile_block(t.body));
  FB tryblk = pop_block(FB::Kind::TryExcept, "try/except compilation should retain its frame block",
                        "expected a try/except frame block");
  auto to_else = OBRIX_TRY(b_.emit_jump(Opcode::Jump));
  const std::uint32_t h = b_.offset();
  // Cleanup 0 also pushes the exception onto the value stack, so handler code starts one above the
  // depth outside the statement.
  b_.enter_region(static_cast<std::uint16_t>(d + 1));
  std::vector<JumpLabel> ends;
  for (const auto& handler : t.handlers) {
    std::optional<JumpLabel> next;
    if (handler.type) {
      OBRIX_TRY(compile_expr(*handler.type));
      // CheckExcMatch leaves the exception below its answer, which JumpIfFalse pops, so the next
      // handler starts at d + 1 again. A handler without a type has no jump past it, and what
      // follows its code is dead.
      OBRIX_TRY(b_.emit(Opcode::CheckExcMatch));
      next = OBRIX_TRY(b_.emit_jump(Opcode::JumpIfFalse));
    }
    std::optional<NameRef> name;
    if (handler.name) {
      name = ref(*handler.name);
      OBRIX_TRY(compile_store_name(b_, ctx_, *name));
    } else {
      OBRIX_TRY(b_.emit(Opcode::Pop));
    }
    const std::uint16_t xd = exception_depth();
    blocks_.push_back(FB{FB::Kind::ExceptBody});
    // The body gets a region of its own, starting after the exception has left the value stack,
    // hence depth d. xd was taken before ExceptBody was pushed, so it does not count the exception
    // handled here.
    blocks_.back().region.emplace(b_.offset(), d, xd);
    blocks_.back().name = handler.name ? &*handler.name : nullptr;
    OBRIX_TRY(compile_block(handler.body));
    FB exc = pop_block(FB::Kind::ExceptBody, "except body should retain its frame block",
                       "expected an except-handler frame block");
    // The region ends before the regular cleanup, which must not be repeated by the handler at c.
    // That handler serves exceptions raised in the body: it unbinds the name as the normal path
    // does and lets the exception go on.
    const std::uint32_t e = b_.offset();
    OBRIX_TRY(clear_exception_name(b_, ctx_, name ? &*name : nullptr));
    OBRIX_TRY(b_.emit(Opcode::ClearException));
    ends.push_back(OBRIX_TRY(b_.emit_jump(Opcode::Jump)));
    const std::uint32_t c = b_.offset();
    b_.enter_region(d);
    OBRIX_TRY(clear_exception_name(b_, ctx_, name ? &*name : nullptr));
    OBRIX_TRY(b_.emit(Opcode::Reraise));
    OBRIX_TRY(exc.region->close(b_, e, c, 1));
    if (next) OBRIX_TRY(b_.patch_jump(*next));
  }
  // Reached when the last typed handler did not match; after a handler without a type this
  // position is dead and nothing is written.
  OBRIX_TRY(b_.emit(Opcode::Reraise));
  OBRIX_TRY(b_.patch_jump(to_else));
  OBRIX_TRY(compile_block(t.orelse));
  for (const auto& l : ends) OBRIX_TRY(b_.patch_jump(l));
  return tryblk.region->close(b_, h, h, 0);
}

CR Compiler::compile_try(const StmtTry& t) {
  if (t.finalbody.empty()) return compile_try_except(t);
  if (!b_.reachable()) return {};
  // A finally clause wraps the whole try/except, handlers and else included, in one outer region.
  // Its body is compiled once for exceptions and once for normal completion, besides the copies
  // emit_unwind makes for return, break and continue.
  const std::uint16_t d = *b_.depth();
  blocks_.push_back(FB{FB::Kind::TryFinally});
  blocks_.back().region.emplace(b_.offset(), d, exception_depth());
  blocks_.back().finalbody = &t.finalbody;
  if (!t.handlers.empty())
    OBRIX_TRY(compile_try_except(t));
  else
    OBRIX_TRY(compile_block(t.body));
  FB fin = pop_block(FB::Kind::TryFinally, "try/finally compilation should retain its frame block",
                     "expected a try/finally frame block");
  auto normal = OBRIX_TRY(b_.emit_jump(Opcode::Jump));
  const std::uint32_t h = b_.offset();
  // Cleanup 1 keeps the exception off the value stack, so this copy starts at depth d. The
  // FinallyPath block makes exception_depth count that exception, and makes a return or break that
  // leaves the finally body clear it.
  b_.enter_region(d);
  blocks_.push_back(FB{FB::Kind::FinallyPath});
  OBRIX_TRY(inline_finally(t.finalbody));
  pop_block(FB::Kind::FinallyPath, "exception-path finally should retain its frame block",
            "expected a finally-end frame block");
  OBRIX_TRY(b_.emit(Opcode::Reraise));
  OBRIX_TRY(b_.patch_jump(normal));
  OBRIX_TRY(inline_finally(t.finalbody));
  // Closed last so that entries made inside the statement come first in the table. The range ends
  // at h, which leaves both finally copies outside it, so an exception in either goes outwards.
  return fin.region->close(b_, h, h, 1);
}

CR Compiler::compile_with(const StmtWith& w) {
  const std::uint16_t d = *b_.depth();
  OBRIX_TRY(compile_expr(w.item.context));
  OBRIX_TRY(b_.emit(Opcode::BeforeWith));
  // Moves the region's start one instruction past BeforeWith. The offset right after BeforeWith,
  // where a call it starts would resume, then lies outside the region, so a failure on entry does
  // not reach the exit handler.
  OBRIX_TRY(b_.emit(Opcode::Nop));
  blocks_.push_back(FB{FB::Kind::WithBody});
  // Depth d + 1 keeps the manager on the stack for the handler. The region opens before the target
  // is stored, so a failure while unpacking `as (a, b)` still reaches the exit call.
  blocks_.back().region.emplace(b_.offset(), static_cast<std::uint16_t>(d + 1), exception_depth());
  if (w.item.target)
    OBRIX_TRY(store_target(*w.item.target));
  else
    OBRIX_TRY(b_.emit(Opcode::Pop));
  OBRIX_TRY(compile_block(w.body));
  FB blk = pop_block(FB::Kind::WithBody, "with compilation should retain its frame block",
                     "expected a with frame block");
  // The region ends before the normal exit, so an exception raised by WithExit is not answered by
  // a second exit call.
  const std::uint32_t e = b_.offset();
  OBRIX_TRY(b_.emit(Opcode::WithExit));
  OBRIX_TRY(b_.emit(Opcode::Pop));
  auto end = OBRIX_TRY(b_.emit_jump(Opcode::Jump));
  const std::uint32_t h = b_.offset();
  // The handler starts with the manager and, because of cleanup 0, the exception above it.
  // WithExceptStart adds a result: true jumps to the branch that drops both values and clears the
  // exception, false drops them and raises it again.
  b_.enter_region(static_cast<std::uint16_t>(d + 2));
  OBRIX_TRY(b_.emit(Opcode::WithExceptStart));
  auto suppressed = OBRIX_TRY(b_.emit_jump(Opcode::JumpIfTrue));
  OBRIX_TRY(b_.emit(Opcode::Pop));
  OBRIX_TRY(b_.emit(Opcode::Pop));
  OBRIX_TRY(b_.emit(Opcode::Reraise));
  OBRIX_TRY(b_.patch_jump(suppressed));
  OBRIX_TRY(b_.emit(Opcode::Pop));
  OBRIX_TRY(b_.emit(Opcode::Pop));
  OBRIX_TRY(b_.emit(Opcode::ClearException));
  OBRIX_TRY(b_.patch_jump(end));
  return blk.region->close(b_, e, h, 0);
}

CR Compiler::compile_assert(const StmtAssert& a) {
  const CodeRange t = a.test.position;
  if (auto* cmp = std::get_if<ExprCmpOp>(&a.test.expr)) {
    // A comparison is handled apart so that the failure can carry both operands: 16 plus the
    // operator's value tells which comparison it was, while 0 stands for a plain condition.
    const auto flags = static_cast<std::uint8_t>(16 + static_cast<int>(cmp->op));
    OBRIX_TRY(compile_expr(*cmp->left));
    OBRIX_TRY(compile_expr(*cmp->right));
    b_.set_location(t);
    if (!a.msg) return b_.emit(Opcode::Assert, Operand::u8(flags));
    // With a message the comparison runs on copies, so both operands are still there for
    // AssertFailed if it is false, and the message is evaluated only then. On success the jump
    // lands where two Pops remove the unused originals.
    OBRIX_TRY(b_.emit(Opcode::Dup2));
    OBRIX_TRY(b_.emit(compare_op(cmp->op)));
    auto ok = OBRIX_TRY(b_.emit_jump(Opcode::JumpIfTrue));
    OBRIX_TRY(compile_expr(*a.msg));
    b_.set_location(t);
    OBRIX_TRY(b_.emit(Opcode::AssertFailed, Operand::u8(flags)));
    OBRIX_TRY(b_.patch_jump(ok));
    OBRIX_TRY(b_.emit(Opcode::Pop));
    return b_.emit(Opcode::Pop);
  }
  OBRIX_TRY(compile_expr(a.test));
  b_.set_location(t);
  if (!a.msg) return b_.emit(Opcode::Assert, Operand::u8(0));
  // Keeps the false value on the stack under the message, while a true one is popped before the
  // Jump, so the message expression does not run for a passing assertion.
  auto fail = OBRIX_TRY(b_.emit_jump(Opcode::JumpIfFalseOrPop));
  auto ok = OBRIX_TRY(b_.emit_jump(Opcode::Jump));
  OBRIX_TRY(b_.patch_jump(fail));
  OBRIX_TRY(compile_expr(*a.msg));
  b_.set_location(t);
  OBRIX_TRY(b_.emit(Opcode::AssertFailed, Operand::u8(0)));
  return b_.patch_jump(ok);
}

CR Compiler::compile_import(StringId module, CodeRange at, const std::vector<ImportFromEntry>* from,
                            const Identifier* binding) {
  b_.set_location(at);
  auto id = module_id(module);
  // An unknown module is no compile error: the instruction raises when it runs, so such an import
  // in a branch that is not taken does no harm.
  if (!id) {
    auto c = OBRIX_TRY(constant(Value::intern_string(module)));
    return b_.emit(Opcode::RaiseImportError, Operand::u16(c));
  }
  OBRIX_TRY(b_.emit(Opcode::LoadModule, Operand::u8(*id)));
  if (!from) return compile_store_name(b_, ctx_, ref(*binding));
  for (std::size_t i = 0; i < from->size(); ++i) {
    const auto& e = (*from)[i];
    // LoadAttrImport uses up the module, so a copy is made for all names but the last; `from m
    // import a, b` needs one Dup and leaves nothing behind.
    if (i + 1 < from->size()) OBRIX_TRY(b_.emit(Opcode::Dup));
    auto name = OBRIX_TRY(attr_id(e.name, at));
    OBRIX_TRY(b_.emit(Opcode::LoadAttrImport, Operand::u16(name)));
    OBRIX_TRY(compile_store_name(b_, ctx_, ref(e.binding)));
  }
  return {};
}

CR Compiler::compile_stmt(const Stmt& s) {
  auto inplace = [&](Operator op, CodeRange at) -> CompileResult<Opcode> {
    if (op == Operator::MatMult)
      return unexpected(syntax_error_at("matrix multiplication augmented assignment (@=) is not yet supported", at));
    if (op == Operator::And || op == Operator::Or)
      throw InternalError(
          "internal error: entered unreachable code: And/Or operators cannot be used in augmented assignment");
    return kInplaceOps[static_cast<int>(op)];
  };
  return std::visit(
      overloaded{
          [](const StmtPass&) -> CR { return {}; },
          [](const StmtGlobal&) -> CR { return {}; },
          [](const StmtNonlocal&) -> CR { return {}; },
          [&](const StmtExpr& x) -> CR {
            OBRIX_TRY(compile_expr(x.value));
            return b_.emit(Opcode::Pop);
          },
          [&](const StmtReturn& x) { return compile_return(x); },
          [&](const StmtRaise& x) -> CR {
            if (!x.exception) return b_.emit(Opcode::Reraise);
            OBRIX_TRY(compile_expr(*x.exception));
            if (x.cause) {
              OBRIX_TRY(compile_expr(*x.cause));
              return b_.emit(Opcode::RaiseFrom);
            }
            return b_.emit(Opcode::Raise);
          },
          [&](const StmtAssert& x) { return compile_assert(x); },
          [&](const StmtAssign& x) -> CR {
            OBRIX_TRY(compile_expr(x.value));
            return compile_store_name(b_, ctx_, ref(x.target));
          },
          [&](const StmtUnpackAssign& x) -> CR {
            OBRIX_TRY(compile_expr(x.value));
            std::vector<UnpackItem> items;
            for (const auto& t : x.targets) items.push_back(unpack_item(t));
            return compile_unpack(b_, ctx_, items, x.targets_position);
          },
          [&](const StmtOpAssign& x) -> CR {
            auto op = OBRIX_TRY(inplace(x.op, x.target.position));
            OBRIX_TRY(compile_load_name(b_, ctx_, ref(x.target)));
            OBRIX_TRY(compile_expr(x.value));
            OBRIX_TRY(b_.emit(op));
            return compile_store_name(b_, ctx_, ref(x.target));
          },
          [&](const StmtSubscriptOpAssign& x) -> CR {
            auto op = OBRIX_TRY(inplace(x.op, x.position));
            // `v[k] op= value` with `v` a function's local that `value` cannot
            // rebind and `k` an int literal or another such local (`row[j] +=
            // x`): both are loaded again for the store, as for an attribute
            // (see StmtAttrOpAssign), so that the read and the store each
            // take the run loop's subscript of locals.
            const ExprName* n = std::get_if<ExprName>(&x.object.expr);
            const ExprLiteral* k = std::get_if<ExprLiteral>(&x.index.expr);
            const ExprName* kn = std::get_if<ExprName>(&x.index.expr);
            if (n != nullptr && ((k != nullptr && k->value.kind == Literal::Kind::Int) ||
                                 (kn != nullptr && kn->id.scope == NameScope::Local)) &&
                !ctx_.module_level && n->id.scope == NameScope::Local) {
              NameSet bound;
              collect_walrus_targets(x.value, bound);
              // In `row[j] += (j := 2)` the value rebinds j, so loading j again would store to
              // another element. Such a case falls through to the route below, which holds on to
              // the container and index read at the start.
              if (!bound.contains(n->id.name_id) && (kn == nullptr || !bound.contains(kn->id.name_id))) {
                OBRIX_TRY(compile_expr(x.object));
                OBRIX_TRY(compile_expr(x.index));
                b_.set_location(x.position);
                OBRIX_TRY(b_.emit(Opcode::BinarySubscr));
                OBRIX_TRY(compile_expr(x.value));
                OBRIX_TRY(b_.emit(op));
                OBRIX_TRY(compile_expr(x.object));
                OBRIX_TRY(compile_expr(x.index));
                b_.set_location(x.position);
                return b_.emit(Opcode::StoreSubscr);
              }
            }
            OBRIX_TRY(compile_expr(x.object));
            OBRIX_TRY(compile_expr(x.index));
            // Evaluates the operands once, as f()[g()] += 1 requires: Dup2 gives o k o k,
            // BinarySubscr o k v, the operator o k r, and Rot3 r o k, the order StoreSubscr takes.
            OBRIX_TRY(b_.emit(Opcode::Dup2));
            b_.set_location(x.position);
            OBRIX_TRY(b_.emit(Opcode::BinarySubscr));
            OBRIX_TRY(compile_expr(x.value));
            OBRIX_TRY(b_.emit(op));
            OBRIX_TRY(b_.emit(Opcode::Rot3));
            b_.set_location(x.position);
            return b_.emit(Opcode::StoreSubscr);
          },
          [&](const StmtSubscriptAssign& x) -> CR {
            OBRIX_TRY(compile_expr(x.value));
            OBRIX_TRY(compile_expr(x.object));
            OBRIX_TRY(compile_expr(x.index));
            b_.set_location(x.position);
            return b_.emit(Opcode::StoreSubscr);
          },
          [&](const StmtAttrOpAssign& x) -> CR {
            auto op = OBRIX_TRY(inplace(x.op, x.position));
            auto id = OBRIX_TRY(attr_id(x.attr, x.position));
            // `v.name op= value` with `v` a function's local that `value`
            // cannot rebind: `v` is loaded again for the store instead of
            // kept under the value, so both accesses take the run loop's
            // in-place path for an attribute of a local.
            if (const ExprName* n = std::get_if<ExprName>(&x.object.expr);
                n != nullptr && !ctx_.module_level && n->id.scope == NameScope::Local) {
              NameSet bound;
              collect_walrus_targets(x.value, bound);
              if (!bound.contains(n->id.name_id)) {
                OBRIX_TRY(compile_expr(x.object));
                b_.set_location(x.position);
                OBRIX_TRY(b_.emit(Opcode::LoadAttr, Operand::u16(id)));
                OBRIX_TRY(compile_expr(x.value));
                OBRIX_TRY(b_.emit(op));
                OBRIX_TRY(compile_expr(x.object));
                b_.set_location(x.position);
                return b_.emit(Opcode::StoreAttr, Operand::u16(id));
              }
            }
            OBRIX_TRY(compile_expr(x.object));
            // Keeps one copy of the object for the store, so f().n += 1 calls f once. After the
            // operator the stack is object, result, and Rot2 puts the object on top for StoreAttr.
            OBRIX_TRY(b_.emit(Opcode::Dup));
            b_.set_location(x.position);
            OBRIX_TRY(b_.emit(Opcode::LoadAttr, Operand::u16(id)));
            OBRIX_TRY(compile_expr(x.value));
            OBRIX_TRY(b_.emit(op));
            OBRIX_TRY(b_.emit(Opcode::Rot2));
            b_.set_location(x.position);
            return b_.emit(Opcode::StoreAttr, Operand::u16(id));
          },
          [&](const StmtAttrAssign& x) -> CR {
            OBRIX_TRY(compile_expr(x.value));
            auto id = OBRIX_TRY(attr_id(x.attr, x.position));
            OBRIX_TRY(compile_expr(x.object));
            b_.set_location(x.position);
            return b_.emit(Opcode::StoreAttr, Operand::u16(id));
          },
          [&](const StmtChainAssign& x) -> CR {
            OBRIX_TRY(compile_expr(x.value));
            for (std::size_t i = 0; i < x.targets.size(); ++i) {
              // Targets are served left to right, and each store uses up one copy of the value; a
              // = b = v makes one Dup, with the last store taking the original.
              if (i + 1 < x.targets.size()) OBRIX_TRY(b_.emit(Opcode::Dup));
              OBRIX_TRY(store_assign_target(x.targets[i]));
            }
            return {};
          },
          [&](const StmtIf& x) -> CR {
            OBRIX_TRY(compile_expr(x.test));
            auto otherwise = OBRIX_TRY(b_.emit_jump(Opcode::JumpIfFalse));
            OBRIX_TRY(compile_block(x.body));
            if (x.orelse.empty()) return b_.patch_jump(otherwise);
            auto end = OBRIX_TRY(b_.emit_jump(Opcode::Jump));
            OBRIX_TRY(b_.patch_jump(otherwise));
            OBRIX_TRY(compile_block(x.orelse));
            return b_.patch_jump(end);
          },
          [&](const StmtWhile& x) -> CR {
            FB blk{FB::Kind::WhileLoop};
            blk.head = b_.offset();
            blk.head_reachable = b_.reachable();
            blocks_.push_back(std::move(blk));
            OBRIX_TRY(compile_expr(x.test));
            auto exit = OBRIX_TRY(b_.emit_jump(Opcode::JumpIfFalse));
            OBRIX_TRY(compile_block(x.body));
            OBRIX_TRY(b_.emit_jump_to(blocks_.back().head, blocks_.back().head_reachable));
            OBRIX_TRY(b_.patch_jump(exit));
            // The loop block is popped before the else body, so a break written there belongs to
            // the next loop out. The exit jump lands before the else body and the recorded breaks
            // after it, so a break skips else. The for loop below follows the same order.
            FB loop = pop_block(FB::Kind::WhileLoop, "while-loop compilation should retain its frame block",
                                "expected a while-loop frame block");
            OBRIX_TRY(compile_block(x.orelse));
            for (const auto& l : loop.breaks) OBRIX_TRY(b_.patch_jump(l));
            return {};
          },
          [&](const StmtFor& x) -> CR {
            OBRIX_TRY(compile_expr(x.iter));
            OBRIX_TRY(b_.emit(Opcode::GetIter));
            FB blk{FB::Kind::ForLoop};
            // The head is placed after GetIter, so each round reuses the one iterator. It stays on
            // the stack below the loop body, and ForIter removes it when exhausted; break pops it
            // through emit_unwind instead, so both exits meet at the same depth.
            blk.head = b_.offset();
            blk.head_reachable = b_.reachable();
            blocks_.push_back(std::move(blk));
            auto exit = OBRIX_TRY(b_.emit_jump(Opcode::ForIter));
            OBRIX_TRY(store_target(x.target));
            OBRIX_TRY(compile_block(x.body));
            OBRIX_TRY(b_.emit_jump_to(blocks_.back().head, blocks_.back().head_reachable));
            OBRIX_TRY(b_.patch_jump(exit));
            FB loop = pop_block(FB::Kind::ForLoop, "for-loop compilation should retain its frame block",
                                "expected a for-loop frame block");
            OBRIX_TRY(compile_block(x.orelse));
            for (const auto& l : loop.breaks) OBRIX_TRY(b_.patch_jump(l));
            return {};
          },
          [&](const StmtBreak& x) -> CR {
            auto idx = innermost_loop();
            if (!idx) return unexpected(syntax_error_at("'break' outside loop", x.position));
            b_.set_location(x.position);
            // Includes the loop's own block, so a for loop's iterator is dropped too. The jump can
            // be recorded only after restore, because the loop's block is off the stack until
            // then.
            auto popped = OBRIX_TRY(emit_unwind(blocks_.size() - *idx, false));
            auto l = OBRIX_TRY(b_.emit_jump(Opcode::Jump));
            restore(std::move(popped));
            blocks_[*idx].breaks.push_back(l);
            return {};
          },
          [&](const StmtContinue& x) -> CR {
            auto idx = innermost_loop();
            if (!idx) return unexpected(syntax_error_at("'continue' not properly in loop", x.position));
            b_.set_location(x.position);
            // One block fewer than for break: the loop itself stays, with any iterator on the
            // stack as the head expects.
            auto popped = OBRIX_TRY(emit_unwind(blocks_.size() - *idx - 1, false));
            OBRIX_TRY(b_.emit_jump_to(blocks_[*idx].head, blocks_[*idx].head_reachable));
            restore(std::move(popped));
            return {};
          },
          [&](const StmtFunctionDef& x) -> CR {
            auto it = defs_.functions.find(&x);
            if (it == defs_.functions.end()) throw InternalError("function definition was not prepared");
            // Decorators are evaluated top to bottom before the function is made and applied from
            // the bottom up: with d1 above d2 the stack is d1, d2, f; the first call makes d2(f)
            // and the second passes that to d1.
            for (const auto& d : x.decorators) OBRIX_TRY(compile_expr(d));
            OBRIX_TRY(compile_function_def(*it->second, "function"));
            for (auto d = x.decorators.rbegin(); d != x.decorators.rend(); ++d) {
              b_.set_location(d->position);
              OBRIX_TRY(b_.emit(Opcode::CallFunction, Operand::u8(1)));
            }
            return compile_store_name(b_, ctx_, ref(x.name));
          },
          [&](const StmtClassDef& x) { return compile_class_def(x); },
          [&](const StmtTry& x) { return compile_try(x); },
          [&](const StmtWith& x) { return compile_with(x); },
          [&](const StmtImport& x) -> CR {
            for (const auto& e : x.entries) {
              if (!b_.reachable()) break;
              OBRIX_TRY(compile_import(e.module, e.binding.position, nullptr, &e.binding));
            }
            return {};
          },
          [&](const StmtImportFrom& x) { return compile_import(x.module, x.position, &x.entries, nullptr); },
      },
      s.v);
}

// ---------------------------------------------------------------- definitions

CR Compiler::make_function(const ClosureLayout& closure, std::uint16_t namespace_size,
                           std::vector<const ExprLoc*> defaults, Signature signature, Identifier name, bool is_async,
                           Code code, CodeRange name_at) {
  FunctionDef def;
  for (const auto& src : closure.free_var_sources) {
    def.capture_sources.push_back(src.slot);
    def.capture_from_comprehension.push_back(src.from_comprehension);
  }
  def.free_slots = closure.free_var_slots;
  def.cell_slots = closure.cell_var_slots;
  def.cell_initialisers = closure.cell_var_params;
  def.signature = std::move(signature);
  def.name = name;
  def.code = std::move(code);
  def.namespace_size = namespace_size;
  def.default_count = static_cast<std::uint8_t>(defaults.size());
  def.is_async = is_async;
  // The entry is stored before the defaults are compiled, because a default such as a lambda
  // appends functions of its own. The index is kept rather than a reference, which such growth
  // could invalidate.
  const std::size_t id = functions_->size();
  functions_->push_back(std::move(def));
  for (const ExprLoc* d : defaults) OBRIX_TRY(compile_expr(*d));
  if (id > 65535) return unexpected(too_many_functions_error(id, name_at));
  // The cells go above the defaults, in the same order as capture_sources. For a cell captured
  // from a comprehension, src.slot numbers a comprehension variable, not a local, and has to be
  // translated to the frame slot where BuildCell put the cell.
  for (const auto& src : closure.free_var_sources) {
    if (!src.from_comprehension) {
      OBRIX_TRY(emit_load_local(b_, src.slot));
      continue;
    }
    const CompVarBinding& v = comp_var(src.slot);
    invariant(v.state == CompVarState::CellUnbound || v.state == CompVarState::CellBound,
              "captured comprehension cell must be active while building closure");
    OBRIX_TRY(emit_load_local(b_, v.frame_slot));
  }
  const auto fid = static_cast<std::uint16_t>(id);
  const auto ndefaults = static_cast<std::uint8_t>(defaults.size());
  if (closure.free_var_sources.empty()) return b_.emit(Opcode::MakeFunction, Operand::u16u8(fid, ndefaults));
  return b_.emit(Opcode::MakeClosure,
                 Operand::u16u8u8(fid, ndefaults, static_cast<std::uint8_t>(closure.free_var_sources.size())));
}

CR Compiler::compile_function_def(const PreparedFunction& f, const char* kind) {
  const CodeRange name_at = f.name.position;
  const auto defaults = f.defaults();
  if (defaults.size() > 255)
    return unexpected(more_than_255_error(defaults.size(), "default parameter values", name_at));
  if (f.closure.free_var_sources.size() > 255)
    return unexpected(more_than_255_error(f.closure.free_var_sources.size(), "closure variables", name_at));
  if (f.namespace_size > 65535) return unexpected(too_many_names_error(kind, f.namespace_size));
  const auto ns = static_cast<std::uint16_t>(f.namespace_size);
  // The child has its own builder, blocks and comprehension bindings, so a break in it cannot
  // reach a loop of the outer body, while the function list is shared to keep indexes unique
  // across the module. ns also marks where the child's comprehension slots begin.
  Compiler child(interner_, defs_, false, ns, *functions_);
  OBRIX_TRY(child.compile_block(*f.body));
  // Falling off the end returns None. If the end of the body is dead code, the builder writes
  // neither instruction.
  OBRIX_TRY(child.b_.emit(Opcode::LoadNone));
  OBRIX_TRY(child.b_.emit(Opcode::ReturnValue));
  Code code = std::move(child).finish(ns);
  return make_function(f.closure, ns, defaults, f.params, f.name, f.is_async, std::move(code), name_at);
}

CR Compiler::compile_class_def(const StmtClassDef& c) {
  auto it = defs_.classes.find(&c);
  if (it == defs_.classes.end()) throw InternalError("class definition was not prepared");
  const PreparedClass& cls = *it->second;
  // The class body becomes a function without parameters that is called once on the spot, and what
  // it returns is the class. Decorators are pushed before it and applied afterwards, as for
  // functions.
  for (const auto& d : c.decorators) OBRIX_TRY(compile_expr(d));
  const CodeRange name_at = c.name.position;
  if (cls.closure.free_var_sources.size() > 255)
    return unexpected(more_than_255_error(cls.closure.free_var_sources.size(), "closure variables", name_at));
  if (cls.namespace_size > 65535) return unexpected(too_many_names_error("class body", cls.namespace_size));
  const auto ns = static_cast<std::uint16_t>(cls.namespace_size);
  Compiler child(interner_, defs_, false, ns, *functions_);
  OBRIX_TRY(child.compile_block(c.body));
  // The body returns type(name, (), {members}).
  CodeBuilder& cb = child.b_;
  cb.set_location(c.position);
  OBRIX_TRY(child.load_const(Value::intern_string(c.name.name_id)));
  OBRIX_TRY(cb.emit(Opcode::BuildTuple, Operand::u16(0)));
  // Written into the child after the body, so that the members are read from the body's own names
  // with their final values.
  for (const auto& m : c.members) {
    OBRIX_TRY(child.load_const(Value::intern_string(m.name_id)));
    OBRIX_TRY(compile_load_name(cb, child.ctx_, ref(m)));
  }
  if (c.members.size() > 65535) return unexpected(too_many_elements_error(c.members.size(), c.position));
  OBRIX_TRY(cb.emit(Opcode::BuildDict, Operand::u16(static_cast<std::uint16_t>(c.members.size()))));
  OBRIX_TRY(cb.emit(Opcode::CallBuiltinFunction,
                    Operand::u8u8(static_cast<std::uint8_t>(BuiltinFunction::Type), 3)));
  OBRIX_TRY(cb.emit(Opcode::ReturnValue));
  Code code = std::move(child).finish(ns);
  OBRIX_TRY(make_function(cls.closure, ns, {}, build_signature({}, 0, {}, 0, {}, {}, {}, {}), c.name, false,
                          std::move(code), name_at));
  b_.set_location(c.position);
  OBRIX_TRY(b_.emit(Opcode::CallFunction, Operand::u8(0)));
  for (auto d = c.decorators.rbegin(); d != c.decorators.rend(); ++d) {
    b_.set_location(d->position);
    OBRIX_TRY(b_.emit(Opcode::CallFunction, Operand::u8(1)));
  }
  return compile_store_name(b_, ctx_, ref(c.name));
}

Result<CompiledModule, CompileError> compile_module(const Block& module, const Interner& interner,
                                                    const PreparedDefs& defs, std::size_t global_count) {
  if (global_count > 65535) return unexpected(too_many_names_error("module", global_count));
  CompiledModule out;
  // With a frame_locals count of 0, comprehension slots at module level equal the plain stack
  // index. The function list belongs to the result, which must stay in place while the Compiler
  // holds a pointer to it.
  Compiler c(interner, defs, true, 0, out.functions);
  OBRIX_TRY(c.compile_block(module));
  if (c.builder().reachable()) {
    OBRIX_TRY(c.builder().emit(Opcode::LoadNone));
    OBRIX_TRY(c.builder().emit(Opcode::ReturnValue));
  }
  out.code = std::move(c).finish(static_cast<std::uint16_t>(global_count));
  return out;
}

}  // namespace obrix
