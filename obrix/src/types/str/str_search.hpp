#pragma once
// Text primitives of the str and bytes methods: character stepping over
// valid UTF-8, character counting and cutting, the linear substring
// searchers (Two-Way, forward and backward), the time-checked windowed
// searches of bytes, and the whitespace sets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/limits/resource.hpp"

namespace obrix {

// Whether `s` starts (or ends) with `affix`; short affixes compared in
// place rather than through a library call.
inline bool has_affix(std::string_view s, std::string_view affix, bool ends) noexcept {
  const std::size_t k = affix.size();
  if (k > s.size()) return false;
  const char* p = ends ? s.data() + (s.size() - k) : s.data();
  if (k > 16) return std::memcmp(p, affix.data(), k) == 0;
  for (std::size_t i = 0; i < k; ++i)
    if (p[i] != affix[i]) return false;
  return true;
}

// ---- characters of valid UTF-8 ---------------------------------------------

// Decodes the character at `pos` (valid UTF-8, pos < size) and advances.
inline char32_t next_char(std::string_view s, std::size_t& pos) noexcept {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  if (c < 0xE0) {
    char32_t cp = (char32_t{c} & 0x1F) << 6 | (b(pos + 1) & 0x3F);
    pos += 2;
    return cp;
  }
  if (c < 0xF0) {
    char32_t cp = (char32_t{c} & 0x0F) << 12 | char32_t(b(pos + 1) & 0x3F) << 6 | (b(pos + 2) & 0x3F);
    pos += 3;
    return cp;
  }
  char32_t cp = (char32_t{c} & 0x07) << 18 | char32_t(b(pos + 1) & 0x3F) << 12 |
                char32_t(b(pos + 2) & 0x3F) << 6 | (b(pos + 3) & 0x3F);
  pos += 4;
  return cp;
}

// Decodes the character that ends at `pos` (pos > 0) and moves back to its start.
inline char32_t prev_char(std::string_view s, std::size_t& pos) noexcept {
  std::size_t p = pos - 1;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  std::size_t q = p;
  char32_t c = next_char(s, q);
  pos = p;
  return c;
}

// Number of characters: the bytes that are not continuation bytes.
inline std::size_t char_count(std::string_view s) noexcept { return utf8::count_code_points(s); }
// True when every byte is below 0x80.
bool is_ascii_text(std::string_view s) noexcept;
// Byte offset of character `index` (the end when past it).
std::size_t char_offset(std::string_view s, std::size_t index) noexcept;
// The characters start..end (character indices, end clamped to the text);
// empty when start >= end. `ascii` skips the walk.
std::string_view char_range_slice(std::string_view s, std::size_t start, std::size_t end, bool ascii) noexcept;

// Indexing and slicing of str values without decoding the whole text:
// ASCII texts index bytes directly, others walk to the wanted characters.
// `len` is the text's character length (char_count). s[i] with i already
// normalised to 0 <= i < len:
Value str_item_value(Heap& heap, std::string_view s, std::size_t index, bool ascii);
// s[start:stop:step] after CPython's slice adjustment, `count` items long.
Value str_slice_value(Heap& heap, std::string_view s, std::int64_t start, std::int64_t step, std::int64_t count,
                      bool ascii);

// ---- whitespace ----------------------------------------------------------------

// The Unicode White_Space set (str methods).
bool is_unicode_space(char32_t c) noexcept;
// The six ASCII whitespace bytes 0x09..0x0D and 0x20 (bytes methods).
constexpr bool is_ascii_space_byte(unsigned char c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
// Whitespace character starting at `pos`: its byte length, else 0.
inline std::size_t space_at(std::string_view s, std::size_t pos) noexcept {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return is_ascii_space_byte(c) ? 1 : 0;
  std::size_t p = pos;
  char32_t cp = next_char(s, p);
  return is_unicode_space(cp) ? p - pos : 0;
}
// Whitespace character ending at `pos` (pos > 0): its byte length, else 0.
inline std::size_t space_before(std::string_view s, std::size_t pos) noexcept {
  unsigned char c = static_cast<unsigned char>(s[pos - 1]);
  if (c < 0x80) return is_ascii_space_byte(c) ? 1 : 0;
  std::size_t p = pos;
  char32_t cp = prev_char(s, p);
  return is_unicode_space(cp) ? pos - p : 0;
}

// ---- substring search ----------------------------------------------------------

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

struct TwoWayPlan;
struct TwoWayPlanDeleter {
  void operator()(TwoWayPlan* p) const noexcept;
};

// A needle prepared for repeated linear-time searches: a first-byte
// prefilter that hands over to Two-Way (whose factorisation is made once,
// on first need) when candidates cost more than they advance. The needle is
// borrowed and must outlive the searcher.
class Searcher {
 public:
  explicit Searcher(std::string_view needle) noexcept : needle_(needle) {}
  std::string_view needle() const noexcept { return needle_; }
  // First match starting at or after `from` in `hay`, or kNotFound.
  std::size_t find(std::string_view hay, std::size_t from = 0) const;

 private:
  std::string_view needle_;
  mutable std::unique_ptr<TwoWayPlan, TwoWayPlanDeleter> plan_;
};

// The mirror image: the last match.
class ReverseSearcher {
 public:
  explicit ReverseSearcher(std::string_view needle) noexcept : needle_(needle) {}
  std::string_view needle() const noexcept { return needle_; }
  // Start of the last match lying entirely within hay[0, end), or kNotFound.
  std::size_t rfind(std::string_view hay, std::size_t end) const;

 private:
  std::string_view needle_;
  mutable std::unique_ptr<TwoWayPlan, TwoWayPlanDeleter> plan_;
};

// Linear first/last match (one-shot).
std::size_t text_find(std::string_view hay, std::string_view needle, std::size_t from = 0);
std::size_t text_rfind(std::string_view hay, std::string_view needle);
// Substring test of the `in` operator on str and bytes.
bool str_contains(std::string_view needle, std::string_view hay);
// Non-overlapping matches of a non-empty needle, left to right.
std::size_t text_count(std::string_view hay, std::string_view needle);

// ---- time-checked searches over big haystacks -----------------------------------

// Searches window by window (windows of max(needle, 64 KiB) bytes that
// overlap by needle - 1), ticking the heap's time check once per window.
Result<std::size_t, ResourceError> find_with_time_check(const Searcher& s, std::string_view hay, Heap& heap,
                                                         std::size_t from = 0);
Result<std::size_t, ResourceError> rfind_with_time_check(const ReverseSearcher& s, std::string_view hay,
                                                          Heap& heap);

// One tick of the heap's time check as a ResourceError.
inline std::optional<ResourceError> time_tick(Heap& heap) { return heap.check_time(); }

// Byte length of the UTF-8 character whose lead byte is at `pos`.
std::size_t utf8_step(std::string_view s, std::size_t pos) noexcept;

}  // namespace obrix
