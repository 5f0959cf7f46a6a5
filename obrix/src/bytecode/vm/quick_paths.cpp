#include "obrix/src/bytecode/vm/quick_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/bytecode/op.hpp"
#include "obrix/src/bytecode/vm/fast_ops.hpp"
#include "obrix/src/bytecode/vm/quick_membership.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/limits/work_charge.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/str/str_case.hpp"
#include "obrix/src/types/str/str_index.hpp"
#include "obrix/src/types/str/str_methods_internal.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/packed_value.hpp"

namespace obrix {

// `len(x)` of a str, list, tuple, dict or set, `min`/`max` of two to
// four ints or of two to four floats and `isinstance(x, cls)`, the
// commonest builtin calls in loops: the answer in `out` without an argument list; false leaves the
// call to the builtin's routine (every other kind, every error). Out of line.
namespace {

// `max(vals)`, `min(row)`: a short, non-empty list or tuple whose items are
// all ints or all floats, scanned in place. The first item wins ties and
// is kept against a NaN, as the builtin's own scan does (an item replaces
// the best only when strictly beyond it). Anything else, and longer
// sequences (the builtin's scan keeps the time check), are left to the
// builtin.
inline constexpr std::size_t kQuickMinMaxItems = 64;
[[gnu::noinline]] bool quick_min_max_of(Heap& heap, const Value& seq, bool max, Value& out) {
  if (!seq.is_ref()) return false;
  const HeapData& d = heap.get(seq.heap_id());
  SeqRead items;
  if (heap_kind(d) == HeapKind::List) {
    items = list_read(heap_get<HeapKind::List>(d).items);
  } else if (heap_kind(d) == HeapKind::Tuple) {
    items = tuple_read(heap_get<HeapKind::Tuple>(d).items);
  } else {
    return false;
  }
  const std::size_t n = items.size();
  if (n == 0 || n > kQuickMinMaxItems) return false;
  Value best = items[0];
  const ValueTag tag = best.tag;
  if (tag != ValueTag::Int && tag != ValueTag::Float) return false;
  for (std::size_t i = 1; i < n; ++i) {
    const Value v = items[i];
    if (v.tag != tag) return false;
    const bool beyond = tag == ValueTag::Int ? (max ? v.i > best.i : v.i < best.i)
                                             : (max ? v.f > best.f : v.f < best.f);
    if (beyond) best = v;
  }
  out = best;
  return true;
}

}  // namespace

bool quick_builtin(VM& vm, BuiltinFunction f, const Value* a, std::size_t argc, Value& out) {
  if (f == BuiltinFunction::Isinstance) {
    // A class information that is none is refused by the builtin's routine.
    if (argc != 2) return false;
    auto r = isinstance_check(vm, a[0], a[1]);
    if (!r.ok()) return false;
    out = Value::boolean(*r);
    return true;
  }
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
      case HeapKind::Str: {
        // A short text (`len(values[s])`) is counted on the spot: it keeps
        // no positions. `while i < len(text)`: a long text's count, once
        // known, read in place.
        const StrText& t = heap_get<HeapKind::Str>(d).text;
        if (t.is_inline()) {
          n = utf8::count_code_points(t.view());
          break;
        }
        const std::int64_t known = known_char_count(t);
        n = known >= 0 ? static_cast<std::size_t>(known) : str_positions(v, vm.heap, vm.interner)->count();
        break;
      }
      case HeapKind::List: n = heap_get<HeapKind::List>(d).items.size(); break;
      case HeapKind::Tuple: n = heap_get<HeapKind::Tuple>(d).items.size(); break;
      case HeapKind::Dict: n = heap_get<HeapKind::Dict>(d).len(); break;
      case HeapKind::Set: n = heap_get<HeapKind::Set>(d).len(); break;
      default: return false;
    }
    out = Value::integer(static_cast<std::int64_t>(n));
    return true;
  }
  if (f == BuiltinFunction::Ord || f == BuiltinFunction::Chr) {
    // `ord(ch)`, `chr(n)` of an ASCII character or code: the interned
    // one-character strs are numbered by their byte. Anything else (and
    // every error) is the builtin's.
    if (argc != 1) return false;
    const Value& v = a[0];
    if (f == BuiltinFunction::Ord) {
      if (v.tag != ValueTag::InternString || v.string_id() >= 128) return false;
      out = Value::integer(static_cast<std::int64_t>(v.string_id()));
    } else {
      if (v.tag != ValueTag::Int || v.i < 0 || v.i >= 128) return false;
      out = Value::intern_string(static_cast<StringId>(v.i));
    }
    return true;
  }
  if (f != BuiltinFunction::Min && f != BuiltinFunction::Max) return false;
  if (argc == 1) return quick_min_max_of(vm.heap, a[0], f == BuiltinFunction::Max, out);
  if (argc < 2 || argc > 4) return false;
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

namespace {

// A dict's entries read in one form of storage, which the caller tested once.
template <bool Packed>
struct DictForm {
  template <class F>
  [[gnu::always_inline]] static void probe(const Dict& d, std::uint64_t hash, F&& f) {
    if constexpr (Packed)
      d.packed_probe(hash, f);
    else
      d.wide_probe(hash, f);
  }
  [[gnu::always_inline]] static std::uint64_t hash_at(const Dict& d, std::uint32_t pos) {
    if constexpr (Packed)
      return d.packed_hash(pos);
    else
      return d.wide_at(pos).hash;
  }
  [[gnu::always_inline]] static Value key_at(const Dict& d, std::uint32_t pos) {
    if constexpr (Packed)
      return d.packed_key(pos);
    else
      return d.wide_at(pos).key;
  }
};

// The position of the str `key` (its text and its hash given) in `d`: the
// very key object, or a str key of equal hash and bytes. -1 when the dict
// lacks it or a key of another kind shares the hash (the general lookup
// decides those). Inlined into its few callers.
template <bool Packed>
[[gnu::always_inline]] inline std::int64_t dict_str_pos(VM& vm, const Dict& d, const Value& key,
                                                        std::string_view text, std::uint64_t hash) {
  using F = DictForm<Packed>;
  std::int64_t slot = -1;
  F::probe(d, hash, [&](std::uint32_t pos) __attribute__((always_inline)) {
    if (F::hash_at(d, pos) != hash) return true;
    const Value stored = F::key_at(d, pos);
    // The very key object (`d[s]` with the str the dict was filled with).
    if (key.eq_immediate(stored)) {
      slot = pos;
      return false;
    }
    std::string_view other;
    if (stored.tag == ValueTag::InternString) {
      other = vm.interner.get_str(stored.string_id());
    } else {
      // A key of another kind under the hash: the general lookup decides.
      if (!stored.is_ref()) return false;
      HeapData& ed = vm.heap.get(stored.heap_id());
      if (heap_kind(ed) != HeapKind::Str) return false;
      other = heap_get<HeapKind::Str>(ed).text.view();
    }
    // Equal hashes: the bytes decide, a short text's in place.
    const std::size_t n = text.size();
    if (other.size() != n) return true;
    if (n > 16) {
      if (std::memcmp(other.data(), text.data(), n) != 0) return true;
    } else {
      for (std::size_t i = 0; i < n; ++i)
        if (other[i] != text[i]) return true;
    }
    slot = pos;
    return false;
  });
  return slot;
}

// `dict_str_pos` of a heap str key (its text `kt`, its kept hash `hash`)
// in a wide dict, the walk and the comparisons written in place: the very
// key object, or a str key of equal text (heap texts compared by
// StrText::same_text). -1 as there.
[[gnu::always_inline]] inline std::int64_t wide_heap_str_pos(VM& vm, const Dict& d, const Value& key,
                                                             const StrText& kt, std::uint64_t hash) {
  std::int64_t slot = -1;
  d.wide_probe<true>(hash, [&](std::uint32_t pos) __attribute__((always_inline)) {
    const DictEntry& e = d.wide_at(pos);
    if (e.hash != hash) return true;
    if (!key.eq_immediate(e.key)) {
      if (e.key.is_ref()) {
        HeapData& ed = vm.heap.get(e.key.heap_id());
        // A key of another kind under the hash: the general lookup decides.
        if (heap_kind(ed) != HeapKind::Str) return false;
        if (!heap_get<HeapKind::Str>(ed).text.same_text(kt)) return true;
      } else if (e.key.tag == ValueTag::InternString) {
        if (vm.interner.get_str(e.key.string_id()) != kt.view()) return true;
      } else {
        return false;
      }
    }
    slot = pos;
    return false;
  });
  return slot;
}

// The position of the entry of a dict that holds `key` (an int or a
// str), found without running user code: the hash of a str is the one it
// keeps (computed and kept by the general routine the first time only),
// and keys of the same kind compare by value, a str's text in place. -1
// when the dict lacks the key or a key of another kind shares its hash:
// the general lookup decides those (a miss may mean __missing__-like
// behaviour of a Counter or defaultdict, or an error). Made for one form
// of storage, which the caller tested once.
template <bool Packed>
[[gnu::always_inline]] inline std::int64_t dict_pos_quick(VM& vm, const Dict& d, const Value& key) {
  using F = DictForm<Packed>;
  std::int64_t slot = -1;
  if (key.tag == ValueTag::Int) {
    const std::uint64_t hash = hash_int(key.i);
    F::probe(d, hash, [&](std::uint32_t pos) __attribute__((always_inline)) {
      if (F::hash_at(d, pos) != hash) return true;
      const Value stored = F::key_at(d, pos);
      if (key.eq_immediate(stored)) {
        slot = pos;
        return false;
      }
      return stored.tag == ValueTag::Int;
    });
    return slot;
  }
  // A str key: its text and kept hash read once, before the probe.
  std::string_view text;
  std::uint64_t hash;
  if (key.tag == ValueTag::InternString) {
    text = vm.interner.get_str(key.string_id());
    hash = vm.interner.str_hash(key.string_id());
  } else {
    if (!key.is_ref()) return -1;
    HeapData& kd = vm.heap.get(key.heap_id());
    if (heap_kind(kd) != HeapKind::Str) return -1;
    const StrText& t = heap_get<HeapKind::Str>(kd).text;
    if constexpr (!Packed) {
      if (const std::uint64_t h = t.hash(); h != 0) return wide_heap_str_pos(vm, d, key, t, h);
    }
    text = t.view();
    hash = t.hash();
  }
  if (hash == 0) {
    auto h = dict_key_hash(key, vm);
    if (!h.ok()) return -1;
    hash = *h;
  }
  return dict_str_pos<Packed>(vm, d, key, text, hash);
}

}  // namespace

namespace {

// Where a packed dict's value is decoded for the run loop (one per thread:
// each run has its own).
thread_local Value packed_value_slot;

[[gnu::noinline]] std::int64_t packed_pos_hashed(VM& vm, const Dict& d, const Value& key) {
  return dict_pos_quick<true>(vm, d, key);
}
// A packed dict's position of `key`: a record read by the very key object
// it was made with is found by the key word alone, in line.
[[gnu::always_inline]] inline std::int64_t packed_pos_quick(VM& vm, const Dict& d, const Value& key) {
  if (const std::int64_t pos = d.packed_position_of(key); pos >= 0) return pos;
  return packed_pos_hashed(vm, d, key);
}

}  // namespace

Value* dict_slot_quick(VM& vm, HeapData& hd, const Value& key, const Value* store) {
  if (heap_kind(hd) != HeapKind::Dict) return nullptr;
  Dict& d = heap_get<HeapKind::Dict>(hd);
  if (d.is_packed()) [[unlikely]] {
    const std::int64_t pos = packed_pos_quick(vm, d, key);
    if (pos < 0) return nullptr;
    if (store == nullptr) {
      packed_value_slot = d.packed_value(static_cast<std::size_t>(pos));
    } else if (!d.exchange_value_in_place(static_cast<std::size_t>(pos), *store, packed_value_slot)) {
      return nullptr;
    }
    return &packed_value_slot;
  }
  const std::int64_t pos = dict_pos_quick<false>(vm, d, key);
  return pos < 0 ? nullptr : &d.wide_at(static_cast<std::size_t>(pos)).value;
}

namespace {

inline constexpr std::size_t kHashInPlaceMax = 64;

// Whether the entry `e`, filed under the hash its key `item` has, equals
// `item` (an int, or a str whose bits are `text`): 1 or 0; -1 when only the
// general comparison can tell (a float, or an object that may define
// __eq__, under the same hash).
[[gnu::always_inline]] inline int hashed_entry_equal(Heap& heap, const Interner& interner, const Value& item,
                                                    const StrBits& text, const Value& e) {
  if (item.eq_immediate(e)) return 1;
  if (item.tag == ValueTag::Int) {
    if (e.tag == ValueTag::Int || e.tag == ValueTag::Bool) return e.i == item.i;
    return e.is_ref() || e.tag == ValueTag::Float ? -1 : 0;
  }
  StrBits b;
  if (str_bits(heap, interner, e, b)) return str_bits_equal(interner, b, text);
  return e.is_ref() ? -1 : 0;
}

// `i in seen`, `c in cols`, `w in counts`: an int, or a str whose hash is
// known, looked up in a set, frozenset or dict by the hash its entries keep,
// each entry under that hash compared in place. No user code runs, so the
// storage cannot change meanwhile. False (not answered) for any other
// item or container, or when an entry under the hash needs the general
// comparison.
bool hashed_contains(Heap& heap, const Interner& interner, const Value& item, HeapData& cd, bool& out) {
  const HeapKind kind = heap_kind(cd);
  if (kind != HeapKind::Set && kind != HeapKind::FrozenSet && kind != HeapKind::Dict) return false;
  StrBits text{};
  std::uint64_t hash;
  if (item.tag == ValueTag::Int) {
    hash = hash_int(item.i);
  } else {
    if (!str_bits(heap, interner, item, text)) return item.is_ref() && int_tuple_contains(heap, item, cd, out);
    hash = text.hash(interner);
    if (hash == 0) {
      // A str just made (a word joined from its characters) has no hash
      // yet: a short one is hashed here and keeps it, as the general lookup
      // would; a long one goes there, where the walk is charged to the
      // time check.
      if (text.heap_text == nullptr || text.n > kHashInPlaceMax) return false;
      hash = hash_str(std::string_view(text.p, text.n));
      heap_get<HeapKind::Str>(heap.get(item.heap_id())).text.set_hash(hash);
    }
  }
  const int found = find_hashed_entry(
      cd, hash, [&](const Value& e) __attribute__((always_inline)) { return hashed_entry_equal(heap, interner, item, text, e); });
  if (found < 0) return false;
  out = found == 1;
  return true;
}

}  // namespace

// `tok in ("+", "-")`, `op in ["<", ">", "=="]`: a str looked for in a
// short tuple or list, compared with each item by text (a str equals only
// a str, and no str comparison runs user code). Items that are ints,
// floats, bools or None never equal a str and are passed over; any other
// item (an instance may define __eq__) leaves the test to the general
// routine, as does a longer sequence (it keeps the time check). Out of line.
inline constexpr std::size_t kQuickContainsItems = 32;
namespace {

// Everything but a character in a str (quick_contains), out of line so
// that the character test keeps a short entry.
[[gnu::noinline]] bool quick_contains_other(Heap& heap, const Interner& interner, const Value& item,
                                            const Value& container, bool& out) {
  if (!container.is_ref()) return fast_str_contains(heap, interner, item, container, out);
  HeapData& cd = heap.get(container.heap_id());
  SeqRead items;
  if (heap_kind(cd) == HeapKind::Tuple) {
    items = tuple_read(heap_get<HeapKind::Tuple>(cd).items);
  } else if (heap_kind(cd) == HeapKind::List) {
    items = list_read(heap_get<HeapKind::List>(cd).items);
  } else if (heap_kind(cd) == HeapKind::Str) {
    return fast_str_contains(heap, interner, item, container, out);
  } else {
    return hashed_contains(heap, interner, item, cd, out);
  }
  StrBits needle;
  if (items.size() > kQuickContainsItems || !str_bits(heap, interner, item, needle)) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value e = items[i];
    if (e.tag == ValueTag::InternString && item.tag == ValueTag::InternString) {
      if (canonical_string_id(e.string_id()) == canonical_string_id(item.string_id())) {
        out = true;
        return true;
      }
      continue;
    }
    StrBits b;
    if (str_bits(heap, interner, e, b)) {
      if (str_bits_equal(interner, needle, b)) {
        out = true;
        return true;
      }
      continue;
    }
    switch (e.tag) {
      case ValueTag::Int: case ValueTag::Bool: case ValueTag::Float: case ValueTag::None: continue;
      default: return false;
    }
  }
  out = false;
  return true;
}

}  // namespace

bool quick_contains(Heap& heap, const Interner& interner, const Value& item, const Value& container, bool& out) {
  if (item.tag != ValueTag::InternString || item.string_id() >= 128)
    return quick_contains_other(heap, interner, item, container, out);
  // `c in "+-*/"`, `d in values[s]`: an ASCII character (its id is its
  // byte) in a str, found by its byte (no other character's UTF-8 bytes
  // hold an ASCII byte); a short text by a plain loop, without a call.
  std::string_view t;
  const char c = static_cast<char>(item.string_id());
  if (container.tag == ValueTag::InternString) {
    t = interner.get_str(container.string_id());
  } else if (container.is_ref()) {
    HeapData& cd = heap.get(container.heap_id());
    if (heap_kind(cd) != HeapKind::Str) return quick_contains_other(heap, interner, item, container, out);
    t = heap_get<HeapKind::Str>(cd).text.view();
    if (t.size() <= 8) {
      // A short heap str (the candidates of a square, a token): its text
      // read as one word (it lies in the entry's 47 bytes of room, or in a
      // string buffer of at least 16), the character's byte sought in every
      // byte at once: a byte of x is zero exactly where the text holds c,
      // and the bytes past the text are masked off.
      constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
      std::uint64_t word;
      std::memcpy(&word, t.data(), 8);
      const std::uint64_t x = word ^ (0x0101010101010101ull * static_cast<unsigned char>(c));
      const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
      const std::uint64_t within = t.size() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * t.size())) - 1;
      out = (zero & within) != 0;
      return true;
    }
  } else {
    return false;
  }
  if (t.size() <= 16) {
    bool found = false;
    for (const char b : t) found |= b == c;
    out = found;
    return true;
  }
  // A longer text when the character lies near its start; a longer walk
  // takes the general path, which keeps the time check.
  const std::size_t head = std::min(t.size(), kInlineSearchMax);
  out = std::memchr(t.data(), c, head) != nullptr;
  return out || head == t.size();
}

// `l == r` of two heap strs (their hashes, when both are known, tell
// long texts apart), or of anything else (-1: not answered).
int str_pair_equal(Heap& heap, const Interner& interner, const Value& l, const Value& r) {
  StrBits a, b;
  if (!str_bits(heap, interner, l, a) || !str_bits(heap, interner, r, b)) return -1;
  if (a.heap_text != nullptr && a.heap_text == b.heap_text) return 1;  // one str
  return str_bits_equal(interner, a, b);
}

int local_str_const_other(VM& vm, const Value& c, std::uint8_t op, const std::uint8_t* bc, std::size_t bc_len,
                          std::size_t at, HeapId local) {
  if (op == static_cast<std::uint8_t>(Opcode::CompareEq) || op == static_cast<std::uint8_t>(Opcode::CompareNe)) {
    const int eq = str_pair_equal(vm.heap, vm.interner, Value::ref(local), c);
    return eq < 0 ? -1 : (eq != 0) != (op == static_cast<std::uint8_t>(Opcode::CompareNe));
  }
  if (op != static_cast<std::uint8_t>(Opcode::CallAttr) || at + 7 >= bc_len || bc[at + 6] != 1) return -1;
  const StringId name = static_cast<StringId>(bc[at + 4] | (bc[at + 5] << 8));
  if (name != sid(StaticStrings::Startswith) && name != sid(StaticStrings::Endswith)) return -1;
  HeapData& d = vm.heap.get(local);
  bool r;
  if (heap_kind(d) != HeapKind::Str ||
      !str_affix_test(vm, heap_get<HeapKind::Str>(d).text.view(), c, name == sid(StaticStrings::Endswith), r))
    return -1;
  return r ? 3 : 2;
}

int ascii_str_iter_step(Heap& heap, const Interner& interner, HeapData& it, Value& out) noexcept {
  if (heap_kind(it) != HeapKind::StrIterator) return -1;
  auto& s = heap_get<HeapKind::StrIterator>(it);
  if (!s.ascii) return -1;
  std::string_view t;
  if (!str_view(heap, interner, s.text, t)) return -1;
  if (s.byte_pos >= t.size()) return 0;
  out = Value::intern_string(static_cast<unsigned char>(t[s.byte_pos++]));
  return 1;
}

const Value* ascii_str_item(const HeapData& d, std::int64_t i, Value& scratch) noexcept {
  const StrText& t = heap_get<HeapKind::Str>(d).text;
  const std::string_view v = t.view();
  bool ascii;
  if (t.is_inline()) {
    unsigned char high = 0;
    for (const char c : v) high |= static_cast<unsigned char>(c);
    ascii = high < 0x80;
  } else if (t.known_ascii()) {
    ascii = true;
  } else {
    const StrMemo* m = t.positions();
    ascii = m != nullptr && m->memo_size == v.size() && m->chars_plus_one == v.size() + 1;
  }
  if (!ascii) return nullptr;
  const auto len = static_cast<std::int64_t>(v.size());
  if (i < 0) i += len;
  if (i < 0 || i >= len) return nullptr;
  scratch = Value::intern_string(static_cast<unsigned char>(v[static_cast<std::size_t>(i)]));
  return &scratch;
}

namespace {

using S = StaticStrings;

// The predicates isalpha .. isdecimal, contiguous in the built-in table:
// bit (name - isalpha) of each one-character ASCII str, learnt once from
// the predicates themselves so that the two answers cannot differ.
constexpr StringId kFirstPredicate = sid(S::Isalpha);
constexpr StringId kPredicateCount = sid(S::Isdecimal) - sid(S::Isalpha) + 1;
// The range test in quick_str_method takes every id from isalpha to
// isdecimal for a predicate: a name added between them must be added here.
static_assert(kPredicateCount == 9, "the str predicates are the nine ids from isalpha to isdecimal");
bool text_predicate(StringId name, std::string_view t) noexcept {
  switch (name) {
    case sid(S::Isalpha): return text_isalpha(t);
    case sid(S::Isdigit): return text_isdigit(t);
    case sid(S::Isalnum): return text_isalnum(t);
    case sid(S::Isnumeric): return text_isnumeric(t);
    case sid(S::Isspace): return text_isspace(t);
    case sid(S::Islower): return text_islower(t);
    case sid(S::Isupper): return text_isupper(t);
    case sid(S::Isascii): return text_isascii(t);
    case sid(S::Isdecimal): return text_isdecimal(t);
    default: return false;  // unreachable: the static_assert above
  }
}
struct AsciiPredicates {
  std::uint16_t bits[128] = {};
  AsciiPredicates() {
    for (unsigned c = 0; c < 128; ++c) {
      const char ch = static_cast<char>(c);
      for (StringId k = 0; k < kPredicateCount; ++k)
        if (text_predicate(kFirstPredicate + k, std::string_view(&ch, 1))) bits[c] |= std::uint16_t(1u << k);
    }
  }
};
const AsciiPredicates& ascii_predicates() {
  static const AsciiPredicates table;
  return table;
}

}  // namespace

namespace {

// `"".join(chars)`, `"-".join(parts)`: a list or tuple of at most
// kQuickJoinItems strs whose texts and separators fit a short str (a word
// gathered from its characters), put together on the stack in one pass.
// The general routine's checks follow, in its order: one time tick per
// item, then the room for the result. Nullopt for anything else (another
// iterable, an item that is no str, a longer result): the general routine
// then does everything and raises every error.
inline constexpr std::size_t kQuickJoinItems = 32;
std::optional<CallOutcome> quick_short_join(VM& vm, std::string_view sep, const Value& arg) {
  if (!arg.is_ref()) return std::nullopt;
  Heap& heap = vm.heap;
  const std::optional<SeqRead> seq = seq_items(heap.get(arg.heap_id()));
  if (!seq) return std::nullopt;
  const SeqRead items = *seq;
  const std::size_t n = items.size();
  if (n == 0 || n > kQuickJoinItems) return std::nullopt;
  SmallText out;
  for (std::size_t i = 0; i < n; ++i) {
    const Value v = items[i];
    std::string_view t;
    if (v.tag == ValueTag::InternString) {
      t = vm.interner.get_str(v.string_id());
    } else if (v.is_ref()) {
      const HeapData& vd = heap.get(v.heap_id());
      if (heap_kind(vd) != HeapKind::Str) return std::nullopt;
      t = heap_get<HeapKind::Str>(vd).text.view();
    } else {
      return std::nullopt;
    }
    const std::size_t room = kSmallText - out.n;
    if (i != 0) {
      if (sep.size() + t.size() > room) return std::nullopt;
      out.append(sep);
    } else if (t.size() > room) {
      return std::nullopt;
    }
    out.append(t);
  }
  if (auto e = heap.check_time_n(n)) return CallOutcome(unexpected(e->into_exec_error()));
  if (auto e = check_text_room(out.n, heap)) return CallOutcome(unexpected(e->into_exec_error()));
  return CallOutcome(CallResult::of(str_result(heap, out.view())));
}

// The text-building methods (strip .. replace): the method's own routine,
// without the general call's dispatch; the work charged is the general
// call's (receiver and arguments walked). Kept apart from quick_str_method
// so that the predicates' common path keeps its short entry.
[[gnu::noinline]] std::optional<CallOutcome> quick_str_routine(VM& vm, const Value& recv, std::string_view text,
                                                               StringId name, const Value* a, std::size_t argc) {
  Heap& heap = vm.heap;
  if (auto e = charge_values(heap, vm.interner, &recv, argc > 0 ? a : nullptr, argc > 1 ? a + 1 : nullptr))
    return CallOutcome(unexpected(std::move(*e)));
  if (name == sid(S::Join) && argc == 1)
    if (auto r = quick_short_join(vm, text, a[0])) return r;
  if (name == sid(S::Replace) && argc == 2) {
    // `s.replace(d, "")` of two strs: the routine itself, without the
    // argument list the method's own reader would take them from.
    std::string_view old_t, new_t;
    if (str_view(heap, vm.interner, a[0], old_t) && str_view(heap, vm.interner, a[1], new_t))
      return replace_text(vm, text, old_t, new_t, -1, true);
  }
  CallArgs args(heap);
  for (std::size_t i = 0; i < argc; ++i) args.push_pos(heap.clone_value(a[i]));
  return call_str_method(vm, recv, name, args);
}

}  // namespace

std::optional<CallOutcome> quick_str_method(VM& vm, const Value& recv, StringId name, const Value* a,
                                            std::size_t argc) {
  std::string_view text;
  if (!str_view(vm.heap, vm.interner, recv, text)) return std::nullopt;
  Heap& heap = vm.heap;
  if (name - kFirstPredicate < kPredicateCount) {
    if (argc != 0) return std::nullopt;
    // The one-character strs of a character loop: no walk, nothing to charge
    // beyond the one byte.
    if (auto e = charge_work(heap, text.size())) return CallOutcome(unexpected(std::move(*e)));
    bool r;
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 128) {
      r = (ascii_predicates().bits[static_cast<unsigned char>(text[0])] >> (name - kFirstPredicate)) & 1;
    } else {
      r = text_predicate(name, text);
    }
    return CallOutcome(CallResult::of(Value::boolean(r)));
  }
  switch (name) {
    case sid(S::Lower):
    case sid(S::Upper): {
      if (argc != 0) return std::nullopt;
      if (auto e = charge_work(heap, text.size())) return CallOutcome(unexpected(std::move(*e)));
      auto t = name == sid(S::Lower) ? text_lower(text, heap) : text_upper(text, heap);
      if (!t.ok()) return CallOutcome(unexpected(t.error().into_exec_error()));
      return CallOutcome(CallResult::of(str_result(heap, std::move(t).value())));
    }
    case sid(S::Strip): case sid(S::Lstrip): case sid(S::Rstrip): case sid(S::Split): case sid(S::Rsplit):
    case sid(S::Join): case sid(S::Partition): case sid(S::Rpartition): case sid(S::Replace):
      return quick_str_routine(vm, recv, text, name, a, argc);
    default: return std::nullopt;
  }
}

bool quick_str_order(Heap& heap, const Interner& interner, CompareOp op, const Value& l, const Value& r, bool& out) {
  StrBits a, b;
  if (!str_bits(heap, interner, l, a) || !str_bits(heap, interner, r, b)) return false;
  if (a.n > 256 || b.n > 256) return false;
  const std::size_t n = std::min(a.n, b.n);
  int c = n == 0 ? 0 : std::memcmp(a.p, b.p, n);
  if (c == 0) c = a.n < b.n ? -1 : (a.n > b.n ? 1 : 0);
  switch (op) {
    case CompareOp::Lt: out = c < 0; return true;
    case CompareOp::Le: out = c <= 0; return true;
    case CompareOp::Gt: out = c > 0; return true;
    case CompareOp::Ge: out = c >= 0; return true;
    default: return false;
  }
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
  const TupleItems& ta = heap_get<HeapKind::Tuple>(ld).items;
  const TupleItems& tb = heap_get<HeapKind::Tuple>(rd).items;
  const std::size_t n = std::min(ta.size(), tb.size());
  std::size_t i = 0;
  if (ta.is_packed() && tb.is_packed()) {
    // Packed ints keep their order in the word (the value shifted over its
    // kind bits): equal words are equal ints, and the words compare as the
    // ints do. Anything else goes on below from the same item.
    const std::uint64_t* wa = ta.packed_words();
    const std::uint64_t* wb = tb.packed_words();
    for (; i < n; ++i) {
      const std::uint64_t x = wa[i], y = wb[i];
      if (!packed::is_int(x) || !packed::is_int(y)) break;
      if (x == y) continue;
      return compare_numbers(op, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), out);
    }
  }
  const SeqRead a = tuple_read(ta);
  const SeqRead b = tuple_read(tb);
  for (; i < n; ++i) {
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

bool unpack_tuple_quick(Heap& heap, ValueStack& st, const Value& v, std::size_t n) {
  if (!v.is_ref()) return false;
  HeapData& d = heap.get(v.heap_id());
  if (heap_kind(d) != HeapKind::Tuple) return false;
  const SeqRead items = tuple_read(heap_get<HeapKind::Tuple>(d).items);
  if (items.size() != n) return false;
  st.reserve_more(n);
  for (std::size_t i = n; i > 0; --i) st.push(heap.clone_value(items[i - 1]));
  return true;
}

bool quick_range_iter(Heap& heap, const Value* a, std::size_t argc, Value& out) {
  if (argc == 0 || argc > 3) return false;
  for (std::size_t i = 0; i < argc; ++i)
    if (a[i].tag != ValueTag::Int) return false;
  const RangeData r = argc == 1 ? RangeData{0, a[0].i, 1} : RangeData{a[0].i, a[1].i, argc == 3 ? a[2].i : 1};
  if (r.step == 0) return false;
  // A step of 1 (the common loop) counts its values without the 128-bit
  // division: stop - start fits the unsigned length whenever start < stop.
  const std::uint64_t n = r.step != 1              ? r.length()
                          : r.start < r.stop ? static_cast<std::uint64_t>(r.stop) - static_cast<std::uint64_t>(r.start)
                                             : 0;
  out = heap.make<HeapKind::RangeIterator>(RangeIteratorData{r.start, r.step, n});
  return true;
}

// ---- loops over flat rows (see quick_paths.hpp) ----------------------------------

namespace {

constexpr std::uint8_t op_byte(Opcode op) noexcept { return static_cast<std::uint8_t>(op); }

// Pushes the row at `it.index` (width items) so that its first item ends on
// top, as UnpackSequence leaves them; a list only the iterator holds gives
// its items up rather than sharing them.
void push_row(Heap& heap, ValueStack& st, SeqIteratorData& it, ListItems& items, std::size_t width) {
  st.reserve_more(width);
  const std::size_t first = it.index;
  it.index += width;
  if (items.is_packed()) {
    for (std::size_t i = width; i > 0; --i) st.push(heap.clone_value(items.get(first + i - 1)));
    return;
  }
  Value* row = items.wide_values().data() + first;
  if (heap.refcount(it.container) == 1) {
    for (std::size_t i = width; i > 0; --i) {
      st.push(row[i - 1]);
      row[i - 1] = Value::none();
    }
    return;
  }
  for (std::size_t i = width; i > 0; --i) st.push(heap.clone_value(row[i - 1]));
}

}  // namespace

std::size_t loop_row_width(BuiltinFunction f, std::size_t argc, const std::uint8_t* bc, std::size_t bc_len,
                           std::size_t after) {
  std::size_t width;
  if (f == BuiltinFunction::Zip && argc >= 2) width = argc;
  else if (f == BuiltinFunction::Enumerate && (argc == 1 || argc == 2)) width = 2;
  else return 0;
  // GetIter (1 byte), ForIter (3 bytes), UnpackSequence (2 bytes).
  if (after + 6 > bc_len || bc[after] != op_byte(Opcode::GetIter) || bc[after + 1] != op_byte(Opcode::ForIter) ||
      bc[after + 4] != op_byte(Opcode::UnpackSequence) || bc[after + 5] != width)
    return 0;
  return width;
}

Result<Value, ExecError> call_for_rows(VM& vm, BuiltinFunction f, CallArgs& args, std::size_t width) {
  Heap& heap = vm.heap;
  const Value list =
      OBRIX_TRY(f == BuiltinFunction::Zip ? builtin_zip_flat(vm, args) : builtin_enumerate_flat(vm, args));
  ValueGuard lg(heap, list);
  const Value it = OBRIX_TRY(py_iter(vm, list));
  heap_get<HeapKind::ListIterator>(heap.get(it.heap_id())).start_len = width;
  return it;
}

bool rows_step(Heap& heap, ValueStack& st, SeqIteratorData& it, bool unpack) {
  auto& items = heap_get<HeapKind::List>(heap.get(it.container)).items;
  const std::size_t width = it.start_len;
  if (items.size() - it.index < width || it.index > items.size()) return false;
  if (unpack) {
    push_row(heap, st, it, items, width);
    return true;
  }
  std::optional<Value> row = rows_next(heap, it);
  if (!row) return false;
  st.push(*row);
  return true;
}

std::optional<Value> rows_next(Heap& heap, SeqIteratorData& it) {
  auto& items = heap_get<HeapKind::List>(heap.get(it.container)).items;
  const std::size_t width = it.start_len;
  if (it.index > items.size() || items.size() - it.index < width) return std::nullopt;
  std::vector<Value> row;
  row.reserve(width);
  for (std::size_t i = 0; i < width; ++i) row.push_back(heap.clone_value(items.get(it.index + i)));
  it.index += width;
  try {
    return heap.alloc_tuple(TupleItems(row.data(), width));
  } catch (...) {
    for (const Value& v : row) heap.drop_value(v);  // a refused tuple never took them over
    throw;
  }
}

// ---- subscripts of two locals ----------------------------------------------------

namespace {

// The slot a local's load at `at` reads and the load's length; false for
// any other instruction.
[[gnu::always_inline]] inline bool local_load_at(const std::uint8_t* bc, std::size_t at, std::size_t& slot,
                                                 std::size_t& len) noexcept {
  const std::uint8_t op = bc[at];
  if (op >= static_cast<std::uint8_t>(Opcode::LoadLocal0) && op <= static_cast<std::uint8_t>(Opcode::LoadLocal3)) {
    slot = op - static_cast<std::uint8_t>(Opcode::LoadLocal0);
    len = 1;
    return true;
  }
  if (op == static_cast<std::uint8_t>(Opcode::LoadLocal)) {
    slot = bc[at + 1];
    len = 2;
    return true;
  }
  if (op == static_cast<std::uint8_t>(Opcode::LoadLocalW)) {
    slot = static_cast<std::size_t>(bc[at + 1] | (bc[at + 2] << 8));
    len = 3;
    return true;
  }
  return false;
}
// The loads of a local are one run of opcodes, LoadLocal0 to LoadLocalW.
static_assert(static_cast<int>(Opcode::LoadLocal3) - static_cast<int>(Opcode::LoadLocal0) == 3 &&
              static_cast<int>(Opcode::LoadLocal) == static_cast<int>(Opcode::LoadLocal3) + 1 &&
              static_cast<int>(Opcode::LoadLocalW) == static_cast<int>(Opcode::LoadLocal) + 1);

// `d[k]` and `d[k] = v` of a dict holding the int or str key `k`: the
// value read or replaced in place (the key object stays, as the general
// store keeps it); 0 for anything else, as local_subscript.
std::size_t local_dict_subscript(VM& vm, HeapData& d, const Value& key, std::uint8_t op, std::size_t op_at) {
  ValueStack& st = vm.stack;
  if (op == static_cast<std::uint8_t>(Opcode::BinarySubscr)) {
    const Value* slot = dict_slot_quick(vm, d, key);
    if (slot == nullptr) return 0;
    const ValueWords v = words_of(*slot);
    if (v.is_ref()) vm.heap.inc_ref(v.payload);
    st.push_words(v);
    return op_at + 1;
  }
  if (op != static_cast<std::uint8_t>(Opcode::StoreSubscr)) return 0;
  Value* slot = dict_slot_quick(vm, d, key, &st.top());
  if (slot == nullptr) return 0;
  const ValueWords v = words_of(*slot);
  const ValueWords nv = words_of(st.top());
  store_words(slot, nv);
  st.set_size(st.size() - 1);
  if (nv.is_ref()) heap_get<HeapKind::Dict>(d).contains_refs = true;
  if (v.is_ref()) vm.heap.dec_ref(v.payload);
  return op_at + 1;
}

}  // namespace

std::size_t local_subscript(VM& vm, std::size_t base, const std::uint8_t* bc, std::size_t bc_len, std::size_t at,
                            HeapData& d) {
  Heap& heap = vm.heap;
  ValueStack& st = vm.stack;
  std::size_t slot, len;
  if (!local_load_at(bc, at, slot, len)) return 0;
  const Value& iv = st[base + slot];
  std::size_t op_at = at + len;
  std::uint8_t op = bc[op_at];
  if (iv.tag != ValueTag::Int) return iv.tag == ValueTag::Ref || iv.tag == ValueTag::InternString
                                           ? local_dict_subscript(vm, d, iv, op, op_at)
                                           : 0;
  std::int64_t i = iv.i;
  if (op == static_cast<std::uint8_t>(Opcode::LoadSmallInt)) {
    // `xs[i + 1]`, `xs[j - 1]`: the index computed here, never boxed.
    if (op_at + 3 > bc_len || bc[op_at + 3] != static_cast<std::uint8_t>(Opcode::BinarySubscr)) return 0;
    const std::int64_t k = static_cast<std::int8_t>(bc[op_at + 1]);
    const std::uint8_t arith = bc[op_at + 2];
    bool overflow;
    if (arith == static_cast<std::uint8_t>(Opcode::BinaryAdd)) overflow = __builtin_add_overflow(i, k, &i);
    else if (arith == static_cast<std::uint8_t>(Opcode::BinarySub)) overflow = __builtin_sub_overflow(i, k, &i);
    else return 0;
    if (overflow) return 0;
    op_at += 3;
    op = static_cast<std::uint8_t>(Opcode::BinarySubscr);
  }
  if (op == static_cast<std::uint8_t>(Opcode::BinarySubscr)) {
    Value scratch;
    const Value* item = seq_item(d, i, scratch);
    // A dict's key is the index as computed (`d[i + 1]` looks up i + 1).
    if (item == nullptr)
      return heap_kind(d) == HeapKind::Dict ? local_dict_subscript(vm, d, Value::integer(i), op, op_at) : 0;
    // `m[i][j]`, `m[i][j] = v` (a row of a list of lists, by a second
    // local): the row is read or written through the outer container's
    // own reference, never pushed. No user code runs in between, so the
    // row stays held by its container.
    std::size_t slot2, len2;
    if (item->is_ref() && op_at + 4 < bc_len && local_load_at(bc, op_at + 1, slot2, len2)) {
      const std::size_t op2_at = op_at + 1 + len2;
      const std::uint8_t op2 = bc[op2_at];
      const Value& jv = st[base + slot2];
      HeapData& rd = heap.get(item->heap_id());
      if (jv.tag == ValueTag::Int && heap_kind(rd) == HeapKind::List) {
        // The common row: a list by an int, read or written here.
        if (op2 == static_cast<std::uint8_t>(Opcode::BinarySubscr)) {
          Value scratch2;
          if (const Value* x = seq_item(rd, jv.i, scratch2)) {
            const ValueWords w = words_of(*x);
            if (w.is_ref()) heap.inc_ref(w.payload);
            st.push_words(w);
            return op2_at + 1;
          }
        } else if (op2 == static_cast<std::uint8_t>(Opcode::StoreSubscr)) {
          auto& row = heap_get<HeapKind::List>(rd);
          const auto rn = static_cast<std::int64_t>(row.items.size());
          std::int64_t j = jv.i;
          if (j < 0) j += rn;
          if (j >= 0 && j < rn) {
            const ValueWords old = list_store_at(row, static_cast<std::size_t>(j), words_of(st.top()));
            st.set_size(st.size() - 1);
            if (old.is_ref()) heap.dec_ref(old.payload);
            return op2_at + 1;
          }
        }
      } else if (op2 == static_cast<std::uint8_t>(Opcode::BinarySubscr) ||
                 op2 == static_cast<std::uint8_t>(Opcode::StoreSubscr)) {
        if (const std::size_t n = local_subscript(vm, base, bc, bc_len, op_at + 1, rd); n != 0) return n;
      }
    }
    const ValueWords w = words_of(*item);
    if (w.is_ref()) heap.inc_ref(w.payload);
    st.push_words(w);
    return op_at + 1;
  }
  if (op != static_cast<std::uint8_t>(Opcode::StoreSubscr)) return 0;
  if (heap_kind(d) != HeapKind::List) return heap_kind(d) == HeapKind::Dict ? local_dict_subscript(vm, d, iv, op, op_at) : 0;
  // `xs[i] = v`: the value waits on the stack's top.
  auto& l = heap_get<HeapKind::List>(d);
  const auto n = static_cast<std::int64_t>(l.items.size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) return 0;
  const ValueWords old = list_store_at(l, static_cast<std::size_t>(i), words_of(st.top()));
  st.set_size(st.size() - 1);
  if (old.is_ref()) heap.dec_ref(old.payload);
  return op_at + 1;
}


std::size_t local_dict_item(VM& vm, std::size_t base, const std::uint8_t* bc, std::size_t bc_len, std::size_t at,
                            HeapData& dd) {
  ValueStack& st = vm.stack;
  std::size_t slot, len;
  if (!local_load_at(bc, at, slot, len)) return 0;
  const std::size_t op_at = at + len;
  const std::uint8_t op = bc[op_at];
  const Value& key = st[base + slot];
  if (key.tag != ValueTag::Ref || op == static_cast<std::uint8_t>(Opcode::LoadSmallInt)) {
    // An interned key (`kinds[kind]` with a literal's text) goes straight
    // to the dict lookup; an int key, `d[i + 1]`, to the local subscript.
    if (key.tag == ValueTag::InternString && op != static_cast<std::uint8_t>(Opcode::LoadSmallInt))
      return local_dict_subscript(vm, dd, key, op, op_at);
    return local_subscript(vm, base, bc, bc_len, at, dd);
  }
  HeapData& kd = vm.heap.get(key.heap_id());
  if (heap_kind(kd) != HeapKind::Str) return 0;
  const StrText& t = heap_get<HeapKind::Str>(kd).text;
  const std::uint64_t hash = t.hash();
  // A str not hashed yet is hashed (and keeps it) by the general lookup.
  if (hash == 0) return local_subscript(vm, base, bc, bc_len, at, dd);
  Dict& d = heap_get<HeapKind::Dict>(dd);
  // A packed dict (a record display) goes the subscript's own way.
  if (d.is_packed()) return local_subscript(vm, base, bc, bc_len, at, dd);
  const std::int64_t pos = wide_heap_str_pos(vm, d, key, t, hash);
  if (pos < 0) return 0;
  Value* v = &d.wide_at(static_cast<std::size_t>(pos)).value;
  const ValueWords w = words_of(*v);
  if (op == static_cast<std::uint8_t>(Opcode::BinarySubscr)) {
    // `x in d[k]`, `x not in d[k]` (the candidates of a square, the words
    // of a group): the item is tested where the dict holds it, never
    // pushed, when the membership test needs no user code.
    if (const std::uint8_t test = bc[op_at + 1]; test == static_cast<std::uint8_t>(Opcode::CompareIn) ||
                                                  test == static_cast<std::uint8_t>(Opcode::CompareNotIn)) {
      if (bool found; quick_contains(vm.heap, vm.interner, st.top(), *v, found)) {
        found = found != (test == static_cast<std::uint8_t>(Opcode::CompareNotIn));
        const ValueWords needle = st.pop_words();
        if (needle.is_ref()) vm.heap.dec_ref(needle.payload);
        // A conditional jump forward right after is taken here; any other
        // next instruction gets the bool.
        const std::size_t j = op_at + 2;
        if ((bc[j] == static_cast<std::uint8_t>(Opcode::JumpIfFalse) ||
             bc[j] == static_cast<std::uint8_t>(Opcode::JumpIfTrue)) &&
            j + 3 <= bc_len) {
          const auto rel = static_cast<std::int16_t>(bc[j + 1] | (bc[j + 2] << 8));
          if (rel >= 0 && j + 3 + static_cast<std::size_t>(rel) <= bc_len)
            return found == (bc[j] == static_cast<std::uint8_t>(Opcode::JumpIfTrue)) ? j + 3 + rel : j + 3;
        }
        st.push_words(static_cast<std::uint64_t>(ValueTag::Bool), found ? 1 : 0);
        return j;
      }
    }
    // `len(d[k])` with the builtin itself below (not a global that shadows
    // it): counted where the dict holds the item.
    if (bc[op_at + 1] == static_cast<std::uint8_t>(Opcode::CallFunction) && bc[op_at + 2] == 1) {
      if (const Value& callee = st.top(); callee.tag == ValueTag::Builtin &&
                                          callee.builtins_kind() == BuiltinsKind::Function &&
                                          callee.builtin_function_number() ==
                                              static_cast<std::uint8_t>(BuiltinFunction::Len)) {
        if (Value n; quick_builtin(vm, BuiltinFunction::Len, v, 1, n)) {
          st.set_top_words(words_of(n));  // over the callee, an immediate
          return op_at + 3;
        }
      }
    }
    if (w.is_ref()) vm.heap.inc_ref(w.payload);
    st.push_words(w);
    return op_at + 1;
  }
  // StoreSubscr (the only other opcode that brings the run loop here):
  // the value replaced in place, the key object kept as the general store
  // keeps it.
  const ValueWords nv = words_of(st.top());
  store_words(v, nv);
  st.set_size(st.size() - 1);
  if (nv.is_ref()) heap_get<HeapKind::Dict>(dd).contains_refs = true;
  if (w.is_ref()) vm.heap.dec_ref(w.payload);
  return op_at + 1;
}

}  // namespace obrix
