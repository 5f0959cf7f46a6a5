/*
 * Exercises virtual path handling: normalising raw text, joining, taking parents, rebasing,
 * containment and sort order. Many checks pass a result through one helper that flattens it to a
 * string, so an accepted path and a rejection compare the same way. A table fixes single cases,
 * and a generated sweep then checks properties that must hold for whatever input is accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qoz-vfs/src/vpath.hpp"

namespace qoz {
namespace {

// Input is a std::string rather than a C string so that a case can carry an embedded NUL through
// the explicit-length constructor.
struct NormCase {
  std::string input;
  std::string expect;  // path text, or "!" + variant name
};

std::string outcome(const obrix::Result<VPath, VPathError>& r) {
  if (r) return r->text();
  std::string s = "!";
  s.append(vpath_error_name(r.error()));
  return s;
}

TEST(VPathTest, NormalisationTable) {
  // The drive check looks at the first segment left after dots are resolved, not at the raw input.
  // "./C:/.." gives "." because the climb removes "C:", while "a/../z:" fails because "z:" ends up
  // first. Only a letter plus colon as the whole segment counts, so "C:x", "CC:" and "1:" pass.
  // NUL outranks the other errors: "/" plus NUL reports NulByte, not Absolute.
  const std::vector<NormCase> cases = {
      {"", "!Empty"},
      {".", "."},
      {"./", "."},
      {"a/..", "."},
      {"./a//b/", "a/b"},
      {"a\\b\\..\\c", "a/c"},
      {"\\a", "!Absolute"},
      {"/", "!Absolute"},
      {"//server/share", "!Absolute"},
      {"\\\\server\\share", "!Absolute"},
      {"/workspace/a", "!Absolute"},
      {"..", "!EscapesRoot"},
      {"a/../..", "!EscapesRoot"},
      {"../a", "!EscapesRoot"},
      {"a/../../a", "!EscapesRoot"},
      {"a/../b/../c", "c"},
      {"C:", "!PlatformPrefix"},
      {"z:/x", "!PlatformPrefix"},
      {"c:\\x", "!PlatformPrefix"},
      {"C:x", "C:x"},
      {"CC:", "CC:"},
      {"a/C:", "a/C:"},
      {"./C:", "!PlatformPrefix"},
      {".//Q:", "!PlatformPrefix"},
      {"a/../z:", "!PlatformPrefix"},
      {"./C:/x", "!PlatformPrefix"},
      {"a\\..\\c:\\x", "!PlatformPrefix"},
      {"./C:/..", "."},
      {"./C:/../..", "!EscapesRoot"},
      {"a/../C:x", "C:x"},
      {"a/../b/C:", "b/C:"},
      {"1:", "1:"},
      {"...", "..."},
      {" ", " "},
      {std::string("a\0b", 3), "!NulByte"},
      {std::string("/\0", 2), "!NulByte"},
      {std::string("../\0", 4), "!NulByte"},
      {".qoz-runtime/commit.lock", ".qoz-runtime/commit.lock"},
      {"17.link", "17.link"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(normalize_virtual_path(c.input)), c.expect) << "input: " << c.input;
}

// Every accepted path is a fixed point of the normaliser and can be rebuilt
// segment by segment from the root, as a host walk does. Inputs are all
// joins of up to four pieces that drop, climb, or look like a drive.
TEST(VPathTest, NormalisationIsIdempotent) {
  // "b\\.." hides a separator inside one piece, so a single piece both descends and climbs.
  const std::vector<std::string> pieces = {"", ".", "..", "a", "C:", "z:", "C:x", "1:", "b\\.."};
  std::vector<std::string> inputs = {"./C:", ".//Q:", "a/../z:", "./C:/x", "a/./../b/../C:/d"};
  std::vector<std::string> level = {""};
  for (int depth = 1; depth <= 4; ++depth) {
    std::vector<std::string> next;
    // Depth 1 uses the bare piece, since prefixing the empty seed with a slash would make those
    // inputs absolute. The four levels give 9 + 81 + 729 + 6561 = 7380 inputs.
    for (const auto& prefix : level)
      for (const auto& piece : pieces) next.push_back(depth == 1 ? piece : prefix + "/" + piece);
    inputs.insert(inputs.end(), next.begin(), next.end());
    level = std::move(next);
  }
  int accepted = 0;
  for (const auto& in : inputs) {
    auto once = normalize_virtual_path(in);
    if (!once) continue;
    ++accepted;
    EXPECT_EQ(outcome(normalize_virtual_path(once->text())), once->text()) << "input: " << in;
    VPath rebuilt;
    // Root reads as ".", which join_segment rejects, so it must skip the walk and compare as a
    // default VPath.
    if (!once->is_root()) {
      std::string_view rest = once->view();
      while (!rest.empty()) {
        auto slash = rest.find('/');
        auto seg = rest.substr(0, slash);
        auto next = rebuilt.join_segment(seg);
        // Must be an ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(next) << "input: " << in << ", segment: " << seg;
        rebuilt = *next;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      }
    }
    EXPECT_EQ(rebuilt, *once) << "input: " << in;
  }
  // Rejected inputs are skipped above, so without this floor a normaliser that refused everything
  // would pass.
  EXPECT_GT(accepted, 1000);
}

TEST(VPathTest, ErrorTexts) {
  EXPECT_EQ(vpath_error_text(VPathError::Empty), "virtual path must not be empty");
  EXPECT_EQ(vpath_error_text(VPathError::Absolute), "virtual path must be relative");
  EXPECT_EQ(vpath_error_text(VPathError::EscapesRoot), "virtual path escapes the workspace root");
  EXPECT_EQ(vpath_error_text(VPathError::NulByte), "virtual path contains a NUL byte");
  EXPECT_EQ(vpath_error_text(VPathError::PlatformPrefix), "virtual path contains an absolute platform prefix");
}

// Results match normalising base, slash and argument as one text, with root adding nothing. So
// "/x" under "a" becomes "a//x" and collapses to "a/x", but under root it stays absolute.
TEST(VPathTest, Join) {
  VPath root, a = normalize_virtual_path("a").value();
  EXPECT_EQ(outcome(root.join("")), "!Empty");
  EXPECT_EQ(outcome(a.join("")), "a");
  EXPECT_EQ(outcome(root.join("/x")), "!Absolute");
  EXPECT_EQ(outcome(a.join("/x")), "a/x");
  EXPECT_EQ(outcome(a.join("../..")), "!EscapesRoot");
  EXPECT_EQ(outcome(a.join("b\\c")), "a/b/c");
  EXPECT_EQ(outcome(a.join("..")), ".");
  EXPECT_EQ(outcome(root.join("C:")), "!PlatformPrefix");
  EXPECT_EQ(outcome(a.join("../C:")), "!PlatformPrefix");
  EXPECT_EQ(outcome(a.join("C:")), "a/C:");
}

// The argument is one literal name: separators and dot names are refused, not resolved. "C:" is
// fine below "a" but not as the first segment.
TEST(VPathTest, JoinSegmentNeverReinterpretsAHostName) {
  VPath root, a = normalize_virtual_path("a").value();
  EXPECT_EQ(outcome(a.join_segment("b")), "a/b");
  EXPECT_EQ(outcome(root.join_segment("b")), "b");
  EXPECT_EQ(outcome(a.join_segment("C:")), "a/C:");
  EXPECT_EQ(outcome(root.join_segment("C:")), "!PlatformPrefix");
  EXPECT_EQ(outcome(a.join_segment("")), "!Empty");
  EXPECT_EQ(outcome(a.join_segment(std::string("x\0y", 3))), "!NulByte");
  for (const char* bad : {"..", ".", "x/y", "x\\y", "\\", "/x"})
    EXPECT_EQ(outcome(a.join_segment(bad)), "!InvalidSegment") << bad;
}

TEST(VPathTest, ParentRebaseWithin) {
  auto p = [](const char* s) { return normalize_virtual_path(s).value(); };
  EXPECT_FALSE(VPath().parent());
  EXPECT_EQ(p("a").parent()->text(), ".");
  EXPECT_EQ(p("a/b/c").parent()->text(), "a/b");

  // Rebase yields an optional around a result: the outer layer is empty when the path is not under
  // the old base.
  EXPECT_EQ(p("a/b").rebase(p("a"), p("x/y"))->value().text(), "x/y/b");
  // Matching goes by whole segments, so sharing the leading text "a" is not enough.
  EXPECT_FALSE(p("ab").rebase(p("a"), p("z")));
  EXPECT_EQ(p("a").rebase(p("a"), p("z"))->value().text(), "z");
  EXPECT_EQ(p("q").rebase(VPath(), p("z"))->value().text(), "z/q");

  EXPECT_TRUE(p("a/b").is_within(p("a")));
  EXPECT_TRUE(p("a").is_within(p("a")));
  EXPECT_TRUE(p("x").is_within(VPath()));
  EXPECT_FALSE(p("ab").is_within(p("a")));
  EXPECT_FALSE(p("a").is_within(p("a/b")));
}

TEST(VPathTest, ByteOrderPutsProperPrefixFirst) {
  std::vector<VPath> v;
  // '-', '.', '/' and '0' are consecutive bytes 0x2d to 0x30, so "a-b" and "a.txt" sort between
  // "a" and its child "a/b". The 0xc3 byte must compare as unsigned to land last.
  for (const char* s : {"a0", "a/b", "a.txt", "a-b", "a", "\xc3\xa9", "Z"}) v.push_back(normalize_virtual_path(s).value());
  std::sort(v.begin(), v.end());
  std::vector<std::string> texts;
  for (auto& p : v) texts.push_back(p.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"Z", "a", "a-b", "a.txt", "a/b", "a0", "\xc3\xa9"}));
}

}  // namespace
}  // namespace qoz
