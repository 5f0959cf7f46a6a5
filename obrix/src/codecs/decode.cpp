// Decoding of UTF-8, ASCII, UTF-16 and UTF-32 under every error handler.
// Interpreter strings hold Unicode scalar values only, so the handlers that
// would produce lone surrogates are refused.
#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/codecs/codec_output.hpp"
#include "obrix/src/codecs/codecs.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/types/str/text_builder.hpp"

namespace obrix {

namespace {

// Bytes decoded between two ticks of the time check.
constexpr std::size_t kTickBytes = 1 << 16;

// Both callers pass SurrogateEscape or SurrogatePass. The text tests only for the first, so any
// other handler given here would be reported as surrogatepass.
ExecError surrogate_refusal(ErrorHandler h) {
  return exc_error(ExcType::NotImplementedError,
                   fmt::format("the '{}' error handler is not supported by Obrix for decoding: Obrix strings cannot "
                               "contain the lone surrogate characters it produces",
                               h == ErrorHandler::SurrogateEscape ? "surrogateescape" : "surrogatepass"));
}

// The error for xmlcharrefreplace and namereplace: both describe a character, and an undecodable
// range has only bytes.
ExecError callback_type_error() {
  return exc_error(ExcType::TypeError, "don't know how to handle UnicodeDecodeError in error callback");
}

constexpr char kHex[] = "0123456789abcdef";

// "\xNN" for every byte of the range.
std::optional<ResourceError> push_byte_escapes(LimitedStringBuilder& out, std::string_view bytes) {
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xE9 gives kHex[14] and kHex[9], so the text is \xe9. The array has
    // no terminating NUL, so its length is passed explicitly.
    const char esc[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
    if (auto e = out.push_str(std::string_view(esc, 4))) return e;
  }
  return std::nullopt;
}

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

// What a handler does with one undecodable range: append its replacement
// (nothing for Ignore), or fail. Strict and the refused handlers fail here;
// `strict_error` builds the UnicodeDecodeError.
template <class StrictError>
Result<void, ExecError> handle_range(ErrorHandler h, LimitedStringBuilder& out, std::string_view bytes,
                                     StrictError&& strict_error) {
  // A success does not move the caller's position: the caller must step past the range itself or
  // it would meet the same bytes again. strict_error is a callable so that the exception is built
  // only when it is raised.
  switch (h) {
    case ErrorHandler::Strict: return unexpected(strict_error());
    case ErrorHandler::Ignore: return {};
    case ErrorHandler::Replace:
      if (auto e = out.push_str(kReplacementChar)) return unexpected(e->into_exec_error());
      return {};
    case ErrorHandler::BackslashReplace:
      if (auto e = push_byte_escapes(out, bytes)) return unexpected(e->into_exec_error());
      return {};
    case ErrorHandler::XmlCharRefReplace:
    case ErrorHandler::NameReplace: return unexpected(callback_type_error());
    case ErrorHandler::SurrogateEscape:
    case ErrorHandler::SurrogatePass: return unexpected(surrogate_refusal(h));
  }
  // Reached only if h holds no named enumerator, which is then treated as Strict.
  return unexpected(strict_error());
}

Result<void, ExecError> tick(Heap& heap) {
  if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
  return {};
}

Result<std::string, ExecError> decode_ascii(std::string_view input, ErrorsArg& errors, Heap& heap) {
  // ASCII text is already valid UTF-8, so it is copied whole and the errors text is never parsed.
  if (is_ascii_text(input)) {
    auto out = OBRIX_TRY(output_for(input.size(), heap));
    out.text().assign(input);
    return std::move(out).into_text();
  }
  auto out = OBRIX_TRY(output_for(input.size(), heap));
  std::size_t i = 0, n = input.size();
  while (i < n) {
    if ((i & (kTickBytes - 1)) == 0) OBRIX_TRY(tick(heap));
    std::size_t run = i;
    while (run < n && static_cast<unsigned char>(input[run]) < 0x80) ++run;
    // Good bytes are appended as one run. For "ab", 0xFF, "c" under Replace the loop pushes "ab",
    // then U+FFFD, then "c".
    if (run > i) {
      if (auto e = out.push_str(input.substr(i, run - i))) return unexpected(e->into_exec_error());
      i = run;
      continue;
    }
    ErrorHandler h = OBRIX_TRY(parse_error_handler(errors));
    // ASCII has no encoded surrogates to let through, so surrogatepass reports the ordinary decode
    // error, while surrogateescape goes on to its refusal in handle_range.
    if (h == ErrorHandler::SurrogatePass) h = ErrorHandler::Strict;
    OBRIX_TRY(handle_range(h, out, input.substr(i, 1), [&] {
      return unicode_decode_error("ascii", input, i, i + 1, "ordinal not in range(128)");
    }));
    // One byte per error, so two bad bytes in a row give two replacement characters.
    ++i;
  }
  return std::move(out).into_text();
}

Result<std::string, ExecError> decode_utf8(std::string_view input, ErrorsArg& errors, Heap& heap) {
  auto out = OBRIX_TRY(output_for(input.size(), heap));
  std::size_t pos = 0, n = input.size();
  while (pos < n) {
    OBRIX_TRY(tick(heap));
    // The validator sees only the rest of the input, so the start it reports is relative to pos
    // and must be added to it.
    auto bad = utf8::validate(input.substr(pos));
    if (!bad) {
      if (auto e = out.push_str(input.substr(pos))) return unexpected(e->into_exec_error());
      break;
    }
    const std::size_t i = pos + bad->start;
    // A reported length of zero is widened to one byte, so that end lies beyond i and the loop
    // advances.
    const std::size_t end = i + (bad->length == 0 ? 1 : bad->length);
    // The valid prefix goes out before the handler runs, which keeps the output in input order.
    if (auto e = out.push_str(input.substr(pos, i - pos))) return unexpected(e->into_exec_error());
    ErrorHandler h = OBRIX_TRY(parse_error_handler(errors));
    if (h == ErrorHandler::SurrogatePass) {
      // Matches ED, A0 to BF, 80 to BF, the three-byte form of U+D800 to U+DFFF; ED A0 80 would be
      // U+D800. The length test comes before the reads at i + 1 and i + 2. Any other bad sequence
      // falls back to Strict.
      bool encoded_surrogate = static_cast<unsigned char>(input[i]) == 0xED && n - i >= 3 &&
                               (static_cast<unsigned char>(input[i + 1]) & 0xE0) == 0xA0 &&
                               (static_cast<unsigned char>(input[i + 2]) & 0xC0) == 0x80;
      if (encoded_surrogate) return unexpected(surrogate_refusal(h));
      h = ErrorHandler::Strict;
    }
    std::string_view reason = utf8::problem_text(bad->problem);
    OBRIX_TRY(handle_range(h, out, input.substr(i, end - i),
                           [&] { return unicode_decode_error("utf-8", input, i, end, reason); }));
    pos = end;
  }
  return std::move(out).into_text();
}

// Needs two bytes at p. The bytes 3D D8 read as little-endian give 0xD83D.
inline std::uint32_t read_unit16(std::string_view s, std::size_t p, bool big) {
  auto b0 = static_cast<unsigned char>(s[p]), b1 = static_cast<unsigned char>(s[p + 1]);
  return big ? (std::uint32_t{b0} << 8 | b1) : (std::uint32_t{b1} << 8 | b0);
}

inline std::uint32_t read_unit32(std::string_view s, std::size_t p, bool big) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    // Takes the most significant byte first in either order: offsets 0, 1, 2, 3 for big-endian and
    // 3, 2, 1, 0 for little-endian. Needs four bytes at p.
    auto b = static_cast<unsigned char>(s[p + (big ? k : 3 - k)]);
    v = v << 8 | b;
  }
  return v;
}

}  // namespace

// start skips a byte order mark and must not exceed the input size, because n - start is unsigned.
// Error positions count from the beginning of input, so they include the skipped mark.
Result<std::string, ExecError> decode_utf16(std::string_view input, std::size_t start, bool big_endian,
                                            ErrorsArg& errors, Heap& heap) {
  const char* enc = big_endian ? "utf-16-be" : "utf-16-le";
  const std::size_t n = input.size();
  // A two-byte unit becomes at most three UTF-8 bytes and a surrogate pair turns four bytes into
  // four. The extra 3 leaves room for U+FFFD in place of an odd last byte.
  auto out = OBRIX_TRY(output_for((n - start) / 2 * 3 + 3, heap));
  // One undecodable range [a, b): the handler's replacement or its error.
  auto fail = [&](std::size_t a, std::size_t b, std::string_view reason) -> Result<void, ExecError> {
    // SurrogatePass is not turned into Strict here: the ranges given to fail all begin with a
    // surrogate, so the refusal applies.
    ErrorHandler h = OBRIX_TRY(parse_error_handler(errors));
    return handle_range(h, out, input.substr(a, b - a),
                        [&] { return unicode_decode_error(enc, input, a, b, reason); });
  };
  std::size_t p = start;
  while (p < n) {
    if (((p - start) & (kTickBytes - 1)) == 0) OBRIX_TRY(tick(heap));
    // Must come before read_unit16, which would read past the end. A single byte is no surrogate,
    // so surrogatepass acts as Strict.
    if (n - p == 1) {
      ErrorHandler h = OBRIX_TRY(parse_error_handler(errors));
      if (h == ErrorHandler::SurrogatePass) h = ErrorHandler::Strict;
      OBRIX_TRY(handle_range(h, out, input.substr(p, 1),
                             [&] { return unicode_decode_error(enc, input, p, p + 1, "truncated data"); }));
      break;
    }
    std::uint32_t u = read_unit16(input, p, big_endian);
    if (u < 0xD800 || u > 0xDFFF) {
      if (auto e = out.push_char(u)) return unexpected(e->into_exec_error());
      p += 2;
      continue;
    }
    // A low surrogate with no high one before it; only its own two bytes are consumed.
    if (u >= 0xDC00) {
      OBRIX_TRY(fail(p, p + 2, "illegal encoding"));
      p += 2;
      continue;
    }
    if (n - p < 4) {
      // Two or three bytes remain: the high surrogate and perhaps an odd byte. They form one
      // range, so Replace gives a single U+FFFD for both.
      OBRIX_TRY(fail(p, n, "unexpected end of data"));
      break;
    }
    std::uint32_t low = read_unit16(input, p + 2, big_endian);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      char32_t c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      if (auto e = out.push_char(c)) return unexpected(e->into_exec_error());
      p += 4;
      continue;
    }
    // Only the high surrogate is dropped, since the next unit may be good: D800 0041 under Replace
    // gives U+FFFD and then "A".
    OBRIX_TRY(fail(p, p + 2, "illegal UTF-16 surrogate"));
    p += 2;
  }
  return std::move(out).into_text();
}

Result<std::string, ExecError> decode_utf32(std::string_view input, std::size_t start, bool big_endian,
                                            ErrorsArg& errors, Heap& heap) {
  const char* enc = big_endian ? "utf-32-be" : "utf-32-le";
  const std::size_t n = input.size();
  // Four input bytes become at most four UTF-8 bytes; the 3 covers U+FFFD for a cut-off tail of
  // one to three bytes.
  auto out = OBRIX_TRY(output_for(n - start + 3, heap));
  std::size_t p = start;
  while (p < n) {
    // p moves in steps of four, which divides kTickBytes, so the check is met at the start and
    // then after every 16384 units.
    if (((p - start) & (kTickBytes - 1)) == 0) OBRIX_TRY(tick(heap));
    if (n - p < 4) {
      ErrorHandler h = OBRIX_TRY(parse_error_handler(errors));
      if (h == ErrorHandler::SurrogatePass) h = ErrorHandler::Strict;
      OBRIX_TRY(handle_range(h, out, input.substr(p),
                             [&] { return unicode_decode_error(enc, input, p, n, "truncated data"); }));
      break;
    }
    std::uint32_t v = read_unit32(input, p, big_endian);
    if (v < 0x110000 && (v < 0xD800 || v > 0xDFFF)) {
      if (auto e = out.push_char(v)) return unexpected(e->into_exec_error());
      p += 4;
      continue;
    }
    const bool surrogate = v >= 0xD800 && v <= 0xDFFF;
    ErrorHandler h = OBRIX_TRY(parse_error_handler(errors));
    // Surrogatepass is refused only for a real surrogate; a value of 0x110000 or more gets the
    // ordinary decode error.
    if (h == ErrorHandler::SurrogatePass && !surrogate) h = ErrorHandler::Strict;
    std::string_view reason =
        surrogate ? "code point in surrogate code point range(0xd800, 0xe000)" : "code point not in range(0x110000)";
    OBRIX_TRY(handle_range(h, out, input.substr(p, 4),
                           [&] { return unicode_decode_error(enc, input, p, p + 4, reason); }));
    p += 4;
  }
  return std::move(out).into_text();
}

Result<std::string, ExecError> decode_bytes(Codec codec, std::string_view input, ErrorsArg& errors, Heap& heap) {
  auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
  switch (codec.kind) {
    case Codec::Kind::Utf8: return decode_utf8(input, errors, heap);
    case Codec::Kind::Ascii: return decode_ascii(input, errors, heap);
    case Codec::Kind::Utf16:
      // A mark is consumed by starting behind it and decides the byte order; without one the input
      // is read as little-endian from offset 0.
      if (codec.order == ByteOrder::Bom) {
        if (input.size() >= 2 && u8(0) == 0xFE && u8(1) == 0xFF) return decode_utf16(input, 2, true, errors, heap);
        if (input.size() >= 2 && u8(0) == 0xFF && u8(1) == 0xFE) return decode_utf16(input, 2, false, errors, heap);
        return decode_utf16(input, 0, false, errors, heap);
      }
      // With a fixed order a leading mark is not skipped: FF FE under Little decodes to the
      // character U+FEFF.
      return decode_utf16(input, 0, codec.order == ByteOrder::Big, errors, heap);
    case Codec::Kind::Utf32:
      if (codec.order == ByteOrder::Bom) {
        if (input.size() >= 4 && u8(0) == 0 && u8(1) == 0 && u8(2) == 0xFE && u8(3) == 0xFF)
          return decode_utf32(input, 4, true, errors, heap);
        if (input.size() >= 4 && u8(0) == 0xFF && u8(1) == 0xFE && u8(2) == 0 && u8(3) == 0)
          return decode_utf32(input, 4, false, errors, heap);
        return decode_utf32(input, 0, false, errors, heap);
      }
      return decode_utf32(input, 0, codec.order == ByteOrder::Big, errors, heap);
  }
  return decode_utf8(input, errors, heap);
}

}  // namespace obrix
