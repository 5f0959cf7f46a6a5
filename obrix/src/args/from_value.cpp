/*
 * Converts runtime values into C++ strings and integers for callees, and words the TypeError or
 * OverflowError when a value does not fit. The integer conversions try the small tagged forms
 * first and then ask big_int_of for a wide integer. int_like_from_value and int_arg_from_value
 * return an empty optional for a non-integer, which leaves the reaction to the caller; the i32,
 * i64 and i128 forms turn it into an error worded from the ArgPos.
 */
#include "obrix/src/args/from_value.hpp"

#include <fmt/format.h>

#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

ExecError overflow_error(const char* message) { return exc_error(ExcType::OverflowError, message); }

// A big integer's value when it fits 64 bits signed.
std::optional<std::int64_t> big_as_i64(const BigInt& b) {
  // The fit is tested before converting, so a wider number becomes an empty result for the caller
  // to report in its own words.
  if (b.fits_i64()) return b.to_i64();
  return std::nullopt;
}

}  // namespace

// None is spelled as the value itself in "must be str, not None"; value_to_index bypasses this and
// uses value_type_name directly.
std::string arg_type_name(const Value& v, Heap& heap, const Interner& interner) {
  if (v.is_none()) return "None";
  return value_type_name(v, heap, interner);
}

ExecError expected_type_error(std::string_view expected, std::string_view type_name) {
  return type_error(fmt::format("expected {}, not {}", expected, type_name));
}

ExecError arg_type_error_pos(std::string_view func, std::size_t index, std::string_view expected,
                             std::string_view type_name) {
  return type_error(fmt::format("{}() argument {} must be {}, not {}", func, index, expected, type_name));
}

ExecError arg_type_error_named(std::string_view func, std::string_view param, std::string_view expected,
                               std::string_view type_name) {
  return type_error(fmt::format("{}() argument '{}' must be {}, not {}", func, param, expected, type_name));
}

// kind decides which fields of pos are read: func and index, func and param, or none of them, when
// the message names no function.
ExecError arg_type_error_at(const ArgPos& pos, std::string_view expected, std::string_view type_name) {
  switch (pos.kind) {
    case ArgPos::Kind::Index: return arg_type_error_pos(pos.func, pos.index, expected, type_name);
    case ArgPos::Kind::Name: return arg_type_error_named(pos.func, pos.param, expected, type_name);
    case ArgPos::Kind::None: break;
  }
  return expected_type_error(expected, type_name);
}

ExecError not_an_integer_error(std::string_view type_name) {
  return type_error(fmt::format("'{}' object cannot be interpreted as an integer", type_name));
}

ExecError str_arg_type_error(std::string_view method, std::string_view type_name) {
  return type_error(fmt::format("{} first arg must be str or a tuple of str, not {}", method, type_name));
}

ExecError tuple_must_contain_str_error(std::string_view method, std::string_view type_name) {
  return type_error(fmt::format("tuple for {} must only contain str, not {}", method, type_name));
}

ExecError ssize_overflow_error() { return overflow_error("Python int too large to convert to C ssize_t"); }

// The result is a view, not a copy, so the text behind v must stay alive while it is used;
// expect_str_argument returns its own string instead.
Result<std::string_view, ExecError> str_arg(const Value& v, const ArgPos& pos, Heap& heap,
                                            const Interner& interner) {
  if (auto t = str_text(v, heap, interner)) return *t;
  return unexpected(arg_type_error_at(pos, "str", arg_type_name(v, heap, interner)));
}

Result<std::string, ExecError> expect_str_argument(const Value& v, std::string_view name, Heap& heap,
                                                   const Interner& interner) {
  if (auto t = str_text(v, heap, interner)) return std::string(*t);
  return unexpected(type_error(fmt::format("{}: argument must be str", name)));
}

Result<std::int64_t, ExecError> value_to_index(const Value& v, Heap& heap, const Interner& interner) {
  if (v.tag == ValueTag::Int) [[likely]]
    return v.i;
  if (const BigInt* b = big_int_of(v, heap, interner)) {
    // A BigInt may still hold a number within 64 bits, so only one that really does not fit raises
    // the overflow error.
    if (auto n = big_as_i64(*b)) return *n;
    return unexpected(ssize_overflow_error());
  }
  return unexpected(not_an_integer_error(value_type_name(v, heap, interner)));
}

// Has three outcomes: a number, an OverflowError for an integer outside 32 bits, or an empty
// optional for a value that is no integer.
Result<std::optional<std::int32_t>, ExecError> int_like_from_value(const Value& v, Heap& heap,
                                                                   const Interner& interner) {
  if (v.tag == ValueTag::Bool) return std::optional<std::int32_t>(v.i != 0 ? 1 : 0);
  if (v.tag == ValueTag::Int) {
    // Both bounds are tested before the narrowing cast: 2147483647 passes, 2147483648 is greater
    // than the maximum, and -2147483648 is still accepted.
    if (v.i > INT32_MAX) return unexpected(overflow_error("signed integer is greater than maximum"));
    if (v.i < INT32_MIN) return unexpected(overflow_error("signed integer is less than minimum"));
    return std::optional<std::int32_t>(static_cast<std::int32_t>(v.i));
  }
  // A BigInt is refused whatever its value, unlike in int_arg_from_value, which first tries to fit
  // it into 64 bits.
  if (big_int_of(v, heap, interner)) return unexpected(overflow_error("Python int too large to convert to C long"));
  return std::optional<std::int32_t>();
}

// The caller supplies the overflow error through a builder that runs only when a BigInt exceeds 64
// bits. Bool passes as its stored number, and a non-integer gives an empty optional.
Result<std::optional<std::int64_t>, ExecError> int_arg_from_value(const Value& v, Heap& heap,
                                                                  const Interner& interner,
                                                                  OverflowErrorBuilder overflow) {
  if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) return std::optional<std::int64_t>(v.i);
  if (const BigInt* b = big_int_of(v, heap, interner)) {
    if (auto n = big_as_i64(*b)) return std::optional<std::int64_t>(*n);
    return unexpected(overflow());
  }
  return std::optional<std::int64_t>();
}

Result<std::int32_t, ExecError> i32_arg_from_value(const Value& v, const ArgPos& pos, Heap& heap,
                                                   const Interner& interner) {
  // An overflow leaves here at once, so its message never mentions the argument's position; only a
  // wrong type reaches the wording below.
  auto n = OBRIX_TRY(int_like_from_value(v, heap, interner));
  if (n) return *n;
  std::string tn = arg_type_name(v, heap, interner);
  // Without a position a str gives "'str' object cannot be interpreted as an integer"; with index
  // 2 it gives "f() argument 2 must be int, not str".
  if (pos.kind == ArgPos::Kind::None) return unexpected(not_an_integer_error(tn));
  return unexpected(arg_type_error_at(pos, "int", tn));
}

Result<std::int64_t, ExecError> i64_arg_from_value(const Value& v, const ArgPos& pos, Heap& heap,
                                                   const Interner& interner) {
  if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) return v.i;
  // Every BigInt counts as overflow here, with no attempt to convert it.
  if (big_int_of(v, heap, interner)) return unexpected(overflow_error("Python int too large to convert to C int"));
  std::string tn = arg_type_name(v, heap, interner);
  if (pos.kind == ArgPos::Kind::None) return unexpected(not_an_integer_error(tn));
  return unexpected(arg_type_error_at(pos, "int", tn));
}

// Only the result type is wider: the accepted range and the errors are those of
// i64_arg_from_value.
Result<__int128, ExecError> i128_arg_from_value(const Value& v, const ArgPos& pos, Heap& heap,
                                                const Interner& interner) {
  auto n = OBRIX_TRY(i64_arg_from_value(v, pos, heap, interner));
  return static_cast<__int128>(n);
}

}  // namespace obrix
