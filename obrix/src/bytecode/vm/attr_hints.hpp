#pragma once
// Position hints of the run loop's attribute instructions: where a name was
// last found in a namespace's entries, tried before a lookup.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "obrix/src/bytecode/vm/vm_internal.hpp"

namespace obrix {

// The value of the entry at position `hint` when its key is `name` itself
// (an interned name is one id), else null.
[[gnu::always_inline]] inline const Value* hinted_entry(const Dict& d, StringId name, std::uint8_t hint) {
  if (hint >= d.end_pos()) return nullptr;
  const DictEntry& e = d.wide_at(hint);
  return e.key.tag == ValueTag::InternString && e.key.string_id() == name ? &e.value : nullptr;
}
// The position of a found entry's value, as a hint (0xff past the hints'
// range, which never matches).
inline std::uint8_t entry_position(const Dict& d, const Value* v) {
  const std::size_t pos =
      static_cast<std::size_t>(reinterpret_cast<const DictEntry*>(reinterpret_cast<const char*>(v) -
                                                                  offsetof(DictEntry, value)) -
                               &d.wide_at(0));
  return pos < 0xff ? static_cast<std::uint8_t>(pos) : 0xff;
}

// The same for an instance's own attributes, in either form.
[[gnu::always_inline]] inline const Value* hinted_entry(const InstanceAttrs& a, StringId name, std::uint8_t hint) {
  return a.hinted(name, hint);
}
inline std::uint8_t entry_position(const InstanceAttrs& a, const Value* v) {
  const std::size_t pos = a.position_of(v);
  return pos < 0xff ? static_cast<std::uint8_t>(pos) : 0xff;
}
// The hint for the attribute added last.
inline std::uint8_t last_entry_position(const InstanceAttrs& a) {
  const std::size_t pos = a.end_pos() - 1;
  return pos < 0xff ? static_cast<std::uint8_t>(pos) : 0xff;
}

// A name's value in a namespace: at the hinted position when it is there,
// else looked up, with the hint moved to where it was found.
[[gnu::always_inline]] inline const Value* hinted_lookup(const Dict& d, StringId name, std::uint8_t& hint, VM& vm) {
  if (const Value* v = hinted_entry(d, name, hint)) return v;
  const Value* v = namespace_lookup(d, name, vm);
  if (v != nullptr) hint = entry_position(d, v);
  return v;
}
[[gnu::always_inline]] inline const Value* hinted_lookup(const InstanceAttrs& a, StringId name, std::uint8_t& hint,
                                                        VM& vm) {
  if (const Value* v = a.hinted(name, hint)) return v;
  const Value* v = namespace_lookup(a, name, vm);
  if (v != nullptr) hint = entry_position(a, v);
  return v;
}

// The bit of ClassData::instance_names that stands for the name id `name`
// as a site holds it (either id of a one-letter alias).
[[gnu::always_inline]] inline std::uint64_t instance_name_bit(StringId name) {
  return std::uint64_t{1} << (name & 63);
}
// The bits recorded for a name stored under its canonical id `key`: its own
// and those of the built-in ids that alias it, so a site holding either id
// finds it recorded.
inline std::uint64_t recorded_name_bits(StringId key) {
  std::uint64_t bits = instance_name_bit(key);
  for (const StaticStrings a : {StaticStrings::MathE, StaticStrings::I, StaticStrings::M, StaticStrings::S,
                                StaticStrings::A})
    if (canonical_string_id(static_cast<StringId>(a)) == key) bits |= instance_name_bit(static_cast<StringId>(a));
  return bits;
}

// The class's value for `name` when `recv` is an instance of a user class
// whose own attributes do not shadow it (looked up from the hint when one
// is given), else null.
[[gnu::always_inline]] inline const Value* unshadowed_class_attr(VM& vm, const Value& recv, StringId name,
                                                                 std::uint8_t* hint) {
  if (!recv.is_ref()) return nullptr;
  HeapData& rd = vm.heap.get(recv.heap_id());
  if (heap_kind(rd) != HeapKind::Instance) return nullptr;
  const auto& inst = *heap_get<HeapKind::Instance>(rd);
  HeapData& cd = vm.heap.get(inst.class_id);
  if (heap_kind(cd) != HeapKind::Class) return nullptr;
  const ClassData& cls = *heap_get<HeapKind::Class>(cd);
  // The class's record of its instances' names answers most calls; a
  // name it may hold is looked for among the instance's own.
  if ((!inst.attrs.keys_recorded() || (cls.instance_names & instance_name_bit(name)) != 0) &&
      !namespace_lacks(inst.attrs, name, vm))
    return nullptr;
  const Dict& cns = cls.namespace_;
  return hint != nullptr ? hinted_lookup(cns, name, *hint, vm) : namespace_lookup(cns, name, vm);
}

// The most attributes a class's instances are expected to gather.
inline constexpr std::size_t kMaxAttrsHint = 16;

// Adds `name`, which namespace_scan definitely did not find, with `value`
// (consumed) to an instance's attributes when their storage has room: the
// storage keeps its size, so nothing is charged. False, with nothing done,
// leaves it to append_instance_attr.
// Appends `name` under its interned id with `value` (consumed) to an
// instance's attributes and lets its class (when known) remember how many
// its instances gather. The storage may grow: charging it is the caller's.
[[gnu::always_inline]] inline void push_instance_attr(VM& vm, Dict& attrs, ClassData* cls, StringId name,
                                                      ValueWords value) {
  const StringId key = canonical_string_id(name);
  // Built word by word: a whole-entry copy of values assembled in pieces
  // waits on every piece.
  DictEntry e;
  store_words(&e.key, static_cast<std::uint64_t>(ValueTag::InternString), key);
  store_words(&e.value, value);
  e.hash = vm.interner.str_hash(key);
  const bool recorded = attrs.keys_recorded();
  attrs.wide_append(e);
  // The name recorded with the class keeps the attributes' record whole
  // (an instance without a known class loses it).
  if (recorded && cls != nullptr) {
    cls->instance_names |= recorded_name_bits(key);
    attrs.set_keys_recorded();
  }
  ++attrs.version;
  if (value.is_ref()) attrs.contains_refs = true;
  if (cls != nullptr && attrs.end_pos() > cls->instance_attrs_hint && attrs.end_pos() <= kMaxAttrsHint)
    cls->instance_attrs_hint = static_cast<std::uint32_t>(attrs.end_pos());
}

[[gnu::always_inline]] inline bool append_attr_in_room(VM& vm, InstanceData& inst, StringId name, ValueWords value) {
  InstanceAttrs& attrs = inst.attrs;
  if (attrs.full()) return false;
  HeapData& cd = vm.heap.get(inst.class_id);
  if (heap_kind(cd) != HeapKind::Class) return false;
  ClassData* cls = heap_get<HeapKind::Class>(cd).get();
  if (attrs.is_dict()) [[unlikely]] {
    push_instance_attr(vm, attrs.dict(), cls, name, value);
    return true;
  }
  // Only along a layout the class already has: making one is charged.
  Value* slot = attrs.append_in_room(canonical_string_id(name), cls->layouts.get());
  if (slot == nullptr) return false;
  store_words(slot, value);
  if (value.is_ref()) attrs.contains_refs = true;
  if (attrs.end_pos() > cls->instance_attrs_hint && attrs.end_pos() <= kMaxAttrsHint)
    cls->instance_attrs_hint = static_cast<std::uint32_t>(attrs.end_pos());
  return true;
}

// A module's attribute that is not a heap value (a function of a built-in
// module, a user function) when `recv` is a module, else null. The
// context-manager names are left to the general method call.
[[gnu::always_inline]] inline const Value* module_function(VM& vm, const Value& recv, StringId name,
                                                           std::uint8_t& hint) {
  if (!recv.is_ref()) return nullptr;
  HeapData& rd = vm.heap.get(recv.heap_id());
  if (heap_kind(rd) != HeapKind::Module || name == sid(StaticStrings::Enter) || name == sid(StaticStrings::Exit))
    return nullptr;
  const Value* f = hinted_lookup(heap_get<HeapKind::Module>(rd)->namespace_, name, hint, vm);
  return f != nullptr && !f->is_ref() ? f : nullptr;
}

// A user function (plain, with defaults, or a closure) that the user class
// `recv` holds under `name`, as `Base.method(self, x)` calls it: the
// function itself, no binding. Null for anything else (any other receiver
// or value, and `__name__`, which a class answers before its namespace).
[[gnu::always_inline]] inline const Value* class_function(VM& vm, const Value& recv, StringId name,
                                                          std::uint8_t& hint) {
  if (!recv.is_ref()) return nullptr;
  HeapData& rd = vm.heap.get(recv.heap_id());
  if (heap_kind(rd) != HeapKind::Class || name == sid(StaticStrings::DunderName)) return nullptr;
  const Value* f = hinted_lookup(heap_get<HeapKind::Class>(rd)->namespace_, name, hint, vm);
  return f != nullptr && is_user_function(vm, *f) ? f : nullptr;
}

}  // namespace obrix
