// Encoding of str text. UTF-8, UTF-16 and UTF-32 cannot fail on the
// interpreter's strings (scalar values only); ASCII consults the handler.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix/src/codecs/codec_output.hpp"
#include "obrix/src/codecs/codecs.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/types/str/text_builder.hpp"

namespace obrix {

namespace {

// Counted in characters by encode_ascii, but in bytes of UTF-8 text by the UTF-16 and UTF-32
// encoders.
constexpr std::size_t kTickChars = 1 << 16;

// "\xNN", "\uNNNN" or "\UNNNNNNNN" (lower-case hex).
void write_escape(LimitedStringBuilder& out, char32_t c) {
  char buf[12];
  int n;
  if (c < 0x100) {
    n = std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
  } else if (c < 0x10000) {
    n = std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  } else {
    n = std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
  }
  out.write_str(std::string_view(buf, static_cast<std::size_t>(n)));
}

// k and end are character indexes, not byte offsets, and end is exclusive. In "aéèb" the failing
// run is k = 1, end = 3, reported as position 1-2. first is used only when the run is one
// character long.
ExecError encode_error(std::string_view text, std::size_t k, std::size_t end, char32_t first) {
  constexpr std::string_view reason = "ordinal not in range(128)";
  std::string message;
  if (end - k == 1) {
    char esc[12];
    int n = first < 0x100     ? std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(first))
            : first < 0x10000 ? std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(first))
                              : std::snprintf(esc, sizeof esc, "\\U%08x", static_cast<unsigned>(first));
    message = fmt::format("'ascii' codec can't encode character '{}' in position {}: {}",
                          std::string_view(esc, static_cast<std::size_t>(n)), k, reason);
  } else {
    message = fmt::format("'ascii' codec can't encode characters in position {}-{}: {}", k, end - 1, reason);
  }
  std::optional<ExcExtraData> extra;
  // The exception is still raised without its data when new_encode returns none.
  if (auto d = UnicodeErrorData::new_encode("ascii", text, k, end, reason)) extra.emplace(std::move(d));
  return ExecError::exc(
      ExceptionRaise(SimpleException(ExcType::UnicodeEncodeError, std::move(message), std::move(extra))));
}

Result<std::string, ExecError> encode_ascii(std::string_view text, ErrorsArg& errors, Heap& heap) {
  if (is_ascii_text(text)) return std::string(text);
  auto out = OBRIX_TRY(output_for(text.size(), heap));
  // pos is a byte offset into the UTF-8 text and index the matching character number. Every branch
  // must advance both together, because error positions are given in characters.
  std::size_t pos = 0, index = 0;
  std::size_t next_tick = 0;
  // Named only when a character needs it (an unknown name is no error
  // until then), and looked up once.
  std::optional<ErrorHandler> handler;
  while (pos < text.size()) {
    // Compared with >= because index jumps by whole ASCII runs and could step over an exact
    // multiple.
    if (index >= next_tick) {
      if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
      next_tick = index + kTickChars;
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      // Copy the ASCII run in one piece.
      std::size_t run = pos + 1;
      while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
      if (auto e = out.push_str(text.substr(pos, run - pos))) return unexpected(e->into_exec_error());
      // In an ASCII run bytes and characters are the same count.
      index += run - pos;
      pos = run;
      continue;
    }
    if (!handler) handler = OBRIX_TRY(parse_error_handler(errors));
    if (*handler == ErrorHandler::Replace || *handler == ErrorHandler::Ignore) {
      // The run of characters outside ASCII: one '?' each, or nothing;
      // they need no decoding.
      const bool replace = *handler == ErrorHandler::Replace;
      while (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80) {
        if (index >= next_tick) {
          if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
          next_tick = index + kTickChars;
        }
        if (replace) {
          if (auto e = out.push_byte('?')) return unexpected(e->into_exec_error());
        }
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        // The lead byte alone tells the length: below 0xE0 two bytes, below 0xF0 three, otherwise
        // four. This relies on text being valid UTF-8 and pos being on a character boundary.
        pos += lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ++index;
      }
      continue;
    }
    // next_char moves pos past the character, while index still names it until the end of the loop
    // body.
    char32_t c = next_char(text, pos);
    switch (*handler) {
      case ErrorHandler::Strict:
      case ErrorHandler::SurrogateEscape:
      case ErrorHandler::SurrogatePass: {
        // The failing run: this character and every non-ASCII one after it.
        std::size_t end = index + 1, p = pos;
        // p starts behind the character already read, hence end = index + 1. The scan only widens
        // the reported range; the first character alone decides that encoding fails.
        while (p < text.size() && static_cast<unsigned char>(text[p]) >= 0x80) {
          next_char(text, p);
          ++end;
        }
        return unexpected(encode_error(text, index, end, c));
      }
      case ErrorHandler::Ignore: break;
      case ErrorHandler::Replace:
        if (auto e = out.push_byte('?')) return unexpected(e->into_exec_error());
        break;
      case ErrorHandler::BackslashReplace: write_escape(out, c); break;
      case ErrorHandler::XmlCharRefReplace: {
        char buf[16];
        // The reference is decimal: U+00E9 gives &#233;. The largest code point, 1114111, takes 10
        // characters and fits the buffer.
        int n = std::snprintf(buf, sizeof buf, "&#%u;", static_cast<unsigned>(c));
        out.write_str(std::string_view(buf, static_cast<std::size_t>(n)));
        break;
      }
      case ErrorHandler::NameReplace: {
        // A character without a name falls back to the same hex escape as backslashreplace.
        if (auto name = unicode::name(c)) {
          out.write_str("\\N{");
          out.write_str(*name);
          out.write_str("}");
        } else {
          write_escape(out, c);
        }
        break;
      }
    }
    ++index;
  }
  return std::move(out).into_text();
}

template <bool Big>
inline char* put_unit(char* w, std::uint32_t u) noexcept {
  // The low byte goes second for big-endian and first for little-endian. Two bytes must be free at
  // w.
  w[Big ? 1 : 0] = static_cast<char>(u & 0xFF);
  w[Big ? 0 : 1] = static_cast<char>(u >> 8);
  return w + 2;
}

// Encodes text[pos, stop) (ending on a character boundary) at `w`; returns
// the new end of the output.
template <bool Big>
char* utf16_units(std::string_view text, std::size_t pos, std::size_t stop, char* w) noexcept {
  // Continuation bytes are read without a bounds check, so the text must be valid UTF-8 and stop
  // must not split a character. There is no check on w either: the caller has to size the output
  // exactly.
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  while (pos < stop) {
    const unsigned char b = t[pos];
    if (b < 0x80) {
      w = put_unit<Big>(w, b);
      ++pos;
    } else if (b < 0xE0) {
      w = put_unit<Big>(w, (std::uint32_t{b} & 0x1F) << 6 | (t[pos + 1] & 0x3F));
      pos += 2;
    } else if (b < 0xF0) {
      w = put_unit<Big>(w, (std::uint32_t{b} & 0x0F) << 12 | std::uint32_t(t[pos + 1] & 0x3F) << 6 | (t[pos + 2] & 0x3F));
      pos += 3;
    } else {
      const std::uint32_t c = ((std::uint32_t{b} & 0x07) << 18 | std::uint32_t(t[pos + 1] & 0x3F) << 12 |
                               std::uint32_t(t[pos + 2] & 0x3F) << 6 | (t[pos + 3] & 0x3F)) -
                              0x10000;
      // The 20 bits left after subtracting 0x10000 are split in two. For U+1F600 c is 0xF600,
      // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      w = put_unit<Big>(w, 0xD800 + (c >> 10));
      w = put_unit<Big>(w, 0xDC00 + (c & 0x3FF));
      pos += 4;
    }
  }
  return w;
}

Result<std::string, ExecError> encode_utf16(std::string_view text, ByteOrder order, Heap& heap) {
  // The size must be exact, since the units are written through a raw pointer into the resized
  // string. "a" plus one astral character is 2 characters and 3 units: 6 bytes, or 8 with the
  // mark.
  std::size_t units = char_count(text);
  for (unsigned char b : text) units += b >= 0xF0 ? 1 : 0;  // astral characters take two units
  std::size_t size = 2 * units + (order == ByteOrder::Bom ? 2 : 0);
  auto out = OBRIX_TRY(output_for(size, heap));
  std::string& s = out.text();
  s.resize(size);
  char* w = s.data();
  // Bom counts as little-endian, which agrees with the mark written below as FF FE.
  const bool big = order == ByteOrder::Big;
  if (order == ByteOrder::Bom) w = put_unit<false>(w, 0xFEFF);
  // Pieces of about kTickChars bytes, each looked at by the clock first.
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
    // The piece is then stretched over continuation bytes, so that no character is split between
    // two calls of utf16_units.
    std::size_t stop = std::min(text.size(), pos + kTickChars);
    while (stop < text.size() && (static_cast<unsigned char>(text[stop]) & 0xC0) == 0x80) ++stop;
    w = big ? utf16_units<true>(text, pos, stop, w) : utf16_units<false>(text, pos, stop, w);
    pos = stop;
  }
  return std::move(out).into_text();
}

Result<std::string, ExecError> encode_utf32(std::string_view text, ByteOrder order, Heap& heap) {
  std::size_t chars = char_count(text);
  // Every character takes four bytes whatever its value, so counting characters gives the exact
  // size that put fills.
  std::size_t size = 4 * chars + (order == ByteOrder::Bom ? 4 : 0);
  auto out = OBRIX_TRY(output_for(size, heap));
  std::string& s = out.text();
  s.resize(size);
  char* w = s.data();
  const bool big = order == ByteOrder::Big;
  auto put = [&](std::uint32_t v) {
    // Big-endian shifts by 24, 16, 8, 0 and little-endian by 0, 8, 16, 24. The mark 0xFEFF in
    // little-endian comes out as FF FE 00 00.
    for (int k = 0; k < 4; ++k) *w++ = static_cast<char>(v >> (big ? 24 - 8 * k : 8 * k));
  };
  if (order == ByteOrder::Bom) put(0xFEFF);
  std::size_t pos = 0, next_tick = 0;
  while (pos < text.size()) {
    // pos advances by one to four bytes and may step over the threshold, hence >= and a new
    // threshold counted from pos.
    if (pos >= next_tick) {
      if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
      next_tick = pos + kTickChars;
    }
    put(next_char(text, pos));
  }
  return std::move(out).into_text();
}

}  // namespace

// errors is handed on only for ASCII, so with the other codecs a misspelled handler name goes
// unnoticed.
Result<std::string, ExecError> encode_str(Codec codec, std::string_view text, ErrorsArg& errors, Heap& heap) {
  switch (codec.kind) {
    case Codec::Kind::Utf8: return std::string(text);
    case Codec::Kind::Ascii: return encode_ascii(text, errors, heap);
    case Codec::Kind::Utf16: return encode_utf16(text, codec.order, heap);
    case Codec::Kind::Utf32: return encode_utf32(text, codec.order, heap);
  }
  return std::string(text);
}

}  // namespace obrix
