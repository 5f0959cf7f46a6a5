// Namedtuple instances: construction, methods and attributes.
#include "obrix/src/types/collections/namedtuple.hpp"

#include <string>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "obrix/src/values/intern.hpp"
#include "obrix/src/limits/timed_walk.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// The view may point into `t` itself, so the NameText must outlive it.
std::string_view name_of(VM& vm, const NameText& t) { return t.is_owned ? std::string_view(t.owned) : vm.str(t.id); }

Value name_value(VM& vm, const NameText& t) {
  if (!t.is_owned) return Value::intern_string(t.id);
  return make_str(vm.heap, t.owned);
}

NamedTupleData& record(Heap& heap, HeapId id) { return *heap_get<HeapKind::NamedTuple>(heap.get(id)); }

// _make: exactly one iterable whose item count matches the fields.
Result<Value, ExecError> make_from(VM& vm, const NameText& type_name, const std::vector<NameText>& fields,
                                   std::optional<HeapId> cls, CallArgs& args) {
  // Both a wrong positional count and the presence of keywords end in this error, which reports
  // the positional count alone.
  if (args.pos_count() != 1 || args.has_kw()) return unexpected(exact_arg_count_error("_make", 1, args.pos_count()));
  std::vector<Value> items;
  OBRIX_TRY(collect_from_iterable(vm, args.pos(0), items));
  if (items.size() != fields.size()) {
    // The count is read before the drop so that the message does not depend on what the drop
    // leaves in the vector.
    std::size_t got = items.size();
    vm.heap.drop_values(items);
    return unexpected(
        exc_error(ExcType::TypeError, fmt::format("Expected {} arguments, got {}", fields.size(), got)));
  }
  return namedtuple_new(vm.heap, type_name, fields, std::move(items), cls);
}

// Builds a new record and leaves `self` as it was: every item is cloned, each keyword then
// overwrites the clone at its field's index, and the result keeps the same class. Unknown keywords
// are gathered rather than refused one at a time, so the error can name them all.
Result<Value, ExecError> replace(VM& vm, HeapId self, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.pos_count() > 0)
    return unexpected(exc_error(
        ExcType::TypeError,
        fmt::format("_replace() takes 1 positional argument but {} were given", args.pos_count() + 1)));
  const NamedTupleData& r = record(heap, self);
  std::vector<Value> items;
  items.reserve(r.items.size());
  for (const Value v : r.items) items.push_back(heap.clone_value(v));
  // Owns the clones while keywords are applied, so the unknown-name return below releases them. It
  // must let go just before the items move into the new record, or they would be released twice.
  ValuesGuard guard(heap, items);
  // Field positions by name: one pass over the fields, one lookup per keyword.
  absl::flat_hash_map<std::string_view, std::size_t> at;
  at.reserve(r.field_names().size());
  // The keys are views into the record's names or the interner, not copies, so the map is valid
  // only while those texts are.
  for (std::size_t i = 0; i < r.field_names().size(); ++i) at.emplace(name_of(vm, r.field_names()[i]), i);
  std::vector<std::string> unexpected_names;
  for (KwArg& kw : args.kw()) {
    std::string_view kn = kw_name_text(kw.name, heap, vm.interner);
    auto it = at.find(kn);
    if (it == at.end()) {
      unexpected_names.emplace_back(kn);
      continue;
    }
    // The slot gets its new value and the keyword is blanked before the old value is dropped. At
    // the moment of the drop each value has exactly one owner, and later cleanup of the arguments
    // cannot release the new one again.
    Value old = items[it->second];
    items[it->second] = kw.value;
    kw.value = Value::undefined();
    heap.drop_value(old);
  }
  if (!unexpected_names.empty()) {
    std::string list;
    // Unknown keywords a and b give ['a', 'b'] inside the message, in the order of the call.
    for (const std::string& n : unexpected_names) list += (list.empty() ? "'" : ", '") + n + "'";
    return unexpected(exc_error(ExcType::TypeError, fmt::format("Got unexpected field names: [{}]", list)));
  }
  guard.release();
  return namedtuple_new(heap, r.type_name(), r.field_names(), std::move(items), r.class_id());
}

// Pairs each name with a clone of the item at the same index, in field order, so the record keeps
// its own references when the dict takes over the pairs.
Result<Value, ExecError> asdict(VM& vm, HeapId self) {
  Heap& heap = vm.heap;
  const NamedTupleData& r = record(heap, self);
  std::vector<std::pair<Value, Value>> pairs;
  pairs.reserve(r.items.size());
  for (std::size_t i = 0; i < r.items.size(); ++i)
    pairs.emplace_back(name_value(vm, r.field_names()[i]), heap.clone_value(r.items[i]));
  Dict d = OBRIX_TRY(dict_from_pairs(std::move(pairs), vm));
  return heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(d)));
}

Value fields_tuple(VM& vm, const std::vector<NameText>& fields) {
  std::vector<Value> names;
  names.reserve(fields.size());
  for (const NameText& f : fields) names.push_back(name_value(vm, f));
  return vm.heap.alloc_tuple(std::move(names));
}

}  // namespace

// Owns `items` from the moment of the call, which is why both failure paths drop them before
// throwing.
Value namedtuple_new(Heap& heap, NameText type_name, std::vector<NameText> field_names, std::vector<Value> items,
                     std::optional<HeapId> cls) {
  if (field_names.size() != items.size()) {
    heap.drop_values(items);
    throw InternalError("NamedTuple field_names and items must have same length");
  }
  // An instance of a class shares the class's names (the same texts).
  NamedTupleShapeRef shape;
  // With a class, the passed names serve only for the length check above; the record's names come
  // from the class's shape. Without one, a fresh shape is made from the passed type and field
  // names.
  if (cls) {
    if (heap.kind(*cls) != HeapKind::NamedTupleClass) {
      heap.drop_values(items);
      throw InternalError("namedtuple_new: the class is not a namedtuple class");
    }
    shape = NamedTupleShapeRef(heap_get<HeapKind::NamedTupleClass>(heap.get(*cls))->shape.get());
  } else {
    shape = NamedTupleShapeRef::make(std::move(type_name), std::move(field_names));
  }
  NamedTupleData nt(std::move(shape), items.data(), items.size());
  // The new instance counts as a holder of its class, so the class cannot go away while the
  // instance lives.
  if (cls) heap.inc_ref(*cls);
  return heap.allocate_value(make_heap_data<HeapKind::NamedTuple>(std::move(nt)));
}

Value namedtuple_class_new(Heap& heap, std::unique_ptr<NamedTupleClassData> cls) {
  cls->shape = NamedTupleShapeRef::make(cls->type_name, cls->field_names);
  // `cls` is moved away on the next line, so the shape's address is saved first. The class id
  // exists only after the allocation, and writing it through this pointer reaches the shape that
  // later instances share.
  NamedTupleShape* shape = cls->shape.get();
  Value v = heap.allocate_value(make_heap_data<HeapKind::NamedTupleClass>(std::move(cls)));
  shape->class_id = v.heap_id();
  return v;
}

// The shared tuple methods are tried first, and only names they do not know reach the switch.
// `_asdict`, `_replace` and `_make` need a class: on a record without one they are reported as
// missing attributes, exactly like an unknown name.
CallOutcome call_namedtuple_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  if (auto r = tuple_search_method(vm, self, name, args)) return std::move(*r);
  Heap& heap = vm.heap;
  const NamedTupleData& r = record(heap, self);
  // A lambda, so the error text is built only on the paths that fail.
  auto no_attr = [&]() { return unexpected(attribute_error_by_name(name_of(vm, r.type_name()), vm.str(name))); };
  Result<Value, ExecError> out = Value::none();
  switch (name) {
    case sid(StaticStrings::DunderGetnewargs): {
      OBRIX_TRY(expect_no_args(args, "__getnewargs__"));
      std::vector<Value> items = OBRIX_TRY(clone_tuple_items(self, vm));
      return CallResult::of(heap.alloc_tuple(std::move(items)));
    }
    case sid(StaticStrings::UnderAsdict):
      if (!r.class_id()) return no_attr();
      OBRIX_TRY(expect_no_args(args, "_asdict"));
      out = asdict(vm, self);
      break;
    case sid(StaticStrings::UnderReplace):
      if (!r.class_id()) return no_attr();
      out = replace(vm, self, args);
      break;
    case sid(StaticStrings::UnderMake): {
      if (!r.class_id()) return no_attr();
      // Copies: the draining may run user code that frees this instance.
      NameText type_name = r.type_name();
      std::vector<NameText> fields = r.field_names();
      const HeapId cls = *r.class_id();
      // The guard will drop one reference to the class, and the inc_ref on the next line supplies
      // it. Together they keep the class alive while make_from drains the iterable.
      ValueGuard keep(heap, Value::ref(cls));
      heap.inc_ref(cls);
      out = make_from(vm, type_name, fields, keep.get().heap_id(), args);
      break;
    }
    default: return no_attr();
  }
  if (!out.ok()) return unexpected(std::move(out).error());
  return CallResult::of(*out);
}

CallOutcome call_namedtuple_class_method(VM& vm, HeapId cls, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  const NamedTupleClassData& c = *heap_get<HeapKind::NamedTupleClass>(heap.get(cls));
  if (name != sid(StaticStrings::UnderMake))
    return unexpected(type_attribute_error(name_of(vm, c.type_name), vm.str(name)));
  // Names are copied and the class is held by an extra reference because make_from drains an
  // arbitrary iterable, after which `c` may no longer be usable. The plain id handed over stays
  // valid through `keep`.
  NameText type_name = c.type_name;
  std::vector<NameText> fields = c.field_names;
  ValueGuard keep(heap, heap.clone_value(Value::ref(cls)));
  auto out = make_from(vm, type_name, fields, cls, args);
  if (!out.ok()) return unexpected(std::move(out).error());
  return CallResult::of(*out);
}

namespace {

// "Point(x, y)"; a single field keeps its comma: "P(x,)".
Value doc_text(VM& vm, const NamedTupleClassData& c) {
  std::string text(name_of(vm, c.type_name));
  text += '(';
  for (std::size_t i = 0; i < c.field_names.size(); ++i) {
    if (i > 0) text += ", ";
    text += name_of(vm, c.field_names[i]);
  }
  // With no fields the text is "P()", since the comma is added for exactly one field.
  if (c.field_names.size() == 1) text += ',';
  text += ')';
  return make_str(vm.heap, text);
}

// The attributes a namedtuple class serves, to the class and its instances.
std::optional<Value> class_attribute(VM& vm, HeapId cls, std::string_view name) {
  // An empty result means the name is not served here; the callers turn that into their own
  // attribute error, each worded for an instance or for a class.
  Heap& heap = vm.heap;
  const NamedTupleClassData& c = *heap_get<HeapKind::NamedTupleClass>(heap.get(cls));
  if (name == "_fields") return fields_tuple(vm, c.field_names);
  if (name == "__module__") return heap.clone_value(c.module);
  if (name == "__doc__") return doc_text(vm, c);
  if (name == "_field_defaults") {
    // Defaults belong to the rightmost fields: with 3 fields and 1 default, first is 2 and the
    // default pairs with the third name. There must never be more defaults than fields, or this
    // unsigned subtraction would wrap.
    const std::size_t first = c.field_names.size() - c.defaults.size();
    std::vector<std::pair<Value, Value>> pairs;
    for (std::size_t i = 0; i < c.defaults.size(); ++i)
      pairs.emplace_back(name_value(vm, c.field_names[first + i]), heap.clone_value(c.defaults[i]));
    auto dict = dict_from_pairs(std::move(pairs), vm);
    if (!dict.ok()) return std::nullopt;  // str keys: no user code, cannot fail
    return heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(*dict)));
  }
  return std::nullopt;
}

}  // namespace

// Has three outcomes: a value, an empty optional when `obj` is neither a namedtuple nor a
// namedtuple class, and an error when it is one but lacks the name.
Result<std::optional<Value>, ExecError> namedtuple_getattr(VM& vm, const Value& obj, std::string_view name) {
  if (!obj.is_ref()) return std::optional<Value>();
  Heap& heap = vm.heap;
  HeapData& d = heap.get(obj.heap_id());
  if (heap_kind(d) == HeapKind::NamedTuple) {
    const NamedTupleData& r = *heap_get<HeapKind::NamedTuple>(d);
    // Fields are searched before anything else, so a field hides a class attribute of the same
    // name.
    for (std::size_t i = 0; i < r.field_names().size(); ++i)
      if (name_of(vm, r.field_names()[i]) == name) return std::optional<Value>(heap.clone_value(r.items[i]));
    // Answered from the record's own names, so it also works for a record that has no class.
    if (name == "_fields") return std::optional<Value>(fields_tuple(vm, r.field_names()));
    // The class's own attributes are read through an instance too.
    if (auto cls = r.class_id(); cls && name != "_fields") {
      if (auto v = class_attribute(vm, *cls, name)) return v;
    }
    return unexpected(attribute_error(std::string(name_of(vm, r.type_name())), name));
  }
  if (heap_kind(d) != HeapKind::NamedTupleClass) return std::optional<Value>();
  const NamedTupleClassData& c = *heap_get<HeapKind::NamedTupleClass>(d);
  // These two are answered here and not in class_attribute, so they are served to the class object
  // but not to its instances.
  if (name == "__name__" || name == "__qualname__") return std::optional<Value>(name_value(vm, c.type_name));
  if (auto v = class_attribute(vm, obj.heap_id(), name)) return v;
  return unexpected(type_attribute_error(std::string(name_of(vm, c.type_name)), name));
}

}  // namespace obrix
