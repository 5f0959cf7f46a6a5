/*
 * Finds the location entry of an instruction by binary search over entries sorted by offset,
 * accepting only an exact offset match.
 */
#include "obrix/src/bytecode/code.hpp"

#include <algorithm>

namespace obrix {

const LocationEntry* Code::location_at(std::uint32_t offset) const noexcept {
  auto it = std::lower_bound(locations.begin(), locations.end(), offset,
                             [](const LocationEntry& e, std::uint32_t o) { return e.offset < o; });
  if (it == locations.end() || it->offset != offset) return nullptr;
  return &*it;
}

}  // namespace obrix
