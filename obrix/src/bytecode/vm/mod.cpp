// The run loop: fetch, dispatch by computed goto over the opcode table,
// and the opcodes that are cheap enough to live inline. Everything larger
// is a routine in a sibling file.
#include <cmath>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/bytecode/op.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/bytecode/vm/scheduler.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/modules/modules.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

inline std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::int16_t rdi16(const std::uint8_t* p) { return static_cast<std::int16_t>(rd16(p)); }

// Small-int and float fast paths of the arithmetic opcodes: handled when
// both operands are immediates and nothing overflows.
__attribute__((always_inline)) inline bool fast_binary(BinOp op, const Value& l, const Value& r, std::uint64_t& head,
                                                       std::uint64_t& out) {
  if (l.tag == ValueTag::Int && r.tag == ValueTag::Int) {
    std::int64_t a = l.i, b = r.i, c;
    switch (op) {
      case BinOp::Add:
        if (__builtin_add_overflow(a, b, &c)) return false;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::Sub:
        if (__builtin_sub_overflow(a, b, &c)) return false;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::Mul:
        if (__builtin_mul_overflow(a, b, &c)) return false;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::FloorDiv:
        if (b <= 0 || a < 0) {
          if (b == 0 || (a == INT64_MIN && b == -1)) return false;
          c = a / b;
          if ((a % b != 0) && ((a < 0) != (b < 0))) --c;
        } else {
          c = a / b;
        }
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::Mod:
        if (b == 0 || (a == INT64_MIN && b == -1)) return false;
        c = a % b;
        if (c != 0 && ((c < 0) != (b < 0))) c += b;
        head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(c);
        return true;
      case BinOp::And: head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(a & b); return true;
      case BinOp::Or: head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(a | b); return true;
      case BinOp::Xor: head = static_cast<std::uint64_t>(ValueTag::Int);
        out = static_cast<std::uint64_t>(a ^ b); return true;
      case BinOp::Div:
        if (b == 0) return false;
        if ((a > (std::int64_t{1} << 53) || a < -(std::int64_t{1} << 53)) ||
            (b > (std::int64_t{1} << 53) || b < -(std::int64_t{1} << 53)))
          return false;
        {
          const double d_ = static_cast<double>(a) / static_cast<double>(b);
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        }
        return true;
      default: return false;
    }
  }
  if (l.tag == ValueTag::Float || r.tag == ValueTag::Float) {
    double a, b;
    if (l.tag == ValueTag::Float) a = l.f;
    else if (l.tag == ValueTag::Int) a = static_cast<double>(l.i);
    else return false;
    if (r.tag == ValueTag::Float) b = r.f;
    else if (r.tag == ValueTag::Int) b = static_cast<double>(r.i);
    else return false;
    switch (op) {
      case BinOp::Add: {
          const double d_ = a + b;
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        } return true;
      case BinOp::Sub: {
          const double d_ = a - b;
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        } return true;
      case BinOp::Mul: {
          const double d_ = a * b;
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        } return true;
      case BinOp::Div:
        if (b == 0.0) return false;
        {
          const double d_ = a / b;
          head = static_cast<std::uint64_t>(ValueTag::Float);
          std::memcpy(&out, &d_, 8);
        }
        return true;
      default: return false;
    }
  }
  return false;
}

// Ordering of two immediates; false when the fast path does not apply.
__attribute__((always_inline)) inline bool fast_compare(CompareOp op, const Value& l, const Value& r, bool& out) {
  if (l.tag == ValueTag::Int && r.tag == ValueTag::Int) {
    std::int64_t a = l.i, b = r.i;
    switch (op) {
      case CompareOp::Lt: out = a < b; return true;
      case CompareOp::Le: out = a <= b; return true;
      case CompareOp::Gt: out = a > b; return true;
      case CompareOp::Ge: out = a >= b; return true;
      case CompareOp::Eq: out = a == b; return true;
      case CompareOp::Ne: out = a != b; return true;
      default: return false;
    }
  }
  if (l.tag == ValueTag::Float && r.tag == ValueTag::Float) {
    double a = l.f, b = r.f;
    switch (op) {
      case CompareOp::Lt: out = a < b; return true;
      case CompareOp::Le: out = a <= b; return true;
      case CompareOp::Gt: out = a > b; return true;
      case CompareOp::Ge: out = a >= b; return true;
      case CompareOp::Eq: out = a == b; return true;
      case CompareOp::Ne: out = a != b; return true;
      default: return false;
    }
  }
  return false;
}

// `==` with the reflected test and identity as the last resort.
Result<Value, ExecError> equality_chain(VM& vm, const Value& l, const Value& r) {
  Value v = OBRIX_TRY(py_eq(l, r, vm));
  if (v.tag != ValueTag::NotImplemented) return v;
  v = OBRIX_TRY(py_eq(r, l, vm));
  if (v.tag != ValueTag::NotImplemented) return v;
  return Value::boolean(l.eq_immediate(r));
}

Value load_const(VM& vm, const Value& c) {
  if (c.tag == ValueTag::InternLongInt) {
    const BigInt& b = vm.interner.get_long_int(c.long_int_id());
    if (b.fits_i64()) return Value::integer(b.to_i64());
    return vm.heap.allocate_value(make_heap_data<HeapKind::LongInt>(LongIntData{BigInt(b)}));
  }
  return vm.heap.clone_value(c);
}

ExecError internal(std::string msg) { return ExecError::internal(std::move(msg)); }

// The name of a global slot (0 when it has none).
StringId global_name(VM& vm, std::size_t slot) {
  const auto& names = vm.program.global_names.names();
  if (slot < names.size()) return names[slot];
  const auto& code_names = vm.program.module_code->slot_names;
  return slot < code_names.size() ? code_names[slot] : 0;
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

VmExit run_loop(VM& vm) {
  static void* const kTable[] = {
#define OBRIX_OP(byte, name, format, effect, delta, ends) &&op_##name,
#include "obrix/src/bytecode/op.def"
#undef OBRIX_OP
  };
  static_assert(sizeof(kTable) / sizeof(kTable[0]) == kOpcodeCount);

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

#define RELOAD()                              \
  do {                                        \
    const CallFrame& top_ = vm.frames.back(); \
    code = top_.code;                         \
    bc = code->bytecode.data();               \
    bc_len = code->bytecode.size();           \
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
#define NEXT_AT(n)  \
  do {              \
    ip = (n);       \
    goto loop_top;  \
  } while (0)
#define RAISE(err_expr)                                                   \
  do {                                                                    \
    vm.current_ip = ip;                                                   \
    if (raise_error(vm, (err_expr), exit) == Flow::Exit) return exit; \
    RELOAD();                                                             \
    goto loop_top;                                                        \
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
      case Flow::Reload: RELOAD(); goto loop_top;             \
      case Flow::Exit: return exit;                \
    }                                                         \
  } while (0)

  RELOAD();

loop_top:
  // The clock and the collector are looked at every kCheckEvery
  // instructions: reading the clock is dearer than most instructions.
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
  if (ip >= bc_len) [[unlikely]]
    return VmExit::fail(internal("instruction pointer beyond the end of the bytecode"));
  {
    const std::uint8_t opb = bc[ip];
    if (opb >= kOpcodeCount) [[unlikely]]
      return VmExit::fail(internal("invalid opcode in bytecode"));
    goto* kTable[opb];
  }

  // ---- stack and constants ---------------------------------------------------
op_Pop:
  heap.drop_value(st.pop());
  NEXT_AT(ip + 1);
op_Dup:
  st.push(heap.clone_value(st.top()));
  NEXT_AT(ip + 1);
op_Rot2:
  std::swap(st.peek(0), st.peek(1));
  NEXT_AT(ip + 1);
op_Rot3: {
  Value c = st.peek(0), b = st.peek(1), a = st.peek(2);
  st.peek(2) = c;
  st.peek(1) = a;
  st.peek(0) = b;
  NEXT_AT(ip + 1);
}
op_LoadConst: {
  OPERAND_CHECK(2);
  std::uint16_t k = rd16(bc + ip + 1);
  if (k >= code->constants.size()) [[unlikely]]
    return VmExit::fail(internal("constant index out of range"));
  st.push(load_const(vm, code->constants[k]));
  NEXT_AT(ip + 3);
}
op_LoadNone:
  st.push(Value::none());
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
  Value a = st.peek(1), b = st.peek(0);
  st.push(heap.clone_value(a));
  st.push(heap.clone_value(b));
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
    Value v = st[base + (slot)];                                           \
    if (v.tag == ValueTag::Undefined) [[unlikely]] {                       \
      StringId nm = (slot) < code->slot_names.size() ? code->slot_names[slot] : 0; \
      RAISE(unbound_local_error(nm != 0 ? std::string(vm.str(nm)) : fmt::format("<local {}>", slot))); \
    }                                                                      \
    if (v.is_ref()) heap.inc_ref(v.heap_id());                             \
    st.push(v);                                                            \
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
op_StoreLocal: {
  OPERAND_CHECK(1);
  std::size_t slot = bc[ip + 1];
  Value v = st.pop();
  Value old = st[base + slot];
  st[base + slot] = v;
  heap.drop_value(old);
  NEXT_AT(ip + 2);
}
op_StoreLocalW: {
  OPERAND_CHECK(2);
  std::size_t slot = rd16(bc + ip + 1);
  Value v = st.pop();
  Value old = st[base + slot];
  st[base + slot] = v;
  heap.drop_value(old);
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
  Value v = vm.globals[slot];
  if (v.tag != ValueTag::Undefined) [[likely]] {
    st.push(heap.clone_value(v));
    NEXT_AT(ip + 3);
  }
  const StringId gname = global_name(vm, slot);
  if (gname == 0) RAISE(name_error(fmt::format("<global {}>", slot)));
  std::string_view name = vm.str(gname);
  if (auto b = builtin_by_name(name)) {
    st.push(*b);
    NEXT_AT(ip + 3);
  }
  if (auto d = module_dunder(vm, name)) {
    st.push(*d);
    NEXT_AT(ip + 3);
  }
  SAVE_IP(ip + 3);
  exit = VmExit{};
  exit.kind = VmExit::Kind::NameLookup;
  exit.lookup_name = gname;
  exit.lookup_slot = static_cast<std::uint16_t>(slot);
  return exit;
}
op_LoadGlobalCallable: {
  OPERAND_CHECK(4);
  std::size_t slot = rd16(bc + ip + 1);
  StringId name_id = rd16(bc + ip + 3);
  if (slot >= vm.globals.size()) [[unlikely]]
    return VmExit::fail(internal("global slot out of range"));
  Value v = vm.globals[slot];
  if (v.tag != ValueTag::Undefined) [[likely]] {
    st.push(heap.clone_value(v));
    NEXT_AT(ip + 5);
  }
  std::string_view name = vm.str(name_id);
  if (auto b = builtin_by_name(name)) {
    st.push(*b);
    NEXT_AT(ip + 5);
  }
  if (auto d = module_dunder(vm, name)) {
    st.push(*d);
    NEXT_AT(ip + 5);
  }
  st.push(heap.intern_str_entry(name));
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
    const StringId gname = global_name(vm, slot);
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
  if (cell.value.tag == ValueTag::Undefined) [[unlikely]] {
    StringId nm = slot < code->slot_names.size() ? code->slot_names[slot] : 0;
    bool free_var = false;
    if (const auto fid = vm.frames.back().function_id) {
      const auto& fs = vm.program.functions[*fid].free_slots;
      for (auto s : fs)
        if (s == slot) free_var = true;
    }
    if (free_var)
      RAISE(exc_error(ExcType::NameError,
                      fmt::format("cannot access free variable '{}' where it is not associated with a value in "
                                  "enclosing scope",
                                  nm != 0 ? std::string(vm.str(nm)) : std::string("<free var>"))));
    RAISE(unbound_local_error(nm != 0 ? std::string(vm.str(nm)) : fmt::format("<local {}>", slot)));
  }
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
  ClosureData d;
  d.function = fid;
  d.cells.resize(c);
  for (std::size_t i = 0; i < c; ++i) {
    Value cv = st.peek(c - 1 - i);
    if (!cv.is_ref()) return VmExit::fail(internal("MakeClosure: expected cell reference on stack"));
    d.cells[i] = cv.heap_id();
  }
  st.set_size(st.size() - c);
  if (k > 0) d.defaults.assign(st.data() + st.size() - k, st.data() + st.size());
  st.set_size(st.size() - k);
  st.push(heap.allocate_value(make_heap_data<HeapKind::Closure>(std::move(d))));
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
op_BinaryAdd: {
  // str + str is the common non-numeric case: keep it off the generic path.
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
  Value r = st.peek(0), l = st.peek(1);
  vm.current_ip = ip;
  if (l.is_ref()) {
    HeapKind k = heap.kind(l.heap_id());
    if (k == HeapKind::List) {
      auto res = list_extend_vm(vm, l.heap_id(), r);
      st.set_size(st.size() - 1);
      heap.drop_value(r);
      if (!res.ok()) {
        heap.drop_value(st.pop());
        RAISE(std::move(res).error());
      }
      NEXT_AT(ip + 1);
    }
    if (k == HeapKind::Dict || k == HeapKind::Deque) {
      Result<bool, ExecError> handled = false;
      if (k == HeapKind::Dict) {
        handled = counter_inplace(BinOp::Add, l.heap_id(), r, vm);
      } else {
        CallArgs a(heap, heap.clone_value(r));
        auto res = call_attr(vm, heap.clone_value(l), sid(StaticStrings::Extend), a);
        if (res.ok()) {
          res->drop(heap);
          handled = true;
        } else {
          handled = unexpected(std::move(res).error());
        }
      }
      if (!handled.ok() || *handled) {
        st.set_size(st.size() - 1);
        heap.drop_value(r);
        if (!handled.ok()) {
          heap.drop_value(st.pop());
          RAISE(std::move(handled).error());
        }
        NEXT_AT(ip + 1);
      }
    }
  }
  vm.current_ip = ip;                                                       \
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
    Value r = st.peek(0), l = st.peek(1);                                    \
    if (l.is_ref() && heap.kind(l.heap_id()) == HeapKind::Dict) {            \
      auto handled = counter_inplace(binop, l.heap_id(), r, vm);             \
      if (!handled.ok() || *handled) {                                       \
        st.set_size(st.size() - 1);                                          \
        heap.drop_value(r);                                                  \
        if (!handled.ok()) {                                                 \
          heap.drop_value(st.pop());                                         \
          RAISE(std::move(handled).error());                                 \
        }                                                                    \
        NEXT_AT(ip + 1);                                                     \
      }                                                                      \
    }                                                                        \
    vm.current_ip = ip;                                                       \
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
      st.set_size(st.size() - 1);                                     \
      st.set_top_words(static_cast<std::uint64_t>(ValueTag::Bool), b); \
      NEXT_AT(ip + 1);                                                \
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
op_CompareEq:
op_CompareNe: {
  const bool ne = bc[ip] == static_cast<std::uint8_t>(Opcode::CompareNe);
  bool b;
  if (fast_compare(ne ? CompareOp::Ne : CompareOp::Eq, st.peek(1), st.peek(0), b)) [[likely]] {
    st.set_size(st.size() - 1);
    st.set_top_words(static_cast<std::uint64_t>(ValueTag::Bool), b);
    NEXT_AT(ip + 1);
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
  Value r = st.pop(), l = st.top();
  bool same = l.eq_immediate(r);
  st.top() = Value::boolean(neg ? !same : same);
  heap.drop_value(l);
  heap.drop_value(r);
  NEXT_AT(ip + 1);
}
op_CompareIn:
op_CompareNotIn: {
  vm.current_ip = ip;
  const bool neg = bc[ip] == static_cast<std::uint8_t>(Opcode::CompareNotIn);
  Value container = st.peek(0), item = st.peek(1);
  auto res = contains_op(container, item, vm);
  bool found = false;
  std::optional<ExecError> err;
  if (!res.ok()) {
    err = std::move(res).error();
  } else if (res->has_value()) {
    found = **res;
  } else {
    // An instance iterable through __iter__: search by iteration.
    auto it = py_iter(vm, container);
    if (!it.ok()) {
      err = std::move(it).error();
    } else {
      ValueGuard g(heap, *it);
      while (true) {
        auto n = py_next(vm, *it);
        if (!n.ok()) {
          err = std::move(n).error();
          break;
        }
        if (!n->has_value()) break;
        ValueGuard item_g(heap, **n);
        auto eq = elements_equal(**n, item, vm);
        if (!eq.ok()) {
          err = std::move(eq).error();
          break;
        }
        if (*eq) {
          found = true;
          break;
        }
      }
    }
  }
  st.set_size(st.size() - 2);
  heap.drop_value(container);
  heap.drop_value(item);
  if (err) RAISE(std::move(*err));
  st.push(Value::boolean(neg ? !found : found));
  NEXT_AT(ip + 1);
}
op_UnaryNot: {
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
  st.push(build_list(vm, n));
  NEXT_AT(ip + 3);
}
op_BuildTuple: {
  OPERAND_CHECK(2);
  std::size_t n = rd16(bc + ip + 1);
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
  std::vector<Value> moved = std::move(items);
  items.clear();
  st.top() = heap.alloc_tuple(std::move(moved));
  heap.drop_value(list);
  NEXT_AT(ip + 1);
}
op_DictMerge: {
  vm.current_ip = ip;
  OPERAND_CHECK(2);
  StringId name = rd16(bc + ip + 1);
  Value mapping = st.pop();
  Value dict = st.top();
  std::string fname = name == 65535 ? std::string("<unknown>") : std::string(vm.str(name));
  auto res = dict_merge_kwargs(vm, dict.heap_id(), mapping, fname);
  heap.drop_value(mapping);
  CHECK_OR_RAISE(res);
  NEXT_AT(ip + 3);
}
op_MethodDictMerge: {
  vm.current_ip = ip;
  OPERAND_CHECK(2);
  StringId name = rd16(bc + ip + 1);
  Value mapping = st.pop();
  Value dict = st.top();
  // "list.append": the receiver's type and the method (receiver, args and
  // the keyword dict lie below the mapping).
  std::string fname = "<unknown>";
  if (name != 65535 && st.size() >= 3)
    fname = fmt::format("{}.{}", value_type_name(st.peek(2), heap, vm.interner), vm.str(name));
  auto res = dict_merge_kwargs(vm, dict.heap_id(), mapping, fname);
  heap.drop_value(mapping);
  CHECK_OR_RAISE(res);
  NEXT_AT(ip + 3);
}
op_ListAppend: {
  OPERAND_CHECK(1);
  std::size_t d = bc[ip + 1];
  Value v = st.pop();
  Value list = st.peek(d);
  auto& l = heap_get<HeapKind::List>(heap.get(list.heap_id()));
  if (l.items.size() == l.items.capacity()) [[unlikely]] {
    // A full list's growth is counted against the memory budget first.
    if (auto r = reserve_list_item(heap, list.heap_id()); !r.ok()) {
      heap.drop_value(v);
      RAISE(std::move(r).error());
    }
  }
  auto& grown = heap_get<HeapKind::List>(heap.get(list.heap_id()));
  grown.items.push_back(v);
  if (v.is_ref()) grown.contains_refs = true;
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
  std::size_t d = bc[ip + 1];
  Value it = st.pop();
  Value set = st.peek(d);
  std::vector<Value> items;
  auto res = collect_iterable(vm, it, items);
  heap.drop_value(it);
  if (!res.ok()) {
    heap.drop_values(items);
    RAISE(std::move(res).error());
  }
  std::optional<ExecError> err;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (err) {
      heap.drop_value(items[i]);
      continue;
    }
    auto a = set_add_vm(vm, set.heap_id(), items[i]);
    if (!a.ok()) err = std::move(a).error();
  }
  if (err) RAISE(std::move(*err));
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
  Value key = st.peek(0), obj = st.peek(1);
  if (obj.is_ref() && key.tag == ValueTag::Int) {
    HeapData& d = heap.get(obj.heap_id());
    if (heap_kind(d) == HeapKind::List) {
      auto& items = heap_get<HeapKind::List>(d).items;
      std::int64_t i = key.i;
      if (i < 0) i += static_cast<std::int64_t>(items.size());
      if (i >= 0 && static_cast<std::size_t>(i) < items.size()) {
        Value v = heap.clone_value(items[static_cast<std::size_t>(i)]);
        st.set_size(st.size() - 2);
        st.push(v);
        heap.drop_value(obj);
        NEXT_AT(ip + 1);
      }
    } else if (heap_kind(d) == HeapKind::Tuple) {
      auto& items = heap_get<HeapKind::Tuple>(d).items;
      std::int64_t i = key.i;
      if (i < 0) i += static_cast<std::int64_t>(items.size());
      if (i >= 0 && static_cast<std::size_t>(i) < items.size()) {
        Value v = heap.clone_value(items[static_cast<std::size_t>(i)]);
        st.set_size(st.size() - 2);
        st.push(v);
        heap.drop_value(obj);
        NEXT_AT(ip + 1);
      }
    }
  }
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
  Value key = st.pop(), obj = st.pop(), value = st.pop();
  // An in-range int index into a list: stored in place.
  if (obj.is_ref() && key.tag == ValueTag::Int) {
    HeapData& d = heap.get(obj.heap_id());
    if (heap_kind(d) == HeapKind::List) {
      auto& l = heap_get<HeapKind::List>(d);
      std::int64_t i = key.i;
      if (i < 0) i += static_cast<std::int64_t>(l.items.size());
      if (i >= 0 && static_cast<std::size_t>(i) < l.items.size()) {
        Value old = l.items[static_cast<std::size_t>(i)];
        l.items[static_cast<std::size_t>(i)] = value;
        if (value.is_ref()) l.contains_refs = true;
        heap.drop_value(old);
        heap.drop_value(obj);
        NEXT_AT(ip + 1);
      }
    }
  }
  auto res = py_setitem(vm, obj, key, value);
  heap.drop_value(obj);
  heap.drop_value(key);
  CHECK_OR_RAISE(res);
  NEXT_AT(ip + 1);
}
op_LoadAttr: {
  OPERAND_CHECK(2);
  StringId name = rd16(bc + ip + 1);
  Value obj = st.top();
  // An instance's own attribute: read in place.
  if (obj.is_ref()) {
    HeapData& d = heap.get(obj.heap_id());
    if (heap_kind(d) == HeapKind::Instance) {
      if (const Value* v = namespace_lookup(heap_get<HeapKind::Instance>(d)->attrs, name, vm)) {
        st.top() = heap.clone_value(*v);
        heap.drop_value(obj);
        NEXT_AT(ip + 3);
      }
    }
  }
  SAVE_IP(ip + 3);
  auto res = py_getattr(vm, obj, name);
  st.set_size(st.size() - 1);
  heap.drop_value(obj);
  APPLY(std::move(res), ip + 3);
}
op_LoadAttrImport: {
  OPERAND_CHECK(2);
  StringId name = rd16(bc + ip + 1);
  Value mod = st.pop();
  SAVE_IP(ip + 3);
  auto res = py_getattr(vm, mod, name);
  if (!res.ok() && res.error().is_catchable() && res.error().exc_type() == ExcType::AttributeError) {
    std::string mname = "<unknown>";
    if (mod.is_ref() && heap.kind(mod.heap_id()) == HeapKind::Module)
      mname = std::string(vm.str(heap_get<HeapKind::Module>(heap.get(mod.heap_id()))->name));
    heap.drop_value(mod);
    ExceptionRaise r(SimpleException(ExcType::ImportError,
                                     fmt::format("cannot import name '{}' from '{}' (unknown location)",
                                                 vm.str(name), mname)),
                     true);
    RAISE(ExecError::exc(std::move(r)));
  }
  heap.drop_value(mod);
  APPLY(std::move(res), ip + 3);
}
op_StoreAttr: {
  vm.current_ip = ip;
  OPERAND_CHECK(2);
  StringId name = rd16(bc + ip + 1);
  // Stack: value, obj (obj on top).
  Value obj = st.pop(), value = st.pop();
  // Rebinding an instance's existing attribute: the value is replaced in
  // place (the storage keeps its size, so nothing is recharged).
  if (obj.is_ref()) {
    HeapData& d = heap.get(obj.heap_id());
    if (heap_kind(d) == HeapKind::Instance) {
      Dict& attrs = heap_get<HeapKind::Instance>(d)->attrs;
      bool definite;
      if (Value* slot = namespace_scan(attrs, name, definite)) {
        const Value old = *slot;
        *slot = value;
        if (value.is_ref()) attrs.contains_refs = true;
        heap.drop_value(old);
        heap.drop_value(obj);
        NEXT_AT(ip + 3);
      }
      if (definite) {
        append_instance_attr(vm, obj, attrs, name, value);
        heap.drop_value(obj);
        NEXT_AT(ip + 3);
      }
    }
  }
  auto res = py_setattr_id(vm, obj, name, value);
  heap.drop_value(obj);
  CHECK_OR_RAISE(res);
  NEXT_AT(ip + 3);
}

  // ---- calls -------------------------------------------------------------------
op_CallFunction: {
  OPERAND_CHECK(1);
  std::size_t argc = bc[ip + 1];
  const std::size_t next = ip + 2;
  SAVE_IP(next);
  Value callee = st.peek(argc);
  // Plain user functions with exactly their positional parameters run in
  // place: the arguments already lie where the new frame's namespace goes.
  if (callee.tag == ValueTag::DefFunction) {
    FunctionId fid = callee.function_id();
    if (fid < vm.program.functions.size()) {
      const FunctionDef& fd = vm.program.functions[fid];
      if (fd.signature.shape == 0 && !fd.is_async && fd.free_slots.empty() &&
          argc == (fd.signature.positional ? fd.signature.positional->size() : 0) &&
          !fd.signature.positional_only && fd.cell_slots.empty()) {
        std::size_t pos = st.size() - argc - 1;
        std::memmove(&st[pos], &st[pos + 1], argc * sizeof(Value));
        st.set_size(pos + argc);
        st.reserve_more(fd.namespace_size + fd.code.stack_size + 1);
        for (std::size_t i = argc; i < fd.namespace_size; ++i) st.push(Value::undefined());
        if (!vm.push_function_frame(fd, fid, pos, ip)) [[unlikely]] {
          CallFrame nf;
          nf.stack_base = pos;
          RAISE(vm.refuse_frame(nf).error());
        }
        RELOAD();
        goto loop_top;
      }
    }
  } else if (callee.is_ref() && heap.kind(callee.heap_id()) == HeapKind::Class) {
    // A class whose `__init__` is a plain user function taking exactly
    // the arguments: the new instance stays where the class was (the
    // call's result once the initialiser returns None) and again, as
    // `self`, below the arguments, which become the initialiser's namespace.
    auto init = class_init(vm, callee.heap_id());
    if (init && init->tag == ValueTag::DefFunction) {
      FunctionId fid = init->function_id();
      const FunctionDef& fd = vm.program.functions[fid];
      if (fd.signature.shape == 0 && !fd.is_async && fd.free_slots.empty() && fd.cell_slots.empty() &&
          !fd.signature.positional_only && fd.signature.positional &&
          argc + 1 == fd.signature.positional->size()) {
        const std::size_t pos = st.size() - argc - 1;
        st.reserve_more(fd.namespace_size + fd.code.stack_size + 2);
        InstanceData inst;
        inst.class_id = callee.heap_id();
        heap.inc_ref(inst.class_id);
        const Value instance =
            heap.allocate_value(make_heap_data<HeapKind::Instance>(std::make_unique<InstanceData>(std::move(inst))));
        st[pos] = instance;
        heap.drop_value(callee);
        std::memmove(&st[pos + 2], &st[pos + 1], argc * sizeof(Value));
        heap.inc_ref(instance.heap_id());
        st[pos + 1] = instance;
        st.set_size(pos + 2 + argc);
        for (std::size_t i = argc + 1; i < fd.namespace_size; ++i) st.push(Value::undefined());
        if (!vm.push_function_frame(fd, fid, pos + 1, ip)) [[unlikely]] {
          CallFrame nf;
          nf.stack_base = pos;
          RAISE(vm.refuse_frame(nf).error());
        }
        vm.frames.back().init_frame = true;
        RELOAD();
        goto loop_top;
      }
    }
  }
  CallArgs args(heap);
  args.append_pos(st.data() + st.size() - argc, argc);
  st.set_size(st.size() - argc - 1);
  auto res = call_callable(vm, callee, args);
  heap.drop_value(callee);
  APPLY(std::move(res), next);
}
op_CallBuiltinFunction: {
  OPERAND_CHECK(2);
  std::uint8_t id = bc[ip + 1];
  std::size_t argc = bc[ip + 2];
  const std::size_t next = ip + 3;
  SAVE_IP(next);
  if (id >= kBuiltinFunctionCount) return VmExit::fail(internal("CallBuiltinFunction: invalid builtin_id"));
  CallArgs args(heap);
  args.append_pos(st.data() + st.size() - argc, argc);
  st.set_size(st.size() - argc);
  auto res = call_builtin_function(vm, static_cast<BuiltinFunction>(id), args);
  APPLY(std::move(res), next);
}
op_CallBuiltinType: {
  OPERAND_CHECK(2);
  std::uint8_t idx = bc[ip + 1];
  std::size_t argc = bc[ip + 2];
  static constexpr TypeKind kTypes[] = {TypeKind::Bool,  TypeKind::Int,       TypeKind::Float, TypeKind::Str,
                                        TypeKind::Bytes, TypeKind::List,      TypeKind::Tuple, TypeKind::Dict,
                                        TypeKind::Set,   TypeKind::FrozenSet, TypeKind::Range, TypeKind::Slice,
                                        TypeKind::Iterator, TypeKind::Path};
  if (idx >= 14) return VmExit::fail(internal("CallBuiltinType: invalid type_id"));
  SAVE_IP(ip + 3);
  CallArgs args(heap);
  args.append_pos(st.data() + st.size() - argc, argc);
  st.set_size(st.size() - argc);
  auto res = call_builtin_type(vm, Type(kTypes[idx]), args);
  if (!res.ok()) RAISE(std::move(res).error());
  st.push(*res);
  NEXT_AT(ip + 3);
}
op_CallFunctionKw: {
  OPERAND_CHECK(2);
  std::size_t p = bc[ip + 1];
  std::size_t k = bc[ip + 2];
  OPERAND_CHECK(2 + 2 * k);
  const std::size_t next = ip + 3 + 2 * k;
  SAVE_IP(next);
  Value callee = st.peek(p + k);
  CallArgs args(heap);
  args.append_pos(st.data() + st.size() - p - k, p);
  for (std::size_t i = 0; i < k; ++i) args.push_kw(Value::intern_string(rd16(bc + ip + 3 + 2 * i)), st.peek(k - 1 - i));
  st.set_size(st.size() - p - k - 1);
  auto res = call_callable(vm, callee, args);
  heap.drop_value(callee);
  APPLY(std::move(res), next);
}
op_CallAttr: {
  OPERAND_CHECK(3);
  StringId name = rd16(bc + ip + 1);
  std::size_t argc = bc[ip + 3];
  const std::size_t next = ip + 4;
  SAVE_IP(next);
  Value recv = st.peek(argc);
  // A user method called on an instance with exactly its positional
  // parameters: the receiver and the arguments become the namespace.
  if (recv.is_ref()) {
    HeapData& rd = heap.get(recv.heap_id());
    if (heap_kind(rd) == HeapKind::Instance) {
      auto& inst = *heap_get<HeapKind::Instance>(rd);
      HeapData& cd = heap.get(inst.class_id);
      if (heap_kind(cd) == HeapKind::Class && !namespace_lookup(inst.attrs, name, vm)) {
        const Value* m = namespace_lookup(heap_get<HeapKind::Class>(cd)->namespace_, name, vm);
        if (m && m->tag == ValueTag::DefFunction) {
          FunctionId fid = m->function_id();
          const FunctionDef& fd = vm.program.functions[fid];
          if (fd.signature.shape == 0 && !fd.is_async && fd.free_slots.empty() && fd.cell_slots.empty() &&
              !fd.signature.positional_only && fd.signature.positional &&
              argc + 1 == fd.signature.positional->size()) {
            std::size_t pos = st.size() - argc - 1;
            st.reserve_more(fd.namespace_size + fd.code.stack_size + 1);
            for (std::size_t i = argc + 1; i < fd.namespace_size; ++i) st.push(Value::undefined());
            if (!vm.push_function_frame(fd, fid, pos, ip)) [[unlikely]] {
              CallFrame nf;
              nf.stack_base = pos;
              RAISE(vm.refuse_frame(nf).error());
            }
            RELOAD();
            goto loop_top;
          }
        }
      }
    }
  }
  CallArgs args(heap);
  args.append_pos(st.data() + st.size() - argc, argc);
  st.set_size(st.size() - argc - 1);
  auto res = call_attr(vm, recv, name, args);
  APPLY(std::move(res), next);
}
op_CallAttrKw: {
  OPERAND_CHECK(4);
  StringId name = rd16(bc + ip + 1);
  std::size_t p = bc[ip + 3];
  std::size_t k = bc[ip + 4];
  OPERAND_CHECK(4 + 2 * k);
  const std::size_t next = ip + 5 + 2 * k;
  SAVE_IP(next);
  Value recv = st.peek(p + k);
  CallArgs args(heap);
  args.append_pos(st.data() + st.size() - p - k, p);
  for (std::size_t i = 0; i < k; ++i) args.push_kw(Value::intern_string(rd16(bc + ip + 5 + 2 * i)), st.peek(k - 1 - i));
  st.set_size(st.size() - p - k - 1);
  auto res = call_attr(vm, recv, name, args);
  APPLY(std::move(res), next);
}
op_CallFunctionExtended:
op_CallAttrExtended: {
  const bool attr = bc[ip] == static_cast<std::uint8_t>(Opcode::CallAttrExtended);
  const std::size_t len = attr ? 4 : 2;
  OPERAND_CHECK(len - 1);
  const std::uint8_t flags = bc[ip + len - 1];
  StringId name = attr ? rd16(bc + ip + 1) : 0;
  const std::size_t next = ip + len;
  SAVE_IP(next);
  Value kwd = Value::undefined();
  if (flags & 1) kwd = st.pop();
  Value tuple = st.pop();
  Value callee = st.pop();
  const char* who = attr ? "CallAttrExtended" : "CallFunctionExtended";
  if (!tuple.is_ref()) return VmExit::fail(internal(fmt::format("internal error: entered unreachable code: {}: args_tuple must be a Ref", who)));
  if (heap.kind(tuple.heap_id()) != HeapKind::Tuple)
    return VmExit::fail(internal(fmt::format("internal error: entered unreachable code: {}: args_tuple must be a Tuple", who)));
  CallArgs args(heap);
  {
    const auto& items = heap_get<HeapKind::Tuple>(heap.get(tuple.heap_id())).items;
    for (const Value& v : items) args.push_pos(heap.clone_value(v));
  }
  heap.drop_value(tuple);
  if (flags & 1) {
    if (!kwd.is_ref() || heap.kind(kwd.heap_id()) != HeapKind::Dict)
      return VmExit::fail(internal(fmt::format("internal error: entered unreachable code: {}: kwargs must be a Dict", who)));
    const Dict& d = heap_get<HeapKind::Dict>(heap.get(kwd.heap_id()));
    for (const auto& e : d.entries) args.push_kw(heap.clone_value(e.key), heap.clone_value(e.value));
    heap.drop_value(kwd);
  }
  if (attr) {
    auto res = call_attr(vm, callee, name, args);
    APPLY(std::move(res), next);
  }
  auto res = call_callable(vm, callee, args);
  heap.drop_value(callee);
  APPLY(std::move(res), next);
}

  // ---- control flow --------------------------------------------------------------
#define JUMP_TARGET(len) (static_cast<std::int64_t>(ip + (len)) + rdi16(bc + ip + 1))
#define JUMP_TO(t)                                                                        \
  do {                                                                                    \
    std::int64_t _t = (t);                                                                \
    if (_t < 0 || static_cast<std::size_t>(_t) > bc_len) [[unlikely]]                     \
      return VmExit::fail(internal("jump resulted in negative or overflowing IP"));       \
    NEXT_AT(static_cast<std::size_t>(_t));                                                \
  } while (0)
op_Jump:
  OPERAND_CHECK(2);
  JUMP_TO(JUMP_TARGET(3));
op_JumpIfTrue:
op_JumpIfFalse: {
  OPERAND_CHECK(2);
  const bool want = bc[ip] == static_cast<std::uint8_t>(Opcode::JumpIfTrue);
  bool t;
  if (st.top().tag == ValueTag::Bool) {
    t = st.top().i != 0;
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
        st.push(Value::integer(r.next));
        r.next += r.step;
        --r.remaining;
        NEXT_AT(ip + 3);
      }
      st.set_size(st.size() - 1);
      heap.drop_value(it);
      JUMP_TO(JUMP_TARGET(3));
    }
    case HeapKind::ListIterator: {
      auto& li = heap_get<HeapKind::ListIterator>(d);
      auto& items = heap_get<HeapKind::List>(heap.get(li.container)).items;
      if (li.index < items.size()) {
        st.push(heap.clone_value(items[li.index++]));
        NEXT_AT(ip + 3);
      }
      st.set_size(st.size() - 1);
      heap.drop_value(it);
      JUMP_TO(JUMP_TARGET(3));
    }
    default: break;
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
    HeapData& d = heap.get(v.heap_id());
    const Value* items = nullptr;
    std::size_t len = 0;
    if (heap_kind(d) == HeapKind::Tuple) {
      auto& t = heap_get<HeapKind::Tuple>(d).items;
      items = t.data();
      len = t.size();
    } else if (heap_kind(d) == HeapKind::List) {
      auto& l = heap_get<HeapKind::List>(d).items;
      items = l.data();
      len = l.size();
    }
    if (items && len == n) {
      for (std::size_t i = n; i > 0; --i) st.push(heap.clone_value(items[i - 1]));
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
op_RaiseFrom: {
  vm.current_ip = ip;
  Value cause = st.pop();
  Value v = st.pop();
  ExecError err = exc_from_value(vm, v);
  if (!(v.is_ref() && heap.kind(v.heap_id()) == HeapKind::Exception)) {
    heap.drop_value(v);
    v = exception_object_for(vm, err);
  }
  auto cr = set_cause(vm, err, v, cause);
  heap.drop_value(cause);
  if (!cr.ok()) {
    heap.drop_value(v);
    RAISE(std::move(cr).error());
  }
  if (raise_error(vm, std::move(err), exit, v) == Flow::Exit) return exit;
  RELOAD();
  goto loop_top;
}
op_Raise: {
  vm.current_ip = ip;
  Value v = st.pop();
  ExecError err = exc_from_value(vm, v);
  if (v.is_ref() && heap.kind(v.heap_id()) == HeapKind::Exception) {
    if (raise_error(vm, std::move(err), exit, v) == Flow::Exit) return exit;
    RELOAD();
    goto loop_top;
  }
  heap.drop_value(v);
  RAISE(std::move(err));
}
op_Reraise: {
  vm.current_ip = ip;
  if (vm.exception_stack.empty())
    RAISE(exc_error(ExcType::RuntimeError, "No active exception to reraise"));
  Value v = heap.clone_value(vm.exception_stack.back());
  ExecError err = exc_from_value(vm, v);
  // A re-raise keeps the exception's own traceback: it continues outward.
  auto& ed = heap_get<HeapKind::Exception>(heap.get(v.heap_id()));
  if (ed.traceback) {
    auto prev = std::static_pointer_cast<const ExceptionRaise>(ed.traceback);
    if (prev->frame) err.raise().frame = std::make_unique<RawStackFrame>(*prev->frame);
    err.raise().hide_caret = prev->hide_caret;
    err.raise().context = prev->context;
    err.raise().context_is_cause = prev->context_is_cause;
  }
  if (raise_error(vm, std::move(err), exit, v) == Flow::Exit) return exit;
  RELOAD();
  goto loop_top;
}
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
op_ReturnValue: {
  Value v = st.pop();
  if (vm.frames.size() == 1) {
    if (in_spawned_task(vm)) {
      if (task_completed(vm, v, exit) == Flow::Exit) return exit;
      RELOAD();
      goto loop_top;
    }
    return VmExit::ret(v);
  }
  const bool init = vm.frames.back().init_frame;
  const HeapId coro = vm.frames.back().coroutine;
  if (coro != 0) finish_coroutine_frame(vm, vm.frames.back());
  const bool to_native = vm.pop_frame();
  if (!init) {
    if (to_native) return VmExit::ret(v);
    RELOAD();
    st.push(v);
    goto loop_top;
  }
  if (v.tag == ValueTag::None) {
    if (to_native) return VmExit::ret(st.pop());
    RELOAD();
    goto loop_top;
  }
  std::string tn = vm.type_name_of(v);
  heap.drop_value(v);
  ExecError err = exc_error(ExcType::TypeError, fmt::format("__init__() should return None, not '{}'", tn));
  if (to_native) {
    heap.drop_value(st.pop());
    return VmExit::fail(std::move(err));
  }
  RELOAD();
  RAISE(std::move(err));
}
op_Assert: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  std::uint8_t flags = bc[ip + 1];
  if (flags != 0 && (!(flags & 16) || (flags & 15) >= 10))
    return VmExit::fail(internal("invalid assert flags in bytecode"));
  if (flags == 0) {
    Value v = st.pop();
    bool t;
    auto tr = truthy(vm, v, t);
    if (!tr.ok()) {
      heap.drop_value(v);
      RAISE(std::move(tr).error());
    }
    if (t) {
      heap.drop_value(v);
      NEXT_AT(ip + 2);
    }
    auto e = assertion_error(vm, flags, &v, nullptr);
    heap.drop_value(v);
    if (!e.ok()) RAISE(std::move(e).error());
    RAISE(std::move(*e));
  }
  Value r = st.pop(), l = st.pop();
  Value ops[2] = {l, r};
  CompareOp cop = static_cast<CompareOp>(flags & 15);
  bool t;
  std::optional<ExecError> err;
  if (cop == CompareOp::Eq || cop == CompareOp::Ne) {
    auto res = equality_chain(vm, l, r);
    if (!res.ok()) {
      err = std::move(res).error();
    } else {
      auto tr = truthy(vm, *res, t);
      heap.drop_value(*res);
      if (!tr.ok()) err = std::move(tr).error();
      else if (cop == CompareOp::Ne) t = !t;
    }
  } else if (cop == CompareOp::Is || cop == CompareOp::IsNot) {
    t = l.eq_immediate(r) == (cop == CompareOp::Is);
  } else if (cop == CompareOp::In || cop == CompareOp::NotIn) {
    auto res = contains_op(r, l, vm);
    if (!res.ok()) err = std::move(res).error();
    else t = res->value_or(false) == (cop == CompareOp::In);
  } else {
    auto res = compare_order(cop, l, r, vm);
    if (!res.ok()) err = std::move(res).error();
    else t = *res;
  }
  if (!err && t) {
    heap.drop_value(l);
    heap.drop_value(r);
    NEXT_AT(ip + 2);
  }
  if (!err) {
    auto e = assertion_error(vm, flags, ops, nullptr);
    if (!e.ok()) err = std::move(e).error();
    else err = std::move(*e);
  }
  heap.drop_value(l);
  heap.drop_value(r);
  RAISE(std::move(*err));
}
op_AssertFailed: {
  vm.current_ip = ip;
  OPERAND_CHECK(1);
  std::uint8_t flags = bc[ip + 1];
  if (flags != 0 && (!(flags & 16) || (flags & 15) >= 10))
    return VmExit::fail(internal("invalid assert flags in bytecode"));
  Value msg = st.pop();
  Value ops[2];
  if (flags == 0) {
    ops[0] = st.pop();
  } else {
    ops[1] = st.pop();
    ops[0] = st.pop();
  }
  auto e = assertion_error(vm, flags, ops, &msg);
  heap.drop_value(msg);
  heap.drop_value(ops[0]);
  if (flags != 0) heap.drop_value(ops[1]);
  if (!e.ok()) RAISE(std::move(e).error());
  RAISE(std::move(*e));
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
  const Value& c = code->constants[k];
  std::string name = c.tag == ValueTag::InternString ? std::string(vm.str(c.string_id())) : "<unknown>";
  ExceptionRaise r(SimpleException(ExcType::ModuleNotFoundError, fmt::format("No module named '{}'", name)), true);
  RAISE(ExecError::exc(std::move(r)));
}
op_BeforeWith: {
  const std::size_t next = ip + 1;
  SAVE_IP(next);
  Value mgr = st.top();
  std::string missing;
  if (!with_supported(vm, mgr, missing))
    RAISE(exc_error(ExcType::TypeError,
                    fmt::format("'{}' object does not support the context manager protocol (missed {} method)",
                                vm.type_name_of(mgr), missing)));
  APPLY(with_enter(vm, mgr), next);
}
op_WithExit: {
  const std::size_t next = ip + 1;
  SAVE_IP(next);
  Value mgr = st.pop();
  if (!mgr.is_ref()) return VmExit::fail(internal("WithExit: expected context-manager ref on stack"));
  auto res = with_exit(vm, mgr, std::nullopt);
  heap.drop_value(mgr);
  APPLY(std::move(res), next);
}
op_WithExceptStart: {
  const std::size_t next = ip + 1;
  SAVE_IP(next);
  Value exc = st.peek(0), mgr = st.peek(1);
  if (!exc.is_ref()) return VmExit::fail(internal("WithExceptStart: expected exception ref on stack"));
  if (!mgr.is_ref()) return VmExit::fail(internal("WithExceptStart: expected context-manager ref on stack"));
  APPLY(with_exit(vm, mgr, exc.heap_id()), next);
}
op_Await: {
  SAVE_IP(ip + 1);
  switch (await_value(vm, exit)) {
    case Flow::Next: NEXT_AT(ip + 1);
    case Flow::Reload: RELOAD(); goto loop_top;
    case Flow::Exit: return exit;
  }
  NEXT_AT(ip + 1);
}
}

}  // namespace obrix
