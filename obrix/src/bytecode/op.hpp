#pragma once
// Opcodes, operand formats and operands of the bytecode. Everything here is
// derived from the one table in op.def.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

// Operand layouts after the opcode byte (multi-byte fields little-endian).
enum class OperandFormat : std::uint8_t {
  None = 0,      // -
  U8 = 1,        // u8
  I8 = 2,        // i8
  U16 = 3,       // u16
  Offset = 4,    // i16 jump distance from the end of the instruction
  U8U8 = 5,      // u8 a, u8 b
  U16U8 = 6,     // u16 a, u8 b
  U16U16 = 7,    // u16 a, u16 b
  U16U8U8 = 8,   // u16 a, u8 b, u8 c
  CallKw = 9,    // u8 pos_count, u8 k, k x u16 keyword-name ids
  CallAttrKw = 10,  // u16 attr_name_id, u8 pos_count, u8 k, k x u16 ids
};
inline constexpr std::size_t kOperandFormatCount = 11;

std::string_view operand_format_name(OperandFormat f) noexcept;

enum class Opcode : std::uint8_t {
#define OBRIX_OP(byte, name, format, effect, delta, ends) name = byte,
#include "obrix/src/bytecode/op.def"
#undef OBRIX_OP
};

inline constexpr std::size_t kOpcodeCount = 0
#define OBRIX_OP(byte, name, format, effect, delta, ends) +1
#include "obrix/src/bytecode/op.def"
#undef OBRIX_OP
    ;

// How an opcode's stack effect follows from its operand. n is the single
// operand, a/b/c the fields of the multi-field formats.
enum class StackEffectKind : std::uint8_t {
  Fixed,             // the table's fixed value
  OneMinusN,         // 1 - n
  OneMinus2N,        // 1 - 2n
  NegN,              // -n
  NMinus1,           // n - 1
  APlusB,            // a + b
  OneMinusB,         // 1 - b
  NegB,              // -b
  OneMinusBPlusC,    // 1 - (b + c)
  CallKw,            // -(pos_count + k)
  CallExtended,      // -1, or -2 when bit 0 of n is set
  CallAttrExtended,  // -1, or -2 when bit 0 of b is set
  FormatValue,       // 0, or -1 when bit 2 of n is set
  Assert,            // -1, or -2 when bit 4 of n is set
  AssertFailed,      // -2, or -3 when bit 4 of n is set
};

struct OpInfo {
  Opcode op;
  std::string_view name;
  OperandFormat format;
  StackEffectKind effect;
  std::int8_t fixed_effect;
  bool ends_flow;  // the next instruction is reachable only as a jump target
};

inline constexpr std::array<OpInfo, kOpcodeCount> kOpTable = {{
#define OBRIX_OP(byte, name, format, effect, delta, ends) \
  {Opcode::name, #name, OperandFormat::format, StackEffectKind::effect, delta, ends},
#include "obrix/src/bytecode/op.def"
#undef OBRIX_OP
}};

// The table is indexed by byte value; this keeps op.def honest.
consteval bool op_table_is_dense() {
  for (std::size_t i = 0; i < kOpTable.size(); ++i)
    if (static_cast<std::size_t>(kOpTable[i].op) != i) return false;
  return true;
}
static_assert(op_table_is_dense(), "op.def must list opcodes by byte value without gaps");

constexpr const OpInfo& op_info(Opcode op) noexcept { return kOpTable[static_cast<std::uint8_t>(op)]; }
constexpr std::string_view op_name(Opcode op) noexcept { return op_info(op).name; }
constexpr bool ends_flow(Opcode op) noexcept { return op_info(op).ends_flow; }
// Absent for a byte that names no opcode.
constexpr std::optional<Opcode> opcode_from_byte(std::uint8_t b) noexcept {
  if (b >= kOpcodeCount) return std::nullopt;
  return static_cast<Opcode>(b);
}

// The operand handed to the builder with an opcode; `format` says which
// fields are meaningful. Build it with the named constructors.
struct Operand {
  OperandFormat format = OperandFormat::None;
  std::int32_t a = 0;  // the single operand (U8, I8, U16, Offset), or field a / pos_count
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  std::uint16_t attr_name_id = 0;           // CallAttrKw
  std::vector<std::uint16_t> kwname_ids;    // CallKw, CallAttrKw

  static Operand none() { return {}; }
  static Operand u8(std::uint8_t v) { return make(OperandFormat::U8, v); }
  static Operand i8(std::int8_t v) { return make(OperandFormat::I8, v); }
  static Operand u16(std::uint16_t v) { return make(OperandFormat::U16, v); }
  static Operand offset(std::int16_t v) { return make(OperandFormat::Offset, v); }
  static Operand u8u8(std::uint8_t a, std::uint8_t b) { return make(OperandFormat::U8U8, a, b); }
  static Operand u16u8(std::uint16_t a, std::uint8_t b) { return make(OperandFormat::U16U8, a, b); }
  static Operand u16u16(std::uint16_t a, std::uint16_t b) { return make(OperandFormat::U16U16, a, b); }
  static Operand u16u8u8(std::uint16_t a, std::uint8_t b, std::uint8_t c) {
    return make(OperandFormat::U16U8U8, a, b, c);
  }
  // The keyword count is checked (at most 255) when the instruction is emitted.
  static Operand call_kw(std::uint8_t pos_count, std::vector<std::uint16_t> kwname_ids) {
    Operand o = make(OperandFormat::CallKw, pos_count);
    o.kwname_ids = std::move(kwname_ids);
    return o;
  }
  static Operand call_attr_kw(std::uint16_t attr_name_id, std::uint8_t pos_count,
                              std::vector<std::uint16_t> kwname_ids) {
    Operand o = make(OperandFormat::CallAttrKw, pos_count);
    o.attr_name_id = attr_name_id;
    o.kwname_ids = std::move(kwname_ids);
    return o;
  }

  friend bool operator==(const Operand&, const Operand&) = default;

 private:
  static Operand make(OperandFormat f, std::int32_t a, std::uint32_t b = 0, std::uint32_t c = 0) {
    Operand o;
    o.format = f;
    o.a = a;
    o.b = b;
    o.c = c;
    return o;
  }
};

// The change of the value-stack depth when `op` with `operand` falls through.
// An operand of another format than the opcode's is an internal error.
std::int32_t stack_effect(Opcode op, const Operand& operand);

// Length in bytes of the encoded instruction.
std::size_t instruction_length(Opcode op, const Operand& operand);

// Appends opcode and operand bytes. The operand must have the opcode's format
// and at most 255 keyword ids (the builder checks both before).
void encode_instruction(Opcode op, const Operand& operand, std::vector<std::uint8_t>& out);

struct DecodedInstruction {
  Opcode op;
  Operand operand;
  std::uint32_t offset;  // of the opcode byte
  std::uint32_t length;
};

// Decodes the instruction at `offset`; absent for an invalid opcode byte or
// an instruction cut short by the end of the bytecode.
std::optional<DecodedInstruction> decode_instruction(std::span<const std::uint8_t> code,
                                                     std::size_t offset);

}  // namespace obrix
