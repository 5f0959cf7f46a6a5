#include "obrix/src/bytecode/vm/quick_membership.hpp"

#include <cstdint>
#include <new>

#include "obrix/src/bytecode/vm/fast_ops.hpp"
#include "obrix/src/types/dict/dict_storage.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/values/int_tuple_key.hpp"
#include "obrix/src/types/set/set_storage.hpp"

namespace obrix {

namespace {

// Whether the stored key `stored`, whose cached hash equals the key's,
// equals an int or str key: 1 equal, 0 not, -1 undecided here (a stored
// key of another kind may be a float equal to an int, or an instance).
int same_kind_key_equal(VM& vm, const Value& key, bool int_key, const StrBits& text, const Value& stored) {
  if (key.eq_immediate(stored)) return 1;
  if (int_key) return stored.tag == ValueTag::Int ? 0 : -1;
  StrBits b;
  if (!str_bits(vm.heap, vm.interner, stored, b)) return -1;
  return str_bits_equal(vm.interner, b, text) ? 1 : 0;
}

// The dict hash of an int or str key (kept on the str once computed), or
// 0 for any other key or a failed hash.
std::uint64_t int_or_str_hash(VM& vm, const Value& key, StrBits& text) {
  if (key.tag == ValueTag::Int) return hash_int(key.i);
  if (key.tag != ValueTag::InternString && !key.is_ref()) return 0;
  if (!str_bits(vm.heap, vm.interner, key, text)) return 0;
  if (const std::uint64_t h = text.hash(vm.interner); h != 0) return h;
  auto h = dict_key_hash(key, vm);
  return h.ok() ? *h : 0;
}

}  // namespace

bool dict_add_quick(VM& vm, HeapId dict, const Value& key, const Value& value) {
  HeapData& hd = vm.heap.get(dict);
  if (heap_kind(hd) != HeapKind::Dict) return false;
  StrBits text{};
  IntTupleKey tk;
  bool tuple_key = false;
  std::uint64_t hash = 0;
  if (key.tag == ValueTag::Ref) {
    // A tuple of a few ints (`seen[(x, y)] = d`) is hashed as the general
    // store hashes it, and kept.
    HeapData& kd = vm.heap.get(key.heap_id());
    tuple_key = read_int_tuple(kd, tk);
    if (tuple_key) hash = int_tuple_hash(heap_get<HeapKind::Tuple>(kd), tk);
  }
  if (!tuple_key) hash = int_or_str_hash(vm, key, text);
  if (hash == 0) return false;
  Dict& d = heap_get<HeapKind::Dict>(hd);
  bool clash = false;
  d.probe_hashed(hash, [&](std::uint32_t, const Value& stored) __attribute__((always_inline)) {
    // Equal, or of another kind: either way the general store's case.
    clash = tuple_key ? int_tuple_key_equal(vm.heap, key, tk, stored) != 0
                      : same_kind_key_equal(vm, key, key.tag == ValueTag::Int, text, stored) != 0;
    return !clash;
  });
  if (clash) return false;
  const std::size_t cap = d.capacity();
  if (d.full() && !precheck_table_growth(vm.heap, cap, sizeof(DictEntry)).ok()) return false;
  try {
    d.append(DictEntry{key, value, hash});
  } catch (const std::bad_alloc&) {
    return false;  // nothing appended: the general store meets the same refusal
  }
  ++d.version;
  if (key.is_ref() || value.is_ref()) d.contains_refs = true;
  if (d.capacity() != cap) vm.heap.recharge(dict);
  return true;
}

bool int_tuple_contains(Heap& heap, const Value& item, HeapData& cd, bool& out) {
  if (!item.is_ref()) return false;
  HeapData& d = heap.get(item.heap_id());
  IntTupleKey k;
  if (!read_int_tuple(d, k)) return false;
  const std::uint64_t hash = int_tuple_hash(heap_get<HeapKind::Tuple>(d), k);
  const int found =
      find_hashed_entry(cd, hash, [&](const Value& e) { return int_tuple_key_equal(heap, item, k, e); });
  if (found < 0) return false;
  out = found == 1;
  return true;
}

int quick_in_values(Heap& heap, const Interner& interner, const Value& item, const Value* values, std::size_t n) {
  const bool int_item = item.tag == ValueTag::Int;
  StrBits text{};
  if (!int_item && !str_bits(heap, interner, item, text)) return -1;
  // Items are compared in order, as the made display would be: those
  // before a match are builtins that cannot run user code.
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = values[i];
    switch (v.tag) {
      case ValueTag::None: continue;
      case ValueTag::Int:
      case ValueTag::Bool:
        // An int equals an int or bool of its value; a str equals neither.
        if (int_item && v.i == item.i) return 1;
        continue;
      case ValueTag::Float:
        // An int against a float compares exactly: the general routine's.
        if (int_item) return -1;
        continue;
      default: break;
    }
    StrBits b;
    if (!str_bits(heap, interner, v, b)) return -1;
    if (!int_item && str_bits_equal(interner, b, text)) return 1;
  }
  return 0;
}

}  // namespace obrix
