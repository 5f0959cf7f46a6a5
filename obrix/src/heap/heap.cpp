#include "obrix/src/heap/heap.hpp"

#include <fmt/format.h>

namespace obrix {

// ---- StableHeap -------------------------------------------------------------

StableHeap::~StableHeap() {
  // Payload storage is released without reference counting.
  for (std::uint64_t id = 0; id < next_id_; ++id) {
    HeapEntry& e = slot(id);
    if (e.occupied) {
      e.data().~HeapData();
      e.occupied = false;
    }
  }
}

void StableHeap::reserve(std::size_t n) {
  while (chunks_.size() * kChunkSize < n) {
    auto chunk = std::make_unique<HeapEntry[]>(kChunkSize);
    for (std::size_t i = 0; i < kChunkSize; ++i) chunk[i].occupied = false;
    chunks_.push_back(std::move(chunk));
  }
}

HeapId StableHeap::insert(HeapData&& data, std::uint64_t refcount, GcColor color) {
  HeapId id;
  if (!free_ids_.empty()) {
    id = free_ids_.back();
    HeapEntry& e = slot(id);
    ::new (static_cast<void*>(e.storage)) HeapData(std::move(data));
    free_ids_.pop_back();
  } else {
    id = next_id_;
    if ((id >> 8) >= chunks_.size()) reserve(static_cast<std::size_t>(id) + 1);
    HeapEntry& e = slot(id);
    ::new (static_cast<void*>(e.storage)) HeapData(std::move(data));
    ++next_id_;
  }
  HeapEntry& e = slot(id);
  e.refcount = refcount;
  e.readers = 0;
  e.charged = 0;
  e.gc_color = color;
  e.occupied = true;
  return id;
}

HeapData StableHeap::take(HeapId id) {
  HeapEntry& e = slot(id);
  HeapData out(std::move(e.data()));
  e.data().~HeapData();
  e.occupied = false;
  free_ids_.push_back(id);
  return out;
}

// ---- Heap ---------------------------------------------------------------------

Heap::Heap(const HeapLimits& limits, std::size_t initial_capacity)
    : gc_interval_(limits.gc_interval), limits_(limits) {
  install_gmp_allocator();
  memory_ceiling_ = limits.memory_limit ? *limits.memory_limit : kInternalMemoryCeiling;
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
  bool refs = false;
  for (const Value& v : items) refs |= v.is_ref();
  TupleData t;
  t.items = std::move(items);
  t.contains_refs = refs;
  return allocate_value(make_heap_data<HeapKind::Tuple>(std::move(t)));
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

void Heap::free_entry(HeapId id, std::vector<HeapId>& work) {
  HeapEntry& e = entries_.slot(id);
  if (e.gc_color == GcColor::Purple) --gc_candidates_;
  e.gc_color = GcColor::Black;
  uncharge(e.charged + kEntryOverhead);
  if (heap_kind(e.data()) == HeapKind::ExternalFunction) {
    const auto& f = heap_get<HeapKind::ExternalFunction>(e.data());
    if (f.name) forget_external_function(*f.name, id);
  }
  HeapData data = entries_.take(id);
  --live_;
  for_each_child(data, [&work](HeapId c) { work.push_back(c); });
  // `data` (the payload's own storage) is released here.
}

void Heap::dec_ref_slow(HeapId id) {
  // Reuse the worklist buffer; a nested call (cannot happen today: payload
  // destructors never touch the heap) would simply get a fresh one.
  std::vector<HeapId> work = std::move(work_);
  work.clear();
  HeapId cur = id;
  for (;;) {
    if (cur >= entries_.next_id_) throw InternalError("HeapReader::read_ptr - id out of bounds");
    HeapEntry& e = entries_.slot(cur);
    if (!e.occupied) throw InternalError("HeapPtr::entry: slot has been freed");
    if (e.refcount >= 2) {
      --e.refcount;
      if (e.gc_color != GcColor::Purple && is_cycle_candidate(e.data())) {
        e.gc_color = GcColor::Purple;
        ++gc_candidates_;
      }
    } else {
      if (e.readers != 0)
        throw InternalError(fmt::format("Heap::dec_ref: cannot free HeapId({}) with {} active reader(s)", cur,
                                        e.readers));
      free_entry(cur, work);
    }
    if (work.empty()) break;
    cur = work.back();
    work.pop_back();
  }
  work_ = std::move(work);
}

void Heap::bad_id(HeapId id) {
  throw InternalError("StableHeap::get - " + debug_id("HeapId", id) + " out of bounds");
}

void Heap::freed_id() { throw InternalError("HeapEntries::get - data already freed"); }

void Heap::recharge(HeapId id) {
  HeapEntry& e = checked_slot(id);
  std::uint64_t now = payload_extra_bytes(e.data());
  if (now > e.charged) {
    charge(now - e.charged);
  } else {
    uncharge(e.charged - now);
  }
  e.charged = now;
}

Value Heap::external_function(std::string_view name) {
  auto it = external_functions_.find(name);
  if (it != external_functions_.end()) {
    inc_ref(it->second);
    return Value::ref(it->second);
  }
  auto text = std::make_shared<const std::string>(name);
  ExternalFunctionData f{text};
  charge(kEntryOverhead + text->capacity());
  HeapId id = entries_.insert(make_heap_data<HeapKind::ExternalFunction>(std::move(f)), 1, GcColor::Black);
  entries_.slot(id).charged = text->capacity();
  ++live_;
  external_functions_.emplace(std::string(name), id);
  return Value::ref(id);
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
