// The run loop's rarely run raising instructions: `raise`, `raise ... from`,
// a bare re-raise and the two assert forms. Each pops its operands and
// raises through `raise_error`.
#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"

namespace obrix {

// Turns operands on the VM stack into an ExecError and hands it to raise_error, together with the
// exception object when there is one. The Flow that comes back tells the run loop how to go on.
// The assert forms check their flags before they pop, since the flags decide how many operands are
// on the stack. Popped operands are owned here, so each path drops them before it raises, except
// an exception object passed on to raise_error.
Flow raise_op(VM& vm, bool with_cause, VmExit& exit) {
  Heap& heap = vm.heap;
  Value cause = with_cause ? vm.stack.pop() : Value::none();
  Value v = vm.stack.pop();
  ExecError err = exc_from_value(vm, v);
  const bool is_exc = v.is_ref() && heap.kind(v.heap_id()) == HeapKind::Exception;
  if (!with_cause) {
    if (is_exc) return raise_error(vm, std::move(err), exit, v);
    heap.drop_value(v);
    return raise_error(vm, std::move(err), exit);
  }
  // The cause needs an exception object to hang on, so a raised value that is not one is replaced
  // by an object made from err.
  if (!is_exc) {
    heap.drop_value(v);
    v = exception_object_for(vm, err);
  }
  auto cr = set_cause(vm, err, v, cause);
  heap.drop_value(cause);
  if (!cr.ok()) {
    heap.drop_value(v);
    return raise_error(vm, std::move(cr).error(), exit);
  }
  return raise_error(vm, std::move(err), exit, v);
}

Flow reraise_op(VM& vm, VmExit& exit) {
  Heap& heap = vm.heap;
  if (vm.exception_stack.empty())
    return raise_error(vm, exc_error(ExcType::RuntimeError, "No active exception to reraise"), exit);
  // The stack keeps its own reference; the clone is the one handed to raise_error.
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
  return raise_error(vm, std::move(err), exit, v);
}

namespace {

// Zero means a plain truth test; otherwise bit 16 marks a comparison whose operator, 0 to 9, is in
// the low four bits. So 18 (16 + 2) passes, while 27 (operator 11) and 5 (no bit 16) end the run
// with an internal error.
bool assert_flags_valid(std::uint8_t flags, VmExit& exit) {
  if (flags == 0 || ((flags & 16) && (flags & 15) < 10)) return true;
  exit = VmExit::fail(ExecError::internal("invalid assert flags in bytecode"));
  return false;
}

}  // namespace

Flow assert_op(VM& vm, std::uint8_t flags, VmExit& exit) {
  Heap& heap = vm.heap;
  if (!assert_flags_valid(flags, exit)) return Flow::Exit;
  if (flags == 0) {
    Value v = vm.stack.pop();
    bool t;
    auto tr = truthy(vm, v, t);
    if (!tr.ok()) {
      heap.drop_value(v);
      return raise_error(vm, std::move(tr).error(), exit);
    }
    if (t) {
      heap.drop_value(v);
      return Flow::Next;
    }
    auto e = assertion_error(vm, flags, &v, nullptr);
    heap.drop_value(v);
    if (!e.ok()) return raise_error(vm, std::move(e).error(), exit);
    return raise_error(vm, std::move(*e), exit);
  }
  Value r = vm.stack.pop(), l = vm.stack.pop();
  Value ops[2] = {l, r};
  CompareOp cop = static_cast<CompareOp>(flags & 15);
  bool t;
  // While err is empty, t holds the outcome; once the comparison itself has raised, t may be unset
  // and must not be read.
  std::optional<ExecError> err;
  if (cop == CompareOp::Eq || cop == CompareOp::Ne) {
    auto res = equality_chain(vm, l, r);
    if (!res.ok()) {
      err = std::move(res).error();
    } else {
      // Equality may yield a non-bool, so its truth is taken first and then flipped for Ne: 3 != 3
      // gives true, then false, and the assert fails.
      auto tr = truthy(vm, *res, t);
      heap.drop_value(*res);
      if (!tr.ok()) err = std::move(tr).error();
      else if (cop == CompareOp::Ne) t = !t;
    }
  } else if (cop == CompareOp::Is || cop == CompareOp::IsNot) {
    // Two different operands under IsNot give false == false, so the assert holds.
    t = l.eq_immediate(r) == (cop == CompareOp::Is);
  } else {
    // Ordering, and containment with its search by iteration for the
    // kinds that have no test of their own.
    auto res = compare_order(cop, l, r, vm);
    if (!res.ok()) err = std::move(res).error();
    else t = *res;
  }
  if (!err && t) {
    heap.drop_value(l);
    heap.drop_value(r);
    return Flow::Next;
  }
  if (!err) {
    // The operands must outlive this call, which reads them; an error it raises itself replaces
    // the assertion's.
    auto e = assertion_error(vm, flags, ops, nullptr);
    if (!e.ok()) err = std::move(e).error();
    else err = std::move(*e);
  }
  heap.drop_value(l);
  heap.drop_value(r);
  return raise_error(vm, std::move(*err), exit);
}

// The test has already failed, so nothing is compared again; the message lies on top of the
// operands.
Flow assert_failed_op(VM& vm, std::uint8_t flags, VmExit& exit) {
  Heap& heap = vm.heap;
  if (!assert_flags_valid(flags, exit)) return Flow::Exit;
  Value msg = vm.stack.pop();
  Value ops[2];
  if (flags == 0) {
    ops[0] = vm.stack.pop();
  } else {
    ops[1] = vm.stack.pop();
    ops[0] = vm.stack.pop();
  }
  auto e = assertion_error(vm, flags, ops, &msg);
  heap.drop_value(msg);
  heap.drop_value(ops[0]);
  if (flags != 0) heap.drop_value(ops[1]);
  if (!e.ok()) return raise_error(vm, std::move(e).error(), exit);
  return raise_error(vm, std::move(*e), exit);
}

}  // namespace obrix
