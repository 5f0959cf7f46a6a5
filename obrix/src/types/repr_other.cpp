// Text forms of the heap kinds that are neither containers nor written by
// the framework: classes, functions, iterators, modules and coroutines; the
// other kinds' bodies sit beside their types (see repr_body.hpp).
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

namespace {

// Appends the text form of one heap value to the shared output in the state, picking the form by
// the value's kind. Kinds with a one-line form are written in place from fields of the heap data;
// those with a longer body are handed to a helper, whose result is either returned directly or
// picked up from the output's status at the end. Functions and coroutines store an id and no name,
// so the name is looked up through the user hook and the interner. With no hook, or an id the hook
// does not know, that lookup throws an internal error instead of writing a placeholder.
std::string_view function_name_of(FunctionId f, ReprState& st) {
  std::optional<StringId> name;
  if (st.ctx.user != nullptr) name = st.ctx.user->function_name(f);
  if (!name) throw InternalError("Function not found");
  return st.ctx.interner.get_str(*name);
}

}  // namespace

// The caller must pass the kind of the value stored at id, because each case reads d as exactly
// that kind. Cases that return pass on their helper's own result; cases that break meet at the
// status check at the bottom.
Result<void, ExecError> repr_other(HeapId id, HeapKind kind, ReprState& st) {
  Heap& heap = st.ctx.heap;
  HeapData& d = heap.get(id);
  TextOut& out = st.out;
  switch (kind) {
    case HeapKind::NamedTupleClass:
      out.put("<class '");
      write_name(heap_get<HeapKind::NamedTupleClass>(d)->type_name, st);
      out.put("'>");
      break;
    case HeapKind::Class:
      out.put("<class '");
      write_name(heap_get<HeapKind::Class>(d)->name, st);
      out.put("'>");
      break;
    case HeapKind::Instance:
      out.put('<');
      out.put(class_name(heap_get<HeapKind::Instance>(d)->class_id, heap, st.ctx.interner));
      out.put(" object>");
      break;
    case HeapKind::Closure:
    case HeapKind::FunctionDefaults: {
      // Both kinds carry a FunctionId, so a function with stored defaults prints just like a
      // closure. The address in the text is the constant 0x0, which keeps the output the same from
      // run to run.
      FunctionId f = kind == HeapKind::Closure ? heap_get<HeapKind::Closure>(d).function
                                               : heap_get<HeapKind::FunctionDefaults>(d).function;
      out.put("<function '");
      out.put(function_name_of(f, st));
      out.put("' at 0x0>");
      break;
    }
    case HeapKind::ExternalFunction: {
      const auto& name = heap_get<HeapKind::ExternalFunction>(d).name;
      out.put("<function '");
      // The name may be absent, and the quotes then stay empty: <function '' external>.
      if (name) out.put(*name);
      out.put("' external>");
      break;
    }
    case HeapKind::Cell:
      out.put("<cell: ");
      // Writes the type name of the held value, not its repr, so a cell that refers back to itself
      // cannot recurse here.
      out.put(value_type_name_of(heap_get<HeapKind::Cell>(d).value, st));
      out.put(" object>");
      break;
    case HeapKind::Dataclass: return repr_dataclass_value(id, st);
    case HeapKind::DataclassField: return repr_dataclass_field(id, st);
    case HeapKind::BoundMethod: out.put("<bound method>"); break;
    case HeapKind::ListIterator: out.put("<list_iterator object>"); break;
    case HeapKind::DequeIterator: out.put("<_collections._deque_iterator object>"); break;
    case HeapKind::TupleIterator: out.put("<tuple_iterator object>"); break;
    case HeapKind::StrIterator:
      out.put(heap_get<HeapKind::StrIterator>(d).ascii ? "<str_ascii_iterator object>" : "<str_iterator object>");
      break;
    case HeapKind::BytesIterator: out.put("<bytes_iterator object>"); break;
    case HeapKind::RangeIterator: out.put("<range_iterator object>"); break;
    case HeapKind::DictKeyIterator: out.put("<dict_keyiterator object>"); break;
    case HeapKind::DictItemIterator: out.put("<dict_itemiterator object>"); break;
    case HeapKind::DictValueIterator: out.put("<dict_valueiterator object>"); break;
    case HeapKind::SetIterator: out.put("<set_iterator object>"); break;
    case HeapKind::CallableIterator: out.put("<callable_iterator object>"); break;
    case HeapKind::Itertools: return repr_itertools(id, st);
    case HeapKind::Module:
      out.put("<module '");
      out.put(st.ctx.interner.get_str(heap_get<HeapKind::Module>(d)->name));
      out.put("'>");
      break;
    case HeapKind::Coroutine:
      out.put("<coroutine object ");
      out.put(function_name_of(heap_get<HeapKind::Coroutine>(d).function, st));
      out.put('>');
      break;
    case HeapKind::GatherFuture:
      out.put("<gather(");
      // Prints how many awaitables are gathered, not the awaitables themselves: three of them give
      // <gather(3)>.
      out.put_u64(heap_get<HeapKind::GatherFuture>(d)->awaitables.size());
      out.put(")>");
      break;
    case HeapKind::ExternalFuture:
      out.put("<coroutine external_future(");
      out.put_u64(heap_get<HeapKind::ExternalFuture>(d)->call_id);
      out.put(")>");
      break;
    case HeapKind::Path: repr_path(heap_get<HeapKind::Path>(d), out); break;
    case HeapKind::File: repr_file(*heap_get<HeapKind::File>(d), out); break;
    case HeapKind::RePattern: repr_re_pattern(*heap_get<HeapKind::RePattern>(d), out); break;
    case HeapKind::ReMatch: repr_re_match(*heap_get<HeapKind::ReMatch>(d), st); break;
    case HeapKind::Date:
    case HeapKind::DateTime:
    case HeapKind::TimeDelta:
    case HeapKind::TimeZone: return repr_temporal(d, st);
    // Reaching this is an internal error, not a Python exception. A new heap kind routed to this
    // function needs its own case above.
    default: throw InternalError("repr_other: kind without a text form");
  }
  // The put calls are not checked one by one, so this single status check stands for all the cases
  // that break.
  return out.status();
}

}  // namespace obrix::repr_detail
