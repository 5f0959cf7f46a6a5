// The OS-call service over a small in-memory workspace: every function's
// main paths and errors, budgets, protected paths and the caller's steps.
#include "qoz-obrix/tests/os_service_fixture.hpp"

#include <gtest/gtest.h>

#include <climits>

using namespace qoz;
using namespace qoz::os_test;
using obrix::FileMode;
using obrix::FileModeKind;
using obrix::ObrixObject;
using obrix::OsCall;
using obrix::OsFunction;

namespace {

// Joins two texts around a NUL byte. The byte is pushed separately because a literal converted
// from a char pointer would end at it. Either side may be empty: nul("a", "") is two bytes long,
// the letter and the NUL.
std::string nul(std::string_view a, std::string_view b) {
  std::string s(a);
  s.push_back('\0');
  s.append(b);
  return s;
}

// One tree serves most tests. It mixes plain nodes with awkward ones: directories with special
// mode bits, a symlink, a file that is not valid UTF-8, and names that the protection patterns
// match. The listing and stat rows below spell out its names, sizes and modes, so adding or
// changing an entry here means updating those rows.
Workspace sample() {
  Workspace ws;
  ws.file("a.txt", "hello")
      .dir("sub")
      .file("sub/b.txt", "bee")
      .dir("empty")
      .dir("setgid", 02775)
      .dir("sticky", 01777)
      .symlink("link", "a.txt")
      .file("bad.txt", "a\xff")
      .file(".env", "SECRET=1")
      .dir(".git")
      .file(".git/config", "[core]");
  return ws;
}

// Works only for functions whose sole argument is a path; others, such as rename, make path_call
// throw and need their own builder.
OsCall path(OsFunction f, std::string p) { return OsCall::path_call(f, std::move(p)); }
OsCall open_(std::string p, FileModeKind k, bool binary = false) {
  return OsCall::open(std::move(p), FileMode{k, binary});
}

// The expected text is what describe() prints. It starts with "->" for a returned value, "raise"
// for an exception, "denied" for a protected path (followed by the path, the matching pattern and
// the access kind) or "budget" for an exceeded limit.
struct Case {
  const char* name;
  OsCall call;
  std::string expected;
};

}  // namespace

// Ties each function's number to its display name, so reordering the enumeration fails here even
// when the names are unchanged. The loop runs up to the function count and indexes this array, so
// a new function needs its name added at the matching position.
TEST(OsFunctionTest, NumbersAndDisplayNames) {
  const char* names[] = {"Path.exists",       "Path.is_file",      "Path.is_dir",     "Path.is_symlink",
                         "Path.read_text",    "Path.read_bytes",   "Path.stat",       "Path.iterdir",
                         "Path.resolve",      "Path.absolute",     "Path.write_text", "Path.append_text",
                         "Path.write_bytes",  "Path.append_bytes", "open",            "Path.mkdir",
                         "Path.unlink",       "Path.rmdir",        "Path.rename",     "os.getenv",
                         "os.environ",        "date.today",        "datetime.now"};
  for (unsigned n = 0; n < obrix::kOsFunctionCount; ++n)
    EXPECT_EQ(obrix::os_function_name(static_cast<OsFunction>(n)), names[n]) << n;
  // Numbers start at 0, so with 23 names the last valid one is 22 and 23 is the first to be
  // refused.
  EXPECT_FALSE(obrix::is_os_function_number(23));
}

// The function is derived from the builder and its flag rather than stored by the caller: the same
// text builder gives PathAppendText for true and PathWriteText for false, so a call cannot name
// one function and carry another's arguments.
TEST(OsFunctionTest, CallsPairEachFunctionWithItsArguments) {
  EXPECT_EQ(OsCall::text_write(true, "p", "t").function(), OsFunction::PathAppendText);
  EXPECT_EQ(OsCall::bytes_write(false, "p", "d").function(), OsFunction::PathWriteBytes);
  // A rename has two paths, and path() answers with the source. This agrees with the error
  // messages further down, which name the source when the rename itself fails.
  EXPECT_EQ(OsCall::rename("s", "d").path(), "s");
  EXPECT_EQ(OsCall::mkdir("m", true, false).path(), "m");
  EXPECT_FALSE(OsCall::environ().path().has_value());
  EXPECT_EQ(OsCall::datetime_now(std::nullopt).name(), "datetime.now");
  // A function that takes more than a path cannot be built from a path alone.
  EXPECT_THROW(OsCall::path_call(OsFunction::PathRename, "x"), obrix::InternalError);
  // This one takes no path at all, so path_call refuses it just as it refuses a function that
  // needs more than one.
  EXPECT_THROW(OsCall::path_call(OsFunction::OsEnviron, "x"), obrix::InternalError);
  // Asking for the wrong argument type throws instead of returning something empty, so a mix-up
  // cannot pass unnoticed.
  EXPECT_THROW((void)OsCall::environ().args_as<obrix::os_args::PathOnly>(), obrix::InternalError);
}

// Each case runs against a fresh run of the sample workspace.
TEST(OsServiceTest, EveryFunctionMainPathsAndErrors) {
  // Stat rows of untouched nodes share this host time. Their first field joins type bits and
  // permissions in octal: "a.txt" is 0100000 | 0644 = 0o100644, and "setgid" is 040000 | 02775 =
  // 0o42775, so the special bits survive beside the type. The third field is the size, 5 for
  // "hello".
  const std::string mtime = "1700000000.5";
  // Two kinds of message name paths differently. A raised error quotes the program's text
  // unchanged, as in '/workspace' for a write to the root. A denial shows the normalised path, so
  // "/workspace/./.env" is reported as ".env". Patterns also differ by access kind: ".git/config"
  // may be read, but writing, deleting or opening it with "r+" is denied. Opening an existing
  // protected file for writing is reported as Create.
  std::vector<Case> cases = {
      // Predicates: unmappable paths are False, protected ones denied.
      {"exists file", path(OsFunction::PathExists, "a.txt"), "-> True"},
      {"exists root", path(OsFunction::PathExists, "/workspace"), "-> True"},
      {"exists missing", path(OsFunction::PathExists, "missing"), "-> False"},
      {"exists outside", path(OsFunction::PathExists, "/etc/passwd"), "-> False"},
      {"exists nul", path(OsFunction::PathExists, nul("a", "b")), "-> False"},
      {"exists empty", path(OsFunction::PathExists, ""), "-> False"},
      {"exists above root", path(OsFunction::PathExists, "../x"), "-> False"},
      {"exists protected", path(OsFunction::PathExists, "/workspace/./.env"), "denied .env **/.env Metadata"},
      {"is_file file", path(OsFunction::PathIsFile, "a.txt"), "-> True"},
      {"is_file dir", path(OsFunction::PathIsFile, "sub"), "-> False"},
      {"is_file missing", path(OsFunction::PathIsFile, "nope"), "-> False"},
      {"is_dir dot", path(OsFunction::PathIsDir, "."), "-> True"},
      {"is_dir file", path(OsFunction::PathIsDir, "a.txt"), "-> False"},
      {"is_symlink link", path(OsFunction::PathIsSymlink, "link"), "-> True"},
      {"is_symlink file", path(OsFunction::PathIsSymlink, "a.txt"), "-> False"},
      // Reads.
      {"read_text", path(OsFunction::PathReadText, "a.txt"), "-> 'hello'"},
      {"read_text nested", path(OsFunction::PathReadText, "/workspace/sub/../sub/b.txt"), "-> 'bee'"},
      {"read_bytes", path(OsFunction::PathReadBytes, "a.txt"), "-> b'hello'"},
      {"read missing", path(OsFunction::PathReadText, "data.txt"),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'data.txt'"},
      {"read dir", path(OsFunction::PathReadBytes, "sub"), "raise IsADirectoryError: [Errno 21] Is a directory: 'sub'"},
      {"read symlink", path(OsFunction::PathReadText, "link"),
       "raise PermissionError: [Errno 13] Permission denied: 'link'"},
      {"read under file", path(OsFunction::PathReadText, "a.txt/x"),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'a.txt/x'"},
      {"read protected", path(OsFunction::PathReadText, ".env"), "denied .env **/.env Read"},
      {"read git is allowed", path(OsFunction::PathReadText, ".git/config"), "-> '[core]'"},
      {"read outside", path(OsFunction::PathReadText, "/etc/passwd"),
       "raise PermissionError: [Errno 13] Permission denied: '/etc/passwd'"},
      {"read nul", path(OsFunction::PathReadText, nul("a", "")), "raise ValueError: embedded null byte"},
      {"read invalid utf-8", path(OsFunction::PathReadText, "bad.txt"),
       "raise UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
      {"read_bytes invalid utf-8", path(OsFunction::PathReadBytes, "bad.txt"), "-> b'a\\xff'"},
      // stat: type bits whenever the mode has none.
      {"stat file", path(OsFunction::PathStat, "a.txt"), "-> StatResult(0o100644, 1, 5, " + mtime + ")"},
      {"stat dir", path(OsFunction::PathStat, "sub"), "-> StatResult(0o40755, 2, 4096, " + mtime + ")"},
      {"stat root", path(OsFunction::PathStat, "/workspace/"), "-> StatResult(0o40755, 2, 4096, " + mtime + ")"},
      {"stat setgid dir", path(OsFunction::PathStat, "setgid"), "-> StatResult(0o42775, 2, 4096, " + mtime + ")"},
      {"stat sticky dir", path(OsFunction::PathStat, "sticky"), "-> StatResult(0o41777, 2, 4096, " + mtime + ")"},
      {"stat symlink", path(OsFunction::PathStat, "link"), "-> StatResult(0o120777, 1, 0, " + mtime + ")"},
      {"stat missing", path(OsFunction::PathStat, "nope"),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'nope'"},
      {"stat nul", path(OsFunction::PathStat, nul("a", "")), "raise ValueError: stat: embedded null character in path"},
      {"stat protected", path(OsFunction::PathStat, "deep/.env"), "denied deep/.env **/.env Metadata"},
      // iterdir: protected children are left out silently.
      {"iterdir root", path(OsFunction::PathIterdir, "."),
       "-> [Path(/workspace/.git), Path(/workspace/a.txt), Path(/workspace/bad.txt), Path(/workspace/empty), "
       "Path(/workspace/link), Path(/workspace/setgid), Path(/workspace/sticky), Path(/workspace/sub)]"},
      {"iterdir sub", path(OsFunction::PathIterdir, "/workspace/sub"), "-> [Path(/workspace/sub/b.txt)]"},
      {"iterdir empty", path(OsFunction::PathIterdir, "empty"), "-> []"},
      {"iterdir file", path(OsFunction::PathIterdir, "a.txt"),
       "raise NotADirectoryError: [Errno 20] Not a directory: 'a.txt'"},
      {"iterdir missing", path(OsFunction::PathIterdir, "nope"),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'nope'"},
      {"iterdir nul", path(OsFunction::PathIterdir, nul("", "x")),
       "raise ValueError: scandir: embedded null character in path"},
      // resolve and absolute never look at the workspace.
      {"resolve", path(OsFunction::PathResolve, "a/../b"), "-> Path(/workspace/b)"},
      {"resolve above root", path(OsFunction::PathResolve, "a/../../x"),
       "raise PermissionError: [Errno 13] Permission denied: 'a/../../x'"},
      {"resolve nul", path(OsFunction::PathResolve, nul("a", "")),
       "raise ValueError: lstat: embedded null character in path"},
      {"resolve protected", path(OsFunction::PathResolve, ".env"), "-> Path(/workspace/.env)"},
      {"absolute dot", path(OsFunction::PathAbsolute, "."), "-> Path(/workspace)"},
      {"absolute backslashes", path(OsFunction::PathAbsolute, "sub\\x"), "-> Path(/workspace/sub/x)"},
      {"absolute nul", path(OsFunction::PathAbsolute, nul("a", "")), "raise ValueError: embedded null byte"},
      // Writes return characters for text, bytes for data.
      {"write_text", OsCall::text_write(false, "new.txt", "h\xc3\xa9llo"), "-> 5"},
      {"write_text replaces", OsCall::text_write(false, "a.txt", "x"), "-> 1"},
      {"write_text dir", OsCall::text_write(false, "sub", "x"),
       "raise IsADirectoryError: [Errno 21] Is a directory: 'sub'"},
      {"write_text symlink", OsCall::text_write(false, "link", "x"),
       "raise PermissionError: [Errno 13] Permission denied: 'link'"},
      {"write_text no parent", OsCall::text_write(false, "nodir/x", "x"),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'nodir/x'"},
      {"write_text parent file", OsCall::text_write(false, "a.txt/x", "x"),
       "raise NotADirectoryError: [Errno 20] Not a directory: 'a.txt/x'"},
      {"write_text root", OsCall::text_write(false, "/workspace", "x"),
       "raise PermissionError: [Errno 13] Permission denied: '/workspace'"},
      {"write_text protected", OsCall::text_write(false, "sub/.env.local", "x"),
       "denied sub/.env.local **/.env.* Create"},
      {"write_text git", OsCall::text_write(false, ".git/x", "x"), "denied .git/x .git/** Create"},
      {"write_bytes", OsCall::bytes_write(false, "n.bin", std::string("\0\1\2", 3)), "-> 3"},
      {"write_bytes nul path", OsCall::bytes_write(false, nul("n", ""), "d"), "raise ValueError: embedded null byte"},
      {"append_text existing", OsCall::text_write(true, "a.txt", "!"), "-> 1"},
      {"append_text missing", OsCall::text_write(true, "fresh.txt", "ab"), "-> 2"},
      {"append_text dir", OsCall::text_write(true, "sub", "x"),
       "raise IsADirectoryError: [Errno 21] Is a directory: 'sub'"},
      {"append_bytes symlink", OsCall::bytes_write(true, "link", "x"),
       "raise PermissionError: [Errno 13] Permission denied: 'link'"},
      {"append_bytes no parent", OsCall::bytes_write(true, "nodir/x", "x"),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'nodir/x'"},
      // open
      {"open r", open_("a.txt", FileModeKind::Read), "-> File(/workspace/a.txt, r, 0)"},
      {"open rb relative", open_("./sub/b.txt", FileModeKind::Read, true), "-> File(/workspace/sub/b.txt, rb, 0)"},
      {"open r missing", open_("nope", FileModeKind::Read),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'nope'"},
      {"open r dir", open_("sub", FileModeKind::Read), "raise IsADirectoryError: [Errno 21] Is a directory: 'sub'"},
      {"open r symlink", open_("link", FileModeKind::Read),
       "raise PermissionError: [Errno 13] Permission denied: 'link'"},
      {"open outside", open_("/etc/passwd", FileModeKind::Read),
       "raise PermissionError: [Errno 13] Permission denied: '/etc/passwd'"},
      {"open protected", open_(".env", FileModeKind::Read), "denied .env **/.env Read"},
      {"open w new", open_("w.txt", FileModeKind::Write), "-> File(/workspace/w.txt, w, 0)"},
      {"open w dir", open_("sub", FileModeKind::Write), "raise IsADirectoryError: [Errno 21] Is a directory: 'sub'"},
      {"open w protected", open_(".env", FileModeKind::Write), "denied .env **/.env Create"},
      {"open a existing", open_("a.txt", FileModeKind::Append, true), "-> File(/workspace/a.txt, ab, 0)"},
      {"open a missing", open_("n.log", FileModeKind::Append), "-> File(/workspace/n.log, a, 0)"},
      {"open a symlink", open_("link", FileModeKind::Append),
       "raise PermissionError: [Errno 13] Permission denied: 'link'"},
      {"open r+ git", open_(".git/config", FileModeKind::ReadPlus), "denied .git/config .git/** Create"},
      {"open a+ missing", open_("p.log", FileModeKind::AppendPlus), "-> File(/workspace/p.log, a+, 0)"},
      {"open w+", open_("q.txt", FileModeKind::WritePlus, true), "-> File(/workspace/q.txt, wb+, 0)"},
      // mkdir
      {"mkdir", OsCall::mkdir("d", false, false), "-> None"},
      {"mkdir existing", OsCall::mkdir("sub", false, false), "raise FileExistsError: [Errno 17] File exists: 'sub'"},
      {"mkdir exist_ok", OsCall::mkdir("sub", false, true), "-> None"},
      {"mkdir exist_ok file", OsCall::mkdir("a.txt", true, true),
       "raise FileExistsError: [Errno 17] File exists: 'a.txt'"},
      {"mkdir missing parent", OsCall::mkdir("x/y", false, false),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'x/y'"},
      {"mkdir parents", OsCall::mkdir("x/y/z", true, false), "-> None"},
      {"mkdir parents under file", OsCall::mkdir("a.txt/x/y", true, false),
       "raise NotADirectoryError: [Errno 20] Not a directory: 'a.txt/x/y'"},
      {"mkdir nul", OsCall::mkdir(nul("d", ""), false, false),
       "raise ValueError: mkdir: embedded null character in path"},
      {"mkdir protected ancestor", OsCall::mkdir(".git/hooks/x", true, false), "denied .git/hooks/x .git/** Create"},
      {"mkdir protected target", OsCall::mkdir("keys/secrets/x", true, false),
       "denied keys/secrets/x **/secrets/** Create"},
      // unlink, rmdir
      {"unlink", path(OsFunction::PathUnlink, "a.txt"), "-> None"},
      {"unlink symlink", path(OsFunction::PathUnlink, "link"), "-> None"},
      {"unlink missing", path(OsFunction::PathUnlink, "nope"),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'nope'"},
      {"unlink dir", path(OsFunction::PathUnlink, "sub"), "raise IsADirectoryError: [Errno 21] Is a directory: 'sub'"},
      {"unlink protected", path(OsFunction::PathUnlink, ".git/config"), "denied .git/config .git/** Delete"},
      {"unlink nul", path(OsFunction::PathUnlink, nul("a", "")),
       "raise ValueError: unlink: embedded null character in path"},
      {"rmdir", path(OsFunction::PathRmdir, "empty"), "-> None"},
      {"rmdir not empty", path(OsFunction::PathRmdir, "sub"), "raise OSError: [Errno 39] Directory not empty: 'sub'"},
      {"rmdir file", path(OsFunction::PathRmdir, "a.txt"),
       "raise NotADirectoryError: [Errno 20] Not a directory: 'a.txt'"},
      {"rmdir root", path(OsFunction::PathRmdir, "/workspace"),
       "raise PermissionError: [Errno 13] Permission denied: '/workspace'"},
      {"rmdir nul", path(OsFunction::PathRmdir, nul("a", "")),
       "raise ValueError: rmdir: embedded null character in path"},
      // rename: messages name the source.
      {"rename", OsCall::rename("a.txt", "c.txt"), "-> None"},
      {"rename dir", OsCall::rename("sub", "/workspace/moved"), "-> None"},
      {"rename missing", OsCall::rename("nope", "x"),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'nope'"},
      {"rename into itself", OsCall::rename("sub", "sub/inner"),
       "raise OSError: [Errno 22] Invalid argument: 'sub'"},
      {"rename file over dir", OsCall::rename("a.txt", "empty"), "raise OSError: [Errno 22] Invalid argument: 'a.txt'"},
      {"rename over non-empty dir", OsCall::rename("empty", "sub"),
       "raise OSError: [Errno 39] Directory not empty: 'empty'"},
      {"rename missing dst parent", OsCall::rename("a.txt", "no/c.txt"),
       "raise FileNotFoundError: [Errno 2] No such file or directory: 'a.txt'"},
      {"rename nul src", OsCall::rename(nul("a", ""), "b"), "raise ValueError: rename: embedded null character in src"},
      {"rename nul dst", OsCall::rename("a.txt", nul("b", "")),
       "raise ValueError: rename: embedded null character in dst"},
      {"rename outside dst", OsCall::rename("a.txt", "/tmp/a"),
       "raise PermissionError: [Errno 13] Permission denied: '/tmp/a'"},
      {"rename protected src", OsCall::rename(".env", "x"), "denied .env **/.env RenameFrom"},
      {"rename protected dst", OsCall::rename("a.txt", "id.pem"), "denied id.pem **/*.pem RenameTo"},
      // environment and clock
      {"getenv", OsCall::getenv("HOME", ObrixObject::none()), "-> '/home/qoz'"},
      {"getenv default", OsCall::getenv("home", ObrixObject::integer(3)), "-> 3"},
      {"getenv default list", OsCall::getenv("X", ObrixObject::list({ObrixObject::string("d")})), "-> ['d']"},
      {"environ", OsCall::environ(), "-> {'HOME': '/home/qoz', 'PWD': '/workspace'}"},
      {"date.today", OsCall::date_today(),
       "raise RuntimeError: 'date.today' is not supported in this environment"},
      {"datetime.now", OsCall::datetime_now(obrix::os_args::TimeZoneArg{std::string("UTC"), 0}),
       "raise RuntimeError: 'datetime.now' is not supported in this environment"},
  };
  // Some pairs of rows look inconsistent but are intended: reading "a.txt/x" reports a missing
  // file, while writing it reports that a parent is not a directory. A NUL byte gives False from
  // exists but a ValueError from stat, and the wording of that error varies with the function.
  for (const Case& c : cases) {
    // The fresh run matters because many rows change the tree: once "a.txt" is unlinked or "sub"
    // renamed, later rows that use them would fail. It also keeps budgets and remembered paths
    // from leaking between rows, so rows can be added or reordered freely.
    TestRun run(sample());
    // The row's name is printed on failure, since all rows share this one line.
    EXPECT_EQ(describe(run.call(c.call)), c.expected) << c.name;
  }
}

TEST(OsServiceTest, PathsAreRecordedOnlyWhenTheyMap) {
  TestRun run(sample());
  // Four different refusals: outside the root, an embedded NUL, a sibling that merely shares the
  // root's first characters, and an empty text. A predicate turns each into False rather than an
  // exception.
  for (std::string p : {std::string("/etc/passwd"), nul("a", "b"), std::string("/workspace2/x"), std::string("")}) {
    EXPECT_EQ(describe(run.call(path(OsFunction::PathExists, p))), "-> False");
  }
  // This path does map, but resolve works on the text alone, so the checks below still expect no
  // trace of it.
  EXPECT_EQ(describe(run.call(path(OsFunction::PathResolve, "a.txt"))), "-> Path(/workspace/a.txt)");
  EXPECT_TRUE(run.vfs.effects().empty());
  EXPECT_TRUE(run.vfs.reads().empty());

  EXPECT_EQ(describe(run.call(path(OsFunction::PathExists, "a.txt"))), "-> True");
  // Asserted rather than expected, because the next line indexes the first effect.
  ASSERT_EQ(run.vfs.effects().size(), 1u);
  EXPECT_TRUE(run.vfs.effects()[0].in_os_call);
  // A bare existence test counts as a read of the path, because its answer depended on what was
  // there.
  EXPECT_EQ(run.vfs.reads().count(vp("a.txt")), 1u);
}

// The last path mapped is remembered: a refused or different text between
// calls on one file must still be refused or mapped on its own, and the
// path limit still applies to the remembered text.
TEST(OsServiceTest, RepeatedPathsMapAsFreshOnes) {
  TestRun run(sample());
  // Every call goes through the same run, so each one meets whatever the call before it left
  // behind. A fresh run per call would never exercise the remembered path.
  auto read = [&](std::string p) { return describe(run.call(path(OsFunction::PathReadText, std::move(p)))); };
  EXPECT_EQ(read("a.txt"), "-> 'hello'");
  EXPECT_EQ(read("a.txt"), "-> 'hello'");
  // Comes straight after two successful reads: the refusal must follow from this text, not from
  // the mapping that just succeeded.
  EXPECT_EQ(read("/etc/passwd"), "raise PermissionError: [Errno 13] Permission denied: '/etc/passwd'");
  // Differs from the earlier "a.txt" only by a trailing NUL. A comparison that stopped at the NUL
  // would take the two as equal and return 'hello'.
  EXPECT_EQ(read(nul("a.txt", "")), "raise ValueError: embedded null byte");
  EXPECT_EQ(read("sub/b.txt"), "-> 'bee'");
  // A different spelling of a file read before; it must be normalised to "a.txt" and not answered
  // with "sub/b.txt", the last one used.
  EXPECT_EQ(read("/workspace/sub/../a.txt"), "-> 'hello'");
  EXPECT_EQ(read("sub/b.txt"), "-> 'bee'");
  // The limit drops just after "sub/b.txt" was mapped, so that text is the remembered one. Its 9
  // bytes must still be measured against the new limit of 4.
  run.config.max_path_bytes = 4;
  EXPECT_EQ(read("sub/b.txt"), "budget path bytes limit exceeded: 9 > 4");
}

// Predicates answer False for a path that cannot be mapped, but a path over the limit is a budget
// failure for them as well. Hiding it as False would let the program carry on past the limit.
TEST(OsServiceTest, PathBytesLimitEndsTheRunEvenForPredicates) {
  TestRun run(sample());
  // The default limit is inclusive: 16384 bytes pass, 16385 do not. The path at the limit gets an
  // ordinary answer, False, because nothing has that name.
  std::string at_limit(16384, 'a');
  std::string over(16385, 'a');
  EXPECT_EQ(describe(run.call(path(OsFunction::PathExists, at_limit))), "-> False");
  // The calls are chosen so that nothing else can answer first. The mkdir would tolerate an
  // existing directory, the rename has a valid source so only its destination is too long, and
  // resolve does not consult the workspace.
  for (OsCall c : {path(OsFunction::PathExists, over), path(OsFunction::PathReadText, over),
                   OsCall::mkdir(over, true, true), OsCall::rename("a.txt", over),
                   path(OsFunction::PathResolve, over)}) {
    auto out = run.call(c);
    auto* b = out.as<OsCallOutcome::BudgetExceeded>();
    // Stops the test before the pointer is used below, and names the call that was answered
    // differently.
    ASSERT_NE(b, nullptr) << c.name();
    // The run's own wording is checked here, with its "execution budget failure:" prefix, instead
    // of the short form that describe() prints.
    EXPECT_EQ(RunError::budget(b->limit).to_string(),
              "execution budget failure: path bytes limit exceeded: 16385 > 16384");
  }
  // The limit comes before the mapping: an over-long NUL path is a budget failure too.
  EXPECT_EQ(describe(run.call(path(OsFunction::PathStat, nul(over, "")))),
            "budget path bytes limit exceeded: 16386 > 16384");
}

TEST(OsServiceTest, ListingHidesProtectedChildrenButCountsThem) {
  Workspace ws;
  ws.file(".env", "K=V").file("a.txt", "a");
  TestRun run(std::move(ws));
  EXPECT_EQ(describe(run.call(path(OsFunction::PathIterdir, "/workspace"))), "-> [Path(/workspace/a.txt)]");
  // Both entries are charged although only one is listed, so a directory full of protected files
  // still uses up the budget. Leaving a child out is not counted as a denied access.
  EXPECT_EQ(run.ctx.directory_entries, 2u);
  EXPECT_EQ(run.ctx.denied_accesses, 0u);

  // The count adds up over the run: 2 entries from the first listing plus 2 from this one make 4,
  // over the limit of 3. The refused listing is not charged, so the counter stays at 2.
  run.ctx.max_directory_entries = 3;
  EXPECT_EQ(describe(run.call(path(OsFunction::PathIterdir, "."))),
            "budget directory entries limit exceeded: 4 > 3");
  EXPECT_EQ(run.ctx.directory_entries, 2u);
}

TEST(OsServiceTest, ReadBudgetsAreCheckedBeforeContentLoads) {
  Workspace ws;
  // 5 MiB is 5242880 bytes, above the per-call limit of 4194304, so this file can be refused on
  // its size alone.
  ws.file("big.bin", std::string(5 * 1024 * 1024, 'x')).file("a.txt", "hello");
  TestRun run(std::move(ws));
  EXPECT_EQ(describe(run.call(path(OsFunction::PathReadBytes, "big.bin"))),
            "budget read call bytes limit exceeded: 5242880 > 4194304");
  EXPECT_EQ(run.ctx.read_bytes, 0u);
  // The load counter proves the order: the size was checked and the call refused without fetching
  // any content.
  EXPECT_EQ(run.sources["big.bin"]->loads, 0);

  // From here the run's total is tested. The first read brings it to 5. A second would make 5 + 5
  // = 10, over 8, and is refused with the total left at 5. The reported figure is the total the
  // call would have reached, not the size of that read.
  run.ctx.max_read_bytes = 8;
  EXPECT_EQ(describe(run.call(path(OsFunction::PathReadText, "a.txt"))), "-> 'hello'");
  EXPECT_EQ(run.ctx.read_bytes, 5u);
  EXPECT_EQ(describe(run.call(path(OsFunction::PathReadText, "a.txt"))),
            "budget read bytes limit exceeded: 10 > 8");
  EXPECT_EQ(run.ctx.read_bytes, 5u);
  // A read of exactly the limit passes.
  run.ctx.max_read_bytes = 10;
  // With the limit at 10 the same read now fits exactly, 5 + 5 = 10, which also shows that the
  // refused attempt cost nothing.
  EXPECT_EQ(describe(run.call(path(OsFunction::PathReadBytes, "a.txt"))), "-> b'hello'");
  EXPECT_EQ(run.ctx.read_bytes, 10u);
}

TEST(OsServiceTest, WriteBudgetsComeFirstAndStayCharged) {
  // The write counter runs through the whole test: 3 bytes for "abc", 4 more for "root" make 7,
  // and 6 for the accented text make 13. Only the last of these writes reaches a file.
  TestRun run(sample());
  // Denied and outside-the-workspace writes are charged all the same.
  EXPECT_EQ(describe(run.call(OsCall::text_write(false, ".env", "abc"))), "denied .env **/.env Create");
  EXPECT_EQ(run.ctx.write_bytes, 3u);
  EXPECT_EQ(describe(run.call(OsCall::bytes_write(false, "/etc/passwd", "root"))),
            "raise PermissionError: [Errno 13] Permission denied: '/etc/passwd'");
  EXPECT_EQ(run.ctx.write_bytes, 7u);
  // Five characters, six bytes.
  EXPECT_EQ(describe(run.call(OsCall::text_write(false, "t.txt", "h\xc3\xa9llo"))), "-> 5");
  EXPECT_EQ(run.ctx.write_bytes, 13u);

  // The call limit comes before the path limit.
  run.ctx.max_io_call_bytes = 4;
  // The path of 20000 bytes is over its own limit of 16384 as well, so the message shows which
  // check ran first.
  EXPECT_EQ(describe(run.call(OsCall::bytes_write(false, std::string(20000, 'p'), "12345"))),
            "budget write call bytes limit exceeded: 5 > 4");
  // A write refused by a limit is not charged, unlike one refused because of its path.
  EXPECT_EQ(run.ctx.write_bytes, 13u);
  // 13 bytes are already charged and "abc" would make 16, so a limit of 15 refuses it.
  run.ctx.max_write_bytes = 15;
  EXPECT_EQ(describe(run.call(OsCall::text_write(true, "t.txt", "abc"))),
            "budget write bytes limit exceeded: 16 > 15");
  EXPECT_EQ(run.ctx.write_bytes, 13u);
}

TEST(OsServiceTest, AppendChargesTheFileItExtendsToTheReadBudgets) {
  Workspace ws;
  ws.file("ten.txt", "0123456789");
  TestRun run(std::move(ws));
  // An existing file is read by its append: its size, as it stands, is charged.
  EXPECT_EQ(describe(run.call(OsCall::text_write(true, "ten.txt", "ab"))), "-> 2");
  // Appending 2 bytes costs 10 read bytes, the size before the append, and 2 write bytes.
  EXPECT_EQ(run.ctx.read_bytes, 10u);
  EXPECT_EQ(run.ctx.write_bytes, 2u);
  EXPECT_EQ(describe(run.call(OsCall::text_write(true, "ten.txt", "c"))), "-> 1");
  // The file has grown to 12 bytes, so this append adds 12 to the 10 already charged.
  EXPECT_EQ(run.ctx.read_bytes, 22u);
  // A missing file is created and nothing is read.
  EXPECT_EQ(describe(run.call(OsCall::bytes_write(true, "new.bin", "xyz"))), "-> 3");
  EXPECT_EQ(run.ctx.read_bytes, 22u);
  // 2 + 1 + 3 bytes written so far.
  EXPECT_EQ(run.ctx.write_bytes, 6u);
  EXPECT_EQ(describe(run.call(path(OsFunction::PathReadText, "ten.txt"))), "-> '0123456789abc'");
  // The plain read adds the file's 13 bytes to 22. It also confirms that both appends landed in
  // order.
  EXPECT_EQ(run.ctx.read_bytes, 35u);

  // The per-call limit holds for the file an append reads: a file that has
  // grown past it takes no more appends, and the run's read budget adds up
  // over the appends (files being extended in place included).
  run.ctx.max_io_call_bytes = 16;
  // The file is 13, 14 and 15 bytes long before these three appends, and those are the sizes
  // charged.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(describe(run.call(OsCall::text_write(true, "ten.txt", "d"))), "-> 1");
  EXPECT_EQ(run.ctx.read_bytes, 35u + 13 + 14 + 15);
  // The file is now exactly 16 bytes, which the limit still allows. This append takes it to 17.
  EXPECT_EQ(describe(run.call(OsCall::text_write(true, "ten.txt", "d"))), "-> 1");
  // Refused for the 17 bytes it would have to read, though it writes only one. That one byte had
  // been charged to the write budget already and stays there, so the sum at the end of the test
  // counts it.
  EXPECT_EQ(describe(run.call(OsCall::text_write(true, "ten.txt", "e"))),
            "budget read call bytes limit exceeded: 17 > 16");
  run.ctx.max_io_call_bytes = 1000;
  // Taking the current total as a base keeps the next figures independent of the sums above.
  const std::uint64_t base = run.ctx.read_bytes;
  run.ctx.max_read_bytes = base + 5;
  // "new.bin" holds 3 bytes, so this append brings the read total to base + 3, within the limit of
  // base + 5, and leaves the file at 4 bytes.
  EXPECT_EQ(describe(run.call(OsCall::bytes_write(true, "new.bin", "z"))), "-> 1");
  // Reading those 4 bytes would give base + 7. The read is refused, but the write byte of this
  // call is charged too: the final sum is 6 from before, 5 single-byte appends to "ten.txt" and 2
  // to "new.bin".
  EXPECT_EQ(describe(run.call(OsCall::bytes_write(true, "new.bin", "z"))),
            "budget read bytes limit exceeded: " + std::to_string(base + 7) + " > " + std::to_string(base + 5));
  // Each write was charged first and stays charged.
  EXPECT_EQ(run.ctx.write_bytes, 6u + 5 + 2);
}

TEST(OsServiceTest, ReadTextReportsUtf8ErrorsAsCPythonDoes) {
  // The range is half open: a message saying "position 2-3" goes with start 2 and end 4. A single
  // bad byte has end equal to start + 1, and the message then speaks of one "byte" rather than
  // "bytes".
  struct U {
    std::string bytes;
    std::string message;
    std::size_t start, end;
  };
  // The reported range covers the bytes that could still have begun a valid character. After e2,
  // 82 is a legal second byte, so both are reported. After e0, 80 is not legal, so e0 stands
  // alone, and likewise ed before a0, which would encode a surrogate. c0 can never begin a
  // character. Input that ends inside a possible character gives "unexpected end of data" instead
  // of an invalid continuation.
  std::vector<U> cases = {
      {"a\xff", "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte", 1, 2},
      {"a\xc3", "'utf-8' codec can't decode byte 0xc3 in position 1: unexpected end of data", 1, 2},
      {"\xe2\x82", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data", 0, 2},
      {"\xe0\x80x", "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte", 0, 1},
      {"ok\xe2\x82x", "'utf-8' codec can't decode bytes in position 2-3: invalid continuation byte", 2, 4},
      {"\xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte", 0, 1},
      {"\xc0\x80", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte", 0, 1},
  };
  for (const U& u : cases) {
    Workspace ws;
    ws.file("f", u.bytes);
    TestRun run(std::move(ws));
    auto out = run.call(path(OsFunction::PathReadText, "f"));
    auto* e = out.as<OsCallOutcome::Raised>();
    // The message is printed to tell the rows apart, since their bytes are not readable text.
    ASSERT_NE(e, nullptr) << u.message;
    EXPECT_EQ(e->exception.exc_type, obrix::ExcType::UnicodeDecodeError);
    EXPECT_EQ(e->exception.message, u.message);
    ASSERT_TRUE(e->exception.data.has_value());
    // Returns null if the exception carries some other kind of detail, hence the check before use.
    const auto* d = e->exception.data->unicode();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->encoding, "utf-8");
    // The exception carries the whole file content, not just the bad bytes, so start and end are
    // positions within it.
    EXPECT_EQ(d->object.data, u.bytes);
    EXPECT_EQ(d->start, u.start) << u.message;
    EXPECT_EQ(d->end, u.end) << u.message;
  }
  // Objects over 64 KiB carry no details.
  Workspace ws;
  // 65538 bytes in total, just over the limit of 65536. The bad byte comes last, so the exception
  // is still raised for it; only the attached details are dropped.
  ws.file("f", std::string(65537, 'a') + "\xff");
  TestRun run(std::move(ws));
  auto out = run.call(path(OsFunction::PathReadText, "f"));
  ASSERT_NE(out.as<OsCallOutcome::Raised>(), nullptr);
  EXPECT_FALSE(out.as<OsCallOutcome::Raised>()->exception.data.has_value());
}

TEST(OsServiceTest, MkdirWithParentsCreatesFromTheOutermost) {
  TestRun run(sample());
  // "sub" exists already, so just three directories are missing.
  EXPECT_EQ(describe(run.call(OsCall::mkdir("/workspace/sub/p/q/r", true, false))), "-> None");
  std::vector<std::string> created;
  // The effect log may hold other kinds of entry, so only creations are picked out, in the order
  // they were recorded. A parent has to come before its child, or the log would describe a
  // directory inside one that is not there yet.
  for (const Effect& e : run.vfs.effects())
    if (auto* c = e.as<EffectCreate>()) created.push_back(c->path.text());
  EXPECT_EQ(created, (std::vector<std::string>{"sub/p", "sub/p/q", "sub/p/q/r"}));
  EXPECT_EQ(describe(run.call(path(OsFunction::PathIsDir, "sub/p/q/r"))), "-> True");
  // With exist_ok, an existing directory is accepted also when parents are requested.
  EXPECT_EQ(describe(run.call(OsCall::mkdir("sub/p", true, true))), "-> None");
}

TEST(OsServiceTest, MkdirWithParentsChecksEveryAncestor) {
  TestRun run(sample());
  // Replaces the configured patterns by a single one that guards "top" itself against Write only.
  // The target "top/x/y" does not match it, so a denial can come only from checking the ancestors.
  run.config.protected_patterns = {compile_glob("top", access_bit(AccessKind::Write)).value()};
  auto mk = [&](bool parents) { return describe(run.call(OsCall::mkdir("top/x/y", parents, false))); };
  // Without parents no ancestor would be created, so the pattern on "top" does not come into play
  // and the missing parent is reported.
  EXPECT_EQ(mk(false), "raise FileNotFoundError: [Errno 2] No such file or directory: 'top/x/y'");
  // With parents, the denial names the guarded ancestor and not the path the program asked for.
  EXPECT_EQ(mk(true), "denied top top Write");
  // The refusal came before any directory was made. This lookup can give a plain answer because
  // the pattern does not cover the metadata access that exists asks for.
  EXPECT_EQ(describe(run.call(path(OsFunction::PathExists, "top"))), "-> False");
}

// The service remembers which access kinds were unguarded at the path it
// checked last; another kind at that path is still checked.
TEST(OsServiceTest, ProtectedChecksOfOnePathStayPerAccessKind) {
  TestRun run(sample());
  // Guarding Write alone makes the access kinds differ at one path: exists on "top" is allowed
  // while an append to it is denied.
  run.config.protected_patterns = {compile_glob("top", access_bit(AccessKind::Write)).value()};
  auto write = [&](const char* p) { return describe(run.call(OsCall::text_write(true, p, "x"))); };
  // Passes, leaving "top" as the path checked last. If that result were taken to hold for the path
  // as a whole, the write on the next line would slip through.
  EXPECT_EQ(describe(run.call(path(OsFunction::PathExists, "top"))), "-> False");
  EXPECT_EQ(write("top"), "denied top top Write");
  // Repeated so that a denial is shown not to be remembered as a pass.
  EXPECT_EQ(write("top"), "denied top top Write");
  EXPECT_EQ(write("other"), "-> 1");
  // The first append created "other" and this one extends it. Both must be allowed, the second
  // while the path is the one checked last.
  EXPECT_EQ(write("other"), "-> 1");
  // Returning to "top" after another path passed must give the denial again.
  EXPECT_EQ(write("top"), "denied top top Write");
}

TEST(OsServiceTest, StatTimesComeFromTheCapturedHostNode) {
  TestRun run(sample());
  // Expected twice below, before and after a read, to show that reading leaves the node as it was
  // captured.
  const std::string host = "-> StatResult(0o100644, 1, 5, 1700000000.5)";
  EXPECT_EQ(describe(run.call(path(OsFunction::PathStat, "a.txt"))), host);
  // Reading the file does not change it.
  EXPECT_EQ(describe(run.call(path(OsFunction::PathReadText, "a.txt"))), "-> 'hello'");
  EXPECT_EQ(describe(run.call(path(OsFunction::PathStat, "a.txt"))), host);
  // Content of the run's own has no host time.
  EXPECT_EQ(describe(run.call(OsCall::text_write(true, "a.txt", "!!"))), "-> 2");
  // The append brings the size to 5 + 2 = 7 and the time to 0.0, while the permissions stay 0644.
  EXPECT_EQ(describe(run.call(path(OsFunction::PathStat, "a.txt"))), "-> StatResult(0o100644, 1, 7, 0.0)");
  EXPECT_EQ(describe(run.call(OsCall::mkdir("d", false, false))), "-> None");
  auto out = run.call(path(OsFunction::PathStat, "d"));
  auto* r = out.as<OsCallOutcome::Returned>();
  ASSERT_NE(r, nullptr);
  // Looks into the raw value because describe() shows just a few of the fields.
  const auto& nt = r->value.get<ObrixObject::NamedTuple>();
  EXPECT_EQ(nt.field_names.size(), 10u);
  // 0170000 masks the file type out of the mode and 0040000 marks a directory, so this holds
  // whatever permissions the new directory was given.
  EXPECT_EQ(nt.values[0].get<ObrixObject::Int>().value & 0170000, 0040000);
  // Positions 7, 8 and 9 of Python's stat result are the access, modification and change times. A
  // directory made by the run has no host node to take them from.
  for (int k : {7, 8, 9}) EXPECT_EQ(nt.values[k].get<ObrixObject::Float>().value, 0.0);
}

// Failures of the storage beneath the workspace are not the program's doing, so they come back as
// a VfsFailure instead of an exception that the program could catch and carry on from.
TEST(OsServiceTest, InternalVfsFailuresEndTheRun) {
  TestRun run(sample());
  // Makes storing content fail, which the write below depends on.
  run.blobs->fail_puts = true;
  auto out = run.call(OsCall::text_write(false, "n.txt", "x"));
  auto* f = out.as<OsCallOutcome::VfsFailure>();
  ASSERT_NE(f, nullptr) << describe(out);
  EXPECT_EQ(f->error.kind, VfsError::Kind::BlobStore);

  // A second run, so that the failing blob store of the first plays no part in this case.
  TestRun run2(sample());
  // The file is still found and its size known; only loading its content fails.
  run2.sources["a.txt"]->error = "snapshot node changed before lazy capture";
  auto out2 = run2.call(path(OsFunction::PathReadText, "a.txt"));
  auto* f2 = out2.as<OsCallOutcome::VfsFailure>();
  ASSERT_NE(f2, nullptr) << describe(out2);
  EXPECT_EQ(f2->error.kind, VfsError::Kind::Snapshot);
  EXPECT_EQ(run2.ctx.read_bytes, 5u);  // charged before the load failed
}

TEST(OsServiceTest, CountersSaturate) {
  TestRun run(sample());
  // Adding 3 to this value would wrap round to 1 and all but reset the budget. The counter must
  // stop at the maximum instead, and as the limit equals the maximum, the write still passes.
  run.ctx.write_bytes = UINT64_MAX - 1;
  run.ctx.max_write_bytes = UINT64_MAX;
  EXPECT_EQ(describe(run.call(OsCall::bytes_write(false, "n", "abc"))), "-> 3");
  EXPECT_EQ(run.ctx.write_bytes, UINT64_MAX);

  // Here 5 more bytes would wrap to 2 and look well under the limit. The clamped sum is one above
  // it, so the read is refused.
  run.ctx.read_bytes = UINT64_MAX - 2;
  run.ctx.max_read_bytes = UINT64_MAX - 1;
  EXPECT_EQ(describe(run.call(path(OsFunction::PathReadBytes, "a.txt"))),
            "budget read bytes limit exceeded: 18446744073709551615 > 18446744073709551614");

  // Already at the maximum, the count cannot grow, and being equal to the limit it does not exceed
  // it.
  run.ctx.directory_entries = UINT64_MAX;
  run.ctx.max_directory_entries = UINT64_MAX;
  EXPECT_EQ(describe(run.call(path(OsFunction::PathIterdir, "sub"))), "-> [Path(/workspace/sub/b.txt)]");
  EXPECT_EQ(run.ctx.directory_entries, UINT64_MAX);
}

// ---------------------------------------------------------------------------
// The caller's steps

TEST(OsCallerStepsTest, DeniedAccessIsCountedRecordedAndRaised) {
  TestRun run(sample());
  std::vector<ProtectedAccess> denied;
  // This is the layer above the service: it counts the call, runs it, and turns a denial into an
  // exception for the program while recording it in the list passed in.
  auto a = answer_program_os_call(path(OsFunction::PathReadText, ".env"), run.vfs, run.config, run.ctx, denied);
  auto* e = std::get_if<obrix::ObrixException>(&a.v);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->exc_type, obrix::ExcType::PermissionError);
  EXPECT_EQ(e->message, "[Errno 13] Permission denied: '.env'");
  // A denial is an answer the program can handle, so the run goes on.
  EXPECT_FALSE(a.ends_run());
  EXPECT_EQ(run.ctx.denied_accesses, 1u);
  // The denied call still uses up one OS call.
  EXPECT_EQ(run.ctx.os_calls, 1u);
  ASSERT_EQ(denied.size(), 1u);
  // The record keeps the matching pattern and the access kind, which the program's message leaves
  // out.
  EXPECT_EQ(denied[0], (ProtectedAccess{".env", "**/.env", AccessKind::Read}));

  // The message names the normalised path, not the program's text.
  auto b = answer_program_os_call(path(OsFunction::PathExists, "/workspace/./sub/../.env"), run.vfs, run.config, run.ctx, denied);
  // Even a predicate raises here, rather than returning False, when the path is protected.
  EXPECT_EQ(std::get<obrix::ObrixException>(b.v).message, "[Errno 13] Permission denied: '.env'");
  EXPECT_EQ(run.ctx.denied_accesses, 2u);
}

TEST(OsCallerStepsTest, OsCallLimitStopsBeforeTheService) {
  TestRun run(sample());
  run.ctx.max_os_calls = 1;
  std::vector<ProtectedAccess> denied;
  auto first = answer_program_os_call(path(OsFunction::PathExists, "a.txt"), run.vfs, run.config, run.ctx, denied);
  EXPECT_EQ(std::get<ObrixObject>(first.v), ObrixObject::boolean(true));
  // Remembered so that the refused call can be shown to have left the effect log untouched.
  auto effects = run.vfs.effects().size();
  auto second = answer_program_os_call(path(OsFunction::PathExists, "a.txt"), run.vfs, run.config, run.ctx, denied);
  ASSERT_TRUE(second.ends_run());
  // The message gives the number this call would have had, 2, while the counter checked below
  // stays at 1: a refused call is not counted.
  EXPECT_EQ(RunError::budget(std::get<LimitExceeded>(second.v)).to_string(),
            "execution budget failure: OS calls limit exceeded: 2 > 1");
  EXPECT_EQ(run.vfs.effects().size(), effects);
  EXPECT_EQ(run.ctx.os_calls, 1u);
}

TEST(OsCallerStepsTest, ProgramRequestFlagIsSetAroundTheCallOnly) {
  TestRun run(sample());
  std::vector<ProtectedAccess> denied;
  EXPECT_FALSE(run.vfs.in_os_call());
  auto a = answer_program_os_call(OsCall::text_write(false, "n.txt", "x"), run.vfs, run.config, run.ctx, denied);
  EXPECT_EQ(std::get<ObrixObject>(a.v), ObrixObject::integer(1));
  EXPECT_FALSE(run.vfs.in_os_call());
  // Without this check an empty log would let the loop below pass without testing anything.
  ASSERT_FALSE(run.vfs.effects().empty());
  for (const Effect& e : run.vfs.effects()) EXPECT_TRUE(e.in_os_call);

  run.blobs->fail_puts = true;
  auto b = answer_program_os_call(OsCall::text_write(false, "m.txt", "x"), run.vfs, run.config, run.ctx, denied);
  // A storage failure ends the run here too, and the original error kind is still available in the
  // answer.
  ASSERT_TRUE(b.ends_run());
  EXPECT_EQ(std::get<ProgramOsAnswer::EndRunVfs>(b.v).error.kind, VfsError::Kind::BlobStore);

  // The call counter is clamped like the byte counters: at the maximum it neither wraps to 0 nor
  // counts as over an equal limit.
  run.ctx.os_calls = UINT64_MAX;
  run.ctx.max_os_calls = UINT64_MAX;
  auto c = answer_program_os_call(path(OsFunction::PathExists, "x"), run.vfs, run.config, run.ctx, denied);
  EXPECT_FALSE(c.ends_run());
  EXPECT_EQ(run.ctx.os_calls, UINT64_MAX);
}

// No call leaves a directory deeper than the next snapshot accepts: mkdir
// (with or without parents) and a rename that moves a tree deeper are
// refused with the program's OSError, before anything is created or looked
// up; the depth itself is fine.
TEST(OsServiceTest, DirectoriesStayWithinTheSnapshotDepth) {
  Workspace ws;
  // Both branches are two levels deep, and the file inside "x/y" adds no directory level.
  ws.dir("a").dir("a/b").dir("x").dir("x/y").file("x/y/f", "1");
  TestRun run(std::move(ws));
  // Depth counts directories below the root, so "a/b/c" is the deepest allowed.
  run.config.max_directory_depth = 3;
  struct Case {
    obrix::OsCall call;
    std::string expected;
  };
  const std::string too_long = "raise OSError: [Errno 36] File name too long: ";
  std::string deep;
  // 5000 levels take 10000 bytes, which is under the path limit, so the depth check has to answer
  // and not the budget. The trailing slash stays in the message, which quotes the program's text.
  for (int i = 0; i < 5000; ++i) deep += "z/";
  // Unlike the large table above, these rows share one run and depend on their order. Moving "x/y"
  // under "a/b" and then "a/b" to "z" leaves "z/c" and "z/y". Moving "z" to "x/w/z" would put
  // those two at depth four, so it is refused. The last row then moves a file between them.
  std::vector<Case> cases = {
      {OsCall::mkdir("a/b/c/d", true, false), too_long + "'a/b/c/d'"},
      {OsCall::mkdir("a/b/c/d", false, false), too_long + "'a/b/c/d'"},
      {OsCall::mkdir(deep, true, true), too_long + "'" + deep + "'"},
      // x holds two levels of directories: under a/b it would reach four.
      {OsCall::rename("x", "a/b/x"), too_long + "'x'"},
      {OsCall::mkdir("a/b/c", false, false), "-> None"},
      {OsCall::rename("x/y", "a/b/y"), "-> None"},  // one level, to depth three
      {OsCall::rename("a/b", "z"), "-> None"},       // shallower
      {OsCall::mkdir("x/w", false, false), "-> None"},
      {OsCall::rename("z", "x/w/z"), too_long + "'z'"},
      {OsCall::rename("z/y/f", "z/c/f"), "-> None"},  // files sit inside the deepest directories
  };
  for (const Case& c : cases) {
    const std::size_t effects = run.vfs.effects().size();
    EXPECT_EQ(describe(run.call(c.call)), c.expected) << c.call.name();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The check is limited to refused mkdir calls; refused renames are not held to it.
    if (c.expected.rfind(too_long, 0) == 0 && c.call.function() == obrix::OsFunction::PathMkdir)
      EXPECT_EQ(run.vfs.effects().size(), effects);  // refused before the Vfs is asked anything
  }
  // Confirms where the chain of renames left the file, and that the refused mkdir produced
  // nothing.
  EXPECT_TRUE(run.vfs.lookup(vp("z/c/f")));
  EXPECT_FALSE(run.vfs.lookup(vp("a/b/c/d")));
}
