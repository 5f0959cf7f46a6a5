// Placeholder builtins until the builtin functions and constructors land:
// the few that the virtual machine's own tests and a first program need.
#include <algorithm>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/equality.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/hashing.hpp"
#include "obrix/src/ordering.hpp"
#include "obrix/src/types/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Runs a builtin by switching on its identifier, reading positional arguments in place and
// returning an owned value or an error. length_of, make_class and to_list do the work of the len,
// three-argument type and sorted cases. The arguments stay owned by `args`, so a result that is
// one of them must be cloned or taken out first. Values collected into plain vectors have no
// guard, so a path that leaves early has to release them by hand. A case that breaks out of the
// switch ends at the NotImplementedError at the bottom.
Result<std::size_t, ExecError> length_of(VM& vm, const Value& v) {
  // Text is measured in code points, not bytes: "é" takes two bytes in UTF-8 but has length 1.
  // Text and bytes are tried before the reference test because an interned string is not a heap
  // entry.
  if (auto t = str_text(v, vm.heap, vm.interner)) return utf8::count_code_points(*t);
  if (auto b = bytes_data(v, vm.heap, vm.interner)) return b->size();
  if (v.is_ref()) {
    HeapData& d = vm.heap.get(v.heap_id());
    switch (heap_kind(d)) {
      case HeapKind::List: return heap_get<HeapKind::List>(d).items.size();
      case HeapKind::Tuple: return heap_get<HeapKind::Tuple>(d).items.size();
      case HeapKind::Dict: return heap_get<HeapKind::Dict>(d).len();
      case HeapKind::Set: return heap_get<HeapKind::Set>(d).len();
      case HeapKind::FrozenSet: return heap_get<HeapKind::FrozenSet>(d).storage.len();
      case HeapKind::Range: {
        const auto& r = heap_get<HeapKind::Range>(d);
        // Counts the steps by rounding up, without walking the range: start 0, stop 10, step 3
        // gives (10 - 0 - 1) / 3 + 1 = 4, for 0, 3, 6 and 9. The comparison comes first so that an
        // empty range gives 0. The next line mirrors this for a negative step.
        if (r.step > 0) return r.start < r.stop ? static_cast<std::size_t>((r.stop - r.start - 1) / r.step + 1) : 0;
        return r.start > r.stop ? static_cast<std::size_t>((r.start - r.stop - 1) / -r.step + 1) : 0;
      }
      default: break;
    }
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("object of type '{}' has no len()", vm.type_name_of(v))));
}

Result<Value, ExecError> make_class(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  auto name = str_text(args.pos(0), heap, vm.interner);
  if (!name) return unexpected(exc_error(ExcType::TypeError, "type.__new__() argument 1 must be str"));
  auto cd = std::make_unique<ClassData>();
  // An interned name keeps its id; other text is copied, since the class must own its name after
  // the arguments are released.
  cd->name = args.pos(0).tag == ValueTag::InternString ? NameText::interned(args.pos(0).string_id())
                                                       : NameText::text(std::string(*name));
  Value ns = args.pos(2);
  if (!ns.is_ref() || heap.kind(ns.heap_id()) != HeapKind::Dict)
    return unexpected(exc_error(ExcType::TypeError, "type.__new__() argument 3 must be dict"));
  const Dict& src = heap_get<HeapKind::Dict>(heap.get(ns.heap_id()));
  std::vector<std::pair<Value, Value>> pairs;
  // The source dict still belongs to the arguments, so the class namespace takes its own reference
  // to each key and value. Later changes to that dict therefore do not add or remove names in the
  // class.
  for (const auto& e : src.entries) pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
  cd->namespace_ = OBRIX_TRY(dict_from_pairs(std::move(pairs), vm));
  cd->namespace_.contains_refs = true;
  return heap.allocate_value(make_heap_data<HeapKind::Class>(std::move(cd)));
}

// Copies the items into a fresh list that the caller owns, so sorting the result leaves the
// argument's own order alone. If iteration fails midway, the items gathered so far are released
// before the error is passed on.
Result<Value, ExecError> to_list(VM& vm, const Value& it) {
  std::vector<Value> items;
  auto r = collect_iterable(vm, it, items);
  if (!r.ok()) {
    vm.heap.drop_values(items);
    return unexpected(std::move(r).error());
  }
  ListData l;
  l.items = std::move(items);
  // Set without looking at the items, so the list is marked as holding references even when it
  // holds only plain integers.
  l.contains_refs = true;
  return vm.heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
}

}  // namespace

CallOutcome call_builtin_function(VM& vm, BuiltinFunction f, CallArgs& args) {
  Heap& heap = vm.heap;
  const std::size_t n = args.pos_count();
  switch (f) {
    case BuiltinFunction::Print: {
      auto sep = args.take_kw("sep", vm.interner);
      auto end = args.take_kw("end", vm.interner);
      // The keywords were taken out of `args`, so these guards now release them on every return.
      // An absent keyword becomes None, which has no text and so selects the default separator or
      // line ending below.
      ValueGuard sg(heap, sep.value_or(Value::none())), eg(heap, end.value_or(Value::none()));
      // The whole line is built before anything is written, so an argument whose conversion fails
      // leaves no partial output. With the defaults, the arguments 1 and 2 give "1 2" and a
      // newline in a single push.
      std::string out;
      for (std::size_t i = 0; i < n; ++i) {
        if (i) {
          auto s = str_text(sg.get(), heap, vm.interner);
          out += s ? *s : " ";
        }
        OBRIX_TRY(py_str(args.pos(i), vm, out));
      }
      auto e = str_text(eg.get(), heap, vm.interner);
      out += e ? *e : "\n";
      auto r = vm.print_writer.push_str(std::move(out));
      // A writer failure is turned into an uncatchable error, with an empty message when the
      // writer gave none.
      if (!r.ok()) return unexpected(uncatchable_error(r.error().exc_type, r.error().message.value_or("")));
      return CallResult::of(Value::none());
    }
    case BuiltinFunction::Len: {
      if (n != 1) return unexpected(exact_arg_count_error("len", 1, n));
      std::size_t len = OBRIX_TRY(length_of(vm, args.pos(0)));
      return CallResult::of(Value::integer(static_cast<std::int64_t>(len)));
    }
    case BuiltinFunction::Repr: return CallResult::of(OBRIX_TRY(py_repr_value(args.pos(0), vm)));
    case BuiltinFunction::Type: {
      if (n == 3) return CallResult::of(OBRIX_TRY(make_class(vm, args)));
      Type t = py_type(args.pos(0), heap);
      // The class is a heap entry, so the result needs its own reference to it; the exception and
      // builtin types below are returned without a clone.
      if (t.is(TypeKind::Instance)) return CallResult::of(heap.clone_value(Value::ref(t.class_id())));
      if (t.is(TypeKind::Exception)) return CallResult::of(Value::exc_type(t.exc_type()));
      return CallResult::of(Value::of_type(t));
    }
    case BuiltinFunction::Abs: {
      const Value& v = args.pos(0);
      // INT64_MIN is left out because its negation does not fit in 64 bits, and negating it would
      // be undefined behaviour.
      if (v.tag == ValueTag::Int && v.i != INT64_MIN) return CallResult::of(Value::integer(v.i < 0 ? -v.i : v.i));
      if (v.tag == ValueTag::Float) return CallResult::of(Value::floating(std::fabs(v.f)));
      break;
    }
    case BuiltinFunction::Isinstance: {
      const Value& cls = args.pos(1);
      Type t = py_type(args.pos(0), heap);
      // Compares the value's type, computed once above, with one class. Bool also matches int, and
      // a user class matches by heap id alone, so two classes with the same name stay distinct.
      auto match = [&](const Value& c) {
        if (c.tag == ValueTag::Builtin && c.builtins_kind() == BuiltinsKind::Type) return c.builtin_type_value() == t ||
               (c.builtin_type_number() == static_cast<std::uint8_t>(TypeKind::Int) && t.is(TypeKind::Bool));
        if (c.is_ref() && heap.kind(c.heap_id()) == HeapKind::Class) return t.is(TypeKind::Instance) && t.class_id() == c.heap_id();
        return false;
      };
      if (cls.is_ref() && heap.kind(cls.heap_id()) == HeapKind::Tuple) {
        for (const Value& c : heap_get<HeapKind::Tuple>(heap.get(cls.heap_id())).items)
          if (match(c)) return CallResult::of(Value::boolean(true));
        return CallResult::of(Value::boolean(false));
      }
      return CallResult::of(Value::boolean(match(cls)));
    }
    case BuiltinFunction::Sum: {
      Value it = OBRIX_TRY(py_iter(vm, args.pos(0)));
      ValueGuard ig(heap, it);
      // The running total is an owned value without a guard, so both error paths in the loop must
      // drop it themselves.
      Value acc = n > 1 ? heap.clone_value(args.pos(1)) : Value::integer(0);
      while (true) {
        auto x = py_next(vm, it);
        if (!x.ok()) { heap.drop_value(acc); return unexpected(std::move(x).error()); }
        if (!*x) break;
        ValueGuard xg(heap, **x);
        // Makes a new total from the old one, which is dropped only after the addition has read
        // it. The drop comes before the error test so that success and failure both release it.
        auto s = binary_op(BinOp::Add, acc, **x, vm);
        heap.drop_value(acc);
        if (!s.ok()) return unexpected(std::move(s).error());
        acc = *s;
      }
      return CallResult::of(acc);
    }
    case BuiltinFunction::Min:
    // A single argument is an iterable of candidates; several arguments are the candidates
    // themselves. Either way `items` ends up owning its values, so one release serves both forms.
    case BuiltinFunction::Max: {
      std::vector<Value> items;
      if (n == 1) {
        auto r = collect_iterable(vm, args.pos(0), items);
        if (!r.ok()) { heap.drop_values(items); return unexpected(std::move(r).error()); }
      } else {
        for (std::size_t i = 0; i < n; ++i) items.push_back(heap.clone_value(args.pos(i)));
      }
      if (items.empty()) return unexpected(exc_error(ExcType::ValueError, fmt::format("{}() iterable argument is empty", f == BuiltinFunction::Min ? "min" : "max")));
      std::size_t best = 0;
      for (std::size_t i = 1; i < items.size(); ++i) {
        auto c = py_cmp(items[i], items[best], vm);
        if (!c.ok()) { heap.drop_values(items); return unexpected(std::move(c).error()); }
        // Only a strict improvement moves `best`, so the first of equal items wins: for max over
        // 3, 5, 5 the index goes from 0 to 1 and stays there.
        if ((f == BuiltinFunction::Min && *c == CmpOutcome::Less) || (f == BuiltinFunction::Max && *c == CmpOutcome::Greater)) best = i;
      }
      // Takes a separate reference to the winner before the whole vector, winner included, is
      // released.
      Value out = heap.clone_value(items[best]);
      heap.drop_values(items);
      return CallResult::of(out);
    }
    case BuiltinFunction::Sorted: {
      Value l = OBRIX_TRY(to_list(vm, args.pos(0)));
      auto& items = heap_get<HeapKind::List>(heap.get(l.heap_id())).items;
      // The comparator can only answer true or false, so the first comparison error is kept here
      // and reported after the sort. From then on it answers false at once, and no further
      // comparisons are run.
      std::optional<ExecError> err;
      std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
        if (err) return false;
        auto c = py_cmp(a, b, vm);
        if (!c.ok()) { err = std::move(c).error(); return false; }
        return *c == CmpOutcome::Less;
      });
      if (err) { heap.drop_value(l); return unexpected(std::move(*err)); }
      return CallResult::of(l);
    }
    case BuiltinFunction::Enumerate:
    case BuiltinFunction::Zip: {
      std::vector<std::vector<Value>> cols(n);
      for (std::size_t i = 0; i < n; ++i) {
        auto r = collect_iterable(vm, args.pos(i), cols[i]);
        // A failure at one input must also release the columns already collected from the earlier
        // ones.
        if (!r.ok()) { for (auto& c : cols) heap.drop_values(c); return unexpected(std::move(r).error()); }
      }
      ListData out;
      out.contains_refs = true;
      if (f == BuiltinFunction::Enumerate) {
        std::int64_t start = n > 1 ? args.pos(1).i : 0;
        for (std::size_t i = 0; i < cols[0].size(); ++i)
          out.items.push_back(heap.alloc_tuple(std::vector<Value>{Value::integer(start + static_cast<std::int64_t>(i)), cols[0][i]}));
        // The tuples now own these items, so the column is emptied without dropping them;
        // otherwise the release below would drop them a second time.
        cols[0].clear();
      } else {
        std::size_t m = SIZE_MAX;
        for (auto& c : cols) m = std::min(m, c.size());
        // With no inputs nothing lowers the limit from SIZE_MAX, and the loop would append empty
        // tuples without end.
        if (n == 0) m = 0;
        for (std::size_t i = 0; i < m; ++i) {
          std::vector<Value> t;
          // Each item moves into the row and leaves Undefined in its column, so the final release
          // does not drop it again. With columns of 3 and 2 items there are two rows, and the
          // third item of the first column is what remains to be released.
          for (auto& c : cols) { t.push_back(c[i]); c[i] = Value::undefined(); }
          out.items.push_back(heap.alloc_tuple(std::move(t)));
        }
      }
      for (auto& c : cols) heap.drop_values(c);
      return CallResult::of(heap.allocate_value(make_heap_data<HeapKind::List>(std::move(out))));
    }
    case BuiltinFunction::Hash: {
      auto h = OBRIX_TRY(py_hash(args.pos(0), vm));
      // A zero result is reported as an unhashable type; other results go through python_hash to
      // become the integer returned.
      if (h == 0) return unexpected(exc_error(ExcType::TypeError, fmt::format("unhashable type: '{}'", vm.type_name_of(args.pos(0)))));
      return CallResult::of(Value::integer(python_hash(h)));
    }
    case BuiltinFunction::Next: {
      auto x = OBRIX_TRY(py_next(vm, args.pos(0)));
      if (x) return CallResult::of(*x);
      // Taking the default out of `args` passes its ownership to the result, so no clone is
      // needed.
      if (n > 1) return CallResult::of(args.take_pos(1));
      return unexpected(exc_error_no_arg(ExcType::StopIteration));
    }
    case BuiltinFunction::Getattr: {
      auto name = str_text(args.pos(1), heap, vm.interner);
      if (!name) return unexpected(exc_error(ExcType::TypeError, "attribute name must be string"));
      auto r = py_getattr_text(vm, args.pos(0), *name);
      // The default replaces a catchable AttributeError only; other errors still propagate.
      // Catchability is tested before the exception type is asked for.
      if (!r.ok() && n > 2 && r.error().is_catchable() && r.error().exc_type() == ExcType::AttributeError) return CallResult::of(args.take_pos(2));
      if (!r.ok()) return unexpected(std::move(r).error());
      return CallResult::of(*r);
    }
    default: break;
  }
  return unexpected(exc_error(ExcType::NotImplementedError,
                              fmt::format("builtin {}() is not available yet", builtin_function_name(f))));
}

}  // namespace obrix
