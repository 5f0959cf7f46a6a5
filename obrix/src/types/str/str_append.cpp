#include "obrix/src/types/str/str_append.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "obrix/src/heap/footprint.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// The first buffer of a str that starts growing in place.
constexpr std::size_t kFirstAppendCapacity = 64;
// A replaced buffer at least this large is handed back to the system: the
// allocator would keep its pages, and a text doubling step by step leaves
// as many behind as it holds.
constexpr std::size_t kTrimAfterBytes = std::size_t{64} << 10;

// The str `l` refers to, when `holders` is its whole reference count and
// nothing reads it, so that no one else can see it change; null for
// anything else, and when `l` and `r` are one object.
StrData* str_held_only_by(Heap& heap, const Value& l, const Value& r, std::uint64_t holders) {
  if (!l.is_ref() || l.eq_immediate(r)) return nullptr;
  const HeapId id = l.heap_id();
  if (heap.refcount(id) != holders || heap.entries().slot(id).readers() != 0) return nullptr;
  HeapData& d = heap.get(id);
  if (heap_kind(d) != HeapKind::Str) return nullptr;
  return &heap_get<HeapKind::Str>(d);
}

}  // namespace

bool append_str_in_place(Heap& heap, const Interner& interner, const Value& l, const Value& r) {
  // A count of two is the variable and the operand: no container, key,
  // constant, iterator or borrower can observe the change.
  StrData* held = str_held_only_by(heap, l, r, 2);
  if (held == nullptr) return false;
  auto b = str_text(r, heap, interner);
  if (!b) return false;
  StrData& s = *held;
  const HeapId id = l.heap_id();
  const std::size_t size = s.text.size();
  if (b->size() > std::string().max_size() - size) return false;
  const std::size_t need = size + b->size();
  // A text that still fits inline grows there.
  const std::size_t have = s.text.capacity();
  if (need > have) {
    const std::string* old = s.text.out_of_line();
    // Out of its entry, a text's buffers double from the first size.
    const std::size_t doubled = old == nullptr ? kFirstAppendCapacity : have > SIZE_MAX / 4 ? need : 2 * have;
    std::size_t cap = std::max(need, doubled);
    const std::size_t was = old != nullptr ? string_footprint(*old) : 0;
    // The whole text is one allocation, held against the limit like a new
    // concatenation; the running total grows by the buffer's growth only.
    // When the doubled buffer does not fit, a smaller step may (growing by
    // less would copy the text on nearly every append).
    if (heap.check_memory_estimate(need)) return false;
    if (heap.check_growth(malloc_footprint(cap + 1) - was)) {
      cap = need + std::min(need / 8, (SIZE_MAX - need) / 2);
      if (heap.check_growth(malloc_footprint(cap + 1) - was)) return false;
    }
    try {
      // A new buffer of exactly `cap` (reserve on the old one may round up).
      std::string grown;
      grown.reserve(cap);
      grown.append(s.text.view());
      s.text = StrText(std::move(grown), StrText::OutOfLine{});
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (was >= kTrimAfterBytes) [[unlikely]]
      malloc_trim(0);
  }
  s.text.append_in_place(*b);
  heap.recharge(id);
  return true;
}

bool append_to_temporary_str(Heap& heap, const Interner& interner, const Value& l, const Value& r) {
  StrData* s = str_held_only_by(heap, l, r, 1);
  if (s == nullptr) return false;
  auto b = str_text(r, heap, interner);
  if (!b) return false;
  if (b->size() > s->text.capacity() - s->text.size()) return false;
  s->text.append_in_place(*b);
  heap.recharge(l.heap_id());
  return true;
}

}  // namespace obrix
