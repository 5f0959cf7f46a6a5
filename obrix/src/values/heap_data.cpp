/*
 * Stores and moves tuple items, frees boxed errors, renumbers heap kinds for typed borrows, and
 * counts the bytes a payload owns outside its entry slot. A tuple gets one of three layouts when
 * it is built: in place, packed words, or a block. Its size and packed flag together tell which
 * union member is live. Moves, frees and byte counts test that same pair, so a change to one
 * layout rule must reach them all. Byte counts cover a payload's own buffers and do not follow
 * references to other heap entries.
 */
#include "obrix/src/values/heap_data.hpp"

#include "obrix/src/heap/footprint.hpp"

#include <cstring>
#include <new>

#include "obrix/src/exception_private.hpp"

namespace obrix {

// `delete` needs the complete type here, or the destructor would not run properly;
// exception_private.hpp supplies it.
void SimpleExceptionDeleter::operator()(SimpleException* p) const noexcept { delete p; }
void ExecErrorDeleter::operator()(ExecError* p) const noexcept { delete p; }

namespace {

// A failed future keeps its error with the frames of its traceback.
std::uint64_t stored_error_bytes(const std::unique_ptr<ExecError, ExecErrorDeleter>& e) {
  // Internal errors count as 0, and the test must come before `raise()` is read below.
  if (!e || e->is_internal()) return 0;
  const ExceptionRaise& r = e->raise();
  std::uint64_t n = sizeof(ExecError) + sizeof(ExceptionRaise) + (r.exc.arg ? r.exc.arg->capacity() : 0);
  // The whole frame chain is charged: three linked frames add three times the frame size.
  if (r.frame) n += r.frame->chain_length() * sizeof(RawStackFrame);
  return n;
}

}  // namespace

TupleItems::TupleItems(std::size_t n) : size_(static_cast<std::uint32_t>(n)) { init_wide(n); }

// Expects `size_` to be set already. Takes the untruncated `n`, so a count past 32 bits throws
// before the shortened `size_` is used; the destructor does not run for a constructor that threw.
void TupleItems::init_wide(std::size_t n) {
  if (n > UINT32_MAX) throw std::bad_alloc();
  if (n > kInline) {
    void* p = block_alloc(n * sizeof(Value));
    if (p == nullptr) throw std::bad_alloc();
    heap_ = static_cast<Value*>(p);
    // The block is raw memory, so each slot is constructed as Undefined; a builder that stops
    // partway leaves only valid values behind.
    for (std::size_t i = 0; i < n; ++i) ::new (static_cast<void*>(heap_ + i)) Value(Value::undefined());
  } else {
    inline_[0] = inline_[1] = Value::undefined();
  }
}

// Copies the items' bits and touches no reference counts. The refs and cycle flags stay clear, for
// the builder to set afterwards.
TupleItems::TupleItems(const Value* items, std::size_t n) : size_(static_cast<std::uint32_t>(n)) {
  if (n > kInline && n <= kPackedMax) {
    std::uint64_t w[kPackedMax];
    std::size_t i = 0;
    while (i < n && packed::encode(items[i], w[i])) ++i;
    if (i == n) {
      std::memcpy(packed_, w, sizeof(packed_));
      flags_ = kPackedFlag;
      return;
    }
  }
  init_wide(n);
  // `memcpy` must not be given a null `items` even for zero bytes, hence the test.
  if (n > 0) std::memcpy(static_cast<void*>(fill()), items, n * sizeof(Value));
}

// Overwrites this object's storage without freeing it, so a caller that owns a block must free it
// first.
void TupleItems::take(TupleItems& o) noexcept {
  size_ = o.size_;
  flags_ = o.flags_;
  // Reads the flags just copied: a packed tuple of three also has `size_ > kInline`, so this test
  // must precede the size test.
  if (is_packed()) {
    std::memcpy(packed_, o.packed_, sizeof(packed_));
  } else if (size_ > kInline) {
    heap_ = o.heap_;
  } else {
    inline_[0] = o.inline_[0];
    inline_[1] = o.inline_[1];
  }
  // An emptied source frees nothing when destroyed, which leaves the block with one owner.
  o.size_ = 0;
  o.flags_ = 0;
}

TupleItems::TupleItems(TupleItems&& o) noexcept { take(o); }

TupleItems& TupleItems::operator=(TupleItems&& o) noexcept {
  if (this != &o) {
    // Must run before `take` replaces the pointer and the size that `block_free` needs. A
    // self-move would otherwise free the block it keeps.
    if (size_ > kInline && !is_packed()) block_free(heap_, size_ * sizeof(Value));
    take(o);
  }
  return *this;
}

// A one-to-one renumbering of 0..49: Cell goes 15 to 16, LongInt 35 to 37, Date 45 to 46. The
// thresholds are tested from the highest down, and depend on the enum's order.
std::uint8_t heap_view_number(HeapKind k) noexcept {
  auto n = static_cast<std::uint8_t>(k);
  switch (k) {
    case HeapKind::DictKeys: return 9;
    case HeapKind::DictItems: return 8;
    case HeapKind::ExternalFunction: return 15;
    case HeapKind::Itertools: return 36;
    default: break;
  }
  // ExternalFunction moves to 15 and Itertools to 36; the kinds in between
  // shift up accordingly.
  if (n >= 45) return static_cast<std::uint8_t>(n + 1);
  if (n >= 35) return static_cast<std::uint8_t>(n + 2);
  if (n >= 15) return static_cast<std::uint8_t>(n + 1);
  return n;
}

namespace {
std::size_t dict_bytes(const Dict& d) noexcept { return d.storage_bytes(); }
std::size_t names_bytes(const std::vector<NameText>& v) noexcept {
  std::size_t n = vector_footprint(v);
  for (const auto& t : v) n += string_footprint(t.owned);
  return n;
}
}  // namespace

// What the running total counts for a payload's own storage: every buffer
// it allocates, as the allocator sizes it.
std::size_t payload_extra_bytes(const HeapData& d) noexcept {
  // `block_footprint` is for memory from `block_alloc` (`Boxed` payloads, tuple blocks),
  // `malloc_footprint` for `Box` payloads and other ordinary allocations. Payloads held in the
  // slot add only their buffers.
  switch (heap_kind(d)) {
    case HeapKind::Str: return heap_get<HeapKind::Str>(d).text.footprint();
    case HeapKind::Bytes: return string_footprint(heap_get<HeapKind::Bytes>(d).bytes);
    case HeapKind::List: return heap_get<HeapKind::List>(d).items.footprint();
    case HeapKind::Deque:
      return block_footprint(sizeof(DequeData)) + vector_footprint(heap_get<HeapKind::Deque>(d).buf);
    case HeapKind::Tuple: {
      // Items kept in the slot (two in place, or packed) own no block.
      const TupleItems& t = heap_get<HeapKind::Tuple>(d).items;
      return t.size() > TupleItems::kInline && !t.is_packed() ? block_footprint(t.size() * sizeof(Value)) : 0;
    }
    case HeapKind::NamedTuple: {
      const auto& t = *heap_get<HeapKind::NamedTuple>(d);
      const TupleItems& items = t.items;
      std::size_t n =
          items.size() > TupleItems::kInline && !items.is_packed() ? block_footprint(items.size() * sizeof(Value)) : 0;
      // Names shared with a class are charged to the class.
      if (!t.class_id()) n += malloc_footprint(sizeof(NamedTupleShape)) + names_bytes(t.field_names());
      return n;
    }
    case HeapKind::NamedTupleClass: {
      const auto& c = *heap_get<HeapKind::NamedTupleClass>(d);
      // The class keeps its own name list and a second one in the shape, so both are counted; its
      // instances then skip the shape.
      return malloc_footprint(sizeof(NamedTupleClassData)) + vector_footprint(c.defaults) + names_bytes(c.field_names) +
             (c.shape ? malloc_footprint(sizeof(NamedTupleShape)) + names_bytes(c.shape.get()->field_names) : 0);
    }
    case HeapKind::Dict: return dict_bytes(heap_get<HeapKind::Dict>(d));
    case HeapKind::Set: return heap_get<HeapKind::Set>(d).storage_bytes();
    case HeapKind::FrozenSet:
      return block_footprint(sizeof(FrozenSetData)) + heap_get<HeapKind::FrozenSet>(d).storage.storage_bytes();
    case HeapKind::Closure: {
      const auto& c = heap_get<HeapKind::Closure>(d);
      return block_footprint(sizeof(ClosureData)) + vector_footprint(c.cells) + vector_footprint(c.defaults);
    }
    case HeapKind::FunctionDefaults: return vector_footprint(heap_get<HeapKind::FunctionDefaults>(d).defaults);
    case HeapKind::Exception: {
      const auto& e = heap_get<HeapKind::Exception>(d);
      return block_footprint(sizeof(ExceptionData)) + malloc_footprint(sizeof(SimpleException)) +
             (e.exc && e.exc->arg ? string_footprint(*e.exc->arg) : 0);
    }
    case HeapKind::Dataclass: {
      const auto& c = *heap_get<HeapKind::Dataclass>(d);
      return malloc_footprint(sizeof(DataclassData)) + dict_bytes(c.attrs) + vector_footprint(c.field_names);
    }
    case HeapKind::Class: {
      const auto& c = *heap_get<HeapKind::Class>(d);
      return malloc_footprint(sizeof(ClassData)) + dict_bytes(c.namespace_) +
             (c.layouts.get() != nullptr ? c.layouts.get()->tree_bytes() : 0);
    }
    case HeapKind::Instance: return heap_get<HeapKind::Instance>(d)->attrs.storage_bytes();
    case HeapKind::LongInt: return malloc_footprint(heap_get<HeapKind::LongInt>(d).value.heap_bytes());
    case HeapKind::Module: return malloc_footprint(sizeof(ModuleData)) + dict_bytes(heap_get<HeapKind::Module>(d)->namespace_);
    case HeapKind::Coroutine: return vector_footprint(heap_get<HeapKind::Coroutine>(d).namespace_values);
    case HeapKind::GatherFuture: {
      const auto& g = *heap_get<HeapKind::GatherFuture>(d);
      // The hash map is charged by capacity, not by entries: key, slots and one control byte for
      // each table position.
      return malloc_footprint(sizeof(GatherFutureData)) + vector_footprint(g.awaitables) + vector_footprint(g.results) +
             g.pending_children.capacity() * (sizeof(HeapId) + sizeof(GatherSlots) + 1) + stored_error_bytes(g.error);
    }
    case HeapKind::ExternalFuture:
      return malloc_footprint(sizeof(ExternalFutureData)) + stored_error_bytes(heap_get<HeapKind::ExternalFuture>(d)->error);
    case HeapKind::Path: return string_footprint(heap_get<HeapKind::Path>(d).text);
    case HeapKind::File: {
      const OpenFile& f = *heap_get<HeapKind::File>(d);
      // `mirror` is charged by capacity, since its growth by doubling can reserve well beyond the
      // bytes in use. The loaded `buffer` is a heap entry of its own and is not added.
      return malloc_footprint(sizeof(OpenFile)) + string_footprint(f.path) + malloc_footprint(f.mirror.capacity()) +
             string_footprint(f.mirror_next);
    }
    case HeapKind::RePattern:
    {
      const RePatternData& r = *heap_get<HeapKind::RePattern>(d);
      std::size_t n = malloc_footprint(sizeof(RePatternData)) + string_footprint(r.pattern) + r.code_bytes +
                      vector_footprint(r.group_names);
      for (const auto& g : r.group_names) n += string_footprint(g.first);
      return n;
    }
    case HeapKind::ReMatch:
      return malloc_footprint(sizeof(ReMatchData)) + vector_footprint(heap_get<HeapKind::ReMatch>(d)->spans);
    case HeapKind::ExternalFunction: {
      const auto& f = heap_get<HeapKind::ExternalFunction>(d);
      return f.name ? string_footprint(*f.name) : 0;
    }
    case HeapKind::TimeZone: {
      const auto& z = heap_get<HeapKind::TimeZone>(d);
      return z.name ? string_footprint(*z.name) : 0;
    }
    case HeapKind::Itertools: {
      const auto& it = *heap_get<HeapKind::Itertools>(d);
      return malloc_footprint(sizeof(ItertoolsData)) + vector_footprint(it.items);
    }
    // The other kinds lie wholly in their slot. A new kind that owns a buffer needs its own case,
    // or it is silently counted as 0.
    default: return 0;
  }
}

}  // namespace obrix
