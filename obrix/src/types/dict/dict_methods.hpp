#pragma once
// Dict methods and views, Counter and defaultdict services used by the
// constructors, the operators and the attribute protocol.
#include <optional>
#include <vector>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/types/set/set_storage.hpp"

namespace obrix {

// Stores key and value (both owned) in the dict entry `dict`, counting the
// growth of its storage against the memory budget before it happens.
Result<void, ExecError> dict_store(VM& vm, HeapId dict, Value key, Value value);

// dict.update's two halves. A dict source of any flavour is walked with the
// change guard; anything else must yield pairs. `source` is owned.
Result<void, ExecError> dict_update_from_value(VM& vm, HeapId dict, Value source);
// Stores the pairs that the items of an iterable (borrowed) yield: each
// item is iterated and must give exactly two elements.
Result<void, ExecError> dict_update_from_pairs(VM& vm, HeapId dict, const Value& source);
// Stores each keyword argument (taken out of `kw`) under its name.
Result<void, ExecError> dict_update_from_kwargs(VM& vm, HeapId dict, std::vector<KwArg>& kw);

// fromkeys(iterable[, value]) making a dict of `flavour` (nullopt: plain;
// DefaultDict: without a factory; Counter: NotImplementedError).
Result<Value, ExecError> dict_fromkeys(VM& vm, CallArgs& args, std::optional<DictFlavourKind> flavour);
// Class-level methods of dict, defaultdict and Counter (`dict.fromkeys`);
// nullopt for other types and names.
std::optional<CallOutcome> call_dict_type_method(VM& vm, Type t, StringId name, CallArgs& args);

// The elements of a keys or items view as a new set storage.
Result<SetStorage, ExecError> dict_keys_to_set_storage(VM& vm, HeapId dict);
Result<SetStorage, ExecError> dict_items_to_set_storage(VM& vm, HeapId dict);

// ---- Counter and defaultdict (counter.cpp) -----------------------------------

// Counts `source` (owned; a dict of any flavour is a mapping of counts,
// anything else an iterable of elements) and then the keyword arguments
// (taken out of `kw`) into the Counter `counter`; subtracting with `subtract`.
Result<void, ExecError> counter_add_from(VM& vm, HeapId counter, std::optional<Value> source, std::vector<KwArg>& kw,
                                         bool subtract);
// The Counter-only methods; nullopt for other names.
std::optional<CallOutcome> call_counter_method(VM& vm, HeapId counter, StringId name, CallArgs& args);
// Entry positions of a Counter, most common first (equal counts in entry
// order); TypeError when two counts cannot be ordered.
Result<std::vector<std::uint32_t>, ExecError> counter_most_common_order(ValueContext& ctx, HeapId counter);
// A defaultdict's missing key: the factory's result, stored under the key
// and returned (owned); KeyError without a factory.
Result<Value, ExecError> defaultdict_missing(VM& vm, HeapId dict, const Value& key);

// The KeyError for a missing key (its message is the key's repr).
ExecError key_error_for(VM& vm, const Value& key);

// Attributes: `default_factory` of a defaultdict, `maxlen` of a deque.
std::optional<Value> container_getattr(VM& vm, const Value& obj, std::string_view name);

}  // namespace obrix
