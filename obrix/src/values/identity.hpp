#pragma once
// id() of every value and the small name tables of the text forms.
//
// An identity is payload * 32 + code, derived from the value alone: equal
// immediates share it and a heap value's is fixed by its HeapId while the
// entry lives.
#include <cstdint>
#include <string_view>

#include "obrix/src/value.hpp"

namespace obrix {

class Heap;

using Identity = unsigned __int128;

// The identity number of a value; never touches the heap.
Identity identity_of(const Value& v);
// id(v): an Int below 2^63, else a new heap big integer (owned by the caller).
Value py_id(const Value& v, Heap& heap);
// Appends the identity in lowercase hexadecimal, no prefix ("0" for zero).
void append_identity_hex(std::string& out, Identity id);

// Comparison operators in the order the assertion messages name them.
enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge, Is, IsNot, In, NotIn };
std::string_view compare_op_symbol(CompareOp op) noexcept;

// The bare Python name of a native module function ("dumps" for json.dumps);
// internal error for numbers outside the tables.
std::string_view module_function_name(std::uint8_t module, std::uint8_t function);

// The text of the one property value: "Os(GetEnviron)", or its three-line
// alternate form.
std::string_view debug_property(bool alternate) noexcept;

}  // namespace obrix
