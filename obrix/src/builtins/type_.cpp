// type(x) and type(name, bases, dict).
#include <fmt/format.h>

#include "obrix/src/args/from_value.hpp"
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Instances, and named tuples that record a class, answer with a reference to that class.
// Everything else, including a named tuple with no class id, goes through py_type().
Value type_of(VM& vm, const Value& x) {
  Heap& heap = vm.heap;
  if (x.is_ref()) {
    HeapData& d = heap.get(x.heap_id());
    if (heap_kind(d) == HeapKind::Instance) {
      HeapId cls = heap_get<HeapKind::Instance>(d)->class_id;
      // The returned reference needs a count of its own; without it, releasing the result would
      // use up a count that belongs to another holder.
      heap.inc_ref(cls);
      return Value::ref(cls);
    }
    if (heap_kind(d) == HeapKind::NamedTuple) {
      const auto& nt = *heap_get<HeapKind::NamedTuple>(d);
      if (auto cls = nt.class_id()) {
        heap.inc_ref(*cls);
        return Value::ref(*cls);
      }
    }
  }
  const Type t = py_type(x, heap);
  // Exception types are the values their names denote.
  if (t.is(TypeKind::Exception)) return Value::exc_type(t.exc_type());
  return Value::of_type(t);
}

// A value with no heap reference gives nullopt, which equals no kind, so callers can compare the
// result directly.
std::optional<HeapKind> heap_kind_of(Heap& heap, const Value& v) {
  if (!v.is_ref()) return std::nullopt;
  return heap.kind(v.heap_id());
}

// Builds a class from name, bases and namespace, checked in that order and before keywords are
// looked at. The bases must be an empty tuple.
BuiltinResult make_class(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  const Value& name = args.pos(0);
  const Value& bases = args.pos(1);
  const Value& ns = args.pos(2);
  auto name_text = str_text(name, heap, vm.interner);
  if (!name_text)
    return unexpected(arg_type_error_pos("type.__new__", 1, "str", arg_type_name(name, heap, vm.interner)));
  if (heap_kind_of(heap, bases) != HeapKind::Tuple)
    return unexpected(arg_type_error_pos("type.__new__", 2, "tuple", arg_type_name(bases, heap, vm.interner)));
  if (!heap_get<HeapKind::Tuple>(heap.get(bases.heap_id())).items.empty())
    return unexpected(exc_error(ExcType::TypeError, "type() bases are not supported"));
  if (heap_kind_of(heap, ns) != HeapKind::Dict)
    return unexpected(arg_type_error_pos("type.__new__", 3, "dict", arg_type_name(ns, heap, vm.interner)));
  const std::string class_name(*name_text);
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(class_name + ".__init_subclass__"));
  std::vector<std::pair<Value, Value>> pairs;
  {
    const Dict& src = heap_get<HeapKind::Dict>(heap.get(ns.heap_id()));
    // The keys are checked in a pass of their own, before anything is cloned, so the error return
    // has no half-built pairs to release.
    for (const DictEntry& e : src.live()) {
      if (!str_text(e.key, heap, vm.interner))
        return unexpected(exc_error(ExcType::TypeError, fmt::format("non-string key ({}) in the namespace of class '{}'",
                                                                    vm.type_name_of(e.key), class_name)));
    }
    const bool has_doc = dict_get_str(src, "__doc__", heap, vm.interner).has_value();
    pairs.reserve(src.len() + (has_doc ? 0 : 1));
    for (const DictEntry& e : src.live()) pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
    // A namespace without a docstring gains one of None: {'x': 1} yields two pairs, x and __doc__.
    if (!has_doc) pairs.emplace_back(Value::intern_string(sid(StaticStrings::DunderDoc)), Value::none());
  }
  auto cd = std::make_unique<ClassData>();
  cd->name = name.tag == ValueTag::InternString ? NameText::interned(name.string_id()) : NameText::text(class_name);
  cd->namespace_ = OBRIX_TRY(dict_from_pairs(std::move(pairs), vm));
  // Set without looking at the values, so a namespace holding just small ints is flagged too.
  cd->namespace_.contains_refs = true;
  HeapData data = make_heap_data<HeapKind::Class>(std::move(cd));
  try {
    return heap.allocate_value(std::move(data));
  } catch (...) {
    // The namespace never reached the heap: release what it holds.
    auto& box = heap_get<HeapKind::Class>(data);
    // A null box means the class data was already moved out of this variable, leaving nothing here
    // to release.
    if (box) dict_release(box->namespace_, heap);
    throw;
  }
}

}  // namespace

// One argument asks for a type and three create a class; any other count is a TypeError.
BuiltinResult builtin_type(VM& vm, CallArgs& args) {
  const std::size_t n = args.pos_count();
  if (n == 1) {
    if (args.has_kw()) return unexpected(no_keyword_arguments_error("type"));
    return type_of(vm, args.pos(0));
  }
  if (n == 3) return make_class(vm, args);
  return unexpected(exc_error(ExcType::TypeError, "type() takes 1 or 3 arguments"));
}

}  // namespace obrix
