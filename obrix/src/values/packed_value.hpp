#pragma once
// An 8-byte form of the values that need no more than that: references,
// ints of up to 61 bits, and any other value whose payload fits 32 bits
// (None, bools, interned strs, builtins, ...). Small tuples and lists that
// grow by appending keep their items in this form while every item fits,
// which halves their storage. Decoding gives back the same 16 bytes.
#include <cstdint>
#include <cstring>

#include "obrix/src/value.hpp"

namespace obrix::packed {

// The first word of a Ref and of an Int (tag byte, zero sub/num/pad bytes).
inline constexpr std::uint64_t kRefHead = static_cast<std::uint64_t>(ValueTag::Ref);
inline constexpr std::uint64_t kIntHead = static_cast<std::uint64_t>(ValueTag::Int);

// The packed word of `v`, or false when `v` does not fit in one.
[[gnu::always_inline]] inline bool encode(const Value& v, std::uint64_t& w) noexcept {
  std::uint64_t head;
  std::memcpy(&head, &v, 8);
  const std::uint64_t u = v.u;
  if (head == kRefHead) {
    if (u >> 61) return false;
    w = (u << 3) | 1;
    return true;
  }
  if (head == kIntHead) {
    const std::int64_t i = v.i;
    if (i < -(std::int64_t{1} << 60) || i >= (std::int64_t{1} << 60)) return false;
    w = (u << 3) | 2;
    return true;
  }
  // Tag, sub and num bytes (the pad bytes are zero in every value made).
  if ((head >> 24) != 0 || (u >> 32) != 0) return false;
  w = (u << 32) | (head << 8) | 3;
  return true;
}

[[gnu::always_inline]] inline Value decode(std::uint64_t w) noexcept {
  switch (w & 7) {
    case 1: return Value::ref(w >> 3);
    case 2: return Value::integer(static_cast<std::int64_t>(w) >> 3);
    default: {
      Value v = Value::undefined();
      const std::uint64_t head = (w >> 8) & 0xFFFFFF;
      std::memcpy(&v, &head, 8);
      v.u = w >> 32;
      return v;
    }
  }
}

// Whether a packed word is a reference, and its entry.
inline bool is_ref(std::uint64_t w) noexcept { return (w & 7) == 1; }
inline HeapId ref_id(std::uint64_t w) noexcept { return w >> 3; }
// Whether a packed word is an int, and its value. Ints keep their order in
// the word (the value shifted over the kind bits), so two int words compare
// as their ints do.
inline bool is_int(std::uint64_t w) noexcept { return (w & 7) == 2; }
inline std::int64_t int_of(std::uint64_t w) noexcept { return static_cast<std::int64_t>(w) >> 3; }

}  // namespace obrix::packed
