#pragma once
// The virtual machine: the state of one run (value stack holding every
// frame's locals and operands, globals, frames, the exceptions being
// handled) and the entry points that the rest of the interpreter uses to
// call back into running code.
//
// The VM is the run's `ValueContext` (equality, ordering, hashing and the
// text forms take one) and implements `UserCode`, so any routine that
// holds a `ValueContext&` can run a user dunder method.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/code.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/run/os_call.hpp"
#include "obrix/src/run/print_writer.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

class VM;
struct Scheduler;  // scheduler.hpp

// ---- call results -------------------------------------------------------

// How the host's answer to an OS call is applied before it becomes the
// call's value.
enum class PendingOsResult : std::uint8_t { BufferStore = 0, WritePosition = 1, ListdirNames = 2, Plain = 3 };

// What a callable routine produced. Owns its value (and its arguments for
// the host-call kinds); `drop` releases them when nobody acts on it.
struct CallResult {
  enum class Kind : std::uint8_t {
    Value, FramePushed, ExternalCall, OsCall, MethodCall, AwaitValue, OsCallWithPending
  };
  struct HostCall {
    KwName name;
    std::optional<CallArgs> args;
    std::optional<OsCall> os_call;
    PendingOsResult pending = PendingOsResult::Plain;
    HeapId pending_file = 0;
  };

  Kind kind = Kind::Value;
  Value value = Value::none();
  std::unique_ptr<HostCall> host;

  static CallResult of(Value v) noexcept {
    CallResult r;
    r.value = v;
    return r;
  }
  static CallResult frame_pushed() noexcept {
    CallResult r;
    r.kind = Kind::FramePushed;
    return r;
  }
  static CallResult await_value(Value v) noexcept {
    CallResult r;
    r.kind = Kind::AwaitValue;
    r.value = v;
    return r;
  }
  static CallResult external_call(KwName name, CallArgs&& args);
  static CallResult method_call(KwName name, CallArgs&& args);
  static CallResult os_call(OsCall call);
  static CallResult os_call_with_pending(OsCall call, PendingOsResult pending, HeapId file);

  void drop(Heap& heap) noexcept;
};

using CallOutcome = Result<CallResult, ExecError>;

// ---- frames and exits ------------------------------------------------------

// Dunders the run loop calls per step of a loop, looked up by the
// program's id of their name rather than by their text.
enum class Dunder : std::uint8_t { Next, Iter };
inline constexpr std::size_t kDunderCount = 2;
inline constexpr std::string_view kDunderTexts[kDunderCount] = {"__next__", "__iter__"};

struct CallFrame {
  const Code* code = nullptr;
  std::uint64_t ip = 0;
  std::size_t stack_base = 0;
  std::size_t exception_base = 0;
  std::optional<FunctionId> function_id;
  std::optional<std::uint32_t> call_site_ip;
  std::uint16_t namespace_size = 0;
  bool return_to_native = false;
  bool init_frame = false;
  // The callee value lies in the slot below the namespace (a call bound in
  // place): the return value takes its place.
  bool callee_below = false;
  // A class's `__next__` entered by the caller's `for` (its ForIter at
  // call_site_ip): StopIteration leaving the frame ends that loop.
  bool for_iter = false;
  // The coroutine this frame runs (a reference owned by the frame), or 0.
  HeapId coroutine = 0;
};

// The frames of a task, innermost last. A push is inlined into the run
// loop (a library vector's push is a call there); only growth is out of
// line. Frames are plain data: nothing is destroyed on a pop.
class FrameStack {
  static_assert(std::is_trivially_copyable_v<CallFrame> && std::is_trivially_destructible_v<CallFrame>);

 public:
  FrameStack() = default;
  FrameStack(FrameStack&& o) noexcept { swap(o); }
  FrameStack& operator=(FrameStack&& o) noexcept {
    swap(o);
    return *this;
  }
  ~FrameStack();
  // From now on the storage counts toward `heap`'s running total (charged
  // before it grows, given back when it goes). Every stack of one machine
  // is attached, since a task switch exchanges their storage.
  void attach(Heap& heap);

  // Kept as pointers, like a vector: the top frame is one load away.
  bool empty() const noexcept { return top_ == begin_; }
  std::size_t size() const noexcept { return static_cast<std::size_t>(top_ - begin_); }
  // More than one frame (the top one has a caller).
  bool has_caller() const noexcept { return top_ - begin_ > 1; }
  CallFrame& back() noexcept { return top_[-1]; }
  const CallFrame& back() const noexcept { return top_[-1]; }
  CallFrame& operator[](std::size_t i) noexcept { return begin_[i]; }
  const CallFrame& operator[](std::size_t i) const noexcept { return begin_[i]; }
  CallFrame* begin() noexcept { return begin_; }
  CallFrame* end() noexcept { return top_; }
  const CallFrame* begin() const noexcept { return begin_; }
  const CallFrame* end() const noexcept { return top_; }

  // A new top frame, its fields to be written by the caller.
  [[gnu::always_inline]] CallFrame& push_uninit() {
    if (top_ == cap_) [[unlikely]]
      grow(size() + 1);
    return *top_++;
  }
  [[gnu::always_inline]] CallFrame& emplace_back() { return push_uninit() = CallFrame{}; }
  void push_back(const CallFrame& f) {
    const CallFrame copy = f;  // `f` may lie in the storage a growth frees
    push_uninit() = copy;
  }
  void pop_back() noexcept { --top_; }
  void clear() noexcept { top_ = begin_; }
  void reserve(std::size_t n) {
    if (n > static_cast<std::size_t>(cap_ - begin_)) grow(n);
  }
  void swap(FrameStack& o) noexcept {
    std::swap(begin_, o.begin_);
    std::swap(top_, o.top_);
    std::swap(cap_, o.cap_);
  }

 private:
  void grow(std::size_t at_least);

  CallFrame* begin_ = nullptr;
  CallFrame* top_ = nullptr;
  CallFrame* cap_ = nullptr;
  Heap* heap_ = nullptr;  // not exchanged by swap
};

struct VmExit {
  enum class Kind : std::uint8_t { Return, ExternalCall, OsCall, MethodCall, ResolveFutures, NameLookup, Error };
  Kind kind = Kind::Return;
  Value value = Value::none();            // Return
  std::optional<ExecError> error;         // Error
  std::unique_ptr<CallResult::HostCall> host;  // ExternalCall, OsCall, MethodCall
  std::uint32_t call_id = 0;
  std::vector<std::uint32_t> call_ids;    // ResolveFutures
  StringId lookup_name = 0;               // NameLookup
  std::uint16_t lookup_slot = 0;

  static VmExit ret(Value v) {
    VmExit e;
    e.value = v;
    return e;
  }
  static VmExit fail(ExecError err) {
    VmExit e;
    e.kind = Kind::Error;
    e.error = std::move(err);
    return e;
  }
};

// A value as its two 64-bit words, held in registers. The run loop moves
// values this way: a Value the compiler splits into fields and writes back
// piecewise makes the next 16-byte read of it wait for the pieces.
struct ValueWords {
  std::uint64_t head;
  std::uint64_t payload;
  ValueTag tag() const noexcept { return static_cast<ValueTag>(head & 0xff); }
  bool is_ref() const noexcept { return tag() == ValueTag::Ref; }
};
static_assert(std::endian::native == std::endian::little, "the tag is the head word's low byte");
[[gnu::always_inline]] inline ValueWords words_of(const Value& v) noexcept {
  ValueWords w;
  std::memcpy(&w, &v, sizeof(w));
  return w;
}
// Writes both words with one 16-byte store.
[[gnu::always_inline]] inline void store_words(Value* slot, std::uint64_t head, std::uint64_t payload) noexcept {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(slot),
                   _mm_set_epi64x(static_cast<long long>(payload), static_cast<long long>(head)));
#else
  auto* p = reinterpret_cast<unsigned char*>(slot);
  std::memcpy(p, &head, 8);
  std::memcpy(p + 8, &payload, 8);
#endif
}
[[gnu::always_inline]] inline void store_words(Value* slot, ValueWords w) noexcept {
  store_words(slot, w.head, w.payload);
}
// `l[i] = v` at a position in range (0 <= i < len), in either storage
// form: the value stored, the list marked when it may now hold a
// reference; the old item returned for the caller to release.
[[gnu::always_inline]] inline ValueWords list_store_at(ListData& l, std::size_t i, ValueWords v) {
  ValueWords old;
  if (!l.items.is_packed()) [[likely]] {
    Value* slot = l.items.wide_values().data() + i;
    old = words_of(*slot);
    store_words(slot, v);
  } else {
    Value item;
    store_words(&item, v);
    old = words_of(l.items.exchange(i, item));
  }
  if (v.is_ref()) l.contains_refs = true;
  return old;
}

// The value stack: one contiguous array for every frame's namespace and
// operands. Grows on demand; indices stay valid, pointers do not. Kept as
// three pointers, not sizes: stores of values cannot alias them, so the run
// loop's pushes and pops stay in registers.
class ValueStack {
 public:
  ValueStack() { grow(64); }
  // A stack without storage yet (the first push allocates it).
  struct Unallocated {};
  explicit ValueStack(Unallocated) noexcept {}
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack();
  // As FrameStack::attach.
  void attach(Heap& heap);
  // Exchanges whole stacks (a task switch moves stacks, never values).
  void swap(ValueStack& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(top_, o.top_);
    std::swap(end_, o.end_);
  }

  std::size_t size() const noexcept { return static_cast<std::size_t>(top_ - data_); }
  Value* data() noexcept { return data_; }
  Value& operator[](std::size_t i) noexcept { return data_[i]; }
  Value& top() noexcept { return top_[-1]; }
  Value& peek(std::size_t n) noexcept { return top_[-1 - static_cast<std::ptrdiff_t>(n)]; }
  // Always inlined: the run loop is too large for the compiler to inline it
  // by itself, and a call per push is a large share of simple opcodes.
  // The value goes in as its two words (see ValueWords).
  [[gnu::always_inline]] void push(Value v) { push_words(words_of(v)); }
  // Pushes an immediate from its two words, joined in a register and
  // stored at once: the next instruction reads the slot as one 16-byte
  // value, and a load spanning two separate 8-byte stores cannot be
  // forwarded from them (a stall on every int or float result).
  [[gnu::always_inline]] void push_words(std::uint64_t head, std::uint64_t payload) {
    if (top_ == end_) [[unlikely]]
      grow(static_cast<std::size_t>(end_ - data_) * 2);
    store_words(top_, head, payload);
    ++top_;
  }
  [[gnu::always_inline]] void push_words(ValueWords w) { push_words(w.head, w.payload); }
  // Removes the top value, as words (ownership passes to the caller).
  ValueWords pop_words() noexcept { return words_of(*--top_); }
  void push_int(std::int64_t n) { push_words(static_cast<std::uint64_t>(ValueTag::Int), static_cast<std::uint64_t>(n)); }
  void push_bool(bool b) { push_words(static_cast<std::uint64_t>(ValueTag::Bool), b ? 1 : 0); }
  // Overwrites the top with an int or bool the same way.
  void set_top_words(std::uint64_t head, std::uint64_t payload) { store_words(top_ - 1, head, payload); }
  void set_top_words(ValueWords w) { store_words(top_ - 1, w.head, w.payload); }
  Value pop() noexcept { return *--top_; }
  // Inlined with its common outcome (room enough) first: every call
  // reserves its frame's slots.
  [[gnu::always_inline]] void reserve_more(std::size_t n) {
    if (static_cast<std::size_t>(end_ - top_) < n) [[unlikely]]
      grow_for(n);
  }
  // Pushes `n` undefined values into room already reserved.
  [[gnu::always_inline]] void push_undefined_reserved(std::size_t n) noexcept {
    const ValueWords u = words_of(Value::undefined());
    for (Value* const stop = top_ + n; top_ < stop; ++top_) store_words(top_, u);
  }
  // Removes and releases values down to `n` entries.
  void truncate(std::size_t n, Heap& heap) noexcept {
    Value* const bottom = data_ + n;
    while (top_ > bottom) heap.drop_value(*--top_);
  }
  void set_size(std::size_t n) noexcept { top_ = data_ + n; }

 private:
  // A growth made by a push is charged at the next reservation, never at
  // the push itself: a push may hold a value no one else releases, so it
  // cannot fail. Reservations (every call makes one for its frame) charge
  // what is owed and their own growth, and fail past the limit.
  void grow(std::size_t cap, bool reserving = false);
  [[gnu::noinline]] void grow_for(std::size_t n) {
    const std::size_t cap = static_cast<std::size_t>(end_ - data_);
    grow(std::max(cap * 2, size() + n), true);
  }
  Value* data_ = nullptr;
  Value* top_ = nullptr;
  Value* end_ = nullptr;
  Heap* heap_ = nullptr;  // not exchanged by swap
  std::uint64_t owed_ = 0;  // grown by pushes, not charged yet
};

// ---- call shapes ---------------------------------------------------------

// What the run loop needs to bind a call to a user function in place, on
// the value stack, without building call arguments: worked out once per
// function when the machine starts. Sixteen bytes, so that the run loop's
// bounds test on a function id divides by a shift.
struct alignas(16) CallShape {
  std::uint16_t namespace_size = 0;
  std::uint16_t stack_size = 0;
  std::uint8_t n_pos = 0;      // positional parameters, positional-only included
  std::uint8_t n_posonly = 0;
  std::uint8_t required = 0;   // positional parameters without a default
  std::uint8_t n_kwonly = 0;
  // Bindable in place: a plain (not async) function without star
  // parameters or cells, with at most 64 parameters.
  bool in_place = false;
  // Exactly its positional parameters, no defaults, no free variables.
  bool plain = false;
};

// ---- the machine ---------------------------------------------------------

class VM : public ValueContext, public UserCode {
 public:
  template <std::size_t N = 512>
  static constexpr std::array<std::uint8_t, N> make_empty_hints() noexcept {
    std::array<std::uint8_t, N> h{};
    h.fill(0xff);
    return h;
  }
  VM(Heap& heap, const CompiledProgram& program, PrintWriter& print_writer);
  VM(const VM&) = delete;
  VM& operator=(const VM&) = delete;
  ~VM() override;

  const CompiledProgram& program;
  PrintWriter& print_writer;
  ValueStack stack;
  std::vector<Value> globals;
  // By global slot: the built-in a slot's name stands for while the slot is
  // unbound (Undefined until first looked up, or when the name is none).
  // Built-ins never change and hold no reference.
  std::vector<Value> builtin_cache;
  FrameStack frames;
  std::vector<Value> exception_stack;
  std::vector<Value> spare_namespace;
  std::uint64_t current_ip = 0;
  std::uint32_t next_call_id = 0;
  std::uint8_t native_call_budget = 12;
  // The native stack as deep as nested runs have taken it, counted toward
  // the memory limit (its pages stay resident once touched), measured from
  // where the machine was made.
  std::uintptr_t native_stack_base = 0;
  std::uint64_t native_stack_charged = 0;
  PendingOsResult pending_os_result = PendingOsResult::Plain;
  HeapId pending_os_file = 0;
  // The async tasks and external futures; made on first use, so a program
  // that never gathers or awaits a future pays nothing for them.
  std::unique_ptr<Scheduler> scheduler;
  // The native operation whose nested run of the loop is innermost (empty
  // at top level): tasks never switch inside a nested run.
  std::string_view native_context;
  // The program's id of "__init__" (0 when the program never wrote it), so
  // that instantiation looks the initialiser up without hashing its text.
  StringId init_name = 0;
  // The same for the dunders looked up per step (by `Dunder`), and where
  // each was last found in a class's namespace, by class (hashed; a guess
  // checked by its key, as the attribute hints are).
  std::array<StringId, kDunderCount> dunder_names{};
  static constexpr std::size_t kDunderHints = 256;
  std::array<std::uint8_t, kDunderHints> dunder_hints = make_empty_hints<kDunderHints>();
  // By FunctionId.
  std::vector<CallShape> call_shapes;
  // Where an attribute instruction last found its name in a namespace's
  // entries, by instruction (hashed; sites may share a hint). A hint is
  // only a guess: the entry it names is used only when its key is the very
  // name, so a stale or shared hint costs a lookup, never a wrong answer.
  // Kept here, not per run of the loop: a function called from native code
  // (a sort key, a dunder) runs a nested loop that keeps what earlier runs
  // found.
  static constexpr std::size_t kAttrHints = 4096;
  std::array<std::uint8_t, kAttrHints> attr_hints = make_empty_hints<kAttrHints>();

  // Frames above the module frame count toward the recursion limit; the
  // shared depth counter (`ValueContext::depth`) is the one they use, so
  // nested equality walks and frames share one budget.
  std::uint64_t recursion_depth() const noexcept { return depth; }

  // Pushes the module frame; `run_vm` then runs the program.
  void start_module();

  // Appends a frame (counted against the recursion limit except the
  // module's); on the limit the namespace prepared for it is dropped.
  Result<void, ExecError> push_frame(const CallFrame& frame) {
    if (!frames.empty()) [[likely]] {
      if (depth >= heap.recursion_limit() || ValueContext::stack.exhausted()) [[unlikely]]
        return refuse_frame(frame);
      ++depth;
    }
    frames.push_back(frame);
    return {};
  }
  Result<void, ExecError> refuse_frame(const CallFrame& frame);
  // The call fast path: a frame for function `fid` whose namespace starts
  // at `base`; false when the recursion limit refuses it (the caller then
  // raises `refuse_frame`'s error).
  [[gnu::always_inline]] bool push_function_frame(const FunctionDef& fd, FunctionId fid, std::size_t base,
                                                  std::uint64_t call_ip, bool callee_below = false) {
    if (depth >= heap.recursion_limit() || ValueContext::stack.exhausted()) [[unlikely]]
      return false;
    ++depth;
    CallFrame& f = frames.push_uninit();
    // The call's offset stored as it is, taken back in the rare code too
    // long for it: no select on every call.
    f = CallFrame{
        .code = &fd.code,
        .ip = 0,
        .stack_base = base,
        .exception_base = exception_stack.size(),
        .function_id = fid,
        .call_site_ip = static_cast<std::uint32_t>(call_ip),
        .namespace_size = fd.namespace_size,
        .callee_below = callee_below,
    };
    if (call_ip > UINT32_MAX) [[unlikely]]
      f.call_site_ip.reset();
    return true;
  }
  // Removes the top frame (releasing its stack values); returns its
  // return_to_native flag.
  bool pop_frame();

  // The text of an interned string id.
  std::string_view str(StringId id) const { return interner.get_str(id); }
  std::string type_name_of(const Value& v);

  // ---- UserCode ------------------------------------------------------------
  Result<std::optional<Value>, ExecError> call_instance_dunder(HeapId instance, std::string_view name,
                                                               std::optional<Value> arg) override;
  Result<std::optional<bool>, ExecError> dataclass_instance_eq(HeapId instance, const Value& right) override;
  Result<std::uint64_t, ExecError> hash_dataclass_value(HeapId value) override;
  Result<void, ExecError> iterate(const Value& iterable,
                                  const std::function<Result<bool, ExecError>(const Value&)>& each) override;
  Result<Value, ExecError> getitem(const Value& obj, const Value& key) override;
  std::optional<StringId> function_name(FunctionId id) override {
    if (id >= program.functions.size()) return std::nullopt;
    return program.functions[id].name.name_id;
  }
};

// Runs until the program returns, fails or needs the host. Never throws:
// memory exhaustion and internal failures come back as `Error`.
VmExit run_vm(VM& vm);

// Raises `err` at the current instruction: finds a handler (Ok; the top
// frame's ip is set) or gives back the error the run fails with.
// `exc_value` is the exception object when one already exists (owned).
Result<void, ExecError> handle_exception(VM& vm, ExecError err, std::optional<Value> exc_value = std::nullopt);

// ---- calls -------------------------------------------------------------------

// Calls any value (borrowed) with the arguments (consumed).
CallOutcome call_callable(VM& vm, const Value& callee, CallArgs& args);
// Calls to completion from native code; `context` names the native
// operation in refusals ("sorted() key argument").
Result<Value, ExecError> call_function_sync(VM& vm, std::string_view context, const Value& callee, CallArgs& args);
// Calls a user function by id with closure cells and defaults (borrowed).
CallOutcome call_function(VM& vm, FunctionId id, const HeapId* cells, std::size_t ncells, const Value* defaults,
                          std::size_t ndefaults, CallArgs& args);
// A method call `receiver.name(args)`; the receiver is consumed.
CallOutcome call_attr(VM& vm, Value receiver, StringId name, CallArgs& args);

// ---- object protocols used everywhere ----------------------------------

// iter(v): a new iterator reference.
Result<Value, ExecError> py_iter(VM& vm, const Value& v);
// next(it): the next item (owned) or nullopt at the end.
Result<std::optional<Value>, ExecError> py_next(VM& vm, const Value& it);
// obj.name: the attribute (owned), an OS-call request (os.environ), or
// the AttributeError. The text form serves names built at run time.
CallOutcome py_getattr(VM& vm, const Value& obj, StringId name);
CallOutcome py_getattr_text(VM& vm, const Value& obj, std::string_view name);
// setattr(obj, name, value): consumes the value.
Result<void, ExecError> py_setattr(VM& vm, const Value& obj, std::string_view name, Value value);
// The same for a name the program wrote (an interned id).
Result<void, ExecError> py_setattr_id(VM& vm, const Value& obj, StringId name, Value value);
// obj[key] as a new reference.
Result<Value, ExecError> py_getitem(VM& vm, const Value& obj, const Value& key);
// obj[key] = value (value consumed).
Result<void, ExecError> py_setitem(VM& vm, const Value& obj, const Value& key, Value value);

// A str value of a text ("" and one ASCII character interned).
Value make_str(Heap& heap, std::string_view text);

}  // namespace obrix
