#pragma once
// Tuples' and namedtuples' methods and the namedtuple record's services.
#include <memory>
#include <optional>
#include <vector>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// index/count of a tuple or namedtuple (named "tuple.index", "tuple.count");
// nullopt for any other name.
std::optional<CallOutcome> tuple_search_method(VM& vm, HeapId self, StringId name, CallArgs& args);

// A new namedtuple taking over its name, fields and items; the class (when
// given) gains a reference. Internal error when the lengths differ.
Value namedtuple_new(Heap& heap, NameText type_name, std::vector<NameText> field_names, std::vector<Value> items,
                     std::optional<HeapId> cls);

// The entry of a new namedtuple class (its names and defaults filled in),
// with the shape its instances will share.
Value namedtuple_class_new(Heap& heap, std::unique_ptr<NamedTupleClassData> cls);

// Methods of a namedtuple class object (`P._make(it)`).
CallOutcome call_namedtuple_class_method(VM& vm, HeapId cls, StringId name, CallArgs& args);

// Attributes: a namedtuple's fields by name and `_fields`; a namedtuple
// class's `_fields`, `_field_defaults`, `__name__`, `__qualname__`,
// `__module__` and `__doc__` (the last four read through instances too).
// nullopt for any other kind of value; a missing attribute is the
// AttributeError naming the namedtuple's own type.
Result<std::optional<Value>, ExecError> namedtuple_getattr(VM& vm, const Value& obj, std::string_view name);

}  // namespace obrix
