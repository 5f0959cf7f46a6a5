#pragma once
// Binary, comparison, containment and unary operators over values, and the
// integer helpers the builtins share with them (integer views, big-integer
// normalisation, modular power).
//
// Every routine borrows its operands and returns a new reference. The inline
// `*_fast` functions are the allocation-free paths of two immediates that
// the virtual machine tries first; they answer false whenever anything
// unusual happens (overflow, a zero divisor, a bool operand) and leave the
// case to the full routine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/identity.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, And, Or, Xor, LShift, RShift };
// `CompareOp` (values/identity.hpp) lists the comparison codes in the order of the
// comparison opcodes.

// l op r as a new reference. Operands are borrowed. `inplace` only changes the
// operator text in TypeErrors ("+=", "-=", ...). Nothing is mutated here.
Result<Value, ExecError> binary_op(BinOp op, const Value& l, const Value& r, ValueContext& ctx, bool inplace = false);
// The operator text of TypeErrors: "+", "** or pow()", "+=", "**=", ...
std::string_view binop_text(BinOp op, bool inplace) noexcept;
// The TypeError of an operand pair no route handles.
ExecError binary_op_type_error(BinOp op, bool inplace, const Value& l, const Value& r, ValueContext& ctx);

// divmod(l, r) of two numbers as a new 2-tuple (floor quotient, modulo),
// consistent with `//` and `%`; TypeError "unsupported operand type(s) for
// divmod(): '{}' and '{}'" for other operands.
Result<Value, ExecError> divmod_op(const Value& l, const Value& r, ValueContext& ctx);

// Ordering comparisons (Lt, Le, Gt, Ge); Eq, Ne, Is and IsNot are answered
// too (for the Assert opcode), and In/NotIn through `contains_op` with an
// iteration fallback.
Result<bool, ExecError> compare_order(CompareOp op, const Value& l, const Value& r, ValueContext& ctx);

// `item in container` (both borrowed). nullopt: the container has no
// containment test of its own but can be iterated (an iterator, or an
// instance whose class has __iter__ and no __contains__): the caller
// searches it by iteration. TypeError "argument of type '{}' is not a
// container or iterable" for everything else.
Result<std::optional<bool>, ExecError> contains_op(const Value& container, const Value& item, ValueContext& ctx);

Result<Value, ExecError> unary_neg(const Value& v, ValueContext& ctx);
Result<Value, ExecError> unary_pos(const Value& v, ValueContext& ctx);
Result<Value, ExecError> unary_invert(const Value& v, ValueContext& ctx);
// TypeError "bad operand type for unary {}: '{}'".
ExecError unary_op_type_error(std::string_view op, const Value& v, ValueContext& ctx);

// In-place Counter update (+= -= &= |=): true when handled (the left dict is
// a Counter; it has been changed), false when the left dict is no Counter.
Result<bool, ExecError> counter_inplace(BinOp op, HeapId left_counter, const Value& right, ValueContext& ctx);

// ---- integers ------------------------------------------------------------

// A big-integer result as a value: Int when it fits 64 bits, else a new
// LongInt heap entry.
Value big_int_to_value(BigInt&& n, Heap& heap);
// The same for an exact 128-bit result.
Value long_int_from_i128(__int128 n, Heap& heap);

// A bool, Int or big integer (heap or interned) seen uniformly; borrows the
// big integer's digits, valid while the value is.
class IntView {
 public:
  enum class Kind : std::uint8_t { NotInt, Small, Big };

  static IntView not_int() noexcept { return IntView(Kind::NotInt, 0, nullptr); }
  static IntView small(std::int64_t v) noexcept { return IntView(Kind::Small, v, nullptr); }
  static IntView big(const BigInt& b) noexcept { return IntView(Kind::Big, 0, &b); }

  Kind kind() const noexcept { return kind_; }
  bool is_int() const noexcept { return kind_ != Kind::NotInt; }
  bool is_small() const noexcept { return kind_ == Kind::Small; }
  std::int64_t small_value() const noexcept { return small_; }
  const BigInt& big_value() const noexcept { return *big_; }
  int sign() const noexcept {
    if (kind_ == Kind::Big) return big_->sign();
    return (small_ > 0) - (small_ < 0);
  }
  std::size_t bit_length() const noexcept;
  // The value as a BigInt: the borrowed one, or `scratch` set to the small value.
  const BigInt& as_big(BigInt& scratch) const {
    if (kind_ == Kind::Big) return *big_;
    scratch.set_i64(small_);
    return scratch;
  }

 private:
  IntView(Kind k, std::int64_t s, const BigInt* b) noexcept : kind_(k), small_(s), big_(b) {}
  Kind kind_;
  std::int64_t small_;
  const BigInt* big_;
};

// Bool (0/1), Int, a heap LongInt or an interned big-integer constant; NotInt otherwise.
IntView int_view_of_value(const Value& v, Heap& heap, const Interner& interner);
// True for a big integer (heap or interned) whose sign is negative.
bool long_int_is_negative(const Value& v, Heap& heap, const Interner& interner);
// The remainder of a division by 2 with the dividend's sign (-1, 0 or 1).
BigInt big_int_rem_two(const BigInt& n);

// The nearest double of a big integer (ties to even); nullopt when its
// magnitude rounds to 2**1024 or more.
std::optional<double> big_int_to_double(const BigInt& n) noexcept;
// OverflowError "int too large to convert to float".
ExecError int_too_large_for_float_error();

// pow(base, exp, mod) for integers: the builtins' three-argument pow.
// ValueError "base is not invertible for the given modulus" for a negative
// exponent whose base has no inverse, ValueError "pow() 3rd argument cannot
// be 0", TypeError "pow() 3rd argument not allowed unless all arguments are
// integers" for non-integers.
Result<Value, ExecError> int_pow_mod(const Value& base, const Value& exp, const Value& mod, ValueContext& ctx);

// ---- text ----------------------------------------------------------------

// A str value of a text: the empty text and one-byte texts are the interned
// strings, anything longer a new heap str.
Value make_str_value(std::string text, Heap& heap);

}  // namespace obrix
