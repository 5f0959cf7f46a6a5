/*
 * Converts interpreter values to and from their protobuf form and limits what decoding may
 * consume. Encoding first measures a value through `arm_of`, then writes exactly that many bytes,
 * recursing into containers, so the measuring and writing switches have to stay in step. Decoding
 * enters through `decode_value`, which picks an arm by field number, builds the value and charges
 * its cost, while item and pair readers lead back to it for nested values. Two thread-local
 * counters span that recursion: a byte budget that just runs down and a depth that rises and
 * falls. The budget has to be set before each frame.
 */
#include "obrix-proto/src/value.hpp"

#include <fmt/format.h>

#include <cstring>

#include "obrix-proto/src/message_helpers.hpp"

namespace obrix {

using wire::DecodeError;
using wire::DecodeResult;
using wire::FieldKey;
using wire::len_field_len;
using wire::Reader;
using wire::varint_field_len;
using wire::WireType;
using wire::Writer;

// ------------------------------------------------------------------ costs

namespace {
// The flat charge for a value of whatever kind, so that even empty values use up budget.
constexpr std::uint64_t kNodeCost = 88;
// Saturates instead of wrapping: adding 5 to UINT64_MAX - 1 gives UINT64_MAX. A wrapped sum would
// look cheap and slip under the budget.
std::uint64_t sat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Charges 24 per name on top of its bytes, so many empty names still count. The names "x" and "yy"
// cost 25 + 26 = 51.
std::uint64_t names_cost(const std::vector<std::string>& names) {
  std::uint64_t c = 0;
  for (const auto& n : names) c = sat(c, sat(24, n.size()));
  return c;
}
}  // namespace

// Counts the value itself and the text it holds, not its children. Those pass through
// `decode_value` and are charged there, so adding them here would count them twice. A list of
// three ints costs 88 for the list and 88 for each int, 352 in total.
std::uint64_t value_cost(const ObrixObject& v) noexcept {
  using K = ObrixObject::Kind;
  switch (v.kind()) {
    // Rounds the bits up to whole bytes: 9 bits take 2 bytes, for a cost of 90.
    case K::BigInt: return kNodeCost + (v.get<ObrixObject::BigInt>().bit_length() + 7) / 8;
    case K::String: return sat(kNodeCost, v.get<ObrixObject::String>().value.size());
    case K::Bytes: return sat(kNodeCost, v.get<ObrixObject::Bytes>().value.size());
    case K::Path: return sat(kNodeCost, v.get<ObrixObject::Path>().value.size());
    case K::Repr: return sat(kNodeCost, v.get<ObrixObject::Repr>().value.size());
    case K::NamedTuple: {
      const auto& n = v.get<ObrixObject::NamedTuple>();
      return sat(sat(kNodeCost, n.type_name.size()), names_cost(n.field_names));
    }
    case K::Dataclass: {
      const auto& d = v.get<ObrixObject::Dataclass>();
      return sat(sat(kNodeCost, d.name.size()), names_cost(d.field_names));
    }
    case K::Exception: {
      const auto& e = v.get<ObrixObject::Exception>();
      return sat(kNodeCost, e.arg ? e.arg->size() : 0);
    }
    case K::Type: {
      const auto& t = v.get<ObrixObject::Type>();
      // Only an instance type carries its own class name; the other type kinds cost the flat
      // amount.
      return t.kind() == ObrixTypeKind::Instance ? sat(kNodeCost, t.class_name().size()) : kNodeCost;
    }
    case K::FileHandle: return sat(kNodeCost, v.get<ObrixObject::FileHandle>().path.size());
    case K::Function: {
      const auto& f = v.get<ObrixObject::Function>();
      return sat(sat(kNodeCost, f.name.size()), f.docstring ? f.docstring->size() : 0);
    }
    case K::Cycle: return sat(kNodeCost, v.get<ObrixObject::Cycle>().placeholder.size());
    default: return kNodeCost;
  }
}

namespace {
// Each thread has its own remainder. `charge` lowers it and decoding never refills it, so without
// a call to `set_decode_budget` the next frame on this thread starts with what the last one left.
thread_local std::uint64_t t_decode_budget = kFrameDecodeBudget;
}
void set_decode_budget(std::uint64_t bytes) noexcept { t_decode_budget = bytes; }
std::uint64_t decode_budget() noexcept { return t_decode_budget; }

// ------------------------------------------------------------------ names

std::optional<ExcType> parse_exception_type_name(std::string_view name) noexcept {
  // Searches the naming function's own output, so names are not listed a second time. This relies
  // on the enumerators running from 0 to the count without gaps.
  for (int i = 0; i < kExcTypeCount; ++i) {
    auto t = static_cast<ExcType>(i);
    if (exc_type_name(t) == name) return t;
  }
  return std::nullopt;
}

std::optional<ObrixType> parse_type_name(std::string_view name) {
  for (int i = 0; i < kObrixTypeKindCount; ++i) {
    auto k = static_cast<ObrixTypeKind>(i);
    // These two kinds are not identified by a fixed type name: an instance travels in its own
    // field with its class name, and exceptions are looked up by their own names below.
    if (k == ObrixTypeKind::Instance || k == ObrixTypeKind::Exception) continue;
    ObrixType t(k);
    if (t.name() == name) return t;
  }
  // Tried last, so a plain type name would win over an exception of the same name.
  if (auto e = parse_exception_type_name(name)) return ObrixType::exception(*e);
  return std::nullopt;
}

std::optional<BuiltinFunction> parse_builtin_function_name(std::string_view name) noexcept {
  for (int i = 0; i < kBuiltinFunctionCount; ++i) {
    auto f = static_cast<BuiltinFunction>(i);
    if (builtin_function_name(f) == name) return f;
  }
  return std::nullopt;
}

// --------------------------------------------------------------- encoding

namespace {

using K = ObrixObject::Kind;

std::string big_magnitude(const ObrixBigInt& b) {
  std::string m = b.to_be_bytes();
  // Zero is sent as one zero byte. `arm_of` counts that byte too, and the two have to agree or the
  // length prefix would be wrong.
  if (m.empty()) m.push_back('\0');
  return m;
}

// Each item is a length-delimited field 1. Two bools measure 2 bytes each and take 4 with key and
// length, so the payload is 8 and the list arm is 10.
std::size_t items_payload(const std::vector<ObrixObject>& items) {
  std::size_t n = 0;
  for (const auto& i : items) n += len_field_len(1, value_encoded_len(i));
  return n;
}
// Has the nesting of `write_pairs`: every pair is a field 1 message that in turn holds key and
// value messages.
std::size_t pairs_payload(const std::vector<std::pair<ObrixObject, ObrixObject>>& pairs) {
  std::size_t n = 0;
  for (const auto& p : pairs) n += len_field_len(1, pair_len(p));
  return n;
}
// Presence decides here, not content: a present empty string costs two bytes, while `str_nonempty`
// counts nothing for an empty one.
std::size_t opt_str(std::uint32_t field, const std::optional<std::string>& s) {
  return s ? len_field_len(field, s->size()) : 0;
}
std::size_t str_nonempty(std::uint32_t field, const std::string& s) {
  return s.empty() ? 0 : len_field_len(field, s.size());
}
// Zero is omitted. The conversion has to be the one `write_int32` uses, since it determines how
// many bytes the varint takes.
std::size_t int32_nonzero(std::uint32_t field, std::int32_t v) {
  return v ? varint_field_len(field, wire::int32_as_varint(v)) : 0;
}
std::size_t u64_nonzero(std::uint32_t field, std::uint64_t v) { return v ? varint_field_len(field, v) : 0; }

// The arm's field number and, for length-delimited arms, its payload length.
struct Arm {
  std::uint32_t field;
  // Stays 0 for bool, int and float, which have no length prefix; `value_encoded_len` and
  // `encode_value` handle them before asking for an arm.
  std::size_t payload;
};

// Has to match the second switch of `encode_value` field by field. Sizes are computed afresh at
// each level and not cached, so a value must not change between being measured and being written.
Arm arm_of(const ObrixObject& v) {
  switch (v.kind()) {
    case K::Ellipsis: return {1, 0};
    case K::None: return {2, 0};
    case K::NotImplemented: return {29, 0};
    case K::Bool: return {3, 0};
    case K::Int: return {4, 0};
    case K::Float: return {6, 0};
    case K::BigInt: {
      const auto& b = v.get<ObrixObject::BigInt>();
      // 300 needs 9 bits and so 2 bytes. With key and length that makes 4, and -300 adds 2 for the
      // sign flag, giving 6.
      std::size_t mag = b.bit_length() == 0 ? 1 : (b.bit_length() + 7) / 8;
      return {5, (b.sign == BigIntSign::Minus ? 2 : 0) + len_field_len(2, mag)};
    }
    case K::String: return {7, v.get<ObrixObject::String>().value.size()};
    case K::Bytes: return {8, v.get<ObrixObject::Bytes>().value.size()};
    case K::List: return {9, items_payload(v.get<ObrixObject::List>().items)};
    case K::Tuple: return {10, items_payload(v.get<ObrixObject::Tuple>().items)};
    case K::NamedTuple: {
      const auto& n = v.get<ObrixObject::NamedTuple>();
      std::size_t p = str_nonempty(1, n.type_name);
      for (const auto& f : n.field_names) p += len_field_len(2, f.size());
      // Names and values are two separate runs of fields, paired by position alone, so the order
      // within each run has to be kept.
      for (const auto& x : n.values) p += len_field_len(3, value_encoded_len(x));
      return {11, p};
    }
    case K::Dict: return {12, pairs_payload(v.get<ObrixObject::Dict>().pairs)};
    case K::Set: return {13, items_payload(v.get<ObrixObject::Set>().items)};
    case K::FrozenSet: return {14, items_payload(v.get<ObrixObject::FrozenSet>().items)};
    case K::Date: {
      const auto& d = v.get<ObrixObject::Date>();
      return {15, int32_nonzero(1, d.year) + u64_nonzero(2, d.month) + u64_nonzero(3, d.day)};
    }
    case K::DateTime: {
      const auto& d = v.get<ObrixObject::DateTime>();
      std::size_t p = int32_nonzero(1, d.year) + u64_nonzero(2, d.month) + u64_nonzero(3, d.day) +
                      u64_nonzero(4, d.hour) + u64_nonzero(5, d.minute) + u64_nonzero(6, d.second) +
                      u64_nonzero(7, d.microsecond) + opt_str(9, d.timezone_name);
      // An offset of 0 is written, because a present zero offset and no offset at all are
      // different datetimes.
      if (d.offset_seconds) p += varint_field_len(8, wire::int32_as_varint(*d.offset_seconds));
      return {16, p};
    }
    case K::TimeDelta: {
      const auto& t = v.get<ObrixObject::TimeDelta>();
      return {17, int32_nonzero(1, t.days) + int32_nonzero(2, t.seconds) + int32_nonzero(3, t.microseconds)};
    }
    case K::TimeZone: {
      const auto& t = v.get<ObrixObject::TimeZone>();
      return {18, int32_nonzero(1, t.offset_seconds) + opt_str(2, t.name)};
    }
    case K::Exception: {
      const auto& e = v.get<ObrixObject::Exception>();
      // The type name is written unconditionally, since the decoder fails when it cannot resolve
      // one.
      return {19, len_field_len(1, exc_type_name(e.exc_type).size()) + opt_str(2, e.arg)};
    }
    case K::Type: {
      const auto& t = v.get<ObrixObject::Type>();
      // A class name gets field 28, apart from the fixed type names in field 20, so a user class
      // named like a built-in type is not mistaken for it.
      if (t.kind() == ObrixTypeKind::Instance) return {28, t.class_name().size()};
      return {20, t.name().size()};
    }
    case K::BuiltinFunction:
      return {21, builtin_function_name(v.get<ObrixObject::BuiltinFunction>().value).size()};
    case K::Path: return {22, v.get<ObrixObject::Path>().value.size()};
    case K::FileHandle: {
      const auto& f = v.get<ObrixObject::FileHandle>();
      // The mode goes out unconditionally because the decoder has to parse one, while a zero
      // position is dropped.
      return {23, str_nonempty(1, f.path) + len_field_len(2, f.mode.text().size()) + u64_nonzero(3, f.position)};
    }
    case K::Dataclass: {
      const auto& d = v.get<ObrixObject::Dataclass>();
      std::size_t p = str_nonempty(1, d.name) + u64_nonzero(2, d.type_id);
      for (const auto& f : d.field_names) p += len_field_len(3, f.size());
      // Counted even with no attributes, as two bytes, because the decoder rejects a dataclass
      // that lacks this field.
      p += len_field_len(4, pairs_payload(d.attrs));
      if (d.frozen) p += 2;
      return {24, p};
    }
    case K::Function: {
      const auto& f = v.get<ObrixObject::Function>();
      return {25, str_nonempty(1, f.name) + opt_str(2, f.docstring)};
    }
    case K::Repr: return {26, v.get<ObrixObject::Repr>().value.size()};
    case K::Cycle: {
      const auto& c = v.get<ObrixObject::Cycle>();
      return {27, u64_nonzero(1, c.heap_id) + str_nonempty(2, c.placeholder)};
    }
  }
  // The switch has no default, which lets a compiler warn when a new kind is not handled; a kind
  // that still gets here throws instead of producing a wrong length.
  throw InternalError("encode_value: unknown variant");
}

void write_items(const std::vector<ObrixObject>& items, Writer& w) {
  for (const auto& i : items) {
    w.len_prefix(1, value_encoded_len(i));
    encode_value(i, w);
  }
}
void write_pairs(const std::vector<std::pair<ObrixObject, ObrixObject>>& pairs, Writer& w) {
  for (const auto& p : pairs) {
    // The first prefix opens the pair and the next opens its key; both use field 1, but at
    // different levels.
    w.len_prefix(1, pair_len(p));
    w.len_prefix(1, value_encoded_len(p.first));
    encode_value(p.first, w);
    w.len_prefix(2, value_encoded_len(p.second));
    encode_value(p.second, w);
  }
}
// The zero test has to match `int32_nonzero`, or the bytes written would differ from the bytes
// announced.
void write_int32(Writer& w, std::uint32_t field, std::int32_t v) {
  if (v) w.varint_field(field, wire::int32_as_varint(v));
}
void write_u64(Writer& w, std::uint32_t field, std::uint64_t v) {
  if (v) w.varint_field(field, v);
}
void write_str(Writer& w, std::uint32_t field, const std::string& s) {
  if (!s.empty()) w.len_field(field, s);
}
void write_opt(Writer& w, std::uint32_t field, const std::optional<std::string>& s) {
  if (s) w.len_field(field, *s);
}

}  // namespace

// Gives the size of the value message's content, without the key and length that its parent puts
// around it.
std::size_t value_encoded_len(const ObrixObject& v) {
  switch (v.kind()) {
    case K::Bool: return 2;
    // One key byte plus the zigzag varint: -3 becomes 5 and takes 2 bytes in total, while 64
    // becomes 128, needs a second varint byte and takes 3.
    case K::Int: return 1 + wire::varint_len(wire::zigzag_encode(v.get<ObrixObject::Int>().value));
    case K::Float: return 9;
    default: {
      Arm a = arm_of(v);
      return len_field_len(a.field, a.payload);
    }
  }
}

// Writes the content only, so a caller embedding the value first writes a prefix with
// `value_encoded_len`. The scalars return early because their arms carry no length; the other
// kinds share the prefix below.
void encode_value(const ObrixObject& v, Writer& w) {
  switch (v.kind()) {
    // False is written as well: the key is what tells the reader that this is a bool, so omitting
    // it would leave a value without a kind.
    case K::Bool: w.varint_field(3, v.get<ObrixObject::Bool>().value ? 1 : 0); return;
    case K::Int: w.varint_field(4, wire::zigzag_encode(v.get<ObrixObject::Int>().value)); return;
    case K::Float: {
      std::uint64_t bits;
      double d = v.get<ObrixObject::Float>().value;
      // Copies the bit pattern, so negative zero and NaN payloads are not altered by a numeric
      // conversion.
      std::memcpy(&bits, &d, sizeof bits);
      w.key(6, WireType::Fixed64);
      w.fixed64(bits);
      return;
    }
    default: break;
  }
  Arm a = arm_of(v);
  // From here on the branches have to write exactly `a.payload` bytes, since the length is already
  // out.
  w.len_prefix(a.field, a.payload);
  switch (v.kind()) {
    case K::Ellipsis:
    case K::None:
    case K::NotImplemented: return;
    case K::BigInt: {
      const auto& b = v.get<ObrixObject::BigInt>();
      // Just negative numbers carry the flag; the decoder starts from non-negative.
      if (b.sign == BigIntSign::Minus) w.varint_field(1, 1);
      w.len_field(2, big_magnitude(b));
      return;
    }
    case K::String: w.raw(v.get<ObrixObject::String>().value); return;
    case K::Bytes: w.raw(v.get<ObrixObject::Bytes>().value); return;
    case K::Path: w.raw(v.get<ObrixObject::Path>().value); return;
    case K::Repr: w.raw(v.get<ObrixObject::Repr>().value); return;
    case K::List: write_items(v.get<ObrixObject::List>().items, w); return;
    case K::Tuple: write_items(v.get<ObrixObject::Tuple>().items, w); return;
    case K::Set: write_items(v.get<ObrixObject::Set>().items, w); return;
    case K::FrozenSet: write_items(v.get<ObrixObject::FrozenSet>().items, w); return;
    case K::NamedTuple: {
      const auto& n = v.get<ObrixObject::NamedTuple>();
      write_str(w, 1, n.type_name);
      for (const auto& f : n.field_names) w.len_field(2, f);
      for (const auto& x : n.values) {
        w.len_prefix(3, value_encoded_len(x));
        encode_value(x, w);
      }
      return;
    }
    case K::Dict: write_pairs(v.get<ObrixObject::Dict>().pairs, w); return;
    case K::Date: {
      const auto& d = v.get<ObrixObject::Date>();
      write_int32(w, 1, d.year);
      write_u64(w, 2, d.month);
      write_u64(w, 3, d.day);
      return;
    }
    case K::DateTime: {
      const auto& d = v.get<ObrixObject::DateTime>();
      write_int32(w, 1, d.year);
      write_u64(w, 2, d.month);
      write_u64(w, 3, d.day);
      write_u64(w, 4, d.hour);
      write_u64(w, 5, d.minute);
      write_u64(w, 6, d.second);
      write_u64(w, 7, d.microsecond);
      // Tested for presence, as in `arm_of`, so that a zero offset is not lost.
      if (d.offset_seconds) w.varint_field(8, wire::int32_as_varint(*d.offset_seconds));
      write_opt(w, 9, d.timezone_name);
      return;
    }
    case K::TimeDelta: {
      const auto& t = v.get<ObrixObject::TimeDelta>();
      write_int32(w, 1, t.days);
      write_int32(w, 2, t.seconds);
      write_int32(w, 3, t.microseconds);
      return;
    }
    case K::TimeZone: {
      const auto& t = v.get<ObrixObject::TimeZone>();
      write_int32(w, 1, t.offset_seconds);
      write_opt(w, 2, t.name);
      return;
    }
    case K::Exception: {
      const auto& e = v.get<ObrixObject::Exception>();
      w.len_field(1, exc_type_name(e.exc_type));
      write_opt(w, 2, e.arg);
      return;
    }
    case K::Type: {
      const auto& t = v.get<ObrixObject::Type>();
      // The same test that chose field 28 or 20 in `arm_of` chooses the text here. The explicit
      // view gives both branches a common type.
      w.raw(t.kind() == ObrixTypeKind::Instance ? std::string_view(t.class_name()) : t.name());
      return;
    }
    case K::BuiltinFunction: w.raw(builtin_function_name(v.get<ObrixObject::BuiltinFunction>().value)); return;
    case K::FileHandle: {
      const auto& f = v.get<ObrixObject::FileHandle>();
      write_str(w, 1, f.path);
      w.len_field(2, f.mode.text());
      write_u64(w, 3, f.position);
      return;
    }
    case K::Dataclass: {
      const auto& d = v.get<ObrixObject::Dataclass>();
      write_str(w, 1, d.name);
      write_u64(w, 2, d.type_id);
      for (const auto& f : d.field_names) w.len_field(3, f);
      // The pairs sit in a wrapper message of their own, so their repeated field 1 does not clash
      // with the dataclass name, which is field 1 too.
      w.len_prefix(4, pairs_payload(d.attrs));
      write_pairs(d.attrs, w);
      if (d.frozen) w.varint_field(5, 1);
      return;
    }
    case K::Function: {
      const auto& f = v.get<ObrixObject::Function>();
      write_str(w, 1, f.name);
      write_opt(w, 2, f.docstring);
      return;
    }
    case K::Cycle: {
      const auto& c = v.get<ObrixObject::Cycle>();
      write_u64(w, 1, c.heap_id);
      write_str(w, 2, c.placeholder);
      return;
    }
    // Bool, int and float have returned above, so they do not get this far.
    default: return;
  }
}

// --------------------------------------------------------------- decoding

namespace {

DecodeError invalid_value(const char* path, std::string message) {
  return DecodeError(fmt::format("invalid value for {}: {}", path, message));
}

// Comparing before subtracting keeps the unsigned budget from wrapping round to a huge allowance.
// A refused charge leaves the budget as it was.
DecodeResult<void> charge(const ObrixObject& v) {
  std::uint64_t c = value_cost(v);
  if (c > t_decode_budget) return unexpected(DecodeError("frame exceeds decode memory budget"));
  t_decode_budget -= c;
  return {};
}

// The date rule shared by Date and DateTime.
DecodeResult<void> check_date(std::int32_t year, std::uint32_t month, std::uint32_t day, const char* year_path,
                              const char* month_path, const char* day_path) {
  // Callers start from 0, so a date whose year, month or day was absent on the wire fails these
  // range checks instead of becoming a made-up date.
  if (year < 1 || year > 9999) return unexpected(invalid_value(year_path, fmt::format("{} is outside the range 1..=9999", year)));
  if (month < 1 || month > 12)
    return unexpected(invalid_value(month_path, fmt::format("{} is outside the range {}..={}", month, 1, 12)));
  std::uint32_t days = 31;
  if (month == 4 || month == 6 || month == 9 || month == 11) days = 30;
  if (month == 2) {
    // Century years are leap years only when divisible by 400: February has 28 days in 1900 and 29
    // in 2000.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    days = leap ? 29 : 28;
  }
  if (day < 1 || day > days)
    return unexpected(invalid_value(day_path, fmt::format("{} is outside the range {}..={}", day, 1, days)));
  return {};
}

// Appends in wire order and does not look for equal items, for sets as well. The first bad item
// ends the decode with its error.
DecodeResult<void> decode_items(Reader r, std::vector<ObrixObject>& items) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) items.push_back(OBRIX_TRY(decode_value_item(k, r)));
    else OBRIX_TRY(r.skip(k));
  }
  return {};
}

DecodeResult<void> decode_pairs(Reader r, std::vector<std::pair<ObrixObject, ObrixObject>>& pairs) {
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) pairs.push_back(OBRIX_TRY(decode_pair(k, r)));
    else OBRIX_TRY(r.skip(k));
  }
  return {};
}

DecodeResult<ObrixObject> decode_big_int(Reader r) {
  bool negative = false;
  // Just a view into the frame body, which has to stay alive until the number is built from it
  // below.
  std::string_view magnitude;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) negative = OBRIX_WIRE_TRY_AT(r.bool_field(k), "BigInt.negative");
    else if (k.field == 2) magnitude = OBRIX_WIRE_TRY_AT(r.bytes_field(k), "BigInt.magnitude");
    else OBRIX_TRY(r.skip(k));
  }
  return ObrixObject(ObrixBigInt::from_be_bytes(negative, magnitude));
}

// Names and values are collected in separate lists, so the two kinds of field may be interleaved
// on the wire as long as each keeps its own order.
DecodeResult<ObrixObject> decode_named_tuple(Reader r) {
  ObrixObject::NamedTuple n;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) n.type_name = OBRIX_TRY(r.string_field(k));
    else if (k.field == 2) n.field_names.emplace_back(OBRIX_TRY(r.string_field(k)));
    else if (k.field == 3) n.values.push_back(OBRIX_TRY(decode_value_item(k, r)));
    else OBRIX_TRY(r.skip(k));
  }
  return ObrixObject(std::move(n));
}

DecodeResult<ObrixObject> decode_date(Reader r) {
  std::int32_t year = 0;
  std::uint32_t month = 0, day = 0;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) year = OBRIX_WIRE_TRY_AT(r.int32_field(k), "Date.year");
    else if (k.field == 2) month = OBRIX_WIRE_TRY_AT(r.uint32_field(k), "Date.month");
    else if (k.field == 3) day = OBRIX_WIRE_TRY_AT(r.uint32_field(k), "Date.day");
    else OBRIX_TRY(r.skip(k));
  }
  // Has to run before the narrowing below: a month of 257 cast to 8 bits would turn into 1 and
  // pass as January.
  OBRIX_TRY(check_date(year, month, day, "Date.year", "Date.month", "Date.day"));
  return ObrixObject(ObrixObject::Date{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)});
}

DecodeResult<ObrixObject> decode_date_time(Reader r) {
  std::int32_t year = 0;
  std::uint32_t f[7] = {};  // month, day, hour, minute, second, microsecond (index 1..6)
  std::optional<std::int32_t> offset;
  std::optional<std::string> tz_name;
  static const char* const kPaths[] = {"DateTime.year", "DateTime.month", "DateTime.day", "DateTime.hour",
                                       "DateTime.minute", "DateTime.second", "DateTime.microsecond"};
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    // The field number less one indexes both arrays: field 4 is the hour, stored in `f[3]` and
    // reported with `kPaths[3]`.
    if (k.field == 1) year = OBRIX_WIRE_TRY_AT(r.int32_field(k), "DateTime.year");
    else if (k.field >= 2 && k.field <= 7) f[k.field - 1] = OBRIX_WIRE_TRY_AT(r.uint32_field(k), kPaths[k.field - 1]);
    else if (k.field == 8) offset = OBRIX_WIRE_TRY_AT(r.int32_field(k), "DateTime.offset_seconds");
    else if (k.field == 9) tz_name = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "DateTime.timezone_name"));
    else OBRIX_TRY(r.skip(k));
  }
  // Tested after the loop because fields can arrive in any order, so the name may come before its
  // offset.
  if (tz_name && !offset)
    return unexpected(invalid_value("DateTime.timezone_name", "timezone_name requires offset_seconds"));
  OBRIX_TRY(check_date(year, f[1], f[2], "DateTime.year", "DateTime.month", "DateTime.day"));
  // Lines up with `f`, so the first three entries are fillers and the loop starts at 3. The values
  // are unsigned and need no lower test. A second of 60 is refused, so leap seconds cannot be
  // represented.
  const std::uint32_t maxima[] = {0, 0, 0, 23, 59, 59};
  for (int i = 3; i <= 5; ++i)
    if (f[i] > maxima[i])
      return unexpected(invalid_value(kPaths[i], fmt::format("{} is outside the range {}..={}", f[i], 0, maxima[i])));
  if (f[6] > 999'999)
    return unexpected(invalid_value("DateTime.microsecond", fmt::format("{} exceeds maximum {}", f[6], 999999)));
  ObrixObject::DateTime d;
  d.year = year;
  d.month = static_cast<std::uint8_t>(f[1]);
  d.day = static_cast<std::uint8_t>(f[2]);
  d.hour = static_cast<std::uint8_t>(f[3]);
  d.minute = static_cast<std::uint8_t>(f[4]);
  d.second = static_cast<std::uint8_t>(f[5]);
  d.microsecond = f[6];
  d.offset_seconds = offset;
  d.timezone_name = std::move(tz_name);
  return ObrixObject(std::move(d));
}

DecodeResult<ObrixObject> decode_time_delta(Reader r) {
  ObrixObject::TimeDelta t;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) t.days = OBRIX_WIRE_TRY_AT(r.int32_field(k), "TimeDelta.days");
    else if (k.field == 2) t.seconds = OBRIX_WIRE_TRY_AT(r.int32_field(k), "TimeDelta.seconds");
    else if (k.field == 3) t.microseconds = OBRIX_WIRE_TRY_AT(r.int32_field(k), "TimeDelta.microseconds");
    else OBRIX_TRY(r.skip(k));
  }
  // Only the normalized form is accepted, in which the days carry the sign: minus one second is -1
  // days and 86399 seconds. This gives each duration a single representation.
  if (t.seconds < 0 || t.seconds > 86'399)
    return unexpected(invalid_value("TimeDelta.seconds",
                                    fmt::format("{} is outside the normalized range 0..{}", t.seconds, 86400)));
  if (t.microseconds < 0 || t.microseconds > 999'999)
    return unexpected(invalid_value("TimeDelta.microseconds",
                                    fmt::format("{} is outside the normalized range 0..{}", t.microseconds, 1000000)));
  return ObrixObject(t);
}

DecodeResult<ObrixObject> decode_time_zone(Reader r) {
  ObrixObject::TimeZone t;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) t.offset_seconds = OBRIX_WIRE_TRY_AT(r.int32_field(k), "TimeZone.offset_seconds");
    else if (k.field == 2) t.name = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "TimeZone.name"));
    else OBRIX_TRY(r.skip(k));
  }
  return ObrixObject(std::move(t));
}

DecodeResult<ObrixObject> decode_exception(Reader r) {
  std::string_view type;
  std::optional<std::string> arg;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) type = OBRIX_WIRE_TRY_AT(r.string_field(k), "Exception.exc_type");
    else if (k.field == 2) arg = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "Exception.arg"));
    else OBRIX_TRY(r.skip(k));
  }
  // Resolved once the loop is done, so a repeated type field is judged by its last occurrence. An
  // unknown name fails the decode and is not replaced by a general exception type.
  auto t = parse_exception_type_name(type);
  if (!t) return unexpected(DecodeError(fmt::format("unknown exception type {}", type)));
  return ObrixObject(ObrixObject::Exception{*t, std::move(arg)});
}

DecodeResult<ObrixObject> decode_file_handle(Reader r) {
  ObrixFileHandle f;
  std::string_view mode;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) f.path = OBRIX_WIRE_TRY_AT(r.string_field(k), "FileHandle.path");
    else if (k.field == 2) mode = OBRIX_WIRE_TRY_AT(r.string_field(k), "FileHandle.mode");
    else if (k.field == 3) f.position = OBRIX_WIRE_TRY_AT(r.varint_field(k), "FileHandle.position");
    else OBRIX_TRY(r.skip(k));
  }
  // Parsing waits for the end of the loop so that only the final mode counts; a mode that does not
  // parse rejects the whole handle.
  auto parsed = FileMode::parse(mode);
  if (!parsed) return unexpected(DecodeError(fmt::format("invalid file mode {}", mode)));
  f.mode = *parsed;
  return ObrixObject(std::move(f));
}

DecodeResult<ObrixObject> decode_dataclass(Reader r) {
  ObrixObject::Dataclass d;
  // Records that the field was seen, which `d.attrs` cannot show: an empty wrapper is valid for a
  // dataclass without attributes, a missing one is an error.
  bool attrs = false;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    switch (k.field) {
      case 1: d.name = OBRIX_TRY(r.string_field(k)); break;
      case 2: d.type_id = OBRIX_TRY(r.varint_field(k)); break;
      case 3: d.field_names.emplace_back(OBRIX_TRY(r.string_field(k))); break;
      case 4: {
        Reader sub = OBRIX_TRY(r.same_level_message(k));
        // Appends, so a repeated wrapper adds its pairs to those already read.
        OBRIX_TRY(decode_pairs(sub, d.attrs));
        attrs = true;
        break;
      }
      case 5: d.frozen = OBRIX_TRY(r.bool_field(k)); break;
      default: OBRIX_TRY(r.skip(k));
    }
  }
  if (!attrs) return unexpected(DecodeError("missing required field Dataclass.attrs"));
  return ObrixObject(std::move(d));
}

DecodeResult<ObrixObject> decode_function(Reader r) {
  ObrixObject::Function f;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) f.name = OBRIX_WIRE_TRY_AT(r.string_field(k), "Function.name");
    else if (k.field == 2) f.docstring = std::string(OBRIX_WIRE_TRY_AT(r.string_field(k), "Function.docstring"));
    else OBRIX_TRY(r.skip(k));
  }
  return ObrixObject(std::move(f));
}

DecodeResult<ObrixObject> decode_cycle(Reader r) {
  ObrixObject::Cycle c;
  while (!r.at_end()) {
    FieldKey k = OBRIX_TRY(r.key());
    if (k.field == 1) c.heap_id = OBRIX_WIRE_TRY_AT(r.varint_field(k), "Cycle.identity");
    else if (k.field == 2) c.placeholder = OBRIX_WIRE_TRY_AT(r.string_field(k), "Cycle.placeholder");
    else OBRIX_TRY(r.skip(k));
  }
  return ObrixObject(std::move(c));
}

// Works for types that keep their elements in a member `items`; the template argument alone
// decides which kind of value comes out.
template <class Container>
DecodeResult<ObrixObject> decode_container(Reader sub) {
  Container c;
  OBRIX_TRY(decode_items(sub, c.items));
  return ObrixObject(std::move(c));
}

// Decodes the arm of field `k` (1 to 29) into a new value.
DecodeResult<ObrixObject> decode_arm(FieldKey k, Reader& r) {
  // Handles the arms that need no reader over a message body and returns from each. What is left
  // falls through to a shared submessage reader and a second switch.
  switch (k.field) {
    case 1:
    case 2:
    case 29: {
      OBRIX_TRY(r.same_level_message(k));  // an `Empty`: whatever it holds is skipped
      if (k.field == 1) return ObrixObject(ObrixObject::Ellipsis{});
      if (k.field == 2) return ObrixObject::none();
      return ObrixObject(ObrixObject::NotImplemented{});
    }
    case 3: return ObrixObject::boolean(OBRIX_TRY(r.bool_field(k)));
    // Undoes the zigzag mapping of the encoder: 5 on the wire becomes -3.
    case 4: return ObrixObject::integer(wire::zigzag_decode(OBRIX_TRY(r.varint_field(k))));
    case 6: {
      // `fixed64` is not given the key, so the wire type has to be checked here before eight bytes
      // are read as a double.
      if (k.wire_type != WireType::Fixed64) return unexpected(Reader::wrong_wire_type(k, WireType::Fixed64));
      std::uint64_t bits = OBRIX_TRY(r.fixed64());
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return ObrixObject::floating(d);
    }
    case 7: return ObrixObject::string(std::string(OBRIX_TRY(r.string_field(k))));
    case 8: return ObrixObject::bytes(std::string(OBRIX_TRY(r.bytes_field(k))));
    case 22: return ObrixObject(ObrixObject::Path{std::string(OBRIX_TRY(r.string_field(k)))});
    case 26: return ObrixObject(ObrixObject::Repr{std::string(OBRIX_TRY(r.string_field(k)))});
    case 28: return ObrixObject(ObrixType::instance(std::string(OBRIX_TRY(r.string_field(k)))));
    // Accepts just the names that `parse_type_name` knows; arbitrary class names arrive in field
    // 28 above.
    case 20: {
      std::string_view name = OBRIX_TRY(r.string_field(k));
      auto t = parse_type_name(name);
      if (!t) return unexpected(DecodeError(fmt::format("unknown type name {}", name)));
      return ObrixObject(std::move(*t));
    }
    case 21: {
      std::string_view name = OBRIX_TRY(r.string_field(k));
      auto f = parse_builtin_function_name(name);
      if (!f) return unexpected(DecodeError(fmt::format("unknown builtin function {}", name)));
      return ObrixObject(ObrixObject::BuiltinFunction{*f});
    }
    default: break;
  }
  Reader sub = OBRIX_TRY(r.same_level_message(k));
  switch (k.field) {
    case 5: return decode_big_int(sub);
    case 9: return decode_container<ObrixObject::List>(sub);
    case 10: return decode_container<ObrixObject::Tuple>(sub);
    case 13: return decode_container<ObrixObject::Set>(sub);
    case 14: return decode_container<ObrixObject::FrozenSet>(sub);
    case 11: return decode_named_tuple(sub);
    case 12: {
      ObrixObject::Dict d;
      OBRIX_TRY(decode_pairs(sub, d.pairs));
      return ObrixObject(std::move(d));
    }
    case 15: return decode_date(sub);
    case 16: return decode_date_time(sub);
    case 17: return decode_time_delta(sub);
    case 18: return decode_time_zone(sub);
    case 19: return decode_exception(sub);
    case 23: return decode_file_handle(sub);
    case 24: return decode_dataclass(sub);
    case 25: return decode_function(sub);
    case 27: return decode_cycle(sub);
  }
  // The two switches cover 1 to 29 and `decode_value` passes nothing else, so this is reached only
  // if its range is widened without adding a case.
  throw InternalError("decode_arm: field out of range");
}

}  // namespace

namespace {
// Value levels open on this thread's decode: every value message counts
// one, whatever carries it, so the native recursion stays bounded.
thread_local std::size_t t_value_depth = 0;
// Tied to scope so that each early error return lowers the depth again. A level left open would
// shrink the allowance of later frames on this thread.
struct ValueLevel {
  ValueLevel() noexcept { ++t_value_depth; }
  ~ValueLevel() { --t_value_depth; }
};
}  // namespace

// Fills `slot` from one value message. If several arms appear, or the slot already holds a value,
// the last arm replaces the earlier one whole; containers are not merged. The charge for a
// replaced value is not given back.
DecodeResult<void> decode_value(FieldKey k, ValueSlot& slot, Reader& r) {
  // Tested before the level is opened, so a refused call leaves the depth untouched and at most
  // `kMaxWireValueDepth` levels are open at once.
  if (t_value_depth >= kMaxWireValueDepth) return unexpected(DecodeError("recursion limit reached"));
  ValueLevel level;
  Reader sub = OBRIX_TRY(r.same_level_message(k));
  // Records that the message was there even if no known arm follows. A slot that already holds a
  // value keeps that state.
  if (slot.state == ValueSlot::State::Absent) slot.state = ValueSlot::State::NoKind;
  while (!sub.at_end()) {
    FieldKey f = OBRIX_TRY(sub.key());
    if (f.field >= 1 && f.field <= 29) {
      ObrixObject v = OBRIX_TRY(decode_arm(f, sub));
      // Runs after the value is built, by which time its children have been charged from the same
      // budget, so an oversized container is stopped partway through its items.
      OBRIX_TRY(charge(v));
      slot.value = std::move(v);
      slot.state = ValueSlot::State::Value;
    } else {
      OBRIX_TRY(sub.skip(f));
    }
  }
  return {};
}

// For places where a value has to have a kind. The fresh slot makes each occurrence a separate
// item, where reusing one would let the later item overwrite the earlier.
DecodeResult<ObrixObject> decode_value_item(FieldKey k, Reader& r) {
  ValueSlot s;
  OBRIX_TRY(decode_value(k, s, r));
  if (!s.has_kind()) return unexpected(DecodeError("missing required field ObrixObject.kind"));
  return std::move(s.value);
}

DecodeResult<std::pair<ObrixObject, ObrixObject>> decode_pair(FieldKey k, Reader& r) {
  Reader sub = OBRIX_TRY(r.same_level_message(k));
  // Declared outside the loop, so a repeated key or value field updates the same slot and the last
  // arm read counts.
  ValueSlot key, value;
  while (!sub.at_end()) {
    FieldKey f = OBRIX_TRY(sub.key());
    if (f.field == 1) OBRIX_WIRE_TRY_AT(decode_value(f, key, sub), "Pair.key");
    else if (f.field == 2) OBRIX_WIRE_TRY_AT(decode_value(f, value, sub), "Pair.value");
    else OBRIX_TRY(sub.skip(f));
  }
  // Reports an absent half by name first. A half that was sent but holds no known arm is present
  // without a kind and gets the last message instead.
  if (!key.present()) return unexpected(DecodeError("missing required field Pair.key"));
  if (!value.present()) return unexpected(DecodeError("missing required field Pair.value"));
  if (!key.has_kind() || !value.has_kind()) return unexpected(DecodeError("missing required field ObrixObject.kind"));
  return std::pair<ObrixObject, ObrixObject>(std::move(key.value), std::move(value.value));
}

}  // namespace obrix
