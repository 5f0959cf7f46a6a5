#pragma once
// Workspace-relative virtual paths. Whatever a program, a host listing or
// stored data supplies becomes a VPath through one normaliser before anything
// else looks at it; every other operation keeps paths canonical.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"

namespace qoz {

enum class VPathError : std::uint8_t {
  Empty = 0,
  Absolute = 1,
  EscapesRoot = 2,
  NulByte = 3,
  PlatformPrefix = 4,
  // Only from VPath::join_segment: a host entry name that is not exactly one
  // segment ("/", backslash, "." or ".."); the normaliser never reports it.
  InvalidSegment = 5,
};

std::string_view vpath_error_text(VPathError e) noexcept;
// The variant name ("Empty", "Absolute", ...).
std::string_view vpath_error_name(VPathError e) noexcept;

class VPath {
 public:
  // The workspace root ".".
  VPath() : text_(".") {}
  static VPath root() { return VPath(); }

  const std::string& text() const noexcept { return text_; }
  std::string_view view() const noexcept { return text_; }
  bool is_root() const noexcept { return text_.size() == 1 && text_[0] == '.'; }

  // Normalises base + "/" + name (the name alone when the base is the root):
  // the name may hold several segments, separators and ".." that climb.
  obrix::Result<VPath, VPathError> join(std::string_view name) const;
  // Appends exactly one segment taken from a host listing, never
  // reinterpreting it: an empty name is Empty, a NUL byte NulByte, and a name
  // containing "/" or a backslash or equal to "." or ".." is InvalidSegment.
  obrix::Result<VPath, VPathError> join_segment(std::string_view name) const;
  // None for the root; "." for a top-level name.
  std::optional<VPath> parent() const;
  // The last segment ("." for the root).
  std::string_view name() const noexcept;
  // Moves a path at or below `from` to the same place below `to`; none when
  // the path is not there.
  std::optional<obrix::Result<VPath, VPathError>> rebase(const VPath& from, const VPath& to) const;
  // True when prefix is the root, equals this path, or is this path's
  // ancestor ("ab" is not within "a").
  bool is_within(const VPath& prefix) const noexcept;

  // For text already known to be canonical (re-derived, never from input).
  static VPath unchecked(std::string text) { return VPath(std::move(text), 0); }

  friend bool operator==(const VPath& a, const VPath& b) noexcept { return a.text_ == b.text_; }
  // Byte-wise order, a proper prefix first: a < a-b < a.txt < a/b < a0.
  friend bool operator<(const VPath& a, const VPath& b) noexcept { return a.text_ < b.text_; }
  friend bool operator>(const VPath& a, const VPath& b) noexcept { return b.text_ < a.text_; }
  friend bool operator<=(const VPath& a, const VPath& b) noexcept { return !(b.text_ < a.text_); }
  friend bool operator>=(const VPath& a, const VPath& b) noexcept { return !(a.text_ < b.text_); }
  friend std::ostream& operator<<(std::ostream& os, const VPath& p) { return os << p.text_; }

  template <typename H>
  friend H AbslHashValue(H h, const VPath& p) {
    return H::combine(std::move(h), p.text_);
  }

 private:
  VPath(std::string text, int) : text_(std::move(text)) {}
  friend obrix::Result<VPath, VPathError> normalize_virtual_path(std::string_view text);
  std::string text_;
};

obrix::Result<VPath, VPathError> normalize_virtual_path(std::string_view text);
// Whether `text` is already what normalize_virtual_path makes of it and not
// the root: names joined by single "/", none "." or "..", no backslash, NUL
// or leading drive prefix.
bool is_normal_relative(std::string_view text) noexcept;

// Transparent hashing, so hash maps keyed by VPath can be probed with a
// string_view of a canonical path without allocating.
struct VPathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  std::size_t operator()(const VPath& p) const noexcept { return (*this)(p.view()); }
};
struct VPathEq {
  using is_transparent = void;
  static std::string_view v(std::string_view s) noexcept { return s; }
  static std::string_view v(const VPath& p) noexcept { return p.view(); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return v(a) == v(b);
  }
};

}  // namespace qoz

template <>
struct std::hash<qoz::VPath> {
  std::size_t operator()(const qoz::VPath& p) const noexcept { return std::hash<std::string>()(p.text()); }
};
