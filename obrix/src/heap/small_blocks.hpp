#pragma once
// Storage for small payload buffers (tuple items, dict blocks): blocks of
// 16-byte size classes up to kSmallBlockMax bytes, carved from 64 KiB pages
// that hold one class each. A block costs its rounded size and nothing
// more (malloc adds a header and a 32-byte minimum), same-sized buffers sit
// together instead of fragmenting the general allocator, and a page that
// empties goes back to the system. Larger requests go to malloc. Callers
// free with the size they asked for, which picks the same path.
//
// Under AddressSanitizer every request goes to malloc, so a use after free
// of a pooled block is still caught.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "obrix/src/heap/footprint.hpp"

namespace obrix {

inline constexpr std::size_t kSmallBlockMax = 512;

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSmallBlocksPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSmallBlocksPooled = false;
#else
inline constexpr bool kSmallBlocksPooled = true;
#endif
#else
inline constexpr bool kSmallBlocksPooled = true;
#endif

// The pool's own entry points (blocks of 1..kSmallBlockMax bytes). Thread
// safe. `small_block_alloc` returns nullptr when no page can be had.
void* small_block_alloc(std::size_t n) noexcept;
void small_block_free(void* p) noexcept;

// What a buffer of `n` bytes costs: its size class when pooled, else what
// malloc takes. Nothing for 0.
constexpr std::size_t block_footprint(std::size_t n) noexcept {
  if (n == 0) return 0;
  if (kSmallBlocksPooled && n <= kSmallBlockMax) return (n + 15) & ~std::size_t{15};
  return malloc_footprint(n);
}

// A buffer of `n` bytes (n > 0), or nullptr when none can be had.
inline void* block_alloc(std::size_t n) noexcept {
  if (kSmallBlocksPooled && n <= kSmallBlockMax) return small_block_alloc(n);
  return std::malloc(n);
}
// Frees a buffer `block_alloc(n)` gave (nullptr: nothing).
inline void block_free(void* p, std::size_t n) noexcept {
  if (p == nullptr) return;
  if (kSmallBlocksPooled && n <= kSmallBlockMax) small_block_free(p);
  else std::free(p);
}
// Moves a buffer of `old_n` bytes to one of `new_n` (> 0) bytes, keeping the
// first min(old_n, new_n) bytes. Returns nullptr with the old buffer intact
// when no memory can be had.
inline void* block_realloc(void* p, std::size_t old_n, std::size_t new_n) noexcept {
  if (p == nullptr) return block_alloc(new_n);
  const bool was_small = kSmallBlocksPooled && old_n <= kSmallBlockMax;
  const bool is_small = kSmallBlocksPooled && new_n <= kSmallBlockMax;
  if (!was_small && !is_small) return std::realloc(p, new_n);
  if (was_small && is_small && ((old_n + 15) >> 4) == ((new_n + 15) >> 4)) return p;
  void* q = block_alloc(new_n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, old_n < new_n ? old_n : new_n);
  block_free(p, old_n);
  return q;
}

}  // namespace obrix
