/*
 * Compares two values in three ways by testing them against one family after another: numbers,
 * texts, bytes, then heap objects of matching kinds. py_cmp is the entry point, and it recurses
 * through seq_cmp for the items of sequences. Numbers are first reduced to a Num, so that num_cmp
 * can pick an exact comparison for each pairing without rounding an integer to a double. A pair
 * with no order is an ordinary NotComparable result; the error channel is left for failures met on
 * the way, such as a refused work charge.
 */
#include "obrix/src/values/ordering.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

namespace {

CmpOutcome from_int(int c) { return c < 0 ? CmpOutcome::Less : c > 0 ? CmpOutcome::Greater : CmpOutcome::Equal; }
// Turns a result round for swapped operands. Unordered and NotComparable hold in both directions,
// so they pass through.
CmpOutcome flip(CmpOutcome c) {
  if (c == CmpOutcome::Less) return CmpOutcome::Greater;
  if (c == CmpOutcome::Greater) return CmpOutcome::Less;
  return c;
}

// Compares on the integer side, since turning `a` into a double could round it: 2^53 + 1 against
// 2^53 gives Greater here, but would look equal as doubles. The range tests must precede the cast,
// which is undefined for a double that int64 cannot hold.
CmpOutcome int_cmp_float(std::int64_t a, double d) {
  if (std::isnan(d)) return CmpOutcome::Unordered;
  if (d >= kTwo63) return CmpOutcome::Less;
  if (d < -kTwo63) return CmpOutcome::Greater;
  double t = std::trunc(d);
  auto ti = static_cast<std::int64_t>(t);
  if (a != ti) return a < ti ? CmpOutcome::Less : CmpOutcome::Greater;
  // The whole parts are equal here, so the fraction decides: 3 against 3.5 leaves 0.5 and gives
  // Less, -3 against -3.5 leaves -0.5 and gives Greater.
  double frac = d - t;
  if (frac > 0) return CmpOutcome::Less;
  if (frac < 0) return CmpOutcome::Greater;
  return CmpOutcome::Equal;
}

// A numeric operand: an int (bools normalised), a float or a big integer.
struct Num {
  enum Kind { None, Int, Float, Big } kind = None;
  std::int64_t i = 0;
  double f = 0;
  const BigInt* big = nullptr;
};
// Kind None tells the caller that the value is no number. `big` is borrowed from what big_int_of
// returns, so a Num is for immediate use only.
Num as_num(const Value& v, Heap& heap, const Interner& interner) {
  Num n;
  switch (v.tag) {
    case ValueTag::Bool:
    case ValueTag::Int: n.kind = Num::Int; n.i = v.i; return n;
    case ValueTag::Float: n.kind = Num::Float; n.f = v.f; return n;
    default: break;
  }
  if (const BigInt* b = big_int_of(v, heap, interner)) {
    n.kind = Num::Big;
    n.big = b;
  }
  return n;
}

// `b` must be a number as well: once Int and Float are ruled out, its `big` is dereferenced
// untested. The helpers take the big integer or the int first, hence the flips.
CmpOutcome num_cmp(const Num& a, const Num& b) {
  switch (a.kind) {
    case Num::Int:
      if (b.kind == Num::Int) return from_int((a.i > b.i) - (a.i < b.i));
      if (b.kind == Num::Float) return int_cmp_float(a.i, b.f);
      return flip(long_int_cmp_int(*b.big, a.i));
    case Num::Float:
      if (b.kind == Num::Float) {
        // Without this test NaN would come out Equal, because both `>` and `<` are false for it.
        if (std::isnan(a.f) || std::isnan(b.f)) return CmpOutcome::Unordered;
        return from_int((a.f > b.f) - (a.f < b.f));
      }
      if (b.kind == Num::Int) return flip(int_cmp_float(b.i, a.f));
      return flip(long_int_cmp_float(*b.big, a.f));
    case Num::Big:
      if (b.kind == Num::Int) return long_int_cmp_int(*a.big, b.i);
      if (b.kind == Num::Float) return long_int_cmp_float(*a.big, b.f);
      return long_int_cmp(*a.big, *b.big);
    default: return CmpOutcome::NotComparable;
  }
}

CmpOutcome bytes_cmp(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  // An empty view may have a null data pointer, which memcmp must not be given even for zero
  // bytes.
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return from_int(c);
  // With a common prefix the shorter one comes first: "ab" is Less than "abc".
  return from_int((a.size() > b.size()) - (a.size() < b.size()));
}

// Sequence items by position with the current length re-read at each step.
struct SeqRef {
  // Holds an id and not a pointer, so every access looks the object up again and sees its present
  // state.
  HeapId id;
  HeapKind kind;
};
std::size_t seq_len(Heap& heap, const SeqRef& s) {
  HeapData& d = heap.get(s.id);
  switch (s.kind) {
    case HeapKind::List: return heap_get<HeapKind::List>(d).items.size();
    case HeapKind::Tuple: return heap_get<HeapKind::Tuple>(d).items.size();
    case HeapKind::NamedTuple: return heap_get<HeapKind::NamedTuple>(d)->items.size();
    // Deque is the fallback, so a SeqRef must hold one of the four kinds handled here.
    default: return heap_get<HeapKind::Deque>(d).len;
  }
}
Value seq_at(Heap& heap, const SeqRef& s, std::size_t i) {
  HeapData& d = heap.get(s.id);
  switch (s.kind) {
    case HeapKind::List: return heap_get<HeapKind::List>(d).items.get(i);
    case HeapKind::Tuple: return heap_get<HeapKind::Tuple>(d).items.get(i);
    case HeapKind::NamedTuple: return heap_get<HeapKind::NamedTuple>(d)->items[i];
    default: return heap_get<HeapKind::Deque>(d).at(i);
  }
}

// The first pair of items that is not equal decides, and py_cmp is called for each pair, so nested
// sequences recurse.
Result<CmpOutcome, ExecError> seq_cmp(const SeqRef& a, const SeqRef& b, bool tick, ValueContext& ctx) {
  OBRIX_ENTER_NESTED(ctx);
  Heap& heap = ctx.heap;
  HeapView hold_a = heap.read(a.id);
  HeapView hold_b = heap.read(b.id);
  std::size_t la = seq_len(heap, a), lb = seq_len(heap, b);
  std::size_t n = la < lb ? la : lb;
  for (std::size_t i = 0; i < n; ++i) {
    if (tick) OBRIX_TICK(ctx);
    // A sequence shrunk by user code ends the walk; the start lengths decide.
    if (i >= seq_len(heap, a) || i >= seq_len(heap, b)) break;
    // The pair is held as guarded clones, so both items stay usable if an equality call below
    // changes the sequences.
    ValueGuard x(heap, heap.clone_value(seq_at(heap, a, i)));
    ValueGuard y(heap, heap.clone_value(seq_at(heap, b, i)));
    CmpOutcome c = OBRIX_TRY(py_cmp(x.get(), y.get(), ctx));
    switch (c) {
      case CmpOutcome::Equal: continue;
      case CmpOutcome::Less:
      case CmpOutcome::Greater:
      case CmpOutcome::Unordered: return c;
      case CmpOutcome::NotComparable: {
        // Items without an order may still be equal, and then they decide nothing: (None, 1)
        // against (None, 2) passes over the None pair and gives Less from 1 and 2. Only an unequal
        // pair makes the whole comparison NotComparable.
        if (x.get().eq_immediate(y.get())) continue;
        bool eq = OBRIX_TRY(py_eq_bool(x.get(), y.get(), ctx));
        if (!eq) return CmpOutcome::NotComparable;
        continue;
      }
    }
  }
  return from_int((la > lb) - (la < lb));
}

}  // namespace

CmpOutcome long_int_cmp_int(const BigInt& n, std::int64_t v) noexcept { return from_int(n.cmp_i64(v)); }
CmpOutcome long_int_cmp(const BigInt& a, const BigInt& b) noexcept { return from_int(a.cmp(b)); }

CmpOutcome long_int_cmp_float(const BigInt& n, double d) {
  // NaN has to be caught first, as mpz_cmp_d is undefined for it.
  if (std::isnan(d)) return CmpOutcome::Unordered;
  if (std::isinf(d)) return d > 0 ? CmpOutcome::Less : CmpOutcome::Greater;
  // mpz_cmp_d compares exactly with the double's value.
  return from_int(mpz_cmp_d(n.raw(), d));
}

ExecError compare_not_supported_error(std::string_view op, std::string_view left_type,
                                      std::string_view right_type) {
  return exc_error(ExcType::TypeError, fmt::format("'{}' not supported between instances of '{}' and '{}'", op,
                                                   left_type, right_type));
}

// The left value picks the family and the right one must belong to it, so a str against bytes or a
// number against a str ends as NotComparable.
Result<CmpOutcome, ExecError> py_cmp(const Value& left, const Value& right, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  Num a = as_num(left, heap, ctx.interner);
  if (a.kind != Num::None) {
    Num b = as_num(right, heap, ctx.interner);
    return b.kind == Num::None ? CmpOutcome::NotComparable : num_cmp(a, b);
  }
  // Long texts charge the time check with what the comparison may walk.
  auto charge = [&heap](std::string_view x, std::string_view y) -> std::optional<ExecError> {
    // The shorter length bounds the bytes compared, so a huge text against a 3-byte one is charged
    // nothing.
    const std::size_t n = x.size() < y.size() ? x.size() : y.size();
    if (n < 1024) [[likely]]
      return std::nullopt;
    if (auto e = heap.charge_work(n)) return e->into_exec_error();
    return std::nullopt;
  };
  if (auto ta = str_text(left, heap, ctx.interner)) {
    auto tb = str_text(right, heap, ctx.interner);
    if (!tb) return CmpOutcome::NotComparable;
    if (auto e = charge(*ta, *tb)) return unexpected(std::move(*e));
    return bytes_cmp(*ta, *tb);
  }
  if (auto ba = bytes_data(left, heap, ctx.interner)) {
    auto bb = bytes_data(right, heap, ctx.interner);
    if (!bb) return CmpOutcome::NotComparable;
    if (auto e = charge(*ba, *bb)) return unexpected(std::move(*e));
    return bytes_cmp(*ba, *bb);
  }
  if (!left.is_ref() || !right.is_ref()) return CmpOutcome::NotComparable;
  HeapKind ka = heap.kind(left.heap_id()), kb = heap.kind(right.heap_id());
  auto tuple_like = [](HeapKind k) { return k == HeapKind::Tuple || k == HeapKind::NamedTuple; };
  // A list matches only a list, while tuples and namedtuples mix, each SeqRef keeping its own kind
  // for item access.
  if ((ka == HeapKind::List && kb == HeapKind::List) || (tuple_like(ka) && tuple_like(kb)))
    return seq_cmp({left.heap_id(), ka}, {right.heap_id(), kb}, true, ctx);
  if (ka == HeapKind::Deque && kb == HeapKind::Deque)
    return seq_cmp({left.heap_id(), ka}, {right.heap_id(), kb}, false, ctx);
  // Past this test one kind describes both objects, which the paired heap_get calls below rely on.
  if (ka != kb) return CmpOutcome::NotComparable;
  HeapData& da = heap.get(left.heap_id());
  HeapData& db = heap.get(right.heap_id());
  switch (ka) {
    case HeapKind::Path: {
      // Paths order by their parts, as CPython's pure paths do.
      std::string_view x = heap_get<HeapKind::Path>(da).text, y = heap_get<HeapKind::Path>(db).text;
      // Takes one part from each side per turn, a leading '/' being a part itself. "a/b" against
      // "a.b" compares "a" with "a.b" and gives Less, where comparing the raw bytes would give
      // Greater.
      while (!x.empty() && !y.empty()) {
        std::size_t i = x.find('/'), j = y.find('/');
        std::string_view px = x.substr(0, i == 0 ? 1 : i), py = y.substr(0, j == 0 ? 1 : j);
        if (CmpOutcome c = bytes_cmp(px, py); c != CmpOutcome::Equal) return c;
        // The min covers the last part, which has no '/' after it to drop.
        x.remove_prefix(std::min(x.size(), px.size() + (i == 0 ? 0 : 1)));
        y.remove_prefix(std::min(y.size(), py.size() + (j == 0 ? 0 : 1)));
      }
      // The path with parts left over is the greater: "a" against "a/b" gives 0 - 1, so Less.
      return from_int(!x.empty() - !y.empty());
    }
    case HeapKind::Date: {
      std::int32_t x = heap_get<HeapKind::Date>(da).day, y = heap_get<HeapKind::Date>(db).day;
      return from_int((x > y) - (x < y));
    }
    case HeapKind::TimeDelta: {
      const auto& x = heap_get<HeapKind::TimeDelta>(da);
      const auto& y = heap_get<HeapKind::TimeDelta>(db);
      if (x.seconds != y.seconds) return from_int((x.seconds > y.seconds) - (x.seconds < y.seconds));
      return from_int((x.nanos > y.nanos) - (x.nanos < y.nanos));
    }
    case HeapKind::DateTime: {
      const auto& x = heap_get<HeapKind::DateTime>(da);
      const auto& y = heap_get<HeapKind::DateTime>(db);
      // An aware and a naive datetime have no common time line. A failed conversion to
      // microseconds is likewise reported as NotComparable, not as an error.
      if (x.aware != y.aware) return CmpOutcome::NotComparable;
      std::int64_t mx = 0, my = 0;
      if (!datetime_epoch_micros(x, mx) || !datetime_epoch_micros(y, my)) return CmpOutcome::NotComparable;
      return from_int((mx > my) - (mx < my));
    }
    default: return CmpOutcome::NotComparable;
  }
}

}  // namespace obrix
