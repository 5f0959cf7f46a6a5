/*
 * Drives dict, set and instance attribute storage straight through their C++ functions, with no
 * program run. The fixture's ctx goes into each call that may hash or compare keys; for instances
 * with their own __eq__ and __hash__, a test puts a scripted runner in ctx.user and takes it out
 * again at the end. Inserting hands the key and value over to the container, even when it fails,
 * so the tests clone what they want to keep and drop their own references last. Lookups only
 * borrow. The attribute tests grow a tree of layouts from one root reference and check when
 * storage falls back to a dict.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/instance_attrs.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix::testing {
namespace {

// A user-code runner whose __eq__ / __hash__ behaviour the test scripts.
class ScriptedUserCode : public UserCode {
 public:
  // Set by the test before an instance is hashed or compared, since calling an empty std::function
  // throws. The argument arrives owned, so a script that receives one must drop it.
  std::function<Result<std::optional<Value>, ExecError>(HeapId, std::string_view, std::optional<Value>)> dunder;
  Result<std::optional<Value>, ExecError> call_instance_dunder(HeapId instance, std::string_view name,
                                                               std::optional<Value> arg) override {
    return dunder(instance, name, arg);
  }
  // The two dataclass hooks give fixed answers; the scripted tests act through
  // call_instance_dunder.
  Result<std::optional<bool>, ExecError> dataclass_instance_eq(HeapId, const Value&) override {
    return std::optional<bool>();
  }
  Result<std::uint64_t, ExecError> hash_dataclass_value(HeapId) override { return std::uint64_t{0}; }
};

class DictSet : public HeapTest {
 protected:
  // The live keys in insertion order. Copying a Value takes no reference, so the result is
  // borrowed: don't drop its items or use heap keys from it after the dict has changed.
  std::vector<Value> keys(const Value& d) {
    std::vector<Value> out;
    for (const DictEntry& e : dict_of(d).live()) out.push_back(e.key);
    return out;
  }
};

// 1 and 1.0 are equal and hash alike, so the second insertion hits the first entry: the int key
// stays and the value goes from "a" to "b".
TEST_F(DictSet, EqualKeyKeepsFirstKeyAndReplacesValue) {
  Value d = dict();
  Value a = str("a"), b = str("b");
  auto r1 = dict_set_item(dict_of(d), Value::integer(1), a, ctx);
  ASSERT_TRUE(r1.ok());
  // An empty optional means that the key was new.
  EXPECT_FALSE(r1.value());
  auto r2 = dict_set_item(dict_of(d), Value::floating(1.0), b, ctx);
  ASSERT_TRUE(r2.ok());
  ASSERT_TRUE(r2.value());
  EXPECT_TRUE(r2.value()->eq_immediate(a));  // the old value comes back
  // The dict gave up its reference to the old value when it handed it back, so the caller must
  // release it.
  heap.drop_value(*r2.value());
  ASSERT_EQ(dict_of(d).len(), 1u);
  EXPECT_TRUE(dict_of(d).at(0).key.eq_immediate(Value::integer(1)));
  EXPECT_TRUE(dict_of(d).at(0).value.eq_immediate(b));
  ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(2), Value::none(), ctx).ok());
  EXPECT_TRUE(keys(d)[1].eq_immediate(Value::integer(2)));
  heap.drop_value(d);
}

// A dict filled one entry at a time takes no more room than its entries
// need in the sizes most dicts have (five or six entries fit a block of six,
// which stays in the small-block pool), and every entry stays reachable as
// the storage steps up, past the size where the dict gains an index.
TEST_F(DictSet, SmallDictsGrowInSmallSteps) {
  Value d = dict();
  for (int i = 0; i < 40; ++i) {
    // The value is the negated key, so a lookup that lands on the wrong entry shows in the value
    // it returns.
    ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(i), Value::integer(-i), ctx).ok());
    const std::size_t n = static_cast<std::size_t>(i) + 1;
    if (n == 5 || n == 6) {
      EXPECT_EQ(dict_of(d).capacity(), 6u) << n;
      // The bytes are those of the entry block alone, so at five and six entries the dict keeps no
      // index beside it.
      EXPECT_EQ(dict_of(d).storage_bytes(), block_footprint(6 * sizeof(DictEntry))) << n;
    }
    EXPECT_GE(dict_of(d).capacity(), n);
    // Looks up each earlier key after each insertion, so an entry lost when the storage moves
    // shows at the very size where it happened.
    for (int k = 0; k <= i; ++k) {
      auto f = dict_get(dict_of(d), Value::integer(k), ctx);
      ASSERT_TRUE(f.ok() && f.value()) << n << " " << k;
      EXPECT_TRUE(f.value()->eq_immediate(Value::integer(-k)));
    }
  }
  heap.drop_value(d);
}

TEST_F(DictSet, LookupRemoveAndOrder) {
  Value d = dict();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(i), Value::integer(i * i), ctx).ok());
  // The float 7.0 must find the int key 7, whose value is 7 * 7 = 49.
  auto g = dict_get(dict_of(d), Value::floating(7.0), ctx);
  ASSERT_TRUE(g.ok() && g.value());
  EXPECT_EQ(g.value()->i, 49);
  auto rm = dict_remove(dict_of(d), Value::integer(0), ctx);
  ASSERT_TRUE(rm.ok() && rm.value());
  EXPECT_EQ(dict_of(d).len(), 99u);
  EXPECT_EQ(keys(d)[0].i, 1);
  ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(0), Value::none(), ctx).ok());
  // A key that was removed and put back goes to the end; it doesn't regain its old place at the
  // front.
  EXPECT_EQ(keys(d).back().i, 0);
  for (int i = 0; i < 100; ++i) {
    auto f = dict_find_key(dict_of(d), Value::integer(i), ctx);
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(f.value().found) << i;
  }
  // Clearing gives the storage back; the dict fills again.
  dict_clear(dict_of(d), heap);
  EXPECT_EQ(dict_of(d).capacity(), 0u);
  EXPECT_EQ(dict_of(d).storage_bytes(), 0u);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(i), Value::none(), ctx).ok());
  EXPECT_EQ(dict_of(d).len(), 100u);
  // A NaN key is found again through identity.
  ASSERT_TRUE(dict_set_item(dict_of(d), Value::floating(NAN), Value::integer(5), ctx).ok());
  // NaN is not equal to itself, so a lookup by == alone would miss this key and each insertion
  // would add another entry.
  auto n = dict_get(dict_of(d), Value::floating(NAN), ctx);
  ASSERT_TRUE(n.ok() && n.value());
  heap.drop_value(d);
}

// Removal orders that leave holes, squeeze them out and shrink the storage,
// for sizes on both sides of the small (unindexed) dict's limit: every key
// left is found, every key removed is not, order holds, and an emptied dict
// keeps little storage.
TEST_F(DictSet, RemovalsShrinkAndKeepLookupsRight) {
  struct Case {
    int n;
    int order;  // 0 front first, 1 back first, 2 every other then the rest, 3 from the middle out
  };
  for (Case c : {Case{5, 0}, Case{9, 2}, Case{40, 0}, Case{40, 1}, Case{300, 2}, Case{300, 3}, Case{1000, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.n << " order " << c.order);
    Value d = dict();
    for (int i = 0; i < c.n; ++i)
      ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(i), Value::integer(-i), ctx).ok());
    // Taken while the dict is full, as the measure for the shrinking check below.
    const std::size_t full_bytes = dict_of(d).storage_bytes();
    std::vector<int> order;
    if (c.order == 0 || c.order == 1) {
      for (int i = 0; i < c.n; ++i) order.push_back(c.order == 0 ? i : c.n - 1 - i);
    } else if (c.order == 2) {
      // Removing the even keys first leaves a hole beside each key that stays, which forces
      // lookups and walks to pass over many holes.
      for (int i = 0; i < c.n; i += 2) order.push_back(i);
      for (int i = 1; i < c.n; i += 2) order.push_back(i);
    } else {
      // Alternates outward from the middle: for n = 300 the order is 150, 149, 151, 148 and so on,
      // ending with 299 and 0, so each key comes up once.
      for (int k = 0; k < c.n; ++k) order.push_back(k % 2 == 0 ? c.n / 2 + k / 2 : c.n / 2 - 1 - k / 2);
    }
    std::vector<bool> gone(c.n, false);
    for (std::size_t step = 0; step < order.size(); ++step) {
      // Removal hands back the key and value pair; both are plain integers here, so there is
      // nothing to release.
      auto rm = dict_remove(dict_of(d), Value::integer(order[step]), ctx);
      ASSERT_TRUE(rm.ok() && rm.value());
      EXPECT_EQ(rm.value()->second.i, -order[step]);
      gone[order[step]] = true;
      // The full scan runs on every seventh step and on the last two. For n = 5 that is steps 0, 3
      // and 4, so the nearly empty and the empty dict are both looked at.
      if (step % 7 == 0 || step + 3 > order.size()) {
        for (int i = 0; i < c.n; ++i) {
          auto f = dict_find_key(dict_of(d), Value::integer(i), ctx);
          ASSERT_TRUE(f.ok());
          ASSERT_EQ(f.value().found, !gone[i]) << i;
        }
        std::vector<Value> ks = keys(d);
        // The keys went in ascending, so whatever is left must still ascend strictly; a squeeze
        // that reordered or doubled an entry would break this.
        for (std::size_t k = 1; k < ks.size(); ++k) ASSERT_LT(ks[k - 1].i, ks[k].i);
        ASSERT_EQ(ks.size(), dict_of(d).len());
      }
    }
    EXPECT_EQ(dict_of(d).len(), 0u);
    // Once emptied, a large dict must hold less than an eighth of its full storage. The sizes up
    // to 40 are not held to this.
    if (c.n > 40) {
      EXPECT_LT(dict_of(d).storage_bytes() * 8, full_bytes);
    }
    // It grows again from there.
    for (int i = 0; i < c.n; ++i)
      ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(i), Value::none(), ctx).ok());
    auto f = dict_find_key(dict_of(d), Value::integer(c.n - 1), ctx);
    ASSERT_TRUE(f.ok() && f.value().found);
    heap.drop_value(d);
  }
}

TEST_F(DictSet, StrKeysByTextAndUnhashableKey) {
  Value d = dict();
  ASSERT_TRUE(dict_set_item(dict_of(d), str("name"), Value::integer(1), ctx).ok());
  // Finds the key by its text alone, with no string Value built for the lookup.
  auto v = dict_get_str(dict_of(d), "name", heap, interner);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->i, 1);
  // The stored key is a heap string and this one is interned; both forms of one text must hash
  // alike and compare equal.
  auto g = dict_get(dict_of(d), Value::intern_string(1145), ctx);  // "name" is built-in
  ASSERT_TRUE(g.ok() && g.value());
  Value l = list({});
  auto bad = dict_set_item(dict_of(d), l, Value::none(), ctx);  // key released on failure
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().exc_type(), ExcType::TypeError);
  EXPECT_EQ(*bad.error().raise().exc.arg, "cannot use 'list' as a dict key (unhashable type: 'list')");
  EXPECT_EQ(dict_of(d).len(), 1u);
  heap.drop_value(d);
}

TEST_F(DictSet, InstancesHashByIdentityOrAreUnhashable) {
  // With __eq__ and no __hash__, instances are unhashable.
  Value with_eq = klass("K", {{"__eq__", Value::none()}});
  Value inst = instance(with_eq);
  auto r = py_hash(inst, ctx);
  ASSERT_TRUE(r.ok());
  // Zero is how py_hash says "unhashable". The call itself succeeds, and the code that needed the
  // hash raises the error, so a caller must test for zero.
  EXPECT_EQ(r.value(), 0u);
  drop({inst, with_eq});

  // With neither, they hash by identity: only the same object is found.
  Value plain = klass("P");
  Value d = dict();
  Value i1 = instance(plain), i2 = instance(plain);
  // The dict takes over one reference, and the clone leaves the test its own for the lookups and
  // the final drop.
  ASSERT_TRUE(dict_set_item(dict_of(d), heap.clone_value(i1), Value::integer(1), ctx).ok());
  auto f = dict_find_key(dict_of(d), i2, ctx);
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f.value().found);
  auto f1 = dict_find_key(dict_of(d), i1, ctx);
  ASSERT_TRUE(f1.ok());
  EXPECT_TRUE(f1.value().found);
  drop({i1, i2, plain, d});
}

TEST_F(DictSet, UserEqThatMutatesTheDictNeverReadsStalePositions) {
  // Two instances of a class with __eq__ and __hash__: both hash to 7; the
  // scripted __eq__ empties the dict the first time it runs.
  Value cls = klass("H", {{"__eq__", Value::none()}, {"__hash__", Value::none()}});
  // Replace the namespace's __hash__ None by a non-None marker (any value).
  Dict& ns = heap_get<HeapKind::Class>(heap.get(cls.heap_id()))->namespace_;
  // Entry 1 is __hash__, by insertion order. A None there would make the instances unhashable, and
  // the scripted runner would not be asked for a hash.
  ns.at(1).value = Value::integer(0);
  ScriptedUserCode user;
  ctx.user = &user;
  Value d = dict();
  int eq_calls = 0;
  Value a = instance(cls), b = instance(cls);
  user.dunder = [&](HeapId, std::string_view name, std::optional<Value> arg) -> Result<std::optional<Value>, ExecError> {
    // Equal hashes make b collide with a, so the lookup has to call __eq__ to tell them apart.
    if (name == "__hash__") return std::optional<Value>(Value::integer(7));
    if (arg) heap.drop_value(*arg);
    ++eq_calls;
    // The dict is cleared in the middle of the lookup's own comparison, so the entry being
    // compared is gone when the script returns. The test still owns a, so the instance itself
    // lives on.
    if (eq_calls == 1) dict_clear(dict_of(d), heap);
    // The answer is true on purpose: a lookup that trusted it would report a position that no
    // longer exists.
    return std::optional<Value>(Value::boolean(true));
  };
  ASSERT_TRUE(dict_set_item(dict_of(d), heap.clone_value(a), Value::integer(1), ctx).ok());
  auto f = dict_find_key(dict_of(d), b, ctx);
  ASSERT_TRUE(f.ok());
  // The dict changed under the comparison: the lookup re-probed the empty dict.
  EXPECT_FALSE(f.value().found);
  // The second probe meets an empty dict, so there is nothing left to compare.
  EXPECT_EQ(eq_calls, 1);
  drop({a, b, d, cls});
  // The runner is a local, and ctx must not keep pointing at it once the test returns.
  ctx.user = nullptr;
}

TEST_F(DictSet, SetErrorsPropagateFromInsertion) {
  Value cls = klass("E", {{"__eq__", Value::none()}, {"__hash__", Value::integer(0)}});
  ScriptedUserCode user;
  ctx.user = &user;
  user.dunder = [&](HeapId, std::string_view name, std::optional<Value> arg) -> Result<std::optional<Value>, ExecError> {
    // With one hash for both, adding b must compare it with a, and that comparison raises.
    if (name == "__hash__") return std::optional<Value>(Value::integer(3));
    if (arg) heap.drop_value(*arg);
    return unexpected(exc_error(ExcType::ValueError, "boom"));
  };
  Value s = set();
  Value a = instance(cls), b = instance(cls);
  ASSERT_TRUE(set_add(set_of(s), heap.clone_value(a), ctx).ok());
  auto r = set_add(set_of(s), heap.clone_value(b), ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type(), ExcType::ValueError);
  // The failed insertion leaves the set as it was, with a alone in it, and the ValueError comes
  // through unchanged.
  EXPECT_EQ(set_of(s).len(), 1u);
  drop({a, b, s, cls});
  ctx.user = nullptr;
}

TEST_F(DictSet, SetAlgebraOrderAndKeptObjects) {
  auto make = [&](std::vector<Value> items) {
    Value s = set();
    // An EXPECT, since an ASSERT returns nothing and can't be used in a lambda that returns a
    // Value.
    for (const Value& v : items) EXPECT_TRUE(set_add(set_of(s), v, ctx).ok());
    return s;
  };
  // Reads the elements in stored order as doubles, so that ints and floats fit one expected list.
  auto ints = [&](const SetStorage& s) {
    std::vector<double> out;
    for (const SetEntry& e : s.entries) out.push_back(e.value.tag == ValueTag::Float ? e.value.f : e.value.i);
    return out;
  };
  // The three items are equal, so the first one, the int, is kept and the others are released.
  Value one = make({Value::integer(1), Value::floating(1.0), Value::boolean(true)});
  EXPECT_EQ(set_of(one).len(), 1u);
  EXPECT_EQ(set_of(one).entries[0].value.tag, ValueTag::Int);
  Value a = make({Value::integer(3), Value::integer(1), Value::integer(2)});
  Value b = make({Value::integer(5), Value::integer(4), Value::integer(1)});
  Value c = make({Value::integer(2), Value::integer(4)});
  Value f1 = make({Value::floating(1.0)});
  // The left set's order comes first, then what the right one adds: 3, 1, 2 followed by 5 and 4,
  // as 1 is already there.
  auto u = set_union(set_of(a), set_of(b), ctx);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(ints(u.value()), (std::vector<double>{3, 1, 2, 5, 4}));
  // First the elements of a that c lacks, 3 and 1, then the one of c that a lacks, 4.
  auto x = set_symmetric_difference(set_of(a), set_of(c), ctx);
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(ints(x.value()), (std::vector<double>{3, 1, 4}));
  // Either way round, the kept object is the float from the one-element set f1, not the int 1 from
  // the larger a.
  auto i1 = set_intersection(set_of(f1), set_of(a), ctx);
  auto i2 = set_intersection(set_of(a), set_of(f1), ctx);
  ASSERT_TRUE(i1.ok() && i2.ok());
  EXPECT_EQ(i1.value().entries[0].value.tag, ValueTag::Float);
  EXPECT_EQ(i2.value().entries[0].value.tag, ValueTag::Float);
  auto df = set_difference(set_of(a), set_of(c), ctx);
  ASSERT_TRUE(df.ok());
  EXPECT_EQ(ints(df.value()), (std::vector<double>{3, 1}));
  auto rm = set_remove(set_of(a), Value::integer(1), ctx);
  ASSERT_TRUE(rm.ok() && rm.value());
  EXPECT_EQ(ints(set_of(a)), (std::vector<double>{3, 2}));
  // The results are bare storages and not heap values, so drop can't take them; set_release gives
  // back their elements.
  for (auto* r : {&u.value(), &x.value(), &i1.value(), &i2.value(), &df.value()}) set_release(*r, heap);
  drop({one, a, b, c, f1});
}

TEST_F(DictSet, UnhashableSetElementNamesTheInnermostPart) {
  Value s = set();
  Value t = tuple({Value::integer(1), tuple({Value::integer(2), list({})})});
  auto r = set_add(set_of(s), t, ctx);  // the tuple is released on failure
  ASSERT_FALSE(r.ok());
  // The message names the element as given, the outer tuple, and then the part that could not be
  // hashed, the list two levels down.
  EXPECT_EQ(*r.error().raise().exc.arg, "cannot use 'tuple' as a set element (unhashable type: 'list')");
  heap.drop_value(s);
}

TEST_F(DictSet, FromPairsReleasesEverythingOnError) {
  // The keys 1 and 1.0 collapse into one entry, so the value "a" is displaced while the dict is
  // being built and has to be released there.
  std::vector<std::pair<Value, Value>> ok_pairs{{Value::integer(1), str("a")}, {Value::floating(1.0), str("b")}};
  auto d = dict_from_pairs(std::move(ok_pairs), ctx);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value().len(), 1u);
  dict_release(d.value(), heap);
  // The middle pair fails when "k" is already stored and "x" has not been reached. The test drops
  // nothing afterwards, so the function must release the pairs on both sides as well.
  std::vector<std::pair<Value, Value>> bad{{str("k"), str("v")}, {list({}), str("w")}, {str("x"), str("y")}};
  auto e = dict_from_pairs(std::move(bad), ctx);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().exc_type(), ExcType::TypeError);
}

TEST_F(DictSet, CopiesShareNothingButReferences) {
  Value s = set();
  Value item = str("x");
  ASSERT_TRUE(set_add(set_of(s), heap.clone_value(item), ctx).ok());
  SetStorage copy = set_copy(set_of(s), heap);
  // One reference is the test's own, one is held by s and one by the copy.
  EXPECT_EQ(heap.refcount(item.heap_id()), 3u);
  auto found = set_find(copy, item, ctx);
  ASSERT_TRUE(found.ok() && found.value());
  // Built from the bare entries, so finding the item shows that lookups work without the first
  // set's storage.
  SetStorage rebuilt = set_from_entries(clone_set_entries(copy, heap));
  auto again = set_find(rebuilt, item, ctx);
  ASSERT_TRUE(again.ok() && again.value());
  set_release(copy, heap);
  set_release(rebuilt, heap);
  drop({s, item});
}

TEST_F(DictSet, TimedDictWalkDetectsSizeChange) {
  Value d = dict();
  ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(1), Value::integer(1), ctx).ok());
  TimedDictIter it(dict_of(d));
  auto p = it.next(dict_of(d), ctx);
  ASSERT_TRUE(p.ok() && p.value());
  ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(2), Value::integer(2), ctx).ok());
  // The dict grew from one entry to two between the steps, so the walk must fail and not hand out
  // the new entry.
  auto q = it.next(dict_of(d), ctx);
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(*q.error().raise().exc.arg, "dictionary changed size during iteration");
  it.finish(heap);
  heap.drop_value(d);
}

// Instance attribute storage: instances built alike share one layout and
// hold only their values; a layout's most names, a class's most layouts
// and a move to the dict form keep every value in order.
class InstanceAttrsTest : public HeapTest {
 protected:
  StringId name(const std::string& n) { return interner.intern(n); }
  void add(InstanceAttrs& a, const std::string& n, std::int64_t v) {
    // The 2 is the room for values made at the first append; the root is passed by address so that
    // the first append can fill it in.
    a.append(name(n), Value::integer(v), &root, 2, interner);
  }
  // Gives -1 for a missing name, so these tests store no negative values.
  std::int64_t get(const InstanceAttrs& a, const std::string& n) {
    auto v = a.get_text(n, heap, interner);
    return v ? v->i : -1;
  }
  // Plays the part of a class's own layout reference: shared by the instances of one test and
  // empty until something is appended.
  AttrLayoutRef root;
};

TEST_F(InstanceAttrsTest, InstancesBuiltAlikeShareOneLayoutAndHoldOnlyValues) {
  InstanceAttrs a, b, c;
  for (InstanceAttrs* x : {&a, &b}) {
    add(*x, "x", 1);
    add(*x, "y", 2);
    add(*x, "z", 3);
  }
  add(c, "y", 2);
  add(c, "x", 1);
  // Layouts depend on the order of names: a and b both took x, y, z, while c began with y and so
  // went down another branch.
  EXPECT_EQ(a.layout(), b.layout());
  EXPECT_NE(a.layout(), c.layout());
  EXPECT_FALSE(a.is_dict());
  EXPECT_EQ(a.storage_bytes(), block_footprint(4 * sizeof(Value)));  // 2, then doubled
  EXPECT_EQ(a.layout()->key(2), name("z"));
  EXPECT_EQ(get(c, "x"), 1);
  EXPECT_EQ(get(c, "z"), -1);
  // A slot the layout already has a child for is taken without a new layout.
  InstanceAttrs d;
  // append_in_room doesn't grow the storage, so the room must be there first.
  d.reserve(3);
  add(d, "x", 5);
  Value* slot = d.append_in_room(name("y"), root.get());
  ASSERT_NE(slot, nullptr);
  *slot = Value::integer(6);
  // From x, y the tree has a child for z but none for w. The null tells the caller to take the
  // slower append, which can make a layout.
  EXPECT_EQ(d.append_in_room(name("w"), root.get()), nullptr);  // no such layout yet
  EXPECT_EQ(get(d, "y"), 6);
  EXPECT_EQ(d.hinted(name("y"), 1), slot);
  // The hint is checked and not searched from: x sits at 0, so asking for it at 1 gives null.
  EXPECT_EQ(d.hinted(name("x"), 1), nullptr);
}

TEST_F(InstanceAttrsTest, PastALayoutsMostNamesTheValuesMoveToADictInOrder) {
  InstanceAttrs a;
  const std::size_t n = AttrLayout::kMaxNames + 5;
  for (std::size_t i = 0; i < n; ++i) add(a, "n" + std::to_string(i), static_cast<std::int64_t>(i));
  ASSERT_TRUE(a.is_dict());
  EXPECT_EQ(a.len(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const DictEntry& e = a.dict().at(i);
    EXPECT_EQ(e.key.string_id(), name("n" + std::to_string(i)));
    EXPECT_EQ(e.value.i, static_cast<std::int64_t>(i));
    // The hash moves along with each name; a dict entry with a different hash would be missed by
    // later lookups.
    EXPECT_EQ(e.hash, interner.str_hash(e.key.string_id()));
  }
  EXPECT_EQ(get(a, "n7"), 7);
}

TEST_F(InstanceAttrsTest, AClassPastItsMostLayoutsGivesNewOrdersDicts) {
  std::vector<InstanceAttrs> xs(AttrLayout::kMaxLayouts + 10);
  // Each instance starts with a name of its own, so each asks the root for a new child layout.
  for (std::size_t i = 0; i < xs.size(); ++i) add(xs[i], "k" + std::to_string(i), static_cast<std::int64_t>(i));
  std::size_t dicts = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    dicts += xs[i].is_dict() ? 1 : 0;
    EXPECT_EQ(get(xs[i], "k" + std::to_string(i)), static_cast<std::int64_t>(i));
  }
  // The root uses up one of the allowed layouts, so kMaxLayouts - 1 instances get one and the
  // other 11 become dicts.
  EXPECT_EQ(dicts, xs.size() - (AttrLayout::kMaxLayouts - 1));  // the root is one
}

TEST_F(InstanceAttrsTest, ALayoutOutlivesItsClassWhileAnInstanceUsesIt) {
  InstanceAttrs kept;
  {
    // This reference dies with the block, so the instance must hold its layout by itself or the
    // reads below would use freed names.
    AttrLayoutRef cls;
    kept.append(name("k0"), Value::integer(4), &cls, 1, interner);
    kept.append(name("k1"), Value::integer(5), &cls, 1, interner);
  }
  EXPECT_EQ(get(kept, "k1"), 5);
  EXPECT_EQ(kept.layout()->key(0), name("k0"));
  InstanceAttrs moved = std::move(kept);
  // A moved-from storage must be empty, or both objects would claim the same values.
  EXPECT_EQ(kept.len(), 0u);
  EXPECT_EQ(get(moved, "k0"), 4);
}

}  // namespace
}  // namespace obrix::testing
