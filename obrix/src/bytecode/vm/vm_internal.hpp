#pragma once
// Routines shared by the files of the virtual machine; not for use outside.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/dict/dict_storage.hpp"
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

// ---- calls ---------------------------------------------------------------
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
[[gnu::always_inline]] inline Value* namespace_scan(Dict& d, StringId name, bool& definite) {
  constexpr std::size_t kScanLimit = 8;
  definite = false;
  if (d.entries.size() > kScanLimit) return nullptr;
  const StringId id = canonical_string_id(name);
  for (DictEntry& e : d.entries) {
    if (e.key.tag != ValueTag::InternString) return nullptr;
    const StringId k = e.key.string_id();
    // Only a few built-in ids stand for one-character names.
    if (k == id || (id < 128 && canonical_string_id(k) == id)) {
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
// Adds a name `namespace_scan` definitely did not find to an instance's
// attributes (`value` consumed; on a throw `obj`'s reference is released).
void append_instance_attr(VM& vm, const Value& obj, Dict& attrs, StringId name, Value value);
// Looks `name` up in a class namespace (borrowed value).
std::optional<Value> class_lookup(VM& vm, HeapId class_id, StringId name);
std::optional<Value> class_lookup_text(VM& vm, HeapId class_id, std::string_view name);
// The class's own `__init__` (borrowed value).
std::optional<Value> class_init(VM& vm, HeapId class_id);
std::optional<Value> instance_attr(VM& vm, HeapId instance, StringId name);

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

// ---- async ---------------------------------------------------------------
// The `Await` step on the value on top of the stack (consumed).
Flow await_value(VM& vm, VmExit& exit);
// A coroutine frame returned: settle the coroutine.
void finish_coroutine_frame(VM& vm, const CallFrame& f);

}  // namespace obrix
