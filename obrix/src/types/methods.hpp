#pragma once
// Method routines of the builtin types: `receiver.name(args)` lands in the
// routine of the receiver's kind. Each consumes the arguments and borrows
// the receiver.
#include <cstddef>
#include <string_view>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/types/str/str_index.hpp"

namespace obrix {

CallOutcome call_str_method(VM& vm, const Value& self, StringId name, CallArgs& args);
CallOutcome call_bytes_method(VM& vm, const Value& self, StringId name, CallArgs& args);
// find, rfind, index, rindex, count, startswith or endswith (`name`) of a
// str (its text with its positions memo) or of the bytes `data`, with the
// `n` positional values at `a` (borrowed; the routines run no user code):
// the result or the error the method call with those arguments gives.
Result<Value, ExecError> str_search_method(VM& vm, const StrPositions& text, StringId name, const Value* a,
                                           std::size_t n);
Result<Value, ExecError> bytes_search_method(VM& vm, std::string_view data, StringId name, const Value* a,
                                             std::size_t n);
CallOutcome call_list_method(VM& vm, HeapId self, StringId name, CallArgs& args);
CallOutcome call_tuple_method(VM& vm, HeapId self, StringId name, CallArgs& args);
CallOutcome call_namedtuple_method(VM& vm, HeapId self, StringId name, CallArgs& args);
CallOutcome call_deque_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// `q.append(x)` or `q.appendleft(x)` of the deque `id` with `x` owned, and
// `q.pop()` or `q.popleft()`: what the method calls do once their arguments
// are checked (a call site runs them without an argument list).
Result<void, ExecError> deque_push(Heap& heap, HeapId id, Value v, bool left);
Result<Value, ExecError> deque_take(Heap& heap, HeapId id, bool left);
CallOutcome call_dict_method(VM& vm, HeapId self, StringId name, CallArgs& args);
CallOutcome call_dict_view_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// `get` (or `pop`) of a plain dict `self` with its 1 or 2 positional values
// at `argv` (all borrowed; no user code may move them meanwhile): the
// method's result (owned); nullopt, with nothing done, for any other receiver.
std::optional<Result<Value, ExecError>> plain_dict_get_pop(VM& vm, const Value& self, bool pop, const Value* argv,
                                                           std::size_t argc);
CallOutcome call_set_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// `add(v)` of the set `id` (a set, not a frozenset), `v` owned (released on
// an error); its growth counted first.
Result<void, ExecError> set_store(VM& vm, HeapId id, Value v);
// `remove(x)` (must_exist: KeyError when missing) or `discard(x)` of the
// set `id`, `x` borrowed: None.
Result<Value, ExecError> set_remove_method(VM& vm, HeapId id, const Value& x, bool must_exist);
CallOutcome call_range_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// Methods of the remaining kinds (paths, files, patterns, matches, dates...):
// nullopt when the kind has no method routine here.
std::optional<CallOutcome> call_other_method(VM& vm, HeapId self, StringId name, CallArgs& args);

// Class-level methods of builtin types (dict.fromkeys, bytes.fromhex,
// date.today, ...): nullopt when the type has no method of that name.
std::optional<CallOutcome> call_type_method(VM& vm, Type t, StringId name, CallArgs& args);

// Non-method attributes of builtin kinds (`d.default_factory`, `dt.year`,
// `m.string`, `slice.start`, ...): the value (owned), or nullopt when the
// kind has no such attribute.
Result<std::optional<Value>, ExecError> builtin_getattr(VM& vm, const Value& obj, std::string_view name);

}  // namespace obrix
