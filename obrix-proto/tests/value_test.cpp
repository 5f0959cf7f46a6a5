/*
 * Covers the value codec by comparing encodings with fixed hex, decoding hand-built bytes, and
 * sending values through both. A value is decoded by wrapping it as field 1 of a complete event
 * (field 6), running the event decoder and unwrapping the slot. Decoding draws on a memory budget
 * kept outside the calls, so the helper sets it first and the test that shrinks it puts it back.
 * The later tests pin the nesting limit and the cost charged per value.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/value.hpp"
#include "obrix-proto/tests/pb_builder.hpp"

using namespace obrix;
using pb::hex;
using pb::lf;
using pb::vf;

namespace {

std::string encode(const ObrixObject& v) {
  std::string out(value_encoded_len(v), '\0');
  wire::Writer w(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  encode_value(v, w);
  EXPECT_TRUE(w.full());
  return out;
}

// Decodes `body` as the value of a complete event: the value or the error.
wire::DecodeResult<ObrixObject> decode(const std::string& body) {
  // Decoding uses the budget up, so it is refilled here; otherwise a series of decodes would share
  // one allowance.
  set_decode_budget(kFrameDecodeBudget);
  auto ev = decode_child_event(lf(6, lf(1, body)));
  if (!ev.ok()) return unexpected(std::move(ev).error());
  auto& slot = std::get<CompleteEvent>(ev->kind).value;
  // A slot that is present but holds no arm becomes an error, so it cannot pass for a decoded
  // value.
  if (!slot.has_kind()) return unexpected(wire::DecodeError("no kind"));
  return std::move(slot.value);
}
std::string value_decode_error(const std::string& body) {
  auto r = decode(body);
  return r.ok() ? "decoded" : r.error().description;
}

ObrixObject date(std::int32_t y, std::uint8_t m, std::uint8_t d) { return ObrixObject::Date{y, m, d}; }

}  // namespace

TEST(Values, FixedEncodings) {
  // Sign and magnitude are separate: true marks negative and the byte 01 is the magnitude. Zero is
  // written as a single 00 magnitude byte with no sign field.
  ObrixBigInt minus_one = ObrixBigInt::from_be_bytes(true, "\x01");
  // Integers are zigzag coded, so -1 is 20 01, while TimeDelta days are sign-extended, so -1 fills
  // ten bytes and gives length 0B. The default Dataclass still writes its empty attrs as 22 00,
  // which the decoder requires. Keys above field 15 need two bytes: field 29 is 29 * 8 + 2 = 234,
  // or EA 01.
  struct Case {
    ObrixObject value;
    std::string bytes;
  } cases[] = {
      {ObrixObject::boolean(false), "18 00"},
      {ObrixObject::integer(-1), "20 01"},
      {ObrixObject::string(""), "3A 00"},
      {ObrixObject(ObrixObject::Ellipsis{}), "0A 00"},
      {ObrixObject::none(), "12 00"},
      {ObrixObject(ObrixObject::NotImplemented{}), "EA 01 00"},
      {ObrixObject(ObrixBigInt{}), "2A 03 12 01 00"},
      {ObrixObject(minus_one), "2A 05 08 01 12 01 01"},
      {ObrixObject(ObrixObject::TimeDelta{-1, 0, 0}), "8A 01 0B 08 FF FF FF FF FF FF FF FF FF 01"},
      {ObrixObject(ObrixObject::Type(ObrixTypeKind::Int)), "A2 01 03 69 6E 74"},
      {ObrixObject(ObrixType::instance("C")), "E2 01 01 43"},
      {ObrixObject(ObrixObject::BuiltinFunction{BuiltinFunction::Len}), "AA 01 03 6C 65 6E"},
      {ObrixObject(ObrixObject::Dataclass{}), "C2 01 02 22 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(encode(c.value)), c.bytes);
}

TEST(Values, RoundTrip) {
  ObrixObject::DateTime dt;
  dt.year = 2024;
  dt.month = 2;
  dt.day = 29;
  dt.hour = 23;
  dt.microsecond = 999'999;
  dt.offset_seconds = 0;  // present at zero: kept
  // Two names but one value: the mismatch has to survive the round trip.
  ObrixObject::NamedTuple nt{"P", {"x", "y"}, {ObrixObject::integer(1)}};
  ObrixObject::Dataclass dc{"D", 7, {"a"}, {}, true};
  dc.attrs.emplace_back(ObrixObject::string("a"), ObrixObject::list({}));
  ObrixObject::Dict dict;
  dict.pairs.emplace_back(ObrixObject::integer(1), ObrixObject::none());
  dict.pairs.emplace_back(ObrixObject::integer(1), ObrixObject::boolean(true));  // duplicates kept
  ObrixFileHandle fh{"f.txt", *FileMode::parse("rb"), 12};
  ObrixObject value = ObrixObject::list({
      ObrixObject::integer(std::numeric_limits<std::int64_t>::min()),
      ObrixObject(ObrixBigInt::from_be_bytes(false, std::string(20, '\xff'))),
      ObrixObject::floating(-0.0),
      ObrixObject::bytes(std::string("\0\xff", 2)),
      ObrixObject::tuple({ObrixObject::string("é")}),
      ObrixObject(ObrixObject::Set{{ObrixObject::integer(3)}}),
      ObrixObject(ObrixObject::FrozenSet{}),
      ObrixObject(std::move(nt)),
      ObrixObject(std::move(dict)),
      date(1, 1, 1),
      ObrixObject(dt),
      ObrixObject(ObrixObject::TimeZone{-3600, std::string("")}),
      ObrixObject(ObrixObject::Exception{ExcType::ZeroDivisionError, std::string("")}),
      ObrixObject(ObrixType::exception(ExcType::KeyError)),
      ObrixObject(ObrixObject::Path{"a/b"}),
      ObrixObject(fh),
      ObrixObject(std::move(dc)),
      ObrixObject(ObrixObject::Function{"f", std::string("doc")}),
      ObrixObject(ObrixObject::Repr{"<x>"}),
      ObrixObject(ObrixObject::Cycle{5, "[...]"}),
  });
  auto back = decode(encode(value));
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, value);

  // NaN payloads and the sign of zero pass bit for bit.
  std::uint64_t nan_bits = 0x7FF8'0000'0000'1234ull;
  double nan;
  std::memcpy(&nan, &nan_bits, sizeof nan);
  auto n = decode(encode(ObrixObject::floating(nan)));
  double got = n->get<ObrixObject::Float>().value;
  // NaN compares unequal to itself, so the bytes are compared instead.
  EXPECT_EQ(std::memcmp(&got, &nan, sizeof got), 0);
}

TEST(Values, DecodingRules) {
  // The last arm wins; a second list replaces the first.
  EXPECT_EQ(*decode(lf(7, "s") + vf(3, 1)), ObrixObject::boolean(true));
  // Field 4 is zigzag coded, so 2, 4 and 6 mean 1, 2 and 3. The result is [2, 3] and not [1, 2,
  // 3], because the two lists are not merged.
  EXPECT_EQ(*decode(lf(9, lf(1, vf(4, 2))) + lf(9, lf(1, vf(4, 4)) + lf(1, vf(4, 6)))),
            ObrixObject::list({ObrixObject::integer(2), ObrixObject::integer(3)}));
  // BigInt: negative zero is zero; magnitude 01 00 is 256.
  EXPECT_EQ(*decode(lf(5, vf(1, 1))), ObrixObject(ObrixBigInt{}));
  // Zero bytes add nothing to the magnitude, and with a magnitude of zero the negative flag is
  // dropped.
  EXPECT_EQ(*decode(lf(5, vf(1, 1) + lf(2, std::string(3, '\0')))), ObrixObject(ObrixBigInt{}));
  EXPECT_EQ(decode(lf(5, lf(2, std::string("\x01\x00", 2))))->get<ObrixObject::BigInt>().to_be_bytes(),
            std::string("\x01\x00", 2));
  // File modes come back canonical.
  EXPECT_EQ(decode(lf(23, lf(2, "br")))->get<ObrixObject::FileHandle>().mode.text(), "rb");
  EXPECT_EQ(*decode(lf(24, lf(4, ""))), ObrixObject(ObrixObject::Dataclass{}));
  // Names and values of a named tuple are not compared.
  EXPECT_TRUE(decode(lf(11, lf(2, "a") + lf(2, "b") + lf(3, vf(3, 1)) + lf(3, vf(3, 1)) + lf(3, vf(3, 1)))).ok());
  EXPECT_EQ(*decode(lf(20, "re.Match")), ObrixObject(ObrixObject::Type(ObrixTypeKind::ReMatch)));
  // Field 20 accepts builtin type names and exception names alike, while field 28 takes free text
  // as an instance type name.
  EXPECT_EQ(*decode(lf(20, "ValueError")), ObrixObject(ObrixType::exception(ExcType::ValueError)));
  EXPECT_EQ(*decode(lf(28, "anything at all")), ObrixObject(ObrixType::instance("anything at all")));
  EXPECT_TRUE(decode(lf(19, lf(1, "FrozenInstanceError"))).ok());
  // 2000 is a leap year since it divides by 400; 1900, tried further down, is not.
  EXPECT_TRUE(decode(lf(15, vf(1, 2000) + vf(2, 2) + vf(3, 29))).ok());
  EXPECT_TRUE(decode(lf(15, vf(1, 2024) + vf(2, 2) + vf(3, 29))).ok());
  EXPECT_TRUE(decode(lf(17, vf(1, wire::int32_as_varint(-1)))).ok());
}

TEST(Values, ConversionErrors) {
  // This is -1 sign-extended to 64 bits. The month error shows it as unsigned 32-bit, hence
  // 4294967295, while the seconds error shows it signed, as -1.
  std::uint64_t neg = wire::int32_as_varint(-1);
  // Several cases sit just past a limit, such as hour 24 or microsecond 1000000. Exception names
  // must match exactly, so neither another letter case nor a module prefix is accepted. The last
  // case supplies four of the eight bytes a 64-bit field needs.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {lf(15, vf(1, 2023) + vf(2, 2) + vf(3, 29)), "invalid value for Date.day: 29 is outside the range 1..=28"},
      {lf(15, vf(1, 1900) + vf(2, 2) + vf(3, 29)), "invalid value for Date.day: 29 is outside the range 1..=28"},
      {lf(15, vf(1, 2023) + vf(2, 13) + vf(3, 1)), "invalid value for Date.month: 13 is outside the range 1..=12"},
      {lf(15, vf(1, 2023) + vf(2, neg) + vf(3, 1)),
       "invalid value for Date.month: 4294967295 is outside the range 1..=12"},
      {lf(15, vf(2, 1) + vf(3, 1)), "invalid value for Date.year: 0 is outside the range 1..=9999"},
      {lf(16, vf(1, 2020) + vf(2, 1) + vf(3, 1) + vf(4, 24)),
       "invalid value for DateTime.hour: 24 is outside the range 0..=23"},
      {lf(16, vf(1, 2020) + vf(2, 1) + vf(3, 1) + vf(7, 1000000)),
       "invalid value for DateTime.microsecond: 1000000 exceeds maximum 999999"},
      {lf(16, lf(9, "UTC")), "invalid value for DateTime.timezone_name: timezone_name requires offset_seconds"},
      {lf(17, vf(2, neg)), "invalid value for TimeDelta.seconds: -1 is outside the normalized range 0..86400"},
      {lf(17, vf(3, 1000000)),
       "invalid value for TimeDelta.microseconds: 1000000 is outside the normalized range 0..1000000"},
      {lf(19, lf(1, "valueerror")), "unknown exception type valueerror"},
      {lf(19, lf(1, "dataclasses.FrozenInstanceError")), "unknown exception type dataclasses.FrozenInstanceError"},
      {lf(19, ""), "unknown exception type "},
      {lf(20, "nope"), "unknown type name nope"},
      {lf(21, "Len"), "unknown builtin function Len"},
      {lf(23, lf(2, "r+")), "invalid file mode r+"},
      {lf(23, ""), "invalid file mode "},
      {lf(24, lf(1, "D")), "missing required field Dataclass.attrs"},
      {lf(12, lf(1, "")), "missing required field Pair.key"},
      {lf(12, lf(1, lf(1, vf(3, 1)))), "missing required field Pair.value"},
      {lf(12, lf(1, lf(1, "") + lf(2, vf(3, 1)))), "missing required field ObrixObject.kind"},
      {lf(9, lf(1, lf(30, "x"))), "missing required field ObrixObject.kind"},
      {vf(6, 1), "invalid wire type: varint (expected 64-bit)"},
      {pb::key(6, 1) + "1234", "buffer underflow while reading a 64-bit field"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_decode_error(c.body), c.error) << hex(c.body);

  // The trail names the enclosing fields; a conversion failure adds none of its own.
  auto r = decode(lf(15, vf(2, 13)));
  // Month 13 is out of range too, but the missing year, read as 0, is reported first.
  EXPECT_EQ(r.error().to_string(),
            "invalid value for Date.year: 0 is outside the range 1..=9999 (in ChildEvent.kind > Complete.value)");
  // The year is missing here as well, yet the wrong wire type of the day wins because it is found
  // while fields are read, before ranges are checked.
  r = decode(lf(15, vf(2, 1) + lf(3, "")));
  EXPECT_EQ(r.error().to_string(),
            "invalid wire type: length-delimited (expected varint) (in ChildEvent.kind > Complete.value > Date.day)");
}

// A value `levels` deep whose containers take turns: list, dict value,
// dataclass attribute, namedtuple value, tuple, set, dict key.
ObrixObject mixed_nest(int levels) {
  // The integer is level 1 and the loop adds levels - 1 containers around it. For levels = 3 it
  // becomes a dict value (i = 1), and that dict a dataclass attribute (i = 2).
  ObrixObject v = ObrixObject::integer(7);
  for (int i = 1; i < levels; ++i) {
    switch (i % 7) {
      case 0: v = ObrixObject::list({std::move(v)}); break;
      case 1: v = ObrixObject(ObrixObject::Dict{{{ObrixObject::string("k"), std::move(v)}}}); break;
      case 2: {
        ObrixObject::Dataclass d;
        d.name = "D";
        d.field_names = {"a"};
        d.attrs.emplace_back(ObrixObject::string("a"), std::move(v));
        v = ObrixObject(std::move(d));
        break;
      }
      case 3: v = ObrixObject(ObrixObject::NamedTuple{"m.P", {"x"}, {std::move(v)}}); break;
      case 4: v = ObrixObject::tuple({std::move(v)}); break;
      case 5: v = ObrixObject(ObrixObject::FrozenSet{{std::move(v)}}); break;
      // Remainder 6 puts the value built so far in the key position, so depth through keys is
      // tested too.
      default: v = ObrixObject(ObrixObject::Dict{{{std::move(v), ObrixObject::none()}}}); break;
    }
  }
  return v;
}

// Decodes on a thread with the stack of a worker's reader thread (8 MiB).
wire::DecodeResult<ObrixObject> decode_on_reader_stack(const std::string& body) {
  // Carries the input to the thread and the result back. out stays empty until the thread fills
  // it; the join below must come before out is read and before this struct goes out of scope.
  struct Job {
    const std::string* body;
    std::optional<wire::DecodeResult<ObrixObject>> out;
  } job{&body, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8u << 20 is 8388608 bytes; setting it makes the test independent of the platform's default
  // thread stack.
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t t;
  auto run = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    j->out.emplace(decode(*j->body));
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&t, &attr, run, &job), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  return std::move(*job.out);
}

TEST(Values, NestingLimitCountsValueLevels) {
  // Each value level costs one level whatever carries it, so any mix of
  // containers crosses the wire to the same depth.
  for (int levels : {200, static_cast<int>(kMaxWireValueDepth)}) {
    ObrixObject v = mixed_nest(levels);
    // Guards the helper: if it built fewer levels than asked, the limit would look higher than it
    // is.
    ASSERT_EQ(v.depth(), static_cast<std::size_t>(levels));
    auto back = decode_on_reader_stack(encode(v));
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, v);
  }
  EXPECT_EQ(decode_on_reader_stack(encode(mixed_nest(kMaxWireValueDepth + 1))).error().description,
            "recursion limit reached");
  auto lists = [](std::size_t n) {
    // The innermost list is empty and counts as level 1, so n lists make n levels with no scalar
    // at the bottom.
    std::string body = lf(9, "");
    for (std::size_t i = 1; i < n; ++i) body = lf(9, lf(1, body));
    return body;
  };
  EXPECT_EQ(decode(lists(kMaxWireValueDepth))->depth(), kMaxWireValueDepth);
  EXPECT_EQ(value_decode_error(lists(kMaxWireValueDepth + 1)), "recursion limit reached");
}

TEST(Values, DecodeBudget) {
  auto nones = [](int n) {
    std::string items;
    for (int i = 0; i < n; ++i) items += lf(1, lf(2, ""));
    return lf(6, lf(1, lf(9, items)));
  };
  // Each None and the list itself are charged 88 bytes.
  set_decode_budget(88 * 3);
  // One list and two Nones cost 3 * 88 = 264, the whole budget, so spending it exactly is still
  // allowed.
  EXPECT_TRUE(decode_child_event(nones(2)).ok());
  EXPECT_EQ(decode_budget(), 0u);
  set_decode_budget(88 * 3);
  // Three Nones and the list need 352, which is 88 too many.
  auto r = decode_child_event(nones(3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().description, "frame exceeds decode memory budget");
  // The budget outlives the call, so it is restored for later tests in the same process that
  // decode without setting it.
  set_decode_budget(kFrameDecodeBudget);

  // Text adds its byte count to the base of 88, giving 88 + 3 = 91. The integer 256 has two
  // magnitude bytes, giving 90.
  EXPECT_EQ(value_cost(ObrixObject::string("abc")), 91u);
  EXPECT_EQ(value_cost(ObrixObject(ObrixBigInt::from_be_bytes(false, std::string("\x01\x00", 2)))), 90u);
  // On top of the base come 1 for the type name T and 26 for the entry ab in the name list.
  EXPECT_EQ(value_cost(ObrixObject(ObrixObject::NamedTuple{"T", {"ab"}, {}})), 88u + 1 + 26);
}
