// Counter arithmetic and comparison, and date and time arithmetic.
#include "obrix/tests/operator_fixture.hpp"

namespace obrix::testing {
namespace {

// Checks the counter, date, datetime and timedelta operators by comparing the text of a result, or
// of an error, with an expected string. A test builds its operands and hands them to a helper of
// CounterOps, which applies the operator, turns the outcome into text and releases both operands.
// An operand given to a helper must therefore not be used again unless another reference to it is
// held. DateOps adds nothing of its own and borrows expect for the date tests. Tests that inspect
// a result value itself call the operator directly and drop the values themselves.
class CounterOps : public Ops {
 protected:
  // Keeps the pairs in the order written. That order shows in the expected texts, which are not
  // sorted by count.
  Value C(std::vector<std::pair<const char*, Value>> counts) {
    std::vector<std::pair<Value, Value>> pairs;
    for (auto& [k, v] : counts) pairs.emplace_back(S(k), v);
    return counter(std::move(pairs));
  }
  void expect(BinOp op, Value l, Value r, const std::string& want) {
    EXPECT_EQ(run(op, l, r), want) << show(l) << " " << binop_text(op, false) << " " << show(r);
    drop({l, r});
  }
  // The operands are released before the error check, so the early return cannot leak them.
  std::string cmp(CompareOp op, Value l, Value r) {
    auto res = compare_order(op, l, r, ctx);
    drop({l, r});
    if (!res.ok()) return err_text(res.error());
    return res.value() ? "True" : "False";
  }
  // `target op= right`, then the target's text; both are released.
  std::string inplace(BinOp op, Value target, Value right) {
    // Three outcomes: an error, false when the target or operator is not taken, and true once the
    // target has changed. The target itself holds the result, so it is shown before the drop.
    auto res = counter_inplace(op, target.heap_id(), right, ctx);
    std::string s = !res.ok() ? err_text(res.error()) : !res.value() ? "not handled" : show(target);
    drop({target, right});
    return s;
  }
};

TEST_F(CounterOps, BinaryOperatorsBuildNewCounters) {
  using enum BinOp;
  // Counts add per key, a missing key counts as zero, and only positive results stay: a is 3 + 1 =
  // 4, b is 1 - 1 = 0 and disappears, c is 0 + 2 = 2.
  expect(Add, C({{"a", I(3)}, {"b", I(1)}}), C({{"a", I(1)}, {"b", I(-1)}, {"c", I(2)}}), "Counter({'a': 4, 'c': 2})");
  // a is 3 - 5 = -2 and is dropped; b exists only on the right and gives 0 - (-2) = 2.
  expect(Sub, C({{"a", I(3)}}), C({{"a", I(5)}, {"b", I(-2)}}), "Counter({'b': 2})");
  expect(And, C({{"a", I(3)}, {"b", I(1)}}), C({{"a", I(1)}, {"c", I(5)}}), "Counter({'a': 1})");
  expect(Or, C({{"a", I(3)}, {"b", I(1)}}), C({{"a", I(1)}, {"c", I(5)}}), "Counter({'a': 3, 'b': 1, 'c': 5})");
  // On a tie, & takes the right count (2.0) while | on the next line keeps the left one (2).
  expect(And, C({{"a", I(2)}}), C({{"a", F(2.0)}}), "Counter({'a': 2.0})");
  expect(Or, C({{"a", I(2)}, {"b", I(1)}}), C({{"a", F(2.0)}}), "Counter({'a': 2, 'b': 1})");
  expect(Add, C({{"a", F(1.5)}}), C({{"a", pow2(70)}}), "Counter({'a': 1.1805916207174113e+21})");
  // The binary form needs two counters; the in-place += further down accepts a plain dict.
  expect(Add, C({{"a", I(1)}}), plain_dict({{S("a"), I(1)}}),
         "TypeError: unsupported operand type(s) for +: 'Counter' and 'dict'");
  expect(Xor, C({}), C({}), "TypeError: unsupported operand type(s) for ^: 'Counter' and 'Counter'");
  // A failure while adding two counts names the types of the counts, not the counters.
  expect(Add, C({{"a", I(1)}}), C({{"a", S("x")}}), "TypeError: unsupported operand type(s) for +: 'int' and 'str'");
  expect(Add, C({{"a", S("x")}}), C({{"a", I(1)}}), "TypeError: can only concatenate str (not \"int\") to str");
  // A new object even when nothing changes.
  Value c = C({{"a", I(1)}}), e = C({});
  Value sum = binary_op(Add, c, e, ctx).value();
  EXPECT_FALSE(sum.eq_immediate(c));
  EXPECT_EQ(show(sum), "Counter({'a': 1})");
  drop({c, e, sum});
}

TEST_F(CounterOps, UnaryOperators) {
  // Negation keeps only b, as -(-2) = 2; unary plus keeps only a. The zero count of c survives
  // neither.
  Value c = C({{"a", I(1)}, {"b", I(-2)}, {"c", I(0)}});
  EXPECT_EQ(shown(unary_neg(c, ctx)), "Counter({'b': 2})");
  EXPECT_EQ(shown(unary_pos(c, ctx)), "Counter({'a': 1})");
  Value s = C({{"a", S("x")}});
  // The error is about '<' because the sign of a count is tested before it is negated.
  EXPECT_EQ(shown(unary_neg(s, ctx)), "TypeError: '<' not supported between instances of 'str' and 'int'");
  Value d = plain_dict({});
  EXPECT_EQ(shown(unary_neg(d, ctx)), "TypeError: bad operand type for unary -: 'dict'");
  drop({c, s, d});
}

TEST_F(CounterOps, InPlaceOperatorsChangeTheTarget) {
  using enum BinOp;
  EXPECT_EQ(inplace(Add, C({{"a", I(1)}}), plain_dict({{S("a"), I(1)}, {S("b"), I(-1)}})), "Counter({'a': 2})");
  // The clean-up covers the whole target: b goes although the right side is empty.
  EXPECT_EQ(inplace(Add, C({{"a", I(2)}, {"b", I(0)}}), C({})), "Counter({'a': 2})");
  EXPECT_EQ(inplace(Sub, C({{"a", I(2)}}), C({{"a", I(1)}, {"b", I(-3)}})), "Counter({'a': 1, 'b': 3})");
  EXPECT_EQ(inplace(Or, C({{"a", I(2)}}), C({{"a", I(5)}, {"b", I(1)}})), "Counter({'a': 5, 'b': 1})");
  EXPECT_EQ(inplace(And, C({{"a", I(2)}, {"b", I(3)}}), C({{"a", I(1)}})), "Counter({'a': 1})");
  // An empty target has no key to look up, so the int is never subscripted. += on the next line
  // fails because it asks the operand for its items.
  EXPECT_EQ(inplace(And, C({}), I(5)), "Counter({})");
  EXPECT_EQ(inplace(Add, C({}), I(5)), "AttributeError: 'int' object has no attribute 'items'");
  EXPECT_EQ(inplace(Or, C({}), list({})), "AttributeError: 'list' object has no attribute 'items'");
  EXPECT_EQ(inplace(Add, plain_dict({}), C({})), "not handled");
  EXPECT_EQ(inplace(Xor, C({}), C({})), "not handled");
  // Other operands are subscripted through the machine.
  FakeUser user(heap);
  ctx.user = &user;
  EXPECT_EQ(inplace(And, C({{"a", I(1)}}), plain_dict({})), "KeyError: missing");
  // user is a local, so the pointer in ctx is cleared once it has served.
  ctx.user = nullptr;
  // The same object is changed: another reference sees the update.
  Value c = C({{"a", I(1)}});
  // inplace releases c, so this second reference keeps the object alive for the check and is
  // dropped last.
  Value alias = heap.clone_value(c);
  EXPECT_EQ(inplace(Add, c, C({{"a", I(2)}})), "Counter({'a': 3})");
  EXPECT_EQ(show(alias), "Counter({'a': 3})");
  heap.drop_value(alias);
}

TEST_F(CounterOps, InclusionComparisons) {
  using enum CompareOp;
  // A missing key counts as zero, so b: 0 makes no difference. The two are therefore equal, which
  // is why the strict < on the next line is False.
  EXPECT_EQ(cmp(Le, C({{"a", I(1)}}), C({{"a", I(1)}, {"b", I(0)}})), "True");
  EXPECT_EQ(cmp(Lt, C({{"a", I(1)}}), C({{"a", I(1)}, {"b", I(0)}})), "False");
  EXPECT_EQ(cmp(Lt, C({{"a", I(1)}}), C({{"a", I(2)}})), "True");
  EXPECT_EQ(cmp(Gt, C({{"a", I(2)}}), C({{"a", I(1)}, {"b", I(0)}})), "True");
  EXPECT_EQ(cmp(Le, C({}), C({})), "True");
  EXPECT_EQ(cmp(Lt, C({}), C({})), "False");
  EXPECT_EQ(cmp(Le, C({{"a", F(NAN)}}), C({{"a", I(1)}})), "False");
  // The message carries the operator applied to the counts, and their types.
  EXPECT_EQ(cmp(Le, C({{"a", S("x")}}), C({{"a", I(1)}})),
            "TypeError: '<=' not supported between instances of 'str' and 'int'");
  EXPECT_EQ(cmp(Ge, C({{"a", I(1)}}), C({{"a", S("x")}})),
            "TypeError: '>=' not supported between instances of 'int' and 'str'");
  EXPECT_EQ(cmp(Lt, C({{"a", I(1)}}), plain_dict({{S("a"), I(2)}})),
            "TypeError: '<' not supported between instances of 'Counter' and 'dict'");
}

TEST_F(CounterOps, OrderingComparisons) {
  using enum CompareOp;
  EXPECT_EQ(cmp(Lt, I(1), S("a")), "TypeError: '<' not supported between instances of 'int' and 'str'");
  EXPECT_EQ(cmp(Ge, I(1), S("a")), "TypeError: '>=' not supported between instances of 'int' and 'str'");
  EXPECT_EQ(cmp(Lt, F(NAN), F(1.0)), "False");
  // NaN makes both < and >= False, so neither may be computed as the negation of the other.
  EXPECT_EQ(cmp(Ge, F(NAN), F(1.0)), "False");
  // 10**400 does not fit in a double, yet the comparison must give an answer instead of a
  // conversion error.
  EXPECT_EQ(cmp(Gt, ipow(10, 400), F(1e308)), "True");
  EXPECT_EQ(cmp(Le, S("abc"), str("abd")), "True");
  EXPECT_EQ(cmp(Lt, namedtuple({I(1)}), S("a")), "TypeError: '<' not supported between instances of 'P' and 'str'");
  // Sequences that fail on items inside name the sequences themselves.
  EXPECT_EQ(cmp(Lt, list({I(1), I(2)}), list({I(1), S("a")})),
            "TypeError: '<' not supported between instances of 'list' and 'list'");
  EXPECT_EQ(cmp(Gt, tuple({list({Value::none()})}), tuple({list({I(1)})})),
            "TypeError: '>' not supported between instances of 'tuple' and 'tuple'");
  EXPECT_EQ(cmp(Eq, I(1), F(1.0)), "True");
  EXPECT_EQ(cmp(Ne, S("a"), str("a")), "False");
  EXPECT_EQ(cmp(Is, S("a"), S("a")), "True");
  EXPECT_EQ(cmp(In, I(2), list({I(1), I(2)})), "True");
}

class DateOps : public CounterOps {};

TEST_F(DateOps, DatesMoveByWholeDays) {
  using enum BinOp;
  const char* out_of_range = "OverflowError: date value out of range";
  // One hour in microseconds: 3,600 seconds times 1,000,000.
  const std::int64_t hour = 3600000000;
  // Only the days part moves a date. Minus one hour is stored as -1 day plus 82,800 seconds, so
  // the date goes back a whole day.
  expect(Add, date(2020, 1, 1), td(-hour), "date(2019-12-31)");
  expect(Add, date(9999, 12, 31), days(1), out_of_range);
  expect(Add, days(1), date(9999, 12, 31), out_of_range);
  expect(Sub, date(1, 1, 1), days(1), out_of_range);
  expect(Sub, date(2020, 3, 1), date(2020, 2, 1), "timedelta(29, 0, 0)");
  // The days part is negated, not the duration: one hour has 0 days, so nothing moves. Minus one
  // hour has -1 day, so the next line moves forward.
  expect(Sub, date(2020, 1, 1), td(hour), "date(2020-01-01)");
  expect(Sub, date(2020, 1, 1), td(-hour), "date(2020-01-02)");
  expect(Add, date(2020, 2, 28), days(1), "date(2020-02-29)");
  // 2100 is divisible by 100 but not by 400, so it has no February 29; 2000 on the next line has
  // one.
  expect(Add, date(2100, 2, 28), days(1), "date(2100-03-01)");
  expect(Add, date(2000, 2, 28), days(1), "date(2000-02-29)");
  expect(Add, date(2004, 12, 31), days(1), "date(2005-01-01)");
  expect(Add, date(2000, 12, 31), days(1), "date(2001-01-01)");
  expect(Sub, date(9999, 12, 31), date(1, 1, 1), "timedelta(3652058, 0, 0)");
  expect(Add, date(2020, 1, 1), I(1), "TypeError: unsupported operand type(s) for +: 'date' and 'int'");
  expect(Sub, date(2020, 1, 1), datetime(2020, 1, 1, 0, 0),
         "TypeError: unsupported operand type(s) for -: 'date' and 'datetime.datetime'");
  expect(Sub, days(1), date(2020, 1, 1), "TypeError: unsupported operand type(s) for -: 'timedelta' and 'date'");
}

TEST_F(DateOps, DatetimesMoveOnTheirWallClock) {
  using enum BinOp;
  const std::int64_t hour = 3600000000;
  expect(Add, datetime(2020, 1, 1, 23, 30), td(hour), "datetime(2020-01-02 00:30:00)");
  expect(Add, td(hour), datetime(2020, 1, 1, 23, 30), "datetime(2020-01-02 00:30:00)");
  expect(Sub, datetime(2020, 1, 1, 0, 0), td(1), "datetime(2019-12-31 23:59:59.999999)");
  expect(Add, datetime(9999, 12, 31, 23, 0), td(hour), "OverflowError: date value out of range");
  expect(Sub, datetime(1, 1, 1, 0, 0), days(1), "OverflowError: date value out of range");
  // Twelve hours are 43,200 seconds.
  expect(Sub, datetime(2020, 1, 2, 0, 0), datetime(2020, 1, 1, 12, 0), "timedelta(0, 43200, 0)");
  // The last argument is the UTC offset in seconds. 12:00 at +7200 is 10:00 UTC, so the difference
  // is zero.
  expect(Sub, datetime(2020, 1, 1, 12, 0, 7200), datetime(2020, 1, 1, 10, 0, 0), "timedelta(0, 0, 0)");
  // An offset of zero still makes a datetime aware; leaving it out makes it naive.
  expect(Sub, datetime(2020, 1, 1, 0, 0), datetime(2020, 1, 1, 0, 0, 0),
         "TypeError: can't subtract offset-naive and offset-aware datetimes");
  // An aware result keeps the same tzinfo object.
  Value aware = datetime(2020, 1, 1, 0, 0, 3600);
  Value two = days(2);
  Value moved = binary_op(Add, aware, two, ctx).value();
  // Both references point into heap objects and are used only before the drop below.
  const auto& a = heap_get<HeapKind::DateTime>(heap.get(aware.heap_id()));
  const auto& m = heap_get<HeapKind::DateTime>(heap.get(moved.heap_id()));
  EXPECT_EQ(a.tz, m.tz);
  EXPECT_EQ(show(moved), "datetime(2020-01-03 00:00:00 +3600s)");
  drop({aware, moved, two});
}

TEST_F(DateOps, TimedeltaArithmetic) {
  using enum BinOp;
  // True division rounds halves to even: 2.5 becomes 2, and 3.5 on the next line becomes 4.
  expect(Div, td(5), I(2), "timedelta(0, 0, 2)");
  expect(Div, td(7), I(2), "timedelta(0, 0, 4)");
  // -2.5 rounds to -2 microseconds, stored as -1 day, 86,399 seconds and 999,998 microseconds,
  // since only the days part may be negative.
  expect(Div, td(-5), I(2), "timedelta(-1, 86399, 999998)");
  expect(FloorDiv, td(7), I(2), "timedelta(0, 0, 3)");
  // Floor division rounds down: -3.5 becomes -4, hence 999,996.
  expect(FloorDiv, td(-7), I(2), "timedelta(-1, 86399, 999996)");
  expect(FloorDiv, td(7), I(-2), "timedelta(-1, 86399, 999996)");
  expect(FloorDiv, td(-7), I(-2), "timedelta(0, 0, 3)");
  expect(FloorDiv, days(1, 0), I(3), "timedelta(0, 28800, 0)");
  expect(Div, td(1000000), I(0), "ZeroDivisionError: division by zero");
  expect(FloorDiv, td(1000000), B(false), "ZeroDivisionError: division by zero");
  expect(Add, days(999999999), days(1), "OverflowError: days=1000000000; must have magnitude <= 999999999");
  expect(Sub, days(-999999999), days(1), "OverflowError: days=-1000000000; must have magnitude <= 999999999");
  expect(Mul, days(999999999), I(2), "OverflowError: days=1999999998; must have magnitude <= 999999999");
  expect(Mul, days(1), I(-3), "timedelta(-3, 0, 0)");
  expect(Mul, B(true), days(0, 18000), "timedelta(0, 18000, 0)");
  expect(Mul, I(3), days(1, 3600), "timedelta(3, 10800, 0)");
  // The total in microseconds is far beyond 64 bits, yet the message must give the exact number of
  // days.
  expect(Mul, days(1), I(INT64_MAX), "OverflowError: days=9223372036854775807; must have magnitude <= 999999999");
  // Refused: floats, big integers and timedelta divisors.
  expect(Div, days(1), F(2.0), "TypeError: unsupported operand type(s) for /: 'timedelta' and 'float'");
  expect(Mul, days(1), F(2.5), "TypeError: unsupported operand type(s) for *: 'timedelta' and 'float'");
  expect(Mul, days(1), pow2(70), "TypeError: unsupported operand type(s) for *: 'timedelta' and 'int'");
  expect(Mod, days(1), I(2), "TypeError: unsupported operand type(s) for %: 'timedelta' and 'int'");
  Value neg = days(-999999999);
  EXPECT_EQ(shown(unary_neg(neg, ctx)), "timedelta(999999999, 0, 0)");
  // The range is not symmetric: negating this value gives -1000000000 days plus 86,399 seconds,
  // one day too low.
  Value longest = days(999999999, 1);
  EXPECT_EQ(shown(unary_neg(longest, ctx)), "OverflowError: days=-1000000000; must have magnitude <= 999999999");
  // Unary plus returns the same object with a reference of its own, so both same and longest are
  // dropped.
  Value same = unary_pos(longest, ctx).value();
  EXPECT_TRUE(same.eq_immediate(longest));
  drop({neg, longest, same});
}

}  // namespace
}  // namespace obrix::testing
