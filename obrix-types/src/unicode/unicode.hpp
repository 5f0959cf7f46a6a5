#pragma once
// Unicode character properties, case mappings, decompositions and names
// (Unicode 16.0), read from tables generated at build time.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/utf8.hpp"
#include "obrix-types/src/unicode/tables.hpp"

namespace obrix::unicode {

inline constexpr std::string_view kUnicodeVersion = "16.0.0";
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

enum class GeneralCategory : std::uint8_t {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co,
};

// The two-letter abbreviation ("Lu", "Cn", ...).
std::string_view category_name(GeneralCategory c) noexcept;

namespace detail {

struct AsciiInfo {
  GeneralCategory category;
  std::uint32_t flags;
};

constexpr std::array<AsciiInfo, 128> make_ascii_info() {
  std::array<AsciiInfo, 128> t{};
  for (int c = 0; c < 128; ++c) {
    GeneralCategory cat = GeneralCategory::Po;
    std::uint32_t f = 0;
    if (c < 0x20 || c == 0x7F) {
      cat = GeneralCategory::Cc;
    } else if (c == ' ') {
      cat = GeneralCategory::Zs;
    } else if (c >= '0' && c <= '9') {
      cat = GeneralCategory::Nd;
      f = kXidContinue;
    } else if (c >= 'A' && c <= 'Z') {
      cat = GeneralCategory::Lu;
      f = kAlphabetic | kXidStart | kXidContinue | kCased | kUppercase;
    } else if (c >= 'a' && c <= 'z') {
      cat = GeneralCategory::Ll;
      f = kAlphabetic | kXidStart | kXidContinue | kCased | kLowercase;
    } else {
      switch (c) {
        case '$': cat = GeneralCategory::Sc; break;
        case '(': case '[': case '{': cat = GeneralCategory::Ps; break;
        case ')': case ']': case '}': cat = GeneralCategory::Pe; break;
        case '+': case '<': case '=': case '>': case '|': case '~': cat = GeneralCategory::Sm; break;
        case '-': cat = GeneralCategory::Pd; break;
        case '^': case '`': cat = GeneralCategory::Sk; break;
        case '_': cat = GeneralCategory::Pc; f = kXidContinue; break;
        default: break;
      }
    }
    if ((c >= 0x09 && c <= 0x0D) || c == ' ') f |= kWhiteSpace;
    if (c == '\'' || c == '.' || c == ':' || c == '^' || c == '`') f |= kCaseIgnorable;
    t[static_cast<std::size_t>(c)] = AsciiInfo{cat, f};
  }
  return t;
}

inline constexpr std::array<AsciiInfo, 128> kAscii = make_ascii_info();

inline bool has_property(char32_t c, std::uint32_t bit) noexcept {
  if (c < 0x80) return (kAscii[c].flags & bit) != 0;
  return (record(c).flags & bit) != 0;
}

}  // namespace detail

inline GeneralCategory category(char32_t c) noexcept {
  if (c < 0x80) return detail::kAscii[c].category;
  return static_cast<GeneralCategory>(detail::record(c).category);
}

// Binary properties (PropList, DerivedCoreProperties).
inline bool is_white_space(char32_t c) noexcept { return detail::has_property(c, detail::kWhiteSpace); }
inline bool is_alphabetic(char32_t c) noexcept { return detail::has_property(c, detail::kAlphabetic); }
inline bool is_xid_start(char32_t c) noexcept { return detail::has_property(c, detail::kXidStart); }
inline bool is_xid_continue(char32_t c) noexcept { return detail::has_property(c, detail::kXidContinue); }
inline bool is_cased(char32_t c) noexcept { return detail::has_property(c, detail::kCased); }
inline bool is_case_ignorable(char32_t c) noexcept { return detail::has_property(c, detail::kCaseIgnorable); }
inline bool is_uppercase(char32_t c) noexcept { return detail::has_property(c, detail::kUppercase); }
inline bool is_lowercase(char32_t c) noexcept { return detail::has_property(c, detail::kLowercase); }
inline bool is_grapheme_extend(char32_t c) noexcept { return detail::has_property(c, detail::kGraphemeExtend); }

// Printable in Python's sense (str.isprintable, repr escaping): not of
// category Cc, Cf, Cs, Co, Cn, Zl, Zp, nor Zs other than U+0020.
inline bool is_printable(char32_t c) noexcept {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  switch (category(c)) {
    case GeneralCategory::Cc: case GeneralCategory::Cf: case GeneralCategory::Cs:
    case GeneralCategory::Co: case GeneralCategory::Cn: case GeneralCategory::Zl:
    case GeneralCategory::Zp: case GeneralCategory::Zs:
      return false;
    default:
      return true;
  }
}

// Numeric values from UnicodeData (decimal, digit) and the derived
// Numeric_Value (which includes the Unihan numeric fields).
inline int decimal(char32_t c) noexcept {
  if (c < 0x80) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
  return detail::record(c).decimal;
}
inline int digit(char32_t c) noexcept {
  if (c < 0x80) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
  return detail::record(c).digit;
}
inline bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  return detail::record(c).numeric != 0;
}
std::optional<double> numeric(char32_t c) noexcept;

inline std::uint8_t combining(char32_t c) noexcept {
  if (c < 0x80) return 0;
  return detail::record(c).combining;
}

// One to three code points; an empty mapping has size 0.
struct CaseMapping {
  std::array<char32_t, 3> chars{};
  std::uint8_t size = 0;

  const char32_t* begin() const noexcept { return chars.data(); }
  const char32_t* end() const noexcept { return chars.data() + size; }
  void append_to(std::u32string& out) const { out.append(chars.data(), size); }
  void append_utf8_to(std::string& out) const {
    for (std::uint8_t i = 0; i < size; ++i) utf8::append(out, chars[i]);
  }
  friend bool operator==(const CaseMapping& a, const CaseMapping& b) noexcept {
    return a.size == b.size && std::u32string_view(a.chars.data(), a.size) ==
                                   std::u32string_view(b.chars.data(), b.size);
  }
};

// Full mappings: UnicodeData overridden by the unconditional, language-
// independent SpecialCasing entries; context-dependent rules (Final_Sigma)
// are the caller's, see has_conditional_casing.
CaseMapping to_lower_full(char32_t c) noexcept;
CaseMapping to_upper_full(char32_t c) noexcept;
CaseMapping to_title_full(char32_t c) noexcept;
// Full case folding (CaseFolding statuses C and F).
CaseMapping case_fold_full(char32_t c) noexcept;

// Simple one-to-one mappings (UnicodeData; folding: statuses C and S).
char32_t to_lower_simple(char32_t c) noexcept;
char32_t to_upper_simple(char32_t c) noexcept;
char32_t to_title_simple(char32_t c) noexcept;
char32_t case_fold_simple(char32_t c) noexcept;

// True for characters with a language-independent conditional mapping
// (U+03A3 and Final_Sigma).
inline bool has_conditional_casing(char32_t c) noexcept {
  return c >= 0x80 && (detail::record(c).flags & detail::kConditionalCasing) != 0;
}

// The decomposition mapping as Python's unicodedata.decomposition gives it:
// "0065 0301", "<compat> 0020 0301", or "" when there is none (Hangul
// syllables included, whose decomposition is algorithmic).
std::string decomposition(char32_t c);

// The character's name ("LATIN SMALL LETTER E WITH ACUTE", "CJK UNIFIED
// IDEOGRAPH-4E00", "HANGUL SYLLABLE GA"); never an alias. Nothing for
// characters without a name (controls, unassigned, private use, surrogates).
std::optional<std::string> name(char32_t c);

// The character with that name or name alias, ignoring ASCII case.
std::optional<char32_t> lookup(std::string_view name);

}  // namespace obrix::unicode
