/*
 * Sends a program's output to the sink chosen when the writer is made. Text enters through
 * push_str or push_char; the collecting sinks first measure what they already hold against an
 * optional cap, while process stdout is written to its descriptor at once. Writers borrow their
 * targets, so copies of one writer feed the same buffer, list or callback. A process-wide flag
 * shuts the stdout sink.
 */
#include "obrix/src/run/print_writer.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "obrix-types/src/internal_error.hpp"

namespace obrix {

namespace {

// Relaxed access is enough, as no other data is published through the flag.
std::atomic<bool> g_stdout_forbidden{false};

constexpr const char* kStdoutForbidden = "PrintWriter: process stdout is not available in a worker";

std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
  // Compares before adding, since the sum itself would wrap: with b = 5 and a two below the
  // maximum, a exceeds max - 5 and the result is the maximum.
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

Result<void, ObrixException> ok() { return Result<void, ObrixException>(); }

}  // namespace

Result<std::size_t, ObrixException> grow_output(std::size_t current, std::size_t piece, std::size_t cap) {
  std::size_t next = saturating_add(current, piece);
  // Reaching the cap exactly is allowed: 7 held bytes plus 3 pass a cap of 10, while 7 plus 4 give
  // 11 and fail.
  if (next > cap)
    return unexpected(
        ObrixException(ExcType::MemoryError, fmt::format("memory limit exceeded: {} bytes > {} bytes", next, cap)));
  return next;
}

void PrintWriter::forbid_process_stdout() noexcept { g_stdout_forbidden.store(true, std::memory_order_relaxed); }
bool PrintWriter::process_stdout_forbidden() noexcept { return g_stdout_forbidden.load(std::memory_order_relaxed); }

PrintWriter PrintWriter::process_stdout() {
  if (process_stdout_forbidden()) throw InternalError(kStdoutForbidden);
  return PrintWriter(Kind::ProcessStdout);
}

PrintWriter PrintWriter::collect(std::string& buffer, std::optional<std::size_t> cap) noexcept {
  PrintWriter w(Kind::Collect);
  w.buffer_ = &buffer;
  w.cap_ = cap;
  return w;
}

PrintWriter PrintWriter::collect_lines(std::vector<OutputEntry>& lines, std::optional<std::size_t> cap) noexcept {
  PrintWriter w(Kind::CollectLines);
  w.lines_ = &lines;
  w.cap_ = cap;
  return w;
}

PrintWriter PrintWriter::callback(PrintCallback& callback) noexcept {
  PrintWriter w(Kind::Callback);
  w.callback_ = &callback;
  return w;
}

Result<void, ObrixException> PrintWriter::check_cap(std::size_t piece) const {
  if (!cap_) return ok();
  std::size_t current = 0;
  if (kind_ == Kind::Collect) {
    // Measured afresh on each call, so text that was in the buffer before the writer was made
    // counts too.
    current = buffer_->size();
  } else {
    // Entries of every kind count, also those the owner added.
    for (const auto& e : *lines_) current = saturating_add(current, e.text.size());
  }
  auto next = grow_output(current, piece, *cap_);
  if (!next) return unexpected(std::move(next).error());
  return ok();
}

Result<void, ObrixException> PrintWriter::write_stdout(std::string_view text) const {
  // Checked again here because the writer may have been made before stdout was forbidden.
  if (process_stdout_forbidden()) throw InternalError(kStdoutForbidden);
  // Straight to the descriptor, so the order matches other writers of fd 1.
  while (!text.empty()) {
    // A write may take only part of the text; the loop goes on with the rest. When a later write
    // fails, the earlier parts are already out.
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as the formatting below could change errno.
      int err = errno;
      return unexpected(ObrixException(ExcType::OSError, fmt::format("[Errno {}] {}", err, std::strerror(err))));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<void, ObrixException> PrintWriter::push_str(std::string_view text) {
  switch (kind_) {
    case Kind::Disabled: return ok();
    case Kind::ProcessStdout: return write_stdout(text);
    case Kind::Collect: {
      auto r = check_cap(text.size());
      if (!r) return r;
      buffer_->append(text);
      return ok();
    }
    case Kind::CollectLines: {
      auto r = check_cap(text.size());
      if (!r) return r;
      // Consecutive program output joins into one entry: "a" followed by "b" gives "ab". After an
      // entry of another kind a new one is started.
      if (!lines_->empty() && lines_->back().kind == 0)
        lines_->back().text.append(text);
      else
        lines_->push_back(OutputEntry{0, std::string(text)});
      return ok();
    }
    case Kind::Callback: return callback_->write_str(std::string(text));
  }
  throw InternalError("PrintWriter: invalid sink");
}

Result<void, ObrixException> PrintWriter::push_str(std::string&& text) {
  if (kind_ == Kind::Callback) return callback_->write_str(std::move(text));
  return push_str(std::string_view(text));
}

Result<void, ObrixException> PrintWriter::push_char(char c) {
  if (kind_ == Kind::Callback) return callback_->write_char(c);
  return push_str(std::string_view(&c, 1));
}

}  // namespace obrix
