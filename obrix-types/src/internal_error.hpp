#pragma once
// The one internal-error type. An invariant failure throws it; the run
// boundary and the Python boundary contain it (never abort, never assert).
#include <stdexcept>
#include <string>

namespace obrix {

class InternalError : public std::logic_error {
 public:
  explicit InternalError(const std::string& what) : std::logic_error(what) {}
  explicit InternalError(const char* what) : std::logic_error(what) {}
};

// Checks an internal invariant in every build type.
inline void invariant(bool cond, const char* message) {
  if (!cond) [[unlikely]]
    throw InternalError(message);
}

}  // namespace obrix
