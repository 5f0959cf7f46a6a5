/*
 * Shared pieces behind the builtin type constructors: building dicts and lists from arguments,
 * testing whether a value can be called, preparing zero-filled byte buffers and wording the
 * errors. The builders own what they have made until it is handed to the caller, so a failure
 * midway must release it. Memory checks come before the allocation they cover. The error helpers
 * only build the error; returning it is up to the caller.
 */
#include "obrix/src/types/type_helpers.hpp"

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/codecs/codecs.hpp"
#include "obrix/src/types/dict/dict_methods.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// Applies the positional source first and the keywords after it, so a keyword replaces an equal
// key from the source.
Result<Value, ExecError> dict_from_args(CallArgs& args, VM& vm) {
  Heap& heap = vm.heap;
  BoundArgs bound(heap, specs::dict);
  OBRIX_TRY(bind_native_args(specs::dict, args, bound, vm.interner));
  // The guard owns the new dict while the updates below can fail and return early; release()
  // passes it on to the caller.
  ValueGuard dict(heap, heap.allocate_value(make_heap_data<HeapKind::Dict>(Dict{})));
  const HeapId id = dict.get().heap_id();
  if (bound.has(0)) {
    const Value& source = bound.get(0);
    // Only an entry of kind Dict is copied as a mapping; everything else is read as a series of
    // key-value pairs.
    if (source.is_ref() && heap.kind(source.heap_id()) == HeapKind::Dict)
      OBRIX_TRY(dict_update_from(vm, id, source));
    else
      OBRIX_TRY(dict_update_from_pairs(vm, id, source));
  }
  OBRIX_TRY(dict_update_from_kwargs(vm, id, bound.extra_kwargs()));
  return dict.release();
}

// On failure the items gathered so far are dropped here, since a plain vector does not give back
// their references.
Result<Value, ExecError> list_from_iterable(const Value& iterable, VM& vm) {
  std::vector<Value> items;
  auto r = collect_from_iterable(vm, iterable, items);
  if (!r.ok()) {
    vm.heap.drop_values(items);
    return unexpected(std::move(r).error());
  }
  ListData l;
  // The flag must be worked out before the move empties the vector; one reference among the items
  // is enough to set it.
  for (const Value& v : items) l.contains_refs |= v.is_ref();
  l.items = std::move(items);
  return vm.heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
}

// Goes by tag and heap kind alone. Kinds not listed count as not callable, so a new callable kind
// has to be added here.
bool value_is_callable(const Value& v, Heap& heap) {
  switch (v.tag) {
    case ValueTag::Builtin:
    case ValueTag::ModuleFunction:
    case ValueTag::DefFunction: return true;
    case ValueTag::Ref:
      switch (heap.kind(v.heap_id())) {
        case HeapKind::Closure:
        case HeapKind::FunctionDefaults:
        case HeapKind::Class:
        case HeapKind::NamedTupleClass:
        case HeapKind::BoundMethod:
        case HeapKind::ExternalFunction: return true;
        default: return false;
      }
    default: return false;
  }
}

// A null pointer means the argument was not given and yields an empty optional rather than an
// error.
Result<std::optional<std::string_view>, ExecError> codec_text_arg(const Value* v, std::string_view func,
                                                                  std::string_view param, Heap& heap,
                                                                  const Interner& interner) {
  if (!v) return std::optional<std::string_view>();
  auto t = OBRIX_TRY(optional_str_arg(*v, heap, interner, func, param));
  return std::optional<std::string_view>(t);
}

ExecError decode_str_error() { return exc_error(ExcType::TypeError, "decoding str is not supported"); }

ExecError decode_arg_type_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, fmt::format("decoding to str: need a bytes-like object, {} found", type_name));
}

ExecError bytes_convert_type_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, fmt::format("cannot convert '{}' object to bytes", type_name));
}

ExecError negative_count_error() { return exc_error(ExcType::ValueError, "negative count"); }

// Zero returns early, before the checks. Both checks run before the string is built, so an
// oversized request becomes an error instead of an allocation.
Result<std::string, ExecError> zeroed_byte_buffer(Heap& heap, std::uint64_t n) {
  if (n == 0) return std::string();
  if (n >= 100001)
    if (auto e = heap.check_memory_estimate(n)) return unexpected(e->into_exec_error());
  OBRIX_TRY(precheck_growth(heap, n));
  return std::string(static_cast<std::size_t>(n), '\0');
}

ExecError range_step_zero_error() { return exc_error(ExcType::ValueError, "range() arg 3 must not be zero"); }

// For a sum that does not fit 128 bits; a sum that fits but exceeds the day limit gets the error
// of timedelta_from_micros.
ExecError timedelta_overflow_error() {
  return exc_error(ExcType::OverflowError, "timedelta argument overflow while normalizing");
}

// Takes the value itself, not a type name, so that the message can name the type actually passed.
ExecError timezone_offset_type_error(const Value& offset, Heap& heap, const Interner& interner) {
  return exc_error(ExcType::TypeError, fmt::format("timezone() argument 1 must be datetime.timedelta, not {}",
                                                   arg_type_name(offset, heap, interner)));
}

ExecError timezone_name_type_error(const Value& name, Heap& heap, const Interner& interner) {
  return exc_error(ExcType::TypeError,
                   fmt::format("timezone() argument 2 must be str, not {}", arg_type_name(name, heap, interner)));
}

}  // namespace obrix
