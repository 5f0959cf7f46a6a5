// The workspace lock where /proc is not mounted: reopened by name.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qoz-runtime/tests/fixture.hpp"

namespace qoz {
namespace {

using rt_testing::ScriptInterpreter;
using rt_testing::TempDir;
using rt_testing::read_file;
using rt_testing::request;

TEST(WorkspaceLock, WorksWithoutProc) {
  TempDir d;
  const std::string ws = d / "ws";
  std::filesystem::create_directories(ws);
  // The child does the work because it gives up /proc for itself; the parent's mounts stay as they
  // were, and it judges the result.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A private mount namespace in which /proc is gone (needs privileges).
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/fd", F_OK) == 0)
      ::_exit(99);
    RuntimeConfig c;
    c.workspace = ws;
    c.in_process = std::make_shared<ScriptInterpreter>();
    auto core = open_runtime(c);
    // Exit code 2 means the runtime did not open and 1 that the run did not commit. _exit skips
    // destructors, so the child's copy of TempDir does not delete the directory the parent still
    // reads.
    if (!core.ok()) ::_exit(2);
    auto r = run_transaction(*core, request("write a.txt locked", RunMode::Auto));
    ::_exit(r.ok() && r->state == TransactionState::Committed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot unmount /proc here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read from the parent, which proves the child's commit reached the shared file system.
  EXPECT_EQ(read_file(ws + "/a.txt"), "locked");
}

}  // namespace
}  // namespace qoz
