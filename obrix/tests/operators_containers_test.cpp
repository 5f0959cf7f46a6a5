// Sequences, containment, and set and dict-view algebra through the
// operators.
#include "obrix/tests/operator_fixture.hpp"

namespace obrix::testing {
namespace {

// Pairs an operator or containment case with one expected text. expect and expect_in take over
// their operands and release them, so a heap operand that is needed again has to be passed as a
// clone; in just borrows.
class Containers : public Ops {
 protected:
  Containers() = default;
  explicit Containers(HeapLimits l) : Ops(l) {}
  // Runs `l op r`, checks the text, then releases both operands.
  void expect(BinOp op, Value l, Value r, const std::string& want, bool inplace = false) {
    // The streamed operands are rendered on failure and must still be alive then, so the drop
    // comes after the check.
    EXPECT_EQ(run(op, l, r, inplace), want) << show(l) << " " << binop_text(op, inplace) << " " << show(r);
    drop({l, r});
  }
  // `item in container` as text: True, False, "iterate" or the error.
  std::string in(const Value& item, const Value& container) {
    // contains_op takes the container first and has three outcomes: an error, a bool, or an empty
    // optional, which leaves the caller to find the answer by iterating.
    auto r = contains_op(container, item, ctx);
    if (!r.ok()) return err_text(r.error());
    if (!r.value()) return "iterate";
    return *r.value() ? "True" : "False";
  }
  void expect_in(Value item, Value container, const std::string& want) {
    EXPECT_EQ(in(item, container), want) << show(item) << " in " << show(container);
    drop({item, container});
  }
};

// An empty str result and the one-letter 'a' come back as interned immediates, which need no drop.
// The accented letter is one character but two UTF-8 bytes, and its result stays on the heap, as
// does an empty bytes result.
TEST_F(Containers, ConcatenationNormalisesTextResults) {
  Value empty = binary_op(BinOp::Add, S(""), S(""), ctx).value();
  EXPECT_TRUE(empty.eq_immediate(Value::intern_string(sid(StaticStrings::EmptyString))));
  Value a = binary_op(BinOp::Add, S(""), S("a"), ctx).value();
  EXPECT_TRUE(a.eq_immediate(Value::intern_string('a')));
  Value e = str("\xc3\xa9");
  Value e2 = binary_op(BinOp::Add, e, S(""), ctx).value();
  EXPECT_TRUE(e2.is_ref());
  Value b = binary_op(BinOp::Add, IB(""), IB(""), ctx).value();
  EXPECT_TRUE(b.is_ref());
  EXPECT_EQ(show(b), "b''");
  drop({e, e2, b});
  expect(BinOp::Add, S("ab"), str("cd"), "'abcd'");
  expect(BinOp::Add, str("ab"), S("cd"), "'abcd'");
  expect(BinOp::Add, IB("ab"), bytes("c"), "b'abc'");
}

// The left operand decides the limit of a deque: its maxlen applies and that of the right is
// ignored. A namedtuple on either side leaves a plain tuple.
TEST_F(Containers, ConcatenationOfItems) {
  using enum BinOp;
  expect(Add, list({I(1)}), list({I(2), S("x")}), "[1, 2, 'x']");
  expect(Add, tuple({I(1), I(2)}), namedtuple({I(3), I(4)}), "(1, 2, 3, 4)");
  expect(Add, namedtuple({I(1), I(2)}), tuple({I(3)}), "(1, 2, 3)");
  expect(Add, namedtuple({I(1)}), namedtuple({I(2)}), "(1, 2)");
  // An empty tuple result is the shared one at kEmptyTupleId and not a new allocation; it is still
  // dropped like any other reference.
  Value t = binary_op(Add, tuple({}), tuple({}), ctx).value();
  EXPECT_TRUE(t.eq_immediate(Value::ref(kEmptyTupleId)));
  heap.drop_value(t);
  // The joined 1, 2, 3, 4 exceeds maxlen 3, so the first item goes.
  expect(Add, deque({I(1), I(2), I(3)}, 3), deque({I(4)}), "deque([2, 3, 4], maxlen=3)");
  expect(Add, deque({I(1)}), deque({I(2), I(3)}, 1), "deque([1, 2, 3])");
  expect(Add, deque({I(1)}, 0), deque({I(2)}), "deque([], maxlen=0)");
  // A shared element gains one reference per copy.
  Value shared = str("shared");
  Value l = list({heap.clone_value(shared)});
  Value l2 = binary_op(Add, l, l, ctx).value();
  // One reference is held by shared, one by l and two by l2, which holds the element in both its
  // slots, so the count is 4.
  EXPECT_EQ(heap.refcount(shared.heap_id()), 4u);
  drop({l, l2, shared});
}

// In-place use changes just the unsupported-operand text, where the sign becomes -=; the
// concatenation text stays as it is. A namedtuple is reported by its type name, P.
TEST_F(Containers, ConcatenationErrors) {
  using enum BinOp;
  expect(Add, S("a"), I(1), "TypeError: can only concatenate str (not \"int\") to str");
  expect(Add, S("a"), IB("a"), "TypeError: can only concatenate str (not \"bytes\") to str");
  expect(Add, list({}), tuple({I(1)}), "TypeError: can only concatenate list (not \"tuple\") to list");
  // Only str, list and deque have the concatenation text.
  expect(Add, tuple({I(1)}), list({}), "TypeError: unsupported operand type(s) for +: 'tuple' and 'list'");
  expect(Add, namedtuple({I(1)}), I(1), "TypeError: unsupported operand type(s) for +: 'P' and 'int'");
  expect(Add, I(1), namedtuple({I(1)}), "TypeError: unsupported operand type(s) for +: 'int' and 'P'");
  expect(Add, deque({}), list({}), "TypeError: can only concatenate deque (not \"list\") to deque");
  expect(Add, IB("a"), I(1), "TypeError: unsupported operand type(s) for +: 'bytes' and 'int'");
  expect(Add, bytes("a"), S("a"), "TypeError: unsupported operand type(s) for +: 'bytes' and 'str'");
  expect(Add, set(), set(), "TypeError: unsupported operand type(s) for +: 'set' and 'set'");
  expect(Add, S("a"), I(1), "TypeError: can only concatenate str (not \"int\") to str", true);
  expect(Sub, set(), I(1), "TypeError: unsupported operand type(s) for -=: 'set' and 'int'", true);
}

TEST_F(Containers, Repetition) {
  using enum BinOp;
  for (auto [l, r] : {std::pair{S("ab"), I(-3)}, {S("ab"), I(0)}, {I(0), S("ab")}}) {
    Value v = binary_op(Mul, l, r, ctx).value();
    EXPECT_TRUE(v.eq_immediate(Value::intern_string(sid(StaticStrings::EmptyString))));
  }
  Value one = binary_op(Mul, S("a"), I(1), ctx).value();
  EXPECT_TRUE(one.eq_immediate(Value::intern_string('a')));
  expect(Mul, S("ab"), B(true), "'ab'");
  expect(Mul, I(3), S("ab"), "'ababab'");
  expect(Mul, str("\xc3\xa9"), I(2), "'\xc3\xa9\xc3\xa9'");
  Value empty_bytes = bytes("");
  Value eb = binary_op(Mul, empty_bytes, I(5), ctx).value();
  EXPECT_TRUE(eb.is_ref() && !eb.eq_immediate(empty_bytes));
  drop({eb, empty_bytes});
  expect(Mul, IB("ab"), I(3), "b'ababab'");
  expect(Mul, IB("a"), I(-1), "b''");
  expect(Mul, list({I(1), S("x")}), I(2), "[1, 'x', 1, 'x']");
  expect(Mul, I(2), list({I(1)}), "[1, 1]");
  expect(Mul, list({}), I(5), "[]");
  expect(Mul, list({I(1)}), I(-1), "[]");
  expect(Mul, namedtuple({I(1), I(2)}), I(2), "(1, 2, 1, 2)");
  Value t = tuple({I(1), I(2)});
  for (Value n : {I(0)}) {
    Value r = binary_op(Mul, t, n, ctx).value();
    EXPECT_TRUE(r.eq_immediate(Value::ref(kEmptyTupleId)));
    heap.drop_value(r);
  }
  // Times one returns the same tuple with a reference of its own, so t and same are both dropped
  // although they are one object.
  Value same = binary_op(Mul, t, I(1), ctx).value();
  EXPECT_TRUE(same.eq_immediate(t));
  drop({t, same});
  // The six items 1, 2, 3, 1, 2, 3 meet maxlen 4, so the last four remain. The case of nine items
  // and maxlen 5 below works the same way and starts at 2.
  expect(Mul, deque({I(1), I(2), I(3)}, 4), I(2), "deque([3, 1, 2, 3], maxlen=4)");
  expect(Mul, deque({I(1), I(2)}, 3), I(0), "deque([], maxlen=3)");
  expect(Mul, I(3), deque({I(1), I(2)}), "deque([1, 2, 1, 2, 1, 2])");
  expect(Mul, deque({I(1), I(2), I(3)}, 5), I(3), "deque([2, 3, 1, 2, 3], maxlen=5)");
}

TEST_F(Containers, RepetitionErrors) {
  using enum BinOp;
  const char* too_big = "OverflowError: cannot fit 'int' into an index-sized integer";
  // 2**64 needs more than one 64-bit digit, which is an OverflowError; 2**63 below gets past that
  // check and ends as a MemoryError.
  expect(Mul, list({I(1)}), pow2(64), too_big);
  // A count of one 64-bit digit is taken, and the size check refuses it (the
  // figure adds what the run already holds to the request).
  expect(Mul, pow2(63), S("ab"), "MemoryError: memory limit exceeded: 2305843009213694159 bytes > 8589934592 bytes");
  // -2**63 is the lowest signed 64-bit integer, whose negation does not fit one, and it acts like
  // any negative count: the list is empty.
  expect(Mul, list({I(1)}), pow2(63, -1), "[]");
  expect(Mul, S("a"), F(2.0), "TypeError: unsupported operand type(s) for *: 'str' and 'float'");
  expect(Mul, F(2.0), S("a"), "TypeError: unsupported operand type(s) for *: 'float' and 'str'");
  expect(Mul, list({}), S("a"), "TypeError: unsupported operand type(s) for *: 'list' and 'str'");
  expect(Mul, S("a"), list({}), "TypeError: unsupported operand type(s) for *: 'str' and 'list'");
  expect(Mul, list({}), F(1.5), "TypeError: unsupported operand type(s) for *=: 'list' and 'float'", true);
  expect(Mul, set(), I(2), "TypeError: unsupported operand type(s) for *: 'set' and 'int'");
  // Without a memory limit the heap's ceiling still refuses what cannot fit.
  Value zeros = list({I(0)});
  // Just the start of the text is compared, so the test does not depend on the byte figures; rfind
  // with position 0 is a prefix test. run borrows its operands, so zeros lives until the drop
  // below.
  for (std::string r : {run(Mul, S("ab"), I(10000000000)), run(Mul, I(1000000000), zeros)})
    EXPECT_EQ(r.rfind("MemoryError: memory limit exceeded", 0), 0u) << r;
  heap.drop_value(zeros);
}

TEST_F(Containers, StrAndBytesContainment) {
  expect_in(S(""), S("abc"), "True");
  expect_in(S("abcd"), S("abc"), "False");
  expect_in(S("b"), str("abc"), "True");
  expect_in(str("bc"), S("abc"), "True");
  expect_in(I(1), S("abc"), "TypeError: 'in <string>' requires string as left operand, not int");
  // An integer on the left is a byte value: 97 is the letter a, and True counts as 1. Outside 0 to
  // 255 it is an error rather than False, for big integers too.
  expect_in(I(97), IB("abc"), "True");
  expect_in(B(true), IB("\x01"), "True");
  expect_in(I(0), bytes(std::string("a\0", 2)), "True");
  expect_in(IB("bc"), bytes("abc"), "True");
  expect_in(IB(""), IB("abc"), "True");
  expect_in(I(256), IB("abc"), "ValueError: byte must be in range(0, 256)");
  expect_in(I(-1), IB("abc"), "ValueError: byte must be in range(0, 256)");
  expect_in(pow2(64), IB("abc"), "ValueError: byte must be in range(0, 256)");
  expect_in(S("a"), IB("abc"), "TypeError: a bytes-like object is required, not 'str'");
  expect_in(F(1.0), IB("abc"), "TypeError: a bytes-like object is required, not 'float'");
  expect_in(list({I(97)}), IB("abc"), "TypeError: a bytes-like object is required");
  // A needle across the search windows is still found.
  std::string hay(200000, 'a');
  // The 12 characters replace 12 at offset 65530, so they cover 65530 to 65541, on both sides of
  // 65536, and the length stays 200000.
  hay.replace(65530, 12, "needle-found");
  expect_in(S("needle-found"), str(hay), "True");
  // This needle shares its first seven characters with the text, so a partial match must not
  // count.
  expect_in(S("needle-lost"), str(hay), "False");
}

TEST_F(Containers, SequenceAndMappingContainment) {
  Value nan = F(NAN);
  expect_in(nan, list({nan}), "True");
  // Containment treats NaN as equal to NaN, even for two values built separately, although an IEEE
  // comparison says otherwise.
  expect_in(F(NAN), tuple({F(NAN)}), "True");
  expect_in(I(1), list({F(1.0)}), "True");
  expect_in(F(1.0), tuple({I(1)}), "True");
  expect_in(tuple({I(1), I(2)}), list({list({I(1), I(2)})}), "False");
  expect_in(I(2), namedtuple({I(1), I(2)}), "True");
  expect_in(I(2), deque({I(1), I(2)}), "True");
  expect_in(I(3), deque({I(1), I(2)}), "False");
  Value d = plain_dict({{S("a"), I(1)}});
  // A member of an items view has to be a two-item tuple, and a namedtuple qualifies. A wrong
  // value, a missing key or a list in its place is False, but an unhashable key is an error, since
  // the key is looked up in the dict.
  Value items = view(HeapKind::DictItems, d);
  expect_in(tuple({S("a"), I(1)}), heap.clone_value(items), "True");
  expect_in(tuple({S("a"), I(2)}), heap.clone_value(items), "False");
  expect_in(tuple({S("b"), I(1)}), heap.clone_value(items), "False");
  expect_in(list({S("a"), I(1)}), heap.clone_value(items), "False");
  expect_in(namedtuple({S("a"), I(1)}), heap.clone_value(items), "True");
  expect_in(tuple({list({S("a")}), I(1)}), heap.clone_value(items),
            "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')");
  expect_in(S("a"), view(HeapKind::DictKeys, d), "True");
  expect_in(I(1), view(HeapKind::DictValues, d), "True");
  expect_in(S("a"), view(HeapKind::DictValues, d), "False");
  expect_in(S("a"), heap.clone_value(d), "True");
  expect_in(list({}), heap.clone_value(d), "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')");
  expect_in(list({}), set_of_items({I(1)}), "TypeError: cannot use 'list' as a set element (unhashable type: 'list')");
  expect_in(I(1), frozenset({I(1)}), "True");
  drop({items, d});
}

TEST_F(Containers, RangeAndNonContainers) {
  expect_in(I(4), range(0, 10, 2), "True");
  expect_in(F(4.0), range(0, 10, 2), "True");
  expect_in(I(5), range(0, 10, 2), "False");
  expect_in(F(4.5), range(0, 10, 1), "False");
  expect_in(I(10), range(0, 10, 1), "False");
  expect_in(I(-3), range(0, -10, -3), "True");
  expect_in(I(0), range(0, -10, -3), "True");
  expect_in(pow2(70), range(0, 10, 1), "False");
  expect_in(I(INT64_MIN + 3), range(INT64_MIN, INT64_MAX, 3), "True");
  // The distance from INT64_MIN is 2**64 - 2, too large for a signed 64-bit integer; it leaves
  // remainder 2 when divided by 3, so the value lies between two members.
  expect_in(I(INT64_MAX - 1), range(INT64_MIN, INT64_MAX, 3), "False");
  expect_in(I(3), I(5), "TypeError: argument of type 'int' is not a container or iterable");
  expect_in(I(3), days(1), "TypeError: argument of type 'timedelta' is not a container or iterable");
  Value l = list({I(1)});
  // The iterator holds its own reference to the list, so l is dropped apart from it. contains_op
  // does not walk the iterator but leaves that to its caller.
  Value it = heap.allocate_value(make_heap_data<HeapKind::ListIterator>(SeqIteratorData{heap.clone_value(l).heap_id()}));
  expect_in(I(1), it, "iterate");
  heap.drop_value(l);
}

TEST_F(Containers, InstancesAnswerThroughTheirClass) {
  FakeUser user(heap);
  ctx.user = &user;
  // The stored 0 just marks the method as present; the answer comes from the table in FakeUser.
  // None instead marks the class as no container.
  Value with = klass("C", {{"__contains__", I(0)}});
  Value none = klass("N", {{"__contains__", Value::none()}});
  Value iter_only = klass("It", {{"__iter__", I(0)}});
  Value bare = klass("Bare");
  Value a = instance(with), b = instance(none), c = instance(iter_only), d = instance(bare);
  user.answers["__contains__"] = I(1);
  EXPECT_EQ(in(I(5), a), "True");
  // The answer is judged by its truth, so an empty str means False.
  user.answers["__contains__"] = S("");
  EXPECT_EQ(in(I(5), a), "False");
  EXPECT_EQ(in(I(5), b), "TypeError: 'N' object is not a container");
  EXPECT_EQ(in(I(5), c), "iterate");
  EXPECT_EQ(in(I(5), d), "TypeError: argument of type 'Bare' is not a container or iterable");
  // compare_order searches the iterable instance itself.
  user.items = {I(1), I(2), I(3)};
  EXPECT_TRUE(compare_order(CompareOp::In, I(2), c, ctx).value());
  EXPECT_TRUE(compare_order(CompareOp::NotIn, I(7), c, ctx).value());
  // user is a local and ctx belongs to the fixture, so the pointer is cleared before it would
  // dangle.
  ctx.user = nullptr;
  drop({a, b, c, d, with, none, iter_only, bare});
}

TEST_F(Containers, ListWalksTakeADepthLevelDequesDoNot) {
  // With no levels left even an empty list fails, so the level is taken before any item is looked
  // at.
  ctx.depth = heap.recursion_limit();
  expect_in(I(1), list({}), "RecursionError: maximum recursion depth exceeded");
  expect_in(I(1), deque({}), "False");
  ctx.depth = 0;
}

TEST_F(Containers, SetAlgebraKeepsInsertionOrder) {
  using enum BinOp;
  expect(Sub, set_of_items({I(3), I(1), I(2)}), set_of_items({I(1)}), "{3, 2}");
  // The intersection takes its order and its elements from the smaller operand, here the right
  // one. The next two cases both give 1 and not 1.0 for the same reason.
  expect(And, set_of_items({I(1), I(2), I(3)}), set_of_items({I(3), I(2)}), "{3, 2}");
  expect(And, set_of_items({F(1.0), I(2)}), set_of_items({I(1)}), "{1}");
  expect(And, set_of_items({I(1)}), set_of_items({F(1.0), I(2)}), "{1}");
  expect(Or, set_of_items({I(1)}), set_of_items({F(1.0)}), "{1}");
  expect(Xor, set_of_items({I(1), I(2)}), set_of_items({I(2), I(3)}), "{1, 3}");
  expect(Or, set(), frozenset({}), "set()");
  expect(And, frozenset({}), set(), "frozenset()");
  expect(Or, frozenset({I(1)}), set_of_items({I(2)}), "frozenset({1, 2})");
  expect(Or, set_of_items({I(1)}), frozenset({I(2)}), "{1, 2}");
  Value empty = dict();
  // The left operand sets the kind of the result, and a view on the left gives a plain set.
  expect(Or, frozenset({}), view(HeapKind::DictKeys, empty), "frozenset()");
  expect(Or, view(HeapKind::DictKeys, empty), frozenset({}), "set()");
  expect(Or, frozenset({}), list({I(1)}), "TypeError: unsupported operand type(s) for |: 'frozenset' and 'list'");
  expect(And, set_of_items({I(1)}), I(5), "TypeError: unsupported operand type(s) for &: 'set' and 'int'");
  expect(And, set_of_items({I(1)}), list({I(1)}), "TypeError: unsupported operand type(s) for &: 'set' and 'list'");
  expect(Or, dict(), dict(), "TypeError: unsupported operand type(s) for |: 'dict' and 'dict'");
  expect(Sub, set_of_items({I(1)}), I(1), "TypeError: unsupported operand type(s) for -=: 'set' and 'int'", true);
  heap.drop_value(empty);
}

TEST_F(Containers, DictViewAlgebra) {
  using enum BinOp;
  const char* not_iterable = "TypeError: 'int' object is not iterable";
  Value d = plain_dict({{I(1), I(0)}, {I(2), I(0)}});
  Value keys = view(HeapKind::DictKeys, d);
  auto k = [&] { return heap.clone_value(keys); };
  // The list collapses to {3, 1} first; if the two 3s were toggled one by one, they would cancel
  // out.
  expect(Xor, k(), list({I(3), I(3), I(1)}), "{2, 3}");
  expect(And, list({I(2), I(1), I(2)}), k(), "{2, 1}");
  expect(Sub, list({I(1), I(2), I(3)}), k(), "{3}");
  expect(Sub, k(), tuple({I(2)}), "{1}");
  expect(Or, k(), S("ab"), "{1, 2, 'a', 'b'}");
  expect(Or, range(5, 7, 1), k(), "{5, 6, 1, 2}");
  expect(And, k(), I(5), not_iterable);
  expect(And, I(5), k(), not_iterable);
  expect(Sub, I(5), k(), not_iterable);
  expect(And, k(), set_of_items({F(1.0)}), "{1.0}");
  expect(Or, view(HeapKind::DictValues, d), set(), "TypeError: unsupported operand type(s) for |: 'dict_values' and 'set'");
  Value unhashable = plain_dict({{I(1), list({})}});
  Value uitems = view(HeapKind::DictItems, unhashable);
  auto u = [&] { return heap.clone_value(uitems); };
  // The pair (1, []) cannot be hashed, yet intersecting with this set works, and (1, 2) is simply
  // not found. Collecting the pair from a list, or storing it in a union, has to hash it and
  // fails.
  expect(And, u(), set_of_items({tuple({I(1), I(2)})}), "set()");
  expect(And, u(), list({tuple({I(1), list({})})}), "TypeError: cannot use 'tuple' as a set element (unhashable type: 'list')");
  expect(Or, u(), set_of_items({I(1)}), "TypeError: cannot use 'tuple' as a set element (unhashable type: 'list')");
  Value d2 = plain_dict({{I(1), I(2)}, {I(3), I(4)}});
  expect(And, view(HeapKind::DictItems, d2), set_of_items({tuple({I(1), I(2)})}), "{(1, 2)}");
  expect(And, view(HeapKind::DictItems, d2), list({}), "set()");
  expect(Xor, view(HeapKind::DictItems, d2), list({tuple({I(3), I(4)}), tuple({I(5), I(6)})}), "{(1, 2), (5, 6)}");
  // Any other iterable goes through the machine.
  FakeUser user(heap);
  ctx.user = &user;
  user.items = {I(2), I(9)};
  Value cls = klass("Iterable");
  expect(Or, k(), instance(cls), "{1, 2, 9}");
  ctx.user = nullptr;
  drop({keys, d, uitems, unhashable, d2, cls});
}

TEST_F(Containers, SetsCompareAsSubsetsAndSupersets) {
  auto cmp = [&](CompareOp op, Value a, Value b) {
    auto r = compare_order(op, a, b, ctx);
    drop({a, b});
    return !r.ok() ? err_text(r.error()) : r.value() ? "True" : "False";
  };
  using enum CompareOp;
  EXPECT_EQ(cmp(Lt, set_of_items({I(1)}), set_of_items({I(1), I(2)})), "True");
  EXPECT_EQ(cmp(Le, set_of_items({I(1), I(2)}), set_of_items({I(2), I(1)})), "True");
  // Equal sets are subsets but not strict ones, so < is False where <= was True.
  EXPECT_EQ(cmp(Lt, set_of_items({I(1), I(2)}), set_of_items({I(2), I(1)})), "False");
  EXPECT_EQ(cmp(Ge, set_of_items({I(1), I(2)}), frozenset({I(1)})), "True");
  EXPECT_EQ(cmp(Le, set_of_items({I(1), I(3)}), set_of_items({I(1), I(2)})), "False");
  EXPECT_EQ(cmp(Gt, frozenset({I(1)}), set()), "True");
  Value d = plain_dict({{I(1), I(0)}, {I(2), I(0)}});
  EXPECT_EQ(cmp(Le, view(HeapKind::DictKeys, d), set_of_items({I(1), I(2), I(3)})), "True");
  EXPECT_EQ(cmp(Lt, set_of_items({tuple({I(1), I(0)})}), view(HeapKind::DictItems, d)), "True");
  EXPECT_EQ(cmp(Lt, set_of_items({I(1)}), list({I(1)})),
            "TypeError: '<' not supported between instances of 'set' and 'list'");
  heap.drop_value(d);
}

// An absolute right side replaces the left one; otherwise the parts are joined, and single dots,
// doubled slashes and a trailing slash vanish. The path may stand on either side.
TEST_F(Containers, PathDivision) {
  using enum BinOp;
  expect(Div, path("/tmp"), S("a"), "Path('/tmp/a')");
  expect(Div, path("/tmp"), S("/etc"), "Path('/etc')");
  expect(Div, S("a"), path("b"), "Path('a/b')");
  expect(Div, path("a"), S("./b//c/"), "Path('a/b/c')");
  expect(Div, path("."), path("x"), "Path('x')");
  expect(Div, path("/tmp"), I(1), "TypeError: unsupported operand type(s) for /: 'PosixPath' and 'int'");
}

}  // namespace
}  // namespace obrix::testing

namespace obrix::testing {
namespace {

class SmallHeap : public Containers {
 protected:
  // limits has to be static, because it supplies the base constructor's argument before this
  // object is built.
  SmallHeap() : Containers(limits()) {}
  static HeapLimits limits() {
    HeapLimits l;
    l.memory_limit = 150000;
    return l;
  }
};

TEST_F(SmallHeap, RepetitionsAndCollectedIterablesRespectTheLimit) {
  using enum BinOp;
  // Each figure is the size of the whole result: 200000 x 1, 10000000000 x 2, and 1000000000 items
  // x 16 bytes. The limit is thus checked against the full product and not against a partly built
  // result.
  expect(Mul, IB("a"), I(200000), "MemoryError: memory limit exceeded: 200000 bytes > 150000 bytes");
  expect(Mul, S("ab"), I(10000000000), "MemoryError: memory limit exceeded: 20000000000 bytes > 150000 bytes");
  expect(Mul, list({I(0)}), I(1000000000), "MemoryError: memory limit exceeded: 16000000000 bytes > 150000 bytes");
  // A set collected from a long range counts toward the running total as it grows.
  Value d = plain_dict({});
  Value keys = view(HeapKind::DictKeys, d);
  Value r = range(0, 1000000000, 1);
  // The limit shows up here as a C++ exception and not as an error Result. The operands still
  // belong to the test afterwards and are dropped below.
  EXPECT_THROW((void)binary_op(Or, keys, r, ctx), MemoryLimitExceeded);
  drop({keys, d, r});
}

}  // namespace
}  // namespace obrix::testing
