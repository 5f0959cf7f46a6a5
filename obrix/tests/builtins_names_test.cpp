// The builtins namespace: which names denote a builtin and what each is.
#include <gtest/gtest.h>

#include "obrix-types/src/builtin_function.hpp"
#include "obrix/src/compile/prepare.hpp"

namespace obrix {
namespace {

// Looks names up with builtin_from_str and compares the immediate values it returns. Functions are
// covered by a round trip over the whole index range, types and exception types by a table of
// samples. A list of near misses then shows that a lookup needs the exact spelling.
TEST(BuiltinNames, EveryFunctionByItsIndex) {
  // Index to name and back must give the same index. If two functions shared a name, the lookup
  // could return only one of them and the other index would fail here.
  for (int i = 0; i < kBuiltinFunctionCount; ++i) {
    auto v = builtin_from_str(builtin_function_name(static_cast<BuiltinFunction>(i)));
    ASSERT_TRUE(v.has_value()) << i;
    EXPECT_TRUE(v->eq_immediate(Value::builtin_function(static_cast<std::uint8_t>(i)))) << i;
  }
  // `type` is the function, not the type object.
  EXPECT_TRUE(builtin_from_str("type")->eq_immediate(Value::builtin_function(30)));
}

TEST(BuiltinNames, TypesAndExceptionTypes) {
  struct Hit {
    const char* name;
    Value value;
  };
  // "iter" yields a type, not a function. Some exception names carry a module prefix and others do
  // not; the prefix is part of the key.
  const Hit hits[] = {
      {"iter", Value::builtin_type(static_cast<std::uint8_t>(TypeKind::Iterator))},
      {"property", Value::builtin_type(static_cast<std::uint8_t>(TypeKind::Property))},
      {"frozenset", Value::builtin_type(static_cast<std::uint8_t>(TypeKind::FrozenSet))},
      {"bool", Value::builtin_type(static_cast<std::uint8_t>(TypeKind::Bool))},
      {"json.JSONDecodeError", Value::exc_type(ExcType::JsonDecodeError)},
      {"io.UnsupportedOperation", Value::exc_type(ExcType::UnsupportedOperation)},
      {"re.PatternError", Value::exc_type(ExcType::RePatternError)},
      {"FrozenInstanceError", Value::exc_type(ExcType::FrozenInstanceError)},
      {"Exception", Value::exc_type(ExcType::Exception)},
  };
  for (const Hit& h : hits) {
    auto v = builtin_from_str(h.name);
    ASSERT_TRUE(v.has_value()) << h.name;
    EXPECT_TRUE(v->eq_immediate(h.value)) << h.name;
  }
  // Covers wrong case, a trailing space, a prefix left out or added, and an extra final letter.
  for (const char* miss : {"", "Int", "INT", "int ", "JSONDecodeError", "UnsupportedOperation", "PatternError",
                           "dataclasses.FrozenInstanceError", "io.UnsupportedOperationX", "Ellipsis",
                           "NotImplemented", "None", "True", "object", "super", "callable", "deque", "Counter"})
    EXPECT_FALSE(builtin_from_str(miss).has_value()) << miss;
}

}  // namespace
}  // namespace obrix
