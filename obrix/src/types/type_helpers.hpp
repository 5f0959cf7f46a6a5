#pragma once
// Helpers of the builtin type constructors: the whole dict() constructor,
// the conversion of any iterable into a list, the callable test, and the
// argument checks and error builders that several constructors share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class VM;

// dict(source=None, /, **kwargs): a new plain dict (a reference) or the
// error; every argument is consumed.
Result<Value, ExecError> dict_from_args(CallArgs& args, VM& vm);
// The items of any iterable (borrowed) as a new list (a reference).
Result<Value, ExecError> list_from_iterable(const Value& iterable, VM& vm);
// Whether calling the value can succeed: builtin functions, types and
// exception types, module functions, the program's functions, closures,
// classes (namedtuple classes too), bound methods and external functions.
bool value_is_callable(const Value& v, Heap& heap);

// The `encoding` or `errors` text given to str() or bytes() (`func`): none
// when absent; anything but a str is TypeError
// "{func}() argument '{param}' must be str, not {}".
Result<std::optional<std::string_view>, ExecError> codec_text_arg(const Value* v, std::string_view func,
                                                                  std::string_view param, Heap& heap,
                                                                  const Interner& interner);
// TypeError "decoding str is not supported".
ExecError decode_str_error();
// TypeError "decoding to str: need a bytes-like object, {} found".
ExecError decode_arg_type_error(std::string_view type_name);
// TypeError "cannot convert '{}' object to bytes".
ExecError bytes_convert_type_error(std::string_view type_name);
// ValueError "negative count".
ExecError negative_count_error();
// `n` zero bytes (nothing allocated for 0), after the memory checks: a
// count of 100,001 or more against the whole memory limit, and any count
// against what the heap may still hold.
Result<std::string, ExecError> zeroed_byte_buffer(Heap& heap, std::uint64_t n);
// ValueError "range() arg 3 must not be zero".
ExecError range_step_zero_error();
// OverflowError "timedelta argument overflow while normalizing".
ExecError timedelta_overflow_error();
// TypeError "timezone() argument 1 must be datetime.timedelta, not {}" (None named "None").
ExecError timezone_offset_type_error(const Value& offset, Heap& heap, const Interner& interner);
// TypeError "timezone() argument 2 must be str, not {}" (None named "None").
ExecError timezone_name_type_error(const Value& name, Heap& heap, const Interner& interner);

}  // namespace obrix
