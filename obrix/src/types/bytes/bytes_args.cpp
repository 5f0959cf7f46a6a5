// Argument readers shared by the bytes methods: bytes-like operands and
// start/end windows.
#include "obrix/src/types/bytes/bytes_methods_internal.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// The view returned points into the storage of v, so v must outlive it. The str test only selects
// the more specific TypeError text.
Result<std::string_view, ExecError> bytes_like_arg(VM& vm, const Value& v) {
  if (auto b = bytes_data(v, vm.heap, vm.interner)) return *b;
  if (str_text(v, vm.heap, vm.interner))
    return unexpected(exc_error(ExcType::TypeError, "a bytes-like object is required, not 'str'"));
  return unexpected(exc_error(ExcType::TypeError, "a bytes-like object is required"));
}

Result<ByteWindow, ExecError> byte_window(VM& vm, const CallArgs& args, std::size_t first, std::size_t len) {
  ByteWindow w;
  if (auto e = byte_window(vm, args.pos(), args.pos_count(), first, len, w)) return unexpected(std::move(*e));
  return w;
}

// Reads the optional start at a[first] and end at a[first + 1] and clamps both to 0..len. With len
// 10, -3 becomes 7, -20 becomes 0 and 15 becomes 10.
std::optional<ExecError> byte_window(VM& vm, const Value* a, std::size_t n, std::size_t first, std::size_t len,
                                     ByteWindow& w) {
  auto clamp = [len](std::int64_t v) -> std::size_t {
    if (v < 0) {
      // Negating in unsigned arithmetic keeps the smallest int64 defined, where a signed negation
      // would overflow.
      std::uint64_t back = 0 - static_cast<std::uint64_t>(v);
      return back >= len ? 0 : len - back;
    }
    return static_cast<std::uint64_t>(v) < len ? static_cast<std::size_t>(v) : len;
  };
  w.start = 0;
  w.end = len;
  if (n > first) {
    auto r = value_to_index(vm, a[first]);
    if (!r.ok()) return std::move(r).error();
    w.start = clamp(*r);
  }
  if (n > first + 1) {
    auto r = value_to_index(vm, a[first + 1]);
    if (!r.ok()) return std::move(r).error();
    w.end = clamp(*r);
  }
  // Callers compute end - start as an unsigned length, so a crossed window is made empty to stop
  // that from wrapping.
  if (w.end < w.start) w.end = w.start;
  return std::nullopt;
}

// Turns the heap's time check into a Result, so that callers can pass it on with OBRIX_TRY.
Result<void, ExecError> tick_result(Heap& heap) {
  if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
  return {};
}

}  // namespace obrix
