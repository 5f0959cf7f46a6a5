#include "qoz-obrix/src/worker.hpp"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "obrix-proto/src/frame.hpp"
#include "obrix-types/src/text.hpp"
#include "obrix-types/src/utf8.hpp"

namespace qoz {

using obrix::unexpected;

namespace {

constexpr const char* kReaderThreadName = "qoz-obrix-read";  // within Linux's 15 characters
// Room for decoding a value of the wire's full value nesting (the decoder
// recurses once per level), with the margin a sanitizer build needs.
constexpr std::size_t kReaderStack = 8u << 20;
constexpr std::size_t kVersionOutputLimit = 4096;

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Keeps our descriptors above 2, so mapping them onto the child's 0 to 2
// never collides with a descriptor that is already there.
int lift_fd(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read = lift_fd(fds[0]);
  p.write = lift_fd(fds[1]);
  if (p.read < 0 || p.write < 0) return errno ? errno : EMFILE;
  return 0;
}

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end, when piped
  int stdout_fd = -1;  // read end
};

// Starts `path arg` with an empty environment, standard output to a pipe,
// standard input to a pipe or /dev/null, standard error to /dev/null, no
// other descriptor, default signal dispositions, an empty signal mask and
// its own session. Returns 0 or the errno value.
int spawn_process(const std::string& path, const char* arg, bool pipe_stdin, Spawned& out) {
  Pipe in, outp;
  if (pipe_stdin) {
    if (int e = make_pipe(in)) return e;
  }
  if (int e = make_pipe(outp)) return e;

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (pipe_stdin) posix_spawn_file_actions_adddup2(&fa, in.read, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outp.write, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc;

  out.pid = pid;
  if (pipe_stdin) {
    out.stdin_fd = in.write;
    in.write = -1;
  }
  out.stdout_fd = outp.read;
  outp.read = -1;
  return 0;
}

void kill_group(pid_t pid) noexcept {
  // The child leads its own process group; this also reaches anything it
  // started. A child that has not reached setsid yet is killed directly.
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

int reap(pid_t pid) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Splits valid UTF-8 on Unicode whitespace.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    obrix::utf8::Utf8Error err;
    std::size_t len = obrix::utf8::decode_one(s, i, cp, err);
    if (len == 0) len = 1;
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::string_view trim_unicode(std::string_view s) {
  auto words = split_words(s);
  if (words.empty()) return {};
  const char* b = words.front().data();
  const char* e = words.back().data() + words.back().size();
  return {b, static_cast<std::size_t>(e - b)};
}

RunError spawn_error(std::string_view text) { return RunError::worker(WorkerFailureKind::Spawn, text); }

struct ReaderStart {
  std::shared_ptr<ReaderShared> shared;
  int out_fd;
};

// Reaps the worker if it has exited (never blocks); true once it is reaped.
bool reap_if_exited(ReaderShared& s) noexcept {
  std::lock_guard lock(s.proc_mu);
  if (s.reaped) return true;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(s.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == s.pid || (r < 0 && errno == ECHILD)) s.reaped = true;
  return s.reaped;
}

void* reader_main(void* arg) {
  std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(arg));
  pthread_setname_np(pthread_self(), kReaderThreadName);
  ReaderShared& s = *start->shared;
  worker_reader_loop(start->out_fd, s.cancel_fd, s.channel, s.limits);
  // The output has ended: a worker that died idle is reaped now rather than
  // left a zombie until the pool next looks at it. Only non-blocking reaps
  // under the lock, so a pid the drop reaped (and the system reused) is
  // never waited for; a drop wakes this loop through the cancel descriptor
  // or marks the worker reaped.
  if (s.pid > 0) {
    while (!reap_if_exited(s)) {
      pollfd p{s.cancel_fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) break;
    }
  }
  return nullptr;
}

std::atomic<std::uint64_t> g_fork_generation{0};

void on_fork_child() noexcept { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered before the first worker exists, so every fork that could copy
// one is seen.
[[maybe_unused]] const int g_fork_handler = ::pthread_atfork(nullptr, nullptr, on_fork_child);

}  // namespace

std::uint64_t fork_generation() noexcept { return g_fork_generation.load(std::memory_order_relaxed); }

// ------------------------------------------------------------- resolution

RunResult<std::string> resolve_worker_executable(const std::string& path) {
  auto inspect_error = [&](int err) {
    return spawn_error(fmt::format("cannot inspect {}: {}", path, system_error_text(err)));
  };
  std::string candidate;
  if (path.find('/') != std::string::npos) {
    candidate = path;
  } else if (!path.empty()) {
    const char* env = ::getenv("PATH");
    std::string_view dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
    while (candidate.empty()) {
      std::size_t colon = dirs.find(':');
      std::string full(dirs.substr(0, colon));
      if (full.empty()) full.push_back('.');
      full.push_back('/');
      full.append(path);
      struct stat st;
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0)
        candidate = full;
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
    if (candidate.empty()) return unexpected(inspect_error(ENOENT));
  } else {
    return unexpected(inspect_error(ENOENT));
  }
  char resolved[PATH_MAX];
  if (!::realpath(candidate.c_str(), resolved)) return unexpected(inspect_error(errno));
  return std::string(resolved);
}

// ---------------------------------------------------------------- version

RunResult<void> check_worker_version(const std::string& path, std::chrono::milliseconds timeout) {
  Spawned child;
  if (int e = spawn_process(path, "--version", false, child); e != 0)
    return unexpected(spawn_error(fmt::format("cannot inspect {}: {}", path, system_error_text(e))));
  int out_fd = child.stdout_fd;
  const pid_t pid = child.pid;
  const auto deadline = Clock::now() + timeout;

  std::string output;
  bool eof = false;
  bool exited = false;
  int status = 0;
  auto fail = [&](std::string text) -> RunResult<void> {
    if (!exited) {
      kill_group(pid);
      reap(pid);
    }
    ::close(out_fd);
    return unexpected(spawn_error(text));
  };

  // Output is read while waiting, so a chatty worker cannot block on a full
  // pipe, and the deadline covers everything.
  while (!(eof && exited)) {
    auto now = Clock::now();
    if (now >= deadline) {
      return fail(fmt::format("worker version check exceeded {} seconds",
                              std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    int wait_ms = static_cast<int>(std::min<long long>(left + 1, 5));
    if (!eof) {
      pollfd p{out_fd, POLLIN, 0};
      int n = ::poll(&p, 1, wait_ms);
      if (n < 0 && errno != EINTR) return fail("cannot read worker version: " + system_error_text(errno));
      if (n > 0) {
        char buf[4096];
        std::size_t want = std::min(sizeof buf, kVersionOutputLimit + 1 - output.size());
        ssize_t got = ::read(out_fd, buf, want);
        if (got < 0 && errno != EINTR && errno != EAGAIN)
          return fail("cannot read worker version: " + system_error_text(errno));
        if (got == 0) eof = true;
        if (got > 0) output.append(buf, static_cast<std::size_t>(got));
        if (output.size() > kVersionOutputLimit) return fail("worker version output exceeds 4096 bytes");
      }
    } else {
      ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
    }
    if (!exited) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return fail("cannot wait for worker version: " + system_error_text(errno));
      } else if (info.si_pid == pid) {
        // Whatever it left behind in its process group goes with it, so a
        // grandchild holding the pipe cannot keep the check waiting. The
        // unreaped leader keeps the group id from being reused.
        ::kill(-pid, SIGKILL);
        status = reap(pid);
        exited = true;
      }
    }
  }
  ::close(out_fd);

  if (!obrix::utf8::is_valid(output)) return unexpected(spawn_error("worker version output is not UTF-8"));
  auto words = split_words(output);
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !words.empty() &&
            words.back() == obrix::kInterpreterVersion;
  if (!ok)
    return unexpected(spawn_error(fmt::format("worker must report exact Obrix {}; got {}", obrix::kInterpreterVersion,
                                              obrix::byte_quoted(trim_unicode(output)))));
  return {};
}

std::optional<Clock::time_point> deadline_after(TimeSpan span) {
  using ns = std::chrono::nanoseconds;
  __int128 now = Clock::now().time_since_epoch().count();
  __int128 total = now + static_cast<__int128>(span.seconds) * 1'000'000'000 + span.nanos;
  if (total > INT64_MAX) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(ns(static_cast<std::int64_t>(total))));
}

// ----------------------------------------------------------------- worker

ReaderShared::~ReaderShared() {
  if (cancel_fd >= 0) ::close(cancel_fd);
}

void Worker::kill() noexcept {
  if (pid_ <= 0 || inherited()) return;
  if (!shared_) {
    kill_group(pid_);
    return;
  }
  std::lock_guard lock(shared_->proc_mu);
  if (!shared_->reaped) kill_group(pid_);
}

Worker::~Worker() {
  if (inherited()) {
    // The parent's worker: killing it would end the parent's run, waiting
    // for it fails, and joining a reader thread the fork did not copy never
    // returns. Only our copy of its input is closed; the reader's state is
    // left alone (its lock may be held by a thread that is not here, and the
    // reader's own reference keeps it from being destroyed).
    close_fd(stdin_fd_);
    return;
  }
  if (shared_) {
    shared_->channel.close_receiver();
    if (shared_->cancel_fd >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(shared_->cancel_fd, &one, sizeof one);
    }
  }
  if (pid_ > 0) {
    if (shared_) {
      std::lock_guard lock(shared_->proc_mu);
      if (!shared_->reaped) {
        kill_group(pid_);
        reap(pid_);
        shared_->reaped = true;
      }
    } else {
      kill_group(pid_);
      reap(pid_);
    }
  }
  if (thread_started_) pthread_join(thread_, nullptr);
  close_fd(stdin_fd_);
}

bool Worker::healthy() noexcept {
  if (pid_ <= 0 || !shared_ || inherited()) return false;
  // With a reset in flight its acknowledgement is the one message expected
  // (finish_reset reads and checks it); otherwise anything unread means the
  // worker wrote while idle, or its output ended.
  if (!reset_pending_ && shared_->channel.pending()) return false;
  std::lock_guard lock(shared_->proc_mu);
  if (shared_->reaped) return false;
  siginfo_t info{};
  int r;
  while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT)) != 0 &&
         errno == EINTR) {
  }
  // Exited, or stopped (a stopped worker would only time the next run out).
  return r == 0 && info.si_pid == 0;
}

RunResult<void> Worker::send_request(const obrix::WorkerRequest& request) { return send_requests({request}); }

RunResult<void> Worker::send_requests(
    std::initializer_list<std::reference_wrapper<const obrix::WorkerRequest>> requests) {
  std::vector<std::uint8_t> frames;
  for (const obrix::WorkerRequest& request : requests) {
    std::uint64_t n = obrix::request_encoded_len(request);
    if (n > obrix::kMaxFrameBytes)
      return unexpected(RunError::worker(
          WorkerFailureKind::Transport,
          fmt::format("frame of {} bytes exceeds maximum of {} bytes", std::min<std::uint64_t>(n, UINT32_MAX),
                      obrix::kMaxFrameBytes)));
    auto frame = obrix::encode_request_frame(request, static_cast<std::uint32_t>(n));
    if (frames.empty()) frames = std::move(frame);
    else frames.insert(frames.end(), frame.begin(), frame.end());
  }
  if (int rc = write_full(stdin_fd_, frames.data(), frames.size()))
    return unexpected(RunError::worker(WorkerFailureKind::Transport, "frame I/O error: " + io_error_text(rc, false)));
  return {};
}

RunResult<obrix::ChildEvent> Worker::recv_event(Clock::time_point deadline) {
  auto timeout = [&] {
    kill();
    return RunError::worker(WorkerFailureKind::Timeout, "worker wall-clock deadline exceeded");
  };
  if (Clock::now() >= deadline) return unexpected(timeout());
  ReaderMessage msg;
  switch (shared_->channel.recv_until(deadline, msg)) {
    case EventChannel::Status::Timeout: return unexpected(timeout());
    case EventChannel::Status::Disconnected:
      return unexpected(RunError::worker(WorkerFailureKind::Crashed, "worker reader disconnected"));
    case EventChannel::Status::Ok: break;
  }
  if (auto* ev = std::get_if<obrix::ChildEvent>(&msg)) return std::move(*ev);
  if (std::holds_alternative<EndOfStream>(msg))
    return unexpected(RunError::worker(WorkerFailureKind::Crashed, "worker exited before a turn-ending event"));
  if (auto* f = std::get_if<ReaderFailure>(&msg))
    return unexpected(RunError::worker(WorkerFailureKind::Transport, f->text));
  const auto& big = std::get<KindTooLarge>(msg);
  auto r = std::memory_order_relaxed;
  switch (big.kind.value_or(0)) {
    case 1:
      return unexpected(RunError::budget({LimitKind::OutputBytes, shared_->limits.output_limit.load(r), big.wire_bytes}));
    case 6:
      return unexpected(RunError::budget({LimitKind::ResultBytes, shared_->limits.result_limit.load(r), big.wire_bytes}));
    case 7:
      return unexpected(
          RunError::budget({LimitKind::ExceptionBytes, shared_->limits.exception_limit.load(r), big.wire_bytes}));
    default: {
      std::string kind = big.kind ? fmt::format("Some({})", *big.kind) : std::string("None");
      return unexpected(RunError::worker(
          WorkerFailureKind::Transport,
          fmt::format("worker event kind {} has {} wire bytes; request maximum is {}", kind, big.wire_bytes, big.cap)));
    }
  }
}

RunResult<void> Worker::wait_for_ack(Clock::time_point deadline, const char* request_name) {
  obrix::ChildEvent ev = OBRIX_TRY(recv_event(deadline));
  if (std::holds_alternative<obrix::AckEvent>(ev.kind)) return {};
  if (auto* f = std::get_if<obrix::FatalErrorEvent>(&ev.kind))
    return unexpected(RunError::worker(WorkerFailureKind::Crashed, f->message));
  return unexpected(
      RunError::worker(WorkerFailureKind::Protocol, fmt::format("unexpected child response to {}", request_name)));
}

RunResult<void> Worker::begin_reset(TimeSpan timeout) {
  if (!deadline_after(timeout)) return unexpected(RunError::worker(WorkerFailureKind::Timeout, "reset deadline overflow"));
  OBRIX_TRY(send_request(obrix::WorkerRequest{obrix::ResetRequest{}}));
  reset_pending_ = true;
  reset_timeout_ = timeout;
  return {};
}

RunResult<void> Worker::finish_reset() {
  if (!reset_pending_) return {};
  reset_pending_ = false;
  auto deadline = deadline_after(reset_timeout_);
  if (!deadline) return unexpected(RunError::worker(WorkerFailureKind::Timeout, "reset deadline overflow"));
  return wait_for_ack(*deadline, "reset");
}

RunResult<void> reset_worker(Worker& worker, TimeSpan timeout) {
  OBRIX_TRY(worker.begin_reset(timeout));
  return worker.finish_reset();
}

// ----------------------------------------------------------------- engine

RunResult<std::unique_ptr<WorkerEngine>> WorkerEngine::create(WorkerEngineConfig config) {
  if (config.wall_timeout && config.wall_timeout->is_zero())
    return unexpected(spawn_error("worker wall timeout must be greater than zero"));
  std::string exe = OBRIX_TRY(resolve_worker_executable(config.worker_path));
  OBRIX_TRY(check_worker_version(exe));
  std::unique_ptr<WorkerEngine> engine(new WorkerEngine(std::move(config)));
  engine->executable_ = std::move(exe);
  return engine;
}

WorkerEngine::~WorkerEngine() = default;

RunResult<std::unique_ptr<Worker>> WorkerEngine::acquire() {
  if (inherited()) return spawn();
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) return unexpected(RunError::worker(WorkerFailureKind::Crashed, "worker pool lock was poisoned"));
  }
  // The most recently used idle worker that is still fit; the others are
  // dropped (killed, reaped, joined) outside the lock.
  for (;;) {
    std::unique_ptr<Worker> w;
    {
      std::lock_guard lock(mutex_);
      if (idle_.empty()) break;
      w = std::move(idle_.back());
      idle_.pop_back();
    }
    if (w->healthy()) return w;
  }
  return spawn();
}

RunResult<void> WorkerEngine::release(std::unique_ptr<Worker> worker) {
  if (inherited()) return {};  // the worker is dropped (it is this process's own)
  bool poisoned = false;
  {
    std::lock_guard lock(mutex_);
    poisoned = poisoned_;
    if (!poisoned && idle_.size() < config_.max_idle_workers) {
      try {
        idle_.push_back(std::move(worker));
        return {};
      } catch (...) {
        poisoned_ = true;  // the list may be in any state now
        throw;
      }
    }
  }
  // A surplus worker is killed, reaped and joined outside the lock.
  worker.reset();
  if (poisoned) return unexpected(RunError::worker(WorkerFailureKind::Crashed, "worker pool lock was poisoned"));
  return {};
}

std::size_t WorkerEngine::idle_count() {
  if (inherited()) return 0;
  std::lock_guard lock(mutex_);
  return idle_.size();
}

RunResult<std::unique_ptr<Worker>> WorkerEngine::spawn() {
  Spawned child;
  if (int e = spawn_process(executable_, "subprocess", true, child); e != 0)
    return unexpected(spawn_error(fmt::format("cannot start {}: {}", executable_, system_error_text(e))));

  std::unique_ptr<Worker> w(new Worker());
  w->pid_ = child.pid;
  w->stdin_fd_ = child.stdin_fd;
  w->shared_ = std::make_shared<ReaderShared>();
  w->shared_->pid = child.pid;
  int cancel = ::eventfd(0, EFD_CLOEXEC);
  if (cancel < 0) {
    int err = errno;
    ::close(child.stdout_fd);
    return unexpected(spawn_error("cannot start worker reader: " + system_error_text(err)));
  }
  w->shared_->cancel_fd = cancel;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kReaderStack);
  auto* start = new ReaderStart{w->shared_, child.stdout_fd};
  int rc = pthread_create(&w->thread_, &attr, reader_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    ::close(child.stdout_fd);
    return unexpected(spawn_error("cannot start worker reader: " + system_error_text(rc)));
  }
  w->thread_started_ = true;
  return w;
}

}  // namespace qoz
