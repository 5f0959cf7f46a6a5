#pragma once
// Conversion of argument values to what native code works with (texts,
// indices, machine integers), with CPython's TypeError and OverflowError
// texts. Every extractor borrows its value: the caller keeps owning it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// Where an argument came from, for messages.
struct ArgPos {
  enum class Kind : std::uint8_t { None, Index, Name };
  Kind kind = Kind::None;
  std::string_view func;
  std::size_t index = 0;   // counted from 1
  std::string_view param;  // Kind::Name

  static ArgPos none() noexcept { return {}; }
  static ArgPos at(std::string_view func, std::size_t index) noexcept { return {Kind::Index, func, index, {}}; }
  static ArgPos named(std::string_view func, std::string_view param) noexcept {
    return {Kind::Name, func, 0, param};
  }
};

// The type name argument messages show: "None" for None, otherwise the
// value's type name (a namedtuple's own name).
std::string arg_type_name(const Value& v, Heap& heap, const Interner& interner);

// TypeError "expected {}, not {}".
ExecError expected_type_error(std::string_view expected, std::string_view type_name);
// TypeError "{}() argument {} must be {}, not {}".
ExecError arg_type_error_pos(std::string_view func, std::size_t index, std::string_view expected,
                             std::string_view type_name);
// TypeError "{}() argument '{}' must be {}, not {}".
ExecError arg_type_error_named(std::string_view func, std::string_view param, std::string_view expected,
                               std::string_view type_name);
// The TypeError for a value of the wrong type at `pos` (the "expected" form without a position).
ExecError arg_type_error_at(const ArgPos& pos, std::string_view expected, std::string_view type_name);
// TypeError "'{}' object cannot be interpreted as an integer".
ExecError not_an_integer_error(std::string_view type_name);
// TypeError "{} first arg must be str or a tuple of str, not {}".
ExecError str_arg_type_error(std::string_view method, std::string_view type_name);
// TypeError "tuple for {} must only contain str, not {}".
ExecError tuple_must_contain_str_error(std::string_view method, std::string_view type_name);

// The text of a str value (borrowed view) or the TypeError for `pos`
// ("expected str, not ..." without a position).
Result<std::string_view, ExecError> str_arg(const Value& v, const ArgPos& pos, Heap& heap,
                                            const Interner& interner);
// An owned copy of a str value's text, or TypeError "{}: argument must be str".
Result<std::string, ExecError> expect_str_argument(const Value& v, std::string_view name, Heap& heap,
                                                   const Interner& interner);

// An index: an Int, or a big integer within 64 bits (OverflowError "Python
// int too large to convert to C ssize_t" beyond); anything else, bool
// included, TypeError "'{}' object cannot be interpreted as an integer".
Result<std::int64_t, ExecError> value_to_index(const Value& v, Heap& heap, const Interner& interner);

// A 32-bit integer from a bool or an int; nullopt for anything else (the
// caller words that TypeError). OverflowError "signed integer is greater
// than maximum" / "... less than minimum" outside 32 bits, "Python int too
// large to convert to C long" for a big integer.
Result<std::optional<std::int32_t>, ExecError> int_like_from_value(const Value& v, Heap& heap,
                                                                   const Interner& interner);

// A 64-bit integer from a bool, an int or a big integer within 64 bits;
// the `overflow` builder's error for a wider big integer; nullopt for
// anything else.
using OverflowErrorBuilder = ExecError (*)();
Result<std::optional<std::int64_t>, ExecError> int_arg_from_value(const Value& v, Heap& heap,
                                                                  const Interner& interner,
                                                                  OverflowErrorBuilder overflow);
// OverflowError "Python int too large to convert to C ssize_t".
ExecError ssize_overflow_error();

// As `int_like_from_value`, with the not-an-integer TypeError worded by `pos`.
Result<std::int32_t, ExecError> i32_arg_from_value(const Value& v, const ArgPos& pos, Heap& heap,
                                                   const Interner& interner);
// A 64-bit integer from a bool or an int; OverflowError "Python int too
// large to convert to C int" for a big integer; TypeError worded by `pos`.
Result<std::int64_t, ExecError> i64_arg_from_value(const Value& v, const ArgPos& pos, Heap& heap,
                                                   const Interner& interner);
// The same widened to 128 bits (the timedelta fields).
Result<__int128, ExecError> i128_arg_from_value(const Value& v, const ArgPos& pos, Heap& heap,
                                                const Interner& interner);

}  // namespace obrix
