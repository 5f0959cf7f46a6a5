// Codec names, error handlers and the codec argument readers.
#include "obrix/src/codecs/codecs.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Python's name normalisation: ASCII letters lower-cased, digits and "."
// kept, other Unicode letters and numbers count as word characters without
// being kept, and every run of anything else becomes one "_" between words.
std::string normalize_encoding_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // A separator is only noted here and written when the next word character arrives, so leading
  // and trailing runs leave nothing: " UTF--8 " becomes "utf_8".
  bool pending_sep = false;
  std::size_t pos = 0;
  while (pos < name.size()) {
    // The lead byte is read before `next_char` moves `pos` on; it tells ASCII from the rest.
    unsigned char b = static_cast<unsigned char>(name[pos]);
    char32_t c = next_char(name, pos);
    bool word;
    bool keep = false;
    if (b < 0x80) {
      keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
      word = keep;
    } else {
      // Such a character ends a separator run but is itself dropped: in "utf-é8" the "é" brings
      // out the "_", then "8" follows, giving "utf_8".
      word = unicode::is_alphabetic(c) || unicode::is_numeric(c);
    }
    if (!word) {
      pending_sep = true;
      continue;
    }
    if (pending_sep && !out.empty()) out.push_back('_');
    pending_sep = false;
    if (keep) out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
  }
  return out;
}

// `name` must be in the form `normalize_encoding_name` produces (lower case, single "_" between
// words, "." allowed), as it is compared with that form exactly; an entry spelled "utf-8" would
// never match.
struct NameEntry {
  std::string_view name;
  Codec codec;
};

// UTF-8 and ASCII have one-byte units, so the byte order given for them carries no meaning.
constexpr Codec kUtf8{Codec::Kind::Utf8, ByteOrder::Little};
constexpr Codec kAscii{Codec::Kind::Ascii, ByteOrder::Little};
constexpr Codec kUtf16{Codec::Kind::Utf16, ByteOrder::Bom};
constexpr Codec kUtf16Le{Codec::Kind::Utf16, ByteOrder::Little};
constexpr Codec kUtf16Be{Codec::Kind::Utf16, ByteOrder::Big};
constexpr Codec kUtf32{Codec::Kind::Utf32, ByteOrder::Bom};
constexpr Codec kUtf32Le{Codec::Kind::Utf32, ByteOrder::Little};
constexpr Codec kUtf32Be{Codec::Kind::Utf32, ByteOrder::Big};

// The size must match the number of entries: too small does not compile, too large adds entries
// with empty names.
constexpr std::array<NameEntry, 36> kNames{{
    {"utf_8", kUtf8}, {"utf8", kUtf8}, {"u8", kUtf8}, {"utf", kUtf8}, {"utf8_ucs2", kUtf8},
    {"utf8_ucs4", kUtf8}, {"cp65001", kUtf8},
    {"ascii", kAscii}, {"us_ascii", kAscii}, {"us", kAscii}, {"646", kAscii}, {"cp367", kAscii},
    {"csascii", kAscii}, {"ibm367", kAscii}, {"iso646_us", kAscii}, {"iso_646.irv_1991", kAscii},
    {"iso_ir_6", kAscii}, {"ansi_x3.4_1968", kAscii}, {"ansi_x3_4_1968", kAscii}, {"ansi_x3.4_1986", kAscii},
    {"utf_16", kUtf16}, {"utf16", kUtf16}, {"u16", kUtf16},
    {"utf_16_le", kUtf16Le}, {"utf_16le", kUtf16Le}, {"unicodelittleunmarked", kUtf16Le},
    {"utf_16_be", kUtf16Be}, {"utf_16be", kUtf16Be}, {"unicodebigunmarked", kUtf16Be},
    {"utf_32", kUtf32}, {"utf32", kUtf32}, {"u32", kUtf32},
    {"utf_32_le", kUtf32Le}, {"utf_32le", kUtf32Le},
    {"utf_32_be", kUtf32Be}, {"utf_32be", kUtf32Be},
}};

// Matched exactly by `parse_error_handler`, with no normalisation: "Strict" is unknown.
constexpr std::array<std::pair<std::string_view, ErrorHandler>, 8> kHandlers{{
    {"strict", ErrorHandler::Strict},
    {"ignore", ErrorHandler::Ignore},
    {"replace", ErrorHandler::Replace},
    {"backslashreplace", ErrorHandler::BackslashReplace},
    {"xmlcharrefreplace", ErrorHandler::XmlCharRefReplace},
    {"namereplace", ErrorHandler::NameReplace},
    {"surrogateescape", ErrorHandler::SurrogateEscape},
    {"surrogatepass", ErrorHandler::SurrogatePass},
}};

}  // namespace

// The common spellings are tested first and give what the table would, without building a string.
// Others, such as "UTF-8", are normalised to "utf_8" and searched for linearly.
std::optional<Codec> lookup_codec(std::string_view name) {
  if (name == "utf-8" || name == "utf8") return kUtf8;
  if (name == "ascii") return kAscii;
  if (name == "utf-16") return kUtf16;
  if (name == "utf-32") return kUtf32;
  std::string norm = normalize_encoding_name(name);
  // A name with no kept character, such as "--", is unknown.
  if (norm.empty()) return std::nullopt;
  for (const NameEntry& e : kNames)
    if (e.name == norm) return e.codec;
  return std::nullopt;
}

// Resolves the handler's name at most once per successful `ErrorsArg`: the result is stored in
// `cache` and returned from there, so `text` must not change afterwards. A failure stores nothing,
// and a further call searches and fails again.
Result<ErrorHandler, ExecError> parse_error_handler(ErrorsArg& errors) {
  if (errors.cache) return *errors.cache;
  for (const auto& [name, h] : kHandlers) {
    if (name == errors.text) {
      errors.cache = h;
      return h;
    }
  }
  return unexpected(exc_error(ExcType::LookupError, fmt::format("unknown error handler name '{}'", errors.text)));
}

ExecError encoding_lookup_error(std::string_view name) {
  return exc_error(ExcType::LookupError, fmt::format("unknown encoding: {}", name));
}

// The result is a view that owns nothing, so the text behind it must outlive its use. None is
// refused too, and is named as the value: "must be str, not None".
Result<std::string_view, ExecError> optional_str_arg(const Value& v, Heap& heap, const Interner& interner,
                                                     std::string_view func, std::string_view param) {
  if (auto t = str_text(v, heap, interner)) return *t;
  std::string type = v.is_none() ? std::string("None") : value_type_name(v, heap, interner);
  return unexpected(
      exc_error(ExcType::TypeError, fmt::format("{}() argument '{}' must be str, not {}", func, param, type)));
}

ExecError unicode_decode_error(std::string_view encoding, std::string_view input, std::size_t start,
                               std::size_t end, std::string_view reason) {
  // A `start` at or past the end of the input reports byte 0 instead of reading out of bounds.
  std::uint8_t byte = start < input.size() ? static_cast<std::uint8_t>(input[start]) : 0;
  std::string message = unicode_decode_error_message(encoding, byte, start, end, reason);
  std::optional<ExcExtraData> extra;
  // When no structured data can be made, the error still goes out with its message alone.
  if (auto d = UnicodeErrorData::new_decode(encoding, input, start, end, reason)) extra.emplace(std::move(d));
  return ExecError::exc(
      ExceptionRaise(SimpleException(ExcType::UnicodeDecodeError, std::move(message), std::move(extra))));
}

// The codec is resolved before `errors` is looked at, so an unknown encoding is reported ahead of
// an unknown handler. The handler cached in `e` lasts for this call only.
Result<std::string, ExecError> encode_with(std::string_view text, std::string_view encoding,
                                           std::string_view errors, Heap& heap) {
  auto codec = lookup_codec(encoding);
  if (!codec) return unexpected(encoding_lookup_error(encoding));
  ErrorsArg e(errors);
  return encode_str(*codec, text, e, heap);
}

// Keeps the same order as `encode_with`: with both names unknown, the encoding's LookupError is
// the one returned.
Result<std::string, ExecError> decode_with(std::string_view input, std::string_view encoding,
                                           std::string_view errors, Heap& heap) {
  auto codec = lookup_codec(encoding);
  if (!codec) return unexpected(encoding_lookup_error(encoding));
  ErrorsArg e(errors);
  return decode_bytes(*codec, input, e, heap);
}

}  // namespace obrix
