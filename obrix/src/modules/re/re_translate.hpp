#pragma once
// Python regular-expression syntax checked and rewritten into the engine's
// own syntax. The parser follows Python's rules (and its error texts with
// character positions), so a pattern the engine would read differently is
// either rewritten or refused before the engine sees it. Group names are
// kept here: the engine only ever sees numbered groups.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "obrix-types/src/unicode/unicode.hpp"

namespace obrix::re {

inline constexpr std::uint16_t kFlagIgnoreCase = 2;
inline constexpr std::uint16_t kFlagLocale = 4;
inline constexpr std::uint16_t kFlagMultiline = 8;
inline constexpr std::uint16_t kFlagDotAll = 16;
inline constexpr std::uint16_t kFlagUnicode = 32;
inline constexpr std::uint16_t kFlagVerbose = 64;
inline constexpr std::uint16_t kFlagDebug = 128;
inline constexpr std::uint16_t kFlagAscii = 256;

struct Translated {
  std::string source;  // engine syntax, UTF-8
  // Where each written piece came from: (byte offset in `source`, byte
  // offset in the pattern), ascending, so an engine position maps back.
  std::vector<std::pair<std::size_t, std::size_t>> origins;
  std::uint32_t groups = 0;
  std::vector<std::pair<std::string, std::uint32_t>> names;  // ascending group number
  std::uint16_t flags = 0;  // the given flags plus global inline flags
};

// A refusal: a syntax error with its description and the byte offset in
// the pattern where it was found, or the refusal of a feature.
struct TranslateError {
  std::string message;
  bool unsupported = false;
  std::size_t position = 0;
};

// Translates `pattern` (valid UTF-8) under `flags`; on failure fills `err`.
bool translate_pattern(std::string_view pattern, std::uint16_t flags, Translated& out, TranslateError& err);

// Appends the position suffix Python uses: " at position N", plus
// " (line L, column C)" when the pattern spans lines.
std::string with_position(std::string message, const std::u32string& pattern, std::size_t pos);

// Whether a group name is an identifier: '_' or XID_Start, then XID_Continue.
inline bool is_identifier(std::u32string_view s) {
  if (s.empty() || (s[0] != '_' && !unicode::is_xid_start(s[0]))) return false;
  for (std::size_t k = 1; k < s.size(); ++k)
    if (!unicode::is_xid_continue(s[k])) return false;
  return true;
}

}  // namespace obrix::re
