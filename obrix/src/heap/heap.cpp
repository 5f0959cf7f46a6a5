#include "obrix/src/heap/heap.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

namespace obrix {

// ---- StableHeap -------------------------------------------------------------

namespace {
static_assert(std::is_trivially_default_constructible_v<HeapEntry> && std::is_trivially_destructible_v<HeapEntry>);
static_assert((StableHeap::kChunkSize * sizeof(HeapEntry)) % 4096 == 0, "a chunk is whole pages");
}  // namespace

StableHeap::StableHeap(std::uint64_t max_entries) noexcept : max_entries_(max_entries) {}

StableHeap::~StableHeap() {
  // Payload storage is released without reference counting.
  for (std::uint64_t id = 0; id < next_id_; ++id) {
    HeapEntry& e = slot(id);
    if (e.occupied) {
      e.data().~HeapData();
      e.occupied = false;
    }
  }
  if (base_ != nullptr) munmap(base_, reserved_ * sizeof(HeapEntry));
}

void StableHeap::reserve(std::size_t n) {
  if (n <= usable_) return;
  if (base_ == nullptr) {
    // Address space only: inaccessible, so neither resident nor counted as
    // the process's data until a chunk is opened below.
    const std::uint64_t want = max_entries_ != 0 ? max_entries_ : kDefaultMaxEntries;
    const std::uint64_t entries = std::min<std::uint64_t>((want + kChunkSize - 1) & ~(kChunkSize - 1), kMaxEntries);
    void* m = mmap(nullptr, entries * sizeof(HeapEntry), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<HeapEntry*>(m);
    reserved_ = entries;
  }
  const std::uint64_t to = (static_cast<std::uint64_t>(n) + kChunkSize - 1) & ~(kChunkSize - 1);
  if (to > reserved_) throw std::bad_alloc();
  // Fresh pages are zero: every slot reads as free (not occupied, count 0,
  // no collector state).
  if (mprotect(base_ + usable_, (to - usable_) * sizeof(HeapEntry), PROT_READ | PROT_WRITE) != 0)
    throw std::bad_alloc();
  std::uninitialized_default_construct_n(base_ + usable_, to - usable_);
  usable_ = to;
}

HeapId StableHeap::insert(HeapData&& data, std::uint64_t refcount, GcColor color) {
  const HeapId id = claim();
  HeapEntry& e = slot(id);
  ::new (static_cast<void*>(e.storage)) HeapData(std::move(data));
  e.refcount = static_cast<std::uint32_t>(refcount);
  e.init_tail(0);
  e.gc_state = static_cast<std::uint8_t>((e.gc_state & HeapEntry::kBuffered) | static_cast<std::uint8_t>(color));
  e.occupied = true;
  return id;
}

// ---- Heap ---------------------------------------------------------------------

Heap::Heap(const HeapLimits& limits, std::size_t initial_capacity)
    : gc_interval_(limits.gc_interval),
      gc_threshold_(limits.gc_interval.value_or(kDefaultGcInterval)),
      limits_(limits),
      recursion_limit_(limits.recursion_limit) {
  install_gmp_allocator();
  static std::atomic<std::uint64_t> next_serial{1};
  serial_ = next_serial.fetch_add(1, std::memory_order_relaxed);
  memory_ceiling_ = limits.memory_limit ? *limits.memory_limit : kInternalMemoryCeiling;
  // Every fresh slot is charged more than its entry's bytes, so the
  // ceiling bounds the ids issued: room for them is reserved (with a margin
  // for the heap's own entries) and past it an allocation fails as memory.
  entries_.max_entries_ =
      std::max<std::uint64_t>(memory_ceiling_ / sizeof(HeapEntry) + 2 * StableHeap::kChunkSize, initial_capacity);
  entries_.reserve(initial_capacity == 0 ? 1 : initial_capacity);
  // The shared empty tuple: HeapId 0, held by the heap itself, not counted
  // toward the next collection.
  HeapId id = entries_.insert(make_heap_data<HeapKind::Tuple>(), 1, GcColor::Black);
  live_ = 1;
  (void)id;
}

Heap::~Heap() = default;

Value Heap::alloc_tuple(TupleItems&& items) {
  if (items.empty()) {
    inc_ref(kEmptyTupleId);
    return Value::ref(kEmptyTupleId);
  }
  // The walks visit every reference (a str held only by garbage is freed
  // with it), but the tuple is counted as a possible cycle member, toward
  // the collector's pacing and its roots, only when an item may be one.
  bool refs = false;
  bool cyclic = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value v = items.get(i);
    if (!v.is_ref()) continue;
    refs = true;
    cyclic = cyclic || entries_.slot(v.heap_id()).candidate();
  }
  items.set_contains_refs(refs);
  items.set_may_join_cycle(cyclic);
  if (items.is_packed() || items.size() <= TupleItems::kInline) {
    // The items sit in the slot and own no storage: only a fresh slot is
    // charged (the commonest tuple made, a pair or a key, skips the general
    // entry's measuring of its payload).
    const HeapId id = claim_slot();
    HeapEntry& e = entries_.slot(id);
    ::new (static_cast<void*>(e.storage))
        HeapData(std::in_place_index<static_cast<std::size_t>(HeapKind::Tuple)>, TupleData{std::move(items), 0});
    // Its candidacy is the flag just computed.
    occupy(e, 0, cyclic);
    return Value::ref(id);
  }
  return make<HeapKind::Tuple>(TupleData{std::move(items), 0});
}

Value Heap::alloc_tuple(const Value* items, std::size_t n) {
  // Up to four items kept in the slot (as alloc_tuple keeps them), filled
  // in place with no payload moved.
  std::uint64_t words[TupleItems::kPackedMax];
  if (n == 0 || n > TupleItems::kPackedMax ||
      (n > TupleItems::kInline && !TupleItems::pack_words(items, n, words)))
    return alloc_tuple(TupleItems(items, n));
  bool refs = false;
  bool cyclic = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!items[i].is_ref()) continue;
    refs = true;
    cyclic = cyclic || entries_.slot(items[i].heap_id()).candidate();
  }
  // The slot first: a refused one (the memory limit) has taken nothing.
  const HeapId id = claim_slot();
  HeapEntry& e = entries_.slot(id);
  auto* data = ::new (static_cast<void*>(e.storage)) HeapData(std::in_place_index<static_cast<std::size_t>(HeapKind::Tuple)>);
  TupleItems& t = heap_get<HeapKind::Tuple>(*data).items;
  if (n <= TupleItems::kInline) t.take_inline(items, n);
  else t.take_packed(words, n);
  t.set_contains_refs(refs);
  t.set_may_join_cycle(cyclic);
  occupy(e, 0, cyclic);
  return Value::ref(id);
}

Value Heap::alloc_tuple(std::vector<Value>&& items) {
  TupleItems t(items.data(), items.size());
  items.clear();
  return alloc_tuple(std::move(t));
}

void Heap::drop_values(std::vector<Value>& values) {
  for (const Value& v : values) drop_value(v);
  values.clear();
  values.shrink_to_fit();
}

[[gnu::always_inline]] inline void Heap::forget_entry(HeapId id, HeapEntry& e, HeapData& data) {
  if (e.color() == GcColor::Purple) --gc_candidates_;
  e.set_color(GcColor::Black);
  uncharge(e.charged());
  if (e.candidate()) {
    --live_cycle_;
    // Garbage freed by its count gives its allocation back to the pacing.
    if (allocations_since_gc_ != 0) --allocations_since_gc_;
  }
  if (heap_kind(data) == HeapKind::ExternalFunction) {
    const auto& f = heap_get<HeapKind::ExternalFunction>(data);
    if (f.name) forget_external_function(*f.name, id);
  }
}

[[gnu::always_inline]] inline void Heap::finish_free(HeapId id, HeapEntry& e, HeapData& data) {
  // Payload destructors release only the payload's own storage.
  data.~HeapData();
  e.occupied = false;
  e.refcount = 0;
  entries_.push_free(id);
  --live_;
}

namespace {
// Kinds whose payload never holds a counted reference.
constexpr std::uint64_t kLeafKinds =
    (1ull << static_cast<int>(HeapKind::Str)) | (1ull << static_cast<int>(HeapKind::Bytes)) |
    (1ull << static_cast<int>(HeapKind::Range)) | (1ull << static_cast<int>(HeapKind::Slice)) |
    (1ull << static_cast<int>(HeapKind::RangeIterator)) | (1ull << static_cast<int>(HeapKind::LongInt)) |
    (1ull << static_cast<int>(HeapKind::Path)) | (1ull << static_cast<int>(HeapKind::RePattern)) |
    (1ull << static_cast<int>(HeapKind::ExternalFunction)) | (1ull << static_cast<int>(HeapKind::Date)) |
    (1ull << static_cast<int>(HeapKind::TimeDelta)) | (1ull << static_cast<int>(HeapKind::TimeZone));
bool holds_no_references(const HeapData& d) noexcept { return ((kLeafKinds >> d.index()) & 1u) != 0; }
// Payloads that own no storage and hold no reference, the commonest entries
// freed: a short str, a tuple of plain values kept in its slot. Freeing one
// needs no destructor and no walk; neither is ever cycle-capable.
[[gnu::always_inline]] inline bool frees_flat(const HeapData& d) noexcept {
  if (heap_kind(d) == HeapKind::Str) return heap_get<HeapKind::Str>(d).text.is_inline();
  if (heap_kind(d) == HeapKind::Tuple) {
    const TupleItems& t = heap_get<HeapKind::Tuple>(d).items;
    return !t.contains_refs() && (t.is_packed() || t.size() <= TupleItems::kInline);
  }
  return false;
}
}  // namespace

[[gnu::always_inline]] inline void Heap::free_flat(HeapId id, HeapEntry& e) noexcept {
  if (e.color() == GcColor::Purple) --gc_candidates_;
  e.set_color(GcColor::Black);
  uncharge(e.charged());
  e.occupied = false;
  e.refcount = 0;
  entries_.push_free(id);
  --live_;
}

void Heap::free_garbage(const std::vector<HeapId>& ids) {
  for (HeapId id : ids) {
    HeapEntry& e = entries_.slot(id);
    if (!e.occupied || e.color() != GcColor::White) continue;
    // Garbage is never purple here (roots turned gray first), so the
    // candidate count is reset by the collector rather than adjusted.
    e.set_color(GcColor::Black);
    HeapData& data = e.data();
    forget_entry(id, e, data);
    finish_free(id, e, data);
  }
}

[[gnu::always_inline]] inline void Heap::release_child(HeapId c, std::vector<HeapId>& work, int depth) {
  if (c < entries_.next_id_) [[likely]] {
    HeapEntry& ce = entries_.slot(c);
    if (ce.refcount >= 2) {
      --ce.refcount;
      if (ce.turns_purple()) mark_purple(c, ce);
      return;
    }
    if (ce.refcount == 1 && ce.readers() == 0) {
      HeapData& cd = ce.data();
      if (frees_flat(cd)) {
        free_flat(c, ce);
        return;
      }
      if (holds_no_references(cd)) {
        forget_entry(c, ce, cd);
        finish_free(c, ce, cd);
        return;
      }
      if (depth > 0) {
        release_entry(c, work, depth - 1);
        return;
      }
    }
  }
  work.push_back(c);
}

namespace {
// Kinds release_in_slot may free: a tuple kept in its slot, a loop's iterator.
constexpr std::uint64_t kInSlotKinds = (1ull << static_cast<int>(HeapKind::Tuple)) |
                                       (1ull << static_cast<int>(HeapKind::TupleIterator)) |
                                       (1ull << static_cast<int>(HeapKind::ListIterator));
}  // namespace

bool Heap::release_in_slot(HeapId id, HeapEntry& e, HeapData& data, std::vector<HeapId>& work, int depth) {
  if (heap_kind(data) == HeapKind::Tuple) {
    // A tuple kept in its slot (a pair of tuples, a row of keys): its
    // references read straight from the slot, and no storage to give back.
    const TupleItems& t = heap_get<HeapKind::Tuple>(data).items;
    if (t.is_packed()) {
      const std::uint64_t* w = t.packed_words();
      for (std::size_t i = 0; i < t.size(); ++i)
        if (packed::is_ref(w[i])) release_child(packed::ref_id(w[i]), work, depth);
    } else if (t.size() <= TupleItems::kInline) {
      for (std::size_t i = 0; i < t.size(); ++i)
        if (t.values()[i].is_ref()) release_child(t.values()[i].heap_id(), work, depth);
    } else {
      return false;
    }
  } else {
    // A loop's iterator, done: its one reference.
    release_child(heap_kind(data) == HeapKind::TupleIterator ? heap_get<HeapKind::TupleIterator>(data).container
                                                              : heap_get<HeapKind::ListIterator>(data).container,
                  work, depth);
  }
  e.occupied = false;
  entries_.push_free(id);
  --live_;
  return true;
}

void Heap::release_entry(HeapId id, std::vector<HeapId>& work, int depth) {
  HeapEntry& e = entries_.slot(id);
  HeapData& data = e.data();
  forget_entry(id, e, data);
  // A reference the entry holds to itself now meets a count of 0 and goes
  // to the worklist, which refuses it as freed.
  e.refcount = 0;
  // Payloads that own no storage, freed without the walk or the destructor.
  if (((kInSlotKinds >> data.index()) & 1u) != 0 && release_in_slot(id, e, data, work, depth)) return;
  // Children that outlive the entry lose a count here, and children it held
  // the last reference to are freed at once, a few levels deep: the
  // worklist takes only what lies deeper, so releasing a large container
  // does not first copy its every id aside.
  for_each_child(data, [&](HeapId c) { release_child(c, work, depth); });
  finish_free(id, e, data);
}

void Heap::dec_ref_slow(HeapId id) {
  // The worklist is the heap's own; a cascade leaves it as it found it.
  // (Payload destructors never touch the heap, so cascades do not nest.)
  std::vector<HeapId>& work = work_;
  const std::size_t base = work.size();
  HeapId cur = id;
  try {
    for (;;) {
      if (cur >= entries_.next_id_) throw InternalError("HeapReader::read_ptr - id out of bounds");
      HeapEntry& e = entries_.slot(cur);
      if (!e.occupied) throw InternalError("HeapPtr::entry: slot has been freed");
      if (e.refcount >= 2) {
        --e.refcount;
        if (e.turns_purple()) mark_purple(cur, e);
      } else {
        if (e.readers() != 0)
          throw InternalError(fmt::format("Heap::dec_ref: cannot free HeapId({}) with {} active reader(s)", cur,
                                          e.readers()));
        if (frees_flat(e.data())) {
          free_flat(cur, e);
        } else {
          release_entry(cur, work, kReleaseDepth);
        }
      }
      if (work.size() == base) break;
      cur = work.back();
      work.pop_back();
    }
  } catch (...) {
    work.resize(base);
    throw;
  }
}

void Heap::mark_purple(HeapId id, HeapEntry& e) {
  e.set_color(GcColor::Purple);
  ++gc_candidates_;
  if (e.gc_state & HeapEntry::kBuffered) return;
  e.gc_state |= HeapEntry::kBuffered;
  purple_.push_back(id);
  if (purple_.size() > purple_limit_) [[unlikely]]
    compact_purple();
}

void Heap::compact_purple() {
  std::size_t n = 0;
  for (HeapId id : purple_) {
    HeapEntry& e = entries_.slot(id);
    if (e.occupied && e.color() == GcColor::Purple) {
      purple_[n++] = id;
    } else {
      e.gc_state &= static_cast<std::uint8_t>(~HeapEntry::kBuffered);
    }
  }
  purple_.resize(n);
  purple_limit_ = std::max(kMinPurpleLimit, 2 * purple_.size());
}

HeapId Heap::claim_fresh_slot() {
  const HeapId id = entries_.claim();
  try {
    charge(kEntryOverhead);
  } catch (...) {
    entries_.unclaim(id, true);
    throw;
  }
  return id;
}

void Heap::bad_id(HeapId id) {
  throw InternalError("StableHeap::get - " + debug_id("HeapId", id) + " out of bounds");
}

void Heap::freed_id() { throw InternalError("HeapEntries::get - data already freed"); }

void Heap::refcount_overflow() { throw InternalError("Heap::inc_ref: reference count overflow"); }

void Heap::entry_too_large(std::uint64_t extra) const {
  throw MemoryLimitExceeded(MemoryLimitFailure{memory_ceiling_, used_bytes_ + extra});
}

void Heap::recharge(HeapId id) {
  HeapEntry& e = checked_slot(id);
  const std::uint64_t now = payload_extra_bytes(e.data());
  const std::uint64_t was = e.charged();
  if (now > was) {
    if (now > kMaxEntryBytes) entry_too_large(now - was);
    charge(now - was);
  } else {
    uncharge(was - now);
  }
  e.set_charged(now);
}

Value Heap::external_function(std::string_view name) {
  auto it = external_functions_.find(name);
  if (it != external_functions_.end()) {
    inc_ref(it->second);
    return Value::ref(it->second);
  }
  Value v = make<HeapKind::ExternalFunction>(ExternalFunctionData{std::make_shared<const std::string>(name)});
  external_functions_.emplace(std::string(name), v.heap_id());
  return v;
}

void Heap::forget_external_function(const std::string& name, HeapId id) {
  auto it = external_functions_.find(name);
  if (it != external_functions_.end() && it->second == id) external_functions_.erase(it);
}

// ---- time ---------------------------------------------------------------------

Duration Heap::elapsed() const {
  Duration total = accumulated_;
  if (segment_start_) {
    auto now = std::chrono::steady_clock::now();
    if (now > *segment_start_) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *segment_start_).count();
      total = add_durations(total, Duration::from_nanos(static_cast<std::uint64_t>(ns)));
    }
  }
  return total;
}

void Heap::start_segment() { segment_start_ = std::chrono::steady_clock::now(); }

void Heap::end_segment() {
  if (!segment_start_) return;
  accumulated_ = elapsed();
  segment_start_.reset();
}

std::optional<ResourceError> Heap::check_time_slow() {
  Duration e = elapsed();
  if (e > *limits_.duration_limit) {
    tick_ = 9;
    return ResourceError(TimeLimitFailure{*limits_.duration_limit, e});
  }
  return std::nullopt;
}

}  // namespace obrix
