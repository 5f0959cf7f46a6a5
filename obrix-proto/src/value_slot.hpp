#pragma once
// A value field of the worker protocol (an embedded `ObrixObject` message).
//
// The slot keeps the three states the protocol distinguishes: absent (the
// field never appeared), present without a kind (the message carried no
// arm), or a value. The value travels as the encoded body of its message;
// the public value model converts it at the edges of the run.
#include <cstdint>
#include <string>

#include "obrix-proto/src/wire/codec.hpp"

namespace obrix {

struct ValueSlot {
  enum class State : std::uint8_t { Absent, NoKind, Value };
  State state = State::Absent;
  std::string body;  // the `ObrixObject` message body, when present

  static ValueSlot from_body(std::string body);  // classifies the body
  bool present() const noexcept { return state != State::Absent; }
  bool has_kind() const noexcept { return state == State::Value; }
};

// Decodes one occurrence of a value field into `slot`. A repeated
// occurrence merges as protocol buffers merge embedded messages, so the
// last arm wins. Checks the wire type, the nesting allowance and the
// message's field structure.
wire::DecodeResult<void> decode_value(wire::FieldKey k, ValueSlot& slot, wire::Reader& r);
// One value that must carry a kind ("missing required field ObrixObject.kind").
wire::DecodeResult<ValueSlot> decode_value_item(wire::FieldKey k, wire::Reader& r);

struct ValuePair {
  ValueSlot key;
  ValueSlot value;
};
// One `Pair` message: both halves required and with a kind.
wire::DecodeResult<ValuePair> decode_pair(wire::FieldKey k, wire::Reader& r);

// Exact length of the slot's message body (0 for a slot without a kind).
inline std::size_t value_encoded_len(const ValueSlot& v) noexcept { return v.body.size(); }
inline void encode_value(const ValueSlot& v, wire::Writer& w) { w.raw(v.body); }

}  // namespace obrix
