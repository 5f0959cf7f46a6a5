/*
 * Uses a name's position in names_ as its slot, with index_ leading back from a name to its slot
 * for those get_or_insert added.
 */
#include "obrix/src/compile/name_map.hpp"

#include <fmt/format.h>

namespace obrix {

NameMap NameMap::with_capacity(std::size_t n) {
  NameMap m;
  m.names_.reserve(n);
  m.index_.reserve(n);
  return m;
}

Result<NamespaceId, ParseError> NameMap::get_or_insert(StringId name, CodeRange position) {
  if (!index_.empty()) {
    if (auto it = index_.find(name); it != index_.end()) return it->second;
  }
  // The count before the push is the new slot: with three names stored, the next gets slot 3.
  const std::size_t count = names_.size();
  if (count >= kMaxNamesPerScope)
    return unexpected(prepare_syntax_error(
        fmt::format("too many distinct names in scope; maximum is {} per scope", kMaxNamesPerScope), position));
  names_.push_back(name);
  index_.emplace(name, static_cast<NamespaceId>(count));
  return static_cast<NamespaceId>(count);
}

std::optional<NamespaceId> NameMap::find(StringId name) const {
  if (auto it = index_.find(name); it != index_.end()) return it->second;
  return std::nullopt;
}

std::optional<NamespaceId> NameMap::append_unindexed(StringId name) {
  if (names_.size() >= kMaxNamesPerScope) return std::nullopt;
  // find does not see this name, so get_or_insert would give it a second slot.
  names_.push_back(name);
  return static_cast<NamespaceId>(names_.size() - 1);
}

}  // namespace obrix
