// The real worker executable end to end: spawned by the pool after its
// version check, running programs whose OS calls are served against a Vfs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "obrix-proto/src/frame.hpp"

#include "qoz-obrix/src/worker_run.hpp"
#include "qoz-obrix/tests/os_service_fixture.hpp"
#include "qoz-vfs/src/diff.hpp"

using namespace qoz;

namespace {

// Starts the worker in subprocess mode on two fresh pipes: the test writes
// requests to in[1] and reads events from outp[0]; the child's ends are
// closed here. Returns the pid, or -1 when it could not be started.
pid_t spawn_subprocess_worker(int in[2], int outp[2]) {
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(outp, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  char arg0[] = "qoz-obrix-worker", arg1[] = "subprocess";
  char* argv[] = {arg0, arg1, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, QOZ_REAL_WORKER, &fa, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(outp[1]);
  return rc == 0 ? pid : -1;
}

class RealWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    WorkerEngineConfig c;
    c.run_config = config_;
    c.worker_path = QOZ_REAL_WORKER;
    auto e = WorkerEngine::create(std::move(c));
    ASSERT_TRUE(e.ok());
    engine_ = std::move(*e);
  }
  RunResult<WorkerRunOutcome> run(const std::string& code) {
    auto w = engine_->acquire();
    EXPECT_TRUE(w.ok());
    auto r = run_on_worker(**w, code, ws_.vfs, config_, TimeSpan{20, 0});
    return r;
  }
  ObrixConfig config_ = default_obrix_config("/workspace");
  os_test::TestRun ws_{[] {
    os_test::Workspace ws;
    ws.file("a.txt", "alpha\nbeta\n").file(".env", "SECRET=1").dir("sub").file("sub/b.bin", "\x01\x02\x03");
    return ws;
  }()};
  std::unique_ptr<WorkerEngine> engine_;
};

TEST_F(RealWorkerTest, ReadsWritesAndSeeksThroughTheWorkspace) {
  auto r = run(R"(
from pathlib import Path
with open('a.txt') as f:
    first = f.readline()
    rest = f.read()
    f.seek(2)
    tail = f.read(3)
    pos = f.tell()
f = open('out.txt', 'w')
f.write('abc')
f.seek(0)
f.write('x')
f.close()
b = open('sub/b.bin', 'rb')
b.seek(1)
data = b.read()
try:
    open('missing.txt')
except FileNotFoundError as e:
    missing = str(e)
try:
    Path('.env').read_text()
except PermissionError as e:
    denied = str(e)
print('done')
(first, rest, tail, pos, Path('out.txt').read_text(), data, missing, denied)
)");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->stdout_text, "done\n");
  auto* t = r->result.get_if<obrix::ObrixObject::Tuple>();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->items.size(), 8u);
  EXPECT_EQ(t->items[0], obrix::ObrixObject::string("alpha\n"));
  EXPECT_EQ(t->items[1], obrix::ObrixObject::string("beta\n"));
  EXPECT_EQ(t->items[2], obrix::ObrixObject::string("pha"));
  EXPECT_EQ(t->items[3], obrix::ObrixObject::integer(5));
  EXPECT_EQ(t->items[4], obrix::ObrixObject::string("xbc"));
  EXPECT_EQ(t->items[5], obrix::ObrixObject::bytes("\x02\x03"));
  EXPECT_EQ(t->items[6], obrix::ObrixObject::string("[Errno 2] No such file or directory: 'missing.txt'"));
  EXPECT_EQ(t->items[7], obrix::ObrixObject::string("[Errno 13] Permission denied: '.env'"));
  EXPECT_EQ(r->denied_accesses, 1u);
}

TEST_F(RealWorkerTest, ListingHidesProtectedPathsAndTheEnvironmentIsVirtual) {
  auto r = run("import os\n(sorted(os.listdir()), os.environ['HOME'], os.getenv('PATH', 'none'))");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->result, obrix::ObrixObject::tuple({obrix::ObrixObject::list({obrix::ObrixObject::string("a.txt"),
                                                                             obrix::ObrixObject::string("sub")}),
                                                   obrix::ObrixObject::string("/home/qoz"),
                                                   obrix::ObrixObject::string("none")}));
}

TEST_F(RealWorkerTest, GatheredTasksReadWriteListAndReadTheEnvironment) {
  auto r = run(R"(
import asyncio, os
from pathlib import Path
async def read(name):
    return open(name).read()
async def write(name):
    Path(name).write_text('new')
    return sorted(os.listdir())
async def env():
    return os.environ['HOME']
async def main():
    texts = await asyncio.gather(read('a.txt'), read('sub/b.bin'))
    rest = await asyncio.gather(write('c.txt'), env(), read('c.txt'))
    try:
        await asyncio.gather(read('a.txt'), read('.env'))
    except PermissionError as e:
        denied = str(e)
    return texts, rest, denied
asyncio.run(main())
)");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  using O = obrix::ObrixObject;
  EXPECT_EQ(r->result,
            O::tuple({O::list({O::string("alpha\nbeta\n"), O::string("\x01\x02\x03")}),
                      O::list({O::list({O::string("a.txt"), O::string("c.txt"), O::string("sub")}),
                               O::string("/home/qoz"), O::string("new")}),
                      O::string("[Errno 13] Permission denied: '.env'")}));
  EXPECT_EQ(r->denied_accesses, 1u);
}

TEST_F(RealWorkerTest, ProgramErrorsAndReuseOfThePooledWorker) {
  auto r = run("def f():\n    raise ValueError('bad')\nf()\n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().to_string().find("ValueError"), std::string::npos);
  // The frames cross the wire named, the module frame as "<module>".
  const InterpreterFailure* raised = r.error().as_interpreter();
  ASSERT_NE(raised, nullptr);
  EXPECT_EQ(raised->kind, InterpreterFailureKind::Runtime);
  ASSERT_EQ(raised->exception.traceback.size(), 2u);
  EXPECT_EQ(raised->exception.traceback[0].frame_name, std::optional<std::string>("<module>"));
  EXPECT_EQ(raised->exception.traceback[1].frame_name, std::optional<std::string>("f"));
  // A program that does not compile fails as a compile failure.
  auto syntax = run("x = (\n");
  ASSERT_FALSE(syntax.ok());
  ASSERT_NE(syntax.error().as_interpreter(), nullptr);
  EXPECT_EQ(syntax.error().as_interpreter()->kind, InterpreterFailureKind::Compile);
  EXPECT_EQ(syntax.error().to_string().rfind("Obrix Compile failure: ", 0), 0u) << syntax.error().to_string();
  // Values cross the wire whole up to its value nesting; deeper ones are
  // cut there with the depth marker rather than break the wire.
  auto levels_of = [](const obrix::ObrixObject& root) {
    const obrix::ObrixObject* v = &root;
    int levels = 1;
    while (auto* l = v->get_if<obrix::ObrixObject::List>()) {
      if (l->items.empty()) break;
      v = &l->items[0];
      ++levels;
    }
    return std::pair{levels, *v};
  };
  auto whole = run("x = []\nfor _ in range(254):\n    x = [x]\nx\n");
  ASSERT_TRUE(whole.ok()) << whole.error().to_string();
  EXPECT_EQ(levels_of(whole->result), std::pair(255, obrix::ObrixObject::list({})));
  auto deep = run("x = []\nfor _ in range(300):\n    x = [x]\nx\n");
  ASSERT_TRUE(deep.ok()) << deep.error().to_string();
  EXPECT_EQ(levels_of(deep->result), std::pair(256, obrix::ObrixObject(obrix::ObrixObject::Repr{"<deeply nested>"})));
  // More prints than the host accepts events: they travel coalesced.
  auto many = run("for i in range(20000):\n    print(i)\n");
  ASSERT_TRUE(many.ok()) << many.error().to_string();
  EXPECT_EQ(many->stdout_text.size(), 108890u);
  // Output streams out as it is printed: the worker holds no more than a
  // chunk of it, so output beyond the memory limit passes when the output
  // limit allows it.
  config_.max_memory_bytes = 1'000'000;
  config_.max_output_bytes = 3'000'000;
  auto streamed = run("line = 'y' * 999\nfor i in range(2000):\n    print(line)\n");
  ASSERT_TRUE(streamed.ok()) << streamed.error().to_string();
  EXPECT_EQ(streamed->stdout_text.size(), 2'000'000u);
  config_ = default_obrix_config("/workspace");
  // Coalesced output still meets the output limit as a budget failure.
  config_.max_output_bytes = 100;
  auto over = run("print('x' * 200)\n");
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().to_string().find("output bytes limit exceeded"), std::string::npos) << over.error().to_string();
}

// A host that answers the worker's OS calls itself, with answers of the
// wrong kind: the worker checks each against its request and ends the run.
class ScriptedHostTest : public RealWorkerTest {
 protected:
  using Answer = std::function<obrix::CallOutcome(const obrix::OsCallEvent&)>;
  // The run's final error message ("" when it completes).
  std::string run_scripted(const std::string& code, const Answer& answer) {
    auto w = engine_->acquire();
    EXPECT_TRUE(w.ok());
    Worker& worker = **w;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    obrix::Configure configure;
    configure.script_name = "prog.py";
    configure.interpreter_version = std::string(obrix::kInterpreterVersion);
    configure.field9 = 1;
    EXPECT_TRUE(worker.send_request({std::move(configure)}).ok());
    EXPECT_TRUE(worker.wait_for_ack(deadline, "configure").ok());
    EXPECT_TRUE(worker.send_request({obrix::StartRun{code, true}}).ok());
    for (int i = 0; i < 20; ++i) {
      auto ev = worker.recv_event(deadline);
      if (!ev.ok()) return "no event: " + ev.error().to_string();
      if (auto* call = std::get_if<obrix::OsCallEvent>(&ev->kind)) {
        EXPECT_TRUE(worker.send_request({obrix::OsCallResult{call->call_id, answer(*call)}}).ok());
      } else if (auto* err = std::get_if<obrix::ErrorEvent>(&ev->kind)) {
        return err->exception ? err->exception->exc_type + ": " + err->exception->message.value_or("") : "?";
      } else if (std::holds_alternative<obrix::CompleteEvent>(ev->kind)) {
        return "";
      } else if (auto* fatal = std::get_if<obrix::FatalErrorEvent>(&ev->kind)) {
        return "fatal: " + fatal->message;
      }
    }
    return "too many events";
  }
  static obrix::CallOutcome value(obrix::ObrixObject v) { return obrix::CallOutcome{obrix::ValueSlot(std::move(v))}; }
  static obrix::CallOutcome file_or(const obrix::OsCallEvent& call, obrix::ObrixObject other) {
    if (call.arm != obrix::OsCallArm::Open) return value(std::move(other));
    const auto& open = std::get<obrix::OpenCall>(call.payload);
    return value(obrix::ObrixObject(obrix::ObrixFileHandle{open.path, *obrix::FileMode::parse(open.mode), 0}));
  }
};

TEST_F(ScriptedHostTest, AnswersOfTheWrongKindEndTheRun) {
  using O = obrix::ObrixObject;
  EXPECT_EQ(run_scripted("open('a.txt').read()", [](auto& c) { return file_or(c, O::bytes("\xff\xfe\x80")); }),
            "RuntimeError: Internal error in obrix: populate_buffer_meta: buffer type does not match file mode");
  // Text that is not UTF-8 does not even pass the wire decoder.
  EXPECT_EQ(run_scripted("open('a.txt').read()", [](auto& c) { return file_or(c, O::string("ab\xed\xa0\x80")); })
                .rfind("fatal: malformed request: invalid string value", 0),
            0u);
  EXPECT_EQ(run_scripted("open('a.txt', 'w').write('abc')", [](auto& c) { return file_or(c, O::boolean(true)); }),
            "TypeError: 'bool' object cannot be interpreted as an integer");
  EXPECT_EQ(run_scripted("open('a.txt').read()", [](auto& c) { return file_or(c, O::string("fine")); }), "");
}

// The worker without a pool: its version line, and a request it cannot
// decode ends it with a fatal-error frame instead of a crash.
TEST(RealWorkerProcess, VersionAndMalformedRequest) {
  std::string cmd = std::string(QOZ_REAL_WORKER) + " --version";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  std::size_t n = fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(pclose(p), 0);
  std::string out(buf, n);
  EXPECT_EQ(out.substr(out.size() - 7), "0.0.21\n");

  int in[2], outp[2];
  const pid_t pid = spawn_subprocess_worker(in, outp);
  ASSERT_GT(pid, 0);
  const unsigned char frame[] = {3, 0, 0, 0, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(write(in[1], frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
  std::string got;
  char chunk[4096];
  ssize_t r;
  while ((r = read(outp[0], chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(r));
  close(in[1]);
  close(outp[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  ASSERT_GE(got.size(), 4u);
  std::uint32_t len = 0;
  for (int i = 0; i < 4; ++i) len |= std::uint32_t{static_cast<unsigned char>(got[static_cast<std::size_t>(i)])} << (8 * i);
  ASSERT_EQ(got.size(), 4u + len);
  auto ev = obrix::decode_child_event(std::string_view(got).substr(4));
  ASSERT_TRUE(ev.ok());
  auto* fatal = std::get_if<obrix::FatalErrorEvent>(&ev->kind);
  ASSERT_NE(fatal, nullptr);
  EXPECT_EQ(fatal->message.rfind("malformed request", 0), 0u) << fatal->message;
}

// A worker whose host dies mid-run ends with it: the host's end of the
// request pipe closing (as the kernel closes it when the host is killed)
// stops the worker at once, not when the program's time limit runs out.
TEST(RealWorkerProcess, EndsWhenItsHostGoesAway) {
  int in[2], outp[2];
  const pid_t pid = spawn_subprocess_worker(in, outp);
  ASSERT_GT(pid, 0);
  auto send = [&](const obrix::WorkerRequest& r) {
    auto frame = obrix::encode_request_frame(r, static_cast<std::uint32_t>(obrix::request_encoded_len(r)));
    return write(in[1], frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  };
  obrix::Configure configure;
  configure.script_name = "<qoz>";
  configure.limits = obrix::ConfigureLimits{30'000'000, std::nullopt, std::nullopt, std::nullopt};
  configure.interpreter_version = std::string(obrix::kInterpreterVersion);
  ASSERT_TRUE(send({std::move(configure)}));
  char ack[64];
  ASSERT_GT(read(outp[0], ack, sizeof ack), 0);  // the configuration was taken
  ASSERT_TRUE(send({obrix::StartRun{"while True:\n    pass\n", true}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  close(in[1]);  // the host is gone
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(outp[0]);
  EXPECT_EQ(done, pid) << "the worker outlived its host";
}

}  // namespace
