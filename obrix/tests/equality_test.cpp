/*
 * Checks how values compare, order, hash and convert to a truth value, by calling the C++
 * functions on values built by hand. The fixture's helpers unwrap each result and record a failure
 * if the call returned an error, so the tables hold plain expected answers. Equality and hashing
 * are tested side by side because dict and set lookups need equal values to hash alike, whether a
 * value is immediate, interned or on the heap. The recursive cases also check that ctx.depth
 * returns to zero after an error.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/ordering.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix::testing {
namespace {

class ValueSemantics : public HeapTest {
 protected:
  // py_eq as the == operator completes it: reflected, then identity.
  bool eq(const Value& a, const Value& b) {
    auto r = py_eq_bool(a, b, ctx);
    EXPECT_TRUE(r.ok());
    return r.ok() && r.value();
  }
  // What py_eq itself answers, which may be NotImplemented; eq above turns that into a plain bool.
  // Undefined stands for a failed call.
  Value raw_eq(const Value& a, const Value& b) {
    auto r = py_eq(a, b, ctx);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Value::undefined();
  }
  CmpOutcome cmp(const Value& a, const Value& b) {
    auto r = py_cmp(a, b, ctx);
    EXPECT_TRUE(r.ok());
    // After an error the helper still has to return something; the EXPECT above has already failed
    // the test by then.
    return r.ok() ? r.value() : CmpOutcome::NotComparable;
  }
  std::int64_t hash(const Value& v) {
    auto r = py_hash(v, ctx);
    EXPECT_TRUE(r.ok());
    // Zero is py_hash's answer for an unhashable value, so it must not pass for a real hash here.
    EXPECT_NE(r.value(), 0u) << "unhashable";
    return python_hash(r.value());
  }
  bool truth(const Value& v) {
    auto r = py_bool(v, heap, interner);
    EXPECT_TRUE(r.ok());
    return r.ok() && r.value();
  }
  static Value I(std::int64_t n) { return Value::integer(n); }
  static Value F(double d) { return Value::floating(d); }
  static Value B(bool b) { return Value::boolean(b); }
};

TEST_F(ValueSemantics, NumericEqualityAcrossRepresentations) {
  Value two63 = big("9223372036854775808");
  Value e20 = big("100000000000000000000");
  Value e20p1 = big("100000000000000000001");
  Value m263 = big("-9223372036854775808");
  // The large numbers guard against comparing through a double. 9007199254740993 is 2^53 + 1,
  // which no double can hold; converted, it would round to 9007199254740992 and look equal. In the
  // same way 10^20 equals 1e20 exactly, but 10^20 + 1 must not.
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {B(true), I(1), true},          {I(1), F(1.0), true},
      {F(1.0), B(true), true},        {I(0), B(false), true},
      {F(9223372036854775808.0), two63, true},
      {I(9007199254740993), F(9007199254740992.0), false},
      {e20, F(1e20), true},           {e20p1, F(1e20), false},
      {I(1), F(INFINITY), false},     {two63, F(NAN), false},
      {m263, F(-9223372036854775808.0), true},
      {I(INT64_MIN), m263, true},     {F(0.0), F(-0.0), true},
      {F(NAN), F(NAN), false},        {I(1), Value::intern_string(49), false},
      {Value::none(), I(0), false},   {two63, two63, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eq(c.a, c.b), c.equal) << value_debug(c.a) << " == " << value_debug(c.b);
    // Both directions are checked, as each operand's type may handle the pair differently.
    EXPECT_EQ(eq(c.b, c.a), c.equal) << value_debug(c.b) << " == " << value_debug(c.a);
  }
  // The pair is not simply unequal: py_eq declines it from either side, and the false in the table
  // comes from completing the operator.
  EXPECT_TRUE(raw_eq(Value::none(), I(0)).tag == ValueTag::NotImplemented);
  EXPECT_TRUE(raw_eq(I(0), Value::none()).tag == ValueTag::NotImplemented);
  EXPECT_TRUE(raw_eq(Value::undefined(), Value::undefined()).eq_immediate(B(false)));
  // The table rows copied these values without taking references, so each is dropped once, however
  // many rows use it.
  drop({two63, e20, e20p1, m263});
}

TEST_F(ValueSemantics, TextBytesAndContainers) {
  Value heap_abc = str("abc");
  StringId abc = interner.intern("abc");
  EXPECT_TRUE(eq(heap_abc, Value::intern_string(abc)));
  Value ba = bytes("a");
  // The text "a" and the bytes "a" stay unequal, although they hold the same byte.
  EXPECT_FALSE(eq(Value::intern_string(97), ba));
  EXPECT_TRUE(eq(Value::intern_string(65), Value::intern_string(1329)));  // one text, one id
  Value l1 = list({I(1), I(2)}), t1 = tuple({I(1), I(2)});
  EXPECT_FALSE(eq(l1, t1));
  Value nan_list_a = list({F(NAN)}), nan_list_b = list({F(NAN)});
  EXPECT_TRUE(eq(nan_list_a, nan_list_b));  // identity of the items first
  // A set and a frozenset are equal when their elements are; order and the split between 1 and 1.0
  // don't matter.
  Value s1 = set(), s2 = frozenset({I(2), F(1.0)});
  ASSERT_TRUE(set_add(set_of(s1), I(1), ctx).ok());
  ASSERT_TRUE(set_add(set_of(s1), I(2), ctx).ok());
  EXPECT_TRUE(eq(s1, s2));
  EXPECT_EQ(raw_eq(s2, l1).tag, ValueTag::NotImplemented);
  Value d1 = dict(), d2 = dict();
  // Key and value both differ in form between the two dicts: interned against heap text, int 1
  // against float 1.0.
  ASSERT_TRUE(dict_set_item(dict_of(d1), Value::intern_string(97), I(1), ctx).ok());
  ASSERT_TRUE(dict_set_item(dict_of(d2), str("a"), F(1.0), ctx).ok());
  EXPECT_TRUE(eq(d1, d2));
  drop({ba, heap_abc, l1, t1, nan_list_a, nan_list_b, s1, s2, d1, d2});
}

TEST_F(ValueSemantics, SelfContainingListsAndRecursionLimit) {
  Value a = list({});
  list_of(a).items.push_back(heap.clone_value(a));
  // The item was pushed straight into the vector, so the flag that says the list holds heap
  // references must be set by hand.
  list_of(a).contains_refs = true;
  EXPECT_TRUE(eq(a, a));  // the element is identical to itself
  Value b = list({});
  list_of(b).items.push_back(heap.clone_value(b));
  list_of(b).contains_refs = true;
  // Comparing the only items means comparing a with b again, without end, until the depth limit
  // turns it into a RecursionError.
  auto r = py_eq(a, b, ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type(), ExcType::RecursionError);
  EXPECT_TRUE(r.error().is_catchable());
  // Each level must give its depth back on the error path too, or later comparisons would run out
  // of room early.
  EXPECT_EQ(ctx.depth, 0u);
  auto c = py_cmp(a, b, ctx);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().exc_type(), ExcType::RecursionError);
  // Counting references can't free a list that holds itself: the inner reference is taken out and
  // dropped first, then the test's own.
  for (Value v : {a, b}) {  // break the cycles
    Value self = list_of(v).items.back();
    list_of(v).items.pop_back();
    heap.drop_value(self);
    heap.drop_value(v);
  }
}

TEST_F(ValueSemantics, Truthiness) {
  // A range from 3 to 3 has no elements, so it is false like an empty list.
  Value empty_range = heap.allocate_value(make_heap_data<HeapKind::Range>(RangeData{3, 3, 1}));
  Value zero_td = heap.allocate_value(make_heap_data<HeapKind::TimeDelta>(TimeDeltaData{0, 0}));
  Value e = list({});
  struct Case {
    Value v;
    bool truth;
  } cases[] = {{Value::none(), false},      {F(NAN), true},          {F(-0.0), false},
               {I(0), false},               {Value::intern_string(1000), false},
               {Value::intern_string(32), true}, {empty_range, false}, {zero_td, false},
               {e, false},                  {Value::ellipsis(), true}, {Value::builtin_function(3), true}};
  for (const Case& c : cases) EXPECT_EQ(truth(c.v), c.truth) << value_debug(c.v);
  auto r = py_bool(Value::not_implemented(), heap, interner);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type(), ExcType::TypeError);
  EXPECT_EQ(*r.error().raise().exc.arg, "NotImplemented should not be used in a boolean context");
  drop({empty_range, zero_td, e});
}

TEST_F(ValueSemantics, Ordering) {
  Value two64 = big("18446744073709551616");
  Value hb = bytes("ab"), hb2 = bytes("b");
  Value hs = str("ab");
  // Unordered and NotComparable are different answers: NaN against a number is a valid comparison
  // without an order, while a string against bytes has no comparison at all. The 2^53 + 1 row
  // again needs an exact comparison, as rounding would give Equal.
  struct Case {
    Value a, b;
    CmpOutcome c;
  } cases[] = {
      {I(1), F(1.0), CmpOutcome::Equal},      {B(true), I(1), CmpOutcome::Equal},
      {I(1), F(1.5), CmpOutcome::Less},       {I(-1), F(-1.5), CmpOutcome::Greater},
      {F(NAN), I(1), CmpOutcome::Unordered},  {two64, I(INT64_MAX), CmpOutcome::Greater},
      {two64, F(1.8e19), CmpOutcome::Greater}, {two64, F(INFINITY), CmpOutcome::Less},
      {I(9007199254740993), F(9007199254740992.0), CmpOutcome::Greater},
      {Value::intern_string(interner.intern("ab")), hs, CmpOutcome::Equal},
      {Value::intern_string(97), hs, CmpOutcome::Less},
      {hs, Value::intern_string(98), CmpOutcome::Less},
      {hb, hb2, CmpOutcome::Less},  // heap bytes order by content
      {hs, hb, CmpOutcome::NotComparable},    {Value::none(), Value::none(), CmpOutcome::NotComparable},
  };
  for (const Case& c : cases) EXPECT_EQ(cmp(c.a, c.b), c.c) << value_debug(c.a) << " vs " << value_debug(c.b);
  Value t1 = tuple({I(1), Value::none()}), t2 = tuple({I(1), Value::none()}), t3 = tuple({I(1), I(2)});
  // None can't be ordered, yet these tuples come out Equal, because equal items are passed over;
  // against t3 the second items differ, and None with 2 decides the result.
  EXPECT_EQ(cmp(t1, t2), CmpOutcome::Equal);
  EXPECT_EQ(cmp(t1, t3), CmpOutcome::NotComparable);
  Value l = list({I(1)});
  EXPECT_EQ(cmp(l, t3), CmpOutcome::NotComparable);
  Value tn = tuple({F(NAN), I(1)}), tn2 = tuple({F(NAN), I(2)});
  // The NaN pair decides. If it were skipped as identical, 1 against 2 would give Less.
  EXPECT_EQ(cmp(tn, tn2), CmpOutcome::Unordered);
  ExecError err = compare_not_supported_error("<", "tuple", "tuple");
  EXPECT_EQ(*err.raise().exc.arg, "'<' not supported between instances of 'tuple' and 'tuple'");
  drop({two64, hb, hb2, hs, t1, t2, t3, l, tn, tn2});
}

TEST_F(ValueSemantics, HashingTable) {
  Value two64 = big("18446744073709551616");
  Value two62 = big("4611686018427387904");
  EXPECT_EQ(hash(I(1)), 1);
  // Follows CPython, where -1 is kept as an error mark, so -1 and -2 share the hash -2.
  EXPECT_EQ(hash(I(-1)), -2);
  EXPECT_EQ(hash(I(-2)), -2);
  EXPECT_EQ(hash(B(true)), 1);
  EXPECT_EQ(hash(F(1.0)), 1);
  EXPECT_EQ(hash(F(-0.0)), 0);
  // A float with no integer equal hashes here to its bit pattern: 0x3FE0000000000000 for 0.5 and
  // 0x7FF0000000000000 for infinity. Floats with a whole value must match the integer's hash
  // instead, even past 64 bits.
  EXPECT_EQ(hash(F(0.5)), 4602678819172646912);
  EXPECT_EQ(hash(F(INFINITY)), 9218868437227405312);
  EXPECT_EQ(hash(F(18446744073709551616.0)), hash(two64));
  EXPECT_EQ(hash(F(4611686018427387904.0)), hash(two62));
  EXPECT_EQ(hash(two62), 4611686018427387904);
  EXPECT_EQ(hash(Value::none()), -176652938616201990);
  EXPECT_EQ(hash(Value::intern_string(97)), 8186225505942432243);
  Value ha = str("a");
  EXPECT_EQ(hash(ha), 8186225505942432243);
  Value empty = heap.alloc_tuple(std::vector<Value>{});
  EXPECT_EQ(hash(empty), -3315872660926475476);
  // Shares its hash with the empty tuple; this is allowed, since equal hashes don't make values
  // equal.
  EXPECT_EQ(hash(Value::property()), -3315872660926475476);
  Value t12 = tuple({I(1), I(2)});
  EXPECT_EQ(hash(t12), -358736473817604792);
  Value f12 = frozenset({I(1), I(2)}), f21 = frozenset({I(2), I(1)}), f0 = frozenset({});
  // The elements are combined without regard to order, because frozensets built in different
  // orders are equal.
  EXPECT_EQ(hash(f12), 3);
  EXPECT_EQ(hash(f21), 3);
  EXPECT_EQ(hash(f0), 0);
  BytesId bid = interner.intern_bytes("xy");
  Value hbytes = bytes("xy");
  EXPECT_EQ(hash(Value::intern_bytes(bid)), hash(hbytes));
  Value with_list = tuple({I(1), list({})});
  auto r = py_hash(with_list, ctx);
  ASSERT_TRUE(r.ok());
  // One unhashable item makes the whole tuple unhashable, reported as zero and not as an error.
  EXPECT_EQ(r.value(), 0u);
  drop({two64, two62, ha, empty, t12, f12, f21, f0, hbytes, with_list});
}

TEST_F(ValueSemantics, EqualValuesHashAlike) {
  // A heap integer as small as 5 must still hash like the immediate 5, and so like 5.0.
  Value a = str("hello"), b = big("5");
  EXPECT_EQ(hash(a), hash(Value::intern_string(interner.intern("hello"))));
  EXPECT_EQ(hash(b), hash(I(5)));
  EXPECT_EQ(hash(b), hash(F(5.0)));
  drop({a, b});
}

TEST_F(ValueSemantics, InternedLiteralsMatchTheirHeapCounterparts) {
  BigInt n;
  std::string err;
  ASSERT_TRUE(BigInt::parse("-123456789012345678901234567890", 10, n, err));
  Value lit = Value::intern_long_int(interner.intern_long_int(n));
  Value h = big("-123456789012345678901234567890");
  EXPECT_TRUE(eq(lit, h));
  EXPECT_TRUE(eq(h, lit));
  EXPECT_EQ(hash(lit), hash(h));
  EXPECT_EQ(cmp(lit, h), CmpOutcome::Equal);
  // The literal is far below the 64-bit range, so its sign and size must decide the order.
  EXPECT_EQ(cmp(lit, I(INT64_MIN)), CmpOutcome::Less);
  Value lit_b = Value::intern_bytes(interner.intern_bytes("ab"));
  Value hb = bytes("ab");
  EXPECT_TRUE(eq(lit_b, hb));
  EXPECT_EQ(cmp(lit_b, hb), CmpOutcome::Equal);
  // Distinct builtins, markers and module functions hash apart.
  EXPECT_NE(hash(Value::builtin_function(1)), hash(Value::exc_type(static_cast<ExcType>(1))));
  EXPECT_NE(hash(Value::of_type(TypeKind::Int)), hash(Value::of_type(TypeKind::Float)));
  EXPECT_NE(hash(Value::module_function(3, 1)), hash(Value::module_function(3, 2)));
  EXPECT_NE(hash(Value::marker(1084)), hash(Value::marker(1085)));
  drop({h, hb});
}

TEST_F(ValueSemantics, DeepTupleHashingHitsTheRecursionLimit) {
  heap.set_recursion_override(100);
  Value cur = tuple({I(1)});
  // Each new tuple takes over the one before it, so the chain is 201 deep, past the limit of 100,
  // and dropping the outermost releases them all.
  for (int i = 0; i < 200; ++i) cur = tuple({cur});
  auto r = py_hash(cur, ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type(), ExcType::RecursionError);
  EXPECT_EQ(ctx.depth, 0u);
  heap.drop_value(cur);
}

}  // namespace
}  // namespace obrix::testing
