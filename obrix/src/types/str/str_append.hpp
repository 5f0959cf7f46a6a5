#pragma once
// `s += t` on a str that nobody else can see: the text grows in place
// (amortised, like a builder) instead of being copied into a new str on
// every step, which makes a loop of appends linear instead of quadratic.
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// Appends the text of the str `r` to the heap str `l` when `l` is held by
// exactly two references and no reader: the variable the result is stored
// back into (the caller checks it holds `l`) and the operand itself. False,
// with nothing changed, when `l` or `r` does not qualify or the growth does
// not fit the memory budget (the ordinary concatenation then runs and
// reports it). The growth is charged to the entry as it happens.
bool append_str_in_place(Heap& heap, const Interner& interner, const Value& l, const Value& r);

// `a + b` where the heap str `a` is a temporary (its one reference is the
// operand, no reader): the text of `b` is appended in place when it fits
// the room `a` already has (a short text inside its entry, a long one in
// the rest of its buffer), so a chain `x + y + z` makes one str. False,
// with nothing changed, otherwise; it never grows a buffer.
bool append_to_temporary_str(Heap& heap, const Interner& interner, const Value& l, const Value& r);

}  // namespace obrix
