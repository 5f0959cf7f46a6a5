#pragma once
// Value hashing. A hash word is the unsigned form in which hashes are
// computed, cached and stored; it is never 0 (0 means unhashable). The
// Python hash that hash() shows is its bitwise complement. Everything that
// is not an integer value hashes with SipHash-1-3 under the all-zero key.
#include <cstdint>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/values/siphash.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// 2**63 as a double: the first float past the 64-bit integers.
inline constexpr double kTwo63 = 9223372036854775808.0;

class ValueContext;
class ExecError;

// The word for a raw 64-bit result: NOT raw, except raw == -1 gives 1.
constexpr std::uint64_t hash_word(std::uint64_t raw) noexcept { return raw == ~std::uint64_t{0} ? 1 : ~raw; }
// The Python hash (what hash() returns) of a word.
constexpr std::int64_t python_hash(std::uint64_t word) noexcept { return static_cast<std::int64_t>(~word); }
// The word of a Python hash value (inverse of python_hash; -1 never occurs).
constexpr std::uint64_t word_of_python_hash(std::int64_t h) noexcept { return hash_word(static_cast<std::uint64_t>(h)); }

constexpr std::uint64_t hash_int(std::int64_t n) noexcept { return hash_word(static_cast<std::uint64_t>(n)); }
// SipHash of the UTF-8 bytes followed by 0xFF.
std::uint64_t hash_str(std::string_view text) noexcept;
// SipHash of the length (8 bytes LE) followed by the bytes.
std::uint64_t hash_bytes(std::string_view bytes) noexcept;
std::uint64_t hash_float(double d);
std::uint64_t long_int_hash(const BigInt& n);

// The hash word of a value, 0 when unhashable, or an error (time limit,
// recursion limit, a user __hash__).
Result<std::uint64_t, ExecError> py_hash(const Value& v, ValueContext& ctx);

// The Python hash (as 64 bits) of a set element, or TypeError "cannot use '{}' as a set
// element (unhashable type: '{}')".
Result<std::uint64_t, ExecError> set_element_hash(const Value& v, ValueContext& ctx);
// The hash word of a dict key, or TypeError "cannot use '{}' as a dict key
// (unhashable type: '{}')".
Result<std::uint64_t, ExecError> dict_key_hash(const Value& v, ValueContext& ctx);

// Microseconds since 1970-01-01 of a datetime payload (UTC offset
// subtracted when aware); false outside the years 1..9999.
struct DateTimeData;
bool datetime_epoch_micros(const DateTimeData& dt, std::int64_t& out) noexcept;
// Days since 0001-01-01 of a packed calendar day (year << 13 | ordinal << 4 | flags).
std::int64_t packed_day_to_days(std::int32_t packed) noexcept;

}  // namespace obrix
