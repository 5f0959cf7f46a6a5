// abs, divmod, and the integer and character conversions bin, hex, oct,
// chr and ord.
#include <cmath>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

Value make_tuple2(Heap& heap, Value a, Value b) {
  TupleItems t(2);
  t.fill()[0] = a;
  t.fill()[1] = b;
  return heap.alloc_tuple(std::move(t));
}

// For pairs that may hold heap integers: if the tuple allocation throws, both values would be left
// without an owner, so they are dropped before the exception goes on. Pairs of small ints or
// floats hold no heap reference and go straight to make_tuple2.
Value pair_or_release(Heap& heap, Value a, Value b) {
  try {
    return make_tuple2(heap, a, b);
  } catch (...) {
    heap.drop_value(a);
    heap.drop_value(b);
    throw;
  }
}

// CPython's float divmod: the remainder from fmod with the divisor's sign,
// the quotient from the exact difference, snapped to the nearest integer.
void float_divmod(double vx, double wx, double& div, double& mod) {
  mod = std::fmod(vx, wx);
  div = (vx - mod) / wx;
  if (mod != 0.0) {
    // fmod gives the remainder the dividend's sign, so it is moved over to the divisor's. For -7.0
    // and 2.0, mod is -1.0 and div -3.0; the step makes them 1.0 and -4.0.
    if ((wx < 0) != (mod < 0)) {
      mod += wx;
      div -= 1.0;
    }
  } else {
    // A zero remainder carries the divisor's sign as well: 4.0 by -2.0 leaves -0.0.
    mod = std::copysign(0.0, wx);
  }
  if (div != 0.0) {
    double floordiv = std::floor(div);
    // Rounding in the division can land just below the whole number: 2.9999999 floors to 2.0, the
    // gap is over 0.5, and the quotient becomes 3.0.
    if (div - floordiv > 0.5) floordiv += 1.0;
    div = floordiv;
  } else {
    // Keeps the sign of a zero quotient, so -0.0 by 5.0 gives -0.0.
    div = std::copysign(0.0, vx / wx);
  }
}

// The sign and digits of an integer value in `base`, false for a
// non-integer, or the memory-limit error for a text past the limit.
Result<bool, ExecError> integer_digits(VM& vm, const Value& v, int base, bool& negative, std::string& digits) {
  if (v.tag == ValueTag::Bool || v.tag == ValueTag::Int) {
    negative = v.i < 0;
    // Negating after the cast to unsigned keeps INT64_MIN defined; its magnitude, 2^63, does not
    // fit the signed type.
    std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(v.i) : static_cast<std::uint64_t>(v.i);
    // Base 2 is the longest case, with at most 64 digits; to_chars writes no terminator.
    char buf[72];
    auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
    digits.assign(buf, r.ptr);
    return true;
  }
  if (const BigInt* b = big_int_of(v, vm.heap, vm.interner)) {
    negative = b->sign() < 0;
    // mpz_sizeinbase counts neither the sign nor the terminating zero, hence the 2 extra bytes.
    // The limit is checked on this size before the buffer is allocated.
    std::size_t n = mpz_sizeinbase(b->raw(), base) + 2;
    if (auto e = vm.heap.check_memory_estimate(n)) return unexpected(e->into_exec_error());
    digits.resize(n);
    mpz_get_str(digits.data(), base, b->raw());
    // Cuts the buffer back to the text written, as a positive number leaves the sign's byte
    // unused.
    digits.resize(std::strlen(digits.c_str()));
    // mpz_get_str writes its own minus; the sign travels in negative instead, so that the caller
    // can put it before the prefix.
    if (negative) digits.erase(0, 1);
    return true;
  }
  return false;
}

BuiltinResult int_text(VM& vm, CallArgs& args, std::string_view name, int base, std::string_view prefix) {
  OBRIX_TRY(check_exact_args(args, name, 1));
  const Value& v = args.pos(0);
  bool negative = false;
  std::string digits;
  if (!OBRIX_TRY(integer_digits(vm, v, base, negative, digits))) return unexpected(cannot_interpret_as_integer(vm, v));
  std::string out;
  // The 3 covers a minus and the two-character prefix.
  out.reserve(digits.size() + 3);
  // The sign goes ahead of the prefix: -5 in base 2 becomes -0b101.
  if (negative) out += '-';
  out += prefix;
  out += digits;
  return make_str(vm.heap, out);
}

}  // namespace

BuiltinResult builtin_abs(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "abs", 1));
  Heap& heap = vm.heap;
  const Value& v = args.pos(0);
  switch (v.tag) {
    // A bool comes back as an int, so abs(True) is 1.
    case ValueTag::Bool: return Value::integer(v.i);
    case ValueTag::Int:
      // The positive counterpart, 2^63, is one more than INT64_MAX, so plain negation would
      // overflow.
      if (v.i == INT64_MIN) {
        BigInt b(v.i);
        mpz_neg(b.raw(), b.raw());
        return big_int_to_value(std::move(b), heap);
      }
      return Value::integer(v.i < 0 ? -v.i : v.i);
    case ValueTag::Float: return Value::floating(std::fabs(v.f));
    default: break;
  }
  if (const BigInt* b = big_int_of(v, heap, vm.interner)) {
    // Works on a copy, because b points at the argument's own number.
    BigInt r(*b);
    mpz_abs(r.raw(), r.raw());
    return big_int_to_value(std::move(r), heap);
  }
  if (v.is_ref() && heap.kind(v.heap_id()) == HeapKind::TimeDelta) {
    TimeDeltaData td = heap_get<HeapKind::TimeDelta>(heap.get(v.heap_id()));
    if (td.seconds < 0) td = make_timedelta(-td.seconds, -static_cast<std::int64_t>(td.nanos));
    return heap.allocate_value(make_heap_data<HeapKind::TimeDelta>(td));
  }
  return unexpected(
      exc_error(ExcType::TypeError, fmt::format("bad operand type for abs(): '{}'", vm.type_name_of(v))));
}

BuiltinResult builtin_divmod(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "divmod", 2));
  Heap& heap = vm.heap;
  const Value& a = args.pos(0);
  const Value& b = args.pos(1);
  const bool a_small = a.tag == ValueTag::Int || a.tag == ValueTag::Bool;
  const bool b_small = b.tag == ValueTag::Int || b.tag == ValueTag::Bool;
  if (a_small && b_small) {
    const std::int64_t x = a.i, y = b.i;
    if (y == 0) return unexpected(zero_division_error());
    // The one small-int division whose quotient overflows; x / y would be undefined here. The
    // remainder is exactly 0.
    if (x == INT64_MIN && y == -1) {
      BigInt q(x);
      mpz_neg(q.raw(), q.raw());
      Value qv = big_int_to_value(std::move(q), heap);
      return pair_or_release(heap, qv, Value::integer(0));
    }
    std::int64_t q = x / y, r = x % y;
    // C++ division truncates toward zero, while the result must round down. For -7 and 2, q is -3
    // and r is -1; the correction gives -4 and 1.
    if (r != 0 && ((r < 0) != (y < 0))) {
      --q;
      r += y;
    }
    return make_tuple2(heap, Value::integer(q), Value::integer(r));
  }
  const bool a_float = a.tag == ValueTag::Float, b_float = b.tag == ValueTag::Float;
  // Two small ints were handled above, so at least one side is a float here. An int beyond 2^53
  // may lose precision in the cast.
  if ((a_float || a_small) && (b_float || b_small)) {
    const double x = a_float ? a.f : static_cast<double>(a.i);
    const double y = b_float ? b.f : static_cast<double>(b.i);
    if (y == 0.0) return unexpected(zero_division_error());
    double div, mod;
    float_divmod(x, y, div, mod);
    return make_tuple2(heap, Value::floating(div), Value::floating(mod));
  }
  const BigInt* ab = a_small ? nullptr : big_int_of(a, heap, vm.interner);
  const BigInt* bb = b_small ? nullptr : big_int_of(b, heap, vm.interner);
  if ((ab || a_small) && (bb || b_small)) {
    // These hold widened copies of small operands and must outlive the references x and y below.
    BigInt sa, sb;
    if (a_small) sa.set_i64(a.i);
    if (b_small) sb.set_i64(b.i);
    const BigInt& x = ab ? *ab : sa;
    const BigInt& y = bb ? *bb : sb;
    if (y.is_zero()) return unexpected(zero_division_error());
    BigInt q, r;
    if (auto e = arith::big_floor_divide(x, y, &q, &r, vm)) return unexpected(std::move(*e));
    Value qv = big_int_to_value(std::move(q), heap);
    Value rv;
    // qv is already owned when the remainder is converted, so a throw here has to drop it first.
    try {
      rv = big_int_to_value(std::move(r), heap);
    } catch (...) {
      heap.drop_value(qv);
      throw;
    }
    return pair_or_release(heap, qv, rv);
  }
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("unsupported operand type(s) for divmod(): '{}' and '{}'",
                                          vm.type_name_of(a), vm.type_name_of(b))));
}

BuiltinResult builtin_bin(VM& vm, CallArgs& args) { return int_text(vm, args, "bin", 2, "0b"); }
BuiltinResult builtin_hex(VM& vm, CallArgs& args) { return int_text(vm, args, "hex", 16, "0x"); }
BuiltinResult builtin_oct(VM& vm, CallArgs& args) { return int_text(vm, args, "oct", 8, "0o"); }

BuiltinResult builtin_chr(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "chr", 1));
  const Value& v = args.pos(0);
  if (v.tag != ValueTag::Int && v.tag != ValueTag::Bool)
    return unexpected(
        exc_error(ExcType::TypeError, fmt::format("an integer is required (got type {})", vm.type_name_of(v))));
  const std::int64_t cp = v.i;
  // Surrogates are refused along with values out of range, since UTF-8 has no encoding for them.
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return unexpected(exc_error(ExcType::ValueError, "chr() arg not in range(0x110000)"));
  // Uses the code point itself as the string id, which relies on the interner keeping ids 0 to 127
  // for the ASCII characters.
  if (cp < 128) return Value::intern_string(static_cast<StringId>(cp));
  std::string s;
  utf8::append(s, static_cast<char32_t>(cp));
  return make_str(vm.heap, s);
}

BuiltinResult builtin_ord(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "ord", 1));
  const Value& v = args.pos(0);
  auto text = str_text(v, vm.heap, vm.interner);
  if (!text)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("ord() expected string of length 1, but {} found",
                                                                vm.type_name_of(v))));
  const std::string_view t = *text;
  // One character means that the length announced by the lead byte equals the whole text. A
  // two-byte é passes; "ab" announces 1 but has 2 bytes and fails, as does empty text.
  if (!t.empty() && utf8::sequence_length(static_cast<unsigned char>(t[0])) == t.size()) {
    char32_t cp = 0;
    utf8::Utf8Error err{};
    utf8::decode_one(t, 0, cp, err);
    return Value::integer(static_cast<std::int64_t>(cp));
  }
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("ord() expected a character, but string of length {} found",
                                          utf8::count_code_points(t))));
}

}  // namespace obrix
