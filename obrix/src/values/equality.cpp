/*
 * Implements equality and truth of values. py_eq settles immediates itself and sends heap values
 * to heap_eq, or to instance_eq for instances of user classes; its answer may be NotImplemented,
 * which py_eq_bool resolves by swapping the operands and finally by identity. Containers compare
 * their items through elements_equal, which leads back into py_eq, so each nested walk enters a
 * level of the ValueContext and can fail with RecursionError. Item comparisons can run user code
 * that changes the containers being walked, so the walks hold owned copies of items and check
 * lengths again.
 */
#include "obrix/src/values/equality.hpp"
#include "obrix/src/limits/timed_walk.hpp"

#include <cmath>
#include <cstring>

#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/int_tuple_key.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/set/set_ops.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

namespace {

// NotImplemented stays a value of its own here instead of turning into false, since py_eq_bool
// needs it to know that the other operand should be asked.
Value outcome_value(EqOutcome o) {
  return o == EqOutcome::NotImplemented ? Value::not_implemented() : Value::boolean(o == EqOutcome::True);
}
EqOutcome outcome(bool b) { return b ? EqOutcome::True : EqOutcome::False; }

// An int against a float: exact, no conversion of the int to double.
bool int_eq_float(std::int64_t a, double d) {
  // The range test comes first because casting a double outside int64 is undefined. Converting the
  // int instead would lose digits: 9007199254740993 would round to 9007199254740992.0 and look
  // equal, while the cast of the double gives ...992 and the answer is false.
  if (!(d >= -kTwo63 && d < kTwo63)) return false;  // NaN too
  double t = std::trunc(d);
  return t == d && static_cast<std::int64_t>(t) == a;
}

// fits_i64 must be asked first, as to_i64 reads just the lowest limb and would make a larger
// number look like a small one.
bool big_eq_i64(const BigInt& n, std::int64_t a) { return n.fits_i64() && n.to_i64() == a; }

// The heap entry of `v` when it is a Ref of kind `k`.
HeapData* heap_of_kind(const Value& v, Heap& heap, HeapKind k) {
  // An immediate value and a heap entry of another kind both give nullptr, which the callers in
  // heap_eq turn into NotImplemented. The pointer is borrowed from the heap.
  if (!v.is_ref()) return nullptr;
  HeapData& d = heap.get(v.heap_id());
  return heap_kind(d) == k ? &d : nullptr;
}

// Two value sequences read by position, re-reading the current lengths at
// every step (user code may shrink either); a shrunk sequence is unequal.
template <class LeftItems, class RightItems>
Result<EqOutcome, ExecError> seq_eq(LeftItems left, RightItems right, bool tick, ValueContext& ctx) {
  std::size_t n = left().size();
  // Unequal lengths are settled before a level is entered, so this answer cannot end in a
  // RecursionError.
  if (n != right().size()) return EqOutcome::False;
  OBRIX_ENTER_NESTED(ctx);
  for (std::size_t i = 0; i < n; ++i) {
    if (tick) OBRIX_TICK(ctx);
    // An item's comparison in the previous round may have shortened either side, so the index is
    // checked against the lengths of this moment before it is used.
    if (i >= left().size() || i >= right().size()) return EqOutcome::False;
    // Owned copies keep both items alive while they are compared, even if user code removes them
    // from their container; the guards release them on every way out, errors included.
    ValueGuard x(ctx.heap, ctx.heap.clone_value(left()[i]));
    ValueGuard y(ctx.heap, ctx.heap.clone_value(right()[i]));
    bool eq = OBRIX_TRY(elements_equal(x.get(), y.get(), ctx));
    if (!eq) return EqOutcome::False;
  }
  if (tick) OBRIX_TICK(ctx);  // the walk's final step
  return EqOutcome::True;
}

Result<EqOutcome, ExecError> dict_contents_eq(Dict& a, Dict& b, ValueContext& ctx) {
  // Keys are unique within a dict, so with equal lengths it is enough to find each key of a in b;
  // no second walk from b to a is needed. Entries are matched by key lookup, so their insertion
  // order plays no part.
  if (a.len() != b.len()) return EqOutcome::False;
  OBRIX_ENTER_NESTED(ctx);
  TimedDictIter it(a);
  FinishWalk finish(it, ctx.heap);
  for (;;) {
    auto pos = OBRIX_TRY(it.next(a, ctx));
    if (!pos) return EqOutcome::True;
    DictFind f = OBRIX_TRY(dict_find_key(b, it.key(), ctx));
    if (!f.found) return EqOutcome::False;
    // The value is copied out of b before the comparison, because user code run by elements_equal
    // may change b and make the position stale.
    ValueGuard w(ctx.heap, ctx.heap.clone_value(b.at(f.position).value));
    bool eq = OBRIX_TRY(elements_equal(it.value(), w.get(), ctx));
    if (!eq) return EqOutcome::False;
  }
}

// One Counter pass: every key of `walked` against `other` (missing = 0).
// `skip_present`: the second pass only looks at keys the other side lacks.
Result<bool, ExecError> counter_pass(Dict& walked, Dict& other, bool skip_present, ValueContext& ctx) {
  OBRIX_ENTER_NESTED(ctx);
  TimedDictIter it(walked);
  FinishWalk finish(it, ctx.heap);
  for (;;) {
    auto pos = OBRIX_TRY(it.next(walked, ctx));
    if (!pos) return true;
    DictFind f = OBRIX_TRY(dict_find_key(other, it.key(), ctx));
    // In the second pass a key that both sides have was already compared by the first one, so
    // comparing it again would only repeat work and user calls.
    if (f.found && skip_present) continue;
    // A key the other side lacks counts as 0, so an entry whose own count is 0 still matches.
    ValueGuard w(ctx.heap, f.found ? ctx.heap.clone_value(other.at(f.position).value) : Value::integer(0));
    bool eq = OBRIX_TRY(elements_equal(it.value(), w.get(), ctx));
    if (!eq) return false;
  }
}

bool is_counter(const Dict& d) { return d.flavour && d.flavour->kind == DictFlavourKind::Counter; }

Result<EqOutcome, ExecError> set_storage_eq(SetStorage& a, SetStorage& b, ValueContext& ctx) {
  // Members are unique, so equal sizes plus every member of a found in b means equal sets.
  if (a.len() != b.len()) return EqOutcome::False;
  OBRIX_ENTER_NESTED(ctx);
  TimedSetIter it(a);
  FinishWalk finish(it, ctx.heap);
  for (;;) {
    const Value* v = OBRIX_TRY(it.next(a, ctx));
    if (v == nullptr) return EqOutcome::True;
    bool found = OBRIX_TRY(set_find(b, *v, ctx));
    if (!found) return EqOutcome::False;
  }
}

// Gives set and frozenset one common form, so the two can be compared with each other and with
// dict views. Any other value gives nullptr.
SetStorage* set_storage_of(const Value& v, Heap& heap) {
  if (!v.is_ref()) return nullptr;
  HeapData& d = heap.get(v.heap_id());
  if (heap_kind(d) == HeapKind::Set) return &heap_get<HeapKind::Set>(d);
  if (heap_kind(d) == HeapKind::FrozenSet) return &heap_get<HeapKind::FrozenSet>(d).storage;
  return nullptr;
}

// A view whose target is not a dict is a broken internal rule and not a user error, hence the
// exception instead of an ExecError.
Dict& dict_of_view(HeapId dict, Heap& heap) {
  HeapData& d = heap.get(dict);
  if (heap_kind(d) != HeapKind::Dict) throw InternalError("dict view must always reference a dict");
  return heap_get<HeapKind::Dict>(d);
}

// Keys (or (key, value) tuples) of a view's dict, by position, against a set.
Result<EqOutcome, ExecError> view_vs_set(HeapId dict_id, bool items, SetStorage& set, ValueContext& ctx) {
  Dict& d = dict_of_view(dict_id, ctx.heap);
  if (d.len() != set.len()) return EqOutcome::False;
  OBRIX_ENTER_NESTED(ctx);
  HeapView hold = ctx.heap.read(dict_id);
  const std::size_t n = d.len();
  // i counts live entries and pos walks the storage, where live_from moves past slots that hold no
  // entry. With live entries at positions 0 and 2, the second round starts at pos 1 and moves on
  // to 2.
  for (std::size_t i = 0, pos = 0; i < n; ++i, ++pos) {
    OBRIX_TICK(ctx);
    if (d.len() != n) return EqOutcome::False;  // changed by user code
    pos = d.live_from(pos);
    if (pos >= d.end_pos()) return EqOutcome::False;
    Value probe;
    // An items view is compared as (key, value) tuples, so a new tuple is built for each lookup.
    // The guard below releases the probe at the end of the round, whichever form it has.
    if (items) {
      Value kv[2] = {ctx.heap.clone_value(d.at(pos).key), ctx.heap.clone_value(d.at(pos).value)};
      probe = ctx.heap.alloc_tuple(TupleItems(kv, 2));
    } else {
      probe = ctx.heap.clone_value(d.at(pos).key);
    }
    ValueGuard g(ctx.heap, probe);
    bool found = OBRIX_TRY(set_find(set, g.get(), ctx));
    if (!found) return EqOutcome::False;
  }
  return EqOutcome::True;
}

// The same walk as view_vs_set, but each key is looked up in the other dict, so no set has to be
// built. Values are not read.
Result<EqOutcome, ExecError> keys_vs_keys(HeapId left_dict, HeapId right_dict, ValueContext& ctx) {
  Dict& a = dict_of_view(left_dict, ctx.heap);
  Dict& b = dict_of_view(right_dict, ctx.heap);
  if (a.len() != b.len()) return EqOutcome::False;
  OBRIX_ENTER_NESTED(ctx);
  HeapView hold = ctx.heap.read(left_dict);
  HeapView hold_b = ctx.heap.read(right_dict);
  const std::size_t n = a.len();
  for (std::size_t i = 0, pos = 0; i < n; ++i, ++pos) {
    OBRIX_TICK(ctx);
    // The key lookup of the previous round may have run user code; a changed length ends the walk
    // as unequal.
    if (a.len() != n) return EqOutcome::False;
    pos = a.live_from(pos);
    if (pos >= a.end_pos()) return EqOutcome::False;
    ValueGuard k(ctx.heap, ctx.heap.clone_value(a.at(pos).key));
    DictFind f = OBRIX_TRY(dict_find_key(b, k.get(), ctx));
    if (!f.found) return EqOutcome::False;
  }
  return EqOutcome::True;
}

// The result of a user's __eq__ can be any value, which EqOutcome cannot hold. It goes out through
// user_result with has_user_result set, and the NotImplemented returned beside it is a mere
// placeholder that py_eq ignores after testing the flag.
Result<EqOutcome, ExecError> instance_eq(HeapId id, const Value& left, const Value& right, ValueContext& ctx,
                                         Value& user_result, bool& has_user_result) {
  HeapId class_id = heap_get<HeapKind::Instance>(ctx.heap.get(id))->class_id;
  const Dict& ns = heap_get<HeapKind::Class>(ctx.heap.get(class_id))->namespace_;
  bool has_eq = dict_get_str(ns, "__eq__", ctx.heap, ctx.interner).has_value();
  if (has_eq) {
    if (ctx.user == nullptr) return unexpected(ExecError::internal("py_eq: no user code runner"));
    // The callee takes over the copy of right made here, and releases it also when no method is
    // found.
    std::optional<Value> r =
        OBRIX_TRY(ctx.user->call_instance_dunder(id, "__eq__", ctx.heap.clone_value(right)));
    if (r) {
      user_result = *r;
      has_user_result = true;
      return EqOutcome::NotImplemented;
    }
  }
  // Identity is tested after __eq__, so a user method may declare an object unequal to itself.
  // Without such a method an instance equals itself.
  if (left.eq_immediate(right)) return EqOutcome::True;
  // Fetched again instead of reusing ns, because the call above may have run user code in between.
  const Dict& ns2 = heap_get<HeapKind::Class>(ctx.heap.get(class_id))->namespace_;
  if (dict_get_str(ns2, "__dataclass_fields__", ctx.heap, ctx.interner)) {
    if (ctx.user == nullptr) return EqOutcome::NotImplemented;
    std::optional<bool> r = OBRIX_TRY(ctx.user->dataclass_instance_eq(id, right));
    if (!r) return EqOutcome::NotImplemented;
    return outcome(*r);
  }
  return EqOutcome::NotImplemented;
}

// Texts compared byte by byte from this length on charge the time check
// with their length (shorter ones cost about as much as the instruction).
constexpr std::size_t kChargedCompare = 1024;

// left must be a Ref. Each case first checks that right is of a kind it can be compared with and
// answers NotImplemented otherwise, leaving the decision to the swapped attempt in py_eq_bool.
// Instances of user classes are handled by py_eq before this point.
Result<EqOutcome, ExecError> heap_eq(const Value& left, const Value& right, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  HeapView view = heap.read(left.heap_id());
  HeapData& d = view.data();
  switch (view.kind()) {
    case HeapKind::Str: {
      auto t = str_text(right, heap, ctx.interner);
      if (!t) return EqOutcome::NotImplemented;
      const StrText& l = heap_get<HeapKind::Str>(d).text;
      // Just equal lengths are charged, since that is when the comparison may have to read the
      // whole text.
      if (l.size() == t->size() && t->size() >= kChargedCompare) [[unlikely]]
        if (auto e = heap.charge_work(t->size())) return unexpected(e->into_exec_error());
      return outcome(l == *t);
    }
    case HeapKind::Bytes: {
      auto b = bytes_data(right, heap, ctx.interner);
      if (!b) return EqOutcome::NotImplemented;
      const std::string& l = heap_get<HeapKind::Bytes>(d).bytes;
      if (l.size() == b->size() && b->size() >= kChargedCompare) [[unlikely]]
        if (auto e = heap.charge_work(b->size())) return unexpected(e->into_exec_error());
      return outcome(l == *b);
    }
    case HeapKind::LongInt: return long_int_eq(heap_get<HeapKind::LongInt>(d).value, right, heap, ctx.interner);
    case HeapKind::List: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::List);
      if (r == nullptr) return EqOutcome::NotImplemented;
      HeapView rv = heap.read(right.heap_id());
      auto& a = heap_get<HeapKind::List>(d).items;
      auto& b = heap_get<HeapKind::List>(*r).items;
      // The lambdas build a new view at each call, because a list can be resized or change its
      // storage form while its items are compared.
      return seq_eq([&] { return list_read(a); }, [&] { return list_read(b); }, true, ctx);
    }
    case HeapKind::Tuple: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::Tuple);
      if (r == nullptr) return EqOutcome::NotImplemented;
      HeapView rv = heap.read(right.heap_id());
      // One view taken up front serves the whole walk. A namedtuple on the right gives
      // NotImplemented here; the swapped attempt then reaches the NamedTuple case, which accepts a
      // plain tuple.
      SeqRead a = tuple_like_read(d), b = tuple_like_read(*r);
      return seq_eq([&] { return a; }, [&] { return b; }, true, ctx);
    }
    case HeapKind::NamedTuple: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::NamedTuple);
      // A namedtuple also equals a plain tuple with the same items, and two namedtuples are
      // compared by their items without a look at their names.
      if (r == nullptr) r = heap_of_kind(right, heap, HeapKind::Tuple);
      if (r == nullptr) return EqOutcome::NotImplemented;
      HeapView rv = heap.read(right.heap_id());
      SeqRead a = tuple_like_read(d), b = tuple_like_read(*r);
      return seq_eq([&] { return a; }, [&] { return b; }, true, ctx);
    }
    case HeapKind::Deque: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::Deque);
      if (r == nullptr) return EqOutcome::NotImplemented;
      HeapView rv = heap.read(right.heap_id());
      auto& a = heap_get<HeapKind::Deque>(d);
      auto& b = heap_get<HeapKind::Deque>(*r);
      // Gives the deque the size() and operator[] that seq_eq expects. It holds a pointer and not
      // a copy, so every read sees the current length.
      struct DequeItems {
        DequeData* q;
        std::size_t size() const { return q->len; }
        const Value& operator[](std::size_t i) const { return q->at(i); }
      };
      return seq_eq([&] { return DequeItems{&a}; }, [&] { return DequeItems{&b}; }, false, ctx);
    }
    case HeapKind::Dict: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::Dict);
      if (r == nullptr) return EqOutcome::NotImplemented;
      HeapView rv = heap.read(right.heap_id());
      Dict& a = heap_get<HeapKind::Dict>(d);
      Dict& b = heap_get<HeapKind::Dict>(*r);
      // Two Counters treat a missing key as 0: {a: 2, b: 0} equals {a: 2}. The first pass compares
      // b's 0 with the missing entry, and the second looks for nonzero counts that exist on the
      // right side alone. A Counter against a plain dict takes the strict comparison below.
      if (is_counter(a) && is_counter(b)) {
        OBRIX_ENTER_NESTED(ctx);
        bool eq = OBRIX_TRY(counter_pass(a, b, false, ctx));
        if (!eq) return EqOutcome::False;
        eq = OBRIX_TRY(counter_pass(b, a, true, ctx));
        return outcome(eq);
      }
      return dict_contents_eq(a, b, ctx);
    }
    case HeapKind::DictItems:
    case HeapKind::DictKeys: {
      bool items = view.kind() == HeapKind::DictItems;
      HeapId dict = items ? heap_get<HeapKind::DictItems>(d).dict : heap_get<HeapKind::DictKeys>(d).dict;
      if (!right.is_ref()) return EqOutcome::NotImplemented;
      HeapKind rk = heap.kind(right.heap_id());
      // Views of the same sort are compared through their dicts. Keys against items gives
      // NotImplemented.
      if (rk == view.kind()) {
        HeapId rdict = items ? heap_get<HeapKind::DictItems>(heap.get(right.heap_id())).dict
                             : heap_get<HeapKind::DictKeys>(heap.get(right.heap_id())).dict;
        if (rdict == dict) return EqOutcome::True;
        if (items) {
          HeapView a = heap.read(dict), b = heap.read(rdict);
          // Comparing the dicts directly gives the same answer as comparing (key, value) pairs,
          // without building tuples or hashing the values.
          return dict_contents_eq(dict_of_view(dict, heap), dict_of_view(rdict, heap), ctx);
        }
        return keys_vs_keys(dict, rdict, ctx);
      }
      if (rk == HeapKind::Set || rk == HeapKind::FrozenSet) {
        HeapView rv = heap.read(right.heap_id());
        return view_vs_set(dict, items, *set_storage_of(right, heap), ctx);
      }
      return EqOutcome::NotImplemented;
    }
    case HeapKind::Set:
    case HeapKind::FrozenSet: {
      SetStorage* b = set_storage_of(right, heap);
      if (b == nullptr) return EqOutcome::NotImplemented;
      HeapView rv = heap.read(right.heap_id());
      return set_storage_eq(*set_storage_of(left, heap), *b, ctx);
    }
    case HeapKind::Dataclass: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::Dataclass);
      if (r == nullptr) return EqOutcome::NotImplemented;
      HeapView rv = heap.read(right.heap_id());
      auto& a = *heap_get<HeapKind::Dataclass>(d);
      auto& b = *heap_get<HeapKind::Dataclass>(*r);
      // Values of different types are unequal at once, even when their attributes agree.
      if (a.type_id != b.type_id) return EqOutcome::False;
      return dict_contents_eq(a.attrs, b.attrs, ctx);
    }
    case HeapKind::Range: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::Range);
      if (r == nullptr) return EqOutcome::NotImplemented;
      const auto& a = heap_get<HeapKind::Range>(d);
      const auto& b = heap_get<HeapKind::Range>(*r);
      const std::uint64_t la = a.length(), lb = b.length();
      // Ranges are equal when they yield the same numbers, so stop itself is not compared:
      // range(0, 3, 2) and range(0, 4, 2) both give 0, 2. Empty ranges are all equal, and with a
      // single number the step has no effect.
      if (la != lb) return EqOutcome::False;
      if (la == 0) return EqOutcome::True;
      if (a.start != b.start) return EqOutcome::False;
      return outcome(la == 1 || a.step == b.step);
    }
    case HeapKind::Slice: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::Slice);
      if (r == nullptr) return EqOutcome::NotImplemented;
      const auto& a = heap_get<HeapKind::Slice>(d);
      const auto& b = heap_get<HeapKind::Slice>(*r);
      return outcome(a.start == b.start && a.stop == b.stop && a.step == b.step);
    }
    case HeapKind::Path: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::Path);
      if (r == nullptr) return EqOutcome::NotImplemented;
      return outcome(heap_get<HeapKind::Path>(d).text == heap_get<HeapKind::Path>(*r).text);
    }
    case HeapKind::RePattern: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::RePattern);
      if (r == nullptr) return EqOutcome::NotImplemented;
      const auto& a = *heap_get<HeapKind::RePattern>(d);
      const auto& b = *heap_get<HeapKind::RePattern>(*r);
      return outcome(a.pattern == b.pattern && a.flags == b.flags);
    }
    case HeapKind::Date: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::Date);
      if (r == nullptr) return EqOutcome::NotImplemented;
      return outcome(heap_get<HeapKind::Date>(d).day == heap_get<HeapKind::Date>(*r).day);
    }
    case HeapKind::DateTime: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::DateTime);
      if (r == nullptr) return EqOutcome::NotImplemented;
      const auto& a = heap_get<HeapKind::DateTime>(d);
      const auto& b = heap_get<HeapKind::DateTime>(*r);
      // An aware and a naive datetime are unequal, which is an answer and not a NotImplemented.
      if (a.aware != b.aware) return EqOutcome::False;
      std::int64_t ma = 0, mb = 0;
      bool oka = datetime_epoch_micros(a, ma), okb = datetime_epoch_micros(b, mb);
      // If either moment could not be turned into epoch microseconds, ma or mb means nothing. The
      // result is then true just when both failed and every field agrees, with nanoseconds cut to
      // whole microseconds.
      if (!oka || !okb) return outcome(oka == okb && a.date == b.date && a.seconds_of_day == b.seconds_of_day &&
                                       a.nanos / 1000 == b.nanos / 1000 && a.offset_seconds == b.offset_seconds);
      return outcome(ma == mb);
    }
    case HeapKind::TimeDelta: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::TimeDelta);
      if (r == nullptr) return EqOutcome::NotImplemented;
      const auto& a = heap_get<HeapKind::TimeDelta>(d);
      const auto& b = heap_get<HeapKind::TimeDelta>(*r);
      // Compared in whole microseconds: 1500 and 1999 nanoseconds both count as 1. timedelta_truth
      // cuts in the same way.
      return outcome(a.seconds == b.seconds && a.nanos / 1000 == b.nanos / 1000);
    }
    case HeapKind::TimeZone: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::TimeZone);
      if (r == nullptr) return EqOutcome::NotImplemented;
      return outcome(heap_get<HeapKind::TimeZone>(d).offset_seconds ==
                     heap_get<HeapKind::TimeZone>(*r).offset_seconds);
    }
    case HeapKind::Closure: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::Closure);
      if (r == nullptr) return EqOutcome::NotImplemented;
      const auto& a = heap_get<HeapKind::Closure>(d);
      const auto& b = heap_get<HeapKind::Closure>(*r);
      return outcome(a.function == b.function && a.cells == b.cells);
    }
    case HeapKind::FunctionDefaults: {
      HeapData* r = heap_of_kind(right, heap, HeapKind::FunctionDefaults);
      if (r == nullptr) return EqOutcome::NotImplemented;
      return outcome(heap_get<HeapKind::FunctionDefaults>(d).function ==
                     heap_get<HeapKind::FunctionDefaults>(*r).function);
    }
    // The remaining kinds have no comparison by content; py_eq_bool ends at identity for them when
    // the other side has no answer either.
    default: return EqOutcome::NotImplemented;
  }
}

}  // namespace

EqOutcome int_eq(std::int64_t a, const Value& right, Heap& heap, const Interner& interner) {
  switch (right.tag) {
    case ValueTag::Bool:
    // Bool keeps 0 or 1 in the same field as Int, so True == 1 needs no case of its own.
    case ValueTag::Int: return outcome(a == right.i);
    case ValueTag::Float: return outcome(int_eq_float(a, right.f));
    default: break;
  }
  if (const BigInt* n = big_int_of(right, heap, interner)) return outcome(big_eq_i64(*n, a));
  return EqOutcome::NotImplemented;
}

bool long_int_eq_float(const BigInt& n, double d) {
  // Fractions, infinities and NaN cannot equal an integer. They must be gone before the cast below
  // and before mpz_cmp_d, which gives no defined result for NaN.
  if (!std::isfinite(d) || std::trunc(d) != d) return false;
  if (d >= -kTwo63 && d < kTwo63) return big_eq_i64(n, static_cast<std::int64_t>(d));
  // Beyond int64 GMP compares with the exact value of the double, so 2^63 equals
  // 9223372036854775808.0 while 2^63 + 1 does not.
  return mpz_cmp_d(n.raw(), d) == 0;
}

EqOutcome long_int_eq(const BigInt& n, const Value& right, Heap& heap, const Interner& interner) {
  switch (right.tag) {
    case ValueTag::Bool:
    case ValueTag::Int: return outcome(big_eq_i64(n, right.i));
    case ValueTag::Float: return outcome(long_int_eq_float(n, right.f));
    default: break;
  }
  if (const BigInt* m = big_int_of(right, heap, interner)) return outcome(n == *m);
  return EqOutcome::NotImplemented;
}

// The result is a bool, NotImplemented, or whatever a user's __eq__ returned. In the last case it
// may be a reference, which the caller owns and has to release.
Result<Value, ExecError> py_eq(const Value& left, const Value& right, ValueContext& ctx) {
  switch (left.tag) {
    case ValueTag::Undefined: return Value::boolean(false);
    case ValueTag::Ellipsis:
    case ValueTag::NotImplemented:
    case ValueTag::None:
    case ValueTag::Property:
      return right.tag == left.tag ? Value::boolean(true) : Value::not_implemented();
    case ValueTag::Bool:
    case ValueTag::Int: return outcome_value(int_eq(left.i, right, ctx.heap, ctx.interner));
    case ValueTag::Float: {
      double d = left.f;
      switch (right.tag) {
        case ValueTag::Bool:
        case ValueTag::Int: return Value::boolean(int_eq_float(right.i, d));
        // Plain floating-point equality: NaN differs from itself and 0.0 equals -0.0. Identity by
        // bit pattern would say the opposite in both cases.
        case ValueTag::Float: return Value::boolean(d == right.f);
        default: break;
      }
      if (const BigInt* n = big_int_of(right, ctx.heap, ctx.interner))
        return Value::boolean(long_int_eq_float(*n, d));
      return Value::not_implemented();
    }
    case ValueTag::InternString: {
      if (right.tag == ValueTag::InternString)
        return Value::boolean(canonical_string_id(left.string_id()) == canonical_string_id(right.string_id()));
      auto t = str_text(right, ctx.heap, ctx.interner);
      if (!t) return Value::not_implemented();
      return Value::boolean(ctx.interner.get_str(left.string_id()) == *t);
    }
    case ValueTag::InternBytes: {
      // Equal ids prove equal bytes, but different ids do not prove a difference, so the contents
      // are compared below.
      if (right.tag == ValueTag::InternBytes && right.bytes_id() == left.bytes_id()) return Value::boolean(true);
      auto b = bytes_data(right, ctx.heap, ctx.interner);
      if (!b) return Value::not_implemented();
      return Value::boolean(ctx.interner.get_bytes(left.bytes_id()) == *b);
    }
    case ValueTag::InternLongInt:
      return outcome_value(
          long_int_eq(ctx.interner.get_long_int(left.long_int_id()), right, ctx.heap, ctx.interner));
    case ValueTag::Builtin:
    case ValueTag::ModuleFunction:
    case ValueTag::DefFunction:
    case ValueTag::Marker:
      // These are told apart by all 16 bytes, which covers the kind and number bytes as well as
      // the payload.
      return right.tag == left.tag ? Value::boolean(left.eq_immediate(right)) : Value::not_implemented();
    case ValueTag::Ref: break;
  }
  HeapData& ld = ctx.heap.get(left.heap_id());
  if (heap_kind(ld) == HeapKind::Tuple && right.is_ref()) {
    // Two tuples of a few ints (coordinates, states): compared item by item
    // here, as no item can run program code.
    IntTupleKey a, b;
    // Both sides must be readable as int tuples; otherwise the general walk in heap_eq decides,
    // with its depth and time checks.
    if (read_int_tuple(ld, a) && read_int_tuple(ctx.heap.get(right.heap_id()), b)) {
      if (a.n != b.n) return Value::boolean(false);
      for (std::size_t i = 0; i < a.n; ++i)
        if (a.items[i].i != b.items[i].i) return Value::boolean(false);
      return Value::boolean(true);
    }
  }
  if (heap_kind(ld) == HeapKind::Instance) {
    HeapView hold = ctx.heap.read(left.heap_id());
    Value user_result = Value::undefined();
    bool has_user = false;
    EqOutcome o = OBRIX_TRY(instance_eq(left.heap_id(), left, right, ctx, user_result, has_user));
    if (has_user) return user_result;
    return outcome_value(o);
  }
  EqOutcome o = OBRIX_TRY(heap_eq(left, right, ctx));
  return outcome_value(o);
}

Result<bool, ExecError> py_eq_bool(const Value& left, const Value& right, ValueContext& ctx) {
  Value r = OBRIX_TRY(py_eq(left, right, ctx));
  // Both operands get a chance: for (1, 2) against a namedtuple the first call has no answer and
  // the swapped one compares the items. If neither side knows the other, the values are equal when
  // they are identical.
  if (r.tag == ValueTag::NotImplemented) {
    r = OBRIX_TRY(py_eq(right, left, ctx));
    if (r.tag == ValueTag::NotImplemented) return left.eq_immediate(right);
  }
  // A Bool owns nothing and can leave early. Any other result came from user code and needs the
  // guard, and its truth value decides: an __eq__ that returns an empty list means unequal.
  if (r.tag == ValueTag::Bool) return r.as_bool();
  ValueGuard g(ctx.heap, r);
  return py_bool(r, ctx.heap, ctx.interner);
}

Result<bool, ExecError> elements_equal(const Value& left, const Value& right, ValueContext& ctx) {
  // Identity comes before __eq__ and before float rules, so a list holding a NaN equals another
  // list holding the same NaN bits, although py_eq calls those two floats unequal.
  if (left.eq_immediate(right)) return true;
  return py_eq_bool(left, right, ctx);
}

bool timedelta_truth(std::int64_t seconds, std::int32_t nanos) noexcept {
  return seconds != 0 || nanos / 1000 != 0;
}

std::size_t dict_view_len(HeapId dict, Heap& heap) { return dict_of_view(dict, heap).len(); }

Result<bool, ExecError> py_bool(const Value& v, Heap& heap, const Interner& interner) {
  switch (v.tag) {
    case ValueTag::Undefined:
    case ValueTag::None: return false;
    case ValueTag::NotImplemented:
      return unexpected(exc_error(ExcType::TypeError, "NotImplemented should not be used in a boolean context"));
    case ValueTag::Bool:
    case ValueTag::Int: return v.i != 0;
    // NaN is true, as it differs from 0.0, while -0.0 is false.
    case ValueTag::Float: return v.f != 0.0;
    // Recognised by id alone without reading the text, so an interned empty string has to carry
    // this id.
    case ValueTag::InternString: return v.string_id() != static_cast<StringId>(StaticStrings::EmptyString);
    case ValueTag::InternBytes: return !interner.get_bytes(v.bytes_id()).empty();
    case ValueTag::Ref: break;
    default: return true;
  }
  HeapData& d = heap.get(v.heap_id());
  switch (heap_kind(d)) {
    case HeapKind::Str: return !heap_get<HeapKind::Str>(d).text.empty();
    case HeapKind::Bytes: return !heap_get<HeapKind::Bytes>(d).bytes.empty();
    case HeapKind::List: return !heap_get<HeapKind::List>(d).items.empty();
    case HeapKind::Deque: return heap_get<HeapKind::Deque>(d).len != 0;
    case HeapKind::Tuple: return !heap_get<HeapKind::Tuple>(d).items.empty();
    case HeapKind::NamedTuple: return !heap_get<HeapKind::NamedTuple>(d)->items.empty();
    case HeapKind::Dict: return heap_get<HeapKind::Dict>(d).len() != 0;
    case HeapKind::Set: return heap_get<HeapKind::Set>(d).len() != 0;
    case HeapKind::FrozenSet: return heap_get<HeapKind::FrozenSet>(d).storage.len() != 0;
    case HeapKind::DictKeys: return dict_view_len(heap_get<HeapKind::DictKeys>(d).dict, heap) != 0;
    case HeapKind::DictItems: return dict_view_len(heap_get<HeapKind::DictItems>(d).dict, heap) != 0;
    case HeapKind::DictValues: return dict_view_len(heap_get<HeapKind::DictValues>(d).dict, heap) != 0;
    case HeapKind::Range: return heap_get<HeapKind::Range>(d).length() != 0;
    case HeapKind::LongInt: return !heap_get<HeapKind::LongInt>(d).value.is_zero();
    case HeapKind::TimeDelta: {
      const auto& t = heap_get<HeapKind::TimeDelta>(d);
      return timedelta_truth(t.seconds, t.nanos);
    }
    default: return true;
  }
}

}  // namespace obrix
