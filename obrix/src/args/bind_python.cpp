/*
 * Fills a new frame's namespace from a call's arguments, then adds the cells that closures share.
 * Slot positions are computed from the signature first; plain positional calls take a short path,
 * while other calls place positionals, match keywords by name and fill the gaps from defaults. An
 * Undefined slot means "not yet bound", so the namespace must arrive all Undefined. A value taken
 * over is copied out and blanked in the call's arguments, which keeps one owner. prepare_namespace
 * has to run after bind_python, because it wraps already bound parameters in cells.
 */
#include "obrix/src/args/bind_python.hpp"

#include <string>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Slot numbers derived from a signature. Positionals fill 0 to n_pos - 1, *args sits at n_pos when
// present, and the keyword-only block starts at kwonly_base. varkw_slot is computed even without
// **kwargs, where it equals the number of parameter slots.
struct Layout {
  std::size_t n_posonly;
  std::size_t n_pos;  // positional-only plus positional-or-keyword
  std::size_t n_kwonly;
  std::size_t kwonly_base;
  std::size_t varkw_slot;
  std::size_t npos_defaults;
  std::size_t required_pos;  // positional parameters without a default
};

// For def f(a, /, b, *args, c, **kw) this gives n_posonly 1, n_pos 2, kwonly_base 3 and varkw_slot
// 4.
Layout layout_of(const Signature& sig) {
  Layout l{};
  l.n_posonly = sig.positional_only ? sig.positional_only->size() : 0;
  l.n_pos = l.n_posonly + (sig.positional ? sig.positional->size() : 0);
  l.n_kwonly = sig.keyword_only ? sig.keyword_only->size() : 0;
  l.kwonly_base = l.n_pos + (sig.var_args ? 1 : 0);
  l.varkw_slot = l.kwonly_base + l.n_kwonly;
  l.npos_defaults = sig.positional_only_defaults + sig.positional_defaults;
  // Checked before the subtraction, since the unsigned required_pos would otherwise wrap to a huge
  // count.
  if (l.npos_defaults > l.n_pos) throw InternalError("bind_python: more positional defaults than parameters");
  l.required_pos = l.n_pos - l.npos_defaults;
  return l;
}

StringId pos_name(const Signature& sig, const Layout& l, std::size_t i) {
  return i < l.n_posonly ? (*sig.positional_only)[i] : (*sig.positional)[i - l.n_posonly];
}

std::string function_name(VM& vm, const FunctionDef& fd) { return std::string(vm.str(fd.name.name_id)); }

// The positional default for parameter i, which lies in the defaulted tail.
Result<Value, ExecError> positional_default(Heap& heap, const Layout& l, std::size_t i, const Value* defaults,
                                            std::size_t ndefaults) {
  // Defaults cover the last parameters: with three parameters and two defaults, required_pos is 1
  // and i = 2 picks defaults[1].
  const std::size_t d = i - l.required_pos;
  if (d >= ndefaults) throw InternalError("bind_python: positional default missing");
  return heap.clone_value(defaults[d]);
}

}  // namespace

Result<void, ExecError> bind_python(VM& vm, const FunctionDef& fd, CallArgs& args, const Value* defaults,
                                    std::size_t ndefaults, std::vector<Value>& ns) {
  Heap& heap = vm.heap;
  const Signature& sig = fd.signature;
  const Layout l = layout_of(sig);
  if ((sig.var_kwargs ? l.varkw_slot + 1 : l.varkw_slot) > ns.size())
    throw InternalError("bind_python: parameters beyond the namespace");

  const std::size_t given = args.pos_count();
  Value* pv = args.pos();

  // Positional calls of plain signatures: no keyword, no star parameter.
  if (!args.has_kw() && sig.shape != 2) {
    if (given > l.n_pos || given < l.required_pos) {
      if (given > l.n_pos)
        return unexpected(too_many_positional_error(function_name(vm, fd), l.required_pos, l.n_pos, given, 0));
      std::vector<std::string> missing;
      // Positionals fill from the left, so the unfilled required ones start at given: one value
      // for three required parameters reports the second and third.
      for (std::size_t i = given; i < l.required_pos; ++i) missing.emplace_back(vm.str(pos_name(sig, l, i)));
      return unexpected(missing_positional_error(function_name(vm, fd), missing));
    }
    for (std::size_t i = 0; i < given; ++i) {
      ns[i] = pv[i];
      pv[i] = Value::undefined();
    }
    for (std::size_t i = given; i < l.n_pos; ++i) ns[i] = OBRIX_TRY(positional_default(heap, l, i, defaults, ndefaults));
    return {};
  }

  const std::size_t take = given < l.n_pos ? given : l.n_pos;
  for (std::size_t i = 0; i < take; ++i) {
    ns[i] = pv[i];
    pv[i] = Value::undefined();
  }
  // Held back until the keywords are placed: keyword errors come first, and the message also
  // counts the keyword-only values given.
  bool too_many = false;
  if (sig.var_args) {
    const std::size_t varargs_slot = l.n_pos;
    if (given > l.n_pos) {
      // The call keeps the extra values until the tuple holds them, so a
      // refused allocation releases them with the call.
      ns[varargs_slot] = heap.alloc_tuple(TupleItems(pv + l.n_pos, given - l.n_pos));
      for (std::size_t i = l.n_pos; i < given; ++i) pv[i] = Value::undefined();
    } else {
      ns[varargs_slot] = heap.alloc_tuple(TupleItems());
    }
  } else if (given > l.n_pos) {
    too_many = true;
  }
  // 0 stands for a signature without **kwargs, in which case an unmatched keyword is an error.
  HeapId kwdict = 0;
  if (sig.var_kwargs) {
    ns[l.varkw_slot] = heap.allocate_value(make_heap_data<HeapKind::Dict>(Dict{}));
    kwdict = ns[l.varkw_slot].heap_id();
  }

  for (KwArg& k : args.kw()) {
    auto text = str_text(k.name, heap, vm.interner);
    if (!text) return unexpected(keywords_must_be_strings_error());
    const std::string_view kn = *text;
    std::size_t slot = SIZE_MAX;
    for (std::size_t i = 0; i < l.n_pos; ++i) {
      if (vm.str(pos_name(sig, l, i)) != kn) continue;
      if (i < l.n_posonly) return unexpected(posonly_as_kwarg_error(function_name(vm, fd), kn));
      slot = i;
      break;
    }
    if (slot == SIZE_MAX) {
      for (std::size_t j = 0; j < l.n_kwonly; ++j) {
        if (vm.str((*sig.keyword_only)[j]) == kn) {
          slot = l.kwonly_base + j;
          break;
        }
      }
    }
    if (slot != SIZE_MAX) {
      // A filled slot means the parameter already has a value, as in f(1, a=2), where the
      // positional pass filled slot 0.
      if (!ns[slot].is_undefined()) return unexpected(multiple_values_error(function_name(vm, fd), kn));
      ns[slot] = k.value;
      k.value = Value::undefined();
      continue;
    }
    if (kwdict != 0) {
      Value key = k.name, value = k.value;
      // Both halves are blanked before the insertion, so args no longer holds them whatever its
      // outcome.
      k.name = Value::undefined();
      k.value = Value::undefined();
      OBRIX_TRY(dict_set_item_vm(vm, kwdict, key, value));
      continue;
    }
    return unexpected(unexpected_kwarg_error(function_name(vm, fd), kn));
  }

  if (too_many) {
    std::size_t kwonly_given = 0;
    for (std::size_t j = 0; j < l.n_kwonly; ++j)
      if (!ns[l.kwonly_base + j].is_undefined()) ++kwonly_given;
    return unexpected(too_many_positional_error(function_name(vm, fd), l.required_pos, l.n_pos, given, kwonly_given));
  }

  std::vector<std::string> missing;
  for (std::size_t i = 0; i < l.n_pos; ++i) {
    if (!ns[i].is_undefined()) continue;
    // For f(a, b, c=1) called as f(b=2), slot 0 is below required_pos 2 and is reported missing,
    // while slot 2 takes defaults[0].
    if (i >= l.required_pos) {
      ns[i] = OBRIX_TRY(positional_default(heap, l, i, defaults, ndefaults));
      continue;
    }
    missing.emplace_back(vm.str(pos_name(sig, l, i)));
  }
  if (!missing.empty()) return unexpected(missing_positional_error(function_name(vm, fd), missing));
  for (std::size_t j = 0; j < l.n_kwonly; ++j) {
    Value& slot = ns[l.kwonly_base + j];
    if (!slot.is_undefined()) continue;
    const KeywordOnlyDefault& kd = (*sig.keyword_only_defaults)[j];
    if (kd.has_default) {
      // Keyword-only defaults follow the positional ones in the same array: with two positional
      // defaults, index 0 reads defaults[2].
      const std::size_t d = l.npos_defaults + kd.index;
      if (d >= ndefaults) throw InternalError("bind_python: keyword-only default missing");
      slot = heap.clone_value(defaults[d]);
      continue;
    }
    missing.emplace_back(vm.str((*sig.keyword_only)[j]));
  }
  if (!missing.empty()) return unexpected(missing_kwonly_error(function_name(vm, fd), missing));
  return {};
}

void prepare_namespace(VM& vm, const FunctionDef& fd, const HeapId* cells, std::size_t ncells,
                       std::vector<Value>& ns) {
  Heap& heap = vm.heap;
  // The frame shares the closure's cells rather than copying them, so each slot needs a reference
  // of its own.
  for (std::size_t i = 0; i < fd.free_slots.size() && i < ncells; ++i) {
    heap.inc_ref(cells[i]);
    ns[fd.free_slots[i]] = Value::ref(cells[i]);
  }
  for (std::size_t i = 0; i < fd.cell_slots.size(); ++i) {
    const std::size_t slot = fd.cell_slots[i];
    CellData c;
    if (i < fd.cell_initialisers.size() && fd.cell_initialisers[i]) {
      const std::size_t from = *fd.cell_initialisers[i];
      // A parameter that becomes a cell in its own slot moves its value in; one copied from
      // another slot is cloned, because that slot keeps its value.
      if (from == slot) {
        c.value = ns[slot];
        ns[slot] = Value::undefined();
      } else {
        c.value = heap.clone_value(ns[from]);
      }
    }
    // A second handle to the value, needed because c is moved into the allocation; if that throws,
    // the value is released through it.
    const Value content = c.value;
    Value cell;
    try {
      cell = heap.allocate_value(make_heap_data<HeapKind::Cell>(std::move(c)));
    } catch (...) {
      heap.drop_value(content);
      throw;
    }
    heap.drop_value(ns[slot]);
    ns[slot] = cell;
  }
}

}  // namespace obrix
