// The text constructors str() and bytes(); decoding and encoding go
// through the codec layer.
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/codecs/codecs.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/type_helpers.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::ctor {

namespace {

Value new_bytes(Heap& heap, std::string bytes) {
  return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(bytes), 0}));
}

// The text of the optional `encoding` or `errors` slot, or its TypeError.
Result<std::optional<std::string_view>, ExecError> codec_text(const BoundArgs& b, std::size_t slot,
                                                              std::string_view func, Heap& heap,
                                                              const Interner& interner) {
  return codec_text_arg(b.has(slot) ? &b.get(slot) : nullptr, func, b.spec().params[slot].name, heap, interner);
}

}  // namespace

// The presence of encoding or errors decides the mode: without them the object is converted by
// py_str_value, and with either one its bytes are decoded instead.
CtorResult construct_str(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  // A lone positional argument needs no binding. The guard owns the value taken out of args, so it
  // is released on success and on failure alike.
  if (args.pos_count() == 1 && !args.has_kw()) {
    ValueGuard g(heap, args.take_pos(0));
    return py_str_value(g.get(), vm);
  }
  BoundArgs b(heap, specs::str);
  OBRIX_TRY(bind_native_args(specs::str, args, b, vm.interner));
  if (!b.has(1) && !b.has(2)) {
    if (!b.has(0)) return make_str(heap, "");
    return py_str_value(b.get(0), vm);
  }
  // Both codec arguments are checked before the object is looked at, so a wrongly typed encoding
  // is reported even when no object was given.
  auto encoding = OBRIX_TRY(codec_text(b, 1, "str", heap, vm.interner));
  auto errors = OBRIX_TRY(codec_text(b, 2, "str", heap, vm.interner));
  if (!b.has(0)) return make_str(heap, "");
  const Value& obj = b.get(0);
  // A str is refused before bytes_data is tried, because it is already text and has its own error
  // message.
  if (str_text(obj, heap, vm.interner)) return unexpected(decode_str_error());
  auto data = bytes_data(obj, heap, vm.interner);
  if (!data) return unexpected(decode_arg_type_error(value_type_name(obj, heap, vm.interner)));
  // Either argument may be missing here, since one alone selects decoding: errors="ignore" by
  // itself decodes as utf-8, and an encoding by itself decodes strictly.
  std::string text = OBRIX_TRY(decode_with(*data, encoding.value_or("utf-8"), errors.value_or("strict"), heap));
  return make_str(heap, text);
}

// The source picks the route: nothing gives empty bytes, a str is encoded, an int gives that many
// zero bytes, and bytes data is copied.
CtorResult construct_bytes(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::bytes);
  OBRIX_TRY(bind_native_args(specs::bytes, args, b, vm.interner));
  auto encoding = OBRIX_TRY(codec_text(b, 1, "bytes", heap, vm.interner));
  auto errors = OBRIX_TRY(codec_text(b, 2, "bytes", heap, vm.interner));
  // Shared by the routes that have no str to encode. When both arguments are given, the encoding
  // is the one reported.
  auto without_string = [&]() -> std::optional<ExecError> {
    if (encoding) return exc_error(ExcType::TypeError, "encoding without a string argument");
    if (errors) return exc_error(ExcType::TypeError, "errors without a string argument");
    return std::nullopt;
  };
  if (!b.has(0)) {
    if (auto e = without_string()) return unexpected(std::move(*e));
    return new_bytes(heap, {});
  }
  const Value& src = b.get(0);
  if (auto text = str_text(src, heap, vm.interner)) {
    // Unlike str(), there is no default encoding for text, so errors alone does not suffice.
    if (!encoding) return unexpected(exc_error(ExcType::TypeError, "string argument without an encoding"));
    std::string out = OBRIX_TRY(encode_with(*text, *encoding, errors.value_or("strict"), heap));
    return new_bytes(heap, std::move(out));
  }
  if (auto e = without_string()) return unexpected(std::move(*e));
  if (src.tag == ValueTag::Int) {
    // The sign has to be tested before the cast below, which would turn -1 into the largest
    // unsigned 64-bit count.
    if (src.i < 0) return unexpected(negative_count_error());
    return new_bytes(heap, OBRIX_TRY(zeroed_byte_buffer(heap, static_cast<std::uint64_t>(src.i))));
  }
  if (auto data = bytes_data(src, heap, vm.interner)) return new_bytes(heap, std::string(*data));
  return unexpected(bytes_convert_type_error(value_type_name(src, heap, vm.interner)));
}

}  // namespace obrix::ctor
