#pragma once
// Shared internals of the operator routines (types/operators.hpp): the body
// outcome, limit pre-checks, and the per-type bodies the dispatcher picks.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/set/set_storage.hpp"

namespace obrix::arith {

// What a per-type body answers: a value (new reference), nothing when the
// pair is not its business (the dispatcher tries its next route; nothing
// was allocated or changed), or an error.
using OpResult = Result<std::optional<Value>, ExecError>;
inline OpResult not_handled() { return std::optional<Value>(); }
inline OpResult handled(Value v) { return std::optional<Value>(v); }

// The heap kind of an operand; Cell (never an operand) for an immediate.
inline HeapKind kind_of(const Value& v, Heap& heap) { return v.is_ref() ? heap.kind(v.heap_id()) : HeapKind::Cell; }

// ZeroDivisionError "division by zero".
ExecError zero_division_error();
ExecError overflow_error(std::string message);
ExecError type_error(std::string message);
// ValueError "negative shift count".
ExecError negative_shift_error();

constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t c;
  return __builtin_mul_overflow(a, b, &c) ? ~std::uint64_t{0} : c;
}
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t c;
  return __builtin_add_overflow(a, b, &c) ? ~std::uint64_t{0} : c;
}

// Results above this many bytes are checked against the memory limit
// before anything is allocated (smaller ones are charged as they are made).
constexpr std::uint64_t kCheckedBytes = 100000;

// Before an allocation of about `bytes`: with a memory limit, an estimate
// above `threshold` larger than the limit fails; without one, the heap's
// internal ceiling still refuses what could never fit. Both surface as the
// uncatchable MemoryError.
std::optional<ExecError> precheck_bytes(Heap& heap, std::uint64_t bytes, std::uint64_t threshold = 0);
// Compares the elapsed run time with the limit now (before one long native
// step such as a huge multiplication), whatever the tick counter says.
std::optional<ExecError> force_time_check(ValueContext& ctx);

// The floor quotient and/or the remainder (either pointer may be null) of
// x by y != 0. One GMP division cannot be interrupted, so the clock is read
// before a large one and its working space is held against the memory
// budget; a quotient alone takes GMP's quotient-only division.
std::optional<ExecError> big_floor_divide(const BigInt& x, const BigInt& y, BigInt* q, BigInt* r, ValueContext& ctx);

// The big integer of a heap LongInt or an interned constant, else null.
const BigInt* long_int_of(const Value& v, ValueContext& ctx);
inline bool is_int_like(const Value& v) { return v.tag == ValueTag::Int || v.tag == ValueTag::Bool; }

// ---- numbers ---------------------------------------------------------------

// Both operands Bool, Int or Float.
OpResult numeric_binary(BinOp op, const Value& l, const Value& r, ValueContext& ctx);
// At least one operand a big integer.
OpResult long_int_binary(BinOp op, const Value& l, const Value& r, ValueContext& ctx);
// The power of two integers (exponent of any sign).
Result<Value, ExecError> int_view_pow(const IntView& base, const IntView& exp, ValueContext& ctx);
// a << n for an integer a (any size) and a count below 2**64.
Result<Value, ExecError> int_lshift(const IntView& a, std::uint64_t n, ValueContext& ctx);
// The correctly rounded quotient of two integers as a float (b != 0);
// OverflowError "integer division result too large for a float".
Result<double, ExecError> big_true_divide(const BigInt& a, const BigInt& b);
Result<double, ExecError> int_true_divide(std::int64_t a, std::int64_t b);
// Python's float floor division and modulo (b != 0), and power with its errors.
double float_floordiv(double a, double b) noexcept;
double float_mod(double a, double b) noexcept;
Result<double, ExecError> float_pow(double a, double b);
// A float operand of mixed arithmetic: Float, Bool, Int or a big integer
// (OverflowError when it is too large); nullopt for anything else.
Result<std::optional<double>, ExecError> as_double(const Value& v, ValueContext& ctx);

// ---- sequences -------------------------------------------------------------

// `+` of str, bytes, list, tuple, namedtuple and deque (the left operand's
// kind decides; a namedtuple on the right joins any tuple on the left).
OpResult seq_add(const Value& l, const Value& r, ValueContext& ctx);
// Repetition of a str, bytes, list, tuple, namedtuple or deque `seq` by `count`.
OpResult seq_repeat(const Value& seq, const Value& count, ValueContext& ctx);
// True for the values that `*` repeats (for the error text).
bool is_repeatable(const Value& v, Heap& heap);
// The repetition count of a value: nullopt when it is no integer;
// OverflowError "cannot fit 'int' into an index-sized integer" past 2**63.
Result<std::optional<std::uint64_t>, ExecError> repeat_count(const Value& v, ValueContext& ctx);
// `/` with a Path on either side.
OpResult path_div(const Value& l, const Value& r, ValueContext& ctx);

// ---- sets and dict views ------------------------------------------------------

// `&`, `|`, `^`, `-` with a set, frozenset, dict_keys or dict_items on the
// left (`left_route`) or a dict view on the right.
OpResult set_binary(BinOp op, const Value& l, const Value& r, ValueContext& ctx, bool left_route);
// Subset and superset comparisons (<, <=, >, >=) of sets, frozensets and
// the dict_keys / dict_items views; nullopt unless both operands are one.
Result<std::optional<bool>, ExecError> set_compare(CompareOp op, const Value& l, const Value& r, ValueContext& ctx);
// A storage of the items of any iterable, in iteration order.
Result<SetStorage, ExecError> set_storage_from_iterable(const Value& iterable, ValueContext& ctx);

// Calls `each` with every item of `iterable` (borrowed for the call), in
// iteration order, until it answers false. Lists, tuples, sets, dicts,
// views, strs, bytes, ranges and deques are walked here with the time check;
// any other iterable goes through the machine (UserCode::iterate), which
// raises the TypeError of a non-iterable.
Result<void, ExecError> for_each_item(const Value& iterable, ValueContext& ctx,
                                      const std::function<Result<bool, ExecError>(const Value&)>& each);

// ---- Counters ----------------------------------------------------------------

bool is_counter(const Value& v, Heap& heap);
OpResult counter_combine(BinOp op, HeapId left, const Value& r, ValueContext& ctx);
OpResult counter_unary(bool negate, HeapId counter, ValueContext& ctx);
// nullopt when either side is no Counter.
Result<std::optional<bool>, ExecError> counter_rich_compare(CompareOp op, HeapId left, const Value& r,
                                                            ValueContext& ctx);

// ---- dates and times ---------------------------------------------------------

// Date, datetime and timedelta arithmetic: `+`, `-`, `*`, `/`, `//` with
// one of them on either side.
OpResult temporal_binary(BinOp op, const Value& l, const Value& r, ValueContext& ctx);
OpResult timedelta_neg(HeapId td, ValueContext& ctx);

}  // namespace obrix::arith
