/*
 * Exercises the wire codec from both ends: Writer output is sized with varint_len and read back,
 * and hand-assembled byte strings are fed to Reader. A Reader is driven in a fixed order, key
 * first and then a typed read or a skip with that key, until at_end. Failures are compared by
 * their exact text, so rewording a message in the codec breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrix-proto/src/wire/codec.hpp"

using namespace obrix::wire;

namespace {
// Takes ints so that values above 0x7F need no cast at the call site. Appending byte by byte keeps
// embedded zeros, which a C string would cut off.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}
// Nests `depth` empty messages in field 1 of each other.
std::string nested(int depth) {
  // Built from the innermost message outwards: depth 0 gives an empty string, 1 gives 0A 00, and 2
  // gives 0A 02 0A 00.
  std::string body;
  for (int i = 0; i < depth; ++i) {
    std::string outer;
    // The key is (field << 3) | wire type, so field 1 with length-delimited type 2 is 0x0A.
    outer.push_back(0x0A);
    std::size_t n = body.size();
    // Tests at the end so that length 0 still emits one byte. From the 65th level the body reaches
    // 128 bytes and its length needs two, 80 01.
    do {
      outer.push_back(static_cast<char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0)));
      n >>= 7;
    } while (n);
    body = outer + body;
  }
  return body;
}
// Descends through field 1 as long as it finds one.
DecodeResult<int> descend(Reader r) {
  int levels = 0;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    // Continues in the embedded message and drops the rest of the outer one, which loses nothing
    // because nested() puts a single field on each level.
    r = OBRIX_TRY(r.message_field(k));
    ++levels;
  }
  return levels;
}
}  // namespace

TEST(Wire, VarintsAndZigzagRoundTrip) {
  // The values sit on both sides of the 7-bit steps: 127 fits one byte and 128 needs two, 16383
  // fits two and 16384 needs three.
  const std::uint64_t cases[] = {0, 1, 127, 128, 300, 16383, 16384, 0xFFFFFFFFull, ~0ull};
  for (std::uint64_t v : cases) {
    std::vector<std::uint8_t> buf(varint_len(v));
    Writer w(buf.data(), buf.size());
    w.varint(v);
    // Shows that varint_len was not too large; a length that was too small would already have
    // thrown in the writer.
    EXPECT_TRUE(w.full());
    Reader r(buf.data(), buf.size());
    EXPECT_EQ(*r.varint(), v);
    EXPECT_TRUE(r.at_end());
  }
  EXPECT_EQ(varint_len(~0ull), 10u);
  EXPECT_EQ(zigzag_encode(-1), 1u);
  EXPECT_EQ(zigzag_encode(1), 2u);
  EXPECT_EQ(zigzag_decode(zigzag_encode(INT64_MIN)), INT64_MIN);
  EXPECT_EQ(zigzag_decode(zigzag_encode(INT64_MAX)), INT64_MAX);
  // int32 -1 travels as a ten-byte varint and decodes to its low 32 bits.
  EXPECT_EQ(varint_len(int32_as_varint(-1)), 10u);
}

TEST(Wire, WriterRefusesToOverrunItsBuffer) {
  std::uint8_t buf[1];
  Writer w(buf, 1);
  // 300 encodes as AC 02, one byte more than the buffer holds.
  EXPECT_THROW(w.varint(300), obrix::InternalError);
}

TEST(Wire, ReaderErrors) {
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {bytes({0x80}), "buffer underflow while reading a varint"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}), "invalid varint: overflows 64 bits"},
      {bytes({0x00}), "invalid field number: 0"},
      {bytes({0x0E}), "invalid wire type value: 6"},
      {bytes({0x0A, 0x05, 0x01}), "delimited length exceeded"},
      {bytes({0x09, 0x01}), "buffer underflow while reading a 64-bit field"},
      {bytes({0x0C}), "unexpected end group tag"},
      {bytes({0x0B, 0x08, 0x01}), "buffer underflow while skipping a group"},
      {bytes({0x0B, 0x14}), "unexpected end group tag"},  // ends group 2 inside group 1
  };
  // Either step may fail, so both report through one string, and an input that is wrongly accepted
  // shows up as "ok". In the overflow case nine bytes already supply 63 bits, so the tenth may
  // only add one, and 0x02 is too large.
  for (const auto& c : cases) {
    Reader r(c.input);
    auto k = r.key();
    std::string got;
    if (!k) {
      got = k.error().description;
    } else {
      auto s = r.skip(*k);
      got = s ? "ok" : s.error().description;
    }
    EXPECT_EQ(got, c.error) << testing::PrintToString(c.input);
  }
}

TEST(Wire, UnknownFieldsOfEveryWireTypeAreSkipped) {
  // varint, fixed64, length-delimited, a group holding a varint, fixed32,
  // then field 1 = 7.
  std::string in = bytes({0x10, 0x96, 0x01, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 0x22, 0x02, 0x61, 0x62, 0x2B, 0x08,
                          0x01, 0x2C, 0x35, 1, 2, 3, 4, 0x08, 0x07});
  Reader r(in);
  std::uint64_t found = 0;
  // The group is the delicate part: if skip stopped after its start tag 2B, the inner 08 01 would
  // be taken for field 1 and the end tag 2C would then fail as unexpected.
  while (!r.at_end()) {
    FieldKey k = *r.key();
    if (k.field == 1) found = *r.varint_field(k);
    else ASSERT_TRUE(r.skip(k).ok());
  }
  EXPECT_EQ(found, 7u);
}

TEST(Wire, TypedFieldsCheckWireTypeAndUtf8) {
  {
    std::string in = bytes({0x08, 0x01});
    Reader r(in);
    auto s = r.string_field(*r.key());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().description, "invalid wire type: varint (expected length-delimited)");
  }
  {
    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte.
    std::string in = bytes({0x0A, 0x02, 0xC3, 0x28});
    Reader r(in);
    auto s = r.string_field(*r.key());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().description, "invalid string value: data is not UTF-8 encoded");
  }
  {
    std::string in = bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    Reader r(in);
    EXPECT_EQ(*r.int32_field(*r.key()), -1);
  }
}

TEST(Wire, NestingAllowanceCountsEveryEmbeddedMessage) {
  // The top-level reader has 100 levels: 100 nested messages decode, 101 fail.
  std::string ok = nested(100), too_deep = nested(101);
  EXPECT_EQ(*descend(Reader(ok)), 100);
  auto deep = descend(Reader(too_deep));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().description, "recursion limit reached");
}

TEST(Wire, DecodeErrorShowsTrailOutermostFirst) {
  // Context is added from the inside out as the error travels up, so the last at() call is printed
  // first.
  DecodeError e = DecodeError("invalid value for Date.month: 13 is outside the range 1..=12")
                      .at("Complete.value")
                      .at("ChildEvent.kind");
  EXPECT_EQ(e.to_string(),
            "invalid value for Date.month: 13 is outside the range 1..=12 (in ChildEvent.kind > Complete.value)");
  EXPECT_EQ(DecodeError("x").to_string(), "x");
}
