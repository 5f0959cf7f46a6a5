#pragma once
// The run loop's inline fast paths of arithmetic and ordering on two
// immediates (small ints and floats); anything else takes the general
// operator routines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "obrix/src/types/operators.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/values/str_text.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// Small-int and float fast paths of the arithmetic opcodes: handled when
// both operands are immediates and nothing overflows.
__attribute__((always_inline)) inline bool fast_binary(BinOp op, const Value& l, const Value& r, std::uint64_t& head,
                                                       std::uint64_t& out) {
  if (l.tag == ValueTag::Int && r.tag == ValueTag::Int) {
    std::int64_t a = l.i, b = r.i, c;
    switch (op) {
      case BinOp::Add:
        if (__builtin_add_overflow(a, b, &c)) return false;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::Sub:
        if (__builtin_sub_overflow(a, b, &c)) return false;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::Mul:
        if (__builtin_mul_overflow(a, b, &c)) return false;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::FloorDiv:
        if (b <= 0 || a < 0) {
          if (b == 0 || (a == INT64_MIN && b == -1)) return false;
          c = a / b;
          if ((a % b != 0) && ((a < 0) != (b < 0))) --c;
        } else {
          c = a / b;
        }
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::Mod:
        if (b == 0 || (a == INT64_MIN && b == -1)) return false;
        c = a % b;
        if (c != 0 && ((c < 0) != (b < 0))) c += b;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::And: head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(a & b); return true;
      case BinOp::Or: head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(a | b); return true;
      case BinOp::Xor: head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(a ^ b); return true;
      case BinOp::LShift:
        // `1 << 60`, `x << k`: exact while no bit is shifted out (then the
        // big-int path), a negative count left to the general routine's error.
        if (b < 0 || b > 62) return false;
        c = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << b);
        if ((c >> b) != a) return false;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::RShift:
        // Past 63 places only the sign is left, as with Python's ints.
        if (b < 0) return false;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(a >> (b > 63 ? 63 : b));
        return true;
      case BinOp::Div:
        if (b == 0) return false;
        if ((a > (std::int64_t{1} << 53) || a < -(std::int64_t{1} << 53)) ||
            (b > (std::int64_t{1} << 53) || b < -(std::int64_t{1} << 53)))
          return false;
        {
          const double d_ = static_cast<double>(a) / static_cast<double>(b);
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        }
        return true;
      default: return false;
    }
  }
  if (l.tag == ValueTag::Float || r.tag == ValueTag::Float) {
    double a, b;
    if (l.tag == ValueTag::Float) a = l.f;
    else if (l.tag == ValueTag::Int) a = static_cast<double>(l.i);
    else return false;
    if (r.tag == ValueTag::Float) b = r.f;
    else if (r.tag == ValueTag::Int) b = static_cast<double>(r.i);
    else return false;
    switch (op) {
      case BinOp::Add: {
          const double d_ = a + b;
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        } return true;
      case BinOp::Sub: {
          const double d_ = a - b;
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        } return true;
      case BinOp::Mul: {
          const double d_ = a * b;
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        } return true;
      case BinOp::Div:
        if (b == 0.0) return false;
        {
          const double d_ = a / b;
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        }
        return true;
      default: return false;
    }
  }
  return false;
}

// One comparison of two numbers of one C++ type.
template <class T>
__attribute__((always_inline)) inline bool compare_numbers(CompareOp op, T a, T b, bool& out) {
  switch (op) {
    case CompareOp::Lt: out = a < b; return true;
    case CompareOp::Le: out = a <= b; return true;
    case CompareOp::Gt: out = a > b; return true;
    case CompareOp::Ge: out = a >= b; return true;
    case CompareOp::Eq: out = a == b; return true;
    case CompareOp::Ne: out = a != b; return true;
    default: return false;
  }
}

// Ordering of two immediates; false when the fast path does not apply. An
// int meets a float as a double only while the conversion is exact.
__attribute__((always_inline)) inline bool fast_compare(CompareOp op, const Value& l, const Value& r, bool& out) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (l.tag == ValueTag::Int && r.tag == ValueTag::Int) return compare_numbers(op, l.i, r.i, out);
  if (l.tag == ValueTag::Float) {
    if (r.tag == ValueTag::Float) return compare_numbers(op, l.f, r.f, out);
    if (r.tag == ValueTag::Int && r.i <= kExact && r.i >= -kExact)
      return compare_numbers(op, l.f, static_cast<double>(r.i), out);
    return false;
  }
  if (r.tag == ValueTag::Float && l.tag == ValueTag::Int && l.i <= kExact && l.i >= -kExact)
    return compare_numbers(op, static_cast<double>(l.i), r.f, out);
  return false;
}

// The text of a str value (interned or on the heap); false for any other.
[[gnu::always_inline]] inline bool str_view(Heap& heap, const Interner& interner, const Value& v, std::string_view& t) {
  if (v.tag == ValueTag::InternString) {
    t = interner.get_str(v.string_id());
    return true;
  }
  if (!v.is_ref()) return false;
  HeapData& d = heap.get(v.heap_id());
  if (heap_kind(d) != HeapKind::Str) return false;
  t = heap_get<HeapKind::Str>(d).text.view();
  return true;
}

// The text of a str value and where its hash word is found (the interned
// table, or the heap str's cache, 0 until computed); false for any other
// value.
struct StrBits {
  const char* p;
  std::size_t n;
  const StrText* heap_text;  // null for an interned str
  StringId id;
  std::uint64_t hash(const Interner& interner) const { return heap_text ? heap_text->hash() : interner.str_hash(id); }
};
[[gnu::always_inline]] inline bool str_bits(Heap& heap, const Interner& interner, const Value& v, StrBits& out) {
  if (v.tag == ValueTag::InternString) {
    const std::string_view t = interner.get_str(v.string_id());
    out = {t.data(), t.size(), nullptr, v.string_id()};
    return true;
  }
  if (!v.is_ref()) return false;
  HeapData& d = heap.get(v.heap_id());
  if (heap_kind(d) != HeapKind::Str) return false;
  const StrText& t = heap_get<HeapKind::Str>(d).text;
  const std::string_view tv = t.view();
  out = {tv.data(), tv.size(), &t, 0};
  return true;
}

// Equality of two texts of one length past their first byte: a known hash
// of each that differs settles it before the bytes are compared.
[[gnu::noinline]] inline bool long_text_equal(const Interner& interner, const StrBits& a, const StrBits& b) {
  const std::uint64_t ha = a.hash(interner), hb = b.hash(interner);
  if (ha != 0 && hb != 0 && ha != hb) return false;
  return std::memcmp(a.p, b.p, a.n) == 0;
}

// Equality of two texts: most unequal pairs (the arms of an if/elif chain
// on a token) differ in length or first byte and are told apart before any
// byte loop; a short text is compared in place.
[[gnu::always_inline]] inline bool str_bits_equal(const Interner& interner, const StrBits& a, const StrBits& b) {
  if (a.n != b.n) return false;
  if (a.n == 0) return true;
  if (a.p[0] != b.p[0]) return false;
  if (a.n > 8) return long_text_equal(interner, a, b);
  for (std::size_t i = 1; i < a.n; ++i)
    if (a.p[i] != b.p[i]) return false;
  return true;
}

// `l == r` of two strs, answered in the run loop: 1 when equal, 0 when
// not, -1 when either is no str. Two interned strs are equal exactly when
// their ids are (an interned text has one id), any other pair by their
// texts. Out of line: the run loop keeps its registers for its common paths.
int str_pair_equal(Heap& heap, const Interner& interner, const Value& l, const Value& r);
// The commonest pair, a str the program made against a literal, in few
// registers (no frame): the heap str `h` against the interned text `id`.
[[gnu::always_inline]] inline int heap_interned_equal(Heap& heap, const Interner& interner, const Value& h,
                                                     StringId id) {
  if (!h.is_ref()) return -1;
  HeapData& d = heap.get(h.heap_id());
  if (heap_kind(d) != HeapKind::Str) return -1;
  const std::string_view a = heap_get<HeapKind::Str>(d).text.view(), b = interner.get_str(id);
  const std::size_t n = a.size();
  if (n != b.size()) return 0;
  if (n == 0) return 1;
  if (a[0] != b[0]) return 0;
  if (n > 16) return std::memcmp(a.data() + 1, b.data() + 1, n - 1) == 0;
  for (std::size_t i = 1; i < n; ++i)  // a word or token: no call
    if (a[i] != b[i]) return 0;
  return 1;
}
[[gnu::noinline]] inline int fast_str_equal(Heap& heap, const Interner& interner, const Value& l, const Value& r) {
  if (r.tag == ValueTag::InternString) {
    if (l.tag == ValueTag::InternString) return same_interned_text(l.string_id(), r.string_id());
    return heap_interned_equal(heap, interner, l, r.string_id());
  }
  if (l.tag == ValueTag::InternString) return heap_interned_equal(heap, interner, r, l.string_id());
  return str_pair_equal(heap, interner, l, r);
}

// `item in container` of two strs, the container short (`c in " \t\n"`)
// or the match near its start: a byte search of the UTF-8 texts finds
// exactly the character substrings (no character's bytes start inside
// another's). Longer walks take the general path, which keeps the time
// check. False when not answered.
inline constexpr std::size_t kInlineSearchMax = 256;
[[gnu::noinline]] inline bool fast_str_contains(Heap& heap, const Interner& interner, const Value& item,
                                                const Value& container, bool& out) {
  std::string_view needle, text;
  if (!str_view(heap, interner, container, text) || !str_view(heap, interner, item, needle)) return false;
  if (needle.size() > kInlineSearchMax) return false;
  // The bytes where a match ending within kInlineSearchMax bytes lies.
  const std::string_view head = text.substr(0, kInlineSearchMax + needle.size() - 1);
  if (needle.size() == 1) {
    out = !head.empty() && std::memchr(head.data(), static_cast<unsigned char>(needle[0]), head.size()) != nullptr;
  } else {
    out = head.find(needle) != std::string_view::npos;
  }
  return out || head.size() == text.size();
}

// `s[i]` of a str known to be ASCII (an inline text is checked on the
// spot, a longer one by its ASCII mark or its counted positions): the
// interned one-character str in `scratch`; null for any other text or an
// index out of range (the general path answers, and raises). Out of line.
const Value* ascii_str_item(const HeapData& d, std::int64_t i, Value& scratch) noexcept;

// The item at int index `i` (negative from the end) of a list, tuple or
// ASCII str entry, or null for another kind or an index out of range. A
// packed item is decoded into `scratch`, a character made there.
[[gnu::always_inline]] inline const Value* seq_item(const HeapData& d, std::int64_t i, Value& scratch) {
  if (heap_kind(d) == HeapKind::List) {
    const ListItems& l = heap_get<HeapKind::List>(d).items;
    if (!l.is_packed()) [[likely]] {
      const std::vector<Value>& v = l.wide_values();
      const auto len = static_cast<std::int64_t>(v.size());
      if (i < 0) i += len;
      return i >= 0 && i < len ? v.data() + i : nullptr;
    }
    const auto len = static_cast<std::int64_t>(l.size());
    if (i < 0) i += len;
    if (i < 0 || i >= len) return nullptr;
    scratch = packed::decode(l.packed_words()[i]);
    return &scratch;
  }
  if (heap_kind(d) == HeapKind::Tuple) {
    const TupleItems& t = heap_get<HeapKind::Tuple>(d).items;
    const auto len = static_cast<std::int64_t>(t.size());
    if (i < 0) i += len;
    if (i < 0 || i >= len) return nullptr;
    if (!t.is_packed()) return t.values() + i;
    scratch = packed::decode(t.packed_words()[i]);
    return &scratch;
  }
  if (heap_kind(d) == HeapKind::Str) return ascii_str_item(d, i, scratch);
  return nullptr;
}

}  // namespace obrix
