#pragma once
// Protected-path globs: "*" within a segment, "**" for whole segments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "qoz-vfs/src/policy_types.hpp"
#include "qoz-vfs/src/vpath.hpp"

namespace qoz {

enum class GlobError : std::uint8_t {
  Empty = 0,
  Absolute = 1,
  Backslash = 2,
  NulByte = 3,
  ParentComponent = 4,
  InvalidGlobstar = 5,
  UnsupportedMetacharacter = 6,
};
std::string_view glob_error_name(GlobError e) noexcept;

struct GlobPattern {
  std::string text;                   // as written
  std::vector<std::string> segments;  // non-empty, "." dropped; "**" is a globstar
  bool basename = false;              // exactly one segment, not "**"
  std::uint16_t mask = 0;             // access kinds this pattern protects
};

using ProtectedPatterns = std::vector<GlobPattern>;

obrix::Result<GlobPattern, GlobError> compile_glob(std::string_view text, std::uint16_t mask);

// One glob segment against one path segment, byte-wise; "*" matches any run.
bool match_segment(std::string_view glob, std::string_view text) noexcept;

// The first pattern (in list order) whose mask holds the access and which
// matches the path.
std::optional<ProtectedHit> match_protected(const ProtectedPatterns& patterns, const VPath& path, AccessKind access);

// The 24 built-in patterns, sorted by text then mask.
const ProtectedPatterns& builtin_patterns();

}  // namespace qoz
