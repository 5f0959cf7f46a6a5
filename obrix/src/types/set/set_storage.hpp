#pragma once
// Set storage behind set and frozenset: elements in insertion order plus an
// index of positions by the element's Python hash. Operations: set_ops.hpp.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "obrix/src/heap/footprint.hpp"
#include "obrix/src/types/dict/index_table.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

struct SetEntry {
  Value value;
  std::uint64_t hash;  // the element's Python hash, cached when added
};

class SetStorage {
 public:
  std::vector<SetEntry> entries;
  IndexTable index;
  // Bumped on every structural change (see Dict::version).
  std::uint64_t version = 0;

  std::size_t len() const noexcept { return entries.size(); }

  template <class F>
  void for_each_ref(F&& f) const {
    for (const SetEntry& e : entries)
      if (e.value.is_ref()) f(e.value.heap_id());
  }
  void file_position(std::uint32_t pos) {
    index.insert(entries[pos].hash, pos, [this](std::uint32_t p) { return entries[p].hash; });
  }
  // Takes the entry at `pos` out, the order of the others kept: the last
  // one at once, another by renumbering the index (no hash recomputed).
  // The entry's value is the caller's to release.
  void remove_at(std::size_t pos) {
    index.erase(entries[pos].hash, static_cast<std::uint32_t>(pos),
                [this](std::uint32_t p) { return entries[p].hash; });
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(pos));
    if (pos != entries.size()) index.renumber_after(static_cast<std::uint32_t>(pos));
  }
  void rebuild_index() {
    index.rebuild(entries.size(), [this](std::uint32_t p) { return entries[p].hash; });
  }
  std::size_t storage_bytes() const noexcept {
    return vector_footprint(entries) +
           malloc_footprint(index.capacity() * sizeof(std::uint32_t));
  }
};

}  // namespace obrix
