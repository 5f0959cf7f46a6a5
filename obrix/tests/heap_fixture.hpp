/*
 * Gives each test a private heap and checks that it releases what it builds. SetUp records the
 * live count, the builders return values owned by the test, and TearDown compares the count again,
 * so a built value has to be dropped or handed to a container that is dropped. The accessors
 * ending in _of return references into a heap payload, for direct inspection or change.
 */
#pragma once
// Shared helpers of the heap and value tests: a heap with an interner and a
// value context, builders for common payloads, and a live-count check that
// every test ends at its baseline.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/set/set_ops.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix::testing {

class HeapTest : public ::testing::Test {
 protected:
  explicit HeapTest(HeapLimits limits = {}) : heap(limits), ctx(heap, interner) {}
  void SetUp() override { baseline = heap.live_count(); }
  // Runs even when an ASSERT cuts the test short, so values not yet dropped at that point show up
  // as a second failure.
  void TearDown() override { EXPECT_EQ(heap.live_count(), baseline) << "leaked or double-released entries"; }

  Value str(std::string s) { return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::move(s)})); }
  Value bytes(std::string s) {
    return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(s)}));
  }
  Value big(const char* digits) {
    BigInt b;
    std::string err;
    EXPECT_TRUE(BigInt::parse(digits, 10, b, err));
    return heap.allocate_value(make_heap_data<HeapKind::LongInt>(LongIntData{std::move(b)}));
  }
  // A list taking ownership of `items`.
  Value list(std::vector<Value> items) {
    ListData l;
    // The flag must be computed before items is moved from; it becomes true once one item is a
    // heap reference.
    for (const Value& v : items) l.contains_refs |= v.is_ref();
    l.items = std::move(items);
    return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
  }
  Value tuple(std::vector<Value> items) { return heap.alloc_tuple(std::move(items)); }
  ListData& list_of(const Value& v) { return heap_get<HeapKind::List>(heap.get(v.heap_id())); }
  Value dict() { return heap.allocate_value(make_heap_data<HeapKind::Dict>()); }
  Dict& dict_of(const Value& v) { return heap_get<HeapKind::Dict>(heap.get(v.heap_id())); }
  Value set() { return heap.allocate_value(make_heap_data<HeapKind::Set>()); }
  SetStorage& set_of(const Value& v) { return heap_get<HeapKind::Set>(heap.get(v.heap_id())); }
  Value frozenset(std::vector<Value> items) {
    Value s = set();
    for (const Value& v : items) EXPECT_TRUE(set_add(set_of(s), v, ctx).ok());
    SetStorage st = std::move(set_of(s));
    // The storage now belongs to the frozenset being built. Leaving an empty one behind means that
    // releasing the temporary set does not also release the items.
    set_of(s) = SetStorage();
    heap.dec_ref(s.heap_id());
    return heap.allocate_value(make_heap_data<HeapKind::FrozenSet>(FrozenSetData{std::move(st), 0}));
  }
  // A user class with the given namespace entries (name -> value, owned).
  Value klass(const char* name, std::vector<std::pair<const char*, Value>> ns = {}) {
    auto c = std::make_unique<ClassData>();
    c->name = NameText::text(name);
    for (auto& [k, v] : ns) {
      auto r = dict_set_item(c->namespace_, Value::intern_string(interner.intern(k)), v, ctx);
      EXPECT_TRUE(r.ok());
    }
    return heap.allocate_value(make_heap_data<HeapKind::Class>(std::move(c)));
  }
  // An instance of `cls` (takes a new reference to the class).
  Value instance(const Value& cls) {
    InstanceData i;
    // The instance holds its own reference to the class, so the caller still drops cls separately.
    i.class_id = heap.clone_value(cls).heap_id();
    return heap.allocate_value(make_heap_data<HeapKind::Instance>(std::move(i)));
  }
  void set_attr(const Value& inst, const char* name, Value v) {
    Dict& attrs = heap_get<HeapKind::Instance>(heap.get(inst.heap_id()))->attrs.to_dict(interner);
    auto r = dict_set_item(attrs, Value::intern_string(interner.intern(name)), v, ctx);
    // ASSERT works here because the function returns void; a failure leaves only set_attr, not the
    // calling test.
    ASSERT_TRUE(r.ok());
    // Setting an existing name hands back the replaced value, which is released here to keep the
    // live count balanced.
    if (r.value()) heap.drop_value(*r.value());
  }
  void drop(std::initializer_list<Value> vs) {
    for (const Value& v : vs) heap.drop_value(v);
  }

  // Declaration order matters: ctx is built from heap and interner, so both must come before it,
  // and it is destroyed before them.
  Interner interner;
  Heap heap;
  ValueContext ctx;
  std::size_t baseline = 0;
};

}  // namespace obrix::testing
