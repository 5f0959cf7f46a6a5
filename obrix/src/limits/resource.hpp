#pragma once
// Run limits: durations, the limit failure `ResourceError`, the memory
// limit exception thrown by the heap's running total, and the native stack
// headroom check.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace obrix {

class ExecError;

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // < 1e9

  static Duration from_nanos(std::uint64_t ns) noexcept {
    return Duration{ns / 1000000000u, static_cast<std::uint32_t>(ns % 1000000000u)};
  }
  friend bool operator==(const Duration& a, const Duration& b) noexcept {
    return a.secs == b.secs && a.nanos == b.nanos;
  }
  friend bool operator<(const Duration& a, const Duration& b) noexcept {
    return a.secs != b.secs ? a.secs < b.secs : a.nanos < b.nanos;
  }
  friend bool operator>(const Duration& a, const Duration& b) noexcept { return b < a; }
};
// Sum of two durations; overflow is an internal invariant failure.
Duration add_durations(Duration a, Duration b);

struct TimeLimitFailure {
  Duration limit;
  Duration elapsed;
};
struct MemoryLimitFailure {
  std::uint64_t limit;
  std::uint64_t used;
};
struct RecursionLimitFailure {
  std::uint64_t limit;
  std::uint64_t depth;
};

// A limit failure, a plain value; turned into an ExecError at once by the
// caller with `into_exec_error`.
class ResourceError {
 public:
  using Variant = std::variant<TimeLimitFailure, MemoryLimitFailure, RecursionLimitFailure>;
  ResourceError(TimeLimitFailure t) : v_(t) {}        // NOLINT
  ResourceError(MemoryLimitFailure m) : v_(m) {}      // NOLINT
  ResourceError(RecursionLimitFailure r) : v_(r) {}   // NOLINT

  const Variant& variant() const noexcept { return v_; }
  bool is_time() const noexcept { return v_.index() == 0; }
  bool is_memory() const noexcept { return v_.index() == 1; }
  bool is_recursion() const noexcept { return v_.index() == 2; }
  // "time limit exceeded: {} > {}", "memory limit exceeded: {} bytes > {} bytes",
  // "maximum recursion depth exceeded".
  std::string text() const;
  ExecError into_exec_error() const;

 private:
  Variant v_;
};

// The failure of converting a public value into a heap value: a limit, or
// an invalid input with its message. Its text follows "invalid input type: ".
class InvalidInputError {
 public:
  static InvalidInputError resource(ResourceError e) { return InvalidInputError(std::move(e)); }
  static InvalidInputError invalid(std::string message) { return InvalidInputError(std::move(message)); }
  bool is_resource() const noexcept { return v_.index() == 0; }
  const ResourceError& resource_error() const { return std::get<0>(v_); }
  std::string text() const { return v_.index() == 0 ? std::get<0>(v_).text() : std::get<1>(v_); }

 private:
  explicit InvalidInputError(ResourceError e) : v_(std::in_place_index<0>, std::move(e)) {}
  explicit InvalidInputError(std::string m) : v_(std::in_place_index<1>, std::move(m)) {}
  std::variant<ResourceError, std::string> v_;
};

// Thrown when the heap's running total of live bytes would pass the memory
// limit (or the internal ceiling when none is configured). The run boundary
// catches it, like std::bad_alloc, and ends the run with the uncatchable
// MemoryError built by `ResourceError(failure).into_exec_error()`.
class MemoryLimitExceeded : public std::exception {
 public:
  explicit MemoryLimitExceeded(MemoryLimitFailure f) noexcept : failure_(f) {}
  const char* what() const noexcept override { return "memory limit exceeded"; }
  const MemoryLimitFailure& failure() const noexcept { return failure_; }
  ResourceError resource_error() const noexcept { return ResourceError(failure_); }

 private:
  MemoryLimitFailure failure_;
};

// Native stack headroom: native recursion (equality, ordering, hashing, ...)
// refuses to go deeper once less than `reserve` bytes of the thread's stack
// remain, whatever the recursion counter says.
class StackHeadroom {
 public:
  // Records the limit for the calling thread's stack.
  static StackHeadroom for_current_thread(std::size_t reserve = 256 * 1024);
  bool exhausted() const noexcept {
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here < floor_;
  }
  std::uintptr_t floor() const noexcept { return floor_; }

 private:
  std::uintptr_t floor_ = 0;
};

}  // namespace obrix
