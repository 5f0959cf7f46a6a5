// Numbers through the operators: immediates, big integers, floats, the
// integer edge cases that must not hit undefined behaviour, and the size and
// time limits of powers and shifts.
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "obrix/src/bytecode/vm/fast_ops.hpp"
#include "obrix/tests/operator_fixture.hpp"

namespace obrix::testing {
namespace {

// Runs the numeric operators on chosen operands and compares the resulting text with the expected
// one, covering rounding, signs, errors, the edges of 64-bit integers, and the point where floats
// overflow. Most tests are tables of Case rows passed to Numbers::check, which runs a row,
// compares and then releases its operands; values made outside a table are dropped by the test. A
// randomized test holds the fast paths against the same run helper the tables use. The fixtures at
// the end start the heap with a memory or time limit and check that costly operations are refused
// or stopped.
struct Case {
  BinOp op;
  Value l, r;
  const char* want;
};

class Numbers : public Ops {
 protected:
  // The whole table is built before the first row runs, so the operands of later rows are already
  // alive. A failed comparison does not end the loop, so the remaining rows still run and their
  // operands are still released.
  void check(std::vector<Case> cases, bool inplace = false) {
    for (const Case& c : cases) {
      // inplace goes to run and to the printed operator alike, so a failure shows the form that
      // was tested.
      EXPECT_EQ(run(c.op, c.l, c.r, inplace), c.want)
          << show(c.l) << " " << binop_text(c.op, inplace) << " " << show(c.r);
      drop({c.l, c.r});
    }
  }
};

constexpr double kNan = NAN;
constexpr double kInf = INFINITY;

TEST_F(Numbers, ImmediatesFollowPython) {
  using enum BinOp;
  // Floor division rounds down and the remainder takes the divisor's sign, even for zero: 7 // -2
  // is -4, and 7 - (-4)(-2) leaves -1. 1.0 // 0.1 is 9.0 because the double nearest 0.1 is
  // slightly above a tenth. &, | and ^ stay bool only when both sides are bool: True | 2 is 3.
  // Powers leave 64 bits at different points: (-2)**63 still fits, while 2**63 and 3**41 do not.
  // Right shifts past the width leave 0 or -1, depending on the sign.
  check({
      {FloorDiv, I(7), I(-2), "-4"},       {Mod, I(7), I(-2), "-1"},
      {Mod, I(-7), I(2), "1"},             {FloorDiv, I(-7), I(2), "-4"},
      {Mod, F(7.5), I(-2), "-0.5"},        {Mod, F(-0.0), F(5.0), "0.0"},
      {Mod, F(0.0), F(-5.0), "-0.0"},      {FloorDiv, F(1.0), F(0.1), "9.0"},
      {FloorDiv, F(-1.0), F(kInf), "-1.0"}, {Mod, F(1.0), F(kInf), "1.0"},
      {Mod, F(-1.0), F(kInf), "inf"},      {Mod, F(kInf), I(2), "nan"},
      {FloorDiv, F(kNan), I(1), "nan"},    {FloorDiv, I(7), F(2.0), "3.0"},
      {Mod, I(-7), F(2.0), "1.0"},         {FloorDiv, F(7.0), I(-2), "-4.0"},
      {FloorDiv, F(-7.5), I(2), "-4.0"},   {Mod, F(-7.5), I(2), "0.5"},
      {Add, F(0.1), F(0.2), "0.30000000000000004"},
      {Div, I(1), I(3), "0.3333333333333333"},
      {Mul, F(1e308), I(10), "inf"},
      // bool is an int
      {Div, I(3), B(true), "3.0"},         {FloorDiv, F(2.5), B(true), "2.0"},
      {FloorDiv, B(true), B(true), "1"},   {Pow, I(3), B(true), "3"},
      {Pow, F(2.0), B(false), "1.0"},      {Mul, B(true), I(3), "3"},
      {Div, B(true), I(2), "0.5"},         {Add, B(true), I(1), "2"},
      {Sub, I(1), B(true), "0"},           {Mod, B(true), I(2), "1"},
      {And, B(true), B(false), "False"},   {Or, B(false), B(true), "True"},
      {Xor, B(true), B(true), "False"},    {Or, B(true), I(2), "3"},
      {Xor, I(5), B(true), "4"},           {LShift, B(true), I(2), "4"},
      {Pow, B(true), I(5), "1"},           {Add, B(true), F(0.5), "1.5"},
      {Pow, B(true), I(4294967296), "1"},  {Mul, B(true), B(true), "1"},
      // powers
      {Pow, I(2), I(62), "4611686018427387904"},
      {Pow, I(2), I(63), "9223372036854775808"},
      {Pow, I(-2), I(63), "-9223372036854775808"},
      {Pow, I(-2), I(64), "18446744073709551616"},
      {Pow, I(3), I(41), "36472996377170786403"},
      {Pow, I(-3), I(41), "-36472996377170786403"},
      {Pow, I(7), I(23), "27368747340080916343"},
      {Pow, I(2), I(-1), "0.5"},
      {Pow, I(2), F(0.5), "1.4142135623730951"},
      {Pow, I(2), F(-1.5), "0.3535533905932738"},
      {Pow, F(10.0), I(-400), "0.0"},
      {Pow, F(2.0), I(-1074), "5e-324"},
      {Pow, F(-2.0), I(3), "-8.0"},        {Pow, F(-2.0), F(3.0), "-8.0"},
      {Pow, F(kInf), I(-3), "0.0"},        {Pow, F(-kInf), I(3), "-inf"},
      {Pow, F(kNan), I(0), "1.0"},         {Pow, F(1.0), F(kNan), "1.0"},
      {Pow, F(0.5), F(kInf), "0.0"},       {Pow, F(-1.0), F(kInf), "1.0"},
      {Pow, F(-0.0), I(3), "-0.0"},        {Pow, I(0), I(0), "1"},
      // shifts
      {RShift, I(-5), I(100), "-1"},       {RShift, I(5), I(64), "0"},
      {LShift, I(1), I(63), "9223372036854775808"},
      {LShift, I(-1), I(63), "-9223372036854775808"},
      {LShift, I(3), I(100), "3802951800684688204490109616128"},
      {LShift, I(0), I(1000000), "0"},
  });
}

TEST_F(Numbers, ErrorsOfImmediates) {
  using enum BinOp;
  const char* zero = "ZeroDivisionError: division by zero";
  const char* zero_pow = "ZeroDivisionError: zero to a negative power";
  // False and -0.0 count as zero divisors too. A zero base with a negative exponent has its own
  // message, and a float power that overflows raises an error, whereas the float product 1e308 *
  // 10 above gives inf.
  check({
      {Div, I(1), I(0), zero},
      {FloorDiv, I(1), I(0), zero},
      {Mod, I(1), I(0), zero},
      {Div, F(1.0), I(0), zero},
      {FloorDiv, F(1.0), F(-0.0), zero},
      {Mod, F(1.0), F(0.0), zero},
      {FloorDiv, I(1), B(false), zero},
      {Pow, I(0), I(-1), zero_pow},
      {Pow, F(0.0), F(-2.5), zero_pow},
      {Pow, F(-0.0), I(-1), zero_pow},
      {Pow, B(false), I(-1), zero_pow},
      {Pow, F(-8.0), F(1.0 / 3), "ValueError: negative number cannot be raised to a fractional power"},
      {Pow, I(-8), F(0.5), "ValueError: negative number cannot be raised to a fractional power"},
      {Pow, F(10.0), I(400), "OverflowError: (34, 'Numerical result out of range')"},
      {LShift, I(1), I(-1), "ValueError: negative shift count"},
      {RShift, I(1), I(-1), "ValueError: negative shift count"},
      {And, F(1.5), I(1), "TypeError: unsupported operand type(s) for &: 'float' and 'int'"},
      {LShift, I(1), F(1.0), "TypeError: unsupported operand type(s) for <<: 'int' and 'float'"},
      {Pow, I(2), Value::none(), "TypeError: unsupported operand type(s) for ** or pow(): 'int' and 'NoneType'"},
      {Add, I(1), Value::none(), "TypeError: unsupported operand type(s) for +: 'int' and 'NoneType'"},
  });
  // The in-place form changes the operator named in the message: "**=" instead of "** or pow()".
  check({{Pow, I(2), Value::none(), "TypeError: unsupported operand type(s) for **=: 'int' and 'NoneType'"},
         {Sub, F(1.0), Value::none(), "TypeError: unsupported operand type(s) for -=: 'float' and 'NoneType'"}},
        true);
}

// Cases at the edges of 64-bit arithmetic; under the sanitizer build they
// also prove that no step overflows or shifts out of range.
TEST_F(Numbers, SixtyFourBitEdgesHaveNoUndefinedBehaviour) {
  using enum BinOp;
  // kMin has no positive counterpart in 64 bits, so negating it, or multiplying or dividing it by
  // -1, leaves the range.
  const std::int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  // kMin % -1 is 0, but C++ leaves that expression undefined because its quotient overflows, so it
  // must not reach the plain operator. 3037000500 squared is 9223372037000250000, just above kMax.
  // kMin // kMax is slightly below -1 and floors to -2, which leaves the remainder kMax - 1. A
  // shift count of 2**70 is fine to the right, where only the sign matters, but is refused to the
  // left. The last row lies halfway between 1.0 and the next double and rounds to the even one,
  // 1.0.
  check({
      {FloorDiv, I(kMin), I(-1), "9223372036854775808"},
      {Mod, I(kMin), I(-1), "0"},
      {Mul, I(kMin), I(-1), "9223372036854775808"},
      {Div, I(kMin), I(-1), "9.223372036854776e+18"},
      {Div, I(kMin), I(3), "-3.0744573456182584e+18"},
      {Sub, I(kMin), I(1), "-9223372036854775809"},
      {Add, I(kMax), I(1), "9223372036854775808"},
      {Add, I(kMin), I(kMin), "-18446744073709551616"},
      {Mul, I(kMax), I(kMax), "85070591730234615847396907784232501249"},
      {Mul, I(3037000500), I(3037000500), "9223372037000250000"},
      {Pow, I(kMin), I(2), "85070591730234615865843651857942052864"},
      {Pow, I(kMin), I(-1), "-1.0842021724855044e-19"},
      {LShift, I(1), I(64), "18446744073709551616"},
      {LShift, I(-1), I(64), "-18446744073709551616"},
      {LShift, I(kMin), I(1), "-18446744073709551616"},
      {LShift, I(kMax), I(62), "42535295865117307928310139910543638528"},
      {LShift, I(1), I(200), "1606938044258990275541962092341162602522202993782792835301376"},
      {RShift, I(kMin), I(63), "-1"},
      {RShift, I(kMin), I(kMax), "-1"},
      {RShift, I(5), I(1000), "0"},
      {RShift, pow2(100), pow2(70), "0"},
      {RShift, pow2(100, -1), pow2(70), "-1"},
      {RShift, I(5), pow2(70), "0"},
      {RShift, I(-5), pow2(70), "-1"},
      {RShift, I(5), pow2(70, -1), "ValueError: negative shift count"},
      {LShift, I(1), pow2(70), "OverflowError: Python int too large to convert to C ssize_t"},
      {LShift, pow2(100), pow2(70), "OverflowError: Python int too large to convert to C ssize_t"},
      {Mod, I(kMin), I(kMax), "9223372036854775806"},
      {FloorDiv, I(kMin), I(kMax), "-2"},
      {Div, I(9007199254740993), I(9007199254740992), "1.0"},
  });
  EXPECT_EQ(shown(unary_neg(I(kMin), ctx)), "9223372036854775808");
  // ~x is -x - 1, so the result is kMax and fits, although -x alone does not.
  EXPECT_EQ(shown(unary_invert(I(kMin), ctx)), "9223372036854775807");
  // The opposite direction: the operand needs a big integer, but its negation is exactly kMin.
  Value two63 = pow2(63);
  EXPECT_EQ(shown(unary_neg(two63, ctx)), "-9223372036854775808");
  heap.drop_value(two63);
  // No memory limit: the heap's own ceiling refuses a result that could never fit.
  std::string huge = run(LShift, I(1), I(kMax));
  // rfind with position 0 tests for a prefix, so the byte counts that follow in the message do not
  // matter.
  EXPECT_EQ(huge.rfind("MemoryError: memory limit exceeded", 0), 0u) << huge;
}

TEST_F(Numbers, BigIntegers) {
  using enum BinOp;
  // pow2(e, sign, add) stands for sign * 2**e + add; for example pow2(65, -1, -1) is -2**65 - 1.
  // Shifting that right by 1 rounds down to -2**64 - 1. Division follows the same floor rule as
  // small integers: -2**70 // 3 ends in 142 rather than 141, and the remainder is 2. Bitwise
  // operators treat negatives as two's complement, so -2**100 | 1 is -2**100 + 1. Results such as
  // 2**64 - 2**64 come back as small numbers.
  check({
      {Sub, pow2(64), pow2(64), "0"},
      {Sub, I(0), pow2(63), "-9223372036854775808"},
      {Mul, pow2(64), I(0), "0"},
      {Mul, pow2(63), I(-1), "-9223372036854775808"},
      {Add, pow2(64, -1), pow2(64), "0"},
      {Mul, pow2(64, 1, 1), pow2(64, 1, 1), "340282366920938463500268095579187314689"},
      {FloorDiv, pow2(70, -1), I(3), "-393530540239137101142"},
      {Mod, pow2(70, -1), I(3), "2"},
      {Mod, pow2(70), I(-3), "-2"},
      {FloorDiv, pow2(70), B(true), "1180591620717411303424"},
      {Mod, pow2(70), B(true), "0"},
      {FloorDiv, pow2(70), I(0), "ZeroDivisionError: division by zero"},
      {Mod, I(5), pow2(70), "5"},
      {And, pow2(64, 1, 5), I(7), "5"},
      {Or, pow2(100, -1), I(1), "-1267650600228229401496703205375"},
      {And, pow2(100), I(-1), "1267650600228229401496703205376"},
      {Xor, pow2(64), pow2(64), "0"},
      {And, pow2(64), B(true), "0"},
      {RShift, pow2(65, -1, -1), I(1), "-18446744073709551617"},
      {RShift, pow2(100, -1), I(200), "-1"},
      {RShift, pow2(64), B(true), "9223372036854775808"},
      {Pow, pow2(64), I(3), "6277101735386680763835789423207666416102355444464034512896"},
      {Pow, pow2(64, -1), I(3), "-6277101735386680763835789423207666416102355444464034512896"},
      {Pow, pow2(64), I(0), "1"},
      {Pow, pow2(64), I(-1), "5.421010862427522e-20"},
      {Pow, pow2(100), F(2.0), "1.6069380442589903e+60"},
      {Pow, pow2(100), F(0.5), "1125899906842624.0"},
      {LShift, pow2(64), F(1.5), "TypeError: unsupported operand type(s) for <<: 'int' and 'float'"},
      {Add, pow2(100), S("a"), "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
  });
  // Interned big-integer constants take part like heap ones.
  BigInt c;
  mpz_ui_pow_ui(c.raw(), 10, 30);
  // The constant is moved into the interner and k only refers to it, so k is not dropped at the
  // end.
  Value k = Value::intern_long_int(interner.intern_long_int(std::move(c)));
  EXPECT_EQ(run(Add, k, I(1)), "1000000000000000000000000000001");
  EXPECT_EQ(run(Mul, I(-2), k), "-2000000000000000000000000000000");
}

TEST_F(Numbers, TrueDivisionIsCorrectlyRounded) {
  using enum BinOp;
  const char* too_large = "OverflowError: integer division result too large for a float";
  // The quotient must be rounded once, from the exact integers: 10**400 / 10**399 is 10.0 although
  // neither operand fits in a double. Only the size of the quotient counts: 2**1100 / 2**77 is
  // 2**1023 and fits, while dividing by 2**76 gives 2**1024 and fails. At the low end 3 / 2**1075
  // is one and a half times the smallest double, and the tie goes to the even neighbour, 1e-323. A
  // zero quotient keeps its sign, so 0 / -5 is -0.0.
  check({
      {Div, ipow(10, 400), ipow(10, 399), "10.0"},
      {Div, pow2(1100, 1, 1), pow2(1000), "1.2676506002282294e+30"},
      {Div, I(100000000000000001), I(3), "3.3333333333333332e+16"},
      {Div, pow2(53, 1, 1), I(1), "9007199254740992.0"},
      {Div, pow2(1024), I(1), too_large},
      {Div, pow2(1100), pow2(77), "8.98846567431158e+307"},
      {Div, pow2(1100), pow2(76), too_large},
      {Div, I(1), pow2(1100), "0.0"},
      {Div, I(-1), pow2(1100), "-0.0"},
      {Div, I(0), I(-5), "-0.0"},
      {Div, ipow(3, 100), ipow(7, 90), "4.500925978734869e-29"},
      {Div, pow2(70, -1), I(3), "-3.935305402391371e+20"},
      {Div, pow2(64), pow2(64, 1, -1), "1.0"},
      {Div, I(1), pow2(1074), "5e-324"},
      {Div, I(3), pow2(1075), "1e-323"},
      {Div, pow2(2000), pow2(1990), "1024.0"},
      {Div, pow2(70), F(0.0), "ZeroDivisionError: division by zero"},
      {Div, pow2(70), B(false), "ZeroDivisionError: division by zero"},
      {Div, pow2(70), F(kNan), "nan"},
  });
  // The largest integer below the overflow threshold rounds down to DBL_MAX.
  Value below = pow2(1024, 1, 0);
  {
    BigInt b;
    mpz_ui_pow_ui(b.raw(), 2, 1024);
    BigInt t;
    mpz_ui_pow_ui(t.raw(), 2, 970);
    // b becomes 2**1024 - 2**970, the midpoint between DBL_MAX (2**1024 - 2**971) and 2**1024. A
    // tie rounds to even, which here means upwards, so the midpoint itself already overflows.
    mpz_sub(b.raw(), b.raw(), t.raw());
    // The midpoint is copied before 1 is subtracted from b; the two values then lie on either side
    // of the threshold.
    BigInt edge(b);
    mpz_sub_ui(b.raw(), b.raw(), 1);
    Value just_below = big_int_to_value(std::move(b), heap);
    Value at_edge = big_int_to_value(std::move(edge), heap);
    EXPECT_EQ(run(Div, just_below, I(1)), "1.7976931348623157e+308");
    EXPECT_EQ(run(Div, at_edge, I(1)), too_large);
    // Adding 0.0 sends the same two integers through int-to-float conversion, which must have the
    // same threshold but reports it in other words.
    EXPECT_EQ(run(Add, just_below, F(0.0)), "1.7976931348623157e+308");
    EXPECT_EQ(run(Add, at_edge, F(0.0)), "OverflowError: int too large to convert to float");
    drop({just_below, at_edge});
  }
  drop({below});
}

TEST_F(Numbers, BigIntegersMeetFloats) {
  using enum BinOp;
  const char* too_large = "OverflowError: int too large to convert to float";
  // The big integer is converted to a double first, and that step alone can fail: 0.5 * 2**1024 is
  // an error although the product would fit. 2**1023 * 2.0 converts and then overflows quietly to
  // inf. A negative exponent takes the same route: -2**100 converts and the power is 0.0, while
  // -2**1100 does not convert at all.
  check({
      {Add, pow2(70), F(1.5), "1.1805916207174113e+21"},
      {Sub, pow2(70), F(0.5), "1.1805916207174113e+21"},
      {Sub, F(1.5), pow2(70), "-1.1805916207174113e+21"},
      {Mul, pow2(1023), F(2.0), "inf"},
      {Add, pow2(1100), F(0.5), too_large},
      {Mul, F(0.5), pow2(1024), too_large},
      {Pow, pow2(1100), F(0.5), too_large},
      {Pow, I(2), pow2(1100, -1), too_large},
      {Pow, I(2), pow2(100, -1), "0.0"},
      {Pow, F(2.0), pow2(70), "OverflowError: (34, 'Numerical result out of range')"},
      {Pow, F(0.5), pow2(70), "0.0"},
      {Div, F(1.5), pow2(1100), too_large},
      // Floor division and modulo of a big integer and a float are refused.
      {FloorDiv, pow2(70), F(2.5), "TypeError: unsupported operand type(s) for //: 'int' and 'float'"},
      {Mod, F(2.5), pow2(70), "TypeError: unsupported operand type(s) for %: 'float' and 'int'"},
  });
}

TEST_F(Numbers, PowerOfSpecialBasesAndHugeExponents) {
  using enum BinOp;
  // Bases 0, 1 and -1 have an answer for any non-negative exponent, for -1 by the exponent's
  // parity, so they must be settled before the size check that refuses 2**(2**100). (-8)**21 is
  // -2**63, the lowest value that fits in 64 bits.
  check({
      {Pow, I(1), pow2(100), "1"},
      {Pow, I(0), pow2(100), "0"},
      {Pow, I(-1), pow2(100), "1"},
      {Pow, I(-1), pow2(100, 1, 1), "-1"},
      {Pow, B(true), pow2(64), "1"},
      {Pow, B(false), pow2(64), "0"},
      {Pow, I(2), pow2(100), "OverflowError: exponent too large"},
      {Pow, I(0), pow2(100, -1), "ZeroDivisionError: zero to a negative power"},
      {Pow, I(4), I(40), "1208925819614629174706176"},
      {Pow, I(-8), I(21), "-9223372036854775808"},
  });
}

TEST_F(Numbers, FastPathsAgreeWithTheFullRoutine) {
  // The fixed seed gives the same operands in each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  // Values around the shift width, the 64-bit ends, 2**53 + 1 (the first integer a double cannot
  // hold) and a number whose square just passes INT64_MAX.
  const std::int64_t specials[] = {0, 1, -1, 2, -2, 3, 62, 63, 64, INT64_MAX, INT64_MIN, INT64_MIN + 1,
                                   1 << 20, -(1 << 20), 9007199254740993, 3037000500};
  // Mixes edge values, small numbers from -1000 to 1000 and full 64-bit patterns, because uniform
  // 64-bit numbers alone would hardly ever be valid shift counts or small exponents.
  auto pick = [&]() -> std::int64_t {
    switch (rng() % 3) {
      case 0: return specials[rng() % std::size(specials)];
      case 1: return static_cast<std::int64_t>(rng() % 2001) - 1000;
      default: return static_cast<std::int64_t>(rng());
    }
  };
  int fast = 0;
  for (int i = 0; i < 4000; ++i) {
    auto op = static_cast<BinOp>(rng() % 12);
    // About one operand in four is a float; dividing by 7 or 3 gives it a fraction in most cases.
    Value l = rng() % 4 == 0 ? F(static_cast<double>(pick()) / 7) : I(pick());
    Value r = rng() % 4 == 0 ? F(static_cast<double>(pick()) / 3) : I(pick());
    std::uint64_t head = 0, payload = 0;
    // false means the fast path declines the operands, so there is nothing to compare. The pair is
    // skipped and not counted.
    if (!fast_binary(op, l, r, head, payload)) continue;
    Value out;
    // The fast path returns a value as two raw 64-bit words, head first. memcpy rebuilds the Value
    // from them without breaking aliasing rules.
    const std::uint64_t words[2] = {head, payload};
    std::memcpy(&out, words, sizeof(out));
    ++fast;
    EXPECT_EQ(show(out), run(op, l, r)) << show(l) << " " << binop_text(op, false) << " " << show(r);
  }
  // Guards against an empty test: if the fast path declined nearly everything, the loop above
  // would pass without comparing much.
  EXPECT_GT(fast, 1000);
  bool b = false;
  // The return value says whether the fast path decided; the answer itself is in b. Both have to
  // be checked.
  EXPECT_TRUE(fast_compare(CompareOp::Lt, I(1), I(2), b) && b);
  EXPECT_TRUE(fast_compare(CompareOp::Lt, I(1), F(2.0), b) && b);
  // Past 2**53 an int no longer converts exactly: the full routine decides.
  EXPECT_FALSE(fast_compare(CompareOp::Lt, I((std::int64_t{1} << 53) + 1), F(2.0), b));
  // NaN is decided here, and the answer is false. Computing >= as "not <" would give true.
  EXPECT_TRUE(fast_compare(CompareOp::Ge, F(kNan), F(1.0), b) && !b);
}

TEST_F(Numbers, UnaryOperators) {
  EXPECT_EQ(shown(unary_neg(B(true), ctx)), "-1");
  EXPECT_EQ(shown(unary_pos(B(true), ctx)), "1");
  EXPECT_EQ(shown(unary_invert(B(true), ctx)), "-2");
  EXPECT_EQ(shown(unary_invert(B(false), ctx)), "-1");
  EXPECT_EQ(shown(unary_invert(I(5), ctx)), "-6");
  Value nz = unary_neg(F(0.0), ctx).value();
  // -0.0 == 0.0 is true, so only the sign bit shows that the zero was negated.
  EXPECT_TRUE(std::signbit(nz.f));
  EXPECT_EQ(shown(unary_invert(F(1.5), ctx)), "TypeError: bad operand type for unary ~: 'float'");
  EXPECT_EQ(shown(unary_neg(S("ab"), ctx)), "TypeError: bad operand type for unary -: 'str'");
  Value l = list({I(1)});
  EXPECT_EQ(shown(unary_pos(l, ctx)), "TypeError: bad operand type for unary +: 'list'");
  Value big = pow2(64, -1);
  EXPECT_EQ(shown(unary_neg(big, ctx)), "18446744073709551616");
  // ~x is -x - 1, here 2**64 - 1.
  EXPECT_EQ(shown(unary_invert(big, ctx)), "18446744073709551615");
  Value same = unary_pos(big, ctx).value();
  EXPECT_TRUE(same.eq_immediate(big));  // +x is x itself
  // same holds a reference of its own to the object of big, so it is released separately.
  heap.drop_value(same);
  drop({l, big});
}

TEST_F(Numbers, PowMod) {
  // The result is turned into text before the three operands are released.
  auto pm = [&](Value b, Value e, Value m) {
    std::string s = shown(int_pow_mod(b, e, m, ctx));
    drop({b, e, m});
    return s;
  };
  EXPECT_EQ(pm(I(3), I(4), I(5)), "1");
  EXPECT_EQ(pm(I(-3), I(3), I(5)), "3");
  // The result takes the sign of the modulus: 27 mod 5 is 2, and with -5 it becomes 2 - 5 = -3.
  EXPECT_EQ(pm(I(3), I(3), I(-5)), "-3");
  EXPECT_EQ(pm(I(-2), I(101), I(-7)), "-4");
  // Modulo 1 anything is 0; True as modulus counts as 1 below.
  EXPECT_EQ(pm(I(2), I(10), I(1)), "0");
  EXPECT_EQ(pm(I(2), I(0), I(5)), "1");
  EXPECT_EQ(pm(I(2), I(3), B(true)), "0");
  // The full power could never be stored, so the calculation has to reduce by the modulus as it
  // goes.
  EXPECT_EQ(pm(pow2(100), pow2(100), I(1000000007)), "639253612");
  EXPECT_EQ(pm(I(2), I(-1), I(5)), "ValueError: pow() 2nd argument cannot be negative when 3rd argument specified");
  EXPECT_EQ(pm(I(2), I(3), I(0)), "ValueError: pow() 3rd argument cannot be 0");
  EXPECT_EQ(pm(F(2.0), I(3), I(5)),
            "TypeError: pow() 3rd argument not allowed unless all arguments are integers");
}

TEST_F(Numbers, DivmodMatchesFloorDivisionAndModulo) {
  auto dm = [&](Value a, Value b) {
    std::string s = shown(divmod_op(a, b, ctx));
    drop({a, b});
    return s;
  };
  // Quotient and remainder must fit together: -4.0 * -2 + -0.5 = 7.5.
  EXPECT_EQ(dm(F(7.5), I(-2)), "(-4.0, -0.5)");
  EXPECT_EQ(dm(F(-7.5), I(2)), "(-4.0, 0.5)");
  // The quotient leaves 64 bits while the remainder stays 0, so the two halves of the pair differ
  // in representation.
  EXPECT_EQ(dm(I(INT64_MIN), I(-1)), "(9223372036854775808, 0)");
  EXPECT_EQ(dm(pow2(70, -1), I(3)), "(-393530540239137101142, 2)");
  EXPECT_EQ(dm(I(1), I(0)), "ZeroDivisionError: division by zero");
  // The message names divmod() rather than // or %.
  EXPECT_EQ(dm(S("a"), I(1)), "TypeError: unsupported operand type(s) for divmod(): 'str' and 'int'");
  EXPECT_EQ(dm(pow2(70), F(2.5)), "TypeError: unsupported operand type(s) for divmod(): 'int' and 'float'");
}

TEST_F(Numbers, IntegerViews) {
  IntView v = int_view_of_value(I(INT64_MIN), heap, interner);
  EXPECT_TRUE(v.is_small());
  EXPECT_EQ(v.sign(), -1);
  // The bit length is that of the magnitude: 2**63 needs 64 bits, although the value fits a signed
  // 64-bit integer.
  EXPECT_EQ(v.bit_length(), 64u);
  EXPECT_EQ(int_view_of_value(B(true), heap, interner).small_value(), 1);
  EXPECT_FALSE(int_view_of_value(F(2.0), heap, interner).is_int());
  Value neg = pow2(70, -1), pos = pow2(70);
  EXPECT_EQ(int_view_of_value(neg, heap, interner).kind(), IntView::Kind::Big);
  EXPECT_TRUE(long_int_is_negative(neg, heap, interner));
  EXPECT_FALSE(long_int_is_negative(pos, heap, interner));
  // Answers for big integers only: an immediate -5 gives false, so false does not prove that a
  // value is non-negative.
  EXPECT_FALSE(long_int_is_negative(I(-5), heap, interner));
  Value odd = pow2(65, -1, -1);
  // The remainder keeps the sign of the number, so an odd negative gives -1. A test for oddness
  // must compare with 0, not with 1.
  EXPECT_EQ(big_int_rem_two(*big_int_of(odd, heap, interner)).to_i64(), -1);
  EXPECT_EQ(big_int_rem_two(*big_int_of(neg, heap, interner)).to_i64(), 0);
  drop({neg, pos, odd});
}

// ---- limits ----------------------------------------------------------------------

class MemoryLimited : public Ops {
 protected:
  MemoryLimited() : Ops(limits()) {}
  // Static because it is called to build the argument of the base constructor, before the object
  // exists.
  static HeapLimits limits() {
    HeapLimits l;
    l.memory_limit = 1000000;
    return l;
  }
};

TEST_F(MemoryLimited, LargeResultsAreRefusedBeforeTheyAreComputed) {
  using enum BinOp;
  auto mem = [](const char* bytes) { return fmt::format("MemoryError: memory limit exceeded: {} bytes > 1000000 bytes", bytes); };
  Value two63 = pow2(63);
  // The size is judged from the operands before the power is computed. It is an upper estimate:
  // 3**10000000 needs roughly 2 MB, while the next line reports 10,000,000 bytes.
  EXPECT_EQ(run(Pow, I(2), two63), mem("9223372036854775804"));
  EXPECT_EQ(run(Pow, I(3), I(10000000)), mem("10000000"));
  // 1 << 8000000 has 8,000,001 bits, which round up to 1,000,001 bytes, one over the limit.
  EXPECT_EQ(run(LShift, I(1), I(8000000)), mem("1000001"));
  std::string not_checked = run(LShift, I(1), I(799999));  // 100,000 bytes: not checked
  EXPECT_EQ(not_checked.find("Error"), std::string::npos);
  Value half = pow2(4000000);  // 500 KB
  // half serves as both operands and again in the shift below, because run does not release its
  // operands. Both results are 2**8000000, the same size as above.
  EXPECT_EQ(run(Mul, half, half), mem("1000001"));
  EXPECT_EQ(run(LShift, half, I(4000000)), mem("1000001"));
  drop({half, two63});
}

class TimeLimited : public Ops {
 protected:
  TimeLimited() : Ops(limits()) {}
  static HeapLimits limits() {
    HeapLimits l;
    // Zero seconds and 200,000,000 nanoseconds, that is 200 ms.
    l.duration_limit = Duration{0, 200000000};
    return l;
  }
};

TEST_F(TimeLimited, LongPowersStopAtTheTimeLimit) {
  heap.start_segment();
  auto start = std::chrono::steady_clock::now();
  // The result would take about 20 MB and no memory limit is set in this fixture, so the time
  // limit is what has to end the calculation.
  std::string r = run(BinOp::Pow, I(3), I(100000000));
  auto took = std::chrono::steady_clock::now() - start;
  heap.end_segment();
  EXPECT_EQ(r.rfind("TimeoutError: time limit exceeded", 0), 0u) << r;
  // The bound is a hundred times the limit: it shows that the power is cut short without failing
  // on a slow or busy machine.
  EXPECT_LT(took, std::chrono::seconds(20));
}

class ShortTimeLimited : public Ops {
 protected:
  ShortTimeLimited() : Ops(limits()) {}
  static HeapLimits limits() {
    HeapLimits l;
    l.duration_limit = Duration{0, 20000000};
    return l;
  }
};

// A str or bytes repetition of hundreds of megabytes takes far longer than
// 20 ms to fill: the fill itself must stop at the time limit.
TEST_F(ShortTimeLimited, LongTextRepetitionsStopAtTheTimeLimit) {
  heap.start_segment();
  Value heap_bytes = bytes("xy");
  // Local to this test, it hides the Case of the tables above. count_first puts the number on the
  // left, and inplace selects *=.
  struct Case {
    Value seq;
    bool count_first, inplace;
  } cases[] = {{S("ab"), false, false}, {IB("x"), false, false}, {heap_bytes, true, false}, {S("ab"), false, true},
               {heap_bytes, false, true}};
  for (const Case& c : cases) {
    // Repeating a two-character text 200,000,000 times would fill 400 MB.
    Value n = I(200000000);
    std::string r = c.count_first ? run(BinOp::Mul, n, c.seq, c.inplace) : run(BinOp::Mul, c.seq, n, c.inplace);
    // Only the first 80 characters are printed, since a repetition that wrongly succeeded would
    // put hundreds of megabytes into the log.
    EXPECT_EQ(r.rfind("TimeoutError: time limit exceeded", 0), 0u) << r.substr(0, 80);
  }
  heap.end_segment();
  // Two cases share this value, so it is released once, after the loop.
  drop({heap_bytes});
}

}  // namespace
}  // namespace obrix::testing
