// `+` and `*` of the sequence types: concatenation and repetition of str,
// bytes, list, tuple, namedtuple and deque, and `/` of paths. Every result
// is sized and checked against the memory budget before anything is
// allocated; repetitions of items count one time-check tick per copy.
#include <algorithm>

#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/types/files/path.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

Value make_str_value(std::string text, Heap& heap) {
  if (text.empty()) return Value::intern_string(sid(StaticStrings::EmptyString));
  if (text.size() == 1) return Value::intern_string(static_cast<unsigned char>(text[0]));
  return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::move(text)}));
}

namespace arith {

namespace {

constexpr std::uint64_t kCheckedBytes = 100000;
// Bytes copied between two time-check ticks of a str or bytes repetition.
constexpr std::size_t kRepeatChunk = std::size_t{256} << 10;

// Owned values released on scope exit unless handed over.
class OwnedValues {
 public:
  explicit OwnedValues(Heap& heap) noexcept : heap_(heap) {}
  OwnedValues(const OwnedValues&) = delete;
  OwnedValues& operator=(const OwnedValues&) = delete;
  ~OwnedValues() {
    for (const Value& v : items) heap_.drop_value(v);
  }
  std::vector<Value> release() noexcept { return std::move(items); }
  bool any_ref() const noexcept {
    for (const Value& v : items)
      if (v.is_ref()) return true;
    return false;
  }
  std::vector<Value> items;

 private:
  Heap& heap_;
};

HeapKind seq_kind_of(const Value& v, Heap& heap) {
  return v.is_ref() ? heap.kind(v.heap_id()) : HeapKind::Itertools;  // Itertools: "no sequence" here
}

// The items of a tuple or namedtuple entry.
const Value* tuple_items(HeapData& d, std::size_t& n) {
  if (heap_kind(d) == HeapKind::Tuple) {
    auto& t = heap_get<HeapKind::Tuple>(d);
    n = t.items.size();
    return t.items.data();
  }
  auto& t = *heap_get<HeapKind::NamedTuple>(d);
  n = t.items.size();
  return t.items.data();
}
bool is_tuple_like(HeapKind k) { return k == HeapKind::Tuple || k == HeapKind::NamedTuple; }

// The 16-byte-per-item pre-check of an item copy.
std::optional<ExecError> precheck_items(Heap& heap, std::uint64_t count) {
  return precheck_bytes(heap, sat_mul(count, sizeof(Value)));
}

// Appends new references to `items`; long copies check the clock now and
// then (no user code runs, so `items` cannot change meanwhile).
Result<void, ExecError> append_clones(std::vector<Value>& out, const Value* items, std::size_t n, ValueContext& ctx) {
  for (std::size_t i = 0; i < n; ++i) {
    if ((i & 4095) == 4095) OBRIX_TICK(ctx);
    out.push_back(ctx.heap.clone_value(items[i]));
  }
  return {};
}

Value new_list(std::vector<Value>&& items, bool refs, Heap& heap) {
  ListData l;
  l.items = std::move(items);
  l.contains_refs = refs;
  return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
}

Value new_deque(std::vector<Value>&& items, std::optional<std::size_t> maxlen, Heap& heap) {
  DequeData q;
  for (const Value& v : items) q.contains_refs |= v.is_ref();
  q.len = items.size();
  q.buf = std::move(items);
  q.maxlen = maxlen;
  return heap.allocate_value(make_heap_data<HeapKind::Deque>(std::move(q)));
}

Result<Value, ExecError> concat_text(std::string_view a, std::string_view b, bool is_str, Heap& heap) {
  std::uint64_t n = sat_add(a.size(), b.size());
  if (auto e = precheck_bytes(heap, n, kCheckedBytes)) return unexpected(std::move(*e));
  std::string out;
  out.reserve(n);
  out.append(a);
  out.append(b);
  if (is_str) return make_str_value(std::move(out), heap);
  return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(out)}));
}

Result<Value, ExecError> repeat_text(std::string_view text, std::uint64_t n, bool is_str, Heap& heap) {
  std::uint64_t total = sat_mul(text.size(), n);
  if (auto e = precheck_bytes(heap, total, kCheckedBytes)) return unexpected(std::move(*e));
  std::string out;
  if (total != 0) {
    // Reserved, not resized: zero-filling a large result first would take
    // as long as the copy without a time check.
    out.reserve(total);
    out.append(text);
    // Doubling copies of what is already there, in bounded chunks so a
    // long fill ticks the time check like any other long loop.
    while (out.size() < total) {
      std::size_t chunk = std::min({out.size(), total - out.size(), kRepeatChunk});
      out.append(out.data(), chunk);
      if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
    }
  }
  if (is_str) return make_str_value(std::move(out), heap);
  return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(out)}));
}

// n copies of `items` (n * len items, pre-checked by the caller), one time
// check per copy.
Result<std::vector<Value>, ExecError> repeat_items(const Value* items, std::size_t len, std::uint64_t n,
                                                   ValueContext& ctx) {
  OwnedValues out(ctx.heap);
  out.items.reserve(static_cast<std::size_t>(len * n));
  for (std::uint64_t k = 0; k < n; ++k) {
    OBRIX_TRY(append_clones(out.items, items, len, ctx));
    OBRIX_TICK(ctx);
  }
  return out.release();
}

Result<Value, ExecError> repeat_deque(const DequeData& q, std::uint64_t n, ValueContext& ctx) {
  std::size_t len = q.len;
  OwnedValues copy(ctx.heap);
  copy.items.reserve(len);
  for (std::size_t i = 0; i < len; ++i) copy.items.push_back(ctx.heap.clone_value(q.at(i)));
  std::uint64_t full = sat_mul(len, n);
  if (n == 0 || len == 0) return new_deque({}, q.maxlen, ctx.heap);
  if (!q.maxlen) {
    if (auto e = precheck_bytes(ctx.heap, sat_mul(full, sizeof(Value)), kCheckedBytes)) return unexpected(std::move(*e));
    std::vector<Value> items = OBRIX_TRY(repeat_items(copy.items.data(), len, n, ctx));
    return new_deque(std::move(items), std::nullopt, ctx.heap);
  }
  // Bounded: only the last `keep` items of the full repetition survive.
  std::uint64_t keep = full < *q.maxlen ? full : *q.maxlen;
  if (auto e = precheck_bytes(ctx.heap, sat_mul(keep, sizeof(Value)), kCheckedBytes)) return unexpected(std::move(*e));
  std::size_t start = (len - keep % len) % len;
  OwnedValues out(ctx.heap);
  out.items.reserve(static_cast<std::size_t>(keep));
  for (std::uint64_t j = 0; j < keep; ++j) {
    if (j % len == 0) OBRIX_TICK(ctx);
    out.items.push_back(ctx.heap.clone_value(copy.items[(j % len + start) % len]));
  }
  return new_deque(out.release(), q.maxlen, ctx.heap);
}

}  // namespace

bool is_repeatable(const Value& v, Heap& heap) {
  if (v.tag == ValueTag::InternString || v.tag == ValueTag::InternBytes) return true;
  switch (seq_kind_of(v, heap)) {
    case HeapKind::Str:
    case HeapKind::Bytes:
    case HeapKind::List:
    case HeapKind::Tuple:
    case HeapKind::NamedTuple:
    case HeapKind::Deque: return true;
    default: return false;
  }
}

Result<std::optional<std::uint64_t>, ExecError> repeat_count(const Value& v, ValueContext& ctx) {
  if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool)
    return std::optional<std::uint64_t>(v.i < 0 ? 0 : static_cast<std::uint64_t>(v.i));
  if (const BigInt* b = long_int_of(v, ctx)) {
    if (b->sign() <= 0) return std::optional<std::uint64_t>(0);
    if (!b->fits_i64()) return unexpected(overflow_error("cannot fit 'int' into an index-sized integer"));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(b->to_i64()));
  }
  return std::optional<std::uint64_t>();
}

OpResult seq_add(const Value& l, const Value& r, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  if (auto a = str_text(l, heap, ctx.interner)) {
    auto b = str_text(r, heap, ctx.interner);
    if (!b) return not_handled();
    Value v = OBRIX_TRY(concat_text(*a, *b, true, heap));
    return handled(v);
  }
  if (auto a = bytes_data(l, heap, ctx.interner)) {
    auto b = bytes_data(r, heap, ctx.interner);
    if (!b) return not_handled();
    Value v = OBRIX_TRY(concat_text(*a, *b, false, heap));
    return handled(v);
  }
  HeapKind lk = seq_kind_of(l, heap), rk = seq_kind_of(r, heap);
  if (lk == HeapKind::List && rk == HeapKind::List) {
    auto& a = heap_get<HeapKind::List>(heap.get(l.heap_id())).items;
    auto& b = heap_get<HeapKind::List>(heap.get(r.heap_id())).items;
    if (auto e = precheck_items(heap, a.size())) return unexpected(std::move(*e));
    if (auto e = precheck_items(heap, b.size())) return unexpected(std::move(*e));
    OwnedValues out(heap);
    out.items.reserve(a.size() + b.size());
    OBRIX_TRY(append_clones(out.items, a.data(), a.size(), ctx));
    OBRIX_TRY(append_clones(out.items, b.data(), b.size(), ctx));
    bool refs = out.any_ref();
    return handled(new_list(out.release(), refs, heap));
  }
  // Tuples and namedtuples join into a plain tuple, whichever side the
  // namedtuple is on.
  if (is_tuple_like(lk) && is_tuple_like(rk)) {
    std::size_t na = 0, nb = 0;
    const Value* a = tuple_items(heap.get(l.heap_id()), na);
    const Value* b = tuple_items(heap.get(r.heap_id()), nb);
    if (auto e = precheck_items(heap, na)) return unexpected(std::move(*e));
    if (auto e = precheck_items(heap, nb)) return unexpected(std::move(*e));
    OwnedValues out(heap);
    out.items.reserve(na + nb);
    OBRIX_TRY(append_clones(out.items, a, na, ctx));
    OBRIX_TRY(append_clones(out.items, b, nb, ctx));
    return handled(heap.alloc_tuple(out.release()));
  }
  if (lk == HeapKind::Deque && rk == HeapKind::Deque) {
    const DequeData& a = heap_get<HeapKind::Deque>(heap.get(l.heap_id()));
    const DequeData& b = heap_get<HeapKind::Deque>(heap.get(r.heap_id()));
    if (auto e = precheck_items(heap, a.len)) return unexpected(std::move(*e));
    if (auto e = precheck_items(heap, b.len)) return unexpected(std::move(*e));
    // Only the last maxlen items (the left deque's bound) are kept.
    std::size_t total = a.len + b.len;
    std::size_t skip = a.maxlen && total > *a.maxlen ? total - *a.maxlen : 0;
    OwnedValues out(heap);
    out.items.reserve(total - skip);
    for (std::size_t i = skip; i < total; ++i) {
      if ((i & 4095) == 4095) OBRIX_TICK(ctx);
      out.items.push_back(heap.clone_value(i < a.len ? a.at(i) : b.at(i - a.len)));
    }
    return handled(new_deque(out.release(), a.maxlen, heap));
  }
  return not_handled();
}

OpResult seq_repeat(const Value& seq, const Value& count, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  if (!is_repeatable(seq, heap)) return not_handled();
  std::optional<std::uint64_t> n = OBRIX_TRY(repeat_count(count, ctx));
  if (!n) return not_handled();
  if (auto t = str_text(seq, heap, ctx.interner)) {
    if (*n == 1) return handled(heap.clone_value(seq));
    Value v = OBRIX_TRY(repeat_text(*t, *n, true, heap));
    return handled(v);
  }
  if (auto b = bytes_data(seq, heap, ctx.interner)) {
    if (*n == 1 && seq.is_ref()) return handled(heap.clone_value(seq));
    Value v = OBRIX_TRY(repeat_text(*b, *n, false, heap));
    return handled(v);
  }
  HeapView view = heap.read(seq.heap_id());
  switch (view.kind()) {
    case HeapKind::List: {
      const auto& l = view.as<HeapKind::List>();
      std::size_t len = l.items.size();
      if (len == 0 || *n == 0) return handled(new_list({}, false, heap));
      if (auto e = precheck_bytes(heap, sat_mul(sat_mul(len, *n), sizeof(Value)), kCheckedBytes))
        return unexpected(std::move(*e));
      // No user code runs while copying, so the list cannot change.
      std::vector<Value> items = OBRIX_TRY(repeat_items(l.items.data(), len, *n, ctx));
      return handled(new_list(std::move(items), l.contains_refs, heap));
    }
    case HeapKind::Tuple:
    case HeapKind::NamedTuple: {
      std::size_t len = 0;
      const Value* items = tuple_items(view.data(), len);
      if (len == 0 || *n == 0) return handled(heap.alloc_tuple(TupleItems()));
      if (*n == 1 && view.kind() == HeapKind::Tuple) return handled(heap.clone_value(seq));
      if (auto e = precheck_bytes(heap, sat_mul(sat_mul(len, *n), sizeof(Value)), kCheckedBytes))
        return unexpected(std::move(*e));
      std::vector<Value> out = OBRIX_TRY(repeat_items(items, len, *n, ctx));
      return handled(heap.alloc_tuple(std::move(out)));
    }
    case HeapKind::Deque: {
      Value v = OBRIX_TRY(repeat_deque(view.as<HeapKind::Deque>(), *n, ctx));
      return handled(v);
    }
    default: return not_handled();
  }
}

namespace {
std::optional<std::string_view> path_or_str(const Value& v, ValueContext& ctx) {
  if (auto t = str_text(v, ctx.heap, ctx.interner)) return t;
  if (v.is_ref()) {
    HeapData& d = ctx.heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Path) return std::string_view(heap_get<HeapKind::Path>(d).text);
  }
  return std::nullopt;
}

bool is_path(const Value& v, Heap& heap) { return v.is_ref() && heap.kind(v.heap_id()) == HeapKind::Path; }
}  // namespace

OpResult path_div(const Value& l, const Value& r, ValueContext& ctx) {
  if (!is_path(l, ctx.heap) && !is_path(r, ctx.heap)) return not_handled();
  auto a = path_or_str(l, ctx);
  auto b = path_or_str(r, ctx);
  if (!a || !b) return not_handled();
  std::string left = normalize_pure_path(*a), right = normalize_pure_path(*b);
  std::string joined;
  if (!right.empty() && right[0] == '/') {
    joined = right;
  } else if (left == ".") {
    joined = right;
  } else if (right == ".") {
    joined = left;
  } else {
    joined = left;
    if (joined.back() != '/') joined.push_back('/');
    joined += right;
  }
  return handled(ctx.heap.allocate_value(make_heap_data<HeapKind::Path>(PathData{normalize_pure_path(joined)})));
}

}  // namespace arith
}  // namespace obrix
