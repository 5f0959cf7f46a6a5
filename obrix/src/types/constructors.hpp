#pragma once
// The builtin type constructors, one per constructible type; dispatched by
// `call_builtin_type` (builtins.hpp). Each consumes its `CallArgs`.
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"

namespace obrix::ctor {

using CtorResult = Result<Value, ExecError>;

// numbers/number_constructors.cpp, str/text_constructors.cpp
CtorResult construct_bool(VM& vm, CallArgs& args);
CtorResult construct_int(VM& vm, CallArgs& args);
CtorResult construct_float(VM& vm, CallArgs& args);
CtorResult construct_str(VM& vm, CallArgs& args);
CtorResult construct_bytes(VM& vm, CallArgs& args);
// list_tuple/, set/, range_slice/, files/ (dict() is `dict_from_args` of
// type_helpers.hpp)
CtorResult construct_list(VM& vm, CallArgs& args);
CtorResult construct_tuple(VM& vm, CallArgs& args);
CtorResult construct_set(VM& vm, CallArgs& args, bool frozen);
CtorResult construct_range(VM& vm, CallArgs& args);
CtorResult construct_slice(VM& vm, CallArgs& args);
CtorResult construct_path(VM& vm, CallArgs& args);
// iter.cpp
CtorResult construct_iter(VM& vm, CallArgs& args);
// modules/collections/collections.cpp
CtorResult construct_defaultdict(VM& vm, CallArgs& args);
CtorResult construct_counter(VM& vm, CallArgs& args);
CtorResult construct_deque(VM& vm, CallArgs& args);
// date.cpp, datetime.cpp, timedelta.cpp, timezone.cpp
CtorResult construct_date(VM& vm, CallArgs& args);
CtorResult construct_datetime(VM& vm, CallArgs& args);
CtorResult construct_timedelta(VM& vm, CallArgs& args);
CtorResult construct_timezone(VM& vm, CallArgs& args);

// The zero-or-one positional convention (bool, float, list, tuple, set,
// frozenset): the argument (owned) or nothing; anything else is refused
// with "{name} expected at most 1 argument, got {n}".
Result<std::optional<Value>, ExecError> zero_or_one_arg(CallArgs& args, std::string_view name);

}  // namespace obrix::ctor
