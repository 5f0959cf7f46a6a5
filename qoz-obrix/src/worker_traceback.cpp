/*
 * Converts exceptions between their wire messages and the host's own types, in both directions.
 * Inbound, exception_from_wire resolves the type name, converts the traceback frame by frame, then
 * the extra data, and ends with the size check that yields the final RunError. The two inbound
 * helpers treat bad input differently: a bad frame makes the whole event a Protocol failure, while
 * bad extra data becomes none. Both move strings out of the message, so it is spent afterwards.
 * Outbound, exception_to_wire copies its input and checks nothing.
 */
#include "qoz-obrix/src/worker_traceback.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>

#include "obrix-proto/src/value.hpp"
#include "obrix-types/src/utf8.hpp"

namespace qoz {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint64_t chars(std::string_view s) noexcept { return obrix::utf8::count_code_points(s); }

obrix::Result<obrix::StackFrame, RunError> frame_from_wire(obrix::StackFrameMsg&& m) {
  if (!m.start) return obrix::unexpected(protocol("missing required field StackFrame.start"));
  if (!m.end) return obrix::unexpected(protocol("missing required field StackFrame.end"));
  obrix::StackFrame f;
  f.start = obrix::CodeLoc{m.start->line, m.start->column};
  f.end = obrix::CodeLoc{m.end->line, m.end->column};
  // Columns are compared only when there is a preview line to measure them against; without one,
  // the positions are taken as sent.
  if (m.preview_line) {
    // The caret line is drawn from the columns: they must lie on the line.
    if (f.end.column < f.start.column)
      return obrix::unexpected(protocol(fmt::format("invalid value for StackFrame.end.column: {} is before start column {}",
                                                    f.end.column, f.start.column)));
    // The length is in code points, not bytes, so an accented letter counts once. The end column
    // may reach two past it: for the 5-character line "x = 1", 7 is accepted and 8 is refused.
    std::uint64_t n = std::min<std::uint64_t>(chars(*m.preview_line), kU32Max);
    if (f.end.column > std::min<std::uint64_t>(n + 2, kU32Max))
      return obrix::unexpected(protocol(fmt::format(
          "invalid value for StackFrame.end.column: {} is beyond the {}-character preview line", f.end.column, n)));
    // The text is moved only after it has been counted. Holding it in a shared pointer to const
    // lets copies of the pointer share one string.
    f.preview_line = std::make_shared<const std::string>(std::move(*m.preview_line));
  }
  f.filename = std::move(m.filename);
  f.frame_name = std::move(m.frame_name);
  f.hide_caret = m.hide_caret;
  f.hide_frame_name = m.hide_frame_name;
  return f;
}

// The extra data when it holds together, else none.
std::optional<obrix::ExcExtraData> data_from_wire(std::optional<obrix::ExcDataMsg>&& m) {
  if (!m) return std::nullopt;
  if (auto* u = std::get_if<obrix::UnicodeErrorDataMsg>(&m->kind)) {
    using Obj = obrix::UnicodeErrorDataMsg::Object;
    if (u->encoding.size() > kMaxWireExtraText || u->reason.size() > kMaxWireExtraText) return std::nullopt;
    if (u->object_kind == Obj::None || u->object.size() > kMaxWireExtraText) return std::nullopt;
    // start and end count bytes in a bytes object but code points in text. For a two-byte UTF-8
    // letter, the range 0 to 2 fits as bytes and fails as text, where the length is 1.
    std::uint64_t len = u->object_kind == Obj::Bytes ? u->object.size() : chars(u->object);
    // The range must hold at least one unit and end within the object, so an empty object fails
    // whatever its range.
    if (!(u->start < u->end && u->end <= len)) return std::nullopt;
    obrix::UnicodeErrorData d;
    d.encoding = std::move(u->encoding);
    d.object.kind = u->object_kind == Obj::Bytes ? obrix::UnicodeErrorObject::Kind::Bytes
                                                 : obrix::UnicodeErrorObject::Kind::Str;
    d.object.data = std::move(u->object);
    d.start = u->start;
    d.end = u->end;
    d.reason = std::move(u->reason);
    return obrix::ExcExtraData(std::move(d));
  }
  if (auto* j = std::get_if<obrix::JsonErrorDataMsg>(&m->kind)) {
    if (j->msg.size() > kMaxWireExtraText || j->lineno == 0 || j->colno == 0) return std::nullopt;
    // pos may equal the document's length: for the document "{", 1 passes and 2 does not. With no
    // document, pos is kept unchecked.
    if (j->doc && (j->doc->size() > kMaxWireExtraText || j->pos > chars(*j->doc))) return std::nullopt;
    obrix::JsonErrorData d;
    d.msg = std::move(j->msg);
    d.doc = std::move(j->doc);
    d.pos = j->pos;
    d.lineno = j->lineno;
    d.colno = j->colno;
    return obrix::ExcExtraData(std::move(d));
  }
  return std::nullopt;
}

}  // namespace

RunError exception_from_wire(obrix::ErrorEvent event, std::uint64_t max_exception_bytes) {
  if (!event.exception) return protocol("error event has no exception");
  obrix::RaisedException& w = *event.exception;
  auto type = obrix::parse_exception_type_name(w.exc_type);
  if (!type) return protocol("unknown exception type " + w.exc_type);
  obrix::ObrixException e(*type, std::move(w.message));
  e.traceback.reserve(w.traceback.size());
  for (auto& m : w.traceback) {
    auto f = frame_from_wire(std::move(m));
    // The first bad frame ends the conversion; no shortened traceback is returned.
    if (!f) return std::move(f).error();
    e.traceback.push_back(std::move(*f));
  }
  e.data = data_from_wire(std::move(w.data));
  // The budget is applied to the finished exception, after rejected extra data has already been
  // dropped.
  return check_exception_budget(
      max_exception_bytes, event.compile_failure ? InterpreterFailureKind::Compile : InterpreterFailureKind::Runtime,
      std::move(e));
}

obrix::RaisedException exception_to_wire(const obrix::ObrixException& e) {
  obrix::RaisedException w;
  w.exc_type = std::string(obrix::exc_type_name(e.exc_type));
  w.message = e.message;
  w.traceback.reserve(e.traceback.size());
  for (const auto& f : e.traceback) {
    w.traceback.push_back(obrix::StackFrameMsg{
        f.filename, obrix::CodeLocMsg{f.start.line, f.start.column}, obrix::CodeLocMsg{f.end.line, f.end.column},
        f.frame_name, f.preview_line ? std::optional<std::string>(*f.preview_line) : std::nullopt, f.hide_caret,
        f.hide_frame_name});
  }
  if (e.data) {
    obrix::ExcDataMsg d;
    if (auto* u = e.data->unicode()) {
      obrix::UnicodeErrorDataMsg m;
      m.encoding = u->encoding;
      // Everything but Bytes goes out as Text, so Object::None, which data_from_wire refuses, is
      // not produced here.
      m.object_kind = u->object.kind == obrix::UnicodeErrorObject::Kind::Bytes ? obrix::UnicodeErrorDataMsg::Object::Bytes
                                                                               : obrix::UnicodeErrorDataMsg::Object::Text;
      m.object = u->object.data;
      m.start = u->start;
      m.end = u->end;
      m.reason = u->reason;
      d.kind = std::move(m);
    } else if (auto* j = e.data->json()) {
      d.kind = obrix::JsonErrorDataMsg{j->msg, j->doc, j->pos, j->lineno, j->colno};
    }
    w.data = std::move(d);
  }
  return w;
}

}  // namespace qoz
