/*
 * Runs Python-style format specs through the formatter and compares the text or the error message
 * exactly. The larger tests are tables: a row describes a value as an Arg, make turns it into a
 * Value, run formats it into a prefixed buffer, and the loop releases the value so the fixture's
 * live-count check holds. Further tests cover very large precisions, the digit limit for big
 * integers, specs built by hand, and packing. A derived fixture formats under a memory limit,
 * where oversized requests must fail with nothing written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "obrix/src/format/fstring.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix::testing {
namespace {

// Adds to the heap fixture a compact value notation for tables and a runner that folds success and
// failure into one string. The one-letter builders only fill in plain data, so no heap entry
// exists until make is called.
class Format : public HeapTest {
 public:
  // A value of the case table; heap values are released by `release`.
  struct Arg {
    // Selects the field that counts: i for Int and Bool, d for Dbl, text for Big and Str, and none
    // of them for None.
    enum Kind { Int, Big, Dbl, Str, Bool, None } kind;
    std::int64_t i = 0;
    double d = 0;
    const char* text = "";
  };
  static Arg I(std::int64_t v) { return Arg{Arg::Int, v}; }
  // Big values travel as decimal text, since one such as 18446744073709551616, which is 2 to the
  // power 64, does not fit the 64-bit i.
  static Arg G(const char* digits) { return Arg{Arg::Big, 0, 0, digits}; }
  static Arg D(double v) { return Arg{Arg::Dbl, 0, v}; }
  static Arg S(const char* t) { return Arg{Arg::Str, 0, 0, t}; }
  static Arg B(bool b) { return Arg{Arg::Bool, b ? 1 : 0}; }
  static Arg N() { return Arg{Arg::None}; }

 protected:
  // Limits pass through to the heap, so a derived fixture can tighten them; the default argument
  // serves the TEST_F classes, which are default-constructed.
  explicit Format(HeapLimits limits = {}) : HeapTest(limits) {}

  // Big and Str allocate a heap entry that the caller must release with heap.drop_value. The other
  // kinds are built without the heap, but the table loops drop them in the same way so that rows
  // need no special cases.
  Value make(const Arg& a) {
    switch (a.kind) {
      case Arg::Int: return Value::integer(a.i);
      case Arg::Big: return big(a.text);
      case Arg::Dbl: return Value::floating(a.d);
      case Arg::Str: return str(a.text);
      case Arg::Bool: return Value::boolean(a.i != 0);
      case Arg::None: return Value::none();
    }
    return Value::none();
  }

  // "text" on success, "Type: message" on failure.
  std::string run(const Value& v, std::string_view spec) {
    // The buffer starts with seven known characters, so a formatter that overwrote instead of
    // appending would be noticed, and substr(7) removes exactly those seven.
    std::string out = "prefix:";
    auto r = format_value_text(v, spec, ctx, out);
    if (r.ok()) return out.substr(7);
    EXPECT_EQ(out, "prefix:") << "a failure leaves no partial text";
    // Uncatchable errors report only their type name, so a table row expecting an ordinary message
    // cannot match one by accident.
    if (!r.error().is_catchable()) return "uncatchable " + std::string(exc_type_name(r.error().exc_type()));
    // The reference points into the error held by r, which lives until the function returns. The
    // message is optional, and a missing one becomes empty text.
    const auto& exc = r.error().raise().exc;
    return std::string(exc_type_name(exc.exc_type)) + ": " + exc.arg.value_or("");
  }
};

// One table row: result counts only while error is empty. The choice has to rest on error, because
// an empty result is itself valid, as when "abc" is formatted with ".0".
struct Case {
  Format::Arg value;
  const char* spec;
  const char* result;
  const char* error;
};

// Expected texts are CPython 3.13's, except the fraction grouping (".4_f"),
// which is 3.14's.
TEST_F(Format, MatchesPythonForNumbersStringsAndBools) {
  // Zero padding with grouping inserts grouped zeros: 1234 with "010," gives "00,001,234". With
  // "08," the eighth character would be a leading comma, so one more zero is written and the text
  // has nine characters. For -1234 the sign takes a place and "-001,234" fits eight exactly. An
  // explicit fill as in "0>10," pads with plain characters instead, giving "000001,234".
  // Hexadecimal literals state doubles exactly: 0x1.4p+1 is 2.5, a tie that ".0f" rounds to the
  // even 2.
  const Case cases[] = {
    {I(42), "+", "+42", ""},
    {I(42), " ", " 42", ""},
    {I(42), "-", "42", ""},
    {I(1234567), ",", "1,234,567", ""},
    {I(1234567), "_", "1_234_567", ""},
    {I(1234567), "_x", "12_d687", ""},
    {I(1234567), "_b", "1_0010_1101_0110_1000_0111", ""},
    {I(255), "#x", "0xff", ""},
    {I(255), "#X", "0XFF", ""},
    {I(255), "#010x", "0x000000ff", ""},
    {I(255), "#_b", "0b1111_1111", ""},
    {I(-255), "#o", "-0o377", ""},
    {I(0), "#b", "0b0", ""},
    {I(1234), "010,", "00,001,234", ""},
    {I(1234), "09,", "0,001,234", ""},
    {I(1234), "08,", "0,001,234", ""},
    {I(-1234), "010,", "-0,001,234", ""},
    {I(-1234), "=010,", "-0,001,234", ""},
    {I(-1234), "*=10,", "-****1,234", ""},
    {I(-1234), "08,", "-001,234", ""},
    {I(-1234), "=+10,", "-    1,234", ""},
    {I(-5), "=+6", "-    5", ""},
    {I(5), "=+6", "+    5", ""},
    {I(5), " 05", " 0005", ""},
    {I(5), "<05", "50000", ""},
    {I(5), "x<05", "5xxxx", ""},
    {I(-5), "05", "-0005", ""},
    {I(65), "c", "A", ""},
    {I(65), ">3c", "  A", ""},
    {I(65), "=5c", "    A", ""},
    {I(65), "05c", "0000A", ""},
    {I(-1), "c", "", "OverflowError: %c arg not in range(0x110000)"},
    {I(1114112), "c", "", "OverflowError: %c arg not in range(0x110000)"},
    {I(INT64_MIN), "x", "-8000000000000000", ""},
    {I(INT64_MIN), "", "-9223372036854775808", ""},
    {I(42), "e", "4.200000e+01", ""},
    {I(42), ".1f", "42.0", ""},
    {I(42), "%", "4200.000000%", ""},
    {I(42), "g", "42", ""},
    {I(42), ".2", "", "ValueError: Precision not allowed in integer format specifier"},
    {I(42), "z", "", "ValueError: Negative zero coercion (z) not allowed in integer format specifier"},
    {I(42), "s", "", "ValueError: Unknown format code 's' for object of type 'int'"},
    {I(42), "+c", "", "ValueError: Sign not allowed with integer format specifier 'c'"},
    {I(42), "#c", "", "ValueError: Alternate form (#) not allowed with integer format specifier 'c'"},
    {I(42), ",c", "", "ValueError: Cannot specify ',' with 'c'."},
    {I(42), "_n", "", "ValueError: Cannot specify '_' with 'n'."},
    {I(42), ",x", "", "ValueError: Cannot specify ',' with 'x'."},
    {I(255), "#012_b", "0b0_1111_1111", ""},
    {I(-1234), "0=+12_", "-000_001_234", ""},
    {I(1234), "0>10,", "000001,234", ""},
    {I(1234), "0<10,", "1,23400000", ""},
    {I(1234), "^9", "  1234   ", ""},
    {I(1234), "*^10_", "**1_234***", ""},
    {I(0), "05,", "0,000", ""},
    {I(123), "0=4,", "0,123", ""},
    {I(1234), "n", "1234", ""},
    {I(1234), ".3e", "1.234e+03", ""},
    {I(1000000000000000000), "E", "1.000000E+18", ""},
    {I(-7), "b", "-111", ""},
    {I(7), "#o", "0o7", ""},
    {I(255), "X", "FF", ""},
    {I(1234), "é^9", "éé1234ééé", ""},
    {I(1234), "<10,", "1,234     ", ""},
    {I(0), "+", "+0", ""},
    {G("18446744073709551616"), ",", "18,446,744,073,709,551,616", ""},
    {G("-18446744073709551616"), "#X", "-0X10000000000000000", ""},
    {G("18446744073709551616"), "c", "", "OverflowError: Python int too large to convert to C long"},
    {G("10000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"), "f", "", "OverflowError: int too large to convert to float"},
    {G("18446744073709551616"), "e", "1.844674e+19", ""},
    {G("18446744073709551616"), ".3g", "1.84e+19", ""},
    {G("-1180591620717411303424"), "_b", "-100_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000_0000", ""},
    {G("18446744073709551616"), "s", "", "ValueError: Unknown format code 's' for object of type 'int'"},
    {G("18446744073709551616"), "+015,", "+18,446,744,073,709,551,616", ""},
    {G("100000000000000000000"), "n", "100000000000000000000", ""},
    {G("1267650600228229401496703205376"), ".2%", "126765060022822940149670320537600.00%", ""},
    {D(-0x0.0p+0), "", "-0.0", ""},
    {D(-0x0.0p+0), "z", "0.0", ""},
    {D(-0x0.0p+0), ".1f", "-0.0", ""},
    {D(-0x0.0p+0), "z.1f", "0.0", ""},
    {D(-0x1.a36e2eb1c432dp-14), ".2f", "-0.00", ""},
    {D(-0x1.a36e2eb1c432dp-14), "z.2f", "0.00", ""},
    {D(-0x1.b7cdfd9d7bdbbp-34), "z.2e", "-1.00e-10", ""},
    {D(-INFINITY), "z", "-inf", ""},
    {D(NAN), "+", "+nan", ""},
    {D(NAN), "F", "NAN", ""},
    {D(NAN), "%", "nan%", ""},
    {D(INFINITY), "E", "INF", ""},
    {D(INFINITY), "#e", "inf", ""},
    {D(INFINITY), "+.3f", "+inf", ""},
    {D(0x1.4000000000000p+1), ".0f", "2", ""},
    {D(0x1.0000000000000p-3), ".2f", "0.12", ""},
    {D(0x1.8000000000000p+0), ".0f", "2", ""},
    {D(0x1.0000000000000p+0), "#.0e", "1.e+00", ""},
    {D(0x1.0000000000000p+0), "#g", "1.00000", ""},
    {D(0x1.0000000000000p+0), ".3", "1.0", ""},
    {D(0x1.1c37937e08000p+53), "", "1e+16", ""},
    {D(0x1.1c37937e08000p+53), "#", "1.e+16", ""},
    {D(0x1.4f8b588e368f1p-17), "g", "1e-05", ""},
    {D(0x1.4f8b588e368f1p-17), "G", "1E-05", ""},
    {D(0x1.4f8b588e368f1p-17), "", "1e-05", ""},
    {D(0x1.3fffff29406b3p+3), "g", "10", ""},
    {D(0x1.2d687e4189375p+20), ",.2f", "1,234,567.89", ""},
    {D(0x1.2d687e4189375p+20), "_.2f", "1_234_567.89", ""},
    {D(0x1.34a456d5cfaadp+10), ".4_f", "1234.567_8", ""},
    {D(0x1.34a456d5cfaadp+10), ".4,f", "1234.567,8", ""},
    {D(0x1.34a0000000000p+10), "010.2f", "0001234.50", ""},
    {D(0x1.34a0000000000p+10), "+012,.1f", "+0,001,234.5", ""},
    {D(0x1.8000000000000p+0), "=+8.2f", "+   1.50", ""},
    {D(0x1.8000000000000p+0), "*^9.2f", "**1.50***", ""},
    {D(0x1.9000000000000p+6), ".3", "1e+02", ""},
    {D(0x1.4000000000000p+3), ".3", "10.0", ""},
    {D(0x1.3480000000000p+10), ".3", "1.23e+03", ""},
    {D(0x0.0p+0), ".0", "0e+00", ""},
    {D(0x1.1c37937e08000p+53), ".17", "1e+16", ""},
    {D(0x1.34a0000000000p+10), "e", "1.234500e+03", ""},
    {D(0x1.34a0000000000p+10), ".0e", "1e+03", ""},
    {D(0x1.34a0000000000p+10), "#.0e", "1.e+03", ""},
    {D(0x1.34a0000000000p+10), "E", "1.234500E+03", ""},
    {D(0x0.0p+0), "e", "0.000000e+00", ""},
    {D(0x1.921f9f01b866ep+1), ".2f", "3.14", ""},
    {D(0x1.0000000000000p+1), ".0f", "2", ""},
    {D(0x1.0000000000000p+1), "#.0f", "2.", ""},
    {D(0x1.5af1d78b58c40p+66), "f", "100000000000000000000.000000", ""},
    {D(0x1.0000000000000p-2), "%", "25.000000%", ""},
    {D(0x1.0000000000000p-2), ".0%", "25%", ""},
    {D(0x1.0000000000000p-2), "#.0%", "25.%", ""},
    {D(0x1.34a0000000000p+10), "g", "1234.5", ""},
    {D(0x1.34a0000000000p+10), ".2g", "1.2e+03", ""},
    {D(0x1.b7cdfd9d7bdbbp-34), "G", "1E-10", ""},
    {D(0x1.a36e2eb1c432dp-14), "g", "0.0001", ""},
    {D(0x1.d6f3454000000p+26), "n", "1.23457e+08", ""},
    {D(0x1.2d68780000000p+20), ",", "1,234,567.5", ""},
    {D(0x1.81cd6c8b43958p+13), ",.1%", "1,234,567.8%", ""},
    {D(0x1.2a05f20000000p+33), "020,e", "0,000,001.000000e+10", ""},
    {D(INFINITY), "010,", "0000000inf", ""},
    {D(NAN), "=010", "0000000nan", ""},
    {D(-INFINITY), "010", "-000000inf", ""},
    {D(0x1.34a0000000000p+10), "012,.1f", "00,001,234.5", ""},
    {D(-0x1.34a0000000000p+10), "*=12,.1f", "-****1,234.5", ""},
    {D(0x1.999999999999ap-4), "", "0.1", ""},
    {D(0x1.5555555555555p-2), "", "0.3333333333333333", ""},
    {D(0x1.5555555555555p-2), ".20f", "0.33333333333333331483", ""},
    {D(0x0.0000000000001p-1022), "", "5e-324", ""},
    {D(0x0.0000000000001p-1022), ".3e", "4.941e-324", ""},
    {D(0x1.fffffffffffffp+1023), "", "1.7976931348623157e+308", ""},
    {D(0x1.fffffffffffffp+1023), ".0f", "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368", ""},
    {D(0x1.edd2f1a9fbe77p+6), "+.2e", "+1.23e+02", ""},
    {D(-0x1.edd2f1a9fbe77p+6), " g", "-123.456", ""},
    {D(0x1.0000000000000p-1), ".0f", "0", ""},
    {D(0x1.7e43c8800759cp+996), "g", "1e+300", ""},
    {D(0x1.56e1fc2f8f359p-997), ".3g", "1e-300", ""},
    {D(0x1.8000000000000p+0), "d", "", "ValueError: Unknown format code 'd' for object of type 'float'"},
    {D(0x1.8000000000000p+0), "x", "", "ValueError: Unknown format code 'x' for object of type 'float'"},
    {D(0x1.8000000000000p+0), "#", "1.5", ""},
    {D(0x1.8000000000000p+0), "#g", "1.50000", ""},
    {D(0x1.9000000000000p+6), "#.3", "1.00e+02", ""},
    {D(0x1.9e0fcaf9380fcp-17), ".2", "1.2e-05", ""},
    {D(0x1.e240000000000p+16), "", "123456.0", ""},
    {D(0x1.c6bf526340000p+49), "", "1000000000000000.0", ""},
    {D(0x1.ec00000000000p+6), ".0", "1e+02", ""},
    {D(0x1.0000000000000p+0), ".0%", "100%", ""},
    {D(0x1.5666666666666p+1), ".2f", "2.67", ""},
    {D(0x1.0f0cf064dd592p+73), "", "1e+22", ""},
    {D(0x1.ad7f29abcaf48p-24), ".3", "1e-07", ""},
    {D(-0x1.8000000000000p+0), "z", "-1.5", ""},
    {D(0x1.0624dd2f1a9fcp-10), "%", "0.100000%", ""},
    {B(true), "", "True", ""},
    {B(true), ">5", "    1", ""},
    {B(true), "d", "1", ""},
    {B(false), "x", "0", ""},
    {B(true), "s", "", "ValueError: Unknown format code 's' for object of type 'bool'"},
    {B(true), "05", "00001", ""},
    {B(false), ".2f", "0.00", ""},
    {B(true), "^7", "   1   ", ""},
    {B(true), "z", "", "ValueError: Negative zero coercion (z) not allowed in integer format specifier"},
    {S("a"), "^5", "  a  ", ""},
    {S("a"), "*^6", "**a***", ""},
    {S("abc"), ".0", "", ""},
    {S("ab"), "05", "ab000", ""},
    {S(""), ">3", "   ", ""},
    {S("a"), "d", "", "ValueError: Unknown format code 'd' for object of type 'str'"},
    {S("a"), ",", "", "ValueError: Cannot specify ',' with 's'."},
    {S("a"), "=5", "", "ValueError: '=' alignment not allowed in string format specifier"},
    {S("a"), "+", "", "ValueError: Sign not allowed in string format specifier"},
    {S("a"), " ", "", "ValueError: Space not allowed in string format specifier"},
    {S("a"), "z", "", "ValueError: Negative zero coercion (z) not allowed in string format specifier"},
    {S("a"), "#", "", "ValueError: Alternate form (#) not allowed in string format specifier"},
    {S("héllo"), ".2", "hé", ""},
    {S("héllo"), "*>8", "***héllo", ""},
    {S("ab"), "s", "ab", ""},
    {S("ab"), "<4s", "ab  ", ""},
    {S("€"), "^5", "  €  ", ""},
    {S("x"), "€^5", "€€x€€", ""},
  };
  for (const Case& c : cases) {
    Value v = make(c.value);
    std::string want = *c.error != 0 ? std::string(c.error) : std::string(c.result);
    EXPECT_EQ(run(v, c.spec), want) << "spec '" << c.spec << "' of " << value_debug(v);
    // EXPECT_EQ does not leave the loop on a mismatch, so the value is released either way and
    // TearDown does not add a leak report.
    heap.drop_value(v);
  }
}

// Values without a formatter of their own go through their str text; the
// refusals name the value's type.
TEST_F(Format, OtherValuesUseTheirStrText) {
  // Precision cuts the text, so ".2" turns None into "No". A sign is accepted here and changes
  // nothing, whereas the string rows above refuse it. One leftover character counts as a type
  // code, so "q" is an unknown code, but the three of "abc" make the whole specifier invalid.
  // 0xD800 lies below the upper bound for "c" yet is a surrogate, which is no encodable character.
  const Case cases[] = {
      {N(), ">6", "  None", ""},
      {N(), ".2", "No", ""},
      {N(), "+", "None", ""},
      {N(), "d", "", "ValueError: Unknown format code 'd' for object of type 'NoneType'"},
      {N(), "z", "", "ValueError: Negative zero coercion (z) not allowed in string format specifier"},
      {N(), "#", "", "ValueError: Alternate form (#) not allowed in string format specifier"},
      {N(), ",", "", "ValueError: Cannot specify ',' with 's'."},
      {I(5), "abc", "", "ValueError: Invalid format specifier 'abc' for object of type 'int'"},
      {D(1.5), "q", "", "ValueError: Unknown format code 'q' for object of type 'float'"},
      {I(5), ".", "", "ValueError: Format specifier missing precision"},
      {I(5), ",,", "", "ValueError: Cannot specify ',' with ','."},
      {I(0xD800), "c", "", "ValueError: Invalid Unicode code point"},
  };
  for (const Case& c : cases) {
    Value v = make(c.value);
    std::string want = *c.error != 0 ? std::string(c.error) : std::string(c.result);
    EXPECT_EQ(run(v, c.spec), want) << "spec '" << c.spec << "'";
    heap.drop_value(v);
  }
  // The list takes over the new string, so dropping l at the end releases both.
  Value l = list({Value::integer(1), str("a")});
  // The list's text has 8 characters, so width 12 leaves 4 fill characters, two on each side.
  EXPECT_EQ(run(l, "*^12"), "**[1, 'a']**");
  EXPECT_EQ(run(l, "x"), "ValueError: Unknown format code 'x' for object of type 'list'");
  heap.drop_value(l);
}

// Precisions far beyond the digits a double carries must not be capped: the exact binary value is
// written out first, and zeros follow.
TEST_F(Format, HugePrecisionsAreServedExactly) {
  std::string out;
  ASSERT_TRUE(format_value_text(Value::floating(0.5), ".100000f", ctx, out).ok());
  // Zero, point and 100,000 decimals make 100,002 characters.
  ASSERT_EQ(out.size(), 100002u);
  EXPECT_EQ(out.substr(0, 3), "0.5");
  // 0.5 is exact in binary, so everything after the 5 must be zero.
  EXPECT_EQ(out.find_first_not_of('0', 3), std::string::npos);
  out.clear();
  ASSERT_TRUE(format_value_text(Value::floating(1.0 / 3), ".70000e", ctx, out).ok());
  EXPECT_EQ(out.size(), 70006u);
  // The double nearest to one third is slightly below it, so the threes stop after the sixteenth
  // digit and 148 follows.
  EXPECT_EQ(out.substr(0, 20), "3.333333333333333148");
  // That double is a whole number divided by 2 to the power 54, so its decimal expansion ends and
  // the tail is zeros.
  EXPECT_EQ(out.substr(out.size() - 6), "00e-01");
  out.clear();
  ASSERT_TRUE(format_value_text(Value::floating(1.0 / 3), "#.70000g", ctx, out).ok());
  // With g the precision counts significant digits, and # keeps the trailing zeros that would
  // otherwise be stripped: "0." plus 70,000 digits.
  EXPECT_EQ(out.size(), 70002u);
}

TEST_F(Format, BigIntegersAndTheDigitLimit) {
  // The limit is inclusive: 4300 nines still convert, while 1 followed by 4300 zeros has 4301
  // digits and is refused.
  std::string digits(4300, '9');
  Value ok = big(digits.c_str());
  Value over = big(("1" + std::string(4300, '0')).c_str());
  EXPECT_EQ(run(ok, ""), digits);
  EXPECT_EQ(run(ok, "d"), digits);
  const char* limit =
      "ValueError: Exceeds the limit (4300 digits) for integer string conversion; use "
      "sys.set_int_max_str_digits() to increase the limit";
  EXPECT_EQ(run(over, ""), limit);
  EXPECT_EQ(run(over, ",d"), limit);
  EXPECT_EQ(run(over, "x").substr(0, 4), "1392");  // other radixes have no limit
  // The e format goes through a double, whose largest value is about 1.8e308, so that conversion
  // fails and the digit limit is not what gets reported.
  EXPECT_EQ(run(over, ".3e"), "OverflowError: int too large to convert to float");
  drop({ok, over});
}

// These specs are filled in field by field, so the string rules are tested without the parser.
TEST_F(Format, StrConversionRules) {
  FormatSpec spec;
  spec.sign = FormatSign::Plus;
  auto r = check_str_format_spec(spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().raise().exc.arg, "Sign not allowed in string format specifier");
  FormatSpec pad;
  pad.width = 6;
  pad.fill = U'é';
  pad.align = FormatAlign::Center;
  pad.precision = 3;
  std::string out;
  // Precision and width count code points, not bytes. Precision 3 first cuts the text to "€ur",
  // then width 6 leaves three fill characters; centring puts the odd one on the right, so one é
  // goes before and two after.
  ASSERT_TRUE(apply_str_format_spec("€uro!", pad, heap, out).ok());
  EXPECT_EQ(out, "é€uréé");
}

TEST_F(Format, PackedSpecsRoundTrip) {
  // Between them the texts use fill, alignment, sign, alternate form, zero padding, width,
  // grouping, precision and type, so losing one of these in packing shows up as a difference from
  // the parsed spec.
  for (const char* text : {"", ">10", "x<05", "+#012_x", "^30.7g", "=+8,d", " .3%"}) {
    auto spec = parse_format_spec(text);
    ASSERT_TRUE(spec.ok()) << text;
    auto packed = pack_format_spec(spec.value());
    ASSERT_TRUE(packed.has_value()) << text;
    EXPECT_EQ(unpack_format_spec(*packed), spec.value()) << text;
  }
}

class FormatUnderLimit : public Format {
 protected:
  // The first limit, 1u << 20, is 1,048,576 bytes; the widths and precisions below lie on either
  // side of it.
  FormatUnderLimit() : Format(HeapLimits{1u << 20, std::nullopt, 1000, std::nullopt}) {}
  // True only for the uncatchable MemoryError with out still empty, so a catchable error, another
  // type or partial text counts as a failure.
  bool uncatchable_memory(std::string_view spec, const Value& v) {
    std::string out;
    auto r = format_value_text(v, spec, ctx, out);
    return !r.ok() && r.error().is_uncatchable() && r.error().exc_type() == ExcType::MemoryError && out.empty();
  }
};

// Widths and precisions beyond the memory limit end with the uncatchable
// MemoryError before anything is allocated.
TEST_F(FormatUnderLimit, HugeWidthsAndPrecisionsFailBeforeAllocating) {
  // Integers, floats and None are built without the heap, so these calls leave nothing to drop.
  EXPECT_TRUE(uncatchable_memory(">1000000000", Value::integer(0)));
  // Some 600,000 copies of é need about 1,200,000 bytes and exceed the limit, though as many
  // one-byte characters would fit. The size check must therefore count bytes, not characters.
  EXPECT_TRUE(uncatchable_memory("é>600000", Value::integer(0)));  // two bytes per fill
  EXPECT_TRUE(uncatchable_memory(".2000000f", Value::floating(0.5)));
  EXPECT_TRUE(uncatchable_memory("^2000000", Value::none()));
  Value s = str("abc");
  EXPECT_TRUE(uncatchable_memory(">2000000", s));
  heap.drop_value(s);
  // Below the limit the text is produced.
  std::string out;
  // The 0 before > is the fill character, not the zero-padding flag. Width 100,001 leaves 100,000
  // zeros before the single 7.
  ASSERT_TRUE(format_value_text(Value::integer(7), "0>100001", ctx, out).ok());
  EXPECT_EQ(out.size(), 100001u);
  EXPECT_EQ(out.back(), '7');
}

}  // namespace
}  // namespace obrix::testing
