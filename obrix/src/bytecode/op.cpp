/*
 * Works out how far an opcode moves the value stack, how many bytes its instruction takes, and how
 * the instruction is written to and read back from bytecode. The opcode's row in the table drives
 * all of this: it names the operand format and the stack effect rule, and the operand only fills
 * in the numbers. Encoding and decoding are mirror images, so a change to the field order or width
 * of a format has to be made in both, and in the shared length function.
 */
#include "obrix/src/bytecode/op.hpp"

#include <fmt/format.h>

#include "obrix-types/src/internal_error.hpp"

namespace obrix {

std::string_view operand_format_name(OperandFormat f) noexcept {
  // Indexed by the enum's numeric value, so the order here must follow the enum.
  static constexpr std::string_view kNames[kOperandFormatCount] = {
      "None", "U8", "I8", "U16", "Offset", "U8U8", "U16U8", "U16U16", "U16U8U8", "CallKw", "CallAttrKw"};
  auto i = static_cast<std::size_t>(f);
  return i < kOperandFormatCount ? kNames[i] : std::string_view("?");
}

std::int32_t stack_effect(Opcode op, const Operand& operand) {
  const OpInfo& info = op_info(op);
  // Checked before any field is read: fields that a format does not use stay 0, so a mismatched
  // operand would give a plausible but wrong depth.
  if (operand.format != info.format)
    throw InternalError(fmt::format(
        "Opcode::stack_effect: opcode {} paired with wrong operand variant {} (or missing arm)", info.name,
        operand_format_name(operand.format)));
  // n and a are the same field under two names, matching the formulas listed with the effect
  // kinds. The arithmetic is 64-bit and narrowed only at the end.
  const std::int64_t n = operand.a;
  const std::int64_t a = operand.a;
  const std::int64_t b = operand.b;
  const std::int64_t c = operand.c;
  switch (info.effect) {
    case StackEffectKind::Fixed: return info.fixed_effect;
    case StackEffectKind::OneMinusN: return static_cast<std::int32_t>(1 - n);
    case StackEffectKind::OneMinus2N: return static_cast<std::int32_t>(1 - 2 * n);
    case StackEffectKind::NegN: return static_cast<std::int32_t>(-n);
    case StackEffectKind::NMinus1: return static_cast<std::int32_t>(n - 1);
    case StackEffectKind::APlusB: return static_cast<std::int32_t>(a + b);
    case StackEffectKind::OneMinusB: return static_cast<std::int32_t>(1 - b);
    case StackEffectKind::NegB: return static_cast<std::int32_t>(-b);
    case StackEffectKind::OneMinusBPlusC: return static_cast<std::int32_t>(1 - (b + c));
    // The keyword count comes from the id list, not from a field: 2 positional arguments and 3
    // keyword ids give -5.
    case StackEffectKind::CallKw:
      return -static_cast<std::int32_t>(operand.a + static_cast<std::int64_t>(operand.kwname_ids.size()));
    case StackEffectKind::CallExtended: return (n & 1) ? -2 : -1;
    case StackEffectKind::CallAttrExtended: return (b & 1) ? -2 : -1;
    case StackEffectKind::FormatValue: return (n & 4) ? -1 : 0;
    case StackEffectKind::Assert: return (n & 16) ? -2 : -1;
    case StackEffectKind::AssertFailed: return (n & 16) ? -3 : -2;
  }
  throw InternalError("Opcode::stack_effect: unknown effect kind");
}

// Lengths include the opcode byte. The keyword count matters only to the last two formats: CallKw
// with 2 ids takes 3 + 4 = 7 bytes.
static std::size_t format_length(OperandFormat f, std::size_t kw_count) {
  switch (f) {
    case OperandFormat::None: return 1;
    case OperandFormat::U8:
    case OperandFormat::I8: return 2;
    case OperandFormat::U16:
    case OperandFormat::Offset:
    case OperandFormat::U8U8: return 3;
    case OperandFormat::U16U8: return 4;
    case OperandFormat::U16U16:
    case OperandFormat::U16U8U8: return 5;
    case OperandFormat::CallKw: return 3 + 2 * kw_count;
    case OperandFormat::CallAttrKw: return 5 + 2 * kw_count;
  }
  throw InternalError("instruction_length: unknown operand format");
}

std::size_t instruction_length(Opcode op, const Operand& operand) {
  return format_length(op_info(op).format, operand.kwname_ids.size());
}

namespace {
void put_u8(std::vector<std::uint8_t>& out, std::uint32_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}
// The caller must have checked that both bytes lie inside the span.
std::uint16_t get_u16(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}
}  // namespace

void encode_instruction(Opcode op, const Operand& operand, std::vector<std::uint8_t>& out) {
  const OpInfo& info = op_info(op);
  // Both checks come before the first byte is appended, so a format mismatch throws with the
  // output unchanged.
  if (operand.format != info.format)
    throw InternalError(fmt::format("wrong operand shape for {}", info.name));
  // The count is stored in one byte, so 256 ids would be written as 0 and the ids after it would
  // be decoded as instructions.
  invariant(operand.kwname_ids.size() <= 255, "encode_instruction: more than 255 keyword ids");
  out.push_back(static_cast<std::uint8_t>(op));
  // Negative operands wrap to two's complement here and keep their low bytes: a jump of -3 is
  // written as FD FF, which decoding turns back into -3.
  const auto a = static_cast<std::uint32_t>(operand.a);
  switch (info.format) {
    case OperandFormat::None: break;
    case OperandFormat::U8:
    case OperandFormat::I8: put_u8(out, a); break;
    case OperandFormat::U16:
    case OperandFormat::Offset: put_u16(out, a); break;
    case OperandFormat::U8U8: put_u8(out, a); put_u8(out, operand.b); break;
    case OperandFormat::U16U8: put_u16(out, a); put_u8(out, operand.b); break;
    case OperandFormat::U16U16: put_u16(out, a); put_u16(out, operand.b); break;
    case OperandFormat::U16U8U8:
      put_u16(out, a);
      put_u8(out, operand.b);
      put_u8(out, operand.c);
      break;
    case OperandFormat::CallKw:
      put_u8(out, a);
      put_u8(out, static_cast<std::uint32_t>(operand.kwname_ids.size()));
      for (std::uint16_t id : operand.kwname_ids) put_u16(out, id);
      break;
    case OperandFormat::CallAttrKw:
      put_u16(out, operand.attr_name_id);
      put_u8(out, a);
      put_u8(out, static_cast<std::uint32_t>(operand.kwname_ids.size()));
      for (std::uint16_t id : operand.kwname_ids) put_u16(out, id);
      break;
  }
}

std::optional<DecodedInstruction> decode_instruction(std::span<const std::uint8_t> code, std::size_t offset) {
  if (offset >= code.size()) return std::nullopt;
  auto op = opcode_from_byte(code[offset]);
  if (!op) return std::nullopt;
  const OperandFormat f = op_info(*op).format;
  // The length with no keyword ids covers all fixed fields, including the keyword count byte, so
  // that count can be read after this one bounds check.
  std::size_t fixed = format_length(f, 0);
  if (offset + fixed > code.size()) return std::nullopt;
  const std::size_t p = offset + 1;
  Operand o;
  switch (f) {
    case OperandFormat::None: break;
    case OperandFormat::U8: o = Operand::u8(code[p]); break;
    case OperandFormat::I8: o = Operand::i8(static_cast<std::int8_t>(code[p])); break;
    case OperandFormat::U16: o = Operand::u16(get_u16(code, p)); break;
    case OperandFormat::Offset: o = Operand::offset(static_cast<std::int16_t>(get_u16(code, p))); break;
    case OperandFormat::U8U8: o = Operand::u8u8(code[p], code[p + 1]); break;
    case OperandFormat::U16U8: o = Operand::u16u8(get_u16(code, p), code[p + 2]); break;
    case OperandFormat::U16U16: o = Operand::u16u16(get_u16(code, p), get_u16(code, p + 2)); break;
    case OperandFormat::U16U8U8: o = Operand::u16u8u8(get_u16(code, p), code[p + 2], code[p + 3]); break;
    case OperandFormat::CallKw:
    case OperandFormat::CallAttrKw: {
      const bool attr = f == OperandFormat::CallAttrKw;
      // q is the position of the positional count, which the attribute id pushes back by two
      // bytes. For CallAttrKw at offset 10, p is 11, q is 13, the keyword count is at 14 and the
      // ids start at 15.
      const std::size_t q = attr ? p + 2 : p;
      const std::size_t k = code[q + 1];
      // A second bounds check, since the ids' extent is known only once k has been read.
      if (offset + format_length(f, k) > code.size()) return std::nullopt;
      std::vector<std::uint16_t> ids;
      ids.reserve(k);
      for (std::size_t i = 0; i < k; ++i) ids.push_back(get_u16(code, q + 2 + 2 * i));
      o = attr ? Operand::call_attr_kw(get_u16(code, p), code[q], std::move(ids))
               : Operand::call_kw(code[q], std::move(ids));
      // The reported length must include the ids, so that offset plus length lands on the next
      // opcode.
      fixed = format_length(f, k);
      break;
    }
  }
  return DecodedInstruction{*op, std::move(o), static_cast<std::uint32_t>(offset),
                            static_cast<std::uint32_t>(fixed)};
}

}  // namespace obrix
