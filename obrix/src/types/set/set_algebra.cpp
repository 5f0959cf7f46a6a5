// `&`, `|`, `^` and `-` of sets, frozensets and the dict_keys / dict_items
// views, and the native iteration of the builtin iterables that the view
// operators (and others) need. Element order is insertion order throughout.
#include <fmt/format.h>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/limits/timed_walk.hpp"
#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/set/set_ops.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::arith {

namespace {

using ItemFn = std::function<Result<bool, ExecError>(const Value&)>;

// Pre-sized results reserve at most this many entries up front, and check
// the reservation against the memory limit from this many entries on.
constexpr std::size_t kMaxPresize = 65536;
constexpr std::size_t kPresizeCheckFrom = 4167;

// A storage released on scope exit unless handed over.
class StorageGuard {
 public:
  // The guard keeps a reference, so it must be declared after the storage it watches and end
  // before it. It starts armed: each early return between here and disarm releases the elements.
  StorageGuard(SetStorage& s, Heap& heap) noexcept : s_(s), heap_(heap) {}
  StorageGuard(const StorageGuard&) = delete;
  StorageGuard& operator=(const StorageGuard&) = delete;
  ~StorageGuard() {
    if (armed_) set_release(s_, heap_);
  }
  void disarm() noexcept { armed_ = false; }

 private:
  SetStorage& s_;
  Heap& heap_;
  bool armed_ = true;
};

// Returns an empty storage with room reserved, not n entries. For n = 100 nothing is checked; for
// n = 100000 the check and the reservation both use 65536, and the storage grows normally past
// that.
Result<SetStorage, ExecError> presized(std::size_t n, ValueContext& ctx) {
  std::size_t c = n < kMaxPresize ? n : kMaxPresize;
  if (n >= kPresizeCheckFrom)
    if (auto e = ctx.heap.check_memory_estimate(c * sizeof(SetEntry))) return unexpected(e->into_exec_error());
  SetStorage s;
  s.entries.reserve(c);
  s.index.reserve(c);
  return s;
}

// The flag items picks the wording of the error and has no effect on the lookup. A view that
// points at another kind is a broken invariant, hence the throw.
Dict& view_dict(HeapId dict, Heap& heap, bool items) {
  HeapData& d = heap.get(dict);
  if (heap_kind(d) != HeapKind::Dict)
    throw InternalError(items ? "dict_items view must always reference a dict"
                              : "dict_keys view must always reference a dict");
  return heap_get<HeapKind::Dict>(d);
}

// The tuple takes over the two new references made here, and the caller owns the tuple it gets
// back.
Value pair_tuple(const Value& k, const Value& v, Heap& heap) {
  Value kv[2] = {heap.clone_value(k), heap.clone_value(v)};
  return heap.alloc_tuple(TupleItems(kv, 2));
}

// The keys (or (key, value) tuples) of a view's dict, in dict order.
Result<SetStorage, ExecError> view_storage(HeapId dict_id, bool items, ValueContext& ctx) {
  // Taken before the walk and kept to the end of the function, because adding an element may hash
  // or compare it and so run user code.
  HeapView hold = ctx.heap.read(dict_id);
  Dict& d = view_dict(dict_id, ctx.heap, items);
  SetStorage s = OBRIX_TRY(presized(d.len(), ctx));
  StorageGuard guard(s, ctx.heap);
  TimedDictIter it(d);
  FinishWalk finish(it, ctx.heap);
  for (;;) {
    auto pos = OBRIX_TRY(it.next(d, ctx));
    if (!pos) break;
    // Both branches give an owned value, which set_add takes over.
    Value v = items ? pair_tuple(it.key(), it.value(), ctx.heap) : ctx.heap.clone_value(it.key());
    OBRIX_TRY(set_add(s, v, ctx));
  }
  guard.disarm();
  return s;
}

bool is_view(HeapKind k) { return k == HeapKind::DictKeys || k == HeapKind::DictItems; }
// Call this after is_view has answered true: a kind other than DictKeys is read as DictItems
// without a test.
HeapId view_dict_id(const Value& v, Heap& heap) {
  HeapData& d = heap.get(v.heap_id());
  return heap_kind(d) == HeapKind::DictKeys ? heap_get<HeapKind::DictKeys>(d).dict
                                            : heap_get<HeapKind::DictItems>(d).dict;
}

Value new_set(SetStorage&& s, bool frozen, Heap& heap) {
  if (frozen) return heap.allocate_value(make_heap_data<HeapKind::FrozenSet>(FrozenSetData{std::move(s), 0}));
  return heap.allocate_value(make_heap_data<HeapKind::Set>(std::move(s)));
}

// The algebra of two storages into a new one, in the orders sets keep:
// union A then B's new elements; intersection walks the smaller side (B
// when it is strictly smaller); difference A's elements missing from B;
// symmetric difference A's missing from B, then B's missing from A. The
// view operators pre-size their result; sets do not. Every element counts
// one time-check tick. User code run by a comparison may change a set
// operand: the walks re-read its length and hold each element they test.
Result<SetStorage, ExecError> algebra(BinOp op, SetStorage& a, SetStorage& b, bool presize, ValueContext& ctx) {
  SetStorage out;
  // The sizes are upper bounds: a difference cannot exceed a, and a union of 3 and 4 elements
  // cannot exceed 7.
  if (presize) out = OBRIX_TRY(presized(op == BinOp::Sub ? a.len() : a.len() + b.len(), ctx));
  StorageGuard guard(out, ctx.heap);
  // Adds the elements of `from` that `other` lacks (all of them when null).
  auto add_missing = [&](SetStorage& from, SetStorage* other, bool keep_found) -> Result<bool, ExecError> {
    for (std::size_t i = 0; i < from.entries.size(); ++i) {
      OBRIX_TICK(ctx);
      ValueGuard v(ctx.heap, ctx.heap.clone_value(from.entries[i].value));
      if (other != nullptr) {
        bool found = OBRIX_TRY(set_find(*other, v.get(), ctx));
        // keep_found chooses the rule: true keeps elements that are also in other (intersection),
        // false keeps those that are not (difference).
        if (found != keep_found) continue;
      }
      // Ownership passes from the guard to the result. In a union this is also where repeats
      // vanish: {1, 2} | {2, 3} adds 2 twice and keeps it once.
      OBRIX_TRY(set_add(out, v.release(), ctx));
    }
    return true;
  };
  switch (op) {
    case BinOp::Or:
      OBRIX_TRY(add_missing(a, nullptr, false));
      OBRIX_TRY(add_missing(b, nullptr, false));
      break;
    case BinOp::And:
      // With 5 elements in a and 2 in b, b is walked and two lookups suffice. The kept objects
      // then come from b, which shows when equal elements are distinct objects.
      if (b.len() < a.len()) OBRIX_TRY(add_missing(b, &a, true));
      else OBRIX_TRY(add_missing(a, &b, true));
      break;
    case BinOp::Xor:
      // Both passes test against the original operands, not the growing result. For {1, 2} ^ {2,
      // 3} the first adds 1 and the second adds 3.
      OBRIX_TRY(add_missing(a, &b, false));
      OBRIX_TRY(add_missing(b, &a, false));
      break;
    // This is the difference. set_binary turns away other operators before calling, so they do not
    // end up here.
    default: OBRIX_TRY(add_missing(a, &b, false)); break;
  }
  guard.disarm();
  return out;
}

// view & other (either side): the other's elements that are keys.
Result<SetStorage, ExecError> dict_keys_and(HeapId dict_id, const Value& other, ValueContext& ctx) {
  // The other operand is collected first, so its iteration, which may run user code, is over
  // before the dict is read.
  SetStorage b = OBRIX_TRY(set_storage_from_iterable(other, ctx));
  StorageGuard gb(b, ctx.heap);
  SetStorage out = OBRIX_TRY(presized(b.len(), ctx));
  StorageGuard guard(out, ctx.heap);
  HeapView hold = ctx.heap.read(dict_id);
  Dict& d = view_dict(dict_id, ctx.heap, false);
  for (std::size_t i = 0; i < b.entries.size(); ++i) {
    OBRIX_TICK(ctx);
    DictFind f = OBRIX_TRY(dict_find_key(d, b.entries[i].value, ctx));
    // The element of other goes into the result, not the dict's key, when the two are equal but
    // not the same object.
    if (f.found) OBRIX_TRY(set_add(out, ctx.heap.clone_value(b.entries[i].value), ctx));
  }
  guard.disarm();
  return out;
}

// items & other (either side). With every dict value hashable the smaller
// side is walked against the other's hashed storage; otherwise each
// element of the other is compared with every (key, value) pair.
Result<SetStorage, ExecError> dict_items_and(HeapId dict_id, const Value& other, ValueContext& ctx) {
  SetStorage b = OBRIX_TRY(set_storage_from_iterable(other, ctx));
  StorageGuard gb(b, ctx.heap);
  // With nothing to match, the result is empty and the dict's values need not be hashed.
  if (b.len() == 0) return SetStorage();
  HeapView hold = ctx.heap.read(dict_id);
  Dict& d = view_dict(dict_id, ctx.heap, true);
  bool all_hashable = true;
  {
    OBRIX_ENTER_NESTED(ctx);
    TimedDictIter it(d);
    FinishWalk finish(it, ctx.heap);
    for (;;) {
      auto pos = OBRIX_TRY(it.next(d, ctx));
      if (!pos) break;
      std::uint64_t h = OBRIX_TRY(py_hash(it.value(), ctx));
      // A hash of 0 is taken to mean that the value cannot be hashed. One such value, for example
      // a list, rules out a storage of (key, value) tuples, so the scan stops.
      if (h == 0) {
        all_hashable = false;
        break;
      }
    }
  }
  if (all_hashable) {
    SetStorage a = OBRIX_TRY(view_storage(dict_id, true, ctx));
    StorageGuard ga(a, ctx.heap);
    std::size_t m = a.len() < b.len() ? a.len() : b.len();
    SetStorage out = OBRIX_TRY(presized(m, ctx));
    StorageGuard guard(out, ctx.heap);
    // The shorter storage is walked and the longer one probed: 10 pairs against 3 elements take 3
    // lookups. On equal lengths the dict's pairs are walked, and matches are copied from whichever
    // side is walked.
    SetStorage& walked = a.len() > b.len() ? b : a;
    SetStorage& probed = a.len() > b.len() ? a : b;
    for (std::size_t i = 0; i < walked.entries.size(); ++i) {
      OBRIX_TICK(ctx);
      bool found = OBRIX_TRY(set_find(probed, walked.entries[i].value, ctx));
      if (found) OBRIX_TRY(set_add(out, ctx.heap.clone_value(walked.entries[i].value), ctx));
    }
    guard.disarm();
    return out;
  }
  SetStorage out = OBRIX_TRY(presized(b.len(), ctx));
  StorageGuard guard(out, ctx.heap);
  for (std::size_t i = 0; i < b.entries.size(); ++i) {
    const Value& want = b.entries[i].value;
    OBRIX_ENTER_NESTED(ctx);
    TimedDictIter it(d);
    FinishWalk finish(it, ctx.heap);
    for (;;) {
      auto pos = OBRIX_TRY(it.next(d, ctx));
      if (!pos) break;
      // A temporary tuple is built for each comparison and dropped at the end of each step.
      // Equality needs no hash, which is why this path works with unhashable values.
      ValueGuard t(ctx.heap, pair_tuple(it.key(), it.value(), ctx.heap));
      bool eq = OBRIX_TRY(elements_equal(want, t.get(), ctx));
      if (eq) {
        OBRIX_TRY(set_add(out, ctx.heap.clone_value(want), ctx));
        // The elements of b are already distinct, so one matching pair settles this one and the
        // walk moves to the next element.
        break;
      }
    }
  }
  guard.disarm();
  return out;
}

// One UTF-8 character's byte length from its lead byte.
std::size_t utf8_len(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// Passes each character as a new one-character string that lives just for the callback. A lead
// byte of 0xC3 means 2 bytes, so "é" arrives as one item. A false result from the callback ends
// the walk without an error.
Result<void, ExecError> each_char(std::string_view text, ValueContext& ctx, const ItemFn& each) {
  for (std::size_t i = 0; i < text.size();) {
    OBRIX_TICK(ctx);
    std::size_t n = utf8_len(static_cast<unsigned char>(text[i]));
    // If the text ends inside a character, the last item is cut to the bytes that remain, so i
    // stops exactly at the end.
    if (n > text.size() - i) n = text.size() - i;
    ValueGuard c(ctx.heap, make_str_value(std::string(text.substr(i, n)), ctx.heap));
    i += n;
    bool go = OBRIX_TRY(each(c.get()));
    if (!go) break;
  }
  return {};
}

// The argument how selects what the callback sees: pairs for DictItems, values for DictValues, and
// keys for anything else, which is also how a plain dict is iterated.
Result<void, ExecError> each_dict_entry(HeapId dict_id, HeapKind how, ValueContext& ctx, const ItemFn& each) {
  HeapView hold = ctx.heap.read(dict_id);
  if (hold.kind() != HeapKind::Dict) throw InternalError("dict view must always reference a dict");
  Dict& d = hold.as<HeapKind::Dict>();
  TimedDictIter it(d);
  FinishWalk finish(it, ctx.heap);
  for (;;) {
    auto pos = OBRIX_TRY(it.next(d, ctx));
    if (!pos) return {};
    bool go;
    if (how == HeapKind::DictItems) {
      ValueGuard t(ctx.heap, pair_tuple(it.key(), it.value(), ctx.heap));
      go = OBRIX_TRY(each(t.get()));
    } else {
      // Keys and values are lent straight from the iterator, whereas the pair above is built on
      // the spot and needs a guard to drop it.
      go = OBRIX_TRY(each(how == HeapKind::DictValues ? it.value() : it.key()));
    }
    if (!go) return {};
  }
}

}  // namespace

// The callback borrows each value and must clone what it wants to keep. It returns true to go on
// and false to stop; stopping early still counts as success. Builtin kinds are walked natively,
// and anything else goes to the user hook if there is one.
Result<void, ExecError> for_each_item(const Value& iterable, ValueContext& ctx, const ItemFn& each) {
  Heap& heap = ctx.heap;
  if (iterable.tag == ValueTag::InternString) return each_char(ctx.interner.get_str(iterable.string_id()), ctx, each);
  if (iterable.tag == ValueTag::InternBytes) {
    const std::string& b = ctx.interner.get_bytes(iterable.bytes_id());
    // Iterating bytes gives integers from 0 to 255, so the loop variable is unsigned.
    for (unsigned char c : b) {
      OBRIX_TICK(ctx);
      bool go = OBRIX_TRY(each(Value::integer(c)));
      if (!go) break;
    }
    return {};
  }
  if (iterable.is_ref()) {
    HeapId id = iterable.heap_id();
    HeapView view = heap.read(id);
    switch (view.kind()) {
      case HeapKind::Str: return each_char(view.as<HeapKind::Str>().text, ctx, each);
      case HeapKind::Bytes: {
        const std::string& b = view.as<HeapKind::Bytes>().bytes;
        for (std::size_t i = 0; i < b.size(); ++i) {
          OBRIX_TICK(ctx);
          bool go = OBRIX_TRY(each(Value::integer(static_cast<unsigned char>(b[i]))));
          if (!go) break;
        }
        return {};
      }
      case HeapKind::List:
        for (std::size_t i = 0;; ++i) {
          OBRIX_TICK(ctx);
          // The list is fetched again by id on each step, since the callback may change it. Items
          // appended during the walk are visited, and a shortened list ends the loop instead of
          // being read past its end.
          auto& items = heap_get<HeapKind::List>(heap.get(id)).items;
          if (i >= items.size()) return {};
          // The clone keeps the item alive even if the callback removes it from the list.
          ValueGuard v(heap, heap.clone_value(items[i]));
          bool go = OBRIX_TRY(each(v.get()));
          if (!go) return {};
        }
      case HeapKind::Tuple:
      case HeapKind::NamedTuple: {
        TimedTupleIter it(id);
        FinishWalk finish(it, heap);
        for (;;) {
          const Value* v = OBRIX_TRY(it.next(ctx));
          if (v == nullptr) return {};
          bool go = OBRIX_TRY(each(*v));
          if (!go) return {};
        }
      }
      case HeapKind::Deque: {
        // The version is noted before the first step. Each step compares it before looking at the
        // length, so a deque changed by the callback raises an error instead of quietly ending the
        // loop.
        std::uint64_t version = view.as<HeapKind::Deque>().version;
        for (std::size_t i = 0;; ++i) {
          OBRIX_TICK(ctx);
          const DequeData& q = heap_get<HeapKind::Deque>(heap.get(id));
          if (q.version != version)
            return unexpected(exc_error(ExcType::RuntimeError, "deque mutated during iteration"));
          if (i >= q.len) return {};
          ValueGuard v(heap, heap.clone_value(q.at(i)));
          bool go = OBRIX_TRY(each(v.get()));
          if (!go) return {};
        }
      }
      case HeapKind::Dict: return each_dict_entry(id, HeapKind::DictKeys, ctx, each);
      case HeapKind::DictKeys: return each_dict_entry(view.as<HeapKind::DictKeys>().dict, HeapKind::DictKeys, ctx, each);
      case HeapKind::DictItems:
        return each_dict_entry(view.as<HeapKind::DictItems>().dict, HeapKind::DictItems, ctx, each);
      case HeapKind::DictValues:
        return each_dict_entry(view.as<HeapKind::DictValues>().dict, HeapKind::DictValues, ctx, each);
      case HeapKind::Set:
      case HeapKind::FrozenSet: {
        // A Set is itself the storage, while a FrozenSet wraps one; from here both are walked
        // alike.
        SetStorage& s = view.kind() == HeapKind::Set ? view.as<HeapKind::Set>() : view.as<HeapKind::FrozenSet>().storage;
        TimedSetIter it(s);
        FinishWalk finish(it, heap);
        for (;;) {
          const Value* v = OBRIX_TRY(it.next(s, ctx));
          if (v == nullptr) return {};
          bool go = OBRIX_TRY(each(*v));
          if (!go) return {};
        }
      }
      case HeapKind::Range: {
        RangeData r = view.as<HeapKind::Range>();
        // The counter is wider than 64 bits because the last step may leave the int64 range. With
        // start 0, step 2 and stop 9223372036854775807, the value after 9223372036854775806 would
        // overflow. Values that reach the callback lie between start and stop, so the cast back
        // loses nothing.
        for (__int128 x = r.start; r.step > 0 ? x < r.stop : x > r.stop; x += r.step) {
          OBRIX_TICK(ctx);
          bool go = OBRIX_TRY(each(Value::integer(static_cast<std::int64_t>(x))));
          if (!go) break;
        }
        return {};
      }
      default: break;
    }
  }
  // Iterables without a native case, such as generators and instances, go through the user hook.
  // Without a hook they are reported as not iterable.
  if (ctx.user != nullptr) return ctx.user->iterate(iterable, each);
  return unexpected(type_error(fmt::format("'{}' object is not iterable", value_type_name(iterable, heap, ctx.interner))));
}

Result<SetStorage, ExecError> set_storage_from_iterable(const Value& iterable, ValueContext& ctx) {
  // The storage lives outside the heap while an iterable of any length
  // (a range, a generator) fills it: its growth counts toward the running
  // total, which refuses it past the memory limit.
  class TempCharge {
   public:
    explicit TempCharge(Heap& heap) noexcept : heap_(heap) {}
    TempCharge(const TempCharge&) = delete;
    TempCharge& operator=(const TempCharge&) = delete;
    // Runs on success as well, so the temporary charge ends when the storage is handed to the
    // caller.
    ~TempCharge() { heap_.uncharge(charged_); }
    void track(std::uint64_t bytes) {
      // Only growth past the highest size seen so far is charged: 1000 bytes and then 1600 charges
      // 1000 and 600, and the destructor gives back 1600.
      if (bytes <= charged_) return;
      heap_.charge(bytes - charged_);
      // Recorded after the charge, so if charging throws, the destructor does not give back bytes
      // that were not charged.
      charged_ = bytes;
    }

   private:
    Heap& heap_;
    std::uint64_t charged_ = 0;
  } charge(ctx.heap);
  SetStorage s;
  StorageGuard guard(s, ctx.heap);
  std::size_t capacity = 0;
  OBRIX_TRY(for_each_item(iterable, ctx, [&](const Value& v) -> Result<bool, ExecError> {
    // for_each_item merely lends v, so the set stores a clone. Repeated items are left to set_add.
    OBRIX_TRY(set_add(s, ctx.heap.clone_value(v), ctx));
    // A change of capacity means the entries were reallocated. Updating the charge just then
    // avoids computing the byte size for each item.
    if (s.entries.capacity() != capacity) {
      capacity = s.entries.capacity();
      charge.track(s.storage_bytes());
    }
    return true;
  }));
  guard.disarm();
  return s;
}

// Answers the ordering operators as a subset test with an early size check. An empty optional
// means that at least one operand is not a set, frozenset, keys view or items view.
Result<std::optional<bool>, ExecError> set_compare(CompareOp op, const Value& l, const Value& r, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  auto set_like = [](HeapKind k) { return k == HeapKind::Set || k == HeapKind::FrozenSet || is_view(k); };
  HeapKind lk = kind_of(l, heap), rk = kind_of(r, heap);
  if (!set_like(lk) || !set_like(rk)) return std::optional<bool>();
  // A set operand is read in place; a view is turned into a storage first.
  struct Side {
    // The storage pointer leads either to the side's own built member or into the heap value that
    // hold reads. Because of the first case, a side must not be moved once it is filled.
    std::optional<HeapView> hold;
    SetStorage built;
    SetStorage* storage = nullptr;
  } sides[2];
  const Value* values[2] = {&l, &r};
  HeapKind kinds[2] = {lk, rk};
  struct Release {
    Side* sides;
    Heap& heap;
    // Frees just the storages built from views; those of set operands belong to the heap. If the
    // first side fails, the second still has a null pointer and is skipped.
    ~Release() {
      for (int i = 0; i < 2; ++i)
        if (sides[i].storage == &sides[i].built) set_release(sides[i].built, heap);
    }
  } release{sides, heap};
  for (int i = 0; i < 2; ++i) {
    if (is_view(kinds[i])) {
      sides[i].built = OBRIX_TRY(view_storage(view_dict_id(*values[i], heap), kinds[i] == HeapKind::DictItems, ctx));
      sides[i].storage = &sides[i].built;
    } else {
      sides[i].hold.emplace(heap.read(values[i]->heap_id()));
      sides[i].storage = kinds[i] == HeapKind::Set ? &sides[i].hold->as<HeapKind::Set>()
                                                   : &sides[i].hold->as<HeapKind::FrozenSet>().storage;
    }
  }
  SetStorage& a = *sides[0].storage;
  SetStorage& b = *sides[1].storage;
  bool subset = op == CompareOp::Lt || op == CompareOp::Le;
  // l <= r asks whether l lies within r, and l >= r whether r lies within l. Swapping the roles
  // here lets one loop serve both directions.
  SetStorage& inner = subset ? a : b;
  SetStorage& outer = subset ? b : a;
  bool strict = op == CompareOp::Lt || op == CompareOp::Gt;
  // Elements are distinct, so a larger set cannot fit inside a smaller one. {1, 2} < {1, 2} is
  // also false at once: with equal sizes a subset is the same set, not a proper one.
  if (inner.len() > outer.len() || (strict && inner.len() == outer.len())) return std::optional<bool>(false);
  for (std::size_t i = 0; i < inner.entries.size(); ++i) {
    OBRIX_TICK(ctx);
    // The lookup may run user comparison code that changes the set, so the element is held by its
    // own reference meanwhile.
    ValueGuard v(heap, heap.clone_value(inner.entries[i].value));
    bool found = OBRIX_TRY(set_find(outer, v.get(), ctx));
    if (!found) return std::optional<bool>(false);
  }
  return std::optional<bool>(true);
}

// left_route says which operand is asked to handle the operator: a set, frozenset or view on the
// left, or a view on the right. The operand order is kept either way, which matters for
// difference.
OpResult set_binary(BinOp op, const Value& l, const Value& r, ValueContext& ctx, bool left_route) {
  Heap& heap = ctx.heap;
  HeapKind lk = kind_of(l, heap), rk = kind_of(r, heap);
  if (left_route && (lk == HeapKind::Set || lk == HeapKind::FrozenSet)) {
    // Set operands (and views, as sets) only: other iterables are refused.
    std::optional<SetStorage> copy;
    SetStorage* b = nullptr;
    std::optional<HeapView> hold_b;
    if (rk == HeapKind::Set || rk == HeapKind::FrozenSet) {
      hold_b.emplace(heap.read(r.heap_id()));
      b = rk == HeapKind::Set ? &hold_b->as<HeapKind::Set>() : &hold_b->as<HeapKind::FrozenSet>().storage;
    } else if (is_view(rk)) {
      copy.emplace(OBRIX_TRY(view_storage(view_dict_id(r, heap), rk == HeapKind::DictItems, ctx)));
      b = &*copy;
    } else {
      return not_handled();
    }
    StorageGuard gb(copy ? *copy : *b, heap);
    // The guard is meant for a storage built from a view. When b is the operand's own storage it
    // has to be disarmed, or its elements would be released while the operand still uses them.
    if (!copy) gb.disarm();
    HeapView hold_a = heap.read(l.heap_id());
    SetStorage& a = lk == HeapKind::Set ? hold_a.as<HeapKind::Set>() : hold_a.as<HeapKind::FrozenSet>().storage;
    if (op != BinOp::Sub && op != BinOp::And && op != BinOp::Or && op != BinOp::Xor) return not_handled();
    SetStorage out = OBRIX_TRY(algebra(op, a, *b, false, ctx));
    // The left operand decides the result type, so frozenset | set gives a frozenset.
    return handled(new_set(std::move(out), lk == HeapKind::FrozenSet, heap));
  }
  const Value& view = left_route ? l : r;
  const Value& other = left_route ? r : l;
  HeapKind vk = left_route ? lk : rk;
  if (!is_view(vk)) return not_handled();
  HeapId dict = view_dict_id(view, heap);
  bool items = vk == HeapKind::DictItems;
  if (op == BinOp::And) {
    // Intersection gives the same elements from either side, so both helpers take the view and the
    // other operand without regard to their order. View operators return a plain set.
    SetStorage out = items ? OBRIX_TRY(dict_items_and(dict, other, ctx)) : OBRIX_TRY(dict_keys_and(dict, other, ctx));
    return handled(new_set(std::move(out), false, heap));
  }
  if (op != BinOp::Or && op != BinOp::Xor && op != BinOp::Sub) return not_handled();
  // The left operand's storage is built first, whichever it is.
  SetStorage a = left_route ? OBRIX_TRY(view_storage(dict, items, ctx)) : OBRIX_TRY(set_storage_from_iterable(other, ctx));
  // Armed before b is built, because iterating or hashing the second operand can fail and a must
  // then be released.
  StorageGuard ga(a, heap);
  SetStorage b = left_route ? OBRIX_TRY(set_storage_from_iterable(other, ctx)) : OBRIX_TRY(view_storage(dict, items, ctx));
  StorageGuard gb(b, heap);
  // a is still the left operand on both routes, so subtraction removes the right side's elements
  // from the left.
  SetStorage out = OBRIX_TRY(algebra(op, a, b, true, ctx));
  return handled(new_set(std::move(out), false, heap));
}

}  // namespace obrix::arith
