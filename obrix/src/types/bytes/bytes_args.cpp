// Argument readers shared by the bytes methods: bytes-like operands and
// start/end windows.
#include "obrix/src/types/bytes/bytes_methods_internal.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

Result<std::string_view, ExecError> bytes_like_arg(VM& vm, const Value& v) {
  if (auto b = bytes_data(v, vm.heap, vm.interner)) return *b;
  if (str_text(v, vm.heap, vm.interner))
    return unexpected(exc_error(ExcType::TypeError, "a bytes-like object is required, not 'str'"));
  return unexpected(exc_error(ExcType::TypeError, "a bytes-like object is required"));
}

Result<ByteWindow, ExecError> byte_window(VM& vm, const CallArgs& args, std::size_t first, std::size_t len) {
  return byte_window(vm, args.pos(), args.pos_count(), first, len);
}

Result<ByteWindow, ExecError> byte_window(VM& vm, const Value* a, std::size_t n, std::size_t first, std::size_t len) {
  auto clamp = [len](std::int64_t v) -> std::size_t {
    if (v < 0) {
      std::uint64_t back = 0 - static_cast<std::uint64_t>(v);
      return back >= len ? 0 : len - back;
    }
    return static_cast<std::uint64_t>(v) < len ? static_cast<std::size_t>(v) : len;
  };
  ByteWindow w{0, len};
  if (n > first) w.start = clamp(OBRIX_TRY(value_to_index(vm, a[first])));
  if (n > first + 1) w.end = clamp(OBRIX_TRY(value_to_index(vm, a[first + 1])));
  if (w.end < w.start) w.end = w.start;
  return w;
}

Result<void, ExecError> tick_result(Heap& heap) {
  if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
  return {};
}

}  // namespace obrix
