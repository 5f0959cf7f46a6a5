// collections.Counter arithmetic: + - & | (new Counters), their in-place
// forms (changing the left Counter), unary + and -, and the multiset
// comparisons. Counts are any values, combined with the interpreter's own
// `+`/`-` and compared with py_cmp; every walk runs over a snapshot of the
// entries so updates never disturb it.
#include <fmt/format.h>

#include "obrix/src/values/ordering.hpp"
#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"

namespace obrix {

namespace arith {

namespace {

// Owned (key, count) pairs of a dict, in entry order.
class Snapshot {
 public:
  Snapshot(const Dict& d, Heap& heap) : heap_(heap) {
    pairs.reserve(d.len());
    // Each key and count gets its own reference here, so a pair stays usable even if the dict
    // replaces or removes that entry while the walk is running.
    for (const DictEntry& e : d.live()) pairs.emplace_back(heap.clone_value(e.key), heap.clone_value(e.value));
  }
  // Copying is disabled because two snapshots sharing the same references would each drop them.
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  // Releases the references on scope exit, which also covers the early returns made by OBRIX_TRY
  // in the middle of a walk.
  ~Snapshot() {
    for (auto& [k, v] : pairs) {
      heap_.drop_value(k);
      heap_.drop_value(v);
    }
  }
  std::vector<std::pair<Value, Value>> pairs;

 private:
  Heap& heap_;
};

// A Counter under construction, outside the heap until it is complete.
class NewCounter {
 public:
  explicit NewCounter(Heap& heap) : heap_(heap) {
    // The flavour is set before any entry goes in, so the finished dict is recognised by
    // dict_is_counter and can itself be an operand.
    dict.flavour = std::make_unique<DictFlavour>(DictFlavour{DictFlavourKind::Counter});
  }
  NewCounter(const NewCounter&) = delete;
  NewCounter& operator=(const NewCounter&) = delete;
  ~NewCounter() {
    // If a step failed before finish(), the entries gathered so far still belong to this object
    // and are released here.
    if (!done_) dict_release(dict, heap_);
  }
  // Hands the dict to the heap and returns the owning value. done_ is set first so that the
  // destructor leaves the moved-out dict alone. Call it once, as the last step.
  Value finish() {
    done_ = true;
    return heap_.allocate_value(make_heap_data<HeapKind::Dict>(std::move(dict)));
  }
  Dict dict;

 private:
  Heap& heap_;
  bool done_ = false;
};

// A dict with no flavour at all is an ordinary dict and answers false.
bool dict_is_counter(const Dict& d) { return d.flavour && d.flavour->kind == DictFlavourKind::Counter; }

// Gives a borrowed pointer into the heap entry, or null for an immediate value or a heap object of
// another kind. The caller gets no reference of its own.
Dict* dict_of(const Value& v, Heap& heap) {
  if (!v.is_ref()) return nullptr;
  HeapData& d = heap.get(v.heap_id());
  return heap_kind(d) == HeapKind::Dict ? &heap_get<HeapKind::Dict>(d) : nullptr;
}

// The count of `key` (a new reference), or the int 0 when absent.
Result<Value, ExecError> lookup(Dict& c, const Value& key, ValueContext& ctx) {
  DictFind f = OBRIX_TRY(dict_find_key(c, key, ctx));
  if (!f.found) return Value::integer(0);
  // The clone keeps the count alive if the entry is overwritten while it is in use, which is what
  // bump goes on to do. Callers put the result in a ValueGuard.
  return ctx.heap.clone_value(c.at(f.position).value);
}

// Stores `count` (owned) under a copy of `key`.
Result<void, ExecError> set_count(Dict& c, const Value& key, Value count, ValueContext& ctx) {
  auto old = OBRIX_TRY(dict_set_item(c, ctx.heap.clone_value(key), count, ctx));
  // When the key was already present, the dict hands back the replaced count, and that reference
  // has to be dropped here.
  if (old) ctx.heap.drop_value(*old);
  return {};
}

// c[key] = c[key] + delta (or - delta), from 0 for a missing key.
Result<void, ExecError> bump(Dict& c, const Value& key, const Value& delta, bool subtract, ValueContext& ctx) {
  // The guard holds the old count through the addition and the store, and releases it on each way
  // out.
  ValueGuard cur(ctx.heap, OBRIX_TRY(lookup(c, key, ctx)));
  Value next = OBRIX_TRY(binary_op(subtract ? BinOp::Sub : BinOp::Add, cur.get(), delta, ctx));
  return set_count(c, key, next, ctx);
}

// Applies each count of `from` to c without filtering, so zero and negative counts can stay behind
// until the caller runs retain_positive. Because the deltas come from the snapshot, `c += c`
// works: with {a: 2}, the walk reads delta 2 and stores 2 + 2 = 4.
Result<void, ExecError> bump_all(Dict& c, Dict& from, bool subtract, ValueContext& ctx) {
  Snapshot snap(from, ctx.heap);
  for (auto& [k, v] : snap.pairs) {
    OBRIX_TICK(ctx);
    OBRIX_TRY(bump(c, k, v, subtract, ctx));
  }
  return {};
}

// Whether a < b (`greater`: a > b) for two counts; a NaN answers false.
Result<bool, ExecError> compare_counts(const Value& a, const Value& b, bool greater, ValueContext& ctx) {
  // Equal and Unordered both end up as false in the final test, so a caller asking for "greater
  // than 0" rejects 0 and NaN alike. Only NotComparable becomes a TypeError, worded with the
  // operator that `greater` stands for.
  CmpOutcome o = OBRIX_TRY(py_cmp(a, b, ctx));
  if (o == CmpOutcome::NotComparable)
    return unexpected(compare_not_supported_error(greater ? ">" : "<", value_type_name(a, ctx.heap, ctx.interner),
                                                  value_type_name(b, ctx.heap, ctx.interner)));
  return o == (greater ? CmpOutcome::Greater : CmpOutcome::Less);
}

// Removes every key whose count is not greater than 0, once all the
// comparisons succeeded.
Result<void, ExecError> retain_positive(Dict& c, ValueContext& ctx) {
  // Owns the cloned keys to delete. The destructor drops them both after a full pass and when a
  // comparison or a removal returns early.
  struct Keys {
    Heap& heap;
    std::vector<Value> items;
    ~Keys() {
      for (const Value& v : items) heap.drop_value(v);
    }
  } drop{ctx.heap, {}};
  {
    // This pass only collects keys. If a count cannot be compared with 0, the error leaves c as it
    // was on entry. With {a: 1, b: 0, c: -2}, the list becomes b and c, and the result is {a: 1}.
    Snapshot snap(c, ctx.heap);
    for (auto& [k, v] : snap.pairs) {
      OBRIX_TICK(ctx);
      bool positive = OBRIX_TRY(compare_counts(v, Value::integer(0), true, ctx));
      if (!positive) drop.items.push_back(ctx.heap.clone_value(k));
    }
  }
  for (const Value& k : drop.items) {
    // dict_remove hands back the stored key and count, so both references are dropped here. A key
    // that has gone in the meantime gives an empty result and is skipped.
    auto removed = OBRIX_TRY(dict_remove(c, k, ctx));
    if (removed) {
      ctx.heap.drop_value(removed->first);
      ctx.heap.drop_value(removed->second);
    }
  }
  return {};
}

// The dict (any flavour) of an in-place operand, or the AttributeError of
// reading `.items()` from it.
Result<HeapId, ExecError> other_dict(const Value& v, ValueContext& ctx) {
  if (dict_of(v, ctx.heap) == nullptr) return unexpected(value_attribute_error(v, "items", ctx.heap, ctx.interner));
  return v.heap_id();
}

// other[key] for the `&=` walk: a Counter answers 0 for a missing key;
// anything else is subscripted as the program would.
Result<Value, ExecError> subscript(const Value& other, const Value& key, ValueContext& ctx) {
  // Any dict is searched directly first. A Counter then answers 0 for a missing key, while other
  // flavours fall through to getitem, so their own treatment of missing keys applies.
  if (Dict* d = dict_of(other, ctx.heap)) {
    HeapView hold = ctx.heap.read(other.heap_id());
    DictFind f = OBRIX_TRY(dict_find_key(*d, key, ctx));
    if (f.found) return ctx.heap.clone_value(d->at(f.position).value);
    if (dict_is_counter(*d)) return Value::integer(0);
  }
  // Only a right operand that is not a dict, or a non-Counter dict lacking the key, gets this far.
  // Without a machine to run the subscript, the result is an internal error and not a Python
  // exception.
  if (ctx.user == nullptr) return unexpected(ExecError::internal("Counter &=: no machine to subscript with"));
  return ctx.user->getitem(other, key);
}

// c1 + c2 (or c1 - c2): each count of c1 combined with c2's (0 when
// missing) and kept when positive; then c2's own keys: a positive count
// (for -, the negation of a negative one).
Result<void, ExecError> add_sub_into(Dict& out, Dict& c1, Dict& c2, bool subtract, ValueContext& ctx) {
  {
    // For {a: 3, b: 1} - {a: 1, b: 2, c: -4}, this pass keeps a as 3 - 1 = 2 and discards b as 1 -
    // 2 = -1. The second pass then adds c as 0 - (-4) = 4, giving {a: 2, c: 4}.
    Snapshot snap(c1, ctx.heap);
    for (auto& [k, a] : snap.pairs) {
      OBRIX_TICK(ctx);
      ValueGuard b(ctx.heap, OBRIX_TRY(lookup(c2, k, ctx)));
      ValueGuard n(ctx.heap, OBRIX_TRY(binary_op(subtract ? BinOp::Sub : BinOp::Add, a, b.get(), ctx)));
      bool positive = OBRIX_TRY(compare_counts(n.get(), Value::integer(0), true, ctx));
      // release() passes the count on to set_count. A count that is not positive stays in the
      // guard and is dropped there.
      if (positive) OBRIX_TRY(set_count(out, k, n.release(), ctx));
    }
  }
  Snapshot snap(c2, ctx.heap);
  for (auto& [k, b] : snap.pairs) {
    OBRIX_TICK(ctx);
    // The test looks in c1 and not in out, because a shared key may have been discarded by the
    // first pass. With {a: -1} + {a: 1} the sum 0 is left out; looking in out would miss a and
    // wrongly add it with count 1.
    DictFind f = OBRIX_TRY(dict_find_key(c1, k, ctx));
    if (f.found) continue;
    // Passing !subtract selects the test: b > 0 for addition, b < 0 for subtraction, where the
    // negated count is the positive one.
    bool keep = OBRIX_TRY(compare_counts(b, Value::integer(0), !subtract, ctx));
    if (!keep) continue;
    Value n = subtract ? OBRIX_TRY(binary_op(BinOp::Sub, Value::integer(0), b, ctx)) : ctx.heap.clone_value(b);
    OBRIX_TRY(set_count(out, k, n, ctx));
  }
  return {};
}

// Builds the larger count per key for | and the smaller for &, taking 0 for a missing key. Counts
// are stored unfiltered, and retain_positive at the end removes those not above 0.
Result<void, ExecError> and_or_into(Dict& out, Dict& c1, Dict& c2, bool is_or, ValueContext& ctx) {
  {
    Snapshot snap(c1, ctx.heap);
    for (auto& [k, a] : snap.pairs) {
      OBRIX_TICK(ctx);
      ValueGuard b(ctx.heap, OBRIX_TRY(lookup(c2, k, ctx)));
      bool lt = OBRIX_TRY(compare_counts(a, b.get(), false, ctx));
      // With a = 2 and b = 5, lt is true: | matches it and takes b = 5, while & does not and takes
      // a = 2. With a = 5 and b = 2, lt is false, so | takes a = 5 and & takes b = 2.
      const Value& chosen = lt == is_or ? b.get() : a;
      OBRIX_TRY(set_count(out, k, ctx.heap.clone_value(chosen), ctx));
    }
  }
  // Keys found only in c2 matter just for |. For & they would pair with 0, and the smaller of 0
  // and any count is at most 0, so it would be removed anyway.
  if (is_or) {
    Snapshot snap(c2, ctx.heap);
    for (auto& [k, b] : snap.pairs) {
      OBRIX_TICK(ctx);
      DictFind f = OBRIX_TRY(dict_find_key(c1, k, ctx));
      if (f.found) continue;
      OBRIX_TRY(set_count(out, k, ctx.heap.clone_value(b), ctx));
    }
  }
  return retain_positive(out, ctx);
}

}  // namespace

// Needs no context and changes nothing. The operators below use it to decline operands that are
// not Counters before doing any work.
bool is_counter(const Value& v, Heap& heap) {
  Dict* d = dict_of(v, heap);
  return d != nullptr && dict_is_counter(*d);
}

// Both operands must be Counters; otherwise not_handled() leaves the operation to the caller. The
// operands are only read, and an error part-way discards the half-built result through NewCounter.
OpResult counter_combine(BinOp op, HeapId left, const Value& r, ValueContext& ctx) {
  if (op != BinOp::Add && op != BinOp::Sub && op != BinOp::And && op != BinOp::Or) return not_handled();
  if (!is_counter(Value::ref(left), ctx.heap) || !is_counter(r, ctx.heap)) return not_handled();
  HeapView hold_l = ctx.heap.read(left);
  HeapView hold_r = ctx.heap.read(r.heap_id());
  Dict& c1 = hold_l.as<HeapKind::Dict>();
  Dict& c2 = hold_r.as<HeapKind::Dict>();
  NewCounter out(ctx.heap);
  if (op == BinOp::Add || op == BinOp::Sub) {
    OBRIX_TRY(add_sub_into(out.dict, c1, c2, op == BinOp::Sub, ctx));
  } else {
    OBRIX_TRY(and_or_into(out.dict, c1, c2, op == BinOp::Or, ctx));
  }
  return handled(out.finish());
}

// Unary + copies the counts and leaves the filtering to retain_positive. Unary - picks the
// negative counts and stores 0 - count: {a: 2, b: -3} gives {a: 2} for + and {b: 3} for -.
OpResult counter_unary(bool negate, HeapId counter, ValueContext& ctx) {
  if (!is_counter(Value::ref(counter), ctx.heap)) return not_handled();
  HeapView hold = ctx.heap.read(counter);
  NewCounter out(ctx.heap);
  {
    Snapshot snap(hold.as<HeapKind::Dict>(), ctx.heap);
    for (auto& [k, a] : snap.pairs) {
      OBRIX_TICK(ctx);
      if (!negate) {
        OBRIX_TRY(set_count(out.dict, k, ctx.heap.clone_value(a), ctx));
        continue;
      }
      bool negative = OBRIX_TRY(compare_counts(a, Value::integer(0), false, ctx));
      if (!negative) continue;
      Value n = OBRIX_TRY(binary_op(BinOp::Sub, Value::integer(0), a, ctx));
      OBRIX_TRY(set_count(out.dict, k, n, ctx));
    }
  }
  OBRIX_TRY(retain_positive(out.dict, ctx));
  return handled(out.finish());
}

// An empty optional means the comparison is not handled here, which covers == and != as well as
// operands that are not Counters. Otherwise each key of either side must satisfy the non-strict
// relation, with 0 for a missing count, and a strict operator also needs one differing pair.
Result<std::optional<bool>, ExecError> counter_rich_compare(CompareOp op, HeapId left, const Value& r,
                                                            ValueContext& ctx) {
  if (op != CompareOp::Lt && op != CompareOp::Le && op != CompareOp::Gt && op != CompareOp::Ge)
    return std::optional<bool>();
  if (!is_counter(Value::ref(left), ctx.heap) || !is_counter(r, ctx.heap)) return std::optional<bool>();
  HeapView hold_l = ctx.heap.read(left);
  HeapView hold_r = ctx.heap.read(r.heap_id());
  Dict& c1 = hold_l.as<HeapKind::Dict>();
  Dict& c2 = hold_r.as<HeapKind::Dict>();
  bool at_most = op == CompareOp::Lt || op == CompareOp::Le;
  bool strict = op == CompareOp::Lt || op == CompareOp::Gt;
  // Set by check when a pair differs. {a: 1} against {a: 1, b: 0} compares 1 with 1 and 0 with 0,
  // so it stays false: <= holds but < does not.
  bool some_unequal = false;
  // One pair (x, y): false on a violation or a NaN, TypeError when unordered.
  auto check = [&](const Value& x, const Value& y) -> Result<bool, ExecError> {
    CmpOutcome o = OBRIX_TRY(py_cmp(x, y, ctx));
    switch (o) {
      case CmpOutcome::NotComparable:
        return unexpected(compare_not_supported_error(at_most ? "<=" : ">=",
                                                      value_type_name(x, ctx.heap, ctx.interner),
                                                      value_type_name(y, ctx.heap, ctx.interner)));
      case CmpOutcome::Unordered: return false;
      case CmpOutcome::Equal: return true;
      case CmpOutcome::Less:
        some_unequal = true;
        return at_most;
      case CmpOutcome::Greater:
        some_unequal = true;
        return !at_most;
    }
    return false;
  };
  {
    Snapshot snap(c1, ctx.heap);
    for (auto& [k, a] : snap.pairs) {
      OBRIX_TICK(ctx);
      ValueGuard b(ctx.heap, OBRIX_TRY(lookup(c2, k, ctx)));
      bool ok = OBRIX_TRY(check(a, b.get()));
      if (!ok) return std::optional<bool>(false);
    }
  }
  {
    Snapshot snap(c2, ctx.heap);
    for (auto& [k, b] : snap.pairs) {
      OBRIX_TICK(ctx);
      DictFind f = OBRIX_TRY(dict_find_key(c1, k, ctx));
      if (f.found) continue;
      // The missing left count goes in as 0 on the left side, keeping the operand order that check
      // and its error message expect.
      bool ok = OBRIX_TRY(check(Value::integer(0), b));
      if (!ok) return std::optional<bool>(false);
    }
  }
  return std::optional<bool>(!strict || some_unequal);
}

}  // namespace arith

namespace {
// Updates t key by key and filters it at the end. An error part-way returns before the filtering,
// and the updates already made stay in t.
Result<void, ExecError> inplace_body(BinOp op, Dict& t, const Value& right, ValueContext& ctx) {
  using namespace arith;
  switch (op) {
    case BinOp::Add:
    case BinOp::Sub: {
      HeapId o = OBRIX_TRY(other_dict(right, ctx));
      HeapView hold_o = ctx.heap.read(o);
      OBRIX_TRY(bump_all(t, hold_o.as<HeapKind::Dict>(), op == BinOp::Sub, ctx));
      break;
    }
    case BinOp::And: {
      Snapshot snap(t, ctx.heap);
      for (auto& [k, a] : snap.pairs) {
        OBRIX_TICK(ctx);
        // Unlike the other operators, &= does not demand a dict on the right; anything that can be
        // subscripted by the keys will do. For {a: 3, b: 1} &= Counter({a: 1}), a is lowered to 1,
        // b is lowered to 0, and b is then removed.
        ValueGuard o(ctx.heap, OBRIX_TRY(subscript(right, k, ctx)));
        bool lt = OBRIX_TRY(compare_counts(o.get(), a, false, ctx));
        if (lt) OBRIX_TRY(set_count(t, k, ctx.heap.clone_value(o.get()), ctx));
      }
      break;
    }
    // Only Or arrives here, since counter_inplace admits four operators. A count of t is replaced
    // only when the right one is greater, and a key new to t competes against 0.
    default: {
      HeapId o = OBRIX_TRY(other_dict(right, ctx));
      HeapView hold_o = ctx.heap.read(o);
      Snapshot snap(hold_o.as<HeapKind::Dict>(), ctx.heap);
      for (auto& [k, b] : snap.pairs) {
        OBRIX_TICK(ctx);
        ValueGuard a(ctx.heap, OBRIX_TRY(lookup(t, k, ctx)));
        bool gt = OBRIX_TRY(compare_counts(b, a.get(), true, ctx));
        if (gt) OBRIX_TRY(set_count(t, k, ctx.heap.clone_value(b), ctx));
      }
      break;
    }
  }
  return retain_positive(t, ctx);
}
}  // namespace

// Returns false, with nothing touched, when the left value is not a Counter or the operator is not
// one of the four; true means the update is done. The right operand is checked later, inside
// inplace_body.
Result<bool, ExecError> counter_inplace(BinOp op, HeapId left_counter, const Value& right, ValueContext& ctx) {
  if (!arith::is_counter(Value::ref(left_counter), ctx.heap)) return false;
  if (op != BinOp::Add && op != BinOp::Sub && op != BinOp::And && op != BinOp::Or) return false;
  HeapView hold = ctx.heap.read(left_counter);
  auto r = inplace_body(op, hold.as<HeapKind::Dict>(), right, ctx);
  // The counter may have grown, also when a step failed half-way.
  ctx.heap.recharge(left_counter);
  if (!r.ok()) return unexpected(std::move(r).error());
  return true;
}

}  // namespace obrix
