/*
 * Checks the conversion between wire exception messages and the interpreter's own exceptions, in
 * both directions. The helpers build small messages and push them through exception_from_wire, and
 * the tests then look either at the text of the resulting RunError or at the InterpreterFailure
 * inside it. Three outcomes are told apart: a broken exception or frame turns the whole result
 * into a Protocol failure, an oversized exception becomes an execution budget failure, and
 * inconsistent extra data is dropped while the exception itself survives. The last test sends a
 * full exception out and back and expects equality.
 */
#include <gtest/gtest.h>

#include "qoz-obrix/src/worker_traceback.hpp"

using namespace qoz;
using obrix::CodeLocMsg;
using obrix::RaisedException;
using obrix::StackFrameMsg;

namespace {

StackFrameMsg wire_frame(std::uint32_t start_col, std::uint32_t end_col, std::optional<std::string> preview,
                         std::uint32_t end_line = 1) {
  StackFrameMsg f;
  f.filename = "<qoz>";
  f.start = CodeLocMsg{1, start_col};
  f.end = CodeLocMsg{end_line, end_col};
  f.preview_line = std::move(preview);
  return f;
}

RaisedException raised(std::string type, std::vector<StackFrameMsg> frames = {}) {
  RaisedException e;
  e.exc_type = std::move(type);
  e.message = "boom";
  e.traceback = std::move(frames);
  return e;
}

// The default limit is far above the size of these small exceptions, so a failure seen through
// this helper comes from the message's content unless a test passes a smaller max.
std::string from_wire(std::optional<RaisedException> e, std::uint64_t max = 262'144) {
  RunError r = exception_from_wire(obrix::ErrorEvent{std::move(e)}, max);
  return r.to_string();
}

// The exception's extra data after crossing, or nothing when dropped.
std::optional<obrix::ExcExtraData> data_after(obrix::ExcDataMsg d) {
  // The same exception type carries the JSON data too, so these tests also rely on data being kept
  // without matching the type.
  RaisedException e = raised("UnicodeDecodeError");
  e.data = std::move(d);
  RunError r = exception_from_wire(obrix::ErrorEvent{std::move(e)}, 262'144);
  const InterpreterFailure* i = r.as_interpreter();
  EXPECT_NE(i, nullptr);
  // EXPECT_NE records the failure but does not stop, so this return prevents a null dereference.
  // The caller then sees the same empty result as for dropped data, but the test has already
  // failed.
  if (!i) return std::nullopt;
  EXPECT_EQ(i->exception.message, "boom");
  return i->exception.data;
}

obrix::ExcDataMsg unicode(obrix::UnicodeErrorDataMsg::Object kind, std::string object, std::uint64_t start,
                          std::uint64_t end) {
  obrix::UnicodeErrorDataMsg u;
  u.encoding = "utf-8";
  u.object_kind = kind;
  u.object = std::move(object);
  u.start = start;
  u.end = end;
  u.reason = "invalid start byte";
  return obrix::ExcDataMsg{std::move(u)};
}

obrix::ExcDataMsg json(std::optional<std::string> doc, std::uint64_t pos, std::uint64_t lineno) {
  return obrix::ExcDataMsg{obrix::JsonErrorDataMsg{"Expecting value", std::move(doc), pos, lineno, 1}};
}

}  // namespace

TEST(WorkerTracebackTest, InboundChecks) {
  const std::string p = "Obrix worker Protocol failure: ";
  struct Case {
    std::optional<RaisedException> e;
    std::string text;
  } cases[] = {
      {std::nullopt, p + "error event has no exception"},
      {raised("JSONDecodeError"), p + "unknown exception type JSONDecodeError"},
      {raised("json.JSONDecodeError"), "Obrix Runtime failure: json.JSONDecodeError: boom"},
      // A ten-character preview line accepts end column 12, not 13.
      {raised("ValueError", {wire_frame(1, 12, "0123456789")}), "ok"},
      {raised("ValueError", {wire_frame(1, 13, "0123456789")}),
       p + "invalid value for StackFrame.end.column: 13 is beyond the 10-character preview line"},
      // Columns count characters: three two-byte characters are 3.
      {raised("ValueError", {wire_frame(1, 5, "\xc3\xa9\xc3\xa9\xc3\xa9")}), "ok"},
      {raised("ValueError", {wire_frame(1, 6, "\xc3\xa9\xc3\xa9\xc3\xa9")}),
       p + "invalid value for StackFrame.end.column: 6 is beyond the 3-character preview line"},
      // The column order is checked whatever the lines, but only with a preview.
      {raised("ValueError", {wire_frame(5, 3, "0123456789", 4)}),
       p + "invalid value for StackFrame.end.column: 3 is before start column 5"},
      {raised("ValueError", {wire_frame(5, 3, std::nullopt, 4)}), "ok"},
  };
  for (auto& c : cases) {
    RunError r = exception_from_wire(obrix::ErrorEvent{c.e}, 262'144);
    // An accepted exception would print its traceback, so cases marked "ok" compare only the fact
    // of acceptance; every other case compares the full text. The accepted end column reaches the
    // character count plus two: 10 + 2 = 12, and 3 + 2 = 5.
    EXPECT_EQ(r.as_interpreter() && c.text == "ok" ? "ok" : r.to_string(), c.text);
  }

  // The columns are in order and there is no preview, which leaves the missing position as the
  // only thing to report.
  RaisedException no_start = raised("ValueError", {wire_frame(1, 2, std::nullopt)});
  no_start.traceback[0].start.reset();
  EXPECT_EQ(from_wire(no_start), p + "missing required field StackFrame.start");
  RaisedException no_end = raised("ValueError", {wire_frame(1, 2, std::nullopt)});
  no_end.traceback[0].end.reset();
  EXPECT_EQ(from_wire(no_end), p + "missing required field StackFrame.end");
}

TEST(WorkerTracebackTest, AcceptedExceptionKeepsItsFrames) {
  StackFrameMsg f = wire_frame(5, 8, "    x = 1/0");
  f.frame_name = "f";
  f.hide_caret = true;
  RunError r = exception_from_wire(obrix::ErrorEvent{raised("ZeroDivisionError", {f})}, 262'144);
  const InterpreterFailure* i = r.as_interpreter();
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->kind, InterpreterFailureKind::Runtime);
  ASSERT_EQ(i->exception.traceback.size(), 1u);
  const obrix::StackFrame& g = i->exception.traceback[0];
  EXPECT_EQ(g.filename, "<qoz>");
  EXPECT_EQ(g.frame_name, "f");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((g.start), (obrix::CodeLoc{1, 5}));
  EXPECT_EQ((g.end), (obrix::CodeLoc{1, 8}));
  ASSERT_TRUE(g.preview_line);
  EXPECT_EQ(*g.preview_line, "    x = 1/0");
  EXPECT_TRUE(g.hide_caret);
  EXPECT_EQ(r.to_string(),
            "Obrix Runtime failure: Traceback (most recent call last):\n  File \"<qoz>\", line 1, in f\n    x = 1/0\n"
            "ZeroDivisionError: boom");

  // The exception's size against the limit: 72 + 4 (message) + 88 + 5 + 1 + 11.
  EXPECT_TRUE(exception_from_wire(obrix::ErrorEvent{raised("ZeroDivisionError", {f})}, 181).as_interpreter());
  // The limit is inclusive: 181 bytes pass at 181 and fail at 180. The last three terms of the sum
  // are the lengths of "<qoz>", "f" and the preview line.
  EXPECT_EQ(from_wire(raised("ZeroDivisionError", {f}), 180),
            "execution budget failure: exception bytes limit exceeded: 181 > 180");
}

TEST(WorkerTracebackTest, ExtraDataThatDoesNotHoldTogetherIsDropped) {
  using Obj = obrix::UnicodeErrorDataMsg::Object;
  auto kept = data_after(unicode(Obj::Bytes, "abc\xff", 3, 4));
  ASSERT_TRUE(kept && kept->unicode());
  EXPECT_EQ(kept->unicode()->object, (obrix::UnicodeErrorObject{obrix::UnicodeErrorObject::Kind::Bytes, "abc\xff"}));
  EXPECT_EQ(kept->unicode()->reason, "invalid start byte");
  // The object has 4 bytes, so 3 to 4 covers its last byte and an end of 5 lies outside. The next
  // case, 4 to 4, is empty and starts at the object's end.
  EXPECT_FALSE(data_after(unicode(Obj::Bytes, "abc\xff", 3, 5)));
  EXPECT_FALSE(data_after(unicode(Obj::Bytes, "abc\xff", 4, 4)));
  EXPECT_FALSE(data_after(unicode(Obj::None, "", 0, 1)));
  // One byte more than 64 KiB; the range 0 to 1 is valid, so the size alone causes the drop.
  EXPECT_FALSE(data_after(unicode(Obj::Bytes, std::string(65'537, 'a'), 0, 1)));
  // A text object is measured in characters.
  EXPECT_TRUE(data_after(unicode(Obj::Text, "\xc3\xa9\xc3\xa9", 1, 2)));
  // An end of 3 would fit the four bytes but not the two characters.
  EXPECT_FALSE(data_after(unicode(Obj::Text, "\xc3\xa9\xc3\xa9", 1, 3)));
  EXPECT_FALSE(data_after(obrix::ExcDataMsg{}));

  EXPECT_FALSE(data_after(json(std::nullopt, 0, 0)));
  // Without a document there is nothing to measure pos against, so 99 is kept; the case before is
  // dropped for its line number 0.
  auto no_doc = data_after(json(std::nullopt, 99, 1));
  ASSERT_TRUE(no_doc && no_doc->json());
  EXPECT_EQ(no_doc->json()->pos, 99u);
  EXPECT_TRUE(data_after(json("[\xc3\xa9,", 3, 1)));
  // The document is 3 characters in 4 bytes. Position 3, just past the last character, is accepted
  // above, while 4 is refused although it equals the byte count.
  EXPECT_FALSE(data_after(json("[\xc3\xa9,", 4, 1)));
}

TEST(WorkerTracebackTest, OutboundCopiesFaithfully) {
  obrix::ObrixException e(obrix::ExcType::FileNotFoundError, "[Errno 2] No such file or directory: 'x'");
  RaisedException w = exception_to_wire(e);
  EXPECT_EQ(w.exc_type, "FileNotFoundError");
  EXPECT_EQ(w.message, e.message);
  EXPECT_TRUE(w.traceback.empty());
  EXPECT_FALSE(w.data);

  // And back again: a full exception survives the round trip.
  obrix::ObrixException full(obrix::ExcType::UnicodeDecodeError, std::nullopt);
  obrix::StackFrame f;
  f.filename = "<qoz>";
  f.start = {2, 0};
  f.end = {2, 3};
  // The wire form holds a plain string, so the preview comes back in a new allocation and the
  // final comparison has to go by its text, not by the pointer.
  f.preview_line = std::make_shared<const std::string>("abc");
  full.traceback.push_back(f);
  full.data = obrix::ExcExtraData(obrix::UnicodeErrorData::new_decode("utf-8", "a\xff", 1, 2, "invalid start byte"));
  RunError back = exception_from_wire(obrix::ErrorEvent{exception_to_wire(full)}, 262'144);
  ASSERT_TRUE(back.as_interpreter());
  // Equality also covers the absent message, which must come back absent and not as an empty
  // string.
  EXPECT_EQ(back.as_interpreter()->exception, full);
}
