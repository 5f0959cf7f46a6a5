#pragma once
// A tuple of one to four ints (a coordinate, a state, a grid cell) used as a
// dict or set key: read, hashed and compared without the general routines.
// Its hash is the general tuple hash, computed here when the tuple has none
// yet and kept in it as the general hash keeps it.
#include <cstddef>
#include <cstdint>

#include "obrix/src/heap/heap.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/values/packed_value.hpp"
#include "obrix/src/values/siphash.hpp"

namespace obrix {

struct IntTupleKey {
  Value buf[TupleItems::kPackedMax];  // the items of a packed tuple, decoded
  const Value* items = nullptr;
  std::size_t n = 0;
};

// The items of `d` when it is a tuple of one to four ints; false for any
// other payload.
[[gnu::always_inline]] inline bool read_int_tuple(HeapData& d, IntTupleKey& k) noexcept {
  if (heap_kind(d) != HeapKind::Tuple) return false;
  const TupleItems& t = heap_get<HeapKind::Tuple>(d).items;
  k.n = t.size();
  if (k.n == 0 || k.n > TupleItems::kPackedMax) return false;
  if (t.is_packed()) {
    // Packed words tell an int by their low bits: no decoding to refuse.
    const std::uint64_t* w = t.packed_words();
    for (std::size_t i = 0; i < k.n; ++i) {
      if (!packed::is_int(w[i])) return false;
      k.buf[i] = Value::integer(packed::int_of(w[i]));
    }
    k.items = k.buf;
    return true;
  }
  k.items = t.values();
  for (std::size_t i = 0; i < k.n; ++i)
    if (k.items[i].tag != ValueTag::Int) return false;
  return true;
}

// The hash word of the int tuple `t` read into `k`: kept on the tuple, or
// computed as the general tuple hash computes it and then kept.
[[gnu::always_inline]] inline std::uint64_t int_tuple_hash(TupleData& t, const IntTupleKey& k) noexcept {
  if (t.hash != 0) return t.hash;
  std::uint64_t w[TupleItems::kPackedMax];
  for (std::size_t i = 0; i < k.n; ++i) w[i] = static_cast<std::uint64_t>(python_hash(hash_int(k.items[i].i)));
  t.hash = hash_word(siphash13_words(w, k.n));
  return t.hash;
}

// Whether the key `stored`, filed under the int tuple's hash, equals the
// int tuple `key` (items in `k`): 1 or 0; -1 when only the general
// comparison can tell (a tuple holding a float, a namedtuple, an instance).
inline int int_tuple_key_equal(Heap& heap, const Value& key, const IntTupleKey& k, const Value& stored) {
  if (key.eq_immediate(stored)) return 1;
  if (!stored.is_ref()) return 0;  // an int, str, float or None never equals a tuple
  IntTupleKey o;
  if (!read_int_tuple(heap.get(stored.heap_id()), o)) return -1;
  if (o.n != k.n) return 0;
  for (std::size_t i = 0; i < k.n; ++i)
    if (o.items[i].i != k.items[i].i) return 0;
  return 1;
}

}  // namespace obrix
