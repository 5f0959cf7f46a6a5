#pragma once
// A scope's flat namespace: slot numbers handed out densely, in first-use
// order, to the names of the module, a function, a lambda or a class body.
// Append-only: a name keeps the slot it got first.
#include <cstdint>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "obrix-types/src/result.hpp"
#include "obrix/src/parse/expressions.hpp"  // NamespaceId, NameScope
#include "obrix/src/compile/prepare_error.hpp"
#include "obrix/src/value.hpp"

namespace obrix {


inline constexpr std::size_t kMaxNamesPerScope = 65536;

class NameMap {
 public:
  NameMap() = default;
  static NameMap with_capacity(std::size_t n);

  // The name's slot, created when the name is new; a 65537th name fails with
  // a SyntaxError at `position`.
  Result<NamespaceId, ParseError> get_or_insert(StringId name, CodeRange position);
  // The name's slot if it has one; never creates a slot.
  std::optional<NamespaceId> find(StringId name) const;
  // Appends a slot for `name` without entering it in the index (cell and
  // free variables placed ahead of the body, found through their own maps);
  // absent when the map already holds 65536 slots.
  std::optional<NamespaceId> append_unindexed(StringId name);

  std::size_t size() const noexcept { return names_.size(); }
  bool empty() const noexcept { return names_.empty(); }
  // Entry i is the name owning slot i.
  const std::vector<StringId>& names() const noexcept { return names_; }
  StringId name_at(NamespaceId slot) const { return names_.at(slot); }

 private:
  std::vector<StringId> names_;
  absl::flat_hash_map<StringId, NamespaceId> index_;
};

}  // namespace obrix
