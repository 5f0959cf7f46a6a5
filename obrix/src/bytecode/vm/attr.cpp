// Attribute access and method calls: reading and writing attributes of
// every kind of value, and `receiver.name(args)` routed to the receiver's
// method routine.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/attr_hints.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/limits/work_charge.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/temporal/date.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

std::string text_of(VM& vm, const NameText& t) { return t.is_owned ? t.owned : std::string(vm.str(t.id)); }

ExecError no_attribute(VM& vm, const Value& obj, std::string_view name) {
  return attribute_error(vm.type_name_of(obj), name);
}

// A KeyError the interpreter raised holds the repr of its key as its
// message; its args give the key back for str, int, bool and None keys.
Value key_error_key(VM& vm, const std::string& message) {
  if (auto text = str_literal_text(message)) return make_str(vm.heap, *text);
  if (message == "None") return Value::none();
  if (message == "True" || message == "False") return Value::boolean(message == "True");
  const std::size_t first = !message.empty() && message[0] == '-' ? 1 : 0;
  if (message.size() > first && message.size() < 19 &&
      message.find_first_not_of("0123456789", first) == std::string::npos)
    return Value::integer(std::stoll(message));
  return make_str(vm.heap, message);
}

Value exception_args(VM& vm, const ExceptionData& d) {
  if (d.args.tag != ValueTag::Undefined) return vm.heap.clone_value(d.args);
  std::vector<Value> items;
  if (d.exc->arg)
    items.push_back(d.exc->exc_type == ExcType::KeyError ? key_error_key(vm, *d.exc->arg)
                                                         : make_str(vm.heap, *d.exc->arg));
  return vm.heap.alloc_tuple(std::move(items));
}

}  // namespace

namespace {

// The attribute read of every kind of value. `id` is the name's interned
// id when it has one (names written in the program); `text` is its text.
// Only the kinds below serve attributes: methods of builtin types, function
// names and number parts are not attributes here (a method is reached only
// by calling it), so reading them fails like any missing name.
CallOutcome getattr_impl(VM& vm, const Value& obj, std::optional<StringId> id, std::string_view text) {
  Heap& heap = vm.heap;
  // A user class, reached as a class value or as the type of an instance:
  // its own name first, whatever its namespace holds, then the namespace.
  auto class_attr = [&](HeapId cls) -> CallOutcome {
    if (text == "__name__") return CallResult::of(make_str(heap, class_name(cls, heap, vm.interner)));
    if (auto v = id ? class_lookup(vm, cls, *id) : class_lookup_text(vm, cls, text))
      return CallResult::of(heap.clone_value(*v));
    return unexpected(type_attribute_error(class_name(cls, heap, vm.interner), text));
  };
  if (obj.is_ref()) {
    HeapData& d = heap.get(obj.heap_id());
    switch (heap_kind(d)) {
      case HeapKind::Instance: {
        const HeapId cls = heap_get<HeapKind::Instance>(d)->class_id;
        auto own = id ? instance_attr(vm, obj.heap_id(), *id)
                      : heap_get<HeapKind::Instance>(d)->attrs.get_text(text, heap, vm.interner);
        if (own) return CallResult::of(heap.clone_value(*own));
        if (auto v = id ? class_lookup(vm, cls, *id) : class_lookup_text(vm, cls, text)) {
          if (is_user_function(vm, *v)) {
            BoundMethodData b{heap.clone_value(obj), heap.clone_value(*v)};
            return CallResult::of(heap.allocate_value(make_heap_data<HeapKind::BoundMethod>(std::move(b))));
          }
          return CallResult::of(heap.clone_value(*v));
        }
        if (text == "__class__") {
          heap.inc_ref(cls);
          return CallResult::of(Value::ref(cls));
        }
        return unexpected(attribute_error(class_name(cls, heap, vm.interner), text));
      }
      case HeapKind::Class: return class_attr(obj.heap_id());
      case HeapKind::Module: {
        const auto& m = *heap_get<HeapKind::Module>(d);
        // A name the program wrote is looked up by its interned id.
        std::optional<Value> found;
        if (id) {
          if (const Value* p = namespace_lookup(m.namespace_, *id, vm)) found = *p;
        } else {
          found = dict_get_str(m.namespace_, text, heap, vm.interner);
        }
        if (const auto& v = found) {
          // os.environ: every read asks the host.
          if (v->tag == ValueTag::Property) return CallResult::os_call(OsCall::environ());
          return CallResult::of(heap.clone_value(*v));
        }
        // A read miss is the generic one with the type name "module"; only a
        // call of a missing module function names the module.
        break;
      }
      case HeapKind::Exception: {
        const auto& e = heap_get<HeapKind::Exception>(d);
        if (text == "args") return CallResult::of(exception_args(vm, e));
        if (text == "__context__")
          return CallResult::of(e.context.tag == ValueTag::Undefined ? Value::none() : heap.clone_value(e.context));
        if (text == "__cause__")
          return CallResult::of(e.cause.tag == ValueTag::Undefined ? Value::none() : heap.clone_value(e.cause));
        if (text == "__suppress_context__") return CallResult::of(Value::boolean(e.suppress_context));
        break;
      }
      case HeapKind::Dataclass: {
        Value v = OBRIX_TRY(host_dataclass_getattr(vm, obj.heap_id(), text));
        return CallResult::of(v);
      }
      case HeapKind::DataclassField: {
        Value v = OBRIX_TRY(dataclass_field_getattr(vm, obj.heap_id(), text));
        return CallResult::of(v);
      }
      default: {
        // These kinds serve their attributes by identifier: only a name the
        // interpreter knows by its static id matches, never text built at
        // run time (a namedtuple's fields still match by text).
        const bool static_id = id && *id >= kFirstStaticString && *id < kFirstProgramString;
        if (!static_id) {
          const HeapKind k = heap_kind(d);
          if (k == HeapKind::Deque || k == HeapKind::Dict || k == HeapKind::File || k == HeapKind::RePattern ||
              k == HeapKind::ReMatch || k == HeapKind::Date || k == HeapKind::DateTime || k == HeapKind::TimeDelta)
            break;
          if (k == HeapKind::NamedTuple &&
              (text == "_fields" || text == "_field_defaults" || text == "__doc__" || text == "__module__"))
            break;
        }
        auto b = OBRIX_TRY(builtin_getattr(vm, obj, text));
        if (b) return CallResult::of(*b);
        break;
      }
    }
  } else if (obj.tag == ValueTag::Builtin && obj.builtins_kind() == BuiltinsKind::Type &&
             obj.builtin_type_number() != kTypeNumberException) {
    const Type t = obj.builtin_type_value();
    if (t.is(TypeKind::Instance)) return class_attr(t.class_id());
    if (text == "__name__") {
      // No module prefix: "defaultdict", not "collections.defaultdict".
      const std::string full = type_name(t, heap, vm.interner);
      const std::size_t dot = full.rfind('.');
      return CallResult::of(make_str(heap, dot == std::string::npos ? full : full.substr(dot + 1)));
    }
    if (t.is(TypeKind::TimeZone) && text == "utc") return CallResult::of(get_timezone_utc(heap));
  }
  return unexpected(no_attribute(vm, obj, text));
}

}  // namespace

CallOutcome py_getattr(VM& vm, const Value& obj, StringId name) { return getattr_impl(vm, obj, name, vm.str(name)); }

CallOutcome py_getattr_text(VM& vm, const Value& obj, std::string_view name) {
  return getattr_impl(vm, obj, std::nullopt, name);
}

namespace {

// Adds `name` (an interned id the instance lacks) with `value` (consumed,
// on a throw too) to an instance's attributes, and charges what grew: the
// instance's storage, its class's layouts.
void add_instance_attr(VM& vm, HeapId obj, InstanceAttrs& attrs, StringId name, Value value) {
  Heap& heap = vm.heap;
  const std::size_t before = attrs.storage_bytes();
  // Instances of a class usually gather the same attributes: the storage
  // of a new one is sized for what its siblings held.
  ClassData* cls = nullptr;
  HeapId cls_id = 0;
  if (HeapData& od = heap.get(obj); heap_kind(od) == HeapKind::Instance) {
    cls_id = heap_get<HeapKind::Instance>(od)->class_id;
    if (HeapData& cd = heap.get(cls_id); heap_kind(cd) == HeapKind::Class) cls = heap_get<HeapKind::Class>(cd).get();
  }
  bool made;
  try {
    made = attrs.append(canonical_string_id(name), value, cls != nullptr ? &cls->layouts : nullptr,
                        cls != nullptr ? cls->instance_attrs_hint : 0, vm.interner);
  } catch (...) {
    heap.drop_value(value);
    throw;
  }
  if (cls != nullptr) {
    // Every name a shared layout holds is recorded with the class (see
    // InstanceAttrs::keys_recorded); a name that went to a dict clears
    // that dict's mark in its append.
    cls->instance_names |= recorded_name_bits(canonical_string_id(name));
    if (attrs.end_pos() > cls->instance_attrs_hint && attrs.end_pos() <= kMaxAttrsHint)
      cls->instance_attrs_hint = static_cast<std::uint32_t>(attrs.end_pos());
  }
  if (attrs.storage_bytes() != before) heap.recharge(obj);
  if (made) heap.recharge(cls_id);
}

// Stores under `key` (an interned name); `name` is its text for the error.
// `identifier`: the name came as an interned id, so the names served by
// identifier (a deque's maxlen, a defaultdict's default_factory) match.
Result<void, ExecError> store_attr(VM& vm, const Value& obj, std::string_view name, Value key, Value value,
                                   bool identifier) {
  Heap& heap = vm.heap;
  ValueGuard vg(heap, value);
  ValueGuard kg(heap, key);
  if (obj.is_ref()) {
    HeapData& d = heap.get(obj.heap_id());
    if (heap_kind(d) == HeapKind::Instance) {
      HeapView keep = heap.read(obj.heap_id());
      InstanceAttrs& attrs = heap_get<HeapKind::Instance>(d)->attrs;
      if (kg.get().tag == ValueTag::InternString) {
        const StringId id = kg.get().string_id();
        bool definite;
        Value* slot = namespace_scan(attrs, id, definite);
        if (slot == nullptr && !definite) slot = const_cast<Value*>(namespace_lookup_hashed(attrs, id, vm));
        Value v = vg.release();
        if (slot != nullptr) {
          const Value old = std::exchange(*slot, v);
          if (v.is_ref()) attrs.contains_refs = true;
          heap.drop_value(old);
          return {};
        }
        add_instance_attr(vm, obj.heap_id(), attrs, id, v);
        return {};
      }
      // A name that is not interned: the attributes move to a dict.
      Dict& target = attrs.to_dict(vm.interner);
      Value v = vg.release();
      Value k = kg.release();
      auto r = OBRIX_TRY(dict_set_item(target, k, v, vm));
      if (r) heap.drop_value(*r);
      heap.recharge(obj.heap_id());
      return {};
    }
    Dict* target = nullptr;
    if (heap_kind(d) == HeapKind::Class) target = &heap_get<HeapKind::Class>(d)->namespace_;
    if (target) {
      HeapView keep = heap.read(obj.heap_id());
      Value v = vg.release();
      Value k = kg.release();
      auto r = OBRIX_TRY(dict_set_item(*target, k, v, vm));
      if (v.is_ref() || k.is_ref()) target->contains_refs = true;
      if (r) heap.drop_value(*r);
      heap.recharge(obj.heap_id());
      return {};
    }
    switch (heap_kind(d)) {
      case HeapKind::Dataclass: return host_dataclass_setattr(vm, obj.heap_id(), kg.release(), vg.release());
      case HeapKind::Dict: {
        Dict& dict = heap_get<HeapKind::Dict>(d);
        if (identifier && name == "default_factory" && dict.flavour &&
            dict.flavour->kind == DictFlavourKind::DefaultDict) {
          // Any value becomes the factory; None removes it.
          Value f = vg.release();
          Value old = std::exchange(dict.flavour->default_factory, f.is_none() ? Value::undefined() : f);
          if (f.is_ref()) dict.contains_refs = true;
          heap.drop_value(old);
          return {};
        }
        break;
      }
      case HeapKind::Deque:
        if (identifier && name == "maxlen")
          return unexpected(
              exc_error(ExcType::AttributeError, "attribute 'maxlen' of 'collections.deque' objects is not writable"));
        break;
      default: break;
    }
  }
  // Named by the type, so a namedtuple shows "namedtuple", not its own name.
  return unexpected(exc_error(ExcType::AttributeError,
                              fmt::format("'{}' object has no attribute '{}' and no __dict__ for setting new attributes",
                                          type_name(py_type(obj, heap), heap, vm.interner), name)));
}

}  // namespace

Result<void, ExecError> py_setattr(VM& vm, const Value& obj, std::string_view name, Value value) {
  Heap& heap = vm.heap;
  ValueGuard vg(heap, value);
  if (!obj.is_ref()) return store_attr(vm, obj, name, Value::none(), vg.release(), false);
  Value key = Value::none();
  std::uint16_t s = static_string_from_str(name);
  if (s != kNoStaticString) {
    key = Value::intern_string(canonical_string_id(s));
  } else {
    for (std::size_t i = 0; i < vm.interner.program_string_count(); ++i) {
      StringId id = kFirstProgramString + static_cast<StringId>(i);
      if (vm.interner.get_str(id) == name) {
        key = Value::intern_string(id);
        break;
      }
    }
    if (key.tag == ValueTag::None) key = make_str(heap, name);
  }
  return store_attr(vm, obj, name, key, vg.release(), false);
}

Result<void, ExecError> py_setattr_id(VM& vm, const Value& obj, StringId name, Value value) {
  // A name written in the program has one id for its text: no search needed.
  return store_attr(vm, obj, vm.str(name), Value::intern_string(canonical_string_id(name)), value, true);
}

void append_instance_attr(VM& vm, const Value& obj, InstanceAttrs& attrs, StringId name, Value value) {
  try {
    add_instance_attr(vm, obj.heap_id(), attrs, name, value);
  } catch (...) {
    vm.heap.drop_value(obj);
    throw;
  }
}

bool class_attr_through_instance(VM& vm, const Value& obj, StringId name, std::uint8_t& hint, Value& out) {
  Heap& heap = vm.heap;
  HeapData& cd = heap.get(heap_get<HeapKind::Instance>(heap.get(obj.heap_id()))->class_id);
  if (heap_kind(cd) != HeapKind::Class) return false;
  const Value* v = hinted_lookup(heap_get<HeapKind::Class>(cd)->namespace_, name, hint, vm);
  if (v == nullptr) return false;
  if (is_user_function(vm, *v)) {
    BoundMethodData b{heap.clone_value(obj), heap.clone_value(*v)};
    out = heap.allocate_value(make_heap_data<HeapKind::BoundMethod>(std::move(b)));
  } else {
    out = heap.clone_value(*v);
  }
  return true;
}

namespace {

// store_instance_attr_scanned past its initialiser case: out of line, so
// that case (every attribute of every new instance) pays no more registers
// saved than it uses.
[[gnu::noinline]] bool store_instance_attr_searched(VM& vm, InstanceData& inst, StringId name, std::uint8_t& hint,
                                                    ValueWords value) {
  InstanceAttrs& attrs = inst.attrs;
  bool definite;
  Value* slot = namespace_scan(attrs, name, definite);
  if (slot == nullptr && !definite) {
    slot = const_cast<Value*>(namespace_lookup_hashed(attrs, name, vm));
    definite = true;
  }
  if (slot != nullptr) {
    hint = entry_position(attrs, slot);
    const ValueWords old = words_of(*slot);
    store_words(slot, value);
    if (value.is_ref()) attrs.contains_refs = true;
    if (old.is_ref()) vm.heap.dec_ref(old.payload);
    return true;
  }
  if (!definite || !append_attr_in_room(vm, inst, name, value)) return false;
  hint = last_entry_position(attrs);
  return true;
}

}  // namespace

bool store_instance_attr_scanned(VM& vm, InstanceData& inst, StringId name, std::uint8_t& hint, ValueWords value) {
  InstanceAttrs& attrs = inst.attrs;
  // An initialiser's store of its next attribute (`self.x = x` in
  // __init__): the site added the name at this position before, and a
  // layout's child for a name exists only when the name is not in the
  // layout yet, so the append needs no scan for it first.
  if (!attrs.is_dict() && hint == attrs.end_pos() && append_attr_in_room(vm, inst, name, value)) {
    hint = last_entry_position(attrs);
    return true;
  }
  return store_instance_attr_searched(vm, inst, name, hint, value);
}

// ---- method calls ------------------------------------------------------------------

namespace {

// `obj.__enter__()` and `obj.__exit__(t, v, tb)` called explicitly on a
// value that is not an instance: the `with` statement's own steps.
CallOutcome call_context_method(VM& vm, const Value& receiver, bool enter, CallArgs& args) {
  Heap& heap = vm.heap;
  if (enter) {
    if (auto r = check_no_args(args, "__enter__"); !r.ok()) {
      args.clear();
      return unexpected(std::move(r).error());
    }
    return with_enter(vm, receiver);
  }
  if (args.has_kw()) {
    args.clear();
    return unexpected(no_keyword_arguments_error("__exit__"));
  }
  if (args.pos_count() != 3) {
    const std::size_t n = args.pos_count();
    args.clear();
    return unexpected(exact_arg_count_error("__exit__", 3, n));
  }
  std::optional<HeapId> exc;
  if (args.pos(1).is_ref() && heap.kind(args.pos(1).heap_id()) == HeapKind::Exception) exc = args.pos(1).heap_id();
  auto r = with_exit(vm, receiver, exc);
  args.clear();
  return r;
}

// Whether a method of a builtin kind takes constant time whatever the
// sizes of its receiver and arguments: those charge no work. The searches
// of str and bytes (count too) charge the text they walk themselves, which
// a bounded search keeps to its slice.
bool constant_time_method(HeapKind kind, StringId name, std::size_t argc) {
  using S = StaticStrings;
  switch (kind) {
    case HeapKind::Str:
    case HeapKind::Bytes:
      return name == sid(S::Startswith) || name == sid(S::Endswith) || name == sid(S::Find) ||
             name == sid(S::Rfind) || name == sid(S::Index) || name == sid(S::Rindex) || name == sid(S::Count);
    case HeapKind::List: return name == sid(S::Append) || (name == sid(S::Pop) && argc == 0);
    case HeapKind::Deque:
      return name == sid(S::Append) || name == sid(S::Appendleft) || name == sid(S::Pop) || name == sid(S::Popleft);
    case HeapKind::Dict:
      return name == sid(S::Get) || name == sid(S::Pop) || name == sid(S::Setdefault) || name == sid(S::Popitem) ||
             name == sid(S::Keys) || name == sid(S::Values) || name == sid(S::Items);
    case HeapKind::Set:
    case HeapKind::FrozenSet:
      return name == sid(S::Add) || name == sid(S::Discard) || name == sid(S::Remove) || name == sid(S::Pop);
    default: return false;
  }
}

// Charges the work of a method of a builtin kind (receiver and arguments
// walked); on a time error the arguments are released.
std::optional<ExecError> charge_method(VM& vm, const Value& receiver, HeapKind kind, StringId name,
                                       CallArgs& args) {
  if (!vm.heap.duration_limit() || constant_time_method(kind, name, args.pos_count())) return std::nullopt;
  auto e = charge_call(vm.heap, vm.interner, args, &receiver);
  if (e) args.clear();
  return e;
}

// The kinds whose methods are native code over their own data.
constexpr bool native_method_kind(HeapKind k) noexcept {
  switch (k) {
    case HeapKind::Instance: case HeapKind::Class: case HeapKind::Module: case HeapKind::Dataclass:
    case HeapKind::NamedTupleClass: case HeapKind::BoundMethod: case HeapKind::Closure:
    case HeapKind::FunctionDefaults: case HeapKind::ExternalFunction: return false;
    default: return true;
  }
}

}  // namespace

CallOutcome call_attr(VM& vm, Value receiver, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  ValueGuard rg(heap, receiver);
  // The name's text, read only where an error or a special name needs it.
  auto text = [&vm, name] { return vm.str(name); };
  switch (receiver.tag) {
    case ValueTag::InternString:
      if (auto e = charge_method(vm, receiver, HeapKind::Str, name, args)) return unexpected(std::move(*e));
      return call_str_method(vm, receiver, name, args);
    case ValueTag::InternBytes:
      if (auto e = charge_method(vm, receiver, HeapKind::Bytes, name, args)) return unexpected(std::move(*e));
      return call_bytes_method(vm, receiver, name, args);
    case ValueTag::Ref:
      // By id: one text has one interned id.
      if ((name == sid(StaticStrings::Enter) || name == sid(StaticStrings::Exit)) &&
          heap.kind(receiver.heap_id()) != HeapKind::Instance)
        return call_context_method(vm, receiver, name == sid(StaticStrings::Enter), args);
      break;
    case ValueTag::Builtin:
      if (receiver.builtins_kind() == BuiltinsKind::Type) {
        Type t = receiver.builtin_type_value();
        if (t.is(TypeKind::Instance)) {
          if (auto v = class_lookup(vm, t.class_id(), name)) {
            ValueGuard fg(heap, heap.clone_value(*v));
            return call_callable(vm, fg.get(), args);
          }
        }
        if (auto r = call_type_method(vm, t, name, args)) return std::move(*r);
        if (!t.is(TypeKind::Instance) && !t.is(TypeKind::Exception)) {
          // A builtin type has only the class methods above: `int.from_bytes`
          // names the type itself.
          args.clear();
          return unexpected(attribute_error(type_name(t, heap, vm.interner), text()));
        }
      }
      [[fallthrough]];
    default: {
      auto attr = py_getattr(vm, receiver, name);
      if (!attr.ok()) return unexpected(std::move(attr).error());
      if (attr->kind != CallResult::Kind::Value) return attr;
      ValueGuard fg(heap, attr->value);
      return call_callable(vm, fg.get(), args);
    }
  }
  const HeapId id = receiver.heap_id();
  HeapData& d = heap.get(id);
  if (native_method_kind(heap_kind(d))) {
    if (auto e = charge_method(vm, receiver, heap_kind(d), name, args)) return unexpected(std::move(*e));
  }
  switch (heap_kind(d)) {
    case HeapKind::Str: return call_str_method(vm, receiver, name, args);
    case HeapKind::Bytes: return call_bytes_method(vm, receiver, name, args);
    case HeapKind::List: return call_list_method(vm, id, name, args);
    case HeapKind::Tuple: return call_tuple_method(vm, id, name, args);
    case HeapKind::NamedTuple: return call_namedtuple_method(vm, id, name, args);
    case HeapKind::Deque: return call_deque_method(vm, id, name, args);
    case HeapKind::Dict: return call_dict_method(vm, id, name, args);
    case HeapKind::DictKeys:
    case HeapKind::DictItems:
    case HeapKind::DictValues: return call_dict_view_method(vm, id, name, args);
    case HeapKind::Set:
    case HeapKind::FrozenSet: return call_set_method(vm, id, name, args);
    case HeapKind::Instance: {
      if (auto v = instance_attr(vm, id, name)) {
        ValueGuard fg(heap, heap.clone_value(*v));
        return call_callable(vm, fg.get(), args);
      }
      HeapId cls = heap_get<HeapKind::Instance>(d)->class_id;
      if (auto v = class_lookup(vm, cls, name)) {
        ValueGuard fg(heap, heap.clone_value(*v));
        return call_bound_to_instance(vm, fg.get(), id, args);
      }
      if (text() == "__class__") {
        ValueGuard cg(heap, heap.clone_value(Value::ref(cls)));
        return call_callable(vm, cg.get(), args);
      }
      return unexpected(attribute_error(class_name(cls, heap, vm.interner), text()));
    }
    case HeapKind::Class: {
      if (text() == "__name__") {
        ValueGuard s(heap, make_str(heap, text_of(vm, heap_get<HeapKind::Class>(d)->name)));
        return call_callable(vm, s.get(), args);
      }
      if (auto v = class_lookup(vm, id, name)) {
        ValueGuard fg(heap, heap.clone_value(*v));
        return call_callable(vm, fg.get(), args);
      }
      return unexpected(type_attribute_error(text_of(vm, heap_get<HeapKind::Class>(d)->name), text()));
    }
    case HeapKind::Module: {
      const auto& m = *heap_get<HeapKind::Module>(d);
      // By the name's interned id: its hash is cached, its text not hashed.
      if (const Value* v = namespace_lookup(m.namespace_, name, vm)) {
        ValueGuard fg(heap, heap.clone_value(*v));
        return call_callable(vm, fg.get(), args);
      }
      ExceptionRaise r(SimpleException(ExcType::AttributeError,
                                       fmt::format("module '{}' has no attribute '{}'", vm.str(m.name), text())),
                       true);
      return unexpected(ExecError::exc(std::move(r)));
    }
    case HeapKind::Dataclass: {
      const auto& dc = *heap_get<HeapKind::Dataclass>(d);
      auto field = dict_get_str(dc.attrs, text(), heap, vm.interner);
      if (!field && !text().empty() && text()[0] != '_') {
        args.prepend(heap.clone_value(receiver));
        return CallResult::method_call(KwName::interned(name), std::move(args));
      }
      if (field)
        return unexpected(
            exc_error(ExcType::TypeError, fmt::format("'{}' object is not callable", vm.type_name_of(*field))));
      return unexpected(attribute_error(text_of(vm, dc.name), text()));
    }
    default: break;
  }
  if (auto r = call_other_method(vm, id, name, args)) return std::move(*r);
  // A callable attribute (a bound method, a function stored on an object).
  auto attr = py_getattr(vm, receiver, name);
  if (!attr.ok()) return unexpected(std::move(attr).error());
  if (attr->kind != CallResult::Kind::Value) return attr;
  ValueGuard fg(heap, attr->value);
  return call_callable(vm, fg.get(), args);
}

}  // namespace obrix
