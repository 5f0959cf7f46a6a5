/*
 * Converts a raised exception, with its traceback and optional Unicode or JSON details, to and
 * from its wire form. Encoding takes two passes: length functions work out the size of each nested
 * message, then matching encoders write that size as a prefix followed by the fields. Any change
 * to a field must therefore be made in both. Decoding merges into an existing object, with one
 * loop per message that reads a key, dispatches on the field number and skips numbers it does not
 * know. Nested messages are read through a sub-reader limited to their own body.
 */
#include "obrix-proto/src/exception.hpp"

#include "obrix-proto/src/message_helpers.hpp"

namespace obrix {

using wire::DecodeError;
using wire::DecodeResult;
using wire::FieldKey;
using wire::len_field_len;
using wire::Reader;
using wire::varint_field_len;
using wire::Writer;

namespace {

std::size_t code_loc_len(const CodeLocMsg& c) {
  return (c.line ? varint_field_len(1, c.line) : 0) + (c.column ? varint_field_len(2, c.column) : 0);
}
// The prefix is written even for a location of 0 and 0, so a present but empty location stays
// different from an absent one.
void encode_code_loc(std::uint32_t field, const CodeLocMsg& c, Writer& w) {
  w.len_prefix(field, code_loc_len(c));
  if (c.line) w.varint_field(1, c.line);
  if (c.column) w.varint_field(2, c.column);
}

// Optional members count whenever they are set, even if empty, while `filename` counts only when
// it has text. Each true flag adds a key byte and a value byte. `encode_frame` must follow the
// same conditions.
std::size_t frame_len(const StackFrameMsg& f) {
  std::size_t n = 0;
  if (!f.filename.empty()) n += len_field_len(1, f.filename.size());
  if (f.start) n += len_field_len(2, code_loc_len(*f.start));
  if (f.end) n += len_field_len(3, code_loc_len(*f.end));
  if (f.frame_name) n += len_field_len(4, f.frame_name->size());
  if (f.preview_line) n += len_field_len(5, f.preview_line->size());
  if (f.hide_caret) n += 2;
  if (f.hide_frame_name) n += 2;
  return n;
}
void encode_frame(const StackFrameMsg& f, Writer& w) {
  if (!f.filename.empty()) w.len_field(1, f.filename);
  if (f.start) encode_code_loc(2, *f.start, w);
  if (f.end) encode_code_loc(3, *f.end, w);
  if (f.frame_name) w.len_field(4, *f.frame_name);
  if (f.preview_line) w.len_field(5, *f.preview_line);
  if (f.hide_caret) w.varint_field(6, 1);
  if (f.hide_frame_name) w.varint_field(7, 1);
}

std::size_t unicode_len(const UnicodeErrorDataMsg& u) {
  std::size_t n = 0;
  if (!u.encoding.empty()) n += len_field_len(1, u.encoding.size());
  // Bytes go out as field 2 and text as field 3. Both keys take one byte, so a single computation
  // serves either kind. An empty object still counts once its kind is set.
  if (u.object_kind != UnicodeErrorDataMsg::Object::None) n += len_field_len(2, u.object.size());
  if (u.start) n += varint_field_len(4, u.start);
  if (u.end) n += varint_field_len(5, u.end);
  if (!u.reason.empty()) n += len_field_len(6, u.reason.size());
  return n;
}
void encode_unicode(const UnicodeErrorDataMsg& u, Writer& w) {
  if (!u.encoding.empty()) w.len_field(1, u.encoding);
  // At most one of these two lines writes, chosen by `object_kind`; with `None` the content of
  // `object` is ignored.
  if (u.object_kind == UnicodeErrorDataMsg::Object::Bytes) w.len_field(2, u.object);
  if (u.object_kind == UnicodeErrorDataMsg::Object::Text) w.len_field(3, u.object);
  if (u.start) w.varint_field(4, u.start);
  if (u.end) w.varint_field(5, u.end);
  if (!u.reason.empty()) w.len_field(6, u.reason);
}

std::size_t json_len(const JsonErrorDataMsg& j) {
  std::size_t n = 0;
  if (!j.msg.empty()) n += len_field_len(1, j.msg.size());
  // An empty document is kept apart from a missing one, whereas an empty `msg` is simply dropped.
  if (j.doc) n += len_field_len(2, j.doc->size());
  if (j.pos) n += varint_field_len(3, j.pos);
  if (j.lineno) n += varint_field_len(4, j.lineno);
  if (j.colno) n += varint_field_len(5, j.colno);
  return n;
}
void encode_json(const JsonErrorDataMsg& j, Writer& w) {
  if (!j.msg.empty()) w.len_field(1, j.msg);
  if (j.doc) w.len_field(2, *j.doc);
  if (j.pos) w.varint_field(3, j.pos);
  if (j.lineno) w.varint_field(4, j.lineno);
  if (j.colno) w.varint_field(5, j.colno);
}

// With neither alternative held the length is 0, and the caller still writes the enclosing field,
// so data without an arm survives a round trip.
std::size_t exc_data_len(const ExcDataMsg& d) {
  if (auto* u = std::get_if<UnicodeErrorDataMsg>(&d.kind)) return len_field_len(1, unicode_len(*u));
  if (auto* j = std::get_if<JsonErrorDataMsg>(&d.kind)) return len_field_len(2, json_len(*j));
  return 0;
}
void encode_exc_data(const ExcDataMsg& d, Writer& w) {
  if (auto* u = std::get_if<UnicodeErrorDataMsg>(&d.kind)) {
    w.len_prefix(1, unicode_len(*u));
    encode_unicode(*u, w);
  } else if (auto* j = std::get_if<JsonErrorDataMsg>(&d.kind)) {
    w.len_prefix(2, json_len(*j));
    encode_json(*j, w);
  }
}

// The reader is taken by value and runs to the end of its own range, which is the nested body. A
// field that occurs twice keeps its last value.
DecodeResult<void> merge_code_loc(Reader r, CodeLocMsg& c) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: c.line = OBRIX_WIRE_TRY_AT(r.uint32_field(k), "CodeLoc.line"); break;
      case 2: c.column = OBRIX_WIRE_TRY_AT(r.uint32_field(k), "CodeLoc.column"); break;
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_code_loc_field(FieldKey k, Reader& r, std::optional<CodeLocMsg>& c) {
  Reader sub = OBRIX_TRY(r.message_field(k));
  if (!c) c.emplace();
  return merge_code_loc(sub, *c);
}

DecodeResult<void> merge_frame(Reader r, StackFrameMsg& f) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: f.filename = OBRIX_WIRE_TRY_AT(r.string_field(k), "StackFrame.filename"); break;
      case 2: OBRIX_WIRE_TRY_AT(merge_code_loc_field(k, r, f.start), "StackFrame.start"); break;
      case 3: OBRIX_WIRE_TRY_AT(merge_code_loc_field(k, r, f.end), "StackFrame.end"); break;
      // Setting the optional records that the field was present, even if the string is empty.
      case 4: f.frame_name = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "StackFrame.frame_name")); break;
      case 5:
        f.preview_line = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "StackFrame.preview_line"));
        break;
      case 6: f.hide_caret = OBRIX_WIRE_TRY_AT(r.bool_field(k), "StackFrame.hide_caret"); break;
      case 7: f.hide_frame_name = OBRIX_WIRE_TRY_AT(r.bool_field(k), "StackFrame.hide_frame_name"); break;
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_unicode(Reader r, UnicodeErrorDataMsg& u) {
  using Obj = UnicodeErrorDataMsg::Object;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: u.encoding = OBRIX_WIRE_TRY_AT(r.string_field(k), "UnicodeErrorData.encoding"); break;
      case 2:
        // Fields 2 and 3 share `object`, so whichever arrives last wins. The content and its kind
        // must change together, or the bytes would later be encoded under the wrong field.
        u.object = OBRIX_WIRE_TRY_AT(r.bytes_field(k), "UnicodeErrorData.object_bytes");
        u.object_kind = Obj::Bytes;
        break;
      case 3:
        u.object = OBRIX_WIRE_TRY_AT(r.string_field(k), "UnicodeErrorData.object_text");
        u.object_kind = Obj::Text;
        break;
      case 4: u.start = OBRIX_WIRE_TRY_AT(r.varint_field(k), "UnicodeErrorData.start"); break;
      case 5: u.end = OBRIX_WIRE_TRY_AT(r.varint_field(k), "UnicodeErrorData.end"); break;
      case 6: u.reason = OBRIX_WIRE_TRY_AT(r.string_field(k), "UnicodeErrorData.reason"); break;
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_json(Reader r, JsonErrorDataMsg& j) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: j.msg = OBRIX_WIRE_TRY_AT(r.string_field(k), "JsonErrorData.msg"); break;
      case 2: j.doc = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "JsonErrorData.doc")); break;
      case 3: j.pos = OBRIX_WIRE_TRY_AT(r.varint_field(k), "JsonErrorData.pos"); break;
      case 4: j.lineno = OBRIX_WIRE_TRY_AT(r.varint_field(k), "JsonErrorData.lineno"); break;
      case 5: j.colno = OBRIX_WIRE_TRY_AT(r.varint_field(k), "JsonErrorData.colno"); break;
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_exc_data(Reader r, ExcDataMsg& d) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: {
        Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "ExcData.unicode");
        // The index given to `arm` is the position in the `ExcDataMsg` variant, where 0 is
        // `monostate`. It matches the field number here, so reordering the variant would break
        // this call.
        OBRIX_WIRE_TRY_AT(merge_unicode(sub, arm<1>(d.kind)), "ExcData.unicode");
        break;
      }
      case 2: {
        Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "ExcData.json");
        OBRIX_WIRE_TRY_AT(merge_json(sub, arm<2>(d.kind)), "ExcData.json");
        break;
      }
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

}  // namespace

// Must equal the number of bytes `encode_raised_exception` writes, as callers put it in the length
// prefix. Type "ValueError" with message "bad" gives 12 + 5 = 17.
std::size_t raised_exception_len(const RaisedException& e) {
  std::size_t n = 0;
  if (!e.exc_type.empty()) n += len_field_len(1, e.exc_type.size());
  if (e.message) n += len_field_len(2, e.message->size());
  for (const auto& f : e.traceback) n += len_field_len(3, frame_len(f));
  if (e.data) n += len_field_len(4, exc_data_len(*e.data));
  return n;
}

void encode_raised_exception(const RaisedException& e, Writer& w) {
  if (!e.exc_type.empty()) w.len_field(1, e.exc_type);
  if (e.message) w.len_field(2, *e.message);
  // One field 3 per frame, in vector order; the decoder appends in arrival order, so the order of
  // the traceback is preserved.
  for (const auto& f : e.traceback) {
    w.len_prefix(3, frame_len(f));
    encode_frame(f, w);
  }
  if (e.data) {
    w.len_prefix(4, exc_data_len(*e.data));
    encode_exc_data(*e.data, w);
  }
}

// Adds to whatever `e` already holds: scalars are overwritten, frames are appended and `data` is
// merged. Pass a fresh object to decode a single message on its own.
DecodeResult<void> merge_raised_exception(Reader r, RaisedException& e) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: e.exc_type = OBRIX_WIRE_TRY_AT(r.string_field(k), "RaisedException.exc_type"); break;
      case 2: e.message = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "RaisedException.message")); break;
      case 3: {
        Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "RaisedException.traceback");
        // The frame is appended before it is filled, so a decoding error can leave a partly read
        // frame at the end of the traceback.
        e.traceback.emplace_back();
        OBRIX_WIRE_TRY_AT(merge_frame(sub, e.traceback.back()), "RaisedException.traceback");
        break;
      }
      case 4: {
        Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "RaisedException.data");
        // Created only once, so a repeated field 4 continues with the same data.
        if (!e.data) e.data.emplace();
        OBRIX_WIRE_TRY_AT(merge_exc_data(sub, *e.data), "RaisedException.data");
        break;
      }
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

}  // namespace obrix
