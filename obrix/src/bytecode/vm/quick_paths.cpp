#include "obrix/src/bytecode/vm/quick_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/builtins/builtins.hpp"
#include "obrix/src/bytecode/op.hpp"
#include "obrix/src/bytecode/vm/fast_ops.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/str/str_index.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/packed_value.hpp"

namespace obrix {

// `len(x)` of a str, list, tuple, dict or set and `min`/`max` of two to
// four ints or of two to four floats, the commonest builtin calls in
// loops: the answer in `out` without an argument list; false leaves the
// call to the builtin's routine (every other kind, every error). Out of line.
bool quick_builtin(VM& vm, BuiltinFunction f, const Value* a, std::size_t argc, Value& out) {
  if (f == BuiltinFunction::Len) {
    if (argc != 1) return false;
    const Value& v = a[0];
    if (v.tag == ValueTag::InternString) {
      out = Value::integer(static_cast<std::int64_t>(utf8::count_code_points(vm.str(v.string_id()))));
      return true;
    }
    if (!v.is_ref()) return false;
    HeapData& d = vm.heap.get(v.heap_id());
    std::size_t n;
    switch (heap_kind(d)) {
      case HeapKind::Str: n = str_positions(v, vm.heap, vm.interner)->count(); break;
      case HeapKind::List: n = heap_get<HeapKind::List>(d).items.size(); break;
      case HeapKind::Tuple: n = heap_get<HeapKind::Tuple>(d).items.size(); break;
      case HeapKind::Dict: n = heap_get<HeapKind::Dict>(d).len(); break;
      case HeapKind::Set: n = heap_get<HeapKind::Set>(d).len(); break;
      default: return false;
    }
    out = Value::integer(static_cast<std::int64_t>(n));
    return true;
  }
  if ((f != BuiltinFunction::Min && f != BuiltinFunction::Max) || argc < 2 || argc > 4) return false;
  const ValueTag tag = a[0].tag;
  if (tag != ValueTag::Int && tag != ValueTag::Float) return false;
  for (std::size_t i = 1; i < argc; ++i)
    if (a[i].tag != tag) return false;
  // The first item wins ties and is kept against a NaN, as the builtin's
  // own scan does: an item replaces the best only when strictly beyond it.
  std::size_t best = 0;
  const bool max = f == BuiltinFunction::Max;
  for (std::size_t i = 1; i < argc; ++i) {
    const bool beyond = tag == ValueTag::Int ? (max ? a[i].i > a[best].i : a[i].i < a[best].i)
                                             : (max ? a[i].f > a[best].f : a[i].f < a[best].f);
    if (beyond) best = i;
  }
  out = a[best];
  return true;
}

// The value slot of `key` (an int or a str) in a dict entry that holds
// it, found without running user code: the hash of a str is the one it
// keeps, and keys of the same kind compare by value. Null when the dict
// lacks the key or a key of another kind shares its hash: the general
// lookup decides those (a miss may mean __missing__-like behaviour of a
// Counter or defaultdict, or an error). Out of line.
Value* dict_slot_quick(VM& vm, HeapData& hd, const Value& key) {
  if (heap_kind(hd) != HeapKind::Dict) return nullptr;
  Dict& d = heap_get<HeapKind::Dict>(hd);
  const bool int_key = key.tag == ValueTag::Int;
  std::string_view text;
  std::uint64_t hash;
  if (int_key) {
    hash = hash_int(key.i);
  } else {
    if (!str_view(vm.heap, vm.interner, key, text)) return nullptr;
    auto h = dict_key_hash(key, vm);
    if (!h.ok()) return nullptr;
    hash = *h;
  }
  Value* slot = nullptr;
  d.probe(hash, [&](std::uint32_t pos) {
    DictEntry& e = d.at(pos);
    if (e.hash != hash) return true;
    if (key.eq_immediate(e.key)) {
      slot = &e.value;
      return false;
    }
    if (int_key) return e.key.tag == ValueTag::Int;
    std::string_view b;
    if (!str_view(vm.heap, vm.interner, e.key, b)) return false;
    if (b != text) return true;
    slot = &e.value;
    return false;
  });
  return slot;
}

// Ordering of two tuples decided by ints (a heap of `(priority, seq,
// item)` entries, sorted pairs): the first pair of items that differ is
// compared when both are ints, and a tuple that runs out first is the
// smaller. An equal pair is two equal ints or one interned str; any other
// pair leaves the comparison to the general routine (false). Out of line.
bool quick_tuple_order(Heap& heap, CompareOp op, const Value& l, const Value& r, bool& out) {
  HeapData& ld = heap.get(l.heap_id());
  HeapData& rd = heap.get(r.heap_id());
  if (heap_kind(ld) != HeapKind::Tuple || heap_kind(rd) != HeapKind::Tuple) return false;
  const SeqRead a = tuple_read(heap_get<HeapKind::Tuple>(ld).items);
  const SeqRead b = tuple_read(heap_get<HeapKind::Tuple>(rd).items);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value x = a[i], y = b[i];
    if (x.tag == ValueTag::Int && y.tag == ValueTag::Int) {
      if (x.i == y.i) continue;
      return compare_numbers(op, x.i, y.i, out);
    }
    if (x.tag == ValueTag::InternString && y.tag == ValueTag::InternString &&
        canonical_string_id(x.string_id()) == canonical_string_id(y.string_id()))
      continue;
    return false;
  }
  return compare_numbers(op, a.size(), b.size(), out);
}

bool unpack_tuple_quick(Heap& heap, ValueStack& st, const Value& v, std::size_t n) {
  if (!v.is_ref()) return false;
  HeapData& d = heap.get(v.heap_id());
  if (heap_kind(d) != HeapKind::Tuple) return false;
  const SeqRead items = tuple_read(heap_get<HeapKind::Tuple>(d).items);
  if (items.size() != n) return false;
  st.reserve_more(n);
  for (std::size_t i = n; i > 0; --i) st.push(heap.clone_value(items[i - 1]));
  return true;
}

bool quick_range_iter(Heap& heap, const Value* a, std::size_t argc, Value& out) {
  if (argc == 0 || argc > 3) return false;
  for (std::size_t i = 0; i < argc; ++i)
    if (a[i].tag != ValueTag::Int) return false;
  const RangeData r = argc == 1 ? RangeData{0, a[0].i, 1} : RangeData{a[0].i, a[1].i, argc == 3 ? a[2].i : 1};
  if (r.step == 0) return false;
  out = heap.make<HeapKind::RangeIterator>(RangeIteratorData{r.start, r.step, r.length()});
  return true;
}

// ---- loops over flat rows (see quick_paths.hpp) ----------------------------------

namespace {

constexpr std::uint8_t op_byte(Opcode op) noexcept { return static_cast<std::uint8_t>(op); }

// Pushes the row at `it.index` (width items) so that its first item ends on
// top, as UnpackSequence leaves them; a list only the iterator holds gives
// its items up rather than sharing them.
void push_row(Heap& heap, ValueStack& st, SeqIteratorData& it, ListItems& items, std::size_t width) {
  st.reserve_more(width);
  const std::size_t first = it.index;
  it.index += width;
  if (items.is_packed()) {
    for (std::size_t i = width; i > 0; --i) st.push(heap.clone_value(items.get(first + i - 1)));
    return;
  }
  Value* row = items.wide_values().data() + first;
  if (heap.refcount(it.container) == 1) {
    for (std::size_t i = width; i > 0; --i) {
      st.push(row[i - 1]);
      row[i - 1] = Value::none();
    }
    return;
  }
  for (std::size_t i = width; i > 0; --i) st.push(heap.clone_value(row[i - 1]));
}

}  // namespace

std::size_t loop_row_width(BuiltinFunction f, std::size_t argc, const std::uint8_t* bc, std::size_t bc_len,
                           std::size_t after) {
  std::size_t width;
  if (f == BuiltinFunction::Zip && argc >= 2) width = argc;
  else if (f == BuiltinFunction::Enumerate && (argc == 1 || argc == 2)) width = 2;
  else return 0;
  // GetIter (1 byte), ForIter (3 bytes), UnpackSequence (2 bytes).
  if (after + 6 > bc_len || bc[after] != op_byte(Opcode::GetIter) || bc[after + 1] != op_byte(Opcode::ForIter) ||
      bc[after + 4] != op_byte(Opcode::UnpackSequence) || bc[after + 5] != width)
    return 0;
  return width;
}

Result<Value, ExecError> call_for_rows(VM& vm, BuiltinFunction f, CallArgs& args, std::size_t width) {
  Heap& heap = vm.heap;
  const Value list =
      OBRIX_TRY(f == BuiltinFunction::Zip ? builtin_zip_flat(vm, args) : builtin_enumerate_flat(vm, args));
  ValueGuard lg(heap, list);
  const Value it = OBRIX_TRY(py_iter(vm, list));
  heap_get<HeapKind::ListIterator>(heap.get(it.heap_id())).start_len = width;
  return it;
}

bool rows_step(Heap& heap, ValueStack& st, SeqIteratorData& it, bool unpack) {
  auto& items = heap_get<HeapKind::List>(heap.get(it.container)).items;
  const std::size_t width = it.start_len;
  if (items.size() - it.index < width || it.index > items.size()) return false;
  if (unpack) {
    push_row(heap, st, it, items, width);
    return true;
  }
  std::optional<Value> row = rows_next(heap, it);
  if (!row) return false;
  st.push(*row);
  return true;
}

std::optional<Value> rows_next(Heap& heap, SeqIteratorData& it) {
  auto& items = heap_get<HeapKind::List>(heap.get(it.container)).items;
  const std::size_t width = it.start_len;
  if (it.index > items.size() || items.size() - it.index < width) return std::nullopt;
  std::vector<Value> row;
  row.reserve(width);
  for (std::size_t i = 0; i < width; ++i) row.push_back(heap.clone_value(items.get(it.index + i)));
  it.index += width;
  try {
    return heap.alloc_tuple(TupleItems(row.data(), width));
  } catch (...) {
    for (const Value& v : row) heap.drop_value(v);  // a refused tuple never took them over
    throw;
  }
}

}  // namespace obrix
