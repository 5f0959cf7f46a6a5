#pragma once
// The run loop's shortcuts that live out of line, so that the loop keeps
// its registers for its common paths: each answers a common case without
// an argument list or the general routine, or returns false (null) and
// leaves the case to the general path, which also raises every error.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// `len(x)` of a str, list, tuple, dict or set, and `min`/`max` of two to
// four ints or of two to four floats: the answer in `out`.
bool quick_builtin(VM& vm, BuiltinFunction f, const Value* a, std::size_t argc, Value& out);

// The value slot of `key` (an int or a str) in a dict that holds it.
Value* dict_slot_quick(VM& vm, HeapData& hd, const Value& key);

// Ordering of two tuples decided by their int items.
bool quick_tuple_order(Heap& heap, CompareOp op, const Value& l, const Value& r, bool& out);

// `xs[a:b:c]` of a list or tuple, the bounds ints or None (start, stop,
// step in a row): the new list or tuple, or the slicing error, without a
// slice object; nullopt for any other object or bound. (subscript.cpp)
std::optional<Result<Value, ExecError>> quick_seq_slice(VM& vm, const Value& obj, const Value* bounds);

// A tuple of `n` items pushed as UnpackSequence pushes them (first item on
// top), the tuple itself left as it is; false for any other value.
bool unpack_tuple_quick(Heap& heap, ValueStack& st, const Value& v, std::size_t n);

// `for i in range(...)` of ints: the loop's iterator made at once, without
// the range object GetIter would drop again. False for anything else
// (non-int bounds, a zero step), left to the constructor and its errors.
bool quick_range_iter(Heap& heap, const Value* a, std::size_t argc, Value& out);

// `for a, b in zip(xs, ys)` and `for i, x in enumerate(xs)`: when the
// call's result goes straight into a `for` loop whose target unpacks each
// row at once, the call lays the rows' items flat in its list (the same
// items, taken at the call in the same order) and the loop pushes them
// for its unpacking: no tuple is made per row. The list is reachable only
// through the loop's iterator, which carries the row width.

// The row width when the call of `f` with `argc` positional values, whose
// next instruction is at `after`, feeds such a loop (GetIter, ForIter,
// UnpackSequence of the width); 0 otherwise.
std::size_t loop_row_width(BuiltinFunction f, std::size_t argc, const std::uint8_t* bc, std::size_t bc_len,
                           std::size_t after);

// Runs the call that way: the loop's iterator (what GetIter would make of
// the list), or the call's error.
Result<Value, ExecError> call_for_rows(VM& vm, BuiltinFunction f, CallArgs& args, std::size_t width);

// One step of a `for` loop over flat rows (`it` a list iterator with a row
// width): with `unpack`, pushes the row's items as UnpackSequence would;
// otherwise pushes the row as a new tuple. False once exhausted.
bool rows_step(Heap& heap, ValueStack& st, SeqIteratorData& it, bool unpack);

// The next row as a new tuple, for a step taken outside the loop.
std::optional<Value> rows_next(Heap& heap, SeqIteratorData& it);

}  // namespace obrix
