// Encoding of worker events: what the worker executable writes.
#include "obrix-proto/src/events.hpp"
#include "obrix-proto/src/message_helpers.hpp"
#include "obrix-types/src/overloaded.hpp"

namespace obrix {

using wire::len_field_len;
using wire::varint_field_len;
using wire::Writer;

namespace {

// Empty strings are left off the wire, so a reader sees them as the field's default. Each length
// helper must skip a field under exactly the same condition as its writing twin, because lengths
// go out ahead of the bytes they count.
std::size_t str_len(std::uint32_t f, const std::string& s) { return s.empty() ? 0 : len_field_len(f, s.size()); }
void put_str(Writer& w, std::uint32_t f, const std::string& s) {
  if (!s.empty()) w.len_field(f, s);
}
// Zero is omitted too, so a call id of 0 looks the same as one that was not set. Fields that need
// a present zero, such as `max_duration_micros`, go to the writer directly.
std::size_t u64_len(std::uint32_t f, std::uint64_t v) { return v ? varint_field_len(f, v) : 0; }
void put_u64(Writer& w, std::uint32_t f, std::uint64_t v) {
  if (v) w.varint_field(f, v);
}
// Presence decides here, not content: a slot that holds a value gets its key and length however
// short the encoding is.
std::size_t value_field_len(std::uint32_t f, const ValueSlot& s) {
  return s.present() ? len_field_len(f, value_encoded_len(s)) : 0;
}
// The prefix is written before the value, so `value_encoded_len` must match what `encode_value`
// then emits, byte for byte.
void put_value_field(Writer& w, std::uint32_t f, const ValueSlot& s) {
  if (!s.present()) return;
  w.len_prefix(f, value_encoded_len(s));
  encode_value(s, w);
}
// An offset of 0 is dropped, while a name counts whenever it is set, even if empty. A zone with
// offset 0 and no name therefore has length 0.
std::size_t tz_len(const TimeZoneMsg& tz) {
  return (tz.offset_seconds ? varint_field_len(1, wire::int32_as_varint(tz.offset_seconds)) : 0) +
         (tz.name ? len_field_len(2, tz.name->size()) : 0);
}

// Gives the size of what follows the arm's own key and length. For the path-only arms that is the
// bare path with no inner key; the others are small messages, so a rename of "a" to "bc" takes 3 +
// 4 = 7 bytes. Arms 22 and 23 also hold `monostate` but lie above `Rmdir`, so they yield 0.
std::size_t os_payload_len(const OsCallEvent& c) {
  return std::visit(
      overloaded{[&](const std::monostate&) -> std::size_t { return c.arm <= OsCallArm::Rmdir ? c.path.size() : 0; },
                 [](const TextWriteCall& t) { return str_len(1, t.path) + str_len(2, t.data); },
                 [](const BytesWriteCall& t) { return str_len(1, t.path) + str_len(2, t.data); },
                 [](const OpenCall& o) { return str_len(1, o.path) + str_len(2, o.mode); },
                 [](const MkdirCall& m) -> std::size_t {
                   // A true flag costs one key byte plus one value byte; a false one is not
                   // written.
                   return str_len(1, m.path) + (m.parents ? 2 : 0) + (m.exist_ok ? 2 : 0);
                 },
                 [](const RenameCall& r) { return str_len(1, r.src) + str_len(2, r.dst); },
                 [](const GetenvCall& g) { return str_len(1, g.key) + value_field_len(2, g.default_value); },
                 [](const DateTimeNowCall& d) -> std::size_t { return d.tz ? len_field_len(1, tz_len(*d.tz)) : 0; }},
      c.payload);
}
// Mirrors `os_payload_len` case by case. A new payload type needs a case in both visits, with the
// same fields and skip conditions. The payload held must suit `c.arm`, since the arm number is
// written separately by the caller and is not compared here.
void put_os_payload(Writer& w, const OsCallEvent& c) {
  std::visit(overloaded{[&](const std::monostate&) {
                          if (c.arm <= OsCallArm::Rmdir) w.raw(c.path);
                        },
                        [&](const TextWriteCall& t) {
                          put_str(w, 1, t.path);
                          put_str(w, 2, t.data);
                        },
                        [&](const BytesWriteCall& t) {
                          // Same layout as the text write; only the arm number tells the reader
                          // whether the data is text or bytes.
                          put_str(w, 1, t.path);
                          put_str(w, 2, t.data);
                        },
                        [&](const OpenCall& o) {
                          put_str(w, 1, o.path);
                          put_str(w, 2, o.mode);
                        },
                        [&](const MkdirCall& m) {
                          put_str(w, 1, m.path);
                          if (m.parents) w.varint_field(2, 1);
                          if (m.exist_ok) w.varint_field(3, 1);
                        },
                        [&](const RenameCall& r) {
                          put_str(w, 1, r.src);
                          put_str(w, 2, r.dst);
                        },
                        [&](const GetenvCall& g) {
                          put_str(w, 1, g.key);
                          put_value_field(w, 2, g.default_value);
                        },
                        [&](const DateTimeNowCall& d) {
                          // No zone leaves the body empty, whereas a zone with all defaults still
                          // writes a key and a zero length, so the two stay distinct.
                          if (!d.tz) return;
                          w.len_prefix(1, tz_len(*d.tz));
                          if (d.tz->offset_seconds) w.varint_field(1, wire::int32_as_varint(d.tz->offset_seconds));
                          if (d.tz->name) w.len_field(2, *d.tz->name);
                        }},
             c.payload);
}

// Packed ids share one key and length, with no key per element. Ids 1 and 300 take 1 + 2 = 3
// bytes, and an id of 0 still takes one byte, so no element is lost.
std::size_t packed_len(const std::vector<std::uint32_t>& ids) {
  std::size_t n = 0;
  for (auto id : ids) n += wire::varint_len(id);
  return n;
}

// Body length of the kind's message.
std::size_t kind_body_len(const ChildEvent& e) {
  // Each case must agree with its counterpart in `put_kind_body`, and all must return
  // `std::size_t`, because `std::visit` requires a single result type.
  return std::visit(
      overloaded{
          [](const std::monostate&) -> std::size_t { return 0; },
          [](const PrintEvent& p) {
            return (p.stream ? varint_field_len(1, wire::int32_as_varint(p.stream)) : 0) + str_len(2, p.text);
          },
          [](const ExternalCallEvent& x) {
            std::size_t n = str_len(1, x.function_name);
            // One field per argument, in order and without skipping, so that positions survive on
            // the wire.
            for (const auto& a : x.args) n += len_field_len(2, value_encoded_len(a));
            for (const auto& kw : x.kwargs) n += len_field_len(3, pair_len(kw));
            return n + u64_len(4, x.call_id) + (x.method_call ? 2 : 0);
          },
          [](const OsCallEvent& c) {
            std::size_t n = u64_len(1, c.call_id);
            // The arm's enum value is used directly as its field number. With `None` only the call
            // id is sent.
            if (c.arm != OsCallArm::None) n += len_field_len(static_cast<std::uint32_t>(c.arm), os_payload_len(c));
            return n;
          },
          [](const NameLookupEvent& l) { return str_len(1, l.name); },
          [](const ResolveFuturesEvent& r) -> std::size_t {
            return r.pending_call_ids.empty() ? 0 : len_field_len(1, packed_len(r.pending_call_ids));
          },
          [](const CompleteEvent& c) { return value_field_len(1, c.value); },
          [](const ErrorEvent& e) -> std::size_t {
            return (e.exception ? len_field_len(1, raised_exception_len(*e.exception)) : 0) +
                   (e.compile_failure ? 2 : 0);
          },
          [](const TypingErrorEvent& t) { return str_len(1, t.diagnostics); },
          [](const DumpResultEvent& d) { return str_len(1, d.state); },
          [](const AckEvent&) -> std::size_t { return 0; },
          [](const FatalErrorEvent& f) { return str_len(1, f.message); },
          [](const ShutdownDumpEvent& d) -> std::size_t { return d.dump ? len_field_len(1, d.dump->size()) : 0; }},
      e.kind);
}

// Writes only the fields inside the kind's message; `encode_child_event` has already written the
// key and length around them.
void put_kind_body(Writer& w, const ChildEvent& e) {
  std::visit(overloaded{[](const std::monostate&) {},
                        [&](const PrintEvent& p) {
                          if (p.stream) w.varint_field(1, wire::int32_as_varint(p.stream));
                          put_str(w, 2, p.text);
                        },
                        [&](const ExternalCallEvent& x) {
                          put_str(w, 1, x.function_name);
                          for (const auto& a : x.args) {
                            w.len_prefix(2, value_encoded_len(a));
                            encode_value(a, w);
                          }
                          for (const auto& kw : x.kwargs) {
                            // Each pair is a nested message with the key in field 1 and the value
                            // in field 2, both always written. `pair_len` has to cover both,
                            // including their own prefixes.
                            w.len_prefix(3, pair_len(kw));
                            w.len_prefix(1, value_encoded_len(kw.first));
                            encode_value(kw.first, w);
                            w.len_prefix(2, value_encoded_len(kw.second));
                            encode_value(kw.second, w);
                          }
                          put_u64(w, 4, x.call_id);
                          if (x.method_call) w.varint_field(5, 1);
                        },
                        [&](const OsCallEvent& c) {
                          put_u64(w, 1, c.call_id);
                          if (c.arm == OsCallArm::None) return;
                          w.len_prefix(static_cast<std::uint32_t>(c.arm), os_payload_len(c));
                          put_os_payload(w, c);
                        },
                        [&](const NameLookupEvent& l) { put_str(w, 1, l.name); },
                        [&](const ResolveFuturesEvent& r) {
                          if (r.pending_call_ids.empty()) return;
                          w.len_prefix(1, packed_len(r.pending_call_ids));
                          for (auto id : r.pending_call_ids) w.varint(id);
                        },
                        [&](const CompleteEvent& c) { put_value_field(w, 1, c.value); },
                        [&](const ErrorEvent& e) {
                          // `e` here is the `ErrorEvent`, hiding the outer `ChildEvent`.
                          if (e.exception) {
                            w.len_prefix(1, raised_exception_len(*e.exception));
                            encode_raised_exception(*e.exception, w);
                          }
                          if (e.compile_failure) w.varint_field(2, 1);
                        },
                        [&](const TypingErrorEvent& t) { put_str(w, 1, t.diagnostics); },
                        [&](const DumpResultEvent& d) { put_str(w, 1, d.state); },
                        [](const AckEvent&) {},
                        [&](const FatalErrorEvent& f) { put_str(w, 1, f.message); },
                        [&](const ShutdownDumpEvent& d) {
                          // A dump that is set but empty is still sent, unlike the empty `state`
                          // of a `DumpResultEvent`, which is dropped.
                          if (d.dump) w.len_field(1, *d.dump);
                        }},
             e.kind);
}

}  // namespace

// An acknowledgement with 300 execution micros takes 6 bytes: a key and a zero length for the
// kind, then a two-byte key (field numbers from 16 up need two) and a two-byte value.
std::size_t child_event_encoded_len(const ChildEvent& e) {
  std::size_t n = e.kind_field() ? len_field_len(e.kind_field(), kind_body_len(e)) : 0;
  n += u64_len(20, e.total_execution_micros);
  if (e.max_duration_micros) n += varint_field_len(21, *e.max_duration_micros);
  if (e.restored_script_name) n += len_field_len(22, e.restored_script_name->size());
  return n;
}

// The kind's key is written even when its body is empty, since that key alone tells the reader
// which event this is. The number comes from the variant index, so reordering `ChildEventKind`
// changes the wire format.
void encode_child_event(const ChildEvent& e, Writer& w) {
  if (e.kind_field()) {
    w.len_prefix(e.kind_field(), kind_body_len(e));
    put_kind_body(w, e);
  }
  put_u64(w, 20, e.total_execution_micros);
  if (e.max_duration_micros) w.varint_field(21, *e.max_duration_micros);
  if (e.restored_script_name) w.len_field(22, *e.restored_script_name);
}

}  // namespace obrix
