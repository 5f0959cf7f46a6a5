#pragma once
// Three-way ordering of values. Numbers of every representation compare
// exactly; strs and bytes by content; lists, tuples (with namedtuples) and
// deques lexicographically; dates, datetimes and timedeltas in time order.
// No user ordering method is ever called.
#include <cstdint>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class ValueContext;
class BigInt;

enum class CmpOutcome : std::uint8_t { Less, Equal, Greater, Unordered, NotComparable };

Result<CmpOutcome, ExecError> py_cmp(const Value& left, const Value& right, ValueContext& ctx);

// TypeError "'{}' not supported between instances of '{}' and '{}'".
ExecError compare_not_supported_error(std::string_view op, std::string_view left_type,
                                      std::string_view right_type);

CmpOutcome long_int_cmp_int(const BigInt& n, std::int64_t v) noexcept;
CmpOutcome long_int_cmp(const BigInt& a, const BigInt& b) noexcept;
CmpOutcome long_int_cmp_float(const BigInt& n, double d);

}  // namespace obrix
