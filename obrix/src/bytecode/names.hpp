#pragma once
// Loads, stores and deletes of prepared names, by their scope and slot, and
// stores into unpacking targets.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "obrix/src/bytecode/builder.hpp"
#include "obrix/src/compile/name_map.hpp"

namespace obrix {

// A prepared name as the compiler sees it: the identifier's text id, range,
// scope and slot (absent only if the prepare pass missed it).
struct NameRef {
  StringId name = 0;
  CodeRange position;
  NameScope scope = NameScope::Local;
  std::optional<NamespaceId> slot;
};

// Where a comprehension variable lives while its comprehension is compiled.
enum class CompVarState : std::uint8_t { CellUnbound, OnStack, CellBound, Inactive };
struct CompVarBinding {
  CompVarState state = CompVarState::Inactive;
  std::uint16_t frame_slot = 0;
};

struct NameContext {
  // Module code: names of scope Local live in the module namespace.
  bool module_level = false;
  // One entry per comprehension slot.
  const std::vector<CompVarBinding>* comp_var_slots = nullptr;
  // The text of a name (for the read-only module attribute check).
  std::function<std::string(StringId)> name_text;
};

CompileResult<void> emit_load_local(CodeBuilder& b, std::uint16_t slot);
CompileResult<void> compile_load_name(CodeBuilder& b, const NameContext& ctx, const NameRef& n);
CompileResult<void> compile_store_name(CodeBuilder& b, const NameContext& ctx, const NameRef& n);
// Stores None into the name bound by an except clause, then deletes it.
CompileResult<void> clear_exception_name(CodeBuilder& b, const NameContext& ctx, const NameRef* n);
// NotImplementedError for a store to a read-only module attribute.
CompileResult<void> check_read_only_module_attribute(const NameContext& ctx, const NameRef& n);

// An unpacking target: a name, a starred name, or a nested tuple of targets.
struct UnpackItem {
  enum class Kind : std::uint8_t { Name, Starred, Nested };
  Kind kind = Kind::Name;
  NameRef name;                  // Name, Starred
  std::vector<UnpackItem> items;  // Nested
  CodeRange position;            // Nested
};

// Unpacks the value on top of the stack into `items` (UnpackSequence, or
// UnpackEx around the first starred item) and stores every item in order.
CompileResult<void> compile_unpack(CodeBuilder& b, const NameContext& ctx, const std::vector<UnpackItem>& items,
                                   CodeRange position);

}  // namespace obrix
