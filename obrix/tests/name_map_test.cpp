// Name maps: dense slots in first-use order and the per-scope limit.
#include <gtest/gtest.h>

#include "obrix/src/compile/name_map.hpp"

namespace obrix {
namespace {

TEST(NameMap, SlotsInFirstUseOrder) {
  NameMap m = NameMap::with_capacity(0);
  EXPECT_EQ(m.size(), 0u);
  const CodeRange at{};
  EXPECT_EQ(*m.get_or_insert(500, at), 0);
  EXPECT_EQ(*m.get_or_insert(7, at), 1);
  EXPECT_EQ(*m.get_or_insert(500, at), 0);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.find(7), std::optional<NamespaceId>(1));
  EXPECT_EQ(m.find(8), std::nullopt);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.names(), (std::vector<StringId>{500, 7}));
}

TEST(NameMap, LimitIs65536NamesPerScope) {
  NameMap m = NameMap::with_capacity(10);
  const CodeRange at{3, 4, 5};
  for (StringId id = 0; id < 65536; ++id) ASSERT_EQ(*m.get_or_insert(id + 1000, at), id);
  // Every held name still resolves; a new one fails at the given position.
  EXPECT_EQ(*m.get_or_insert(1000 + 65535, at), 65535);
  auto r = m.get_or_insert(1, at);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "too many distinct names in scope; maximum is 65536 per scope");
  EXPECT_EQ(r.error().kind, ParseErrorKind::Syntax);
  EXPECT_EQ(r.error().position, at);
  EXPECT_EQ(m.size(), 65536u);
}

}  // namespace
}  // namespace obrix
