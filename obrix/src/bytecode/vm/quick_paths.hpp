#pragma once
// The run loop's shortcuts that live out of line, so that the loop keeps
// its registers for its common paths: each answers a common case without
// an argument list or the general routine, or returns false (null) and
// leaves the case to the general path, which also raises every error.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <string_view>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/bytecode/code.hpp"
#include "obrix/src/bytecode/op.hpp"
#include "obrix/src/bytecode/vm/fast_ops.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/values/intern.hpp"

namespace obrix {

// `s.startswith(arg)` (or endswith) when `arg` is a str: its answer in `r`;
// false when `arg` is no str.
[[gnu::always_inline]] inline bool str_affix_test(VM& vm, std::string_view s, const Value& arg, bool ends, bool& r) {
  if (arg.tag == ValueTag::InternString && arg.string_id() < 128) {
    // A one-character affix (its id is its byte).
    const char c = static_cast<char>(arg.string_id());
    r = !s.empty() && (ends ? s.back() : s.front()) == c;
    return true;
  }
  if (auto a = str_text(arg, vm.heap, vm.interner)) {
    r = has_affix(s, *a, ends);
    return true;
  }
  return false;
}

// The local `local` (a heap id) followed at `at` by `LoadConst k` and then
// `CompareEq`, `CompareNe` or `CallAttr startswith|endswith 1`, the local
// a str and the constant a str: the test's answer, 0 or 1 for a compare
// (pushed or branched on at the compare, at + 3), 2 or 3 for a call (at
// its last byte, at + 6); -1 when the instructions or values are other.
// In place for the commonest case, a compare with an interned str
// constant; the rarer ones (a constant that is no interned str, the affix
// calls) out of line.
int local_str_const_other(VM& vm, const Value& c, std::uint8_t op, const std::uint8_t* bc, std::size_t bc_len,
                          std::size_t at, HeapId local);

[[gnu::always_inline]] inline int local_str_const_test(VM& vm, const Code& code, const std::uint8_t* bc,
                                                      std::size_t bc_len, std::size_t at, HeapId local) {
  const std::uint8_t op = at + 4 < bc_len ? bc[at + 3] : 0;
  const std::uint16_t k = static_cast<std::uint16_t>(bc[at + 1] | (bc[at + 2] << 8));
  if (k >= code.constants.size()) [[unlikely]]
    return -1;
  const Value& c = code.constants[k];
  if (c.tag != ValueTag::InternString ||
      (op != static_cast<std::uint8_t>(Opcode::CompareEq) && op != static_cast<std::uint8_t>(Opcode::CompareNe)))
    return local_str_const_other(vm, c, op, bc, bc_len, at, local);
  const int eq = heap_interned_equal(vm.heap, vm.interner, Value::ref(local), c.string_id());
  if (eq < 0) return -1;
  return (eq != 0) != (op == static_cast<std::uint8_t>(Opcode::CompareNe));
}

// One step of `for c in s` over an ASCII str: its next character (an
// interned one-character str, nothing made) in `out`, 1; 0 once the text
// is exhausted; -1 for any other iterator (the general step answers).
int ascii_str_iter_step(Heap& heap, const Interner& interner, HeapData& it, Value& out) noexcept;

// `len(x)` of a str, list, tuple, dict or set, `min`/`max` of two to four
// ints or of two to four floats, or of one short list or tuple of them,
// and `isinstance(x, cls)`: the answer in `out`.
bool quick_builtin(VM& vm, BuiltinFunction f, const Value* a, std::size_t argc, Value& out);

// `d[key]` of a dict holding `key` (an int or a str): the slot of its
// value (a packed dict's decoded into a scratch slot), to read; null when
// the general lookup must decide.
// With `store` (`d[key] = *store`), the slot to rebind in place: a packed
// dict takes the value at once and hands back a scratch slot holding the
// value replaced (the caller's write there goes nowhere). Null, nothing
// done, when the general routine must decide.
Value* dict_slot_quick(VM& vm, HeapData& hd, const Value& key, const Value* store = nullptr);

// `item in container` of a str in a str, or of a str in a short tuple or
// list whose items are strs or other immediates: the answer in `out`.
bool quick_contains(Heap& heap, const Interner& interner, const Value& item, const Value& container, bool& out);

// The str methods `quick_str_method` answers: bits by the name's place
// from join in the built-in string table (join .. replace are all str
// methods), so that other names skip the call.
inline constexpr std::uint64_t quick_str_method_bit(StaticStrings s) noexcept {
  return std::uint64_t{1} << (sid(s) - sid(StaticStrings::Join));
}
inline constexpr std::uint64_t kQuickStrMethods = [] {
  using S = StaticStrings;
  std::uint64_t m = 0;
  for (S s : {S::Join, S::Lower, S::Upper, S::Isalpha, S::Isdigit, S::Isalnum, S::Isnumeric, S::Isspace, S::Islower,
              S::Isupper, S::Isascii, S::Isdecimal, S::Strip, S::Lstrip, S::Rstrip, S::Split, S::Rsplit, S::Partition,
              S::Rpartition, S::Replace})
    m |= quick_str_method_bit(s);
  return m;
}();
static_assert(sid(StaticStrings::Replace) - sid(StaticStrings::Join) < 64);
[[gnu::always_inline]] inline bool quick_str_method_name(StringId name) noexcept {
  const StringId k = name - sid(StaticStrings::Join);
  return k < 64 && ((kQuickStrMethods >> k) & 1) != 0;
}
// `s.isdigit()`, `s.lower()`, `s.strip()`, `line.split(",")`,
// `", ".join(xs)`: a str method called on a str receiver with `argc` (at
// most 2) positional arguments borrowed from `a`, its work charged as the
// general call charges it. None when `recv` is no str or the method is not
// one of these (the general call then does everything).
std::optional<CallOutcome> quick_str_method(VM& vm, const Value& recv, StringId name, const Value* a,
                                            std::size_t argc);

// Ordering of two tuples decided by their int items.
bool quick_tuple_order(Heap& heap, CompareOp op, const Value& l, const Value& r, bool& out);
// `"a" <= ch <= "z"`, `name < other`: two strs of at most 256 bytes each
// ordered by their UTF-8 bytes (which is code point order) for <, <=, >
// and >=. False for anything else; longer texts take the general routine,
// which charges the walk to the time check.
bool quick_str_order(Heap& heap, const Interner& interner, CompareOp op, const Value& l, const Value& r, bool& out);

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

// `xs[i]`, `xs[i + k]`, `xs[i - k]` and `xs[i] = v` where `xs` and `i` are
// a function's locals and k a small int literal, and `d[key]`, `d[key] = v`
// of a dict holding the int or str key: the commonest subscripts of nested
// loops over lists and of dicts of state. Run from the load of `xs` (the run loop's
// local_ref, which holds the local's words without a new reference), with
// the load of the index at `at` (at + 3 within the code, whose closing
// byte makes one more look safe): the item read or written through the
// local's own reference, with no push of the list or the index, no count
// taken and given back on the list, and no dispatch of the instructions in
// between. Returns the offset of the instruction after the subscript; 0
// when the instructions or the values are other (an index that is no int
// or out of range, another kind of object, a store into a tuple), nothing
// done: the instructions as they stand run it and raise every error.
std::size_t local_subscript(VM& vm, std::size_t base, const std::uint8_t* bc, std::size_t bc_len, std::size_t at,
                            HeapData& seq);

// The same subscripts when the run loop has found the container to be a
// dict (`values[s]`, `values[s] = t`, `counts[w]`): a str key that keeps
// its hash is looked up here in one routine, the probe inlined; any other
// key goes on to local_subscript. Same contract as local_subscript.
std::size_t local_dict_item(VM& vm, std::size_t base, const std::uint8_t* bc, std::size_t bc_len, std::size_t at,
                            HeapData& dict);

}  // namespace obrix
