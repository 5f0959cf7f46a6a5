/*
 * Turns any value into a 64-bit hash word, where 0 is kept for "not hashable" and real failures
 * travel as ExecError. `py_hash` answers immediate values itself and sends heap references to
 * `hash_heap`, which may come back to `py_hash` for tuple items or call user code for instances
 * and dataclasses. Sets and dicts enter through `set_element_hash` and `dict_key_hash`, which turn
 * a 0 into a TypeError. Values that compare equal have to feed the same bytes to the hasher, which
 * is why several types drop or normalise fields first. Strings, bytes, paths, tuples and
 * frozensets keep their word in the heap slot, with 0 there meaning "not computed yet".
 */
#include "obrix/src/values/hashing.hpp"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "obrix/src/exception_private.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

// The closing 0xff marks the end of the text. `hash_bytes` writes a length in front instead, so
// equal characters in a str and a bytes value feed different streams.
std::uint64_t hash_str(std::string_view text) noexcept {
  SipHasher13 h;
  h.write(text);
  h.write_u8(0xff);
  return hash_word(h.finish());
}

std::uint64_t hash_bytes(std::string_view bytes) noexcept {
  SipHasher13 h;
  h.write_u64(bytes.size());
  h.write(bytes);
  return hash_word(h.finish());
}

namespace {

std::uint64_t sip_words(std::initializer_list<std::uint64_t> words) {
  SipHasher13 h;
  for (std::uint64_t w : words) h.write_u64(w);
  return hash_word(h.finish());
}
// The bytes are written low first by shifting, so the result does not depend on the machine's byte
// order. Four bytes are fed rather than the eight of `sip_words`, so the same number gives a
// different stream there.
std::uint64_t sip_u32(std::uint32_t v) {
  SipHasher13 h;
  std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  h.write(b, 4);
  return hash_word(h.finish());
}
std::uint64_t sip_i32(std::int32_t v) { return sip_u32(static_cast<std::uint32_t>(v)); }
}  // namespace

// A big integer that fits 64 bits must hash like the plain Int it equals, hence the detour through
// `hash_int`. Only larger magnitudes reach the hasher, as a sign word (0 negative, 2 positive),
// the byte count and the magnitude. Zero always takes the first path.
std::uint64_t long_int_hash(const BigInt& n) {
  if (n.fits_i64()) return hash_int(n.to_i64());
  SipHasher13 h;
  h.write_u64(n.sign() < 0 ? 0 : 2);
  std::string mag = n.magnitude_le_bytes();
  h.write_u64(mag.size());
  h.write(mag);
  return hash_word(h.finish());
}

std::uint64_t hash_float(double d) {
  if (std::isfinite(d) && d == std::trunc(d)) {
    // The upper bound is strict because 2^63 itself does not fit an int64 and the cast would be
    // undefined. That value goes through BigInt instead.
    if (d >= -kTwo63 && d < kTwo63) return hash_int(static_cast<std::int64_t>(d));
    return long_int_hash(BigInt::from_double(d));
  }
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return hash_word(bits);
}

// The year sits above bit 13 and the 1-based day of the year in the nine bits from bit 4; the low
// four bits are ignored. The result counts from 0001-01-01 as day 0. For 1970, day 1: y = 1969,
// 718685 + 492 - 19 + 4 = 719162, then + 1 - 1. The branch for negative y rounds its divisions
// down, where C++ would round towards zero.
std::int64_t packed_day_to_days(std::int32_t packed) noexcept {
  std::int64_t year = packed >> 13;
  std::int64_t ordinal = (packed >> 4) & 0x1ff;
  std::int64_t y = year - 1;
  // Days before January 1st of `year` since 0001-01-01 (proleptic Gregorian).
  std::int64_t days = y * 365 + (y >= 0 ? y / 4 - y / 100 + y / 400 : -((-y + 3) / 4) + (-y + 99) / 100 - (-y + 399) / 400);
  return days + ordinal - 1;
}

// Outside years 1 to 9999 it returns false and leaves `out` untouched. An aware value is moved to
// UTC: 01:00 on 1970-01-01 with offset 3600 gives 0. Nanoseconds below a whole microsecond are cut
// off.
bool datetime_epoch_micros(const DateTimeData& dt, std::int64_t& out) noexcept {
  std::int64_t year = dt.date >> 13;
  if (year < 1 || year > 9999) return false;
  std::int64_t days = packed_day_to_days(dt.date) - 719162;  // 1970-01-01 is day 719162
  std::int64_t secs = days * 86400 + dt.seconds_of_day;
  if (dt.aware) secs -= dt.offset_seconds;
  out = secs * 1000000 + dt.nanos / 1000;
  return true;
}

namespace {

// Returns 0 as soon as one item is unhashable, without an error, so the caller can choose the
// message. Nested tuples come back here through `py_hash`, one level at a time.
Result<std::uint64_t, ExecError> hash_tuple_items(const Value* items, std::size_t n, ValueContext& ctx) {
  OBRIX_ENTER_NESTED(ctx);
  // A short tuple's item hashes are gathered and hashed in one pass.
  constexpr std::size_t kShort = 8;
  std::uint64_t words[kShort];
  SipHasher13 h;
  for (std::size_t i = 0; i < n; ++i) {
    OBRIX_TICK(ctx);
    // An int item (a coordinate, an index) hashes without the general call.
    std::uint64_t w;
    if (items[i].tag == ValueTag::Int) {
      w = hash_int(items[i].i);
    } else {
      w = OBRIX_TRY(py_hash(items[i], ctx));
      if (w == 0) return std::uint64_t{0};
    }
    // The length alone picks the path, so equal tuples always take the same one and the two need
    // not agree with each other.
    if (n <= kShort) words[i] = static_cast<std::uint64_t>(python_hash(w));
    else h.write_u64(static_cast<std::uint64_t>(python_hash(w)));
  }
  return hash_word(n <= kShort ? siphash13_words(words, n) : h.finish());
}

Result<std::uint64_t, ExecError> hash_frozenset(const SetStorage& s, ValueContext& ctx) {
  OBRIX_ENTER_NESTED(ctx);
  std::uint64_t acc = 0;
  // Cached element hashes are the elements' Python hashes.
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    OBRIX_TICK(ctx);
    // XOR makes the result independent of entry order: 5 ^ 9 and 9 ^ 5 are both 12. No user code
    // runs here, since the stored hashes are enough.
    acc ^= s.entries[i].hash;
  }
  OBRIX_TICK(ctx);  // the walk's final step
  return hash_word(acc);
}

// Ranges are equal when they yield the same numbers, so the stop is never hashed and the start and
// step only when they matter. range(0, 3, 2) and range(0, 4, 2) both yield 0, 2 and both feed 2,
// 0, 2. All empty ranges share one hash.
std::uint64_t hash_range(const RangeData& r) {
  const std::uint64_t ulen = r.length();
  SipHasher13 h;
  h.write_u64(ulen);
  if (ulen >= 1) h.write_u64(static_cast<std::uint64_t>(r.start));
  if (ulen >= 2) h.write_u64(static_cast<std::uint64_t>(r.step));
  return hash_word(h.finish());
}

std::uint64_t hash_slice(const SliceData& s) {
  SipHasher13 h;
  // A leading 1 or 0 tells a present field from an absent one, so a start of 0 differs from no
  // start. With only stop = 3 the words are 0, 1, 3, 0.
  for (const auto* f : {&s.start, &s.stop, &s.step}) {
    if (*f) {
      h.write_u64(1);
      h.write_u64(static_cast<std::uint64_t>(**f));
    } else {
      h.write_u64(0);
    }
  }
  return hash_word(h.finish());
}

// Aware values hash by their UTC instant alone, so 12:00 at offset 3600 matches 11:00 at offset 0.
// Naive values hash their wall-clock microseconds behind a leading 1, which keeps the two forms
// apart.
std::uint64_t hash_datetime(const DateTimeData& dt) {
  std::int64_t micros = 0;
  bool ok = datetime_epoch_micros(DateTimeData{false, 0, dt.date, dt.seconds_of_day, dt.nanos, {}}, micros);
  if (dt.aware) {
    std::int64_t utc = 0;
    datetime_epoch_micros(dt, utc);
    return sip_words({static_cast<std::uint64_t>(utc)});
  }
  if (!ok) return sip_words({0});
  return sip_words({1, static_cast<std::uint64_t>(micros)});
}

// An explicit `__hash__` in the class namespace is looked at first, and a None there makes the
// instance unhashable. Without one, a class that defines `__eq__` or carries dataclass fields is
// unhashable, because a hash by identity could differ between equal instances. Otherwise the heap
// id is the identity.
Result<std::uint64_t, ExecError> instance_user_hash(HeapId id, ValueContext& ctx) {
  HeapId class_id = heap_get<HeapKind::Instance>(ctx.heap.get(id))->class_id;
  const Dict& ns = heap_get<HeapKind::Class>(ctx.heap.get(class_id))->namespace_;
  std::optional<Value> h = dict_get_str(ns, "__hash__", ctx.heap, ctx.interner);
  if (h) {
    if (h->is_none()) return std::uint64_t{0};
    if (ctx.user == nullptr) return unexpected(ExecError::internal("instance_user_hash: no user code runner"));
    std::optional<Value> r = OBRIX_TRY(ctx.user->call_instance_dunder(id, "__hash__", std::nullopt));
    if (!r) return unexpected(ExecError::internal("instance_user_hash: __hash__ vanished from the class"));
    ValueGuard guard(ctx.heap, *r);
    bool is_int = r->tag == ValueTag::Int || r->tag == ValueTag::Bool ||
                  (r->is_ref() && ctx.heap.kind(r->heap_id()) == HeapKind::LongInt);
    if (!is_int)
      return unexpected(exc_error(ExcType::TypeError,
                                  fmt::format("__hash__ method should return an integer, not {}",
                                              value_type_name(*r, ctx.heap, ctx.interner))));
    // The returned integer is hashed like any other, so a `__hash__` giving 5 yields the word of
    // the Int 5, and a big integer works too.
    return py_hash(*r, ctx);
  }
  if (dict_get_str(ns, "__eq__", ctx.heap, ctx.interner) ||
      dict_get_str(ns, "__dataclass_fields__", ctx.heap, ctx.interner))
    return std::uint64_t{0};
  return sip_words({id});
}

// For the kinds that cache, a stored 0 means "compute now", which is why an unhashable result is
// never mistaken for a cached one.
Result<std::uint64_t, ExecError> hash_heap(HeapId id, ValueContext& ctx) {
  HeapView view = ctx.heap.read(id);
  HeapData& d = view.data();
  switch (view.kind()) {
    case HeapKind::Str: {
      auto& s = heap_get<HeapKind::Str>(d);
      std::uint64_t h = s.text.hash();
      if (h == 0) {
        // Hashing a new text walks it: charged to the time check.
        if (auto e = ctx.heap.charge_work(s.text.size())) [[unlikely]]
          return unexpected(e->into_exec_error());
        h = hash_str(s.text);
        s.text.set_hash(h);
      }
      return h;
    }
    case HeapKind::Bytes: {
      auto& b = heap_get<HeapKind::Bytes>(d);
      if (b.hash == 0) {
        // The work is charged before hashing, so a refused charge leaves the cache empty and a
        // later call starts over.
        if (auto e = ctx.heap.charge_work(b.bytes.size())) [[unlikely]]
          return unexpected(e->into_exec_error());
        b.hash = hash_bytes(b.bytes);
      }
      return b.hash;
    }
    case HeapKind::Path: {
      auto& p = heap_get<HeapKind::Path>(d);
      if (p.hash == 0) p.hash = hash_str(p.text);
      return p.hash;
    }
    case HeapKind::LongInt: return long_int_hash(heap_get<HeapKind::LongInt>(d).value);
    case HeapKind::Tuple: {
      auto& t = heap_get<HeapKind::Tuple>(d);
      if (t.hash != 0) return t.hash;
      Value buf[TupleItems::kPackedMax];
      std::uint64_t w = OBRIX_TRY(hash_tuple_items(t.items.read(buf), t.items.size(), ctx));
      // An unhashable tuple is not cached and is walked again on the next call.
      if (w == 0) return w;
      // Re-read: user code may have run, but tuples never change.
      heap_get<HeapKind::Tuple>(view.data()).hash = w;
      return w;
    }
    case HeapKind::NamedTuple: {
      // Not kept (no room in the slot): hashed afresh, as the items never change.
      const TupleItems& t = heap_get<HeapKind::NamedTuple>(d)->items;
      Value buf[TupleItems::kPackedMax];
      // Uses the same routine as a plain tuple, so both hash alike when their items do.
      return hash_tuple_items(t.read(buf), t.size(), ctx);
    }
    case HeapKind::FrozenSet: {
      auto& f = heap_get<HeapKind::FrozenSet>(d);
      if (f.hash != 0) return f.hash;
      std::uint64_t w = OBRIX_TRY(hash_frozenset(f.storage, ctx));
      // `f` is still valid here because `hash_frozenset` runs no user code.
      f.hash = w;
      return w;
    }
    case HeapKind::Range: return hash_range(heap_get<HeapKind::Range>(d));
    case HeapKind::Slice: return hash_slice(heap_get<HeapKind::Slice>(d));
    case HeapKind::Date: return sip_i32(heap_get<HeapKind::Date>(d).day);
    case HeapKind::TimeZone: return sip_i32(heap_get<HeapKind::TimeZone>(d).offset_seconds);
    case HeapKind::TimeDelta: {
      const auto& t = heap_get<HeapKind::TimeDelta>(d);
      SipHasher13 h;
      h.write_u64(static_cast<std::uint64_t>(t.seconds));
      std::uint32_t n = static_cast<std::uint32_t>(t.nanos);
      std::uint8_t b[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
      h.write(b, 4);
      return hash_word(h.finish());
    }
    case HeapKind::DateTime: return hash_datetime(heap_get<HeapKind::DateTime>(d));
    // Only the function id counts, so closures made from one function share a hash, and equality
    // has to tell them apart.
    case HeapKind::Closure: return sip_u32(heap_get<HeapKind::Closure>(d).function);
    case HeapKind::FunctionDefaults: return sip_u32(heap_get<HeapKind::FunctionDefaults>(d).function);
    case HeapKind::NamedTupleClass:
    case HeapKind::Class:
    case HeapKind::BoundMethod:
    case HeapKind::DataclassField:
    case HeapKind::ExternalFunction:
    case HeapKind::Cell: return sip_words({id});
    case HeapKind::Dataclass: {
      if (ctx.user == nullptr) {
        // Without a runner only non-frozen values can be answered.
        if (!heap_get<HeapKind::Dataclass>(d)->frozen) return std::uint64_t{0};
        return unexpected(ExecError::internal("hash_dataclass_instance: no user code runner"));
      }
      return ctx.user->hash_dataclass_value(id);
    }
    case HeapKind::Instance: return instance_user_hash(id, ctx);
    // Kinds not named above are unhashable.
    default: return std::uint64_t{0};
  }
}

}  // namespace

// The caller must tell two outcomes apart: an error means hashing itself failed, while a plain 0
// means the value is unhashable.
Result<std::uint64_t, ExecError> py_hash(const Value& v, ValueContext& ctx) {
  switch (v.tag) {
    case ValueTag::Bool:
    // Bool and Int read the same field, so True and 1 share a hash, as Python requires.
    case ValueTag::Int: return hash_int(v.i);
    case ValueTag::Float: return hash_float(v.f);
    case ValueTag::InternString: return ctx.interner.str_hash(v.string_id());
    case ValueTag::InternBytes: return ctx.interner.bytes_hash(v.bytes_id());
    case ValueTag::InternLongInt: return ctx.interner.long_int_hash(v.long_int_id());
    case ValueTag::Undefined: return sip_words({0});
    case ValueTag::Ellipsis: return sip_words({1});
    case ValueTag::NotImplemented: return sip_words({2});
    case ValueTag::None: return sip_words({3});
    case ValueTag::Builtin: {
      SipHasher13 h;
      h.write_u64(v.sub_byte());
      switch (v.builtins_kind()) {
        case BuiltinsKind::Function: h.write_u8(v.num_byte()); break;
        case BuiltinsKind::ExcType: h.write_u64(v.num_byte()); break;
        case BuiltinsKind::Type:
          h.write_u64(v.num_byte());
          // For these two type numbers the number alone does not identify the value, so the
          // payload `v.u` is mixed in as well.
          if (v.num_byte() == kTypeNumberException || v.num_byte() == kTypeNumberInstance) h.write_u64(v.u);
          break;
      }
      return hash_word(h.finish());
    }
    case ValueTag::ModuleFunction: {
      // Module 1 (collections) has a single function.
      if (v.module_number() == 1) return sip_words({v.module_number()});
      return sip_words({v.module_number(), v.module_function_number()});
    }
    case ValueTag::DefFunction: return sip_u32(v.function_id());
    case ValueTag::Marker: {
      SipHasher13 h;
      std::uint16_t m = v.marker_id();
      std::uint8_t b[2] = {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8)};
      h.write(b, 2);
      return hash_word(h.finish());
    }
    case ValueTag::Property: {
      // Nothing is written, so every property gets the same hash and lookups rely on equality.
      SipHasher13 h;
      return hash_word(h.finish());
    }
    case ValueTag::Ref: return hash_heap(v.heap_id(), ctx);
  }
  return std::uint64_t{0};
}

namespace {
// The type name of the innermost unhashable part of a tuple/namedtuple.
Result<std::string, ExecError> unhashable_part_type_name(const Value& v, ValueContext& ctx) {
  // Follows the first unhashable item down, one level per round. For ((1, [2]), 3) `cur` goes from
  // the outer tuple to (1, [2]) and then to the list, which is not a tuple and ends the loop.
  Value cur = v;
  for (;;) {
    if (!cur.is_ref()) break;
    HeapKind k = ctx.heap.kind(cur.heap_id());
    if (k != HeapKind::Tuple && k != HeapKind::NamedTuple) break;
    // Tuples never change, so the items stay put while user hashes run.
    const SeqRead items = tuple_like_read(ctx.heap.get(cur.heap_id()));
    std::optional<Value> next;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::uint64_t w = OBRIX_TRY(py_hash(items[i], ctx));
      if (w == 0) {
        next = items[i];
        break;
      }
    }
    // With no unhashable item found, the tuple itself is named.
    if (!next) break;
    cur = *next;
  }
  return value_type_name(cur, ctx.heap, ctx.interner);
}
}  // namespace

// Sets work with the complement of the word, dicts with the word itself as `dict_key_hash` returns
// it. The two must not be swapped, or lookups would miss entries that are present.
Result<std::uint64_t, ExecError> set_element_hash(const Value& v, ValueContext& ctx) {
  std::uint64_t w = OBRIX_TRY(py_hash(v, ctx));
  if (w != 0) return ~w;  // the Python hash
  std::string part = OBRIX_TRY(unhashable_part_type_name(v, ctx));
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("cannot use '{}' as a set element (unhashable type: '{}')",
                                          value_type_name(v, ctx.heap, ctx.interner), part)));
}

Result<std::uint64_t, ExecError> dict_key_hash(const Value& v, ValueContext& ctx) {
  std::uint64_t w = OBRIX_TRY(py_hash(v, ctx));
  if (w != 0) return w;
  std::string name = value_type_name(v, ctx.heap, ctx.interner);
  return unexpected(exc_error(
      ExcType::TypeError, fmt::format("cannot use '{}' as a dict key (unhashable type: '{}')", name, name)));
}

}  // namespace obrix

