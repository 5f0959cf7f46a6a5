/*
 * Assigns each name a scope and slot while a body is prepared, and wires nested functions to the
 * variables they capture. The search goes from comprehension targets outward to function bindings,
 * enclosing functions and finally the globals table, which parent and child preparers share. A
 * nested function starts in new_function, which lays out its slots from a prior scan; resolving
 * its body can add further free variables. resolve_closure therefore comes after the child's body,
 * and may turn the parent's own variables into cells or pass-through free variables.
 */
#include "obrix/src/compile/prepare_scope.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "obrix-types/src/internal_error.hpp"

namespace obrix {

namespace {

std::string names_full_message() {
  return fmt::format("too many distinct names in scope; maximum is {} per scope", kMaxNamesPerScope);
}

// Sorting by slot makes the closure layout independent of the map's iteration order.
std::vector<std::pair<StringId, NamespaceId>> by_slot(const SlotMap& m) {
  std::vector<std::pair<StringId, NamespaceId>> v(m.begin(), m.end());
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return v;
}

}  // namespace

// With a single entry a direct comparison replaces the index lookup; an empty scope goes through
// the index and yields null.
CompScope::Entry* CompScope::find(StringId name) {
  if (entries_.size() == 1) return entries_[0].name == name ? &entries_[0] : nullptr;
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

// The index takes the size before the push, which is the new entry's position. The name must not
// be present yet: emplace would keep the old position while a second entry was appended.
// alloc_comp_var_slot checks this first.
void CompScope::add(StringId name, std::uint16_t slot) {
  index_.emplace(name, entries_.size());
  entries_.push_back(Entry{name, slot, false});
}

// Complete only once resolve_closure has run for the functions nested in this scope, since that is
// what sets the captured flag.
std::vector<std::uint16_t> CompScope::captured_slots() const {
  std::vector<std::uint16_t> out;
  for (const auto& e : entries_)
    if (e.captured) out.push_back(e.slot);
  return out;
}

Preparer::Preparer(const PrepareEnv& env, NameMap& globals, NameSet bound)
    : env(&env), global_names(&globals), module_bound(std::move(bound)) {
  // A name that already has a global slot counts as bound, so a module-level read of it is not
  // folded to a builtin.
  for (StringId n : globals.names()) module_bound.insert(n);
}

// The order of the tests is the scoping rule, and lookup may allocate: a name found nowhere still
// gets a global slot.
Result<ResolvedName, ParseError> Preparer::resolve_name(StringId name, CodeRange position, bool is_load) {
  for (auto it = comp_scopes.rbegin(); it != comp_scopes.rend(); ++it)
    if (auto* e = it->find(name)) return ResolvedName{NameScope::CompVar, e->slot};
  auto global = [&]() -> Result<ResolvedName, ParseError> {
    auto slot = OBRIX_TRY(global_names->get_or_insert(name, position));
    return ResolvedName{NameScope::Global, slot};
  };
  if (!function_scope) return global();
  FunctionScope& fs = *function_scope;
  // A class-body read of a name the body binds only later reads the global.
  if (is_class_body && is_load && !class_assigned.contains(name) && fs.assigned.contains(name) &&
      !fs.declared_globals.contains(name))
    return global();
  if (fs.declared_globals.contains(name)) return global();
  // Free and cell slots are tested before names because a captured parameter is in both cell_slots
  // and names; testing names first would read the argument's slot instead of the cell.
  if (auto it = fs.free_slots.find(name); it != fs.free_slots.end()) return ResolvedName{NameScope::Cell, it->second};
  if (auto it = fs.cell_slots.find(name); it != fs.cell_slots.end()) return ResolvedName{NameScope::Cell, it->second};
  // assigned covers the whole body, so in "print(x); x = 1" the first read of x is already Local,
  // not Global.
  if (fs.assigned.contains(name)) {
    auto slot = OBRIX_TRY(fs.names.get_or_insert(name, position));
    return ResolvedName{NameScope::Local, slot};
  }
  // Catches names that have a slot without being in assigned, such as a parameter the scan did not
  // list there.
  if (auto slot = fs.names.find(name)) return ResolvedName{NameScope::Local, *slot};
  if (fs.enclosing_visible.contains(name)) {
    auto slot = OBRIX_TRY(fs.names.get_or_insert(name, position));
    // Recording the slot makes later reads stop at the free_slots test above, and the new entry
    // must reach resolve_closure as part of the child's free variables.
    fs.free_slots[name] = slot;
    return ResolvedName{NameScope::Cell, slot};
  }
  return global();
}

Result<std::variant<ResolvedName, Value>, ParseError> Preparer::resolve_name_or_builtin(StringId name,
                                                                                       CodeRange position) {
  // Recorded before resolution, even for a read that becomes a builtin, so that check_global and
  // check_nonlocal can reject a later declaration of the name.
  read_names.insert(name);
  if (!function_scope && !module_bound.contains(name) && env->builtin_from_str) {
    if (auto b = env->builtin_from_str(text(name))) return std::variant<ResolvedName, Value>(*b);
  }
  auto r = OBRIX_TRY(resolve_name(name, position, true));
  return std::variant<ResolvedName, Value>(r);
}

// Looks in the innermost scope alone: a target repeated in one comprehension shares its slot,
// while a nested comprehension reusing the name gets a new one that shadows the outer. Calling
// this with no open scope is an internal error, not a syntax error.
Result<std::uint16_t, ParseError> Preparer::alloc_comp_var_slot(StringId name, CodeRange position) {
  if (comp_scopes.empty()) throw InternalError("alloc_comp_var_slot called outside an active comp scope");
  CompScope& scope = comp_scopes.back();
  if (auto* e = scope.find(name)) return e->slot;
  // Slots run from 0 to 65534: the counter itself must stay a u16.
  if (comp_slot_counter == 65535)
    return unexpected(
        prepare_syntax_error(fmt::format("too many distinct names in scope; maximum is {} per scope", 65535), position));
  const std::uint16_t slot = comp_slot_counter++;
  scope.add(name, slot);
  return slot;
}

// Depends on what has been bound and read so far, so it must run in source order, at the
// declaration itself. A name both bound and read is reported as assigned.
Result<void, ParseError> Preparer::check_global(const std::vector<StringId>& names, CodeRange position) const {
  if (!function_scope) return {};
  for (StringId n : names) {
    if (bound_names.contains(n))
      return unexpected(
          prepare_syntax_error(fmt::format("name '{}' is assigned to before global declaration", text(n)), position));
    if (read_names.contains(n))
      return unexpected(
          prepare_syntax_error(fmt::format("name '{}' is used prior to global declaration", text(n)), position));
  }
  return {};
}

Result<void, ParseError> Preparer::check_nonlocal(const std::vector<StringId>& names, CodeRange position) const {
  if (!function_scope)
    return unexpected(prepare_syntax_error("nonlocal declaration not allowed at module level", position));
  for (StringId n : names) {
    if (bound_names.contains(n))
      return unexpected(prepare_syntax_error(
          fmt::format("name '{}' is assigned to before nonlocal declaration", text(n)), position));
    if (read_names.contains(n))
      return unexpected(
          prepare_syntax_error(fmt::format("name '{}' is used prior to nonlocal declaration", text(n)), position));
    if (!function_scope->enclosing_visible.contains(n))
      return unexpected(prepare_syntax_error(fmt::format("no binding for nonlocal '{}' found", text(n)), position));
  }
  return {};
}

// Names a nested function may capture. At module level this holds comprehension targets alone, so
// module variables are reached as globals rather than captured.
NameSet Preparer::enclosing_visible_names() const {
  NameSet out;
  if (function_scope) {
    const FunctionScope& fs = *function_scope;
    if (is_class_body) {
      // A class body's own names are not visible to the functions inside it.
      for (const auto& [n, slot] : fs.free_slots) out.insert(n);
    } else {
      out = fs.assigned;
      invariant(fs.names.size() <= kMaxNamesPerScope, "slot index fits in NamespaceId by construction");
      for (StringId n : fs.names.names()) out.insert(n);
    }
    for (StringId n : fs.enclosing_visible) out.insert(n);
    // Must follow the unions above: if an outer function binds x and this one declares it global,
    // an inner read of x has to reach the global. Comprehension targets are added afterwards so
    // that this does not remove them.
    for (StringId n : fs.declared_globals) out.erase(n);
  }
  for (const auto& scope : comp_scopes)
    for (const auto& e : scope.entries()) out.insert(e.name);
  return out;
}

// Slots are handed out to parameters first, then cells, nonlocals and the remaining free names,
// each group in sorted order after the parameters. The parent is not changed here; resolve_closure
// links the two later.
Result<Preparer, ParseError> new_function(const Preparer& parent, const std::vector<StringId>& params,
                                          CodeRange position, NameSet assigned, NameSet declared_globals,
                                          const NameSet& declared_nonlocals, const NameSet& free,
                                          NameSet enclosing_visible, const NameSet& captured) {
  FunctionScope fs;
  fs.names = NameMap::with_capacity(params.size() + captured.size());
  for (StringId p : params) {
    // Tested before inserting, because a repeated name would reuse the first slot and shift later
    // parameters off their positions.
    if (fs.names.find(p))
      return unexpected(prepare_syntax_error(
          fmt::format("duplicate argument '{}' in function definition", parent.text(p)), position));
    OBRIX_TRY(fs.names.get_or_insert(p, position));
  }
  // Appends a slot without looking the name up, so a captured parameter keeps its argument slot
  // and gets a separate one for the cell. An empty result means the table is full.
  auto place = [&](StringId n, SlotMap& into) -> Result<void, ParseError> {
    auto slot = fs.names.append_unindexed(n);
    if (!slot) return unexpected(prepare_syntax_error(names_full_message(), position));
    into[n] = *slot;
    return {};
  };
  for (StringId n : sorted_names(captured)) {
    // Such a name belongs to an outer function; a fresh cell here would cut nested functions off
    // from the shared variable.
    if (declared_nonlocals.contains(n) || free.contains(n)) continue;
    OBRIX_TRY(place(n, fs.cell_slots));
  }
  for (StringId n : sorted_names(declared_nonlocals)) OBRIX_TRY(place(n, fs.free_slots));
  for (StringId n : sorted_names(free))
    if (!fs.free_slots.contains(n)) OBRIX_TRY(place(n, fs.free_slots));
  fs.declared_globals = std::move(declared_globals);
  fs.assigned = std::move(assigned);
  fs.enclosing_visible = std::move(enclosing_visible);
  Preparer child(*parent.env, *parent.global_names);
  child.function_scope = std::move(fs);
  return child;
}

// Runs in two passes over the child's free names: the first makes sure the parent has a cell or
// free slot for each, the second records where to fetch it. A name that cannot be placed is an
// internal error.
Result<ClosureLayout, ParseError> resolve_closure(Preparer& parent, SlotMap child_free, SlotMap child_cells,
                                                  const std::vector<StringId>& params, CodeRange position) {
  // Searches innermost first, as resolve_name does, so the capture refers to the same variable a
  // direct read would.
  auto find_comp = [&](StringId n) -> CompScope::Entry* {
    for (auto it = parent.comp_scopes.rbegin(); it != parent.comp_scopes.rend(); ++it)
      if (auto* e = it->find(n)) return e;
    return nullptr;
  };
  const auto free_by_slot = by_slot(child_free);
  // Bubble up: every free name of the child must be a cell (or a free
  // variable passed through) of the enclosing scope.
  for (const auto& [n, unused] : free_by_slot) {
    if (auto* e = find_comp(n)) {
      e->captured = true;
      continue;
    }
    if (!parent.function_scope) continue;
    FunctionScope& fs = *parent.function_scope;
    if (fs.cell_slots.contains(n) || fs.free_slots.contains(n)) continue;
    // A variable of the parent not yet marked as a cell becomes one, keeping the slot it may
    // already have.
    if (fs.assigned.contains(n) || fs.names.find(n)) {
      auto slot = OBRIX_TRY(fs.names.get_or_insert(n, position));
      fs.cell_slots[n] = slot;
    } else if (fs.enclosing_visible.contains(n)) {
      // Pass-through case: if f binds x, g never mentions it and h inside g reads it, resolving h
      // gives g a free slot for x, and resolving g then finds x in f.
      auto slot = OBRIX_TRY(fs.names.get_or_insert(n, position));
      fs.free_slots[n] = slot;
    } else {
      throw InternalError(
          fmt::format("bubble-up captured '{}' that is bound nowhere — scope analysis bug", parent.text(n)));
    }
  }
  ClosureLayout layout;
  for (const auto& [n, slot] : free_by_slot) {
    // The flag is true for a comprehension slot, which is numbered apart from the function's
    // names, so the slot number alone would be ambiguous.
    FreeVarSource src{};
    if (auto* e = find_comp(n)) {
      e->captured = true;
      src = {true, e->slot};
    } else if (parent.function_scope && parent.function_scope->cell_slots.contains(n)) {
      src = {false, parent.function_scope->cell_slots.at(n)};
    } else if (parent.function_scope && parent.function_scope->free_slots.contains(n)) {
      src = {false, parent.function_scope->free_slots.at(n)};
    } else if (auto g = parent.global_names->find(n)) {
      // Reached only with a module-level parent, since the first pass leaves a function parent
      // with a cell or free slot for the name.
      src = {false, *g};
    } else {
      throw InternalError(fmt::format(
          "free_var '{}' not found in enclosing scope's cells, comprehension targets, or globals", parent.text(n)));
    }
    layout.free_var_slots.push_back(slot);
    layout.free_var_sources.push_back(src);
  }
  // Maps a cell back to the argument it starts from: with parameters (a, b), a cell for b records
  // 1 and a cell for a plain local records nullopt.
  absl::flat_hash_map<StringId, std::uint16_t> param_index;
  for (std::size_t i = 0; i < params.size(); ++i) param_index.emplace(params[i], static_cast<std::uint16_t>(i));
  for (const auto& [n, slot] : by_slot(child_cells)) {
    layout.cell_var_slots.push_back(slot);
    auto it = param_index.find(n);
    layout.cell_var_params.push_back(it == param_index.end() ? std::nullopt : std::optional<std::uint16_t>(it->second));
  }
  return layout;
}

}  // namespace obrix
