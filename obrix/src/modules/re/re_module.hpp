#pragma once
// The re module's functions (re.compile, re.search, ... re.escape).
#include <cstdint>
#include <string_view>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/modules/re/re_ops.hpp"

namespace obrix::re {

// Runs function number `function` of the re module (compile, search,
// match, fullmatch, findall, sub, split, finditer, escape in this order).
CallOutcome call_re_function(VM& vm, std::uint8_t function, CallArgs& args);

// The pattern argument and flags of a module function: a str compiled
// through the cache, or a re.Pattern (flags must then be 0). Both values
// are borrowed.
Result<PatternRef, ExecError> resolve_pattern(VM& vm, const Value& pattern, const Value& flags);
// The record of a re.Pattern heap entry, shared for one operation.
PatternRef record_of_object(Heap& heap, HeapId id);
// The subject of a module function: its text, or CPython's TypeError.
Result<std::string_view, ExecError> check_subject(VM& vm, const Value& v);

}  // namespace obrix::re
