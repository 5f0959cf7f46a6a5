// int() and float(): the text grammars, the digit limit, exact conversions
// between big integers and floats, and the constructors' argument rules.
#include <cmath>
#include <cstring>

#include "obrix-types/src/format.hpp"
#include "obrix/src/types/numbers/int_parse.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/tests/constructors_fixture.hpp"

namespace obrix::testing {
namespace {

// Both parser entry points run through one helper, which folds a small integer, a heap integer or
// an error into a single string, so the tables below need only text to compare. The tests on the
// plain fixture instead pass owned arguments through `call` and read the result in place. Whatever
// a test allocates or gets back on the heap must be dropped before it ends, or the live-entry
// check in TearDown fails.
class IntParseTest : public CtorTest {
 protected:
  // The parse result as decimal text, or "Type: message".
  std::string parse(std::string_view text, int base, bool as_bytes = false) {
    // The heap is passed in because a value beyond 64 bits comes back as a heap entry.
    auto r = as_bytes ? parse_int_bytes_literal(text, base, heap) : parse_int_literal(text, base, heap);
    if (!r.ok()) return error_of(std::move(r));
    Value v = *r;
    std::string s;
    // A value that fits a signed 64-bit integer is held inline and owns nothing, so only the other
    // branch has something to release.
    if (v.tag == ValueTag::Int) {
      s = std::to_string(v.i);
    } else {
      // The "big:" prefix makes the representation part of the expected text, so a small number
      // wrongly stored as a heap integer fails the comparison. The digits are copied out before
      // the entry is dropped.
      s = "big:" + payload<HeapKind::LongInt>(v).value.to_string();
      heap.drop_value(v);
    }
    return s;
  }
};

TEST_F(IntParseTest, StrGrammar) {
  struct Case {
    const char* text;
    int base;
    const char* want;
  };
  // The long rows sit on the edges of the inline range: 2**63 - 1 and -2**63 stay inline, and one
  // step further either way gives a heap integer. A single underscore may follow a prefix, so
  // "0x_ff" is 255. Base 0 takes the base from the prefix, yet still accepts a run of zeros such
  // as "000". The last row is 36**14 - 1.
  const Case cases[] = {
      {"  42\n", 10, "42"},
      {"+7", 10, "7"},
      {"-0", 10, "0"},
      {"\xc2\xa0" "12", 10, "12"},  // no-break space is white space
      {"\xe2\x80\x83" "5\xe3\x80\x80", 10, "5"},
      {"1_000", 10, "1000"},
      {"0x_ff", 16, "255"},
      {"0x_ff", 0, "255"},
      {"0x10", 0, "16"},
      {"0X1F", 0, "31"},
      {"0b101", 0, "5"},
      {"0o17", 8, "15"},
      {"0b1", 16, "177"},  // not a prefix in base 16: plain hex digits
      {"000", 0, "0"},
      {"0_0", 0, "0"},
      {"010", 10, "10"},
      {"z", 36, "35"},
      {"Z", 36, "35"},
      {"9223372036854775807", 10, "9223372036854775807"},
      {"-9223372036854775808", 10, "-9223372036854775808"},
      {"9223372036854775808", 10, "big:9223372036854775808"},
      {"-9223372036854775809", 10, "big:-9223372036854775809"},
      {"7fffffffffffffff", 16, "9223372036854775807"},
      {"-8000000000000000", 16, "-9223372036854775808"},
      {"10000000000000000", 16, "big:18446744073709551616"},
      {"zzzzzzzzzzzzzz", 36, "big:6140942214464815497215"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text, c.base), c.want) << c.text << " base " << c.base;
}

TEST_F(IntParseTest, StrRefusals) {
  struct Case {
    const char* text;
    int base;
    const char* repr;
  };
  // Base 0 refuses a leading zero before other digits, so "010" fails here although base 10 reads
  // it as 10. An underscore must stand singly between digits or after a prefix, and a prefix or
  // sign with no digits is no number. The third column is the quoted form in the message: the
  // whole text with its spaces, a backslash doubled and a control character escaped.
  const Case cases[] = {
      {"- 5", 10, "'- 5'"},       {"1__0", 10, "'1__0'"},   {"_1", 10, "'_1'"},     {"1_", 10, "'1_'"},
      {"0x__ff", 0, "'0x__ff'"},  {"0x10", 10, "'0x10'"},   {"010", 0, "'010'"},    {"0_7", 0, "'0_7'"},
      {"2", 2, "'2'"},            {"", 10, "''"},           {"-", 10, "'-'"},       {"0x", 16, "'0x'"},
      {" x ", 10, "' x '"},       {"+-1", 10, "'+-1'"},     {"12\\0", 10, "'12\\\\0'"},
      {"\xd9\xa3", 10, "'\xd9\xa3'"},  // only ASCII digits count
      {"\x1c" "12", 10, "'\\x1c12'"},  // U+001C is no White_Space
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse(c.text, c.base), fmt::format("ValueError: invalid literal for int() with base {}: {}", c.base, c.repr))
        << c.text;
}

TEST_F(IntParseTest, DigitLimit) {
  // The format string is built at run time, hence `fmt::runtime`; the placeholder takes the digit
  // count that each case expects.
  const std::string limit_msg =
      "ValueError: Exceeds the limit (4300 digits) for integer string conversion: value has {} digits; use "
      "sys.set_int_max_str_digits() to increase the limit";
  EXPECT_EQ(parse(std::string(4301, '7'), 10), fmt::format(fmt::runtime(limit_msg), 4301));
  // The sign is not a digit: 4302 characters still report 4301.
  EXPECT_EQ(parse("-" + std::string(4301, '7'), 10), fmt::format(fmt::runtime(limit_msg), 4301));
  // The limit applies only to a value beyond 64 bits: leading zeros pass,
  // and once it applies they count.
  EXPECT_EQ(parse(std::string(5000, '0') + "1", 10), "1");
  // 2**64 has 20 digits, so with the 5000 zeros in front the count is 5020.
  EXPECT_EQ(parse(std::string(5000, '0') + "18446744073709551616", 10), fmt::format(fmt::runtime(limit_msg), 5020));
  std::string sep;
  // Builds 4301 ones joined by 4300 underscores; the reported count shows that separators are left
  // out.
  for (int i = 0; i < 4301; ++i) sep += i ? "_1" : "1";
  EXPECT_EQ(parse(sep, 10), fmt::format(fmt::runtime(limit_msg), 4301));
  // A bad character is reported before the count.
  EXPECT_EQ(parse(std::string(5000, '1') + "x", 10).substr(0, 52), "ValueError: invalid literal for int() with base 10: ");
  // Powers of two are exempt; 4300 decimal digits convert.
  EXPECT_EQ(parse(std::string(4301, 'f'), 16).substr(0, 4), "big:");
  // 4304 is the four characters of "big:" plus the 4300 digits.
  EXPECT_EQ(parse(std::string(4300, '9'), 10).size(), 4304u);
}

TEST_F(IntParseTest, MessageShowsAtMost200Characters) {
  // The bad character comes last, far beyond the part that is shown.
  std::string text = std::string(500, '1') + "x";
  std::string msg = parse(text, 10);
  // The opening quote counts toward the 200, which leaves room for 199 digits and drops the
  // closing quote.
  EXPECT_EQ(msg, "ValueError: invalid literal for int() with base 10: '" + std::string(199, '1'));
}

TEST_F(IntParseTest, BytesGrammar) {
  EXPECT_EQ(parse(" 12 ", 10, true), "12");
  // The sign comes before the prefix, and base 0 then reads 0x1f as 31.
  EXPECT_EQ(parse("\t-0x1f\r\n", 0, true), "-31");
  EXPECT_EQ(parse("\xff", 10, true), "ValueError: invalid literal for int() with base 10: b'\\xff'");
  // Vertical tab is not trimmed from bytes, unlike the space, tab, carriage return and newline
  // above.
  EXPECT_EQ(parse("\x0b" "12", 10, true), "ValueError: invalid literal for int() with base 10: b'\\x0b12'");
  // The same two bytes are a no-break space in the str grammar and get trimmed there; here they
  // are two separate non-ASCII bytes, so the literal is refused.
  EXPECT_EQ(parse("\xc2\xa0" "1", 10, true), "ValueError: invalid literal for int() with base 10: b'\\xc2\\xa01'");
}

// Parsing to a double allocates no heap value, so these tests need no fixture.
TEST(FloatParse, Grammar) {
  struct Case {
    const char* text;
    double want;
  };
  // Overflow gives infinity and underflow gives zero, neither being an error. The range is judged
  // on the whole number, not the exponent alone: "0.1e310" is 1e309, above the largest double, and
  // "0.0001e-320" is 1e-324, less than half the smallest subnormal, so it rounds to zero.
  const Case cases[] = {
      {" 1.5 ", 1.5},     {".5", 0.5},           {"5.", 5.0},         {"-2.5e-3", -0.0025},
      {"1E3", 1000.0},    {"+1e+2", 100.0},      {"1e400", INFINITY}, {"-1e400", -INFINITY},
      {"1e-400", 0.0},    {"0.1e310", INFINITY}, {"0.0001e-320", 0.0}, {"InFiNiTy", INFINITY},
      {"-inf", -INFINITY}, {"\xc2\xa0" "3\xe2\x80\xa8", 3.0},
      {"0.30000000000000004", 0.30000000000000004}, {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"123456789012345678901234567890", 1.2345678901234568e+29},
  };
  for (const Case& c : cases) {
    auto r = parse_float_text(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // Compares raw bits because == cannot do it: NaN differs from itself, and -0.0 equals 0.0.
  auto bits = [](std::string_view t) {
    double d = *parse_float_text(t);
    std::uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
  };
  EXPECT_EQ(bits("nan"), 0x7FF8000000000000u);
  EXPECT_EQ(bits("+NaN"), 0x7FF8000000000000u);
  EXPECT_EQ(bits("-nan"), 0xFFF8000000000000u);
  // The sign survives underflow, so the result is negative zero.
  EXPECT_EQ(bits("-1e-400"), 0x8000000000000000u);
}

TEST(FloatParse, Refusals) {
  // Underscores and hexadecimal forms are refused here although int() takes them, and so are
  // cut-off or overlong words such as "in" and "nan1".
  for (const char* t : {"", "   ", ".", "e5", "1e", "1_0", "0x1p3", "in", "1.5.", "--1", "1e+-2", "nan1"}) {
    auto r = parse_float_text(t);
    // ASSERT rather than EXPECT, because the next line reads an error that exists only on failure.
    ASSERT_FALSE(r.ok()) << t;
    EXPECT_EQ(*r.error().raise().exc.arg, "could not convert string to float: " + format_str_repr(t));
  }
}

TEST_F(CtorTest, BigIntToDoubleRoundsToNearestEven) {
  auto to_double = [&](const char* digits) -> std::string {
    BigInt b;
    std::string err;
    EXPECT_TRUE(BigInt::parse(digits, 10, b, err));
    std::optional<double> r = big_int_to_double(b);
    // An empty optional means the magnitude rounds past the largest double.
    if (!r) return std::string("int too large to convert to float");
    return fmt::format("{}", *r);
  };
  EXPECT_EQ(to_double("1180591620717411303424"), "1.1805916207174113e+21");  // 2**70
  // Above 2**53 doubles are 2 apart, so this value lies midway between ...992 and ...994 and goes
  // to the one with the even significand. The next case ties upward, which plain truncation would
  // get wrong.
  EXPECT_EQ(to_double("9007199254740993"), "9007199254740992");              // 2**53 + 1: tie, to even
  EXPECT_EQ(to_double("9007199254740995"), "9007199254740996");              // 2**53 + 3: tie, to even
  // Doubles are 4 apart here; the value is 3 above ...984 and 1 below ...988, so it goes up
  // without a tie.
  EXPECT_EQ(to_double("18014398509481987"), "1.8014398509481988e+16");            // 2**54 + 3: above half
  EXPECT_EQ(to_double("-36893488147419103233"), "-3.6893488147419103e+19");  // 2**65 + 1
  // 2**1024 - 2**970 rounds up to 2**1024; one below the midpoint stays finite.
  const std::string half_up =
      "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797758720709633028641669"
      "28879109465555478519404026306574886715058206819089020007083836762738548458177115317644757302700698555713669596228"
      "42914819860834936475292719074168444365510704342711559699508093042880177904174497792";
  // Changing the final 2 to 1 subtracts one, just enough to round down to the largest finite
  // double.
  std::string below = half_up;
  below.back() = '1';
  EXPECT_EQ(to_double(half_up.c_str()), "int too large to convert to float");
  EXPECT_EQ(to_double(below.c_str()), "1.7976931348623157e+308");
}

TEST_F(CtorTest, IntOfNumbers) {
  EXPECT_EQ(ok(call(TypeKind::Int)).i, 0);
  EXPECT_EQ(ok(call(TypeKind::Int, {Value::boolean(true)})).i, 1);
  // Conversion truncates toward zero; flooring would give -4.
  EXPECT_EQ(ok(call(TypeKind::Int, {Value::floating(-3.99)})).i, -3);
  Value e300 = ok(call(TypeKind::Int, {Value::floating(1e300)}));
  // The double nearest 1e300 is not a power of ten, so the digits after the leading 1 and zeros
  // show that its exact value is converted.
  EXPECT_EQ(payload<HeapKind::LongInt>(e300).value.to_string().substr(0, 20), "10000000000000000525");
  // 2**63 is the first positive float beyond the inline range, while -2**63 below still fits.
  Value two63 = ok(call(TypeKind::Int, {Value::floating(9223372036854775808.0)}));
  EXPECT_EQ(payload<HeapKind::LongInt>(two63).value.to_string(), "9223372036854775808");
  EXPECT_EQ(ok(call(TypeKind::Int, {Value::floating(-9223372036854775808.0)})).i, INT64_MIN);
  EXPECT_EQ(fails(TypeKind::Int, {Value::floating(NAN)}), "ValueError: cannot convert float NaN to integer");
  EXPECT_EQ(fails(TypeKind::Int, {Value::floating(-INFINITY)}),
            "OverflowError: cannot convert float infinity to integer");
  // A big integer comes back as the same object.
  Value b = big("123456789012345678901234567890");
  // The call consumes its arguments, so it gets a clone and `b` stays valid for the comparison.
  Value same = ok(call(TypeKind::Int, {heap.clone_value(b)}));
  EXPECT_EQ(same.heap_id(), b.heap_id());
  // `b` and `same` name one entry but hold a reference each, so both are dropped.
  drop({e300, two63, b, same});
}

TEST_F(CtorTest, IntWithBase) {
  EXPECT_EQ(ok(call(TypeKind::Int, {str("ff"), Value::integer(16)})).i, 255);
  EXPECT_EQ(ok(call(TypeKind::Int, {str("0x1f")}, {{"base", Value::integer(0)}})).i, 31);
  // False counts as base 0 and True, further down, as base 1, which is out of range.
  EXPECT_EQ(ok(call(TypeKind::Int, {str("10"), Value::boolean(false)})).i, 10);
  EXPECT_EQ(ok(call(TypeKind::Int, {bytes("101"), Value::integer(2)})).i, 5);
  const std::string base_err = "ValueError: int() base must be >= 2 and <= 36, or 0";
  EXPECT_EQ(fails(TypeKind::Int, {str("10"), Value::integer(1)}), base_err);
  EXPECT_EQ(fails(TypeKind::Int, {str("10"), Value::integer(37)}), base_err);
  EXPECT_EQ(fails(TypeKind::Int, {str("10"), Value::integer(-1)}), base_err);
  EXPECT_EQ(fails(TypeKind::Int, {str("10"), Value::boolean(true)}), base_err);
  // A base too big for 64 bits gets the same range error, not an overflow error.
  EXPECT_EQ(fails(TypeKind::Int, {str("10"), big("99999999999999999999")}), base_err);
  EXPECT_EQ(fails(TypeKind::Int, {str("10"), Value::floating(2.0)}),
            "TypeError: 'float' object cannot be interpreted as an integer");
  // An explicit base demands text, even when it is 10 and the number would not change.
  EXPECT_EQ(fails(TypeKind::Int, {Value::integer(10), Value::integer(10)}),
            "TypeError: int() can't convert non-string with explicit base");
  EXPECT_EQ(fails(TypeKind::Int, {}, {{"base", Value::integer(10)}}), "TypeError: int() missing string argument");
  EXPECT_EQ(fails(TypeKind::Int, {str("0x10"), Value::integer(10)}),
            "ValueError: invalid literal for int() with base 10: '0x10'");
}

TEST_F(CtorTest, IntArgumentRules) {
  EXPECT_EQ(fails(TypeKind::Int, {Value::integer(1), Value::integer(2), Value::integer(3)}),
            "TypeError: int expected at most 2 arguments, got 3");
  // The total count is checked before the names, so the unknown `foo` is not what gets reported.
  // Positional arguments alone produce the differently worded message above.
  EXPECT_EQ(fails(TypeKind::Int, {str("1")}, {{"base", Value::integer(2)}, {"foo", Value::integer(1)}}),
            "TypeError: int() takes at most 2 arguments (3 given)");
  EXPECT_EQ(fails(TypeKind::Int, {}, {{"x", str("1")}}), "TypeError: int() got an unexpected keyword argument 'x'");
  EXPECT_EQ(fails(TypeKind::Int, {str("1"), Value::integer(2)}, {{"base", Value::integer(2)}}),
            "TypeError: int() takes at most 2 arguments (3 given)");
  // Error paths must release their arguments too: the nested list and string would otherwise show
  // up in the live count.
  EXPECT_EQ(fails(TypeKind::Int, {str("1")}, {{"base", list({str("x")})}}),
            "TypeError: 'list' object cannot be interpreted as an integer");
  EXPECT_EQ(fails(TypeKind::Int, {Value::none()}),
            "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'");
  EXPECT_EQ(fails(TypeKind::Int, {list({str("1")})}),
            "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'list'");
}

TEST_F(CtorTest, FloatConstructor) {
  EXPECT_EQ(ok(call(TypeKind::Float)).f, 0.0);
  EXPECT_EQ(ok(call(TypeKind::Float, {Value::boolean(true)})).f, 1.0);
  EXPECT_EQ(ok(call(TypeKind::Float, {Value::integer(-7)})).f, -7.0);
  EXPECT_EQ(ok(call(TypeKind::Float, {str(" -Infinity ")})).f, -INFINITY);
  // 2**70 is a power of two, so the conversion is exact.
  EXPECT_EQ(ok(call(TypeKind::Float, {big("1180591620717411303424")})).f, 1180591620717411303424.0);
  // 10**400 lies far above the largest double, about 1.8e308.
  std::string huge = "1" + std::string(400, '0');
  EXPECT_EQ(fails(TypeKind::Float, {big(huge.c_str())}), "OverflowError: int too large to convert to float");
  EXPECT_EQ(fails(TypeKind::Float, {str("abc")}), "ValueError: could not convert string to float: 'abc'");
  EXPECT_EQ(fails(TypeKind::Float, {bytes("1.5")}),
            "TypeError: float() argument must be a string or a real number, not 'bytes'");
  EXPECT_EQ(fails(TypeKind::Float, {Value::none()}),
            "TypeError: float() argument must be a string or a real number, not 'NoneType'");
  EXPECT_EQ(fails(TypeKind::Float, {Value::integer(1), str("x")}), "TypeError: float expected at most 1 argument, got 2");
  // A keyword is refused with the arity message, but the count covers positional arguments only,
  // hence "got 0".
  EXPECT_EQ(fails(TypeKind::Float, {}, {{"x", Value::integer(1)}}),
            "TypeError: float expected at most 1 argument, got 0");
}

TEST_F(CtorTest, BoolConstructor) {
  EXPECT_FALSE(ok(call(TypeKind::Bool)).as_bool());
  EXPECT_FALSE(ok(call(TypeKind::Bool, {list({})})).as_bool());
  EXPECT_FALSE(ok(call(TypeKind::Bool, {Value::floating(0.0)})).as_bool());
  EXPECT_TRUE(ok(call(TypeKind::Bool, {str("x")})).as_bool());
  EXPECT_EQ(fails(TypeKind::Bool, {Value::integer(1), Value::integer(2)}),
            "TypeError: bool expected at most 1 argument, got 2");
  EXPECT_EQ(fails(TypeKind::Bool, {}, {{"x", Value::integer(1)}}), "TypeError: bool expected at most 1 argument, got 0");
  // One positional argument would be fine by itself; the keyword causes the error, and the list
  // must still be released.
  EXPECT_EQ(fails(TypeKind::Bool, {list({str("a")})}, {{"x", Value::integer(2)}}),
            "TypeError: bool expected at most 1 argument, got 1");
}

}  // namespace
}  // namespace obrix::testing
