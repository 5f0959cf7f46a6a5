// Big-integer arithmetic: integer views, normalisation, the bodies of every
// binary operator once a big integer takes part, powers and left shifts with
// their size pre-checks (GMP aborts on allocation failure, so every large
// result is sized before GMP runs), and modular power.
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
    if (bytes > threshold)
      if (auto e = heap.check_memory_estimate(bytes)) return e->into_exec_error();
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
      if (acc.bit_length() > kTimedBits)
        if (auto e = force_time_check(ctx)) return unexpected(std::move(*e));
      mpz_mul(acc.raw(), acc.raw(), acc.raw());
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
      if (bits > kTimedBits)
        if (auto e = force_time_check(ctx)) return unexpected(std::move(*e));
      mpz_mul(out.raw(), x.raw(), y.raw());
      break;
    }
    case BinOp::Div: {
      if (y.is_zero()) return unexpected(zero_division_error());
      double d = OBRIX_TRY(big_true_divide(x, y));
      return Value::floating(d);
    }
    case BinOp::FloorDiv:
      if (y.is_zero()) return unexpected(zero_division_error());
      mpz_fdiv_q(out.raw(), x.raw(), y.raw());
      break;
    case BinOp::Mod:
      if (y.is_zero()) return unexpected(zero_division_error());
      mpz_fdiv_r(out.raw(), x.raw(), y.raw());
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
