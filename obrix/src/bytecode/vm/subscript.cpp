// Subscription: obj[key] and obj[key] = value for the sequence and mapping
// kinds, with slices.
#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/collections/deque.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/re/re_pattern.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

struct SliceIdx {
  std::int64_t start, stop, step, len;
};

// CPython's slice adjustment against a sequence of length n.
Result<SliceIdx, ExecError> adjust_slice(const SliceData& s, std::int64_t n) {
  std::int64_t step = s.step.value_or(1);
  if (step == 0) return unexpected(exc_error(ExcType::ValueError, "slice step cannot be zero"));
  if (step == INT64_MIN) step = -INT64_MAX;
  std::int64_t start, stop;
  auto clamp = [&](std::optional<std::int64_t> v, std::int64_t def) -> std::int64_t {
    if (!v) return def;
    std::int64_t x = *v;
    if (x < 0) {
      x = x < -n ? (step < 0 ? -1 : 0) : x + n;
    } else if (x >= n) {
      x = step < 0 ? n - 1 : n;
    }
    return x;
  };
  start = clamp(s.start, step < 0 ? n - 1 : 0);
  stop = clamp(s.stop, step < 0 ? -1 : n);
  std::int64_t len = 0;
  if (step < 0) {
    if (stop < start) len = (start - stop - 1) / (-step) + 1;
  } else if (start < stop) {
    len = (stop - start - 1) / step + 1;
  }
  return SliceIdx{start, stop, step, len};
}

// `what` names the type in the wrong-key TypeError; `range_error` is the
// IndexError text when it is not "{what} index out of range". Reads word a
// wrong key as "{what} indices must be integers, not '{type}'"; list stores
// keep "list indices must be integers or slices, not {type}".
Result<std::int64_t, ExecError> index_of(VM& vm, const Value& key, std::size_t n, std::string_view what,
                                         std::string_view range_error = {}, bool store = false) {
  std::int64_t i;
  if (key.tag == ValueTag::Int || key.tag == ValueTag::Bool) {
    i = key.i;
  } else if (big_int_of(key, vm.heap, vm.interner)) {
    return unexpected(exc_error(ExcType::IndexError, "cannot fit 'int' into an index-sized integer"));
  } else {
    const std::string key_type = vm.type_name_of(key);
    return unexpected(exc_error(
        ExcType::TypeError, store ? fmt::format("{} indices must be integers or slices, not {}", what, key_type)
                                  : fmt::format("{} indices must be integers, not '{}'", what, key_type)));
  }
  if (i < 0) i += static_cast<std::int64_t>(n);
  if (i < 0 || static_cast<std::size_t>(i) >= n)
    return unexpected(exc_error(ExcType::IndexError, range_error.empty() ? fmt::format("{} index out of range", what)
                                                                          : std::string(range_error)));
  return i;
}

const SliceData* as_slice(VM& vm, const Value& key) {
  if (!key.is_ref()) return nullptr;
  HeapData& d = vm.heap.get(key.heap_id());
  if (heap_kind(d) != HeapKind::Slice) return nullptr;
  return &heap_get<HeapKind::Slice>(d);
}

Result<Value, ExecError> seq_getitem(VM& vm, const Value* items, std::size_t n, const Value& key, bool tuple,
                                     std::string_view what) {
  Heap& heap = vm.heap;
  if (const SliceData* s = as_slice(vm, key)) {
    SliceIdx ix = OBRIX_TRY(adjust_slice(*s, static_cast<std::int64_t>(n)));
    std::vector<Value> out;
    out.reserve(static_cast<std::size_t>(ix.len));
    for (std::int64_t k = 0, i = ix.start; k < ix.len; ++k, i += ix.step)
      out.push_back(heap.clone_value(items[static_cast<std::size_t>(i)]));
    if (tuple) return heap.alloc_tuple(std::move(out));
    ListData l;
    for (const Value& v : out)
      if (v.is_ref()) l.contains_refs = true;
    l.items = std::move(out);
    return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
  }
  std::int64_t i = OBRIX_TRY(index_of(vm, key, n, what));
  return heap.clone_value(items[static_cast<std::size_t>(i)]);
}

Result<Value, ExecError> str_getitem(VM& vm, std::string_view text, const Value& key) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
  std::vector<std::size_t> offs;
  if (!ascii) {
    for (std::size_t p = 0; p < text.size(); p = utf8::next(text, p)) offs.push_back(p);
  }
  const std::size_t n = ascii ? text.size() : offs.size();
  auto char_at = [&](std::size_t i) -> std::string_view {
    if (ascii) return text.substr(i, 1);
    std::size_t b = offs[i], e = i + 1 < offs.size() ? offs[i + 1] : text.size();
    return text.substr(b, e - b);
  };
  if (const SliceData* s = as_slice(vm, key)) {
    SliceIdx ix = OBRIX_TRY(adjust_slice(*s, static_cast<std::int64_t>(n)));
    std::string out;
    for (std::int64_t k = 0, i = ix.start; k < ix.len; ++k, i += ix.step) out += char_at(static_cast<std::size_t>(i));
    return make_str(vm.heap, out);
  }
  std::int64_t i = OBRIX_TRY(index_of(vm, key, n, "str", "string index out of range"));
  return make_str(vm.heap, char_at(static_cast<std::size_t>(i)));
}

}  // namespace

Result<Value, ExecError> py_getitem(VM& vm, const Value& obj, const Value& key) {
  Heap& heap = vm.heap;
  if (auto t = str_text(obj, heap, vm.interner)) return str_getitem(vm, *t, key);
  if (auto b = bytes_data(obj, heap, vm.interner)) {
    if (const SliceData* s = as_slice(vm, key)) {
      SliceIdx ix = OBRIX_TRY(adjust_slice(*s, static_cast<std::int64_t>(b->size())));
      std::string out;
      for (std::int64_t k = 0, i = ix.start; k < ix.len; ++k, i += ix.step) out += (*b)[static_cast<std::size_t>(i)];
      return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(out), 0}));
    }
    std::int64_t i = OBRIX_TRY(index_of(vm, key, b->size(), "bytes", "index out of range"));
    return Value::integer(static_cast<unsigned char>((*b)[static_cast<std::size_t>(i)]));
  }
  if (obj.is_ref()) {
    HeapView view = heap.read(obj.heap_id());
    HeapData& d = view.data();
    switch (heap_kind(d)) {
      case HeapKind::List: {
        // Borrowed: the view keeps the list alive and unchanged meanwhile.
        const auto& items = heap_get<HeapKind::List>(d).items;
        return seq_getitem(vm, items.data(), items.size(), key, false, "list");
      }
      case HeapKind::Tuple: {
        const auto& t = heap_get<HeapKind::Tuple>(d).items;
        return seq_getitem(vm, t.data(), t.size(), key, true, "tuple");
      }
      case HeapKind::NamedTuple: {
        const auto& t = heap_get<HeapKind::NamedTuple>(d)->items;
        return seq_getitem(vm, t.data(), t.size(), key, true, "tuple");
      }
      case HeapKind::Range: {
        const RangeData r = heap_get<HeapKind::Range>(d);
        std::int64_t n = r.step > 0 ? (r.start < r.stop ? (r.stop - r.start - 1) / r.step + 1 : 0)
                                    : (r.start > r.stop ? (r.start - r.stop - 1) / -r.step + 1 : 0);
        if (const SliceData* s = as_slice(vm, key)) {
          SliceIdx ix = OBRIX_TRY(adjust_slice(*s, n));
          std::int64_t st = r.start + ix.start * r.step, step = r.step * ix.step;
          return heap.allocate_value(make_heap_data<HeapKind::Range>(RangeData{st, st + ix.len * step, step}));
        }
        std::int64_t i = OBRIX_TRY(index_of(vm, key, static_cast<std::size_t>(n), "range", "range object index out of range"));
        return Value::integer(r.start + i * r.step);
      }
      case HeapKind::Deque: return deque_getitem(vm, obj.heap_id(), key);
      case HeapKind::Dict: {
        Dict& dict = heap_get<HeapKind::Dict>(d);
        auto v = OBRIX_TRY(dict_get(dict, key, vm));
        if (v) return *v;
        if (dict.flavour && dict.flavour->kind == DictFlavourKind::Counter) return Value::integer(0);
        if (dict.flavour && dict.flavour->kind == DictFlavourKind::DefaultDict &&
            dict.flavour->default_factory.tag != ValueTag::Undefined &&
            dict.flavour->default_factory.tag != ValueTag::None) {
          ValueGuard fg(heap, heap.clone_value(dict.flavour->default_factory));
          view.release();
          ValueGuard keep(heap, heap.clone_value(obj));
          CallArgs none(heap);
          Value made = OBRIX_TRY(call_function_sync(vm, "default_factory", fg.get(), none));
          OBRIX_TRY(dict_set_item_vm(vm, obj.heap_id(), heap.clone_value(key), heap.clone_value(made)));
          return made;
        }
        std::string r;
        OBRIX_TRY(py_repr(key, vm, r));
        ExecError e = exc_error(ExcType::KeyError, std::move(r));
        return unexpected(std::move(e));
      }
      case HeapKind::ReMatch: view.release(); return match_getitem(vm, obj.heap_id(), key);
      default: break;
    }
  }
  return unexpected(
      exc_error(ExcType::TypeError, fmt::format("'{}' object is not subscriptable", vm.type_name_of(obj))));
}

Result<void, ExecError> py_setitem(VM& vm, const Value& obj, const Value& key, Value value) {
  Heap& heap = vm.heap;
  ValueGuard vg(heap, value);
  if (obj.is_ref()) {
    HeapData& d = heap.get(obj.heap_id());
    switch (heap_kind(d)) {
      case HeapKind::List: {
        auto& items = heap_get<HeapKind::List>(d).items;
        if (const SliceData* s = as_slice(vm, key)) {
          std::vector<Value> repl;
          auto r = collect_iterable(vm, value, repl);
          if (!r.ok()) {
            heap.drop_values(repl);
            return unexpected(std::move(r).error());
          }
          auto& items2 = heap_get<HeapKind::List>(heap.get(obj.heap_id())).items;
          SliceIdx ix = OBRIX_TRY(adjust_slice(*s, static_cast<std::int64_t>(items2.size())));
          if (ix.step == 1) {
            std::int64_t stop = std::max(ix.stop, ix.start);
            std::vector<Value> removed(items2.begin() + ix.start, items2.begin() + stop);
            items2.erase(items2.begin() + ix.start, items2.begin() + stop);
            items2.insert(items2.begin() + ix.start, repl.begin(), repl.end());
            for (const Value& v : repl)
              if (v.is_ref()) heap_get<HeapKind::List>(heap.get(obj.heap_id())).contains_refs = true;
            heap.drop_values(removed);
            return {};
          }
          if (static_cast<std::int64_t>(repl.size()) != ix.len) {
            std::size_t got = repl.size();
            heap.drop_values(repl);
            return unexpected(exc_error(ExcType::ValueError,
                                        fmt::format("attempt to assign sequence of size {} to extended slice of size {}",
                                                    got, ix.len)));
          }
          for (std::int64_t k = 0, i = ix.start; k < ix.len; ++k, i += ix.step) {
            Value old = items2[static_cast<std::size_t>(i)];
            items2[static_cast<std::size_t>(i)] = repl[static_cast<std::size_t>(k)];
            heap.drop_value(old);
          }
          heap_get<HeapKind::List>(heap.get(obj.heap_id())).contains_refs = true;
          return {};
        }
        std::int64_t i = OBRIX_TRY(index_of(vm, key, items.size(), "list", "list assignment index out of range", true));
        Value old = items[static_cast<std::size_t>(i)];
        items[static_cast<std::size_t>(i)] = vg.release();
        if (items[static_cast<std::size_t>(i)].is_ref()) heap_get<HeapKind::List>(d).contains_refs = true;
        heap.drop_value(old);
        return {};
      }
      case HeapKind::Deque: return deque_setitem(vm, obj.heap_id(), key, vg.release());
      case HeapKind::Dict:
        return dict_set_item_vm(vm, obj.heap_id(), heap.clone_value(key), vg.release());
      default: break;
    }
  }
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("'{}' object does not support item assignment", vm.type_name_of(obj))));
}

}  // namespace obrix
