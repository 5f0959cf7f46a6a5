/*
 * Checks the Unicode property, case, numeric, name and normalization functions against known code
 * points and against the data tables behind them. Single lookups come first, including values past
 * the last code point, which must give a neutral answer. Broader sweeps follow: ASCII shortcuts
 * against the table records, names looked up back to their code points, and the published
 * normalization test data. Normalization is run over UTF-8 and UTF-32 input, both as a whole
 * result and streamed to a sink that can stop it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "obrix-types/src/unicode/normalize.hpp"
#include "obrix-types/src/unicode/unicode.hpp"

namespace obrix::unicode {
namespace {

// Copies a mapping of one or more code points into a string, so that it can be compared with a
// literal.
std::u32string mapped(const CaseMapping& m) { return std::u32string(m.begin(), m.end()); }

TEST(Unicode, GeneralCategories) {
  struct Case {
    char32_t c;
    const char* cat;
  };
  // Besides one or more samples of each category, the rows probe range edges: both ends of the
  // surrogates, the last Hangul syllable, noncharacters, and 0x110000, which lies outside the code
  // space and reads as unassigned.
  const Case cases[] = {
      {0x1C89, "Lu"},   {0x0300, "Mn"},   {0x1FFFF, "Cn"},  {'A', "Lu"},      {'a', "Ll"},
      {'1', "Nd"},      {' ', "Zs"},      {0x0000, "Cc"},   {0xFFFF, "Cn"},   {0x4E00, "Lo"},
      {0x1F600, "So"},  {0x01C5, "Lt"},   {0x2028, "Zl"},   {0x2029, "Zp"},   {0x00AD, "Cf"},
      {0xD800, "Cs"},   {0xDFFF, "Cs"},   {0xE000, "Co"},   {0x10FFFD, "Co"}, {0x10FFFF, "Cn"},
      {0x110000, "Cn"}, {0x20000, "Lo"},  {0x2EE5D, "Lo"},  {0x323AF, "Lo"},  {0xD7A3, "Lo"},
      {0x17000, "Lo"},  {0x0903, "Mc"},   {0x20DD, "Me"},   {0x2160, "Nl"},   {0x00BD, "No"},
      {0x00AB, "Pi"},   {0x00BB, "Pf"},   {0x20AC, "Sc"},   {0x02C2, "Sk"},   {0x2200, "Sm"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(category_name(category(k.c)), k.cat) << std::hex << static_cast<std::uint32_t>(k.c);
  }
}

// The inline ASCII paths must agree with the generated tables.
TEST(Unicode, AsciiFastPathsMatchTables) {
  // Only the low nine flag bits are compared; the two flag words need not agree above them.
  constexpr std::uint32_t kPropertyBits = (1u << 9) - 1;
  for (char32_t c = 0; c < 0x80; ++c) {
    const detail::Record& r = detail::record(c);
    EXPECT_EQ(static_cast<int>(category(c)), r.category) << static_cast<int>(c);
    EXPECT_EQ(detail::kAscii[c].flags & kPropertyBits, r.flags & kPropertyBits) << static_cast<int>(c);
    EXPECT_EQ(decimal(c), r.decimal);
    EXPECT_EQ(digit(c), r.digit);
    // A record's numeric field of 0 means no value, which the function reports as an empty
    // optional.
    EXPECT_EQ(numeric(c).has_value(), r.numeric != 0);
    EXPECT_EQ(combining(c), r.combining);
    // No ASCII character may use an extended mapping, so the plain offsets checked below are the
    // whole story for them.
    EXPECT_EQ(r.flags & (detail::kLowerExt | detail::kUpperExt | detail::kTitleExt | detail::kFoldExt), 0u);
    // Records hold an offset from the character, not the target. Negative offsets work through
    // unsigned wraparound: 'a' is 97, and adding -32 as a char32_t gives 65.
    EXPECT_EQ(to_lower_simple(c), c + static_cast<char32_t>(r.lower));
    EXPECT_EQ(to_upper_simple(c), c + static_cast<char32_t>(r.upper));
    EXPECT_EQ(to_title_simple(c), c + static_cast<char32_t>(r.title));
    EXPECT_EQ(case_fold_simple(c), c + static_cast<char32_t>(r.fold));
  }
}

TEST(Unicode, BinaryProperties) {
  EXPECT_TRUE(is_white_space(0x0085));
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_TRUE(is_white_space(0x202F));
  // Python's str.isspace accepts U+001F, but it lacks the White_Space property, so the two notions
  // must not be mixed up.
  EXPECT_FALSE(is_white_space(0x001F));
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_TRUE(is_alphabetic(0x2163));  // Roman numeral: Nl but Alphabetic
  EXPECT_TRUE(is_alphabetic(0x4E00));
  EXPECT_FALSE(is_alphabetic(0x0661));
  EXPECT_TRUE(is_xid_start(0x00E9));
  // The underscore is not XID_Start. A caller that allows it at the start of identifiers has to
  // add it separately.
  EXPECT_FALSE(is_xid_start('_'));
  EXPECT_FALSE(is_xid_start(0x00B7));
  EXPECT_TRUE(is_xid_continue(0x00B7));
  EXPECT_TRUE(is_xid_continue(0x0301));
  EXPECT_FALSE(is_xid_start(0x2E2F));  // Lm but Pattern_Syntax
  // A titlecase digraph is cased yet neither uppercase nor lowercase, so "cased" can't be computed
  // as the union of those two tests.
  EXPECT_TRUE(is_cased(0x01C5));
  EXPECT_FALSE(is_uppercase(0x01C5));
  EXPECT_FALSE(is_lowercase(0x01C5));
  EXPECT_TRUE(is_uppercase(0x2163));
  EXPECT_TRUE(is_lowercase(0x00AA));  // Other_Lowercase
  EXPECT_TRUE(is_uppercase(0x1C89));
  EXPECT_TRUE(is_case_ignorable(0x0301));
  EXPECT_TRUE(is_case_ignorable(0x00AD));
  EXPECT_FALSE(is_case_ignorable('a'));
  EXPECT_TRUE(is_grapheme_extend(0x0301));
  EXPECT_TRUE(is_grapheme_extend(0x200C));
  // A spacing combining mark (Mc) does not extend a grapheme by this property, unlike the
  // nonspacing U+0301.
  EXPECT_FALSE(is_grapheme_extend(0x0903));
  EXPECT_FALSE(is_alphabetic(0x110000));
}

TEST(Unicode, Printable) {
  // The ASCII space is the one separator that counts as printable; U+00A0 and U+3000 do not.
  // Combining marks are printable even without a base.
  const char32_t printable[] = {' ', '~', 'a', 0x00E9, 0x0301, 0x4E00, 0x1F600, 0x00A1};
  const char32_t not_printable[] = {0x0000, '\n', 0x007F, 0x0085, 0x00A0, 0x00AD, 0x200B,
                                    0x2028, 0x2029, 0x3000, 0xD800, 0xE000, 0x1FFFF, 0x110000};
  for (char32_t c : printable) EXPECT_TRUE(is_printable(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (char32_t c : not_printable) EXPECT_FALSE(is_printable(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(Unicode, CaseMappings) {
  struct Case {
    char32_t c;
    std::u32string lower, upper, title, fold;
  };
  // Columns are lower, upper, title and fold. Title differs from upper where a character expands
  // or is a digraph: ß gives "Ss" against "SS". Folding goes further than lowercasing: ς is
  // already lowercase but folds to σ, so all three sigmas compare equal.
  const Case cases[] = {
      {U'ß', U"ß", U"SS", U"Ss", U"ss"},
      {U'ẞ', U"ß", U"ẞ", U"ẞ", U"ss"},
      {U'İ', U"i\u0307", U"İ", U"İ", U"i\u0307"},
      {U'ǅ', U"ǆ", U"Ǆ", U"ǅ", U"ǆ"},
      {U'ǆ', U"ǆ", U"Ǆ", U"ǅ", U"ǆ"},
      {U'ﬁ', U"ﬁ", U"FI", U"Fi", U"fi"},
      {U'Σ', U"σ", U"Σ", U"Σ", U"σ"},
      {U'ς', U"ς", U"Σ", U"Σ", U"σ"},
      {0x0390, U"\u0390", U"\u0399\u0308\u0301", U"\u0399\u0308\u0301", U"\u03B9\u0308\u0301"},
      {0x1C89, U"\u1C8A", U"\u1C89", U"\u1C89", U"\u1C8A"},
      {U'A', U"a", U"A", U"A", U"a"},
      {U'1', U"1", U"1", U"1", U"1"},
      {0x10400, U"\U00010428", U"\U00010400", U"\U00010400", U"\U00010428"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(k.c));
    EXPECT_EQ(mapped(to_lower_full(k.c)), k.lower);
    EXPECT_EQ(mapped(to_upper_full(k.c)), k.upper);
    EXPECT_EQ(mapped(to_title_full(k.c)), k.title);
    EXPECT_EQ(mapped(case_fold_full(k.c)), k.fold);
  }
  // Beyond the code space: mapped to itself.
  EXPECT_EQ(mapped(to_upper_full(0x110000)), std::u32string(1, char32_t{0x110000}));
  // Simple mappings stay one-to-one where the full ones expand.
  EXPECT_EQ(to_upper_simple(U'ß'), U'ß');
  // The full mapping of İ is i followed by U+0307; the simple one drops the mark.
  EXPECT_EQ(to_lower_simple(U'İ'), U'i');
  EXPECT_EQ(case_fold_simple(U'ẞ'), U'ß');
  EXPECT_EQ(to_title_simple(U'ǆ'), U'ǅ');
  // Final sigma is context-dependent: flagged for the caller.
  EXPECT_TRUE(has_conditional_casing(U'Σ'));
  // Only the capital sigma is flagged, as its lowercase form depends on its position in a word.
  // 'I' is not, so language-specific rules such as the Turkish dotless i are not signalled here.
  EXPECT_FALSE(has_conditional_casing(U'σ'));
  EXPECT_FALSE(has_conditional_casing(U'I'));
  std::u32string out = U"x";
  // Appending keeps what the string already holds, so a caller can build a whole text in one
  // buffer.
  to_upper_full(U'ß').append_to(out);
  EXPECT_EQ(out, U"xSS");
  std::string bytes = "x";
  to_lower_full(U'İ').append_utf8_to(bytes);
  EXPECT_EQ(bytes, "xi\xCC\x87");
}

TEST(Unicode, NumericValues) {
  // The three functions widen in turn: decimal and digit answer -1 when there is no value, numeric
  // an empty optional. A superscript two has digit 2 but no decimal, and a fraction has only a
  // numeric value.
  EXPECT_EQ(numeric(U'½'), 0.5);
  EXPECT_EQ(decimal(U'½'), -1);
  EXPECT_EQ(digit(U'½'), -1);
  EXPECT_EQ(decimal(0x0663), 3);
  EXPECT_EQ(digit(0x0663), 3);
  EXPECT_EQ(numeric(0x0663), 3.0);
  EXPECT_EQ(digit(U'²'), 2);
  EXPECT_EQ(decimal(U'²'), -1);
  EXPECT_EQ(numeric(U'²'), 2.0);
  EXPECT_EQ(digit(0x2460), 1);
  // Circled ten is numeric only in value: 10 is beyond a single digit.
  EXPECT_EQ(numeric(0x2469), 10.0);
  EXPECT_EQ(decimal(0x16A60), 0);
  // A character can have a negative value, so no negative number could stand for "none" in
  // numeric's result.
  EXPECT_EQ(numeric(0x0F33), -0.5);
  // Compared exactly, so the stored value must be the double nearest to one third, not a shortened
  // decimal.
  EXPECT_EQ(numeric(0x2153), 1.0 / 3.0);
  EXPECT_EQ(numeric(0x4E00), 1.0);  // Unihan value
  EXPECT_EQ(numeric(0x5146), 1e6);  // the first of two Unihan values
  EXPECT_EQ(numeric(U'7'), 7.0);
  EXPECT_FALSE(numeric(U'A').has_value());
  EXPECT_FALSE(numeric(0x110000).has_value());
  EXPECT_TRUE(is_numeric(0x2163));
  EXPECT_FALSE(is_numeric(U'a'));
  // 230 is the class of marks above and 220 of marks below. These values decide the ordering in
  // normalization; 0 marks a character that is not reordered.
  EXPECT_EQ(combining(0x0301), 230);
  EXPECT_EQ(combining(0x0316), 220);
  EXPECT_EQ(combining(U'a'), 0);
}

TEST(Unicode, DecompositionText) {
  // The result is the data file's text: code points in hex, preceded by a tag in angle brackets
  // when the mapping is a compatibility one.
  EXPECT_EQ(decomposition(0x00E9), "0065 0301");
  EXPECT_EQ(decomposition(0x00A0), "<noBreak> 0020");
  EXPECT_EQ(decomposition(0xFB01), "<compat> 0066 0069");
  EXPECT_EQ(decomposition(0x00BD), "<fraction> 0031 2044 0032");
  EXPECT_EQ(decomposition(0x2F800), "4E3D");
  EXPECT_EQ(decomposition(0x1D15E), "1D157 1D165");
  // Hangul syllables decompose by arithmetic rather than by table, so this text is empty although
  // NFD still splits them.
  EXPECT_EQ(decomposition(0xAC00), "");
  EXPECT_EQ(decomposition(U'a'), "");
  EXPECT_EQ(decomposition(0x110000), "");
}

TEST(Unicode, NamesBothWays) {
  struct Case {
    char32_t c;
    const char* name;
  };
  // Rows mix stored names with names built by rule. Hangul names join the letters of the parts:
  // 0xC544 - 0xAC00 = 6468 = 11 * 588, which is initial 11, whose letter is empty, and the first
  // vowel, hence just "A". "BRAKCET" is the standard's own spelling and must stay, since published
  // names can't change.
  const Case cases[] = {
      {0x00E9, "LATIN SMALL LETTER E WITH ACUTE"},
      {U' ', "SPACE"},
      {0x1C89, "CYRILLIC CAPITAL LETTER TJE"},
      {0x4E00, "CJK UNIFIED IDEOGRAPH-4E00"},
      {0x3400, "CJK UNIFIED IDEOGRAPH-3400"},
      {0x2EE5D, "CJK UNIFIED IDEOGRAPH-2EE5D"},
      {0x323AF, "CJK UNIFIED IDEOGRAPH-323AF"},
      {0xF900, "CJK COMPATIBILITY IDEOGRAPH-F900"},
      {0x2FA1D, "CJK COMPATIBILITY IDEOGRAPH-2FA1D"},
      {0x17000, "TANGUT IDEOGRAPH-17000"},
      {0x18D08, "TANGUT IDEOGRAPH-18D08"},
      {0x18B00, "KHITAN SMALL SCRIPT CHARACTER-18B00"},
      {0x1B170, "NUSHU CHARACTER-1B170"},
      {0x13460, "EGYPTIAN HIEROGLYPH-13460"},
      {0x13000, "EGYPTIAN HIEROGLYPH A001"},
      {0xAC00, "HANGUL SYLLABLE GA"},
      {0xAC01, "HANGUL SYLLABLE GAG"},
      {0xC544, "HANGUL SYLLABLE A"},
      {0xD7A3, "HANGUL SYLLABLE HIH"},
      {0x0F60, "TIBETAN LETTER -A"},
      {0x1F600, "GRINNING FACE"},
      {0xFE18, "PRESENTATION FORM FOR VERTICAL RIGHT WHITE LENTICULAR BRAKCET"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(name(k.c), std::optional<std::string>(k.name));
    EXPECT_EQ(lookup(k.name), std::optional<char32_t>(k.c));
  }
  // Includes gaps next to named ranges, such as 0x2A6E0 just after an ideograph block, where a
  // rule that runs one too far would invent a name.
  const char32_t nameless[] = {0x0000, 0x0085, 0x009F, 0xE000, 0xF0000, 0xD800,
                               0x1FFFF, 0xFA6E, 0x2A6E0, 0xFFFF, 0x110000};
  for (char32_t c : nameless) EXPECT_FALSE(name(c).has_value()) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(Unicode, LookupAliasesAndCase) {
  EXPECT_EQ(lookup("latin small letter e with acute"), U'é');
  EXPECT_EQ(lookup("Latin Small Letter E With Acute"), U'é');
  EXPECT_EQ(lookup("hangul syllable ga"), char32_t{0xAC00});
  EXPECT_EQ(lookup("cjk unified ideograph-4e00"), char32_t{0x4E00});
  // Aliases are accepted by lookup but never returned by name.
  EXPECT_EQ(lookup("NUL"), char32_t{0});
  EXPECT_EQ(lookup("LINE FEED"), char32_t{'\n'});
  EXPECT_EQ(lookup("LATIN CAPITAL LETTER GHA"), char32_t{0x01A2});
  // The alias corrects a misnomer, but the official name is still the one returned, so a lookup
  // followed by name need not give back the same text.
  EXPECT_EQ(name(0x01A2), std::optional<std::string>("LATIN CAPITAL LETTER OI"));
  EXPECT_EQ(lookup("PRESENTATION FORM FOR VERTICAL RIGHT WHITE LENTICULAR BRACKET"), char32_t{0xFE18});
  EXPECT_EQ(lookup("BYTE ORDER MARK"), char32_t{0xFEFF});
  // Matching ignores case but nothing else: outer spaces, a bare prefix and a partial name all
  // fail. For rule-built names the suffix must be valid hex and lie in the range that belongs to
  // the prefix, so 4DC0 fails for CJK and 4E00 fails for Tangut.
  const char* unknown[] = {"",
                           "NO SUCH CHARACTER",
                           "LATIN SMALL LETTER E WITH ACUTE ",
                           " LATIN SMALL LETTER E WITH ACUTE",
                           "LATIN SMALL LETTER",
                           "CJK UNIFIED IDEOGRAPH-",
                           "CJK UNIFIED IDEOGRAPH-4DC0",
                           "CJK UNIFIED IDEOGRAPH-110000",
                           "CJK UNIFIED IDEOGRAPH-4E0G",
                           "CJK COMPATIBILITY IDEOGRAPH-FA6E",
                           "TANGUT IDEOGRAPH-4E00",
                           "HANGUL SYLLABLE ",
                           "HANGUL SYLLABLE GAX",
                           "HANGUL SYLLABLE Q",
                           "LATIN SMALL LETTER \xC3\xA9"};
  for (const char* n : unknown) EXPECT_FALSE(lookup(n).has_value()) << n;
  // A name far longer than any real one must come back empty like any other unknown name.
  EXPECT_FALSE(lookup(std::string(1000, 'A')).has_value());
}

// Every named code point's name leads back to it.
TEST(Unicode, EveryNameRoundTrips) {
  std::size_t named = 0;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    std::optional<std::string> n = name(c);
    if (!n) continue;
    // Counted before the sampling below, so skipped code points still add to the total.
    ++named;
    // The rule-built ranges are long and uniform: sample them.
    if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0x17000 && c <= 0x18D08) || (c >= 0xAC00 && c <= 0xD7A3) ||
        c >= 0x20000) {
      // Skips only the reverse lookup; name() has already run for this code point.
      if (c % 61 != 0) continue;
    }
    ASSERT_EQ(lookup(*n), std::optional<char32_t>(c)) << *n;
  }
  // Unicode 16.0 names its 154,998 graphic and format characters; controls,
  // private use, surrogates and noncharacters have no name.
  EXPECT_EQ(named, 154998u);
  for (std::size_t i = 0; i < detail::kAliasCount; ++i) {
    // Alias texts lie end to end without terminators. Entry i runs from offset i to offset i + 1,
    // so the offsets table needs one entry more than there are aliases.
    std::string alias(detail::kAliasText + detail::kAliasOffsets[i],
                      detail::kAliasOffsets[i + 1] - detail::kAliasOffsets[i]);
    EXPECT_EQ(lookup(alias), std::optional<char32_t>(detail::kAliasCodePoints[i])) << alias;
  }
}

// -- normalization -----------------------------------------------------------

TEST(Normalize, Basics) {
  using F = NormalizationForm;
  // The casts to string_view and u32string_view pick the UTF-8 or UTF-32 overload, and the result
  // has the same encoding as the input.
  EXPECT_EQ(normalize(F::NFD, std::string_view("\xC3\xA9")), "e\xCC\x81");
  EXPECT_EQ(normalize(F::NFC, std::string_view("e\xCC\x81")), "\xC3\xA9");
  EXPECT_EQ(normalize(F::NFKC, std::string_view("\xEF\xAC\x81")), "fi");
  // The canonical forms leave the ligature alone; only the K forms apply compatibility mappings.
  EXPECT_EQ(normalize(F::NFC, std::string_view("\xEF\xAC\x81")), "\xEF\xAC\x81");
  EXPECT_EQ(normalize(F::NFC, std::string_view("abc")), "abc");
  EXPECT_EQ(normalize(F::NFC, std::string_view("")), "");
  // Hangul: 가 <-> ᄀ ᅡ, and LV + T.
  EXPECT_EQ(normalize(F::NFD, std::u32string_view(U"\uAC00")), U"\u1100\u1161");
  // 0xAC01 - 0xAC00 = 1 selects the first trailing consonant, so there are three parts where
  // U+AC00 has two.
  EXPECT_EQ(normalize(F::NFD, std::u32string_view(U"\uAC01")), U"\u1100\u1161\u11A8");
  EXPECT_EQ(normalize(F::NFC, std::u32string_view(U"\u1100\u1161\u11A8")), U"\uAC01");
  EXPECT_EQ(normalize(F::NFC, std::u32string_view(U"\uAC00\u11A8")), U"\uAC01");
  // Canonical ordering of combining marks, and blocking.
  EXPECT_EQ(normalize(F::NFD, std::u32string_view(U"a\u0301\u0316")), U"a\u0316\u0301");
  // Ordering puts U+0316 (class 220) before U+0301 (class 230). The lower class between them
  // doesn't block the acute, so it still joins the a.
  EXPECT_EQ(normalize(F::NFC, std::u32string_view(U"a\u0301\u0316")), U"\u00E1\u0316");
  // Only the first acute composes. The second has no composite with á and stays as a separate
  // mark.
  EXPECT_EQ(normalize(F::NFC, std::u32string_view(U"a\u0301\u0301")), U"\u00E1\u0301");
  // Exclusions and singletons never come back.
  EXPECT_EQ(normalize(F::NFC, std::u32string_view(U"\u0958")), U"\u0915\u093C");
  EXPECT_EQ(normalize(F::NFC, std::u32string_view(U"\u212B")), U"\u00C5");
  // One code point can grow to 18, so output buffers can't be sized from the input length.
  EXPECT_EQ(normalize(F::NFKD, std::u32string_view(U"\uFDFA")).size(), 18u);
  // A long run of marks in reverse class order is sorted stably.
  std::u32string marks = U"a";
  // Builds 50 pairs of class 230 then 220, a hundred marks with no starter between them, so they
  // must all be sorted as one run.
  for (int i = 0; i < 50; ++i) marks += U"\u0301\u0316";
  std::u32string sorted = U"a" + std::u32string(50, U'\u0316') + std::u32string(50, U'\u0301');
  EXPECT_EQ(normalize(F::NFD, std::u32string_view(marks)), sorted);
  // Ill-formed bytes read as U+FFFD; encoded surrogates pass through.
  EXPECT_EQ(normalize(F::NFC, std::string_view("a\xFF" "e\xCC\x81")), "a\xEF\xBF\xBD\xC3\xA9");
  EXPECT_EQ(normalize(F::NFC, std::string_view("\xED\xA0\x80" "e\xCC\x81")), "\xED\xA0\x80\xC3\xA9");
  // 80 can't follow E0, so the two bytes are replaced one by one and not as a single unit.
  EXPECT_EQ(normalize(F::NFD, std::string_view("\xE0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Normalize, StreamsSegmentsToASink) {
  using F = NormalizationForm;
  // Long texts are normalized a segment at a time, with the same result.
  std::u32string text;
  std::u32string nfc;
  for (int i = 0; i < 1000; ++i) {
    // Each round adds five code points that compose to three in NFC. In NFKD it becomes 2 for the
    // e and acute, 3 for the Hangul syllable and 18 for U+FDFA.
    text += U"e\u0301\uAC00\u11A8\uFDFA";
    nfc += U"\u00E9\uAC01\uFDFA";
  }
  EXPECT_EQ(normalize(F::NFC, std::u32string_view(text)), nfc);
  EXPECT_EQ(normalize(F::NFKD, std::u32string_view(text)).size(), 1000u * (2 + 3 + 18));
  // The sink can stop the normalization.
  std::u32string got;
  // Returns false on the third code point, after storing it, so a stopped run leaves exactly three
  // in got. As got is captured by reference, it must be cleared before the sink is used again.
  auto three = [&got](char32_t c) {
    got.push_back(c);
    return got.size() < 3;
  };
  // False means the sink ended the run early. It stops even in the middle of the expansion of a
  // single character.
  EXPECT_FALSE(normalize_to(F::NFKD, std::string_view("\xEF\xB7\xBA"), three));
  EXPECT_EQ(got, U"\u0635\u0644\u0649");
  got.clear();
  EXPECT_FALSE(normalize_to(F::NFC, std::u32string_view(U"abcdef"), three));
  EXPECT_EQ(got, U"abc");
  got.clear();
  // The acute composes, so the sink gets one code point, doesn't refuse it, and the run reports
  // completion.
  EXPECT_TRUE(normalize_to(F::NFC, std::u32string_view(U"e\u0301"), three));
  EXPECT_EQ(got, U"\u00E9");
}

TEST(Normalize, IsNormalizedAndForms) {
  using F = NormalizationForm;
  EXPECT_TRUE(is_normalized(F::NFC, std::string_view("\xC3\xA9")));
  EXPECT_FALSE(is_normalized(F::NFC, std::string_view("e\xCC\x81")));
  EXPECT_FALSE(is_normalized(F::NFD, std::string_view("\xC3\xA9")));
  EXPECT_TRUE(is_normalized(F::NFD, std::string_view("e\xCC\x81")));
  for (F f : {F::NFC, F::NFD, F::NFKC, F::NFKD}) EXPECT_TRUE(is_normalized(f, std::string_view("")));
  // Maybe cases settled by recomposition.
  EXPECT_EQ(quick_check(F::NFC, U"e\u0301"), QuickCheck::Maybe);
  // A lone mark gets the same doubt from the quick check, but has nothing before it to join, so it
  // is normalized as it stands.
  EXPECT_TRUE(is_normalized(F::NFC, std::u32string_view(U"\u0301")));
  EXPECT_FALSE(is_normalized(F::NFC, std::u32string_view(U"\u1100\u1161")));
  // Nothing here decomposes; the answer is No because class 220 follows class 230, which is out of
  // canonical order.
  EXPECT_EQ(quick_check(F::NFD, U"a\u0301\u0316"), QuickCheck::No);
  EXPECT_FALSE(is_normalized(F::NFKC, std::string_view("\xEF\xAC\x81")));
  EXPECT_EQ(parse_normalization_form("NFKD"), F::NFKD);
  // Form names are matched exactly: no case folding and no trimming.
  EXPECT_FALSE(parse_normalization_form("nfc").has_value());
  EXPECT_FALSE(parse_normalization_form("NFC ").has_value());
}

// Reads the quoted hex strings from pos up to the next closing bracket and moves pos just past it:
// ["0065", "0301"] gives U+0065 U+0301. An empty array gives an empty string. The bracket must
// exist, because it both bounds the scan and sets the new pos.
std::u32string parse_hex_array(const std::string& text, std::size_t& pos) {
  std::u32string out;
  std::size_t end = text.find(']', pos);
  while (true) {
    std::size_t q = text.find('"', pos);
    // A quote beyond the bracket belongs to the next key, so the array has ended.
    if (q == std::string::npos || q > end) break;
    std::size_t q2 = text.find('"', q + 1);
    out.push_back(static_cast<char32_t>(std::stoul(text.substr(q + 1, q2 - q - 1), nullptr, 16)));
    pos = q2 + 1;
  }
  pos = end + 1;
  return out;
}

// The UCD's own conformance test (NormalizationTest): for each line,
// c2 == NFC(c1..c3), c4 == NFC(c4..c5), c3 == NFD(c1..c3), c5 == NFD(c4..c5),
// c4 == NFKC(c1..c5), c5 == NFKD(c1..c5); and every code point outside
// part 1 is unchanged by every form.
TEST(Normalize, ConformanceTest) {
  std::ifstream in(std::string(OBRIX_UCD_DIR) + "/NormalizationTest.json", std::ios::binary);
  ASSERT_TRUE(in) << "NormalizationTest.json not found";
  // The extra parentheses around the first iterator stop the line from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  using F = NormalizationForm;
  // One flag per code point, with room for kMaxCodePoint itself; the sweep at the end reads it.
  std::vector<bool> in_part1(kMaxCodePoint + 1, false);
  int part = -1;
  std::size_t lines = 0;
  std::size_t pos = 0;
  // Listed in the order in which they occur in a record. Each search runs forward from pos, so a
  // different order would skip into a later record.
  static const char* const kKeys[] = {"\"sourceSequence\"", "\"NFCSequence\"", "\"NFDSequence\"",
                                      "\"NFKCSequence\"", "\"NFKDSequence\""};
  while ((pos = text.find(kKeys[0], pos)) != std::string::npos) {
    pos += std::char_traits<char>::length(kKeys[0]);
    std::size_t bracket = text.find(']', pos);
    // The search stops at the bracket and returns it when no '@' is found, so marker < bracket
    // means that this array holds a part heading instead of a sequence.
    std::size_t marker = static_cast<std::size_t>(
        std::find(text.begin() + static_cast<std::ptrdiff_t>(pos), text.begin() + static_cast<std::ptrdiff_t>(bracket), '@') -
        text.begin());
    if (marker < bracket) {
      // "@Part" is five characters long, so the part's single digit is at marker + 5.
      part = text[marker + 5] - '0';  // "@PartN"
      pos = bracket + 1;
      continue;
    }
    // Zero-based against the formulas above: c[0] is the source, then NFC, NFD, NFKC and NFKD.
    std::u32string c[5];
    c[0] = parse_hex_array(text, pos);
    for (int k = 1; k < 5; ++k) {
      pos = text.find(kKeys[k], pos);
      ASSERT_NE(pos, std::string::npos);
      pos += std::char_traits<char>::length(kKeys[k]);
      c[k] = parse_hex_array(text, pos);
    }
    ++lines;
    // Only single-character sources count; the final sweep must still cover the code points that
    // occur inside longer sequences.
    if (part == 1 && c[0].size() == 1) in_part1[c[0][0]] = true;
    SCOPED_TRACE(lines);
    for (int k : {0, 1, 2}) {
      ASSERT_EQ(normalize(F::NFC, std::u32string_view(c[k])), c[1]);
      ASSERT_EQ(normalize(F::NFD, std::u32string_view(c[k])), c[2]);
    }
    for (int k : {3, 4}) {
      ASSERT_EQ(normalize(F::NFC, std::u32string_view(c[k])), c[3]);
      ASSERT_EQ(normalize(F::NFD, std::u32string_view(c[k])), c[4]);
    }
    for (int k = 0; k < 5; ++k) {
      ASSERT_EQ(normalize(F::NFKC, std::u32string_view(c[k])), c[3]);
      ASSERT_EQ(normalize(F::NFKD, std::u32string_view(c[k])), c[4]);
    }
    ASSERT_TRUE(is_normalized(F::NFC, std::u32string_view(c[1])));
    ASSERT_TRUE(is_normalized(F::NFD, std::u32string_view(c[2])));
    ASSERT_TRUE(is_normalized(F::NFKC, std::u32string_view(c[3])));
    ASSERT_TRUE(is_normalized(F::NFKD, std::u32string_view(c[4])));
    // The source passes the check exactly when it equals its own normalized form, which tests the
    // "no" answers as well as the "yes" ones.
    ASSERT_EQ(is_normalized(F::NFC, std::u32string_view(c[0])), c[0] == c[1]);
    ASSERT_EQ(is_normalized(F::NFKD, std::u32string_view(c[0])), c[0] == c[4]);
  }
  // Guards against a silent pass: if the keys were not found, the loop would check nothing.
  EXPECT_GT(lines, 19000u);
  for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
    // Surrogates are left out, as they are not characters that can stand in well-formed text.
    if (in_part1[cp] || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    char32_t one[1] = {cp};
    std::u32string_view s(one, 1);
    for (F f : {F::NFC, F::NFD, F::NFKC, F::NFKD}) {
      ASSERT_TRUE(is_normalized(f, s)) << std::hex << static_cast<std::uint32_t>(cp);
    }
  }
}

}  // namespace
}  // namespace obrix::unicode
