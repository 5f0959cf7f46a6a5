/*
 * Checks the life of a worker process from the host's side, with scripted fake workers in place of
 * real ones. The tests go from the version check and path lookup, through what a spawned child
 * inherits, to how frames are read, capped and timed, and end with the idle pool and the event
 * queue. An engine spawns or reuses workers; a reader thread for each worker turns its output into
 * events, and recv_event takes them from a bounded queue. Tests that change caps do so before
 * sending the request their script waits for, so the reader judges the first frame by the new
 * values.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <thread>

#include "obrix-types/src/text.hpp"
#include "qoz-obrix/src/worker.hpp"
#include "qoz-obrix/tests/fake_worker_fixture.hpp"

using namespace qoz;
using namespace std::chrono_literals;

namespace {

std::string error_text(const RunResult<void>& r) { return r.ok() ? "ok" : r.error().to_string(); }

// Waits until the process no longer exists, not even as a zombie (bounded,
// so a failure cannot hang the suite).
bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    // Signal 0 delivers nothing and reports whether the process exists. It still succeeds for a
    // zombie, so a failure here means the process was also reaped. The loop gives up after 500
    // waits of 10 ms, about 5 seconds.
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::vector<std::string> open_fds(pid_t pid) {
  std::vector<std::string> fds;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') fds.push_back(e->d_name);
    closedir(d);
  }
  // readdir gives no fixed order. The names are sorted as text, which would put "10" before "2"
  // but is enough to compare a short list.
  std::sort(fds.begin(), fds.end());
  return fds;
}

class WorkerTest : public FakeWorkerTest {
 protected:
  std::unique_ptr<WorkerEngine> engine(const std::string& script, std::uint64_t max_idle = 4) {
    WorkerEngineConfig c;
    c.run_config = default_obrix_config("/workspace");
    c.worker_path = worker(script);
    c.max_idle_workers = max_idle;
    auto e = WorkerEngine::create(std::move(c));
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(e.ok()) << e.error().to_string();
    return e.ok() ? std::move(e).value() : nullptr;
  }
  std::unique_ptr<Worker> spawn(WorkerEngine& e) {
    auto w = e.acquire();
    EXPECT_TRUE(w.ok()) << w.error().to_string();
    return std::move(w).value();
  }
  static Clock::time_point soon() { return Clock::now() + 5s; }
  // The default deadline is worked out anew at each call, so every wait gets its own 5 seconds. An
  // event is reported by its kind field number, a failure by its message.
  static std::string recv_error(Worker& w, Clock::time_point deadline = soon()) {
    auto r = w.recv_event(deadline);
    return r.ok() ? "event " + std::to_string(r->kind_field()) : r.error().to_string();
  }
};

}  // namespace

TEST_F(WorkerTest, VersionCheck) {
  // The version may follow a program name and be surrounded by blank space, but text after it is
  // refused, and so is a failing exit status even when the printed version is right. Exactly 4096
  // bytes of output are still read and compared as a version; more than that is an error of its
  // own.
  struct Case {
    std::string script;
    std::string result;
  } cases[] = {
      {"", "ok"},
      {"version-out qoz-obrix-worker 0.0.21\\n", "ok"},
      {"version-out \\n\\n 0.0.21 \\n\\n", "ok"},
      {"version-out 0.0.21 x", "Obrix worker Spawn failure: worker must report exact Obrix 0.0.21; got \"0.0.21 x\""},
      {"version-exit 1", "Obrix worker Spawn failure: worker must report exact Obrix 0.0.21; got \"0.0.21\""},
      {"version-out 0.0.20\\n", "Obrix worker Spawn failure: worker must report exact Obrix 0.0.21; got \"0.0.20\""},
      {"version-out ", "Obrix worker Spawn failure: worker must report exact Obrix 0.0.21; got \"\""},
      {"version-fill 5000", "Obrix worker Spawn failure: worker version output exceeds 4096 bytes"},
      // The quoted output is outside text: cut to 4096 bytes.
      {"version-fill 4096", "Obrix worker Spawn failure: " +
                                obrix::cut_outside_text("worker must report exact Obrix 0.0.21; got \"" +
                                                        std::string(4096, 'x') + "\"")},
      {"version-out \\xff0.0.21", "Obrix worker Spawn failure: worker version output is not UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(check_worker_version(worker(c.script))), c.result) << c.script;
}

TEST_F(WorkerTest, VersionCheckIsBoundedInTime) {
  auto start = Clock::now();
  EXPECT_EQ(error_text(check_worker_version(worker("version-sleep 5000"), 1s)),
            "Obrix worker Spawn failure: worker version check exceeded 1 seconds");
  // A grandchild that keeps the output pipe open does not hold the check up.
  EXPECT_EQ(error_text(check_worker_version(worker("version-grandchild"), 3s)), "ok");
  // The first check uses up its full second, so staying under 3 seconds in total leaves less than
  // 2 for the second one. That shows it returned before its own 3-second limit, although the
  // grandchild still had the pipe open.
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(WorkerTest, ExecutableIsResolvedOnceToAnAbsolutePath) {
  auto missing = resolve_worker_executable(dir_ + "/nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(),
            "Obrix worker Spawn failure: cannot inspect " + dir_ + "/nope: No such file or directory (os error 2)");
  auto bare = resolve_worker_executable("sh");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->front(), '/');

  WorkerEngineConfig c;
  c.worker_path = worker("", "worker");
  c.wall_timeout = TimeSpan{0, 0};
  auto zero = WorkerEngine::create(c);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().to_string(), "Obrix worker Spawn failure: worker wall timeout must be greater than zero");

  // A file that cannot be executed fails the open, naming it.
  std::string plain = dir_ + "/plain";
  std::ofstream(plain) << "not a program";
  c.worker_path = plain;
  // The zero timeout must be cleared, or the engine would be refused for that and never get as far
  // as the file.
  c.wall_timeout.reset();
  auto not_exec = WorkerEngine::create(c);
  ASSERT_FALSE(not_exec.ok());
  EXPECT_EQ(not_exec.error().to_string(),
            "Obrix worker Spawn failure: cannot inspect " + plain + ": Permission denied (os error 13)");

  // Running from another directory still runs the same file.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory belongs to the whole process, so it is put back before the engine's
  // result is checked. The worker is then spawned from the old directory, where "./worker" would
  // no longer name this file; it works because the engine stored the absolute path.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  c.worker_path = "./worker";
  c.wall_timeout.reset();
  auto e = WorkerEngine::create(c);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(e.ok()) << e.error().to_string();
  EXPECT_EQ((*e)->executable(), dir_ + "/worker");
  auto w = (*e)->acquire();
  EXPECT_TRUE(w.ok());
}

TEST_F(WorkerTest, ChildGetsAnEmptyEnvironmentOwnSessionDefaultSignalsAndOnlyThreeDescriptors) {
  // The host ignores SIGPIPE (as CPython does) and blocks SIGUSR1; the child
  // must not inherit either.
  struct sigaction ign {}, old {};
  // An ignored signal and a blocked signal both survive exec, unlike a handler, so the child has
  // to be given the defaults explicitly.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  setenv("QOZ_WORKER_TEST_LEAK", "1", 1);
  int leaked = dup(0);  // a descriptor without close-on-exec

  auto e = engine("report\nhold\n");
  auto w = spawn(*e);
  // The host's state is restored right after the spawn and before any check that can leave the
  // test early, so a failure here does not disturb later tests.
  sigaction(SIGPIPE, &old, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  unsetenv("QOZ_WORKER_TEST_LEAK");
  close(leaked);

  auto ev = w->recv_event(soon());
  ASSERT_TRUE(ev.ok()) << ev.error().to_string();
  EXPECT_EQ(std::get<obrix::PrintEvent>(ev->kind).text, "env=0 sid=1 sigpipe=dfl blocked=0");
  EXPECT_EQ(open_fds(w->pid()), (std::vector<std::string>{"0", "1", "2"}));
  // The reader thread carries a name Linux accepts (at most 15 characters).
  bool named = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "qoz-obrix-read";
  }
  EXPECT_TRUE(named);
  // readlink writes no terminating zero, so the buffer starts zeroed and its last byte is kept out
  // of reach.
  char target[256] = {};
  std::string fd2 = "/proc/" + std::to_string(w->pid()) + "/fd/2";
  ASSERT_GT(readlink(fd2.c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/dev/null");
}

TEST_F(WorkerTest, StreamEndsAndBrokenFrames) {
  // The length prefix is 4 bytes, lowest byte first. 0100 ends halfway through it, 05000000AABB
  // promises 5 bytes and brings 2, and 01000200 announces 0x00020001, or 131,073, one byte over
  // the maximum that applies before any run sets its own limits. The last three frames are
  // complete but badly formed.
  struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {"exit 0", "Obrix worker Crashed failure: worker exited before a turn-ending event"},
      {"raw 0100\nexit 0",
       "Obrix worker Transport failure: worker exited during frame prefix: failed to fill whole buffer"},
      {"raw 05000000AABB\nexit 0",
       "Obrix worker Transport failure: worker exited during frame body: failed to fill whole buffer"},
      {"raw 01000200\nhold",
       "Obrix worker Transport failure: worker frame of 131073 bytes exceeds request maximum of 131072 bytes"},
      {"send 1A001A00\nhold", "Obrix worker Transport failure: worker protobuf contains multiple event kind fields"},
      {"send 0800\nhold", "Obrix worker Transport failure: worker event kind field 1 has invalid wire type 0"},
      {"send 0A020A00\nhold",
       "Obrix worker Transport failure: worker frame decode failed: frame decode error: invalid wire type: "
       "length-delimited (expected varint) (in ChildEvent.kind > Print.stream)"},
  };
  for (const auto& c : cases) {
    auto e = engine(c.script);
    auto w = spawn(*e);
    EXPECT_EQ(recv_error(*w), c.error) << c.script;
    // The reader has stopped: nothing more comes.
    EXPECT_EQ(recv_error(*w), "Obrix worker Crashed failure: worker reader disconnected") << c.script;
  }
}

TEST_F(WorkerTest, EmptyFrameIsAnEventWithoutKind) {
  auto e = engine("send -\nhold");
  auto w = spawn(*e);
  EXPECT_EQ(recv_error(*w), "event 0");
}

// Each scripted worker waits for a request before it sends anything, so the
// caps are in place before its first frame arrives.
TEST_F(WorkerTest, PerKindCaps) {
  auto e = engine("read 9\nbig-print 200\nsend 12030A0161\nhold");
  auto w = spawn(*e);
  ObrixConfig c = default_obrix_config("/w");
  c.max_output_bytes = 100;
  c.max_program_bytes = 10;
  c.max_path_bytes = 10;
  // The caps must be in place before the request goes out, since the script answers it at once and
  // the reader checks each frame as it arrives.
  update_frame_limits(w->limits(), c);
  ASSERT_TRUE(w->send_request(obrix::WorkerRequest{obrix::ResetRequest{}}).ok());
  // print_cap is 65,636: the 200-byte print passes its cap.
  EXPECT_EQ(recv_error(*w), "event 1");
  // A kind 2 frame of 203 bytes... is within other_cap (65,546).
  EXPECT_EQ(recv_error(*w), "event 2");

  auto e2 = engine("read 9\nbig-print 70000\nhold");
  auto w2 = spawn(*e2);
  update_frame_limits(w2->limits(), c);
  ASSERT_TRUE(w2->send_request(obrix::WorkerRequest{obrix::ResetRequest{}}).ok());
  // The number reported is the whole frame: 70,000 bytes of text plus 10 bytes of tags, lengths
  // and stream number. A print frame over its cap is reported as the output limit.
  EXPECT_EQ(recv_error(*w2), "execution budget failure: output bytes limit exceeded: 70010 > 100");

  // An external call whose function name has 69,996 bytes: 70,004 wire bytes.
  std::string name_hex;
  for (int i = 0; i < 69996; ++i) name_hex += "61";
  // F0A204 encodes 70,000, the length of the call, and ECA204 encodes 69,996, the length of the
  // name. With two tags and two 3-byte lengths the frame has 70,004 bytes. This kind is refused as
  // a transport failure and not as a budget failure.
  auto e3 = engine("read 9\nsend 12F0A2040AECA204" + name_hex + "\nhold");
  auto w3 = spawn(*e3);
  update_frame_limits(w3->limits(), c);
  ASSERT_TRUE(w3->send_request(obrix::WorkerRequest{obrix::ResetRequest{}}).ok());
  EXPECT_EQ(recv_error(*w3),
            "Obrix worker Transport failure: worker event kind Some(2) has 70004 wire bytes; request maximum is 65546");
}

TEST_F(WorkerTest, CapBoundariesAndTheLimitReported) {
  ObrixConfig c = default_obrix_config("/w");
  c.max_output_bytes = 100;  // print_cap 65,636
  c.max_result_bytes = 10;     // complete_cap 65,546
  c.max_exception_bytes = 20;  // error_cap 65,556
  // A print frame of exactly its cap passes; one byte more is the output limit.
  auto e = engine("read 9\nbig-print 65626\nbig-print 65627\nhold");
  auto w = spawn(*e);
  update_frame_limits(w->limits(), c);
  ASSERT_TRUE(w->send_request(obrix::WorkerRequest{obrix::ResetRequest{}}).ok());
  // The text has 65,626 bytes and the frame 10 more, which is exactly the cap of 65,636.
  EXPECT_EQ(recv_error(*w), "event 1");
  EXPECT_EQ(recv_error(*w), "execution budget failure: output bytes limit exceeded: 65637 > 100");

  // Oversized complete and error frames report the result and exception limits.
  auto e2 = engine("read 9\nsend 32898004" + std::string(2 * 65545, 'A') + "\nhold");
  auto w2 = spawn(*e2);
  update_frame_limits(w2->limits(), c);
  ASSERT_TRUE(w2->send_request(obrix::WorkerRequest{obrix::ResetRequest{}}).ok());
  EXPECT_EQ(recv_error(*w2), "execution budget failure: result bytes limit exceeded: 65549 > 10");
  auto e3 = engine("read 9\nsend 3A988004" + std::string(2 * 65560, 'A') + "\nhold");
  auto w3 = spawn(*e3);
  update_frame_limits(w3->limits(), c);
  ASSERT_TRUE(w3->send_request(obrix::WorkerRequest{obrix::ResetRequest{}}).ok());
  EXPECT_EQ(recv_error(*w3), "execution budget failure: exception bytes limit exceeded: 65564 > 20");
}

TEST(FrameLimitsTest, DefaultsAndSaturation) {
  FrameLimits l;
  update_frame_limits(l, default_obrix_config("/w"));
  EXPECT_EQ(l.print_cap.load(), 1'114'112u);
  EXPECT_EQ(l.complete_cap.load(), 1'114'112u);
  EXPECT_EQ(l.other_cap.load(), 1'114'112u);
  EXPECT_EQ(l.os_call_cap.load(), 4'292'608u);
  EXPECT_EQ(l.error_cap.load(), 327'680u);
  EXPECT_EQ(l.max_frame.load(), 4'292'608u);
  // max_frame follows the largest of the caps, here the one for OS calls. With an unlimited path
  // size that cap stops at 268,435,456 bytes (256 MiB) instead of wrapping around to a small
  // number.
  ObrixConfig big = default_obrix_config("/w");
  big.max_path_bytes = UINT64_MAX;
  update_frame_limits(l, big);
  EXPECT_EQ(l.os_call_cap.load(), 268'435'456u);
  EXPECT_EQ(l.max_frame.load(), 268'435'456u);
}

TEST_F(WorkerTest, DeadlineKillsTheWorkerEvenWithAnEventQueued) {
  auto e = engine("send 5200\nhold");
  auto w = spawn(*e);
  // The pause lets the event reach the queue, so the next call shows that a passed deadline wins
  // over an event that is ready.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recv_error(*w, Clock::now() - 1ms), "Obrix worker Timeout failure: worker wall-clock deadline exceeded");
  // Killed: its output ends and its reader reaps it.
  EXPECT_TRUE(gone(w->pid()));
}

TEST_F(WorkerTest, WaitingDeadlineKillsTheWorker) {
  auto e = engine("hold");
  auto w = spawn(*e);
  auto start = Clock::now();
  EXPECT_EQ(recv_error(*w, Clock::now() + 100ms), "Obrix worker Timeout failure: worker wall-clock deadline exceeded");
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST_F(WorkerTest, WritingToADeadWorkerFailsWithEpipe) {
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);  // a host that does not ignore SIGPIPE
  auto e = engine("exit 0");
  auto w = spawn(*e);
  // The order matters: the worker must have exited and been reaped before the write, or the pipe
  // could still have a reader and the write would succeed.
  EXPECT_EQ(recv_error(*w), "Obrix worker Crashed failure: worker exited before a turn-ending event");
  ASSERT_TRUE(gone(w->pid()));  // exited, and reaped by its reader
  EXPECT_EQ(error_text(w->send_request({obrix::ResetRequest{}})),
            "Obrix worker Transport failure: frame I/O error: Broken pipe (os error 32)");
  // With the default action in force, a delivered SIGPIPE would have ended the test program
  // already. This also checks that none was left pending, to strike later.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(WorkerTest, AcknowledgementWaits) {
  struct Case {
    std::string script;
    std::string result;
  } cases[] = {
      {"read 9\nsend 5200\nhold", "ok"},
      {"read 9\nsend 5A060A04646F6F6D\nhold", "Obrix worker Crashed failure: doom"},
      {"read 9\nsend 2200\nhold", "Obrix worker Protocol failure: unexpected child response to reset"},
      {"read 9\nsend -\nhold", "Obrix worker Protocol failure: unexpected child response to reset"},
      {"read 1\nexit 0", "Obrix worker Crashed failure: worker exited before a turn-ending event"},
  };
  for (const auto& c : cases) {
    auto e = engine(c.script);
    auto w = spawn(*e);
    // A reset succeeds on the empty acknowledgement alone; a fatal event, an event of another
    // kind, one without a kind or the end of the stream each fail it.
    EXPECT_EQ(error_text(reset_worker(*w, TimeSpan{5, 0})), c.result) << c.script;
  }
}

TEST_F(WorkerTest, PoolKeepsAtMostMaxIdleWorkersAndReusesTheLatest) {
  auto e = engine("serve");
  constexpr int kRuns = 5;
  std::vector<pid_t> pids(kRuns);
  // The barrier keeps all five workers out of the pool at the same time. Without it a thread could
  // pick up a worker that another had just released, and fewer than five processes would exist.
  std::barrier sync(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      auto w = e->acquire();
      ASSERT_TRUE(w.ok());
      pids[i] = (*w)->pid();
      sync.arrive_and_wait();  // all five in flight at once
      ASSERT_TRUE(reset_worker(**w, TimeSpan{5, 0}).ok());
      ASSERT_TRUE(e->release(std::move(*w)).ok());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(e->idle_count(), 4u);
  int alive = 0;
  // The surplus worker must be dead and reaped by the time release has returned, since a zombie
  // would still be counted as alive here.
  for (pid_t p : pids) alive += kill(p, 0) == 0;
  EXPECT_EQ(alive, 4);

  // The worker just given back is the next one handed out, although three others have been idle
  // for longer.
  auto a = e->acquire();
  pid_t reused = (*a)->pid();
  ASSERT_TRUE(e->release(std::move(*a)).ok());
  auto b = e->acquire();
  EXPECT_EQ((*b)->pid(), reused);
}

TEST_F(WorkerTest, DroppingNeverHangs) {
  // A worker blocked on a full queue, and one that never writes.
  auto e = engine("prints 500\nhold");
  auto w = spawn(*e);
  std::this_thread::sleep_for(50ms);
  pid_t pid = w->pid();
  w.reset();
  // There is no waiting here: dropping the worker has to kill and reap the process before it
  // returns, even while the reader is stuck on a full queue.
  EXPECT_NE(kill(pid, 0), 0);
  auto e2 = engine("hold");
  auto w2 = spawn(*e2);
  w2.reset();
}

TEST(EventChannelTest, BoundedInBytesAsWellAsCount) {
  EventChannel ch;
  // The size is passed separately from the message, so an empty marker can stand for any number of
  // bytes. This leaves room for 10, and the send of 20 in the thread must wait until the first
  // message is taken.
  ASSERT_TRUE(ch.send(EndOfStream{}, EventChannel::kMaxBytes - 10));
  std::atomic<bool> sent{false};
  std::thread t([&] {
    ch.send(EndOfStream{}, 20);
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());
  ReaderMessage m;
  EXPECT_EQ(ch.recv_until(Clock::now() + 1s, m), EventChannel::Status::Ok);
  t.join();
  EXPECT_TRUE(sent.load());
  // A message larger than the bound still passes an empty queue.
  EXPECT_EQ(ch.recv_until(Clock::now() + 1s, m), EventChannel::Status::Ok);
  // Without this exception a message above the bound could never fit, and its sender would wait
  // forever.
  EXPECT_TRUE(ch.send(EndOfStream{}, EventChannel::kMaxBytes * 2));
  ch.close_receiver();
  // The queue is still over its bound at this point, yet the send returns false at once: a closed
  // receiver releases senders instead of leaving them blocked.
  EXPECT_FALSE(ch.send(EndOfStream{}, 1));
}

namespace {

// An idle worker that was killed or stopped is never handed to a run: the
// pool takes the next fit one or spawns a new one. A killed idle worker is
// reaped at once, not left a zombie until the pool next looks at it.
TEST_F(WorkerTest, PoolHandsOutOnlyLiveRunnableWorkers) {
  auto e = engine("serve");
  auto a = spawn(*e), b = spawn(*e);
  pid_t killed = a->pid(), stopped = b->pid();
  ASSERT_TRUE(e->release(std::move(a)).ok());
  ASSERT_TRUE(e->release(std::move(b)).ok());
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  EXPECT_TRUE(gone(killed));  // reaped without the pool being touched
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  // Waits until the stop has really taken effect. WNOWAIT leaves the child's state in place for
  // whoever else waits on it. A stopped process still exists, so the pool cannot recognise it by a
  // plain existence check.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(stopped), &info, WSTOPPED | WNOWAIT), 0);

  auto w = spawn(*e);
  EXPECT_NE(w->pid(), killed);
  EXPECT_NE(w->pid(), stopped);
  // Both unfit workers were taken out of the pool during the search, and the worker in hand is a
  // newly spawned one.
  EXPECT_EQ(e->idle_count(), 0u);
  EXPECT_TRUE(gone(stopped));  // dropped: killed and reaped
  ASSERT_TRUE(reset_worker(*w, TimeSpan{5, 0}).ok());
}

}  // namespace
