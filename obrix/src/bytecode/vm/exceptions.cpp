// Raising, matching and unwinding: the one road by which every error of a
// running program reaches a handler or becomes the run's failure.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/scheduler.hpp"
#include "obrix/src/values/identity.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

ExceptionData& exc_data(VM& vm, const Value& v) { return heap_get<HeapKind::Exception>(vm.heap.get(v.heap_id())); }

bool is_exception_object(VM& vm, const Value& v) {
  return v.is_ref() && vm.heap.kind(v.heap_id()) == HeapKind::Exception;
}

// Appends `outer` as the outermost frame of the chain starting at `chain`.
void append_outer(RawStackFrame& chain, std::unique_ptr<RawStackFrame> outer) {
  RawStackFrame* p = &chain;
  while (p->parent) p = p->parent.get();
  p->parent = std::move(outer);
}

// The outermost frame of a traceback chain: an unwinding appends there
// one frame per level, so it keeps the end rather than walking the chain
// again each time (a walk per level made deep unwinds quadratic).
RawStackFrame* outermost(RawStackFrame& chain) {
  RawStackFrame* p = &chain;
  while (p->parent) p = p->parent.get();
  return p;
}

std::optional<ExcType> exc_type_of_value(const Value& v) {
  if (v.tag != ValueTag::Builtin) return std::nullopt;
  if (v.builtins_kind() == BuiltinsKind::ExcType) return v.builtin_exc_type();
  if (v.builtins_kind() == BuiltinsKind::Type && v.builtin_type_number() == kTypeNumberException)
    return v.builtin_exc_type();
  return std::nullopt;
}

// The traceback frame for the running frame at the current instruction.
std::unique_ptr<RawStackFrame> running_frame(VM& vm, bool hide_caret) {
  const CallFrame& f = vm.frames.back();
  return std::make_unique<RawStackFrame>(position_of(*f.code, vm.current_ip), frame_name(vm, f), hide_caret);
}

}  // namespace

std::optional<StringId> frame_name(VM& vm, const CallFrame& f) {
  if (!f.function_id) return static_cast<StringId>(static_cast<std::uint16_t>(StaticStrings::Module));
  return vm.program.functions[*f.function_id].name.name_id;
}

CodeRange position_of(const Code& code, std::uint64_t ip) {
  if (ip > UINT32_MAX) return CodeRange{};
  const auto& locs = code.locations;
  auto it = std::upper_bound(locs.begin(), locs.end(), static_cast<std::uint32_t>(ip),
                             [](std::uint32_t o, const LocationEntry& e) { return o < e.offset; });
  if (it == locs.begin()) return CodeRange{};
  return std::prev(it)->range;
}

ExecError name_error(std::string_view name) {
  static constexpr std::string_view kHinted[] = {"re", "sys", "json", "types", "typing", "asyncio"};
  for (auto h : kHinted)
    if (h == name)
      return exc_error(ExcType::NameError,
                       fmt::format("name '{}' is not defined. Did you forget to import '{}'?", name, name));
  return exc_error(ExcType::NameError, fmt::format("name '{}' is not defined", name));
}

ExecError unbound_local_error(std::string_view name) {
  return exc_error(ExcType::UnboundLocalError,
                   fmt::format("cannot access local variable '{}' where it is not associated with a value", name));
}

Value exception_object_for(VM& vm, const ExecError& err) {
  ExceptionData d;
  d.exc.reset(new SimpleException(err.raise().exc));
  return vm.heap.allocate_value(make_heap_data<HeapKind::Exception>(std::move(d)));
}

ExecError exc_from_value(VM& vm, const Value& v) {
  ExecError err;
  if (auto t = exc_type_of_value(v)) {
    err = exc_error_no_arg(*t);
  } else if (is_exception_object(vm, v)) {
    ExceptionData& d = exc_data(vm, v);
    err = ExecError::exc(ExceptionRaise(*d.exc));
  } else {
    err = exc_error(ExcType::TypeError, "exceptions must derive from BaseException");
  }
  err.raise().frame = running_frame(vm, true);
  err.raise().hide_caret = false;
  return err;
}

Result<void, ExecError> set_cause(VM& vm, ExecError& err, const Value& exc_obj, const Value& cause) {
  ExceptionData& d = exc_data(vm, exc_obj);
  if (cause.tag == ValueTag::None) {
    d.suppress_context = true;
    vm.heap.drop_value(d.cause);
    d.cause = Value::undefined();
    err.raise().context_is_cause = true;
    err.raise().context.reset();
    return {};
  }
  Value c;
  if (auto t = exc_type_of_value(cause)) {
    ExecError ce = exc_error_no_arg(*t);
    c = exception_object_for(vm, ce);
  } else if (is_exception_object(vm, cause)) {
    c = vm.heap.clone_value(cause);
  } else {
    return unexpected(exc_error(ExcType::TypeError, "exception causes must derive from BaseException"));
  }
  vm.heap.drop_value(d.cause);
  d.cause = c;
  d.suppress_context = true;
  ExceptionData& cd = exc_data(vm, c);
  auto rec = std::make_shared<ExceptionRaise>(*cd.exc);
  if (cd.traceback) rec = std::make_shared<ExceptionRaise>(*std::static_pointer_cast<const ExceptionRaise>(cd.traceback));
  err.raise().context = std::move(rec);
  err.raise().context_is_cause = true;
  return {};
}

Flow raise_error(VM& vm, ExecError err, VmExit& exit, std::optional<Value> exc_value) {
  auto r = handle_exception(vm, std::move(err), exc_value);
  if (r.ok()) return Flow::Reload;
  exit = VmExit::fail(std::move(r).error());
  return Flow::Exit;
}

void attach_awaiting_frame(VM& vm, ExecError& err) {
  if (err.is_internal() || vm.frames.empty() || !err.raise().frame) return;
  // Tasks awaiting tasks nest without bound, so a traceback gathers
  // awaiting frames only up to the recursion limit; past it, it keeps the
  // innermost frames (each failed gather keeps a copy of the error).
  if (err.raise().frame->chain_length() >= vm.heap.recursion_limit()) return;
  append_outer(*err.raise().frame, running_frame(vm, false));
}

namespace {

// Ends the `for` whose ForIter entered the popped frame `top`: the
// exceptions the frame was handling are dropped, the iterator leaves the
// caller's stack and the caller goes on at the loop's exit. False when the
// call site is not a ForIter (nothing done).
bool end_for_loop(VM& vm, const CallFrame& top) {
  CallFrame& caller = vm.frames.back();
  if (!top.call_site_ip) return false;
  const std::size_t at = *top.call_site_ip;
  const auto& bc = caller.code->bytecode;
  if (at + 3 > bc.size() || bc[at] != static_cast<std::uint8_t>(Opcode::ForIter) ||
      vm.stack.size() <= caller.stack_base)
    return false;
  const auto off = static_cast<std::int16_t>(bc[at + 1] | (bc[at + 2] << 8));
  const std::int64_t target = static_cast<std::int64_t>(at + 3) + off;
  if (target < 0 || static_cast<std::size_t>(target) > bc.size()) return false;
  while (vm.exception_stack.size() > top.exception_base) {
    vm.heap.drop_value(vm.exception_stack.back());
    vm.exception_stack.pop_back();
  }
  vm.heap.drop_value(vm.stack.pop());
  caller.ip = static_cast<std::uint64_t>(target);
  vm.current_ip = caller.ip;
  return true;
}

// Finds a handler for `err` from the running frame outward. `at_bottom` is
// set when a catchable error leaves the task's last frame unhandled.
Result<void, ExecError> unwind_to_handler(VM& vm, ExecError err, std::optional<Value> exc_value, bool& at_bottom,
                                          Value& left) {
  Heap& heap = vm.heap;
  if (vm.frames.empty()) {
    if (exc_value) heap.drop_value(*exc_value);
    return unexpected(std::move(err));
  }
  if (!err.is_internal() && !err.raise().frame) err.raise().frame = running_frame(vm, err.raise().hide_caret);
  if (!err.is_catchable()) {
    if (exc_value) heap.drop_value(*exc_value);
    RawStackFrame* tail = err.is_internal() ? nullptr : outermost(*err.raise().frame);
    while (vm.frames.size() > 1) {
      CallFrame top = vm.frames.back();
      vm.pop_frame();
      if (tail != nullptr && top.call_site_ip) {
        const CallFrame& caller = vm.frames.back();
        tail->parent = std::make_unique<RawStackFrame>(position_of(*caller.code, *top.call_site_ip),
                                                       frame_name(vm, caller), false);
        tail = tail->parent.get();
      }
      if (top.return_to_native) break;
    }
    return unexpected(std::move(err));
  }
  // Chain to the exception being handled, as CPython's __context__.
  if (!vm.exception_stack.empty()) {
    Value handled = vm.exception_stack.back();
    if (!(exc_value && exc_value->eq_immediate(handled))) {
      ExceptionData& hd = exc_data(vm, handled);
      if (!err.raise().context && !err.raise().context_is_cause) {
        if (hd.traceback) {
          err.raise().context = std::static_pointer_cast<const ExceptionRaise>(hd.traceback);
        } else {
          err.raise().context = std::make_shared<ExceptionRaise>(*hd.exc);
        }
      }
      if (!exc_value) exc_value = exception_object_for(vm, err);
      ExceptionData& ed = exc_data(vm, *exc_value);
      if (ed.context.tag == ValueTag::Undefined) ed.context = heap.clone_value(handled);
    }
  }
  Value ev = exc_value ? *exc_value : exception_object_for(vm, err);
  RawStackFrame* tail = err.raise().frame ? outermost(*err.raise().frame) : nullptr;
  while (true) {
    CallFrame& f = vm.frames.back();
    if (vm.current_ip > UINT32_MAX) {
      heap.drop_value(ev);
      return unexpected(ExecError::internal("instruction IP exceeds u32"));
    }
    const auto ip = static_cast<std::uint32_t>(vm.current_ip);
    const ExceptionTableEntry* found = nullptr;
    for (const auto& e : f.code->exception_table)
      if (e.start <= ip && ip < e.end) {
        found = &e;
        break;
      }
    if (found) {
      const std::size_t height = f.stack_base + f.namespace_size + found->stack_depth;
      if (vm.stack.size() < height) {
        heap.drop_value(ev);
        return unexpected(ExecError::internal("handler stack height above the stack length"));
      }
      vm.stack.truncate(height, heap);
      const std::size_t eheight = f.exception_base + found->exception_depth;
      while (vm.exception_stack.size() > eheight) {
        heap.drop_value(vm.exception_stack.back());
        vm.exception_stack.pop_back();
      }
      // The exception keeps where it was raised, for `raise` without
      // argument and for chained tracebacks.
      ExceptionData& ed = exc_data(vm, ev);
      ed.traceback = std::make_shared<const ExceptionRaise>(err.raise());
      if (found->cleanup == 0) vm.stack.push(heap.clone_value(ev));
      vm.exception_stack.push_back(ev);
      f.ip = found->handler;
      return {};
    }
    if (vm.frames.size() == 1) {
      // The object goes on with the error: a task's gather hands it on.
      left = ev;
      at_bottom = true;
      return unexpected(std::move(err));
    }
    // Each level unwound is one tick of the time check: a deep recursion
    // ends within the limit on its way out too.
    if (auto e = heap.check_time()) [[unlikely]] {
      heap.drop_value(ev);
      return unexpected(e->into_exec_error());
    }
    CallFrame top = vm.frames.back();
    const bool to_native = vm.pop_frame();
    if (top.call_site_ip && tail != nullptr) {
      const CallFrame& caller = vm.frames.back();
      tail->parent = std::make_unique<RawStackFrame>(position_of(*caller.code, *top.call_site_ip),
                                                     frame_name(vm, caller), false);
      tail = tail->parent.get();
    }
    // StopIteration leaving a `__next__` entered by a `for` ends that loop:
    // the iterator leaves the caller's stack, which goes on past the loop.
    if (top.for_iter && !to_native && err.exc_type() == ExcType::StopIteration) {
      if (end_for_loop(vm, top)) {
        heap.drop_value(ev);
        return {};
      }
    }
    // The instance of a failed __init__ below the frame is the caller's
    // operand: unwinding the caller's stack releases it.
    if (to_native) {
      if (top.init_frame) heap.drop_value(vm.stack.pop());
      // Exceptions the frame was handling end with it: left on the stack,
      // they would become the context of whatever is raised next.
      while (vm.exception_stack.size() > top.exception_base) {
        heap.drop_value(vm.exception_stack.back());
        vm.exception_stack.pop_back();
      }
      heap.drop_value(ev);
      return unexpected(std::move(err));
    }
  }
}

}  // namespace

Result<void, ExecError> handle_exception(VM& vm, ExecError err, std::optional<Value> exc_value) {
  // An exception leaving a spawned task fails it; the error then goes on in
  // the task awaiting its gather, at that task's await.
  if (!exc_value) exc_value = take_raising_value(vm, err);
  while (true) {
    bool at_bottom = false;
    Value left = Value::undefined();
    auto r = unwind_to_handler(vm, std::move(err), exc_value, at_bottom, left);
    if (r.ok() || !at_bottom || !in_spawned_task(vm)) {
      vm.heap.drop_value(left);
      return r;
    }
    auto next = handle_task_failure(vm, std::move(r).error(), left);
    if (next.ok()) return next;
    err = std::move(next).error();
    exc_value = take_raising_value(vm, err);
  }
}

Result<bool, ExecError> check_exc_match(VM& vm, const Value& exc, const Value& clause) {
  ExcType t = ExcType::Exception;
  if (is_exception_object(vm, exc)) t = exc_data(vm, exc).exc->exc_type;
  // Made only when raised: every `except` clause tested comes this way.
  const auto not_base = [] {
    return exc_error(ExcType::TypeError, "catching classes that do not inherit from BaseException is not allowed");
  };
  if (auto c = exc_type_of_value(clause)) return exc_type_is_subtype(t, *c);
  if (clause.is_ref() && vm.heap.kind(clause.heap_id()) == HeapKind::Tuple) {
    const auto& items = heap_get<HeapKind::Tuple>(vm.heap.get(clause.heap_id())).items;
    bool matched = false;
    for (const Value& item : items) {
      auto c = exc_type_of_value(item);
      if (!c) return unexpected(not_base());
      if (exc_type_is_subtype(t, *c)) matched = true;
    }
    return matched;
  }
  return unexpected(not_base());
}

CallOutcome construct_exception(VM& vm, ExcType t, CallArgs& args) {
  if (args.has_kw())
    return unexpected(exc_error(ExcType::TypeError, fmt::format("{}() takes no keyword arguments", exc_type_name(t))));
  ExceptionData d;
  const std::size_t n = args.pos_count();
  if (n == 0) {
    d.exc.reset(new SimpleException(t));
  } else if (n == 1) {
    const Value& a = args.pos(0);
    auto text = str_text(a, vm.heap, vm.interner);
    if (text && t != ExcType::KeyError) {
      d.exc.reset(new SimpleException(t, std::string(*text)));
    } else {
      std::string msg;
      if (t == ExcType::KeyError) OBRIX_TRY(py_repr(a, vm, msg));
      else OBRIX_TRY(py_str(a, vm, msg));
      d.exc.reset(new SimpleException(t, std::move(msg)));
      std::vector<Value> items{args.take_pos(0)};
      d.args = vm.heap.alloc_tuple(std::move(items));
    }
  } else {
    std::vector<Value> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(args.take_pos(i));
    Value tuple = vm.heap.alloc_tuple(std::move(items));
    ValueGuard g(vm.heap, tuple);
    std::string msg;
    OBRIX_TRY(py_repr(tuple, vm, msg));
    d.exc.reset(new SimpleException(t, std::move(msg)));
    d.args = g.release();
  }
  return CallResult::of(vm.heap.allocate_value(make_heap_data<HeapKind::Exception>(std::move(d))));
}

// ---- assertions ------------------------------------------------------------------

namespace {

// The rendered expression of a failed assertion, each operand cut to the
// program's repr budget; absent when a repr fails with an exception (other
// failures propagate).
Result<std::optional<std::string>, ExecError> assert_expression(VM& vm, std::uint8_t flags, const Value* ops) {
  auto render = [&](const Value& v, std::string& out) -> Result<bool, ExecError> {
    auto r = bounded_repr(v, vm, vm.program.repr_bound);
    if (r.ok()) {
      out = std::move(*r);
      return true;
    }
    if (r.error().is_catchable()) return false;
    return unexpected(std::move(r).error());
  };
  if (flags == 0) {
    if (ops[0].tag == ValueTag::Bool && ops[0].i == 0) return std::optional<std::string>();
    std::string s;
    if (!OBRIX_TRY(render(ops[0], s))) return std::optional<std::string>();
    return std::optional<std::string>(std::move(s));
  }
  std::string l, r;
  if (!OBRIX_TRY(render(ops[0], l))) return std::optional<std::string>();
  if (!OBRIX_TRY(render(ops[1], r))) return std::optional<std::string>();
  return std::optional<std::string>(fmt::format("{} {} {}", l, compare_op_symbol(static_cast<CompareOp>(flags & 15)), r));
}

}  // namespace

Result<ExecError, ExecError> assertion_error(VM& vm, std::uint8_t flags, const Value* ops, const Value* message) {
  auto expr = OBRIX_TRY(assert_expression(vm, flags, ops));
  std::optional<std::string> text;
  if (!message) {
    if (expr) text = "assert " + *expr;
  } else {
    std::string m;
    auto r = py_str(*message, vm, m);
    if (!r.ok()) {
      if (!r.error().is_catchable()) return unexpected(std::move(r).error());
      m.clear();
    }
    if (m.empty()) {
      if (expr) text = "assert " + *expr;
    } else if (expr) {
      text = m + "\nassert " + *expr;
    } else {
      text = m;
    }
  }
  ExecError e = text ? exc_error(ExcType::AssertionError, std::move(*text)) : exc_error_no_arg(ExcType::AssertionError);
  e.raise().frame = running_frame(vm, true);
  return e;
}

}  // namespace obrix
