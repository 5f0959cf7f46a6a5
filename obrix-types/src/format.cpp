/*
 * Writes durations, strings, bytes and floats as text by appending to a string the caller owns;
 * the overloads that return a string start an empty one and call the appending form. The str and
 * bytes reprs scan the whole input once to choose the quote, then escape it in a second pass. The
 * float repr takes its digits from the standard library and only places the point or the exponent
 * itself.
 */
#include "obrix-types/src/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "obrix-types/src/internal_error.hpp"
#include "obrix-types/src/unicode_printable.hpp"
#include "obrix-types/src/utf8.hpp"

namespace obrix {

// ---- durations ----

namespace {

// Appends `whole`, then ".digits" of `rest` written with `places` digits and
// trailing zeros removed (nothing when rest is zero), then `unit`.
void write_unit(std::string& out, std::uint64_t whole, std::uint32_t rest, int places, std::string_view unit) {
  fmt::format_to(std::back_inserter(out), "{}", whole);
  if (rest != 0) {
    // Padding keeps the place value: rest 7 with 9 places becomes "000000007", while 500000 with 6
    // places is trimmed to "5".
    std::string digits = fmt::format("{:0{}}", rest, places);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out.push_back('.');
    out += digits;
  }
  out += unit;
}

}  // namespace

void format_duration_to(std::string& out, std::uint64_t secs, std::uint32_t nanos) {
  // The fraction is padded to nine places but not cut: 1 s with 1'000'000'000 ns would print as
  // "1.1s".
  invariant(nanos < 1'000'000'000u, "format_duration: nanoseconds out of range");
  if (secs > 0)
    write_unit(out, secs, nanos, 9, "s");
  else if (nanos >= 1'000'000)
    write_unit(out, nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
  else if (nanos >= 1'000)
    write_unit(out, nanos / 1'000, nanos % 1'000, 3, "\xC2\xB5s");
  else
    write_unit(out, nanos, 0, 0, "ns");
}

std::string format_duration(std::uint64_t secs, std::uint32_t nanos) {
  std::string out;
  format_duration_to(out, secs, nanos);
  return out;
}

// ---- str repr ----

namespace {

void append_hex_escape(std::string& out, char32_t cp) {
  if (cp < 0x100)
    fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(cp));
  else if (cp < 0x10000)
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(cp));
  else
    fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(cp));
}

}  // namespace

void format_str_repr(std::string& out, std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are used only when they save escaping: it's becomes "it's", but text with both
  // kinds stays in single quotes with the inner single ones escaped.
  char quote = (has_single && !has_double) ? '"' : '\'';
  out.reserve(out.size() + text.size() + 2);
  out.push_back(quote);
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      char c = static_cast<char>(b);
      switch (c) {
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        default:
          // Only the chosen quote needs a backslash; the other kind falls through and is copied as
          // it is.
          if (c == quote) {
            out.push_back('\\');
            out.push_back(c);
          } else if (b < 0x20 || b == 0x7f) {
            append_hex_escape(out, b);
          } else {
            out.push_back(c);
          }
      }
      ++pos;
      continue;
    }
    char32_t cp = 0;
    utf8::Utf8Error err{};
    // A length of 0 means that no character could be decoded at pos; the loop then moves on by one
    // byte, so it still ends.
    std::size_t n = utf8::decode_one(text, pos, cp, err);
    if (n == 0) {
      // A str is valid UTF-8; a stray byte is shown rather than trusted.
      append_hex_escape(out, b);
      ++pos;
      continue;
    }
    if (is_unicode_printable(cp))
      out.append(text.substr(pos, n));
    else
      append_hex_escape(out, cp);
    pos += n;
  }
  out.push_back(quote);
}

std::string format_str_repr(std::string_view text) {
  std::string out;
  format_str_repr(out, text);
  return out;
}

// ---- bytes repr ----

void format_bytes_repr(std::string& out, std::string_view bytes) {
  bool has_single = bytes.find('\'') != std::string_view::npos;
  bool has_double = bytes.find('"') != std::string_view::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  // Room for the b, both quotes and the bytes; escapes may still make the string grow.
  out.reserve(out.size() + bytes.size() + 3);
  out.push_back('b');
  out.push_back(quote);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default:
        // Unlike the str repr, bytes from 0x80 up are escaped one by one and never decoded.
        if (c == quote) {
          out.push_back('\\');
          out.push_back(c);
        } else if (b >= 32 && b <= 126) {
          out.push_back(c);
        } else {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(b));
        }
    }
  }
  out.push_back(quote);
}

std::string format_bytes_repr(std::string_view bytes) {
  std::string out;
  format_bytes_repr(out, bytes);
  return out;
}

// ---- float repr ----

void format_float_repr(std::string& out, double value) {
  // NaN is handled before the sign, so a NaN with its sign bit set still prints as "nan".
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  // signbit also sees the sign of -0.0, which a comparison with zero would miss. From here on the
  // value is not negative, so the digits carry no minus.
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (std::isinf(value)) {
    out += "inf";
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e(+|-)xx.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  invariant(res.ec == std::errc(), "format_float_repr: to_chars failed");
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t epos = sci.find('e');
  invariant(epos != std::string_view::npos, "format_float_repr: no exponent");
  std::string digits;
  // Without the point, 125.0 arrives as "1.25e+02" and leaves digits "125" and exponent 2.
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  // The view has no terminating null; the temporary string supplies the one atoi needs.
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  if (value == 0.0) {
    digits = "0";
    exp = 0;
  }

  // Scientific layout starts at 1e16 and below 0.0001: 1e15 prints as 1000000000000000.0, 1e16 as
  // 1e+16 and 0.00001 as 1e-05.
  if (exp < -4 || exp > 15) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    fmt::format_to(std::back_inserter(out), "{:02}", exp < 0 ? -exp : exp);
  } else if (exp >= 0) {
    // The integer part has exp + 1 digits. 12.5 has digits "125" and exponent 1, so the point goes
    // after two; 1000.0 has only "1" and exponent 3, so three zeros and ".0" are added.
    auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() > int_len) {
      out.append(digits, 0, int_len);
      out.push_back('.');
      out.append(digits, int_len, std::string::npos);
    } else {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    }
  } else {
    out += "0.";
    // For 0.00125 the exponent is -3, so two zeros go between the point and "125".
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
}

std::string format_float_repr(double value) {
  std::string out;
  format_float_repr(out, value);
  return out;
}

}  // namespace obrix
