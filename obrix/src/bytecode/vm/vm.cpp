// The machine's state: construction and teardown, frames, the value
// stack, call results, and the `UserCode` bridge through which equality,
// hashing and the text forms run user methods.
#include "obrix/src/bytecode/vm/vm.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "obrix/src/bytecode/vm/scheduler.hpp"
#include "obrix/src/heap/footprint.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"

namespace obrix {

namespace {
// Charging and releasing both go through this function, so a buffer gives back the same amount it
// was charged for, as long as the capacity passed in matches.
std::uint64_t value_stack_bytes(std::size_t cap) noexcept { return malloc_footprint(cap * sizeof(Value)); }
std::uint64_t frame_stack_bytes(std::size_t cap) noexcept { return malloc_footprint(cap * sizeof(CallFrame)); }
}  // namespace

ValueStack::~ValueStack() {
  if (heap_ != nullptr) {
    // The part still in owed_ was not charged, so only the rest goes back. swap exchanges buffers
    // but not owed_, so the debt can exceed this buffer's footprint, and the test keeps the
    // unsigned subtraction from wrapping.
    const std::uint64_t held = value_stack_bytes(static_cast<std::size_t>(end_ - data_));
    heap_->uncharge(held > owed_ ? held - owed_ : 0);
  }
  delete[] data_;
}

void ValueStack::attach(Heap& heap) {
  // heap_ is set only once the charge has gone through, so a stack whose charge failed gives
  // nothing back when it is destroyed.
  heap.charge(value_stack_bytes(static_cast<std::size_t>(end_ - data_)));
  heap_ = &heap;
}

void ValueStack::grow(std::size_t cap, bool reserving) {
  // A stack without storage has capacity 0, and doubling that in push_words still asks for 0. This
  // floor turns the request into 64 slots.
  if (cap < 64) cap = 64;
  const std::size_t n = size();
  const std::size_t old_cap = static_cast<std::size_t>(end_ - data_);
  // Both buffers live during the copy.
  const std::uint64_t more = value_stack_bytes(cap);
  if (heap_ != nullptr) {
    if (reserving) {
      // Comes before the allocation and before any pointer changes, so a refused charge leaves the
      // old buffer and the debt as they were.
      heap_->charge(owed_ + more);
      owed_ = 0;
    } else {
      owed_ += more;
    }
  }
  Value* d;
  try {
    d = new Value[cap];
  } catch (...) {
    if (heap_ != nullptr) {
      // Only the new buffer's share goes back. The earlier debt charged above stays paid, because
      // it belongs to the old buffer, which remains in use.
      if (reserving) heap_->uncharge(more);
      else owed_ -= more;
    }
    throw;
  }
  if (n > 0) std::memcpy(static_cast<void*>(d), data_, n * sizeof(Value));
  delete[] data_;
  if (heap_ != nullptr) {
    // The freed buffer cancels debt first and only then reduces the heap's total. For an attached
    // 64-slot stack that a push grows to 128, the debt rises by the footprint of 128 and falls by
    // that of 64. What was charged plus what is owed then equals the footprint of 128.
    const std::uint64_t freed = value_stack_bytes(old_cap);
    if (owed_ >= freed) {
      owed_ -= freed;
    } else {
      heap_->uncharge(freed - owed_);
      owed_ = 0;
    }
  }
  data_ = d;
  top_ = d + n;
  end_ = d + cap;
}

// ---- call results ------------------------------------------------------------

CallResult CallResult::external_call(KwName name, CallArgs&& args) {
  CallResult r;
  r.kind = Kind::ExternalCall;
  r.host = std::make_unique<HostCall>();
  r.host->name = std::move(name);
  r.host->args.emplace(std::move(args));
  return r;
}

CallResult CallResult::method_call(KwName name, CallArgs&& args) {
  // Built like an external call, with only the kind changed. The receiver gets no field of its own
  // here.
  CallResult r = external_call(std::move(name), std::move(args));
  r.kind = Kind::MethodCall;
  return r;
}

CallResult CallResult::os_call(OsCall call) {
  CallResult r;
  r.kind = Kind::OsCall;
  r.host = std::make_unique<HostCall>();
  r.host->os_call.emplace(std::move(call));
  return r;
}

CallResult CallResult::os_call_with_pending(OsCall call, PendingOsResult pending, HeapId file) {
  CallResult r;
  r.kind = Kind::OsCallWithPending;
  r.host = std::make_unique<HostCall>();
  r.host->os_call.emplace(std::move(call));
  r.host->pending = pending;
  r.host->pending_file = file;
  return r;
}

void CallResult::drop(Heap& heap) noexcept {
  // Only these two kinds carry a value of their own; the others leave the field at none. Resetting
  // the value and the host makes a second drop harmless.
  if (kind == Kind::Value || kind == Kind::AwaitValue) heap.drop_value(value);
  value = Value::none();
  if (host && host->args) host->args->clear();
  host.reset();
}

FrameStack::~FrameStack() {
  if (heap_ != nullptr) heap_->uncharge(frame_stack_bytes(static_cast<std::size_t>(cap_ - begin_)));
  delete[] begin_;
}

void FrameStack::attach(Heap& heap) {
  heap.charge(frame_stack_bytes(static_cast<std::size_t>(cap_ - begin_)));
  heap_ = &heap;
}

void FrameStack::grow(std::size_t at_least) {
  const std::size_t n = size();
  const std::size_t old_cap = static_cast<std::size_t>(cap_ - begin_);
  // The first growth gives 16 frames, and a push onto 16 full ones asks for 17 and gets max(17,
  // 32, 16) = 32. Doubling keeps the copying cost per push constant on average.
  const std::size_t cap = std::max<std::size_t>({at_least, 2 * old_cap, 16});
  // Unlike a push on the value stack, a push here can fail on the memory limit. The charge comes
  // first, so a failure leaves the frames untouched, and old and new storage both count until the
  // copy is done.
  if (heap_ != nullptr) heap_->charge(frame_stack_bytes(cap));
  CallFrame* bigger;
  try {
    bigger = new CallFrame[cap];
  } catch (...) {
    if (heap_ != nullptr) heap_->uncharge(frame_stack_bytes(cap));
    throw;
  }
  std::copy(begin_, top_, bigger);
  delete[] begin_;
  if (heap_ != nullptr) heap_->uncharge(frame_stack_bytes(old_cap));
  begin_ = bigger;
  top_ = bigger + n;
  cap_ = bigger + cap;
}

// ---- the machine ---------------------------------------------------------------

VM::VM(Heap& heap, const CompiledProgram& program, PrintWriter& print_writer)
    : ValueContext(heap, program.interner, nullptr), program(program), print_writer(print_writer) {
  // The base was constructed with a null pointer; from here on, routines holding the context reach
  // the user-method overrides of this object.
  user = this;
  // The value stack already has its first 64 slots, which attach charges now. Frames are attached
  // before the reserve below, so that growth is charged as it happens.
  stack.attach(heap);
  frames.attach(heap);
  native_stack_base = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  globals.assign(program.global_slot_count, Value::undefined());
  builtin_cache.assign(program.global_slot_count, Value::undefined());
  frames.reserve(16);
  for (std::size_t i = 0; i < interner.program_string_count(); ++i) {
    const StringId id = kFirstProgramString + static_cast<StringId>(i);
    const std::string_view t = interner.get_str(id);
    // The shortest text of the form __x__ has five characters, so this cheaply skips most names
    // before the comparisons. An id of 0 means not found, and the first match is kept.
    if (t.size() < 5 || t[0] != '_') continue;
    if (t == "__init__" && init_name == 0) init_name = id;
    for (std::size_t k = 0; k < kDunderCount; ++k)
      if (t == kDunderTexts[k] && dunder_names[k] == 0) dunder_names[k] = id;
  }
  call_shapes.reserve(program.functions.size());
  for (const FunctionDef& fd : program.functions) {
    const Signature& sig = fd.signature;
    CallShape c;
    // For f(a, b, /, c, d=1, *, e=2), posonly is 2, pos is 4, kwonly is 1 and pos_defaults is 1.
    // That gives required = 3, and plain is false because of the defaults and the keyword-only
    // parameter.
    const std::size_t posonly = sig.positional_only ? sig.positional_only->size() : 0;
    const std::size_t pos = posonly + (sig.positional ? sig.positional->size() : 0);
    const std::size_t kwonly = sig.keyword_only ? sig.keyword_only->size() : 0;
    const std::size_t pos_defaults = sig.positional_only_defaults + sig.positional_defaults;
    c.namespace_size = fd.namespace_size;
    c.stack_size = fd.code.stack_size;
    // The limit of 64 parameters also makes the byte-sized casts below lossless, and pos_defaults
    // <= pos keeps the subtraction for required from wrapping. Parameters must fit in the
    // namespace, since they are bound straight into its slots.
    c.in_place = !fd.is_async && !sig.var_args && !sig.var_kwargs && fd.cell_slots.empty() && pos + kwonly <= 64 &&
                 pos_defaults <= pos && pos + kwonly <= fd.namespace_size &&
                 (!sig.keyword_only || (sig.keyword_only_defaults && sig.keyword_only_defaults->size() == kwonly));
    if (c.in_place) {
      c.n_pos = static_cast<std::uint8_t>(pos);
      c.n_posonly = static_cast<std::uint8_t>(posonly);
      c.required = static_cast<std::uint8_t>(pos - pos_defaults);
      c.n_kwonly = static_cast<std::uint8_t>(kwonly);
      c.plain = pos_defaults == 0 && kwonly == 0 && fd.free_slots.empty();
    }
    // Functions that cannot be bound in place get an entry too, so the index stays equal to the
    // FunctionId.
    call_shapes.push_back(c);
  }
}

// The heap must outlive the machine: references are released to it here, and the stacks' own
// destructors return their storage charges to it afterwards.
VM::~VM() {
  teardown_scheduler(*this);
  // Clearing the frame stack only moves a pointer, so the coroutine references owned by frames
  // have to be released by hand first.
  for (const CallFrame& f : frames)
    if (f.coroutine != 0) heap.dec_ref(f.coroutine);
  frames.clear();
  stack.truncate(0, heap);
  for (Value& v : globals) heap.drop_value(v);
  globals.clear();
  for (Value& v : exception_stack) heap.drop_value(v);
  exception_stack.clear();
  heap.drop_values(spare_namespace);
  heap.uncharge(native_stack_charged);
}

void VM::start_module() {
  CallFrame f;
  f.code = program.module_code.get();
  f.stack_base = stack.size();
  f.exception_base = exception_stack.size();
  // Module-level names are globals: the module frame has no local slots.
  f.namespace_size = 0;
  // Pushed without touching depth; pop_frame matches this by lowering depth only when a caller
  // remains.
  frames.push_back(f);
}

Result<void, ExecError> VM::refuse_frame(const CallFrame& frame) {
  const std::uint64_t limit = heap.recursion_limit();
  // This is the value stack, which hides the base class's member of the same name that push_frame
  // asks about exhaustion. Values from the frame's base upward are released; a callee lying below
  // the base is left to the caller.
  this->stack.truncate(frame.stack_base, heap);
  if (frame.coroutine != 0) heap.dec_ref(frame.coroutine);
  // Reports the depth the refused frame would have had: with a limit of 1000 reached, that is
  // 1001. depth itself was not raised, so nothing needs undoing.
  return unexpected(ResourceError(RecursionLimitFailure{limit, depth + 1}).into_exec_error());
}

bool VM::pop_frame() {
  if (frames.empty()) throw InternalError("no frame to pop");
  CallFrame f = frames.back();
  frames.pop_back();
  if (stack.size() < f.stack_base) throw InternalError("stack shorter than the frame's base");
  // Releases everything from the base up, so a return value must be popped off the stack before
  // this method is called.
  stack.truncate(f.stack_base, heap);
  if (f.coroutine != 0) heap.dec_ref(f.coroutine);
  if (!frames.empty()) {
    // Execution resumes in the caller, so the current instruction has to be the caller's again,
    // for instance when an error is raised next.
    current_ip = frames.back().ip;
    if (depth > 0) --depth;
  }
  return f.return_to_native;
}

std::string VM::type_name_of(const Value& v) { return value_type_name(v, heap, interner); }

Value make_str(Heap& heap, std::string_view text) {
  // The empty text and single ASCII characters need no allocation. A character's code is its
  // string id, so "A" becomes id 65, while a lone byte of 128 or more goes to the heap.
  if (text.empty()) return Value::intern_string(static_cast<StringId>(StaticStrings::EmptyString));
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 128)
    return Value::intern_string(static_cast<unsigned char>(text[0]));
  return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::string_view(text)}));
}

// ---- UserCode ----------------------------------------------------------------------

Result<std::optional<Value>, ExecError> VM::call_instance_dunder(HeapId instance, std::string_view name,
                                                                 std::optional<Value> arg) {
  // An empty result means the instance has no such method, which callers must tell apart from a
  // method that returned None. The argument is consumed on each path, including the early exits.
  HeapData& d = heap.get(instance);
  if (heap_kind(d) != HeapKind::Instance) {
    if (arg) heap.drop_value(*arg);
    return std::optional<Value>();
  }
  HeapId cls = heap_get<HeapKind::Instance>(d)->class_id;
  auto m = class_lookup_text(*this, cls, name);
  // A class can set a dunder to None to disable it, and that counts as having no method.
  if (!m || m->tag == ValueTag::None) {
    if (arg) heap.drop_value(*arg);
    return std::optional<Value>();
  }
  // The method is held by its own reference because the user code about to run may rebind or
  // delete it on the class.
  ValueGuard mg(heap, heap.clone_value(*m));
  CallArgs args(heap);
  if (arg) args.push_pos(*arg);
  if (is_user_function(*this, mg.get())) {
    // The arguments own what they hold, so the instance needs an extra reference before it goes in
    // front. A call to __eq__ thus receives the instance first and arg second; callables other
    // than user functions get arg alone.
    heap.inc_ref(instance);
    args.prepend(Value::ref(instance));
  }
  std::string ctx(name);
  Value r = OBRIX_TRY(call_function_sync(*this, ctx, mg.get(), args));
  return std::optional<Value>(r);
}

Result<std::optional<bool>, ExecError> VM::dataclass_instance_eq(HeapId instance, const Value& right) {
  // An empty result means this comparison does not apply: the right side is no instance, the
  // classes differ, or the class has no dataclass fields. False is kept for a real difference.
  if (!right.is_ref()) return std::optional<bool>();
  HeapData& ld = heap.get(instance);
  HeapData& rd = heap.get(right.heap_id());
  if (heap_kind(ld) != HeapKind::Instance || heap_kind(rd) != HeapKind::Instance) return std::optional<bool>();
  HeapId lc = heap_get<HeapKind::Instance>(ld)->class_id;
  HeapId rc = heap_get<HeapKind::Instance>(rd)->class_id;
  if (lc != rc) return std::optional<bool>();
  auto fields = class_lookup_text(*this, lc, "__dataclass_fields__");
  if (!fields || !fields->is_ref() || heap.kind(fields->heap_id()) != HeapKind::Dict) return std::optional<bool>();
  // Self-referential values nest without bound: each level counts
  // against the recursion limit.
  OBRIX_ENTER_NESTED(*this);
  // The names are copied out before any comparison, since a field's == may run user code that
  // changes the dictionary being walked.
  std::vector<StringId> names;
  {
    HeapView fv = heap.read(fields->heap_id());
    for (const DictEntry& e : fv.as<HeapKind::Dict>().live())
      if (e.value.is_ref() && heap.kind(e.value.heap_id()) == HeapKind::DataclassField)
        names.push_back(heap_get<HeapKind::DataclassField>(heap.get(e.value.heap_id())).name);
  }
  for (StringId name : names) {
    // The instance's own attribute wins, and the class is the fallback, which finds a default kept
    // only there.
    auto read = [&](HeapId obj) {
      auto v = instance_attr(*this, obj, name);
      return v ? v : class_lookup_text(*this, lc, str(name));
    };
    auto a = read(instance);
    auto b = read(right.heap_id());
    if (!a || !b) return unexpected(attribute_error(class_name(lc, heap, interner), str(name)));
    // Both sides are cloned so that they survive user code in the comparison that reassigns the
    // fields.
    Value av = heap.clone_value(*a), bv = heap.clone_value(*b);
    ValueGuard ag(heap, av), bg(heap, bv);
    // Field by field with ==, no identity shortcut: a NaN field is unequal to itself.
    bool eq = OBRIX_TRY(py_eq_bool(av, bv, *this));
    if (!eq) return std::optional<bool>(false);
  }
  // Also reached when there are no fields at all, so two instances of an empty dataclass are
  // equal.
  return std::optional<bool>(true);
}

Result<std::uint64_t, ExecError> VM::hash_dataclass_value(HeapId value) { return hash_host_dataclass(*this, value); }

// The callback only borrows each item, which is released after the call, so it must clone what it
// wants to keep. Returning false ends the walk early without an error.
Result<void, ExecError> VM::iterate(const Value& iterable,
                                    const std::function<Result<bool, ExecError>(const Value&)>& each) {
  Value it = OBRIX_TRY(py_iter(*this, iterable));
  ValueGuard ig(heap, it);
  while (true) {
    auto n = OBRIX_TRY(py_next(*this, it));
    if (!n) return {};
    ValueGuard item(heap, *n);
    if (!OBRIX_TRY(each(*n))) return {};
  }
}

Result<Value, ExecError> VM::getitem(const Value& obj, const Value& key) { return py_getitem(*this, obj, key); }

}  // namespace obrix
