#pragma once
// A list's items. A list that starts empty keeps its items as packed words
// (see packed_value.hpp), half the size of values, for as long as every
// item appended fits one. The first store of an item that does not, and
// the first reader that asks for the items as values in place (`wide`,
// `data`, iterators, element references), turn the list into a vector of
// values for good: so a pointer or reference into the items exists only
// once the list is wide, and no later change of form can move them.
// `size`, `capacity`, `get`, `reserve` and `push` work in either form.
//
// The heap counts a packed list as if it were wide (16 bytes per slot of
// capacity), so turning wide never changes its count and the memory limit
// falls where it always did. The packed words live in the heap's small
// blocks (most lists are short: a block costs no allocator header and is
// taken and given back without a call into malloc); a long list's in malloc.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "obrix/src/heap/footprint.hpp"
#include "obrix/src/heap/small_blocks.hpp"
#include "obrix/src/values/packed_value.hpp"

namespace obrix {

class ListItems {
 public:
  using value_type = Value;
  using iterator = std::vector<Value>::iterator;
  using const_iterator = std::vector<Value>::const_iterator;

  ListItems() noexcept = default;
  // From a vector of values: wide, unless it holds no buffer at all.
  ListItems(std::vector<Value>&& v) noexcept  // NOLINT: implicit
      : wide_(std::move(v)), pcap_(wide_.capacity() == 0 ? 0 : kWide) {}
  ListItems(const ListItems&) = delete;
  ListItems& operator=(const ListItems&) = delete;
  ListItems(ListItems&& o) noexcept { take(o); }
  ListItems& operator=(ListItems&& o) noexcept {
    if (this != &o) {
      free_packed();
      take(o);
    }
    return *this;
  }
  ListItems& operator=(std::vector<Value>&& v) noexcept {
    free_packed();
    packed_ = nullptr;
    psize_ = 0;
    wide_ = std::move(v);
    pcap_ = wide_.capacity() == 0 ? 0 : kWide;
    return *this;
  }
  ~ListItems() { free_packed(); }

  // ---- either form ---------------------------------------------------------------
  [[gnu::always_inline]] std::size_t size() const noexcept { return wide_mode() ? wide_.size() : psize_; }
  bool empty() const noexcept { return size() == 0; }
  std::size_t capacity() const noexcept { return wide_mode() ? wide_.capacity() : pcap_; }
  [[gnu::always_inline]] Value get(std::size_t i) const noexcept { return wide_mode() ? wide_[i] : packed::decode(packed_[i]); }
  bool is_packed() const noexcept { return !wide_mode(); }
  // The values in place (while not `is_packed`).
  const Value* wide_data() const noexcept { return wide_.data(); }
  std::vector<Value>& wide_values() noexcept { return wide_; }
  const std::vector<Value>& wide_values() const noexcept { return wide_; }
  // The packed words (while `is_packed`).
  const std::uint64_t* packed_words() const noexcept { return packed_; }
  // Room for `n` items (never less than asked, as std::vector's reserve).
  // Throws std::bad_alloc.
  void reserve(std::size_t n) {
    if (wide_mode()) return wide_.reserve(n);
    if (n <= pcap_) return;
    if (n >= kWide) return wide().reserve(n);
    void* p = block_realloc(packed_, packed_bytes(), n * sizeof(std::uint64_t));
    if (p == nullptr) throw std::bad_alloc();
    packed_ = static_cast<std::uint64_t*>(p);
    pcap_ = static_cast<std::uint32_t>(n);
  }
  // Appends `v` (a plain copy: ownership moves in with it). Throws
  // std::bad_alloc, the list unchanged.
  [[gnu::always_inline]] void push(const Value& v) {
    std::uint64_t w;
    if (!wide_mode() && packed::encode(v, w)) [[likely]] {
      if (psize_ == pcap_) [[unlikely]]
        reserve(grown_capacity());
      if (!wide_mode()) [[likely]] {
        packed_[psize_++] = w;
        return;
      }
    }
    auto& items = wide();
    items.push_back(v);
  }
  // Appends `n` packed words as they are (plain copies: ownership moves in
  // with them), to a list still packed after room for them is made; a list
  // that turned wide takes them one by one. Throws std::bad_alloc, the list
  // unchanged.
  void push_packed(const std::uint64_t* w, std::size_t n) {
    reserve(size() + n);
    if (!wide_mode()) [[likely]] {
      if (n != 0) std::memcpy(packed_ + psize_, w, n * sizeof(std::uint64_t));
      psize_ += static_cast<std::uint32_t>(n);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) wide_.push_back(packed::decode(w[i]));
  }
  // Puts `v` at i (a plain copy), giving back the item that was there.
  // Throws std::bad_alloc, the list unchanged.
  [[gnu::always_inline]] Value exchange(std::size_t i, const Value& v) {
    if (wide_mode()) [[likely]] {
      Value& slot = wide_[i];
      const Value old = slot;
      slot = v;
      return old;
    }
    std::uint64_t w;
    if (packed::encode(v, w)) {
      const Value old = packed::decode(packed_[i]);
      packed_[i] = w;
      return old;
    }
    Value& slot = wide()[i];
    const Value old = slot;
    slot = v;
    return old;
  }
  // What the heap counts for the buffer.
  std::size_t footprint() const noexcept {
    return wide_mode() ? vector_footprint(wide_) : malloc_footprint(pcap_ * sizeof(Value));
  }

  // ---- the items as values in place (the list turns wide) ------------------------
  [[gnu::always_inline]] std::vector<Value>& wide() {
    if (!wide_mode()) [[unlikely]]
      widen();
    return wide_;
  }
  const std::vector<Value>& wide() const { return const_cast<ListItems*>(this)->wide(); }
  operator std::vector<Value>&() & { return wide(); }              // NOLINT: implicit
  operator const std::vector<Value>&() const& { return wide(); }  // NOLINT: implicit
  // Moving the items out goes through `take`: a conversion would copy.
  operator std::vector<Value>&() && = delete;
  operator const std::vector<Value>&() const&& = delete;
  // The items as a wide vector, moved out; the list is left empty.
  std::vector<Value> take() {
    std::vector<Value> out = std::move(wide());
    wide_.clear();
    return out;
  }

  Value* data() { return wide().data(); }
  const Value* data() const { return wide().data(); }
  Value& operator[](std::size_t i) { return wide()[i]; }
  const Value& operator[](std::size_t i) const { return wide()[i]; }
  Value& back() { return wide().back(); }
  const Value& back() const { return wide().back(); }
  Value& front() { return wide().front(); }
  iterator begin() { return wide().begin(); }
  iterator end() { return wide().end(); }
  const_iterator begin() const { return wide().begin(); }
  const_iterator end() const { return wide().end(); }
  const_iterator cbegin() const { return wide().cbegin(); }
  const_iterator cend() const { return wide().cend(); }
  void push_back(const Value& v) { push(v); }
  template <class... A>
  Value& emplace_back(A&&... a) {
    return wide().emplace_back(std::forward<A>(a)...);
  }
  void pop_back() {
    if (!wide_mode()) {
      --psize_;
      return;
    }
    wide_.pop_back();
  }
  // Takes the item at `i` out (ownership moves with it), the later ones
  // moved down; a packed list stays packed (a work queue's `pop(0)`).
  Value take_at(std::size_t i) noexcept {
    if (!wide_mode()) {
      const Value v = packed::decode(packed_[i]);
      std::memmove(packed_ + i, packed_ + i + 1, (psize_ - i - 1) * sizeof(std::uint64_t));
      --psize_;
      return v;
    }
    const Value v = wide_[i];
    std::memmove(static_cast<void*>(wide_.data() + i), wide_.data() + i + 1, (wide_.size() - i - 1) * sizeof(Value));
    wide_.pop_back();
    return v;
  }
  void clear() noexcept {
    if (!wide_mode()) {
      psize_ = 0;
      return;
    }
    wide_.clear();
  }
  template <class... A>
  iterator insert(A&&... a) {
    return wide().insert(std::forward<A>(a)...);
  }
  template <class... A>
  iterator erase(A&&... a) {
    return wide().erase(std::forward<A>(a)...);
  }
  template <class... A>
  void resize(A&&... a) {
    wide().resize(std::forward<A>(a)...);
  }
  template <class... A>
  void assign(A&&... a) {
    wide().assign(std::forward<A>(a)...);
  }
  void shrink_to_fit() { wide().shrink_to_fit(); }
  void swap(std::vector<Value>& v) { wide().swap(v); }

 private:
  // std::vector's doubling, so a packed list has the capacity (and the
  // count) a wide one would have had.
  std::size_t grown_capacity() const noexcept { return pcap_ == 0 ? 1 : std::size_t{pcap_} * 2; }
  bool wide_mode() const noexcept { return pcap_ == kWide; }
  // The size of the packed buffer as asked of the blocks (none while wide:
  // packed_ is null then).
  std::size_t packed_bytes() const noexcept { return wide_mode() ? 0 : std::size_t{pcap_} * sizeof(std::uint64_t); }
  void free_packed() noexcept { block_free(packed_, packed_bytes()); }
  [[gnu::noinline]] void widen() {
    std::vector<Value> out;
    out.reserve(pcap_);
    for (std::uint32_t i = 0; i < psize_; ++i) out.push_back(packed::decode(packed_[i]));
    wide_ = std::move(out);
    free_packed();
    packed_ = nullptr;
    psize_ = 0;
    pcap_ = kWide;
  }
  void take(ListItems& o) noexcept {
    wide_ = std::move(o.wide_);
    packed_ = o.packed_;
    psize_ = o.psize_;
    pcap_ = o.pcap_;
    o.packed_ = nullptr;
    o.psize_ = o.pcap_ = 0;
    o.wide_.clear();
  }

  std::vector<Value> wide_;
  std::uint64_t* packed_ = nullptr;
  // A packed list's size and capacity; kWide in pcap_ marks a wide list.
  static constexpr std::uint32_t kWide = UINT32_MAX;
  std::uint32_t psize_ = 0;
  std::uint32_t pcap_ = 0;
};

}  // namespace obrix
