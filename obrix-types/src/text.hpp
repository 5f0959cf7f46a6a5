#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace obrix {

// Outside text (worker output, messages) embedded in an error is cut to this
// many bytes, at a character boundary, followed by an ellipsis.
inline constexpr std::size_t kOutsideTextLimit = 4096;

// Returns `text` unchanged when it fits in `limit` bytes; otherwise its
// longest prefix of at most `limit` bytes that ends on a UTF-8 character
// boundary, followed by "…".
std::string cut_outside_text(std::string_view text, std::size_t limit = kOutsideTextLimit);

// `text` between double quotes for messages: a double quote, a backslash,
// line feed, carriage return, tab and NUL escaped with a backslash;
// combining marks (Grapheme_Extend) and unprintable characters written as
// \u{hex}; everything else, non-ASCII included, unchanged.
std::string debug_quoted(std::string_view text);

// `text` between double quotes, byte by byte: the same escapes for a double
// quote, a backslash, line feed, carriage return, tab and NUL; other control
// bytes and DEL as \u{hex}; every other byte, non-ASCII included, unchanged.
std::string byte_quoted(std::string_view text);

}  // namespace obrix
