// The text codecs that str(b, encoding) and bytes(s, encoding) use:
// UTF-8, ASCII and Latin-1, with the strict, ignore and replace handlers.
#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/types/constructors.hpp"

namespace obrix::ctor {

namespace {

// Turns bytes into str text and back through a codec picked by name. Both directions first resolve
// that name, failing with a LookupError if it is unknown, then walk the input and keep what the
// codec can represent. The handler name is looked up at the first byte or character that fails, so
// an unknown handler goes unnoticed in input without errors. Strict stops there with a Unicode
// error that carries position and reason; ignore and replace carry on behind the failure.
enum class Codec : std::uint8_t { Utf8, Ascii, Latin1 };

// Python's normalisation of a codec name: lower case, with spaces and
// hyphens as underscores.
std::optional<Codec> find_codec(std::string_view name) {
  // "UTF-8", "utf 8" and "Utf_8" all become "utf_8". Separators are not collapsed: "utf--8"
  // becomes "utf__8" and matches nothing.
  std::string n;
  n.reserve(name.size());
  for (char c : name) {
    if (c == '-' || c == ' ') c = '_';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    n.push_back(c);
  }
  if (n == "utf_8" || n == "utf8" || n == "u8" || n == "utf" || n == "cp65001") return Codec::Utf8;
  if (n == "ascii" || n == "us_ascii" || n == "646") return Codec::Ascii;
  if (n == "latin_1" || n == "latin1" || n == "latin" || n == "l1" || n == "iso8859_1" || n == "iso_8859_1" ||
      n == "8859" || n == "cp819")
    return Codec::Latin1;
  return std::nullopt;
}

std::string_view codec_name(Codec c) {
  switch (c) {
    case Codec::Utf8: return "utf-8";
    case Codec::Ascii: return "ascii";
    default: return "latin-1";
  }
}

enum class Handler : std::uint8_t { Strict, Ignore, Replace };

std::optional<Handler> find_handler(std::string_view name) {
  if (name == "strict") return Handler::Strict;
  if (name == "ignore") return Handler::Ignore;
  if (name == "replace") return Handler::Replace;
  return std::nullopt;
}

ExecError unknown_handler(std::string_view name) {
  return exc_error(ExcType::LookupError, fmt::format("unknown error handler name '{}'", name));
}

// `start` must index a byte of `input`, since the message quotes that byte; `end` is exclusive.
ExecError decode_error(Codec c, std::string_view input, std::size_t start, std::size_t end, std::string_view reason) {
  SimpleException e(ExcType::UnicodeDecodeError,
                    unicode_decode_error_message(codec_name(c), static_cast<std::uint8_t>(input[start]), start, end,
                                                 reason));
  // When no data object can be made, the error is still raised, with its message alone.
  if (auto data = UnicodeErrorData::new_decode(codec_name(c), input, start, end, reason))
    e.data = ExcExtraData(std::move(data));
  return ExecError::exc(ExceptionRaise(std::move(e)));
}

// "\xe9", "\u20ac" or "\U0001f600": how the encode message shows a character.
std::string escape_char(char32_t cp) {
  if (cp < 0x100) return fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
  if (cp < 0x10000) return fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
  return fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
}

}  // namespace

Result<std::string, ExecError> decode_text(std::string_view bytes, std::string_view encoding,
                                           std::string_view errors) {
  auto codec = find_codec(encoding);
  if (!codec) return unexpected(exc_error(ExcType::LookupError, fmt::format("unknown encoding: {}", encoding)));
  std::string out;
  // A first guess, not a bound: a Latin-1 byte from 0x80 up becomes two bytes and a replacement
  // three, so the string may still grow.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[pos]);
    // The three codecs agree below 0x80, so these bytes are copied before the codec matters.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    std::size_t bad = 1;
    std::string_view reason;
    if (*codec == Codec::Latin1) {
      // A Latin-1 byte is its own code point, so it cannot fail and takes two UTF-8 bytes: 0xE9
      // gives 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++pos;
      continue;
    }
    if (*codec == Codec::Utf8) {
      char32_t cp = 0;
      utf8::Utf8Error err;
      std::size_t len = utf8::decode_one(bytes, pos, cp, err);
      if (len != 0) {
        // The str is stored as UTF-8 too, so a valid sequence is copied unchanged.
        out.append(bytes.substr(pos, len));
        pos += len;
        continue;
      }
      // At least one byte is skipped, or `pos` would stand still and the loop would not end.
      bad = err.length == 0 ? 1 : err.length;
      reason = utf8::problem_text(err.problem);
    } else {
      // `bad` stays 1, so each high byte fails by itself: 0xC3 0xA9 read as ASCII with replace
      // gives two U+FFFD.
      reason = "ordinal not in range(128)";
    }
    auto h = find_handler(errors);
    if (!h) return unexpected(unknown_handler(errors));
    if (*h == Handler::Strict) return unexpected(decode_error(*codec, bytes, pos, pos + bad, reason));
    // U+FFFD in UTF-8. Ignore adds nothing and just skips the bad bytes.
    if (*h == Handler::Replace) out.append("\xEF\xBF\xBD");
    pos += bad;
  }
  return out;
}

Result<std::string, ExecError> encode_text(std::string_view text, std::string_view encoding,
                                           std::string_view errors) {
  auto codec = find_codec(encoding);
  if (!codec) return unexpected(exc_error(ExcType::LookupError, fmt::format("unknown encoding: {}", encoding)));
  // The text is already in the target encoding, so it is copied and `errors` is not looked at.
  if (*codec == Codec::Utf8) return std::string(text);
  // The first code point the codec cannot hold.
  const char32_t limit = *codec == Codec::Ascii ? 0x80 : 0x100;
  std::string out;
  out.reserve(text.size());
  std::size_t index = 0;  // code point position, as the message counts
  for (std::size_t pos = 0; pos < text.size(); ++index) {
    char32_t cp = 0;
    utf8::Utf8Error err;
    std::size_t len = utf8::decode_one(text, pos, cp, err);
    // A str has to hold valid UTF-8, so a failure here is an internal error, not one for the
    // handler.
    if (len == 0) throw InternalError("encode_text: str is not valid UTF-8");
    pos += len;
    if (cp < limit) {
      // Below the limit a code point is exactly one output byte: in Latin-1, 0xC3 0xA9 becomes
      // 0xE9.
      out.push_back(static_cast<char>(cp));
      continue;
    }
    auto h = find_handler(errors);
    if (!h) return unexpected(unknown_handler(errors));
    if (*h == Handler::Replace) out.push_back('?');
    // Ignore and replace go on one character at a time; `continue` still runs the loop's ++index.
    if (*h != Handler::Strict) continue;
    // One error covers the whole run of characters the codec cannot take.
    std::size_t end_index = index + 1, scan = pos;
    // For "aéüb" as ASCII the run starts at index 1 and stops at "b" with `end_index` 3, so the
    // message says 1-2.
    while (scan < text.size()) {
      char32_t next = 0;
      std::size_t l = utf8::decode_one(text, scan, next, err);
      if (l == 0 || next < limit) break;
      scan += l;
      ++end_index;
    }
    std::string_view reason = *codec == Codec::Ascii ? "ordinal not in range(128)" : "ordinal not in range(256)";
    std::string message =
        end_index == index + 1
            ? fmt::format("'{}' codec can't encode character '{}' in position {}: {}", codec_name(*codec),
                          escape_char(cp), index, reason)
            : fmt::format("'{}' codec can't encode characters in position {}-{}: {}", codec_name(*codec), index,
                          end_index - 1, reason);
    SimpleException e(ExcType::UnicodeEncodeError, std::move(message));
    // The data takes the exclusive end, whereas the message shows the last position, `end_index` -
    // 1.
    if (auto data = UnicodeErrorData::new_encode(codec_name(*codec), text, index, end_index, reason))
      e.data = ExcExtraData(std::move(data));
    return unexpected(ExecError::exc(ExceptionRaise(std::move(e))));
  }
  return out;
}

}  // namespace obrix::ctor
