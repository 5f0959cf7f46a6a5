#pragma once
// Where a str append may grow its left operand in place: the variable the
// next instruction stores the result into.
#include <cstddef>
#include <cstdint>

#include "obrix/src/bytecode/op.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// The variable the instruction at `at` stores into when it is a plain
// local or global store, else null (a str append may then grow the
// variable's own str in place).
inline Value* plain_store_target(VM& vm, const std::uint8_t* bc, std::size_t bc_len, std::size_t at,
                                 std::size_t base) {
  std::size_t slot;
  switch (at < bc_len ? static_cast<Opcode>(bc[at]) : Opcode::Nop) {
    case Opcode::StoreLocal:
      if (at + 1 >= bc_len) return nullptr;
      slot = base + bc[at + 1];
      return slot < vm.stack.size() ? &vm.stack[slot] : nullptr;
    case Opcode::StoreLocalW:
      if (at + 2 >= bc_len) return nullptr;
      slot = base + static_cast<std::uint16_t>(bc[at + 1] | (bc[at + 2] << 8));
      return slot < vm.stack.size() ? &vm.stack[slot] : nullptr;
    case Opcode::StoreGlobal:
      if (at + 2 >= bc_len) return nullptr;
      slot = static_cast<std::uint16_t>(bc[at + 1] | (bc[at + 2] << 8));
      return slot < vm.globals.size() ? &vm.globals[slot] : nullptr;
    default: return nullptr;
  }
}

}  // namespace obrix
