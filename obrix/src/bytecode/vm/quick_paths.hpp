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
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/values/intern.hpp"

namespace obrix {

// `len(x)` of a str, list, tuple, dict or set, and `min`/`max` of two to
// four ints or of two to four floats: the answer in `out`.
bool quick_builtin(VM& vm, BuiltinFunction f, const Value* a, std::size_t argc, Value& out);

// The value slot of `key` (an int or a str) in a dict that holds it.
Value* dict_slot_quick(VM& vm, HeapData& hd, const Value& key);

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

}  // namespace obrix
