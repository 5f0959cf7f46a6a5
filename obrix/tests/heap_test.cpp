#include <gtest/gtest.h>

#include <cstring>

#include "obrix/src/exception_private.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix::testing {
namespace {

using HeapBasics = HeapTest;

TEST(ValueLayout, IsTwoWordsAndIdentityIsBitwise) {
  EXPECT_EQ(sizeof(Value), 16u);
  EXPECT_TRUE(Value::floating(std::nan("")).eq_immediate(Value::floating(std::nan(""))));
  EXPECT_FALSE(Value::floating(0.0).eq_immediate(Value::floating(-0.0)));
  EXPECT_FALSE(Value::integer(1).eq_immediate(Value::boolean(true)));
  EXPECT_TRUE(Value::instance_type(300).eq_immediate(Value::of_type(Type::instance(300))));
  EXPECT_FALSE(Value::instance_type(300).eq_immediate(Value::instance_type(301)));
}

TEST(ValueLayout, BuiltinIdentityKeys) {
  auto key = [](const Value& v) {
    IdentityKey k = builtin_identity_key(v);
    return std::vector<int>(k.bytes, k.bytes + k.len);
  };
  EXPECT_EQ(key(Value::builtin_function(7)), (std::vector<int>{0, 7}));
  EXPECT_EQ(key(Value::exc_type(static_cast<ExcType>(35))), (std::vector<int>{1, 35}));
  EXPECT_EQ(key(Value::of_type(TypeKind::List)), (std::vector<int>{2, 15}));
  EXPECT_EQ(key(Value::instance_type(300)), (std::vector<int>{2, 27, 172, 2}));
  EXPECT_EQ(key(Value::exception_type(ExcType::ValueError)), (std::vector<int>{2, 28, 17}));
}

TEST(ValueLayout, DebugForms) {
  EXPECT_EQ(value_debug(Value::none()), "None");
  EXPECT_EQ(value_debug(Value::boolean(true)), "Bool(true)");
  EXPECT_EQ(value_debug(Value::integer(42)), "Int(42)");
  EXPECT_EQ(value_debug(Value::floating(1.5)), "Float(1.5)");
  EXPECT_EQ(value_debug(Value::intern_string(10003)), "InternString(StringId(10003))");
  EXPECT_EQ(value_debug(Value::of_type(TypeKind::List)), "Builtin(Type(List))");
  EXPECT_EQ(value_debug(Value::ref(17)), "Ref(HeapId(17))");
  EXPECT_EQ(value_debug(Value::module_function(3, 3)), "ModuleFunction(Math(Sqrt))");
  EXPECT_EQ(value_debug(Value::marker(1084)), "Marker(Marker(Stdout))");
  EXPECT_EQ(value_debug(Value::ref(17), true), "Ref(\n    HeapId(17),\n)");
}

TEST_F(HeapBasics, EmptyTupleIsSharedAtIdZero) {
  Value t = heap.alloc_tuple(std::vector<Value>{});
  EXPECT_EQ(t.heap_id(), kEmptyTupleId);
  EXPECT_EQ(heap.refcount(0), 2u);
  EXPECT_EQ(heap.allocations_since_gc(), 0u);
  heap.drop_value(t);
  EXPECT_EQ(heap.refcount(0), 1u);
}

TEST_F(HeapBasics, CloneAndReleaseCountOnlyRefs) {
  Value s = str("hello");
  for (Value v : {Value::none(), Value::integer(3), Value::intern_string(97), Value::builtin_function(1)}) {
    Value c = heap.clone_value(v);
    EXPECT_TRUE(c.eq_immediate(v));
  }
  EXPECT_EQ(heap.refcount(s.heap_id()), 1u);
  Value c = heap.clone_value(s);
  EXPECT_EQ(heap.refcount(s.heap_id()), 2u);
  std::vector<Value> both{c, heap.clone_value(s)};
  heap.drop_values(both);
  EXPECT_EQ(heap.refcount(s.heap_id()), 1u);
  heap.drop_value(s);
}

TEST_F(HeapBasics, FreeingCascadesAndReusesLastFreedIdFirst) {
  Value inner = list({Value::integer(1)});
  Value outer = list({inner});
  HeapId outer_id = outer.heap_id(), inner_id = inner.heap_id();
  heap.drop_value(outer);
  EXPECT_FALSE(heap.is_live(outer_id));
  EXPECT_FALSE(heap.is_live(inner_id));
  // The inner list goes first, released in place while the outer one's
  // items are walked; the outer one is freed last.
  EXPECT_EQ(heap.entries().next_free(), outer_id);
  Value a = str("a"), b = str("b");
  EXPECT_EQ(a.heap_id(), outer_id);
  EXPECT_EQ(b.heap_id(), inner_id);
  drop({a, b});
}

TEST_F(HeapBasics, PurpleMarkingOfCandidates) {
  Value l = list({});
  heap.inc_ref(l.heap_id());
  heap.inc_ref(l.heap_id());
  std::uint64_t before = heap.gc_candidates();
  heap.dec_ref(l.heap_id());
  EXPECT_EQ(heap.refcount(l.heap_id()), 2u);
  EXPECT_EQ(heap.gc_color(l.heap_id()), GcColor::Purple);
  EXPECT_EQ(heap.gc_candidates(), before + 1);
  heap.dec_ref(l.heap_id());
  EXPECT_EQ(heap.gc_candidates(), before + 1);
  heap.dec_ref(l.heap_id());  // freeing a purple entry lowers the count
  EXPECT_EQ(heap.gc_candidates(), before);

  // Non-candidates never turn purple.
  for (Value v : {str("x"), bytes("y"), big("123456789012345678901234567890")}) {
    heap.inc_ref(v.heap_id());
    heap.dec_ref(v.heap_id());
    EXPECT_EQ(heap.gc_color(v.heap_id()), GcColor::Black);
    heap.drop_value(v);
  }
  EXPECT_EQ(heap.gc_candidates(), before);
}

// Tuple items and dict blocks come from size-classed blocks up to 256 bytes
// and from malloc past that: each charges its block's size (less than
// malloc's, never nothing), keeps its contents across the boundary and gives
// the charge back when freed. (The ints are too wide to pack, so even three
// or four items take a block.) A tuple packed in its slot charges nothing.
TEST_F(HeapBasics, PooledBuffersChargeTheirBlockAndCrossToMalloc) {
  auto wide_int = [](std::size_t i) { return Value::integer((std::int64_t{1} << 61) + static_cast<std::int64_t>(i)); };
  for (std::size_t n : {3u, 4u, 7u, 16u, 17u, 40u}) {
    std::vector<Value> items;
    for (std::size_t i = 0; i < n; ++i)
      items.push_back(i % 2 ? wide_int(i) : str(std::string(20, 'a')));
    drop({list({})});  // a freed slot, so the tuple charges no new one
    const std::uint64_t start = heap.used_bytes();
    Value t = tuple(std::move(items));
    const std::size_t block = block_footprint(n * sizeof(Value));
    EXPECT_GT(block, 0u);
    EXPECT_LE(block, malloc_footprint(n * sizeof(Value)));
    EXPECT_EQ(heap.used_bytes() - start, block) << n;
    const TupleItems& got = heap_get<HeapKind::Tuple>(heap.get(t.heap_id())).items;
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_TRUE(i % 2 ? got[i].eq_immediate(wide_int(i)) : got[i].is_ref());
    heap.drop_value(t);
  }
  for (std::size_t n : {3u, 4u}) {
    std::vector<Value> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(i % 2 ? Value::integer(7) : str(std::string(20, 'a')));
    drop({list({})});
    const std::uint64_t start = heap.used_bytes();
    Value t = tuple(std::move(items));
    EXPECT_TRUE(heap_get<HeapKind::Tuple>(heap.get(t.heap_id())).items.is_packed());
    EXPECT_EQ(heap.used_bytes(), start) << n;
    heap.drop_value(t);
  }

  // A dict grown from a pooled block past 256 bytes (and an index) and
  // emptied again: every entry survives each move.
  Value d = dict();
  auto check = [&](std::int64_t upto) {
    for (std::int64_t k = 0; k < upto; ++k) {
      auto r = dict_get(dict_of(d), Value::integer(k), ctx);
      ASSERT_TRUE(r.ok() && r.value());
      EXPECT_TRUE(r.value()->eq_immediate(Value::integer(k * 10)));
    }
    EXPECT_EQ(payload_extra_bytes(heap.get(d.heap_id())), dict_of(d).storage_bytes());
    EXPECT_GT(dict_of(d).storage_bytes(), 0u);
  };
  for (std::int64_t k = 0; k < 40; ++k) {
    ASSERT_TRUE(dict_set_item(dict_of(d), Value::integer(k), Value::integer(k * 10), ctx).ok());
    heap.recharge(d.heap_id());
    check(k + 1);
  }
  for (std::int64_t k = 39; k >= 1; --k) {
    auto r = dict_remove(dict_of(d), Value::integer(k), ctx);
    ASSERT_TRUE(r.ok() && r.value());
    heap.recharge(d.heap_id());
    check(k);
  }
  heap.drop_value(d);
}

TEST_F(HeapBasics, MillionDeepNestedListFreesWithoutRecursion) {
  Value cur = list({});
  for (int i = 0; i < 1000000; ++i) cur = list({cur});
  EXPECT_EQ(heap.live_count(), baseline + 1000001);
  heap.drop_value(cur);
}

// A released container frees what it held the last reference to in place
// (a few levels deep, the rest through the worklist), only lowers the count
// of what others still hold, and still refuses to free a borrowed entry.
TEST_F(HeapBasics, ReleasingAContainerFreesOnlyWhatItSolelyHeld) {
  Value shared = list({});
  heap.inc_ref(shared.heap_id());
  Value deep = str("deepest");
  const HeapId deep_id = deep.heap_id();
  for (int i = 0; i < 6; ++i) deep = list({deep});
  Value pair = tuple({str("a"), str("b")});
  Value outer = list({shared, pair, deep, str("c")});
  EXPECT_EQ(heap.live_count(), baseline + 13);
  heap.drop_value(outer);
  EXPECT_EQ(heap.live_count(), baseline + 1);
  EXPECT_FALSE(heap.is_live(deep_id));
  EXPECT_EQ(heap.refcount(shared.heap_id()), 1u);
  EXPECT_EQ(heap.gc_color(shared.heap_id()), GcColor::Purple);
  heap.drop_value(shared);

  Value held = str("held");
  const HeapId held_id = held.heap_id();
  Value box = list({held});
  {
    HeapView view = heap.read(held_id);
    try {
      heap.drop_value(box);
      ADD_FAILURE();
    } catch (const InternalError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Heap::dec_ref: cannot free HeapId(" + std::to_string(held_id) + ") with 1 active reader(s)");
    }
  }
  // The borrowed item was left as it was: its last reference goes now.
  heap.drop_value(held);
}

TEST_F(HeapBasics, InternalErrors) {
  EXPECT_THROW(
      {
        try {
          heap.inc_ref(999);
        } catch (const InternalError& e) {
          EXPECT_STREQ(e.what(), "StableHeap::get - HeapId(999) out of bounds");
          throw;
        }
      },
      InternalError);
  Value s = str("x");
  HeapId id = s.heap_id();
  heap.drop_value(s);
  try {
    heap.inc_ref(id);
    ADD_FAILURE();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "HeapEntries::get - data already freed");
  }
  try {
    heap.dec_ref(id);
    ADD_FAILURE();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "HeapPtr::entry: slot has been freed");
  }
  try {
    heap.dec_ref(1u << 20);
    ADD_FAILURE();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "HeapReader::read_ptr - id out of bounds");
  }
}

// A count at its top refuses one more reference as an internal error and
// keeps the count it had.
TEST_F(HeapBasics, ReferenceCountOverflowIsRefusedAndLeavesTheCount) {
  Value s = str("x");
  const HeapId id = s.heap_id();
  auto& e = const_cast<HeapEntry&>(heap.entries().slot(id));
  e.refcount = UINT32_MAX - 1;
  heap.inc_ref(id);
  EXPECT_EQ(heap.refcount(id), UINT32_MAX);
  EXPECT_THROW(heap.inc_ref(id), InternalError);
  EXPECT_EQ(heap.refcount(id), UINT32_MAX);
  e.refcount = 1;
  heap.drop_value(s);
  EXPECT_EQ(heap.live_count(), baseline);
}

TEST_F(HeapBasics, FreeingWhileReadIsAnInternalError) {
  // Fill ids so that the borrowed entry is HeapId 5.
  std::vector<Value> filler;
  while (heap.entries().next_id() < 5) filler.push_back(str("f"));
  Value v = str("read me");
  ASSERT_EQ(v.heap_id(), 5u);
  {
    HeapView view = heap.read(5);
    try {
      heap.dec_ref(5);
      ADD_FAILURE();
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), "Heap::dec_ref: cannot free HeapId(5) with 1 active reader(s)");
    }
  }
  heap.drop_value(v);
  heap.drop_values(filler);
}

TEST_F(HeapBasics, ExternalFunctionsAreSharedByName) {
  Value a = heap.external_function("fetch");
  Value b = heap.external_function("fetch");
  EXPECT_EQ(a.heap_id(), b.heap_id());
  EXPECT_EQ(heap.refcount(a.heap_id()), 2u);
  drop({a, b});
  EXPECT_EQ(heap.external_function_count(), 0u);
  Value c = heap.external_function("fetch");
  EXPECT_EQ(heap.refcount(c.heap_id()), 1u);
  heap.drop_value(c);
}

TEST_F(HeapBasics, ViewNumbers) {
  EXPECT_EQ(heap_view_number(HeapKind::Str), 0);
  EXPECT_EQ(heap_view_number(HeapKind::DictKeys), 9);
  EXPECT_EQ(heap_view_number(HeapKind::DictItems), 8);
  EXPECT_EQ(heap_view_number(HeapKind::FunctionDefaults), 14);
  EXPECT_EQ(heap_view_number(HeapKind::ExternalFunction), 15);
  EXPECT_EQ(heap_view_number(HeapKind::Cell), 16);
  EXPECT_EQ(heap_view_number(HeapKind::CallableIterator), 35);
  EXPECT_EQ(heap_view_number(HeapKind::Itertools), 36);
  EXPECT_EQ(heap_view_number(HeapKind::LongInt), 37);
  EXPECT_EQ(heap_view_number(HeapKind::ReMatch), 45);
  EXPECT_EQ(heap_view_number(HeapKind::Date), 46);
  EXPECT_EQ(heap_view_number(HeapKind::TimeZone), 49);
}

// An entry keeps its borrow count and part of its charge in the payload's
// bytes after the variant index: building, replacing and destroying payloads
// must never write there, and the fields must read back while it lives.
TEST_F(HeapBasics, PayloadOperationsLeaveTheEntryTailAlone) {
  alignas(HeapData) unsigned char buf[sizeof(HeapData)];
  std::memset(buf, 0xAB, sizeof buf);
  auto tail_intact = [&buf] {
    for (std::size_t i = kHeapPayloadBytes + 1; i < sizeof buf; ++i)
      if (buf[i] != 0xAB) return false;
    return true;
  };
  auto* d = ::new (static_cast<void*>(buf)) HeapData(make_heap_data<HeapKind::Str>(StrData{std::string(100, 'x')}));
  EXPECT_TRUE(tail_intact());
  *d = make_heap_data<HeapKind::Str>(StrData{"short"});
  *d = make_heap_data<HeapKind::Range>(RangeData{1, 9, 2});
  *d = make_heap_data<HeapKind::Tuple>();
  *d = make_heap_data<HeapKind::Dict>();
  HeapData other(make_heap_data<HeapKind::List>());
  std::swap(*d, other);
  EXPECT_TRUE(tail_intact());
  d->~HeapData();
  EXPECT_TRUE(tail_intact());

  Value s = str(std::string(300, 'y'));
  HeapEntry& e = const_cast<HeapEntry&>(heap.entries().slot(s.heap_id()));
  const std::uint64_t charged = e.charged();
  EXPECT_GT(charged, 300u);
  {
    HeapView a = heap.read(s.heap_id());
    HeapView b = heap.read(s.heap_id());
    EXPECT_EQ(e.readers(), 2u);
    heap.get(s.heap_id()) = make_heap_data<HeapKind::Str>(StrData{std::string(5000, 'z')});
    EXPECT_EQ(e.readers(), 2u);
    EXPECT_EQ(e.charged(), charged);
  }
  EXPECT_EQ(e.readers(), 0u);
  e.set_charged(Heap::kMaxEntryBytes);
  EXPECT_EQ(e.charged(), Heap::kMaxEntryBytes);
  e.set_charged(charged);
  heap.recharge(s.heap_id());
  EXPECT_GT(e.charged(), 5000u);
  heap.drop_value(s);
}

// ---- cycle collector --------------------------------------------------------

using Collector = HeapTest;

TEST_F(Collector, SelfReferencingListIsCollected) {
  Value l = list({});
  list_of(l).items.push_back(heap.clone_value(l));
  list_of(l).contains_refs = true;
  heap.drop_value(l);
  ASSERT_TRUE(heap.is_live(l.heap_id()));
  EXPECT_EQ(heap.refcount(l.heap_id()), 1u);
  EXPECT_EQ(heap.gc_color(l.heap_id()), GcColor::Purple);
  heap.collect_cycles();
  EXPECT_FALSE(heap.is_live(l.heap_id()));
  EXPECT_EQ(heap.gc_candidates(), 0u);
  EXPECT_EQ(heap.allocations_since_gc(), 0u);
}

TEST_F(Collector, MutuallyReferencingInstancesAreCollectedWithTheirContents) {
  Value cls = klass("Node");
  Value a = instance(cls), b = instance(cls);
  set_attr(a, "other", heap.clone_value(b));
  set_attr(b, "other", heap.clone_value(a));
  set_attr(a, "label", str("only held by a"));
  drop({a, b});
  EXPECT_TRUE(heap.is_live(a.heap_id()));
  heap.collect_cycles();
  EXPECT_FALSE(heap.is_live(a.heap_id()));
  EXPECT_FALSE(heap.is_live(b.heap_id()));
  EXPECT_EQ(heap.refcount(cls.heap_id()), 1u);
  heap.drop_value(cls);
}

TEST_F(Collector, ReachableCycleSurvives) {
  Value l = list({});
  list_of(l).items.push_back(heap.clone_value(l));
  list_of(l).contains_refs = true;
  Value global = heap.clone_value(l);  // still held from outside
  heap.drop_value(l);
  heap.collect_cycles();
  ASSERT_TRUE(heap.is_live(l.heap_id()));
  EXPECT_EQ(heap.refcount(l.heap_id()), 2u);
  EXPECT_EQ(heap.gc_color(l.heap_id()), GcColor::Black);
  // Break the cycle and release.
  Value self = list_of(l).items.back();
  list_of(l).items.pop_back();
  heap.drop_value(self);
  heap.drop_value(global);
}

// A ring of lists, every link a possible root, held from outside at one
// link (the oldest, one in the middle, the newest): the collection keeps
// every link with its count, whichever root it scans first; released, the
// ring goes at the next collection.
TEST_F(Collector, RingHeldAtAnyLinkSurvivesWholeThenGoes) {
  constexpr std::size_t kLinks = 50;
  for (std::size_t held : {std::size_t{0}, kLinks / 2, kLinks - 1}) {
    std::vector<Value> links;
    for (std::size_t i = 0; i < kLinks; ++i)
      links.push_back(list(i == 0 ? std::vector<Value>{} : std::vector<Value>{heap.clone_value(links.back())}));
    list_of(links[0]).items.push_back(heap.clone_value(links.back()));
    list_of(links[0]).contains_refs = true;
    const Value outside = heap.clone_value(links[held]);
    for (const Value& l : links) {
      heap.inc_ref(l.heap_id());  // a passing borrow makes each a possible root
      heap.dec_ref(l.heap_id());
    }
    for (const Value& l : links) heap.drop_value(l);
    heap.collect_cycles();
    for (std::size_t i = 0; i < kLinks; ++i) {
      ASSERT_TRUE(heap.is_live(links[i].heap_id())) << held << " " << i;
      EXPECT_EQ(heap.refcount(links[i].heap_id()), i == held ? 2u : 1u) << held << " " << i;
      EXPECT_EQ(heap.gc_color(links[i].heap_id()), GcColor::Black);
    }
    heap.drop_value(outside);
    heap.collect_cycles();
    for (const Value& l : links) EXPECT_FALSE(heap.is_live(l.heap_id())) << held;
  }
}

TEST_F(Collector, BorrowedGarbageIsKeptAndLeavesTheCandidates) {
  Value l = list({});
  list_of(l).items.push_back(heap.clone_value(l));
  list_of(l).contains_refs = true;
  heap.drop_value(l);
  {
    HeapView v = heap.read(l.heap_id());
    heap.collect_cycles();
    EXPECT_TRUE(heap.is_live(l.heap_id()));
    EXPECT_EQ(heap.gc_color(l.heap_id()), GcColor::Black);
    EXPECT_EQ(heap.gc_candidates(), 0u);
  }
  // The next decrement makes it a candidate again.
  heap.inc_ref(l.heap_id());
  heap.dec_ref(l.heap_id());
  heap.collect_cycles();
  EXPECT_FALSE(heap.is_live(l.heap_id()));
}

TEST_F(Collector, ClosureWhoseCellHoldsItselfIsCollected) {
  Value cell = heap.allocate_value(make_heap_data<HeapKind::Cell>());
  ClosureData c{4, {heap.clone_value(cell).heap_id()}, {}};
  Value closure = heap.allocate_value(make_heap_data<HeapKind::Closure>(std::move(c)));
  heap_get<HeapKind::Cell>(heap.get(cell.heap_id())).value = heap.clone_value(closure);
  drop({cell, closure});
  heap.collect_cycles();
  EXPECT_FALSE(heap.is_live(cell.heap_id()));
  EXPECT_FALSE(heap.is_live(closure.heap_id()));
}

// A collection that walks a large live structure from a root (a list of
// records taking one more at a time) waits for half as many new
// cycle-capable entries as it walked before the next; one that walks little
// keeps the interval. Garbage still goes at the next collection.
TEST_F(Collector, PacedByTheWalk) {
  constexpr std::size_t kRows = 8000;
  std::vector<Value> rows;
  for (std::size_t i = 0; i < kRows; ++i) rows.push_back(list({str("cell")}));
  const Value table = list(std::move(rows));
  heap.inc_ref(table.heap_id());  // a passing borrow makes it a root
  heap.dec_ref(table.heap_id());
  heap.collect_cycles();
  Value cycle = list({});
  list_of(cycle).items.push_back(heap.clone_value(cycle));
  list_of(cycle).contains_refs = true;
  heap.drop_value(cycle);  // garbage, and a root
  std::vector<Value> fresh;
  // The walk took the table, its rows and their cells: the pace is half of
  // that, past both the interval and a quarter of the survivors.
  while (!heap.collection_due()) fresh.push_back(list({}));
  EXPECT_GE(fresh.size(), kRows - 1);
  EXPECT_LE(fresh.size(), kRows + 2);
  EXPECT_TRUE(heap.is_live(cycle.heap_id()));
  heap.collect_cycles();
  EXPECT_FALSE(heap.is_live(cycle.heap_id()));
  heap.drop_values(fresh);
  heap.drop_value(table);
  // The last walk was small: back to the interval.
  Value c2 = list({});
  list_of(c2).items.push_back(heap.clone_value(c2));
  list_of(c2).contains_refs = true;
  heap.drop_value(c2);
  heap.collect_cycles();
  EXPECT_FALSE(heap.is_live(c2.heap_id()));
  Value l2 = list({});
  heap.inc_ref(l2.heap_id());
  heap.dec_ref(l2.heap_id());
  std::size_t made = 1;
  std::vector<Value> more;
  while (!heap.collection_due()) {
    more.push_back(list({}));
    ++made;
  }
  EXPECT_EQ(made, Heap::kDefaultGcInterval);
  heap.drop_values(more);
  heap.drop_value(l2);
}

TEST_F(Collector, PacingCounters) {
  EXPECT_FALSE(heap.collection_due());
  Value s = str("not a candidate");
  EXPECT_EQ(heap.allocations_since_gc(), 0u);
  Value l = list({});
  EXPECT_EQ(heap.allocations_since_gc(), 1u);
  EXPECT_FALSE(heap.collection_due());  // no purple entry
  drop({s, l});
}

// A tuple counts toward the pacing (and can be a root) only when an item
// may join a cycle: strs and numbers never do, nor tuples of them; a list,
// or a tuple holding one, at any depth, does. A cycle running through such
// tuples is still found and freed with the strs it alone held.
TEST_F(Collector, TuplesOfLeavesAreNoCandidatesAndCyclesThroughTuplesGo) {
  const std::size_t baseline = heap.live_count();
  const std::uint32_t before = heap.allocations_since_gc();
  Value leaves = heap.alloc_tuple(std::vector<Value>{str("a"), Value::integer(1), str("b")});
  Value nested = heap.alloc_tuple(std::vector<Value>{heap.clone_value(leaves), str("c")});
  Value wide = heap.alloc_tuple(std::vector<Value>{str("w"), Value::integer(2), str("x"), Value::integer(3), str("y")});
  EXPECT_EQ(heap.allocations_since_gc(), before);
  Value l = list({});
  Value inner = heap.alloc_tuple(std::vector<Value>{str("d"), heap.clone_value(l)});
  Value outer = heap.alloc_tuple(std::vector<Value>{heap.clone_value(nested), heap.clone_value(inner)});
  EXPECT_EQ(heap.allocations_since_gc(), before + 3);
  // l -> outer -> inner -> l, then every outside hold dropped.
  list_of(l).items.push_back(heap.clone_value(outer));
  list_of(l).contains_refs = true;
  drop({leaves, nested, wide, l, inner, outer});
  EXPECT_TRUE(heap.is_live(outer.heap_id()));
  heap.collect_cycles();
  EXPECT_FALSE(heap.is_live(l.heap_id()));
  EXPECT_FALSE(heap.is_live(inner.heap_id()));
  EXPECT_FALSE(heap.is_live(outer.heap_id()));
  EXPECT_EQ(heap.live_count(), baseline);
}

// ---- limits -------------------------------------------------------------------

class Limits : public HeapTest {
 protected:
  Limits() : HeapTest(make_limits()) {}
  static HeapLimits make_limits() {
    HeapLimits l;
    l.memory_limit = 64 * 1024;
    l.duration_limit = Duration{2, 0};
    l.recursion_limit = 50;
    return l;
  }
};

TEST_F(Limits, RunningTotalRefusesGrowthPastTheLimit) {
  std::uint64_t before = heap.used_bytes();
  Value s = str(std::string(1000, 'x'));
  EXPECT_GT(heap.used_bytes(), before + 1000);
  try {
    Value big_one = str(std::string(100 * 1024, 'y'));
    heap.drop_value(big_one);
    ADD_FAILURE();
  } catch (const MemoryLimitExceeded& e) {
    ExecError err = e.resource_error().into_exec_error();
    EXPECT_TRUE(err.is_uncatchable());
    EXPECT_EQ(err.exc_type(), ExcType::MemoryError);
    ASSERT_TRUE(err.raise().exc.arg);
    EXPECT_EQ(*err.raise().exc.arg,
              fmt::format("memory limit exceeded: {} bytes > {} bytes", e.failure().used, 64 * 1024));
  }
  heap.drop_value(s);
  // The text's memory is given back; its entry slot stays with the heap,
  // counted until a later entry reuses it for nothing.
  EXPECT_EQ(heap.used_bytes(), before + Heap::kEntryOverhead);
  Value again = str("short");
  EXPECT_EQ(heap.used_bytes(), before + Heap::kEntryOverhead);
  heap.drop_value(again);
}

// A small limit reserves slots for what it allows: entries are refused by
// the limit, as memory, well before the slots run out, and every entry made
// up to there holds its own payload.
TEST_F(Limits, SmallLimitRefusesEntriesAsMemoryBeforeSlotsRunOut) {
  std::vector<Value> held;
  bool refused = false;
  try {
    for (int i = 0; i < 200000; ++i) held.push_back(str("s"));
  } catch (const MemoryLimitExceeded&) {
    refused = true;
  }
  EXPECT_TRUE(refused);
  ASSERT_GT(held.size(), 100u);
  for (const Value& v : held) EXPECT_EQ(heap.kind(v.heap_id()), HeapKind::Str);
  for (const Value& v : held) heap.drop_value(v);
  EXPECT_EQ(heap.live_count(), baseline);
}

TEST(HeapSlots, EntriesAcrossManyChunksKeepTheirPlaces) {
  Heap heap;
  std::vector<Value> held;
  for (int i = 0; i < 3 * 65536 + 7; ++i) held.push_back(heap.allocate_value(make_heap_data<HeapKind::List>()));
  EXPECT_GE(heap.entries().chunk_count(), 4u);
  for (std::size_t i = 0; i < held.size(); i += 2) heap.drop_value(held[i]);
  for (std::size_t i = 0; i < held.size(); i += 2) held[i] = heap.allocate_value(make_heap_data<HeapKind::List>());
  for (const Value& v : held) EXPECT_EQ(heap.kind(v.heap_id()), HeapKind::List);
  for (const Value& v : held) heap.drop_value(v);
  EXPECT_EQ(heap.live_count(), 1u);  // the shared empty tuple
}

// A refused entry leaves no trace: the running total, the slots issued and
// the caller's payload are as before, and the slot a refused entry would
// have been first issued in is still counted when a later entry takes it.
TEST_F(Limits, RefusedEntryLeavesTheHeapAsItWas) {
  const std::string big(100 * 1024, 'y');
  struct Case {
    const char* how;
    bool reuse_freed;  // a freed slot is waiting to be reused
  };
  for (const Case& c : {Case{"make", false}, Case{"make", true}, Case{"allocate", false}, Case{"allocate", true}}) {
    SCOPED_TRACE(std::string(c.how) + (c.reuse_freed ? " over a freed slot" : " in a fresh slot"));
    Heap h(make_limits());
    if (c.reuse_freed) h.dec_ref(h.make<HeapKind::Cell>().heap_id());
    const std::uint64_t used = h.used_bytes();
    const std::uint64_t issued = h.entries().next_id();
    const auto free_id = h.entries().next_free();
    if (std::string_view(c.how) == "make") {
      EXPECT_THROW(h.make<HeapKind::Bytes>(BytesData{big}), MemoryLimitExceeded);
    } else {
      HeapData d = make_heap_data<HeapKind::Bytes>(BytesData{big});
      EXPECT_THROW(h.allocate(std::move(d)), MemoryLimitExceeded);
      EXPECT_EQ(heap_get<HeapKind::Bytes>(d).bytes, big) << "the caller keeps its payload";
    }
    EXPECT_EQ(h.used_bytes(), used);
    EXPECT_EQ(h.entries().next_id(), issued);
    EXPECT_EQ(h.entries().next_free(), free_id);
    Value small = h.make<HeapKind::Cell>();
    EXPECT_EQ(h.used_bytes(), used + (c.reuse_freed ? 0 : Heap::kEntryOverhead));
    h.drop_value(small);
  }
}

TEST_F(Limits, MemoryPreCheckComparesOneEstimate) {
  EXPECT_FALSE(heap.check_memory_estimate(64 * 1024));
  auto err = heap.check_memory_estimate(64 * 1024 + 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "memory limit exceeded: 65537 bytes > 65536 bytes");
}

TEST_F(Limits, TimeCheckTicksEveryTenthAndRearmsAfterFailure) {
  heap.add_running_time(Duration{2, 0});
  for (int i = 0; i < 25; ++i) EXPECT_FALSE(heap.check_time());  // elapsed == limit passes
  EXPECT_EQ(heap.tick_counter(), 25);
  heap.add_running_time(Duration{0, 1});
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(heap.check_time());  // ticks 26..29
  auto err = heap.check_time();                                  // tick 30 reads the clock
  ASSERT_TRUE(err);
  EXPECT_EQ(heap.tick_counter(), 9);
  EXPECT_EQ(err->text(), "time limit exceeded: 2.000000001s > 2s");
  EXPECT_TRUE(heap.check_time());  // the very next tick checks again
}

TEST(LimitsNone, InternalCeilingAndBigIntegerPreCheck) {
  Heap heap;
  EXPECT_THROW(heap.charge(Heap::kInternalMemoryCeiling + 1), MemoryLimitExceeded);
  EXPECT_EQ(heap.used_bytes(), 0u);
  EXPECT_FALSE(heap.check_bigint_bits(1u << 20));
  auto e = heap.check_bigint_bits(std::uint64_t{1} << 40);  // 128 GiB of limbs
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is_memory());
}

TEST(LimitsNoDuration, TickCounterDoesNotMove) {
  Heap heap;
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(heap.check_time());
  EXPECT_EQ(heap.tick_counter(), 0);
}

TEST_F(Limits, RecursionOverrideNeverExceedsTheConfiguredLimit) {
  heap.set_recursion_override(10);
  EXPECT_EQ(heap.recursion_limit(), 10u);
  heap.set_recursion_override(100000);
  EXPECT_EQ(heap.recursion_limit(), 50u);
  ExecError e = ResourceError(RecursionLimitFailure{50, 51}).into_exec_error();
  EXPECT_TRUE(e.is_catchable());
  EXPECT_EQ(e.exc_type(), ExcType::RecursionError);
  EXPECT_EQ(*e.raise().exc.arg, "maximum recursion depth exceeded");
}

}  // namespace
}  // namespace obrix::testing
