#pragma once
// Layout of the Unicode tables that obrix-types/tools/gen_unicode.py generates at
// build time. Only the unicode/ sources read these directly.
#include <cstddef>
#include <cstdint>

namespace obrix::unicode::detail {

// Per-code-point data, shared by every code point with equal values.
struct Record {
  std::uint8_t category;   // GeneralCategory
  std::uint8_t combining;  // canonical combining class
  std::int8_t decimal;     // -1 when none
  std::int8_t digit;       // -1 when none
  std::uint32_t flags;     // k* bits below
  // Case mappings: the delta to the simple mapping, or (when the matching
  // *Ext flag is set) an index into kCaseExt of {simple, length, c1, c2, c3}.
  std::int32_t lower;
  std::int32_t upper;
  std::int32_t title;
  std::int32_t fold;
  std::uint16_t numeric;  // index into kNumericValues; 0 when none
};

inline constexpr std::uint32_t kWhiteSpace = 1u << 0;
inline constexpr std::uint32_t kAlphabetic = 1u << 1;
inline constexpr std::uint32_t kXidStart = 1u << 2;
inline constexpr std::uint32_t kXidContinue = 1u << 3;
inline constexpr std::uint32_t kCased = 1u << 4;
inline constexpr std::uint32_t kCaseIgnorable = 1u << 5;
inline constexpr std::uint32_t kUppercase = 1u << 6;
inline constexpr std::uint32_t kLowercase = 1u << 7;
inline constexpr std::uint32_t kGraphemeExtend = 1u << 8;
inline constexpr std::uint32_t kConditionalCasing = 1u << 9;
inline constexpr std::uint32_t kLowerExt = 1u << 10;
inline constexpr std::uint32_t kUpperExt = 1u << 11;
inline constexpr std::uint32_t kTitleExt = 1u << 12;
inline constexpr std::uint32_t kFoldExt = 1u << 13;
inline constexpr std::uint32_t kNfdQcNo = 1u << 14;
inline constexpr std::uint32_t kNfkdQcNo = 1u << 15;
inline constexpr std::uint32_t kNfcQcNo = 1u << 16;
inline constexpr std::uint32_t kNfcQcMaybe = 1u << 17;
inline constexpr std::uint32_t kNfkcQcNo = 1u << 18;
inline constexpr std::uint32_t kNfkcQcMaybe = 1u << 19;
inline constexpr std::uint32_t kCompositionExcluded = 1u << 20;

// Two-level tables: index1[cp >> shift] selects a block of index2.
inline constexpr unsigned kRecordShift = 7;
inline constexpr unsigned kDecompShift = 7;

extern const Record kRecords[];
extern const std::size_t kRecordCount;
extern const std::uint16_t kRecordIndex1[];
extern const std::uint16_t kRecordIndex2[];
extern const std::uint32_t kCaseExt[];
extern const double kNumericValues[];

// Decompositions: kDecompIndex gives an offset into kDecompData (0: none)
// holding (tag << 8 | length) and then the code points; tag 0 is canonical,
// others name kDecompTags ("<compat>", "<font>", ...).
extern const char* const kDecompTags[];
extern const std::uint32_t kDecompData[];
extern const std::uint16_t kDecompIndex1[];
extern const std::uint16_t kDecompIndex2[];

// Primary composites, sorted by (first << 21 | second).
extern const std::size_t kCompositionCount;
extern const std::uint64_t kCompositionKeys[];
extern const std::uint32_t kCompositionValues[];

// Listed names: words of kNameLexicon (word i spans offsets [i], [i + 1]),
// each name a run of kNameWords ending with a word number with bit 15 set.
extern const char kNameLexicon[];
extern const std::uint32_t kNameLexiconOffsets[];
extern const std::size_t kNameCount;
extern const std::uint32_t kNameCodePoints[];  // sorted
extern const std::uint32_t kNameOffsets[];     // into kNameWords
extern const std::uint16_t kNameWords[];
extern const std::uint32_t kNamesByText[];  // name indices in name order

// Names built from a prefix and the code point in hex.
struct RuleRange {
  std::uint32_t first;
  std::uint32_t last;
  std::uint8_t prefix;
};
extern const char* const kRulePrefixes[];
extern const std::size_t kRulePrefixCount;
extern const RuleRange kRuleRanges[];  // sorted
extern const std::size_t kRuleRangeCount;

// Name aliases, sorted by text (alias i spans offsets [i], [i + 1]).
extern const std::size_t kAliasCount;
extern const char kAliasText[];
extern const std::uint32_t kAliasOffsets[];
extern const std::uint32_t kAliasCodePoints[];

// Short jamo names for Hangul syllable names.
extern const char* const kJamoL[];
extern const char* const kJamoV[];
extern const char* const kJamoT[];

inline const Record& record(char32_t c) noexcept {
  if (c > 0x10FFFF) return kRecords[0];
  constexpr std::uint32_t mask = (1u << kRecordShift) - 1;
  std::size_t block = kRecordIndex1[c >> kRecordShift];
  return kRecords[kRecordIndex2[(block << kRecordShift) | (c & mask)]];
}

// Offset into kDecompData, 0 when the character has no decomposition.
inline std::uint32_t decomposition_offset(char32_t c) noexcept {
  if (c > 0x10FFFF) return 0;
  constexpr std::uint32_t mask = (1u << kDecompShift) - 1;
  std::size_t block = kDecompIndex1[c >> kDecompShift];
  return kDecompIndex2[(block << kDecompShift) | (c & mask)];
}

}  // namespace obrix::unicode::detail
