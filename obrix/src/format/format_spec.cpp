/*
 * Parses the text of a Python format specification, turns parse failures into messages and packs a
 * parsed spec into one integer. parse_format_spec moves a byte position forward through the parts
 * in their fixed order, and each optional part is skipped when its mark is missing. A part out of
 * order is left over for the final type check, which rejects it. pack_format_spec works on the
 * finished FormatSpec and returns nothing when a value has no room in the 64-bit layout.
 */
#include "obrix/src/format/format_spec.hpp"

#include "obrix-types/src/utf8.hpp"
#include <fmt/format.h>

namespace obrix {

namespace {

// Also serves as the test for whether a character is an alignment mark at all.
std::optional<FormatAlign> align_of(char32_t c) {
  switch (c) {
    case U'<': return FormatAlign::Left;
    case U'>': return FormatAlign::Right;
    case U'^': return FormatAlign::Center;
    case U'=': return FormatAlign::AfterSign;
    default: return std::nullopt;
  }
}

std::optional<FormatType> type_of(char32_t c) {
  switch (c) {
    case U'b': return FormatType::b;
    case U'c': return FormatType::c;
    case U'd': return FormatType::d;
    case U'e': return FormatType::e;
    case U'E': return FormatType::E;
    case U'f': return FormatType::f;
    case U'F': return FormatType::F;
    case U'g': return FormatType::g;
    case U'G': return FormatType::G;
    case U'n': return FormatType::n;
    case U'o': return FormatType::o;
    case U's': return FormatType::s;
    case U'x': return FormatType::x;
    case U'X': return FormatType::X;
    case U'%': return FormatType::Percent;
    default: return std::nullopt;
  }
}

FormatSpecError err(FormatSpecError::Kind k, std::string_view text) { return {k, std::string(text)}; }

}  // namespace

Result<FormatSpec, FormatSpecError> parse_format_spec(std::string_view spec) {
  FormatSpec r;
  if (spec.empty()) return r;
  using K = FormatSpecError::Kind;
  std::size_t pos = 0;
  // character at byte offset p (and its length), or 0 at the end
  auto char_at = [&](std::size_t p, std::size_t& len) -> char32_t {
    if (p >= spec.size()) {
      len = 0;
      return 0;
    }
    char32_t cp = 0;
    utf8::Utf8Error e;
    len = utf8::decode_one(spec, p, cp, e);
    // A failed decode counts as one byte of U+FFFD, so its length stays distinct from the 0 that
    // signals the end of the text.
    if (len == 0) {
      len = 1;
      return 0xFFFD;
    }
    return cp;
  };
  std::size_t l0 = 0, l1 = 0;
  char32_t c0 = char_at(0, l0);
  char32_t c1 = char_at(l0, l1);
  bool fill_given = false;
  // The second character is tested first because an alignment mark can itself be the fill: "<>5"
  // means fill '<', align right, width 5. The lengths are in bytes, so a multi-byte fill works
  // too.
  if (l1 > 0 && align_of(c1)) {
    r.fill = c0;
    fill_given = true;
    r.align = *align_of(c1);
    pos = l0 + l1;
  } else if (align_of(c0)) {
    r.align = *align_of(c0);
    pos = l0;
  }
  // Looking at single bytes is enough because the marks tested are ASCII; the '\0' returned at the
  // end matches none of them.
  auto peek = [&]() -> char { return pos < spec.size() ? spec[pos] : '\0'; };
  switch (peek()) {
    case '+': r.sign = FormatSign::Plus; ++pos; break;
    case '-': r.sign = FormatSign::Minus; ++pos; break;
    case ' ': r.sign = FormatSign::Space; ++pos; break;
    default: break;
  }
  if (peek() == 'z') {
    r.no_negative_zero = true;
    ++pos;
  }
  if (peek() == '#') {
    r.alternate = true;
    ++pos;
  }
  // The zero is not consumed; number() reads it as a leading digit, so "08" gives zero padding and
  // width 8. An explicit alignment keeps `zero_pad` unset, and an explicit fill is kept: "*<08"
  // still fills with '*'.
  if (peek() == '0') {
    if (r.align == FormatAlign::None) r.zero_pad = true;
    if (!fill_given) r.fill = U'0';
  }
  // a run of digits as an unsigned 64-bit number
  auto number = [&](std::uint64_t& out, bool& any) -> bool {
    out = 0;
    any = false;
    while (pos < spec.size() && spec[pos] >= '0' && spec[pos] <= '9') {
      std::uint64_t d = static_cast<std::uint64_t>(spec[pos] - '0');
      // Checks before multiplying, so `out` cannot wrap. At 1844674407370955161 a further 5
      // reaches exactly UINT64_MAX and passes, while a 6 is refused.
      if (out > (UINT64_MAX - d) / 10) return false;
      out = out * 10 + d;
      any = true;
      ++pos;
    }
    return true;
  };
  bool any = false;
  if (!number(r.width, any)) return unexpected(err(K::Overflow, spec));
  char group_char = 0;
  if (peek() == ',' || peek() == '_') {
    group_char = peek();
    r.grouping = group_char == ',' ? FormatGrouping::Comma : FormatGrouping::Underscore;
    ++pos;
  }
  if (peek() == '.') {
    ++pos;
    std::uint64_t prec = 0;
    if (!number(prec, any)) return unexpected(err(K::Overflow, spec));
    if (any) r.precision = prec;
    if (peek() == ',' || peek() == '_') {
      r.fraction_grouping = peek() == ',' ? FormatGrouping::Comma : FormatGrouping::Underscore;
      // Digits may be missing after the point only when a grouping mark follows: ".,f" leaves the
      // precision unset, while ".f" is an error.
      ++pos;
    } else if (!any) {
      return unexpected(FormatSpecError{K::MissingPrecision, {}});
    }
  }
  if (pos >= spec.size()) return r;
  std::size_t len = 0;
  char32_t c = char_at(pos, len);
  // At most one character may remain for the type, so "5dd" fails here and the error carries the
  // whole spec.
  if (pos + len < spec.size()) return unexpected(err(K::Invalid, spec));
  if (auto t = type_of(c)) {
    r.format_type = *t;
    return r;
  }
  std::string_view ch = spec.substr(pos, len);
  // An unknown code after a grouping mark is reported as a conflict with that mark: ",_" gives the
  // message about both marks, ",k" gives "Cannot specify ',' with 'k'.".
  if (group_char) {
    if ((group_char == ',' && ch == "_") || (group_char == '_' && ch == ","))
      return unexpected(err(K::Message, "Cannot specify both ',' and '_'."));
    return unexpected(err(K::Message, fmt::format("Cannot specify '{}' with '{}'.", group_char, ch)));
  }
  return unexpected(err(K::UnknownCode, ch));
}

std::string display_format_spec_error(const FormatSpecError& e) {
  using K = FormatSpecError::Kind;
  switch (e.kind) {
    case K::Invalid: return fmt::format("Invalid format specifier '{}'", e.text);
    case K::Overflow: return fmt::format("Invalid format specifier '{}': width or precision overflows usize", e.text);
    case K::MissingPrecision: return "Format specifier missing precision";
    case K::UnknownCode: return fmt::format("Unknown format code '{}'", e.text);
    case K::Message: return e.text;
  }
  return e.text;
}

// Layout from the lowest bit: fill 0-7, align 8-10, sign 11-12, zero padding 13, width 14-33,
// precision 34-54, type from 55, grouping from 60, alternate 62.
std::optional<std::uint64_t> pack_format_spec(const FormatSpec& s) {
  // These two settings have no bits in the layout, so packing is refused rather than dropping
  // them.
  if (s.no_negative_zero || s.fraction_grouping != FormatGrouping::None) return std::nullopt;
  if (s.fill >= 256 || s.width >= (1u << 20)) return std::nullopt;
  // The precision is stored plus one in 21 bits, so 2097150 becomes 2097151, the largest value
  // that fits.
  if (s.precision && *s.precision > 2097150) return std::nullopt;
  std::uint64_t align = 0;
  switch (s.align) {
    case FormatAlign::Left: align = 1; break;
    case FormatAlign::Right: align = 2; break;
    case FormatAlign::Center: align = 3; break;
    case FormatAlign::AfterSign: align = 4; break;
    case FormatAlign::None: align = 0; break;
  }
  std::uint64_t sign = 0;
  switch (s.sign) {
    case FormatSign::Plus: sign = 1; break;
    case FormatSign::Minus: sign = 2; break;
    case FormatSign::Space: sign = 3; break;
    case FormatSign::None: sign = 0; break;
  }
  // Zero is kept for "no type"; the shift by one keeps an enumerator with value 0 distinct from
  // it.
  std::uint64_t type = s.format_type == FormatType::None ? 0 : static_cast<std::uint64_t>(s.format_type) + 1;
  std::uint64_t group = s.grouping == FormatGrouping::Comma ? 1 : s.grouping == FormatGrouping::Underscore ? 2 : 0;
  std::uint64_t v = static_cast<std::uint64_t>(s.fill);
  v |= align << 8;
  v |= sign << 11;
  v |= static_cast<std::uint64_t>(s.zero_pad) << 13;
  v |= s.width << 14;
  // Absent is stored as 0, precision 0 as 1 and precision 2 as 3, which keeps "no precision" apart
  // from ".0".
  v |= (s.precision ? *s.precision + 1 : 0) << 34;
  v |= type << 55;
  v |= group << 60;
  v |= static_cast<std::uint64_t>(s.alternate) << 62;
  return v;
}

}  // namespace obrix
