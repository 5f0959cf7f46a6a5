/*
 * Brings text to one of four normalization forms and tells whether it is in that form already. One
 * set of templates serves UTF-32 and UTF-8 through small readers, passed by value so that each
 * pass starts at the caller's position. Unless a quick check vouches for the text, characters are
 * decomposed into a segment that is reordered, composed for NFC and NFKC, and sent to the sink at
 * the next boundary. Reordering has to precede composition, which relies on ascending combining
 * classes.
 */
#include "obrix-types/src/unicode/normalize.hpp"

#include <algorithm>

#include "obrix-types/src/utf8.hpp"
#include "obrix-types/src/unicode/unicode.hpp"

namespace obrix::unicode {

namespace {

constexpr char32_t kSBase = 0xAC00;
constexpr char32_t kLBase = 0x1100;
constexpr char32_t kVBase = 0x1161;
// One below the first trailing jamo, because trailing index 0 means that the syllable has none.
constexpr char32_t kTBase = 0x11A7;
constexpr unsigned kLCount = 19;
constexpr unsigned kVCount = 21;
constexpr unsigned kTCount = 28;
constexpr unsigned kNCount = kVCount * kTCount;
constexpr unsigned kSCount = kLCount * kNCount;

bool is_compat(NormalizationForm f) noexcept {
  return f == NormalizationForm::NFKC || f == NormalizationForm::NFKD;
}
bool is_composed(NormalizationForm f) noexcept {
  return f == NormalizationForm::NFC || f == NormalizationForm::NFKC;
}

// Appends the full decomposition of c, leaving marks in the order found. For U+AC1D the syllable
// index is 29, which gives U+1100, U+1162 (29 / 28 = 1) and U+11A8 (29 % 28 = 1).
void decompose_one(char32_t c, bool compat, std::u32string& out) {
  if (c >= kSBase && c < kSBase + kSCount) {
    unsigned s = c - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  std::uint32_t off = detail::decomposition_offset(c);
  if (off != 0) {
    std::uint32_t header = detail::kDecompData[off];
    // The low byte of the header is the mapping's length and nonzero upper bits mark it as
    // compatibility-only, so 0x0102 is a two-character mapping that NFC and NFD leave alone.
    if ((header >> 8) == 0 || compat) {
      std::uint32_t len = header & 0xFF;
      // Mappings nest only a few levels deep, so recursion is bounded.
      for (std::uint32_t i = 0; i < len; ++i) decompose_one(detail::kDecompData[off + 1 + i], compat, out);
      return;
    }
  }
  out.push_back(c);
}

// Stable sort of each run of non-starters by combining class.
void canonical_order(std::u32string& s) {
  std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (combining(s[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < n && combining(s[i]) != 0) ++i;
    if (i - start < 2) continue;
    auto by_class = [](char32_t a, char32_t b) { return combining(a) < combining(b); };
    // Short runs are sorted by insertion; longer ones go to stable_sort, so a long string of marks
    // does not cost quadratic time.
    if (i - start <= 32) {
      for (std::size_t k = start + 1; k < i; ++k) {
        char32_t key = s[k];
        std::uint8_t kc = combining(key);
        std::size_t j = k;
        // Strictly greater keeps marks of equal class in their original order, which canonical
        // ordering requires.
        while (j > start && combining(s[j - 1]) > kc) {
          s[j] = s[j - 1];
          --j;
        }
        s[j] = key;
      }
    } else {
      std::stable_sort(s.begin() + static_cast<std::ptrdiff_t>(start),
                       s.begin() + static_cast<std::ptrdiff_t>(i), by_class);
    }
  }
}

// The primary composite of a starter and a following character, or 0.
char32_t compose_pair(char32_t a, char32_t b) noexcept {
  // A leading and a vowel jamo give a syllable without a trailing one: U+1100 and U+1162 give
  // 0xAC00 + 1 * 28 = U+AC1C.
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount) {
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  }
  // Only a syllable with no trailing jamo yet can take one: U+AC1C and U+11A8 give U+AC1D.
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
      b < kTBase + kTCount) {
    return a + (b - kTBase);
  }
  if (a > kMaxCodePoint || b > kMaxCodePoint) return 0;
  // A code point fits in 21 bits, so the pair packs into one key without overlap; the binary
  // search needs the table sorted by that key.
  std::uint64_t key = (static_cast<std::uint64_t>(a) << 21) | b;
  const std::uint64_t* begin = detail::kCompositionKeys;
  const std::uint64_t* end = begin + detail::kCompositionCount;
  const std::uint64_t* it = std::lower_bound(begin, end, key);
  if (it == end || *it != key) return 0;
  return detail::kCompositionValues[it - begin];
}

// Works in place: out never passes i, so unread characters are not overwritten. A character merged
// into the starter leaves last_class alone, since it no longer stands in between.
void compose(std::u32string& s) {
  if (s.empty()) return;
  std::size_t out = 0;
  std::size_t starter = std::u32string::npos;
  int last_class = -1;  // class of the last kept character after the starter
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    int cc = combining(c);
    if (starter != std::u32string::npos) {
      bool adjacent = out == starter + 1;
      // A kept mark blocks later ones of the same or lower class: past a kept 220, a mark of class
      // 230 can still reach the starter, but past a kept 230 another 230 cannot.
      bool blocked = !adjacent && (last_class == 0 || last_class >= cc);
      if (!blocked) {
        if (char32_t composite = compose_pair(s[starter], c)) {
          s[starter] = composite;
          continue;
        }
      }
    }
    if (cc == 0) starter = out;
    last_class = cc;
    s[out++] = c;
  }
  s.resize(out);
}

// Reads a UTF-32 text.
struct U32Reader {
  std::u32string_view s;
  std::size_t i = 0;
  bool next(char32_t& c) noexcept {
    if (i >= s.size()) return false;
    c = s[i++];
    return true;
  }
};

// Reads UTF-8 leniently: encoded surrogates are kept (the interpreter may
// hold them), any other ill-formed sequence reads as U+FFFD, one byte at a
// time.
struct Utf8Reader {
  std::string_view s;
  std::size_t i = 0;
  bool next(char32_t& c) noexcept {
    if (i >= s.size()) return false;
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      c = b0;
      ++i;
      return true;
    }
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    char32_t cp = len == 4 ? (b0 & 0x07) : len == 3 ? (b0 & 0x0F) : (b0 & 0x1F);
    // Refuses stray continuation bytes, lead bytes from 0xF5 up and sequences cut off by the end
    // of the text, before any following byte is read.
    bool ok = len != 0 && b0 < 0xF5 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (b & 0x3F);
      }
    }
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms: C0 80 decodes to 0, below the two-byte minimum of 0x80, and so reads
    // as two U+FFFD. Surrogates pass, as ED A0 80 gives U+D800.
    if (ok && (cp < kMin[len] || cp > kMaxCodePoint)) ok = false;
    if (!ok) {
      c = 0xFFFD;
      ++i;
      return true;
    }
    c = cp;
    i += len;
    return true;
  }
};

void quick_check_flags(NormalizationForm form, std::uint32_t& no, std::uint32_t& maybe) noexcept {
  no = 0;
  maybe = 0;
  switch (form) {
    case NormalizationForm::NFC: no = detail::kNfcQcNo; maybe = detail::kNfcQcMaybe; break;
    case NormalizationForm::NFD: no = detail::kNfdQcNo; break;
    case NormalizationForm::NFKC: no = detail::kNfkcQcNo; maybe = detail::kNfkcQcMaybe; break;
    case NormalizationForm::NFKD: no = detail::kNfkdQcNo; break;
  }
}

template <class Reader>
QuickCheck quick_check_impl(NormalizationForm form, Reader r) noexcept {
  std::uint32_t no = 0;
  std::uint32_t maybe = 0;
  quick_check_flags(form, no, maybe);
  QuickCheck result = QuickCheck::Yes;
  std::uint8_t last_class = 0;
  char32_t c = 0;
  while (r.next(c)) {
    if (c < 0x80) {
      last_class = 0;
      continue;
    }
    const detail::Record& rec = detail::record(c);
    // Marks out of order, such as class 230 before 220, settle it at once; a starter resets the
    // comparison.
    if (rec.combining != 0 && last_class > rec.combining) return QuickCheck::No;
    if (rec.flags & no) return QuickCheck::No;
    if (rec.flags & maybe) result = QuickCheck::Maybe;
    last_class = rec.combining;
  }
  return result;
}

// True when normalization may restart before c: the first character of its
// decomposition is a starter that (for the composed forms) never combines
// with a preceding character. Text on either side then normalizes alone.
bool is_boundary(NormalizationForm form, char32_t c) noexcept {
  if (c < 0x80) return true;
  bool compat = is_compat(form);
  for (;;) {
    if (c >= kSBase && c < kSBase + kSCount) return true;  // starts with a leading jamo
    std::uint32_t off = detail::decomposition_offset(c);
    if (off == 0) break;
    std::uint32_t header = detail::kDecompData[off];
    if ((header >> 8) != 0 && !compat) break;
    // Follow the first character only, since it is the one that meets the preceding text.
    c = detail::kDecompData[off + 1];
  }
  const detail::Record& rec = detail::record(c);
  if (rec.combining != 0) return false;
  if (!is_composed(form)) return true;
  std::uint32_t no = 0;
  std::uint32_t maybe = 0;
  quick_check_flags(form, no, maybe);
  // A Maybe character may join the one before it, as vowel jamo U+1161 joins U+1100, so it cannot
  // open a segment.
  return (rec.flags & (no | maybe)) == 0;
}

bool flush(NormalizationForm form, std::u32string& segment, const CharSink& sink) {
  canonical_order(segment);
  if (is_composed(form)) compose(segment);
  for (char32_t c : segment) {
    if (!sink(c)) return false;
  }
  segment.clear();
  return true;
}

template <class Reader>
bool normalize_impl(NormalizationForm form, Reader r, const CharSink& sink) {
  char32_t c = 0;
  // The check runs on a copy of r, so r still stands at the start for either loop below.
  if (quick_check_impl(form, r) == QuickCheck::Yes) {
    while (r.next(c)) {
      if (!sink(c)) return false;
    }
    return true;
  }
  bool compat = is_compat(form);
  std::u32string segment;
  while (r.next(c)) {
    if (!segment.empty() && is_boundary(form, c) && !flush(form, segment, sink)) return false;
    decompose_one(c, compat, segment);
  }
  // The last segment has no boundary after it; an empty one sends nothing and counts as success.
  return flush(form, segment, sink);
}

template <class Reader>
bool is_normalized_impl(NormalizationForm form, Reader r) {
  switch (quick_check_impl(form, r)) {
    case QuickCheck::Yes: return true;
    case QuickCheck::No: return false;
    case QuickCheck::Maybe: break;
  }
  // Compare the normalization with the text as it is produced.
  Reader original = r;
  bool same = true;
  auto compare = [&](char32_t c) {
    char32_t d = 0;
    if (!original.next(d) || d != c) same = false;
    return same;
  };
  // The return value is not needed: a mismatch makes compare stop the run and is remembered in
  // same.
  normalize_impl(form, r, compare);
  char32_t rest = 0;
  // Leftover original text means the normalized form was only a shorter prefix of it.
  return same && !original.next(rest);
}

bool all_ascii(std::string_view s) noexcept {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<NormalizationForm> parse_normalization_form(std::string_view text) noexcept {
  if (text == "NFC") return NormalizationForm::NFC;
  if (text == "NFD") return NormalizationForm::NFD;
  if (text == "NFKC") return NormalizationForm::NFKC;
  if (text == "NFKD") return NormalizationForm::NFKD;
  return std::nullopt;
}

QuickCheck quick_check(NormalizationForm form, std::u32string_view text) noexcept {
  return quick_check_impl(form, U32Reader{text});
}

QuickCheck quick_check(NormalizationForm form, std::string_view utf8) noexcept {
  return quick_check_impl(form, Utf8Reader{utf8});
}

bool normalize_to(NormalizationForm form, std::u32string_view text, CharSink sink) {
  return normalize_impl(form, U32Reader{text}, sink);
}

bool normalize_to(NormalizationForm form, std::string_view utf8, CharSink sink) {
  return normalize_impl(form, Utf8Reader{utf8}, sink);
}

std::u32string normalize(NormalizationForm form, std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  normalize_to(form, text, [&out](char32_t c) {
    out.push_back(c);
    return true;
  });
  return out;
}

std::string normalize(NormalizationForm form, std::string_view utf8) {
  if (all_ascii(utf8)) return std::string(utf8);
  // The quick check sees ill-formed bytes as U+FFFD and may say Yes, so validity is tested too
  // before the raw bytes are returned.
  if (quick_check(form, utf8) == QuickCheck::Yes && utf8::is_valid(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  normalize_to(form, utf8, [&out](char32_t c) {
    utf8::append(out, c);
    return true;
  });
  return out;
}

bool is_normalized(NormalizationForm form, std::u32string_view text) {
  return is_normalized_impl(form, U32Reader{text});
}

bool is_normalized(NormalizationForm form, std::string_view utf8) {
  if (all_ascii(utf8)) return true;
  return is_normalized_impl(form, Utf8Reader{utf8});
}

}  // namespace obrix::unicode
