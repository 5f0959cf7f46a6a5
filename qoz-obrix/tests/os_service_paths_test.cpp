// Mapping the program's path texts into the workspace, and back.
#include <gtest/gtest.h>

#include "qoz-obrix/src/lib.hpp"

using namespace qoz;

namespace {

// The mapped path's text, or the rejection's name.
std::string mapped(std::string_view root, std::string_view text) {
  // Success and refusal share one string here, so a table row can expect either. Refusals wear
  // angle brackets, which none of the mapped paths in these tables contain, so the two cannot be
  // confused.
  auto r = map_program_path(root, text);
  if (r) return r->text();
  switch (r.error().kind) {
    case PathRejection::Kind::Empty: return "<empty>";
    case PathRejection::Kind::NulByte: return "<nul>";
    case PathRejection::Kind::Escapes: return "<escapes>";
    case PathRejection::Kind::Outside: return "<outside>";
    // A normaliser error keeps its own name, so two climbs above the root read differently:
    // relative "../x" gives "<EscapesRoot>", absolute "/.." gives "<escapes>".
    case PathRejection::Kind::Normalize: return "<" + std::string(vpath_error_name(r.error().normalize_error)) + ">";
  }
  return "?";
}

}  // namespace

// Relative texts are normalised as they stand; absolute ones must end up at or below the root
// after their dots are resolved. So "/workspace/../workspace/x" may leave and come back, giving
// "x", while "/workspace/.." stops at "/" and is outside.
TEST(ProgramPathTest, MapsUnderTheVirtualRoot) {
  struct M {
    const char* text;
    const char* expected;
  };
  // The root is matched by whole components: "/workspace2/x" shares its first characters but is
  // outside. Backslashes separate like slashes, so "a\b\..\c" becomes "a/c". A drive-like "C:" is
  // refused as the first component below the root, yet accepted deeper, as in "x/C:".
  const M cases[] = {
      {"/workspace", "."},
      {"/workspace/", "."},
      {"/workspace//.", "."},
      {"/workspace/a/../b.txt", "b.txt"},
      {"b.txt", "b.txt"},
      {"./b.txt", "b.txt"},
      {".", "."},
      {"./", "."},
      {"a//b/./c/", "a/b/c"},
      {"a\\b\\..\\c", "a/c"},
      {"\\workspace\\x", "x"},
      {"/workspace/../workspace/x", "x"},
      {"//workspace///x", "x"},
      {"a/..", "."},
      {"", "<empty>"},
      {"../x", "<EscapesRoot>"},
      {"a/../../x", "<EscapesRoot>"},
      {"/..", "<escapes>"},
      {"/workspace/../..", "<escapes>"},
      {"/workspace/..", "<outside>"},
      {"/", "<outside>"},
      {"/etc/passwd", "<outside>"},
      {"/workspace2/x", "<outside>"},
      {"/work", "<outside>"},
      // Already normal below the root, and near misses of that form.
      {"/workspace/a/b.txt", "a/b.txt"},
      {"/workspace/a/", "a"},
      {"/workspace/a/./b", "a/b"},
      {"/workspace/a\\b", "a/b"},
      {"/workspace/a/../../x", "<outside>"},
      {"/workspace/C:/x", "<PlatformPrefix>"},
      {"/workspace/x/C:", "x/C:"},
      {"/workspacex/a", "<outside>"},
  };
  for (const M& m : cases) EXPECT_EQ(mapped("/workspace", m.text), m.expected) << m.text;
  // A root that is not itself normal never matches a path.
  EXPECT_EQ(mapped("/ws/", "/ws//x"), "<outside>");

  // A NUL byte anywhere is refused before anything else.
  for (std::string t : {std::string("a\0b", 3), std::string("\0", 1), std::string("/workspace/\0", 12),
                        std::string("../\0", 4)})
    EXPECT_EQ(mapped("/workspace", t), "<nul>");
}

// With "/" as the root these absolute texts map by dropping the leading slash, and "/etc/passwd"
// is no longer outside. Climbing above "/" is still refused.
TEST(ProgramPathTest, RootSlashSeesEveryAbsolutePath) {
  EXPECT_EQ(mapped("/", "/"), ".");
  EXPECT_EQ(mapped("/", "/etc/passwd"), "etc/passwd");
  EXPECT_EQ(mapped("/", "/a/../b"), "b");
  EXPECT_EQ(mapped("/", "/.."), "<escapes>");
  EXPECT_EQ(mapped("/", "x"), "x");
}

// The reverse mapping joins root and path with one slash. Two edges need care: the workspace root
// itself adds no trailing slash, and a root of "/" must not give "//a/b.txt".
TEST(ProgramPathTest, AbsoluteTextsOfWorkspacePaths) {
  auto p = normalize_virtual_path("a/b.txt").value();
  EXPECT_EQ(absolute_virtual_path("/workspace", p), "/workspace/a/b.txt");
  EXPECT_EQ(absolute_virtual_path("/workspace", VPath::root()), "/workspace");
  EXPECT_EQ(absolute_virtual_path("/", p), "/a/b.txt");
  EXPECT_EQ(absolute_virtual_path("/", VPath::root()), "/");
}

// The error side of the result is a complete call outcome, either an exception for the program or
// a budget stop.
TEST(ProgramPathTest, PreparationOutcomes) {
  ObrixConfig config = default_obrix_config("/workspace");
  auto ok = prepare_os_path(obrix::OsFunction::PathStat, "/workspace/x", false, config);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->text(), "x");

  // The quote inside the path makes the message switch to double quotes, as Python's repr does for
  // a text holding a single quote and no double one.
  auto outside = prepare_os_path(obrix::OsFunction::PathStat, "/etc/pass'wd", false, config);
  ASSERT_FALSE(outside.ok());
  auto* e = outside.error().as<OsCallOutcome::Raised>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->exception.exc_type, obrix::ExcType::PermissionError);
  EXPECT_EQ(e->exception.message, "[Errno 13] Permission denied: \"/etc/pass'wd\"");
  EXPECT_FALSE(e->exception.data.has_value());
  EXPECT_TRUE(e->exception.traceback.empty());

  // The limit counts bytes and is inclusive: "abcd" fails with 4 > 3, while "abc" passes.
  config.max_path_bytes = 3;
  auto longer = prepare_os_path(obrix::OsFunction::PathStat, "abcd", false, config);
  ASSERT_FALSE(longer.ok());
  auto* b = longer.error().as<OsCallOutcome::BudgetExceeded>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->limit.kind, LimitKind::PathBytes);
  EXPECT_EQ(b->limit.observed, 4u);
  EXPECT_EQ(b->limit.maximum, 3u);
  EXPECT_TRUE(prepare_os_path(obrix::OsFunction::PathStat, "abc", false, config).ok());
}

TEST(ProgramPathTest, ErrnoFormsOfVfsErrors) {
  using K = VfsError::Kind;
  auto p = normalize_virtual_path("x").value();
  // The message must quote the program's own text, not the path inside the error: the error holds
  // "x", the text is "x", a tab and "y", and the tab appears escaped. Outcomes other than Raised
  // collapse into one string.
  auto text = [&](VfsError e) {
    auto o = os_error_from_vfs_error(std::move(e), "x\ty");
    if (auto* r = o.as<OsCallOutcome::Raised>())
      return std::string(obrix::exc_type_name(r->exception.exc_type)) + ": " + *r->exception.message;
    return std::string("vfs failure");
  };
  EXPECT_EQ(text(VfsError::at(K::NotFound, p)), "FileNotFoundError: [Errno 2] No such file or directory: 'x\\ty'");
  EXPECT_EQ(text(VfsError::at(K::Exists, p)), "FileExistsError: [Errno 17] File exists: 'x\\ty'");
  EXPECT_EQ(text(VfsError::with_kind(K::NotDirectory, p, NodeKind::File)),
            "NotADirectoryError: [Errno 20] Not a directory: 'x\\ty'");
  // For NotFile the kind of node found picks the exception: a directory gives errno 21, a symlink
  // errno 13.
  EXPECT_EQ(text(VfsError::with_kind(K::NotFile, p, NodeKind::Directory)),
            "IsADirectoryError: [Errno 21] Is a directory: 'x\\ty'");
  EXPECT_EQ(text(VfsError::with_kind(K::NotFile, p, NodeKind::Symlink)),
            "PermissionError: [Errno 13] Permission denied: 'x\\ty'");
  EXPECT_EQ(text(VfsError::with_kind(K::NotSymlink, p, NodeKind::File)),
            "PermissionError: [Errno 13] Permission denied: 'x\\ty'");
  EXPECT_EQ(text(VfsError::at(K::IsDirectory, p)), "IsADirectoryError: [Errno 21] Is a directory: 'x\\ty'");
  // Python has no dedicated class for errno 39, so a plain OSError carries it.
  EXPECT_EQ(text(VfsError::at(K::DirectoryNotEmpty, p)), "OSError: [Errno 39] Directory not empty: 'x\\ty'");
  EXPECT_EQ(text(VfsError::at(K::RootImmutable, p)), "PermissionError: [Errno 13] Permission denied: 'x\\ty'");
  EXPECT_EQ(text(VfsError::pair(K::RenameOverlap, p, p)), "OSError: [Errno 22] Invalid argument: 'x\\ty'");
  EXPECT_EQ(text(VfsError::pair(K::RenameTypeMismatch, p, p)), "OSError: [Errno 22] Invalid argument: 'x\\ty'");
  // This kind and the Path kind below yield no exception for the program.
  EXPECT_EQ(text(VfsError::invalid_diff(std::nullopt, "bad")), "vfs failure");
  VfsError path_error;
  path_error.kind = K::Path;
  EXPECT_EQ(text(path_error), "vfs failure");
}
