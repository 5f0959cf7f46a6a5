#pragma once
// The per-scope state of the prepare pass and the name resolution it drives:
// comprehension scopes, function scopes with their cell and free slots, the
// resolver, the global / nonlocal checks and the closure layout of a
// prepared function. The walk over the syntax tree builds on these.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "obrix-types/src/result.hpp"
#include "obrix/src/compile/name_map.hpp"
#include "obrix/src/compile/prepare_error.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

using NameSet = absl::flat_hash_set<StringId>;
using SlotMap = absl::flat_hash_map<StringId, NamespaceId>;

// Hash-set iteration order is not stable across processes; slots handed out
// while walking a set follow the name ids instead, so listings stay the same
// from run to run.
inline std::vector<StringId> sorted_names(const NameSet& s) {
  std::vector<StringId> v(s.begin(), s.end());
  std::sort(v.begin(), v.end());
  return v;
}

// What the pass needs to know about the program's strings and builtins.
struct PrepareEnv {
  // The text of a name (for messages and the builtin lookup).
  std::function<std::string(StringId)> name_text;
  // The builtin a name denotes (function, type, exception type), or absent.
  std::function<std::optional<Value>(std::string_view)> builtin_from_str;
};

// The variables of one comprehension being prepared, in binding order.
class CompScope {
 public:
  struct Entry {
    StringId name;
    std::uint16_t slot;
    bool captured;
  };
  Entry* find(StringId name);
  void add(StringId name, std::uint16_t slot);
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  // The slots of the captured variables, in binding order.
  std::vector<std::uint16_t> captured_slots() const;

 private:
  std::vector<Entry> entries_;
  absl::flat_hash_map<StringId, std::size_t> index_;
};

struct FunctionScope {
  NameMap names;
  NameSet declared_globals;
  NameSet assigned;           // the names the body binds: locals unless global
  NameSet enclosing_visible;  // what nested scopes see in the enclosing ones
  SlotMap free_slots;         // captured from an enclosing scope
  SlotMap cell_slots;         // own names held in cells
};

struct ResolvedName {
  NameScope scope;
  NamespaceId slot;
  friend bool operator==(const ResolvedName&, const ResolvedName&) = default;
};

class Preparer {
 public:
  // The module's preparer. `global_names` holds the input names already.
  // `module_bound`: every name the module binds anywhere (its own bindings,
  // the input names and names bound through `global` in functions); a
  // module-level read of a builtin name that the module never binds is the
  // builtin itself, decided for the whole module rather than in source order.
  Preparer(const PrepareEnv& env, NameMap& global_names, NameSet module_bound);

  std::vector<CompScope> comp_scopes;
  const PrepareEnv* env;
  NameMap* global_names;
  NameSet bound_names;
  NameSet read_names;
  NameSet class_assigned;
  std::optional<FunctionScope> function_scope;
  std::uint16_t comp_slot_counter = 0;
  bool is_class_body = false;
  NameSet module_bound;  // module preparer only

  bool is_module() const noexcept { return !function_scope.has_value(); }

  // Resolves a read (is_load) or a store of `name`.
  Result<ResolvedName, ParseError> resolve_name(StringId name, CodeRange position, bool is_load);
  // A read: at module level a builtin name the module never binds is the
  // builtin's value; everything else resolves as a read.
  Result<std::variant<ResolvedName, Value>, ParseError> resolve_name_or_builtin(StringId name, CodeRange position);

  // The comprehension slot of a target variable in the innermost scope.
  Result<std::uint16_t, ParseError> alloc_comp_var_slot(StringId name, CodeRange position);

  // Checks of the `global` / `nonlocal` statements against what the scope
  // has bound and read so far; `position` is the statement's range.
  Result<void, ParseError> check_global(const std::vector<StringId>& names, CodeRange position) const;
  Result<void, ParseError> check_nonlocal(const std::vector<StringId>& names, CodeRange position) const;

  // The names a scope nested here may capture.
  NameSet enclosing_visible_names() const;

  std::string text(StringId id) const { return env->name_text(id); }

  // A preparer with no tables of its own yet (new_function fills them).
  Preparer(const PrepareEnv& env, NameMap& global_names) : env(&env), global_names(&global_names) {}
};

// The preparer of a function, lambda or class body nested in `parent`:
// parameters in slots 0..n-1, then the captured locals as cells, then the
// nonlocal and free names. `free` are the body's implicitly free names that
// the enclosing scopes offer.
Result<Preparer, ParseError> new_function(const Preparer& parent, const std::vector<StringId>& params,
                                          CodeRange position, NameSet assigned, NameSet declared_globals,
                                          const NameSet& declared_nonlocals, const NameSet& free,
                                          NameSet enclosing_visible, const NameSet& captured);

struct FreeVarSource {
  bool from_comprehension;
  std::uint16_t slot;
  friend bool operator==(const FreeVarSource&, const FreeVarSource&) = default;
};

struct ClosureLayout {
  std::vector<NamespaceId> free_var_slots;  // ascending
  std::vector<FreeVarSource> free_var_sources;
  std::vector<NamespaceId> cell_var_slots;  // ascending
  std::vector<std::optional<std::uint16_t>> cell_var_params;  // parameter filling the cell
};

// Binds the child's free variables to cells of the enclosing scope (making
// enclosing locals into cells, or passing them through as free variables of
// their own) and writes down the child's closure layout.
Result<ClosureLayout, ParseError> resolve_closure(Preparer& parent, SlotMap child_free, SlotMap child_cells,
                                                  const std::vector<StringId>& params, CodeRange position);

}  // namespace obrix
