#pragma once
// The builtin functions' routines, one per builtin, and the helpers they
// share. Each routine consumes its arguments: whatever it does not take out
// of `args` is released by the caller's `CallArgs`.
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

using BuiltinResult = Result<Value, ExecError>;

// ---- numbers and conversions (numeric.cpp) ----------------------------------
BuiltinResult builtin_abs(VM& vm, CallArgs& args);
BuiltinResult builtin_divmod(VM& vm, CallArgs& args);
BuiltinResult builtin_bin(VM& vm, CallArgs& args);
BuiltinResult builtin_hex(VM& vm, CallArgs& args);
BuiltinResult builtin_oct(VM& vm, CallArgs& args);
BuiltinResult builtin_chr(VM& vm, CallArgs& args);
BuiltinResult builtin_ord(VM& vm, CallArgs& args);
BuiltinResult builtin_pow(VM& vm, CallArgs& args);    // pow.cpp
BuiltinResult builtin_round(VM& vm, CallArgs& args);  // round.cpp

// ---- identity, hash, length, objects (object.cpp) ---------------------------
BuiltinResult builtin_id(VM& vm, CallArgs& args);
BuiltinResult builtin_hash(VM& vm, CallArgs& args);
BuiltinResult builtin_len(VM& vm, CallArgs& args);
BuiltinResult builtin_repr(VM& vm, CallArgs& args);
BuiltinResult builtin_getattr(VM& vm, CallArgs& args);
BuiltinResult builtin_hasattr(VM& vm, CallArgs& args);
BuiltinResult builtin_setattr(VM& vm, CallArgs& args);
BuiltinResult builtin_print(VM& vm, CallArgs& args);
BuiltinResult builtin_isinstance(VM& vm, CallArgs& args);  // isinstance.cpp
BuiltinResult builtin_type(VM& vm, CallArgs& args);        // type_.cpp

// ---- iteration (iteration.cpp and their own files) --------------------------
BuiltinResult builtin_all(VM& vm, CallArgs& args);
BuiltinResult builtin_any(VM& vm, CallArgs& args);
BuiltinResult builtin_enumerate(VM& vm, CallArgs& args);
BuiltinResult builtin_filter(VM& vm, CallArgs& args);
BuiltinResult builtin_zip(VM& vm, CallArgs& args);
BuiltinResult builtin_map(VM& vm, CallArgs& args);       // map.cpp
BuiltinResult builtin_min(VM& vm, CallArgs& args);       // min_max.cpp
BuiltinResult builtin_max(VM& vm, CallArgs& args);       // min_max.cpp
BuiltinResult builtin_next(VM& vm, CallArgs& args);      // next.cpp
BuiltinResult builtin_reversed(VM& vm, CallArgs& args);  // reversed.cpp
BuiltinResult builtin_sorted(VM& vm, CallArgs& args);    // sorted.cpp
BuiltinResult builtin_sum(VM& vm, CallArgs& args);       // sum.cpp

// ---- shared helpers (helpers.cpp) ----------------------------------------------

// A new list entry taking ownership of `items`.
Value new_list(Heap& heap, std::vector<Value>&& items);
// A new list taking the items of a vector that is cleared on every path
// (the list owns them on success; an allocation failure releases them).
Value new_list_or_release(Heap& heap, std::vector<Value>& items);
// A new tuple of `n` owned values; when the allocation is refused the
// values are released before the error propagates.
Value tuple_or_release(Heap& heap, const Value* items, std::size_t n);
// Releases the values of a vector and empties it.
void release_all(Heap& heap, std::vector<Value>& items) noexcept;
// TypeError "'{}' object cannot be interpreted as an integer".
ExecError cannot_interpret_as_integer(VM& vm, const Value& v);
// ZeroDivisionError "division by zero".
ExecError zero_division_error();
// Calls `fn` with one argument (a new reference to `arg`) to completion.
Result<Value, ExecError> call_with_one(VM& vm, std::string_view context, const Value& fn, const Value& arg);

// ---- helpers other parts of the interpreter use ------------------------------

// TypeError "sum() can't sum {} [use {}.join(seq) instead]".
ExecError sum_str_error(std::string_view what, std::string_view joiner);
// ValueError "zip() argument {} is {} than {}".
ExecError zip_length_error(std::size_t argument, std::string_view relation, std::size_t earlier);
// Checks one keyword given to enumerate(): TypeError "keywords must be
// strings" or "'{}' is an invalid keyword argument for enumerate()".
Result<void, ExecError> enumerate_keyword_check(VM& vm, const Value& key, std::string_view expected);
// One step of next() on any value: the item, nullopt when exhausted, or
// TypeError "'{}' object is not an iterator".
Result<std::optional<Value>, ExecError> next_of_value(VM& vm, const Value& v);
// print()'s sep and end: nullopt for None, the text for a str, else
// TypeError "{} must be None or a string, not {}".
Result<std::optional<std::string_view>, ExecError> none_or_str_arg(VM& vm, const Value& v, std::string_view name);
// isinstance(value, classinfo) for a single class info or a tuple of them.
Result<bool, ExecError> isinstance_check(VM& vm, const Value& value, const Value& classinfo);
// min() and max() over the positional values (one iterable, or several values).
Result<Value, ExecError> min_max(VM& vm, const Value* values, std::size_t n, const Value* key,
                                 const Value* default_value, bool is_min);
// pow(base, exp, mod) over integers: nullopt when exp or mod is no integer.
Result<std::optional<Value>, ExecError> pow_mod(VM& vm, const Value& base, const Value& exp, const Value& mod);

}  // namespace obrix
