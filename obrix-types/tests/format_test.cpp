/*
 * Pins the exact text that the formatting functions produce for durations, floats, strings and
 * bytes. Each test runs inputs through one function and compares whole strings, so a change of
 * quote, escape, digit or unit shows up. The float, string and bytes forms follow the conventions
 * of Python's repr.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "obrix-types/src/format.hpp"

namespace obrix {
namespace {

TEST(FormatTest, DurationTexts) {
  struct Case {
    std::uint64_t secs;
    std::uint32_t nanos;
    const char* text;
  };
  // The largest unit with a nonzero whole part is chosen, and trailing zeros of the fraction are
  // dropped: 1500 ns gives 1.5µs, while 1,000,001 ns gives 1.000001ms. Zero falls through to
  // "0ns".
  const Case cases[] = {
      {2, 500'000'000, "2.5s"},   {1, 7, "1.000000007s"}, {0, 250'000'000, "250ms"}, {0, 1500, "1.5\xC2\xB5s"},
      {0, 999, "999ns"},          {0, 0, "0ns"},          {2, 1, "2.000000001s"},    {2, 0, "2s"},
      {0, 1'000'001, "1.000001ms"}, {0, 1000, "1\xC2\xB5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.secs, c.nanos), c.text) << c.secs << "s " << c.nanos;
}

TEST(FormatTest, FloatRepr) {
  struct Case {
    double value;
    const char* text;
  };
  // Positional notation holds from 0.0001 up to below 1e16; outside that range an exponent of at
  // least two digits is used. Whole numbers keep ".0", and the sign survives on zero but not on
  // NaN.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.0015, "0.0015"},
      {1.5e300, "1.5e+300"},
      {1.5e-7, "1.5e-07"},
      {1234.5, "1234.5"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float_repr(c.value), c.text);
}

TEST(FormatTest, StrRepr) {
  struct Case {
    const char* text;
    const char* repr;
  };
  // Double quotes are used only when the text has a single quote and no double quote; with both,
  // single quotes stay and the inner one is escaped.
  const Case cases[] = {
      {"", "''"},
      {"'", "\"'\""},
      {"'\"", "'\\'\"'"},
      {"\"", "'\"'"},
      {"a\tb\nc\rd\\", "'a\\tb\\nc\\rd\\\\'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"a b", "'a b'"},
      {"\xC2\xA0", "'\\xa0'"},              // U+00A0, Zs
      {"\xE2\x80\xA8", "'\\u2028'"},        // Zl
      {"\xEE\x80\x80", "'\\ue000'"},        // Co
      {"\xF3\xA0\x82\x80x", "'\\U000e0080x'"},  // unassigned (Cn) above U+FFFF
      {"\xC3\xA9", "'\xC3\xA9'"},           // é as itself
      {"\xE2\x80\x8B", "'\\u200b'"},        // Cf
  };
  for (const auto& c : cases) EXPECT_EQ(format_str_repr(c.text), c.repr) << c.text;
}

TEST(FormatTest, BytesRepr) {
  // The explicit length keeps the zero byte, which a plain C string would end at.
  EXPECT_EQ(format_bytes_repr(std::string_view("\0", 1)), "b'\\x00'");
  EXPECT_EQ(format_bytes_repr("'"), "b\"'\"");
  EXPECT_EQ(format_bytes_repr("'\""), "b'\\'\"'");
  EXPECT_EQ(format_bytes_repr("\t\n\r\\ ~\x7f\xff"), "b'\\t\\n\\r\\\\ ~\\x7f\\xff'");
}

}  // namespace
}  // namespace obrix
