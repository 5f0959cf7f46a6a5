/*
 * Decodes protocol-buffer wire data by moving one cursor through a bounded buffer. Typed field
 * readers check the wire type first, then use the varint, fixed-width or length-delimited
 * primitives, which test the bounds before they read. Callers alternate between reading a key and
 * consuming its payload, by a typed reader or by skipping. Strings and byte fields come back as
 * views into the input, so that buffer must outlive them.
 */
#include "obrix-proto/src/wire/codec.hpp"

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"

namespace obrix::wire {

std::string DecodeError::to_string() const {
  if (trail.empty()) return description;
  std::string out = description;
  out += " (in ";
  // The trail is stored innermost first, so it is walked backwards: {"Date.month",
  // "Complete.value"} prints as "Complete.value > Date.month".
  for (std::size_t i = trail.size(); i-- > 0;) {
    out += trail[i];
    if (i) out += " > ";
  }
  out += ')';
  return out;
}

namespace {
const char* wire_type_name(WireType wt) {
  switch (wt) {
    case WireType::Varint: return "varint";
    case WireType::Fixed64: return "64-bit";
    case WireType::Len: return "length-delimited";
    case WireType::StartGroup: return "start-group";
    case WireType::EndGroup: return "end-group";
    case WireType::Fixed32: return "32-bit";
  }
  return "unknown";
}
}  // namespace

DecodeError Reader::wrong_wire_type(FieldKey k, WireType expected) {
  return DecodeError(fmt::format("invalid wire type: {} (expected {})", wire_type_name(k.wire_type),
                                 wire_type_name(expected)));
}

DecodeResult<std::uint64_t> Reader::varint() {
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (p_ == end_) return unexpected(DecodeError("buffer underflow while reading a varint"));
    std::uint8_t b = *p_++;
    // Nine bytes supply 63 bits, so the tenth may add only bit 63; a larger value or a
    // continuation bit is rejected.
    if (i == 9 && b > 1) return unexpected(DecodeError("invalid varint: overflows 64 bits"));
    // Groups arrive lowest first: 0xAC 0x02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) return v;
  }
  return unexpected(DecodeError("invalid varint: overflows 64 bits"));
}

DecodeResult<FieldKey> Reader::key() {
  std::uint64_t k = OBRIX_TRY(varint());
  // With 3 bits for the wire type, this 32-bit cap limits field numbers to 29 bits. Key 0x12
  // splits into field 2 and wire type 2.
  if (k > 0xFFFFFFFFull) return unexpected(DecodeError(fmt::format("invalid key value: {}", k)));
  auto wt = static_cast<std::uint32_t>(k & 7);
  if (wt > 5) return unexpected(DecodeError(fmt::format("invalid wire type value: {}", wt)));
  auto field = static_cast<std::uint32_t>(k >> 3);
  if (field == 0) return unexpected(DecodeError("invalid field number: 0"));
  return FieldKey{field, static_cast<WireType>(wt)};
}

DecodeResult<std::uint32_t> Reader::fixed32() {
  if (remaining() < 4) return unexpected(DecodeError("buffer underflow while reading a 32-bit field"));
  std::uint32_t v = 0;
  // Assembles little-endian bytes by shifting, so the result doesn't depend on host byte order or
  // alignment.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
  p_ += 4;
  return v;
}

DecodeResult<std::uint64_t> Reader::fixed64() {
  if (remaining() < 8) return unexpected(DecodeError("buffer underflow while reading a 64-bit field"));
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
  p_ += 8;
  return v;
}

DecodeResult<std::string_view> Reader::bytes() {
  std::uint64_t n = OBRIX_TRY(varint());
  // The length is compared as a full 64-bit number before any pointer arithmetic, so a huge value
  // can't wrap past the end.
  if (n > remaining()) return unexpected(DecodeError("delimited length exceeded"));
  std::string_view v(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
  p_ += n;
  return v;
}

DecodeResult<std::string_view> Reader::string() {
  std::string_view s = OBRIX_TRY(bytes());
  if (!utf8::is_valid(s)) return unexpected(DecodeError("invalid string value: data is not UTF-8 encoded"));
  return s;
}

DecodeResult<Reader> Reader::message() {
  // Tested before the length is read. A reader with allowance 1 can open a child, but that child,
  // at 0, can't open another.
  if (depth_left_ == 0) return unexpected(DecodeError("recursion limit reached"));
  std::string_view body = OBRIX_TRY(bytes());
  return Reader(body.data(), body.size(), depth_left_ - 1);
}

DecodeResult<Reader> Reader::same_level_message(FieldKey k) {
  if (k.wire_type != WireType::Len) return unexpected(wrong_wire_type(k, WireType::Len));
  std::string_view body = OBRIX_TRY(bytes());
  // The allowance is passed on unchanged, so this path puts no bound on recursion by itself.
  return Reader(body.data(), body.size(), depth_left_);
}

DecodeResult<void> Reader::skip_group(std::uint32_t field) {
  // A group nests like a message: it uses one level of the allowance.
  if (depth_left_ == 0) return unexpected(DecodeError("recursion limit reached"));
  // A group has no length prefix, so its fields are read through this same reader and the level is
  // taken from its own counter.
  --depth_left_;
  for (;;) {
    if (at_end()) {
      ++depth_left_;
      return unexpected(DecodeError("buffer underflow while skipping a group"));
    }
    FieldKey k = OBRIX_TRY(key());
    // Handled before `skip`, which rejects end tags. The field number must match the opening tag,
    // so crossed groups fail.
    if (k.wire_type == WireType::EndGroup) {
      ++depth_left_;
      if (k.field != field) return unexpected(DecodeError("unexpected end group tag"));
      return {};
    }
    // A nested group comes back here through `skip` and takes a further level.
    auto r = skip(k);
    if (!r) {
      ++depth_left_;
      return r;
    }
  }
}

DecodeResult<void> Reader::skip(FieldKey k) {
  switch (k.wire_type) {
    case WireType::Varint: OBRIX_TRY(varint()); return {};
    case WireType::Fixed64: OBRIX_TRY(fixed64()); return {};
    case WireType::Fixed32: OBRIX_TRY(fixed32()); return {};
    // The payload is stepped over unread, so nothing inside it is validated.
    case WireType::Len: OBRIX_TRY(bytes()); return {};
    case WireType::StartGroup: return skip_group(k.field);
    case WireType::EndGroup: return unexpected(DecodeError("unexpected end group tag"));
  }
  return unexpected(DecodeError("invalid wire type"));
}

DecodeResult<std::uint64_t> Reader::varint_field(FieldKey k) {
  if (k.wire_type != WireType::Varint) return unexpected(wrong_wire_type(k, WireType::Varint));
  return varint();
}
DecodeResult<bool> Reader::bool_field(FieldKey k) {
  std::uint64_t v = OBRIX_TRY(varint_field(k));
  // Compares all 64 bits, so 256 is true although its low byte is zero.
  return v != 0;
}
DecodeResult<std::uint32_t> Reader::uint32_field(FieldKey k) {
  std::uint64_t v = OBRIX_TRY(varint_field(k));
  return static_cast<std::uint32_t>(v);
}
DecodeResult<std::int32_t> Reader::int32_field(FieldKey k) {
  std::uint64_t v = OBRIX_TRY(varint_field(k));
  // Negative values arrive sign-extended to 64 bits: -1 has every bit set, the low half is
  // 0xFFFFFFFF, and the signed cast gives -1 again.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
DecodeResult<std::string_view> Reader::string_field(FieldKey k) {
  if (k.wire_type != WireType::Len) return unexpected(wrong_wire_type(k, WireType::Len));
  return string();
}
DecodeResult<std::string_view> Reader::bytes_field(FieldKey k) {
  if (k.wire_type != WireType::Len) return unexpected(wrong_wire_type(k, WireType::Len));
  return bytes();
}
DecodeResult<Reader> Reader::message_field(FieldKey k) {
  if (k.wire_type != WireType::Len) return unexpected(wrong_wire_type(k, WireType::Len));
  return message();
}

}  // namespace obrix::wire
