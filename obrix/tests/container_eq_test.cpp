// Equality bodies of containers and small types, and the timed walks.
#include <gtest/gtest.h>

#include <cmath>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/ordering.hpp"
#include "obrix/src/limits/timed_walk.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix::testing {
namespace {

// Builds containers, ranges, datetimes and timedeltas directly as heap data, then compares, hashes
// and orders them through the shared context, without running a program. Values that compare equal
// are in several places also hashed, since sets and dicts rely on equal keys having equal hashes.
// Other tests change a container in the middle of a walk, from a user callback or between two
// steps, and check that the walk stops cleanly. Reference counts are managed by hand: a test drops
// what it built, and a walk is closed with finish so that it gives back the item it holds.
class ContainerEq : public HeapTest {
 protected:
  // A comparison that raises is recorded as a test failure and also returns false. Without that
  // record, an expectation of inequality would pass on an error.
  bool eq(const Value& a, const Value& b) {
    auto r = py_eq_bool(a, b, ctx);
    EXPECT_TRUE(r.ok());
    return r.ok() && r.value();
  }
  Value counter(std::vector<std::pair<const char*, std::int64_t>> items) {
    Value d = dict();
    // The flavour is what makes this dict a Counter. Items go in through the plain dict store, so
    // a count of zero remains as a real entry.
    dict_of(d).flavour = std::make_unique<DictFlavour>(DictFlavour{DictFlavourKind::Counter});
    for (auto& [k, v] : items)
      EXPECT_TRUE(dict_set_item(dict_of(d), Value::intern_string(interner.intern(k)), Value::integer(v), ctx).ok());
    return d;
  }
  // The values pass into the dict's ownership, so callers drop the dict and not its values.
  Value plain(std::vector<std::pair<const char*, Value>> items) {
    Value d = dict();
    for (auto& [k, v] : items)
      EXPECT_TRUE(dict_set_item(dict_of(d), Value::intern_string(interner.intern(k)), v, ctx).ok());
    return d;
  }
  Value view(HeapKind k, const Value& d) {
    // Cloning takes a reference on behalf of the view before the bare id is stored, so the dict
    // and its views are dropped independently.
    DictViewData v{heap.clone_value(d).heap_id()};
    if (k == HeapKind::DictKeys) return heap.allocate_value(make_heap_data<HeapKind::DictKeys>(v));
    if (k == HeapKind::DictItems) return heap.allocate_value(make_heap_data<HeapKind::DictItems>(v));
    return heap.allocate_value(make_heap_data<HeapKind::DictValues>(v));
  }
  Value setof(std::vector<Value> items) {
    Value s = set();
    for (const Value& v : items) EXPECT_TRUE(set_add(set_of(s), v, ctx).ok());
    return s;
  }
  Value range(std::int64_t a, std::int64_t b, std::int64_t c) {
    return heap.allocate_value(make_heap_data<HeapKind::Range>(RangeData{a, b, c}));
  }
  Value namedtuple(const char* name, std::vector<Value> items) {
    NamedTupleData t(NamedTupleShapeRef::make(NameText::text(name), {}), items.data(), items.size());
    return heap.allocate_value(make_heap_data<HeapKind::NamedTuple>(std::move(t)));
  }
  Value td(std::int64_t s, std::int64_t ns) {
    return heap.allocate_value(make_heap_data<HeapKind::TimeDelta>(make_timedelta(s, ns)));
  }
  static Value I(std::int64_t n) { return Value::integer(n); }
};

TEST_F(ContainerEq, CounterRuleAndPlainDicts) {
  // A missing key counts as zero between two Counters. c1 has an extra b with count 0 and still
  // equals c2, and c3 with one zero entry equals the empty c4.
  Value c1 = counter({{"a", 1}, {"b", 0}}), c2 = counter({{"a", 1}});
  Value c3 = counter({{"a", 0}}), c4 = counter({});
  Value p = plain({{"a", I(1)}});
  EXPECT_TRUE(eq(c1, c2));
  EXPECT_TRUE(eq(c2, c1));
  EXPECT_TRUE(eq(c3, c4));
  EXPECT_FALSE(eq(c1, p));  // plain rule: lengths differ
  Value d1 = plain({{"a", I(1)}, {"b", I(2)}}), d2 = plain({{"b", I(2)}, {"a", I(1)}});
  EXPECT_TRUE(eq(d1, d2));
  drop({c1, c2, c3, c4, p, d1, d2});
}

TEST_F(ContainerEq, DictViews) {
  Value d = plain({{"a", I(1)}, {"b", I(2)}});
  Value keys = view(HeapKind::DictKeys, d), items = view(HeapKind::DictItems, d);
  Value values = view(HeapKind::DictValues, d), values2 = view(HeapKind::DictValues, d);
  // One-character strings have their character code as intern id, so 97 and 98 match the keys a
  // and b that were interned by text.
  Value ks = setof({Value::intern_string(97), Value::intern_string(98)});
  Value is = setof({tuple({Value::intern_string(97), I(1)}), tuple({Value::intern_string(98), I(2)})});
  EXPECT_TRUE(eq(keys, ks));
  EXPECT_TRUE(eq(ks, keys));
  EXPECT_TRUE(eq(items, is));
  // Both views have two entries, but one yields strings and the other pairs, so equal sizes are
  // not enough.
  EXPECT_FALSE(eq(keys, items));
  // Values views compare by identity: two views of the same dict differ, while a view equals
  // itself.
  EXPECT_FALSE(eq(values, values2));
  EXPECT_TRUE(eq(values, values));
  // {'a': []}.items() == {1} raises the hashing TypeError; == {1, 2} is false (sizes).
  Value dl = plain({{"a", list({})}});
  Value il = view(HeapKind::DictItems, dl);
  Value one = setof({I(1)}), two = setof({I(1), I(2)});
  // Both sides have one element, so the pair ('a', []) must be looked up in the set, and hashing
  // it fails on the list. py_eq is called directly because eq would report that error as a test
  // failure.
  auto r = py_eq(il, one, ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type(), ExcType::TypeError);
  EXPECT_FALSE(eq(il, two));
  drop({keys, items, values, values2, ks, is, d, il, dl, one, two});
}

TEST_F(ContainerEq, SequencesAndSmallTypes) {
  Value p = namedtuple("P", {I(1), I(2)}), q = namedtuple("Q", {I(1), I(2)}), t = tuple({I(1), I(2)});
  EXPECT_TRUE(eq(p, t));
  EXPECT_TRUE(eq(t, p));
  EXPECT_TRUE(eq(p, q));
  // The type name plays no part in the hash, which must match the plain tuple's because the two
  // compare equal.
  auto hp = py_hash(p, ctx), ht = py_hash(t, ctx);
  ASSERT_TRUE(hp.ok() && ht.ok());
  EXPECT_EQ(hp.value(), ht.value());
  // Ranges are equal when they yield the same numbers: stops 3 and 4 with step 2 both give 0, 2,
  // and with a single element the step is ignored. For timedeltas, 86400000000000 ns is 86400 s,
  // and 999 ns is below one microsecond and becomes zero.
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {range(0, 0, 1), range(3, 3, 1), true}, {range(0, 3, 2), range(0, 4, 2), true},
      {range(0, 1, 2), range(0, 1, 7), true}, {range(0, 3, 1), range(0, 3, 2), false},
      {td(86400, 0), td(0, 86400000000000), true}, {td(0, 999), td(0, 0), true},
      {td(-1, 0), td(0, -1000000000), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eq(c.a, c.b), c.equal);
    // Hashes are compared for equal pairs alone, since unequal values are allowed to share a hash.
    if (c.equal) {
      auto ha = py_hash(c.a, ctx), hb = py_hash(c.b, ctx);
      ASSERT_TRUE(ha.ok() && hb.ok());
      EXPECT_EQ(ha.value(), hb.value());
    }
    drop({c.a, c.b});
  }
  Value r3 = range(0, 3, 1), l3 = list({I(0), I(1), I(2)});
  EXPECT_FALSE(eq(r3, l3));
  drop({p, q, t, r3, l3});
}

TEST_F(ContainerEq, TimedeltaIsNormalisedToWholeMicroseconds) {
  // Rounding goes down, not towards zero: -1 ns becomes -1 microsecond, stored as -1 s plus
  // 999999000 ns so that the nanosecond part is never negative.
  TimeDeltaData a = make_timedelta(0, -1);
  EXPECT_EQ(a.seconds, -1);
  EXPECT_EQ(a.nanos, 999999000);
  // 2500000999 ns carries 2 s into the seconds, giving 7, and the 999 ns left below a microsecond
  // are cut off.
  TimeDeltaData b = make_timedelta(5, 2500000999);
  EXPECT_EQ(b.seconds, 7);
  EXPECT_EQ(b.nanos, 500000000);
}

// A list whose element comparison (a user __eq__) empties the right list:
// the walk must not read past its end.
class ShrinkingUser : public UserCode {
 public:
  Heap* heap = nullptr;
  // A borrowed handle: the test that sets it keeps the reference and drops the list itself.
  Value victim;
  Result<std::optional<Value>, ExecError> call_instance_dunder(HeapId, std::string_view,
                                                               std::optional<Value> arg) override {
    // The hook receives its own reference to the right-hand element and has to give it back.
    if (arg) heap->drop_value(*arg);
    auto& items = heap_get<HeapKind::List>(heap->get(victim.heap_id())).items;
    std::vector<Value> old;
    // Swapping first leaves the list empty before its items are released, so it never holds ids of
    // released objects.
    old.swap(items);
    heap->drop_values(old);
    // Answering true makes the walk go on to the second pair, which no longer exists on the right.
    return std::optional<Value>(Value::boolean(true));
  }
  Result<std::optional<bool>, ExecError> dataclass_instance_eq(HeapId, const Value&) override {
    return std::optional<bool>();
  }
  Result<std::uint64_t, ExecError> hash_dataclass_value(HeapId) override { return std::uint64_t{0}; }
};

TEST_F(ContainerEq, ListShrunkByUserEqIsNotReadPastItsEnd) {
  Value cls = klass("E", {{"__eq__", Value::none()}});
  Value a = list({instance(cls), I(2)});
  Value b = list({I(1), I(2)});
  ShrinkingUser user;
  user.heap = &heap;
  user.victim = b;
  ctx.user = &user;
  // Both lists start with two items, so the length check passes. The first pair is equal by the
  // hook's answer, and the walk then finds the right side ended and reports inequality.
  EXPECT_FALSE(eq(a, b));
  EXPECT_TRUE(list_of(b).items.empty());
  auto c = py_cmp(a, b, ctx);  // ordering: the start lengths decide
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value(), CmpOutcome::Greater);
  // user is a local object while ctx belongs to the fixture, so the pointer is cleared before user
  // goes out of scope.
  ctx.user = nullptr;
  drop({a, b, cls});
}

class WalkLimits : public HeapTest {
 protected:
  WalkLimits() : HeapTest(limits()) {}
  // Static because it supplies the base constructor's argument, before any member of this object
  // exists.
  static HeapLimits limits() {
    HeapLimits l;
    l.memory_limit = 160;
    return l;
  }
};

TEST_F(WalkLimits, NamedTupleCopyPreCheck) {
  // 16 bytes per item against the limit: 10 items pass, 11 fail. (With the
  // running total a 160-byte heap cannot hold the namedtuple itself, so the
  // rule is checked on its own.)
  EXPECT_FALSE(heap.check_memory_estimate(10 * 16));
  // An estimate equal to the limit is accepted, so 160 passes and 176 is the first multiple of 16
  // to be refused.
  auto e = heap.check_memory_estimate(11 * 16);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(), "memory limit exceeded: 176 bytes > 160 bytes");
}

TEST_F(HeapTest, TimedTupleWalkHoldsItsItem) {
  Value s = str("item");
  Value t = tuple({heap.clone_value(s), Value::integer(2)});
  TimedTupleIter it(t.heap_id());
  auto first = it.next(ctx);
  ASSERT_TRUE(first.ok() && first.value());
  // The three references are the test's own, the tuple's and the one the walk holds on its current
  // item. The next step releases the last of these, which brings the count to 2.
  EXPECT_EQ(heap.refcount(s.heap_id()), 3u);
  auto second = it.next(ctx);
  ASSERT_TRUE(second.ok() && second.value());
  EXPECT_EQ(heap.refcount(s.heap_id()), 2u);
  auto end = it.next(ctx);
  ASSERT_TRUE(end.ok());
  // A finished walk is a successful result holding a null pointer, so callers must test both the
  // result and the pointer.
  EXPECT_EQ(end.value(), nullptr);
  it.finish(heap);
  auto copy = clone_tuple_items(t.heap_id(), ctx);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy.value().size(), 2u);
  // The copied items carry their own references and are released apart from the tuple.
  heap.drop_values(copy.value());
  drop({s, t});
}

}  // namespace
}  // namespace obrix::testing

namespace obrix::testing {
namespace {

TEST(Calendar, PackedDaysAndEpochMicros) {
  // The year sits from bit 13 upwards and the day of the year from bit 4. The low four bits stay
  // zero here. Day 0 is 1 January of year 1.
  auto packed = [](int year, int ordinal) { return (year << 13) | (ordinal << 4); };
  EXPECT_EQ(packed_day_to_days(packed(1, 1)), 0);
  EXPECT_EQ(packed_day_to_days(packed(2000, 1)), 730119);
  EXPECT_EQ(packed_day_to_days(packed(1970, 1)), 719162);
  // The second day of 1970 adds 86400 s to the 3600 s of the time, and 1500 ns is cut to 1
  // microsecond.
  DateTimeData naive{false, 0, packed(1970, 2), 3600, 1500, {}};
  std::int64_t m = 0;
  ASSERT_TRUE(datetime_epoch_micros(naive, m));
  EXPECT_EQ(m, (86400LL + 3600) * 1000000 + 1);
  // 12:00+01:00 and 11:00+00:00 are the same instant.
  DateTimeData a{true, 3600, packed(2020, 100), 12 * 3600, 0, {}};
  DateTimeData b{true, 0, packed(2020, 100), 11 * 3600, 0, {}};
  std::int64_t ma = 0, mb = 0;
  ASSERT_TRUE(datetime_epoch_micros(a, ma));
  ASSERT_TRUE(datetime_epoch_micros(b, mb));
  EXPECT_EQ(ma, mb);
  // Year 10000 is refused through the return value, so the output argument may be used only after
  // a true result.
  DateTimeData out_of_range{false, 0, packed(10000, 1), 0, 0, {}};
  EXPECT_FALSE(datetime_epoch_micros(out_of_range, m));
}

TEST_F(ContainerEq, DequesAndDatetimes) {
  // Lays the items out in a ring with two spare slots, starting at head. Three items from head 3
  // in five slots land in 3, 4 and 0, so q1 wraps round while q2 does not, and the two must still
  // be equal.
  auto deque = [&](std::vector<Value> items, std::size_t head) {
    DequeData q;
    q.buf.assign(items.size() + 2, Value::undefined());
    for (std::size_t i = 0; i < items.size(); ++i) q.buf[(head + i) % q.buf.size()] = items[i];
    q.head = head;
    q.len = items.size();
    return heap.allocate_value(make_heap_data<HeapKind::Deque>(std::move(q)));
  };
  Value q1 = deque({I(1), I(2), I(3)}, 3), q2 = deque({I(1), I(2), I(3)}, 0), q3 = deque({I(1), I(2)}, 1);
  EXPECT_TRUE(eq(q1, q2));
  EXPECT_FALSE(eq(q1, q3));
  auto c = py_cmp(q3, q1, ctx);
  ASSERT_TRUE(c.ok());
  // q3 is a prefix of q1, so the shorter deque orders first.
  EXPECT_EQ(c.value(), CmpOutcome::Less);
  auto dt = [&](bool aware, std::int32_t off, int hour) {
    return heap.allocate_value(make_heap_data<HeapKind::DateTime>(
        DateTimeData{aware, off, (2020 << 13) | (100 << 4), static_cast<std::uint32_t>(hour * 3600), 0, {}}));
  };
  Value a = dt(true, 3600, 12), b = dt(true, 0, 11), n = dt(false, 0, 12);
  EXPECT_TRUE(eq(a, b));
  // An aware and a naive datetime are simply unequal, but they have no order, which py_cmp reports
  // as NotComparable and not as an error.
  EXPECT_FALSE(eq(a, n));
  auto ha = py_hash(a, ctx), hb = py_hash(b, ctx);
  ASSERT_TRUE(ha.ok() && hb.ok());
  // Equal instants need equal hashes although hour and offset differ, so the hash cannot come from
  // the raw fields.
  EXPECT_EQ(ha.value(), hb.value());
  auto cn = py_cmp(a, n, ctx);
  ASSERT_TRUE(cn.ok());
  EXPECT_EQ(cn.value(), CmpOutcome::NotComparable);
  drop({q1, q2, q3, a, b, n});
}

TEST_F(ContainerEq, SetWalkDetectsSizeChange) {
  Value s = setof({I(1), I(2)});
  TimedSetIter it(set_of(s));
  // The set is passed again at each step, which lets the walk compare its present size with the
  // one it started from.
  auto first = it.next(set_of(s), ctx);
  ASSERT_TRUE(first.ok() && first.value());
  ASSERT_TRUE(set_add(set_of(s), I(3), ctx).ok());
  auto next = it.next(set_of(s), ctx);
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(*next.error().raise().exc.arg, "Set changed size during iteration");
  // A walk that ended in an error is closed too, as it may still hold the item from its last good
  // step.
  it.finish(heap);
  heap.drop_value(s);
}

}  // namespace
}  // namespace obrix::testing
