#pragma once
// What the allocator takes for a buffer: the running total of the heap
// counts this rather than the bytes asked for, so that it follows the
// process's real memory.
#include <cstddef>
#include <string>
#include <vector>

namespace obrix {

// A request of `n` bytes: its chunk header and alignment, and a minimum
// chunk (nothing for a request of 0).
constexpr std::size_t malloc_footprint(std::size_t n) noexcept {
  if (n == 0) return 0;
  const std::size_t chunk = (n + 8 + 15) & ~std::size_t{15};
  return chunk < 32 ? 32 : chunk;
}

// A std::string's buffer (nothing while the text fits inline).
inline std::size_t string_footprint(const std::string& s) noexcept {
  return s.capacity() <= 15 ? 0 : malloc_footprint(s.capacity() + 1);
}

// A std::vector's buffer, by its capacity.
template <class T>
std::size_t vector_footprint(const std::vector<T>& v) noexcept {
  return malloc_footprint(v.capacity() * sizeof(T));
}

}  // namespace obrix
