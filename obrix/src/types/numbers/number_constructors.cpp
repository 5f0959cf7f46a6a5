// The number constructors bool(), int() and float().
#include <algorithm>

#include <fmt/format.h>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/constructors.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/types/numbers/int_parse.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::ctor {

namespace {

// Turns the arguments of bool(), int() and float() into values. Each constructor takes its
// arguments out of a CallArgs, settles the immediate kinds by tag and looks inside interned or
// heap values for text, bytes and big integers. Errors travel back in the Result, with OBRIX_TRY
// returning early on a failed step. int() has a direct path for one positional argument and a
// bound path for the rest; the bound path re-enters the direct one when no base was given.
ExecError base_range_error() {
  return exc_error(ExcType::ValueError, "int() base must be >= 2 and <= 36, or 0");
}

// int()'s base argument: 0 or 2..36.
Result<int, ExecError> int_base(const Value& b, Heap& heap, const Interner& interner) {
  // A bool keeps 0 or 1 in the same field as an Int, so False passes as base 0 and True is refused
  // as out of range.
  if (b.tag == ValueTag::Bool || b.tag == ValueTag::Int) {
    if (b.i == 0 || (b.i >= 2 && b.i <= 36)) return static_cast<int>(b.i);
    return unexpected(base_range_error());
  }
  // A big integer is still an integer, so it gets the range error; the TypeError is left for
  // values that are no integer.
  if (big_int_of(b, heap, interner) != nullptr) return unexpected(base_range_error());
  return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object cannot be interpreted as an integer",
                                                              value_type_name(b, heap, interner))));
}

}  // namespace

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
          // The big integer is already the answer, so the guard gives up its reference to the
          // caller instead of dropping it on return.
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
  BoundArgs b(heap, specs::int_);
  OBRIX_TRY(bind_native_args(specs::int_, args, b, vm.interner));
  // Slot 0 is the value and slot 1 the base. A value without a base is repacked as a lone
  // positional argument, so the nested call takes the direct path above and cannot come back here.
  if (!b.has(1)) {
    if (!b.has(0)) return Value::integer(0);
    CallArgs one(heap, b.take(0));
    return construct_int(vm, one);
  }
  if (!b.has(0)) return unexpected(exc_error(ExcType::TypeError, "int() missing string argument"));
  // The base is checked before the value is looked at, so a bad base is reported even when the
  // value is not text.
  int base = OBRIX_TRY(int_base(b.get(1), heap, vm.interner));
  const Value& x = b.get(0);
  // With an explicit base only text and bytes are parsed; int(5, 10) reaches the error at the end.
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
    // Integers beyond 2**53 may be rounded here: 9007199254740993 becomes 9007199254740992.0.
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

}  // namespace obrix::ctor
