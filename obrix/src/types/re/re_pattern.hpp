#pragma once
// re.Pattern and re.Match objects: their methods, attributes and
// subscription.
#include <optional>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// Methods of a re.Pattern (match, search, fullmatch, findall, finditer,
// sub, split).
CallOutcome call_pattern_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// Methods of a re.Match (group, groups, span, start, end, groupdict).
CallOutcome call_match_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// Attributes of a re.Pattern (pattern, flags, groups, groupindex) or a
// re.Match (string, re, pos, endpos, lastindex, lastgroup); nullopt when
// `obj` is neither or has no such attribute.
Result<std::optional<Value>, ExecError> re_getattr(VM& vm, const Value& obj, std::string_view name);
// `m[g]`: the group's text or None.
Result<Value, ExecError> match_getitem(VM& vm, HeapId self, const Value& key);

}  // namespace obrix
