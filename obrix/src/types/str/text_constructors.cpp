// The text constructors str() and bytes().
#include <algorithm>

#include <fmt/format.h>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/types/constructors_args.hpp"
#include "obrix/src/types/numbers/int_parse.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::ctor {

namespace {

constexpr ParamSpec kStrParams[] = {
    {"object", true, false, ParamKind::PositionalOrKeyword},
    {"encoding", true, false, ParamKind::PositionalOrKeyword},
    {"errors", true, false, ParamKind::PositionalOrKeyword},
};
constexpr ArgSpec kStrSpec{"str", kStrParams, 3, 0, 0, ArgStyle::Clinic, false, false, true, true};

constexpr ParamSpec kBytesParams[] = {
    {"source", true, false, ParamKind::PositionalOrKeyword},
    {"encoding", true, false, ParamKind::PositionalOrKeyword},
    {"errors", true, false, ParamKind::PositionalOrKeyword},
};
constexpr ArgSpec kBytesSpec{"bytes", kBytesParams, 3, 0, 0, ArgStyle::Clinic, false, false, true, false};

// Bytes at or above this size are checked against the memory limit before
// the buffer exists.
constexpr std::int64_t kBytesPrecheck = 100001;

// A str argument of str() or bytes() named `param`, or the named
// argument-type error.
Result<std::optional<std::string_view>, ExecError> codec_text_arg(const BoundArgs& b, std::size_t slot,
                                                                  std::string_view func, Heap& heap,
                                                                  const Interner& interner) {
  if (!b.has(slot)) return std::optional<std::string_view>();
  if (auto t = str_text(b.peek(slot), heap, interner)) return std::optional<std::string_view>(*t);
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("{}() argument '{}' must be str, not {}", func, b.spec().params[slot].name,
                                          arg_type_name(b.peek(slot), heap, interner))));
}

Value new_bytes(Heap& heap, std::string bytes) {
  return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(bytes), 0}));
}

// bytes() of an iterable of integers in 0..255.
CtorResult bytes_from_iterable(VM& vm, const Value& src) {
  Heap& heap = vm.heap;
  Value it = OBRIX_TRY(iter_or_refuse(
      vm, src,
      exc_error(ExcType::TypeError,
                fmt::format("cannot convert '{}' object to bytes", value_type_name(src, heap, vm.interner)))));
  ValueGuard ig(heap, it);
  std::string out;
  while (true) {
    auto item = OBRIX_TRY(py_next(vm, it));
    if (!item) break;
    ValueGuard g(heap, *item);
    const Value& v = *item;
    if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) {
      if (v.i < 0 || v.i > 255) return unexpected(exc_error(ExcType::ValueError, "bytes must be in range(0, 256)"));
      if (out.size() == out.capacity()) {
        // The old and the doubled buffer live together while it grows.
        const std::size_t grown = std::max<std::size_t>(out.capacity() * 2, 64);
        OBRIX_TRY(precheck_growth(heap, std::uint64_t{out.capacity()} + grown));
        out.reserve(grown);
      }
      out.push_back(static_cast<char>(v.i));
    } else if (big_int_of(v, heap, vm.interner) != nullptr) {
      return unexpected(exc_error(ExcType::ValueError, "bytes must be in range(0, 256)"));
    } else {
      return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer",
                                                                  value_type_name(v, heap, vm.interner))));
    }
    if ((out.size() & 0xFFFF) == 0) OBRIX_TRY(check_memory(heap, out.size() * 2));
  }
  return new_bytes(heap, std::move(out));
}

}  // namespace

CtorResult construct_str(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.pos_count() == 1 && !args.has_kw()) {
    ValueGuard g(heap, args.take_pos(0));
    return py_str_value(g.get(), vm);
  }
  BoundArgs b(kStrSpec, heap);
  OBRIX_TRY(bind_args(kStrSpec, args, b, vm.interner));
  if (!b.has(1) && !b.has(2)) {
    if (!b.has(0)) return make_str(heap, "");
    return py_str_value(b.peek(0), vm);
  }
  auto encoding = OBRIX_TRY(codec_text_arg(b, 1, "str", heap, vm.interner));
  auto errors = OBRIX_TRY(codec_text_arg(b, 2, "str", heap, vm.interner));
  if (!b.has(0)) return make_str(heap, "");
  const Value& obj = b.peek(0);
  if (str_text(obj, heap, vm.interner)) return unexpected(exc_error(ExcType::TypeError, "decoding str is not supported"));
  auto data = bytes_data(obj, heap, vm.interner);
  if (!data)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("decoding to str: need a bytes-like object, {} found",
                                                                value_type_name(obj, heap, vm.interner))));
  std::string text = OBRIX_TRY(decode_text(*data, encoding.value_or("utf-8"), errors.value_or("strict")));
  return make_str(heap, text);
}

CtorResult construct_bytes(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(kBytesSpec, heap);
  OBRIX_TRY(bind_args(kBytesSpec, args, b, vm.interner));
  auto encoding = OBRIX_TRY(codec_text_arg(b, 1, "bytes", heap, vm.interner));
  auto errors = OBRIX_TRY(codec_text_arg(b, 2, "bytes", heap, vm.interner));
  auto without_string = [&]() -> std::optional<ExecError> {
    if (encoding) return exc_error(ExcType::TypeError, "encoding without a string argument");
    if (errors) return exc_error(ExcType::TypeError, "errors without a string argument");
    return std::nullopt;
  };
  if (!b.has(0)) {
    if (auto e = without_string()) return unexpected(std::move(*e));
    return new_bytes(heap, {});
  }
  const Value& src = b.peek(0);
  if (auto text = str_text(src, heap, vm.interner)) {
    if (!encoding) return unexpected(exc_error(ExcType::TypeError, "string argument without an encoding"));
    std::string out = OBRIX_TRY(encode_text(*text, *encoding, errors.value_or("strict")));
    return new_bytes(heap, std::move(out));
  }
  if (auto e = without_string()) return unexpected(std::move(*e));
  if (src.tag == ValueTag::Int || src.tag == ValueTag::Bool) {
    if (src.i < 0) return unexpected(exc_error(ExcType::ValueError, "negative count"));
    if (src.i >= kBytesPrecheck) OBRIX_TRY(check_memory(heap, static_cast<std::uint64_t>(src.i)));
    return new_bytes(heap, std::string(static_cast<std::size_t>(src.i), '\0'));
  }
  if (big_int_of(src, heap, vm.interner) != nullptr)
    return unexpected(exc_error(ExcType::OverflowError, "cannot fit 'int' into an index-sized integer"));
  if (auto data = bytes_data(src, heap, vm.interner)) return new_bytes(heap, std::string(*data));
  return bytes_from_iterable(vm, src);
}

}  // namespace obrix::ctor
