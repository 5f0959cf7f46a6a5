/*
 * Converts worker requests to and from protobuf bytes. Encoding runs in two passes: length
 * functions measure the chosen arm from the inside out, then the encode functions write the same
 * fields in the same order, each nested message behind its measured length. Each length function
 * and its encoder therefore have to apply the same presence tests. Decoding walks the keys of a
 * message and merges fields into an existing struct, so a repeated scalar takes the last value, a
 * repeated submessage is merged, and unknown fields are skipped.
 */
#include "obrix-proto/src/requests.hpp"

#include "obrix-proto/src/message_helpers.hpp"
#include "obrix-types/src/overloaded.hpp"

namespace obrix {

using wire::len_field_len;
using wire::varint_field_len;
using wire::Writer;

namespace {

// The four limits are tested for presence, not for zero: a limit explicitly set to 0 still takes
// bytes and stays distinct from an unset one.
std::size_t limits_len(const ConfigureLimits& l) {
  std::size_t n = 0;
  if (l.duration_micros) n += varint_field_len(1, *l.duration_micros);
  if (l.memory_bytes) n += varint_field_len(2, *l.memory_bytes);
  if (l.field3) n += varint_field_len(3, *l.field3);
  if (l.recursion_depth) n += varint_field_len(4, *l.recursion_depth);
  return n;
}

std::size_t configure_len(const Configure& c) {
  std::size_t n = 0;
  if (!c.script_name.empty()) n += len_field_len(1, c.script_name.size());
  // An engaged `limits` with no members set still costs two bytes, a key and a zero length, so the
  // reader sees that the message was there.
  if (c.limits) n += len_field_len(2, limits_len(*c.limits));
  // One key byte plus one byte for the value 1; false is expressed by leaving the field out.
  if (c.field3) n += 2;
  // `field4` is optional, so an empty string is written when present, unlike `script_name`, where
  // empty means omitted.
  if (c.field4) n += len_field_len(4, c.field4->size());
  if (!c.interpreter_version.empty()) n += len_field_len(5, c.interpreter_version.size());
  if (c.field6) n += varint_field_len(6, *c.field6);
  if (c.field7) n += varint_field_len(7, wire::int32_as_varint(c.field7));
  if (c.field8) n += 2;
  if (c.field9) n += varint_field_len(9, c.field9);
  return n;
}
void encode_configure(const Configure& c, Writer& w) {
  if (!c.script_name.empty()) w.len_field(1, c.script_name);
  if (c.limits) {
    const auto& l = *c.limits;
    // The prefix has to come before the members, which is why the length is computed before
    // anything nested is written.
    w.len_prefix(2, limits_len(l));
    if (l.duration_micros) w.varint_field(1, *l.duration_micros);
    if (l.memory_bytes) w.varint_field(2, *l.memory_bytes);
    if (l.field3) w.varint_field(3, *l.field3);
    if (l.recursion_depth) w.varint_field(4, *l.recursion_depth);
  }
  if (c.field3) w.varint_field(3, 1);
  if (c.field4) w.len_field(4, *c.field4);
  if (!c.interpreter_version.empty()) w.len_field(5, c.interpreter_version);
  if (c.field6) w.varint_field(6, *c.field6);
  if (c.field7) w.varint_field(7, wire::int32_as_varint(c.field7));
  if (c.field8) w.varint_field(8, 1);
  if (c.field9) w.varint_field(9, c.field9);
}

// With a 3-byte `code` and `field3` set this gives 1 + 1 + 3 for the string and 2 for the flag, 7
// in all. The request around it adds a key and a length byte, making 9.
std::size_t start_run_len(const StartRun& s) {
  return (s.code.empty() ? 0 : len_field_len(1, s.code.size())) + (s.field3 ? 2 : 0);
}
void encode_start_run(const StartRun& s, Writer& w) {
  if (!s.code.empty()) w.len_field(1, s.code);
  if (s.field3) w.varint_field(3, 1);
}

// Measures the inside of the outcome message; the caller adds the outer key and length. An unset
// arm measures 0, yet an engaged outcome holding it is still written as an empty message.
std::size_t outcome_len(const CallOutcome& o) {
  return std::visit(overloaded{[](const std::monostate&) -> std::size_t { return 0; },
                               [](const ValueSlot& v) { return len_field_len(1, value_encoded_len(v)); },
                               [](const RaisedException& e) { return len_field_len(2, raised_exception_len(e)); }},
                    o.arm);
}
void encode_outcome(const CallOutcome& o, Writer& w) {
  std::visit(overloaded{[](const std::monostate&) {},
                        [&](const ValueSlot& v) {
                          // The prefix covers the value message, and `encode_value` then writes
                          // just that message's content.
                          w.len_prefix(1, value_encoded_len(v));
                          encode_value(v, w);
                        },
                        [&](const RaisedException& e) {
                          w.len_prefix(2, raised_exception_len(e));
                          encode_raised_exception(e, w);
                        }},
             o.arm);
}

std::size_t os_call_result_len(const OsCallResult& r) {
  return (r.call_id ? varint_field_len(1, r.call_id) : 0) +
         (r.outcome ? len_field_len(2, outcome_len(*r.outcome)) : 0);
}
void encode_os_call_result(const OsCallResult& r, Writer& w) {
  // A `call_id` of 0 is left out, and the decoder's struct starts at 0, so the number survives the
  // round trip.
  if (r.call_id) w.varint_field(1, r.call_id);
  if (r.outcome) {
    w.len_prefix(2, outcome_len(*r.outcome));
    encode_outcome(*r.outcome, w);
  }
}

std::size_t name_lookup_len(const NameLookupResult& r) {
  return std::visit(overloaded{[](const std::monostate&) -> std::size_t { return 0; },
                               [](const ValueSlot& v) { return len_field_len(1, value_encoded_len(v)); },
                               [](const NameLookupUndefined&) { return len_field_len(2, 0); }},
                    r.arm);
}
void encode_name_lookup(const NameLookupResult& r, Writer& w) {
  std::visit(overloaded{[](const std::monostate&) {},
                        [&](const ValueSlot& v) {
                          w.len_prefix(1, value_encoded_len(v));
                          encode_value(v, w);
                        },
                        [&](const NameLookupUndefined&) { w.len_prefix(2, 0); }},
             r.arm);
}

// Body length of the chosen arm's message.
std::size_t arm_body_len(const WorkerRequest& r) {
  return std::visit(overloaded{[](const std::monostate&) -> std::size_t { return 0; },
                               [](const Configure& c) { return configure_len(c); },
                               [](const StartRun& s) { return start_run_len(s); },
                               [](const OsCallResult& o) { return os_call_result_len(o); },
                               [](const NameLookupResult& n) { return name_lookup_len(n); },
                               [](const ResetRequest&) -> std::size_t { return 0; }},
                    r.request);
}

}  // namespace

std::uint32_t request_arm_field(const WorkerRequest& r) noexcept {
  // Indexed by position in the variant, so the order here has to follow the order of its
  // alternatives: `StartRun` is alternative 2 and maps to field 3. A new alternative needs an
  // entry at the matching place.
  static constexpr std::uint32_t kFields[] = {0, 1, 3, 4, 5, 9};
  return kFields[r.request.index()];
}

// Returns 64 bits so that a caller can compare the size with the frame limit before narrowing it
// to the 32-bit `body_len`.
std::uint64_t request_encoded_len(const WorkerRequest& r) {
  std::uint32_t field = request_arm_field(r);
  if (field == 0) return 0;
  return len_field_len(field, arm_body_len(r));
}

void encode_request(const WorkerRequest& r, Writer& w) {
  std::uint32_t field = request_arm_field(r);
  if (field == 0) return;
  // For a reset this prefix is the entire encoding: key 9 * 8 + 2 = 74, then length 0, two bytes
  // in total.
  w.len_prefix(field, arm_body_len(r));
  std::visit(overloaded{[](const std::monostate&) {}, [&](const Configure& c) { encode_configure(c, w); },
                        [&](const StartRun& s) { encode_start_run(s, w); },
                        [&](const OsCallResult& o) { encode_os_call_result(o, w); },
                        [&](const NameLookupResult& n) { encode_name_lookup(n, w); },
                        [](const ResetRequest&) {}},
             r.request);
}

}  // namespace obrix

// ------------------------------------------------------------ decoding

namespace obrix {

using wire::DecodeError;
using wire::DecodeResult;
using wire::FieldKey;
using wire::Reader;

namespace {

DecodeResult<void> merge_limits(Reader r, ConfigureLimits& l) {
  static const char* const kPaths[] = {"", "ConfigureLimits.duration_micros", "ConfigureLimits.memory_bytes",
                                       "ConfigureLimits.field3", "ConfigureLimits.recursion_depth"};
  // The field number is the index into both tables. Entry 0 is a null filler that the range test
  // below keeps from being dereferenced.
  std::optional<std::uint64_t>* slots[] = {nullptr, &l.duration_micros, &l.memory_bytes, &l.field3,
                                           &l.recursion_depth};
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field >= 1 && k.field <= 4) *slots[k.field] = OBRIX_WIRE_TRY_AT(r.varint_field(k), kPaths[k.field]);
    else OBRIX_TRY(r.skip(k));
  }
  return {};
}

// Writes into `c` as it goes, so after an error the struct may be partly filled and the caller has
// to drop it.
DecodeResult<void> merge_configure(Reader r, Configure& c) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: c.script_name = OBRIX_WIRE_TRY_AT(r.string_field(k), "Configure.script_name"); break;
      case 2: {
        Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "Configure.limits");
        // An existing `limits` is kept, so two occurrences combine: one carrying `memory_bytes`
        // and a later one carrying `recursion_depth` leave both set.
        if (!c.limits) c.limits.emplace();
        OBRIX_WIRE_TRY_AT(merge_limits(sub, *c.limits), "Configure.limits");
        break;
      }
      case 3: c.field3 = OBRIX_WIRE_TRY_AT(r.bool_field(k), "Configure.field3"); break;
      // The explicit string makes a copy that outlives the frame body and engages the optional
      // even for empty text.
      case 4: c.field4 = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "Configure.field4")); break;
      case 5: c.interpreter_version = OBRIX_WIRE_TRY_AT(r.string_field(k), "Configure.interpreter_version"); break;
      case 6: c.field6 = OBRIX_WIRE_TRY_AT(r.uint32_field(k), "Configure.field6"); break;
      case 7: c.field7 = OBRIX_WIRE_TRY_AT(r.int32_field(k), "Configure.field7"); break;
      case 8: c.field8 = OBRIX_WIRE_TRY_AT(r.bool_field(k), "Configure.field8"); break;
      case 9: c.field9 = OBRIX_WIRE_TRY_AT(r.uint32_field(k), "Configure.field9"); break;
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_start_run(Reader r, StartRun& s) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) s.code = OBRIX_WIRE_TRY_AT(r.string_field(k), "StartRun.code");
    else if (k.field == 3) s.field3 = OBRIX_WIRE_TRY_AT(r.bool_field(k), "StartRun.field3");
    else OBRIX_TRY(r.skip(k));
  }
  return {};
}

DecodeResult<void> merge_outcome(Reader r, CallOutcome& o) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) {
      // Selecting the arm first discards an exception read earlier in the same message. If the
      // value arm is already current, its slot is kept and decoded into again.
      auto& slot = arm<1>(o.arm);
      OBRIX_WIRE_TRY_AT(decode_value(k, slot, r), "CallOutcome.value");
    } else if (k.field == 2) {
      // The exception merge expects a reader over the submessage, so it is opened here;
      // `decode_value` opens its own from the key and the parent reader.
      Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "CallOutcome.exception");
      OBRIX_WIRE_TRY_AT(merge_raised_exception(sub, arm<2>(o.arm)), "CallOutcome.exception");
    } else {
      OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_os_call_result(Reader r, OsCallResult& o) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) {
      o.call_id = OBRIX_WIRE_TRY_AT(r.uint32_field(k), "OsCallResult.call_id");
    } else if (k.field == 2) {
      Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "OsCallResult.outcome");
      // A second outcome field continues in the same object, and `arm` decides there whether the
      // earlier alternative survives.
      if (!o.outcome) o.outcome.emplace();
      OBRIX_WIRE_TRY_AT(merge_outcome(sub, *o.outcome), "OsCallResult.outcome");
    } else {
      OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

DecodeResult<void> merge_name_lookup(Reader r, NameLookupResult& n) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) {
      OBRIX_WIRE_TRY_AT(decode_value(k, arm<1>(n.arm), r), "NameLookupResult.value");
    } else if (k.field == 2) {
      OBRIX_WIRE_TRY_AT(r.message_field(k), "NameLookupResult.undefined");
      // Called for its effect alone: it makes "undefined" the current alternative and drops any
      // value read before.
      arm<2>(n.arm);
    } else {
      OBRIX_TRY(r.skip(k));
    }
  }
  return {};
}

}  // namespace

// An empty body, or one holding just unknown fields, succeeds with the unset alternative, so
// callers have to check for it. When several arms appear the last one wins; the same arm appearing
// twice in a row is merged.
DecodeResult<WorkerRequest> decode_worker_request(std::string_view body) {
  Reader r(body);
  WorkerRequest req;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1:
      case 3:
      case 4:
      case 5:
      case 9: {
        Reader sub = OBRIX_WIRE_TRY_AT(r.message_field(k), "WorkerRequest.request");
        // Starts out as success, which is the result for a reset: its arm is selected and its
        // content is not examined.
        DecodeResult<void> res;
        if (k.field == 1) res = merge_configure(sub, arm<1>(req.request));
        else if (k.field == 3) res = merge_start_run(sub, arm<2>(req.request));
        else if (k.field == 4) res = merge_os_call_result(sub, arm<3>(req.request));
        else if (k.field == 5) res = merge_name_lookup(sub, arm<4>(req.request));
        else arm<5>(req.request);
        // The merge result sits in a variable shared by the branches, so the path is added to its
        // error by hand here.
        if (!res) return unexpected(std::move(res).error().at("WorkerRequest.request"));
        break;
      }
      default: OBRIX_TRY(r.skip(k));
    }
  }
  return req;
}

}  // namespace obrix
