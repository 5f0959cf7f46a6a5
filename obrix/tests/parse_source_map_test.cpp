// Line/column lookup and traceback previews.
#include <gtest/gtest.h>

#include "obrix/src/parse/source_map.hpp"

namespace obrix {
namespace {

// Checks how SourceMap turns byte offsets into line and column pairs that start at 1, and how it
// cuts out the source text for a traceback. Offsets and preview ranges count bytes, with the end
// exclusive.
TEST(SourceMapTest, LineAndColumn) {
  SourceMap m("a\nb");
  EXPECT_EQ(m.line_col(0).loc, (CodeLoc{1, 1}));
  EXPECT_EQ(m.line_col(1).loc, (CodeLoc{1, 2}));  // the newline ends line 1
  EXPECT_EQ(m.line_col(2).loc, (CodeLoc{2, 1}));
  EXPECT_EQ(m.line_col(3).loc, (CodeLoc{2, 2}));
  EXPECT_EQ(m.line_col(2).line_index, 1u);

  // columns count characters, not bytes
  SourceMap u("x = '\xC3\xA9'\n");
  // The two-byte é fills bytes 5 and 6 but only column 6, so the closing quote at byte 7 is in
  // column 7.
  EXPECT_EQ(u.line_col(7).loc, (CodeLoc{1, 7}));

  SourceMap trailing("a\n");
  EXPECT_EQ(trailing.line_count(), 2u);
  EXPECT_EQ(trailing.line_text(1), "");
}

TEST(SourceMapTest, SingleLinePreviewIsSharedAndWhole) {
  std::string src = "def f():\n    return 1 +\r\n";
  SourceMap m(src);
  SourcePreview a = m.preview(13, 19);
  EXPECT_EQ(*a.text, "    return 1 +");  // indentation kept, CR dropped
  EXPECT_EQ(a.start, (CodeLoc{2, 5}));
  EXPECT_EQ(a.end, (CodeLoc{2, 11}));
  SourcePreview b = m.preview(20, 21);
  // Comparing pointers, not text, proves that two previews of the same line share one string.
  EXPECT_EQ(a.text.get(), b.text.get());
}

TEST(SourceMapTest, MultiLinePreviewDropsCommonIndentation) {
  std::string src = "        a(\n            b,\n    c)\n";
  SourceMap m(src);
  SourcePreview p = m.preview(8, static_cast<std::uint32_t>(src.size() - 1));
  // The lines are indented by 8, 12 and 4 spaces; the smallest, 4, is removed from each.
  EXPECT_EQ(*p.text, "    a(\n        b,\nc)");
  // a blank line does not reduce the indentation and previews empty
  std::string blank = "        a(\n\n            b)\n";
  SourceMap mb(blank);
  EXPECT_EQ(*mb.preview(8, static_cast<std::uint32_t>(blank.size() - 1)).text, "a(\n\n    b)");
}

TEST(SourceMapTest, LongPreviewElidesTheMiddle) {
  std::string src = "  x = [\r\n1,\r\n2,\r\n3,\r\n  ]\r\n";
  SourceMap m(src);
  SourcePreview p = m.preview(2, static_cast<std::uint32_t>(src.find(']') + 1));
  // The elided lines have no indentation, yet two spaces are still removed, so just the lines
  // shown count.
  EXPECT_EQ(*p.text, "x = [\n...<3 lines>...\n]");
  EXPECT_EQ(p.start, (CodeLoc{1, 3}));
  EXPECT_EQ(p.end, (CodeLoc{5, 4}));
}

}  // namespace
}  // namespace obrix
