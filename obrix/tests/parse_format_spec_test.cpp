// Format specifications: parse results, errors and the packed form.
#include <gtest/gtest.h>

#include "obrix/src/format/format_spec.hpp"

namespace obrix {
namespace {

// Checks the format mini-language: the fields that a spec string parses into, the text of each
// rejection, and the 64-bit integer that a parsed spec packs into. The helpers ok and error_text
// wrap parse_format_spec for its two outcomes. When parsing fails, ok records a test failure and
// returns a default FormatSpec, so the checks after it still run. The packing test passes the
// result of ok to pack_format_spec, which yields no value for a spec without a packed form.
FormatSpec ok(std::string_view s) {
  auto r = parse_format_spec(s);
  EXPECT_TRUE(r.ok()) << s << ": " << (r.ok() ? "" : display_format_spec_error(r.error()));
  return r.ok() ? r.value() : FormatSpec{};
}

// Success gives "<ok>", which equals none of the expected messages, so a spec accepted by mistake
// shows up as a readable mismatch.
std::string error_text(std::string_view s) {
  auto r = parse_format_spec(s);
  return r.ok() ? "<ok>" : display_format_spec_error(r.error());
}

TEST(FormatSpecParse, Fields) {
  EXPECT_EQ(ok(""), FormatSpec{});
  {
    FormatSpec s = ok(">10");
    EXPECT_EQ(s.align, FormatAlign::Right);
    EXPECT_EQ(s.width, 10u);
    EXPECT_EQ(s.fill, U' ');
  }
  {
    // An explicit fill wins over the leading zero: the 0 sets neither fill nor zero_pad, and the
    // width is still 5.
    FormatSpec s = ok("x<05");
    EXPECT_EQ(s.fill, U'x');
    EXPECT_EQ(s.align, FormatAlign::Left);
    EXPECT_EQ(s.width, 5u);
    EXPECT_FALSE(s.zero_pad);
  }
  {
    // With an alignment but no fill, the 0 becomes the fill, yet zero_pad stays off because the
    // alignment was chosen explicitly.
    FormatSpec s = ok("<05");
    EXPECT_EQ(s.fill, U'0');
    EXPECT_FALSE(s.zero_pad);
  }
  {
    FormatSpec s = ok("05");
    EXPECT_EQ(s.fill, U'0');
    EXPECT_TRUE(s.zero_pad);
    EXPECT_EQ(s.width, 5u);
  }
  {
    // A lone 0 is read as the padding flag and not as a width.
    FormatSpec s = ok("0");
    EXPECT_TRUE(s.zero_pad);
    EXPECT_EQ(s.width, 0u);
  }
  EXPECT_EQ(ok("0<").fill, U'0');
  EXPECT_EQ(ok("<<").fill, U'<');
  {
    // A character followed by an alignment sign is the fill, even if it could be a sign itself.
    // Swapping the two characters gives a sign instead.
    FormatSpec s = ok("+<");
    EXPECT_EQ(s.fill, U'+');
    EXPECT_EQ(s.sign, FormatSign::None);
  }
  EXPECT_EQ(ok("<+").sign, FormatSign::Plus);
  {
    // The fill is one character but two bytes here, so the alignment sign has to be looked for
    // after a decoded character, not at byte 1.
    FormatSpec s = ok("\xC3\xA9=+08");
    EXPECT_EQ(s.fill, U'\u00e9');
    EXPECT_EQ(s.align, FormatAlign::AfterSign);
    EXPECT_EQ(s.sign, FormatSign::Plus);
    EXPECT_EQ(s.width, 8u);
  }
  {
    FormatSpec s = ok("+z#010,.3_f");
    EXPECT_EQ(s.sign, FormatSign::Plus);
    EXPECT_TRUE(s.no_negative_zero);
    EXPECT_TRUE(s.alternate);
    EXPECT_EQ(s.fill, U'0');
    EXPECT_TRUE(s.zero_pad);
    EXPECT_EQ(s.width, 10u);
    EXPECT_EQ(s.grouping, FormatGrouping::Comma);
    EXPECT_EQ(s.precision, 3u);
    EXPECT_EQ(s.fraction_grouping, FormatGrouping::Underscore);
    EXPECT_EQ(s.format_type, FormatType::f);
  }
  {
    FormatSpec s = ok(".2,f");
    EXPECT_EQ(s.precision, 2u);
    EXPECT_EQ(s.fraction_grouping, FormatGrouping::Comma);
  }
  // Digits may be left out after the dot if a grouping character follows; a dot alone is an error.
  EXPECT_FALSE(ok(".,").precision.has_value());
  EXPECT_EQ(ok("._").fraction_grouping, FormatGrouping::Underscore);
  {
    FormatSpec s = ok("1.2");
    EXPECT_EQ(s.width, 1u);
    EXPECT_EQ(s.precision, 2u);
  }
  EXPECT_EQ(ok("18446744073709551615").width, 18446744073709551615ull);
  EXPECT_EQ(ok("%").format_type, FormatType::Percent);
}

// The wording depends on what is left after the longest valid start. One leftover character is an
// unknown code, as in "0#"; several make the whole spec invalid, as in "x5". A single one after a
// grouping of the integer part gives "Cannot specify".
TEST(FormatSpecParse, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"18446744073709551616", "Invalid format specifier '18446744073709551616': width or precision overflows usize"},
      {".18446744073709551616", "Invalid format specifier '.18446744073709551616': width or precision overflows usize"},
      {".", "Format specifier missing precision"},
      {"5.", "Format specifier missing precision"},
      {".x", "Format specifier missing precision"},
      {"..2", "Format specifier missing precision"},
      {",.", "Format specifier missing precision"},
      {"q", "Unknown format code 'q'"},
      {"5 ", "Unknown format code ' '"},
      {"\xC3\xA9", "Unknown format code '\xC3\xA9'"},
      {"#z", "Unknown format code 'z'"},
      {"z+", "Unknown format code '+'"},
      {"++", "Unknown format code '+'"},
      {">>>", "Unknown format code '>'"},
      {"0#", "Unknown format code '#'"},
      {".5_5", "Unknown format code '5'"},
      {",q", "Cannot specify ',' with 'q'."},
      {",5", "Cannot specify ',' with '5'."},
      {",,", "Cannot specify ',' with ','."},
      {"__", "Cannot specify '_' with '_'."},
      {",_", "Cannot specify both ',' and '_'."},
      {"_,", "Cannot specify both ',' and '_'."},
      {"1_000", "Invalid format specifier '1_000'"},
      {".2,_f", "Invalid format specifier '.2,_f'"},
      {".2.3", "Invalid format specifier '.2.3'"},
      {"ss", "Invalid format specifier 'ss'"},
      {"%.2", "Invalid format specifier '%.2'"},
      {"x5", "Invalid format specifier 'x5'"},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(error_text(spec), want) << spec;
}

TEST(FormatSpecParse, PackedForm) {
  // 164384 is 10 << 14 for the width, plus 2 << 8 for right alignment, plus 32 for the space used
  // as fill.
  EXPECT_EQ(pack_format_spec(ok(">10")), 164384u);
  EXPECT_EQ(pack_format_spec(ok("")), 32u);
  // every field in its bits
  std::uint64_t v = *pack_format_spec(ok("*^+#012,.3e"));
  EXPECT_EQ(v & 0xFF, static_cast<std::uint64_t>('*'));
  EXPECT_EQ((v >> 8) & 7, 3u);
  EXPECT_EQ((v >> 11) & 3, 1u);
  EXPECT_EQ((v >> 13) & 1, 0u);  // an alignment was given
  EXPECT_EQ((v >> 14) & 0xFFFFF, 12u);
  // Precision is stored plus one, so 3 becomes 4 and zero can mean that none was given. The
  // largest that fits 21 bits is therefore 2097150, as checked below.
  EXPECT_EQ((v >> 34) & 0x1FFFFF, 4u);
  EXPECT_EQ((v >> 55) & 31, 4u);  // e is code 3
  EXPECT_EQ((v >> 60) & 3, 1u);
  EXPECT_EQ((v >> 62) & 1, 1u);
  EXPECT_EQ(v >> 63, 0u);
  EXPECT_EQ((*pack_format_spec(ok("-05_x")) >> 11) & 3, 2u);
  EXPECT_EQ((*pack_format_spec(ok(" 05_x")) >> 13) & 1, 1u);
  // specs that do not fit stay text
  EXPECT_FALSE(pack_format_spec(ok(",.2_f")).has_value());
  EXPECT_FALSE(pack_format_spec(ok("z.2f")).has_value());
  EXPECT_FALSE(pack_format_spec(ok("\xC4\x80<5")).has_value());  // fill U+0100
  EXPECT_TRUE(pack_format_spec(ok("\xC3\xBF<5")).has_value());   // fill U+00FF
  // The width has 20 bits, so 1048575 is the largest that packs.
  EXPECT_FALSE(pack_format_spec(ok("1048576")).has_value());
  EXPECT_TRUE(pack_format_spec(ok("1048575")).has_value());
  EXPECT_TRUE(pack_format_spec(ok(".2097150")).has_value());
  EXPECT_FALSE(pack_format_spec(ok(".2097151")).has_value());
  EXPECT_FALSE(parse_format_spec("%Y-%m-%d").ok());
}

}  // namespace
}  // namespace obrix
