#pragma once
// The interpreter's four text codecs (UTF-8, ASCII, UTF-16, UTF-32) with
// their names, the eight error handlers, and the readers of the `encoding`
// and `errors` arguments. There is no codec registry: any other name is an
// unknown encoding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

enum class ByteOrder : std::uint8_t { Little, Big, Bom };

struct Codec {
  enum class Kind : std::uint8_t { Utf8, Ascii, Utf16, Utf32 };
  Kind kind = Kind::Utf8;
  ByteOrder order = ByteOrder::Little;  // UTF-16 and UTF-32 only

  friend bool operator==(const Codec&, const Codec&) = default;
};

enum class ErrorHandler : std::uint8_t {
  Strict, Ignore, Replace, BackslashReplace, XmlCharRefReplace, NameReplace, SurrogateEscape, SurrogatePass,
};

// The errors text with its parse, made only when the first error occurs so
// a misspelled name goes unnoticed on clean input.
struct ErrorsArg {
  std::string_view text = "strict";
  std::optional<ErrorHandler> cache;

  ErrorsArg() = default;
  explicit ErrorsArg(std::string_view t) : text(t) {}
};

// Codec of an encoding name, or nothing (the caller raises LookupError
// "unknown encoding: {}" with the name as given).
std::optional<Codec> lookup_codec(std::string_view name);

// The handler of the errors text (parsed once, then cached); LookupError
// "unknown error handler name '{}'" for any other name.
Result<ErrorHandler, ExecError> parse_error_handler(ErrorsArg& errors);

// LookupError "unknown encoding: {}".
ExecError encoding_lookup_error(std::string_view name);

// The text of an `encoding`/`errors`/`mode` argument that must be a str
// (None included is refused): TypeError "{}() argument '{}' must be str,
// not {}". The value is borrowed.
Result<std::string_view, ExecError> optional_str_arg(const Value& v, Heap& heap, const Interner& interner,
                                                     std::string_view func, std::string_view param);

// Decodes `input` into UTF-8 text. The output grows under the heap's
// memory limit (`LimitedStringBuilder`); long inputs tick the time check.
Result<std::string, ExecError> decode_bytes(Codec codec, std::string_view input, ErrorsArg& errors,
                                            Heap& heap);
Result<std::string, ExecError> decode_utf16(std::string_view input, std::size_t start, bool big_endian,
                                            ErrorsArg& errors, Heap& heap);
Result<std::string, ExecError> decode_utf32(std::string_view input, std::size_t start, bool big_endian,
                                            ErrorsArg& errors, Heap& heap);

// UnicodeDecodeError "'{}' codec can't decode byte 0x{:02x} in position {}: {}"
// or "... bytes in position {}-{}: {}", with its data for inputs up to 64 KiB.
ExecError unicode_decode_error(std::string_view encoding, std::string_view input, std::size_t start,
                               std::size_t end, std::string_view reason);

// Encodes UTF-8 text; only ASCII can meet an unencodable character.
Result<std::string, ExecError> encode_str(Codec codec, std::string_view text, ErrorsArg& errors,
                                          Heap& heap);

// The whole `str.encode` / `bytes.decode` / constructor sequence after the
// arguments were read: look the codec up, then encode or decode.
Result<std::string, ExecError> encode_with(std::string_view text, std::string_view encoding,
                                           std::string_view errors, Heap& heap);
Result<std::string, ExecError> decode_with(std::string_view input, std::string_view encoding,
                                           std::string_view errors, Heap& heap);

}  // namespace obrix
