// Calling a builtin type: the dispatch over constructible types, and the
// scalar and text constructors bool(), int(), float(), str() and bytes().
#include "obrix/src/types/constructors.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/constructors_args.hpp"
#include "obrix/src/types/numbers/int_parse.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace ctor {

namespace {

constexpr ParamSpec kIntParams[] = {
    {"x", false, false, ParamKind::PositionalOnly},
    {"base", true, false, ParamKind::PositionalOrKeyword},
};
constexpr ArgSpec kIntSpec{"int", kIntParams, 2, 0, 0, ArgStyle::Clinic, false, false, true, true};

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

ExecError base_range_error() {
  return exc_error(ExcType::ValueError, "int() base must be >= 2 and <= 36, or 0");
}

// int()'s base argument: 0 or 2..36.
Result<int, ExecError> int_base(const Value& b, Heap& heap, const Interner& interner) {
  if (b.tag == ValueTag::Bool || b.tag == ValueTag::Int) {
    if (b.i == 0 || (b.i >= 2 && b.i <= 36)) return static_cast<int>(b.i);
    return unexpected(base_range_error());
  }
  if (big_int_of(b, heap, interner) != nullptr) return unexpected(base_range_error());
  return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer",
                                                              value_type_name(b, heap, interner))));
}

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

Result<std::optional<Value>, ExecError> zero_or_one_arg(CallArgs& args, std::string_view name) {
  const std::size_t n = args.pos_count();
  if (!args.has_kw() && n <= 1) {
    if (n == 0) return std::optional<Value>();
    return std::optional<Value>(args.take_pos(0));
  }
  args.clear();
  return unexpected(too_many_args_error(name, 1, n));
}

CtorResult construct_bool(VM& vm, CallArgs& args) {
  auto arg = OBRIX_TRY(zero_or_one_arg(args, "bool"));
  if (!arg) return Value::boolean(false);
  ValueGuard g(vm.heap, *arg);
  bool b = OBRIX_TRY(py_bool(*arg, vm.heap, vm.interner));
  return Value::boolean(b);
}

CtorResult construct_int(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  // int(x) with one positional argument needs no binding.
  if (args.pos_count() == 1 && !args.has_kw()) {
    ValueGuard x(heap, args.take_pos(0));
    const Value& v = x.get();
    switch (v.tag) {
      case ValueTag::Int: return v;
      case ValueTag::Bool: return Value::integer(v.i);
      case ValueTag::Float: return float_to_int_value(v.f, heap);
      case ValueTag::InternLongInt: return v;
      case ValueTag::InternString: return parse_int_literal(vm.str(v.string_id()), 10, heap);
      case ValueTag::InternBytes: return parse_int_bytes_literal(vm.interner.get_bytes(v.bytes_id()), 10, heap);
      case ValueTag::Ref: {
        HeapData& d = heap.get(v.heap_id());
        switch (heap_kind(d)) {
          case HeapKind::LongInt: return x.release();
          case HeapKind::Str: return parse_int_literal(heap_get<HeapKind::Str>(d).text, 10, heap);
          case HeapKind::Bytes: return parse_int_bytes_literal(heap_get<HeapKind::Bytes>(d).bytes, 10, heap);
          default: break;
        }
        break;
      }
      default: break;
    }
    return unexpected(exc_error(
        ExcType::TypeError,
        fmt::format("int() argument must be a string, a bytes-like object or a real number, not '{}'",
                    value_type_name(v, heap, vm.interner))));
  }
  BoundArgs b(kIntSpec, heap);
  OBRIX_TRY(bind_args(kIntSpec, args, b, vm.interner));
  if (!b.has(1)) {
    if (!b.has(0)) return Value::integer(0);
    CallArgs one(heap, b.take(0));
    return construct_int(vm, one);
  }
  if (!b.has(0)) return unexpected(exc_error(ExcType::TypeError, "int() missing string argument"));
  int base = OBRIX_TRY(int_base(b.peek(1), heap, vm.interner));
  const Value& x = b.peek(0);
  if (auto t = str_text(x, heap, vm.interner)) return parse_int_literal(*t, base, heap);
  if (auto by = bytes_data(x, heap, vm.interner)) return parse_int_bytes_literal(*by, base, heap);
  return unexpected(int_explicit_base_error());
}

CtorResult construct_float(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  auto arg = OBRIX_TRY(zero_or_one_arg(args, "float"));
  if (!arg) return Value::floating(0.0);
  ValueGuard g(heap, *arg);
  const Value& v = *arg;
  switch (v.tag) {
    case ValueTag::Float: return v;
    case ValueTag::Int:
    case ValueTag::Bool: return Value::floating(static_cast<double>(v.i));
    default: break;
  }
  if (const BigInt* big = big_int_of(v, heap, vm.interner)) {
    std::optional<double> d = big_int_to_double(*big);
    if (!d) return unexpected(int_too_large_for_float_error());
    return Value::floating(*d);
  }
  if (auto t = str_text(v, heap, vm.interner)) {
    double d = OBRIX_TRY(parse_float_text(*t));
    return Value::floating(d);
  }
  return unexpected(float_arg_type_error(value_type_name(v, heap, vm.interner)));
}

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

}  // namespace ctor

Result<Value, ExecError> call_builtin_type(VM& vm, Type t, CallArgs& args) {
  using namespace ctor;
  switch (t.kind()) {
    case TypeKind::Bool: return construct_bool(vm, args);
    case TypeKind::Int: return construct_int(vm, args);
    case TypeKind::Float: return construct_float(vm, args);
    case TypeKind::Str: return construct_str(vm, args);
    case TypeKind::Bytes: return construct_bytes(vm, args);
    case TypeKind::List: return construct_list(vm, args);
    case TypeKind::Tuple: return construct_tuple(vm, args);
    case TypeKind::Set: return construct_set(vm, args, false);
    case TypeKind::FrozenSet: return construct_set(vm, args, true);
    case TypeKind::Iterator: return construct_iter(vm, args);
    case TypeKind::Dict: return construct_dict(vm, args);
    case TypeKind::DefaultDict: return construct_defaultdict(vm, args);
    case TypeKind::Counter: return construct_counter(vm, args);
    case TypeKind::Deque: return construct_deque(vm, args);
    case TypeKind::Range: return construct_range(vm, args);
    case TypeKind::Slice: return construct_slice(vm, args);
    case TypeKind::Path: return construct_path(vm, args);
    case TypeKind::Date: return construct_date(vm, args);
    case TypeKind::DateTime: return construct_datetime(vm, args);
    case TypeKind::TimeDelta: return construct_timedelta(vm, args);
    case TypeKind::TimeZone: return construct_timezone(vm, args);
    default: break;
  }
  args.clear();
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("cannot create '{}' instances", type_name(t, vm.heap, vm.interner))));
}

}  // namespace obrix
