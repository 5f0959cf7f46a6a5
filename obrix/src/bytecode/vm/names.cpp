// Names the program does not define itself (builtins and the module's
// special names), the errors of unbound names, and how a callable's result
// is acted on.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/compile/prepare.hpp"

namespace obrix {

// Tries the two singletons first and leaves other names to builtin_from_str. An empty result isn't
// an error: both load functions below go on to module_dunder.
std::optional<Value> builtin_by_name(std::string_view name) {
  if (name == "NotImplemented") return Value::not_implemented();
  if (name == "Ellipsis") return Value::ellipsis();
  return builtin_from_str(name);
}

std::optional<Value> module_dunder(VM& vm, std::string_view name) {
  if (name == "__doc__" || name == "__spec__" || name == "__package__") return Value::none();
  if (name == "__name__") return make_str(vm.heap, "__main__");
  if (name == "__debug__") return Value::boolean(true);
  if (name == "__annotations__") return vm.heap.allocate_value(make_heap_data<HeapKind::Dict>(Dict{}));
  return std::nullopt;
}

// Looks in the program's global names first, then in the module code's slot names. With 5 global
// names and 9 slot names, slot 3 reads names[3] and slot 7 reads code_names[7]; slot 9 gives 0,
// which callers take as "no name".
StringId global_slot_name(VM& vm, std::size_t slot) {
  const auto& names = vm.program.global_names.names();
  if (slot < names.size()) return names[slot];
  const auto& code_names = vm.program.module_code->slot_names;
  return slot < code_names.size() ? code_names[slot] : 0;
}

// Resolves the name in order: cached builtin, builtin by name, module special name. If all of
// these fail, it leaves the VM with a NameLookup exit instead of raising NameError itself; only a
// slot without a name raises here.
Flow load_unbound_global(VM& vm, std::size_t slot, std::uint64_t next_ip, VmExit& exit) {
  // An Undefined tag marks a cache entry not filled yet. Slots past the end of the cache are still
  // resolved, just by name each time.
  if (slot < vm.builtin_cache.size() && vm.builtin_cache[slot].tag != ValueTag::Undefined) {
    vm.stack.push(vm.builtin_cache[slot]);
    return Flow::Next;
  }
  const StringId gname = global_slot_name(vm, slot);
  if (gname == 0) return raise_error(vm, name_error(fmt::format("<global {}>", slot)), exit);
  std::string_view name = vm.str(gname);
  if (auto b = builtin_by_name(name)) {
    if (slot < vm.builtin_cache.size()) vm.builtin_cache[slot] = *b;
    vm.stack.push(*b);
    return Flow::Next;
  }
  // Unlike builtins, these values are not cached, so module_dunder runs again on each such load.
  if (auto d = module_dunder(vm, name)) {
    vm.stack.push(*d);
    return Flow::Next;
  }
  // The frame must hold the resume position before control leaves through Flow::Exit.
  vm.frames.back().ip = next_ip;
  // Resetting first keeps fields of an earlier exit from mixing with this one.
  exit = VmExit{};
  exit.kind = VmExit::Kind::NameLookup;
  exit.lookup_name = gname;
  exit.lookup_slot = static_cast<std::uint16_t>(slot);
  return Flow::Exit;
}

// Same lookup order as load_unbound_global, but the name comes from name_id, and it neither raises
// nor exits: one value is pushed on every path.
void load_unbound_global_callable(VM& vm, std::size_t slot, StringId name_id) {
  if (slot < vm.builtin_cache.size() && vm.builtin_cache[slot].tag != ValueTag::Undefined) {
    vm.stack.push(vm.builtin_cache[slot]);
    return;
  }
  std::string_view name = vm.str(name_id);
  if (auto b = builtin_by_name(name)) {
    if (slot < vm.builtin_cache.size()) vm.builtin_cache[slot] = *b;
    vm.stack.push(*b);
    return;
  }
  if (auto d = module_dunder(vm, name)) {
    vm.stack.push(*d);
    return;
  }
  // The unresolved name itself is pushed as an interned string, standing in for the callable.
  vm.stack.push(vm.heap.intern_str_entry(name));
}

ExecError unbound_cell_error(VM& vm, std::size_t slot) {
  const Code* code = vm.frames.back().code;
  StringId nm = slot < code->slot_names.size() ? code->slot_names[slot] : 0;
  bool free_var = false;
  // A frame without a function id has no free slots to search, so it gets the unbound local error.
  if (const auto fid = vm.frames.back().function_id) {
    for (auto s : vm.program.functions[*fid].free_slots)
      if (s == slot) free_var = true;
  }
  if (free_var)
    return exc_error(ExcType::NameError,
                     fmt::format("cannot access free variable '{}' where it is not associated with a value in "
                                 "enclosing scope",
                                 nm != 0 ? std::string(vm.str(nm)) : std::string("<free var>")));
  return unbound_local_error(nm != 0 ? std::string(vm.str(nm)) : fmt::format("<local {}>", slot));
}

// The name is read only from an interned string constant; another tag yields "<unknown>" in the
// message.
ExecError module_not_found(VM& vm, const Value& name_const) {
  std::string name =
      name_const.tag == ValueTag::InternString ? std::string(vm.str(name_const.string_id())) : "<unknown>";
  ExceptionRaise r(SimpleException(ExcType::ModuleNotFoundError, fmt::format("No module named '{}'", name)), true);
  return ExecError::exc(std::move(r));
}

ExecError cannot_import_name(VM& vm, StringId name, const Value& mod) {
  std::string mname = "<unknown>";
  // The kind is checked before the typed heap access, so a value that isn't a module keeps
  // "<unknown>".
  if (mod.is_ref() && vm.heap.kind(mod.heap_id()) == HeapKind::Module)
    mname = std::string(vm.str(heap_get<HeapKind::Module>(vm.heap.get(mod.heap_id()))->name));
  ExceptionRaise r(SimpleException(ExcType::ImportError, fmt::format("cannot import name '{}' from '{}' (unknown location)",
                                                                     vm.str(name), mname)),
                   true);
  return ExecError::exc(std::move(r));
}

// Turns a call's outcome into the next step of the dispatch loop. It consumes r, and the error is
// handled first because *r holds a result only when ok() is true.
Flow apply_call_result(VM& vm, CallOutcome&& r, VmExit& exit) {
  if (!r.ok()) return raise_error(vm, std::move(r).error(), exit);
  CallResult& cr = *r;
  switch (cr.kind) {
    case CallResult::Kind::Value: vm.stack.push(cr.value); return Flow::Next;
    // Nothing is pushed yet, since the callee's frame still has to run.
    case CallResult::Kind::FramePushed: return Flow::Reload;
    case CallResult::Kind::AwaitValue:
      // asyncio.run inside a call from native code: the nested run of the
      // loop cannot drive tasks.
      if (!vm.native_context.empty()) {
        // The value never reaches the stack on this path, so its reference is released here.
        vm.heap.drop_value(cr.value);
        return raise_error(vm,
                           exc_error(ExcType::NotImplementedError,
                                     fmt::format("{}: awaiting a value is not yet supported in this context",
                                                 vm.native_context)),
                           exit);
      }
      // await_value isn't passed the value, so it has to be on the stack before the call.
      vm.stack.push(cr.value);
      return await_value(vm, exit);
    case CallResult::Kind::ExternalCall:
    case CallResult::Kind::MethodCall:
    case CallResult::Kind::OsCall:
    case CallResult::Kind::OsCallWithPending: {
      exit = VmExit{};
      exit.kind = cr.kind == CallResult::Kind::ExternalCall ? VmExit::Kind::ExternalCall
                  : cr.kind == CallResult::Kind::MethodCall ? VmExit::Kind::MethodCall
                                                            : VmExit::Kind::OsCall;
      if (cr.kind == CallResult::Kind::OsCallWithPending) {
        // Both pending fields must be copied before cr.host is moved into exit below.
        vm.pending_os_result = cr.host->pending;
        vm.pending_os_file = cr.host->pending_file;
      }
      exit.host = std::move(cr.host);
      // Post-increment: with the counter at 7, this exit gets id 7 and the next one 8.
      exit.call_id = vm.next_call_id++;
      return Flow::Exit;
    }
  }
  return Flow::Next;
}

}  // namespace obrix
