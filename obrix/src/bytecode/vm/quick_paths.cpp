#include "obrix/src/bytecode/vm/quick_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/bytecode/vm/fast_ops.hpp"
#include "obrix/src/types/str/str_index.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/packed_value.hpp"

namespace obrix {

// `len(x)` of a str, list, tuple, dict or set and `min`/`max` of two to
// four ints or of two to four floats, the commonest builtin calls in
// loops: the answer in `out` without an argument list; false leaves the
// call to the builtin's routine (every other kind, every error). Out of line.
bool quick_builtin(VM& vm, BuiltinFunction f, const Value* a, std::size_t argc, Value& out) {
  if (f == BuiltinFunction::Len) {
    if (argc != 1) return false;
    const Value& v = a[0];
    if (v.tag == ValueTag::InternString) {
      out = Value::integer(static_cast<std::int64_t>(utf8::count_code_points(vm.str(v.string_id()))));
      return true;
    }
    if (!v.is_ref()) return false;
    HeapData& d = vm.heap.get(v.heap_id());
    std::size_t n;
    switch (heap_kind(d)) {
      case HeapKind::Str: n = str_positions(v, vm.heap, vm.interner)->count(); break;
      case HeapKind::List: n = heap_get<HeapKind::List>(d).items.size(); break;
      case HeapKind::Tuple: n = heap_get<HeapKind::Tuple>(d).items.size(); break;
      case HeapKind::Dict: n = heap_get<HeapKind::Dict>(d).len(); break;
      case HeapKind::Set: n = heap_get<HeapKind::Set>(d).len(); break;
      default: return false;
    }
    out = Value::integer(static_cast<std::int64_t>(n));
    return true;
  }
  if ((f != BuiltinFunction::Min && f != BuiltinFunction::Max) || argc < 2 || argc > 4) return false;
  const ValueTag tag = a[0].tag;
  if (tag != ValueTag::Int && tag != ValueTag::Float) return false;
  for (std::size_t i = 1; i < argc; ++i)
    if (a[i].tag != tag) return false;
  // The first item wins ties and is kept against a NaN, as the builtin's
  // own scan does: an item replaces the best only when strictly beyond it.
  std::size_t best = 0;
  const bool max = f == BuiltinFunction::Max;
  for (std::size_t i = 1; i < argc; ++i) {
    const bool beyond = tag == ValueTag::Int ? (max ? a[i].i > a[best].i : a[i].i < a[best].i)
                                             : (max ? a[i].f > a[best].f : a[i].f < a[best].f);
    if (beyond) best = i;
  }
  out = a[best];
  return true;
}

// The value slot of `key` (an int or a str) in a dict entry that holds
// it, found without running user code: the hash of a str is the one it
// keeps, and keys of the same kind compare by value. Null when the dict
// lacks the key or a key of another kind shares its hash: the general
// lookup decides those (a miss may mean __missing__-like behaviour of a
// Counter or defaultdict, or an error). Out of line.
Value* dict_slot_quick(VM& vm, HeapData& hd, const Value& key) {
  if (heap_kind(hd) != HeapKind::Dict) return nullptr;
  Dict& d = heap_get<HeapKind::Dict>(hd);
  const bool int_key = key.tag == ValueTag::Int;
  std::string_view text;
  std::uint64_t hash;
  if (int_key) {
    hash = hash_int(key.i);
  } else {
    if (!str_view(vm.heap, vm.interner, key, text)) return nullptr;
    auto h = dict_key_hash(key, vm);
    if (!h.ok()) return nullptr;
    hash = *h;
  }
  Value* slot = nullptr;
  d.probe(hash, [&](std::uint32_t pos) {
    DictEntry& e = d.at(pos);
    if (e.hash != hash) return true;
    if (key.eq_immediate(e.key)) {
      slot = &e.value;
      return false;
    }
    if (int_key) return e.key.tag == ValueTag::Int;
    std::string_view b;
    if (!str_view(vm.heap, vm.interner, e.key, b)) return false;
    if (b != text) return true;
    slot = &e.value;
    return false;
  });
  return slot;
}

// Ordering of two tuples decided by ints (a heap of `(priority, seq,
// item)` entries, sorted pairs): the first pair of items that differ is
// compared when both are ints, and a tuple that runs out first is the
// smaller. An equal pair is two equal ints or one interned str; any other
// pair leaves the comparison to the general routine (false). Out of line.
bool quick_tuple_order(Heap& heap, CompareOp op, const Value& l, const Value& r, bool& out) {
  HeapData& ld = heap.get(l.heap_id());
  HeapData& rd = heap.get(r.heap_id());
  if (heap_kind(ld) != HeapKind::Tuple || heap_kind(rd) != HeapKind::Tuple) return false;
  const SeqRead a = tuple_read(heap_get<HeapKind::Tuple>(ld).items);
  const SeqRead b = tuple_read(heap_get<HeapKind::Tuple>(rd).items);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value x = a[i], y = b[i];
    if (x.tag == ValueTag::Int && y.tag == ValueTag::Int) {
      if (x.i == y.i) continue;
      return compare_numbers(op, x.i, y.i, out);
    }
    if (x.tag == ValueTag::InternString && y.tag == ValueTag::InternString &&
        canonical_string_id(x.string_id()) == canonical_string_id(y.string_id()))
      continue;
    return false;
  }
  return compare_numbers(op, a.size(), b.size(), out);
}

}  // namespace obrix
