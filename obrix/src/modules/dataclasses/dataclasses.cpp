// dataclasses.dataclass and dataclasses.is_dataclass. The decorator reads
// the class's own annotations, checks the fields and stores a dict of
// field records under __dataclass_fields__, the one mark of a dataclass
// that construction, equality, hashing and repr read. Options the
// decorator does not support are refused, never ignored.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Implements the dataclass decorator, the is_dataclass test and the hash of host dataclass values.
// The decorator works in phases: it gathers owned candidates from the class's annotations, checks
// them, builds a dict of field records and only then writes to the class namespace, so a class
// refused by a check has not been marked. Small text helpers decide from an annotation's wording
// whether it is a ClassVar, an InitVar or a builtin type. Candidates, and later the fields dict,
// have a local destructor that releases them on an early return.
std::string_view trim(std::string_view s, bool front, bool back) {
  while (front && !s.empty()) {
    char32_t c = 0;
    utf8::Utf8Error err;
    const std::size_t n = utf8::decode_one(s, 0, c, err);
    if (n == 0 || !unicode::is_white_space(c)) break;
    s.remove_prefix(n);
  }
  while (back && !s.empty()) {
    // Steps back to the start of the last code point, since white space can take more than one
    // byte in UTF-8.
    const std::size_t p = utf8::prev(s, s.size());
    char32_t c = 0;
    utf8::Utf8Error err;
    if (utf8::decode_one(s, p, c, err) == 0 || !unicode::is_white_space(c)) break;
    s.remove_suffix(s.size() - p);
  }
  return s;
}

// True when an annotation's text names `expected` (ClassVar,
// typing.ClassVar[int], 'ClassVar[int]' all name ClassVar).
bool annotation_names_match(std::string_view text, std::string_view expected) {
  std::string_view s = trim(text, true, true);
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  s = trim(s, true, true);
  // The bracket is cut before the dot is looked for; in ClassVar[typing.List] the last dot would
  // otherwise be the one inside the brackets. For typing.ClassVar[int] this leaves
  // typing.ClassVar, and the dot step then leaves ClassVar.
  if (auto b = s.find('['); b != std::string_view::npos) s = s.substr(0, b);
  // In "ClassVar [int]" the cut leaves a trailing space, which would spoil the comparison.
  s = trim(s, false, true);
  if (auto d = s.rfind('.'); d != std::string_view::npos) s = s.substr(d + 1);
  return s == expected;
}

// One annotated name on its way to becoming a field. The values stay owned here until they are
// moved into a record, and the decorator's Drop releases whatever is left.
struct Candidate {
  StringId name;
  Value default_value;  // owned; Undefined when none
  Value type;           // owned: the annotation
  bool init_var;
};

// The value a field's annotation stands for: a builtin type or exception
// type named by the text itself (`int`, `str`, `ValueError`), else the
// annotation text as written.
Value annotation_value(VM& vm, const Value& annotation, std::string_view text) {
  // Functions are excluded, so an annotation that reads len stays the text as written.
  if (auto b = builtin_by_name(trim(text, true, true));
      b && b->tag == ValueTag::Builtin && b->builtins_kind() != BuiltinsKind::Function)
    return *b;
  return vm.heap.clone_value(annotation);
}

Dict& class_namespace(Heap& heap, HeapId cls) { return heap_get<HeapKind::Class>(heap.get(cls))->namespace_; }

}  // namespace

// Takes one class, adds the field dict and possibly __hash__ to its namespace, and returns that
// same class. The argument stays owned by args until the last line, which keeps the class alive
// throughout.
Result<Value, ExecError> dataclass_decorator(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  if (args.has_kw())
    return unexpected(exc_error(ExcType::NotImplementedError,
                                "dataclass() keyword options (eq, order, frozen, unsafe_hash, ...) are not yet supported"));
  OBRIX_TRY(exactly_one_argument(args, "dataclass"));
  const Value target = args.pos(0);
  if (!target.is_ref() || heap.kind(target.heap_id()) != HeapKind::Class)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("dataclass() should be called on a class, not '{}'",
                                                                value_type_name(target, heap, vm.interner))));
  const HeapId cls = target.heap_id();
  std::vector<Candidate> cands;
  struct Drop {
    Heap& heap;
    std::vector<Candidate>& c;
    ~Drop() {
      for (Candidate& x : c) {
        heap.drop_value(x.default_value);
        heap.drop_value(x.type);
      }
    }
  } drop{heap, cands};
  {
    const Dict& ns = class_namespace(heap, cls);
    std::optional<Value> ann = dict_get_str(ns, "__annotations__", heap, vm.interner);
    // A class without annotations is still accepted: it gets no candidates and is marked with an
    // empty field dict.
    if (ann && ann->is_ref() && heap.kind(ann->heap_id()) == HeapKind::Dict) {
      const Dict& ad = heap_get<HeapKind::Dict>(heap.get(ann->heap_id()));
      for (const DictEntry& e : ad.live()) {
        if (e.key.tag != ValueTag::InternString) continue;
        const std::string_view text = str_text(e.value, heap, vm.interner).value_or("");
        // A ClassVar belongs to the class and does not become a field.
        if (annotation_names_match(text, "ClassVar")) continue;
        const StringId name = e.key.string_id();
        // The default is the class attribute of the same name, so x: int = 3 finds 3 under x.
        std::optional<Value> def = dict_get_str(ns, vm.str(name), heap, vm.interner);
        // Default and annotation are cloned, so the checks below do not depend on the namespace
        // keeping them.
        cands.push_back(Candidate{name, def ? heap.clone_value(*def) : Value::undefined(),
                                  annotation_value(vm, e.value, text), annotation_names_match(text, "InitVar")});
      }
    }
  }
  for (const Candidate& c : cands) {
    if (c.init_var)
      return unexpected(exc_error(ExcType::NotImplementedError,
                                  fmt::format("dataclass() does not yet support InitVar (field {}), which would "
                                              "become an ordinary field",
                                              vm.str(c.name))));
    if (c.default_value.is_undefined()) continue;
    // Hashability stands in for immutability: a hash of 0 means unhashable, so a list default is
    // refused while an int or a str passes.
    const std::uint64_t h = OBRIX_TRY(py_hash(c.default_value, vm));
    if (h == 0)
      return unexpected(exc_error(ExcType::ValueError,
                                  fmt::format("mutable default <class '{}'> for field {} is not allowed: use "
                                              "default_factory",
                                              value_type_name(c.default_value, heap, vm.interner), vm.str(c.name))));
  }
  // Remembers the latest field with a default: with a = 1 followed by a bare b, the error names b
  // and a. The pointer stays valid because cands no longer changes.
  const Candidate* last_default = nullptr;
  for (const Candidate& c : cands) {
    if (!c.default_value.is_undefined()) {
      last_default = &c;
    } else if (last_default != nullptr) {
      return unexpected(exc_error(ExcType::TypeError, fmt::format("non-default argument '{}' follows default argument '{}'",
                                                                  vm.str(c.name), vm.str(last_default->name))));
    }
  }
  // Looks only in the class's own namespace, not in its bases.
  if (dict_get_str(class_namespace(heap, cls), "__post_init__", heap, vm.interner))
    return unexpected(exc_error(ExcType::NotImplementedError,
                                "dataclass() does not yet support __post_init__ in a class body, which would be "
                                "silently skipped"));
  Dict fields;
  // Releases the records already inserted if a later insertion fails.
  struct DropFields {
    Heap& heap;
    Dict& d;
    bool armed = true;
    ~DropFields() {
      if (armed) dict_release(d, heap);
    }
  } drop_fields{heap, fields};
  for (Candidate& c : cands) {
    DataclassFieldData f;
    f.name = c.name;
    // The exchange leaves Undefined behind, so that Drop does not release a value the record now
    // owns.
    f.default_value = std::exchange(c.default_value, Value::undefined());
    f.type = std::exchange(c.type, Value::none());
    Value field = heap.allocate_value(make_heap_data<HeapKind::DataclassField>(std::move(f)));
    fields.contains_refs = true;
    std::optional<Value> old = OBRIX_TRY(dict_set_item(fields, Value::intern_string(c.name), field, vm));
    if (old) heap.drop_value(*old);
  }
  // Disarmed before the dict is moved into the heap, which owns the records from then on.
  drop_fields.armed = false;
  Value fields_value = heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(fields)));
  {
    Dict& ns = class_namespace(heap, cls);
    std::optional<Value> old = OBRIX_TRY(dict_set_item(
        ns, Value::intern_string(sid(StaticStrings::DataclassFields)), fields_value, vm));
    ns.contains_refs = true;
    // Decorating a class a second time replaces the earlier field dict, which is released here.
    if (old) heap.drop_value(*old);
  }
  // eq=True without frozen: instances are unhashable unless the class
  // defines __hash__ itself (then C.__hash__ is None, as in CPython).
  {
    Dict& ns = class_namespace(heap, cls);
    // Only the class's own namespace counts, so a __hash__ inherited from a base does not prevent
    // the None entry.
    if (!dict_get_str(ns, "__hash__", heap, vm.interner)) {
      std::optional<Value> old = OBRIX_TRY(dict_set_item(
          ns, str_result(heap, std::string_view("__hash__")), Value::none(), vm));
      ns.contains_refs = true;
      if (old) heap.drop_value(*old);
    }
  }
  return args.take_pos(0);
}

// An instance is judged by its class and a class by itself; values of other kinds give False.
Result<Value, ExecError> is_dataclass(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  OBRIX_TRY(exactly_one_argument(args, "is_dataclass"));
  const Value v = args.pos(0);
  if (!v.is_ref()) return Value::boolean(false);
  HeapId cls = v.heap_id();
  const HeapKind k = heap.kind(cls);
  if (k == HeapKind::Instance)
    cls = heap_get<HeapKind::Instance>(heap.get(cls))->class_id;
  else if (k != HeapKind::Class)
    return Value::boolean(false);
  std::optional<Value> f = class_lookup_text(vm, cls, "__dataclass_fields__");
  // The mark has to be a dict; a class that binds the name to something else does not count.
  return Value::boolean(f && f->is_ref() && heap.kind(f->heap_id()) == HeapKind::Dict);
}

// Mixes the type name and then each field's name and value hash into one SipHash state. A result
// of 0 means unhashable: it is returned for a value that is not frozen and as soon as one field's
// value is unhashable.
Result<std::uint64_t, ExecError> hash_host_dataclass(VM& vm, HeapId id) {
  Heap& heap = vm.heap;
  HeapView keep = heap.read(id);
  const DataclassData& d = *keep.as<HeapKind::Dataclass>();
  if (!d.frozen) return std::uint64_t{0};
  OBRIX_ENTER_NESTED(vm);
  SipHasher13 h;
  if (!d.name.is_owned) {
    // The leading 0 or 1 keeps the id form of a name apart from the text form.
    h.write_u64(0);
    const std::uint32_t sid = d.name.id;
    // The id is written lowest byte first whatever the host's byte order: 258 gives 2, 1, 0, 0.
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(sid), static_cast<std::uint8_t>(sid >> 8),
                               static_cast<std::uint8_t>(sid >> 16), static_cast<std::uint8_t>(sid >> 24)};
    h.write(b, 4);
  } else {
    h.write_u64(1);
    h.write(d.name.owned);
    h.write_u8(0xFF);
  }
  for (const std::string& field : d.field_names) {
    h.write(field);
    // The byte 0xFF does not occur in UTF-8, so it ends the name without ambiguity: ab followed by
    // c cannot feed the same bytes as a followed by bc.
    h.write_u8(0xFF);
    std::optional<Value> v = dict_get_str(d.attrs, field, heap, vm.interner);
    // A missing attribute adds its name but no value hash.
    if (!v) continue;
    ValueGuard held(heap, heap.clone_value(*v));
    const std::uint64_t w = OBRIX_TRY(py_hash(held.get(), vm));
    if (w == 0) return std::uint64_t{0};
    h.write_u64(static_cast<std::uint64_t>(python_hash(w)));
  }
  return hash_word(h.finish());
}

}  // namespace obrix
