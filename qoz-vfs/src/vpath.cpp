/*
 * Turns text into canonical workspace-relative paths and derives further paths from them. Text
 * that is_normal_relative accepts in one scan is copied as it stands; the rest is split onto a
 * segment stack by normalize_virtual_path and joined again. join and rebase send what they build
 * through that same normaliser, while join_segment and parent construct the path directly, because
 * their input already guarantees the form. Bad text comes back as a VPathError.
 */
#include "qoz-vfs/src/vpath.hpp"

#include <vector>

namespace qoz {

std::string_view vpath_error_text(VPathError e) noexcept {
  switch (e) {
    case VPathError::Empty: return "virtual path must not be empty";
    case VPathError::Absolute: return "virtual path must be relative";
    case VPathError::EscapesRoot: return "virtual path escapes the workspace root";
    case VPathError::NulByte: return "virtual path contains a NUL byte";
    case VPathError::PlatformPrefix: return "virtual path contains an absolute platform prefix";
    case VPathError::InvalidSegment: return "virtual path segment is not a single name";
  }
  // Reached just for a value outside the enumerators.
  return "virtual path must not be empty";
}

std::string_view vpath_error_name(VPathError e) noexcept {
  switch (e) {
    case VPathError::Empty: return "Empty";
    case VPathError::Absolute: return "Absolute";
    case VPathError::EscapesRoot: return "EscapesRoot";
    case VPathError::NulByte: return "NulByte";
    case VPathError::PlatformPrefix: return "PlatformPrefix";
    case VPathError::InvalidSegment: return "InvalidSegment";
  }
  return "Empty";
}

namespace {
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool drive_prefix(std::string_view s) { return s.size() == 2 && ascii_letter(s[0]) && s[1] == ':'; }
}  // namespace

bool is_normal_relative(std::string_view text) noexcept {
  if (text.empty()) return false;
  std::size_t start = 0;
  // Runs one step past the end so the last segment gets the same checks as the others: "a/" ends
  // in an empty segment and is refused.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/') {
      if (text[i] == '\\' || text[i] == '\0') return false;
      continue;
    }
    std::string_view seg = text.substr(start, i - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    // Only the leading segment counts: "C:/x" is refused, "a/C:" passes.
    if (start == 0 && drive_prefix(seg)) return false;
    start = i + 1;
  }
  return true;
}

obrix::Result<VPath, VPathError> normalize_virtual_path(std::string_view text) {
  // Most paths are already normal: taken as they are.
  if (is_normal_relative(text)) return VPath(std::string(text), 0);
  if (text.empty()) return obrix::unexpected(VPathError::Empty);
  if (text.find('\0') != std::string_view::npos) return obrix::unexpected(VPathError::NulByte);
  // The segments on the stack are views into this copy, so it must not change once splitting
  // starts.
  std::string copy(text);
  for (char& c : copy)
    if (c == '\\') c = '/';
  if (copy[0] == '/') return obrix::unexpected(VPathError::Absolute);

  std::string_view s(copy);
  std::vector<std::string_view> stack;
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    std::size_t end = s.find('/', pos);
    std::string_view piece = s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (first) {
      // Tested before any ".." can pop it, so "C:/../a" is refused instead of becoming "a".
      if (drive_prefix(piece)) return obrix::unexpected(VPathError::PlatformPrefix);
      first = false;
    }
    if (piece.empty() || piece == ".") {
      // skipped
    } else if (piece == "..") {
      // Climbing is checked at each step, not on the end result: "a/../../b" fails at the second
      // "..".
      if (stack.empty()) return obrix::unexpected(VPathError::EscapesRoot);
      stack.pop_back();
    } else {
      stack.push_back(piece);
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // Text that cancels out, such as "a/..", is the root, not an error.
  if (stack.empty()) return VPath();
  // "./C:" or "a/../C:" would otherwise come out as a path this function
  // refuses, so normalising would not be idempotent.
  if (drive_prefix(stack.front())) return obrix::unexpected(VPathError::PlatformPrefix);
  std::size_t total = stack.size() - 1;
  for (auto seg : stack) total += seg.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) out.push_back('/');
    out.append(stack[i]);
  }
  return VPath(std::move(out), 0);
}

obrix::Result<VPath, VPathError> VPath::join(std::string_view name) const {
  // With the name alone, "/x" is refused as Absolute and "" as Empty; below another base "a" they
  // give "a/x" and "a".
  if (is_root()) return normalize_virtual_path(name);
  std::string joined;
  joined.reserve(text_.size() + 1 + name.size());
  joined.append(text_);
  joined.push_back('/');
  joined.append(name);
  return normalize_virtual_path(joined);
}

obrix::Result<VPath, VPathError> VPath::join_segment(std::string_view name) const {
  if (name.empty()) return obrix::unexpected(VPathError::Empty);
  if (name.find('\0') != std::string_view::npos) return obrix::unexpected(VPathError::NulByte);
  if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos)
    return obrix::unexpected(VPathError::InvalidSegment);
  if (is_root()) {
    // A drive prefix at the top would not be a valid VPath.
    if (drive_prefix(name)) return obrix::unexpected(VPathError::PlatformPrefix);
    return VPath(std::string(name), 0);
  }
  std::string out;
  out.reserve(text_.size() + 1 + name.size());
  out.append(text_);
  out.push_back('/');
  out.append(name);
  return VPath(std::move(out), 0);
}

std::optional<VPath> VPath::parent() const {
  if (is_root()) return std::nullopt;
  auto slash = text_.rfind('/');
  if (slash == std::string::npos) return VPath();
  return VPath(text_.substr(0, slash), 0);
}

std::string_view VPath::name() const noexcept {
  auto slash = text_.rfind('/');
  if (slash == std::string::npos) return text_;
  return std::string_view(text_).substr(slash + 1);
}

std::optional<obrix::Result<VPath, VPathError>> VPath::rebase(const VPath& from, const VPath& to) const {
  // Handled first, since an empty rest joined to a root `to` would fail as Empty.
  if (*this == from) return obrix::Result<VPath, VPathError>(to);
  std::string_view rest;
  if (from.is_root()) {
    rest = text_;
  } else {
    // The strict size test keeps the index of the "/" check inside the text, and that check keeps
    // "ab" from counting as below "a".
    if (text_.size() <= from.text_.size() || text_.compare(0, from.text_.size(), from.text_) != 0 ||
        text_[from.text_.size()] != '/')
      return std::nullopt;
    rest = std::string_view(text_).substr(from.text_.size() + 1);
  }
  // Moving "d/s/y" from "d" to "e" joins "s/y" to "e". This can still fail: "a/C:" moved from "a"
  // to the root is a PlatformPrefix error.
  return to.join(rest);
}

bool VPath::is_within(const VPath& prefix) const noexcept {
  if (prefix.is_root() || *this == prefix) return true;
  return text_.size() > prefix.text_.size() && text_.compare(0, prefix.text_.size(), prefix.text_) == 0 &&
         text_[prefix.text_.size()] == '/';
}

}  // namespace qoz
