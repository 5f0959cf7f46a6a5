// isinstance(): exact types, the few builtin subtype pairs, the fixed
// exception hierarchy, user classes (no bases) and namedtuple classes.
#include "obrix/src/builtins/builtins_internal.hpp"
#include "obrix/src/types/py_type.hpp"

namespace obrix {

namespace {

// A builtin type T matched by a value of type t: equality or a subtype pair.
bool builtin_type_matches(Type t, TypeKind target) {
  const TypeKind k = t.kind();
  if (k == target) return true;
  switch (target) {
    case TypeKind::Int: return k == TypeKind::Bool;
    case TypeKind::Date: return k == TypeKind::DateTime;
    case TypeKind::Tuple: return k == TypeKind::NamedTuple;
    case TypeKind::Dict: return k == TypeKind::DefaultDict || k == TypeKind::Counter;
    default: return false;
  }
}

ExecError arg2_error() {
  return exc_error(ExcType::TypeError, "isinstance() arg 2 must be a type, a tuple of types, or a union");
}

// One element of the class information (not a tuple); nullopt: not a class.
std::optional<bool> element_matches(VM& vm, const Value& value, const Value& cls) {
  Heap& heap = vm.heap;
  if (cls.tag == ValueTag::Builtin) {
    const Type t = py_type(value, heap);
    if (cls.builtins_kind() == BuiltinsKind::Function) {
      // The name `type` denotes the builtin function; as a class it is the type of types.
      if (cls.builtin_function_number() != static_cast<std::uint8_t>(BuiltinFunction::Type)) return std::nullopt;
      return t.is(TypeKind::Type);
    }
    if (cls.builtins_kind() == BuiltinsKind::ExcType || cls.builtin_type_number() == kTypeNumberException)
      return t.is(TypeKind::Exception) && exc_type_is_subtype(t.exc_type(), cls.builtin_exc_type());
    if (cls.builtin_type_number() == kTypeNumberInstance)
      return t.is(TypeKind::Instance) && t.class_id() == cls.builtin_instance_class();
    return builtin_type_matches(t, static_cast<TypeKind>(cls.builtin_type_number()));
  }
  if (!cls.is_ref()) return std::nullopt;
  HeapData& d = heap.get(cls.heap_id());
  switch (heap_kind(d)) {
    case HeapKind::Class:
      return value.is_ref() && heap.kind(value.heap_id()) == HeapKind::Instance &&
             heap_get<HeapKind::Instance>(heap.get(value.heap_id()))->class_id == cls.heap_id();
    case HeapKind::NamedTupleClass: {
      if (!value.is_ref() || heap.kind(value.heap_id()) != HeapKind::NamedTuple) return false;
      const auto& nt = *heap_get<HeapKind::NamedTuple>(heap.get(value.heap_id()));
      return nt.class_id() == cls.heap_id();
    }
    default: return std::nullopt;
  }
}

}  // namespace

Result<bool, ExecError> isinstance_check(VM& vm, const Value& value, const Value& classinfo) {
  if (classinfo.is_ref() && vm.heap.kind(classinfo.heap_id()) == HeapKind::Tuple) {
    OBRIX_ENTER_NESTED(vm);
    // The tuple is held while its elements are read.
    HeapView keep = vm.heap.read(classinfo.heap_id());
    const TupleItems& items = keep.as<HeapKind::Tuple>().items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (OBRIX_TRY(isinstance_check(vm, value, items[i]))) return true;
    }
    return false;
  }
  auto m = element_matches(vm, value, classinfo);
  if (!m) return unexpected(arg2_error());
  return *m;
}

BuiltinResult builtin_isinstance(VM& vm, CallArgs& args) {
  OBRIX_TRY(check_exact_args(args, "isinstance", 2));
  return Value::boolean(OBRIX_TRY(isinstance_check(vm, args.pos(0), args.pos(1))));
}

}  // namespace obrix
