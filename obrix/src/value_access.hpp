#pragma once
// Borrowed views of the text, bytes and big-integer content of a value,
// whether interned or on the heap. Valid until the next change to the heap
// or the next run of user code.
#include <optional>
#include <span>
#include <string_view>

#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

inline std::optional<std::string_view> str_text(const Value& v, Heap& heap, const Interner& interner) {
  if (v.tag == ValueTag::InternString) return interner.get_str(v.string_id());
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Str) return std::string_view(heap_get<HeapKind::Str>(d).text);
  }
  return std::nullopt;
}

// Read access to the items of a list or tuple entry, in either of their
// storage forms (values, or packed words: see packed_value.hpp).
struct SeqRead {
  const Value* wide = nullptr;
  const std::uint64_t* packed = nullptr;
  std::size_t n = 0;
  std::size_t size() const noexcept { return n; }
  [[gnu::always_inline]] Value operator[](std::size_t i) const noexcept {
    return packed ? packed::decode(packed[i]) : wide[i];
  }
};

[[gnu::always_inline]] inline SeqRead list_read(const ListItems& l) noexcept {
  if (l.is_packed()) [[unlikely]]
    return SeqRead{nullptr, l.packed_words(), l.size()};
  return SeqRead{l.wide_data(), nullptr, l.size()};
}
[[gnu::always_inline]] inline SeqRead tuple_read(const TupleItems& t) noexcept {
  if (t.is_packed()) return SeqRead{nullptr, t.packed_words(), t.size()};
  return SeqRead{t.values(), nullptr, t.size()};
}

// The items of a tuple or namedtuple entry.
inline SeqRead tuple_like_read(const HeapData& d) noexcept {
  if (heap_kind(d) == HeapKind::Tuple) return tuple_read(heap_get<HeapKind::Tuple>(d).items);
  return tuple_read(heap_get<HeapKind::NamedTuple>(d)->items);
}

// The items of a list or tuple entry; nullopt for any other kind.
[[gnu::always_inline]] inline std::optional<SeqRead> seq_items(const HeapData& d) {
  if (heap_kind(d) == HeapKind::List) return list_read(heap_get<HeapKind::List>(d).items);
  if (heap_kind(d) == HeapKind::Tuple) {
    return tuple_read(heap_get<HeapKind::Tuple>(d).items);
  }
  return std::nullopt;
}

inline std::optional<std::string_view> bytes_data(const Value& v, Heap& heap, const Interner& interner) {
  if (v.tag == ValueTag::InternBytes) return std::string_view(interner.get_bytes(v.bytes_id()));
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Bytes) return std::string_view(heap_get<HeapKind::Bytes>(d).bytes);
  }
  return std::nullopt;
}

inline const BigInt* big_int_of(const Value& v, Heap& heap, const Interner& interner) {
  if (v.tag == ValueTag::InternLongInt) return &interner.get_long_int(v.long_int_id());
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::LongInt) return &heap_get<HeapKind::LongInt>(d).value;
  }
  return nullptr;
}

}  // namespace obrix
