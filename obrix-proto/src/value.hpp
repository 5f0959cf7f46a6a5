#pragma once
// The `ObrixObject` message: how a public value crosses the worker pipes.
// Encoding writes straight into a buffer of exactly `value_encoded_len`
// bytes; decoding checks every value and charges it to the thread's decode
// budget.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "obrix-proto/src/wire/codec.hpp"
#include "obrix-types/src/object.hpp"

namespace obrix {

// Bytes charged for one value node: the node and the text it owns, not its
// children. Sums of it bound results and decoded frames.
std::uint64_t value_cost(const ObrixObject& v) noexcept;

// Nesting of values a message may carry: the root value is level 1, each
// item, pair half, namedtuple value or dataclass attribute one level below
// its container. A value's own helper messages (its item list, pairs,
// attribute list) take no level of their own, so any mix of containers
// reaches the same depth. Deeper values fail to decode; the worker cuts
// what it sends one level above this.
inline constexpr std::size_t kMaxWireValueDepth = 256;

// What the value decoder may still charge on this thread. The frame reader
// sets it before decoding each frame.
inline constexpr std::uint64_t kFrameDecodeBudget = 1'073'741'824;
void set_decode_budget(std::uint64_t bytes) noexcept;
std::uint64_t decode_budget() noexcept;

// Exact inverses of the name tables.
std::optional<ExcType> parse_exception_type_name(std::string_view name) noexcept;
std::optional<ObrixType> parse_type_name(std::string_view name);
std::optional<BuiltinFunction> parse_builtin_function_name(std::string_view name) noexcept;

// Length of the value's `ObrixObject` message body (its one `kind` arm).
std::size_t value_encoded_len(const ObrixObject& v);
// Writes that body; the caller has written the embedding key and length.
void encode_value(const ObrixObject& v, wire::Writer& w);

// A value field: absent, present without an arm, or a value.
struct ValueSlot {
  enum class State : std::uint8_t { Absent, NoKind, Value };
  State state = State::Absent;
  ObrixObject value;

  ValueSlot() = default;
  explicit ValueSlot(ObrixObject v) : state(State::Value), value(std::move(v)) {}
  static ValueSlot no_kind() {
    ValueSlot s;
    s.state = State::NoKind;
    return s;
  }
  bool present() const noexcept { return state != State::Absent; }
  bool has_kind() const noexcept { return state == State::Value; }
};

// A slot's message body length: 0 without a value.
inline std::size_t value_encoded_len(const ValueSlot& s) { return s.has_kind() ? value_encoded_len(s.value) : 0; }
inline void encode_value(const ValueSlot& s, wire::Writer& w) {
  if (s.has_kind()) encode_value(s.value, w);
}

// Decodes one occurrence of a value field into `slot` (present from now
// on; the last arm wins).
wire::DecodeResult<void> decode_value(wire::FieldKey k, ValueSlot& slot, wire::Reader& r);
// One value that must carry an arm (repeated value fields).
wire::DecodeResult<ObrixObject> decode_value_item(wire::FieldKey k, wire::Reader& r);
// One `Pair` message: both halves present and with an arm.
wire::DecodeResult<std::pair<ObrixObject, ObrixObject>> decode_pair(wire::FieldKey k, wire::Reader& r);

}  // namespace obrix
