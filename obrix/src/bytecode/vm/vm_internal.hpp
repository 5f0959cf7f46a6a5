#pragma once
// Routines shared by the files of the virtual machine; not for use outside.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrix/src/bytecode/op.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/dict/dict_storage.hpp"
#include "obrix/src/values/instance_attrs.hpp"
#include "obrix/src/types/operators.hpp"

namespace obrix {

// What the loop does after an opcode's routine returned.
enum class Flow : std::uint8_t { Next, Reload, Exit };

// Applies a callable's result: a value is pushed (Next), a pushed frame is
// entered (Reload), a host request becomes `exit` (Exit), an error is raised
// (Reload when a handler runs, Exit otherwise), an awaitable is awaited.
Flow apply_call_result(VM& vm, CallOutcome&& r, VmExit& exit);
// Raises an error at the current instruction: Reload when a handler runs,
// Exit (with `exit` set) when the run fails.
Flow raise_error(VM& vm, ExecError err, VmExit& exit, std::optional<Value> exc_value = std::nullopt);

// ---- the loop's shared steps ----------------------------------------------
// `==` with the reflected test and identity as the last resort.
Result<Value, ExecError> equality_chain(VM& vm, const Value& l, const Value& r);
// The truth of a value (borrowed) into `out`.
Result<Value, ExecError> truthy(VM& vm, const Value& v, bool& out);

// ---- the loop's cold instructions (operands on the stack) -------------------
// `raise v` and `raise v from cause`.
Flow raise_op(VM& vm, bool with_cause, VmExit& exit);
// A bare `raise` of the exception being handled.
Flow reraise_op(VM& vm, VmExit& exit);
// `Assert` (Next when it holds) and `AssertFailed`.
Flow assert_op(VM& vm, std::uint8_t flags, VmExit& exit);
Flow assert_failed_op(VM& vm, std::uint8_t flags, VmExit& exit);
// A call with `*args` (a tuple) and, when `flags & 1`, `**kwargs` (a dict).
CallOutcome call_extended_op(VM& vm, bool attr, StringId name, std::uint8_t flags);
// `Class(args)` where `__init__` is a plain user function taking exactly
// the arguments: the new instance stays where the class was (the call's
// result once the initialiser returns None) and again, as `self`, below
// the arguments, which become the initialiser's namespace. True when
// entered, false when the general call decides (nothing touched), the
// recursion limit's error when the frame is refused. An __init__ with
// defaults (or free variables) is entered too when the arguments and the
// defaults fill its positional parameters.
Result<bool, ExecError> enter_init_in_place(VM& vm, const Value& callee, std::size_t argc, std::uint64_t call_ip);
// A closure over `c` cells with `k` defaults, all popped.
Result<Value, ExecError> make_closure_op(VM& vm, FunctionId fid, std::size_t k, std::size_t c);
// A return the loop does not do inline (`v` owned): leaving the loop,
// a spawned task's end, a coroutine's or an initialiser's frame.
Flow return_op_slow(VM& vm, Value v, VmExit& exit);
// The return of a plain function native code called (a key function, a
// dunder method; not an initialiser's or a coroutine's frame): its frame
// goes as the loop's inline return takes one. False, with nothing done,
// for any other frame.
[[gnu::always_inline]] inline bool pop_native_frame(VM& vm) {
  const CallFrame& f = vm.frames.back();
  if (!f.return_to_native || f.init_frame || f.callee_below || f.coroutine != 0 || vm.stack.size() < f.stack_base ||
      vm.frames.size() < 2)
    return false;
  const std::size_t fb = f.stack_base;
  vm.frames.pop_back();
  if (vm.depth > 0) --vm.depth;
  vm.current_ip = vm.frames.back().ip;
  vm.stack.truncate(fb, vm.heap);
  return true;
}
// The entry check of a run for native code (a key function, a dunder
// method): the clock through the shared tick, so one read per ten such
// runs rather than one each, and the collector when due.
std::optional<ExecError> enter_native_run(VM& vm);
// `**mapping` merged into a call's keyword dict; `name` is the function's
// (65535 when unknown), a method's when `method`.
Result<void, ExecError> merge_kwargs_op(VM& vm, StringId name, bool method);
// `{*it}` into the set `depth` below the iterable.
Result<void, ExecError> set_extend_op(VM& vm, std::size_t depth);
// `op=` on a mutable container: `+=` on a list or a deque, `+=`, `-=`,
// `&=`, `|=` on a Counter. True when done (the right operand popped), false
// when the general operator decides (nothing touched); on an error both
// operands are popped.
Result<bool, ExecError> inplace_container(VM& vm, BinOp op);

// ---- exceptions ----------------------------------------------------------
// The error for `raise value` (value borrowed); a traceback frame for the
// running frame is attached.
ExecError exc_from_value(VM& vm, const Value& v);
// `raise exc from cause`: records the cause on the exception object and the error.
Result<void, ExecError> set_cause(VM& vm, ExecError& err, const Value& exc_obj, const Value& cause);
// A new exception object for an error without one.
Value exception_object_for(VM& vm, const ExecError& err);
// Whether the exception value matches an except clause's type (borrowed).
Result<bool, ExecError> check_exc_match(VM& vm, const Value& exc, const Value& clause);
// The AssertionError of `Assert`/`AssertFailed`.
Result<ExecError, ExecError> assertion_error(VM& vm, std::uint8_t flags, const Value* operands,
                                             const Value* message);
// Names of frames for tracebacks.
std::optional<StringId> frame_name(VM& vm, const CallFrame& f);
CodeRange position_of(const Code& code, std::uint64_t ip);
// An error raised again at an await (a child task's, a stored one) keeps
// its own frames and gains the awaiting frame as their caller.
void attach_awaiting_frame(VM& vm, ExecError& err);
// Calls an exception type value as a constructor.
CallOutcome construct_exception(VM& vm, ExcType t, CallArgs& args);

// ---- names -------------------------------------------------------------
ExecError name_error(std::string_view name);
ExecError unbound_local_error(std::string_view name);
std::optional<Value> builtin_by_name(std::string_view name);
std::optional<Value> module_dunder(VM& vm, std::string_view name);
// The name of a global slot (0 when it has none).
StringId global_slot_name(VM& vm, std::size_t slot);
// A global slot found unbound: the built-in or module special name it
// stands for is pushed (Next), else the host is asked (Exit, resuming at
// `next_ip`).
Flow load_unbound_global(VM& vm, std::size_t slot, std::uint64_t next_ip, VmExit& exit);
// The same for a callee's name: pushes the built-in, else the name as a str.
void load_unbound_global_callable(VM& vm, std::size_t slot, StringId name_id);
// Reading an empty cell of the running frame.
ExecError unbound_cell_error(VM& vm, std::size_t slot);
// `import name` of an unknown module (its name constant); `from m import
// name` of a name the module lacks.
ExecError module_not_found(VM& vm, const Value& name_const);
ExecError cannot_import_name(VM& vm, StringId name, const Value& mod);

// ---- calls ---------------------------------------------------------------
// A call bound in place: the `p` positional values start at stack index
// `first`, followed by `k` keyword values whose name ids (16-bit, as in the
// instruction) are at `kw_names`. Entered: the arguments became the new
// frame's namespace (the callee, when `callee_below`, stays in the slot
// under it). NotHandled: nothing was touched; the general call path decides
// (and reports every binding error). Refused: the recursion limit refuses
// the frame; at most undefined slots were pushed above the arguments, and
// the caller's cut of the stack to the frame base releases it all.
enum class InPlace : std::uint8_t { Entered, NotHandled, Refused };
InPlace enter_in_place(VM& vm, FunctionId fid, std::size_t first, std::size_t p, const std::uint8_t* kw_names,
                       std::size_t k, const Value* defaults, std::size_t ndefaults, const HeapId* cells,
                       std::size_t ncells, std::uint64_t call_ip, bool callee_below);
// The same for any callee value: a user function, with or without defaults
// or closure cells.
InPlace enter_callee_in_place(VM& vm, const Value& callee, std::size_t first, std::size_t p,
                              const std::uint8_t* kw_names, std::size_t k, std::uint64_t call_ip, bool callee_below);
// The frame step of every call bound in place: the first `nargs` namespace
// values of user function `fid` lie from stack index `first` up; the rest
// start undefined and its frame goes on. Refused past the depth limit (the
// caller truncates the stack). Inlined: the run loop's plain calls are hot.
[[gnu::always_inline]] inline InPlace enter_frame_in_place(VM& vm, FunctionId fid, std::size_t first,
                                                           std::size_t nargs, std::uint64_t call_ip,
                                                           bool callee_below) {
  const CallShape& cs = vm.call_shapes[fid];
  ValueStack& st = vm.stack;
  st.reserve_more(cs.namespace_size + cs.stack_size + 1);
  if (nargs < cs.namespace_size) st.push_undefined_reserved(cs.namespace_size - nargs);
  if (!vm.push_function_frame(vm.program.functions[fid], fid, first, call_ip, callee_below)) [[unlikely]]
    return InPlace::Refused;
  return InPlace::Entered;
}
// `for` over an instance whose class's `__next__` is a user function: the
// method's frame entered in place with the instance (the caller's ForIter
// at `call_ip`, which the frame returns to); StopIteration leaving it ends
// the loop (see unwind_to_handler). NotHandled: nothing done.
InPlace enter_next_in_place(VM& vm, const Value& it, std::uint64_t call_ip);
// `next(x)` (x the top of the stack, at index `first`) of such an instance:
// the method entered with x as its namespace, its StopIteration raised on
// from the call site as the builtin's would be. NotHandled: nothing done.
InPlace enter_next_call_in_place(VM& vm, std::size_t first, std::uint64_t call_ip, bool callee_below);
// Calls a value looked up in a user class with the instance first when it
// is a user function.
CallOutcome call_bound_to_instance(VM& vm, const Value& attr, HeapId instance, CallArgs& args);
// Calls a heap callee (closures, bound methods, classes, ...).
CallOutcome call_type(VM& vm, HeapId id, CallArgs& args);
bool is_user_function(VM& vm, const Value& v);

// ---- attributes ------------------------------------------------------------
// A str key value for a name id (interned).
inline Value name_key(StringId id) { return Value::intern_string(id); }
const Value* namespace_lookup_hashed(const Dict& d, StringId name, VM& vm);
// Finds a name in a short namespace whose keys are all interned, by id
// alone: a name has one interned id for its text, so no hashing is needed.
// `definite` says whether the answer (found or not) is final; otherwise the
// caller asks the hashed lookup.
// Scanned up to the most attributes instances are expected to gather: a
// comparison of ids per entry costs less than hashing the name, so a wide
// instance's lookups (a method call's shadowing test among them) stay cheap.
[[gnu::always_inline]] inline Value* namespace_scan(Dict& d, StringId name, bool& definite) {
  constexpr std::size_t kScanLimit = 16;
  definite = false;
  const std::size_t end = d.end_pos();
  if (end > kScanLimit) return nullptr;
  const StringId id = canonical_string_id(name);
  // Only the five one-letter built-in ids stand for one-character names:
  // the names they alias are told apart once, not at every entry.
  const bool aliased = id == 'e' || id == 'I' || id == 'M' || id == 'S' || id == 'A';
  for (std::size_t pos = 0; pos < end; ++pos) {
    DictEntry& e = d.wide_at(pos);
    // A removed entry's hole has no interned key either: the hashed
    // lookup decides then.
    if (e.key.tag != ValueTag::InternString) return nullptr;
    const StringId k = e.key.string_id();
    if (k == id || (aliased && canonical_string_id(k) == id)) [[unlikely]] {
      definite = true;
      return &e.value;
    }
  }
  definite = true;
  return nullptr;
}
// Looks a name up in an attribute or class namespace (borrowed value).
[[gnu::always_inline]] inline const Value* namespace_lookup(const Dict& d, StringId name, VM& vm) {
  bool definite;
  const Value* v = namespace_scan(const_cast<Dict&>(d), name, definite);
  return definite ? v : namespace_lookup_hashed(d, name, vm);
}
// Whether a namespace definitely lacks `name`; a method call's shadowing
// test. Short ones are scanned inline, wider ones out of line.
bool namespace_lacks_wide(const Dict& d, StringId name, VM& vm);
[[gnu::always_inline]] inline bool namespace_lacks(const Dict& d, StringId name, VM& vm) {
  if (d.end_pos() > 8) [[unlikely]]
    return namespace_lacks_wide(d, name, vm);
  return namespace_lookup(d, name, vm) == nullptr;
}
// The same for an instance's own attributes: in their shared form by id
// alone (always definite), in a dict of their own as any namespace.
[[gnu::always_inline]] inline Value* namespace_scan(InstanceAttrs& a, StringId name, bool& definite) {
  if (a.is_dict()) [[unlikely]]
    return namespace_scan(a.dict(), name, definite);
  definite = true;
  const StringId id = canonical_string_id(name);
  const bool aliased = id == 'e' || id == 'I' || id == 'M' || id == 'S' || id == 'A';
  return a.find_shared(id, aliased);
}
inline const Value* namespace_lookup_hashed(const InstanceAttrs& a, StringId name, VM& vm) {
  if (a.is_dict()) return namespace_lookup_hashed(a.dict(), name, vm);
  bool definite;
  return namespace_scan(const_cast<InstanceAttrs&>(a), name, definite);
}
[[gnu::always_inline]] inline const Value* namespace_lookup(const InstanceAttrs& a, StringId name, VM& vm) {
  if (a.is_dict()) [[unlikely]]
    return namespace_lookup(a.dict(), name, vm);
  bool definite;
  return namespace_scan(const_cast<InstanceAttrs&>(a), name, definite);
}
[[gnu::always_inline]] inline bool namespace_lacks(const InstanceAttrs& a, StringId name, VM& vm) {
  if (a.is_dict()) [[unlikely]]
    return namespace_lacks(a.dict(), name, vm);
  return namespace_lookup(a, name, vm) == nullptr;
}
// Adds a name `namespace_scan` definitely did not find to an instance's
// attributes (`value` consumed; on a throw `obj`'s reference is released).
void append_instance_attr(VM& vm, const Value& obj, InstanceAttrs& attrs, StringId name, Value value);
// Stores `value` (consumed on success) under `name` in an instance's
// namespace (scanned when short, else hashed): an existing attribute is rebound, a new
// one added where the storage has room; the site's hint moves to the entry.
// False, with nothing done, when neither applies.
bool store_instance_attr_scanned(VM& vm, InstanceData& inst, StringId name, std::uint8_t& hint, ValueWords value);
// Looks `name` up in a class namespace (borrowed value).
std::optional<Value> class_lookup(VM& vm, HeapId class_id, StringId name);
std::optional<Value> class_lookup_text(VM& vm, HeapId class_id, std::string_view name);
// A dunder in a class namespace (borrowed; null when absent), by the
// program's id of its name, from the class's hint.
const Value* class_dunder(VM& vm, HeapId class_id, Dunder which);
// The class's own `__init__` (borrowed value).
std::optional<Value> class_init(VM& vm, HeapId class_id);
std::optional<Value> instance_attr(VM& vm, HeapId instance, StringId name);
// `obj.name` of an instance whose own attributes definitely lack `name`,
// read from its class (looked up from `hint`, which moves to where it was
// found): a user function bound to `obj`, any other value as it is, into
// `out`. False, with nothing done, when the class lacks it.
bool class_attr_through_instance(VM& vm, const Value& obj, StringId name, std::uint8_t& hint, Value& out);

// ---- iteration -----------------------------------------------------------
// One step of an iterator heap entry (no time check): the item (owned),
// nullopt when exhausted.
Result<std::optional<Value>, ExecError> iterator_next(VM& vm, HeapId it);
Result<void, ExecError> unpack_sequence(VM& vm, Value v, std::size_t n);
Result<void, ExecError> unpack_ex(VM& vm, Value v, std::size_t before, std::size_t after);
// Whether iter() accepts a value, told without calling anything; an
// instance whose class sets `__iter__ = None` is refused as not iterable.
enum class Iterability : std::uint8_t { Iterable, IterIsNone, NotIterable };
Iterability iterability(VM& vm, const Value& v);

// ---- collections -------------------------------------------------------------
Result<void, ExecError> dict_set_item_vm(VM& vm, HeapId dict, Value key, Value value);
Result<void, ExecError> dict_merge_kwargs(VM& vm, HeapId dict, const Value& mapping, std::string_view func);
Result<void, ExecError> dict_update_from(VM& vm, HeapId dict, const Value& mapping);
Result<void, ExecError> set_add_vm(VM& vm, HeapId set, Value v);
Result<Value, ExecError> build_set(VM& vm, std::size_t n);
Result<Value, ExecError> build_dict(VM& vm, std::size_t n);
Value build_list(VM& vm, std::size_t n);
Value build_tuple(VM& vm, std::size_t n);
Result<Value, ExecError> build_slice(VM& vm, Value start, Value stop, Value step);
// Extends a list in place from any iterable (borrowed): the `*` items of
// displays and calls.
Result<void, ExecError> list_extend_vm(VM& vm, HeapId list, const Value& iterable);

// ---- formatting ---------------------------------------------------------------
Result<Value, ExecError> format_value_op(VM& vm, std::uint8_t flags, Value value, Value spec);
Result<Value, ExecError> build_fstring(VM& vm, std::size_t n);

// ---- context managers ----------------------------------------------------------
CallOutcome with_enter(VM& vm, const Value& mgr);
CallOutcome with_exit(VM& vm, const Value& mgr, std::optional<HeapId> exc);
bool with_supported(VM& vm, const Value& mgr, std::string& missing);
// The `BeforeWith`, `WithExit` and `WithExceptStart` steps on the stack.
CallOutcome with_op(VM& vm, Opcode op);

// ---- async ---------------------------------------------------------------
// The `Await` step on the value on top of the stack (consumed).
Flow await_value(VM& vm, VmExit& exit);
// A coroutine frame returned: settle the coroutine.
void finish_coroutine_frame(VM& vm, const CallFrame& f);

}  // namespace obrix
