/*
 * Classifies and decodes embedded value messages without interpreting the value inside. Each body
 * passes through one scan that walks its top-level fields and tells whether an arm is there; the
 * raw bytes are then kept in the slot. Single values and pairs build on the same slot decoder and
 * add their own checks for required parts.
 */
#include "obrix-proto/src/value_slot.hpp"

namespace obrix {

using wire::DecodeError;
using wire::DecodeResult;
using wire::FieldKey;
using wire::Reader;

namespace {
// Walks the top-level fields of an `ObrixObject` body; true when one of the
// arms 1 to 29 is present.
DecodeResult<bool> scan_value_body(Reader r) {
  // An empty body leaves this false. The scan continues after a match, so broken structure later
  // in the body still fails.
  bool kind = false;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field >= 1 && k.field <= 29) kind = true;
    OBRIX_TRY(r.skip(k));
  }
  return kind;
}
}  // namespace

ValueSlot ValueSlot::from_body(std::string body) {
  ValueSlot s;
  // The scan views `body`, so it must finish before the move below. A scan error counts as no kind
  // here.
  auto kind = scan_value_body(Reader(body));
  s.state = (kind.ok() && *kind) ? State::Value : State::NoKind;
  s.body = std::move(body);
  return s;
}

DecodeResult<void> decode_value(FieldKey k, ValueSlot& slot, Reader& r) {
  // `sub` is copied into the scan, so its own cursor stays at the start and `view()` below yields
  // the whole body.
  Reader sub = OBRIX_TRY(r.message_field(k));
  bool kind = OBRIX_TRY(scan_value_body(sub));
  // State only moves upward: a later occurrence without an arm leaves `Value` in place.
  if (slot.state == ValueSlot::State::Absent) slot.state = ValueSlot::State::NoKind;
  if (kind) slot.state = ValueSlot::State::Value;
  // Two occurrences of a message field merge like their concatenation.
  slot.body.append(sub.view());
  return {};
}

DecodeResult<ValueSlot> decode_value_item(FieldKey k, Reader& r) {
  ValueSlot s;
  OBRIX_TRY(decode_value(k, s, r));
  if (!s.has_kind()) return unexpected(DecodeError("missing required field ObrixObject.kind"));
  return s;
}

DecodeResult<ValuePair> decode_pair(FieldKey k, Reader& r) {
  Reader sub = OBRIX_TRY(r.message_field(k));
  ValuePair p;
  while (!sub.at_end()) {
    FieldKey f = OBRIX_TRY(sub.key());
    switch (f.field) {
      case 1: OBRIX_WIRE_TRY_AT(decode_value(f, p.key, sub), "Pair.key"); break;
      case 2: OBRIX_WIRE_TRY_AT(decode_value(f, p.value, sub), "Pair.value"); break;
      default: OBRIX_TRY(sub.skip(f));
    }
  }
  // Checked after the loop because the halves may come in either order.
  if (!p.key.present()) return unexpected(DecodeError("missing required field Pair.key"));
  if (!p.value.present()) return unexpected(DecodeError("missing required field Pair.value"));
  if (!p.key.has_kind() || !p.value.has_kind())
    return unexpected(DecodeError("missing required field ObrixObject.kind"));
  return p;
}

}  // namespace obrix
