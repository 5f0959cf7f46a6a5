/*
 * Shared helpers for lists, tuples and code that collects values: argument count checks, index
 * conversion, memory checks before growth, element search and draining an iterable into a vector.
 * The growth helpers ask the heap before a vector is enlarged, so a refusal comes back as an error
 * with the contents intact. collect_from_iterable is the main path: it copies sequences directly
 * and sends everything else through py_iter to collect_iterable_values, which sizes the vector by
 * iter_len_hint. Searches and collection also check limits as they run.
 */
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"

#include <malloc.h>

#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

namespace {
// Up to this many values, the memory estimate is skipped unless the caller insists.
constexpr std::uint64_t kUncheckedItems = 6250;
// Upper limit on how many items are reserved on the strength of a length hint alone.
constexpr std::uint64_t kHintCap = 65536;
}  // namespace

// ---- argument shapes -----------------------------------------------------------

Result<void, ExecError> expect_no_args(const CallArgs& args, std::string_view func) {
  if (args.empty()) return {};
  return unexpected(no_arguments_error(func, args.pos_count()));
}

Result<void, ExecError> expect_one_arg(const CallArgs& args, std::string_view func) {
  if (args.pos_count() == 1 && !args.has_kw()) return {};
  return unexpected(exact_arg_count_error(func, 1, args.pos_count()));
}

Result<void, ExecError> expect_one_or_two(const CallArgs& args, std::string_view func, std::string_view qualified) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(qualified));
  if (args.pos_count() < 1) return unexpected(too_few_args_error(func, 1, args.pos_count()));
  if (args.pos_count() > 2) return unexpected(too_many_args_error(func, 2, args.pos_count()));
  return {};
}

ExecError no_such_method(std::string_view type_name, std::string_view method) {
  return attribute_error(type_name, method);
}

// ---- integer arguments -----------------------------------------------------------

Result<std::int64_t, ExecError> index_arg(const Value& v, ValueContext& ctx, bool accept_bool) {
  // With accept_bool a bool gives 0 or 1 directly; otherwise value_to_index decides what to do
  // with it.
  if (accept_bool && v.tag == ValueTag::Bool) return v.i;
  return value_to_index(v, ctx.heap, ctx.interner);
}

// Turns one slice bound into a position from 0 to len. None gives dflt, and a big integer is
// accepted only if it fits in 64 bits; otherwise the result is a TypeError, not a clamped bound.
Result<std::uint64_t, ExecError> slice_index_from_value(const Value& v, std::uint64_t dflt, std::uint64_t len,
                                                         ValueContext& ctx) {
  auto clamp = [len](std::int64_t i) -> std::uint64_t {
    if (i >= 0) return std::min(static_cast<std::uint64_t>(i), len);
    // Takes the magnitude without negating the smallest int64, which would overflow. For i = -2
    // and len 5: -(-2 + 1) + 1 = 2, so the position is 3; i = -9 gives magnitude 9 and position 0.
    std::uint64_t mag = static_cast<std::uint64_t>(-(i + 1)) + 1;
    return mag >= len ? 0 : len - mag;
  };
  switch (v.tag) {
    case ValueTag::None: return dflt;
    case ValueTag::Bool:
    case ValueTag::Int: return clamp(v.i);
    default: break;
  }
  if (v.is_ref()) {
    if (const BigInt* b = big_int_of(v, ctx.heap, ctx.interner)) {
      if (b->fits_i64()) return clamp(b->to_i64());
      return unexpected(exc_error(ExcType::TypeError, "integer too large"));
    }
  }
  if (v.tag == ValueTag::InternLongInt) return unexpected(exc_error(ExcType::TypeError, "integer too large"));
  return unexpected(
      exc_error(ExcType::TypeError, "slice indices must be integers or None or have an __index__ method"));
}

// ---- memory ------------------------------------------------------------------------

Result<void, ExecError> precheck_growth(Heap& heap, std::uint64_t bytes) {
  // Callers run this before they reserve or push, so a refusal leaves their vector as it was.
  if (auto e = heap.check_growth(bytes)) return unexpected(e->into_exec_error());
  // A large growth copies the whole buffer into fresh memory: the clock is
  // read first, so that the copy cannot start long after the limit passed.
  constexpr std::uint64_t kTimedGrowth = std::uint64_t{1} << 20;
  if (bytes >= kTimedGrowth)
    if (auto e = heap.check_time_now()) return unexpected(e->into_exec_error());
  return {};
}

// Ensures room for one more push_back. The old and new buffers exist together while the vector
// moves, so both are counted: at capacity 8 it asks for 8 + 16 values, then reserves 16. An empty
// vector starts with 8.
Result<void, ExecError> reserve_collected(Heap& heap, std::vector<Value>& out) {
  if (out.size() < out.capacity()) [[likely]]
    return {};
  const std::size_t cap = out.capacity();
  const std::size_t grown = std::max<std::size_t>(cap * 2, 8);
  OBRIX_TRY(precheck_growth(heap, std::uint64_t{cap + grown} * sizeof(Value)));
  out.reserve(grown);
  return {};
}

namespace {
// 256 KiB, compared with the size of the buffer that the list has just left.
constexpr std::size_t kTrimAfterBytes = std::size_t{256} << 10;
}  // namespace

// Makes room for one item in a list on the heap; the caller still has to push it. The fast path
// costs one comparison, and growth follows list_growth.
Result<void, ExecError> reserve_list_item(Heap& heap, HeapId id) {
  auto& items = heap_get<HeapKind::List>(heap.get(id)).items;
  if (items.size() < items.capacity()) [[likely]]
    return {};
  const std::size_t grown = list_growth(items.size() + 1);
  OBRIX_TRY(precheck_growth(heap, std::uint64_t{grown} * sizeof(Value)));
  const std::size_t old_bytes = items.capacity() * sizeof(Value);
  items.reserve(grown);
  // The capacity has changed, so the heap's charge for this list must be brought up to date.
  heap.recharge(id);
  // The allocator keeps the pages of a large freed buffer that lies inside
  // its arena; a growing list leaves one behind at every step, so they are
  // handed back now (a few times over a long list's growth).
  if (old_bytes >= kTrimAfterBytes) [[unlikely]]
    malloc_trim(0);
  return {};
}

// Estimates a table that doubles, with at least 4 entries, plus two 32-bit numbers per entry. For
// cap 8 and 24-byte entries that is 16 * (24 + 8) = 512 bytes.
Result<void, ExecError> precheck_table_growth(Heap& heap, std::size_t cap, std::size_t entry_bytes) {
  const std::uint64_t grown = std::max<std::uint64_t>(std::uint64_t{cap} * 2, 4);
  return precheck_growth(heap, grown * (entry_bytes + 2 * sizeof(std::uint32_t)));
}

Result<void, ExecError> check_values_estimate(Heap& heap, std::uint64_t count, bool always) {
  if (!always && count <= kUncheckedItems) return {};
  // A huge count is reported as the largest 64-bit number, so the product cannot wrap round to a
  // small size and pass.
  std::uint64_t bytes = count >= (std::uint64_t{1} << 60) ? UINT64_MAX : count * sizeof(Value);
  if (auto e = heap.check_memory_estimate(bytes)) return unexpected(e->into_exec_error());
  return {};
}

// ---- searches ----------------------------------------------------------------------

Result<bool, ExecError> search_match(const Value& x, const Value& item, ValueContext& ctx) {
  // Cheap answers first: an immediate match needs no comparison call, and two Ints that did not
  // match are known to differ.
  if (x.eq_immediate(item)) return true;
  if (x.tag == ValueTag::Int && item.tag == ValueTag::Int) return false;
  // The item gets its own reference for the comparison, so it stays alive even if the sequence
  // drops it meanwhile.
  ValueGuard held(ctx.heap, ctx.heap.clone_value(item));
  return py_eq_bool(x, held.get(), ctx);
}

namespace {
// Named tuples are read through tuple_like_read; an entry that is no sequence at all is an
// internal error.
SeqRead seq_items(Heap& heap, HeapId id) {
  HeapData& d = heap.get(id);
  if (heap_kind(d) == HeapKind::NamedTuple) return tuple_like_read(d);
  if (auto s = obrix::seq_items(d)) return *s;
  throw InternalError("sequence search over an entry that is not a list or tuple");
}
}  // namespace

// Serves index-style calls with an optional start and stop, and returns -1 when nothing matches,
// leaving the error to the caller.
Result<std::int64_t, ExecError> sequence_index(HeapId seq, std::size_t len, const CallArgs& args,
                                               std::string_view name, VM& vm) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(name));
  if (args.pos_count() < 1) return unexpected(too_few_args_error(name, 1, args.pos_count()));
  if (args.pos_count() > 3) return unexpected(too_many_args_error(name, 3, args.pos_count()));
  const auto n = static_cast<std::int64_t>(len);
  // For n = 5, -2 becomes 3, -9 becomes 0 and 10 becomes 5. n + v cannot overflow, since n is not
  // negative and v is.
  auto clamp = [n](std::int64_t v) { return v < 0 ? std::max<std::int64_t>(n + v, 0) : std::min(v, n); };
  std::int64_t start = 0, stop = n;
  if (args.pos_count() > 1) start = clamp(OBRIX_TRY(value_to_index(args.pos(1), vm.heap, vm.interner)));
  if (args.pos_count() > 2) stop = clamp(OBRIX_TRY(value_to_index(args.pos(2), vm.heap, vm.interner)));
  // A reversed range becomes an empty one, so the search finds nothing.
  if (stop < start) stop = start;
  return sequence_search(seq, args.pos(0), static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(stop),
                         false, vm);
}

// Returns the first matching position or -1, or with count set the number of matches in the range.
Result<std::int64_t, ExecError> sequence_search(HeapId seq, const Value& x, std::uint64_t start, std::uint64_t stop,
                                                bool count, ValueContext& ctx) {
  OBRIX_ENTER_NESTED(ctx);
  Heap& heap = ctx.heap;
  std::int64_t found = 0;
  for (std::uint64_t i = start; i < stop; ++i) {
    OBRIX_TICK(ctx);
    // The view is fetched again for each item because a comparison may change the sequence; if it
    // has shrunk below i, the search ends early.
    SeqRead s = seq_items(heap, seq);
    if (i >= s.size()) break;
    bool eq = OBRIX_TRY(search_match(x, s[i], ctx));
    if (!eq) continue;
    if (!count) return static_cast<std::int64_t>(i);
    ++found;
  }
  return count ? found : -1;
}

// ---- iterators ------------------------------------------------------------------------

std::uint64_t iter_len_hint(const Value& it, Heap& heap) {
  if (!it.is_ref()) return 0;
  HeapData& d = heap.get(it.heap_id());
  // A container may have shrunk below the iterator's position; length 2 at position 5 gives 0
  // instead of wrapping round.
  auto rest = [](std::size_t len, std::size_t pos) -> std::uint64_t { return len > pos ? len - pos : 0; };
  switch (heap_kind(d)) {
    case HeapKind::ListIterator: {
      const auto& s = heap_get<HeapKind::ListIterator>(d);
      return rest(heap_get<HeapKind::List>(heap.get(s.container)).items.size(), s.index);
    }
    case HeapKind::DequeIterator: {
      const auto& s = heap_get<HeapKind::DequeIterator>(d);
      return rest(heap_get<HeapKind::Deque>(heap.get(s.container)).len, s.index);
    }
    case HeapKind::TupleIterator: {
      const auto& s = heap_get<HeapKind::TupleIterator>(d);
      HeapData& c = heap.get(s.container);
      std::size_t n = heap_kind(c) == HeapKind::Tuple ? heap_get<HeapKind::Tuple>(c).items.size()
                                                      : heap_get<HeapKind::NamedTuple>(c)->items.size();
      return rest(n, s.index);
    }
    case HeapKind::StrIterator: {
      const auto& s = heap_get<HeapKind::StrIterator>(d);
      HeapData* text = s.text.is_ref() ? &heap.get(s.text.heap_id()) : nullptr;
      if (text == nullptr || heap_kind(*text) != HeapKind::Str) return 0;
      const std::string_view t = heap_get<HeapKind::Str>(*text).text;
      std::uint64_t n = 0;
      // Counts characters, not bytes: UTF-8 continuation bytes have the top bits 10 and are
      // skipped. The bytes C3 A9 are one character, since only C3 is counted.
      for (std::size_t i = s.byte_pos; i < t.size(); ++i)
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) ++n;
      return n;
    }
    case HeapKind::BytesIterator: {
      const auto& s = heap_get<HeapKind::BytesIterator>(d);
      if (!s.bytes.is_ref()) return 0;
      return rest(heap_get<HeapKind::Bytes>(heap.get(s.bytes.heap_id())).bytes.size(), s.index);
    }
    case HeapKind::RangeIterator: return heap_get<HeapKind::RangeIterator>(d).remaining;
    case HeapKind::DictKeyIterator:
    case HeapKind::DictItemIterator:
    case HeapKind::DictValueIterator:
    case HeapKind::SetIterator: {
      const SeqIteratorData& s = std::visit(
          [](auto& x) -> const SeqIteratorData& {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, SeqIteratorData>) return x;
            else throw InternalError("iter_len_hint: not a sequence iterator");
          },
          d);
      // A dict iterator's index passes over holes; it counts the entries handed out apart.
      return rest(s.start_len, heap_kind(d) == HeapKind::SetIterator ? s.index : s.start_version);
    }
    case HeapKind::Itertools: {
      const auto& t = *heap_get<HeapKind::Itertools>(d);
      // An endless repeat has remaining -1, which the cast would turn into an enormous hint, so it
      // reports 0.
      if (t.kind == ItertoolsKind::Repeat && t.remaining >= 0) return static_cast<std::uint64_t>(t.remaining);
      return 0;
    }
    default: return 0;
  }
}

// Takes over the iterator's reference and releases it on every exit. Items are appended to out; on
// failure those added here are dropped and the ones before base stay.
Result<void, ExecError> collect_iterable_values(VM& vm, Value iterator, std::vector<Value>& out) {
  Heap& heap = vm.heap;
  ValueGuard it(heap, iterator);
  const std::size_t base = out.size();
  const std::uint64_t hint = iter_len_hint(iterator, heap);
  const std::uint64_t cap = std::min(hint, kHintCap);
  if (hint > kUncheckedItems) {
    if (auto e = heap.check_memory_estimate(cap * sizeof(Value))) return unexpected(e->into_exec_error());
  }
  // Reserves once for a known length; shorter hints are left to reserve_collected. The hint is not
  // trusted as a limit, and the loop runs until the iterator ends.
  if (cap >= 3 && base + cap > out.capacity()) {
    OBRIX_TRY(precheck_growth(heap, std::uint64_t{out.capacity() + base + cap} * sizeof(Value)));
    out.reserve(base + cap);
  }
  auto fail = [&](ExecError e) -> Result<void, ExecError> {
    for (std::size_t i = base; i < out.size(); ++i) heap.drop_value(out[i]);
    out.resize(base);
    return unexpected(std::move(e));
  };
  // The built-in iterators whose steps run no user code take the time
  // check once per batch of items rather than at every item.
  bool plain = false;
  if (iterator.is_ref()) {
    switch (heap.kind(iterator.heap_id())) {
      case HeapKind::ListIterator:
      case HeapKind::TupleIterator:
      case HeapKind::RangeIterator:
      case HeapKind::DictKeyIterator:
      case HeapKind::DictValueIterator:
      case HeapKind::DictItemIterator:
      case HeapKind::SetIterator: plain = true; break;
      default: break;
    }
  }
  constexpr std::uint64_t kBatch = 64;
  std::uint64_t count = 0;
  while (true) {
    // For 130 items this runs at counts 64 and 128, and the end adds 130 % 64 + 1 = 3, so 131
    // steps are charged: every item and the step that found the end.
    if (plain && count % kBatch == 0 && count != 0) {
      if (auto e = heap.check_time_n(kBatch)) return fail(e->into_exec_error());
    }
    auto n = plain ? iterator_next(vm, iterator.heap_id()) : py_next(vm, iterator);
    if (!n.ok()) return fail(std::move(n).error());
    if (!*n) {
      // The ticks of the last batch and of the step that found the end.
      if (plain) {
        if (auto e = heap.check_time_n(count % kBatch + 1)) return fail(e->into_exec_error());
      }
      break;
    }
    ++count;
    auto room = count > kUncheckedItems ? check_values_estimate(heap, count) : Result<void, ExecError>{};
    if (room.ok()) room = reserve_collected(heap, out);
    if (!room.ok()) {
      // The new item is not in out yet, so fail would not release it.
      heap.drop_value(**n);
      return fail(std::move(room).error());
    }
    out.push_back(**n);
  }
  return {};
}

Result<void, ExecError> collect_from_iterable(VM& vm, const Value& iterable, std::vector<Value>& out) {
  Heap& heap = vm.heap;
  // Lists and tuples copy without an iterator (their whole content first,
  // so a list extended with itself doubles).
  if (iterable.is_ref()) {
    if (const auto seq = seq_items(heap.get(iterable.heap_id()))) {
      const SeqRead items = *seq;
      const std::size_t n = seq->size();
      OBRIX_TRY(check_values_estimate(heap, n));
      if (out.size() + n > out.capacity()) {
        OBRIX_TRY(precheck_growth(heap, std::uint64_t{out.capacity() + out.size() + n} * sizeof(Value)));
        out.reserve(out.size() + n);
      }
      // out owns its values, so each gets a reference of its own beside the sequence's.
      for (std::size_t i = 0; i < n; ++i) out.push_back(heap.clone_value(items[i]));
      return {};
    }
  }
  Value it = OBRIX_TRY(py_iter(vm, iterable));
  return collect_iterable_values(vm, it, out);
}

Value new_list(Heap& heap, std::vector<Value>&& items) {
  ListData l;
  // Must be worked out before the move below empties items.
  l.contains_refs = any_ref(items.data(), items.size());
  l.items = std::move(items);
  return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
}

}  // namespace obrix
