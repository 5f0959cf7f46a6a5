/*
 * Pins the byte format of stored result values in both directions. Fixed examples tie values to
 * exact bytes, a second group checks that further variants survive a round trip, and malformed
 * inputs must each give a particular error. The helper encode runs the sizing pass and then the
 * writing pass, so nearly every case also checks that the two agree. The last test covers the
 * nesting limit in the decoder, the sizer and the artifact encoder that calls on them.
 */
#include "qoz-store/src/lib/result_value.hpp"

#include <gtest/gtest.h>

#include "qoz-store/src/lib/pending.hpp"

namespace qoz {
namespace {

using obrix::ObrixObject;

// Reads two digits and then steps by three, which skips the separator. A lone space yields an
// empty string, and that is how the empty input case below passes through.
std::string hex_bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Sizes the value first and then writes into a buffer of exactly that size. A failure comes back
// as text starting with "size: " or "encode: ", so the caller's comparison fails and prints the
// reason.
std::string encode(const ObrixObject& v) {
  auto n = encoded_result_value_size(v);
  if (!n) return "size: " + n.error();
  std::string buf(*n, '\0');
  auto w = encode_result_value(v, reinterpret_cast<std::uint8_t*>(buf.data()), buf.size());
  if (!w) return "encode: " + w.error();
  EXPECT_EQ(*w, *n);
  return buf;
}

// Digits are 64 bits wide, least significant first. An empty list is zero and takes NoSign
// whatever the flag says, so zero has a single form.
ObrixObject big(bool negative, std::vector<std::uint64_t> digits) {
  obrix::ObrixBigInt b;
  b.sign = digits.empty() ? obrix::BigIntSign::NoSign : negative ? obrix::BigIntSign::Minus : obrix::BigIntSign::Plus;
  b.digits = std::move(digits);
  return ObrixObject(std::move(b));
}

// Signed integers are zigzag varints: 300 doubles to 600, which is 4 x 128 + 88, giving d8 04,
// while -1 becomes 1. Years use the same form, so 2024 is written as 4048, or d0 1f. Big integers
// go out as 32-bit digits without leading zeros: {0, 1} is 2^64, hence a sign byte, a count of 3,
// then 0, 0, 1. These bytes are a stored format, so changing one breaks reading of existing data.
TEST(ResultValueCodecTest, Examples) {
  ObrixObject::DateTime naive;
  naive.year = 2024;
  ObrixObject::Exception value_error;
  value_error.exc_type = static_cast<obrix::ExcType>(17);
  value_error.arg = "x";
  struct Case {
    ObrixObject value;
    std::string hex;
  } cases[] = {
      {ObrixObject(ObrixObject::Ellipsis{}), "00"},
      {ObrixObject(ObrixObject::NotImplemented{}), "01"},
      {ObrixObject::none(), "02"},
      {ObrixObject::boolean(true), "03 01"},
      {ObrixObject::integer(0), "04 00"},
      {ObrixObject::integer(1), "04 02"},
      {ObrixObject::integer(-1), "04 01"},
      {ObrixObject::integer(300), "04 d8 04"},
      {ObrixObject::integer(INT64_MIN), "04 ff ff ff ff ff ff ff ff ff 01"},
      {ObrixObject::integer(INT64_MAX), "04 fe ff ff ff ff ff ff ff ff 01"},
      {ObrixObject::floating(1.0), "06 00 00 00 00 00 00 f0 3f"},
      {ObrixObject::string("abc"), "07 03 61 62 63"},
      {ObrixObject::list({ObrixObject::none(), ObrixObject::integer(1)}), "09 02 02 04 02"},
      {ObrixObject(ObrixObject::Dict{{{ObrixObject::string("a"), ObrixObject::integer(1)}}}), "0c 01 07 01 61 04 02"},
      {ObrixObject(ObrixObject::Dict{}), "0c 00"},
      {ObrixObject::list({}), "09 00"},
      {ObrixObject(ObrixObject::Set{}), "0d 00"},
      {ObrixObject(ObrixObject::FrozenSet{}), "0e 00"},
      {big(false, {0, 1}), "05 01 03 00 00 01"},
      {big(true, {0, 1}), "05 ff 03 00 00 01"},
      {big(false, {}), "05 00 00"},
      {ObrixObject(ObrixObject::Date{2024, 2, 29}), "0f d0 1f 02 1d"},
      {ObrixObject(naive), "10 d0 1f 01 01 00 00 00 00 00 00"},
      {ObrixObject(ObrixObject::TimeDelta{1, 2, 3}), "11 02 04 06"},
      {ObrixObject(value_error), "13 11 01 01 78"},
  };
  for (const auto& c : cases) {
    auto expect = hex_bytes(c.hex + " ");
    auto bytes = encode(c.value);
    EXPECT_EQ(bytes, expect) << c.hex;
    // One byte too few must be refused with an error and not overrun. For one-byte values such as
    // None this means a capacity of zero.
    std::string short_buf(expect.size() - 1, '\0');
    auto w = encode_result_value(c.value, reinterpret_cast<std::uint8_t*>(short_buf.data()), short_buf.size());
    ASSERT_FALSE(w) << c.hex;
    EXPECT_EQ(w.error(), "buffer full");
    auto back = decode_result_value(expect);
    ASSERT_TRUE(back) << c.hex << ": " << back.error();
    EXPECT_EQ(*back, c.value) << c.hex;
    EXPECT_EQ(encode(*back), expect) << c.hex;
  }
}

TEST(ResultValueCodecTest, EveryVariantRoundTrips) {
  // Two names but a single value: both lists must keep their own lengths through the round trip.
  ObrixObject::NamedTuple nt{"P", {"x", "y"}, {ObrixObject::integer(1)}};
  ObrixObject::DateTime aware{1999, 12, 31, 23, 59, 58, 999999, -3600, std::string("CET")};
  obrix::ObrixFileHandle fh{"/workspace/a", obrix::FileMode{obrix::FileModeKind::AppendPlus, true}, 77};
  // The byte 0xff is not valid UTF-8, yet it must survive in a bytes value; the same byte in a
  // string is refused in DecodeErrors.
  ObrixObject::Dataclass dc{"D", 42, {"a"}, {{ObrixObject::string("a"), ObrixObject::bytes("\xff")}}, true};
  std::vector<ObrixObject> all = {
      ObrixObject(ObrixObject::Tuple{{ObrixObject::floating(-0.5)}}),
      ObrixObject(nt),
      ObrixObject(aware),
      ObrixObject(ObrixObject::TimeZone{3600, std::nullopt}),
      ObrixObject(obrix::ObrixType::instance("Klass")),
      ObrixObject(obrix::ObrixType::exception(static_cast<obrix::ExcType>(36))),
      ObrixObject(obrix::ObrixType(obrix::ObrixTypeKind::NotImplementedType)),
      ObrixObject(ObrixObject::BuiltinFunction{static_cast<obrix::BuiltinFunction>(31)}),
      ObrixObject(ObrixObject::Path{"/workspace"}),
      ObrixObject(fh),
      ObrixObject(dc),
      ObrixObject(ObrixObject::Function{"f", std::string("doc")}),
      ObrixObject(ObrixObject::Repr{"<deeply nested>"}),
      ObrixObject(ObrixObject::Cycle{UINT64_MAX, "[...]"}),
      big(true, {UINT64_MAX, 5}),
  };
  for (const auto& v : all) {
    auto bytes = encode(v);
    auto back = decode_result_value(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, v);
    // Comparing the bytes again also catches a difference that value equality might not notice.
    EXPECT_EQ(encode(*back), bytes);
  }
}

// Several cases sit just past a limit. The tenth byte of a 64-bit varint has room for one bit, so
// 02 there overflows, and an eleventh byte is too long. The tag is a 32-bit varint: four bytes
// carry 28 bits, and 1f would add five more. Exception type 0x25 is 37 and builtin 0x20 is 32,
// each one above a value that round-trips in the previous test.
TEST(ResultValueCodecTest, DecodeErrors) {
  struct Case {
    std::string hex;
    std::string expect;
  } cases[] = {
      {"03 02", "invalid bool"},
      {"1c", "invalid value"},
      {"07 05 61", "unexpected end of input"},
      {"", "unexpected end of input"},
      {"04 ff ff ff ff ff ff ff ff ff 02", "invalid varint"},
      {"04 ff ff ff ff ff ff ff ff ff ff 01", "invalid varint"},
      {"ff ff ff ff 1f", "invalid varint"},
      {"13 11 02", "invalid optional"},
      {"13 25 00", "invalid value"},
      {"07 01 ff", "invalid UTF-8"},
      {"05 02 00", "invalid value"},
      {"14 3e", "invalid value"},
      {"15 20", "invalid value"},
      {"17 00 06 00 00", "invalid value"},
      {"17 00 00 02 00", "invalid bool"},
  };
  for (const auto& c : cases) {
    auto r = decode_result_value(hex_bytes(c.hex + " "));
    ASSERT_FALSE(r) << c.hex;
    EXPECT_EQ(r.error(), c.expect) << c.hex;
  }
  // Untidy big integers are accepted and normalised: a plus sign with no digits becomes unsigned
  // zero, and high zero digits are dropped, so 7, 0, 0 decodes to the single digit 7.
  auto zero = decode_result_value(hex_bytes("05 01 00 "));
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, big(false, {}));
  auto trimmed = decode_result_value(hex_bytes("05 ff 03 07 00 00 "));
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(*trimmed, big(true, {7}));
}

TEST(ResultValueCodecTest, NestingIsBounded) {
  // Each 09 01 opens a list of one item and the final 02 is None, which counts as a level itself.
  // A depth of 3 gives 09 01 09 01 02.
  auto nested = [](std::size_t depth) {
    std::string bytes;
    for (std::size_t i = 1; i < depth; ++i) bytes += "\x09\x01";
    return bytes + "\x02";
  };
  EXPECT_TRUE(decode_result_value(nested(kMaxResultValueDepth)));
  auto deep = decode_result_value(nested(kMaxResultValueDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "invalid value");
  // A hostile artifact nesting a million lists is refused, not a crash.
  auto hostile = decode_result_value(nested(1'000'000));
  ASSERT_FALSE(hostile);

  ObrixObject v = ObrixObject::none();
  // Wrapping None this many times makes one level more than the limit. Each step moves the
  // previous value into the new list, since copying would duplicate the whole chain every time.
  for (std::size_t i = 1; i <= kMaxResultValueDepth; ++i) {
    std::vector<ObrixObject> items;
    items.push_back(std::move(v));
    v = ObrixObject::list(std::move(items));
  }
  auto size = encoded_result_value_size(v);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "value nests too deeply");

  // Inside an artifact the message names the step.
  PendingArtifact a;
  // v is moved from here, so the direct size check above has to come first.
  a.receipt.result = std::move(v);
  auto r = encode_pending_artifact(a, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "cannot size pending result value: value nests too deeply");
}

}  // namespace
}  // namespace qoz
