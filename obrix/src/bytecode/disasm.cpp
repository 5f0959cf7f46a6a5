/*
 * Turns a code object into a text listing. The bytes are decoded in full first, because a forward
 * jump can only be printed as a label once the later targets are known. In label mode, jump
 * targets and exception handlers are then gathered and numbered, after which each instruction is
 * printed through operand_text, followed by any undecodable tail and the exception table. Names
 * come from the options' callback where it knows them, and otherwise ids appear as numbers.
 */
#include "obrix/src/bytecode/disasm.hpp"

#include <fmt/format.h>

#include <map>

#include "obrix-types/src/builtin_function.hpp"
#include "obrix/src/bytecode/op.hpp"

namespace obrix {

namespace {

// Indexed by the operand of LoadModule, so the order is part of the bytecode format: 12 prints as
// collections, while 13 is past the end and prints as invalid.
constexpr std::string_view kModuleNames[] = {"sys",  "typing", "asyncio",  "pathlib",     "os",
                                             "math", "json",   "re",       "datetime",    "unicodedata",
                                             "itertools", "dataclasses", "collections"};

// Builtin-type call table order.
constexpr std::string_view kCallableTypeNames[] = {"bool", "int",   "float", "str",  "bytes",
                                                   "list", "tuple", "dict",  "set",  "frozenset",
                                                   "range", "slice", "iter", "Path"};

// Falls back to the number when there is no callback or the callback has no text for the id, so id
// 17 prints as $17.
std::string string_name(StringId id, const DisasmOptions& o) {
  if (o.string_text) {
    if (auto t = o.string_text(id)) return *t;
  }
  return fmt::format("${}", id);
}

// Name id 0 marks a slot without a name. The empty result makes with_note leave out the
// parentheses.
std::string slot_name(const Code& code, std::uint32_t slot, const DisasmOptions& o) {
  if (slot < code.slot_names.size() && code.slot_names[slot] != 0) return string_name(code.slot_names[slot], o);
  return {};
}

// Takes names from the options rather than from the code object, so a listing made without
// global_names shows bare slot numbers.
std::string global_name(std::uint32_t slot, const DisasmOptions& o) {
  if (slot < o.global_names.size() && o.global_names[slot] != 0) return string_name(o.global_names[slot], o);
  return {};
}

std::string with_note(std::string base, const std::string& note) {
  if (note.empty()) return base;
  return base + " (" + note + ")";
}

std::string kw_list(const std::vector<std::uint16_t>& ids, const DisasmOptions& o) {
  std::string s = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) s += ", ";
    s += string_name(ids[i], o);
  }
  return s + "]";
}

// Works in two stages: opcodes whose operand refers to a name, constant or table entry are handled
// first, and the rest are printed by operand format alone. A new opcode therefore lists correctly
// without a case here, just without a note. An empty result means there is nothing to print after
// the opcode name.
std::string operand_text(const Code& code, const DecodedInstruction& in, const DisasmOptions& o,
                         const std::map<std::uint32_t, std::size_t>& labels) {
  const Operand& x = in.operand;
  // The unsigned copy serves slots, ids and counts. Signed formats such as I8 and Offset must read
  // x.a itself, or negative values would print as huge numbers.
  const auto a = static_cast<std::uint32_t>(x.a);
  switch (in.op) {
    case Opcode::LoadLocal0:
    case Opcode::LoadLocal1:
    case Opcode::LoadLocal2:
    case Opcode::LoadLocal3: {
      // The slot is encoded in the opcode itself: LoadLocal2 minus LoadLocal0 gives 2. This needs
      // the four opcodes to stay consecutive and in order.
      std::string n = slot_name(code, static_cast<std::uint32_t>(in.op) - static_cast<std::uint32_t>(Opcode::LoadLocal0), o);
      return n.empty() ? n : "(" + n + ")";
    }
    case Opcode::LoadLocal:
    case Opcode::LoadLocalW:
    case Opcode::StoreLocal:
    case Opcode::StoreLocalW:
    case Opcode::DeleteLocal:
    case Opcode::DeleteLocalW:
    case Opcode::LoadCell:
    case Opcode::StoreCell:
    case Opcode::DeleteCell: return with_note(std::to_string(a), slot_name(code, a, o));
    case Opcode::LoadGlobal:
    case Opcode::StoreGlobal:
    case Opcode::DeleteGlobal: return with_note(std::to_string(a), global_name(a, o));
    case Opcode::LoadGlobalCallable:
      // Here the name id is the second operand, whereas CallAttr below carries it in the first.
      return fmt::format("{} {} ({})", a, x.b, string_name(x.b, o));
    case Opcode::LoadConst:
    case Opcode::RaiseImportError: {
      // The index is checked so that a damaged code object can still be listed.
      std::string note = a < code.constants.size() ? describe_constant(code.constants[a], o) : "out of range";
      return with_note(std::to_string(a), note);
    }
    case Opcode::LoadAttr:
    case Opcode::LoadAttrTest:
    case Opcode::LoadAttrImport:
    case Opcode::StoreAttr:
    case Opcode::RaiseUnboundLocal: return with_note(std::to_string(a), string_name(a, o));
    case Opcode::DictMerge:
    case Opcode::MethodDictMerge:
      // 65535 stands for no name here, so only the number is printed.
      return with_note(std::to_string(a), a == 65535 ? std::string() : string_name(a, o));
    case Opcode::CallAttr:
    case Opcode::CallAttrExtended: return fmt::format("{} {} ({})", a, x.b, string_name(a, o));
    case Opcode::CallBuiltinFunction:
      return fmt::format("{} {}{}", a, x.b,
                         is_builtin_function_number(a)
                             ? fmt::format(" ({})", builtin_function_name(static_cast<BuiltinFunction>(a)))
                             : std::string());
    case Opcode::CallBuiltinType:
      // The bound must equal the length of kCallableTypeNames; change both together when adding a
      // type.
      return fmt::format("{} {}{}", a, x.b, a < 14 ? fmt::format(" ({})", kCallableTypeNames[a]) : std::string());
    case Opcode::CallFunctionKw: return fmt::format("{} {}", a, kw_list(x.kwname_ids, o));
    case Opcode::CallAttrKw:
      return fmt::format("{} {} {} ({})", x.attr_name_id, a, kw_list(x.kwname_ids, o), string_name(x.attr_name_id, o));
    case Opcode::LoadModule:
      return with_note(std::to_string(a), a < std::size(kModuleNames) ? std::string(kModuleNames[a]) : "invalid");
    default: break;
  }
  switch (x.format) {
    case OperandFormat::None: return {};
    case OperandFormat::U8:
    case OperandFormat::I8:
    case OperandFormat::U16: return std::to_string(x.a);
    case OperandFormat::Offset: {
      // Jumps are relative to the end of the instruction: at offset 10 with length 3, an operand
      // of -13 leads to 0.
      const std::int64_t target = static_cast<std::int64_t>(in.offset) + in.length + x.a;
      if (o.offsets) return fmt::format("{} (to {})", x.a, target);
      auto it = labels.find(static_cast<std::uint32_t>(target));
      // disassemble enters each decoded jump target under this same cast, so its own calls find
      // the label here.
      return it == labels.end() ? fmt::format("<bad target {}>", target) : fmt::format("L{}", it->second);
    }
    case OperandFormat::U8U8:
    case OperandFormat::U16U8:
    case OperandFormat::U16U16: return fmt::format("{} {}", a, x.b);
    case OperandFormat::U16U8U8: return fmt::format("{} {} {}", a, x.b, x.c);
    case OperandFormat::CallKw:
    case OperandFormat::CallAttrKw: break;  // handled above
  }
  return {};
}

}  // namespace

std::string describe_constant(const Value& v, const DisasmOptions& o) {
  switch (v.tag) {
    case ValueTag::None: return "None";
    case ValueTag::Ellipsis: return "Ellipsis";
    case ValueTag::Bool: return v.as_bool() ? "True" : "False";
    case ValueTag::Int: return std::to_string(v.i);
    case ValueTag::Float: return fmt::format("{}", v.f);
    case ValueTag::InternString: return fmt::format("str {}", string_name(v.string_id(), o));
    case ValueTag::InternBytes: return fmt::format("bytes ${}", v.bytes_id());
    case ValueTag::InternLongInt: return fmt::format("long int ${}", v.long_int_id());
    case ValueTag::DefFunction: return fmt::format("function {}", v.function_id());
    case ValueTag::Ref: return fmt::format("ref {}", v.heap_id());
    case ValueTag::Builtin:
      switch (v.builtins_kind()) {
        case BuiltinsKind::Function:
          // The number is checked before the cast, and an unknown one falls through to "builtin
          // ?".
          if (is_builtin_function_number(v.builtin_function_number()))
            return std::string(builtin_function_name(static_cast<BuiltinFunction>(v.builtin_function_number())));
          break;
        case BuiltinsKind::ExcType:
          if (static_cast<int>(v.builtin_exc_type()) < kExcTypeCount) return std::string(exc_type_name(v.builtin_exc_type()));
          break;
        case BuiltinsKind::Type: return fmt::format("type {}", v.builtin_type_number());
      }
      return "builtin ?";
    default: return fmt::format("value tag {}", static_cast<int>(v.tag));
  }
}

std::string disassemble(const Code& code, const DisasmOptions& o) {
  std::span<const std::uint8_t> bytes = code.instructions();
  std::vector<DecodedInstruction> instrs;
  std::string tail;
  for (std::size_t at = 0; at < bytes.size();) {
    auto in = decode_instruction(bytes, at);
    // Instructions vary in length, so after a failure there is no way to tell where the next one
    // starts and decoding stops. What was decoded so far is still listed.
    if (!in) {
      // A byte that is a known opcode can only have failed for want of operand bytes, hence the
      // second message.
      tail = bytes[at] >= kOpcodeCount ? fmt::format("<invalid opcode {} at {}>\n", bytes[at], at)
                                       : fmt::format("<truncated instruction at {}>\n", at);
      break;
    }
    at += in->length;
    instrs.push_back(std::move(*in));
  }
  // The map merges duplicate targets and sorts by offset. Targets 40, 8 and 8 become L0 at 8 and
  // L1 at 40; the zeros stored first are placeholders until the numbering loop runs.
  std::map<std::uint32_t, std::size_t> labels;
  if (!o.offsets) {
    for (const auto& in : instrs)
      if (in.operand.format == OperandFormat::Offset)
        labels.emplace(static_cast<std::uint32_t>(static_cast<std::int64_t>(in.offset) + in.length + in.operand.a), 0);
    for (const auto& e : code.exception_table) labels.emplace(e.handler, 0);
    std::size_t n = 0;
    for (auto& [off, id] : labels) id = n++;
  }
  std::string out;
  // Prints a label line only when the offset is a target. A target inside an instruction gets a
  // number but no line of its own.
  auto put_label = [&](std::uint32_t off) {
    if (auto it = labels.find(off); it != labels.end()) out += fmt::format("L{}:\n", it->second);
  };
  for (const auto& in : instrs) {
    if (o.offsets) {
      out += fmt::format("{:5} ", in.offset);
    } else {
      put_label(in.offset);
    }
    std::string operand = operand_text(code, in, o, labels);
    out += op_name(in.op);
    if (!operand.empty()) {
      if (operand.front() != ' ') out += ' ';
      out += operand;
    }
    out += '\n';
  }
  // A jump may lead just past the last instruction, an offset that the loop above does not visit.
  if (!o.offsets) put_label(static_cast<std::uint32_t>(bytes.size()));
  out += tail;
  if (o.tables && !code.exception_table.empty()) {
    out += "exception table:\n";
    for (const auto& e : code.exception_table) {
      // Only the handler is shown as a label; the start and end of the range are printed as
      // offsets in both modes.
      auto where = [&](std::uint32_t off) {
        if (o.offsets) return std::to_string(off);
        auto it = labels.find(off);
        return it == labels.end() ? std::to_string(off) : fmt::format("L{}", it->second);
      };
      out += fmt::format("  {}..{} -> {} depth {} exc {}{}\n", e.start, e.end, where(e.handler), e.stack_depth,
                         e.exception_depth, e.cleanup ? " cleanup" : "");
    }
  }
  return out;
}

}  // namespace obrix
