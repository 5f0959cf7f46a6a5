#pragma once
// The open-addressing table behind dict and set storage: it files bare entry
// positions under caller-supplied 64-bit hashes. It never hashes or compares
// keys; lookups walk the probe sequence for a hash and let the caller check
// the entry's cached hash. A removed position's slot is emptied by moving
// the rest of its probe run back (linear probing needs no tombstones);
// capacity never shrinks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace obrix {

// The probing rules on a bare array of 2^k position slots (kEmpty when
// free), shared by IndexTable and the dict's combined storage block.
struct IndexSlots {
  static constexpr std::uint32_t kEmpty = 0xffffffffu;

  static std::size_t start(std::uint64_t hash, std::size_t mask) noexcept {
    // Fibonacci mixing: Python-style integer hashes are sequential.
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
  static void place(std::uint32_t* slots, std::size_t mask, std::uint64_t hash, std::uint32_t pos) noexcept {
    std::size_t i = start(hash, mask);
    while (slots[i] != kEmpty) i = (i + 1) & mask;
    slots[i] = pos;
  }
  // Removes `pos` (filed under `hash`); later members of its probe run move
  // back so that every probe still reaches them. Returns whether it was filed.
  template <class HashOf>
  static bool erase(std::uint32_t* slots, std::size_t mask, std::uint64_t hash, std::uint32_t pos,
                    HashOf&& hash_of) {
    std::size_t i = start(hash, mask);
    for (;;) {
      if (slots[i] == kEmpty) return false;
      if (slots[i] == pos) break;
      i = (i + 1) & mask;
    }
    std::size_t j = i;
    for (;;) {
      j = (j + 1) & mask;
      if (slots[j] == kEmpty) break;
      const std::size_t home = start(hash_of(slots[j]), mask);
      // The member at j may fill the hole at i unless its home lies
      // cyclically in (i, j].
      const bool home_between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!home_between) {
        slots[i] = slots[j];
        i = j;
      }
    }
    slots[i] = kEmpty;
    return true;
  }
  // Calls `f(pos)` for every position along the probe sequence of `hash`,
  // in probe order, until an empty slot; `f` returns false to stop early.
  template <class F>
  static void probe(const std::uint32_t* slots, std::size_t mask, std::uint64_t hash, F&& f) {
    std::size_t i = start(hash, mask);
    for (;;) {
      std::uint32_t p = slots[i];
      if (p == kEmpty) return;
      if (!f(p)) return;
      i = (i + 1) & mask;
    }
  }
  // Slots for a table holding at most `n` positions: a power of two, at
  // most three quarters full.
  static std::size_t capacity_for(std::size_t n) noexcept {
    std::size_t cap = 8;
    while (cap * 3 < n * 4) cap *= 2;
    return cap;
  }
};

class IndexTable {
 public:
  static constexpr std::uint32_t kEmpty = IndexSlots::kEmpty;

  IndexTable() noexcept = default;
  ~IndexTable() { delete[] slots_; }
  IndexTable(const IndexTable& o) : mask_(o.mask_), count_(o.count_) {
    if (o.slots_ != nullptr) {
      slots_ = new std::uint32_t[std::size_t{mask_} + 1];
      std::memcpy(slots_, o.slots_, (std::size_t{mask_} + 1) * sizeof(std::uint32_t));
    }
  }
  IndexTable& operator=(const IndexTable&) = delete;
  IndexTable(IndexTable&& o) noexcept
      : slots_(std::exchange(o.slots_, nullptr)), mask_(std::exchange(o.mask_, 0)),
        count_(std::exchange(o.count_, 0)) {}
  IndexTable& operator=(IndexTable&& o) noexcept {
    if (this != &o) {
      delete[] slots_;
      slots_ = std::exchange(o.slots_, nullptr);
      mask_ = std::exchange(o.mask_, 0);
      count_ = std::exchange(o.count_, 0);
    }
    return *this;
  }

  std::size_t capacity() const noexcept { return slots_ == nullptr ? 0 : std::size_t{mask_} + 1; }
  std::size_t size() const noexcept { return count_; }

  // Bytes a table able to hold `n` positions takes (for memory estimates).
  static std::size_t bytes_for(std::size_t n) noexcept { return capacity_for(n) * sizeof(std::uint32_t); }

  // Makes room for `n` positions without further growth.
  void reserve(std::size_t n) {
    std::size_t cap = capacity_for(n);
    if (cap > capacity()) rehash_to(cap);
  }

  // Empties every slot, keeping the capacity.
  void clear() noexcept {
    if (slots_ != nullptr) std::memset(slots_, 0xff, capacity() * sizeof(std::uint32_t));
    count_ = 0;
  }

  // Files `pos` under `hash`. `hash_of(pos)` gives the cached hash of any
  // filed position (needed when the table grows).
  template <class HashOf>
  void insert(std::uint64_t hash, std::uint32_t pos, HashOf&& hash_of) {
    if ((std::size_t{count_} + 1) * 4 > capacity() * 3) {
      std::size_t cap = capacity() == 0 ? 8 : capacity() * 2;
      grow_to(cap, hash_of);
    }
    place(hash, pos);
    ++count_;
  }

  // Removes `pos`, filed under `hash` (see IndexSlots::erase).
  template <class HashOf>
  void erase(std::uint64_t hash, std::uint32_t pos, HashOf&& hash_of) {
    if (slots_ != nullptr && IndexSlots::erase(slots_, mask_, hash, pos, hash_of)) --count_;
  }
  // Files every position above `pos` one lower (its entry moved down after
  // the removal of the one at `pos`); their hashes, so their slots, stay.
  void renumber_after(std::uint32_t pos) noexcept {
    const std::size_t cap = capacity();
    for (std::size_t i = 0; i < cap; ++i)
      if (slots_[i] != kEmpty && slots_[i] > pos) --slots_[i];
  }

  // Calls `f(pos)` for every position along the probe sequence of `hash`,
  // in probe order, until an empty slot; `f` returns false to stop early.
  template <class F>
  void probe(std::uint64_t hash, F&& f) const {
    if (slots_ != nullptr) IndexSlots::probe(slots_, mask_, hash, f);
  }

 private:
  static std::size_t capacity_for(std::size_t n) noexcept { return IndexSlots::capacity_for(n); }
  void place(std::uint64_t hash, std::uint32_t pos) noexcept { IndexSlots::place(slots_, mask_, hash, pos); }
  void rehash_to(std::size_t cap) {
    // Only valid while empty or when called through grow_to.
    auto* fresh = new std::uint32_t[cap];
    std::memset(fresh, 0xff, cap * sizeof(std::uint32_t));
    delete[] slots_;
    slots_ = fresh;
    mask_ = static_cast<std::uint32_t>(cap - 1);
    count_ = 0;
  }
  template <class HashOf>
  void grow_to(std::size_t cap, HashOf& hash_of) {
    std::uint32_t* old = slots_;
    std::size_t old_cap = capacity();
    auto* fresh = new std::uint32_t[cap];
    std::memset(fresh, 0xff, cap * sizeof(std::uint32_t));
    slots_ = fresh;
    mask_ = static_cast<std::uint32_t>(cap - 1);
    for (std::size_t i = 0; i < old_cap; ++i)
      if (old[i] != kEmpty) place(hash_of(old[i]), old[i]);
    delete[] old;
  }
  friend class IndexTableTestPeer;

 public:
  // Re-files positions 0..n-1 under their cached hashes (after a removal).
  template <class HashOf>
  void rebuild(std::size_t n, HashOf&& hash_of) {
    clear();
    if (n > 0 && capacity_for(n) > capacity()) rehash_to(capacity_for(n));
    for (std::size_t p = 0; p < n; ++p) place(hash_of(static_cast<std::uint32_t>(p)), static_cast<std::uint32_t>(p));
    count_ = static_cast<std::uint32_t>(n);
  }

 private:
  std::uint32_t* slots_ = nullptr;
  std::uint32_t mask_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace obrix
