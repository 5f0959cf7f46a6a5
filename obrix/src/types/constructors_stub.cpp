// Placeholder constructors until the builtin type constructors land.
#include <algorithm>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/equality.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/hashing.hpp"
#include "obrix/src/ordering.hpp"
#include "obrix/src/types/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

Result<std::size_t, ExecError> length_of(VM& vm, const Value& v) {
  // A str counts code points, not stored bytes: 'é' takes two bytes in UTF-8 but has length 1.
  // Bytes count their raw size.
  if (auto t = str_text(v, vm.heap, vm.interner)) return utf8::count_code_points(*t);
  if (auto b = bytes_data(v, vm.heap, vm.interner)) return b->size();
  if (v.is_ref()) {
    HeapData& d = vm.heap.get(v.heap_id());
    switch (heap_kind(d)) {
      case HeapKind::List: return heap_get<HeapKind::List>(d).items.size();
      case HeapKind::Tuple: return heap_get<HeapKind::Tuple>(d).items.size();
      case HeapKind::Dict: return heap_get<HeapKind::Dict>(d).len();
      case HeapKind::Set: return heap_get<HeapKind::Set>(d).len();
      case HeapKind::FrozenSet: return heap_get<HeapKind::FrozenSet>(d).storage.len();
      case HeapKind::Range: {
        const auto& r = heap_get<HeapKind::Range>(d);
        // Counts the steps that stay before the exclusive stop. range(0, 10, 3) gives (10 - 0 - 1)
        // / 3 + 1 = 4, for 0, 3, 6 and 9; when start is not below stop the range is empty.
        if (r.step > 0) return r.start < r.stop ? static_cast<std::size_t>((r.stop - r.start - 1) / r.step + 1) : 0;
        // The mirror image for a negative step: range(10, 0, -3) gives (10 - 0 - 1) / 3 + 1 = 4,
        // for 10, 7, 4 and 1.
        return r.start > r.stop ? static_cast<std::size_t>((r.start - r.stop - 1) / -r.step + 1) : 0;
      }
      default: break;
    }
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("object of type '{}' has no len()", vm.type_name_of(v))));
}

Result<Value, ExecError> make_class(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  auto name = str_text(args.pos(0), heap, vm.interner);
  if (!name) return unexpected(exc_error(ExcType::TypeError, "type.__new__() argument 1 must be str"));
  auto cd = std::make_unique<ClassData>();
  // An interned name keeps its string id; any other str is copied, so the class does not depend on
  // the argument's lifetime.
  cd->name = args.pos(0).tag == ValueTag::InternString ? NameText::interned(args.pos(0).string_id())
                                                       : NameText::text(std::string(*name));
  Value ns = args.pos(2);
  if (!ns.is_ref() || heap.kind(ns.heap_id()) != HeapKind::Dict)
    return unexpected(exc_error(ExcType::TypeError, "type.__new__() argument 3 must be dict"));
  const Dict& src = heap_get<HeapKind::Dict>(heap.get(ns.heap_id()));
  std::vector<std::pair<Value, Value>> pairs;
  // The entries are cloned into a dict of the class's own, so later changes to the dict passed as
  // argument 3 do not reach the class namespace.
  for (const auto& e : src.entries) pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
  cd->namespace_ = OBRIX_TRY(dict_from_pairs(std::move(pairs), vm));
  cd->namespace_.contains_refs = true;
  return heap.allocate_value(make_heap_data<HeapKind::Class>(std::move(cd)));
}

// Collects into a plain vector first and allocates the list only after the iteration has
// succeeded, so a failure has just the gathered items to drop.
Result<Value, ExecError> to_list(VM& vm, const Value& it) {
  std::vector<Value> items;
  auto r = collect_iterable(vm, it, items);
  if (!r.ok()) {
    vm.heap.drop_values(items);
    return unexpected(std::move(r).error());
  }
  ListData l;
  l.items = std::move(items);
  // Set without looking at the elements, so the flag may be true for a list that holds only inline
  // values.
  l.contains_refs = true;
  return vm.heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
}

}  // namespace

// Dispatches on the builtin's kind. Arguments read with pos() remain owned by `args`; the branches
// that keep a value either make a new one or move it out explicitly.
Result<Value, ExecError> call_builtin_type(VM& vm, Type t, CallArgs& args) {
  Heap& heap = vm.heap;
  const std::size_t n = args.pos_count();
  switch (t.kind()) {
    case TypeKind::Range: {
      std::int64_t a = 0, b = 0, s = 1;
      // One argument is the stop, with start 0 and step 1; from two on, the order is start, stop,
      // step.
      if (n == 1) b = args.pos(0).i;
      else { a = args.pos(0).i; b = args.pos(1).i; if (n > 2) s = args.pos(2).i; }
      if (s == 0) return unexpected(exc_error(ExcType::ValueError, "range() arg 3 must not be zero"));
      return heap.allocate_value(make_heap_data<HeapKind::Range>(RangeData{a, b, s}));
    }
    case TypeKind::Str: {
      if (n == 0) return make_str(heap, "");
      return py_str_value(args.pos(0), vm);
    }
    case TypeKind::List: {
      if (n == 0) return heap.allocate_value(make_heap_data<HeapKind::List>(ListData{}));
      return to_list(vm, args.pos(0));
    }
    case TypeKind::Tuple: {
      std::vector<Value> items;
      if (n > 0) {
        auto r = collect_iterable(vm, args.pos(0), items);
        // Items gathered before the iterator failed belong to this vector and are dropped before
        // the error is passed on.
        if (!r.ok()) { heap.drop_values(items); return unexpected(std::move(r).error()); }
      }
      return heap.alloc_tuple(std::move(items));
    }
    case TypeKind::Dict: {
      Value d = heap.allocate_value(make_heap_data<HeapKind::Dict>(Dict{}));
      for (KwArg& k : args.kw()) {
        Value key = k.name, val = k.value;
        // Clearing both fields marks the pair as moved out, so `args` no longer owns what is
        // handed to the dict.
        k.name = k.value = Value::undefined();
        auto r = dict_set_item_vm(vm, d.heap_id(), key, val);
        // Only the dict is dropped, because the store takes over key and value even when it fails.
        if (!r.ok()) { heap.drop_value(d); return unexpected(std::move(r).error()); }
      }
      return d;
    }
    case TypeKind::Set: {
      Value s = heap.allocate_value(make_heap_data<HeapKind::Set>(SetStorage{}));
      if (n > 0) {
        std::vector<Value> items;
        // All items are collected before the first add, so the iterator has finished by the time
        // hashing and comparing begin.
        auto r = collect_iterable(vm, args.pos(0), items);
        if (!r.ok()) { heap.drop_values(items); heap.drop_value(s); return unexpected(std::move(r).error()); }
        for (std::size_t i = 0; i < items.size(); ++i) {
          auto a = set_add_vm(vm, s.heap_id(), items[i]);
          // The failed add has already consumed items[i], so cleanup starts at i + 1. With four
          // items and a failure at index 1, items 2 and 3 are dropped along with the set.
          if (!a.ok()) { for (std::size_t j = i + 1; j < items.size(); ++j) heap.drop_value(items[j]); heap.drop_value(s); return unexpected(std::move(a).error()); }
        }
      }
      return s;
    }
    case TypeKind::Int: {
      if (n == 0) return Value::integer(0);
      const Value& v = args.pos(0);
      // A bool shares the integer field but needs a new value with the int tag, so int(True) is 1
      // and not True.
      if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) return Value::integer(v.i);
      // The cast cuts toward zero, as int() does: 3.9 gives 3 and -3.9 gives -3.
      if (v.tag == ValueTag::Float) return Value::integer(static_cast<std::int64_t>(v.f));
      if (auto s = str_text(v, heap, vm.interner)) {
        // stoll reports text without a leading number, or a number beyond 64 bits, by throwing.
        // The empty handler turns both into the ValueError below.
        try { return Value::integer(std::stoll(std::string(*s))); } catch (...) {}
        return unexpected(exc_error(ExcType::ValueError, fmt::format("invalid literal for int() with base 10: '{}'", *s)));
      }
      return heap.clone_value(v);
    }
    case TypeKind::Float: {
      if (n == 0) return Value::floating(0.0);
      const Value& v = args.pos(0);
      if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) return Value::floating(static_cast<double>(v.i));
      // A float is stored inline in the value, so it can be returned as is, without taking a
      // reference.
      if (v.tag == ValueTag::Float) return v;
      if (auto s = str_text(v, heap, vm.interner)) {
        // When stod throws, control falls out of this block to the ValueError shared with
        // unsupported argument types.
        try { return Value::floating(std::stod(std::string(*s))); } catch (...) {}
      }
      return unexpected(exc_error(ExcType::ValueError, "could not convert string to float"));
    }
    case TypeKind::Bool: {
      if (n == 0) return Value::boolean(false);
      // Truth testing can fail, and such an error is passed on instead of being read as false.
      auto b = OBRIX_TRY(py_bool(args.pos(0), heap, vm.interner));
      return Value::boolean(b);
    }
    case TypeKind::Iterator: return py_iter(vm, args.pos(0));
    default: break;
  }
  return unexpected(exc_error(ExcType::NotImplementedError,
                              fmt::format("{}() is not available yet", type_name(t, heap, vm.interner))));
}

}  // namespace obrix
