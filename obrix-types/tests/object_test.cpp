/*
 * Exercises the value tree ObrixObject together with ObrixType, ObrixBigInt and the stat result
 * builder. Values are built through factories or nested structs, then copied, changed and compared
 * to show that copies share nothing with their source. Very deep trees check that depth, copy,
 * comparison and destruction work without using native stack per level. The remaining tests pin
 * variant numbers, type names, big-endian conversion and the field layout of a stat result.
 */
#include <gtest/gtest.h>

#include "obrix-types/src/object.hpp"

namespace obrix {
namespace {

using O = ObrixObject;

// Wraps without copying (an initializer list would copy the whole tree).
O wrap(O inner) {
  std::vector<O> items;
  items.push_back(std::move(inner));
  return O::list(std::move(items));
}

TEST(ObrixObjectTest, VariantNumbersAreTheStoredOrder) {
  // These numbers are compared as literals, so reordering or inserting variants breaks the test
  // even if the code still compiles.
  EXPECT_EQ(O(O::Ellipsis{}).number(), 0);
  EXPECT_EQ(O::none().number(), 2);
  EXPECT_EQ(O(ObrixBigInt{}).number(), 5);
  EXPECT_EQ(O(O::Dict{}).number(), 12);
  EXPECT_EQ(O(O::Exception{ExcType::KeyError, std::nullopt}).number(), 19);
  EXPECT_EQ(O(ObrixType(ObrixTypeKind::Int)).number(), 20);
  EXPECT_EQ(O(O::BuiltinFunction{BuiltinFunction::Len}).number(), 21);
  EXPECT_EQ(O(ObrixFileHandle{"a.txt", FileMode{FileModeKind::Read, true}, 3}).number(), 23);
  EXPECT_EQ(O(O::Cycle{7, "[...]"}).number(), 27);
  EXPECT_EQ(obrix_object_kind_name(O::Kind::FileHandle), "FileHandle");
}

TEST(ObrixObjectTest, CopyAndCompareAreDeep) {
  O::Dict d;
  d.pairs.emplace_back(O::string("k"), O::list({O::integer(1), O::tuple({O::floating(2.5), O::none()})}));
  O::NamedTuple nt{"P", {"x", "y"}, {O::integer(1), O::list({O::bytes("b")})}};
  O a = O::list({O(std::move(d)), O(std::move(nt)), O::string("s")});
  O b = a;
  EXPECT_EQ(a, b);
  // A leaf counts as one level: list, dict, list, tuple, then the float 2.5 make five.
  EXPECT_EQ(a.depth(), 5u);
  // Changes a value four containers down through the copy. If any level were shared, a would
  // change too and still compare equal.
  b.get<O::List>().items[0].get<O::Dict>().pairs[0].second.get<O::List>().items[0] = O::integer(2);
  EXPECT_NE(a, b);
  O c = a;
  c.get<O::List>().items[1].get<O::NamedTuple>().type_name = "Q";
  EXPECT_NE(a, c);
  // NaN is unequal to itself, so a tree holding one is not equal to its own copy.
  EXPECT_NE(O::floating(std::nan("")), O::floating(std::nan("")));
  EXPECT_NE(O::list({}), O::tuple({}));
}

// A hostile peer can send nesting far deeper than any native stack.
TEST(ObrixObjectTest, DeepNestingDoesNotRecurse) {
  constexpr int kDepth = 300'000;  // far past what a recursive walk survives
  O deep = O::integer(0);
  for (int i = 0; i < kDepth; ++i) deep = wrap(std::move(deep));
  // The extra level is the integer at the centre, which has a depth of 1 by itself.
  EXPECT_EQ(deep.depth(), static_cast<std::size_t>(kDepth) + 1);
  O copy = deep;
  EXPECT_EQ(copy, deep);
  copy = O::none();  // destroys a million levels
  // Nests through dict values rather than list items. Nothing is asserted: the check is that
  // building the chain, and destroying it when the test ends, does not exhaust the stack.
  O dict_deep = O::none();
  for (int i = 0; i < kDepth; ++i) {
    O::Dict d;
    d.pairs.emplace_back(O::integer(i), std::move(dict_deep));
    dict_deep = O(std::move(d));
  }
}

TEST(ObrixTypeTest, Names) {
  EXPECT_EQ(ObrixType(ObrixTypeKind::Ellipsis).name(), "ellipsis");
  EXPECT_EQ(ObrixType(ObrixTypeKind::Dict).name(), "dict");
  EXPECT_EQ(ObrixType(ObrixTypeKind::Iterator).name(), "iterator");
  EXPECT_EQ(ObrixType(ObrixTypeKind::Path).name(), "PosixPath");
  EXPECT_EQ(ObrixType(ObrixTypeKind::NotImplementedType).name(), "NotImplementedType");
  EXPECT_EQ(ObrixType::instance("Point").name(), "Point");
  EXPECT_EQ(ObrixType::exception(ExcType::JsonDecodeError).name(), "json.JSONDecodeError");
  // Compares each pair of kinds once and requires distinct names; 27 and 28 are left out on both
  // sides.
  for (int i = 0; i < kObrixTypeKindCount; ++i) {
    if (i == 27 || i == 28) continue;
    for (int j = 0; j < i; ++j) {
      if (j == 27 || j == 28) continue;
      EXPECT_NE(ObrixType(static_cast<ObrixTypeKind>(i)).name(), ObrixType(static_cast<ObrixTypeKind>(j)).name());
    }
  }
  // An out-of-range kind is refused by the constructor itself, before any name is asked for.
  EXPECT_THROW(ObrixType(static_cast<ObrixTypeKind>(62)), InternalError);
}

TEST(ObrixBigIntTest, BigEndianRoundTrip) {
  // A zero magnitude overrides the negative flag: the sign becomes NoSign and no digits are
  // stored.
  auto z = ObrixBigInt::from_be_bytes(true, std::string("\0\0", 2));
  EXPECT_EQ(z.sign, BigIntSign::NoSign);
  EXPECT_TRUE(z.digits.empty());
  EXPECT_EQ(z.bit_length(), 0u);
  // Eleven bytes with one leading zero. Digits are 64-bit, lowest first, so 2^72 lands in digit 1
  // as 2^72 / 2^64 = 256 and 128 stays in digit 0. The round trip returns ten bytes, without the
  // leading zero.
  std::string mag = std::string("\0\x01", 2) + std::string(8, '\0') + "\x80";  // 2^72 + 128
  auto v = ObrixBigInt::from_be_bytes(true, mag);
  EXPECT_EQ(v.sign, BigIntSign::Minus);
  ASSERT_EQ(v.digits.size(), 2u);
  EXPECT_EQ(v.digits[0], 128u);
  EXPECT_EQ(v.digits[1], 256u);
  EXPECT_EQ(v.bit_length(), 73u);
  EXPECT_EQ(v.to_be_bytes(), mag.substr(1));
}

TEST(ObrixObjectTest, StatResult) {
  O s = stat_result_object(0100644, 1, 10, 1.5, 2.5, 3.5);
  const auto& nt = s.get<O::NamedTuple>();
  EXPECT_EQ(nt.type_name, "StatResult");
  ASSERT_EQ(nt.field_names.size(), 10u);
  EXPECT_EQ(nt.field_names[0], "st_mode");
  EXPECT_EQ(nt.field_names[9], "st_ctime");
  EXPECT_EQ(nt.values[0], O::integer(0100644));
  // These four fields are not taken from the arguments and are filled with zero.
  for (int i : {1, 2, 4, 5}) EXPECT_EQ(nt.values[static_cast<std::size_t>(i)], O::integer(0));
  EXPECT_EQ(nt.values[3], O::integer(1));
  EXPECT_EQ(nt.values[6], O::integer(10));
  EXPECT_EQ(nt.values[7], O::floating(1.5));
  EXPECT_EQ(nt.values[9], O::floating(3.5));
  // UINT64_MAX doesn't fit a signed 64-bit integer, so the size is stored as a BigInt instead of
  // wrapping to a negative number.
  EXPECT_EQ(stat_result_object(0, 0, UINT64_MAX, 0, 0, 0).get<O::NamedTuple>().values[6].kind(), O::Kind::BigInt);
}

}  // namespace
}  // namespace obrix
