#pragma once
// Character positions in str values: the character count and the byte
// offset of a character, both found by scanning bytes without decoding or
// allocating. A heap str remembers its count and the last position found,
// and a lookup walks from whichever known position is nearest (the start,
// the remembered one or the end), so a loop over s[i] is linear overall.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/values/str_text.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// A text with the memory of the heap str holding it (none for an interned
// str, whose positions are found afresh).
struct StrPositions {
  std::string_view text;
  StrData* memo = nullptr;
  Heap* heap = nullptr;  // with the str's entry, to count the marks made
  HeapId id = 0;

  std::uint64_t count() const noexcept;
  bool ascii() const noexcept { return count() == text.size(); }
  // Byte offset of character `index` (0 <= index <= count()); remembered.
  std::size_t offset(std::uint64_t index) const noexcept;
};

// The character count of an out-of-line heap text when it is already
// known (its ASCII mark, or a counted memo of its present size), without
// a scan; -1 otherwise (the same answers count() gives first).
inline std::int64_t known_char_count(const StrText& t) noexcept {
  if (t.is_inline()) return -1;
  if (t.known_ascii()) return static_cast<std::int64_t>(t.size());
  const StrMemo* m = t.positions();
  if (m != nullptr && m->chars_plus_one != 0 && m->memo_size == t.size())
    return static_cast<std::int64_t>(m->chars_plus_one - 1);
  return -1;
}

// The byte offset `steps` characters after, or before, the character
// boundary `at` (stopping at either end of the text).
std::size_t str_walk_forward(std::string_view text, std::size_t at, std::uint64_t steps) noexcept;
std::size_t str_walk_back(std::string_view text, std::size_t at, std::uint64_t steps) noexcept;

// The positions view of a str value, or none when `v` is not a str.
std::optional<StrPositions> str_positions(const Value& v, Heap& heap, const Interner& interner);

}  // namespace obrix
