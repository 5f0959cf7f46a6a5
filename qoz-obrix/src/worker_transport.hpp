#pragma once
// The byte-level transport to a worker: per-kind frame caps, the reader
// thread's loop that turns the worker's output into a bounded queue of
// decoded events, and whole-buffer pipe I/O that never raises SIGPIPE.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "obrix-proto/src/events.hpp"
#include "qoz-obrix/src/run_config.hpp"

namespace qoz {

using Clock = std::chrono::steady_clock;

// Frame caps of one worker, written by the run loop before each run and
// read by the reader thread for every frame.
struct FrameLimits {
  static constexpr std::uint32_t kInitialCap = 131'072;
  std::atomic<std::uint64_t> output_limit{0};
  std::atomic<std::uint64_t> result_limit{0};
  std::atomic<std::uint64_t> exception_limit{0};
  std::atomic<std::uint32_t> max_frame{kInitialCap};
  std::atomic<std::uint32_t> print_cap{kInitialCap};
  std::atomic<std::uint32_t> os_call_cap{kInitialCap};
  std::atomic<std::uint32_t> complete_cap{kInitialCap};
  std::atomic<std::uint32_t> error_cap{kInitialCap};
  std::atomic<std::uint32_t> other_cap{kInitialCap};
};

void update_frame_limits(FrameLimits& limits, const ObrixConfig& config);

struct EndOfStream {};
struct ReaderFailure {
  std::string text;
};
struct KindTooLarge {
  std::optional<std::uint32_t> kind;
  std::uint32_t wire_bytes = 0;
  std::uint32_t cap = 0;
};
using ReaderMessage = std::variant<obrix::ChildEvent, EndOfStream, ReaderFailure, KindTooLarge>;

// The queue between a worker's reader thread and the run loop. Bounded in
// count and in bytes, so a worker that keeps sending large events waits
// instead of making the host hold them all; a single message larger than
// the byte bound still passes when the queue is empty.
class EventChannel {
 public:
  static constexpr std::size_t kMaxMessages = 64;
  static constexpr std::size_t kMaxBytes = 64u << 20;

  // Blocks while the queue is full. False when the receiver is gone (the
  // message is dropped).
  bool send(ReaderMessage msg, std::size_t bytes);
  enum class Status { Ok, Timeout, Disconnected };
  Status recv_until(Clock::time_point deadline, ReaderMessage& out);
  void close_receiver();
  void close_sender();
  // True when a message is queued or the sender has gone.
  bool pending();

 private:
  struct Item {
    ReaderMessage msg;
    std::size_t bytes;
  };
  std::mutex m_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Item> queue_;
  std::size_t bytes_ = 0;
  bool receiver_gone_ = false;
  bool sender_gone_ = false;
};

// "{description} (os error {n})".
std::string system_error_text(int err);

// Result of whole-buffer pipe I/O: 0 on success, -1 when the stream ended
// early (read) or accepted nothing (write), -2 when cancelled, otherwise
// the errno value.
enum : int { kIoEof = -1, kIoCancelled = -2 };
// Reads exactly n bytes. When `cancel_fd` >= 0, also returns kIoCancelled
// once that descriptor becomes readable.
int read_full(int fd, void* buf, std::size_t n, int cancel_fd);
// Writes all n bytes to a pipe. A reader that has gone away gives EPIPE;
// SIGPIPE is never delivered to the host.
int write_full(int fd, const void* buf, std::size_t n);
// The text of a read_full/write_full outcome.
std::string io_error_text(int rc, bool reading);

// The body of a worker's reader thread; closes `out_fd` when it stops.
void worker_reader_loop(int out_fd, int cancel_fd, EventChannel& channel, const FrameLimits& limits);

}  // namespace qoz
