/*
 * Checks worker messages in both directions: requests are encoded and compared with hand-written
 * hex, while events are assembled with the pb helpers, decoded, and inspected by field or by error
 * text. Exceptions go through both halves, encoded first and then wrapped in an event. Encoding
 * takes two steps, a length function sizing the buffer that the writer then fills. The last test
 * covers the lighter scan that finds an event's kind field.
 */
#include <gtest/gtest.h>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/frame.hpp"
#include "obrix-proto/src/requests.hpp"
#include "obrix-proto/tests/pb_builder.hpp"

using namespace obrix;
using pb::hex;
using pb::lf;
using pb::vf;

namespace {

// The buffer is sized before anything is written, and the full check afterwards catches a length
// larger than what the encoder wrote.
std::string encode(const WorkerRequest& r) {
  std::string out(request_encoded_len(r), '\0');
  wire::Writer w(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  encode_request(r, w);
  EXPECT_TRUE(w.full());
  return out;
}

ValueSlot value(ObrixObject v) { return ValueSlot(std::move(v)); }

// Decodes an event that must fail; returns the displayed error.
std::string event_decode_error(const std::string& body) {
  auto r = decode_child_event(body);
  // Success becomes a plain word, so a case that wrongly decodes shows up as a text mismatch.
  if (r.ok()) return "decoded";
  return r.error().to_string();
}

}  // namespace

TEST(Requests, EncodedBytes) {
  struct Case {
    WorkerRequest request;
    std::string bytes;
  };
  // Expected as 22 08 08 07 12 04 0A 02 18 01: field 4 of length 8, call id 7, then the outcome in
  // field 2, its value in field 1, and boolean true in field 3 of that value.
  OsCallResult answer_true{7, CallOutcome{value(ObrixObject::boolean(true))}};
  OsCallResult empty_string{0, CallOutcome{value(ObrixObject::string(""))}};
  RaisedException bare;
  bare.exc_type = "OSError";
  bare.message = "";
  // An exception takes field 2 of the outcome where a value takes field 1. Its lengths nest as 0B
  // = 11 (OSError in 9 bytes, the empty message in 2), 0D = 13 and 11 hex = 17.
  OsCallResult raised{3, CallOutcome{bare}};
  // An arm with nothing set still writes its key and a zero length, such as 0A 00, whereas a
  // request holding no arm encodes to no bytes.
  Case cases[] = {
      {{ResetRequest{}}, "4A 00"},
      {{NameLookupResult{NameLookupUndefined{}}}, "2A 02 12 00"},
      {{StartRun{"x", true}}, "1A 05 0A 01 78 18 01"},
      {{answer_true}, "22 08 08 07 12 04 0A 02 18 01"},
      // Call id 0 is omitted; an empty string answer still writes its arm.
      {{empty_string}, "22 06 12 04 0A 02 3A 00"},
      // An empty but present message is written; no traceback entry.
      {{raised}, "22 11 08 03 12 0D 12 0B 0A 07 4F 53 45 72 72 6F 72 12 00"},
      {{Configure{}}, "0A 00"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(encode(c.request)), c.bytes);
}

TEST(Requests, ConfigureAsTheRunLoopSendsIt) {
  Configure c;
  c.script_name = "<qoz>";
  // 1'000'000 becomes C0 84 3D, 2^28 becomes 80 80 80 80 01 and 512 becomes 80 04. The unset third
  // limit leaves no trace: key 20 follows directly after the second value.
  c.limits = ConfigureLimits{1'000'000, 268'435'456, std::nullopt, 512};
  // The expected bytes spell this constant out as six characters, so changing it means changing
  // the hex below.
  c.interpreter_version = std::string(kInterpreterVersion);
  c.field9 = 1;
  std::string limits = "08 C0 84 3D 10 80 80 80 80 01 20 80 04";
  // The outer length 20 hex is 32: 7 bytes of script name, 15 of limits, 8 of version and 2 for
  // field 9.
  EXPECT_EQ(hex(encode({c})),
            "0A 20 0A 05 3C 71 6F 7A 3E 12 0D " + limits + " 2A 06 30 2E 30 2E 32 31 48 01");
  // A negative int32 takes ten bytes.
  Configure neg;
  neg.field7 = -1;
  EXPECT_EQ(encode({neg}).size(), 2u + 11u);
}

TEST(Requests, FrameCarriesLittleEndianLength) {
  WorkerRequest r{NameLookupResult{NameLookupUndefined{}}};
  // The length is passed in and must belong to this same request; it counts the 4 body bytes and
  // not the prefix.
  auto frame = encode_request_frame(r, static_cast<std::uint32_t>(request_encoded_len(r)));
  EXPECT_EQ(hex(std::string(frame.begin(), frame.end())), "04 00 00 00 2A 02 12 00");
}

TEST(Exceptions, RoundTripKeepsPresenceAndArms) {
  RaisedException e;
  e.exc_type = "UnicodeDecodeError";
  e.message = "bad";
  StackFrameMsg f;
  f.filename = "<qoz>";
  f.start = CodeLocMsg{0, 0};  // present at 0:0: an empty embedded message
  f.end = CodeLocMsg{3, 9};
  f.frame_name = "<module>";
  f.hide_caret = true;
  e.traceback = {f, StackFrameMsg{}};
  UnicodeErrorDataMsg u;
  u.encoding = "utf-8";
  u.object_kind = UnicodeErrorDataMsg::Object::Bytes;
  u.object = std::string("\xff", 1);
  u.start = 0;
  u.end = 1;
  u.reason = "invalid start byte";
  e.data = ExcDataMsg{u};

  std::string body(raised_exception_len(e), '\0');
  wire::Writer w(reinterpret_cast<std::uint8_t*>(body.data()), body.size());
  encode_raised_exception(e, w);
  ASSERT_TRUE(w.full());
  // Field 2 with length zero is the start location at 0:0. The explicit size is needed because a
  // string built from the bare literal would end at the NUL.
  EXPECT_NE(body.find(std::string("\x12\x00", 2)), std::string::npos);

  auto ev = decode_child_event(lf(7, lf(1, body)));
  ASSERT_TRUE(ev.ok()) << ev.error().to_string();
  const auto& got = std::get<ErrorEvent>(ev->kind);
  ASSERT_TRUE(got.exception.has_value());
  EXPECT_EQ(*got.exception, e);

  // An ExcData without an arm is present and empty.
  RaisedException d;
  d.data = ExcDataMsg{};
  // One key byte and a zero length for the data field; the unset type, message and traceback add
  // nothing.
  EXPECT_EQ(raised_exception_len(d), 2u);
}

TEST(Events, EmptyFrameAndTopLevelFields) {
  auto e = decode_child_event("");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->kind_field(), 0u);
  EXPECT_EQ(e->total_execution_micros, 0u);
  EXPECT_FALSE(e->max_duration_micros.has_value());
  EXPECT_FALSE(e->restored_script_name.has_value());

  // A scalar sent twice keeps its last value, here 9 over 5; an explicit zero in field 21 counts
  // as present; field 99 is unknown and skipped.
  e = decode_child_event(vf(20, 5) + vf(20, 9) + vf(21, 0) + lf(22, "s") + vf(99, 1));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->total_execution_micros, 9u);
  EXPECT_EQ(e->max_duration_micros, std::optional<std::uint64_t>(0));
  EXPECT_EQ(e->restored_script_name, std::optional<std::string>("s"));
}

TEST(Events, KindsDecode) {
  auto e = decode_child_event(lf(1, vf(1, 2) + lf(2, "hi")));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(std::get<PrintEvent>(e->kind).stream, 2);
  EXPECT_EQ(std::get<PrintEvent>(e->kind).text, "hi");

  // Packed ids, then a single one.
  e = decode_child_event(lf(5, lf(1, "\x03\x04") + vf(1, 5)));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(std::get<ResolveFuturesEvent>(e->kind).pending_call_ids, (std::vector<std::uint32_t>{3, 4, 5}));

  // The slot tells three cases apart: no value field, a value field without a known arm, and a
  // value with an arm.
  e = decode_child_event(lf(6, ""));
  EXPECT_EQ(std::get<CompleteEvent>(e->kind).value.state, ValueSlot::State::Absent);
  e = decode_child_event(lf(6, lf(1, "")));
  EXPECT_EQ(std::get<CompleteEvent>(e->kind).value.state, ValueSlot::State::NoKind);
  e = decode_child_event(lf(6, lf(1, lf(30, "x"))));  // only an unknown field: no arm
  EXPECT_EQ(std::get<CompleteEvent>(e->kind).value.state, ValueSlot::State::NoKind);
  e = decode_child_event(lf(6, lf(1, std::string("\x12\x00", 2))));
  EXPECT_EQ(std::get<CompleteEvent>(e->kind).value.state, ValueSlot::State::Value);

  e = decode_child_event(lf(7, ""));
  EXPECT_FALSE(std::get<ErrorEvent>(e->kind).exception.has_value());
  e = decode_child_event(lf(10, lf(3, "ignored")));
  EXPECT_EQ(e->kind_field(), 10u);
  e = decode_child_event(lf(11, lf(1, "boom")));
  EXPECT_EQ(std::get<FatalErrorEvent>(e->kind).message, "boom");
  e = decode_child_event(lf(12, lf(1, "")));
  EXPECT_EQ(std::get<ShutdownDumpEvent>(e->kind).dump, std::optional<std::string>(""));

  // A later different arm replaces the earlier one.
  e = decode_child_event(lf(4, lf(1, "n")) + lf(11, lf(1, "m")));
  EXPECT_EQ(e->kind_field(), 11u);
}

TEST(Events, OsCallArms) {
  auto os = [](const std::string& body) {
    auto e = decode_child_event(lf(3, body));
    EXPECT_TRUE(e.ok()) << e.error().to_string();
    return std::get<OsCallEvent>(e->kind);
  };
  auto c = os(vf(1, 4) + lf(12, "a"));
  EXPECT_EQ(c.call_id, 4u);
  EXPECT_EQ(c.arm, OsCallArm::Unlink);
  EXPECT_EQ(c.path, "a");
  EXPECT_EQ(os(lf(13, "b")).arm, OsCallArm::Rmdir);
  c = os(lf(20, lf(1, "s") + lf(2, "d")));
  EXPECT_EQ(c.arm, OsCallArm::Rename);
  EXPECT_EQ(std::get<RenameCall>(c.payload).dst, "d");
  // A call id without a call field is accepted and leaves the arm as None.
  EXPECT_EQ(os(vf(1, 9)).arm, OsCallArm::None);

  // Leaving field 2 out means no default was given; an empty field 2 is present but has no arm.
  c = os(lf(21, lf(1, "K")));
  EXPECT_FALSE(std::get<GetenvCall>(c.payload).default_value.present());
  c = os(lf(21, lf(1, "K") + lf(2, "")));
  EXPECT_EQ(std::get<GetenvCall>(c.payload).default_value.state, ValueSlot::State::NoKind);

  c = os(lf(18, lf(1, "p") + lf(2, "r+")));
  EXPECT_EQ(std::get<OpenCall>(c.payload).mode, "r+");
  c = os(lf(19, lf(1, "d") + vf(2, 1) + vf(3, 1)));
  EXPECT_TRUE(std::get<MkdirCall>(c.payload).parents);
  EXPECT_TRUE(std::get<MkdirCall>(c.payload).exist_ok);
  c = os(lf(24, lf(1, vf(1, 3600) + lf(2, ""))));
  ASSERT_TRUE(std::get<DateTimeNowCall>(c.payload).tz.has_value());
  EXPECT_EQ(std::get<DateTimeNowCall>(c.payload).tz->offset_seconds, 3600);
  EXPECT_EQ(std::get<DateTimeNowCall>(c.payload).tz->name, std::optional<std::string>(""));
  EXPECT_EQ(os(lf(22, "")).arm, OsCallArm::Environ);
}

TEST(Events, DecodeFailuresCarryTheirTrail) {
  // Trails run from the outermost field inwards. In the last case the byte 10 hex is the key of
  // varint field 2 with no value after it, so the innermost entry is CodeLoc.column.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {vf(1, 0), "invalid wire type: varint (expected length-delimited) (in ChildEvent.kind)"},
      {lf(1, lf(2, "\xC3\x28")),
       "invalid string value: data is not UTF-8 encoded (in ChildEvent.kind > Print.text)"},
      {lf(3, lf(14, lf(2, "\xFF"))),
       "invalid string value: data is not UTF-8 encoded (in ChildEvent.kind > OsCall.call > TextWrite.data)"},
      // External calls add no entry of their own.
      {lf(2, lf(3, lf(1, lf(2, std::string("\x12\x00", 2))))),
       "missing required field Pair.value (in ChildEvent.kind)"},
      {lf(2, lf(2, "")), "missing required field ObrixObject.kind (in ChildEvent.kind)"},
      {vf(20, 1) + lf(21, ""),
       "invalid wire type: length-delimited (expected varint) (in ChildEvent.max_duration_micros)"},
      {lf(7, lf(1, lf(3, lf(2, vf(1, 1) + std::string("\x10", 1))))),
       "buffer underflow while reading a varint (in ChildEvent.kind > Error.exception > "
       "RaisedException.traceback > StackFrame.start > CodeLoc.column)"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_decode_error(c.body), c.error) << hex(c.body);
}

// Bytes in field 2 beat text in field 3 because they come later on the wire; the field numbers do
// not decide.
TEST(Events, UnicodeObjectLastArmWins) {
  std::string unicode = lf(3, "t") + lf(2, "b");
  auto e = decode_child_event(lf(7, lf(1, lf(4, lf(1, unicode)))));
  ASSERT_TRUE(e.ok());
  const auto& u = std::get<UnicodeErrorDataMsg>(std::get<ErrorEvent>(e->kind).exception->data->kind);
  EXPECT_EQ(u.object_kind, UnicodeErrorDataMsg::Object::Bytes);
  EXPECT_EQ(u.object, "b");
}

TEST(Prescan, KindsAndErrors) {
  EXPECT_EQ(*prescan_event_kind(""), std::nullopt);
  EXPECT_EQ(*prescan_event_kind(vf(20, 1) + lf(6, "xx") + pb::key(40, 1) + "12345678" + pb::key(41, 5) + "1234"),
            std::optional<std::uint32_t>(6));
  // The oversized key keeps four bytes of a five-byte key and adds two, so it spans 42 bits and
  // its field number 39. Nine FF bytes fill 63 bits, leaving room for one more, so a tenth byte of
  // 02 overflows. Two kind fields are refused here, although full decoding accepts field 4
  // followed by 11.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {std::string("\x00", 1), "worker protobuf contains field key zero"},
      {pb::key(0xFFFFFFFFu, 0).substr(0, 4) + "\xFF\x7F", "worker protobuf field number overflows u32"},
      {vf(1, 0), "worker event kind field 1 has invalid wire type 0"},
      {lf(3, "") + lf(3, ""), "worker protobuf contains multiple event kind fields"},
      {pb::key(30, 3), "unsupported worker protobuf wire type 3"},
      {lf(6, "abc").substr(0, 3), "truncated worker protobuf field"},
      {"\x80", "truncated worker protobuf varint"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02", "worker protobuf varint overflows u64"},
  };
  for (const auto& c : cases) {
    auto r = prescan_event_kind(c.body);
    ASSERT_FALSE(r.ok()) << hex(c.body);
    EXPECT_EQ(r.error(), c.error) << hex(c.body);
  }
}
