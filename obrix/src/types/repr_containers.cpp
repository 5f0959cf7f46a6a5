// Text forms of the containers: list, tuple, namedtuple, deque, dict with
// its Counter and defaultdict flavours, the dict views, set, frozenset,
// range and slice.
//
// An element's form can run user code (`__repr__`), which may change the
// container being written: every loop re-reads the current length at each
// step and holds its own reference to the element it writes, so it never
// reads past the end nor writes a freed value.
#include <fmt/format.h>

#include "obrix/src/values/ordering.hpp"
#include "obrix/src/limits/timed_walk.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

namespace {

template <HeapKind K>
auto& payload(HeapId id, Heap& heap) {
  return heap_get<K>(heap.get(id));
}

// Writes the items of a value sequence read by position through `items`
// (re-evaluated at every step), separated by ", ".
template <class Items>
Result<void, ExecError> write_items(Items items, ReprState& st) {
  // Four bytes an item is only a rough guess at the text's size; longer text still grows the
  // buffer as it is written.
  st.out.hint(items().size() * 4);
  for (std::size_t i = 0;; ++i) {
    // A callback may return a reference to live storage or a small adapter by value; binding to a
    // const reference keeps such an adapter alive for the whole step. The binding is made anew at
    // each step because the previous element's form may have moved or resized the storage.
    const auto& seq = items();
    if (i >= seq.size()) break;
    ValueGuard held(st.ctx.heap, st.ctx.heap.clone_value(seq[i]));
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    OBRIX_TRY(repr_into(held.get(), st));
  }
  // Success here does not cover a writer that dropped text; callers learn of that from the
  // writer's status, which they return after the closing bracket.
  return {};
}

// Gives a deque the size() and operator[] that write_items needs. It only borrows the deque, so
// repr_deque makes a fresh one at each step.
struct DequeItems {
  const DequeData& q;
  std::size_t size() const { return q.len; }
  const Value& operator[](std::size_t i) const { return q.at(i); }
};

// "k: v" pairs of a dict by position.
Result<void, ExecError> write_dict_body(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  st.out.put('{');
  for (std::size_t i = 0;; ++i) {
    Dict& d = payload<HeapKind::Dict>(id, heap);
    if (i >= d.len()) break;
    // Key and value are both copied before either is written, since the key's form can run code
    // that removes or replaces this entry before its value's turn comes.
    ValueGuard key(heap, heap.clone_value(d.entries[i].key));
    ValueGuard value(heap, heap.clone_value(d.entries[i].value));
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    OBRIX_TRY(repr_into(key.get(), st));
    st.out.put(": ");
    OBRIX_TRY(repr_into(value.get(), st));
  }
  st.out.put('}');
  return st.out.status();
}

// Entry positions of a Counter by descending count; equal counts keep their
// insertion order (a stable merge sort over copies of the counts).
Result<std::vector<std::size_t>, ExecError> counter_order(const Dict& d, ReprState& st) {
  // The dict is read only up to the copying of the counts. Sorting then works on positions into
  // those copies, so a comparison does not depend on what the dict holds by then.
  Heap& heap = st.ctx.heap;
  std::size_t n = d.len();
  std::vector<Value> counts;
  counts.reserve(n);
  for (const DictEntry& e : d.entries) counts.push_back(heap.clone_value(e.value));
  // Gives the copied counts back on every way out, including the early return when two counts
  // cannot be compared. Being declared after the vector, it is destroyed while the vector still
  // exists.
  struct Release {
    Heap& heap;
    std::vector<Value>& v;
    ~Release() { heap.drop_values(v); }
  } release{heap, counts};
  std::vector<std::size_t> order(n), tmp(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // `b` goes before `a` only when a's count is strictly less than b's.
  auto before = [&](std::size_t a, std::size_t b) -> Result<bool, ExecError> {
    OBRIX_TICK(st.ctx);
    CmpOutcome c = OBRIX_TRY(py_cmp(counts[a], counts[b], st.ctx));
    // The operands stay in the order in which they were compared, so the error names the types as
    // for counts[a] < counts[b].
    if (c == CmpOutcome::NotComparable)
      return unexpected(compare_not_supported_error("<", value_type_name(counts[a], heap, st.ctx.interner),
                                                    value_type_name(counts[b], heap, st.ctx.interner)));
    return c == CmpOutcome::Less;
  };
  // Bottom-up merge: sorted runs of width entries are merged in pairs and the width doubles until
  // one run covers everything. Counts 1, 3, 3 start as positions 0, 1, 2; width 1 gives 1, 0, 2
  // and width 2 gives 1, 2, 0, with the equal counts still in insertion order.
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      // Both bounds are clamped to n, so a last run without a partner has mid == hi and is copied
      // through unchanged. It must still reach tmp, which becomes the order after the swap.
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        bool right_first = OBRIX_TRY(before(order[i], order[j]));
        tmp[k++] = right_first ? order[j++] : order[i++];
      }
      while (i < mid) tmp[k++] = order[i++];
      while (j < hi) tmp[k++] = order[j++];
    }
    order.swap(tmp);
  }
  return order;
}

Result<void, ExecError> repr_counter(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  if (payload<HeapKind::Dict>(id, heap).len() == 0) {
    st.out.put("Counter()");
    return st.out.status();
  }
  st.out.put("Counter({");
  // The positions are fixed once, before any entry is written, so at most as many entries are
  // written as the counter held when it was sorted.
  std::vector<std::size_t> order = OBRIX_TRY(counter_order(payload<HeapKind::Dict>(id, heap), st));
  for (std::size_t i = 0; i < order.size(); ++i) {
    Dict& d = payload<HeapKind::Dict>(id, heap);
    if (order[i] >= d.len()) continue;  // removed by user code meanwhile
    ValueGuard key(heap, heap.clone_value(d.entries[order[i]].key));
    ValueGuard value(heap, heap.clone_value(d.entries[order[i]].value));
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    OBRIX_TRY(repr_into(key.get(), st));
    st.out.put(": ");
    OBRIX_TRY(repr_into(value.get(), st));
  }
  st.out.put("})");
  return st.out.status();
}

}  // namespace

Result<void, ExecError> repr_list(HeapId id, ReprState& st) {
  OBRIX_ENTER_NESTED(st.ctx);
  Heap& heap = st.ctx.heap;
  st.out.put('[');
  // The list is looked up at every step, so an item that an element's __repr__ appends is written
  // too.
  OBRIX_TRY(write_items([&]() -> const std::vector<Value>& { return payload<HeapKind::List>(id, heap).items; }, st));
  st.out.put(']');
  return st.out.status();
}

Result<void, ExecError> repr_tuple(HeapId id, ReprState& st) {
  OBRIX_ENTER_NESTED(st.ctx);
  Heap& heap = st.ctx.heap;
  const TupleItems& items = payload<HeapKind::Tuple>(id, heap).items;
  st.out.put('(');
  OBRIX_TRY(write_items([&]() -> const TupleItems& { return items; }, st));
  // A single item needs the trailing comma, as in (1,), because (1) would read as a plain
  // parenthesised value.
  st.out.put(items.size() == 1 ? std::string_view(",)") : std::string_view(")"));
  return st.out.status();
}

Result<void, ExecError> repr_namedtuple(HeapId id, ReprState& st) {
  OBRIX_ENTER_NESTED(st.ctx);
  Heap& heap = st.ctx.heap;
  const NamedTupleData& t = *payload<HeapKind::NamedTuple>(id, heap);
  write_name(t.type_name, st);
  st.out.put('(');
  for (std::size_t i = 0; i < t.items.size(); ++i) {
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    // The check keeps the index inside field_names; an item beyond the names is still written,
    // with nothing before its equals sign.
    if (i < t.field_names.size()) write_name(t.field_names[i], st);
    st.out.put('=');
    ValueGuard held(heap, heap.clone_value(t.items[i]));
    OBRIX_TRY(repr_into(held.get(), st));
  }
  st.out.put(')');
  return st.out.status();
}

Result<void, ExecError> repr_deque(HeapId id, ReprState& st) {
  OBRIX_ENTER_NESTED(st.ctx);
  Heap& heap = st.ctx.heap;
  st.out.put("deque([");
  OBRIX_TRY(write_items([&] { return DequeItems{payload<HeapKind::Deque>(id, heap)}; }, st));
  st.out.put(']');
  // Fetched only after the items are written, because their forms may have run user code. The test
  // is for presence, so a limit of zero is written as maxlen=0.
  const DequeData& q = payload<HeapKind::Deque>(id, heap);
  if (q.maxlen) {
    st.out.put(", maxlen=");
    st.out.put_u64(*q.maxlen);
  }
  st.out.put(')');
  return st.out.status();
}

Result<void, ExecError> repr_dict_flavour(HeapId id, ReprState& st) {
  OBRIX_ENTER_NESTED(st.ctx);
  Heap& heap = st.ctx.heap;
  Dict& d = payload<HeapKind::Dict>(id, heap);
  // The recursion level taken above also covers write_dict_body and repr_counter, which take none
  // themselves. Past these two returns, what remains is written as a defaultdict.
  if (!d.flavour) return write_dict_body(id, st);
  if (d.flavour->kind == DictFlavourKind::Counter) return repr_counter(id, st);
  st.out.put("defaultdict(");
  ValueGuard factory(heap, heap.clone_value(d.flavour->default_factory));
  // An undefined factory means that none was set, giving for example defaultdict(None, {'a': 1}).
  if (factory.get().is_undefined())
    st.out.put("None");
  else
    OBRIX_TRY(repr_into(factory.get(), st));
  st.out.put(", ");
  OBRIX_TRY(write_dict_body(id, st));
  st.out.put(')');
  return st.out.status();
}

Result<void, ExecError> repr_dict_view(HeapId id, HeapKind kind, ReprState& st) {
  OBRIX_ENTER_NESTED(st.ctx);
  Heap& heap = st.ctx.heap;
  HeapData& view = heap.get(id);
  // A kind other than DictKeys and DictItems is read as DictValues, so callers must pass the kind
  // that the heap value really has.
  HeapId dict_id = kind == HeapKind::DictKeys    ? heap_get<HeapKind::DictKeys>(view).dict
                   : kind == HeapKind::DictItems ? heap_get<HeapKind::DictItems>(view).dict
                                                 : heap_get<HeapKind::DictValues>(view).dict;
  if (heap.kind(dict_id) != HeapKind::Dict) throw InternalError("dict view must always reference a dict");
  st.out.put(kind == HeapKind::DictKeys ? "dict_keys([" : kind == HeapKind::DictValues ? "dict_values([" : "dict_items([");
  HeapView hold = heap.read(dict_id);
  Dict& d = payload<HeapKind::Dict>(dict_id, heap);
  TimedDictIter it(d);
  // Locals are destroyed in reverse order, so on each exit, early error returns included, this one
  // goes before the iterator and the hold on the dict.
  FinishWalk finish(it, heap);
  for (bool first = true;; first = false) {
    auto pos = OBRIX_TRY(it.next(d, st.ctx));
    if (!pos) break;
    if (!first) st.out.put(", ");
    // Items are written as pairs, as in dict_items([('a', 1)]); keys and values views write one
    // form per entry.
    if (kind == HeapKind::DictItems) {
      st.out.put('(');
      OBRIX_TRY(repr_into(it.key(), st));
      st.out.put(", ");
      OBRIX_TRY(repr_into(it.value(), st));
      st.out.put(')');
    } else {
      OBRIX_TRY(repr_into(kind == HeapKind::DictKeys ? it.key() : it.value(), st));
    }
  }
  st.out.put("])");
  return st.out.status();
}

Result<void, ExecError> repr_set(HeapId id, bool frozen, ReprState& st) {
  Heap& heap = st.ctx.heap;
  // A set's heap data is the storage itself, while a frozenset keeps it in a field; both go
  // through the same loop below.
  auto storage = [&]() -> SetStorage& {
    HeapData& d = heap.get(id);
    return frozen ? heap_get<HeapKind::FrozenSet>(d).storage : heap_get<HeapKind::Set>(d);
  };
  // An empty set is spelled out because {} is Python's empty dict. This returns before a recursion
  // level is taken.
  if (storage().len() == 0) {
    st.out.put(frozen ? "frozenset()" : "set()");
    return st.out.status();
  }
  OBRIX_ENTER_NESTED(st.ctx);
  st.out.put(frozen ? "frozenset({" : "{");
  for (std::size_t i = 0;; ++i) {
    SetStorage& s = storage();
    if (i >= s.len()) break;
    ValueGuard held(heap, heap.clone_value(s.entries[i].value));
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    OBRIX_TRY(repr_into(held.get(), st));
  }
  st.out.put(frozen ? "})" : "}");
  return st.out.status();
}

void repr_range(const RangeData& r, TextOut& out) {
  out.put("range(");
  out.put_i64(r.start);
  out.put(", ");
  out.put_i64(r.stop);
  // A step of 1 is left out: range(0, 5), but range(0, 10, 2) and range(5, 0, -1).
  if (r.step != 1) {
    out.put(", ");
    out.put_i64(r.step);
  }
  out.put(')');
}

void repr_slice(const SliceData& s, TextOut& out) {
  out.put("slice(");
  bool first = true;
  // Unlike a range, a slice has all three parts written, with None for an absent one: slice(None,
  // 5, None). Presence is tested, not value, so a start of 0 is written as 0.
  for (const auto* part : {&s.start, &s.stop, &s.step}) {
    if (!first) out.put(", ");
    first = false;
    if (*part)
      out.put_i64(**part);
    else
      out.put("None");
  }
  out.put(')');
}

}  // namespace obrix::repr_detail
