// Subscription: obj[key] and obj[key] = value for the sequence and mapping
// kinds, with slices.
#include <optional>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/bytecode/vm/quick_paths.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/collections/deque.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/re/re_pattern.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/str/str_index.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/values/packed_value.hpp"

namespace obrix {

namespace {

struct SliceIdx {
  std::int64_t start, stop, step, len;
};

// A slice's bounds against a length n, unclamped step: start and stop in
// -1..n. Counted in 128 bits: a range may hold up to 2^64 - 1 values.
struct SliceBounds {
  __int128 start, stop;
  std::int64_t step;
};

Result<SliceBounds, ExecError> slice_bounds(const SliceData& s, __int128 n) {
  const std::int64_t step = s.step.value_or(1);
  if (step == 0) return unexpected(exc_error(ExcType::ValueError, "slice step cannot be zero"));
  auto clamp = [&](std::optional<std::int64_t> v, __int128 def) -> __int128 {
    if (!v) return def;
    __int128 x = *v;
    if (x < 0) {
      x = x < -n ? (step < 0 ? -1 : 0) : x + n;
    } else if (x >= n) {
      x = step < 0 ? n - 1 : n;
    }
    return x;
  };
  return SliceBounds{clamp(s.start, step < 0 ? n - 1 : 0), clamp(s.stop, step < 0 ? -1 : n), step};
}

// CPython's slice adjustment against a sequence of length n.
Result<SliceIdx, ExecError> adjust_slice(const SliceData& s, std::int64_t n) {
  SliceBounds b = OBRIX_TRY(slice_bounds(s, n));
  const auto start = static_cast<std::int64_t>(b.start), stop = static_cast<std::int64_t>(b.stop);
  // Any step beyond the length selects at most one item; keeping it off
  // the smallest value lets it be negated.
  const std::int64_t step = b.step == INT64_MIN ? -INT64_MAX : b.step;
  std::int64_t len = 0;
  if (step < 0) {
    if (stop < start) len = (start - stop - 1) / (-step) + 1;
  } else if (start < stop) {
    len = (stop - start - 1) / step + 1;
  }
  return SliceIdx{start, stop, step, len};
}

const SliceData* as_slice(VM& vm, const Value& key) {
  if (!key.is_ref()) return nullptr;
  HeapData& d = vm.heap.get(key.heap_id());
  if (heap_kind(d) != HeapKind::Slice) return nullptr;
  return &heap_get<HeapKind::Slice>(d);
}

// The index a key names, before normalisation. `what` names the type in
// the wrong-key TypeError: reads word it "{what} indices must be integers,
// not '{type}'"; list stores keep "list indices must be integers or
// slices, not {type}".
Result<std::int64_t, ExecError> key_index(VM& vm, const Value& key, std::string_view what, bool store = false) {
  auto given = OBRIX_TRY(int_arg_from_value(key, vm.heap, vm.interner, index_size_error));
  if (given) return *given;
  const std::string key_type = vm.type_name_of(key);
  return unexpected(exc_error(ExcType::TypeError, store ? fmt::format("{} indices must be integers or slices, not {}",
                                                                      what, key_type)
                                                        : fmt::format("{} indices must be integers, not '{}'", what,
                                                                      key_type)));
}

// `range_error` is the IndexError text when it is not "{what} index out of
// range".
Result<std::int64_t, ExecError> index_of(VM& vm, const Value& key, std::size_t n, std::string_view what,
                                         std::string_view range_error = {}, bool store = false) {
  std::int64_t i = OBRIX_TRY(key_index(vm, key, what, store));
  if (i < 0) i += static_cast<std::int64_t>(n);
  if (i < 0 || static_cast<std::size_t>(i) >= n)
    return unexpected(exc_error(ExcType::IndexError, range_error.empty() ? fmt::format("{} index out of range", what)
                                                                          : std::string(range_error)));
  return i;
}

// Pure arithmetic in 128 bits (a range holds up to 2^64 - 1 values): an
// item, or a new range whose stop is start + count * step. A slice whose
// step, start or stop leaves 64 bits is an OverflowError.
Result<Value, ExecError> range_getitem(VM& vm, const RangeData& r, const Value& key) {
  const __int128 n = r.length();
  if (const SliceData* s = as_slice(vm, key)) {
    SliceBounds b = OBRIX_TRY(slice_bounds(*s, n));
    const __int128 j = b.step, k = r.step;
    // Ceiling division of the span by the step (a negative count stays).
    const __int128 span = b.stop - b.start;
    __int128 count = span / j;
    if (span % j != 0 && ((span > 0) == (j > 0))) ++count;
    const __int128 step = j * k, start = r.start + b.start * k;
    __int128 stop;
    auto fits = [](__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; };
    bool ok = fits(step) && fits(start) && !__builtin_mul_overflow(count, step, &stop) &&
              !__builtin_add_overflow(stop, start, &stop) && fits(stop);
    if (!ok) return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
    return vm.heap.allocate_value(make_heap_data<HeapKind::Range>(RangeData{
        static_cast<std::int64_t>(start), static_cast<std::int64_t>(stop), static_cast<std::int64_t>(step)}));
  }
  __int128 i = OBRIX_TRY(key_index(vm, key, "range"));
  if (i < 0) i += n;
  if (i < 0 || i >= n) return unexpected(exc_error(ExcType::IndexError, "range object index out of range"));
  return Value::integer(static_cast<std::int64_t>(r.start + i * r.step));
}

// Elements a slice produces between two looks at the clock: each counts
// one tick, counted a batch at a time before the batch is produced.
constexpr std::uint64_t kSliceBatch = 4096;

Result<void, ExecError> tick_batch(Heap& heap, std::uint64_t n) {
  if (auto e = heap.check_time_n(n)) [[unlikely]]
    return unexpected(e->into_exec_error());
  return {};
}

// The memory a slice result of `bytes` needs, held against the budget
// before anything is copied.
Result<void, ExecError> check_slice_room(Heap& heap, std::uint64_t bytes) {
  if (auto e = heap.check_growth(bytes)) [[unlikely]]
    return unexpected(e->into_exec_error());
  return {};
}

// The items a slice selects, as a new list or tuple. A list of packed
// items gives a packed list.
Result<Value, ExecError> seq_slice(VM& vm, const SeqRead& items, std::size_t n, const SliceData& slice, bool tuple) {
  Heap& heap = vm.heap;
  {
    const SliceData* s = &slice;
    SliceIdx ix = OBRIX_TRY(adjust_slice(*s, static_cast<std::int64_t>(n)));
    const auto len = static_cast<std::uint64_t>(ix.len);
    OBRIX_TRY(check_slice_room(heap, len * sizeof(Value)));
    if (!tuple && items.packed != nullptr) {
      ListData l;
      // The items taken so far, given back when the copy stops early.
      auto release = [&]() {
        for (std::size_t i = 0; i < l.items.size(); ++i) heap.drop_value(l.items.get(i));
      };
      try {
        l.items.reserve(static_cast<std::size_t>(len));
        for (std::uint64_t k = 0; k < len;) {
          const std::uint64_t m = std::min(len - k, kSliceBatch);
          if (auto r = tick_batch(heap, m); !r.ok()) {
            release();
            return unexpected(std::move(r).error());
          }
          if (ix.step == 1) {
            // `xs[:]`, `xs[a:b]`: the words copied as a run, each reference
            // counted once more first.
            const std::uint64_t* run = items.packed + ix.start + static_cast<std::int64_t>(k);
            for (std::uint64_t j = 0; j < m; ++j) {
              const Value v = packed::decode(run[j]);
              if (v.is_ref()) {
                l.contains_refs = true;
                heap.inc_ref(v.heap_id());
              }
            }
            try {
              l.items.push_packed(run, static_cast<std::size_t>(m));
            } catch (...) {
              for (std::uint64_t j = 0; j < m; ++j) heap.drop_value(packed::decode(run[j]));
              throw;
            }
            k += m;
            continue;
          }
          for (std::uint64_t j = 0; j < m; ++j) {
            const Value v = items[static_cast<std::size_t>(ix.start + static_cast<std::int64_t>(k + j) * ix.step)];
            l.contains_refs |= v.is_ref();
            l.items.push(heap.clone_value(v));
          }
          k += m;
        }
        return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
      } catch (...) {
        release();
        throw;
      }
    }
    if (!tuple && items.wide != nullptr && ix.step == 1 && len <= kSliceBatch) {
      // `xs[:]`, `xs[a:b]` of a list of wide items, one batch long: the
      // items copied as one run; each reference is counted once more only
      // when the new list exists (a refused entry leaves no count behind).
      OBRIX_TRY(tick_batch(heap, len));
      const Value* run = items.wide + ix.start;
      ListData l;
      l.items = std::vector<Value>(run, run + len);
      const Value out = heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
      ListData& made = heap_get<HeapKind::List>(heap.get(out.heap_id()));
      const Value* copied = made.items.wide_data();
      for (std::uint64_t j = 0; j < len; ++j)
        if (copied[j].is_ref()) {
          made.contains_refs = true;
          heap.inc_ref(copied[j].heap_id());
        }
      return out;
    }
    std::vector<Value> out;
    out.reserve(static_cast<std::size_t>(len));
    bool refs = false;
    // The position is computed per item: stepping past the last one could
    // leave 64 bits.
    for (std::uint64_t k = 0; k < len;) {
      const std::uint64_t m = std::min(len - k, kSliceBatch);
      if (auto r = tick_batch(heap, m); !r.ok()) {
        heap.drop_values(out);
        return unexpected(std::move(r).error());
      }
      for (std::uint64_t j = 0; j < m; ++j) {
        const Value v = items[static_cast<std::size_t>(ix.start + static_cast<std::int64_t>(k + j) * ix.step)];
        refs |= v.is_ref();
        out.push_back(heap.clone_value(v));
      }
      k += m;
    }
    if (tuple) return heap.alloc_tuple(std::move(out));
    ListData l;
    l.contains_refs = refs;
    l.items = std::move(out);
    return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
  }
}

Result<Value, ExecError> seq_getitem(VM& vm, const SeqRead& items, std::size_t n, const Value& key, bool tuple,
                                     std::string_view what) {
  Heap& heap = vm.heap;
  if (const SliceData* s = as_slice(vm, key)) return seq_slice(vm, items, n, *s, tuple);
  std::int64_t i = OBRIX_TRY(index_of(vm, key, n, what));
  return heap.clone_value(items[static_cast<std::size_t>(i)]);
}

// Bytes copied between two looks at the clock when a slice is one run.
constexpr std::uint64_t kSliceRun = std::uint64_t{1} << 20;

// Appends t[from, to) in runs, each ticked for its elements first: fresh
// memory is slow to touch, so even a plain copy looks at the clock.
Result<void, ExecError> copy_run(Heap& heap, std::string& out, std::string_view t, std::size_t from, std::size_t to,
                                 std::uint64_t elements) {
  while (from < to) {
    std::size_t upto = from + std::min<std::uint64_t>(to - from, kSliceRun);
    while (upto < to && (static_cast<unsigned char>(t[upto]) & 0xC0) == 0x80) ++upto;
    const std::uint64_t here = elements == to - from ? upto - from : utf8::count_code_points(t.substr(from, upto - from));
    OBRIX_TRY(tick_batch(heap, here));
    out.append(t.substr(from, upto - from));
    from = upto;
  }
  return {};
}

// The bytes of a slice of single-byte elements (bytes, ASCII text).
Result<std::string, ExecError> byte_slice(Heap& heap, std::string_view b, const SliceIdx& ix) {
  const auto len = static_cast<std::uint64_t>(ix.len);
  OBRIX_TRY(check_slice_room(heap, len));
  std::string out;
  out.reserve(static_cast<std::size_t>(len));
  if (ix.step == 1) {
    const auto from = static_cast<std::size_t>(ix.start);
    OBRIX_TRY(copy_run(heap, out, b, from, from + static_cast<std::size_t>(len), len));
    return out;
  }
  for (std::uint64_t k = 0; k < len;) {
    const std::uint64_t m = std::min(len - k, kSliceBatch);
    OBRIX_TRY(tick_batch(heap, m));
    for (std::uint64_t j = 0; j < m; ++j)
      out.push_back(b[static_cast<std::size_t>(ix.start + static_cast<std::int64_t>(k + j) * ix.step)]);
    k += m;
  }
  return out;
}

// A slice of text with characters of several bytes: code points are
// copied by their lead bytes, and the steps between them walk the text.
Result<std::string, ExecError> text_slice(Heap& heap, const StrPositions& p, const SliceIdx& ix) {
  const auto len = static_cast<std::uint64_t>(ix.len);
  const std::string_view t = p.text;
  std::size_t at = p.offset(static_cast<std::uint64_t>(ix.start));
  if (ix.step == 1) {
    const std::size_t end = p.offset(static_cast<std::uint64_t>(ix.start) + len);
    OBRIX_TRY(check_slice_room(heap, end - at));
    std::string out;
    out.reserve(end - at);
    OBRIX_TRY(copy_run(heap, out, t, at, end, len));
    return out;
  }
  const std::uint64_t most = len > t.size() / 4 ? t.size() : len * 4;
  OBRIX_TRY(check_slice_room(heap, most));
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(most, len * 2)));
  const std::uint64_t stride = static_cast<std::uint64_t>(ix.step < 0 ? -ix.step : ix.step);
  for (std::uint64_t k = 0; k < len;) {
    const std::uint64_t m = std::min(len - k, kSliceBatch);
    OBRIX_TRY(tick_batch(heap, m));
    for (std::uint64_t j = 0; j < m; ++j) {
      const std::size_t e = utf8::next(t, at);
      // Byte by byte: a character is one to four bytes, too few for a copy
      // call to pay.
      for (std::size_t b = at; b < e; ++b) out.push_back(t[b]);
      if (ix.step > 0) {
        at = str_walk_forward(t, at, stride);
      } else if (stride == 1) {
        if (at > 0) at = utf8::prev(t, at);
      } else {
        at = str_walk_back(t, at, stride);
      }
    }
    k += m;
  }
  return out;
}

// Slices ending this few characters into a text are walked to from its
// start: the text's length (a count of all of it) is not needed.
constexpr std::int64_t kHeadWalk = 64;

// t[a:b] for 0 <= a and 0 <= b <= kHeadWalk, step 1; none otherwise.
std::optional<Result<Value, ExecError>> head_slice(Heap& heap, std::string_view t, const SliceData& s) {
  const std::int64_t a = s.start.value_or(0);
  if ((s.step && *s.step != 1) || a < 0 || !s.stop || *s.stop < 0 || *s.stop > kHeadWalk) return std::nullopt;
  const std::int64_t b = *s.stop;
  const auto* u = reinterpret_cast<const unsigned char*>(t.data());
  std::size_t at = 0;
  std::int64_t k = 0;
  auto step = [&] {
    const unsigned char c = u[at];
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++k;
  };
  while (k < a && k < b && at < t.size()) step();
  const std::size_t from = at;
  const std::int64_t first = k;
  while (k < b && at < t.size()) step();
  const auto len = static_cast<std::uint64_t>(k - first);
  if (len == 0) return str_result(heap, std::string_view());
  OBRIX_TRY(check_slice_room(heap, at - from));
  OBRIX_TRY(tick_batch(heap, len));
  return str_result(heap, t.substr(from, at - from));
}

Result<Value, ExecError> str_getitem(VM& vm, const StrPositions& p, const Value& key) {
  if (key.tag == ValueTag::Int) {
    // The common s[i]: an in-range int key needs no conversion; anything
    // else takes the general path below for its error.
    const std::uint64_t n = p.count();
    std::int64_t i = key.i;
    if (i < 0) i += static_cast<std::int64_t>(n);
    if (i >= 0 && static_cast<std::uint64_t>(i) < n) {
      if (n == p.text.size()) return make_str(vm.heap, p.text.substr(static_cast<std::size_t>(i), 1));
      const std::size_t at = p.offset(static_cast<std::uint64_t>(i));
      return make_str(vm.heap, p.text.substr(at, utf8::next(p.text, at) - at));
    }
  }
  const SliceData* slice = as_slice(vm, key);
  if (slice != nullptr) {
    if (auto r = head_slice(vm.heap, p.text, *slice)) return std::move(*r);
  }
  const std::uint64_t n = p.count();
  if (const SliceData* s = slice) {
    SliceIdx ix = OBRIX_TRY(adjust_slice(*s, static_cast<std::int64_t>(n)));
    if (ix.len == 0) return str_result(vm.heap, std::string_view());
    std::string out = OBRIX_TRY(n == p.text.size() ? byte_slice(vm.heap, p.text, ix) : text_slice(vm.heap, p, ix));
    return str_result(vm.heap, std::move(out));
  }
  std::int64_t i = OBRIX_TRY(index_of(vm, key, static_cast<std::size_t>(n), "str", "string index out of range"));
  if (n == p.text.size()) return make_str(vm.heap, p.text.substr(static_cast<std::size_t>(i), 1));
  const std::size_t at = p.offset(static_cast<std::uint64_t>(i));
  return make_str(vm.heap, p.text.substr(at, utf8::next(p.text, at) - at));
}

}  // namespace

Result<Value, ExecError> py_getitem(VM& vm, const Value& obj, const Value& key) {
  Heap& heap = vm.heap;
  if (auto t = str_positions(obj, heap, vm.interner)) return str_getitem(vm, *t, key);
  if (auto b = bytes_data(obj, heap, vm.interner)) {
    if (const SliceData* s = as_slice(vm, key)) {
      SliceIdx ix = OBRIX_TRY(adjust_slice(*s, static_cast<std::int64_t>(b->size())));
      std::string out = OBRIX_TRY(byte_slice(heap, *b, ix));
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
        return seq_getitem(vm, list_read(items), items.size(), key, false, "list");
      }
      case HeapKind::Tuple: {
        const auto& t = heap_get<HeapKind::Tuple>(d).items;
        return seq_getitem(vm, tuple_read(t), t.size(), key, true, "tuple");
      }
      case HeapKind::NamedTuple: {
        // Unlike a tuple, a namedtuple takes no bool as an index.
        if (key.tag == ValueTag::Bool)
          return unexpected(exc_error(ExcType::TypeError, "tuple indices must be integers, not 'bool'"));
        const auto& t = heap_get<HeapKind::NamedTuple>(d)->items;
        return seq_getitem(vm, tuple_read(t), t.size(), key, true, "tuple");
      }
      case HeapKind::Range: return range_getitem(vm, heap_get<HeapKind::Range>(d), key);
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
        // No slice assignment: a slice key is refused like any other
        // non-integer key.
        auto& items = heap_get<HeapKind::List>(d).items;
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
  // Named by the type, so a namedtuple shows "namedtuple", not its own name.
  return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object does not support item assignment",
                                                              type_name(py_type(obj, heap), heap, vm.interner))));
}

namespace {

// Whether a str's text is known to be ASCII without a walk of a long text:
// an inline text is checked on the spot, a longer one by its ASCII mark or
// its counted positions.
bool known_ascii_text(const StrText& t, std::string_view v) noexcept {
  if (t.is_inline()) {
    unsigned char high = 0;
    for (const char c : v) high |= static_cast<unsigned char>(c);
    return high < 0x80;
  }
  if (t.known_ascii()) return true;
  const StrMemo* m = t.positions();
  return m != nullptr && m->memo_size == v.size() && m->chars_plus_one == v.size() + 1;
}

// `src[i:j]` of an ASCII str, step 1, a short result: the bytes copied at
// once, no slice object (positions are bytes). Nullopt for anything else,
// and for longer results, whose copy the general path charges to the time
// check.
inline constexpr std::int64_t kQuickStrSliceMax = 256;
std::optional<Result<Value, ExecError>> quick_ascii_str_slice(Heap& heap, const StrText& t, const SliceData& s) {
  if (s.step && *s.step != 1) return std::nullopt;
  const std::string_view v = t.view();
  if (!known_ascii_text(t, v)) return std::nullopt;
  const auto n = static_cast<std::int64_t>(v.size());
  auto clamp = [n](std::int64_t x) {
    if (x < 0) {
      x += n;
      return x < 0 ? std::int64_t{0} : x;
    }
    return x > n ? n : x;
  };
  const std::int64_t a = s.start ? clamp(*s.start) : 0;
  const std::int64_t b = s.stop ? clamp(*s.stop) : n;
  if (b <= a) return Result<Value, ExecError>(str_result(heap, std::string_view()));
  if (b - a > kQuickStrSliceMax) return std::nullopt;
  // A new entry never moves another's text, so the view stays valid.
  return Result<Value, ExecError>(
      str_result(heap, v.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a))));
}

}  // namespace

std::optional<Result<Value, ExecError>> quick_seq_slice(VM& vm, const Value& obj, const Value* bounds) {
  if (!obj.is_ref()) return std::nullopt;
  SliceData s;
  std::optional<std::int64_t>* parts[3] = {&s.start, &s.stop, &s.step};
  for (std::size_t k = 0; k < 3; ++k) {
    const Value& b = bounds[k];
    if (b.tag == ValueTag::Int || b.tag == ValueTag::Bool) *parts[k] = b.i;
    else if (b.tag != ValueTag::None) return std::nullopt;
  }
  HeapData& d = vm.heap.get(obj.heap_id());
  if (heap_kind(d) == HeapKind::List) {
    const auto& items = heap_get<HeapKind::List>(d).items;
    return seq_slice(vm, list_read(items), items.size(), s, false);
  }
  if (heap_kind(d) == HeapKind::Tuple) {
    const auto& t = heap_get<HeapKind::Tuple>(d).items;
    return seq_slice(vm, tuple_read(t), t.size(), s, true);
  }
  if (heap_kind(d) == HeapKind::Str) return quick_ascii_str_slice(vm.heap, heap_get<HeapKind::Str>(d).text, s);
  return std::nullopt;
}

}  // namespace obrix
