#pragma once
// Worker processes: spawning, the version check, the per-worker reader
// thread, the pool of idle workers, and the request/event exchange.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "obrix-proto/src/requests.hpp"
#include "obrix-types/src/result.hpp"
#include "qoz-obrix/src/run_config.hpp"
#include "qoz-obrix/src/worker_transport.hpp"

namespace qoz {

template <class T>
using RunResult = obrix::Result<T, RunError>;

// Which process image this is: changes in the child of every fork. Workers
// and pools belong to the image that made them; a forked child leaves its
// copies of the parent's alone (no signal, no wait, no join, no lock).
std::uint64_t fork_generation() noexcept;

// Shared by a worker and its reader thread.
struct ReaderShared {
  EventChannel channel;
  FrameLimits limits;
  int cancel_fd = -1;  // an eventfd that wakes the reader when the worker is dropped
  // The process, reaped by whichever comes first: the reader thread when the
  // worker's output ends and it has exited, or the drop. Signals are sent
  // only under `proc_mu` while it is unreaped, so never to a reused pid.
  pid_t pid = -1;
  std::mutex proc_mu;
  bool reaped = false;
  ~ReaderShared();
};

// One live worker process with its reader thread. Dropping it kills and
// reaps the process and joins the thread; that cannot fail.
class Worker {
 public:
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  pid_t pid() const noexcept { return pid_; }
  FrameLimits& limits() noexcept { return shared_->limits; }
  // SIGKILL to the worker's process group (it leads its own session);
  // reaping happens when the worker is dropped.
  void kill() noexcept;

  // Writes one request frame.
  RunResult<void> send_request(const obrix::WorkerRequest& request);
  // Writes several request frames in order with one write, so the worker
  // takes them in one wake-up.
  RunResult<void> send_requests(std::initializer_list<std::reference_wrapper<const obrix::WorkerRequest>> requests);
  // The next event, or the run error its absence means.
  RunResult<obrix::ChildEvent> recv_event(Clock::time_point deadline);
  // Waits for the acknowledgement of "configure" or "reset".
  RunResult<void> wait_for_ack(Clock::time_point deadline, const char* request_name);
  // An idle worker fit to be handed out: not exited, not stopped, and with
  // nothing unread from it.
  bool healthy() noexcept;

  // A reset in two halves, so a finished run does not wait for the
  // worker's answer: begin_reset sends "reset"; finish_reset, before the
  // worker's next use, collects its acknowledgement within `timeout` of
  // that moment (usually it is already queued). A worker whose reset fails
  // is not used again.
  RunResult<void> begin_reset(TimeSpan timeout);
  RunResult<void> finish_reset();
  bool reset_pending() const noexcept { return reset_pending_; }
  // A copy a fork inherited: the process is the parent's child, not ours.
  bool inherited() const noexcept { return generation_ != fork_generation(); }

 private:
  friend class WorkerEngine;
  Worker() = default;
  std::uint64_t generation_ = fork_generation();
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::shared_ptr<ReaderShared> shared_;
  pthread_t thread_{};
  bool thread_started_ = false;
  bool reset_pending_ = false;
  TimeSpan reset_timeout_{};
};

struct WorkerEngineConfig {
  ObrixConfig run_config;
  std::string worker_path;
  std::optional<TimeSpan> wall_timeout;
  std::uint64_t max_idle_workers = 4;
};

// Resolves the worker executable once to an absolute path: a path with a
// slash is made absolute (symbolic links resolved), a bare name is looked
// up in the host's PATH.
RunResult<std::string> resolve_worker_executable(const std::string& path);

// Runs `path --version` and checks it reports exactly the interpreter
// version. `timeout` is 10 seconds except in tests.
RunResult<void> check_worker_version(const std::string& path,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The deadline `span` from now, or nothing when it cannot be represented.
std::optional<Clock::time_point> deadline_after(TimeSpan span);

class WorkerEngine {
 public:
  static RunResult<std::unique_ptr<WorkerEngine>> create(WorkerEngineConfig config);
  ~WorkerEngine();

  RunResult<std::unique_ptr<Worker>> acquire();
  RunResult<void> release(std::unique_ptr<Worker> worker);
  std::size_t idle_count();
  const WorkerEngineConfig& config() const noexcept { return config_; }
  const std::string& executable() const noexcept { return executable_; }

 private:
  explicit WorkerEngine(WorkerEngineConfig c) : config_(std::move(c)) {}
  RunResult<std::unique_ptr<Worker>> spawn();
  // A pool a fork inherited: its idle workers are the parent's, and its lock
  // may have been held by a thread the child does not have. Such a pool
  // hands out fresh workers only and keeps none.
  bool inherited() const noexcept { return generation_ != fork_generation(); }

  std::uint64_t generation_ = fork_generation();
  WorkerEngineConfig config_;
  std::string executable_;  // absolute, resolved once
  std::mutex mutex_;
  bool poisoned_ = false;
  std::vector<std::unique_ptr<Worker>> idle_;
};

// Sends "reset" and waits for its acknowledgement.
RunResult<void> reset_worker(Worker& worker, TimeSpan timeout);

}  // namespace qoz
