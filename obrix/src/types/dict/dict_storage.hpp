#pragma once
// Dict storage: entries in insertion order plus an index of positions by
// hash. Plain dicts, defaultdicts and Counters share it and differ only in
// their flavour. The lookup/insert/remove operations live in dict_ops.hpp.
#include <cstdint>
#include <memory>
#include <vector>

#include "obrix/src/types/dict/index_table.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

struct DictEntry {
  Value key;
  Value value;
  std::uint64_t hash;  // hash word of the key, cached when stored
};

enum class DictFlavourKind : std::uint8_t { Counter = 0, DefaultDict = 1 };

struct DictFlavour {
  DictFlavourKind kind;
  // DefaultDict only: the factory, Undefined when none. Owned reference.
  Value default_factory = Value::undefined();
};

class Dict {
 public:
  std::vector<DictEntry> entries;
  IndexTable index;
  std::unique_ptr<DictFlavour> flavour;
  // Bumped on every structural change, so lookups that ran user code can
  // tell that positions they collected may be stale.
  std::uint64_t version = 0;
  // May hold references: set before any store of a Ref, never cleared.
  bool contains_refs = false;

  std::size_t len() const noexcept { return entries.size(); }

  // Children (counted references), in the order the heap walks them.
  template <class F>
  void for_each_ref(F&& f) const {
    if (flavour && flavour->default_factory.is_ref()) f(flavour->default_factory.heap_id());
    if (!contains_refs) return;
    for (const DictEntry& e : entries) {
      if (e.key.is_ref()) f(e.key.heap_id());
      if (e.value.is_ref()) f(e.value.heap_id());
    }
  }
  // Files the entry at `pos` (already in `entries`) into the index.
  void file_position(std::uint32_t pos) {
    index.insert(entries[pos].hash, pos, [this](std::uint32_t p) { return entries[p].hash; });
  }
  void rebuild_index() {
    index.rebuild(entries.size(), [this](std::uint32_t p) { return entries[p].hash; });
  }
  // Estimated bytes of the storage (memory accounting).
  std::size_t storage_bytes() const noexcept {
    return entries.capacity() * sizeof(DictEntry) + index.capacity() * sizeof(std::uint32_t) +
           (flavour ? sizeof(DictFlavour) : 0);
  }
};

}  // namespace obrix
