// Building collections from stack values, and the insertion routines that
// every part of the interpreter uses for dicts, sets and lists.
#include <algorithm>
#include <cstdint>
#include <new>

#include <fmt/format.h>

#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/set/set_ops.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/values/packed_value.hpp"

namespace obrix {

Value build_list(VM& vm, std::size_t n) {
  // `[]` and a comprehension's list: made in its slot, nothing to move.
  if (n == 0) return vm.heap.make<HeapKind::List>();
  ListData l;
  // An empty list stays packed until an item needs the wide form.
  if (n > 0) {
    Value* src = vm.stack.data() + vm.stack.size() - n;
    l.items.assign(src, src + n);
    for (const Value& v : l.items.wide())
      if (v.is_ref()) l.contains_refs = true;
  }
  vm.stack.set_size(vm.stack.size() - n);
  return vm.heap.make<HeapKind::List>(std::move(l));
}

Value build_tuple(VM& vm, std::size_t n) {
  const Value t = vm.heap.alloc_tuple(vm.stack.data() + vm.stack.size() - n, n);
  vm.stack.set_size(vm.stack.size() - n);
  return t;
}

Result<void, ExecError> dict_set_item_vm(VM& vm, HeapId dict, Value key, Value value) {
  Heap& heap = vm.heap;
  HeapView keep = heap.read(dict);
  Dict& d = keep.as<HeapKind::Dict>();
  const std::size_t cap = d.capacity();
  if (d.full()) {
    if (auto r = precheck_table_growth(heap, cap, sizeof(DictEntry)); !r.ok()) {
      heap.drop_value(key);
      heap.drop_value(value);
      return r;
    }
  }
  const bool refs = key.is_ref() || value.is_ref();
  const Value old = OBRIX_TRY(dict_store_item(d, key, value, vm));
  if (refs) d.contains_refs = true;
  heap.drop_value(old);
  if (d.capacity() != cap) heap.recharge(dict);
  return {};
}

namespace {
// A display whose keys are all str constants of distinct hashes (a record
// literal, `{"id": i, "name": n}`): no key equals another, so the entries
// go in at once without a lookup each, their hashes the interned ones.
// `d` is new and has room for the `n` pairs at `kv`; on true it owns them.
// The hashes of a display's `n` keys at `kv` (every other value) when they
// are str constants of distinct hashes; false when they are not.
[[gnu::always_inline]] inline bool record_key_hashes(VM& vm, const Value* kv, std::size_t n, std::uint64_t* hashes) {
  for (std::size_t i = 0; i < n; ++i) {
    if (kv[2 * i].tag != ValueTag::InternString) return false;
    const std::uint64_t h = vm.interner.str_hash(kv[2 * i].string_id());
    if (h == 0) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (hashes[j] == h) return false;
    hashes[i] = h;
  }
  return true;
}

bool append_record_display(VM& vm, Dict& d, const Value* kv, std::size_t n) {
  if (n > Dict::kLinearMax || d.capacity() < n || d.len() != 0) return false;
  std::uint64_t hashes[Dict::kLinearMax];
  if (!record_key_hashes(vm, kv, n, hashes)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (kv[2 * i + 1].is_ref()) d.contains_refs = true;
    d.append(DictEntry{kv[2 * i], kv[2 * i + 1], hashes[i]});  // room reserved: never grows
  }
  ++d.version;
  return true;
}

// The packed words of a record display's `n` pairs at `kv` (keys all str
// constants of distinct hashes, values that pack): false when it is not
// one. `refs` tells whether a value is a reference.
bool record_words(VM& vm, const Value* kv, std::size_t n, std::uint64_t* words, std::uint64_t* hashes, bool& refs) {
  refs = false;
  if (!record_key_hashes(vm, kv, n, hashes)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!packed::encode(kv[2 * i], words[2 * i]) || !packed::encode(kv[2 * i + 1], words[2 * i + 1])) return false;
    refs |= kv[2 * i + 1].is_ref();
  }
  return true;
}

// The charge checked before a display's storage is made: as a wide dict's
// (a packed one is counted as wide).
std::size_t display_bytes(std::size_t n) { return n * (sizeof(DictEntry) + 2 * sizeof(std::uint32_t)); }

}  // namespace

Result<Value, ExecError> build_dict(VM& vm, std::size_t n) {
  Heap& heap = vm.heap;
  Value* src = vm.stack.data() + vm.stack.size() - 2 * n;
  // A record display (a few str constant keys, values that pack) is made
  // packed at once, each word encoded once.
  if (n >= 1 && n <= Dict::kLinearMax) {
    std::uint64_t words[2 * Dict::kLinearMax], hashes[Dict::kLinearMax];
    bool refs = false;
    if (record_words(vm, src, n, words, hashes, refs)) {
      Dict fresh;
      fresh.make_packed();
      Value d = heap.allocate_value(make_heap_data<HeapKind::Dict>(std::move(fresh)));
      ValueGuard g(heap, d);
      auto room = precheck_growth(heap, display_bytes(n));
      Dict& dd = heap_get<HeapKind::Dict>(heap.get(d.heap_id()));
      if (room.ok()) {
        try {
          dd.reserve(n);
        } catch (const std::bad_alloc&) {
          room = unexpected(heap.allocation_failure().into_exec_error());
        }
      }
      if (!room.ok()) {
        std::vector<Value> taken(src, src + 2 * n);
        vm.stack.set_size(vm.stack.size() - 2 * n);
        heap.drop_values(taken);
        return unexpected(std::move(room).error());
      }
      // The pairs leave the stack for the dict.
      vm.stack.set_size(vm.stack.size() - 2 * n);
      for (std::size_t i = 0; i < n; ++i) dd.put_packed(words[2 * i], words[2 * i + 1], hashes[i]);
      dd.contains_refs = refs;
      ++dd.version;
      heap.recharge(d.heap_id());
      return g.release();
    }
  }
  // Any other display (an empty one a comprehension or the program fills
  // among them, often past the packed form's size) starts wide.
  Value d = heap.allocate_value(make_heap_data<HeapKind::Dict>(Dict{}));
  ValueGuard g(heap, d);
  std::vector<Value> taken(src, src + 2 * n);
  vm.stack.set_size(vm.stack.size() - 2 * n);
  // A display's storage is sized for its entries at once: growing by
  // doubling would leave a dict of five entries with room for eight.
  if (n > 1) {
    auto room = precheck_growth(heap, display_bytes(n));
    if (room.ok()) {
      try {
        heap_get<HeapKind::Dict>(heap.get(d.heap_id())).reserve(n);
      } catch (const std::bad_alloc&) {
        room = unexpected(heap.allocation_failure().into_exec_error());
      }
    }
    if (!room.ok()) {
      heap.drop_values(taken);
      return unexpected(std::move(room).error());
    }
    heap.recharge(d.heap_id());
    if (append_record_display(vm, heap_get<HeapKind::Dict>(heap.get(d.heap_id())), taken.data(), n))
      return g.release();
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto r = dict_set_item_vm(vm, d.heap_id(), taken[2 * i], taken[2 * i + 1]);
    taken[2 * i] = taken[2 * i + 1] = Value::undefined();
    if (!r.ok()) {
      heap.drop_values(taken);
      return unexpected(std::move(r).error());
    }
  }
  return g.release();
}

Result<void, ExecError> set_add_vm(VM& vm, HeapId set, Value v) {
  Heap& heap = vm.heap;
  HeapView keep = heap.read(set);
  SetStorage& s = keep.as<HeapKind::Set>();
  const std::size_t cap = s.entries.capacity(), slots = s.index.capacity();
  if (s.entries.size() == cap) {
    if (auto r = precheck_table_growth(heap, cap, sizeof(SetEntry)); !r.ok()) {
      heap.drop_value(v);
      return r;
    }
  }
  OBRIX_TRY(set_add(s, v, vm));
  if (s.entries.capacity() != cap || s.index.capacity() != slots) heap.recharge(set);
  return {};
}

Result<Value, ExecError> build_set(VM& vm, std::size_t n) {
  Heap& heap = vm.heap;
  Value s = heap.allocate_value(make_heap_data<HeapKind::Set>(SetStorage{}));
  ValueGuard g(heap, s);
  Value* src = vm.stack.data() + vm.stack.size() - n;
  std::vector<Value> taken(src, src + n);
  vm.stack.set_size(vm.stack.size() - n);
  for (std::size_t i = 0; i < n; ++i) {
    Value v = taken[i];
    taken[i] = Value::undefined();
    auto r = set_add_vm(vm, s.heap_id(), v);
    if (!r.ok()) {
      heap.drop_values(taken);
      return unexpected(std::move(r).error());
    }
  }
  return g.release();
}

Result<Value, ExecError> build_slice(VM& vm, Value start, Value stop, Value step) {
  Heap& heap = vm.heap;
  ValueGuard a(heap, start), b(heap, stop), c(heap, step);
  SliceData s;
  auto part = [&](const Value& v, std::optional<std::int64_t>& out) -> Result<void, ExecError> {
    if (v.tag == ValueTag::None) return {};
    if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) {
      out = v.i;
      return {};
    }
    // A slice holds 64-bit bounds only: a big integer is refused as slice() refuses it.
    return unexpected(exc_error(ExcType::TypeError,
                                "slice indices must be integers or None or have an __index__ method"));
  };
  OBRIX_TRY(part(start, s.start));
  OBRIX_TRY(part(stop, s.stop));
  OBRIX_TRY(part(step, s.step));
  return heap.allocate_value(make_heap_data<HeapKind::Slice>(s));
}

Result<void, ExecError> list_extend_vm(VM& vm, HeapId list, const Value& iterable) {
  Heap& heap = vm.heap;
  if (const Iterability it = iterability(vm, iterable); it != Iterability::Iterable) {
    const std::string tn = vm.type_name_of(iterable);
    return unexpected(exc_error(ExcType::TypeError, it == Iterability::IterIsNone
                                                        ? fmt::format("'{}' object is not iterable", tn)
                                                        : fmt::format("Value after * must be an iterable, not {}", tn)));
  }
  std::vector<Value> items;
  auto r = collect_from_iterable(vm, iterable, items);
  if (!r.ok()) {
    heap.drop_values(items);
    return unexpected(std::move(r).error());
  }
  HeapView keep = heap.read(list);
  auto& l = keep.as<HeapKind::List>();
  for (const Value& v : items)
    if (v.is_ref()) l.contains_refs = true;
  l.items.insert(l.items.end(), items.begin(), items.end());
  heap.recharge(list);
  return {};
}

namespace {

ExecError not_a_mapping(VM& vm, const Value& v) {
  return exc_error(ExcType::TypeError, fmt::format("'{}' object is not a mapping", vm.type_name_of(v)));
}

}  // namespace

namespace {

// `dict(d)`, `{**d}`: into an empty plain dict the source's entries go as
// they are, with the hashes they keep, in their order. A dict's keys are
// distinct already, so no key is hashed or compared (no user code runs).
// False, nothing done, when the target holds or held entries or is a
// Counter or defaultdict, or when the room is refused (the general path
// then raises).
bool copy_into_empty(Heap& heap, HeapId dict, HeapId source) {
  Dict& d = heap_get<HeapKind::Dict>(heap.get(dict));
  const Dict& src = heap_get<HeapKind::Dict>(heap.get(source));
  const std::size_t n = src.len();
  if (d.end_pos() != 0 || d.flavour != nullptr || n == 0) return false;
  if (!precheck_growth(heap, n * (sizeof(DictEntry) + 2 * sizeof(std::uint32_t))).ok()) return false;
  try {
    d.reserve(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t pos = 0; pos < src.end_pos(); ++pos) {
    if (!src.live_at(pos)) continue;
    // Room is reserved: no append below allocates or fails.
    d.append(DictEntry{heap.clone_value(src.key_at(pos)), heap.clone_value(src.value_at(pos)), src.hash_at(pos)});
  }
  d.contains_refs = src.contains_refs;
  ++d.version;
  heap.recharge(dict);
  return true;
}

}  // namespace

Result<void, ExecError> dict_update_from(VM& vm, HeapId dict, const Value& mapping) {
  Heap& heap = vm.heap;
  if (!mapping.is_ref() || heap.kind(mapping.heap_id()) != HeapKind::Dict) return unexpected(not_a_mapping(vm, mapping));
  if (copy_into_empty(heap, dict, mapping.heap_id())) return {};
  // The entries are copied first: storing may run user code (a key's
  // __eq__) that changes the source.
  std::vector<std::pair<Value, Value>> pairs;
  {
    const Dict& src = heap_get<HeapKind::Dict>(heap.get(mapping.heap_id()));
    OBRIX_TRY(precheck_growth(heap, std::uint64_t{src.len()} * sizeof(std::pair<Value, Value>)));
    pairs.reserve(std::max<std::size_t>(4, src.len()));
    for (const auto& e : src.live()) pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto r = dict_set_item_vm(vm, dict, pairs[i].first, pairs[i].second);
    if (r.ok())
      if (auto e = heap.check_time()) r = unexpected(e->into_exec_error());
    if (!r.ok()) {
      for (std::size_t j = i + 1; j < pairs.size(); ++j) {
        heap.drop_value(pairs[j].first);
        heap.drop_value(pairs[j].second);
      }
      return unexpected(std::move(r).error());
    }
  }
  return {};
}

Result<void, ExecError> dict_merge_kwargs(VM& vm, HeapId dict, const Value& mapping, std::string_view func) {
  Heap& heap = vm.heap;
  if (!mapping.is_ref() || heap.kind(mapping.heap_id()) != HeapKind::Dict)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("{}() argument after ** must be a mapping, not {}",
                                                                func, vm.type_name_of(mapping))));
  std::vector<std::pair<Value, Value>> pairs;
  {
    const Dict& src = heap_get<HeapKind::Dict>(heap.get(mapping.heap_id()));
    for (const auto& e : src.live()) {
      if (!str_text(e.key, heap, vm.interner)) {
        for (auto& p : pairs) {
          heap.drop_value(p.first);
          heap.drop_value(p.second);
        }
        return unexpected(exc_error(ExcType::TypeError, "keywords must be strings"));
      }
      pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
    }
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Dict& d = heap_get<HeapKind::Dict>(heap.get(dict));
    auto found = dict_find_key(d, pairs[i].first, vm);
    if (found.ok() && found->found) {
      std::string k(*str_text(pairs[i].first, heap, vm.interner));
      for (std::size_t j = i; j < pairs.size(); ++j) {
        heap.drop_value(pairs[j].first);
        heap.drop_value(pairs[j].second);
      }
      return unexpected(
          exc_error(ExcType::TypeError, fmt::format("{}() got multiple values for keyword argument '{}'", func, k)));
    }
    auto r = dict_set_item_vm(vm, dict, pairs[i].first, pairs[i].second);
    if (!r.ok()) {
      for (std::size_t j = i + 1; j < pairs.size(); ++j) {
        heap.drop_value(pairs[j].first);
        heap.drop_value(pairs[j].second);
      }
      return unexpected(std::move(r).error());
    }
  }
  return {};
}

// ---- the rarer display and call-building instructions ------------------------------

Result<void, ExecError> merge_kwargs_op(VM& vm, StringId name, bool method) {
  ValueStack& st = vm.stack;
  Value mapping = st.pop();
  Value dict = st.top();
  std::string fname = "<unknown>";
  if (name != 65535) {
    // "list.append": the receiver's type and the method (receiver, args and
    // the keyword dict lie below the mapping).
    if (!method) fname = std::string(vm.str(name));
    else if (st.size() >= 3) fname = fmt::format("{}.{}", value_type_name(st.peek(2), vm.heap, vm.interner), vm.str(name));
  }
  auto res = dict_merge_kwargs(vm, dict.heap_id(), mapping, fname);
  vm.heap.drop_value(mapping);
  return res;
}

Result<void, ExecError> set_extend_op(VM& vm, std::size_t depth) {
  Heap& heap = vm.heap;
  Value it = vm.stack.pop();
  Value set = vm.stack.peek(depth);
  std::vector<Value> items;
  auto res = collect_from_iterable(vm, it, items);
  heap.drop_value(it);
  if (!res.ok()) {
    heap.drop_values(items);
    return res;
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
  if (err) return unexpected(std::move(*err));
  return {};
}

Result<bool, ExecError> inplace_container(VM& vm, BinOp op) {
  Heap& heap = vm.heap;
  ValueStack& st = vm.stack;
  Value r = st.peek(0), l = st.peek(1);
  if (!l.is_ref()) {
    // `n += test` / `n -= test`, a count of the tests that held: an int
    // and a bool, here rather than through the general operators.
    std::int64_t c;
    if (l.tag != ValueTag::Int || r.tag != ValueTag::Bool || (op != BinOp::Add && op != BinOp::Sub) ||
        (op == BinOp::Add ? __builtin_add_overflow(l.i, r.i, &c) : __builtin_sub_overflow(l.i, r.i, &c)))
      return false;
    st.set_size(st.size() - 1);
    st.set_top_words(static_cast<std::uint64_t>(ValueTag::Int), static_cast<std::uint64_t>(c));
    return true;
  }
  const HeapKind k = heap.kind(l.heap_id());
  Result<bool, ExecError> handled = false;
  if (k == HeapKind::Dict) {
    handled = counter_inplace(op, l.heap_id(), r, vm);
  } else if (op != BinOp::Add) {
    return false;
  } else if (k == HeapKind::List) {
    auto res = list_extend_vm(vm, l.heap_id(), r);
    if (res.ok()) handled = true;
    else handled = unexpected(std::move(res).error());
  } else if (k == HeapKind::Deque) {
    CallArgs a(heap, heap.clone_value(r));
    auto res = call_attr(vm, heap.clone_value(l), sid(StaticStrings::Extend), a);
    if (res.ok()) {
      res->drop(heap);
      handled = true;
    } else {
      handled = unexpected(std::move(res).error());
    }
  }
  if (handled.ok() && !*handled) return false;
  st.set_size(st.size() - 1);
  heap.drop_value(r);
  if (!handled.ok()) heap.drop_value(st.pop());
  return handled;
}

}  // namespace obrix
