// Calls: every kind of callable value, user functions with their argument
// binding, classes and their instances, and calls from native code back
// into the program.
#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "obrix/src/args/bind_python.hpp"
#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/bytecode/vm/attr_hints.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/modules/modules.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// ---- namespace lookups by name ------------------------------------------------------

namespace {

// Finds the entry whose key is the name `id`, or null. Both sides are reduced to canonical ids, so
// either id of an aliased name finds the same entry. The pointer refers to the dict's own entry
// and carries no reference, so a caller that keeps the value must clone it.
const Value* dict_lookup_id(const Dict& d, StringId id, VM& vm) {
  id = canonical_string_id(id);
  const std::uint64_t hash = vm.interner.str_hash(id);
  const Value* out = nullptr;
  d.wide_probe(hash, [&](std::uint32_t pos) {
    const DictEntry& e = d.wide_at(pos);
    // Unequal hashes rule a key out without reading its text; the probe callback returns true to
    // go on and false to stop.
    if (e.hash != hash) return true;
    if (e.key.tag == ValueTag::InternString && canonical_string_id(e.key.string_id()) == id) {
      out = &e.value;
      return false;
    }
    // A string key can hold the same text without being this interned id, for instance one built
    // at run time, so the texts are compared before the position is given up.
    auto t = str_text(e.key, vm.heap, vm.interner);
    if (t && *t == vm.interner.get_str(id)) {
      out = &e.value;
      return false;
    }
    return true;
  });
  return out;
}

}  // namespace

const Value* namespace_lookup_hashed(const Dict& d, StringId id, VM& vm) { return dict_lookup_id(d, id, vm); }

// Tells whether `name` is absent. With three entries and no equal hash the answer is true after
// three integer comparisons; with 17 entries the scan is skipped for an ordinary lookup.
bool namespace_lacks_wide(const Dict& d, StringId name, VM& vm) {
  // Up to the most attributes instances are expected to gather, the
  // entries' cached hashes are compared with the name's (equal keys hash
  // alike), which costs less than hashing into the index or comparing
  // keys; only a match is looked up.
  const std::size_t end = d.end_pos();
  if (end > 16) return namespace_lookup(d, name, vm) == nullptr;
  const std::uint64_t h = vm.interner.str_hash(canonical_string_id(name));
  // An equal hash is no proof of an equal key, so the first match hands the verdict to the lookup
  // instead of returning false itself.
  for (std::size_t pos = 0; pos < end; ++pos)
    if (d.wide_at(pos).hash == h) return namespace_lookup(d, name, vm) == nullptr;
  return true;
}

// Returns the class's own entry as a plain copy with no reference added. A caller that runs
// program code while using it must clone it first, as instantiate_class does, because that code
// may rebind the name.
std::optional<Value> class_lookup(VM& vm, HeapId class_id, StringId name) {
  HeapData& d = vm.heap.get(class_id);
  if (heap_kind(d) != HeapKind::Class) return std::nullopt;
  const Value* v = namespace_lookup(heap_get<HeapKind::Class>(d)->namespace_, name, vm);
  if (!v) return std::nullopt;
  return *v;
}

// The same by text, for a name that may have no interned id to look up with.
std::optional<Value> class_lookup_text(VM& vm, HeapId class_id, std::string_view name) {
  HeapData& d = vm.heap.get(class_id);
  if (heap_kind(d) != HeapKind::Class) return std::nullopt;
  return dict_get_str(heap_get<HeapKind::Class>(d)->namespace_, name, vm.heap, vm.interner);
}

// Finds a special method in the class's namespace, as a borrowed pointer or null. The enum value
// indexes both the interned ids and the texts, so those two tables must keep the same order.
const Value* class_dunder(VM& vm, HeapId class_id, Dunder which) {
  HeapData& d = vm.heap.get(class_id);
  if (heap_kind(d) != HeapKind::Class) return nullptr;
  const Dict& ns = heap_get<HeapKind::Class>(d)->namespace_;
  const auto k = static_cast<std::size_t>(which);
  const StringId name = vm.dunder_names[k];
  // A program that never wrote the name may still have made it at run time.
  if (name == 0) [[unlikely]] {
    const Value* out = nullptr;
    const std::string_view text = kDunderTexts[k];
    // Without an id there is no hash to probe with, so the live keys are compared by text one
    // after another.
    for (const DictEntry& e : ns.wide_live())
      if (auto t = str_text(e.key, vm.heap, vm.interner); t && *t == text) {
        out = &e.value;
        break;
      }
    return out;
  }
  // Classes share this hint table, and two pairs of class and name may fall on one cell. That
  // costs only a lookup, since hinted_entry checks the key before it believes the hint. The mask
  // needs kDunderHints to be a power of two.
  std::uint8_t& hint = vm.dunder_hints[(class_id * kDunderCount + k) & (VM::kDunderHints - 1)];
  return hinted_lookup(ns, name, hint, vm);
}

// An init_name of zero means the program has no id for the name, yet a class may still hold it
// under a key made at run time, hence the search by text.
std::optional<Value> class_init(VM& vm, HeapId class_id) {
  if (vm.init_name != 0) return class_lookup(vm, class_id, vm.init_name);
  return class_lookup_text(vm, class_id, "__init__");
}

// Reads only the instance's own attributes; the class is not consulted. The copy is borrowed, as
// in class_lookup.
std::optional<Value> instance_attr(VM& vm, HeapId instance, StringId name) {
  HeapData& d = vm.heap.get(instance);
  if (heap_kind(d) != HeapKind::Instance) return std::nullopt;
  const InstanceAttrs& attrs = heap_get<HeapKind::Instance>(d)->attrs;
  const Value* v = namespace_lookup(attrs, name, vm);
  if (!v) return std::nullopt;
  return *v;
}

// Decides who receives `self`: call_bound_to_instance and instantiate_class prepend the instance
// only for the kinds accepted here. Functions without defaults or cells are immediate values, the
// other two live on the heap.
bool is_user_function(VM& vm, const Value& v) {
  if (v.tag == ValueTag::DefFunction) return true;
  if (!v.is_ref()) return false;
  HeapKind k = vm.heap.kind(v.heap_id());
  return k == HeapKind::Closure || k == HeapKind::FunctionDefaults;
}

// The general way into a user function. The arguments are bound into a separate namespace vector,
// which then either moves into a coroutine, with no code run yet, or is pushed as the slots of a
// new frame. In the second case the result is only "frame pushed": the caller has to let the run
// loop execute it.
CallOutcome call_function(VM& vm, FunctionId id, const HeapId* cells, std::size_t ncells, const Value* defaults,
                          std::size_t ndefaults, CallArgs& args) {
  if (id >= vm.program.functions.size()) return unexpected(ExecError::internal("Function not found"));
  const FunctionDef& fd = vm.program.functions[id];
  Heap& heap = vm.heap;
  std::vector<Value> ns;
  // The spare vector saves an allocation per call. An async function does not take it, because its
  // coroutine keeps the vector for good.
  if (!fd.is_async) ns = std::move(vm.spare_namespace);
  // Undefined marks a slot nothing was bound to, which also lets the whole vector be dropped when
  // binding stops half way.
  ns.assign(fd.namespace_size, Value::undefined());
  auto bound = bind_python(vm, fd, args, defaults, ndefaults, ns);
  if (!bound.ok()) {
    heap.drop_values(ns);
    return unexpected(std::move(bound).error());
  }
  prepare_namespace(vm, fd, cells, ncells, ns);
  if (fd.is_async) {
    CoroutineData c;
    c.function = id;
    c.namespace_values = std::move(ns);
    return CallResult::of(heap.allocate_value(make_heap_data<HeapKind::Coroutine>(std::move(c))));
  }
  CallFrame f;
  f.code = &fd.code;
  // Taken before the slots are pushed, so slot i lies at stack_base + i. With 10 values on the
  // stack and a namespace of 3, the slots are 10, 11 and 12.
  f.stack_base = vm.stack.size();
  f.exception_base = vm.exception_stack.size();
  f.function_id = id;
  // A call site is recorded only when a frame is making the call and its position fits 32 bits;
  // otherwise the field keeps its initial value.
  if (!vm.frames.empty() && vm.current_ip <= UINT32_MAX) f.call_site_ip = static_cast<std::uint32_t>(vm.current_ip);
  f.namespace_size = fd.namespace_size;
  // Room for the slots, the function's deepest operand stack and one more is made in one step: 3
  // slots and a depth of 5 reserve 9.
  vm.stack.reserve_more(ns.size() + fd.code.stack_size + 1);
  for (const Value& v : ns) vm.stack.push(v);
  // The stack owns the values now. Clearing the vector forgets them without releasing them and
  // leaves its storage for the next call.
  ns.clear();
  vm.spare_namespace = std::move(ns);
  OBRIX_TRY(vm.push_frame(f));
  return CallResult::frame_pushed();
}

// ---- calls bound in place ----------------------------------------------------------

namespace {

// enter_in_place's body, inlined into the one routine every call site
// goes through: the call itself would cost a fair share of a small call.
[[gnu::always_inline]] inline InPlace bind_in_place(VM& vm, FunctionId fid, std::size_t first, std::size_t p,
                                                    const std::uint8_t* kw_names, std::size_t k,
                                                    const Value* defaults, std::size_t ndefaults, const HeapId* cells,
                                                    std::size_t ncells, std::uint64_t call_ip, bool callee_below) {
  // Expects p positional values from st[first] on, followed by the k keyword values in the order
  // of kw_names. NotHandled is returned only while nothing has been changed, so the caller can
  // still take the general path; Refused means that the depth limit stopped the call.
  if (fid >= vm.call_shapes.size()) return InPlace::NotHandled;
  const CallShape& c = vm.call_shapes[fid];
  // More positionals than parameters need the general path. The fixed arrays below hold 64
  // keywords, and the bit map needs slot numbers under 64.
  if (!c.in_place || p > c.n_pos || k > 64) return InPlace::NotHandled;
  const FunctionDef& fd = vm.program.functions[fid];
  Heap& heap = vm.heap;
  ValueStack& st = vm.stack;
  // Positional arguments and defaults for the rest, the usual call of a
  // function with defaults: no keyword to place, so no map of slots.
  if (k == 0 && c.n_kwonly == 0) {
    const std::size_t n_pos = c.n_pos, required = c.required;
    // A missing required argument, or fewer defaults than the signature counts on, has to be
    // noticed here, since there is no way back to the general path once the frame exists.
    if (p < n_pos && (p < required || n_pos - required > ndefaults)) return InPlace::NotHandled;
    if (enter_frame_in_place(vm, fid, first, p, call_ip, callee_below) == InPlace::Refused) [[unlikely]]
      return InPlace::Refused;
    // Defaults line up with the last positional parameters. With n_pos 3, required 1 and p 2, slot
    // 2 takes defaults[1]. They are cloned because the function object keeps its own.
    for (std::size_t j = p; j < n_pos; ++j) st[first + j] = heap.clone_value(defaults[j - required]);
    // The frame shares the captured cells with the closure, so each slot that holds one needs a
    // reference of its own. Without cells the loop does nothing.
    for (std::size_t i = 0; i < fd.free_slots.size() && i < ncells; ++i) {
      heap.inc_ref(cells[i]);
      st[first + fd.free_slots[i]] = Value::ref(cells[i]);
    }
    return InPlace::Entered;
  }
  const Signature& sig = fd.signature;
  const std::size_t n_pos = c.n_pos, n_kwonly = c.n_kwonly, required = c.required;
  // The defaults array holds the positional defaults first and the keyword-only ones after them,
  // so this count is also where the latter start.
  const std::size_t pos_defaults = n_pos - required;
  // Where each keyword goes; any surprise (an unknown or positional-only
  // name, a second value) is left to the general path and its messages.
  std::uint64_t filled = p == 0 ? 0 : (~std::uint64_t{0} >> (64 - p));
  // Targets are only noted here and the values moved later, because a later keyword may still send
  // the call to the general path with the stack untouched.
  std::uint8_t slot_of[64];
  for (std::size_t i = 0; i < k; ++i) {
    // Each name is two bytes, low byte first: 0x34, 0x12 gives id 0x1234.
    const StringId name =
        canonical_string_id(static_cast<StringId>(kw_names[2 * i] | (kw_names[2 * i + 1] << 8)));
    std::size_t slot = SIZE_MAX;
    // sig.positional lists only the parameters that follow the positional-only ones, hence the
    // shifted index. Starting at n_posonly keeps a positional-only parameter from being matched by
    // name.
    for (std::size_t j = c.n_posonly; j < n_pos; ++j)
      if (canonical_string_id((*sig.positional)[j - c.n_posonly]) == name) {
        slot = j;
        break;
      }
    // Keyword-only parameters occupy the slots right after the positional ones.
    if (slot == SIZE_MAX)
      for (std::size_t j = 0; j < n_kwonly; ++j)
        if (canonical_string_id((*sig.keyword_only)[j]) == name) {
          slot = n_pos + j;
          break;
        }
    if (slot == SIZE_MAX || ((filled >> slot) & 1)) return InPlace::NotHandled;
    // Bit j stands for slot j. Two positionals start the map at 0b11, and a keyword for slot 3
    // makes it 0b1011; a second value for slot 3 would then be caught by the test above.
    filled |= std::uint64_t{1} << slot;
    slot_of[i] = static_cast<std::uint8_t>(slot);
  }
  // Each slot still empty must have a default. This is settled before the stack is touched, for
  // the same reason as the keyword targets.
  for (std::size_t j = p; j < n_pos; ++j) {
    if ((filled >> j) & 1) continue;
    if (j < required || j - required >= ndefaults) return InPlace::NotHandled;
  }
  for (std::size_t j = 0; j < n_kwonly; ++j) {
    if ((filled >> (n_pos + j)) & 1) continue;
    const KeywordOnlyDefault& kd = (*sig.keyword_only_defaults)[j];
    // With n_pos 3 and required 2 there is one positional default, so a keyword-only default of
    // index 0 is defaults[1] and needs ndefaults to be at least 2.
    if (!kd.has_default || pos_defaults + kd.index >= ndefaults) return InPlace::NotHandled;
  }
  // Keyword values leave the stack before the frame is made, so the limit
  // is asked first; without them the frame step's own refusal leaves only
  // the arguments and undefined slots, which the caller's cut releases.
  if (k > 0 && (vm.recursion_depth() >= vm.heap.recursion_limit() || vm.ValueContext::stack.exhausted()))
    return InPlace::Refused;

  // Moved one value at a time (the empty asm keeps the compiler from making
  // it a block copy, which costs more to start than one or two values).
  ValueWords kw_values[64];
  // The values go through a buffer because sources and targets overlap. For f(a, b, c) called as
  // f(1, c=3, b=2) they lie at first+1 and first+2 but belong in slots 2 and 1, so storing the
  // first directly would overwrite the second.
  for (std::size_t i = 0; i < k; ++i) {
    kw_values[i] = words_of(st[first + p + i]);
    asm("" : "+r"(i));
  }
  // Cuts the keyword values off without releasing them; kw_values owns them until they are stored
  // into their slots.
  st.set_size(first + p);
  // The depth was checked above: this enters. The slots past the
  // positionals are filled below, under the new frame.
  if (enter_frame_in_place(vm, fid, first, p, call_ip, callee_below) == InPlace::Refused) [[unlikely]]
    return InPlace::Refused;
  for (std::size_t i = 0; i < k; ++i) store_words(&st[first + slot_of[i]], kw_values[i]);
  // The bit map, not the slot's content, tells which parameters the call left out.
  for (std::size_t j = p; j < n_pos; ++j)
    if (!((filled >> j) & 1)) st[first + j] = heap.clone_value(defaults[j - required]);
  for (std::size_t j = 0; j < n_kwonly; ++j)
    if (!((filled >> (n_pos + j)) & 1))
      st[first + n_pos + j] = heap.clone_value(defaults[pos_defaults + (*sig.keyword_only_defaults)[j].index]);
  for (std::size_t i = 0; i < fd.free_slots.size() && i < ncells; ++i) {
    heap.inc_ref(cells[i]);
    st[first + fd.free_slots[i]] = Value::ref(cells[i]);
  }
  return InPlace::Entered;
}

}  // namespace

// For callers that already hold the function's parts. The defaults and cells are only borrowed:
// what the frame keeps is cloned or gets its own reference.
InPlace enter_in_place(VM& vm, FunctionId fid, std::size_t first, std::size_t p, const std::uint8_t* kw_names,
                       std::size_t k, const Value* defaults, std::size_t ndefaults, const HeapId* cells,
                       std::size_t ncells, std::uint64_t call_ip, bool callee_below) {
  return bind_in_place(vm, fid, first, p, kw_names, k, defaults, ndefaults, cells, ncells, call_ip, callee_below);
}

InPlace enter_callee_in_place(VM& vm, const Value& callee, std::size_t first, std::size_t p,
                              const std::uint8_t* kw_names, std::size_t k, std::uint64_t call_ip, bool callee_below) {
  FunctionId fid;
  const Value* defaults = nullptr;
  std::size_t ndefaults = 0;
  const HeapId* cells = nullptr;
  std::size_t ncells = 0;
  // Reduces the callee to a function id with borrowed defaults and cells; a plain function has
  // neither. The pointers lead into the callee's heap object, which must stay alive until the
  // binding is done.
  if (callee.tag == ValueTag::DefFunction) {
    fid = callee.function_id();
  } else {
    if (!callee.is_ref()) return InPlace::NotHandled;
    HeapData& d = vm.heap.get(callee.heap_id());
    switch (heap_kind(d)) {
      case HeapKind::FunctionDefaults: {
        const FunctionDefaultsData& f = heap_get<HeapKind::FunctionDefaults>(d);
        fid = f.function;
        defaults = f.defaults.data();
        ndefaults = f.defaults.size();
        break;
      }
      case HeapKind::Closure: {
        const ClosureData& f = heap_get<HeapKind::Closure>(d);
        fid = f.function;
        defaults = f.defaults.data();
        ndefaults = f.defaults.size();
        cells = f.cells.data();
        ncells = f.cells.size();
        break;
      }
      // Bound methods, classes and the remaining kinds are left to call_callable.
      default: return InPlace::NotHandled;
    }
  }
  return bind_in_place(vm, fid, first, p, kw_names, k, defaults, ndefaults, cells, ncells, call_ip, callee_below);
}

// ---- dispatch by callee ------------------------------------------------------------

CallOutcome call_callable(VM& vm, const Value& callee, CallArgs& args) {
  // The outcome may be a finished value, a pushed frame still to be run, or a call the host must
  // perform, so callers have to look at its kind before using a value.
  switch (callee.tag) {
    case ValueTag::Builtin:
      switch (callee.builtins_kind()) {
        case BuiltinsKind::Function:
          return call_builtin_function(vm, static_cast<BuiltinFunction>(callee.builtin_function_number()), args);
        case BuiltinsKind::ExcType: return construct_exception(vm, callee.builtin_exc_type(), args);
        case BuiltinsKind::Type: {
          Type t = callee.builtin_type_value();
          if (t.is(TypeKind::Exception)) return construct_exception(vm, t.exc_type(), args);
          // A type value can also name a user class, which is then called exactly as a reference
          // to the class object would be.
          if (t.is(TypeKind::Instance)) return call_type(vm, t.class_id(), args);
          Value v = OBRIX_TRY(call_builtin_type(vm, t, args));
          return CallResult::of(v);
        }
      }
      break;
    case ValueTag::ModuleFunction:
      return call_module_function(vm, callee.module_number(), callee.module_function_number(), args);
    case ValueTag::DefFunction: return call_function(vm, callee.function_id(), nullptr, 0, nullptr, 0, args);
    case ValueTag::Ref: return call_type(vm, callee.heap_id(), args);
    default: break;
  }
  return unexpected(
      exc_error(ExcType::TypeError, fmt::format("'{}' object is not callable", vm.type_name_of(callee))));
}

namespace {

// Declared ahead because the calls go round in a circle: instantiate_class runs `__init__` through
// call_callable, which can lead back to call_type.
CallOutcome instantiate_class(VM& vm, HeapId cls, CallArgs& args);
CallOutcome construct_namedtuple(VM& vm, HeapId cls, CallArgs& args);

}  // namespace

CallOutcome call_type(VM& vm, HeapId id, CallArgs& args) {
  Heap& heap = vm.heap;
  HeapData& d = heap.get(id);
  switch (heap_kind(d)) {
    case HeapKind::Closure: {
      // Copies: the callee may replace the closure object meanwhile.
      const ClosureData& c = heap_get<HeapKind::Closure>(d);
      std::vector<HeapId> cells = c.cells;
      std::vector<Value> defaults = c.defaults;
      FunctionId fid = c.function;
      // The copied vectors hold no references of their own. This one on the closure keeps its
      // cells and defaults alive until call_function has bound them.
      ValueGuard keep(heap, heap.clone_value(Value::ref(id)));
      return call_function(vm, fid, cells.data(), cells.size(), defaults.data(), defaults.size(), args);
    }
    case HeapKind::FunctionDefaults: {
      const FunctionDefaultsData& c = heap_get<HeapKind::FunctionDefaults>(d);
      std::vector<Value> defaults = c.defaults;
      FunctionId fid = c.function;
      ValueGuard keep(heap, heap.clone_value(Value::ref(id)));
      return call_function(vm, fid, nullptr, 0, defaults.data(), defaults.size(), args);
    }
    case HeapKind::BoundMethod: {
      const BoundMethodData& b = heap_get<HeapKind::BoundMethod>(d);
      // The arguments take ownership of what is prepended, so the receiver needs its own
      // reference. The function is guarded too, in case the bound method goes away during the
      // call.
      Value recv = heap.clone_value(b.receiver);
      ValueGuard fn(heap, heap.clone_value(b.function));
      args.prepend(recv);
      return call_callable(vm, fn.get(), args);
    }
    case HeapKind::ExternalFunction: {
      const auto& name = *heap_get<HeapKind::ExternalFunction>(d).name;
      std::uint16_t s = static_string_from_str(name);
      // A name of one character is passed as text even if it has a static id. Nothing runs here:
      // the name and the arguments are moved into a request for the host, and `args` is left moved
      // from.
      KwName kn = s != kNoStaticString && name.size() > 1 ? KwName::interned(canonical_string_id(s))
                                                           : KwName::text(name);
      return CallResult::external_call(std::move(kn), std::move(args));
    }
    case HeapKind::NamedTupleClass: return construct_namedtuple(vm, id, args);
    case HeapKind::Class: return instantiate_class(vm, id, args);
    default: break;
  }
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("'{}' object is not callable", vm.type_name_of(Value::ref(id)))));
}

// Calls something found on the instance's class. Only user functions get the instance as first
// argument; a class or built-in function stored as an attribute is called with the arguments as
// given.
CallOutcome call_bound_to_instance(VM& vm, const Value& attr, HeapId instance, CallArgs& args) {
  if (is_user_function(vm, attr)) {
    vm.heap.inc_ref(instance);
    args.prepend(Value::ref(instance));
  }
  return call_callable(vm, attr, args);
}

namespace {

CallOutcome dataclass_init(VM& vm, HeapId cls, Value instance, const Value& fields, CallArgs& args);

// Makes the instance first, then picks one of three ways to fill it: the class's `__init__`, else
// its dataclass fields, else nothing, in which case arguments are an error. An `__init__` that is
// a regular user function runs in a frame of the caller's loop, without nesting a second one.
CallOutcome instantiate_class(VM& vm, HeapId cls, CallArgs& args) {
  Heap& heap = vm.heap;
  InstanceData inst;
  inst.class_id = cls;
  // The instance holds its class alive through this reference.
  heap.inc_ref(cls);
  Value instance = heap.allocate_value(make_heap_data<HeapKind::Instance>(std::move(inst)));
  auto init = class_init(vm, cls);
  if (init) {
    // class_init returned a borrowed copy. The clone keeps the function alive even if `__init__`
    // rebinds the name on its class.
    ValueGuard ig(heap, heap.clone_value(*init));
    const Value& fn = ig.get();
    bool sync_user = false;
    if (is_user_function(vm, fn)) {
      FunctionId fid = fn.tag == ValueTag::DefFunction ? fn.function_id()
                       : heap.kind(fn.heap_id()) == HeapKind::Closure
                           ? heap_get<HeapKind::Closure>(heap.get(fn.heap_id())).function
                           : heap_get<HeapKind::FunctionDefaults>(heap.get(fn.heap_id())).function;
      // An async function would only give back a coroutine, so it must not be treated as a frame.
      // An id out of range counts as not regular either, and call_function reports it.
      sync_user = fid < vm.program.functions.size() && !vm.program.functions[fid].is_async;
      // Two references are needed from here on: one for `self` among the arguments and one for the
      // instance as the result of the construction.
      heap.inc_ref(instance.heap_id());
      args.prepend(instance);
    }
    if (sync_user) {
      // Pushed before the call, so the instance lies just below the new frame's base and outlives
      // the frame.
      vm.stack.push(instance);
      auto r = call_callable(vm, fn, args);
      if (!r.ok()) return r;
      if (r->kind == CallResult::Kind::FramePushed) {
        // Marks the frame just pushed as one with a waiting instance underneath; the unwinding in
        // call_function_sync relies on the mark to drop that instance.
        vm.frames.back().init_frame = true;
        return r;
      }
      r->drop(heap);
      heap.drop_value(vm.stack.pop());
      return unexpected(exc_error(ExcType::TypeError, "__init__() must be a regular function"));
    }
    // Whatever is not a regular user function is run to its end here, so that its result can be
    // checked for None.
    auto r = call_function_sync(vm, "__init__", fn, args);
    if (!r.ok()) {
      heap.drop_value(instance);
      return unexpected(std::move(r).error());
    }
    if (r->tag == ValueTag::None) return CallResult::of(instance);
    // The type name is read before the drop, which may free the value.
    std::string tn = vm.type_name_of(*r);
    heap.drop_value(*r);
    heap.drop_value(instance);
    return unexpected(exc_error(ExcType::TypeError, fmt::format("__init__() should return None, not '{}'", tn)));
  }
  auto fields = class_lookup(vm, cls, sid(StaticStrings::DataclassFields));
  // The entry is borrowed from the class namespace; dataclass_init reads the field dict through
  // it.
  if (fields && fields->is_ref()) return dataclass_init(vm, cls, instance, *fields, args);
  if (!args.empty()) {
    heap.drop_value(instance);
    return unexpected(
        exc_error(ExcType::TypeError, fmt::format("{}() takes no arguments", class_name(cls, heap, vm.interner))));
  }
  return CallResult::of(instance);
}

// Takes over `instance`: the guard drops it on every way out except the final release. Values are
// gathered in one slot per field and stored as attributes only once the whole call is known to be
// valid.
CallOutcome dataclass_init(VM& vm, HeapId cls, Value instance, const Value& fields, CallArgs& args) {
  Heap& heap = vm.heap;
  ValueGuard ig(heap, instance);
  const std::string fname = class_name(cls, heap, vm.interner) + ".__init__";
  struct Field {
    StringId name;
    // Borrowed from the field object, and cloned when it is used.
    Value def;
    bool has_default;
  };
  std::vector<Field> fs;
  {
    const Dict& fd = heap_get<HeapKind::Dict>(heap.get(fields.heap_id()));
    for (const auto& e : fd.live()) {
      Field f{0, Value::undefined(), false};
      // An entry is either a field object with its own name and perhaps a default, or any other
      // value, in which case the key gives the name and the field is required.
      if (e.value.is_ref() && heap.kind(e.value.heap_id()) == HeapKind::DataclassField) {
        const auto& df = heap_get<HeapKind::DataclassField>(heap.get(e.value.heap_id()));
        f.name = df.name;
        if (df.default_value.tag != ValueTag::Undefined) {
          f.def = df.default_value;
          f.has_default = true;
        }
      } else if (e.key.tag == ValueTag::InternString) {
        f.name = e.key.string_id();
      }
      fs.push_back(f);
    }
  }
  const std::size_t n = fs.size();
  std::vector<Value> slots(n, Value::undefined());
  auto release = [&]() { heap.drop_values(slots); };
  const std::size_t p = args.pos_count();
  // Surplus positionals stay in `args`. They are reported only after the keywords were looked at,
  // so an unknown keyword is the error raised when a call has both faults.
  for (std::size_t i = 0; i < p && i < n; ++i) slots[i] = args.take_pos(i);
  for (KwArg& k : args.kw()) {
    std::string_view kn = kw_name_text(k.name, heap, vm.interner);
    // n stands for "no such field". Names are compared as text because a keyword may come without
    // an interned id.
    std::size_t at = n;
    for (std::size_t i = 0; i < n; ++i)
      if (vm.str(fs[i].name) == kn) at = i;
    if (at == n) {
      release();
      return unexpected(unexpected_kwarg_error(fname, kn));
    }
    if (slots[at].tag != ValueTag::Undefined) {
      release();
      return unexpected(multiple_values_error(fname, kn));
    }
    // The slot owns the value now; blanking the argument keeps it from being released twice.
    slots[at] = k.value;
    k.value = Value::undefined();
  }
  if (p > n) {
    release();
    std::size_t required = 0;
    for (const Field& f : fs)
      if (!f.has_default) ++required;
    // The counts include `self`. With two fields, one of them with a default, and three values
    // given, the error gets 2 required, 3 accepted and 4 given.
    return unexpected(too_many_positional_error(fname, 1 + required, n + 1, p + 1, 0));
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < n; ++i) {
    if (slots[i].tag != ValueTag::Undefined) continue;
    if (fs[i].has_default) slots[i] = heap.clone_value(fs[i].def);
    else missing.emplace_back(vm.str(fs[i].name));
  }
  if (!missing.empty()) {
    release();
    return unexpected(missing_positional_error(fname, missing));
  }
  // The fields' storage is the instance's: checked before it is made and
  // charged once the fields are stored.
  try {
    auto& attrs = heap_get<HeapKind::Instance>(heap.get(instance.heap_id()))->attrs;
    if (attrs.capacity() < n) {
      // Asks for twice the size of the fields' values, so three fields are checked as six values.
      // A refusal comes before any storage is made.
      if (auto e = heap.check_growth(n * sizeof(Value) * 2)) {
        release();
        return unexpected(e->into_exec_error());
      }
      attrs.reserve(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
      // The slot is emptied before the setter receives the value, so that a failure here releases
      // only the slots not yet stored.
      Value v = std::exchange(slots[i], Value::undefined());
      auto r = py_setattr_id(vm, ig.get(), fs[i].name, v);
      if (!r.ok()) {
        release();
        return unexpected(std::move(r).error());
      }
    }
  } catch (...) {
    // The slots are plain values that release nothing themselves, so a thrown error has to drop
    // them on its way; the guard takes care of the instance.
    release();
    throw;
  }
  heap.recharge(instance.heap_id());
  return CallResult::of(ig.release());
}

// The instance of `cls` taking over the n `slots`, sharing the class's names.
Value new_namedtuple_instance(Heap& heap, HeapId cls, const NamedTupleClassData& c, const Value* slots,
                              std::size_t n) {
  // The slots belong to this function from the moment it is called, so even the failing path has
  // to drop them before it throws.
  if (!c.shape || c.shape.get()->class_id != cls) {
    for (std::size_t i = 0; i < n; ++i) heap.drop_value(slots[i]);
    throw InternalError("namedtuple class without its own shape");
  }
  NamedTupleData nt(NamedTupleShapeRef(c.shape.get()), slots, n);
  // Each instance holds one reference to its class.
  heap.inc_ref(cls);
  return heap.allocate_value(make_heap_data<HeapKind::NamedTuple>(std::move(nt)));
}

// Beyond the direct case this fills one slot per field from positionals, keywords and then
// defaults, and an empty slot left at the end is a missing argument.
CallOutcome construct_namedtuple(VM& vm, HeapId cls, CallArgs& args) {
  Heap& heap = vm.heap;
  const auto& c = *heap_get<HeapKind::NamedTupleClass>(heap.get(cls));
  // Every field given by position, the commonest call: no name is read.
  if (!args.has_kw() && args.pos_count() == c.field_names.size()) {
    const std::size_t n = args.pos_count();
    Value few[8];
    std::vector<Value> many;
    Value* slots = few;
    // Up to 8 fields use the local array and need no allocation; a ninth switches to the vector.
    if (n > std::size(few)) {
      many.resize(n);
      slots = many.data();
    }
    for (std::size_t i = 0; i < n; ++i) slots[i] = args.take_pos(i);
    return CallResult::of(new_namedtuple_instance(heap, cls, c, slots, n));
  }
  auto text_of = [&](const NameText& t) -> std::string {
    return t.is_owned ? t.owned : std::string(vm.str(t.id));
  };
  const std::string type_name = text_of(c.type_name);
  const std::string fname = type_name + ".__new__";
  std::vector<std::string> names;
  for (const auto& f : c.field_names) names.push_back(text_of(f));
  std::vector<Value> defaults;
  for (const Value& v : c.defaults) defaults.push_back(v);
  const std::size_t n = names.size(), k = defaults.size(), p = args.pos_count();
  // Checked before anything is taken, so `args` still owns every value and no cleanup is needed.
  // The counts include the class argument, which is why one is added to each.
  if (p > n) return unexpected(too_many_positional_error(fname, n + 1, n + 1, p + 1, 0));
  std::vector<Value> slots(n, Value::undefined());
  for (std::size_t i = 0; i < p; ++i) slots[i] = args.take_pos(i);
  // Only the first keyword error is kept. The loop goes on, and a rejected value stays in `args`.
  std::optional<ExecError> err;
  for (KwArg& kw : args.kw()) {
    std::string_view kn = kw_name_text(kw.name, heap, vm.interner);
    auto it = std::find(names.begin(), names.end(), kn);
    if (it == names.end()) {
      if (!err) err = unexpected_kwarg_error(fname, kn);
      continue;
    }
    std::size_t at = static_cast<std::size_t>(it - names.begin());
    if (slots[at].tag != ValueTag::Undefined) {
      if (!err) err = multiple_values_error(fname, kn);
      continue;
    }
    slots[at] = kw.value;
    kw.value = Value::undefined();
  }
  if (err) {
    heap.drop_values(slots);
    return unexpected(std::move(*err));
  }
  // Defaults belong to the last k fields: with n 5 and k 2, defaults 0 and 1 go to fields 3 and 4.
  // A slot already filled keeps its value.
  for (std::size_t i = 0; i < k; ++i) {
    std::size_t at = n - k + i;
    if (slots[at].tag == ValueTag::Undefined) slots[at] = heap.clone_value(defaults[i]);
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < n; ++i)
    if (slots[i].tag == ValueTag::Undefined) missing.push_back(names[i]);
  if (!missing.empty()) {
    heap.drop_values(slots);
    return unexpected(missing_positional_error(fname, missing));
  }
  return CallResult::of(new_namedtuple_instance(heap, cls, c, slots.data(), slots.size()));
}

}  // namespace

// ---- calls from native code -------------------------------------------------------------

namespace {

// Words the error for an outcome that native code cannot wait for, such as "__init__: external
// function 'fetch' is not yet supported in this context". `host` may be null, which leaves the
// name empty.
ExecError unsupported_error(VM& vm, std::string_view context, CallResult::Kind kind, const CallResult::HostCall* host) {
  switch (kind) {
    case CallResult::Kind::ExternalCall:
      return exc_error(ExcType::NotImplementedError,
                       fmt::format("{}: external function '{}' is not yet supported in this context", context,
                                   host ? host->name.as_str(vm.interner) : ""));
    case CallResult::Kind::OsCall:
    case CallResult::Kind::OsCallWithPending:
      return exc_error(ExcType::NotImplementedError,
                       fmt::format("{}: OS function '{}' is not yet supported in this context", context,
                                   host && host->os_call ? host->os_call->name() : ""));
    case CallResult::Kind::MethodCall:
      return exc_error(ExcType::NotImplementedError,
                       fmt::format("{}: method call '{}' is not yet supported in this context", context,
                                   host ? host->name.as_str(vm.interner) : ""));
    default:
      return exc_error(ExcType::NotImplementedError,
                       fmt::format("{}: awaiting a value is not yet supported in this context", context));
  }
}

// A user function given positional values only gets its frame as the run
// loop's calls do, bound on the value stack without a namespace vector.
// False, with nothing done, when the general path must decide (binding
// errors, the recursion limit, any other callee).
bool push_in_place(VM& vm, const Value& callee, CallArgs& args) {
  if (args.has_kw() || vm.frames.empty()) return false;
  if (callee.tag != ValueTag::DefFunction && !callee.is_ref()) return false;
  const std::size_t p = args.pos_count();
  ValueStack& st = vm.stack;
  const std::size_t first = st.size();
  st.reserve_more(p);
  // The stack borrows the values until the frame takes them over.
  const Value* src = args.pos();
  for (std::size_t i = 0; i < p; ++i) st.push(src[i]);
  if (enter_callee_in_place(vm, callee, first, p, nullptr, 0, vm.current_ip, false) == InPlace::Entered) {
    // Only after the frame has been entered are the values marked as taken; before that, `args`
    // and the stack both show them and `args` is the owner.
    for (std::size_t i = 0; i < p; ++i) (void)args.take_pos(i);
    return true;
  }
  // Cuts the stack back without releasing anything, as `args` still owns the values and will be
  // used for the general path.
  st.set_size(first);
  return false;
}

}  // namespace

// Runs a callee to its end on behalf of native code. A callee that needs a frame is executed by a
// nested run loop, so anything that would have to pause for the host becomes an error. The
// returned value belongs to the caller.
Result<Value, ExecError> call_function_sync(VM& vm, std::string_view context, const Value& callee, CallArgs& args) {
  // Each level of nesting uses the native stack as well, so it has its own budget; running out is
  // reported as a recursion error. The Restore object gives the unit back on every way out.
  if (vm.native_call_budget == 0)
    return unexpected(ResourceError(RecursionLimitFailure{12, 12}).into_exec_error());
  --vm.native_call_budget;
  struct Restore {
    VM& vm;
    ~Restore() { ++vm.native_call_budget; }
  } restore{vm};
  if (!push_in_place(vm, callee, args)) {
    auto r = call_callable(vm, callee, args);
    if (!r.ok()) return unexpected(std::move(r).error());
    switch (r->kind) {
      case CallResult::Kind::Value: return r->value;
      case CallResult::Kind::FramePushed: break;
      default: {
        // The message reads the host record, so it is built before the outcome is dropped.
        ExecError e = unsupported_error(vm, context, r->kind, r->host.get());
        r->drop(vm.heap);
        return unexpected(std::move(e));
      }
    }
  }
  // Counts the callee's own frame, so the callee is frame d and its caller d - 1.
  const std::size_t d = vm.frames.size();
  if (d == 0) return unexpected(ExecError::internal("no active frame"));
  vm.frames.back().return_to_native = true;
  // Native calls can nest, so the outer context is put back after the run.
  const std::string_view outer_context = vm.native_context;
  vm.native_context = context.empty() ? std::string_view("native call") : context;
  VmExit exit = run_vm(vm);
  vm.native_context = outer_context;
  // Frames the nested run left behind (a limit hit at the loop top, an
  // unsupported exit) are discarded, down to the caller's.
  auto unwind = [&]() {
    // The callee's frame goes too. With d 3 and five frames left, frames 5, 4 and 3 are popped and
    // two remain. If the callee is already gone, nothing happens.
    while (vm.frames.size() >= d) {
      const bool init = vm.frames.back().init_frame;
      vm.pop_frame();
      // An instance waiting below the callee's own frame is on top of the stack once that frame is
      // popped, and no one else will take it. For frames further in, the instance lies within the
      // stack of a frame that is popped later.
      if (init && vm.frames.size() < d) vm.heap.drop_value(vm.stack.pop());
    }
  };
  switch (exit.kind) {
    case VmExit::Kind::Return: return exit.value;
    case VmExit::Kind::Error:
      unwind();
      return unexpected(std::move(*exit.error));
    case VmExit::Kind::NameLookup:
      unwind();
      // The host cannot be asked for the name from here, so it counts as undefined.
      return unexpected(name_error(vm.str(exit.lookup_name)));
    case VmExit::Kind::ResolveFutures:
      unwind();
      return unexpected(exc_error(ExcType::NotImplementedError,
                                  fmt::format("{}: resolving async futures is not yet supported in this context",
                                              context)));
    default: {
      unwind();
      // Exit kinds are translated so that both ways of needing the host share one wording; any
      // kind not named here is reported as a method call.
      CallResult::Kind k = exit.kind == VmExit::Kind::ExternalCall ? CallResult::Kind::ExternalCall
                           : exit.kind == VmExit::Kind::OsCall     ? CallResult::Kind::OsCall
                                                                   : CallResult::Kind::MethodCall;
      ExecError e = unsupported_error(vm, context, k, exit.host.get());
      // The request will never be carried out, so its arguments are released here.
      if (exit.host && exit.host->args) exit.host->args->clear();
      return unexpected(std::move(e));
    }
  }
}

}  // namespace obrix
