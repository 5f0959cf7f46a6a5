/*
 * Answers the character queries too large to inline, reading constant generated tables. The case
 * functions handle ASCII by arithmetic and otherwise fetch a shared Record, whose flag tells
 * whether a field is a delta or an index into kCaseExt. For names, name tries Hangul arithmetic,
 * then listed names, then prefix-plus-hex ranges. In the other direction, lookup uppercases its
 * input and runs the matching inverse searches, with aliases last. No mutable state is kept, so
 * calls may come in any order.
 */
#include "obrix-types/src/unicode/unicode.hpp"

#include <algorithm>
#include <cstring>

namespace obrix::unicode {

namespace {

using detail::kCaseExt;
using detail::Record;

// The range holds 19 * 21 * 28 = 11172 syllables ordered by L, then V, then T, so names can be
// computed in both directions without a table entry per syllable.
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulLast = 0xD7A3;
constexpr unsigned kJamoVCount = 21;
constexpr unsigned kJamoTCount = 28;
constexpr unsigned kJamoLCount = 19;

// Without ext, field is a signed delta: U+00E9 with -32 gives U+00C9. With ext it is an index, and
// the entry's length must not exceed the three slots of CaseMapping.
CaseMapping mapping(char32_t c, std::int32_t field, bool ext) noexcept {
  CaseMapping m;
  if (!ext) {
    m.chars[0] = static_cast<char32_t>(static_cast<std::int32_t>(c) + field);
    m.size = 1;
    return m;
  }
  // e[0] is the simple mapping, which the full mapping skips; the code points start at e[2].
  const std::uint32_t* e = kCaseExt + field;
  m.size = static_cast<std::uint8_t>(e[1]);
  for (std::uint8_t i = 0; i < m.size; ++i) m.chars[i] = e[2 + i];
  return m;
}

// An extended entry stores its simple mapping as a code point, not a delta, so c is not added.
char32_t simple(char32_t c, std::int32_t field, bool ext) noexcept {
  if (!ext) return static_cast<char32_t>(static_cast<std::int32_t>(c) + field);
  return kCaseExt[field];
}

CaseMapping single(char32_t c) noexcept {
  CaseMapping m;
  m.chars[0] = c;
  m.size = 1;
  return m;
}

char ascii_upper(char ch) noexcept { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }

// Digits come out lowest first, so they are buffered and emitted backwards. At least four are
// written: 0x41 gives "0041", 0x1F600 gives "1F600". Eight slots cover any 32-bit value.
void append_hex(std::string& out, std::uint32_t v) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = "0123456789ABCDEF"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n < 4) buf[n++] = '0';
  while (n > 0) out.push_back(buf[--n]);
}

// Reads offset w + 1, so the offsets table needs a closing entry after the last word. Callers
// strip bit 15 first.
std::string_view lexicon_word(std::uint16_t w) noexcept {
  std::uint32_t begin = detail::kNameLexiconOffsets[w];
  std::uint32_t end = detail::kNameLexiconOffsets[w + 1];
  return std::string_view(detail::kNameLexicon + begin, end - begin);
}

// Writes listed name number i into out (replacing its contents).
void listed_name(std::size_t i, std::string& out) {
  // Clearing rather than building a new string lets lookup_listed reuse one buffer across its
  // probes.
  out.clear();
  const std::uint16_t* w = detail::kNameWords + detail::kNameOffsets[i];
  for (;;) {
    std::uint16_t word = *w++;
    if (!out.empty()) out.push_back(' ');
    out.append(lexicon_word(static_cast<std::uint16_t>(word & 0x7FFF)));
    if (word & 0x8000) break;
  }
}

// Finds the first range starting after c; only the one before it can contain c. This needs ranges
// that are sorted and do not overlap. A c in a gap gives nullptr.
const detail::RuleRange* rule_range_of(char32_t c) noexcept {
  const detail::RuleRange* begin = detail::kRuleRanges;
  const detail::RuleRange* end = begin + detail::kRuleRangeCount;
  const detail::RuleRange* it = std::upper_bound(
      begin, end, c, [](char32_t v, const detail::RuleRange& r) { return v < r.first; });
  if (it == begin) return nullptr;
  --it;
  return c <= it->last ? it : nullptr;
}

bool starts_with(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Tries every split, since one jamo name can be a prefix of another. For "GGA", taking L as "G"
// leaves "GA", which no vowel matches, so the loop goes on to "GG" and yields U+AE4C.
std::optional<char32_t> lookup_hangul(std::string_view rest) {
  for (unsigned l = 0; l < kJamoLCount; ++l) {
    std::string_view ln = detail::kJamoL[l];
    if (!starts_with(rest, ln)) continue;
    std::string_view after_l = rest.substr(ln.size());
    for (unsigned v = 0; v < kJamoVCount; ++v) {
      std::string_view vn = detail::kJamoV[v];
      if (!starts_with(after_l, vn)) continue;
      std::string_view after_v = after_l.substr(vn.size());
      for (unsigned t = 0; t < kJamoTCount; ++t) {
        // Equality, not a prefix test: the final must use up the rest of the text.
        if (after_v == detail::kJamoT[t]) {
          return static_cast<char32_t>(kHangulFirst + (l * kJamoVCount + v) * kJamoTCount + t);
        }
      }
    }
  }
  return std::nullopt;
}

// Inverse of the prefix-plus-hex branch of name. The first prefix that matches settles the result;
// a bad number after it ends the search here.
std::optional<char32_t> lookup_rule(std::string_view upper) {
  for (std::size_t p = 0; p < detail::kRulePrefixCount; ++p) {
    std::string_view prefix = detail::kRulePrefixes[p];
    if (!starts_with(upper, prefix)) continue;
    std::string_view hex = upper.substr(prefix.size());
    // append_hex pads to four digits and the largest code point has six. The limit also keeps v
    // from overflowing.
    if (hex.size() < 4 || hex.size() > 6) return std::nullopt;
    std::uint32_t v = 0;
    for (char ch : hex) {
      v <<= 4;
      if (ch >= '0' && ch <= '9') {
        v |= static_cast<std::uint32_t>(ch - '0');
      } else if (ch >= 'A' && ch <= 'F') {
        v |= static_cast<std::uint32_t>(ch - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    const detail::RuleRange* r = rule_range_of(v);
    // The range must use this very prefix, or the text would name a character that name spells
    // differently.
    if (r != nullptr && r->prefix == p) return static_cast<char32_t>(v);
    return std::nullopt;
  }
  return std::nullopt;
}

// Binary search that rebuilds each candidate from its words, so kNamesByText must follow the byte
// order of the joined names, spaces included.
std::optional<char32_t> lookup_listed(std::string_view upper) {
  std::string buf;
  std::size_t lo = 0;
  std::size_t hi = detail::kNameCount;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    // mid is a position in name order; index is the name's number, which selects both its words
    // and its code point.
    std::uint32_t index = detail::kNamesByText[mid];
    listed_name(index, buf);
    int cmp = std::string_view(buf).compare(upper);
    if (cmp == 0) return static_cast<char32_t>(detail::kNameCodePoints[index]);
    if (cmp < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

// Alias texts are stored whole and sorted, so they are compared in place without a buffer.
std::optional<char32_t> lookup_alias(std::string_view upper) {
  std::size_t lo = 0;
  std::size_t hi = detail::kAliasCount;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    std::uint32_t begin = detail::kAliasOffsets[mid];
    std::string_view alias(detail::kAliasText + begin, detail::kAliasOffsets[mid + 1] - begin);
    int cmp = alias.compare(upper);
    if (cmp == 0) return static_cast<char32_t>(detail::kAliasCodePoints[mid]);
    if (cmp < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

}  // namespace

// kNames holds two letters per enumerator in enum order, so both must change together: Lu is 1 and
// starts at offset 2. A value outside the enum gives "Cn".
std::string_view category_name(GeneralCategory c) noexcept {
  static constexpr const char kNames[] =
      "CnLuLlLtLmLoMnMcMeNdNlNoPcPdPsPePiPfPoSmScSkSoZsZlZpCcCfCsCo";
  auto i = static_cast<std::size_t>(c);
  if (i >= (sizeof(kNames) - 1) / 2) return "Cn";
  return std::string_view(kNames + 2 * i, 2);
}

std::optional<double> numeric(char32_t c) noexcept {
  if (c < 0x80) {
    if (c >= '0' && c <= '9') return static_cast<double>(c - '0');
    return std::nullopt;
  }
  // Index 0 means no value, so a character worth zero needs a nonzero index.
  std::uint16_t n = detail::record(c).numeric;
  if (n == 0) return std::nullopt;
  return detail::kNumericValues[n];
}

CaseMapping to_lower_full(char32_t c) noexcept {
  if (c < 0x80) return single((c >= 'A' && c <= 'Z') ? c + 32 : c);
  const Record& r = detail::record(c);
  return mapping(c, r.lower, (r.flags & detail::kLowerExt) != 0);
}

CaseMapping to_upper_full(char32_t c) noexcept {
  if (c < 0x80) return single((c >= 'a' && c <= 'z') ? c - 32 : c);
  const Record& r = detail::record(c);
  return mapping(c, r.upper, (r.flags & detail::kUpperExt) != 0);
}

// Title case has its own field because it can differ from upper case: U+01C6 has title U+01C5 but
// upper U+01C4.
CaseMapping to_title_full(char32_t c) noexcept {
  if (c < 0x80) return single((c >= 'a' && c <= 'z') ? c - 32 : c);
  const Record& r = detail::record(c);
  return mapping(c, r.title, (r.flags & detail::kTitleExt) != 0);
}

CaseMapping case_fold_full(char32_t c) noexcept {
  if (c < 0x80) return single((c >= 'A' && c <= 'Z') ? c + 32 : c);
  const Record& r = detail::record(c);
  return mapping(c, r.fold, (r.flags & detail::kFoldExt) != 0);
}

char32_t to_lower_simple(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const Record& r = detail::record(c);
  return simple(c, r.lower, (r.flags & detail::kLowerExt) != 0);
}

// Keeps one code point for one: U+00DF stays as it is here, while to_upper_full gives "SS".
char32_t to_upper_simple(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  const Record& r = detail::record(c);
  return simple(c, r.upper, (r.flags & detail::kUpperExt) != 0);
}

char32_t to_title_simple(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  const Record& r = detail::record(c);
  return simple(c, r.title, (r.flags & detail::kTitleExt) != 0);
}

char32_t case_fold_simple(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const Record& r = detail::record(c);
  return simple(c, r.fold, (r.flags & detail::kFoldExt) != 0);
}

std::string decomposition(char32_t c) {
  std::string out;
  std::uint32_t off = detail::decomposition_offset(c);
  if (off == 0) return out;
  // The header packs tag and length: 0x0002 means a canonical decomposition into two code points,
  // which follow it.
  std::uint32_t header = detail::kDecompData[off];
  std::uint32_t tag = header >> 8;
  std::uint32_t len = header & 0xFF;
  if (tag != 0) out.append(detail::kDecompTags[tag]);
  for (std::uint32_t i = 0; i < len; ++i) {
    // Puts a space after the tag as well as between code points, but none at the front.
    if (!out.empty()) out.push_back(' ');
    append_hex(out, detail::kDecompData[off + 1 + i]);
  }
  return out;
}

std::optional<std::string> name(char32_t c) {
  if (c > kMaxCodePoint) return std::nullopt;
  if (c >= kHangulFirst && c <= kHangulLast) {
    // The offset splits like a mixed-radix number. U+D55C gives s = 10588 = 18 * 588 + 0 * 28 + 4,
    // so L 18, V 0, T 4: "HAN".
    unsigned s = c - kHangulFirst;
    std::string out = "HANGUL SYLLABLE ";
    out.append(detail::kJamoL[s / (kJamoVCount * kJamoTCount)]);
    out.append(detail::kJamoV[(s % (kJamoVCount * kJamoTCount)) / kJamoTCount]);
    out.append(detail::kJamoT[s % kJamoTCount]);
    return out;
  }
  const std::uint32_t* begin = detail::kNameCodePoints;
  const std::uint32_t* end = begin + detail::kNameCount;
  const std::uint32_t* it = std::lower_bound(begin, end, static_cast<std::uint32_t>(c));
  if (it != end && *it == c) {
    std::string out;
    // kNameCodePoints runs parallel to kNameOffsets, so the position found is also the name's
    // number.
    listed_name(static_cast<std::size_t>(it - begin), out);
    return out;
  }
  // Reached only without a listed name, so a listed name wins over a range covering the same code
  // point.
  if (const detail::RuleRange* r = rule_range_of(c)) {
    std::string out = detail::kRulePrefixes[r->prefix];
    append_hex(out, c);
    return out;
  }
  return std::nullopt;
}

std::optional<char32_t> lookup(std::string_view text) {
  // Names and aliases are short ASCII texts; anything else names nothing.
  if (text.empty() || text.size() > 128) return std::nullopt;
  // The tables are compared byte for byte in upper case, so a folded copy is needed; the size
  // check above bounds it.
  std::string upper(text);
  for (char& ch : upper) {
    // char may be signed, so the cast is needed for bytes from 0x80 up to compare as large.
    if (static_cast<unsigned char>(ch) >= 0x80) return std::nullopt;
    ch = ascii_upper(ch);
  }
  constexpr std::string_view kHangulPrefix = "HANGUL SYLLABLE ";
  if (starts_with(upper, kHangulPrefix)) {
    if (auto c = lookup_hangul(std::string_view(upper).substr(kHangulPrefix.size()))) return c;
  }
  if (auto c = lookup_rule(upper)) return c;
  if (auto c = lookup_listed(upper)) return c;
  // Aliases come last, so an official name takes precedence over an equal alias.
  return lookup_alias(upper);
}

}  // namespace obrix::unicode
