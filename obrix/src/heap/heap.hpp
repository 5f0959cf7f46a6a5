#pragma once
// The run's heap: reference-counted entries in fixed chunks of 65536 slots
// that never move, the cycle collector's bookkeeping, the run's limits and
// the shared time-check tick counter. One heap per run, one thread.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/limits/resource.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

enum class GcColor : std::uint8_t { Black = 0, Gray = 1, White = 2, Purple = 3 };

// One slot of 64 bytes: an 8-byte header and the payload, whose variant
// index byte follows its 48 bytes of alternatives; the 7 bytes after that
// index (the variant's tail padding, which no alternative and no variant
// operation writes) hold the rest of the header. Those tail fields are
// meaningful only while the payload lives: they are written after the
// payload is built and never read after it is destroyed (the compiler may
// treat the whole payload's bytes as dead outside its lifetime), which is
// why the fields kept across a free and reuse (the collector state, the
// occupied flag and the count, 0 on a free slot) sit in the head.
//
// The counts are 32 bits wide: every reference is a 16-byte value in memory
// the heap charges (or in a stack bounded by the recursion limit), so the
// memory ceiling keeps them far below 2^32; `inc_ref` still refuses to
// wrap. The bytes charged for the payload's own storage are 40 bits: the
// low 24 in the tail, the high 16 in the head.
struct HeapEntry {
  std::uint32_t refcount;
  bool occupied;
  // The collector colour (low two bits) and two flags: the entry is of a
  // cycle-capable kind (fixed when it is made); the slot's id is in the
  // heap's buffer of possible cycle roots (kept across a free and reuse of
  // the slot, so the buffer never holds an id twice).
  std::uint8_t gc_state;
  std::uint16_t charged_high;
  alignas(HeapData) unsigned char storage[sizeof(HeapData)];

  static constexpr std::uint8_t kColorBits = 3;
  static constexpr std::uint8_t kCandidate = 4;
  static constexpr std::uint8_t kBuffered = 8;
  // Offsets of the tail fields in `storage`.
  static constexpr std::size_t kChargedLowAt = 49;
  static constexpr std::size_t kReadersAt = 52;
  GcColor color() const noexcept { return static_cast<GcColor>(gc_state & kColorBits); }
  void set_color(GcColor c) noexcept {
    gc_state = static_cast<std::uint8_t>((gc_state & ~kColorBits) | static_cast<std::uint8_t>(c));
  }
  bool candidate() const noexcept { return (gc_state & kCandidate) != 0; }
  // A cycle-capable entry that is not purple yet (outside a collection
  // colours are only black or purple).
  bool turns_purple() const noexcept {
    return (gc_state & (kCandidate | kColorBits)) == kCandidate;
  }

  HeapData& data() noexcept { return *std::launder(reinterpret_cast<HeapData*>(storage)); }
  const HeapData& data() const noexcept {
    return *std::launder(reinterpret_cast<const HeapData*>(storage));
  }
  // Active typed borrows of a live entry.
  std::uint32_t readers() const noexcept {
    std::uint32_t r;
    std::memcpy(&r, storage + kReadersAt, sizeof r);
    return r;
  }
  void set_readers(std::uint32_t r) noexcept { std::memcpy(storage + kReadersAt, &r, sizeof r); }
  // (One load: the low bytes with the variant's index below them.)
  std::uint64_t charged() const noexcept {
    std::uint32_t w;
    std::memcpy(&w, storage + kChargedLowAt - 1, sizeof w);
    return (w >> 8) | (std::uint64_t{charged_high} << 24);
  }
  void set_charged(std::uint64_t n) noexcept {
    const auto low = static_cast<std::uint32_t>(n & 0xFFFFFF);
    std::memcpy(storage + kChargedLowAt, &low, 3);
    charged_high = static_cast<std::uint16_t>(n >> 24);
  }
  // The tail of a payload just built: `n` bytes charged, no borrow. (One
  // store, with the index byte the payload has just written rewritten
  // as it is.)
  void init_tail(std::uint64_t n) noexcept {
    const std::uint64_t w = storage[kChargedLowAt - 1] | ((n & 0xFFFFFF) << 8);
    std::memcpy(storage + kChargedLowAt - 1, &w, sizeof w);
    charged_high = static_cast<std::uint16_t>(n >> 24);
  }
};
static_assert(sizeof(HeapEntry) == 64, "a heap entry is 64 bytes");
static_assert(offsetof(HeapEntry, storage) == 8);
// The tail fields lie past the variant's index byte, which follows the
// largest alternative (48 bytes at most, see heap_data.hpp).
static_assert(kHeapPayloadBytes == 48 && sizeof(HeapData) == 56 && alignof(HeapData) == 8);
static_assert(HeapEntry::kChargedLowAt == kHeapPayloadBytes + 1 && HeapEntry::kReadersAt == kHeapPayloadBytes + 4 &&
              HeapEntry::kReadersAt + 4 == sizeof(HeapData));

// Slot storage: one reserved run of address space for the most entries the
// heap's memory ceiling allows, made usable a chunk of 65536 entries at a
// time (nothing is resident or counted until a chunk is made usable, and
// its pages only as slots are issued); the freed ids (a stack threaded
// through the free slots themselves, so it takes no memory of its own); ids
// issued so far. The entries do not sit between the allocator's growing
// buffers, whose freed space stays whole for the next one, and an entry's
// address is the base plus the id scaled: no table of chunks between.
class StableHeap {
 public:
  static constexpr unsigned kChunkShift = 16;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkShift;
  // Ids of a heap whose owner set no bound (an 8 GiB ceiling's worth), and
  // the most any reservation takes.
  static constexpr std::uint64_t kDefaultMaxEntries = (std::uint64_t{8} << 30) / 64;
  static constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 32;

  StableHeap() = default;
  // At most `max_entries` ids (rounded up to whole chunks); set before the
  // first reserve.
  explicit StableHeap(std::uint64_t max_entries) noexcept;
  StableHeap(const StableHeap&) = delete;
  StableHeap& operator=(const StableHeap&) = delete;
  ~StableHeap();

  // Stores a new occupied entry; reuses the most recently freed id first.
  HeapId insert(HeapData&& data, std::uint64_t refcount, GcColor color);
  // Makes sure chunks for `n` entries exist.
  void reserve(std::size_t n);

  std::uint64_t next_id() const noexcept { return next_id_; }
  // The id the next insertion reuses, if any (the most recently freed).
  std::optional<HeapId> next_free() const noexcept {
    return free_head_ == kNoFree ? std::nullopt : std::optional<HeapId>(free_head_);
  }
  std::size_t chunk_count() const noexcept { return static_cast<std::size_t>(usable_ >> kChunkShift); }

  HeapEntry& slot(HeapId id) noexcept { return base_[id]; }
  const HeapEntry& slot(HeapId id) const noexcept { return base_[id]; }

  // The id for a new entry (its slot is free): the most recently freed id,
  // else a fresh one. Throws std::bad_alloc (nothing taken) when a chunk is
  // needed and cannot be had.
  HeapId claim() {
    if (free_head_ != kNoFree) {
      const HeapId id = free_head_;
      std::memcpy(&free_head_, slot(id).storage, sizeof(HeapId));
      return id;
    }
    if (next_id_ >= usable_) reserve(static_cast<std::size_t>(next_id_) + 1);
    return next_id_++;
  }
  // Puts a free slot's id on the free stack (the link lives in the slot's
  // payload bytes), so releasing a whole structure never takes memory.
  void push_free(HeapId id) noexcept {
    std::memcpy(slot(id).storage, &free_head_, sizeof(HeapId));
    free_head_ = id;
  }
  // Gives back an id `claim` handed out whose slot stayed free. A fresh id
  // (the last one issued, nothing claimed since) is taken back as never
  // issued: its slot was not counted, and a later claim must count it.
  void unclaim(HeapId id, bool fresh) noexcept {
    if (fresh && id + 1 == next_id_)
      --next_id_;
    else
      push_free(id);
  }

 private:
  friend class Heap;
  HeapEntry* base_ = nullptr;      // the reserved run, once reserved
  std::uint64_t reserved_ = 0;     // entries the run has room for
  std::uint64_t usable_ = 0;       // entries made usable (whole chunks)
  std::uint64_t max_entries_ = 0;  // what the run is reserved for (0: the default)
  static constexpr HeapId kNoFree = ~HeapId{0};
  std::uint64_t next_id_ = 0;
  HeapId free_head_ = kNoFree;
};

class Heap;

// A typed borrow: the payload stays put and may not be freed while held.
class HeapView {
 public:
  HeapView() noexcept = default;
  HeapView(HeapEntry* e, HeapId id) noexcept : entry_(e), id_(id) { e->set_readers(e->readers() + 1); }
  HeapView(const HeapView&) = delete;
  HeapView& operator=(const HeapView&) = delete;
  HeapView(HeapView&& o) noexcept : entry_(o.entry_), id_(o.id_) { o.entry_ = nullptr; }
  HeapView& operator=(HeapView&& o) noexcept {
    if (this != &o) {
      release();
      entry_ = o.entry_;
      id_ = o.id_;
      o.entry_ = nullptr;
    }
    return *this;
  }
  ~HeapView() { release(); }

  void release() noexcept {
    if (entry_ != nullptr) {
      entry_->set_readers(entry_->readers() - 1);
      entry_ = nullptr;
    }
  }
  HeapId id() const noexcept { return id_; }
  HeapKind kind() const noexcept { return heap_kind(entry_->data()); }
  std::uint8_t view_number() const noexcept { return heap_view_number(kind()); }
  HeapData& data() const noexcept { return entry_->data(); }
  template <HeapKind K>
  auto& as() const {
    return heap_get<K>(entry_->data());
  }

 private:
  HeapEntry* entry_ = nullptr;
  HeapId id_ = 0;
};

struct HeapLimits {
  std::optional<std::uint64_t> memory_limit;  // bytes
  std::optional<Duration> duration_limit;
  std::uint64_t recursion_limit = 1000;
  std::optional<std::uint32_t> gc_interval;
};

class Heap {
 public:
  // Running-total ceiling when the run has no memory limit.
  static constexpr std::uint64_t kInternalMemoryCeiling = std::uint64_t{8} << 30;
  // The least growth in cycle-capable entries between two collections.
  static constexpr std::uint32_t kDefaultGcInterval = 1000;
  // The most one entry's payload storage may count (its 40-bit field).
  static constexpr std::uint64_t kMaxEntryBytes = (std::uint64_t{1} << 40) - 1;
  static constexpr std::size_t kMinPurpleLimit = 4096;

  // Creates the heap with room for `initial_capacity` entries and the shared
  // empty tuple at HeapId 0.
  explicit Heap(const HeapLimits& limits = {}, std::size_t initial_capacity = 0);
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  ~Heap();

  // ---- entries ---------------------------------------------------------
  // A new entry with count 1; counts cycle-capable kinds toward the next
  // collection. Throws MemoryLimitExceeded when the running total would
  // pass the limit, leaving `data` as it was passed (the caller still
  // releases what it holds).
  HeapId allocate(HeapData&& data) {
    return emplace([&data](void* at) noexcept { ::new (at) HeapData(std::move(data)); },
                   [&data](HeapData& built) noexcept {
                     std::destroy_at(&data);
                     std::construct_at(&data, std::move(built));
                   });
  }
  // The same with the payload of kind K built in its slot from `args`
  // (no intermediate payload to move and destroy).
  template <HeapKind K, class... Args>
  Value make(Args&&... args) {
    return Value::ref(emplace(
        [&](void* at) {
          ::new (at) HeapData(std::in_place_index<static_cast<std::size_t>(K)>, std::forward<Args>(args)...);
        },
        [](HeapData&) noexcept {},
        [](const HeapData& d) noexcept -> std::uint64_t {
          // A str's storage read directly (the commonest entry made).
          if constexpr (K == HeapKind::Str) {
            return heap_get<HeapKind::Str>(d).text.footprint();
          } else if constexpr (K == HeapKind::TupleIterator || K == HeapKind::ListIterator ||
                               K == HeapKind::RangeIterator) {
            return 0;  // a loop's iterator owns no storage
          } else {
            return payload_extra_bytes(d);
          }
        }));
  }
  // A str of at most StrText::kInlineMax bytes: what make<Str> does, with
  // the steps a payload held in its slot needs (it owns no storage, so only
  // a fresh slot is charged; a str is never cycle-capable).
  [[gnu::always_inline]] Value make_short_str(std::string_view t) {
    const HeapId id = claim_slot();
    HeapEntry& e = entries_.slot(id);
    ::new (static_cast<void*>(e.storage))
        HeapData(std::in_place_index<static_cast<std::size_t>(HeapKind::Str)>, t, StrText::Short{});
    e.refcount = 1;
    e.init_tail(0);
    e.occupied = true;
    e.gc_state = static_cast<std::uint8_t>(e.gc_state & HeapEntry::kBuffered);
    ++live_;
    return Value::ref(id);
  }
  // A slot for a payload that owns no storage: a reused one costs nothing,
  // a fresh one is charged its overhead (throws, nothing taken, past the
  // memory limit).
  [[gnu::always_inline]] HeapId claim_slot() {
    if (entries_.free_head_ != StableHeap::kNoFree) [[likely]]
      return entries_.claim();
    return claim_fresh_slot();
  }
  Value allocate_value(HeapData&& data) { return Value::ref(allocate(std::move(data))); }
  // A tuple from owned items; the empty tuple is a new reference to id 0.
  Value alloc_tuple(TupleItems&& items);
  Value alloc_tuple(std::vector<Value>&& items);
  // A tuple of the `n` owned values at `items`, taken over only when it is
  // made (a refused allocation leaves them with the caller).
  Value alloc_tuple(const Value* items, std::size_t n);

  // Plain borrow (no reader count).
  [[gnu::always_inline]] HeapData& get(HeapId id) { return checked_slot(id).data(); }
  [[gnu::always_inline]] HeapKind kind(HeapId id) { return heap_kind(get(id)); }
  // Typed borrow (counts an active reader until the view is released).
  HeapView read(HeapId id) {
    if (id >= entries_.next_id_) [[unlikely]]
      throw InternalError("HeapReader::read_ptr - id out of bounds");
    HeapEntry& e = entries_.slot(id);
    if (!e.occupied) [[unlikely]]
      throw InternalError("HeapPtr::entry: slot has been freed");
    return HeapView(&e, id);
  }

  [[gnu::always_inline]] void inc_ref(HeapId id) {
    HeapEntry& e = checked_slot(id);
    // Counted first, then tested for the wrap (one step on the entry).
    if (++e.refcount == 0) [[unlikely]] {
      --e.refcount;
      refcount_overflow();
    }
  }
  // An owned copy of `v` (a Ref gains one count).
  [[gnu::always_inline]] Value clone_value(const Value& v) {
    if (v.is_ref()) inc_ref(v.heap_id());
    return v;
  }
  // Releases one reference; frees the entry and, iteratively, every child
  // that loses its last reference.
  void dec_ref(HeapId id) {
    if (id < entries_.next_id_) [[likely]] {
      HeapEntry& e = entries_.slot(id);
      // A free slot has count 0, so a count of 2 or more is a live entry.
      if (e.refcount >= 2) [[likely]] {
        --e.refcount;
        if (e.turns_purple()) mark_purple(id, e);
        return;
      }
    }
    dec_ref_slow(id);
  }
  [[gnu::always_inline]] void drop_value(const Value& v) {
    if (v.is_ref()) dec_ref(v.heap_id());
  }
  // Releases every value of the vector, in order, and frees its storage.
  void drop_values(std::vector<Value>& values);

  std::uint64_t refcount(HeapId id) { return checked_slot(id).refcount; }
  GcColor gc_color(HeapId id) { return checked_slot(id).color(); }
  bool is_live(HeapId id) const noexcept {
    return id < entries_.next_id_ && entries_.slot(id).occupied;
  }
  // Number of occupied entries (the shared empty tuple included).
  std::size_t live_count() const noexcept { return live_; }
  const StableHeap& entries() const noexcept { return entries_; }

  // ---- external functions ----------------------------------------------
  Value external_function(std::string_view name);
  void forget_external_function(const std::string& name, HeapId id);
  Value intern_str_entry(std::string_view name) { return external_function(name); }
  std::size_t external_function_count() const noexcept { return external_functions_.size(); }

  // ---- cycle collector ---------------------------------------------------
  // Collections walk from the possible cycle roots only (the purple entries,
  // remembered as they turn purple), never the whole heap. They are paced by
  // the growth in cycle-capable entries since the last one: an allocation
  // counts, an entry freed by its count going to zero takes one back, so
  // acyclic garbage never brings a collection closer. The pace is the
  // interval, or a quarter of the cycle-capable entries that survived the
  // last collection when that is more, so a large live heap is not walked
  // again and again.
  void collect_cycles();
  bool collection_due() const noexcept { return gc_candidates_ != 0 && allocations_since_gc_ >= gc_threshold_; }
  std::uint64_t gc_candidates() const noexcept { return gc_candidates_; }
  std::uint32_t allocations_since_gc() const noexcept { return allocations_since_gc_; }

  // ---- memory ------------------------------------------------------------
  // The running total: adds `bytes`, throwing MemoryLimitExceeded (nothing
  // added) when the total would pass the limit or the internal ceiling.
  void charge(std::uint64_t bytes) {
    std::uint64_t total = used_bytes_ + bytes;
    if (total > memory_ceiling_ || total < used_bytes_) [[unlikely]]
      throw MemoryLimitExceeded(MemoryLimitFailure{memory_ceiling_, total});
    used_bytes_ = total;
  }
  void uncharge(std::uint64_t bytes) noexcept {
    used_bytes_ = bytes > used_bytes_ ? 0 : used_bytes_ - bytes;
  }
  // Re-estimates an entry's payload after it grew or shrank and adjusts the
  // running total (throws MemoryLimitExceeded on growth past the limit).
  void recharge(HeapId id);
  std::uint64_t used_bytes() const noexcept { return used_bytes_; }
  // The per-allocation pre-check: an estimate larger than the limit fails.
  std::optional<ResourceError> check_memory_estimate(std::uint64_t estimate) const noexcept {
    if (limits_.memory_limit && estimate > *limits_.memory_limit)
      return ResourceError(MemoryLimitFailure{*limits_.memory_limit, estimate});
    return std::nullopt;
  }
  std::optional<std::uint64_t> memory_limit() const noexcept { return limits_.memory_limit; }
  // Pre-check before asking GMP for a result of about `bits` bits: GMP
  // aborts on allocation failure, so oversized results are refused here.
  std::optional<ResourceError> check_bigint_bits(std::uint64_t bits) const noexcept {
    return check_growth(bits / 8 + 16);
  }
  // Whether `bytes` more could be held now: the per-allocation pre-check,
  // then the running total against the limit (or the internal ceiling).
  // Nothing is charged; for buffers about to grow.
  std::optional<ResourceError> check_growth(std::uint64_t bytes) const noexcept {
    if (auto e = check_memory_estimate(bytes)) return e;
    if (bytes > memory_ceiling_ || used_bytes_ > memory_ceiling_ - bytes)
      return ResourceError(MemoryLimitFailure{memory_ceiling_, sat_total(bytes)});
    return std::nullopt;
  }
  // The MemoryError for an allocation that failed outright (std::bad_alloc).
  ResourceError allocation_failure() const noexcept {
    return ResourceError(MemoryLimitFailure{memory_ceiling_, used_bytes_});
  }

  // ---- time --------------------------------------------------------------
  // The time check shared by the VM loop and every native loop.
  std::optional<ResourceError> check_time() {
    if (!limits_.duration_limit) [[likely]]
      return std::nullopt;
    ++tick_;
    if (tick_ % 10 != 0) return std::nullopt;
    return check_time_slow();
  }
  // `n` ticks at once, for loops that count their elements in batches: the
  // clock is read when any of them would have read it.
  std::optional<ResourceError> check_time_n(std::uint64_t n) {
    if (!limits_.duration_limit) [[likely]]
      return std::nullopt;
    if (n < 10) {
      for (; n > 0; --n)
        if (auto e = check_time()) return e;
      return std::nullopt;
    }
    tick_ = static_cast<std::uint16_t>(tick_ + n);
    return check_time_slow();
  }
  // Native work charged by its size, in units of about one byte walked
  // (an item of a container counts 16, a value's size): every
  // kWorkUnitsPerTick units are one tick of the check above, the rest
  // carried to the next charge. So a loop of medium operations reads the
  // clock as often as one big operation does, while the run loop counts
  // only its own passes.
  static constexpr std::uint64_t kWorkUnitsPerTick = 4096;
  std::optional<ResourceError> charge_work(std::uint64_t units) {
    if (!limits_.duration_limit) [[likely]]
      return std::nullopt;
    work_units_ += units;
    if (work_units_ < kWorkUnitsPerTick) [[likely]]
      return std::nullopt;
    const std::uint64_t ticks = work_units_ / kWorkUnitsPerTick;
    work_units_ %= kWorkUnitsPerTick;
    return check_time_n(ticks);
  }
  // Compares the elapsed time with the limit now (the run loop calls this
  // on its own cadence instead of per instruction).
  std::optional<ResourceError> check_time_now() {
    if (!limits_.duration_limit) return std::nullopt;
    return check_time_slow();
  }
  std::uint16_t tick_counter() const noexcept { return tick_; }
  void set_tick_counter(std::uint16_t t) noexcept { tick_ = t; }
  Duration elapsed() const;
  void start_segment();
  void end_segment();
  void add_running_time(Duration d) { accumulated_ = add_durations(accumulated_, d); }
  std::optional<Duration> duration_limit() const noexcept { return limits_.duration_limit; }

  // ---- recursion -----------------------------------------------------------
  // (Kept as one plain field: every call reads it.)
  std::uint64_t recursion_limit() const noexcept { return recursion_limit_; }
  std::uint64_t configured_recursion_limit() const noexcept { return limits_.recursion_limit; }
  // A runtime override never exceeds the configured limit.
  void set_recursion_override(std::uint64_t n) noexcept {
    recursion_override_ = n < limits_.recursion_limit ? n : limits_.recursion_limit;
    recursion_limit_ = *recursion_override_;
  }
  void clear_recursion_override() noexcept {
    recursion_override_.reset();
    recursion_limit_ = limits_.recursion_limit;
  }

  const HeapLimits& limits() const noexcept { return limits_; }
  // Tells this heap from every other made in the process (a later run's
  // heap may take the same address): for state kept across runs that
  // charges the run it serves.
  std::uint64_t serial() const noexcept { return serial_; }

  // The shared UTC timezone entry (timezone.utc), remembered without a
  // reference: whoever reuses it checks that the id still holds a UTC
  // timezone (see get_timezone_utc).
  std::optional<HeapId> utc_timezone_hint;

  // Bytes the running total counts per entry slot: the entry and a share
  // of the allocator's slack between buffers (measured at about six bytes
  // per entry). A slot's memory stays with the heap once issued (freed slots
  // are reused, never given back), so it is counted when the slot is first
  // issued and never uncounted.
  static constexpr std::uint64_t kEntryOverhead = sizeof(HeapEntry) + sizeof(HeapId);

 private:
  // Inlined everywhere: the refusals live out of line, so the hot path of
  // every clone and borrow is a bounds test and a load.
  [[gnu::always_inline]] HeapEntry& checked_slot(HeapId id) {
    if (id >= entries_.next_id_) [[unlikely]]
      bad_id(id);
    HeapEntry& e = entries_.slot(id);
    if (!e.occupied) [[unlikely]]
      freed_id();
    return e;
  }
  // The charge of the slot the next insertion takes: nothing when it
  // reuses a freed one.
  std::uint64_t new_slot_bytes() const noexcept { return entries_.free_head_ == StableHeap::kNoFree ? kEntryOverhead : 0; }
  // A fresh slot's id with the slot charged (make_short_str); a refusal
  // takes the id back.
  [[gnu::noinline]] HeapId claim_fresh_slot();
  [[noreturn, gnu::cold, gnu::noinline]] static void bad_id(HeapId id);
  [[noreturn, gnu::cold, gnu::noinline]] static void freed_id();
  [[noreturn, gnu::cold, gnu::noinline]] static void refcount_overflow();
  [[noreturn, gnu::cold, gnu::noinline]] void entry_too_large(std::uint64_t extra) const;
  // Charges a new entry: its slot and `extra` bytes of payload storage.
  // `slot` is `new_slot_bytes()` read before the id was claimed.
  void charge_entry(std::uint64_t extra, std::uint64_t slot) {
    if (extra > kMaxEntryBytes) [[unlikely]]
      entry_too_large(extra);
    charge(extra + slot);
  }
  // A new entry: claims a slot, builds the payload in it with `build`, then
  // charges the slot (when fresh) and the payload's storage. A refusal leaves
  // the heap as it was: `refused` gets the built payload before it is
  // destroyed, and the id goes back as if never claimed.
  template <class Build, class Refused>
  [[gnu::always_inline]] HeapId emplace(Build&& build, Refused&& refused) {
    return emplace(std::forward<Build>(build), std::forward<Refused>(refused),
                   [](const HeapData& d) noexcept -> std::uint64_t { return payload_extra_bytes(d); });
  }
  // The same with the payload's storage measured by `extra_of`.
  template <class Build, class Refused, class ExtraOf>
  [[gnu::always_inline]] HeapId emplace(Build&& build, Refused&& refused, ExtraOf&& extra_of) {
    const std::uint64_t slot = new_slot_bytes();
    const HeapId id = entries_.claim();
    HeapEntry& e = entries_.slot(id);
    try {
      build(static_cast<void*>(e.storage));
    } catch (...) {
      entries_.unclaim(id, slot != 0);
      throw;
    }
    const std::uint64_t extra = extra_of(e.data());
    try {
      charge_entry(extra, slot);
    } catch (...) {
      refused(e.data());
      e.data().~HeapData();
      entries_.unclaim(id, slot != 0);
      throw;
    }
    occupy(e, extra);
    return id;
  }
  // Fills the header of a slot whose payload was just built.
  void occupy(HeapEntry& e, std::uint64_t extra) noexcept { occupy(e, extra, is_cycle_candidate(e.data())); }
  // The same, with the payload's cycle candidacy already known (a small
  // tuple computes it while reading its items).
  [[gnu::always_inline]] void occupy(HeapEntry& e, std::uint64_t extra, bool candidate) noexcept {
    e.refcount = 1;
    e.init_tail(extra);
    e.occupied = true;
    e.gc_state = static_cast<std::uint8_t>((e.gc_state & HeapEntry::kBuffered) | (candidate ? HeapEntry::kCandidate : 0));
    if (candidate) {
      ++allocations_since_gc_;
      ++live_cycle_;
    }
    ++live_;
  }
  // Remembers a possible cycle root (out of line: the decrement that calls
  // it stays small enough to need no saved registers).
  [[gnu::noinline]] void mark_purple(HeapId id, HeapEntry& e);
  // Drops the ids of entries no longer purple from the root buffer.
  void compact_purple();
  void dec_ref_slow(HeapId id);
  // Frees the collector's garbage: the ids still white (they become black
  // and free), without visiting their children.
  void free_garbage(const std::vector<HeapId>& ids);
  // Frees an entry whose count reached zero (never the collector's garbage,
  // whose members hold counts on each other): its children are released in
  // place, down to `depth` more levels, the rest via `work`.
  void release_entry(HeapId id, std::vector<HeapId>& work, int depth);
  void release_child(HeapId c, std::vector<HeapId>& work, int depth);
  [[gnu::noinline]] bool release_in_slot(HeapId id, HeapEntry& e, HeapData& data, std::vector<HeapId>& work, int depth);
  static constexpr int kReleaseDepth = 3;
  // The bookkeeping before and after a payload's children are visited.
  void forget_entry(HeapId id, HeapEntry& e, HeapData& data);
  void finish_free(HeapId id, HeapEntry& e, HeapData& data);
  void free_flat(HeapId id, HeapEntry& e) noexcept;
  std::optional<ResourceError> check_time_slow();
  std::uint64_t sat_total(std::uint64_t bytes) const noexcept {
    return used_bytes_ + bytes < used_bytes_ ? UINT64_MAX : used_bytes_ + bytes;
  }

  friend class StableHeap;
  friend class HeapTestPeer;
  StableHeap entries_;
  std::size_t live_ = 0;
  std::uint64_t gc_candidates_ = 0;
  std::uint32_t allocations_since_gc_ = 0;
  std::optional<std::uint32_t> gc_interval_;
  std::uint64_t gc_threshold_ = kDefaultGcInterval;
  std::uint64_t live_cycle_ = 0;  // occupied entries of cycle-capable kinds
  std::vector<HeapId> purple_;    // possible cycle roots (some since freed or no longer purple)
  std::size_t purple_limit_ = kMinPurpleLimit;
  std::map<std::string, HeapId, std::less<>> external_functions_;
  std::vector<HeapId> work_;  // reused worklist of dec_ref

  HeapLimits limits_;
  std::uint64_t memory_ceiling_;
  std::uint64_t used_bytes_ = 0;

  Duration accumulated_{};
  std::optional<std::chrono::steady_clock::time_point> segment_start_;
  std::uint16_t tick_ = 0;
  std::uint64_t work_units_ = 0;  // charged work not yet a whole tick
  std::optional<std::uint64_t> recursion_override_;
  std::uint64_t recursion_limit_ = 0;  // the override, else the configured limit
  std::uint64_t serial_;
};

// Releases a value on scope exit unless disarmed: for error paths.
class ValueGuard {
 public:
  ValueGuard(Heap& heap, Value v) noexcept : heap_(heap), v_(v) {}
  ValueGuard(const ValueGuard&) = delete;
  ValueGuard& operator=(const ValueGuard&) = delete;
  ~ValueGuard() { heap_.drop_value(v_); }
  const Value& get() const noexcept { return v_; }
  Value release() noexcept {
    Value v = v_;
    v_ = Value::undefined();
    return v;
  }
  void reset(Value v) {
    heap_.drop_value(v_);
    v_ = v;
  }

 private:
  Heap& heap_;
  Value v_;
};

}  // namespace obrix

namespace obrix {

// The forms the rest of the interpreter names: an owned copy of a value,
// and the release of a vector of owned values.
inline Value clone_with_heap(const Value& v, Heap& heap) { return heap.clone_value(v); }
inline void drop_value_vec(std::vector<Value>& values, Heap& heap) { heap.drop_values(values); }

}  // namespace obrix
