#pragma once
// The runtime type of a value or heap payload, and the type names that
// messages print.
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/object.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/type.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// The type of a heap payload, coarse: a namedtuple is a tuple and every dict
// flavour is a dict.
Type heap_data_py_type(const HeapData& data);
// The type through a typed borrow: a namedtuple reports NamedTuple and a dict
// reports by its flavour (Counter, collections.defaultdict).
Type heap_view_py_type(const HeapData& data);
inline Type heap_view_py_type(const HeapView& view) { return heap_view_py_type(view.data()); }

// The type of any value; internal error for Undefined.
Type py_type(const Value& v, Heap& heap);
// The coarser form of argument checks: Undefined is NoneType, every builtin
// is a builtin function, a module function is a function, every marker a
// special form, heap values by `heap_data_py_type`.
Type py_type_from_heap(const Value& v, Heap& heap);

// The Python name of a type: a class's own name for Instance, the exception
// type's name for Exception, else the static name.
std::string type_name(Type t, Heap& heap, const Interner& interner);
// The name stored in a class entry; internal error for any other entry.
std::string class_name(HeapId class_id, Heap& heap, const Interner& interner);
// A namedtuple instance's own type name; nothing for any other value.
std::optional<std::string> namedtuple_type_name(const Value& v, Heap& heap, const Interner& interner);
// How messages name a value's type: the namedtuple's own name, else
// `type_name` of `py_type`.
std::string value_type_name(const Value& v, Heap& heap, const Interner& interner);

// AttributeError "'{}' object has no attribute '{}'" naming `v`'s type.
ExecError value_attribute_error(const Value& v, std::string_view attr, Heap& heap, const Interner& interner);

// The public type object of a runtime type (dict flavours share dict, the
// deque iterator is a plain iterator, a class travels by name).
ObrixType to_obrix_type(Type t, Heap& heap, const Interner& interner);

}  // namespace obrix
