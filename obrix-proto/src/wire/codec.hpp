#pragma once
// Protocol-buffer wire format, written for the worker protocol: varints,
// zigzag, fixed 32/64-bit, length-delimited fields. Encoding goes straight
// into one buffer whose size the caller computed exactly beforehand;
// decoding reads through bounded sub-readers that count nesting depth.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"

namespace obrix::wire {

enum class WireType : std::uint8_t {
  Varint = 0,
  Fixed64 = 1,
  Len = 2,
  StartGroup = 3,
  EndGroup = 4,
  Fixed32 = 5,
};

// Nesting limit of one decode, counted from the top-level message: every
// embedded message uses one level.
inline constexpr std::uint32_t kRecursionLimit = 100;

// ---------------------------------------------------------------- sizes

constexpr std::size_t varint_len(std::uint64_t v) noexcept {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
constexpr std::uint64_t zigzag_encode(std::int64_t v) noexcept {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
constexpr std::int64_t zigzag_decode(std::uint64_t v) noexcept {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}
constexpr std::uint64_t make_key(std::uint32_t field, WireType wt) noexcept {
  return (static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(wt);
}
constexpr std::size_t key_len(std::uint32_t field) noexcept { return varint_len(make_key(field, WireType::Varint)); }
// Size of a varint field (key + value).
constexpr std::size_t varint_field_len(std::uint32_t field, std::uint64_t v) noexcept {
  return key_len(field) + varint_len(v);
}
// int32 fields carry negative numbers sign-extended to 64 bits.
constexpr std::uint64_t int32_as_varint(std::int32_t v) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}
// Size of a length-delimited field holding `body` bytes.
constexpr std::size_t len_field_len(std::uint32_t field, std::size_t body) noexcept {
  return key_len(field) + varint_len(body) + body;
}

// --------------------------------------------------------------- writer

// Writes into a buffer of a size fixed in advance. Overrunning it is an
// internal error: every caller computes its exact size first.
class Writer {
 public:
  Writer(std::uint8_t* begin, std::size_t size) : p_(begin), end_(begin + size) {}

  void varint(std::uint64_t v) {
    room(varint_len(v));
    while (v >= 0x80) {
      *p_++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p_++ = static_cast<std::uint8_t>(v);
  }
  void key(std::uint32_t field, WireType wt) { varint(make_key(field, wt)); }
  void fixed32(std::uint32_t v) {
    room(4);
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void fixed64(std::uint64_t v) {
    room(8);
    for (int i = 0; i < 8; ++i) *p_++ = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void raw(const void* data, std::size_t n) {
    room(n);
    if (n) std::memcpy(p_, data, n);
    p_ += n;
  }
  void raw(std::string_view s) { raw(s.data(), s.size()); }

  void varint_field(std::uint32_t field, std::uint64_t v) {
    key(field, WireType::Varint);
    varint(v);
  }
  // Key and length prefix of an embedded message or string of `len` bytes.
  void len_prefix(std::uint32_t field, std::size_t len) {
    key(field, WireType::Len);
    varint(len);
  }
  void len_field(std::uint32_t field, std::string_view bytes) {
    len_prefix(field, bytes.size());
    raw(bytes);
  }

  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }
  bool full() const noexcept { return p_ == end_; }
  std::uint8_t* position() const noexcept { return p_; }

 private:
  void room(std::size_t n) { invariant(remaining() >= n, "wire writer overran its exact-size buffer"); }
  std::uint8_t* p_;
  std::uint8_t* end_;
};

// ---------------------------------------------------------------- errors

// A decode failure: what went wrong, and the message fields it happened
// in, innermost first ("Date.month", then "Complete.value", then
// "ChildEvent.kind").
struct DecodeError {
  std::string description;
  std::vector<const char*> trail;

  DecodeError() = default;
  explicit DecodeError(std::string d) : description(std::move(d)) {}
  DecodeError&& at(const char* entry) && {
    trail.push_back(entry);
    return std::move(*this);
  }
  // "<description> (in ChildEvent.kind > Complete.value)", outermost first.
  std::string to_string() const;
};

template <class T>
using DecodeResult = Result<T, DecodeError>;

// Propagates a decode error after adding a trail entry.
#define OBRIX_WIRE_TRY_AT(expr, entry)                                                  \
  ({                                                                                    \
    auto _obrix_wire_r = (expr);                                                        \
    if (!_obrix_wire_r.ok()) return ::obrix::unexpected(std::move(_obrix_wire_r).error().at(entry)); \
    std::move(_obrix_wire_r).value();                                                   \
  })

// ---------------------------------------------------------------- reader

struct FieldKey {
  std::uint32_t field = 0;
  WireType wire_type = WireType::Varint;
};

// Reads one message body. Embedded messages are read through sub-readers
// bounded to their length, each with one level less of nesting allowance.
class Reader {
 public:
  Reader(const void* data, std::size_t size, std::uint32_t depth_left = kRecursionLimit)
      : p_(static_cast<const std::uint8_t*>(data)), end_(p_ + size), depth_left_(depth_left) {}
  explicit Reader(std::string_view s, std::uint32_t depth_left = kRecursionLimit)
      : Reader(s.data(), s.size(), depth_left) {}
  // A reader only views its input: it must outlive the reader.
  explicit Reader(std::string&&, std::uint32_t = kRecursionLimit) = delete;

  bool at_end() const noexcept { return p_ == end_; }
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }
  std::uint32_t depth_left() const noexcept { return depth_left_; }
  // The bytes not yet read.
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(p_), remaining()};
  }

  DecodeResult<FieldKey> key();
  DecodeResult<std::uint64_t> varint();
  DecodeResult<std::uint32_t> fixed32();
  DecodeResult<std::uint64_t> fixed64();
  // The payload of a length-delimited field, as a view into the input.
  DecodeResult<std::string_view> bytes();
  // A length-delimited field that must hold valid UTF-8.
  DecodeResult<std::string_view> string();
  // An embedded message: fails when the nesting allowance is used up.
  DecodeResult<Reader> message();
  // An embedded message read at this reader's own level, for messages whose
  // nesting the caller bounds by its own count (the value messages).
  DecodeResult<Reader> same_level_message(FieldKey k);
  // Skips a field of an unknown number, as protocol buffers do (groups are
  // skipped to their matching end, within the nesting allowance).
  DecodeResult<void> skip(FieldKey k);

  // Typed field readers that first check the wire type.
  DecodeResult<std::uint64_t> varint_field(FieldKey k);
  DecodeResult<bool> bool_field(FieldKey k);
  DecodeResult<std::uint32_t> uint32_field(FieldKey k);  // low 32 bits
  DecodeResult<std::int32_t> int32_field(FieldKey k);    // low 32 bits
  DecodeResult<std::string_view> string_field(FieldKey k);
  DecodeResult<std::string_view> bytes_field(FieldKey k);
  DecodeResult<Reader> message_field(FieldKey k);

  static DecodeError wrong_wire_type(FieldKey k, WireType expected);

 private:
  DecodeResult<void> skip_group(std::uint32_t field);
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint32_t depth_left_;
};

}  // namespace obrix::wire
