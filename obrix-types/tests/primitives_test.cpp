/*
 * Covers the small building blocks: the Result type and its propagation macro, the byte writer and
 * reader, UTF-8 validation and stepping, and two text helpers for messages. The reader is tested
 * against bytes made by the writer, in the same field order, since the stream carries no tags. The
 * UTF-8 tests pin the exact span and cause of the first error, and compare the counting routine
 * with a plain byte loop.
 */
#include <gtest/gtest.h>

#include "obrix-types/src/bytes_io.hpp"
#include "obrix-types/src/result.hpp"
#include "obrix-types/src/text.hpp"
#include "obrix-types/src/utf8.hpp"

namespace obrix {
namespace {

Result<int, std::string> half(int x) {
  if (x % 2) return unexpected(std::string("odd"));
  return x / 2;
}
// OBRIX_TRY gives the value, or returns the error from the enclosing function. For 8 the steps are
// 4 and 2; for 6, the first half is 3, so the second call's "odd" becomes this function's result.
Result<int, std::string> quarter(int x) {
  int h = OBRIX_TRY(half(x));
  return OBRIX_TRY(half(h));
}

TEST(ResultTest, ValueErrorAndPropagation) {
  EXPECT_EQ(quarter(8).value(), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "odd");
  // Asking for the side that isn't held throws instead of returning garbage, so callers check ok()
  // first.
  EXPECT_THROW(r.value(), InternalError);
  Result<void, std::string> v;
  EXPECT_TRUE(v.ok());
  EXPECT_THROW(v.error(), InternalError);
}

TEST(BytesTest, RoundTripLittleEndian) {
  ByteWriter w;
  w.u8(0xAB);
  w.u32(0x01020304);
  w.u64(0x1122334455667788ULL);
  w.i128(-2);
  w.lp_bytes("hi");
  // The u8 is at offset 0, the u32 at 1, the u64 at 5 and the i128 at 13 to 28. The string follows
  // as an eight-byte length and two bytes of text, 39 in all.
  EXPECT_EQ(w.size(), 1u + 4 + 8 + 16 + 8 + 2);
  EXPECT_EQ(w.data()[1], 0x04);  // least significant byte first
  // -2 in two's complement has the low byte 0xFE and 0xFF above it, so this also checks that the
  // upper half is sign-filled.
  EXPECT_EQ(w.data()[13], 0xFE);
  EXPECT_EQ(w.data()[28], 0xFF);

  ByteReader r(w.data());
  EXPECT_EQ(r.u8("a").value(), 0xAB);
  EXPECT_EQ(r.u32("b").value(), 0x01020304u);
  EXPECT_EQ(r.u64("c").value(), 0x1122334455667788ULL);
  EXPECT_EQ(r.i128("d").value(), static_cast<__int128>(-2));
  EXPECT_EQ(r.lp_bytes("e").value(), "hi");
  EXPECT_TRUE(r.at_end());
}

TEST(BytesTest, ReaderReportsFieldAndOffset) {
  ByteWriter w;
  w.u32(7);
  w.u64(1000);  // a length far beyond what follows
  w.bytes("abc");
  ByteReader r(w.data());
  ASSERT_TRUE(r.u32("count").ok());
  auto e = r.lp_bytes("name");
  ASSERT_FALSE(e.ok());
  // The failure is placed at the start of the length prefix, after the four-byte count, not at
  // offset 12 where the payload begins.
  EXPECT_EQ(e.error().offset, 4u);
  EXPECT_EQ(e.error().field, "name");
  // Limits the view to six bytes: the u32 takes four, leaving two of the eight that the u64 needs.
  ByteReader r2(w.data().data(), 6);
  ASSERT_TRUE(r2.u32("count").ok());
  auto t = r2.u64("size");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().to_string(), "size at byte 4: truncated: need 8 bytes, 2 left");
}

TEST(Utf8Test, ClassifiesLikeCPython) {
  struct Case {
    std::string bytes;
    std::size_t start, length;
    utf8::Utf8Problem problem;
  };
  using P = utf8::Utf8Problem;
  // The length covers the lead and the continuation bytes that were still acceptable: E1 80 41
  // gives 2, but E0 80 80 gives 1 because 80 can't follow E0. For the same reason E0 80 at the end
  // of input is a bad continuation, not an early end.
  const Case cases[] = {
      {"ab\x80", 2, 1, P::InvalidStart},
      {"\xC0\xAF", 0, 1, P::InvalidStart},          // overlong lead
      {"\xFF", 0, 1, P::InvalidStart},
      {"x\xE2\x82", 1, 2, P::UnexpectedEnd},
      {"\xF0\x9F\x98", 0, 3, P::UnexpectedEnd},
      {"\xE2\x28\xA1", 0, 1, P::InvalidContinuation},
      {"\xE1\x80\x41", 0, 2, P::InvalidContinuation},
      {"\xE0\x80\x80", 0, 1, P::InvalidContinuation},  // overlong 3-byte
      {"\xED\xA0\x80", 0, 1, P::InvalidContinuation},  // surrogate
      {"\xF4\x90\x80\x80", 0, 1, P::InvalidContinuation},  // > U+10FFFF
      {"\xE0\x80", 0, 1, P::InvalidContinuation},      // bad before end
      {"\xC3\xA9\xC3\x41", 2, 1, P::InvalidContinuation},  // two-byte lead, then no continuation
      {"\xC3\xA9\xC3", 2, 1, P::UnexpectedEnd},
      {"\xC3\xA9\xC1\xA9", 2, 1, P::InvalidStart},  // overlong two-byte lead
      // Past ASCII runs longer than a word and a vector step, and a run of
      // two-byte sequences.
      {std::string(21, 'a') + "\x80", 21, 1, P::InvalidStart},
      {std::string(37, 'a') + "\xC3\xA9" "b\xE2\x28\xA1", 40, 1, P::InvalidContinuation},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3", 6, 1, P::UnexpectedEnd},
      {"\xC3\xA9\xC3\xA9\xE2\x82\xAC\xC3\xA9\xDF", 9, 1, P::UnexpectedEnd},
  };
  for (const auto& c : cases) {
    auto e = utf8::validate(c.bytes);
    ASSERT_TRUE(e.has_value()) << c.bytes;
    EXPECT_EQ(e->start, c.start) << c.bytes;
    EXPECT_EQ(e->length, c.length) << c.bytes;
    EXPECT_EQ(e->problem, c.problem) << c.bytes;
  }
  EXPECT_FALSE(utf8::validate("plain ascii, longer than eight bytes").has_value());
  EXPECT_FALSE(utf8::validate("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80").has_value());
  EXPECT_FALSE(utf8::validate(std::string(19, 'a') + "\xC3\xA9\xC3\xA9" + std::string(40, 'b') + "\xF0\x9F\x98\x80")
                   .has_value());
}

TEST(Utf8Test, CountingSteppingAndEncoding) {
  // The characters start at byte offsets 0, 1, 3 and 6, and the text ends at 10. An index equal to
  // the character count is allowed and maps to that end.
  std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  EXPECT_EQ(utf8::count_code_points(s), 4u);
  EXPECT_EQ(utf8::next(s, 1), 3u);
  EXPECT_EQ(utf8::prev(s, s.size()), 6u);
  EXPECT_EQ(utf8::offset_of_index(s, 3), 6u);
  EXPECT_EQ(utf8::offset_of_index(s, 4), s.size());
  std::string out;
  for (char32_t cp : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) utf8::append(out, cp);
  EXPECT_EQ(out, s);
}

TEST(Utf8Test, CountingLongTextsMatchesBytewise) {
  // Lengths around the block and word sizes and past the per-lane counter
  // limit (255 blocks of 16), over every byte value.
  auto bytewise = [](std::string_view t) {
    std::size_t n = 0;
    // Counts the bytes that are not of the form 10xxxxxx, that is, not continuation bytes. This is
    // defined for ill-formed input as well, which the patterns below rely on.
    for (unsigned char b : t) n += (b & 0xC0) != 0x80;
    return n;
  };
  for (std::size_t len : {15u, 16u, 17u, 31u, 33u, 69u, 4079u, 4080u, 4081u, 4096u + 8u, 9000u}) {
    std::string t(len, '\0');
    // 131 is odd, so the pattern passes through all 256 byte values before repeating; adding len
    // shifts it for each length.
    for (std::size_t i = 0; i < len; ++i) t[i] = static_cast<char>((i * 131 + len) & 0xFF);
    EXPECT_EQ(utf8::count_code_points(t), bytewise(t)) << len;
    EXPECT_EQ(utf8::count_code_points(std::string(len, '\x80')), 0u) << len;
    EXPECT_EQ(utf8::count_code_points(std::string(len, '\xC3')), len) << len;
  }
}

TEST(TextTest, CutsAtCharacterBoundaryWithEllipsis) {
  EXPECT_EQ(cut_outside_text("short", 10), "short");
  std::string s(4095, 'x');
  s += "\xC3\xA9tail";  // é straddles byte 4096
  auto cut = cut_outside_text(s);
  // Cutting at 4096 would split the é, so the cut moves back to 4095. The three-byte ellipsis is
  // added beyond the limit, not counted within it.
  EXPECT_EQ(cut, std::string(4095, 'x') + "\xE2\x80\xA6");
  EXPECT_EQ(cut_outside_text(std::string(5000, 'y')).size(), 4096u + 3);
}

TEST(TextTest, ByteQuotedEscapesControlBytesOnly) {
  EXPECT_EQ(byte_quoted(""), "\"\"");
  EXPECT_EQ(byte_quoted(std::string("a\"b\\c\n\r\t\0d", 10)), "\"a\\\"b\\\\c\\n\\r\\t\\0d\"");
  EXPECT_EQ(byte_quoted("\x01\x1f\x7f"), "\"\\u{1}\\u{1f}\\u{7f}\"");
  // Non-ASCII and stray bytes pass through as they are.
  EXPECT_EQ(byte_quoted("\xC3\xA9\xFF"), "\"\xC3\xA9\xFF\"");
}

}  // namespace
}  // namespace obrix
