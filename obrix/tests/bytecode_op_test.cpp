// The opcode table and the instruction encoding derived from it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/bytecode/code.hpp"
#include "obrix/src/bytecode/disasm.hpp"
#include "obrix/src/bytecode/op.hpp"

namespace obrix {
namespace {

// A representative operand of each format (distinct field values, so that
// swapped fields show up in round trips).
Operand sample_operand(OperandFormat f) {
  // A format without a case here falls through to the empty operand, which the encoder then
  // rejects if the opcode needs one.
  switch (f) {
    case OperandFormat::None: return Operand::none();
    case OperandFormat::U8: return Operand::u8(3);
    // A negative value shows whether the sign survives the trip through an unsigned byte.
    case OperandFormat::I8: return Operand::i8(-5);
    // The two bytes differ, so a mix-up of byte order between encoder and decoder would show.
    case OperandFormat::U16: return Operand::u16(0x1234);
    case OperandFormat::Offset: return Operand::offset(0);
    case OperandFormat::U8U8: return Operand::u8u8(7, 2);
    case OperandFormat::U16U8: return Operand::u16u8(0x0102, 4);
    case OperandFormat::U16U16: return Operand::u16u16(0x0a0b, 0x0c0d);
    case OperandFormat::U16U8U8: return Operand::u16u8u8(300, 2, 3);
    case OperandFormat::CallKw: return Operand::call_kw(2, {5, 0x0506});
    case OperandFormat::CallAttrKw: return Operand::call_attr_kw(9, 1, {8});
  }
  return Operand::none();
}

TEST(BytecodeOp, TableIsConsistent) {
  // Adding an opcode means updating this count and the first invalid byte tested below.
  EXPECT_EQ(kOpcodeCount, 125u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kOpcodeCount; ++i) {
    const OpInfo& info = kOpTable[i];
    // The table is indexed by opcode byte, so an entry's position must equal its enumerator value.
    EXPECT_EQ(static_cast<std::size_t>(info.op), i);
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_EQ(opcode_from_byte(static_cast<std::uint8_t>(i)), info.op);
  }
  // 125 is the first byte past the table and 255 the largest possible byte.
  EXPECT_FALSE(opcode_from_byte(125).has_value());
  EXPECT_FALSE(opcode_from_byte(255).has_value());
  // The bytes the virtual machine relies on.
  EXPECT_EQ(static_cast<int>(Opcode::Pop), 0);
  EXPECT_EQ(static_cast<int>(Opcode::LoadGlobalCallable), 22);
  EXPECT_EQ(static_cast<int>(Opcode::CallFunctionExtended), 86);
  EXPECT_EQ(static_cast<int>(Opcode::Jump), 88);
  EXPECT_EQ(static_cast<int>(Opcode::ReturnValue), 101);
  EXPECT_EQ(static_cast<int>(Opcode::DeleteCell), 121);
  EXPECT_EQ(static_cast<int>(Opcode::DeleteLocalW), 122);
  std::set<Opcode> enders;
  for (const auto& info : kOpTable)
    if (info.ends_flow) enders.insert(info.op);
  // Comparing whole sets catches an opcode wrongly marked as ending the flow as well as one that
  // lost its mark.
  EXPECT_EQ(enders, (std::set<Opcode>{Opcode::Jump, Opcode::Raise, Opcode::Reraise, Opcode::ReturnValue,
                                      Opcode::RaiseImportError, Opcode::RaiseUnboundLocal, Opcode::AssertFailed,
                                   Opcode::RaiseFrom}));
}

TEST(BytecodeOp, EveryOpcodeEncodesDecodesAndDisassembles) {
  for (const auto& info : kOpTable) {
    Operand operand = sample_operand(info.format);
    // A wrong operand shape throws, so this also proves that the sample matches the format the
    // table gives.
    EXPECT_NO_THROW((void)stack_effect(info.op, operand)) << info.name;
    std::vector<std::uint8_t> bytes;
    encode_instruction(info.op, operand, bytes);
    ASSERT_EQ(bytes.size(), instruction_length(info.op, operand)) << info.name;
    auto decoded = decode_instruction(bytes, 0);
    ASSERT_TRUE(decoded.has_value()) << info.name;
    EXPECT_EQ(decoded->op, info.op);
    EXPECT_EQ(decoded->operand, operand) << info.name;
    EXPECT_EQ(decoded->length, bytes.size());
    // Cut short by one byte, the instruction does not decode.
    if (bytes.size() > 1) {
      // The full encoding is rebuilt afterwards because the disassembly below needs the complete
      // instruction. One-byte instructions are skipped, as cutting them would leave no bytes at
      // all.
      bytes.pop_back();
      EXPECT_FALSE(decode_instruction(bytes, 0).has_value()) << info.name;
      bytes.clear();
      encode_instruction(info.op, operand, bytes);
    }
    Code code;
    code.bytecode = bytes;
    DisasmOptions options;
    options.offsets = true;
    std::string listing = disassemble(code, options);
    EXPECT_NE(listing.find(std::string(info.name)), std::string::npos) << listing;
    // Both of the disassembler's error markers start with this character, so its absence means
    // that the bytes were understood.
    EXPECT_EQ(listing.find('<'), std::string::npos) << listing;
  }
}

TEST(BytecodeOp, OperandDependentStackEffects) {
  struct Case {
    // The effect is the number of values pushed minus the number popped.
    Opcode op;
    Operand operand;
    int effect;
  };
  // BuildDict 3 pops three keys and three values and pushes one dict, giving -5. UnpackEx 2 1 pops
  // one value and pushes 2 + 1 + 1, giving 3. CallFunction 3 pops the callable and three arguments
  // and pushes a result, giving -3, while the builtin calls have no callable on the stack. In
  // FormatValue the bit of value 4 takes one more value from the stack, and 16 does so in Assert
  // and AssertFailed.
  const Case cases[] = {
      {Opcode::BuildDict, Operand::u16(3), -5},
      {Opcode::BuildList, Operand::u16(0), 1},
      {Opcode::BuildTuple, Operand::u16(4), -3},
      {Opcode::MakeClosure, Operand::u16u8u8(1, 2, 3), -4},
      {Opcode::MakeFunction, Operand::u16u8(1, 2), -1},
      {Opcode::UnpackEx, Operand::u8u8(2, 1), 3},
      {Opcode::UnpackSequence, Operand::u8(0), -1},
      {Opcode::FormatValue, Operand::u8(4), -1},
      {Opcode::FormatValue, Operand::u8(12), -1},
      {Opcode::FormatValue, Operand::u8(3), 0},
      {Opcode::CallFunction, Operand::u8(3), -3},
      {Opcode::CallBuiltinFunction, Operand::u8u8(14, 1), 0},
      {Opcode::CallBuiltinType, Operand::u8u8(5, 0), 1},
      {Opcode::CallAttr, Operand::u16u8(9, 2), -2},
      {Opcode::CallFunctionKw, Operand::call_kw(1, {4, 5}), -3},
      {Opcode::CallAttrKw, Operand::call_attr_kw(9, 0, {}), 0},
      {Opcode::CallFunctionExtended, Operand::u8(0), -1},
      {Opcode::CallFunctionExtended, Operand::u8(1), -2},
      {Opcode::CallAttrExtended, Operand::u16u8(9, 1), -2},
      {Opcode::Assert, Operand::u8(0), -1},
      {Opcode::Assert, Operand::u8(16 + 2), -2},
      {Opcode::AssertFailed, Operand::u8(0), -2},
      {Opcode::AssertFailed, Operand::u8(16), -3},
      {Opcode::Dup2, Operand::none(), 2},
      {Opcode::StoreSubscr, Operand::none(), -3},
      {Opcode::ForIter, Operand::offset(0), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(stack_effect(c.op, c.operand), c.effect) << op_name(c.op);
  // Opcode, positional count, keyword count and two 2-byte name ids make 7 bytes.
  EXPECT_EQ(instruction_length(Opcode::CallFunctionKw, Operand::call_kw(0, {1, 2})), 7u);
  // Opcode, 2-byte attribute name and two counts make 5 bytes; the keyword count is written even
  // when it is zero.
  EXPECT_EQ(instruction_length(Opcode::CallAttrKw, Operand::call_attr_kw(1, 0, {})), 5u);
}

TEST(BytecodeOp, WrongOperandShapeIsInternal) {
  std::vector<std::uint8_t> out;
  try {
    // The value 1 would fit, but LoadConst takes a 16-bit operand and it is the shape that is
    // checked.
    encode_instruction(Opcode::LoadConst, Operand::u8(1), out);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "wrong operand shape for LoadConst");
  }
  // The stack effect calculation applies the same shape check, here to an opcode without an
  // operand.
  EXPECT_THROW((void)stack_effect(Opcode::Pop, Operand::u8(1)), InternalError);
}

TEST(BytecodeOp, DisassemblerReportsInvalidBytes) {
  Code code;
  code.bytecode = {static_cast<std::uint8_t>(Opcode::LoadNone), 200};
  EXPECT_EQ(disassemble(code), "LoadNone\n<invalid opcode 200 at 1>\n");
  // Only one of the two operand bytes is present. The reported offset is where the instruction
  // starts, not where the bytes run out.
  code.bytecode = {static_cast<std::uint8_t>(Opcode::LoadConst), 0};
  EXPECT_EQ(disassemble(code), "<truncated instruction at 0>\n");
}

}  // namespace
}  // namespace obrix
