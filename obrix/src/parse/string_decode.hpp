#pragma once
// Values of string literal tokens: prefix and quotes removed, escapes
// processed, newlines normalised. Errors carry CPython's wording.
#include <string>
#include <string_view>

#include "obrix/src/parse/tokenizer.hpp"

namespace obrix::parse {

// Decodes a String token (str or bytes) into `out`; on failure returns
// false with the message in `err`.
bool decode_string_token(std::string_view source, const Token& t, std::string& out, std::string& err);

// Decodes an FStringMiddle token. Outside a format spec `{{` and `}}`
// stand for one brace.
bool decode_fstring_middle(std::string_view source, const Token& t, bool in_spec, std::string& out,
                           std::string& err);

}  // namespace obrix::parse
