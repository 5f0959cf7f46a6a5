// Big-integer arithmetic: integer views, normalisation, the bodies of every
// binary operator once a big integer takes part, powers and left shifts with
// their size pre-checks (GMP aborts on allocation failure, so every large
// result is sized before GMP runs), and modular power.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

Value big_int_to_value(BigInt&& n, Heap& heap) {
  if (n.fits_i64()) return Value::integer(n.to_i64());
  return heap.allocate_value(make_heap_data<HeapKind::LongInt>(LongIntData{std::move(n)}));
}

Value long_int_from_i128(__int128 n, Heap& heap) {
  if (n >= INT64_MIN && n <= INT64_MAX) return Value::integer(static_cast<std::int64_t>(n));
  unsigned __int128 mag = n < 0 ? -static_cast<unsigned __int128>(n) : static_cast<unsigned __int128>(n);
  BigInt b;
  mpz_set_ui(b.raw(), static_cast<unsigned long>(mag >> 64));
  mpz_mul_2exp(b.raw(), b.raw(), 64);
  mpz_add_ui(b.raw(), b.raw(), static_cast<unsigned long>(mag));
  if (n < 0) mpz_neg(b.raw(), b.raw());
  return big_int_to_value(std::move(b), heap);
}

std::size_t IntView::bit_length() const noexcept {
  if (kind_ == Kind::Big) return big_->bit_length();
  if (kind_ == Kind::NotInt || small_ == 0) return 0;
  std::uint64_t mag = small_ < 0 ? ~static_cast<std::uint64_t>(small_) + 1 : static_cast<std::uint64_t>(small_);
  return 64 - static_cast<std::size_t>(__builtin_clzll(mag));
}

IntView int_view_of_value(const Value& v, Heap& heap, const Interner& interner) {
  if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) return IntView::small(v.i);
  if (const BigInt* b = big_int_of(v, heap, interner)) return IntView::big(*b);
  return IntView::not_int();
}

bool long_int_is_negative(const Value& v, Heap& heap, const Interner& interner) {
  if (v.tag != ValueTag::Ref && v.tag != ValueTag::InternLongInt) return false;
  const BigInt* b = big_int_of(v, heap, interner);
  return b != nullptr && b->sign() < 0;
}

BigInt big_int_rem_two(const BigInt& n) {
  BigInt r;
  if (mpz_odd_p(n.raw())) r.set_i64(n.sign() < 0 ? -1 : 1);
  return r;
}

namespace arith {

ExecError zero_division_error() { return exc_error(ExcType::ZeroDivisionError, "division by zero"); }
ExecError overflow_error(std::string message) { return exc_error(ExcType::OverflowError, std::move(message)); }
ExecError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }
ExecError negative_shift_error() { return exc_error(ExcType::ValueError, "negative shift count"); }

std::optional<ExecError> precheck_bytes(Heap& heap, std::uint64_t bytes, std::uint64_t threshold) {
  if (heap.memory_limit()) {
    // GMP's working space is not on the heap: what the run holds already
    // counts against the limit too.
    if (bytes > threshold)
      if (auto e = heap.check_growth(bytes)) return e->into_exec_error();
    return std::nullopt;
  }
  if (auto e = heap.check_bigint_bits(sat_mul(bytes, 8))) return e->into_exec_error();
  return std::nullopt;
}

std::optional<ExecError> force_time_check(ValueContext& ctx) {
  if (!ctx.heap.duration_limit()) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    if (auto e = ctx.tick()) return e;
    if (ctx.heap.tick_counter() % 10 == 0) break;
  }
  return std::nullopt;
}

const BigInt* long_int_of(const Value& v, ValueContext& ctx) {
  if (v.tag != ValueTag::Ref && v.tag != ValueTag::InternLongInt) return nullptr;
  return big_int_of(v, ctx.heap, ctx.interner);
}

namespace {

ExecError shift_count_overflow_error() {
  return overflow_error("Python int too large to convert to C ssize_t");
}

// Squarings of operands past this many bits compare the clock first.
constexpr std::size_t kTimedBits = std::size_t{1} << 16;

// ---- products under the time limit ----
//
// One GMP multiplication cannot be interrupted, and in a power each squaring
// takes about as long as all the earlier ones together: a check before it
// may pass just before the limit and the squaring then runs as long again.
// So a large product that may not be done before the limit passes is made
// of three half-size products instead (Karatsuba's identity), each checked
// first and split again while it may still be too long; a product that
// fits the time left is made at once, so a run far from its limit pays
// nothing. The time a product takes is predicted from the last large one.

// Products below this many bits are made at once.
constexpr std::size_t kSplitBits = std::size_t{1} << 20;

// Nanoseconds per unit of multiplication work, learnt from the last large
// product (a cautious guess before the first). One run per thread.
thread_local double t_ns_per_work = 0.5;

double product_work(std::size_t a_bits, std::size_t b_bits) noexcept {
  const double lo = static_cast<double>(std::min(a_bits, b_bits));
  return static_cast<double>(a_bits + b_bits) * std::log2(lo + 2);
}

// x * y (x and y may be the same object) made at once, its time learnt.
void product_at_once(mpz_ptr out, mpz_srcptr x, mpz_srcptr y) {
  const std::size_t bx = mpz_sizeinbase(x, 2), by = mpz_sizeinbase(y, 2);
  if (std::max(bx, by) < kSplitBits / 4) {
    mpz_mul(out, x, y);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  mpz_mul(out, x, y);
  const double ns = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  const double work = product_work(bx, by);
  if (work > 0 && ns > 0) t_ns_per_work = ns / work;
}

// The nanoseconds left before the time limit (0 once it passed).
double time_left_ns(const Heap& heap) {
  const Duration limit = *heap.duration_limit(), used = heap.elapsed();
  const double l = static_cast<double>(limit.secs) * 1e9 + limit.nanos;
  const double u = static_cast<double>(used.secs) * 1e9 + used.nanos;
  return l > u ? l - u : 0;
}

// |x| * |y| into out.
std::optional<ExecError> timed_magnitude_product(mpz_ptr out, mpz_srcptr x, mpz_srcptr y, ValueContext& ctx) {
  if (auto e = force_time_check(ctx)) return e;
  const std::size_t bx = mpz_sizeinbase(x, 2), by = mpz_sizeinbase(y, 2);
  if (std::min(bx, by) < kSplitBits / 2 ||
      t_ns_per_work * product_work(bx, by) <= time_left_ns(ctx.heap)) {
    product_at_once(out, x, y);
    mpz_abs(out, out);
    return std::nullopt;
  }
  // x = x1 * 2^h + x0, y = y1 * 2^h + y0:
  // x * y = p1 * 2^2h + (pm - p1 - p0) * 2^h + p0 with p1 = x1 * y1,
  // p0 = x0 * y0, pm = (x1 + x0) * (y1 + y0).
  const bool square = x == y;
  const mp_bitcnt_t h = static_cast<mp_bitcnt_t>(std::max(bx, by) / 2 / 64 * 64);
  BigInt x1, x0, y1, y0, p1, p0, pm;
  mpz_abs(x0.raw(), x);
  mpz_fdiv_q_2exp(x1.raw(), x0.raw(), h);
  mpz_fdiv_r_2exp(x0.raw(), x0.raw(), h);
  if (!square) {
    mpz_abs(y0.raw(), y);
    mpz_fdiv_q_2exp(y1.raw(), y0.raw(), h);
    mpz_fdiv_r_2exp(y0.raw(), y0.raw(), h);
  }
  if (auto e = timed_magnitude_product(p1.raw(), x1.raw(), square ? x1.raw() : y1.raw(), ctx)) return e;
  if (auto e = timed_magnitude_product(p0.raw(), x0.raw(), square ? x0.raw() : y0.raw(), ctx)) return e;
  mpz_add(x1.raw(), x1.raw(), x0.raw());
  if (!square) mpz_add(y1.raw(), y1.raw(), y0.raw());
  if (auto e = timed_magnitude_product(pm.raw(), x1.raw(), square ? x1.raw() : y1.raw(), ctx)) return e;
  mpz_sub(pm.raw(), pm.raw(), p1.raw());
  mpz_sub(pm.raw(), pm.raw(), p0.raw());
  mpz_mul_2exp(out, p1.raw(), 2 * h);
  mpz_mul_2exp(pm.raw(), pm.raw(), h);
  mpz_add(out, out, pm.raw());
  mpz_add(out, out, p0.raw());
  return std::nullopt;
}

// x * y into out (which may be x or y), under the time limit.
std::optional<ExecError> timed_product(BigInt& out, const BigInt& x, const BigInt& y, ValueContext& ctx) {
  if (!ctx.heap.duration_limit()) {
    mpz_mul(out.raw(), x.raw(), y.raw());
    return std::nullopt;
  }
  const bool negative = (x.sign() < 0) != (y.sign() < 0) && !x.is_zero() && !y.is_zero();
  if (auto e = timed_magnitude_product(out.raw(), x.raw(), &x == &y ? x.raw() : y.raw(), ctx)) return e;
  if (negative) mpz_neg(out.raw(), out.raw());
  return std::nullopt;
}

// ---- divisions under the time limit ----
//
// One GMP division cannot be interrupted either. A large one that may not
// be done before the limit is made a piece of the quotient at a time, from
// the top: each piece is estimated from the leading bits, its product with
// the divisor is a timed product, and the clock is read between pieces.

// Quotient bits of one piece, at least.
constexpr std::size_t kQuotientPieceBits = std::size_t{1} << 20;
// A division costs about this many times the product of its quotient and
// divisor.
constexpr double kDivisionCost = 2.0;

// |x| = q * |y| + r with 0 <= r < |y|, piece by piece.
std::optional<ExecError> timed_magnitude_divide(const BigInt& x, const BigInt& y, BigInt& q, BigInt& r,
                                                ValueContext& ctx) {
  BigInt ax, ay;
  mpz_abs(ax.raw(), x.raw());
  mpz_abs(ay.raw(), y.raw());
  const std::size_t xb = ax.bit_length(), yb = ay.bit_length();
  mpz_set_ui(q.raw(), 0);
  if (xb < yb) {
    mpz_swap(r.raw(), ax.raw());
    return std::nullopt;
  }
  const std::size_t qb = xb - yb + 1;
  // At most 16 pieces: the quotient is shifted into place once per piece.
  const std::size_t k = std::max(kQuotientPieceBits, (qb + 15) / 16);
  const std::size_t pieces = (qb + k - 1) / k;
  // Leading bits of the divisor an estimate divides by.
  const std::size_t s = yb > k + 64 ? yb - (k + 64) : 0;
  BigInt yt, rt, qc, part, prod;
  mpz_fdiv_q_2exp(yt.raw(), ay.raw(), s);
  mpz_fdiv_q_2exp(r.raw(), ax.raw(), pieces * k);
  for (std::size_t i = pieces; i-- > 0;) {
    if (auto e = force_time_check(ctx)) return e;
    // r < |y| * 2^k after bringing down the next k bits.
    mpz_fdiv_q_2exp(part.raw(), ax.raw(), i * k);
    mpz_fdiv_r_2exp(part.raw(), part.raw(), k);
    mpz_mul_2exp(r.raw(), r.raw(), k);
    mpz_add(r.raw(), r.raw(), part.raw());
    mpz_fdiv_q_2exp(rt.raw(), r.raw(), s);
    mpz_tdiv_q(qc.raw(), rt.raw(), yt.raw());
    if (auto e = timed_product(prod, qc, ay, ctx)) return e;
    mpz_sub(r.raw(), r.raw(), prod.raw());
    // The estimate is off by a unit at most; mend it.
    while (mpz_sgn(r.raw()) < 0) {
      mpz_add(r.raw(), r.raw(), ay.raw());
      mpz_sub_ui(qc.raw(), qc.raw(), 1);
    }
    while (mpz_cmp(r.raw(), ay.raw()) >= 0) {
      mpz_sub(r.raw(), r.raw(), ay.raw());
      mpz_add_ui(qc.raw(), qc.raw(), 1);
    }
    mpz_mul_2exp(q.raw(), q.raw(), k);
    mpz_add(q.raw(), q.raw(), qc.raw());
  }
  return std::nullopt;
}

// Floor quotient and remainder of x by y (y nonzero) from the magnitudes'.
std::optional<ExecError> timed_floor_divide(const BigInt& x, const BigInt& y, BigInt* q, BigInt* r,
                                            ValueContext& ctx) {
  BigInt tq, tr;
  if (auto e = timed_magnitude_divide(x, y, tq, tr, ctx)) return e;
  const bool opposite = x.sign() != 0 && x.sign() != y.sign();
  if (opposite && !tr.is_zero()) {
    mpz_add_ui(tq.raw(), tq.raw(), 1);
    BigInt ay;
    mpz_abs(ay.raw(), y.raw());
    mpz_sub(tr.raw(), ay.raw(), tr.raw());
  }
  if (opposite) mpz_neg(tq.raw(), tq.raw());
  if (y.sign() < 0) mpz_neg(tr.raw(), tr.raw());
  if (q != nullptr) mpz_swap(q->raw(), tq.raw());
  if (r != nullptr) mpz_swap(r->raw(), tr.raw());
  return std::nullopt;
}

bool is_power_of_two_magnitude(const BigInt& n) { return !n.is_zero() && mpz_scan1(n.raw(), 0) + 1 == n.bit_length(); }

// The power of a base of two or more bits by n: pre-checked, computed in
// timed steps.
Result<Value, ExecError> big_pow(const BigInt& base, std::uint64_t n, ValueContext& ctx) {
  std::uint64_t bits = sat_mul(base.bit_length(), n);
  if (ctx.heap.memory_limit()) {
    // Four bytes per byte of the result: the squarings' working space.
    std::uint64_t estimate = sat_mul(4, sat_add(bits, 7) / 8);
    if (auto e = precheck_bytes(ctx.heap, estimate, kCheckedBytes)) return unexpected(std::move(*e));
  } else if (auto e = precheck_bytes(ctx.heap, sat_add(bits, 7) / 8)) {
    return unexpected(std::move(*e));
  }
  BigInt acc;
  bool negative = base.sign() < 0 && (n & 1);
  if (is_power_of_two_magnitude(base)) {
    // (2**k)**n is a shift: no multiplication at all.
    mpz_set_ui(acc.raw(), 1);
    mpz_mul_2exp(acc.raw(), acc.raw(), static_cast<mp_bitcnt_t>((base.bit_length() - 1) * n));
  } else {
    BigInt mag;
    mpz_abs(mag.raw(), base.raw());
    acc = mag;
    int top = 63 - __builtin_clzll(n);
    for (int i = top - 1; i >= 0; --i) {
      if (acc.bit_length() > kTimedBits) {
        if (auto e = timed_product(acc, acc, acc, ctx)) return unexpected(std::move(*e));
      } else {
        mpz_mul(acc.raw(), acc.raw(), acc.raw());
      }
      if ((n >> i) & 1) mpz_mul(acc.raw(), acc.raw(), mag.raw());
    }
    // The last squaring may itself outlast the limit.
    if (acc.bit_length() > kTimedBits)
      if (auto e = force_time_check(ctx)) return unexpected(std::move(*e));
  }
  if (negative) mpz_neg(acc.raw(), acc.raw());
  return big_int_to_value(std::move(acc), ctx.heap);
}

// A double operand of the float power: OverflowError past the float range.
Result<double, ExecError> view_to_double(const IntView& v) {
  if (v.is_small()) return static_cast<double>(v.small_value());
  std::optional<double> d = big_int_to_double(v.big_value());
  if (!d) return unexpected(int_too_large_for_float_error());
  return *d;
}

// A shift count of at most 64 bits; the big-integer count's errors.
Result<std::uint64_t, ExecError> shift_count(const IntView& c) {
  if (c.sign() < 0) return unexpected(negative_shift_error());
  if (c.is_small()) return static_cast<std::uint64_t>(c.small_value());
  if (c.big_value().limb_count() > 1) return unexpected(shift_count_overflow_error());
  return static_cast<std::uint64_t>(c.big_value().limb(0));
}

Result<Value, ExecError> int_rshift(const IntView& a, const IntView& c, ValueContext& ctx) {
  if (c.sign() < 0) return unexpected(negative_shift_error());
  bool huge = !c.is_small() && c.big_value().limb_count() > 1;
  std::uint64_t n = huge ? ~std::uint64_t{0} : (c.is_small() ? static_cast<std::uint64_t>(c.small_value())
                                                               : c.big_value().limb(0));
  if (a.is_small()) return Value::integer(a.small_value() >> (n > 63 ? 63 : n));
  const BigInt& x = a.big_value();
  if (n >= x.bit_length()) return Value::integer(x.sign() < 0 ? -1 : 0);
  BigInt out;
  mpz_fdiv_q_2exp(out.raw(), x.raw(), static_cast<mp_bitcnt_t>(n));
  return big_int_to_value(std::move(out), ctx.heap);
}

Result<Value, ExecError> big_binary(BinOp op, const IntView& a, const IntView& b, ValueContext& ctx) {
  BigInt sa, sb, out;
  const BigInt& x = a.as_big(sa);
  const BigInt& y = b.as_big(sb);
  switch (op) {
    case BinOp::Add: mpz_add(out.raw(), x.raw(), y.raw()); break;
    case BinOp::Sub: mpz_sub(out.raw(), x.raw(), y.raw()); break;
    case BinOp::Mul: {
      std::uint64_t bits = sat_add(sat_add(x.bit_length(), y.bit_length()), 7);
      if (auto e = precheck_bytes(ctx.heap, bits / 8, kCheckedBytes)) return unexpected(std::move(*e));
      if (bits > kTimedBits) {
        if (auto e = timed_product(out, x, y, ctx)) return unexpected(std::move(*e));
      } else {
        mpz_mul(out.raw(), x.raw(), y.raw());
      }
      break;
    }
    case BinOp::Div: {
      if (y.is_zero()) return unexpected(zero_division_error());
      double d = OBRIX_TRY(big_true_divide(x, y));
      return Value::floating(d);
    }
    case BinOp::FloorDiv:
      if (y.is_zero()) return unexpected(zero_division_error());
      if (auto e = big_floor_divide(x, y, &out, nullptr, ctx)) return unexpected(std::move(*e));
      break;
    case BinOp::Mod:
      if (y.is_zero()) return unexpected(zero_division_error());
      if (auto e = big_floor_divide(x, y, nullptr, &out, ctx)) return unexpected(std::move(*e));
      break;
    case BinOp::Pow: return int_view_pow(a, b, ctx);
    case BinOp::And: mpz_and(out.raw(), x.raw(), y.raw()); break;
    case BinOp::Or: mpz_ior(out.raw(), x.raw(), y.raw()); break;
    case BinOp::Xor: mpz_xor(out.raw(), x.raw(), y.raw()); break;
    case BinOp::LShift: {
      std::uint64_t n = OBRIX_TRY(shift_count(b));
      return int_lshift(a, n, ctx);
    }
    case BinOp::RShift: return int_rshift(a, b, ctx);
  }
  return big_int_to_value(std::move(out), ctx.heap);
}

}  // namespace

std::optional<ExecError> big_floor_divide(const BigInt& x, const BigInt& y, BigInt* q, BigInt* r, ValueContext& ctx) {
  const std::size_t bits = std::max(x.bit_length(), y.bit_length());
  if (bits > (std::size_t{1} << 16)) {
    if (auto e = precheck_bytes(ctx.heap, sat_mul(2, sat_add(bits, 7) / 8), kCheckedBytes)) return e;
    if (auto e = force_time_check(ctx)) return e;
    if (ctx.heap.duration_limit() && x.bit_length() >= y.bit_length()) {
      const std::size_t qb = x.bit_length() - y.bit_length() + 1;
      if (std::min(qb, y.bit_length()) >= kSplitBits / 2 &&
          kDivisionCost * t_ns_per_work * product_work(qb, y.bit_length()) > time_left_ns(ctx.heap))
        return timed_floor_divide(x, y, q, r, ctx);
    }
  }
  if (q != nullptr && r == nullptr) {
    if (x.sign() == 0 || x.sign() == y.sign()) {
      mpz_tdiv_q(q->raw(), x.raw(), y.raw());
    } else {
      // Opposite signs: floor(x / y) = -(floor((|x| - 1) / |y|) + 1).
      BigInt ax, ay;
      mpz_abs(ax.raw(), x.raw());
      mpz_sub_ui(ax.raw(), ax.raw(), 1);
      mpz_abs(ay.raw(), y.raw());
      mpz_tdiv_q(q->raw(), ax.raw(), ay.raw());
      mpz_add_ui(q->raw(), q->raw(), 1);
      mpz_neg(q->raw(), q->raw());
    }
  } else if (q == nullptr) {
    mpz_fdiv_r(r->raw(), x.raw(), y.raw());
  } else {
    mpz_fdiv_qr(q->raw(), r->raw(), x.raw(), y.raw());
  }
  return std::nullopt;
}


Result<Value, ExecError> int_lshift(const IntView& a, std::uint64_t n, ValueContext& ctx) {
  if (a.sign() == 0) return Value::integer(0);
  std::uint64_t bits = sat_add(a.bit_length(), n);
  if (auto e = precheck_bytes(ctx.heap, sat_add(bits, 7) / 8, kCheckedBytes)) return unexpected(std::move(*e));
  if (a.is_small() && n < 127) {
    std::int64_t v = a.small_value();
    auto wide = static_cast<__int128>(static_cast<unsigned __int128>(static_cast<__int128>(v)) << n);
    if ((wide >> n) == v) return long_int_from_i128(wide, ctx.heap);
  }
  BigInt scratch, out;
  const BigInt& x = a.as_big(scratch);
  mpz_mul_2exp(out.raw(), x.raw(), static_cast<mp_bitcnt_t>(n));
  return big_int_to_value(std::move(out), ctx.heap);
}

Result<Value, ExecError> int_view_pow(const IntView& base, const IntView& exp, ValueContext& ctx) {
  if (exp.sign() < 0) {
    // A negative exponent is a float power of the two converted operands.
    double x = OBRIX_TRY(view_to_double(base));
    double y = OBRIX_TRY(view_to_double(exp));
    double d = OBRIX_TRY(float_pow(x, y));
    return Value::floating(d);
  }
  if (exp.sign() == 0) return Value::integer(1);
  bool odd = exp.is_small() ? (exp.small_value() & 1) != 0 : mpz_odd_p(exp.big_value().raw()) != 0;
  if (base.is_small()) {
    std::int64_t b = base.small_value();
    if (b == 0 || b == 1) return Value::integer(b);
    if (b == -1) return Value::integer(odd ? -1 : 1);
  }
  if (!exp.is_small() && exp.big_value().limb_count() > 1)
    return unexpected(overflow_error("exponent too large"));
  std::uint64_t n = exp.is_small() ? static_cast<std::uint64_t>(exp.small_value()) : exp.big_value().limb(0);
  if (base.is_small() && n < 64) {
    // Checked 64-bit square and multiply first: most powers stay small.
    std::int64_t acc = 1, p = base.small_value();
    std::uint64_t k = n;
    bool overflow = false;
    for (;;) {
      if ((k & 1) && __builtin_mul_overflow(acc, p, &acc)) {
        overflow = true;
        break;
      }
      k >>= 1;
      if (k == 0) break;
      if (__builtin_mul_overflow(p, p, &p)) {
        overflow = true;
        break;
      }
    }
    if (!overflow) return Value::integer(acc);
  }
  BigInt scratch;
  return big_pow(base.as_big(scratch), n, ctx);
}

OpResult long_int_binary(BinOp op, const Value& l, const Value& r, ValueContext& ctx) {
  IntView a = int_view_of_value(l, ctx.heap, ctx.interner);
  IntView b = int_view_of_value(r, ctx.heap, ctx.interner);
  if (a.is_int() && b.is_int()) {
    Value v = OBRIX_TRY(big_binary(op, a, b, ctx));
    return handled(v);
  }
  bool mixed_float = (a.is_int() && r.tag == ValueTag::Float) || (l.tag == ValueTag::Float && b.is_int());
  if (!mixed_float) return not_handled();
  switch (op) {
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Pow: break;
    // Floor division, modulo and the bitwise operators of a big integer
    // and a float are refused.
    default: return not_handled();
  }
  double x = *OBRIX_TRY(as_double(l, ctx));
  double y = *OBRIX_TRY(as_double(r, ctx));
  switch (op) {
    case BinOp::Add: return handled(Value::floating(x + y));
    case BinOp::Sub: return handled(Value::floating(x - y));
    case BinOp::Mul: return handled(Value::floating(x * y));
    case BinOp::Div:
      if (y == 0.0) return unexpected(zero_division_error());
      return handled(Value::floating(x / y));
    default: {
      double d = OBRIX_TRY(float_pow(x, y));
      return handled(Value::floating(d));
    }
  }
}

}  // namespace arith

Result<Value, ExecError> int_pow_mod(const Value& base, const Value& exp, const Value& mod, ValueContext& ctx) {
  IntView b = int_view_of_value(base, ctx.heap, ctx.interner);
  IntView e = int_view_of_value(exp, ctx.heap, ctx.interner);
  IntView m = int_view_of_value(mod, ctx.heap, ctx.interner);
  if (!b.is_int() || !e.is_int() || !m.is_int())
    return unexpected(arith::type_error("pow() 3rd argument not allowed unless all arguments are integers"));
  if (m.sign() == 0) return unexpected(exc_error(ExcType::ValueError, "pow() 3rd argument cannot be 0"));
  if (e.sign() < 0)
    return unexpected(
        exc_error(ExcType::ValueError, "pow() 2nd argument cannot be negative when 3rd argument specified"));
  BigInt sb, se, sm, mag, out;
  const BigInt& bb = b.as_big(sb);
  const BigInt& eb = e.as_big(se);
  const BigInt& mb = m.as_big(sm);
  mpz_abs(mag.raw(), mb.raw());
  // The cost grows with the exponent's and the modulus's sizes only.
  if (auto err = arith::force_time_check(ctx)) return unexpected(std::move(*err));
  constexpr std::size_t kDirectBits = 4096;
  const std::size_t mod_bits = mag.bit_length(), exp_bits = eb.bit_length();
  if (mod_bits <= kDirectBits && exp_bits <= kDirectBits) {
    mpz_powm(out.raw(), bb.raw(), eb.raw(), mag.raw());
  } else {
    // Large operands: square and multiply one exponent bit at a time, so
    // the clock is read between steps (every step once the modulus is
    // large, every 256 steps otherwise).
    BigInt base_r;
    mpz_mod(base_r.raw(), bb.raw(), mag.raw());
    mpz_set_ui(out.raw(), 1);
    for (std::size_t i = exp_bits; i-- > 0;) {
      if (mod_bits > kDirectBits || (i & 255) == 0)
        if (auto err = arith::force_time_check(ctx)) return unexpected(std::move(*err));
      mpz_mul(out.raw(), out.raw(), out.raw());
      mpz_mod(out.raw(), out.raw(), mag.raw());
      if (mpz_tstbit(eb.raw(), i)) {
        mpz_mul(out.raw(), out.raw(), base_r.raw());
        mpz_mod(out.raw(), out.raw(), mag.raw());
      }
    }
    mpz_mod(out.raw(), out.raw(), mag.raw());
  }
  if (mb.sign() < 0 && !out.is_zero()) mpz_add(out.raw(), out.raw(), mb.raw());
  return big_int_to_value(std::move(out), ctx.heap);
}

}  // namespace obrix
