// Arithmetic of two immediate numbers (bool, int, float): Python's results
// for every operator, 64-bit overflow promoted to big integers, and the
// division, modulo and shift errors.
#include "obrix/src/types/arith_internal.hpp"

namespace obrix::arith {

// Picks one of two paths by tag: if either operand is a float, both become doubles and the float
// helpers do the work; otherwise both are read as 64-bit integers, bools included. Zero divisors
// and negative shift counts are turned into errors before any helper or machine instruction sees
// them. Results that may leave 64 bits go through a 128-bit value or the integer power and shift
// helpers.
OpResult numeric_binary(BinOp op, const Value& l, const Value& r, ValueContext& ctx) {
  if (l.tag == ValueTag::Float || r.tag == ValueTag::Float) {
    // Depends on the order of BinOp: whatever sorts before And and has no case below is computed
    // as a power.
    if (op >= BinOp::And) return not_handled();  // no bitwise operators on floats
    double a = l.tag == ValueTag::Float ? l.f : static_cast<double>(l.i);
    double b = r.tag == ValueTag::Float ? r.f : static_cast<double>(r.i);
    switch (op) {
      case BinOp::Add: return handled(Value::floating(a + b));
      case BinOp::Sub: return handled(Value::floating(a - b));
      case BinOp::Mul: return handled(Value::floating(a * b));
      case BinOp::Div:
        if (b == 0.0) return unexpected(zero_division_error());
        return handled(Value::floating(a / b));
      case BinOp::FloorDiv:
        if (b == 0.0) return unexpected(zero_division_error());
        return handled(Value::floating(float_floordiv(a, b)));
      case BinOp::Mod:
        if (b == 0.0) return unexpected(zero_division_error());
        return handled(Value::floating(float_mod(a, b)));
      default: {
        double d = OBRIX_TRY(float_pow(a, b));
        return handled(Value::floating(d));
      }
    }
  }
  std::int64_t a = l.i, b = r.i, c = 0;
  switch (op) {
    case BinOp::Add:
      // The 128-bit sum is exact, since two 64-bit operands cannot overflow it; the same holds for
      // the difference and product below.
      if (__builtin_add_overflow(a, b, &c)) return handled(long_int_from_i128(static_cast<__int128>(a) + b, ctx.heap));
      return handled(Value::integer(c));
    case BinOp::Sub:
      if (__builtin_sub_overflow(a, b, &c)) return handled(long_int_from_i128(static_cast<__int128>(a) - b, ctx.heap));
      return handled(Value::integer(c));
    case BinOp::Mul:
      if (__builtin_mul_overflow(a, b, &c)) return handled(long_int_from_i128(static_cast<__int128>(a) * b, ctx.heap));
      return handled(Value::integer(c));
    case BinOp::Div: {
      if (b == 0) return unexpected(zero_division_error());
      constexpr std::int64_t kExact = std::int64_t{1} << 53;
      // Up to 2**53 both operands convert exactly, so the division rounds once. Larger ones could
      // be rounded before dividing and give a wrong last bit.
      if (a <= kExact && a >= -kExact && b <= kExact && b >= -kExact)
        return handled(Value::floating(static_cast<double>(a) / static_cast<double>(b)));
      double d = OBRIX_TRY(int_true_divide(a, b));
      return handled(Value::floating(d));
    }
    case BinOp::FloorDiv:
      if (b == 0) return unexpected(zero_division_error());
      // The lowest 64-bit value divided by -1 is 2**63, which does not fit, so widen before
      // negating.
      if (b == -1) return handled(long_int_from_i128(-static_cast<__int128>(a), ctx.heap));
      c = a / b;
      // C++ truncates toward zero: -7 / 2 gives -3, and the inexact result with differing signs
      // steps down to -4.
      if (c * b != a && ((a ^ b) < 0)) --c;
      return handled(Value::integer(c));
    case BinOp::Mod:
      if (b == 0) return unexpected(zero_division_error());
      // The remainder is zero for any a, and the lowest value % -1 would be undefined.
      if (b == -1) return handled(Value::integer(0));
      c = a % b;
      // -7 % 2 leaves -1, which becomes 1, so the result takes the divisor's sign.
      if (c != 0 && ((c ^ b) < 0)) c += b;
      return handled(Value::integer(c));
    case BinOp::Pow: {
      Value v = OBRIX_TRY(int_view_pow(IntView::small(a), IntView::small(b), ctx));
      return handled(v);
    }
    case BinOp::And:
    case BinOp::Or:
    case BinOp::Xor: {
      c = op == BinOp::And ? (a & b) : op == BinOp::Or ? (a | b) : (a ^ b);
      if (l.tag == ValueTag::Bool && r.tag == ValueTag::Bool) return handled(Value::boolean(c != 0));
      return handled(Value::integer(c));
    }
    case BinOp::LShift: {
      // Checked before the cast, which would turn -1 into a huge count.
      if (b < 0) return unexpected(negative_shift_error());
      Value v = OBRIX_TRY(int_lshift(IntView::small(a), static_cast<std::uint64_t>(b), ctx));
      return handled(v);
    }
    case BinOp::RShift:
      if (b < 0) return unexpected(negative_shift_error());
      // Shifting by 64 or more is undefined; 63 already leaves just the sign, so -5 >> 100 gives
      // -1.
      return handled(Value::integer(a >> (b > 63 ? 63 : b)));
  }
  return not_handled();
}

}  // namespace obrix::arith
