#pragma once
// The run loop's out-of-line answers to `in` tests whose answer needs no
// user code: a key of a dict or set by its hash, and an item among the
// values of a tuple or list display about to be tested (`op in ("+", "-")`).
// Each answers or declines; a declined test takes the general path, which
// also raises every error.
#include <cstddef>
#include <cstdint>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/types/dict/dict_storage.hpp"
#include "obrix/src/types/set/set_storage.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/values/heap_data.hpp"

namespace obrix {

// The entries of the set, frozenset or dict `cd` filed under the key hash
// word `hash` (a set files an element under its inverse), each given to
// `check(entry)`: 1 equal, 0 not, -1 only the general comparison can tell.
// The first answer that is not 0, or 0 when none. No user code runs, so
// the storage cannot change meanwhile.
template <class Check>
[[gnu::always_inline]] inline int find_hashed_entry(HeapData& cd, std::uint64_t hash, Check&& check) {
  int found = 0;
  auto step = [&](const Value& e) __attribute__((always_inline)) {
    found = check(e);
    return found == 0;  // go on past an unequal entry only
  };
  if (heap_kind(cd) == HeapKind::Dict) {
    heap_get<HeapKind::Dict>(cd).probe_hashed(
        hash, [&](std::uint32_t, const Value& k) __attribute__((always_inline)) { return step(k); });
  } else {
    const SetStorage& s =
        heap_kind(cd) == HeapKind::Set ? heap_get<HeapKind::Set>(cd) : heap_get<HeapKind::FrozenSet>(cd).storage;
    const std::uint64_t h = ~hash;
    s.index.probe(h, [&](std::uint32_t pos) { return s.entries[pos].hash != h || step(s.entries[pos].value); });
  }
  return found;
}

// `d[key] = value` adding an int or str key, or a tuple of a few ints, that
// the dict (HeapKind::Dict at `dict`) lacks: the key and value (owned) appended under the key's
// hash, with the dict's version, reference mark and memory charge kept as
// the general store keeps them. False, nothing taken, when the dict holds
// the key, a stored key of another kind shares its hash, or the growth is
// refused (the general store then decides and raises).
bool dict_add_quick(VM& vm, HeapId dict, const Value& key, const Value& value);

// `(x, y) in seen`: a tuple of up to four ints (a coordinate, a state)
// looked up in a set, frozenset or dict (the payload `cd`) by its hash,
// computed here when the tuple has none yet and kept in it as the general
// hash keeps it; entries under that hash are compared item by item. True
// with `out` set when answered; false when the item is not such a tuple or
// an entry under the hash needs the general comparison (a float item, a
// namedtuple, an instance).
bool int_tuple_contains(Heap& heap, const Value& item, HeapData& cd, bool& out);

// `item in (v1, ..., vn)` asked of the display's `n` values still on the
// stack, before the tuple or list is made: an int or str item against ints,
// strs, bools, floats and None. 1 found, 0 not found, -1 declined (any other
// kind of item or value: the display is made and tested in general).
int quick_in_values(Heap& heap, const Interner& interner, const Value& item, const Value* values, std::size_t n);

}  // namespace obrix
