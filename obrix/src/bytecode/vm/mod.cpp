// The run loop: fetch, dispatch by computed goto over the opcode table,
// and the opcodes that are cheap enough to live inline. Everything larger
// is a routine in a sibling file.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/bytecode/op.hpp"
#include "obrix/src/bytecode/vm/attr_hints.hpp"
#include "obrix/src/bytecode/vm/fast_ops.hpp"
#include "obrix/src/bytecode/vm/native_method_sites.hpp"
#include "obrix/src/bytecode/vm/quick_iter.hpp"
#include "obrix/src/bytecode/vm/quick_membership.hpp"
#include "obrix/src/bytecode/vm/quick_paths.hpp"
#include "obrix/src/bytecode/vm/store_target.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/packed_value.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/modules/modules.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/str/str_append.hpp"
#include "obrix/src/types/str/str_index.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

inline std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::int16_t rdi16(const std::uint8_t* p) { return static_cast<std::int16_t>(rd16(p)); }
// An instruction local_ref may take together with a local's load:
// LoadAttr or StoreAttr, LoadSmallInt when a subscript follows, another
// local's load when a subscript follows (local_subscript), LoadConst when a
// startswith/endswith call follows, LoadNone when an `is` test follows, or
// LoadAttrTest.
// By table: one load and test on every load of a local.
struct LocalRefOps {
  bool take[256] = {};
  constexpr LocalRefOps() {
    for (Opcode op : {Opcode::LoadAttr, Opcode::StoreAttr, Opcode::LoadSmallInt, Opcode::LoadConst,
                      Opcode::LoadLocal0, Opcode::LoadLocal1, Opcode::LoadLocal2, Opcode::LoadLocal3,
                      Opcode::LoadLocal, Opcode::LoadLocalW, Opcode::LoadNone, Opcode::LoadAttrTest})
      take[static_cast<std::uint8_t>(op)] = true;
  }
};
constexpr LocalRefOps kLocalRefOps;
[[gnu::always_inline]] inline bool local_ref_op(std::uint8_t op) { return kLocalRefOps.take[op]; }
// What may follow a local's load for local_subscript to take the two
// loads as a subscript: the subscript itself, or the `+ k` / `- k` of an
// index it computes.
struct SubscriptAfterLocal {
  bool take[256] = {};
  constexpr SubscriptAfterLocal() {
    for (Opcode op : {Opcode::BinarySubscr, Opcode::StoreSubscr, Opcode::LoadSmallInt})
      take[static_cast<std::uint8_t>(op)] = true;
  }
};
constexpr SubscriptAfterLocal kSubscriptAfterLocal;

}  // namespace

Result<Value, ExecError> equality_chain(VM& vm, const Value& l, const Value& r) {
  // Two strs, the commonest test after numbers: their texts compared here.
  if (auto a = str_text(l, vm.heap, vm.interner)) {
    if (auto b = str_text(r, vm.heap, vm.interner)) return Value::boolean(*a == *b);
  }
  Value v = OBRIX_TRY(py_eq(l, r, vm));
  if (v.tag != ValueTag::NotImplemented) return v;
  v = OBRIX_TRY(py_eq(r, l, vm));
  if (v.tag != ValueTag::NotImplemented) return v;
  return Value::boolean(l.eq_immediate(r));
}

Result<Value, ExecError> truthy(VM& vm, const Value& v, bool& out) {
  switch (v.tag) {
    case ValueTag::Bool: out = v.i != 0; return v;
    case ValueTag::Int: out = v.i != 0; return v;
    case ValueTag::None: out = false; return v;
    default: {
      auto b = py_bool(v, vm.heap, vm.interner);
      if (!b.ok()) return unexpected(std::move(b).error());
      out = *b;
      return v;
    }
  }
}

namespace {

Value load_const(VM& vm, const Value& c) {
  if (c.tag == ValueTag::InternLongInt) {
    const BigInt& b = vm.interner.get_long_int(c.long_int_id());
    if (b.fits_i64()) return Value::integer(b.to_i64());
    return vm.heap.allocate_value(make_heap_data<HeapKind::LongInt>(LongIntData{BigInt(b)}));
  }
  return vm.heap.clone_value(c);
}

ExecError internal(std::string msg) { return ExecError::internal(std::move(msg)); }

// A count for a value held as words / its release.
[[gnu::always_inline]] inline void clone_words(Heap& heap, ValueWords w) {
  if (w.is_ref()) heap.inc_ref(w.payload);
}
[[gnu::always_inline]] inline void drop_words(Heap& heap, ValueWords w) {
  if (w.is_ref()) heap.dec_ref(w.payload);
}
// Pushes a new reference to a value, cloned and stored as its two words.
[[gnu::always_inline]] inline void push_clone(ValueStack& st, Heap& heap, ValueWords w) {
  clone_words(heap, w);
  st.push_words(w);
}
[[gnu::always_inline]] inline void push_clone(ValueStack& st, Heap& heap, const Value& v) {
  push_clone(st, heap, words_of(v));
}
// Appends an owned item to a list; a full list's growth is counted against
// the memory budget first, and a refused one releases the item.
[[gnu::always_inline]] inline Result<void, ExecError> push_list_item(Heap& heap, HeapId list, ValueWords v) {
  if (auto& l = heap_get<HeapKind::List>(heap.get(list)); l.items.size() == l.items.capacity()) [[unlikely]] {
    if (auto r = reserve_list_item(heap, list); !r.ok()) {
      drop_words(heap, v);
      return r;
    }
  }
  auto& grown = heap_get<HeapKind::List>(heap.get(list));
  Value item;
  store_words(&item, v);
  grown.items.push(item);
  if (v.is_ref()) grown.contains_refs = true;
  return {};
}

}  // namespace

VmExit run_loop(VM& vm);

VmExit run_vm(VM& vm) {
  // json.loads's cache of short strings lives for one stretch of running:
  // a run that suspends or ends holds no cached str.
  struct ReleaseCaches {
    VM& vm;
    ~ReleaseCaches() { release_json_text_cache(vm); }
  } release{vm};
  try {
    return run_loop(vm);
  } catch (const MemoryLimitExceeded& e) {
    return VmExit::fail(e.resource_error().into_exec_error());
  } catch (const std::bad_alloc&) {
    return VmExit::fail(vm.heap.allocation_failure().into_exec_error());
  } catch (const InternalError& e) {
    return VmExit::fail(ExecError::internal(e.what()));
  } catch (const std::length_error&) {
    return VmExit::fail(vm.heap.allocation_failure().into_exec_error());
  }
}

#pragma GCC push_options
#pragma GCC optimize("no-gcse")
VmExit run_loop(VM& vm) {
  // Every byte value has an entry (those past the last opcode lead to the
  // refusal), so dispatch needs no range test.
#define OBRIX_INVALID4 &&op_Invalid, &&op_Invalid, &&op_Invalid, &&op_Invalid
#define OBRIX_INVALID32 OBRIX_INVALID4, OBRIX_INVALID4, OBRIX_INVALID4, OBRIX_INVALID4, OBRIX_INVALID4, \
    OBRIX_INVALID4, OBRIX_INVALID4, OBRIX_INVALID4
  static void* const kTable[] = {
#define OBRIX_OP(byte, name, format, effect, delta, ends) &&op_##name,
#include "obrix/src/bytecode/op.def"
#undef OBRIX_OP
      OBRIX_INVALID32, OBRIX_INVALID32, OBRIX_INVALID32, OBRIX_INVALID32,
      OBRIX_INVALID32, OBRIX_INVALID32, OBRIX_INVALID32, OBRIX_INVALID32,
  };
#undef OBRIX_INVALID32
#undef OBRIX_INVALID4
  static_assert(sizeof(kTable) / sizeof(kTable[0]) == kOpcodeCount + 256);
  static_assert(kEndOfCode >= kOpcodeCount, "the closing byte leads to the refusal");

  Heap& heap = vm.heap;
  ValueStack& st = vm.stack;
  VmExit exit;
  if (vm.frames.empty()) return VmExit::fail(internal("no active frame"));

  // The running frame is always vm.frames.back(); no pointer to it is kept
  // across instructions, since a call run to completion (a key function, a
  // dunder method) may grow and so move the frame stack.
  const Code* code;
  const std::uint8_t* bc;
  std::size_t bc_len;
  std::size_t ip;  // offset of the instruction being run
  std::size_t base;
  const bool timed = heap.duration_limit().has_value();
  constexpr std::uint32_t kCheckEvery = 1024;
  std::uint32_t check_countdown = 1;
  std::uint8_t* const attr_hints = vm.attr_hints.data();  // see VM::attr_hints
#define ATTR_HINT_AT(at) attr_hints[((at) ^ (reinterpret_cast<std::uintptr_t>(code) >> 4)) & (VM::kAttrHints - 1)]
#define ATTR_HINT() ATTR_HINT_AT(ip)
  // A local holding a heap value, on its way to the stack (see local_ref).
  ValueWords local_v{};
  std::size_t local_next = 0;

#define RELOAD()                              \
  do {                                        \
    const CallFrame& top_ = vm.frames.back(); \
    code = top_.code;                         \
    bc = code->bytecode.data();               \
    bc_len = code->instructions_size();       \
    ip = top_.ip;                             \
    base = top_.stack_base;                   \
  } while (0)

// The running offset is written where something may read it: before a
// call, an exit or a raise.
#define SAVE_IP(next) (vm.current_ip = ip, vm.frames.back().ip = (next))
#define OPERAND_CHECK(n)                                                                               \
  if (ip + 1 + (n) > bc_len) [[unlikely]] {                                                            \
    return VmExit::fail(                                                                               \
        internal("internal error: entered unreachable code: cached instruction IP is out of bounds of " \
                 "the bytecode"));                                                                     \
  }
// A plain goto, so the scopes left run their destructors; the dispatch
// block is small enough that the compiler copies it into each instruction.
#define NEXT_AT(n)  \
  do {              \
    ip = (n);       \
    goto dispatch;  \
  } while (0)
// A call bound in place (see enter_callee_in_place): on entry the loop
// runs the callee; a refused frame raises; otherwise the instruction goes
// on to its general path.
#define ENTER_IN_PLACE(call_expr, frame_base)     \
  switch (call_expr) {                            \
    case InPlace::Entered: RELOAD(); goto check_top; \
    case InPlace::Refused: {                      \
      CallFrame nf;                               \
      nf.stack_base = (frame_base);               \
      RAISE(vm.refuse_frame(nf).error());         \
    }                                             \
    case InPlace::NotHandled: break;              \
  }
#define RAISE(err_expr)                                                   \
  do {                                                                    \
    vm.current_ip = ip;                                                   \
    if (raise_error(vm, (err_expr), exit) == Flow::Exit) return exit; \
    RELOAD();                                                             \
    goto check_top;                                                       \
  } while (0)
#define TRY_OR_RAISE(var, expr)              \
  auto var##_r = (expr);                     \
  if (!var##_r.ok()) [[unlikely]]            \
    RAISE(std::move(var##_r).error());       \
  auto var = std::move(var##_r).value()
#define CHECK_OR_RAISE(expr)                   \
  do {                                         \
    auto _r = (expr);                          \
    if (!_r.ok()) [[unlikely]]                 \
      RAISE(std::move(_r).error());            \
  } while (0)
// Every instruction that applies a call saved its offset before calling;
// the call may have pushed the callee's frame on top of the caller's.
#define APPLY(outcome, next)                                  \
  do {                                                        \
    switch (apply_call_result(vm, (outcome), exit)) {         \
      case Flow::Next: NEXT_AT(next);                         \
      case Flow::Reload: RELOAD(); goto check_top;             \
      case Flow::Exit: return exit;                \
    }                                                         \
  } while (0)
// A routine's own Flow, the same way.
#define FLOW(flow_expr, next)                        \
  do {                                               \
    switch (flow_expr) {                             \
      case Flow::Next: NEXT_AT(next);                \
      case Flow::Reload: RELOAD(); goto check_top;   \
      case Flow::Exit: return exit;                  \
    }                                                \
  } while (0)

#define JUMP_TARGET(len) (static_cast<std::int64_t>(ip + (len)) + rdi16(bc + ip + 1))
#define JUMP_TO(t)                                                                        \
  do {                                                                                    \
    std::int64_t _t = (t);                                                                \
    if (_t < 0 || static_cast<std::size_t>(_t) > bc_len) [[unlikely]]                     \
      return VmExit::fail(internal("jump resulted in negative or overflowing IP"));       \
    if (static_cast<std::size_t>(_t) <= ip) {                                             \
      ip = static_cast<std::size_t>(_t);                                                  \
      goto check_top;                                                                     \
    }                                                                                     \
    NEXT_AT(static_cast<std::size_t>(_t));                                                \
  } while (0)
// A comparison's bool taken by the conditional jump right after it (every
// `if a < b:`, `while i < n:`, `elif op == "x":`): the operands already
// popped, the jump runs here with no bool pushed and no dispatch between
// the two. Any other next instruction gets the bool on the stack. The
// code's closing byte makes the look at the next byte safe.
#define PUSH_OR_BRANCH(b)                                                                  \
  do {                                                                                     \
    const bool b_ = (b);                                                                   \
    const std::uint8_t nx_ = bc[ip + 1];                                                   \
    if (nx_ == static_cast<std::uint8_t>(Opcode::JumpIfFalse) ||                           \
        nx_ == static_cast<std::uint8_t>(Opcode::JumpIfTrue)) {                            \
      ip += 1;                                                                             \
      OPERAND_CHECK(2);                                                                    \
      if (b_ == (nx_ == static_cast<std::uint8_t>(Opcode::JumpIfTrue))) JUMP_TO(JUMP_TARGET(3)); \
      NEXT_AT(ip + 3);                                                                     \
    }                                                                                      \
    st.push_words(static_cast<std::uint64_t>(ValueTag::Bool), static_cast<std::uint64_t>(b_)); \
    NEXT_AT(ip + 1);                                                                       \
  } while (0)

  RELOAD();
  if (vm.frames.back().return_to_native) {
    // A run for native code takes its entry check here (see enter_native_run).
    check_countdown = kCheckEvery;
    if (auto e = enter_native_run(vm)) return VmExit::fail(std::move(*e));
  }

check_top:
  // The clock and the collector are looked at every kCheckEvery passes
  // here: every backward jump and every change of frame (a call, a return,
  // a raise) comes this way, so no loop or recursion runs unchecked, while
  // straight-line code, bounded by its length, skips the count. Reading
  // the clock is dearer than most instructions.
  if (--check_countdown == 0) [[unlikely]] {
    check_countdown = kCheckEvery;
    if (timed) {
      if (auto e = heap.check_time_now()) {
        heap.set_tick_counter(9);
        return VmExit::fail(e->into_exec_error());
      }
    }
    if (heap.collection_due()) {
      vm.frames.back().ip = ip;
      heap.collect_cycles();
    }
  }
dispatch:
  // The code's closing kEndOfCode stops a run past the last instruction
  // (see op_Invalid), so no offset is tested against the length here.
#if defined(__GNUC__) && defined(__x86_64__)
  {
    // The opcode is read by an opaque load: a plain one lets the compiler
    // keep `bc + ip` and the byte for the instructions' own use, which
    // costs a stack slot for each and pushes ip itself out of its
    // register. The instructions never change while they run.
    std::uint64_t op;
    asm("movzbl (%1,%2), %k0" : "=r"(op) : "r"(bc), "r"(ip));
    goto* kTable[op];
  }
#else
  goto* kTable[bc[ip]];
#endif

op_Invalid:
  if (ip >= bc_len) return VmExit::fail(internal("instruction pointer beyond the end of the bytecode"));
  return VmExit::fail(internal("invalid opcode in bytecode"));

  // ---- stack and constants ---------------------------------------------------
op_Pop:
  drop_words(heap, st.pop_words());
  NEXT_AT(ip + 1);
op_Dup: {
  push_clone(st, heap, st.top());
  NEXT_AT(ip + 1);
}
op_Rot2: {
  const ValueWords b = words_of(st.peek(0)), a = words_of(st.peek(1));
  store_words(&st.peek(1), b);
  store_words(&st.peek(0), a);
  NEXT_AT(ip + 1);
}
op_Rot3: {
  const ValueWords c = words_of(st.peek(0)), b = words_of(st.peek(1)), a = words_of(st.peek(2));
  store_words(&st.peek(2), c);
  store_words(&st.peek(1), a);
  store_words(&st.peek(0), b);
  NEXT_AT(ip + 1);
}
op_LoadConst: {
  OPERAND_CHECK(2);
  std::uint16_t k = rd16(bc + ip + 1);
  if (k >= code->constants.size()) [[unlikely]]
    return VmExit::fail(internal("constant index out of range"));
  const ValueWords c = words_of(code->constants[k]);
  if (c.tag() != ValueTag::InternLongInt) [[likely]] {
    push_clone(st, heap, c);
    NEXT_AT(ip + 3);
  }
  st.push(load_const(vm, code->constants[k]));
  NEXT_AT(ip + 3);
}
op_LoadNone:
  if (bc[ip + 1] == static_cast<std::uint8_t>(Opcode::CompareIs) ||
      bc[ip + 1] == static_cast<std::uint8_t>(Opcode::CompareIsNot))
    goto none_test;
  st.push(Value::none());
  // The implicit `return None` closing a function: no dispatch between.
  if (bc[ip + 1] == static_cast<std::uint8_t>(Opcode::ReturnValue)) {
    ip += 1;
    goto op_ReturnValue;
  }
  NEXT_AT(ip + 1);
op_LoadTrue:
  st.push_bool(true);
  NEXT_AT(ip + 1);
op_LoadFalse:
  st.push_bool(false);
  NEXT_AT(ip + 1);
op_LoadSmallInt:
  OPERAND_CHECK(1);
  st.push_int(static_cast<std::int8_t>(bc[ip + 1]));
  NEXT_AT(ip + 2);
op_Nop:
  NEXT_AT(ip + 1);
op_Dup2: {
  const ValueWords a = words_of(st.peek(1)), b = words_of(st.peek(0));
  push_clone(st, heap, a);
  push_clone(st, heap, b);
  NEXT_AT(ip + 1);
}
op_LiftToTop: {
  OPERAND_CHECK(1);
  std::size_t n = bc[ip + 1];
  if (n > 0) {
    Value* top = &st.top();
    Value v = *(top - n);
    std::memmove(top - n, top - n + 1, n * sizeof(Value));
    *top = v;
  }
  NEXT_AT(ip + 2);
}

  // ---- locals, globals, cells ---------------------------------------------------
#define LOAD_LOCAL(slot, len)                                              \
  {                                                                        \
    const ValueWords v = words_of(st[base + (slot)]);                      \
    if (v.tag() == ValueTag::Undefined) [[unlikely]] {                     \
      StringId nm = (slot) < code->slot_names.size() ? code->slot_names[slot] : 0; \
      RAISE(unbound_local_error(nm != 0 ? std::string(vm.str(nm)) : fmt::format("<local {}>", slot))); \
    }                                                                      \
    if (v.is_ref() && ip + (len) + 3 <= bc_len && local_ref_op(bc[ip + (len)])) { \
      local_v = v;                                                         \
      local_next = ip + (len);                                             \
      goto local_ref;                                                      \
    }                                                                      \
    push_clone(st, heap, v);                                               \
    NEXT_AT(ip + (len));                                                   \
  }
op_LoadLocal0: LOAD_LOCAL(0, 1)
op_LoadLocal1: LOAD_LOCAL(1, 1)
op_LoadLocal2: LOAD_LOCAL(2, 1)
op_LoadLocal3: LOAD_LOCAL(3, 1)
op_LoadLocal: {
  OPERAND_CHECK(1);
  std::size_t slot = bc[ip + 1];
  LOAD_LOCAL(slot, 2)
}
op_LoadLocalW: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  LOAD_LOCAL(slot, 3)
}
local_ref: {
  // `obj.name` and `obj.name = value` on an instance in a local whose
  // attribute is where the hint says: read or written through the
  // local's own reference, the instance's count untouched.
  // The entry is looked up only once the next opcodes can use it.
  const std::uint8_t next_op = bc[local_next];
  if (next_op == static_cast<std::uint8_t>(Opcode::LoadSmallInt)) {
    // `seq[k]` of a list or tuple in a local, k a small int in range.
    Value scratch;
    const Value* item = bc[local_next + 2] == static_cast<std::uint8_t>(Opcode::BinarySubscr)
                            ? seq_item(heap.get(local_v.payload), static_cast<std::int8_t>(bc[local_next + 1]), scratch)
                            : nullptr;
    if (item != nullptr) {
      push_clone(st, heap, *item);
      NEXT_AT(local_next + 3);
    }
  } else if ((next_op | 2) == static_cast<std::uint8_t>(Opcode::StoreAttr)) {
    // LoadAttr or StoreAttr (never LoadAttrImport).
    static_assert((static_cast<std::uint8_t>(Opcode::LoadAttr) | 2) == static_cast<std::uint8_t>(Opcode::StoreAttr) &&
                  (static_cast<std::uint8_t>(Opcode::LoadAttrImport) | 2) != static_cast<std::uint8_t>(Opcode::StoreAttr));
    HeapData& d = heap.get(local_v.payload);
    if (heap_kind(d) == HeapKind::Instance) {
      InstanceAttrs& attrs = heap_get<HeapKind::Instance>(d)->attrs;
      Value* slot = const_cast<Value*>(hinted_entry(attrs, rd16(bc + local_next + 1), ATTR_HINT_AT(local_next)));
      if (slot != nullptr) {
        if (next_op == static_cast<std::uint8_t>(Opcode::LoadAttr)) {
          push_clone(st, heap, *slot);
          NEXT_AT(local_next + 3);
        }
        const ValueWords vw = st.pop_words(), old = words_of(*slot);
        store_words(slot, vw);
        if (vw.is_ref()) attrs.contains_refs = true;
        drop_words(heap, old);
        NEXT_AT(local_next + 3);
      }
      // A store the hint missed: done by scanning when the namespace is short.
      if (next_op == static_cast<std::uint8_t>(Opcode::StoreAttr) &&
          store_instance_attr_scanned(vm, *heap_get<HeapKind::Instance>(d), rd16(bc + local_next + 1),
                                      ATTR_HINT_AT(local_next), words_of(st.top()))) {
        st.set_size(st.size() - 1);
        NEXT_AT(local_next + 3);
      }
    }
  } else if (next_op == static_cast<std::uint8_t>(Opcode::LoadConst)) {
    // `s == c`, `s != c`, `s.startswith(c)`, `s.endswith(c)` of a str in a
    // local and a str constant (an if/elif chain on a token, a filter):
    // answered from the local's own reference, the answer pushed or branched on.
    if (const int r = local_str_const_test(vm, *code, bc, bc_len, local_next, local_v.payload); r >= 0) {
      ip = local_next + (r >= 2 ? 6 : 3);
      PUSH_OR_BRANCH((r & 1) != 0);
    }
  } else if (static_cast<std::uint8_t>(next_op - static_cast<std::uint8_t>(Opcode::LoadLocal0)) <=
             static_cast<std::uint8_t>(Opcode::LoadLocalW) - static_cast<std::uint8_t>(Opcode::LoadLocal0)) {
    // `xs[i]`, `xs[i + 1]`, `xs[i] = v` of two locals. The instruction
    // after the second load is looked at here first: two locals loaded for
    // a call (`obj.m(a, b)`) are the commoner case and need no routine.
    const std::size_t len = next_op <= static_cast<std::uint8_t>(Opcode::LoadLocal3)   ? 1
                            : next_op == static_cast<std::uint8_t>(Opcode::LoadLocal) ? 2
                                                                                       : 3;
    if (local_next + len < bc_len && kSubscriptAfterLocal.take[bc[local_next + len]]) {
      // The container's kind decides the routine: a dict's str keys have
      // one of their own, lists and everything else the general one.
      HeapData& cd = heap.get(local_v.payload);
      if (heap_kind(cd) == HeapKind::Dict) {
        if (const std::size_t n = local_dict_item(vm, base, bc, bc_len, local_next, cd); n != 0) NEXT_AT(n);
      } else if (const std::size_t n = local_subscript(vm, base, bc, bc_len, local_next, cd); n != 0) {
        NEXT_AT(n);
      }
    }
  } else if (next_op == static_cast<std::uint8_t>(Opcode::LoadNone)) {
    goto local_none_test;
  } else if (next_op == static_cast<std::uint8_t>(Opcode::LoadAttrTest)) {
    // `if obj.flag:`, `obj.link is None`: tested where it lies (local_attr_test).
    HeapData& d = heap.get(local_v.payload);
    if (heap_kind(d) == HeapKind::Instance) {
      const InstanceAttrs& attrs = heap_get<HeapKind::Instance>(d)->attrs;
      if (const Value* slot = hinted_entry(attrs, rd16(bc + local_next + 1), ATTR_HINT_AT(local_next))) {
        local_v = words_of(*slot);
        goto local_attr_test;
      }
    }
  }
  push_clone(st, heap, local_v);
  NEXT_AT(local_next);
}
op_StoreLocal: {
  OPERAND_CHECK(1);
  std::size_t slot = bc[ip + 1];
  const ValueWords v = st.pop_words();
  const ValueWords old = words_of(st[base + slot]);
  store_words(&st[base + slot], v);
  drop_words(heap, old);
  NEXT_AT(ip + 2);
}
op_StoreLocalW: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  const ValueWords v = st.pop_words();
  const ValueWords old = words_of(st[base + slot]);
  store_words(&st[base + slot], v);
  drop_words(heap, old);
  NEXT_AT(ip + 3);
}
op_DeleteLocal: {
  OPERAND_CHECK(1);
  std::size_t slot = bc[ip + 1];
  Value old = st[base + slot];
  st[base + slot] = Value::undefined();
  heap.drop_value(old);
  NEXT_AT(ip + 2);
}
op_DeleteLocalW: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  Value old = st[base + slot];
  st[base + slot] = Value::undefined();
  heap.drop_value(old);
  NEXT_AT(ip + 3);
}
op_LoadGlobal: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  if (slot >= vm.globals.size()) [[unlikely]]
    return VmExit::fail(internal("global slot out of range"));
  const ValueWords v = words_of(vm.globals[slot]);
  if (v.tag() != ValueTag::Undefined) [[likely]] {
    push_clone(st, heap, v);
    NEXT_AT(ip + 3);
  }
  vm.current_ip = ip;
  FLOW(load_unbound_global(vm, slot, ip + 3, exit), ip + 3);
}
op_LoadGlobalCallable: {
  OPERAND_CHECK(4);
  std::size_t slot = rd16(bc + ip + 1);
  StringId name_id = rd16(bc + ip + 3);
  if (slot >= vm.globals.size()) [[unlikely]]
    return VmExit::fail(internal("global slot out of range"));
  const ValueWords v = words_of(vm.globals[slot]);
  if (v.tag() != ValueTag::Undefined) [[likely]] {
    push_clone(st, heap, v);
    NEXT_AT(ip + 5);
  }
  // A builtin called by name (`len(xs)` in a function body), once found.
  if (slot < vm.builtin_cache.size() && vm.builtin_cache[slot].tag != ValueTag::Undefined) [[likely]] {
    st.push(vm.builtin_cache[slot]);
    NEXT_AT(ip + 5);
  }
  load_unbound_global_callable(vm, slot, name_id);
  NEXT_AT(ip + 5);
}
op_StoreGlobal: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  if (slot >= vm.globals.size()) [[unlikely]]
    return VmExit::fail(internal("global slot out of range"));
  Value v = st.pop();
  Value old = vm.globals[slot];
  vm.globals[slot] = v;
  heap.drop_value(old);
  NEXT_AT(ip + 3);
}
op_DeleteGlobal: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  if (slot >= vm.globals.size()) [[unlikely]]
    return VmExit::fail(internal("global slot out of range"));
  Value old = vm.globals[slot];
  if (old.tag == ValueTag::Undefined) {
    const StringId gname = global_slot_name(vm, slot);
    RAISE(name_error(gname != 0 ? std::string(vm.str(gname)) : fmt::format("<global {}>", slot)));
  }
  vm.globals[slot] = Value::undefined();
  heap.drop_value(old);
  NEXT_AT(ip + 3);
}
#define CELL_AT(slot, what)                                                                              \
  Value cellv = st[base + (slot)];                                                                       \
  if (!cellv.is_ref()) [[unlikely]]                                                                      \
    return VmExit::fail(internal(fmt::format(                                                            \
        "LoadCell/StoreCell: expected cell reference in local slot {}, found {}", slot, value_debug(cellv)))); \
  HeapData& celld = heap.get(cellv.heap_id());                                                           \
  if (heap_kind(celld) != HeapKind::Cell) [[unlikely]]                                                   \
    return VmExit::fail(internal(what ": entry is not a Cell"));                                         \
  CellData& cell = heap_get<HeapKind::Cell>(celld)
op_LoadCell: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  CELL_AT(slot, "LoadCell");
  if (cell.value.tag == ValueTag::Undefined) [[unlikely]]
    RAISE(unbound_cell_error(vm, slot));
  st.push(heap.clone_value(cell.value));
  NEXT_AT(ip + 3);
}
op_StoreCell: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  CELL_AT(slot, "StoreCell");
  Value v = st.pop();
  Value old = cell.value;
  cell.value = v;
  heap.drop_value(old);
  NEXT_AT(ip + 3);
}
op_DeleteCell: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  CELL_AT(slot, "DeleteCell");
  Value old = cell.value;
  cell.value = Value::undefined();
  heap.drop_value(old);
  NEXT_AT(ip + 3);
}
op_BuildCell:
  st.push(heap.allocate_value(make_heap_data<HeapKind::Cell>(CellData{})));
  NEXT_AT(ip + 1);
op_RaiseUnboundLocal: {
  OPERAND_CHECK(2);
  RAISE(unbound_local_error(vm.str(rd16(bc + ip + 1))));
}
op_MakeFunction: {
  OPERAND_CHECK(3);
  FunctionId fid = rd16(bc + ip + 1);
  std::size_t k = bc[ip + 3];
  if (k == 0) {
    st.push(Value::def_function(fid));
    NEXT_AT(ip + 4);
  }
  FunctionDefaultsData d;
  d.function = fid;
  d.defaults.assign(st.data() + st.size() - k, st.data() + st.size());
  st.set_size(st.size() - k);
  st.push(heap.allocate_value(make_heap_data<HeapKind::FunctionDefaults>(std::move(d))));
  NEXT_AT(ip + 4);
}
op_MakeClosure: {
  OPERAND_CHECK(4);
  FunctionId fid = rd16(bc + ip + 1);
  std::size_t k = bc[ip + 3];
  std::size_t c = bc[ip + 4];
  auto closure = make_closure_op(vm, fid, k, c);
  if (!closure.ok()) return VmExit::fail(std::move(closure).error());
  st.push(*closure);
  NEXT_AT(ip + 5);
}

  // ---- operators ---------------------------------------------------------------
#define BINARY(opname, binop, inplace)                                        \
  {                                                                           \
    std::uint64_t head_, out_;                                                \
    if (fast_binary(binop, st.peek(1), st.peek(0), head_, out_)) [[likely]] { \
      st.set_size(st.size() - 1);                                             \
      st.set_top_words(head_, out_);                                          \
      NEXT_AT(ip + 1);                                                        \
    }                                                                         \
    Value r = st.peek(0), l = st.peek(1);                                     \
    vm.current_ip = ip;                                                       \
    auto res = binary_op(binop, l, r, vm, inplace);                           \
    st.set_size(st.size() - 2);                                               \
    heap.drop_value(l);                                                       \
    heap.drop_value(r);                                                       \
    if (!res.ok()) RAISE(std::move(res).error());                             \
    st.push(*res);                                                            \
    NEXT_AT(ip + 1);                                                          \
  }
// `s = s + t` and `s += t` where the variable holds the only other
// reference to the str, or `a + b` where `a` is a temporary with room for
// `b`: appended in place.
#define STR_APPEND_IN_PLACE()                                                                          \
  if (st.peek(1).is_ref()) {                                                                           \
    Value* target_ = plain_store_target(vm, bc, bc_len, ip + 1, base);                                  \
    if ((target_ != nullptr && target_->eq_immediate(st.peek(1)) &&                                    \
         append_str_in_place(heap, vm.interner, st.peek(1), st.peek(0))) ||                            \
        append_to_temporary_str(heap, vm.interner, st.peek(1), st.peek(0))) {                          \
      heap.drop_value(st.pop());                                                                       \
      NEXT_AT(ip + 1);                                                                                 \
    }                                                                                                  \
  }
op_BinaryAdd: {
  STR_APPEND_IN_PLACE()
  BINARY(Add, BinOp::Add, false)
}
op_BinarySub: BINARY(Sub, BinOp::Sub, false)
op_BinaryMul: BINARY(Mul, BinOp::Mul, false)
op_BinaryDiv: BINARY(Div, BinOp::Div, false)
op_BinaryFloorDiv: BINARY(FloorDiv, BinOp::FloorDiv, false)
op_BinaryMod: BINARY(Mod, BinOp::Mod, false)
op_BinaryPow: BINARY(Pow, BinOp::Pow, false)
op_BinaryAnd: BINARY(And, BinOp::And, false)
op_BinaryOr: BINARY(Or, BinOp::Or, false)
op_BinaryXor: BINARY(Xor, BinOp::Xor, false)
op_BinaryLShift: BINARY(LShift, BinOp::LShift, false)
op_BinaryRShift: BINARY(RShift, BinOp::RShift, false)
op_InplaceMul: BINARY(Mul, BinOp::Mul, true)
op_InplaceDiv: BINARY(Div, BinOp::Div, true)
op_InplaceFloorDiv: BINARY(FloorDiv, BinOp::FloorDiv, true)
op_InplaceMod: BINARY(Mod, BinOp::Mod, true)
op_InplacePow: BINARY(Pow, BinOp::Pow, true)
op_InplaceXor: BINARY(Xor, BinOp::Xor, true)
op_InplaceLShift: BINARY(LShift, BinOp::LShift, true)
op_InplaceRShift: BINARY(RShift, BinOp::RShift, true)
op_BinaryMatMul: {
  Value r = st.pop(), l = st.pop();
  heap.drop_value(l);
  heap.drop_value(r);
  RAISE(exc_error(ExcType::NotImplementedError, "matrix multiplication (@) is not supported"));
}
op_InplaceAdd: {
  std::uint64_t head_, out_;
  if (fast_binary(BinOp::Add, st.peek(1), st.peek(0), head_, out_)) [[likely]] {
    st.set_size(st.size() - 1);
    st.set_top_words(head_, out_);
    NEXT_AT(ip + 1);
  }
  STR_APPEND_IN_PLACE()
  vm.current_ip = ip;
  {
    auto handled = inplace_container(vm, BinOp::Add);
    if (!handled.ok()) RAISE(std::move(handled).error());
    if (*handled) NEXT_AT(ip + 1);
  }
  Value r = st.peek(0), l = st.peek(1);
  auto res = binary_op(BinOp::Add, l, r, vm, true);
  st.set_size(st.size() - 2);
  heap.drop_value(l);
  heap.drop_value(r);
  if (!res.ok()) RAISE(std::move(res).error());
  st.push(*res);
  NEXT_AT(ip + 1);
}
#define INPLACE_COUNTER(binop)                                               \
  {                                                                          \
    std::uint64_t head_, out_;                                               \
    if (fast_binary(binop, st.peek(1), st.peek(0), head_, out_)) [[likely]] { \
      st.set_size(st.size() - 1);                                            \
      st.set_top_words(head_, out_);                                         \
      NEXT_AT(ip + 1);                                                       \
    }                                                                        \
    {                                                                        \
      auto handled = inplace_container(vm, binop);                           \
      if (!handled.ok()) RAISE(std::move(handled).error());                  \
      if (*handled) NEXT_AT(ip + 1);                                         \
    }                                                                        \
    Value r = st.peek(0), l = st.peek(1);                                    \
    vm.current_ip = ip;                                                      \
    auto res = binary_op(binop, l, r, vm, true);                             \
    st.set_size(st.size() - 2);                                              \
    heap.drop_value(l);                                                      \
    heap.drop_value(r);                                                      \
    if (!res.ok()) RAISE(std::move(res).error());                            \
    st.push(*res);                                                           \
    NEXT_AT(ip + 1);                                                         \
  }
op_InplaceSub: INPLACE_COUNTER(BinOp::Sub)
op_InplaceAnd: INPLACE_COUNTER(BinOp::And)
op_InplaceOr: INPLACE_COUNTER(BinOp::Or)

#define COMPARE(cop)                                                  \
  {                                                                   \
    bool b;                                                           \
    if (fast_compare(cop, st.peek(1), st.peek(0), b)) [[likely]] {    \
      st.set_size(st.size() - 2);                                     \
      PUSH_OR_BRANCH(b);                                              \
    }                                                                 \
    if (st.peek(1).is_ref() && st.peek(0).is_ref() &&                 \
        quick_tuple_order(heap, cop, st.peek(1), st.peek(0), b)) {    \
      const ValueWords r = st.pop_words(), l = st.pop_words();        \
      heap.dec_ref(l.payload);                                        \
      heap.dec_ref(r.payload);                                        \
      PUSH_OR_BRANCH(b);                                              \
    }                                                                 \
    if (quick_str_order(heap, vm.interner, cop, st.peek(1), st.peek(0), b)) { \
      const Value r = st.peek(0), l = st.peek(1);                     \
      st.set_size(st.size() - 2);                                     \
      heap.drop_value(l);                                             \
      heap.drop_value(r);                                             \
      PUSH_OR_BRANCH(b);                                              \
    }                                                                 \
    Value r = st.peek(0), l = st.peek(1);                             \
    vm.current_ip = ip;                                               \
    auto res = compare_order(cop, l, r, vm);                          \
    st.set_size(st.size() - 2);                                       \
    heap.drop_value(l);                                               \
    heap.drop_value(r);                                               \
    if (!res.ok()) RAISE(std::move(res).error());                     \
    st.push(Value::boolean(*res));                                    \
    NEXT_AT(ip + 1);                                                  \
  }
op_CompareLt: COMPARE(CompareOp::Lt)
op_CompareLe: COMPARE(CompareOp::Le)
op_CompareGt: COMPARE(CompareOp::Gt)
op_CompareGe: COMPARE(CompareOp::Ge)
// Numbers first, each opcode on its own (its operator known), then the rest shared.
op_CompareEq:
  if (bool b; fast_compare(CompareOp::Eq, st.peek(1), st.peek(0), b)) [[likely]] {
    st.set_size(st.size() - 2);
    PUSH_OR_BRANCH(b);
  }
  goto compare_eq_rest;
op_CompareNe:
  if (bool b; fast_compare(CompareOp::Ne, st.peek(1), st.peek(0), b)) [[likely]] {
    st.set_size(st.size() - 2);
    PUSH_OR_BRANCH(b);
  }
compare_eq_rest: {
  const bool ne = bc[ip] == static_cast<std::uint8_t>(Opcode::CompareNe);
  if (st.peek(1).tag == ValueTag::InternString && st.peek(0).tag == ValueTag::InternString) {
    const bool eq = same_interned_text(st.peek(1).string_id(), st.peek(0).string_id());
    st.set_size(st.size() - 2);
    PUSH_OR_BRANCH(eq != ne);
  }
  if (const int eq = fast_str_equal(heap, vm.interner, st.peek(1), st.peek(0)); eq >= 0) {
    const ValueWords r = st.pop_words(), l = st.pop_words();
    drop_words(heap, l);
    drop_words(heap, r);
    PUSH_OR_BRANCH((eq != 0) != ne);
  }
  Value r = st.peek(0), l = st.peek(1);
  vm.current_ip = ip;
  auto res = equality_chain(vm, l, r);
  st.set_size(st.size() - 2);
  heap.drop_value(l);
  heap.drop_value(r);
  if (!res.ok()) RAISE(std::move(res).error());
  Value v = *res;
  if (!ne) {
    st.push(v);
    NEXT_AT(ip + 1);
  }
  bool t;
  auto tr = truthy(vm, v, t);
  heap.drop_value(v);
  if (!tr.ok()) RAISE(std::move(tr).error());
  st.push(Value::boolean(!t));
  NEXT_AT(ip + 1);
}
op_CompareIs:
op_CompareIsNot: {
  const bool neg = bc[ip] == static_cast<std::uint8_t>(Opcode::CompareIsNot);
  const Value r = st.pop(), l = st.pop();
  const bool same = l.eq_immediate(r);
  heap.drop_value(l);
  heap.drop_value(r);
  PUSH_OR_BRANCH(same != neg);
}
op_CompareIn:
op_CompareNotIn: {
  vm.current_ip = ip;
  const bool neg = bc[ip] == static_cast<std::uint8_t>(Opcode::CompareNotIn);
  if (bool found; quick_contains(heap, vm.interner, st.peek(1), st.peek(0), found)) {
    const ValueWords c = st.pop_words(), i = st.pop_words();
    drop_words(heap, i);
    drop_words(heap, c);
    PUSH_OR_BRANCH(found != neg);
  }
  Value container = st.peek(0), item = st.peek(1);
  // The same test as `assert x in y`: the kind's own test, else a search by
  // iteration (iterators, instances with __iter__).
  auto res = compare_order(CompareOp::In, item, container, vm);
  st.set_size(st.size() - 2);
  heap.drop_value(container);
  heap.drop_value(item);
  if (!res.ok()) RAISE(std::move(res).error());
  const bool found = *res;
  st.push(Value::boolean(neg ? !found : found));
  NEXT_AT(ip + 1);
}
op_UnaryNot: {
  // `not flag`, `not n`, `not None`: immediates answered in place.
  if (const ValueTag tag = st.top().tag; tag == ValueTag::Bool || tag == ValueTag::Int || tag == ValueTag::None) {
    const bool f = tag == ValueTag::None || st.top().i == 0;
    st.set_top_words(static_cast<std::uint64_t>(ValueTag::Bool), static_cast<std::uint64_t>(f));
    NEXT_AT(ip + 1);
  }
  Value v = st.top();
  bool t;
  auto tr = truthy(vm, v, t);
  st.set_size(st.size() - 1);
  heap.drop_value(v);
  if (!tr.ok()) RAISE(std::move(tr).error());
  st.push(Value::boolean(!t));
  NEXT_AT(ip + 1);
}
op_UnaryNeg: {
  Value v = st.top();
  if (v.tag == ValueTag::Int && v.i != INT64_MIN) {
    st.top() = Value::integer(-v.i);
    NEXT_AT(ip + 1);
  }
  if (v.tag == ValueTag::Float) {
    st.top() = Value::floating(-v.f);
    NEXT_AT(ip + 1);
  }
  vm.current_ip = ip;
  auto res = unary_neg(v, vm);
  st.set_size(st.size() - 1);
  heap.drop_value(v);
  if (!res.ok()) RAISE(std::move(res).error());
  st.push(*res);
  NEXT_AT(ip + 1);
}
op_UnaryPos: {
  Value v = st.top();
  if (v.tag == ValueTag::Int || v.tag == ValueTag::Float) NEXT_AT(ip + 1);
  vm.current_ip = ip;
  auto res = unary_pos(v, vm);
  st.set_size(st.size() - 1);
  heap.drop_value(v);
  if (!res.ok()) RAISE(std::move(res).error());
  st.push(*res);
  NEXT_AT(ip + 1);
}
op_UnaryInvert: {
  Value v = st.top();
  if (v.tag == ValueTag::Int) {
    st.top() = Value::integer(~v.i);
    NEXT_AT(ip + 1);
  }
  vm.current_ip = ip;
  auto res = unary_invert(v, vm);
  st.set_size(st.size() - 1);
  heap.drop_value(v);
  if (!res.ok()) RAISE(std::move(res).error());
  st.push(*res);
  NEXT_AT(ip + 1);
}

  // ---- collections ---------------------------------------------------------------
op_BuildList: {
  OPERAND_CHECK(2);
  std::size_t n = rd16(bc + ip + 1);
  if (bc[ip + 3] == static_cast<std::uint8_t>(Opcode::CompareIn) ||
      bc[ip + 3] == static_cast<std::uint8_t>(Opcode::CompareNotIn))
    goto display_in;
  st.push(build_list(vm, n));
  NEXT_AT(ip + 3);
}
op_BuildTuple: {
  OPERAND_CHECK(2);
  std::size_t n = rd16(bc + ip + 1);
  if (bc[ip + 3] == static_cast<std::uint8_t>(Opcode::CompareIn) ||
      bc[ip + 3] == static_cast<std::uint8_t>(Opcode::CompareNotIn))
    goto display_in;
  // `a, b = b, a`: a tuple unpacked at once to its own width is never seen;
  // its items only come back in reverse order.
  if (ip + 4 < bc_len && bc[ip + 3] == static_cast<std::uint8_t>(Opcode::UnpackSequence) && bc[ip + 4] == n) {
    std::reverse(st.data() + st.size() - n, st.data() + st.size());
    NEXT_AT(ip + 5);
  }
  st.push(build_tuple(vm, n));
  NEXT_AT(ip + 3);
}
op_BuildDict: {
  vm.current_ip = ip;
  OPERAND_CHECK(2);
  std::size_t n = rd16(bc + ip + 1);
  TRY_OR_RAISE(d, build_dict(vm, n));
  st.push(d);
  NEXT_AT(ip + 3);
}
op_BuildSet: {
  vm.current_ip = ip;
  OPERAND_CHECK(2);
  std::size_t n = rd16(bc + ip + 1);
  TRY_OR_RAISE(s, build_set(vm, n));
  st.push(s);
  NEXT_AT(ip + 3);
}
op_BuildSlice: {
  // `xs[a:b]` of a list or tuple: the copy at once, no slice object.
  if (ip + 1 < bc_len && bc[ip + 1] == static_cast<std::uint8_t>(Opcode::BinarySubscr)) {
    if (auto r = quick_seq_slice(vm, st.peek(3), &st.peek(2))) {
      st.set_size(st.size() - 3);  // the bounds: immediates
      const Value obj = st.pop();
      heap.drop_value(obj);
      ip += 1;  // the subscript's own position, for a traceback
      if (!r->ok()) RAISE(std::move(*r).error());
      st.push(**r);
      NEXT_AT(ip + 1);
    }
  }
  Value step = st.pop(), stop = st.pop(), start = st.pop();
  TRY_OR_RAISE(s, build_slice(vm, start, stop, step));
  st.push(s);
  NEXT_AT(ip + 1);
}
op_ListExtend: {
  vm.current_ip = ip;
  Value it = st.pop();
  Value list = st.top();
  auto res = list_extend_vm(vm, list.heap_id(), it);
  heap.drop_value(it);
  CHECK_OR_RAISE(res);
  NEXT_AT(ip + 1);
}
op_ListToTuple: {
  Value list = st.top();
  auto& items = heap_get<HeapKind::List>(heap.get(list.heap_id())).items;
  std::vector<Value> moved = items.take();
  st.top() = heap.alloc_tuple(std::move(moved));
  heap.drop_value(list);
  NEXT_AT(ip + 1);
}
op_DictMerge:
op_MethodDictMerge: {
  vm.current_ip = ip;
  OPERAND_CHECK(2);
  CHECK_OR_RAISE(merge_kwargs_op(vm, rd16(bc + ip + 1), bc[ip] == static_cast<std::uint8_t>(Opcode::MethodDictMerge)));
  NEXT_AT(ip + 3);
}
op_ListAppend: {
  OPERAND_CHECK(1);
  std::size_t d = bc[ip + 1];
  const ValueWords v = st.pop_words();
  CHECK_OR_RAISE(push_list_item(heap, st.peek(d).heap_id(), v));
  NEXT_AT(ip + 2);
}
op_SetAdd: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  std::size_t d = bc[ip + 1];
  Value v = st.pop();
  Value set = st.peek(d);
  CHECK_OR_RAISE(set_add_vm(vm, set.heap_id(), v));
  NEXT_AT(ip + 2);
}
op_DictSetItem: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  std::size_t d = bc[ip + 1];
  Value v = st.pop();
  Value k = st.pop();
  Value dict = st.peek(d);
  CHECK_OR_RAISE(dict_set_item_vm(vm, dict.heap_id(), k, v));
  NEXT_AT(ip + 2);
}
op_DictUpdate: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  std::size_t d = bc[ip + 1];
  Value mapping = st.pop();
  Value dict = st.peek(d);
  auto res = dict_update_from(vm, dict.heap_id(), mapping);
  heap.drop_value(mapping);
  CHECK_OR_RAISE(res);
  NEXT_AT(ip + 2);
}
op_SetExtend: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  CHECK_OR_RAISE(set_extend_op(vm, bc[ip + 1]));
  NEXT_AT(ip + 2);
}
op_FormatValue: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  std::uint8_t flags = bc[ip + 1];
  Value spec = Value::undefined();
  if (flags & 4) spec = st.pop();
  Value value = st.pop();
  TRY_OR_RAISE(s, format_value_op(vm, flags, value, spec));
  st.push(s);
  NEXT_AT(ip + 2);
}
op_BuildFString: {
  vm.current_ip = ip;
  OPERAND_CHECK(2);
  std::size_t n = rd16(bc + ip + 1);
  TRY_OR_RAISE(s, build_fstring(vm, n));
  st.push(s);
  NEXT_AT(ip + 3);
}

  // ---- subscription and attributes --------------------------------------------------
op_BinarySubscr: {
  {
    // An int index into a list or tuple, in range: the item in place.
    const ValueWords kw = words_of(st.peek(0)), ow = words_of(st.peek(1));
    if (ow.is_ref() && kw.tag() == ValueTag::Int) {
      Value scratch;
      if (const Value* item = seq_item(heap.get(ow.payload), static_cast<std::int64_t>(kw.payload), scratch)) {
        const ValueWords v = words_of(*item);
        clone_words(heap, v);
        st.set_size(st.size() - 1);
        st.set_top_words(v);
        heap.dec_ref(ow.payload);
        NEXT_AT(ip + 1);
      }
    }
  }
  // A dict holding an int or str key: its value, no lookup routine.
  if (st.peek(1).is_ref()) {
    if (const Value* v = dict_slot_quick(vm, heap.get(st.peek(1).heap_id()), st.peek(0))) {
      const ValueWords w = words_of(*v);
      clone_words(heap, w);
      const ValueWords k = st.pop_words(), o = st.pop_words();
      drop_words(heap, k);
      heap.dec_ref(o.payload);
      st.push_words(w);
      NEXT_AT(ip + 1);
    }
  }
  Value key = st.peek(0), obj = st.peek(1);
  SAVE_IP(ip + 1);
  auto res = py_getitem(vm, obj, key);
  st.set_size(st.size() - 2);
  heap.drop_value(obj);
  heap.drop_value(key);
  if (!res.ok()) RAISE(std::move(res).error());
  st.push(*res);
  NEXT_AT(ip + 1);
}
op_StoreSubscr: {
  vm.current_ip = ip;
  // Stack: value, obj, key (key on top).
  {
    // An in-range int index into a list: stored in place.
    const ValueWords kw = words_of(st.peek(0)), ow = words_of(st.peek(1));
    if (ow.is_ref() && kw.tag() == ValueTag::Int) {
      HeapData& d = heap.get(ow.payload);
      if (heap_kind(d) == HeapKind::List) {
        auto& l = heap_get<HeapKind::List>(d);
        std::int64_t i = static_cast<std::int64_t>(kw.payload);
        if (i < 0) i += static_cast<std::int64_t>(l.items.size());
        if (i >= 0 && static_cast<std::size_t>(i) < l.items.size()) {
          const ValueWords old = list_store_at(l, static_cast<std::size_t>(i), words_of(st.peek(2)));
          st.set_size(st.size() - 3);
          drop_words(heap, old);
          heap.dec_ref(ow.payload);
          NEXT_AT(ip + 1);
        }
      }
    }
  }
  // Rebinding an int or str key a dict holds (`counts[w] = n`): the value
  // replaced in place; the key object stays, as the general store keeps it.
  if (st.peek(1).is_ref()) {
    HeapData& hd = heap.get(st.peek(1).heap_id());
    if (Value* slot = dict_slot_quick(vm, hd, st.peek(0), &st.peek(2))) {
      const ValueWords k = st.pop_words(), o = st.pop_words(), v = st.pop_words();
      const ValueWords old = words_of(*slot);
      store_words(slot, v);
      if (v.is_ref()) heap_get<HeapKind::Dict>(hd).contains_refs = true;
      drop_words(heap, k);
      drop_words(heap, old);
      heap.dec_ref(o.payload);
      NEXT_AT(ip + 1);
    }
    // A key the dict lacks: appended; the key and value become the dict's.
    if (const HeapId dict = st.peek(1).heap_id(); dict_add_quick(vm, dict, st.peek(0), st.peek(2))) {
      st.set_size(st.size() - 3);
      heap.dec_ref(dict);
      NEXT_AT(ip + 1);
    }
  }
  Value key = st.pop(), obj = st.pop(), value = st.pop();
  auto res = py_setitem(vm, obj, key, value);
  heap.drop_value(obj);
  heap.drop_value(key);
  CHECK_OR_RAISE(res);
  NEXT_AT(ip + 1);
}
#include "obrix/src/bytecode/vm/run_loop_attrs.inc"
#include "obrix/src/bytecode/vm/run_loop_tests.inc"

  // ---- calls -------------------------------------------------------------------
#include "obrix/src/bytecode/vm/run_loop_calls.inc"

  // ---- control flow --------------------------------------------------------------
op_Jump:
  OPERAND_CHECK(2);
  JUMP_TO(JUMP_TARGET(3));
op_JumpIfTrue:
op_JumpIfFalse: {
  OPERAND_CHECK(2);
  const bool want = bc[ip] == static_cast<std::uint8_t>(Opcode::JumpIfTrue);
  bool t;
  if (const ValueTag tag = st.top().tag; tag == ValueTag::Bool || tag == ValueTag::Int || tag == ValueTag::None) {
    t = tag != ValueTag::None && st.top().i != 0;
    st.set_size(st.size() - 1);
  } else {
    Value v = st.pop();
    auto tr = truthy(vm, v, t);
    heap.drop_value(v);
    if (!tr.ok()) RAISE(std::move(tr).error());
  }
  if (t == want) JUMP_TO(JUMP_TARGET(3));
  NEXT_AT(ip + 3);
}
op_JumpIfTrueOrPop:
op_JumpIfFalseOrPop: {
  OPERAND_CHECK(2);
  const bool want = bc[ip] == static_cast<std::uint8_t>(Opcode::JumpIfTrueOrPop);
  // `a or b` / `a and b` of immediates (bools, ints, None): tested here,
  // nothing to release.
  if (const ValueTag tag = st.top().tag; tag == ValueTag::Bool || tag == ValueTag::Int || tag == ValueTag::None) {
    if ((tag != ValueTag::None && st.top().i != 0) == want) JUMP_TO(JUMP_TARGET(3));
    st.set_size(st.size() - 1);
    NEXT_AT(ip + 3);
  }
  Value v = st.top();
  bool t;
  auto tr = truthy(vm, v, t);
  if (!tr.ok()) {
    st.set_size(st.size() - 1);
    heap.drop_value(v);
    RAISE(std::move(tr).error());
  }
  if (t == want) JUMP_TO(JUMP_TARGET(3));
  st.set_size(st.size() - 1);
  heap.drop_value(v);
  NEXT_AT(ip + 3);
}
op_GetIter: {
  vm.current_ip = ip;
  Value v = st.top();
  auto it = py_iter(vm, v);
  st.set_size(st.size() - 1);
  heap.drop_value(v);
  if (!it.ok()) RAISE(std::move(it).error());
  st.push(*it);
  NEXT_AT(ip + 1);
}
// `for x in ...` whose target is a local: the next item (owned) goes
// straight into the local, no push and StoreLocal between.
#define FOR_TARGET_LOCAL(words)                                                                   \
  if (bc[ip + 3] == static_cast<std::uint8_t>(Opcode::StoreLocal) && ip + 5 <= bc_len) {          \
    Value& target_ = st[base + bc[ip + 4]];                                                        \
    const ValueWords old_ = words_of(target_);                                                    \
    store_words(&target_, (words));                                                               \
    drop_words(heap, old_);                                                                       \
    NEXT_AT(ip + 5);                                                                              \
  }
op_ForIter: {
  vm.current_ip = ip;
  OPERAND_CHECK(2);
  Value it = st.top();
  if (!it.is_ref()) [[unlikely]]
    return VmExit::fail(internal("ForIter: expected iterator ref on stack"));
  HeapData& d = heap.get(it.heap_id());
  // The common iterators step inline.
  switch (heap_kind(d)) {
    case HeapKind::RangeIterator: {
      auto& r = heap_get<HeapKind::RangeIterator>(d);
      if (r.remaining > 0) {
        const std::int64_t n = r.next;
        // No step past the last value: it may leave 64 bits.
        if (--r.remaining != 0) r.next += r.step;
        const ValueWords nw{static_cast<std::uint64_t>(ValueTag::Int), static_cast<std::uint64_t>(n)};
        FOR_TARGET_LOCAL(nw);
        st.push_int(n);
        NEXT_AT(ip + 3);
      }
      st.set_size(st.size() - 1);
      heap.drop_value(it);
      JUMP_TO(JUMP_TARGET(3));
    }
    case HeapKind::ListIterator: {
      auto& li = heap_get<HeapKind::ListIterator>(d);
      if (li.start_len != 0) [[unlikely]] {
        const bool unpack = ip + 4 < bc_len && bc[ip + 3] == static_cast<std::uint8_t>(Opcode::UnpackSequence) &&
                            bc[ip + 4] == li.start_len;
        if (rows_step(heap, st, li, unpack)) NEXT_AT(unpack ? ip + 5 : ip + 3);
        st.set_size(st.size() - 1);
        heap.drop_value(it);
        JUMP_TO(JUMP_TARGET(3));
      }
      const auto& items = heap_get<HeapKind::List>(heap.get(li.container)).items;
      if (!items.is_packed()) [[likely]] {
        const std::vector<Value>& v = items.wide_values();
        if (li.index < v.size()) {
          // `for x, y in pairs`: a tuple of the target's width unpacked at once.
          if (ip + 4 < bc_len && bc[ip + 3] == static_cast<std::uint8_t>(Opcode::UnpackSequence) &&
              unpack_tuple_quick(heap, st, v[li.index], bc[ip + 4])) {
            ++li.index;
            NEXT_AT(ip + 5);
          }
          const ValueWords w = words_of(v[li.index++]);
          clone_words(heap, w);
          FOR_TARGET_LOCAL(w);
          st.push_words(w);
          NEXT_AT(ip + 3);
        }
      } else if (li.index < items.size()) {
        const ValueWords w = words_of(items.get(li.index++));
        clone_words(heap, w);
        FOR_TARGET_LOCAL(w);
        st.push_words(w);
        NEXT_AT(ip + 3);
      }
      st.set_size(st.size() - 1);
      heap.drop_value(it);
      JUMP_TO(JUMP_TARGET(3));
    }
    case HeapKind::Instance: {
      // A user `__next__` runs as a frame of this loop, returning to the body.
      SAVE_IP(ip + 3);
      const std::size_t first = st.size();
      ENTER_IN_PLACE(enter_next_in_place(vm, it, ip), first);
      break;
    }
    default: {
      // `for c in s` of an ASCII str, `for p in (a, b)` (quick_iter_step tests the kind).
      Value c;
      if (const int r = quick_iter_step(heap, vm.interner, d, c); r > 0) {
        st.push(c);
        NEXT_AT(ip + 3);
      } else if (r == 0) {
        st.set_size(st.size() - 1);
        heap.drop_value(it);
        JUMP_TO(JUMP_TARGET(3));
      }
      break;
    }
  }
  SAVE_IP(ip + 3);
  auto n = iterator_next(vm, it.heap_id());
  if (!n.ok()) {
    st.set_size(st.size() - 1);
    heap.drop_value(it);
    RAISE(std::move(n).error());
  }
  if (n->has_value()) {
    st.push(**n);
    NEXT_AT(ip + 3);
  }
  st.set_size(st.size() - 1);
  heap.drop_value(it);
  JUMP_TO(JUMP_TARGET(3));
}
op_UnpackSequence: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  std::size_t n = bc[ip + 1];
  Value v = st.pop();
  // Tuples and lists of the right length unpack without an iterator.
  if (v.is_ref()) {
    const auto items = seq_items(heap.get(v.heap_id()));
    if (items && items->size() == n) {
      st.reserve_more(n);
      if (items->packed == nullptr) [[likely]] {
        for (std::size_t i = n; i > 0; --i) push_clone(st, heap, items->wide[i - 1]);
      } else {
        for (std::size_t i = n; i > 0; --i) push_clone(st, heap, packed::decode(items->packed[i - 1]));
      }
      heap.drop_value(v);
      NEXT_AT(ip + 2);
    }
  }
  SAVE_IP(ip + 2);
  CHECK_OR_RAISE(unpack_sequence(vm, v, n));
  NEXT_AT(ip + 2);
}
op_UnpackEx: {
  vm.current_ip = ip;
  OPERAND_CHECK(2);
  std::size_t before = bc[ip + 1], after = bc[ip + 2];
  Value v = st.pop();
  SAVE_IP(ip + 3);
  CHECK_OR_RAISE(unpack_ex(vm, v, before, after));
  NEXT_AT(ip + 3);
}

  // ---- exceptions and returns ------------------------------------------------------
op_RaiseFrom:
op_Raise:
  vm.current_ip = ip;
  FLOW(raise_op(vm, bc[ip] == static_cast<std::uint8_t>(Opcode::RaiseFrom), exit), ip + 1);
op_Reraise:
  vm.current_ip = ip;
  FLOW(reraise_op(vm, exit), ip + 1);
op_ClearException: {
  if (!vm.exception_stack.empty()) {
    Value v = vm.exception_stack.back();
    vm.exception_stack.pop_back();
    heap.drop_value(v);
  }
  NEXT_AT(ip + 1);
}
op_CheckExcMatch: {
  vm.current_ip = ip;
  Value clause = st.pop();
  Value exc = st.top();
  auto m = check_exc_match(vm, exc, clause);
  heap.drop_value(clause);
  if (!m.ok()) RAISE(std::move(m).error());
  st.push(Value::boolean(*m));
  NEXT_AT(ip + 1);
}
op_Assert:
op_AssertFailed: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  if (bc[ip] == static_cast<std::uint8_t>(Opcode::AssertFailed)) FLOW(assert_failed_op(vm, bc[ip + 1], exit), ip + 2);
  FLOW(assert_op(vm, bc[ip + 1], exit), ip + 2);
}

  // ---- imports, with, await ---------------------------------------------------------
op_LoadModule: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  std::uint8_t n = bc[ip + 1];
  if (n >= 13) return VmExit::fail(internal("unknown module id"));
  TRY_OR_RAISE(m, load_module(vm, n));
  st.push(m);
  NEXT_AT(ip + 2);
}
op_RaiseImportError: {
  OPERAND_CHECK(2);
  std::uint16_t k = rd16(bc + ip + 1);
  if (k >= code->constants.size()) return VmExit::fail(internal("constant index out of range"));
  RAISE(module_not_found(vm, code->constants[k]));
}
op_BeforeWith:
op_WithExit:
op_WithExceptStart:
  SAVE_IP(ip + 1);
  APPLY(with_op(vm, static_cast<Opcode>(bc[ip])), ip + 1);
op_Await: {
  SAVE_IP(ip + 1);
  switch (await_value(vm, exit)) {
    case Flow::Next: NEXT_AT(ip + 1);
    case Flow::Reload: RELOAD(); goto check_top;
    case Flow::Exit: return exit;
  }
  NEXT_AT(ip + 1);
}
}
#pragma GCC pop_options

}  // namespace obrix
