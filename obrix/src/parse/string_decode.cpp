/*
 * Converts the source text of string tokens into the values they stand for. Both entry points
 * slice a token out of the source and pass its body to one shared decoder, which walks it once
 * from left to right, appending to the output and stopping at the first error. They rely on the
 * tokenizer's flags for the kind of literal and on its spans for where the text lies. Output is
 * appended as decoding goes, so after a failure it may hold part of the value.
 */
#include "obrix/src/parse/string_decode.hpp"

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"
#include <fmt/format.h>

namespace obrix::parse {

namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting this bit folds capitals to lower case: 'F' becomes 'f' and yields 15. Digits are
  // tested first, so they are not affected.
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes `body`. `bytes`: a bytes literal (no \u, \U, \N escapes; only
// ASCII characters). `raw`: backslashes are kept. `braces`: `{{`/`}}`
// collapse to one brace (f-string literal text).
bool decode(std::string_view body, bool bytes, bool raw, bool braces, std::string& out, std::string& err) {
  out.reserve(out.size() + body.size());
  std::size_t i = 0, n = body.size();
  // Positions count from the start of the body, not of the file. b is one past the last byte while
  // the message names the last one: a body of \x4 has a = 0 and b = 3 and reports 0-2.
  auto uerr = [&](std::size_t a, std::size_t b, const char* what) {
    if (bytes)
      err = fmt::format("(value error) invalid \\x escape at position {}", a);
    else
      err = fmt::format("(unicode error) 'unicodeescape' codec can't decode bytes in position {}-{}: {}", a,
                        b == 0 ? 0 : b - 1, what);
    return false;
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    // Runs before the raw test, so CRLF and a lone CR become '\n' in raw literals too.
    if (c == '\r') {
      out.push_back('\n');
      i += (i + 1 < n && body[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    // Only a pair is handled here; a single brace falls through and is copied as ordinary text.
    if (braces && (c == '{' || c == '}') && i + 1 < n && static_cast<unsigned char>(body[i + 1]) == c) {
      out.push_back(static_cast<char>(c));
      i += 2;
      continue;
    }
    if (c >= 0x80 && bytes) {
      err = "bytes can only contain ASCII literal characters";
      return false;
    }
    if (c != '\\' || raw) {
      if (raw && c == '\\' && i + 1 < n) {
        // a raw string keeps the backslash and the character after it
        out.push_back('\\');
        ++i;
        unsigned char d = static_cast<unsigned char>(body[i]);
        if (d == '\r') continue;  // normalised above on the next round
        if (d >= 0x80 && bytes) {
          err = "bytes can only contain ASCII literal characters";
          return false;
        }
        // Leaves i on the brace so that the next round can still collapse a pair: a raw \{{
        // becomes \{.
        if (braces && (d == '{' || d == '}')) continue;  // a brace keeps its meaning
        out.push_back(static_cast<char>(d));
        ++i;
        continue;
      }
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t esc = i;
    if (i + 1 >= n) {  // a lone trailing backslash (f-string text before a field)
      out.push_back('\\');
      ++i;
      continue;
    }
    unsigned char d = static_cast<unsigned char>(body[i + 1]);
    i += 2;
    switch (d) {
      // A backslash before a line end joins the two lines, so neither character reaches the
      // output.
      case '\n': break;
      case '\r':
        if (i < n && body[i] == '\n') ++i;
        break;
      case '\\': out.push_back('\\'); break;
      case '\'': out.push_back('\''); break;
      case '"': out.push_back('"'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        unsigned v = d - '0';
        // Takes at most three octal digits in all, so \1012 is 'A' followed by '2'. The largest
        // value, \777, is 511: a str gets U+01FF, while bytes keep the low eight bits, 0xFF.
        for (int k = 0; k < 2 && i < n && body[i] >= '0' && body[i] <= '7'; ++k) v = v * 8 + (body[i++] - '0');
        if (bytes) out.push_back(static_cast<char>(v & 0xFF));
        else utf8::append(out, static_cast<char32_t>(v));
        break;
      }
      case 'x': {
        // Both digits are looked at before i moves, so the error range can take in the one valid
        // digit of a cut-off escape.
        int h1 = i < n ? hex_value(body[i]) : -1;
        int h2 = i + 1 < n ? hex_value(body[i + 1]) : -1;
        if (h1 < 0 || h2 < 0) {
          std::size_t end = i + (h1 >= 0 ? 1 : 0);
          if (bytes) return uerr(esc, end, "");
          return uerr(esc, end, "truncated \\xXX escape");
        }
        unsigned v = static_cast<unsigned>(h1 * 16 + h2);
        i += 2;
        // In bytes \xe9 is the single byte 0xE9; in a str it is the character U+00E9, which takes
        // two bytes of UTF-8.
        if (bytes) out.push_back(static_cast<char>(v));
        else utf8::append(out, v);
        break;
      }
      case 'u':
      case 'U': {
        // These are not escapes in bytes, so the backslash and letter stay and the digits after
        // them are copied as plain text.
        if (bytes) {
          out.push_back('\\');
          out.push_back(static_cast<char>(d));
          break;
        }
        int len = d == 'u' ? 4 : 8;
        std::uint32_t v = 0;
        int k = 0;
        for (; k < len && i < n; ++k) {
          int h = hex_value(body[i]);
          if (h < 0) break;
          // Eight hex digits just fill 32 bits, so v can't overflow and the range can be checked
          // once after the loop.
          v = v * 16 + static_cast<std::uint32_t>(h);
          ++i;
        }
        if (k < len) return uerr(esc, i, d == 'u' ? "truncated \\uXXXX escape" : "truncated \\UXXXXXXXX escape");
        if (v > 0x10FFFF) return uerr(esc, i, "illegal Unicode character");
        // A str holds Unicode scalar values only: a surrogate has no place
        // in one (CPython would build a str that cannot be encoded).
        if (v >= 0xD800 && v <= 0xDFFF) {
          err = fmt::format("(unicode error) surrogate escape {} is not allowed: a str holds only Unicode scalar values",
                            body.substr(esc, i - esc));
          return false;
        }
        utf8::append(out, v);
        break;
      }
      case 'N': {
        if (bytes) {
          out.push_back('\\');
          out.push_back('N');
          break;
        }
        // \N{name}: a character name or name alias, in any ASCII case.
        std::size_t e = i;
        // An empty name or a missing closing brace falls through to the malformed error. For the
        // body \N{} e stops at 3, so positions 0-2 are reported.
        if (e < n && body[e] == '{') {
          std::size_t name = ++e;
          while (e < n && body[e] != '}') ++e;
          if (e < n && e > name) {
            std::optional<char32_t> cp = unicode::lookup(body.substr(name, e - name));
            if (!cp) return uerr(esc, e + 1, "unknown Unicode character name");
            utf8::append(out, *cp);
            i = e + 1;
            break;
          }
        }
        return uerr(esc, e, "malformed \\N character escape");
      }
      // The byte after a backslash has not passed the ASCII test at the top of the loop, so that
      // test is repeated here.
      default:
        // unknown escapes keep their backslash (CPython only warns)
        if (d >= 0x80 && bytes) {
          err = "bytes can only contain ASCII literal characters";
          return false;
        }
        // For a multibyte character in a str, d is just its first byte; the next rounds copy the
        // rest.
        out.push_back('\\');
        out.push_back(static_cast<char>(d));
        break;
    }
  }
  return true;
}

}  // namespace

// Skips the prefix by searching for the first quote, then drops one or three quotes from each end
// as kStrTriple says. For rb'''ab''' the length is 10, q is 2 and ql is 3, so the body starts at 5
// and has 10 - 2 - 6 = 2 bytes. The token must be a complete literal, or the length subtraction
// would wrap.
bool decode_string_token(std::string_view source, const Token& t, std::string& out, std::string& err) {
  std::string_view lit = source.substr(t.start, t.end - t.start);
  std::size_t q = 0;
  while (q < lit.size() && lit[q] != '\'' && lit[q] != '"') ++q;
  std::size_t ql = (t.flags & kStrTriple) ? 3 : 1;
  std::string_view body = lit.substr(q + ql, lit.size() - q - 2 * ql);
  return decode(body, t.flags & kStrBytes, t.flags & kStrRaw, false, out, err);
}

bool decode_fstring_middle(std::string_view source, const Token& t, bool in_spec, std::string& out,
                           std::string& err) {
  // The span has no prefix or quotes, so it is the body as it stands. In a spec the tokenizer does
  // not treat a doubled brace as a pair, so nothing is collapsed there.
  std::string_view body = source.substr(t.start, t.end - t.start);
  return decode(body, false, t.flags & kStrRaw, !in_spec, out, err);
}

}  // namespace obrix::parse
