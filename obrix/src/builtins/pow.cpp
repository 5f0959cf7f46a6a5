// pow(base, exp[, mod]). The two-argument form has its own table for
// floats and for negative exponents of big integers (no OverflowError for a
// float result), and is the `**` operator for the other integer pairs after
// pow()'s own size pre-check; the three-argument form is modular
// exponentiation over integers.
#include <cmath>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Pre-checked estimates below this size are never compared with the limit.
constexpr std::uint64_t kCheckedBytes = 100000;

Value bool_as_int(const Value& v) { return v.tag == ValueTag::Bool ? Value::integer(v.i) : v; }

// An integer value (bool, int, big integer) as a BigInt: the borrowed big
// integer, or `scratch` set to the small value; null for anything else.
const BigInt* integer_of(VM& vm, const Value& v, BigInt& scratch) {
  if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) {
    scratch.set_i64(v.i);
    return &scratch;
  }
  return big_int_of(v, vm.heap, vm.interner);
}

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// The size estimate of |base| ** e: 4 * ceil(bits * e / 8), saturating.
std::uint64_t power_estimate(std::uint64_t bits, std::uint64_t e) {
  const std::uint64_t product = sat_mul(bits, e);
  const std::uint64_t bytes = product / 8 + (product % 8 != 0 ? 1 : 0);
  const std::uint64_t est = sat_mul(bytes, 4);
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 63) - 4;
  return est > kCap ? kCap : est;
}

// pow()'s memory pre-check of an integer power with a non-negative int
// exponent: a result estimated past the memory limit is refused before any
// arithmetic.
Result<void, ExecError> precheck_power(VM& vm, const Value& base, const Value& exp) {
  if (exp.tag != ValueTag::Int || exp.i < 0) return {};
  std::uint64_t bits = 0;
  if (base.tag == ValueTag::Int) {
    const std::uint64_t mag = base.i < 0 ? 0 - static_cast<std::uint64_t>(base.i) : static_cast<std::uint64_t>(base.i);
    bits = mag == 0 ? 0 : 64 - static_cast<std::uint64_t>(__builtin_clzll(mag));
  } else if (const BigInt* b = big_int_of(base, vm.heap, vm.interner)) {
    bits = b->bit_length();
  } else {
    return {};
  }
  if (bits < 2) return {};
  const std::uint64_t est = power_estimate(bits, static_cast<std::uint64_t>(exp.i));
  if (est <= kCheckedBytes) return {};
  if (auto e = vm.heap.check_memory_estimate(est)) return unexpected(e->into_exec_error());
  return {};
}

ExecError zero_to_negative_power_error() {
  return exc_error(ExcType::ZeroDivisionError, "zero to a negative power");
}

// A big integer as the nearest double, an infinity of its sign beyond the
// double range.
double big_as_double(const BigInt& b) {
  if (auto d = big_int_to_double(b)) return *d;
  return b.sign() < 0 ? -HUGE_VAL : HUGE_VAL;
}

// base ** e by repeated squaring, the reciprocal for a negative e.
double float_int_power(double base, std::int32_t e) {
  std::uint32_t n = e < 0 ? 0u - static_cast<std::uint32_t>(e) : static_cast<std::uint32_t>(e);
  double result = 1.0;
  while (n != 0) {
    if (n & 1u) result *= base;
    n >>= 1;
    if (n != 0) base *= base;
  }
  return e < 0 ? 1.0 / result : result;
}

// The two-argument pairs that involve a float or make a float from a
// negative exponent; nullopt for the integer pairs left to `**`.
Result<std::optional<Value>, ExecError> pow_float_pairs(VM& vm, const Value& base, const Value& exp) {
  using R = std::optional<Value>;
  const bool base_float = base.tag == ValueTag::Float, exp_float = exp.tag == ValueTag::Float;
  const bool base_int = base.tag == ValueTag::Int, exp_int = exp.tag == ValueTag::Int;
  const BigInt* base_big = big_int_of(base, vm.heap, vm.interner);
  const BigInt* exp_big = big_int_of(exp, vm.heap, vm.interner);
  if (base_float || exp_float) {
    if (base_float && exp_float) {
      if (base.f == 0.0 && exp.f < 0.0) return unexpected(zero_to_negative_power_error());
      return R(Value::floating(std::pow(base.f, exp.f)));
    }
    if (base_float && exp_int) {
      if (base.f == 0.0 && exp.i < 0) return unexpected(zero_to_negative_power_error());
      if (exp.i >= INT32_MIN && exp.i <= INT32_MAX)
        return R(Value::floating(float_int_power(base.f, static_cast<std::int32_t>(exp.i))));
      return R(Value::floating(std::pow(base.f, static_cast<double>(exp.i))));
    }
    if (base_int && exp_float) {
      if (base.i == 0 && exp.f < 0.0) return unexpected(zero_to_negative_power_error());
      return R(Value::floating(std::pow(static_cast<double>(base.i), exp.f)));
    }
    // A float with a big integer (either way round) or with a non-number.
    return unexpected(binary_op_type_error(BinOp::Pow, false, base, exp, vm));
  }
  if (base_big && exp_int && exp.i < 0)
    return R(Value::floating(std::pow(big_as_double(*base_big), static_cast<double>(exp.i))));
  if (base_big && exp_big && exp_big->sign() < 0)
    return R(Value::floating(std::pow(big_as_double(*base_big), big_as_double(*exp_big))));
  return R();
}

ExecError not_all_integers_error() {
  return exc_error(ExcType::TypeError, "pow() 3rd argument not allowed unless all arguments are integers");
}

}  // namespace

Result<std::optional<Value>, ExecError> pow_mod(VM& vm, const Value& base, const Value& exp, const Value& mod) {
  BigInt sb, se, sm;
  if (!integer_of(vm, base, sb) || !integer_of(vm, exp, se) || !integer_of(vm, mod, sm))
    return std::optional<Value>();
  // One modular power for pow() and everything else that needs it.
  return std::optional<Value>(OBRIX_TRY(int_pow_mod(base, exp, mod, vm)));
}

BuiltinResult builtin_pow(VM& vm, CallArgs& args) {
  BoundArgs bound(vm.heap, specs::pow);
  OBRIX_TRY(bind_native_args(specs::pow, args, bound, vm.interner));
  const Value base = bool_as_int(OBRIX_TRY(bound.required(0)));
  const Value exp = bool_as_int(OBRIX_TRY(bound.required(1)));
  OBRIX_TRY(bound.check_deferred());
  const Value mod = bound.has(2) ? bool_as_int(bound.get(2)) : Value::none();
  if (mod.is_none()) {
    if (auto v = OBRIX_TRY(pow_float_pairs(vm, base, exp))) return *v;
    OBRIX_TRY(precheck_power(vm, base, exp));
    return binary_op(BinOp::Pow, base, exp, vm);
  }
  BigInt scratch;
  if (!integer_of(vm, base, scratch)) return unexpected(not_all_integers_error());
  auto r = OBRIX_TRY(pow_mod(vm, base, exp, mod));
  if (!r) return unexpected(not_all_integers_error());
  return *r;
}

}  // namespace obrix
