#pragma once
// Dict storage: entries in insertion order plus an index of positions by
// hash. Plain dicts, defaultdicts and Counters share it and differ only in
// their flavour. The lookup/insert/remove operations live in dict_ops.hpp.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "obrix/src/heap/footprint.hpp"
#include "obrix/src/heap/small_blocks.hpp"
#include "obrix/src/types/dict/index_table.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/values/packed_value.hpp"

namespace obrix {

struct DictEntry {
  Value key;
  Value value;
  std::uint64_t hash;  // hash word of the key, cached when stored
};

// An entry of a packed dict: key and value as packed words (a hole's key
// word is 0, which no value packs to) and the key's hash word.
struct PackedDictEntry {
  std::uint64_t key;
  std::uint64_t value;
  std::uint64_t hash;
};

enum class DictFlavourKind : std::uint8_t { Counter = 0, DefaultDict = 1 };

struct DictFlavour {
  DictFlavourKind kind;
  // DefaultDict only: the factory, Undefined when none. Owned reference.
  Value default_factory = Value::undefined();
};

// Entries live at positions in insertion order. A removal leaves a hole at
// its position (the key undefined) instead of moving every later entry, and
// the holes are squeezed out once they are half the positions; the last
// position always holds an entry. So removals cost amortised constant time
// and the live entries keep their relative order.
//
// The entries and the index of positions by hash share one allocation: the
// entries first, then (past kLinearMax entries) the index's slots. A small
// dict has no index: a lookup compares the few cached hashes in turn. The
// storage grows by doubling when full and shrinks to twice the live entries
// once they fill a quarter of it or less, so an emptied dict gives its
// memory back.
//
// A dict made by a display or a comprehension starts packed: while it has
// no index (at most kLinearMax entries) and every key and value fits a
// packed word (see packed_value.hpp), its entries take 24 bytes rather
// than 40, so a record of five fields takes a block of 128 bytes rather
// than 208. `key_at`, `value_at`, `hash_at`, `exchange_value`, `probe`,
// `append` and `take` work in either form; the first reader that asks for
// the entries in place (`at`, `live`), an entry that does not pack, or
// growth past kLinearMax turns the dict wide for good, so a reference into
// the entries only exists once it is wide. The heap counts a packed dict
// as if it were wide, so turning wide never changes its count.
class Dict {
 public:
  // The most entries a dict without an index holds.
  static constexpr std::size_t kLinearMax = 8;

  std::unique_ptr<DictFlavour> flavour;
  // Bumped on every structural change, so lookups that ran user code can
  // tell that positions they collected may be stale.
  std::uint64_t version = 0;
  // May hold references: set before any store of a Ref, never cleared.
  bool contains_refs = false;

  Dict() noexcept = default;
  Dict(const Dict&) = delete;
  Dict& operator=(const Dict&) = delete;
  Dict(Dict&& o) noexcept
      : flavour(std::move(o.flavour)), version(o.version), contains_refs(o.contains_refs),
        index_bits_(std::exchange(o.index_bits_, 0)), keys_recorded_(std::exchange(o.keys_recorded_, true)),
        packed_(std::exchange(o.packed_, false)), size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)), holes_(std::exchange(o.holes_, 0)),
        block_(std::exchange(o.block_, nullptr)) {}
  Dict& operator=(Dict&& o) noexcept {
    if (this != &o) {
      block_free(block_, alloc_bytes());
      flavour = std::move(o.flavour);
      version = o.version;
      contains_refs = o.contains_refs;
      index_bits_ = std::exchange(o.index_bits_, 0);
      keys_recorded_ = std::exchange(o.keys_recorded_, true);
      packed_ = std::exchange(o.packed_, false);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
      holes_ = std::exchange(o.holes_, 0);
      block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
  }
  ~Dict() { block_free(block_, alloc_bytes()); }

  // Makes a new dict (no storage yet) start packed.
  void make_packed() noexcept {
    if (block_ == nullptr && size_ == 0) packed_ = true;
  }
  bool is_packed() const noexcept { return packed_; }
  // Turns a packed dict wide (for a walk that may run program code, so
  // reads one form throughout). Throws std::bad_alloc, the dict unchanged.
  void make_wide() {
    if (packed_) widen();
  }

  // Number of entries.
  std::size_t len() const noexcept { return size_ - holes_; }
  // Positions run from 0 to end_pos() - 1; some may be holes.
  std::size_t end_pos() const noexcept { return size_; }
  bool live_at(std::size_t pos) const noexcept {
    return packed_ ? pblock()[pos].key != 0 : !is_hole(block_[pos]);
  }
  // The first live position at or after `pos` (end_pos() when none).
  std::size_t live_from(std::size_t pos) const noexcept {
    while (pos < size_ && !live_at(pos)) ++pos;
    return pos;
  }
  // The entry in place (the dict turns wide). Throws std::bad_alloc, the
  // dict unchanged, when a packed dict cannot be widened.
  DictEntry& at(std::size_t pos) {
    if (packed_) [[unlikely]]
      widen();
    return block_[pos];
  }
  const DictEntry& at(std::size_t pos) const { return const_cast<Dict*>(this)->at(pos); }
  bool wide_live_at(std::size_t pos) const noexcept {
    assert(!packed_);
    return !is_hole(block_[pos]);
  }
  // The entry in place of a dict that is never packed (an instance's,
  // class's or module's namespace, which no display makes): no form test.
  DictEntry& wide_at(std::size_t pos) noexcept {
    assert(!packed_);
    return block_[pos];
  }
  const DictEntry& wide_at(std::size_t pos) const noexcept {
    assert(!packed_);
    return block_[pos];
  }
  // The key, value and hash word at a position, in either form (a hole's
  // key and value are Undefined).
  Value key_at(std::size_t pos) const noexcept {
    if (packed_) {
      const std::uint64_t w = pblock()[pos].key;
      return w == 0 ? Value::undefined() : packed::decode(w);
    }
    return block_[pos].key;
  }
  Value value_at(std::size_t pos) const noexcept {
    if (packed_) {
      const PackedDictEntry& e = pblock()[pos];
      return e.key == 0 ? Value::undefined() : packed::decode(e.value);
    }
    return block_[pos].value;
  }
  std::uint64_t hash_at(std::size_t pos) const noexcept { return packed_ ? pblock()[pos].hash : block_[pos].hash; }
  // The same of a dict known to be packed (the caller tested the form once).
  std::uint64_t packed_hash(std::size_t pos) const noexcept { return pblock()[pos].hash; }
  Value packed_key(std::size_t pos) const noexcept { return packed::decode(pblock()[pos].key); }
  Value packed_value(std::size_t pos) const noexcept { return packed::decode(pblock()[pos].value); }
  // `probe` of a dict known to be packed; `f` must not widen it.
  template <class F>
  void packed_probe(std::uint64_t hash, F&& f) const {
    const PackedDictEntry* b = pblock();
    for (std::uint32_t p = 0; p < size_; ++p)
      if (b[p].hash == hash && b[p].key != 0 && !f(p)) return;
  }
  // The position of the very key object `key` in a packed dict, -1 when
  // no live key is it (an equal key may still be there).
  std::int64_t packed_position_of(const Value& key) const noexcept {
    std::uint64_t w;
    if (!packed::encode(key, w)) return -1;
    const PackedDictEntry* b = pblock();
    for (std::uint32_t p = 0; p < size_; ++p)
      if (b[p].key == w) return p;
    return -1;
  }
  // Whether the key at a live position is `key` itself (identity).
  bool key_is(std::size_t pos, const Value& key) const noexcept {
    if (packed_) {
      std::uint64_t w;
      return packed::encode(key, w) && pblock()[pos].key == w;
    }
    return block_[pos].key.eq_immediate(key);
  }
  // Puts `v` (ownership moves in) as the value at a live position and
  // hands back the value that was there. A value that does not pack turns
  // the dict wide: throws std::bad_alloc, the dict unchanged, when that
  // cannot be done.
  Value exchange_value(std::size_t pos, const Value& v) {
    if (packed_) {
      std::uint64_t w;
      if (packed::encode(v, w)) {
        PackedDictEntry& e = pblock()[pos];
        const Value old = packed::decode(e.value);
        e.value = w;
        return old;
      }
      widen();
    }
    const Value old = block_[pos].value;
    block_[pos].value = v;
    return old;
  }
  // The same, but false (nothing done) where the dict would turn wide.
  bool exchange_value_in_place(std::size_t pos, const Value& v, Value& old) noexcept {
    if (packed_) {
      std::uint64_t w;
      if (!packed::encode(v, w)) return false;
      PackedDictEntry& e = pblock()[pos];
      old = packed::decode(e.value);
      e.value = w;
      return true;
    }
    old = block_[pos].value;
    block_[pos].value = v;
    return true;
  }

  // The live entries in order, for range-for.
  template <class E>
  class LiveRange {
   public:
    class Iter {
     public:
      Iter(E* p, E* end) noexcept : p_(p), end_(end) { skip(); }
      E& operator*() const noexcept { return *p_; }
      Iter& operator++() noexcept {
        ++p_;
        skip();
        return *this;
      }
      bool operator!=(const Iter& o) const noexcept { return p_ != o.p_; }

     private:
      void skip() noexcept {
        while (p_ != end_ && is_hole(*p_)) ++p_;
      }
      E* p_;
      E* end_;
    };
    LiveRange(E* b, E* e) noexcept : b_(b), e_(e) {}
    Iter begin() const noexcept { return Iter(b_, e_); }
    Iter end() const noexcept { return Iter(e_, e_); }

   private:
    E* b_;
    E* e_;
  };
  // (The dict turns wide; throws std::bad_alloc as `at`.)
  LiveRange<const DictEntry> live() const {
    if (packed_) [[unlikely]]
      const_cast<Dict*>(this)->widen();
    return {block_, block_ + size_};
  }
  LiveRange<DictEntry> live() {
    if (packed_) [[unlikely]]
      widen();
    return {block_, block_ + size_};
  }

  // `live()` of a dict that is never packed.
  LiveRange<const DictEntry> wide_live() const noexcept {
    assert(!packed_);
    return {block_, block_ + size_};
  }

  // Calls `f(pos)` for the live positions that may hold a key of `hash`
  // (the caller compares cached hashes and keys) until `f` returns false.
  // (`f` may turn a packed dict wide; the walk then goes on in place.)
  template <class F>
  void probe(std::uint64_t hash, F&& f) const {
    if (index_bits_ == 0) {
      if (packed_) [[unlikely]] {
        // The form is read at each step: `f` may have widened the storage.
        for (std::uint32_t p = 0; p < size_; ++p) {
          const bool match = packed_ ? pblock()[p].hash == hash && pblock()[p].key != 0
                                     : block_[p].hash == hash && !is_hole(block_[p]);
          if (match && !f(p)) return;
        }
        return;
      }
      for (std::uint32_t p = 0; p < size_; ++p)
        if (block_[p].hash == hash && !is_hole(block_[p]) && !f(p)) return;
      return;
    }
    IndexSlots::probe(slots(), slot_mask(), hash, f);
  }
  // Calls `f(pos, key)` for the live positions whose cached hash is `hash`,
  // in either form (tested once, before the walk), until `f` returns
  // false. `f` must not change the dict.
  template <class F>
  [[gnu::always_inline]] void probe_hashed(std::uint64_t hash, F&& f) const {
    if (packed_) [[unlikely]]
      return packed_probe_hashed(hash, f);
    wide_probe(hash, [&](std::uint32_t pos) __attribute__((always_inline)) {
      const DictEntry& e = block_[pos];
      return e.hash != hash || f(pos, e.key);
    });
  }
  // The packed walk of `probe_hashed`, out of line so the wide one keeps
  // its registers.
  template <class F>
  [[gnu::noinline]] void packed_probe_hashed(std::uint64_t hash, F& f) const {
    const PackedDictEntry* b = pblock();
    for (std::uint32_t p = 0; p < size_; ++p)
      if (b[p].hash == hash && b[p].key != 0 && !f(p, packed::decode(b[p].key))) return;
  }
  // `probe` of a dict that is never packed: no form test. `InlineWalk`
  // writes the index walk in place rather than calling it: for the hottest
  // lookups (a subscript by a str key), where the call and the captures it
  // spills cost as much as the walk.
  template <bool InlineWalk = false, class F>
  [[gnu::always_inline]] void wide_probe(std::uint64_t hash, F&& f) const {
    assert(!packed_);
    if (index_bits_ == 0) {
      for (std::uint32_t p = 0; p < size_; ++p)
        if (block_[p].hash == hash && !is_hole(block_[p]) && !f(p)) return;
      return;
    }
    if constexpr (InlineWalk) {
      const std::uint32_t* s = slots();
      const std::size_t mask = slot_mask();
      for (std::size_t i = IndexSlots::start(hash, mask);; i = (i + 1) & mask) {
        const std::uint32_t p = s[i];
        if (p == IndexSlots::kEmpty || !f(p)) return;
      }
    } else {
      IndexSlots::probe(slots(), slot_mask(), hash, f);
    }
  }

  // Whether every key ever appended was recorded elsewhere by the caller
  // that appended it (an instance's attribute names, kept by its class):
  // true while empty, cleared by every append, set again only by such a
  // caller. Removals keep it (the keys stay a subset of those recorded).
  bool keys_recorded() const noexcept { return keys_recorded_; }
  void set_keys_recorded() noexcept { keys_recorded_ = true; }

  // Appends an entry and files its position. On an exception (allocation)
  // nothing changes.
  void append(const DictEntry& e) {
    if (packed_) {
      std::uint64_t k, v;
      if (packed::encode(e.key, k) && packed::encode(e.value, v) && (size_ < cap_ || cap_ < kLinearMax)) {
        if (size_ == cap_) [[unlikely]]
          grow_packed_full();
        keys_recorded_ = false;
        pblock()[size_] = PackedDictEntry{k, v, e.hash};
        ++size_;
        return;
      }
      widen();
    }
    if (size_ == cap_) resize(grown_capacity(cap_));
    keys_recorded_ = false;
    block_[size_] = e;
    if (index_bits_ != 0) IndexSlots::place(slots(), slot_mask(), e.hash, size_);
    ++size_;
  }
  // `append` to a dict that is never packed.
  void wide_append(const DictEntry& e) {
    assert(!packed_);
    if (size_ == cap_) resize(grown_capacity(cap_));
    keys_recorded_ = false;
    block_[size_] = e;
    if (index_bits_ != 0) IndexSlots::place(slots(), slot_mask(), e.hash, size_);
    ++size_;
  }
  // Appends packed words to a packed dict with room (a record display).
  void put_packed(std::uint64_t key, std::uint64_t value, std::uint64_t hash) noexcept {
    assert(packed_ && size_ < cap_);
    keys_recorded_ = false;
    pblock()[size_] = PackedDictEntry{key, value, hash};
    ++size_;
  }
  // Room for `n` entries in all, holes included.
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    if (packed_) {
      if (n <= kLinearMax) return grow_packed(n);
      widen();
    }
    // A dict without storage (a new instance's attributes) takes a block
    // of its own size at once: nothing to move, squeeze or file.
    if (block_ == nullptr && n <= kLinearMax) {
      void* p = block_alloc(block_bytes(n, 0));
      if (p == nullptr) throw std::bad_alloc();
      block_ = static_cast<DictEntry*>(p);
      cap_ = static_cast<std::uint32_t>(n);
      return;
    }
    resize(n);
  }
  std::size_t capacity() const noexcept { return cap_; }
  // Whether the next append grows the storage.
  bool full() const noexcept { return size_ == cap_; }

  // Takes the entry at a live position out; ownership of its key and value
  // passes to the caller. May shrink the storage (never fails for that).
  DictEntry take(std::size_t pos) {
    if (packed_) return take_packed(pos);
    DictEntry e = block_[pos];
    if (index_bits_ != 0)
      IndexSlots::erase(slots(), slot_mask(), e.hash, static_cast<std::uint32_t>(pos),
                        [this](std::uint32_t p) { return block_[p].hash; });
    if (pos + 1 == size_) {
      --size_;
      while (size_ != 0 && is_hole(block_[size_ - 1])) {
        --size_;
        --holes_;
      }
    } else {
      block_[pos] = DictEntry{Value::undefined(), Value::undefined(), 0};
      ++holes_;
    }
    ++version;
    if (cap_ > kLinearMax && len() * 4 <= cap_) {
      try {
        resize(std::max<std::size_t>(len() * 2, 4));
      } catch (const std::bad_alloc&) {
        // Kept at its size; the holes still go below.
      }
    }
    if (holes_ >= 8 && holes_ * 2 >= size_) compact();
    return e;
  }
  // The entries detached from a dict (holes included), which is left empty
  // without storage; frees their storage when dropped.
  class Detached {
   public:
    Detached(DictEntry* b, std::uint32_t n, std::size_t bytes, bool packed) noexcept
        : b_(b), n_(n), bytes_(bytes), packed_(packed) {}
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;
    ~Detached() { block_free(b_, bytes_); }
    // Calls `f(key, value)` for each live entry, in order.
    template <class F>
    void for_each(F&& f) const {
      if (packed_) {
        const auto* p = reinterpret_cast<const PackedDictEntry*>(b_);
        for (std::uint32_t i = 0; i < n_; ++i)
          if (p[i].key != 0) f(packed::decode(p[i].key), packed::decode(p[i].value));
        return;
      }
      for (const DictEntry& e : LiveRange<const DictEntry>(b_, b_ + n_)) f(e.key, e.value);
    }

   private:
    DictEntry* b_;
    std::uint32_t n_;
    std::size_t bytes_;
    bool packed_;
  };
  Detached detach() noexcept {
    const std::size_t bytes = alloc_bytes();
    const bool was_packed = packed_;
    DictEntry* b = std::exchange(block_, nullptr);
    const std::uint32_t n = std::exchange(size_, 0);
    cap_ = holes_ = 0;
    index_bits_ = 0;
    ++version;
    return Detached(b, n, bytes, was_packed);
  }

  // Children (counted references), in the order the heap walks them.
  template <class F>
  void for_each_ref(F&& f) const {
    if (flavour && flavour->default_factory.is_ref()) f(flavour->default_factory.heap_id());
    if (!contains_refs) return;
    if (packed_) {
      for (const PackedDictEntry *e = pblock(), *end = pblock() + size_; e != end; ++e) {
        if (packed::is_ref(e->key)) f(packed::ref_id(e->key));
        if (e->key != 0 && packed::is_ref(e->value)) f(packed::ref_id(e->value));
      }
      return;
    }
    for (const DictEntry *e = block_, *end = block_ + size_; e != end; ++e) {
      if (e->key.is_ref()) f(e->key.heap_id());
      if (e->value.is_ref()) f(e->value.heap_id());
    }
  }
  // Estimated bytes of the storage (memory accounting): a packed dict's as
  // if it were wide.
  std::size_t storage_bytes() const noexcept {
    return block_footprint(block_bytes(cap_, index_bits_)) +
           (flavour ? malloc_footprint(sizeof(DictFlavour)) : 0);
  }

 private:
  static bool is_hole(const DictEntry& e) noexcept { return e.key.tag == ValueTag::Undefined; }
  PackedDictEntry* pblock() const noexcept { return reinterpret_cast<PackedDictEntry*>(block_); }
  // The bytes the storage block was allocated with.
  std::size_t alloc_bytes() const noexcept {
    return packed_ ? cap_ * sizeof(PackedDictEntry) : block_bytes(cap_, index_bits_);
  }
  // A packed dict's storage re-sized for `n` (<= kLinearMax, >= size_)
  // entries. Throws std::bad_alloc with nothing changed.
  void grow_packed(std::size_t n) {
    void* p = block_realloc(block_, cap_ * sizeof(PackedDictEntry), n * sizeof(PackedDictEntry));
    if (p == nullptr) throw std::bad_alloc();
    block_ = static_cast<DictEntry*>(p);
    cap_ = static_cast<std::uint32_t>(n);
  }
  // A full packed dict grows as the wide form does: the holes squeezed
  // out, then more room.
  [[gnu::noinline]] void grow_packed_full() {
    squeeze_packed();
    grow_packed(grown_capacity(cap_));
  }
  void squeeze_packed() noexcept {
    if (holes_ == 0) return;
    PackedDictEntry* b = pblock();
    std::uint32_t k = 0;
    for (std::uint32_t p = 0; p < size_; ++p)
      if (b[p].key != 0) b[k++] = b[p];
    size_ = k;
    holes_ = 0;
  }
  // Turns a packed dict wide, holes and positions kept (it has no index).
  // Throws std::bad_alloc with nothing changed.
  [[gnu::noinline]] void widen() {
    DictEntry* w = nullptr;
    if (cap_ != 0) {
      void* p = block_alloc(block_bytes(cap_, 0));
      if (p == nullptr) throw std::bad_alloc();
      w = static_cast<DictEntry*>(p);
      const PackedDictEntry* src = pblock();
      for (std::uint32_t i = 0; i < size_; ++i)
        w[i] = src[i].key == 0 ? DictEntry{Value::undefined(), Value::undefined(), 0}
                               : DictEntry{packed::decode(src[i].key), packed::decode(src[i].value), src[i].hash};
      block_free(block_, cap_ * sizeof(PackedDictEntry));
    }
    block_ = w;
    packed_ = false;
  }
  // `take` of a packed dict: the same holes, never an allocation (a packed
  // dict is too small to shrink or squeeze).
  DictEntry take_packed(std::size_t pos) noexcept {
    PackedDictEntry* b = pblock();
    DictEntry e{packed::decode(b[pos].key), packed::decode(b[pos].value), b[pos].hash};
    if (pos + 1 == size_) {
      --size_;
      while (size_ != 0 && b[size_ - 1].key == 0) {
        --size_;
        --holes_;
      }
    } else {
      b[pos] = PackedDictEntry{0, 0, 0};
      ++holes_;
    }
    ++version;
    return e;
  }
  // The capacity after `cap` when full: doubling, but a small dict steps
  // 4, 6, 8 on the way, so one of five or six entries takes a block of
  // six rather than eight.
  static std::size_t grown_capacity(std::size_t cap) noexcept {
    if (cap == 0) return 4;
    if (cap == 4) return 6;
    if (cap == 6) return 8;
    return cap * 2;
  }
  // log2 of the index slots for `n` entries (0: no index).
  static std::uint8_t bits_for(std::size_t n) noexcept {
    if (n <= kLinearMax) return 0;
    std::uint8_t bits = 3;
    while ((std::size_t{1} << bits) < IndexSlots::capacity_for(n)) ++bits;
    return bits;
  }
  static std::size_t block_bytes(std::size_t n, std::uint8_t bits) noexcept {
    return n * sizeof(DictEntry) + (bits == 0 ? 0 : (std::size_t{1} << bits) * sizeof(std::uint32_t));
  }
  std::uint32_t* slots() const noexcept { return reinterpret_cast<std::uint32_t*>(block_ + cap_); }
  std::size_t slot_mask() const noexcept { return (std::size_t{1} << index_bits_) - 1; }
  void file_all() noexcept {
    if (index_bits_ == 0) return;
    std::uint32_t* s = slots();
    std::memset(s, 0xff, (std::size_t{1} << index_bits_) * sizeof(std::uint32_t));
    for (std::uint32_t p = 0; p < size_; ++p)
      if (!is_hole(block_[p])) IndexSlots::place(s, slot_mask(), block_[p].hash, p);
  }
  // Re-sizes the storage for `n` entries (n >= len()), holes squeezed out
  // and every position filed again. Done in place by realloc (for blocks past the pooled sizes), so a large
  // block is remapped rather than copied and the old and new blocks are
  // never both held. Throws std::bad_alloc with nothing changed.
  void resize(std::size_t n) {
    if (n > UINT32_MAX) throw std::bad_alloc();
    const std::uint8_t bits = bits_for(n);
    if (n > cap_) {
      void* p = block_realloc(block_, block_bytes(cap_, index_bits_), block_bytes(n, bits));
      if (p == nullptr) throw std::bad_alloc();
      block_ = static_cast<DictEntry*>(p);
      cap_ = static_cast<std::uint32_t>(n);
      index_bits_ = bits;
      compact();
      return;
    }
    squeeze();
    // Shrinking in place: kept at its size should the allocator refuse.
    if (void* p = block_realloc(block_, block_bytes(cap_, index_bits_), block_bytes(n, bits)); p != nullptr) {
      block_ = static_cast<DictEntry*>(p);
      cap_ = static_cast<std::uint32_t>(n);
      index_bits_ = bits;
    }
    file_all();
  }
  // Squeezes the holes out in place and files every position again.
  void compact() noexcept {
    squeeze();
    file_all();
  }
  void squeeze() noexcept {
    if (holes_ == 0) return;
    std::uint32_t k = 0;
    for (std::uint32_t p = 0; p < size_; ++p)
      if (!is_hole(block_[p])) block_[k++] = block_[p];
    size_ = k;
    holes_ = 0;
  }

  std::uint8_t index_bits_ = 0;
  bool keys_recorded_ = true;  // see keys_recorded()
  bool packed_ = false;        // entries as PackedDictEntry (no index)
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
  std::uint32_t holes_ = 0;
  DictEntry* block_ = nullptr;
};
static_assert(sizeof(Dict) <= 40, "a dict fits an instance's heap slot beside its class");

}  // namespace obrix
