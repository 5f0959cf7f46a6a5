#pragma once
// The implementations behind `call_module_function`, one entry per module.
// Each takes the call's arguments (the `CallArgs` keeps owning what the
// function does not take and releases it when it goes away).
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// math (function numbers in the module's attribute order, floor = 0).
Result<Value, ExecError> call_math_function(VM& vm, std::uint8_t function, CallArgs& args);
// math.sqrt's number, for the run loop's own answer to a float argument.
inline constexpr std::uint8_t kMathSqrt = 3;
// The integer-valued math functions (floor, ceil, trunc, isqrt, factorial,
// gcd, lcm, comb, perm); nullopt for any other function number.
std::optional<Result<Value, ExecError>> call_math_integer_function(VM& vm, std::uint8_t function, CallArgs& args);

// json.dumps and json.loads.
Result<Value, ExecError> json_dumps(VM& vm, CallArgs& args);
Result<Value, ExecError> json_loads(VM& vm, CallArgs& args);
// Releases the VM's cache of short strings made by json.loads.
void release_json_text_cache(VM& vm) noexcept;

// itertools (count 0, repeat 1, pairwise 2, compress 3, islice 4, chain 5, cycle 6).
Result<Value, ExecError> call_itertools_module_function(VM& vm, std::uint8_t function, CallArgs& args);

// collections.namedtuple.
Result<Value, ExecError> namedtuple_factory(VM& vm, CallArgs& args);

// dataclasses.dataclass and dataclasses.is_dataclass.
Result<Value, ExecError> dataclass_decorator(VM& vm, CallArgs& args);
Result<Value, ExecError> is_dataclass(VM& vm, CallArgs& args);
// The hash word of a dataclass value received from the host (0: unhashable,
// as every value that is not frozen or holds an unhashable field).
Result<std::uint64_t, ExecError> hash_host_dataclass(VM& vm, HeapId id);
// `field.name` of a dataclasses.Field record.
Result<Value, ExecError> dataclass_field_getattr(VM& vm, HeapId field, std::string_view name);
// Attributes of a dataclass value received from the host: read from its
// attribute dict; assigned into it unless it is frozen (`key` is the name
// as a str value; key and value are consumed).
Result<Value, ExecError> host_dataclass_getattr(VM& vm, HeapId value, std::string_view name);
Result<void, ExecError> host_dataclass_setattr(VM& vm, HeapId value, Value key, Value v);

// unicodedata (category 0, name 1, lookup 2, combining 3, normalize 4, is_normalized 5).
Result<Value, ExecError> call_unicodedata_function(VM& vm, std::uint8_t function, CallArgs& args);

// asyncio (gather 0, run 1).
CallOutcome call_asyncio_function(VM& vm, std::uint8_t function, CallArgs& args);

// The one-positional-argument shape shared by asyncio.run, dataclass and
// is_dataclass: "{}() takes exactly one argument ({} given)".
Result<void, ExecError> exactly_one_argument(CallArgs& args, std::string_view name);

}  // namespace obrix
