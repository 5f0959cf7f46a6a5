/*
 * Moves length-prefixed frames from a worker's pipe to the run loop, and whole buffers to and from
 * pipes. worker_reader_loop reads one frame at a time through FrameSource, checks its size against
 * FrameLimits, decodes it and puts the result in an EventChannel. The first message that is not an
 * event, a cancellation or a departed receiver ends the loop, which then closes the pipe and the
 * sending side. The channel's state is guarded by one mutex, while the limits are atomics that
 * update_frame_limits can store as the reader runs.
 */
#include "qoz-obrix/src/worker_transport.hpp"

#include <errno.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "obrix-proto/src/frame.hpp"

namespace qoz {

namespace {
constexpr std::uint64_t kFrameCeiling = obrix::kMaxFrameBytes;

// Sums stick at the maximum instead of wrapping, so a configured limit of UINT64_MAX stays huge
// and does not turn into a tiny cap.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// Clamps before narrowing; a plain cast of 2^32 + 5 would give a cap of 5.
std::uint32_t cap_of(std::uint64_t sum) {
  std::uint64_t narrowed = std::min<std::uint64_t>(sum, UINT32_MAX);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(narrowed, kFrameCeiling));
}
// Upper bound of a single read or write call. The loops carry on from there, so 3,000,000,000
// bytes take at least two calls.
constexpr std::size_t kMaxIoChunk = 2'147'483'647;
}  // namespace

void update_frame_limits(FrameLimits& l, const ObrixConfig& c) {
  constexpr std::uint64_t slack = 65'536;
  std::uint32_t print = cap_of(sat_add(c.max_output_bytes, slack));
  // The path limit counts twice here. With 1,000 I/O bytes and 100 path bytes the cap is 1,000 +
  // 200 + 65,536 = 66,736, if the frame ceiling allows it.
  std::uint32_t os_call = cap_of(sat_add(sat_add(c.max_io_call_bytes, sat_add(c.max_path_bytes, c.max_path_bytes)), slack));
  std::uint32_t complete = cap_of(sat_add(c.max_result_bytes, slack));
  std::uint32_t error = cap_of(sat_add(c.max_exception_bytes, slack));
  std::uint32_t other = cap_of(sat_add(std::max(c.max_program_bytes, c.max_path_bytes), slack));
  auto r = std::memory_order_relaxed;
  l.output_limit.store(c.max_output_bytes, r);
  l.result_limit.store(c.max_result_bytes, r);
  l.exception_limit.store(c.max_exception_bytes, r);
  l.print_cap.store(print, r);
  l.os_call_cap.store(os_call, r);
  l.complete_cap.store(complete, r);
  l.error_cap.store(error, r);
  l.other_cap.store(other, r);
  // The largest of the five caps, because the reader has to judge a length prefix before it knows
  // the frame's kind.
  l.max_frame.store(std::max({print, os_call, complete, error, other}), r);
}

// ------------------------------------------------------------------ channel

bool EventChannel::send(ReaderMessage msg, std::size_t bytes) {
  std::unique_lock lock(m_);
  // With 40 MiB queued, a 30 MiB message waits, since 70 exceeds the 64 MiB bound. receiver_gone_
  // is part of the condition so that a blocked sender wakes when the receiver leaves.
  not_full_.wait(lock, [&] {
    return receiver_gone_ || queue_.empty() ||
           (queue_.size() < kMaxMessages && bytes_ + bytes <= kMaxBytes);
  });
  if (receiver_gone_) return false;
  queue_.push_back(Item{std::move(msg), bytes});
  bytes_ += bytes;
  lock.unlock();
  not_empty_.notify_one();
  return true;
}

EventChannel::Status EventChannel::recv_until(Clock::time_point deadline, ReaderMessage& out) {
  std::unique_lock lock(m_);
  if (!not_empty_.wait_until(lock, deadline, [&] { return !queue_.empty() || sender_gone_; })) return Status::Timeout;
  // Disconnected is reported only once the queue is drained, so messages sent before close_sender
  // are still delivered.
  if (queue_.empty()) return Status::Disconnected;
  out = std::move(queue_.front().msg);
  bytes_ -= queue_.front().bytes;
  queue_.pop_front();
  lock.unlock();
  not_full_.notify_one();
  return Status::Ok;
}

void EventChannel::close_receiver() {
  // Declared outside the locked block so that the dropped messages are destroyed after the mutex
  // is released.
  std::deque<Item> dropped;
  {
    std::lock_guard lock(m_);
    receiver_gone_ = true;
    dropped.swap(queue_);
    bytes_ = 0;
  }
  not_full_.notify_all();
}

void EventChannel::close_sender() {
  {
    std::lock_guard lock(m_);
    sender_gone_ = true;
  }
  not_empty_.notify_all();
}

bool EventChannel::pending() {
  std::lock_guard lock(m_);
  return !queue_.empty() || sender_gone_;
}

// ----------------------------------------------------------------- pipe I/O

std::string system_error_text(int err) {
  char buf[256];
  // The GNU form of strerror_r may return a static string and leave buf untouched, so the returned
  // pointer is the one to use.
  const char* s = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", s, err);
}

std::string io_error_text(int rc, bool reading) {
  if (rc == kIoEof) return reading ? "failed to fill whole buffer" : "failed to write whole buffer";
  if (rc == kIoCancelled) return "cancelled";
  return system_error_text(rc);
}

namespace {
// Waits until `fd` is readable (or at end), or `cancel_fd` is. Returns 0,
// kIoCancelled or an errno value.
int wait_readable(int fd, int cancel_fd) {
  // Without a cancel descriptor there is nothing to watch, and the caller's own read does the
  // waiting.
  if (cancel_fd < 0) return 0;
  pollfd p[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Tested first, so cancellation wins even when data is waiting. Any event counts, including a
    // hang-up of the cancel pipe's other end. An end or error on fd is left for the following read
    // to report.
    if (p[1].revents) return kIoCancelled;
    return 0;
  }
}
}  // namespace

int read_full(int fd, void* buf, std::size_t n, int cancel_fd) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    if (int w = wait_readable(fd, cancel_fd)) return w;
    ssize_t got = ::read(fd, p, std::min(n, kMaxIoChunk));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return kIoEof;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return 0;
}

namespace {
// Keeps SIGPIPE from reaching the host while this thread writes to a pipe.
// The host's signal dispositions are process-wide and belong to the
// embedding program (CPython ignores SIGPIPE, other hosts may not), so
// they are left alone: SIGPIPE is blocked on this thread only, and one
// raised by our write is consumed before the mask is restored, unless one
// was already pending before the write (that one is not ours to take).
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Has to be sampled before our write; afterwards an earlier SIGPIPE could not be told from our
    // own.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
  }
  // Puts the old mask back instead of unblocking, so a thread that already had SIGPIPE blocked
  // keeps it blocked.
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  void consume_if_raised() {
    if (was_pending_) return;
    // A zero timeout makes this a poll: it takes a pending SIGPIPE or returns at once, and repeats
    // only on EINTR.
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_set_;
  sigset_t old_;
  bool was_pending_ = false;
};
}  // namespace

int write_full(int fd, const void* buf, std::size_t n) {
  SigpipeBlock guard;
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t put = ::write(fd, p, std::min(n, kMaxIoChunk));
    if (put < 0) {
      // errno is saved first because consume_if_raised makes system calls that may overwrite it.
      int err = errno;
      if (err == EINTR) continue;
      if (err == EPIPE) guard.consume_if_raised();
      return err;
    }
    if (put == 0) return kIoEof;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return 0;
}

// -------------------------------------------------------------- reader loop

namespace {

// The worker's output, read ahead in large chunks so a frame usually
// costs one read; the reader thread is the pipe's only reader.
class FrameSource {
 public:
  FrameSource(int fd, int cancel_fd) : fd_(fd), cancel_fd_(cancel_fd), buf_(new char[kChunk]) {}

  // Makes at least one byte available. 0, kIoEof, kIoCancelled or errno.
  int fill() {
    // Refills only when everything read ahead has been used, since the new chunk overwrites the
    // buffer from its start.
    if (pos_ < len_) return 0;
    pos_ = len_ = 0;
    for (;;) {
      if (int w = wait_readable(fd_, cancel_fd_)) return w;
      ssize_t got = ::read(fd_, buf_.get(), kChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) return kIoEof;
      len_ = static_cast<std::size_t>(got);
      return 0;
    }
  }
  // Exactly n bytes, from what was read ahead and then from the pipe.
  int read_exact(char* dst, std::size_t n) {
    std::size_t have = std::min(n, len_ - pos_);
    std::memcpy(dst, buf_.get() + pos_, have);
    pos_ += have;
    dst += have;
    n -= have;
    // Whatever is still needed here means the buffer is drained, so a large rest can go straight
    // to dst without a second copy. A 100,000-byte body with 30,000 bytes buffered reads its last
    // 70,000 this way; with 50,000 buffered, the rest passes through the buffer.
    if (n >= kChunk) return read_full(fd_, dst, n, cancel_fd_);
    while (n > 0) {
      if (int rc = fill()) return rc;
      std::size_t take = std::min(n, len_ - pos_);
      std::memcpy(dst, buf_.get() + pos_, take);
      pos_ += take;
      dst += take;
      n -= take;
    }
    return 0;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  int fd_;
  int cancel_fd_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Reads and checks one frame; the message to send.
ReaderMessage read_one_frame(FrameSource& src, const FrameLimits& limits, std::size_t& cost, bool& cancelled) {
  auto r = std::memory_order_relaxed;
  char prefix[4];
  // The first byte on its own: end of stream here is a clean end.
  if (int rc = src.fill()) {
    if (rc == kIoEof) return EndOfStream{};
    if (rc == kIoCancelled) {
      cancelled = true;
      return EndOfStream{};
    }
    return ReaderFailure{"frame prefix read failed: " + system_error_text(rc)};
  }
  // At least one byte is buffered by now, so an end of stream here means a prefix cut short, such
  // as 2 of its 4 bytes.
  if (int rc = src.read_exact(prefix, 4)) {
    cancelled = rc == kIoCancelled;
    return ReaderFailure{"worker exited during frame prefix: " + io_error_text(rc, true)};
  }
  // The length is little-endian: bytes 00 01 00 00 mean 256. Going through unsigned char stops a
  // byte of 0x80 or more from being sign-extended into the higher bits.
  std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[0])) |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[1])) << 8 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[2])) << 16 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(prefix[3])) << 24;
  std::uint32_t max_frame = limits.max_frame.load(r);
  // Refused before the allocation, so a claimed length alone cannot make the host reserve more
  // than the largest cap.
  if (n > max_frame)
    return ReaderFailure{fmt::format("worker frame of {} bytes exceeds request maximum of {} bytes", n, max_frame)};

  std::unique_ptr<char[]> body(new (std::nothrow) char[n == 0 ? 1 : n]);
  if (!body) return ReaderFailure{"cannot reserve bounded worker frame"};
  if (n > 0) {
    if (int rc = src.read_exact(body.get(), n)) {
      cancelled = rc == kIoCancelled;
      return ReaderFailure{"worker exited during frame body: " + io_error_text(rc, true)};
    }
  }
  std::string_view view(body.get(), n);

  auto kind = obrix::prescan_event_kind(view);
  if (!kind) return ReaderFailure{std::move(kind).error()};
  std::uint32_t cap;
  switch (kind->value_or(0)) {
    case 1: cap = limits.print_cap.load(r); break;
    case 3: cap = limits.os_call_cap.load(r); break;
    case 6: cap = limits.complete_cap.load(r); break;
    case 7: cap = limits.error_cap.load(r); break;
    default: cap = limits.other_cap.load(r); break;
  }
  // The tighter check, possible once the kind is known: with a print cap of 131,072 and a
  // max_frame of 1,000,000, a print frame of 200,000 bytes gets this far and stops here, before
  // decoding.
  if (n > cap) return KindTooLarge{*kind, n, cap};
  if (n > obrix::kMaxFrameBytes)
    return ReaderFailure{fmt::format("worker frame decode failed: frame of {} bytes exceeds maximum of {} bytes", n,
                                     obrix::kMaxFrameBytes)};

  // Reset for each frame, so that the difference taken after decoding is this frame's charge
  // alone.
  obrix::set_decode_budget(obrix::kFrameDecodeBudget);
  auto event = obrix::decode_child_event(view);
  if (!event)
    return ReaderFailure{"worker frame decode failed: frame decode error: " + event.error().to_string()};
  // The queue is charged what the event holds: its frame, or what its
  // values were charged while decoding, whichever is more.
  std::uint64_t charged = obrix::kFrameDecodeBudget - obrix::decode_budget();
  cost = static_cast<std::size_t>(std::max<std::uint64_t>(n, charged)) + sizeof(obrix::ChildEvent);
  return std::move(event).value();
}

}  // namespace

void worker_reader_loop(int out_fd, int cancel_fd, EventChannel& channel, const FrameLimits& limits) {
  FrameSource src(out_fd, cancel_fd);
  for (;;) {
    // The charge for messages that are not events; read_one_frame replaces it only after a
    // successful decode.
    std::size_t cost = sizeof(ReaderMessage);
    bool cancelled = false;
    ReaderMessage msg;
    try {
      msg = read_one_frame(src, limits, cost, cancelled);
    } catch (const std::bad_alloc&) {
      msg = ReaderFailure{"cannot reserve bounded worker frame"};
    } catch (const std::exception& e) {
      msg = ReaderFailure{std::string("worker reader failed: ") + e.what()};
    }
    // A cancelled read sends nothing, not even the failure text it may have returned.
    if (cancelled) break;
    bool is_event = std::holds_alternative<obrix::ChildEvent>(msg);
    if (!channel.send(std::move(msg), cost) || !is_event) break;
  }
  ::close(out_fd);
  // Comes after the close, so a receiver that sees Disconnected knows the descriptor has been
  // given up. After a cancellation this is also what wakes a waiting receiver.
  channel.close_sender();
}

}  // namespace qoz
