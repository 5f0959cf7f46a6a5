// The run loop's less common call and return steps: calls with `*args` /
// `**kwargs`, closures made, and returns that leave the loop, finish a
// coroutine or end an `__init__`.
#include <cstring>

#include <fmt/format.h>

#include "obrix/src/bytecode/vm/scheduler.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"

namespace obrix {

CallOutcome call_extended_op(VM& vm, bool attr, StringId name, std::uint8_t flags) {
  Heap& heap = vm.heap;
  ValueStack& st = vm.stack;
  Value kwd = Value::undefined();
  if (flags & 1) kwd = st.pop();
  Value tuple = st.pop();
  Value callee = st.pop();
  const char* who = attr ? "CallAttrExtended" : "CallFunctionExtended";
  if (!tuple.is_ref() || heap.kind(tuple.heap_id()) != HeapKind::Tuple)
    return unexpected(ExecError::internal(fmt::format(
        "internal error: entered unreachable code: {}: args_tuple must be a {}", who, tuple.is_ref() ? "Tuple" : "Ref")));
  if ((flags & 1) && (!kwd.is_ref() || heap.kind(kwd.heap_id()) != HeapKind::Dict))
    return unexpected(ExecError::internal(
        fmt::format("internal error: entered unreachable code: {}: kwargs must be a Dict", who)));
  CallArgs args(heap);
  {
    const auto& items = heap_get<HeapKind::Tuple>(heap.get(tuple.heap_id())).items;
    for (std::size_t i = 0; i < items.size(); ++i) args.push_pos(heap.clone_value(items.get(i)));
  }
  heap.drop_value(tuple);
  if (flags & 1) {
    const Dict& d = heap_get<HeapKind::Dict>(heap.get(kwd.heap_id()));
    for (const auto& e : d.live()) args.push_kw(heap.clone_value(e.key), heap.clone_value(e.value));
    heap.drop_value(kwd);
  }
  if (attr) return call_attr(vm, callee, name, args);
  auto res = call_callable(vm, callee, args);
  heap.drop_value(callee);
  return res;
}

namespace {

// A new instance of the class `callee` (at the stack's `pos`, below its
// `argc` arguments) takes the callee's place, and again the place above it
// as the initialiser's self, the arguments moved up by one. Room for the
// initialiser's frame (`shape`) is reserved first. `InPlaceMake`: the
// payload built in its slot (the common initialiser's way, kept to one
// call site so that it stays inline there), else moved in.
template <bool InPlaceMake>
[[gnu::always_inline]] inline std::size_t lay_out_instance(VM& vm, const ClassData& cls, const Value& callee,
                                                           std::size_t argc, const CallShape& shape) {
  Heap& heap = vm.heap;
  ValueStack& st = vm.stack;
  const std::size_t pos = st.size() - argc - 1;
  st.reserve_more(shape.namespace_size + shape.stack_size + 2);
  InstanceData inst;
  // Storage for the attributes its siblings gathered, made (and charged)
  // with the instance.
  if (cls.instance_attrs_hint > 1) inst.attrs.reserve(cls.instance_attrs_hint);
  inst.class_id = callee.heap_id();
  heap.inc_ref(inst.class_id);
  Value instance;
  if constexpr (InPlaceMake) {
    instance = heap.make<HeapKind::Instance>(std::move(inst));
  } else {
    instance = heap.allocate_value(make_heap_data<HeapKind::Instance>(std::move(inst)));
  }
  st[pos] = instance;
  heap.drop_value(callee);
  std::memmove(&st[pos + 2], &st[pos + 1], argc * sizeof(Value));
  heap.inc_ref(instance.heap_id());
  st[pos + 1] = instance;
  st.set_size(pos + 2 + argc);
  return pos;
}

// class_init's lookup, done on the class entry at hand (this runs for
// every instance made); `by_text` keeps a value found by the name's text.
[[gnu::always_inline]] inline const Value* init_of(VM& vm, const ClassData& cls, HeapId class_id,
                                                   std::optional<Value>& by_text) {
  if (vm.init_name != 0) return namespace_lookup(cls.namespace_, vm.init_name, vm);
  if ((by_text = class_init(vm, class_id))) return &*by_text;
  return nullptr;
}

ExecError refuse_init_frame(VM& vm, std::size_t pos) {
  CallFrame nf;
  nf.stack_base = pos;
  return vm.refuse_frame(nf).error();
}

// An __init__ with defaults (`def __init__(self, name, value=0)`, a
// FunctionDefaults or Closure `init`): entered in place when its
// parameters are positional only and the arguments and defaults fill them;
// the defaults are written after the arguments given.
[[gnu::noinline]] Result<bool, ExecError> enter_init_with_defaults(VM& vm, const ClassData& cls, const Value& callee,
                                                                  const Value& init, std::size_t argc,
                                                                  std::uint64_t call_ip) {
  if (!init.is_ref()) return false;
  const HeapData& fd = vm.heap.get(init.heap_id());
  FunctionId fid;
  const Value* defaults;
  std::size_t ndefaults;
  const HeapId* cells = nullptr;
  std::size_t ncells = 0;
  if (heap_kind(fd) == HeapKind::FunctionDefaults) {
    const FunctionDefaultsData& f = heap_get<HeapKind::FunctionDefaults>(fd);
    fid = f.function;
    defaults = f.defaults.data();
    ndefaults = f.defaults.size();
  } else if (heap_kind(fd) == HeapKind::Closure) {
    const ClosureData& f = heap_get<HeapKind::Closure>(fd);
    fid = f.function;
    defaults = f.defaults.data();
    ndefaults = f.defaults.size();
    cells = f.cells.data();
    ncells = f.cells.size();
  } else {
    return false;
  }
  if (fid >= vm.call_shapes.size()) return false;
  const CallShape& shape = vm.call_shapes[fid];
  if (!shape.in_place || shape.n_posonly != 0 || shape.n_kwonly != 0 || argc + 1 > shape.n_pos ||
      argc + 1 < shape.required || static_cast<std::size_t>(shape.n_pos - shape.required) > ndefaults)
    return false;
  // The defaults live in the function's entry, which the class keeps (and
  // the instance keeps the class).
  const std::size_t pos = lay_out_instance<false>(vm, cls, callee, argc, shape);
  const InPlace entered =
      enter_in_place(vm, fid, pos + 1, argc + 1, nullptr, 0, defaults, ndefaults, cells, ncells, call_ip, false);
  if (entered == InPlace::NotHandled) [[unlikely]]
    return unexpected(ExecError::internal("an initialiser's call shape changed while it was entered"));
  if (entered == InPlace::Refused) [[unlikely]]
    return unexpected(refuse_init_frame(vm, pos));
  vm.frames.back().init_frame = true;
  return true;
}

}  // namespace

Result<bool, ExecError> enter_init_in_place(VM& vm, const Value& callee, std::size_t argc, std::uint64_t call_ip) {
  Heap& heap = vm.heap;
  ValueStack& st = vm.stack;
  HeapData& cd = heap.get(callee.heap_id());
  if (heap_kind(cd) != HeapKind::Class) return false;
  const ClassData& cls = *heap_get<HeapKind::Class>(cd);
  std::optional<Value> init_by_text;
  const Value* init = init_of(vm, cls, callee.heap_id(), init_by_text);
  if (init == nullptr) return false;
  // An __init__ with defaults for the parameters not given has a way of
  // its own, out of line.
  if (init->tag != ValueTag::DefFunction) return enter_init_with_defaults(vm, cls, callee, *init, argc, call_ip);
  FunctionId fid = init->function_id();
  // Only plain positional parameters (none positional-only), as many as
  // the instance and the arguments.
  const CallShape& shape = vm.call_shapes[fid];
  if (!shape.plain || shape.n_posonly != 0 || argc + 1 != shape.n_pos) return false;
  const std::size_t pos = lay_out_instance<true>(vm, cls, callee, argc, shape);
  for (std::size_t i = argc + 1; i < shape.namespace_size; ++i) st.push(Value::undefined());
  if (!vm.push_function_frame(vm.program.functions[fid], fid, pos + 1, call_ip)) [[unlikely]]
    return unexpected(refuse_init_frame(vm, pos));
  vm.frames.back().init_frame = true;
  return true;
}

Result<Value, ExecError> make_closure_op(VM& vm, FunctionId fid, std::size_t k, std::size_t c) {
  ValueStack& st = vm.stack;
  ClosureData d;
  d.function = fid;
  d.cells.resize(c);
  for (std::size_t i = 0; i < c; ++i) {
    Value cv = st.peek(c - 1 - i);
    if (!cv.is_ref()) return unexpected(ExecError::internal("MakeClosure: expected cell reference on stack"));
    d.cells[i] = cv.heap_id();
  }
  st.set_size(st.size() - c);
  if (k > 0) d.defaults.assign(st.data() + st.size() - k, st.data() + st.size());
  st.set_size(st.size() - k);
  return vm.heap.allocate_value(make_heap_data<HeapKind::Closure>(std::move(d)));
}

std::optional<ExecError> enter_native_run(VM& vm) {
  if (auto e = vm.heap.check_time()) {
    vm.heap.set_tick_counter(9);
    return e->into_exec_error();
  }
  if (vm.heap.collection_due()) vm.heap.collect_cycles();
  // Native recursion through user methods (a __exit__ or __eq__ that
  // recurses) deepens the native stack, not the value stack: its new
  // depth is charged before the run goes on.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < vm.native_stack_base && vm.native_stack_base - here > vm.native_stack_charged) {
    const std::uint64_t more = vm.native_stack_base - here - vm.native_stack_charged;
    if (auto e = vm.heap.check_growth(more)) return e->into_exec_error();
    vm.heap.charge(more);
    vm.native_stack_charged += more;
  }
  return std::nullopt;
}

Flow return_op_slow(VM& vm, Value v, VmExit& exit) {
  Heap& heap = vm.heap;
  if (vm.frames.size() == 1) {
    if (in_spawned_task(vm)) return task_completed(vm, v, exit);
    exit = VmExit::ret(v);
    return Flow::Exit;
  }
  const bool init = vm.frames.back().init_frame;
  const HeapId coro = vm.frames.back().coroutine;
  if (coro != 0) finish_coroutine_frame(vm, vm.frames.back());
  const bool to_native = vm.pop_frame();
  if (!init) {
    if (to_native) {
      exit = VmExit::ret(v);
      return Flow::Exit;
    }
    vm.stack.push(v);
    return Flow::Reload;
  }
  if (v.tag == ValueTag::None) {
    if (to_native) {
      exit = VmExit::ret(vm.stack.pop());
      return Flow::Exit;
    }
    return Flow::Reload;
  }
  std::string tn = vm.type_name_of(v);
  heap.drop_value(v);
  ExecError err = exc_error(ExcType::TypeError, fmt::format("__init__() should return None, not '{}'", tn));
  if (to_native) {
    heap.drop_value(vm.stack.pop());
    exit = VmExit::fail(std::move(err));
    return Flow::Exit;
  }
  vm.current_ip = vm.frames.back().ip;
  return raise_error(vm, std::move(err), exit);
}

}  // namespace obrix
