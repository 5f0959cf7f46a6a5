/*
 * Adds durations with a checked carry, turns a limit failure into its text or its ExecError, and
 * sets the stack address below which native recursion must stop. Text and error are both chosen by
 * variant index, so their cases must follow the order of the types in the variant.
 */
#include "obrix/src/limits/resource.hpp"

#include <pthread.h>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/exception_private.hpp"

namespace obrix {

Duration add_durations(Duration a, Duration b) {
  std::uint64_t nanos = std::uint64_t{a.nanos} + b.nanos;
  std::uint64_t secs = a.secs + b.secs;
  if (secs < a.secs) throw InternalError("overflow when adding durations");
  // Both parts are below 1e9, so one carry is enough: 0.7 s + 0.6 s gives 1300000000, stored as 1
  // s and 300000000 ns.
  if (nanos >= 1000000000u) {
    nanos -= 1000000000u;
    if (secs == UINT64_MAX) throw InternalError("overflow when adding durations");
    ++secs;
  }
  return Duration{secs, static_cast<std::uint32_t>(nanos)};
}

std::string ResourceError::text() const {
  switch (v_.index()) {
    case 0: {
      const auto& t = std::get<0>(v_);
      return time_limit_message(t.elapsed.secs, t.elapsed.nanos, t.limit.secs, t.limit.nanos);
    }
    case 1: {
      const auto& m = std::get<1>(v_);
      return memory_limit_message(m.used, m.limit);
    }
    default: return "maximum recursion depth exceeded";
  }
}

ExecError ResourceError::into_exec_error() const {
  switch (v_.index()) {
    case 0: {
      const auto& t = std::get<0>(v_);
      return time_limit_error(t.elapsed.secs, t.elapsed.nanos, t.limit.secs, t.limit.nanos);
    }
    case 1: {
      const auto& m = std::get<1>(v_);
      return memory_limit_error(m.used, m.limit);
    }
    default: return recursion_error();
  }
}

StackHeadroom StackHeadroom::for_current_thread(std::size_t reserve) {
  StackHeadroom h;
  pthread_attr_t attr;
  void* base = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
  }
  // The stack grows down from base + size, so the reserve is measured up from base. A stack no
  // larger than the reserve takes the fallback too.
  if (base != nullptr && size > reserve) {
    h.floor_ = reinterpret_cast<std::uintptr_t>(base) + reserve;
  } else {
    // Unknown stack: allow 1 MiB below the current frame.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Clamped so the subtraction can't wrap; with a floor of 0, exhausted() is never true.
    h.floor_ = here > (std::uintptr_t{1} << 20) ? here - (std::uintptr_t{1} << 20) : 0;
  }
  return h;
}

}  // namespace obrix
