// Results whose conversion to Python would fail are caught before storing.
#include <gtest/gtest.h>

#include "qoz-runtime/src/pipeline.hpp"
#include "qoz-runtime/tests/fixture.hpp"

namespace qoz {
namespace {

using O = obrix::ObrixObject;

O str(std::string s) { return O(O::String{std::move(s)}); }
O integer(std::int64_t v) { return O(O::Int{v}); }
O dict(std::vector<std::pair<O, O>> pairs) { return O(O::Dict{std::move(pairs)}); }
// Members are passed on as given, so a test can include equal or unhashable ones that Python
// itself would never hold in a set.
O set_of(std::vector<O> items) { return O(O::Set{std::move(items)}); }
// The day is fixed at 31: valid with the default January, but not with month 4, which is how the
// April case gets its impossible date.
O dt(std::optional<std::int32_t> offset, std::optional<std::string> name, std::uint8_t month = 1) {
  O::DateTime d;
  d.year = 2024;
  d.month = month;
  d.day = 31;
  d.offset_seconds = offset;
  d.timezone_name = std::move(name);
  return O(d);
}
O namedtuple(std::string type, std::vector<std::string> fields) {
  // One value per field, sized before fields is moved away on the next line, so the count of names
  // and values always agrees.
  std::vector<O> values(fields.size(), integer(1));
  return O(O::NamedTuple{std::move(type), std::move(fields), std::move(values)});
}

TEST(ResultConversionCheck, Table) {
  // The two dataclasses differ only in the last flag, which decides whether the value may be
  // hashed: the frozen one is accepted in a set and the other is refused.
  O frozen_dc(O::Dataclass{"P", 1, {"x"}, {{str("x"), integer(1)}}, true});
  O open_dc(O::Dataclass{"P", 1, {"x"}, {{str("x"), integer(1)}}, false});
  struct Case {
    const char* name;
    O value;
    // Empty means the value converts; otherwise it is the exact text expected.
    std::optional<std::string> problem;
  };
  // Collisions follow Python equality after conversion: 1 equals 1.0, a function becomes its name
  // and so equals the string "f", and "a//b" and "a/./b" both become a/b. Two NaNs do not collide
  // because NaN is not equal to itself. Hashability is checked through nesting, so a tuple is
  // refused as a key when it holds a list. For the time delta, 86400 seconds carry into one more
  // day, 999999999 + 1 = 1000000000, just above the limit. An offset of 86400 seconds is refused
  // because the bound of 24 hours is exclusive.
  const Case cases[] = {
      {"plain values", O::list({integer(1), str("a"), O(O::Float{2.5})}), std::nullopt},
      {"list as set member", set_of({O::list({})}), "unhashable type: 'list'"},
      {"dict as dict key", dict({{dict({}), integer(1)}}), "unhashable type: 'dict'"},
      {"tuple holding a list as key", dict({{O::tuple({O::list({})}), integer(1)}}), "unhashable type: 'list'"},
      {"frozen dataclass in a set", set_of({frozen_dc}), std::nullopt},
      {"mutable dataclass in a set", set_of({open_dc}), "unhashable type: 'UnknownDataclass'"},
      {"1 and 1.0 as keys", dict({{integer(1), str("a")}, {O(O::Float{1.0}), str("b")}}),
       "dict keys collide after conversion to Python"},
      {"str and function name as members", set_of({str("f"), O(O::Function{"f", std::nullopt})}),
       "set members collide after conversion to Python"},
      {"equal paths", set_of({O(O::Path{"a//b"}), O(O::Path{"a/./b"})}), "set members collide after conversion to Python"},
      {"two NaNs", set_of({O(O::Float{NAN}), O(O::Float{NAN})}), std::nullopt},
      {"distinct big numbers", set_of({O(O::Float{1e300}), integer(1)}), std::nullopt},
      {"month 13", O(O::Date{2024, 13, 1}), "month must be in 1..12"},
      {"year 0", O(O::Date{0, 1, 1}), "year 0 is out of range"},
      {"february 30", O(O::Date{2023, 2, 29}), "day is out of range for month"},
      {"april 31", dt(std::nullopt, std::nullopt, 4), "day is out of range for month"},
      {"offset of a day", dt(86400, std::nullopt),
       "offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not 86400 seconds"},
      {"zone name without offset", dt(std::nullopt, "CET"), "invalid Obrix datetime: timezone name without offset"},
      {"aware datetime", dt(3600, "CET"), std::nullopt},
      {"huge timedelta", O(O::TimeDelta{999999999, 86400, 0}), "days=1000000000; must have magnitude <= 999999999"},
      {"timezone offset", O(O::TimeZone{-86400, std::nullopt}),
       "offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not -86400 seconds"},
      {"namedtuple ok", namedtuple("mod.Point", {"x", "y"}), std::nullopt},
      {"namedtuple bad type", namedtuple("mod.1Point", {"x"}),
       "Type names and field names must be valid identifiers: '1Point'"},
      {"namedtuple keyword field", namedtuple("P", {"class"}), "Type names and field names cannot be a keyword: 'class'"},
      {"namedtuple underscore field", namedtuple("P", {"_x"}), "Field names cannot start with an underscore: '_x'"},
      {"namedtuple duplicate field", namedtuple("P", {"x", "x"}), "Encountered duplicate field name: 'x'"},
      {"dataclass attribute keys", O(O::Dataclass{"P", 1, {}, {{str("a"), integer(1)}, {O(O::Repr{"a"}), integer(2)}}, false}),
       "dict keys collide after conversion to Python"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the optionals as a whole, so an unexpected problem in a valid row fails just as a
    // missing one does.
    EXPECT_EQ(python_conversion_problem(c.value), c.problem);
  }
}

TEST(ResultConversionCheck, FailsTheRunBeforeAnythingIsStored) {
  rt_testing::Runtime rt;
  // A set holding a list cannot exist in Python, so conversion of this result is bound to fail.
  rt.interp->result_value = set_of({O::list({})});
  // Under the default Balanced profile this write alone would be approved and committed, so the
  // conversion check is the only thing that stops it.
  auto r = rt.run("write a.txt x\nresult");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), NativeError::Kind::ResultConversion);
  EXPECT_EQ(r.error().to_string(), "Python result cannot be converted: unhashable type: 'list'");
  EXPECT_FALSE(rt.exists("a.txt"));
  // The failure leaves no transaction record either, not even a failed one.
  EXPECT_TRUE(rt.core->store->records()->empty());
}

}  // namespace
}  // namespace qoz
