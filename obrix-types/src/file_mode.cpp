/*
 * Turns the mode argument of open() into a kind and a binary flag, and such a pair back into text.
 * Parsing is one scan from the left that returns at the first character it rejects; what depends
 * on the whole string is checked after the loop.
 */
#include "obrix-types/src/file_mode.hpp"

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"

namespace obrix {

Result<FileMode, std::string> FileMode::parse(std::string_view mode) {
  char letter = 0;
  bool binary = false;
  bool text = false;
  for (std::size_t pos = 0; pos < mode.size(); ++pos) {
    char c = mode[pos];
    // Bytes of non-ASCII characters also land here: as signed char they are negative, as unsigned
    // char they are above 'x'.
    if (c < 'a' || c > 'x') {
      if (c == '+') return unexpected(std::string("update modes ('+') are not yet supported"));
      // Name the whole character, also when it is not ASCII.
      std::size_t len = static_cast<unsigned char>(c) < 0x80 ? 1 : utf8::sequence_length(static_cast<unsigned char>(c));
      // An invalid lead byte or a sequence cut off by the end is shown as one byte, so the slice
      // stays inside the string.
      if (len == 0 || pos + len > mode.size()) len = 1;
      return unexpected(fmt::format("invalid mode: {}", mode.substr(pos, len)));
    }
    switch (c) {
      case 'a':
      case 'r':
      case 'w':
        // The same letter twice fails too: "rr" is refused like "rw".
        if (letter != 0) return unexpected(std::string("must have exactly one of create/read/write/append mode"));
        letter = c;
        break;
      case 'b':
        if (binary) return unexpected(std::string("invalid mode: binary mode specified twice"));
        binary = true;
        break;
      case 't':
        if (text) return unexpected(std::string("invalid mode: text mode specified twice"));
        text = true;
        break;
      case 'x':
        return unexpected(std::string("exclusive creation mode is not supported"));
      default:
        return unexpected(fmt::format("invalid mode: {}", c));
    }
  }
  if (binary && text) return unexpected(std::string("can't have text and binary mode at once"));
  // "" and "b" get here, since neither names a kind.
  if (letter == 0)
    return unexpected(
        std::string("Must have exactly one of create/read/write/append mode and at most one plus"));
  FileModeKind kind = letter == 'r' ? FileModeKind::Read : letter == 'w' ? FileModeKind::Write : FileModeKind::Append;
  return FileMode{kind, binary};
}

std::string_view FileMode::text() const noexcept {
  static constexpr std::string_view kText[6] = {"r", "r+", "w", "w+", "a", "a+"};
  static constexpr std::string_view kBinary[6] = {"rb", "rb+", "wb", "wb+", "ab", "ab+"};
  // The kind number is the table index: Write is 2, giving "w" or "wb".
  auto i = static_cast<std::uint8_t>(kind);
  if (i > 5) return "?";
  return binary ? kBinary[i] : kText[i];
}

std::string current_dir_string() { return "."; }

}  // namespace obrix
