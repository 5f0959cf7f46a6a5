#pragma once
// Shared pieces of the bytes method routines: the bytes argument readers
// (bytes_args.cpp) and the methods that make lists or longer byte strings
// (bytes_methods_split.cpp).
#include <cstddef>
#include <optional>
#include <string_view>

#include "obrix/src/types/str/str_methods_internal.hpp"

namespace obrix {

// The bytes of a bytes value; TypeError "a bytes-like object is required,
// not 'str'" for a str and "a bytes-like object is required" otherwise.
Result<std::string_view, ExecError> bytes_like_arg(VM& vm, const Value& v);
// A start/end window over `len` bytes from `value_to_index` values:
// negatives count from the end, both clamped, end raised to start.
struct ByteWindow {
  std::size_t start = 0, end = 0;
};
Result<ByteWindow, ExecError> byte_window(VM& vm, const CallArgs& args, std::size_t first, std::size_t len);
// The same over `n` positional values at `a`, into `w`.
std::optional<ExecError> byte_window(VM& vm, const Value* a, std::size_t n, std::size_t first, std::size_t len,
                                     ByteWindow& w);
// The bytes of a bytes value into `out`; false (`out` untouched) for any
// other value (bytes_like_arg gives the error).
[[gnu::always_inline]] inline bool bytes_text_into(const Value& v, VM& vm, std::string_view& out) {
  if (v.is_ref()) {
    HeapData& d = vm.heap.get(v.heap_id());
    if (heap_kind(d) != HeapKind::Bytes) return false;
    out = heap_get<HeapKind::Bytes>(d).bytes;
    return true;
  }
  if (v.tag != ValueTag::InternBytes) return false;
  out = vm.interner.get_bytes(v.bytes_id());
  return true;
}
// A time tick as an ExecError result.
Result<void, ExecError> tick_result(Heap& heap);

// The bytes methods that make lists or longer byte strings.
CallOutcome bytes_split_method(VM& vm, std::string_view data, bool reverse, CallArgs& args);
CallOutcome bytes_splitlines(VM& vm, std::string_view data, CallArgs& args);
CallOutcome bytes_replace(VM& vm, std::string_view data, CallArgs& args);
CallOutcome bytes_pad(VM& vm, std::string_view data, StringId which, CallArgs& args);
CallOutcome bytes_zfill(VM& vm, std::string_view data, CallArgs& args);

}  // namespace obrix
