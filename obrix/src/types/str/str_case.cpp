// Case mapping and classification. ASCII runs take byte-wise fast paths;
// other characters go through the generated Unicode tables.
#include "obrix/src/types/str/str_case.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix/src/types/str/str_search.hpp"

namespace obrix {

namespace {

namespace uc = obrix::unicode;

// Maps the case of UTF-8 text and answers the str classification questions. Lower, upper and the
// tail of capitalize share one mapping loop, which tries an ASCII run, then a run of two-byte
// characters, then a run of caseless three-byte ones, and falls back to the full Unicode tables
// one character at a time. Title and swapcase walk the text themselves, because their choice
// depends on the previous or the current character. The mappings ask the heap for a time check as
// they advance. The predicates walk the characters without one and stop at the first that decides.
inline bool ascii_upper(unsigned char c) noexcept { return static_cast<unsigned>(c - 'A') < 26u; }
inline bool ascii_lower(unsigned char c) noexcept { return static_cast<unsigned>(c - 'a') < 26u; }
// Setting bit 0x20 folds upper onto lower case, and the unsigned subtraction makes anything below
// 'a' huge. '[' (0x5B) becomes 0x7B, which is 26 past 'a', and is refused.
inline bool ascii_letter(unsigned char c) noexcept { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }
inline bool ascii_digit(unsigned char c) noexcept { return static_cast<unsigned>(c - '0') < 10u; }

// Encodes one code point as UTF-8, with the length chosen by range: U+0130 gives 0xC4 0xB0.
inline void append_char(std::string& out, char32_t c) {
  char buf[4];
  std::size_t n;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (c >> 6));
    buf[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (c >> 18));
    buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

// A full mapping can hold several characters: the uppercase of "ß" is "SS".
inline void append_mapping(std::string& out, const uc::CaseMapping& m) {
  for (std::uint8_t i = 0; i < m.size; ++i) append_char(out, m.chars[i]);
}

// Length of the leading run of ASCII bytes.
std::size_t ascii_prefix(std::string_view s, std::size_t from) noexcept {
  // The result is an index into `s`, not a count: it equals `from` when the byte there is not
  // ASCII.
  std::size_t i = from, n = s.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A high bit somewhere in the word ends the fast loop; the byte loop below then finds the
    // exact place.
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Final_Sigma: preceded (skipping case-ignorable characters) by a cased
// character and not followed (likewise) by one. `at` is the sigma's offset.
bool final_sigma(std::string_view s, std::size_t at) noexcept {
  // In "ΟΔΟΣ" the last letter has a cased one before it and none after, so it is final. A lone "Σ"
  // is not, having nothing before it.
  std::size_t p = at;
  bool before = false;
  while (p > 0) {
    char32_t c = prev_char(s, p);
    if (uc::is_case_ignorable(c)) continue;
    before = uc::is_cased(c);
    break;
  }
  if (!before) return false;
  p = at;
  next_char(s, p);  // the sigma itself
  while (p < s.size()) {
    char32_t c = next_char(s, p);
    if (uc::is_case_ignorable(c)) continue;
    // The first character that is not case-ignorable decides; reaching the end of the text instead
    // means the sigma is final.
    return !uc::is_cased(c);
  }
  return true;
}

// Ticks the time check once per kTickBytes of input.
constexpr std::size_t kTickBytes = 1 << 16;
// Callers pass a growing position. The first call, at 0, already checks the time; later ones
// return at once until the position reaches `next_`.
class Ticker {
 public:
  explicit Ticker(Heap& heap) : heap_(heap) {}
  std::optional<ResourceError> at(std::size_t pos) {
    if (pos < next_) [[likely]]
      return std::nullopt;
    // Counted from the actual position, so a caller that jumps far ahead gets one check, not
    // several.
    next_ = pos + kTickBytes;
    return heap_.check_time();
  }

 private:
  Heap& heap_;
  std::size_t next_ = 0;
};

// Lower and upper mappings of the basic multilingual plane, learnt from the
// Unicode tables: for two-byte characters the single character each maps to
// (0: a longer mapping, or the final-sigma rule decides), made once; for
// three-byte characters whether both mappings leave them unchanged, learnt
// 64 characters at a time as texts need them. Shared by every run of the
// process: a block may be learnt twice by racing threads, with the same
// result.
class BmpCaseCache {
 public:
  BmpCaseCache() {
    for (char32_t c = 0x80; c < 0x800; ++c) {
      lower_[c - 0x80] = single_of(uc::to_lower_full(c));
      upper_[c - 0x80] = single_of(uc::to_upper_full(c));
    }
    // Lowercasing capital sigma depends on its neighbours and on the caller's `sigma_rule`, so 0
    // sends it to the general path.
    lower_[0x3A3 - 0x80] = 0;
  }
  // The mapping of a two-byte character (0x80 <= c < 0x800), or 0.
  char16_t two_byte(char32_t c, bool to_upper) const noexcept {
    return to_upper ? upper_[c - 0x80] : lower_[c - 0x80];
  }
  // Whether a three-byte character (0x800 <= c < 0x10000) maps to itself.
  bool caseless(char32_t c) noexcept {
    // One block is 64 characters. U+4E2D is in block 312 at bit 45; whether that block is learnt
    // is bit 56 of `known_[4]`.
    const std::size_t block = c >> 6;
    std::atomic<std::uint64_t>& known = known_[block >> 6];
    // The acquire load pairs with the release in `learn`: once the known bit is seen, the relaxed
    // load below sees the block's bits too.
    if (!((known.load(std::memory_order_acquire) >> (block & 63)) & 1)) learn(block);
    return (caseless_[block].load(std::memory_order_relaxed) >> (c & 63)) & 1;
  }

 private:
  static char16_t single_of(const uc::CaseMapping& m) noexcept {
    // A mapping of several characters, or one beyond 16 bits, does not fit an entry and becomes 0.
    return m.size == 1 && m.chars[0] < 0x10000 ? static_cast<char16_t>(m.chars[0]) : 0;
  }
  void learn(std::size_t block) noexcept {
    std::uint64_t bits = 0;
    for (char32_t i = 0; i < 64; ++i) {
      const char32_t c = static_cast<char32_t>(block << 6) + i;
      const uc::CaseMapping l = uc::to_lower_full(c), u = uc::to_upper_full(c);
      // Both directions must leave the character alone, since one bit serves upper and lower
      // alike.
      if (l.size == 1 && l.chars[0] == c && u.size == 1 && u.chars[0] == c) bits |= std::uint64_t{1} << i;
    }
    // The bits go in before the known flag; in the other order a reader could take an unlearnt
    // block's zeros as the answer.
    caseless_[block].store(bits, std::memory_order_relaxed);
    // `fetch_or` keeps the flags that other threads set for the remaining blocks of this word.
    known_[block >> 6].fetch_or(std::uint64_t{1} << (block & 63), std::memory_order_release);
  }
  char16_t lower_[0x800 - 0x80];
  char16_t upper_[0x800 - 0x80];
  std::atomic<std::uint64_t> caseless_[0x10000 / 64] = {};
  std::atomic<std::uint64_t> known_[0x10000 / 64 / 64] = {};
};

BmpCaseCache& bmp_case() {
  // Built on first use; the language makes concurrent first callers wait until the constructor is
  // done.
  static BmpCaseCache cache;
  return cache;
}

// The text being mapped, written through a pointer: a copy of the input
// first (most mappings keep the length, and ASCII runs are then mapped in
// place), grown when a mapping is longer.
class MappedText {
 public:
  explicit MappedText(std::string_view s) : out_(s) {}
  // Whether the output so far has as many bytes as the input up to `pos`
  // (the copy's bytes from there on are then the input's).
  bool aligned(std::size_t pos) const noexcept { return used_ == pos; }
  // Room for `k` more bytes; the write position.
  char* room(std::size_t k) {
    // `out_.size()` is the room and `used_` the text written. Growing may move the buffer, so a
    // returned pointer is valid until the next `room` or `put`.
    if (out_.size() - used_ < k) out_.resize(std::max(out_.size() * 2, used_ + k));
    return out_.data() + used_;
  }
  void wrote(std::size_t k) noexcept { used_ += k; }
  void put(char32_t c) {
    // Asks for the longest encoding up front, so the buffer may grow near its end even if the text
    // does not get longer.
    char* o = room(4);
    if (c < 0x80) {
      o[0] = static_cast<char>(c);
      used_ += 1;
    } else if (c < 0x800) {
      o[0] = static_cast<char>(0xC0 | (c >> 6));
      o[1] = static_cast<char>(0x80 | (c & 0x3F));
      used_ += 2;
    } else if (c < 0x10000) {
      o[0] = static_cast<char>(0xE0 | (c >> 12));
      o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      o[2] = static_cast<char>(0x80 | (c & 0x3F));
      used_ += 3;
    } else {
      o[0] = static_cast<char>(0xF0 | (c >> 18));
      o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      o[3] = static_cast<char>(0x80 | (c & 0x3F));
      used_ += 4;
    }
  }
  void put(const uc::CaseMapping& m) {
    for (std::uint8_t i = 0; i < m.size; ++i) put(m.chars[i]);
  }
  std::string take() && {
    // Cuts off what lies past the written text: leftover input after shorter mappings, or spare
    // room after growth.
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  std::string out_;
  // Grows only, and covers all bytes written so far. That is why the copy's bytes from `used_` on
  // are still untouched input whenever `aligned` holds.
  std::size_t used_ = 0;
};

// `s` must be valid UTF-8: the fast paths mask continuation bytes without checking them. Each turn
// of the loop moves `pos` forward by a run or by one character.
Result<std::string, ResourceError> map_text(std::string_view s, bool to_upper, bool sigma_rule, Heap& heap) {
  MappedText out(s);
  Ticker tick(heap);
  BmpCaseCache* bmp = nullptr;
  // First letter of the range to change; flipping bit 0x20 turns it into the other case.
  const unsigned char lo = to_upper ? 'a' : 'A';
  std::size_t pos = 0, n = s.size();
  while (pos < n) {
    if (auto e = tick.at(pos)) return unexpected(std::move(*e));
    // Capped so that a long ASCII text still comes back to the time check.
    std::size_t run_end = std::min(ascii_prefix(s, pos), pos + kTickBytes);
    if (run_end > pos) {
      const std::size_t len = run_end - pos;
      const bool aligned = out.aligned(pos);
      char* o = out.room(len);
      // When aligned, the copy already holds these bytes and they are changed where they stand.
      if (!aligned) std::memcpy(o, s.data() + pos, len);
      // Eight ASCII bytes at a time: the high bit of each byte in lo..lo+25
      // (no carry crosses a byte below 0x80), moved to the case bit.
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
      // For upper, `lo` is 0x61 and the bytes added are 0x1F and 0x05. 'a' gives 0x80 and 0x66, so
      // it is in range; '{' gives 0x9A and 0x80, so it is past the end.
      const std::uint64_t from_lo = (0x80 - lo) * kOnes, past_hi = (0x80 - lo - 26) * kOnes;
      std::size_t i = 0;
      for (; i + 8 <= len; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, o + i, 8);
        const std::uint64_t in = (w + from_lo) & ~(w + past_hi) & kHigh;
        // 0x80 >> 2 is 0x20, the case bit: 0x61 becomes 0x41, and bytes out of range are left as
        // they are.
        w ^= in >> 2;
        std::memcpy(o + i, &w, 8);
      }
      for (; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(o[i]);
        o[i] = static_cast<char>(c ^ (static_cast<unsigned char>(static_cast<unsigned>(c - lo) < 26u) << 5));
      }
      out.wrote(len);
      pos = run_end;
      if (pos >= n) break;
    }
    // Fetched late, so pure ASCII text never pays for building the tables.
    if (bmp == nullptr) bmp = &bmp_case();
    // Two- and three-byte characters through the cache; a run of caseless
    // three-byte characters is copied as it is.
    const unsigned char lead = static_cast<unsigned char>(s[pos]);
    // (An ASCII run cut at the tick size leaves `pos` on an ASCII byte.)
    if (lead >= 0xC0 && lead < 0xE0 && pos + 1 < n) {
      // Two-byte characters whose mappings are two bytes too, with the
      // ASCII between them (spaces, punctuation): as many bytes out as in.
      const std::size_t limit = std::min(n, pos + kTickBytes);
      // The loop writes as many bytes as it reads, so this room is enough and `o` stays valid
      // throughout.
      char* const o0 = out.room(limit - pos);
      char* o = o0;
      std::size_t i = pos;
      while (i < limit) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
          *o++ = static_cast<char>(b ^ (static_cast<unsigned char>(static_cast<unsigned>(b - lo) < 26u) << 5));
          ++i;
          continue;
        }
        // Also stops at a character that would straddle `limit`, whose second byte would land
        // outside the room.
        if (b < 0xC0 || b >= 0xE0 || i + 1 >= limit) break;
        const char32_t c = (char32_t{b} & 0x1F) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
        const char16_t m = bmp->two_byte(c, to_upper);
        // Stops at 0 and at mappings of another length, such as "ı" to the one-byte "I"; they
        // would break the equal count of bytes in and out.
        if (m < 0x80 || m >= 0x800) break;
        o[0] = static_cast<char>(0xC0 | (m >> 6));
        o[1] = static_cast<char>(0x80 | (m & 0x3F));
        o += 2;
        i += 2;
      }
      // With no progress, the first character itself has no two-byte mapping and is handled alone
      // below.
      if (i > pos) {
        out.wrote(static_cast<std::size_t>(o - o0));
        pos = i;
        continue;
      }
      const char32_t c = (char32_t{lead} & 0x1F) << 6 | (static_cast<unsigned char>(s[pos + 1]) & 0x3F);
      // A single character of one or three bytes goes out here; 0 falls through to the full
      // tables.
      if (const char16_t m = bmp->two_byte(c, to_upper)) {
        out.put(m);
        pos += 2;
        continue;
      }
    } else if (lead < 0xF0 && pos + 2 < n) {
      // Scans ahead without writing, so that a run of, say, Chinese text goes out in one copy. The
      // length test brings long runs back to the time check.
      std::size_t end = pos;
      while (end + 2 < n && static_cast<unsigned char>(s[end]) >= 0xE0 &&
             static_cast<unsigned char>(s[end]) < 0xF0 && end - pos < kTickBytes) {
        const char32_t c = (char32_t{static_cast<unsigned char>(s[end])} & 0x0F) << 12 |
                           char32_t(static_cast<unsigned char>(s[end + 1]) & 0x3F) << 6 |
                           (static_cast<unsigned char>(s[end + 2]) & 0x3F);
        if (!bmp->caseless(c)) break;
        end += 3;
      }
      // An empty run means the character has a case mapping, or is an ASCII byte left by the cut;
      // the general path takes it.
      if (end > pos) {
        std::memcpy(out.room(end - pos), s.data() + pos, end - pos);
        out.wrote(end - pos);
        pos = end;
        continue;
      }
    }
    // `next_char` moves `pos` past the character, while the sigma rule needs its start.
    std::size_t at = pos;
    char32_t c = next_char(s, pos);
    if (to_upper) {
      out.put(uc::to_upper_full(c));
    } else if (c == 0x3A3 && sigma_rule) {
      // U+03C2 is the final form of small sigma, U+03C3 the ordinary one.
      out.put(final_sigma(s, at) ? 0x3C2 : 0x3C3);
    } else {
      out.put(uc::to_lower_full(c));
    }
  }
  return std::move(out).take();
}

template <class Pred>
bool all_chars(std::string_view s, Pred&& pred) {
  // Without this the empty text would pass, as no character fails the test.
  if (s.empty()) return false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!pred(next_char(s, pos))) return false;
  }
  return true;
}

// Nd, Nl and No together also take in fractions and Roman numerals, so "½" is numeric though not
// decimal.
bool numeric_category(char32_t c) noexcept {
  auto k = uc::category(c);
  return k == uc::GeneralCategory::Nd || k == uc::GeneralCategory::Nl || k == uc::GeneralCategory::No;
}

// First code points of the runs of ten decimal digits.
constexpr char32_t kDecimalRuns[] = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,
    0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x1E950,
    0x1FBF0,
};
// Guards the number of entries but not their order; the binary search in `is_decimal_digit` needs
// them ascending.
static_assert(std::size(kDecimalRuns) == 56);

// Digits outside the decimal runs, such as superscripts and circled numbers: "²" passes
// `text_isdigit` but not `text_isdecimal`.
bool is_extra_digit(char32_t c) noexcept {
  return c == 0xB2 || c == 0xB3 || c == 0xB9 || c == 0x2070 || (c >= 0x2074 && c <= 0x2079) ||
         (c >= 0x2080 && c <= 0x2089) || (c >= 0x2460 && c <= 0x247C) || (c >= 0x2488 && c <= 0x2490) ||
         c == 0x24EA || (c >= 0x24F5 && c <= 0x24FF) || (c >= 0x2780 && c <= 0x2793);
}

}  // namespace

bool is_decimal_digit(char32_t c) noexcept {
  if (c < 0x80) return ascii_digit(static_cast<unsigned char>(c));
  const char32_t* end = std::end(kDecimalRuns);
  // Finds the first run that starts after `c`, so the one before it is the sole candidate. U+0663
  // gets 0x0660 and a distance of 3; U+066A is 10 away and fails.
  const char32_t* it = std::upper_bound(std::begin(kDecimalRuns), end, c);
  if (it == std::begin(kDecimalRuns)) return false;
  return c - *(it - 1) < 10;
}

// ---- mappings -------------------------------------------------------------------------

Result<std::string, ResourceError> text_lower(std::string_view s, Heap& heap) {
  return map_text(s, false, true, heap);
}
Result<std::string, ResourceError> text_upper(std::string_view s, Heap& heap) {
  return map_text(s, true, false, heap);
}

Result<std::string, ResourceError> text_capitalize(std::string_view s, Heap& heap) {
  std::string out;
  // `next_char` below needs a character to read.
  if (s.empty()) return out;
  out.reserve(s.size());
  std::size_t pos = 0;
  // One character may become several: "ßa" gives "SSa".
  append_mapping(out, uc::to_upper_full(next_char(s, pos)));
  // Mapped without the sigma rule, so a capital sigma at the end becomes U+03C3, unlike in
  // `text_lower`.
  auto rest = map_text(s.substr(pos), false, false, heap);
  if (!rest.ok()) return unexpected(std::move(rest).error());
  out += *rest;
  return out;
}

Result<std::string, ResourceError> text_title(std::string_view s, Heap& heap) {
  std::string out;
  out.reserve(s.size());
  Ticker tick(heap);
  // Whether the previous character was a letter: the next letter is then lowered, otherwise
  // raised. Anything else resets it, so "they're" becomes "They'Re" and "3d" becomes "3D".
  bool prev_letter = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (auto e = tick.at(pos)) return unexpected(std::move(*e));
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      if (ascii_letter(b)) {
        out.push_back(static_cast<char>(prev_letter ? (b | 0x20) : (b & ~0x20)));
        prev_letter = true;
      } else {
        out.push_back(static_cast<char>(b));
        prev_letter = false;
      }
      continue;
    }
    char32_t c = next_char(s, pos);
    append_mapping(out, prev_letter ? uc::to_lower_full(c) : uc::to_upper_full(c));
    // Judged by the input character, not by what it was mapped to.
    prev_letter = uc::is_alphabetic(c);
  }
  return out;
}

Result<std::string, ResourceError> text_swapcase(std::string_view s, Heap& heap) {
  std::string out;
  out.reserve(s.size());
  Ticker tick(heap);
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (auto e = tick.at(pos)) return unexpected(std::move(*e));
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      out.push_back(static_cast<char>(ascii_letter(b) ? (b ^ 0x20) : b));
      continue;
    }
    char32_t c = next_char(s, pos);
    // Chosen by the Unicode properties. A character with neither, such as the titlecase "ǅ", is
    // copied unchanged.
    if (uc::is_uppercase(c)) {
      append_mapping(out, uc::to_lower_full(c));
    } else if (uc::is_lowercase(c)) {
      append_mapping(out, uc::to_upper_full(c));
    } else {
      append_char(out, c);
    }
  }
  return out;
}

// ---- predicates -------------------------------------------------------------------------

bool text_isalpha(std::string_view s) noexcept {
  return all_chars(s, [](char32_t c) { return c < 0x80 ? ascii_letter(static_cast<unsigned char>(c)) : uc::is_alphabetic(c); });
}

bool text_isdigit(std::string_view s) noexcept {
  return all_chars(s, [](char32_t c) { return is_decimal_digit(c) || is_extra_digit(c); });
}

bool text_isalnum(std::string_view s) noexcept {
  return all_chars(s, [](char32_t c) {
    if (c < 0x80) return ascii_letter(static_cast<unsigned char>(c)) || ascii_digit(static_cast<unsigned char>(c));
    // Numbers of every kind count here, not just digits: "½" is alphanumeric.
    return uc::is_alphabetic(c) || numeric_category(c);
  });
}

bool text_isnumeric(std::string_view s) noexcept {
  return all_chars(s, [](char32_t c) { return c < 0x80 ? ascii_digit(static_cast<unsigned char>(c)) : numeric_category(c); });
}

bool text_isdecimal(std::string_view s) noexcept { return all_chars(s, is_decimal_digit); }

bool text_isspace(std::string_view s) noexcept { return all_chars(s, is_unicode_space); }

bool text_islower(std::string_view s) noexcept {
  // Uncased characters are allowed but prove nothing: "a1" is lower, "1" is not.
  bool seen = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      if (ascii_upper(b)) return false;
      seen |= ascii_lower(b);
      continue;
    }
    char32_t c = next_char(s, pos);
    if (uc::is_uppercase(c)) return false;
    seen |= uc::is_lowercase(c);
  }
  return seen;
}

bool text_isupper(std::string_view s) noexcept {
  // The mirror image of `text_islower`: a lowercase character fails at once, and at least one
  // uppercase one must be seen.
  bool seen = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      if (ascii_lower(b)) return false;
      seen |= ascii_upper(b);
      continue;
    }
    char32_t c = next_char(s, pos);
    if (uc::is_lowercase(c)) return false;
    seen |= uc::is_uppercase(c);
  }
  return seen;
}

bool text_istitle(std::string_view s) noexcept {
  // Uppercase may not follow a cased character and lowercase must. "Hello World" passes; "HEllo"
  // fails at "E" and "They're" at "r".
  bool prev_cased = false, seen_cased = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = next_char(s, pos);
    if (uc::is_uppercase(c)) {
      if (prev_cased) return false;
      prev_cased = seen_cased = true;
    } else if (uc::is_lowercase(c)) {
      if (!prev_cased) return false;
      seen_cased = true;
    } else {
      // Characters with neither property end the word, so the next cased one has to be uppercase.
      prev_cased = false;
    }
  }
  return seen_cased;
}

bool text_isascii(std::string_view s) noexcept { return is_ascii_text(s); }

bool text_isidentifier(std::string_view s) noexcept {
  if (s.empty()) return false;
  std::size_t pos = 0;
  char32_t first = next_char(s, pos);
  // The underscore is named because it is not in XID_Start. No keyword list is consulted, so
  // "class" passes.
  if (!(first == '_' || uc::is_xid_start(first))) return false;
  while (pos < s.size()) {
    char32_t c = next_char(s, pos);
    if (!(c == '_' || uc::is_xid_continue(c))) return false;
  }
  return true;
}

}  // namespace obrix
