// The worker's direction: events it encodes and requests it decodes, with
// the same code the host uses for the other direction.
#include <gtest/gtest.h>

#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/requests.hpp"
#include "obrix-proto/tests/pb_builder.hpp"

using namespace obrix;
using pb::hex;

namespace {

// Sizes the buffer with the length pass and then encodes into it. The full() check ties the two
// together: a field counted but not written, or counted too long, leaves the buffer partly
// unfilled.
std::string encode_event(const ChildEvent& e) {
  std::string out(child_event_encoded_len(e), '\0');
  wire::Writer w(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  encode_child_event(e, w);
  EXPECT_TRUE(w.full());
  return out;
}
// The same exact-fit check for requests, whose length and encode functions must also change
// together.
std::string encode_req(const WorkerRequest& r) {
  std::string out(request_encoded_len(r), '\0');
  wire::Writer w(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  encode_request(r, w);
  EXPECT_TRUE(w.full());
  return out;
}
ChildEvent event(ChildEventKind k) {
  ChildEvent e;
  e.kind = std::move(k);
  return e;
}
// The fixed call_id shows up as 08 09 in the expected bytes. Arms such as Exists take their
// argument from path, while those with several arguments use payload.
OsCallEvent os(OsCallArm arm, std::string path = "", decltype(OsCallEvent::payload) payload = {}) {
  OsCallEvent c;
  c.call_id = 9;
  c.arm = arm;
  c.path = std::move(path);
  c.payload = std::move(payload);
  return c;
}

}  // namespace

TEST(WorkerSide, EventBytes) {
  // Each expected string reads as key, length, body. 52 is field 10 with wire type 2, and the
  // empty body is still written because its presence alone tells which event this is.
  EXPECT_EQ(hex(encode_event(event(AckEvent{}))), "52 00");
  // The slot is field 1 (0A 02) and holds an object whose field 2 is empty (12 00). The next case
  // keeps the slot but leaves out the object's kind, giving 0A 00.
  EXPECT_EQ(hex(encode_event(event(CompleteEvent{ValueSlot(ObrixObject::none())}))), "32 04 0A 02 12 00");
  EXPECT_EQ(hex(encode_event(event(CompleteEvent{ValueSlot::no_kind()}))), "32 02 0A 00");
  EXPECT_EQ(hex(encode_event(event(PrintEvent{1, "hi"}))), "0A 06 08 01 12 02 68 69");
  // The three ids are packed into one length-delimited field rather than written with a key each.
  EXPECT_EQ(hex(encode_event(event(ResolveFuturesEvent{{3, 4, 5}}))), "2A 05 0A 03 03 04 05");
  EXPECT_EQ(hex(encode_event(event(os(OsCallArm::Exists, "a")))), "1A 05 08 09 12 01 61");
  // Field 22 gives the key 22 * 8 + 2 = 178, which is past 127 and so takes two bytes, B2 01.
  EXPECT_EQ(hex(encode_event(event(os(OsCallArm::Environ)))), "1A 05 08 09 B2 01 00");
  EXPECT_EQ(encode_event(ChildEvent{}), "");
}

TEST(WorkerSide, EventsRoundTrip) {
  ExternalCallEvent ext{"f", {ObrixObject::integer(1)}, {}, 3, true};
  ext.kwargs.emplace_back(ObrixObject::string("k"), ObrixObject::none());
  RaisedException exc;
  exc.exc_type = "KeyError";
  exc.message = "'x'";
  // The frame mixes absent optionals with a zero, and its last two flags differ so that a decoder
  // swapping them would change the second encoding.
  exc.traceback.push_back(StackFrameMsg{"<qoz>", CodeLocMsg{1, 0}, std::nullopt, std::string("<module>"),
                                        std::nullopt, false, true});
  ChildEvent full = event(PrintEvent{2, "out"});
  full.total_execution_micros = 12;
  // Zero and the empty string probe presence: once written, they must decode as set, or the second
  // encoding would come out shorter.
  full.max_duration_micros = 0;
  full.restored_script_name = "";
  // Strings with an explicit length keep a lone NUL byte, which a plain literal would lose. The
  // dump holding FF is not valid UTF-8, so that field has to be decoded as raw bytes.
  std::vector<ChildEvent> events = {
      full,
      event(std::move(ext)),
      event(os(OsCallArm::Rmdir, "d")),
      event(os(OsCallArm::AppendText, "", TextWriteCall{"p", "t"})),
      event(os(OsCallArm::WriteBytes, "", BytesWriteCall{"p", std::string("\0", 1)})),
      event(os(OsCallArm::Open, "", OpenCall{"p", "rb"})),
      event(os(OsCallArm::Mkdir, "", MkdirCall{"p", true, false})),
      event(os(OsCallArm::Rename, "", RenameCall{"a", "b"})),
      event(os(OsCallArm::Getenv, "", GetenvCall{"K", ValueSlot(ObrixObject::string("d"))})),
      event(os(OsCallArm::DatetimeNow, "", DateTimeNowCall{TimeZoneMsg{-60, std::string("X")}})),
      event(os(OsCallArm::DateToday)),
      event(NameLookupEvent{"n"}),
      event(ErrorEvent{exc}),
      event(ErrorEvent{exc, true}),
      event(ErrorEvent{}),
      event(TypingErrorEvent{"t"}),
      event(DumpResultEvent{std::string("\xff", 1)}),
      event(FatalErrorEvent{"m"}),
      event(ShutdownDumpEvent{std::string("")}),
  };
  for (const auto& e : events) {
    std::string bytes = encode_event(e);
    auto back = decode_child_event(bytes);
    // Must be fatal, since the lines below dereference the result.
    ASSERT_TRUE(back.ok()) << back.error().to_string() << " " << hex(bytes);
    EXPECT_EQ(back->kind_field(), e.kind_field());
    // Encoding the decoded event again compares all the fields that reach the wire without needing
    // an equality operator, and hex keeps a mismatch readable.
    EXPECT_EQ(hex(encode_event(*back)), hex(bytes));
    // Checked directly because a flag dropped by the encoder would be missing from both encodings,
    // and the byte comparison would still pass.
    if (auto* err = std::get_if<ErrorEvent>(&e.kind)) {
      EXPECT_EQ(std::get<ErrorEvent>(back->kind).compile_failure, err->compile_failure);
    }
  }
}

TEST(WorkerSide, RequestsRoundTrip) {
  Configure c;
  c.script_name = "<qoz>";
  // Puts a zero limit next to an absent one, two states that must not merge in decoding.
  c.limits = ConfigureLimits{0, 5, std::nullopt, 512};
  c.interpreter_version = "0.0.21";
  c.field4 = "";
  c.field7 = -3;
  c.field9 = 1;
  RaisedException e;
  e.exc_type = "PermissionError";
  e.message = "[Errno 13] Permission denied: '/etc/passwd'";
  // Covers incomplete messages too: an outcome with neither value nor exception, and at the end a
  // request with nothing set.
  std::vector<WorkerRequest> requests = {
      {c},
      {StartRun{"print(1)", true}},
      {OsCallResult{7, CallOutcome{ValueSlot(ObrixObject::list({ObrixObject::string("a.txt")}))}}},
      {OsCallResult{8, CallOutcome{e}}},
      {OsCallResult{0, CallOutcome{}}},
      {NameLookupResult{NameLookupUndefined{}}},
      {ResetRequest{}},
      {},
  };
  for (const auto& r : requests) {
    std::string bytes = encode_req(r);
    auto back = decode_worker_request(bytes);
    ASSERT_TRUE(back.ok()) << back.error().to_string() << " " << hex(bytes);
    // The variant index shows that the same alternative came back, including the empty one.
    EXPECT_EQ(back->request.index(), r.request.index());
    EXPECT_EQ(hex(encode_req(*back)), hex(bytes));
  }
  // Nests field 5 inside field 1 by hand, because FF can never occur in UTF-8. The error must name
  // both levels, outermost first.
  auto bad = decode_worker_request(pb::lf(1, pb::lf(5, "\xff")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(),
            "invalid string value: data is not UTF-8 encoded (in WorkerRequest.request > Configure.interpreter_version)");
}
