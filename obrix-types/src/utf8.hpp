#pragma once
// UTF-8 helpers shared by the interpreter, the codecs and path handling.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrix::utf8 {

// Why a byte sequence is not UTF-8, in the classification of CPython's
// strict decoder ("invalid start byte", "invalid continuation byte",
// "unexpected end of data").
enum class Utf8Problem : std::uint8_t { InvalidStart, InvalidContinuation, UnexpectedEnd };

std::string_view problem_text(Utf8Problem p);

struct Utf8Error {
  std::size_t start = 0;   // byte offset of the offending sequence
  std::size_t length = 0;  // bytes CPython reports as the bad range (end - start)
  Utf8Problem problem = Utf8Problem::InvalidStart;
};

// Decodes the sequence starting at `pos` (which must be < s.size()). On
// success stores the code point and returns its byte length; on failure
// fills `err` and returns 0.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& cp, Utf8Error& err);

// The first invalid sequence, or nothing when `s` is valid UTF-8
// (surrogates and overlong forms are invalid).
std::optional<Utf8Error> validate(std::string_view s);
inline bool is_valid(std::string_view s) { return !validate(s).has_value(); }

// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view s) noexcept;

// Length in bytes of the character whose lead byte is `lead` (1 for a
// stray continuation byte, so stepping always advances).
inline std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Offset of the character after the one at `pos` in valid UTF-8.
inline std::size_t next(std::string_view s, std::size_t pos) noexcept {
  std::size_t n = pos + sequence_length(static_cast<unsigned char>(s[pos]));
  return n > s.size() ? s.size() : n;
}
// Offset of the character before `pos` in valid UTF-8 (pos > 0).
inline std::size_t prev(std::string_view s, std::size_t pos) noexcept {
  do {
    --pos;
  } while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80);
  return pos;
}
// Byte offset of the code point with index `index` in valid UTF-8, or
// s.size() when the index is the length.
std::size_t offset_of_index(std::string_view s, std::size_t index) noexcept;

// Appends the UTF-8 encoding of `cp` (any value up to 0x10FFFF, surrogates
// included: the interpreter may hold them transiently in escapes).
void append(std::string& out, char32_t cp);
std::size_t encoded_length(char32_t cp) noexcept;

}  // namespace obrix::utf8
