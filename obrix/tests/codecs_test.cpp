// The codecs: name lookup, round trips under every error handler, and the
// exact UnicodeDecodeError / UnicodeEncodeError texts and payloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrix/src/codecs/codecs.hpp"
#include "obrix/src/heap/heap.hpp"

namespace obrix {
namespace {

// Exercises text encoding and decoding at two levels. Most checks go through the fixture's
// helpers, which look up the encoding and error handler by name and fold a result or an error into
// one string, so a table row can expect either. The payload checks call the codec functions
// directly with a ready Codec, because they inspect the data attached to the exception. The heap
// passed along carries the memory limits, and the last test builds its own with a tiny one.
struct Outcome {
  std::string text;  // result, or "ExcName: message"
  const UnicodeErrorData* data = nullptr;
  std::optional<ExecError> error;
};

// An exception without a text argument gives an empty message after the colon instead of failing.
std::string describe(const ExecError& e) {
  return std::string(exc_type_name(e.exc_type())) + ": " + e.raise().exc.arg.value_or("");
}

// GoogleTest constructs a new fixture for each test, so no test sees the heap of another.
class CodecsTest : public ::testing::Test {
 protected:
  // Returns the decoded text, or the error in the form of describe(), so callers compare one
  // string either way.
  std::string decode(std::string_view input, std::string_view encoding, std::string_view errors = "strict") {
    auto r = decode_with(input, encoding, errors, heap);
    if (!r.ok()) return describe(r.error());
    return *r;
  }
  // The counterpart of decode(): text is UTF-8, and the result holds raw bytes that may include
  // zeros.
  std::string encode(std::string_view text, std::string_view encoding, std::string_view errors = "strict") {
    auto r = encode_with(text, encoding, errors, heap);
    if (!r.ok()) return describe(r.error());
    return *r;
  }
  Heap heap;
};

TEST_F(CodecsTest, LookupNormalisesNames) {
  // Case is ignored, and spaces, hyphens and underscores are interchangeable, collapse when
  // repeated and are dropped at the ends, so ' utf 8 ' and 'UTF__8' both match. A dot is kept: it
  // is part of the known name ANSI_X3.4-1968, but utf.8 is unknown. Names without a byte order map
  // to Bom.
  const std::pair<const char*, std::optional<Codec>> cases[] = {
      {"utf-8", Codec{Codec::Kind::Utf8}},
      {"UTF-8", Codec{Codec::Kind::Utf8}},
      {" utf 8 ", Codec{Codec::Kind::Utf8}},
      {"UTF__8", Codec{Codec::Kind::Utf8}},
      {"cp65001", Codec{Codec::Kind::Utf8}},
      {"US-ASCII", Codec{Codec::Kind::Ascii}},
      {"ANSI_X3.4-1968", Codec{Codec::Kind::Ascii}},
      {"utf-16", Codec{Codec::Kind::Utf16, ByteOrder::Bom}},
      {"UTF-16LE", Codec{Codec::Kind::Utf16, ByteOrder::Little}},
      {"UnicodeBigUnmarked", Codec{Codec::Kind::Utf16, ByteOrder::Big}},
      {"utf_32_be", Codec{Codec::Kind::Utf32, ByteOrder::Big}},
      {"U32", Codec{Codec::Kind::Utf32, ByteOrder::Bom}},
      {"utf.8", std::nullopt},
      {"latin-1", std::nullopt},
      {"utf-8-sig", std::nullopt},
      {"", std::nullopt},
      {"--", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(lookup_codec(name), want) << name;
}

TEST_F(CodecsTest, RoundTripsEveryCodec) {
  // The characters take 1, 2, 3 and 4 bytes in UTF-8, and the last but one lies beyond U+FFFF, so
  // UTF-16 needs a surrogate pair for it.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  // ASCII is left out because it cannot represent this text under the strict handler.
  for (const char* enc : {"utf-8", "utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le", "utf-32-be"}) {
    std::string bytes = encode(text, enc);
    EXPECT_EQ(decode(bytes, enc), text) << enc;
  }
  // U+1F600 less 0x10000 is 0xF600. Its upper ten bits give 0xD800 + 0x3D = 0xD83D and its lower
  // ten 0xDC00 + 0x200 = 0xDE00. The explicit length keeps the final zero byte, at which a plain
  // literal would end.
  EXPECT_EQ(encode("\xF0\x9F\x98\x80", "utf-16-be"), std::string("\xD8\x3D\xDE\x00", 4));
  EXPECT_EQ(encode("\xF0\x9F\x98\x80", "utf-16-le"), std::string("\x3D\xD8\x00\xDE", 4));
  // The unmarked names write a byte-order mark even for empty text, and the names with a fixed
  // order write none.
  EXPECT_EQ(encode("", "utf-16"), "\xFF\xFE");
  EXPECT_EQ(encode("", "utf-32"), std::string("\xFF\xFE\x00\x00", 4));
  EXPECT_EQ(encode("", "utf-32-be"), "");
  EXPECT_EQ(encode("abc", "ascii"), "abc");
  // Byte-order marks: detected for the unmarked names only.
  EXPECT_EQ(decode(std::string("\xFE\xFF\x00\x61", 4), "utf-16"), "a");
  EXPECT_EQ(decode(std::string("\xFF\xFE\x61\x00", 4), "utf-16"), "a");
  // Without a mark, the unmarked name reads little-endian.
  EXPECT_EQ(decode(std::string("\x61\x00", 2), "utf-16"), "a");
  // A fixed order leaves the mark in the text as U+FEFF, which is EF BB BF in UTF-8.
  EXPECT_EQ(decode(std::string("\xFF\xFE\x61\x00", 4), "utf-16-le"), "\xEF\xBB\xBF" "a");
  EXPECT_EQ(decode(std::string("\x00\x00\xFE\xFF\x00\x00\x00\x61", 8), "utf-32"), "a");
}

TEST_F(CodecsTest, EncodeHandlersForAscii) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  EXPECT_EQ(encode(text, "ascii", "ignore"), "a");
  // Replacement works by character, not by byte: the nine bytes after the a become three question
  // marks.
  EXPECT_EQ(encode(text, "ascii", "replace"), "a???");
  // The escape grows with the code point: two hex digits, then four, then eight.
  EXPECT_EQ(encode(text, "ascii", "backslashreplace"), "a\\xe9\\u20ac\\U0001f600");
  // These references are decimal: 0xE9 is 233, 0x20AC is 8364 and 0x1F600 is 128512.
  EXPECT_EQ(encode(text, "ascii", "xmlcharrefreplace"), "a&#233;&#8364;&#128512;");
  EXPECT_EQ(encode(text, "ascii", "namereplace"),
            "a\\N{LATIN SMALL LETTER E WITH ACUTE}\\N{EURO SIGN}\\N{GRINNING FACE}");
  EXPECT_EQ(encode("\xEE\x80\x80", "ascii", "namereplace"), "\\ue000");  // private use: no name
  // Neighbouring failures are reported as one range, counted in characters and with both ends
  // included.
  EXPECT_EQ(encode(text, "ascii"), "UnicodeEncodeError: 'ascii' codec can't encode characters in position 1-3: "
                                   "ordinal not in range(128)");
  // The two surrogate handlers act on surrogates only, so for an ordinary character they end in
  // the strict error.
  for (const char* h : {"strict", "surrogateescape", "surrogatepass"})
    EXPECT_EQ(encode("x\xC3\xA9y", "ascii", h),
              "UnicodeEncodeError: 'ascii' codec can't encode character '\\xe9' in position 1: ordinal not in "
              "range(128)");
  EXPECT_EQ(encode("\xF0\x9F\x98\x80", "ascii"),
            "UnicodeEncodeError: 'ascii' codec can't encode character '\\U0001f600' in position 0: ordinal not "
            "in range(128)");
  // The handler name is read at the first error only.
  EXPECT_EQ(encode("plain", "ascii", "bogus"), "plain");
  // Handler names must match exactly, unlike encoding names, where case is ignored.
  EXPECT_EQ(encode("\xC3\xA9", "ascii", "Strict"), "LookupError: unknown error handler name 'Strict'");

  ErrorsArg strict;
  auto r = encode_str(Codec{Codec::Kind::Ascii}, "ab\xC3\xA9\xC3\xA9", strict, heap);
  ASSERT_FALSE(r.ok());
  const UnicodeErrorData* d = r.error().raise().exc.data->unicode();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->encoding, "ascii");
  EXPECT_EQ(d->start, 2u);
  // The stored end is exclusive, and positions count characters: a and b are 0 and 1, the two
  // failing characters are 2 and 3.
  EXPECT_EQ(d->end, 4u);
  EXPECT_EQ(d->object.data, "ab\xC3\xA9\xC3\xA9");
}

// An error covers the bytes that form the bad sequence, and decoding resumes after them. A cut-off
// E2 82 is one error of two bytes and so gives one replacement character, while E2 followed by a
// fails on E2 alone and the a is kept. ED A0 80 would encode a surrogate, so it is refused at its
// first byte.
TEST_F(CodecsTest, DecodeErrorsAndHandlers) {
  // Messages name the byte order actually used: plain utf-16 reports utf-16-le, or utf-16-be after
  // an FE FF mark, and positions include that mark. In UTF-32 little-endian, 00 00 11 00 is
  // 0x110000, one past the last code point. The surrogatepass handler is refused only where the
  // bytes do encode a surrogate; 0xFF gets the usual error. Literals are split so that a following
  // a or b is not read as part of the hex escape.
  const std::vector<std::tuple<std::string, const char*, const char*, std::string>> cases = {
      {"\xFF", "utf-8", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"\xE2\x82", "utf-8", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
      {"\xE2" "a", "utf-8", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
      {"ab\xED\xA0\x80", "utf-8", "strict",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xed in position 2: invalid continuation byte"},
      {"a\xFF" "b\xE2\x82", "utf-8", "replace", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"a\xFF" "b\xE2\x82", "utf-8", "backslashreplace", "a\\xffb\\xe2\\x82"},
      {"a\xFF" "b\xE2\x82", "utf-8", "ignore", "ab"},
      {"\xED\xA0\x80", "utf-8", "surrogatepass",
       "NotImplementedError: the 'surrogatepass' error handler is not supported by Obrix for decoding: Obrix "
       "strings cannot contain the lone surrogate characters it produces"},
      {"\xFF", "utf-8", "surrogatepass",
       "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"\xFF", "utf-8", "surrogateescape",
       "NotImplementedError: the 'surrogateescape' error handler is not supported by Obrix for decoding: Obrix "
       "strings cannot contain the lone surrogate characters it produces"},
      {"\xFF", "ascii", "xmlcharrefreplace",
       "TypeError: don't know how to handle UnicodeDecodeError in error callback"},
      {"\xFF", "utf-8", "namereplace", "TypeError: don't know how to handle UnicodeDecodeError in error callback"},
      {"a\xFF" "b", "ascii", "strict",
       "UnicodeDecodeError: 'ascii' codec can't decode byte 0xff in position 1: ordinal not in range(128)"},
      {"a\xFF" "b", "ascii", "replace", "a\xEF\xBF\xBD" "b"},
      {"a\xFF" "b", "ascii", "backslashreplace", "a\\xffb"},
      {"a", "utf-16", "strict",
       "UnicodeDecodeError: 'utf-16-le' codec can't decode byte 0x61 in position 0: truncated data"},
      {std::string("\x00\xD8", 2), "utf-16-le", "strict",
       "UnicodeDecodeError: 'utf-16-le' codec can't decode bytes in position 0-1: unexpected end of data"},
      {std::string("\x00\xDC", 2), "utf-16-le", "strict",
       "UnicodeDecodeError: 'utf-16-le' codec can't decode bytes in position 0-1: illegal encoding"},
      {std::string("\x00\xD8\x61\x00", 4), "utf-16-le", "strict",
       "UnicodeDecodeError: 'utf-16-le' codec can't decode bytes in position 0-1: illegal UTF-16 surrogate"},
      {std::string("\x00\xD8\x61\x00", 4), "utf-16-le", "replace", "\xEF\xBF\xBD" "a"},
      {std::string("\xD8\x00\x00", 3), "utf-16-be", "backslashreplace", "\\xd8\\x00\\x00"},
      {std::string("\xFE\xFF\x00", 3), "utf-16", "strict",
       "UnicodeDecodeError: 'utf-16-be' codec can't decode byte 0x00 in position 2: truncated data"},
      {std::string("\x00\x00\x11\x00", 4), "utf-32-le", "strict",
       "UnicodeDecodeError: 'utf-32-le' codec can't decode bytes in position 0-3: code point not in "
       "range(0x110000)"},
      {std::string("\x00\xD8\x00\x00", 4), "utf-32-le", "strict",
       "UnicodeDecodeError: 'utf-32-le' codec can't decode bytes in position 0-3: code point in surrogate code "
       "point range(0xd800, 0xe000)"},
      {"abc", "utf-32", "strict",
       "UnicodeDecodeError: 'utf-32-le' codec can't decode bytes in position 0-2: truncated data"},
      {"abc", "utf-32", "ignore", ""},
      {std::string("\x00\x00\x11\x00" "a\x00\x00\x00", 8), "utf-32", "replace", "\xEF\xBF\xBD" "a"},
      {"ok", "utf-8", "bogus", "ok"},
      {"\xFF", "utf-8", "bogus", "LookupError: unknown error handler name 'bogus'"},
  };
  for (const auto& [input, enc, errors, want] : cases) EXPECT_EQ(decode(input, enc, errors), want) << enc << " " << errors;
}

// The exception carries a copy of the input only while that input is small. The message has to be
// complete either way, so code reading the data must allow for its absence.
TEST_F(CodecsTest, DecodeErrorPayloadUpTo64KiB) {
  std::string input = "ab\xFF";
  ErrorsArg strict;
  auto r = decode_bytes(Codec{Codec::Kind::Utf8}, input, strict, heap);
  ASSERT_FALSE(r.ok());
  const auto& exc = r.error().raise().exc;
  ASSERT_TRUE(exc.data);
  const UnicodeErrorData* d = exc.data->unicode();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->encoding, "utf-8");
  EXPECT_EQ(d->object.data, input);
  EXPECT_EQ(d->start, 2u);
  // The end is exclusive, so the single bad byte at 2 gives 2 and 3.
  EXPECT_EQ(d->end, 3u);
  EXPECT_EQ(d->reason, "invalid start byte");

  // With the bad byte added the input is 70001 bytes, above 64 KiB, which is 65536.
  std::string big(70000, 'a');
  big += '\xFF';
  auto r2 = decode_bytes(Codec{Codec::Kind::Utf8}, big, strict, heap);
  ASSERT_FALSE(r2.ok());
  EXPECT_FALSE(r2.error().raise().exc.data);
  EXPECT_EQ(describe(r2.error()),
            "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 70000: invalid start byte");
}

TEST(CodecsLimits, AsciiSlowPathIsCheckedAgainstTheLimit) {
  HeapLimits limits;
  limits.memory_limit = 8;
  Heap heap(limits);
  // Pure ASCII is copied whatever the limit; the slow path is sized first.
  EXPECT_TRUE(encode_with("0123456789", "ascii", "strict", heap).ok());
  // The 12 in the message is the input's length in bytes, ten digits plus two for the accented
  // letter. The result itself would be 11 bytes, so the check uses the input size as its estimate.
  auto r = encode_with("0123456789\xC3\xA9", "ascii", "replace", heap);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_uncatchable());
  EXPECT_EQ(describe(r.error()), "MemoryError: memory limit exceeded: 12 bytes > 8 bytes");
}

}  // namespace
}  // namespace obrix
