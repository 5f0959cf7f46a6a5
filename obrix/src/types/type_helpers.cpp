#include "obrix/src/types/type_helpers.hpp"

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

ExecError update_sequence_error(const char* length) {
  return exc_error(ExcType::TypeError,
                   fmt::format("dictionary update sequence element has length {}; 2 is required", length));
}

// A dict being built outside the heap; released unless handed over.
class DictBuilder {
 public:
  explicit DictBuilder(VM& vm) : vm_(vm) {}
  DictBuilder(const DictBuilder&) = delete;
  DictBuilder& operator=(const DictBuilder&) = delete;
  ~DictBuilder() {
    if (!done_) dict_release(d_, vm_.heap);
  }
  // Stores the pair (both owned); a replaced value is released.
  Result<void, ExecError> set(Value key, Value value) {
    const bool refs = key.is_ref() || value.is_ref();
    auto old = OBRIX_TRY(dict_set_item(d_, key, value, vm_));
    if (old) vm_.heap.drop_value(*old);
    if (refs) d_.contains_refs = true;
    return {};
  }
  Value finish() {
    HeapData data = make_heap_data<HeapKind::Dict>(std::move(d_));
    d_ = Dict{};
    try {
      Value v = vm_.heap.allocate_value(std::move(data));
      done_ = true;
      return v;
    } catch (...) {
      dict_release(heap_get<HeapKind::Dict>(data), vm_.heap);
      throw;
    }
  }

 private:
  VM& vm_;
  Dict d_;
  bool done_ = false;
};

// Stores the (key, value) pair that one element of a dict() source yields.
Result<void, ExecError> add_update_element(VM& vm, DictBuilder& out, const Value& element) {
  Heap& heap = vm.heap;
  ValueGuard it(heap, OBRIX_TRY(py_iter(vm, element)));
  auto first = OBRIX_TRY(py_next(vm, it.get()));
  if (!first) return unexpected(update_sequence_error("0"));
  ValueGuard key(heap, *first);
  auto second = OBRIX_TRY(py_next(vm, it.get()));
  if (!second) return unexpected(update_sequence_error("1"));
  ValueGuard value(heap, *second);
  auto third = OBRIX_TRY(py_next(vm, it.get()));
  if (third) {
    heap.drop_value(*third);
    return unexpected(update_sequence_error("> 2"));
  }
  return out.set(key.release(), value.release());
}

}  // namespace

Result<Value, ExecError> dict_from_args(CallArgs& args, VM& vm) {
  Heap& heap = vm.heap;
  BoundArgs bound(heap, specs::dict);
  OBRIX_TRY(bind_native_args(specs::dict, args, bound, vm.interner));
  DictBuilder out(vm);
  if (bound.has(0)) {
    const Value& source = bound.get(0);
    if (source.is_ref() && heap.kind(source.heap_id()) == HeapKind::Dict) {
      std::vector<std::pair<Value, Value>> pairs;
      {
        const Dict& src = heap_get<HeapKind::Dict>(heap.get(source.heap_id()));
        pairs.reserve(src.len() < 4 ? 4 : src.len());
        for (const DictEntry& e : src.entries) pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
      }
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto r = out.set(pairs[i].first, pairs[i].second);
        if (!r.ok()) {
          for (std::size_t j = i + 1; j < pairs.size(); ++j) {
            heap.drop_value(pairs[j].first);
            heap.drop_value(pairs[j].second);
          }
          return unexpected(std::move(r).error());
        }
      }
    } else {
      ValueGuard it(heap, OBRIX_TRY(py_iter(vm, source)));
      while (true) {
        auto element = OBRIX_TRY(py_next(vm, it.get()));
        if (!element) break;
        ValueGuard eg(heap, *element);
        OBRIX_TRY(add_update_element(vm, out, eg.get()));
      }
    }
  }
  for (KwArg& k : bound.extra_kwargs()) {
    Value key = k.name, value = k.value;
    k = KwArg{Value::undefined(), Value::undefined()};
    OBRIX_TRY(out.set(key, value));
  }
  return out.finish();
}

Result<std::vector<Value>, ExecError> list_from_iterable(const Value& iterable, VM& vm) {
  std::vector<Value> items;
  auto r = collect_iterable(vm, iterable, items);
  if (!r.ok()) {
    vm.heap.drop_values(items);
    return unexpected(std::move(r).error());
  }
  return items;
}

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

Result<void, ExecError> codec_text_arg_check(const Value* v, std::string_view param, Heap& heap,
                                             const Interner& interner) {
  if (!v || str_text(*v, heap, interner)) return {};
  return unexpected(arg_type_error_named("str", param, "str", arg_type_name(*v, heap, interner)));
}

ExecError decode_str_error() { return exc_error(ExcType::TypeError, "decoding str is not supported"); }

ExecError encoding_lookup_error(std::string_view name) {
  return exc_error(ExcType::LookupError, fmt::format("unknown encoding: {}", name));
}

ExecError decode_arg_type_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, fmt::format("decoding to str: need a bytes-like object, {} found", type_name));
}

ExecError bytes_convert_type_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError, fmt::format("cannot convert '{}' object to bytes", type_name));
}

ExecError negative_count_error() { return exc_error(ExcType::ValueError, "negative count"); }

std::string zeroed_byte_buffer(std::size_t n) { return n == 0 ? std::string() : std::string(n, '\0'); }

ExecError range_step_zero_error() { return exc_error(ExcType::ValueError, "range() arg 3 must not be zero"); }

ExecError timedelta_overflow_error() {
  return exc_error(ExcType::OverflowError, "timedelta argument overflow while normalizing");
}

ExecError timezone_offset_type_error(const Value& offset, Heap& heap, const Interner& interner) {
  return exc_error(ExcType::TypeError, fmt::format("timezone() argument 1 must be datetime.timedelta, not {}",
                                                   arg_type_name(offset, heap, interner)));
}

ExecError timezone_name_type_error(const Value& name, Heap& heap, const Interner& interner) {
  return exc_error(ExcType::TypeError,
                   fmt::format("timezone() argument 2 must be str, not {}", arg_type_name(name, heap, interner)));
}

}  // namespace obrix
