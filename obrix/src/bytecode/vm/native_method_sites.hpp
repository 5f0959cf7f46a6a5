#pragma once
// Calls of built-in types' methods at a call site (`seen.add(x)`,
// `d.get(k)`, `q.popleft()`; a list's `pop()` is taken by the run loop itself, with
// pop_last_list_item below): on a receiver whose kind is exactly the
// built-in type, the method's routine runs on the values the stack holds,
// with no bound method and no argument list. A site remembers the method it
// resolved (its place in the table, kept in the site's hint byte), guarded
// by the receiver's kind, the name and the argument count. Any other call
// (keywords, a count the routine does not take, another kind) takes the
// general path, which also raises every argument error.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/values/intern.hpp"

namespace obrix {

// The kinds with methods in the table.
[[gnu::always_inline]] inline bool site_method_kind(HeapKind k) {
  return k == HeapKind::Set || k == HeapKind::Dict || k == HeapKind::Deque;
}

// `xs.pop()` or `xs.pop(i)` with the receiver and its `argc` (0 or 1)
// arguments on top of the stack: for a non-empty list and no index or an
// int index in range (negative from the end), the item taken out replaces
// them (the receiver released), the rest moved up. Else false with nothing
// done (the general call decides and raises). Out of line: the run loop
// keeps its registers for its common paths.
[[gnu::noinline]] bool pop_list_item_at_site(Heap& heap, ValueStack& st, std::size_t argc);

// `recv.name(args)` with the receiver (of a kind site_method_kind admits)
// and its `argc` positional arguments on top of the stack: when the table
// has the method for this count (tried first at the place the site's
// `hint` names, which is kept), its routine runs; the receiver and
// arguments are then popped and released, and the result pushed or the
// error raised (by raise_error, into `exit`). Nullopt, nothing done, when
// the general call is to decide. Out of line.
std::optional<Flow> call_native_method_site(VM& vm, StringId name, std::size_t argc, std::uint8_t& hint,
                                            VmExit& exit);

// The searches of str and bytes (`s.find(t, i, j)`, `b.count(x)`,
// `s.startswith(t, i, j)`) are called the same way on any str or bytes
// receiver: `name` is one of them when `name - sid(Find)` is at most
// kTextSearchNames - 1.
inline constexpr StringId kTextSearchNames = sid(StaticStrings::Endswith) - sid(StaticStrings::Find) + 1;
static_assert(kTextSearchNames == 7, "find, rfind, index, rindex, count, startswith and endswith in a row");
[[gnu::always_inline]] inline bool text_search_name(StringId name) noexcept {
  return static_cast<StringId>(name - sid(StaticStrings::Find)) < kTextSearchNames;
}
// `recv.name(args)` with a str or bytes receiver and its 1 to 3 positional
// arguments on top of the stack, `name` a text search: as
// call_native_method_site. Nullopt, nothing done, for another receiver.
std::optional<Flow> call_text_search_site(VM& vm, StringId name, std::size_t argc, VmExit& exit);

}  // namespace obrix
