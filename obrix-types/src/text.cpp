#include "obrix-types/src/text.hpp"

#include <fmt/format.h>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"

namespace obrix {

std::string cut_outside_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back up over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "\xE2\x80\xA6";
  return out;
}

namespace {

// The two-character escape of a quote, a backslash, LF, CR, tab or NUL;
// null for any other character.
const char* simple_escape(char32_t c) noexcept {
  switch (c) {
    case U'"': return "\\\"";
    case U'\\': return "\\\\";
    case U'\n': return "\\n";
    case U'\r': return "\\r";
    case U'\t': return "\\t";
    case U'\0': return "\\0";
    default: return nullptr;
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    utf8::Utf8Error err;
    const std::size_t n = utf8::decode_one(text, i, c, err);
    if (n == 0) {
      // Not UTF-8: the stray byte by its value.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (const char* e = simple_escape(c))
      out += e;
    else if (unicode::is_grapheme_extend(c) || !unicode::is_printable(c))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else
      out.append(text.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

std::string byte_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (const char* e = simple_escape(c))
      out += e;
    else if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\u{{{:x}}}", c);
    else
      out.push_back(static_cast<char>(c));
  }
  out += '"';
  return out;
}

}  // namespace obrix
