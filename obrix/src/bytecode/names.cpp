/*
 * Emits the instructions that load, store and clear names, and that unpack a sequence into
 * targets. The opcode follows from the scope stored in the NameRef and from whether the code is at
 * module level, where Local names live in global slots. Limits and forbidden names come back as
 * compile errors, while states that preparation should have ruled out throw InternalError.
 * compile_unpack ends in compile_store_name for each plain target and recurses for nested ones.
 */
#include "obrix/src/bytecode/names.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "obrix-types/src/internal_error.hpp"

namespace obrix {

namespace {

NamespaceId slot_of(const NameRef& n) {
  if (!n.slot) throw InternalError("Identifier not prepared with namespace_id");
  return *n.slot;
}

// Name operands are 16 bits wide, so id 65535 still fits and 65536 is an error. The error takes
// the builder's current location, which the caller must have set beforehand.
CompileResult<std::uint16_t> name_operand(const CodeBuilder& b, StringId name) {
  if (name > 65535) return unexpected(too_many_interned_names_error(b.error_location()));
  return static_cast<std::uint16_t>(name);
}

}  // namespace

// Picks the shortest encoding: slot 3 becomes LoadLocal3 with no operand, slot 4 LoadLocal with
// one byte, and slot 300 LoadLocalW with two.
CompileResult<void> emit_load_local(CodeBuilder& b, std::uint16_t slot) {
  switch (slot) {
    case 0: return b.emit(Opcode::LoadLocal0);
    case 1: return b.emit(Opcode::LoadLocal1);
    case 2: return b.emit(Opcode::LoadLocal2);
    case 3: return b.emit(Opcode::LoadLocal3);
    default: break;
  }
  if (slot < 256) return b.emit(Opcode::LoadLocal, Operand::u8(static_cast<std::uint8_t>(slot)));
  return b.emit(Opcode::LoadLocalW, Operand::u16(slot));
}

CompileResult<void> compile_load_name(CodeBuilder& b, const NameContext& ctx, const NameRef& n) {
  const NamespaceId s = slot_of(n);
  switch (n.scope) {
    case NameScope::Local:
      b.name_slot(s, n.name);
      if (ctx.module_level) return b.emit(Opcode::LoadGlobal, Operand::u16(s));
      return emit_load_local(b, s);
    case NameScope::Global:
      // Inside a function, `s` numbers a slot of the module namespace, so recording it would put
      // the name on an unrelated local of this code object.
      if (ctx.module_level) b.name_slot(s, n.name);
      return b.emit(Opcode::LoadGlobal, Operand::u16(s));
    case NameScope::Cell:
      b.name_slot(s, n.name);
      return b.emit(Opcode::LoadCell, Operand::u16(s));
    case NameScope::CompVar: {
      // For a comprehension variable, `s` is an index into the binding table, not a frame slot.
      // With s = 0 bound on the stack at frame_slot 5, the load is LoadLocal 5.
      if (ctx.comp_var_slots && s < ctx.comp_var_slots->size()) {
        const CompVarBinding& v = (*ctx.comp_var_slots)[s];
        if (v.state == CompVarState::OnStack) return emit_load_local(b, v.frame_slot);
        if (v.state == CompVarState::CellBound) return b.emit(Opcode::LoadCell, Operand::u16(v.frame_slot));
      }
      // A variable that is not bound at this point is not a compile error: the emitted instruction
      // raises when it is executed, so code that never reaches it still runs.
      auto id = OBRIX_TRY(name_operand(b, n.name));
      return b.emit(Opcode::RaiseUnboundLocal, Operand::u16(id));
    }
  }
  throw InternalError("compile_load_name: invalid NameScope");
}

CompileResult<void> check_read_only_module_attribute(const NameContext& ctx, const NameRef& n) {
  static constexpr std::array<std::string_view, 6> kReadOnly = {"__doc__",     "__name__",    "__spec__",
                                                                "__debug__", "__package__", "__annotations__"};
  // Without a way to turn ids into text the check is skipped and the store is allowed.
  if (!ctx.name_text) return {};
  const std::string text = ctx.name_text(n.name);
  for (std::string_view r : kReadOnly)
    if (text == r)
      return unexpected(CompileError{fmt::format("cannot reassign read-only module attribute '{}'", text), n.position,
                                     ExcType::NotImplementedError});
  return {};
}

CompileResult<void> compile_store_name(CodeBuilder& b, const NameContext& ctx, const NameRef& n) {
  const NamespaceId s = slot_of(n);
  switch (n.scope) {
    case NameScope::Global:
      OBRIX_TRY(check_read_only_module_attribute(ctx, n));
      return b.emit(Opcode::StoreGlobal, Operand::u16(s));
    case NameScope::Cell: return b.emit(Opcode::StoreCell, Operand::u16(s));
    case NameScope::CompVar:
      throw InternalError(
          "internal error: entered unreachable code: compile_store called with NameScope::CompVar — comp targets are "
          "stored via compile_comp_target_unpack");
    case NameScope::Local:
      // Only module-level code is checked, since a function may have a local of its own called
      // __name__.
      if (ctx.module_level) OBRIX_TRY(check_read_only_module_attribute(ctx, n));
      b.name_slot(s, n.name);
      if (ctx.module_level) return b.emit(Opcode::StoreGlobal, Operand::u16(s));
      if (s < 256) return b.emit(Opcode::StoreLocal, Operand::u8(static_cast<std::uint8_t>(s)));
      return b.emit(Opcode::StoreLocalW, Operand::u16(s));
  }
  throw InternalError("compile_store_name: invalid NameScope");
}

// A null `n` means that there is no name to clear, and nothing is emitted.
CompileResult<void> clear_exception_name(CodeBuilder& b, const NameContext& ctx, const NameRef* n) {
  if (!n) return {};
  // The handler body may already have deleted the name. Storing None first makes sure it is bound,
  // so the delete that follows cannot fail.
  OBRIX_TRY(b.emit(Opcode::LoadNone));
  OBRIX_TRY(compile_store_name(b, ctx, *n));
  const NamespaceId s = slot_of(*n);
  switch (n->scope) {
    case NameScope::Cell: return b.emit(Opcode::DeleteCell, Operand::u16(s));
    case NameScope::CompVar:
      throw InternalError("internal error: entered unreachable code: no syntax exists to `del` a comprehension variable");
    case NameScope::Local:
      if (!ctx.module_level) {
        // Slots from 256 on use the wide form, so functions with many locals compile.
        if (s < 256) return b.emit(Opcode::DeleteLocal, Operand::u8(static_cast<std::uint8_t>(s)));
        return b.emit(Opcode::DeleteLocalW, Operand::u16(s));
      }
      // At module level a Local name was stored with StoreGlobal, so it has to be deleted as a
      // global too.
      [[fallthrough]];
    case NameScope::Global: return b.emit(Opcode::DeleteGlobal, Operand::u16(s));
  }
  throw InternalError("clear_exception_name: invalid NameScope");
}

namespace {

// A starred target is stored like a plain name, because UnpackEx has already collected its values
// into one item.
CompileResult<void> store_item(CodeBuilder& b, const NameContext& ctx, const UnpackItem& item) {
  if (item.kind == UnpackItem::Kind::Nested) return compile_unpack(b, ctx, item.items, item.position);
  return compile_store_name(b, ctx, item.name);
}

}  // namespace

CompileResult<void> compile_unpack(CodeBuilder& b, const NameContext& ctx, const std::vector<UnpackItem>& items,
                                   CodeRange position) {
  b.set_location(position);
  std::optional<std::size_t> star;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == UnpackItem::Kind::Starred) {
      star = i;
      break;
    }
  if (star) {
    // For a, *b, c, d this gives before = 1 and after = 2. Each count has its own byte, so a
    // starred pattern may have up to 255 targets on either side.
    const std::size_t before = *star;
    const std::size_t after = items.size() - *star - 1;
    if (before > 255) return unexpected(too_many_unpack_targets_error(before, position));
    if (after > 255) return unexpected(too_many_unpack_targets_error(after, position));
    OBRIX_TRY(b.emit(Opcode::UnpackEx,
                     Operand::u8u8(static_cast<std::uint8_t>(before), static_cast<std::uint8_t>(after))));
  } else {
    if (items.size() > 255) return unexpected(too_many_unpack_targets_error(items.size(), position));
    OBRIX_TRY(b.emit(Opcode::UnpackSequence, Operand::u8(static_cast<std::uint8_t>(items.size()))));
  }
  // Targets are stored from left to right, so the unpack instruction must leave the first item on
  // top of the stack. A nested target unpacks that top item completely before the next one is
  // stored.
  for (const auto& item : items) OBRIX_TRY(store_item(b, ctx, item));
  return {};
}

}  // namespace obrix
