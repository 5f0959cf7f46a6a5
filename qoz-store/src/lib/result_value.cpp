/*
 * Encodes a value tree to bytes and reads it back. One recursive walk, templated on its sink,
 * serves both the size count and the real write, so the size reported is the size written.
 * Decoding runs a cursor over the input and rebuilds the tree by variant number. Encoder and
 * decoder must agree on variant numbers, field order and integer widths: a change to one fields
 * overload needs the same change in the matching decoder case. Both start at depth 1 and give a
 * child its container's depth plus one, so they refuse the same nesting.
 */
#include "qoz-store/src/lib/result_value.hpp"

#include <algorithm>
#include <cstring>

#include "obrix-types/src/utf8.hpp"

namespace qoz {

namespace {

using obrix::ObrixObject;
using Str = obrix::Result<std::size_t, std::string>;

constexpr const char* kTooDeep = "value nests too deeply";
constexpr const char* kBufferFull = "buffer full";

// Counts bytes.
struct SizeSink {
  std::size_t n = 0;
  bool put(std::uint8_t) {
    ++n;
    return true;
  }
  bool put(const void*, std::size_t len) {
    n += len;
    return true;
  }
};

// Writes into a fixed buffer.
struct BufferSink {
  std::uint8_t* out;
  std::size_t len;
  std::size_t n = 0;
  bool put(std::uint8_t b) {
    if (n == len) return false;
    out[n++] = b;
    return true;
  }
  bool put(const void* p, std::size_t k) {
    // Compares with the space left, since n never exceeds len and len - n cannot wrap, while n + k
    // could. A run that does not fit writes nothing of itself, though earlier bytes stay in the
    // buffer.
    if (k > len - n) return false;
    // An empty string view may hold a null pointer, which memcpy must not be given even for a
    // length of zero.
    if (k) std::memcpy(out + n, p, k);
    n += k;
    return true;
  }
};

// Holds the sink by reference, so the sink must outlive it. The first failed put returns false up
// through the whole recursion.
template <class Sink>
class Encoder {
 public:
  explicit Encoder(Sink& sink) : s_(sink) {}

  bool value(const ObrixObject& v, std::size_t depth) {
    // The flag tells a depth failure apart from a full buffer, as both come back as false. With
    // the limit at 512, a scalar inside 511 nested lists sits at depth 512 and passes; one more
    // list fails.
    if (depth > kMaxResultValueDepth) {
      too_deep_ = true;
      return false;
    }
    if (!uvar(v.number())) return false;
    return std::visit([&](const auto& x) { return fields(x, depth); }, v.variant());
  }
  bool too_deep() const noexcept { return too_deep_; }

 private:
  bool byte(std::uint8_t b) { return s_.put(b); }
  // Seven bits per byte, low group first, with the top bit set while more follow. 300 is 0x12C, so
  // the first byte is 0x2C with the top bit, 0xAC, and the second is 300 >> 7 = 2.
  bool uvar(std::uint64_t v) {
    while (v >= 0x80) {
      if (!byte(static_cast<std::uint8_t>(v | 0x80))) return false;
      v >>= 7;
    }
    return byte(static_cast<std::uint8_t>(v));
  }
  // Zigzag keeps small negatives short: 0, -1, 1, -2 become 0, 1, 2, 3. v >> 63 is all ones for a
  // negative, and the left shift is done unsigned so that large magnitudes do not overflow.
  bool svar(std::int64_t v) {
    return uvar((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
  }
  bool boolean(bool b) { return byte(b ? 1 : 0); }
  bool str(std::string_view t) { return uvar(t.size()) && s_.put(t.data(), t.size()); }
  bool opt_str(const std::optional<std::string>& t) { return t ? byte(1) && str(*t) : byte(0); }
  bool seq(const std::vector<ObrixObject>& items, std::size_t depth) {
    if (!uvar(items.size())) return false;
    for (const auto& i : items)
      if (!value(i, depth + 1)) return false;
    return true;
  }
  bool pairs(const std::vector<std::pair<ObrixObject, ObrixObject>>& ps, std::size_t depth) {
    if (!uvar(ps.size())) return false;
    for (const auto& [k, v] : ps)
      if (!value(k, depth + 1) || !value(v, depth + 1)) return false;
    return true;
  }
  bool names(const std::vector<std::string>& ns) {
    if (!uvar(ns.size())) return false;
    for (const auto& n : ns)
      if (!str(n)) return false;
    return true;
  }

  bool fields(const ObrixObject::Ellipsis&, std::size_t) { return true; }
  bool fields(const ObrixObject::NotImplemented&, std::size_t) { return true; }
  bool fields(const ObrixObject::None&, std::size_t) { return true; }
  bool fields(const ObrixObject::Bool& b, std::size_t) { return boolean(b.value); }
  bool fields(const ObrixObject::Int& i, std::size_t) { return svar(i.value); }
  // Splits 64-bit digits into 32-bit ones, low half first, then drops zero digits from the top, so
  // the count does not depend on padding in the input. For 2^32 the single digit 0x100000000 gives
  // {0, 1}, written as 01 02 00 01: sign, count, digits.
  bool fields(const ObrixObject::BigInt& b, std::size_t) {
    std::vector<std::uint32_t> d;
    d.reserve(b.digits.size() * 2);
    for (std::uint64_t w : b.digits) {
      d.push_back(static_cast<std::uint32_t>(w));
      d.push_back(static_cast<std::uint32_t>(w >> 32));
    }
    while (!d.empty() && d.back() == 0) d.pop_back();
    std::uint8_t sign = 0;
    // A magnitude of zero is written with sign 0 and no digits whatever sign the value carries,
    // and a value without a sign drops its digits, so zero has one encoding.
    if (!d.empty()) sign = b.sign == obrix::BigIntSign::Minus ? 0xFF : b.sign == obrix::BigIntSign::Plus ? 1 : 0;
    if (sign == 0) d.clear();
    if (!byte(sign) || !uvar(d.size())) return false;
    for (std::uint32_t x : d)
      if (!uvar(x)) return false;
    return true;
  }
  bool fields(const ObrixObject::Float& f, std::size_t) {
    std::uint64_t bits;
    // Copies the bit pattern, so negative zero and NaN payloads survive, and the shifts below fix
    // the byte order whatever the host uses.
    std::memcpy(&bits, &f.value, 8);
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return s_.put(b, 8);
  }
  bool fields(const ObrixObject::String& t, std::size_t) { return str(t.value); }
  // Same layout as String; the difference is on the way back, where Bytes skips the UTF-8 check.
  bool fields(const ObrixObject::Bytes& t, std::size_t) { return str(t.value); }
  bool fields(const ObrixObject::List& l, std::size_t d) { return seq(l.items, d); }
  bool fields(const ObrixObject::Tuple& l, std::size_t d) { return seq(l.items, d); }
  bool fields(const ObrixObject::NamedTuple& t, std::size_t d) {
    return str(t.type_name) && names(t.field_names) && seq(t.values, d);
  }
  bool fields(const ObrixObject::Dict& m, std::size_t d) { return pairs(m.pairs, d); }
  bool fields(const ObrixObject::Set& l, std::size_t d) { return seq(l.items, d); }
  bool fields(const ObrixObject::FrozenSet& l, std::size_t d) { return seq(l.items, d); }
  bool fields(const ObrixObject::Date& x, std::size_t) { return svar(x.year) && byte(x.month) && byte(x.day); }
  bool fields(const ObrixObject::DateTime& x, std::size_t) {
    if (!svar(x.year) || !byte(x.month) || !byte(x.day) || !byte(x.hour) || !byte(x.minute) || !byte(x.second) ||
        !uvar(x.microsecond))
      return false;
    // An optional is one byte, 0 or 1, with the value following only after 1.
    if (!(x.offset_seconds ? byte(1) && svar(*x.offset_seconds) : byte(0))) return false;
    return opt_str(x.timezone_name);
  }
  bool fields(const ObrixObject::TimeDelta& x, std::size_t) {
    return svar(x.days) && svar(x.seconds) && svar(x.microseconds);
  }
  bool fields(const ObrixObject::TimeZone& x, std::size_t) { return svar(x.offset_seconds) && opt_str(x.name); }
  bool fields(const ObrixObject::Exception& x, std::size_t) {
    return uvar(static_cast<std::uint8_t>(x.exc_type)) && opt_str(x.arg);
  }
  bool fields(const ObrixObject::Type& t, std::size_t) {
    if (!uvar(static_cast<std::uint8_t>(t.kind()))) return false;
    if (t.kind() == obrix::ObrixTypeKind::Instance) return str(t.class_name());
    if (t.kind() == obrix::ObrixTypeKind::Exception) return uvar(static_cast<std::uint8_t>(t.exc_type()));
    return true;
  }
  // Written as a raw byte, unlike exception types and type kinds, which go out as varints; the
  // decoder reads it with byte() to match.
  bool fields(const ObrixObject::BuiltinFunction& f, std::size_t) { return byte(static_cast<std::uint8_t>(f.value)); }
  bool fields(const ObrixObject::Path& p, std::size_t) { return str(p.value); }
  bool fields(const ObrixObject::FileHandle& h, std::size_t) {
    return str(h.path) && uvar(static_cast<std::uint8_t>(h.mode.kind)) && boolean(h.mode.binary) && uvar(h.position);
  }
  bool fields(const ObrixObject::Dataclass& x, std::size_t d) {
    return str(x.name) && uvar(x.type_id) && names(x.field_names) && pairs(x.attrs, d) && boolean(x.frozen);
  }
  bool fields(const ObrixObject::Function& f, std::size_t) { return str(f.name) && opt_str(f.docstring); }
  bool fields(const ObrixObject::Repr& r, std::size_t) { return str(r.value); }
  bool fields(const ObrixObject::Cycle& c, std::size_t) { return uvar(c.heap_id) && str(c.placeholder); }

  Sink& s_;
  bool too_deep_ = false;
};

// --- decoding -----------------------------------------------------------------

enum class DecodeFault { Eof, Varint, Bool, Optional, Utf8, Value };

const char* fault_text(DecodeFault f) {
  switch (f) {
    case DecodeFault::Eof: return "unexpected end of input";
    case DecodeFault::Varint: return "invalid varint";
    case DecodeFault::Bool: return "invalid bool";
    case DecodeFault::Optional: return "invalid optional";
    case DecodeFault::Utf8: return "invalid UTF-8";
    case DecodeFault::Value: return "invalid value";
  }
  return "invalid value";
}

template <class T>
using D = obrix::Result<T, DecodeFault>;
#define DTRY OBRIX_TRY

// Reads from a borrowed view, so the input must stay alive while it runs; strings are copied out
// of it. pos_ only moves forward and never passes the end.
class Decoder {
 public:
  explicit Decoder(std::string_view b) : b_(b), reserve_budget_(b.size()) {}

  // The recursive path (value -> container -> value) keeps small frames:
  // every variant without children is decoded out of line.
  D<ObrixObject> value(std::size_t depth) {
    if (depth > kMaxResultValueDepth) return obrix::unexpected(DecodeFault::Value);
    auto index = DTRY(u32());
    switch (index) {
      case 9: return ObrixObject(ObrixObject::List{DTRY(seq(depth))});
      case 10: return ObrixObject(ObrixObject::Tuple{DTRY(seq(depth))});
      case 11: return named_tuple(depth);
      case 12: return ObrixObject(ObrixObject::Dict{DTRY(pairs(depth))});
      case 13: return ObrixObject(ObrixObject::Set{DTRY(seq(depth))});
      case 14: return ObrixObject(ObrixObject::FrozenSet{DTRY(seq(depth))});
      case 24: return dataclass(depth);
      default: return leaf(index);
    }
  }

 private:
  [[gnu::noinline]] D<ObrixObject> named_tuple(std::size_t depth) {
    ObrixObject::NamedTuple t;
    t.type_name = DTRY(str());
    t.field_names = DTRY(names());
    t.values = DTRY(seq(depth));
    return ObrixObject(std::move(t));
  }
  [[gnu::noinline]] D<ObrixObject> dataclass(std::size_t depth) {
    ObrixObject::Dataclass x;
    x.name = DTRY(str());
    x.type_id = DTRY(u64());
    x.field_names = DTRY(names());
    x.attrs = DTRY(pairs(depth));
    x.frozen = DTRY(boolean());
    return ObrixObject(std::move(x));
  }
  [[gnu::noinline]] D<ObrixObject> leaf(std::uint32_t index) {
    switch (index) {
      case 0: return ObrixObject(ObrixObject::Ellipsis{});
      case 1: return ObrixObject(ObrixObject::NotImplemented{});
      case 2: return ObrixObject(ObrixObject::None{});
      case 3: return ObrixObject(ObrixObject::Bool{DTRY(boolean())});
      case 4: return ObrixObject(ObrixObject::Int{DTRY(s64())});
      case 5: return bigint();
      case 6: {
        // take has checked that eight bytes exist, so raw[i] stays in range. The inner cast to
        // uint8_t keeps a negative char from spreading sign bits over the other bytes.
        auto raw = DTRY(take(8));
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(raw[i])) << (8 * i);
        double d;
        std::memcpy(&d, &bits, 8);
        return ObrixObject(ObrixObject::Float{d});
      }
      case 7: return ObrixObject(ObrixObject::String{DTRY(str())});
      case 8: return ObrixObject(ObrixObject::Bytes{DTRY(bytes())});
      case 15: {
        ObrixObject::Date x;
        x.year = DTRY(s32());
        x.month = DTRY(byte());
        x.day = DTRY(byte());
        return ObrixObject(x);
      }
      case 16: {
        ObrixObject::DateTime x;
        x.year = DTRY(s32());
        x.month = DTRY(byte());
        x.day = DTRY(byte());
        x.hour = DTRY(byte());
        x.minute = DTRY(byte());
        x.second = DTRY(byte());
        x.microsecond = DTRY(u32());
        if (DTRY(flag())) x.offset_seconds = DTRY(s32());
        if (DTRY(flag())) x.timezone_name = DTRY(str());
        return ObrixObject(std::move(x));
      }
      case 17: {
        ObrixObject::TimeDelta x;
        x.days = DTRY(s32());
        x.seconds = DTRY(s32());
        x.microseconds = DTRY(s32());
        return ObrixObject(x);
      }
      case 18: {
        ObrixObject::TimeZone x;
        x.offset_seconds = DTRY(s32());
        if (DTRY(flag())) x.name = DTRY(str());
        return ObrixObject(std::move(x));
      }
      case 19: {
        ObrixObject::Exception x;
        x.exc_type = DTRY(exc_type());
        if (DTRY(flag())) x.arg = DTRY(str());
        return ObrixObject(std::move(x));
      }
      case 20: {
        auto member = DTRY(u32());
        // The number is checked before the cast, so a kind outside the enum cannot get into the
        // object; exception types and builtin functions are treated alike.
        if (!obrix::is_obrix_type_kind_number(member)) return obrix::unexpected(DecodeFault::Value);
        auto kind = static_cast<obrix::ObrixTypeKind>(member);
        if (kind == obrix::ObrixTypeKind::Instance) return ObrixObject(obrix::ObrixType::instance(DTRY(str())));
        if (kind == obrix::ObrixTypeKind::Exception) return ObrixObject(obrix::ObrixType::exception(DTRY(exc_type())));
        return ObrixObject(obrix::ObrixType(kind));
      }
      case 21: {
        auto f = DTRY(byte());
        if (!obrix::is_builtin_function_number(f)) return obrix::unexpected(DecodeFault::Value);
        return ObrixObject(ObrixObject::BuiltinFunction{static_cast<obrix::BuiltinFunction>(f)});
      }
      case 22: return ObrixObject(ObrixObject::Path{DTRY(str())});
      case 23: {
        obrix::ObrixFileHandle h;
        h.path = DTRY(str());
        auto kind = DTRY(u32());
        if (kind > 5) return obrix::unexpected(DecodeFault::Value);
        h.mode.kind = static_cast<obrix::FileModeKind>(kind);
        h.mode.binary = DTRY(boolean());
        h.position = DTRY(u64());
        return ObrixObject(std::move(h));
      }
      case 25: {
        ObrixObject::Function f;
        f.name = DTRY(str());
        if (DTRY(flag())) f.docstring = DTRY(str());
        return ObrixObject(std::move(f));
      }
      case 26: return ObrixObject(ObrixObject::Repr{DTRY(str())});
      case 27: {
        ObrixObject::Cycle c;
        c.heap_id = DTRY(u64());
        c.placeholder = DTRY(str());
        return ObrixObject(std::move(c));
      }
      default: return obrix::unexpected(DecodeFault::Value);
    }
  }

  std::size_t remaining() const noexcept { return b_.size() - pos_; }
  // Takes n as 64 bits and compares before narrowing, so a huge declared length ends as Eof and
  // leaves pos_ where it was.
  D<std::string_view> take(std::uint64_t n) {
    if (n > remaining()) return obrix::unexpected(DecodeFault::Eof);
    auto s = b_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
  }
  D<std::uint8_t> byte() {
    if (remaining() == 0) return obrix::unexpected(DecodeFault::Eof);
    return static_cast<std::uint8_t>(b_[pos_++]);
  }
  // max_bytes and max_last bound the value to its width. Four bytes of a u32 carry 28 bits,
  // leaving 4 for the fifth, hence at most 15; nine bytes of a u64 carry 63, leaving 1 for the
  // tenth. As both limits are below 0x80, they also refuse a last byte that asks for more. AC 02
  // gives 0x2C | 2 << 7 = 300.
  D<std::uint64_t> varint(int max_bytes, std::uint8_t max_last) {
    std::uint64_t v = 0;
    for (int i = 0; i < max_bytes; ++i) {
      auto b = DTRY(byte());
      bool last = i == max_bytes - 1;
      if (last && b > max_last) return obrix::unexpected(DecodeFault::Varint);
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return v;
    }
    return obrix::unexpected(DecodeFault::Varint);
  }
  D<std::uint32_t> u32() { return static_cast<std::uint32_t>(DTRY(varint(5, 15))); }
  D<std::uint64_t> u64() { return varint(10, 1); }
  D<std::int32_t> s32() {
    auto z = DTRY(u32());
    // Undoes the zigzag without a branch: ~(z & 1) + 1 is 0 for even z and all ones for odd z. z =
    // 3 gives 1 ^ 0xFFFFFFFF, which is -2.
    return static_cast<std::int32_t>((z >> 1) ^ (~(z & 1) + 1));
  }
  D<std::int64_t> s64() {
    auto z = DTRY(u64());
    return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
  }
  D<bool> boolean() {
    auto b = DTRY(byte());
    if (b > 1) return obrix::unexpected(DecodeFault::Bool);
    return b == 1;
  }
  D<bool> flag() {
    auto b = DTRY(byte());
    if (b > 1) return obrix::unexpected(DecodeFault::Optional);
    return b == 1;
  }
  D<std::string> bytes() {
    auto n = DTRY(u64());
    return std::string(DTRY(take(n)));
  }
  D<std::string> str() {
    auto s = DTRY(bytes());
    if (!obrix::utf8::is_valid(s)) return obrix::unexpected(DecodeFault::Utf8);
    return s;
  }
  D<obrix::ExcType> exc_type() {
    auto t = DTRY(u32());
    if (!obrix::is_exc_type_number(t)) return obrix::unexpected(DecodeFault::Value);
    return static_cast<obrix::ExcType>(t);
  }
  // Room for the declared elements, none when the input cannot even hold
  // one byte per element. Every element takes at least one byte, so a valid
  // input declares at most its size in elements over all its containers:
  // that one budget, shared by every level, keeps a corrupt input of nested
  // containers, each claiming what remains, from reserving its size times
  // its depth.
  template <class T>
  void reserve_for(std::vector<T>& v, std::uint64_t count) {
    // Skipping the reservation is not an error in itself: the caller's loop then meets a fault of
    // its own, at the latest when the input runs out.
    if (count > remaining()) return;
    // The last cap holds one reservation to about 1 MiB, 262144 elements for uint32_t. In a
    // 100-byte input, a list claiming 90 takes 90 from the budget, and a list inside it claiming
    // 80 gets the 10 left. Past the budget push_back still grows the vector, so speed changes but
    // not the result.
    auto n = std::min<std::uint64_t>({count, reserve_budget_, std::uint64_t{(1u << 20) / sizeof(T)}});
    reserve_budget_ -= n;
    v.reserve(static_cast<std::size_t>(n));
  }
  D<std::vector<ObrixObject>> seq(std::size_t depth) {
    auto n = DTRY(u64());
    std::vector<ObrixObject> items;
    reserve_for(items, n);
    for (std::uint64_t i = 0; i < n; ++i) items.push_back(DTRY(value(depth + 1)));
    return items;
  }
  D<std::vector<std::pair<ObrixObject, ObrixObject>>> pairs(std::size_t depth) {
    auto n = DTRY(u64());
    std::vector<std::pair<ObrixObject, ObrixObject>> ps;
    reserve_for(ps, n);
    for (std::uint64_t i = 0; i < n; ++i) {
      // Key and value are read in separate statements, as two reads placed in one call's arguments
      // would have no fixed order.
      auto k = DTRY(value(depth + 1));
      auto v = DTRY(value(depth + 1));
      ps.emplace_back(std::move(k), std::move(v));
    }
    return ps;
  }
  D<std::vector<std::string>> names() {
    auto n = DTRY(u64());
    std::vector<std::string> out;
    reserve_for(out, n);
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(DTRY(str()));
    return out;
  }
  // The sign byte must be 0, 1 or 0xFF, which the signed cast turns into -1. A sign of 0, or a
  // magnitude with nothing but zero digits, leaves b as default-constructed.
  D<ObrixObject> bigint() {
    auto sign_byte = DTRY(byte());
    auto sign = static_cast<std::int8_t>(sign_byte);
    if (sign < -1 || sign > 1) return obrix::unexpected(DecodeFault::Value);
    auto n = DTRY(u64());
    std::vector<std::uint32_t> d;
    reserve_for(d, n);
    for (std::uint64_t i = 0; i < n; ++i) d.push_back(DTRY(u32()));
    while (!d.empty() && d.back() == 0) d.pop_back();
    obrix::ObrixBigInt b;
    if (sign != 0 && !d.empty()) {
      b.sign = sign < 0 ? obrix::BigIntSign::Minus : obrix::BigIntSign::Plus;
      // Joins 32-bit digits in pairs, low half first; an odd count takes 0 as the last high half.
      // {0, 1} gives 1 << 32, and {7} gives 7.
      for (std::size_t i = 0; i < d.size(); i += 2) {
        std::uint64_t lo = d[i], hi = i + 1 < d.size() ? d[i + 1] : 0;
        b.digits.push_back(lo | (hi << 32));
      }
    }
    return ObrixObject(std::move(b));
  }

  std::string_view b_;
  std::size_t pos_ = 0;
  std::uint64_t reserve_budget_;
};

}  // namespace

Str encoded_result_value_size(const ResultValue& value) {
  SizeSink sink;
  Encoder<SizeSink> e(sink);
  // SizeSink accepts any byte, so depth is the one way this walk can fail.
  if (!e.value(value, 1)) return obrix::unexpected(std::string(kTooDeep));
  return sink.n;
}

// On failure the start of out may already hold a partial encoding.
Str encode_result_value(const ResultValue& value, std::uint8_t* out, std::size_t len) {
  BufferSink sink{out, len};
  Encoder<BufferSink> e(sink);
  if (!e.value(value, 1)) return obrix::unexpected(std::string(e.too_deep() ? kTooDeep : kBufferFull));
  return sink.n;
}

obrix::Result<ResultValue, std::string> decode_result_value(std::string_view bytes) {
  Decoder d(bytes);
  auto v = d.value(1);
  if (!v) return obrix::unexpected(std::string(fault_text(v.error())));
  return std::move(v).value();
}

}  // namespace qoz
