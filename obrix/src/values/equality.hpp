#pragma once
// Identity, equality and truthiness of values.
//
// `py_eq` decides from the left operand alone: Bool(true/false),
// NotImplemented, or whatever a user __eq__ returned. `py_eq_bool` completes
// Python's protocol (reflected operand, then identity) and takes the truth
// value. `py_bool` never calls user code.
#include <cstdint>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class Heap;
class Interner;
class ValueContext;
class BigInt;

enum class EqOutcome : std::uint8_t { False = 0, True = 1, NotImplemented = 2 };

Result<Value, ExecError> py_eq(const Value& left, const Value& right, ValueContext& ctx);
Result<bool, ExecError> py_eq_bool(const Value& left, const Value& right, ValueContext& ctx);
// The element test of container walks: identity, else py_eq_bool.
Result<bool, ExecError> elements_equal(const Value& left, const Value& right, ValueContext& ctx);
Result<bool, ExecError> py_bool(const Value& v, Heap& heap, const Interner& interner);

// Scalar bodies, shared with ordering and the VM.
EqOutcome int_eq(std::int64_t a, const Value& right, Heap& heap, const Interner& interner);
bool long_int_eq_float(const BigInt& n, double d);
EqOutcome long_int_eq(const BigInt& n, const Value& right, Heap& heap, const Interner& interner);
// True when the whole number of microseconds is not zero.
bool timedelta_truth(std::int64_t seconds, std::int32_t nanos) noexcept;
// The entry count of the dict a view refers to.
std::size_t dict_view_len(HeapId dict, Heap& heap);

}  // namespace obrix
