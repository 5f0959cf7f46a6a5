// Integer formatting under a format spec, the padding and grouping that
// every number formatter ends with, and the int-to-float conversion of the
// float presentation types.
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/types/numbers/number_format.hpp"

namespace obrix {

namespace {

// Writes `n` copies of the fill character. Widths count characters, but the reservation counts
// bytes, so a two-byte fill repeated 5 times asks for 10.
void put_fill(TextOut& out, char32_t fill, std::uint64_t n) {
  if (n == 0 || out.failed()) return;
  std::string enc;
  utf8::append(enc, fill);
  // The product is capped rather than left to wrap, because a wrapped value would look like a
  // small request to `reserve`.
  std::uint64_t bytes = n > std::numeric_limits<std::uint64_t>::max() / enc.size()
                            ? std::numeric_limits<std::uint64_t>::max()
                            : n * enc.size();
  if (!out.reserve(bytes)) return;
  // In pieces, so that a wide fill is written under the time limit.
  const std::uint64_t per_piece = TextOut::kLargeWrite / enc.size();
  std::string& b = out.buf();
  while (n > 0 && !out.failed()) {
    const std::uint64_t k = std::min(n, per_piece);
    if (enc.size() == 1) {
      b.append(static_cast<std::size_t>(k), enc[0]);
    } else {
      for (std::uint64_t i = 0; i < k; ++i) b.append(enc);
    }
    n -= k;
    out.commit();
  }
}

// Writes `d` digits (`lead` with zeros in front) with `sep` before every
// digit that has a multiple of `g` digits after it, counting itself.
void put_grouped(std::string_view lead, std::uint64_t d, std::uint64_t g, char sep, TextOut& out) {
  // The grouped width: 7 digits in threes take 7 + 6 / 3 = 9 characters, as in "1,234,567". `d`
  // must be at least 1, or `d - 1` wraps.
  std::uint64_t total = d + (d - 1) / g;
  if (!out.reserve(total)) return;
  std::string& b = out.buf();
  const std::uint64_t l = lead.size();
  // With `lead` "1234" and `d` 6 there are 2 zeros: positions 0 and 1 print '0', and position 2
  // reads `lead[0]`.
  const std::uint64_t zeros = d > l ? d - l : 0;
  // Left to right, in pieces between which the writer looks at the clock.
  for (std::uint64_t k = 0; k < d && !out.failed();) {
    // Half a piece of digits, because separators lengthen the text; with groups of 3 or 4 the
    // piece stays below `kLargeWrite`.
    const std::uint64_t upto = std::min(d, k + TextOut::kLargeWrite / 2);
    for (; k < upto; ++k) {
      // For 7 digits in threes the separator falls before positions 1 and 4. The test on `k` keeps
      // one from leading the text when `d` is a multiple of `g`.
      if (k > 0 && (d - k) % g == 0) b.push_back(sep);
      b.push_back(k < zeros ? '0' : lead[static_cast<std::size_t>(k - zeros)]);
    }
    out.commit();
  }
}

// The smallest digit count d >= l whose grouped text is at least `m` wide.
std::uint64_t grouped_digit_count(std::uint64_t l, std::uint64_t m, std::uint64_t g) {
  // For 4 digits, width 10 and groups of 3, the guess is 10 / 4 * 3 = 6 digits, 7 wide; the loop
  // steps to 8 digits, "00,001,234". Width 8 gives 7 digits and 9 characters, since an exact fit
  // would start with a separator.
  auto wide = [g](std::uint64_t d) { return d + (d - 1) / g; };
  std::uint64_t d = l;
  if (wide(d) >= m) return d;
  // A jump close to the answer, so that a large width does not cost one step per digit. It can't
  // overshoot: q full groups are q * (g + 1) - 1 wide, which is below `m`.
  std::uint64_t guess = m / (g + 1) * g;
  if (guess > d) d = guess;
  while (wide(d) < m) ++d;
  return d;
}

// Fraction grouping: a separator before every third digit of the run after
// the first ".", counted from the left.
// The writer the result is for paces the work against the time limit.
std::string group_fraction(std::string_view digits, char sep, TextOut& meter) {
  // The caller has already found a "." in the text.
  std::size_t dot = digits.find('.');
  std::string r(digits.substr(0, dot + 1));
  std::size_t i = dot + 1;
  std::size_t k = 0;
  for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i, ++k) {
    // The mask acts as a remainder, which needs `kLargeWrite` to be a power of two. The early
    // return hands back a partial text, so the caller tests the writer before using it.
    if ((k & (TextOut::kLargeWrite - 1)) == 0 && k > 0 && !meter.pace(TextOut::kLargeWrite)) return r;
    // "0.1234567" becomes "0.123,456,7"; a last short group stays as it is.
    if (k > 0 && k % 3 == 0) r.push_back(sep);
    r.push_back(digits[i]);
  }
  // Whatever follows the fraction digits, such as an exponent, is copied without grouping.
  r.append(digits.substr(i));
  return r;
}

char separator(FormatGrouping g) { return g == FormatGrouping::Comma ? ',' : '_'; }

// Fills the buffer backwards from `end` and reports the start in `begin`. The caller must leave
// room for 64 characters, the length of a full value with shift 1. Zero still gives one digit,
// because the loop body runs before the test.
void digits_in_radix(std::uint64_t m, unsigned shift, bool upper, char* end, char*& begin) {
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The low `shift` bits are one digit: with shift 3 the mask is 7, and 10 gives '2' and then '1',
  // the text "12".
  std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
  char* p = end;
  do {
    *--p = alphabet[m & mask];
    m >>= shift;
  } while (m != 0);
  begin = p;
}

std::string_view radix_prefix(FormatType t) {
  switch (t) {
    case FormatType::b: return "0b";
    case FormatType::o: return "0o";
    case FormatType::x: return "0x";
    case FormatType::X: return "0X";
    default: return "";
  }
}

// Everything other than `b` and `o` gets 4 bits per digit, so callers must pass only the four
// radix types.
unsigned radix_shift(FormatType t) { return t == FormatType::b ? 1 : t == FormatType::o ? 3 : 4; }

}  // namespace

// The minus sign wins over the sign option. Callers pass the digits of the magnitude, so that the
// sign is not written twice.
std::string_view sign_text(bool negative, const FormatSpec& spec) noexcept {
  if (negative) return "-";
  if (spec.sign == FormatSign::Plus) return "+";
  if (spec.sign == FormatSign::Space) return " ";
  return "";
}

// Width is measured in code points, not bytes. `AfterSign` text goes out unpadded, since this
// function can't tell where the sign ends; callers that want such padding must do it themselves.
void pad_to_width(std::string_view text, std::uint64_t width, FormatAlign align, char32_t fill, TextOut& out) {
  std::uint64_t count = utf8::count_code_points(text);
  if (count >= width || align == FormatAlign::AfterSign) {
    out.put(text);
    return;
  }
  std::uint64_t n = width - count;
  // An odd remainder when centring goes to the right: 5 fill characters split into 2 before and 3
  // after.
  std::uint64_t before = align == FormatAlign::Left ? 0 : align == FormatAlign::Center ? n / 2 : n;
  put_fill(out, fill, before);
  out.put(text);
  put_fill(out, fill, n - before);
}

// Joins sign, prefix and digits, and picks where the fill goes. Fraction grouping comes first
// because it lengthens the digits that the width is compared with.
void assemble_number(std::string_view sign, std::string_view prefix, std::string_view digits,
                     const FormatSpec& spec, bool radix_groups, TextOut& out) {
  // Declared at function level because `digits` becomes a view into it and is read until the end.
  std::string grouped_fraction;
  if (spec.fraction_grouping != FormatGrouping::None && digits.find('.') != std::string_view::npos) {
    grouped_fraction = group_fraction(digits, separator(spec.fraction_grouping), out);
    if (out.failed()) return;
    digits = grouped_fraction;
  }
  FormatAlign align = spec.align == FormatAlign::None ? FormatAlign::Right : spec.align;
  // "0" without an alignment pads after the sign, as "=" does.
  bool after_sign = spec.zero_pad || align == FormatAlign::AfterSign;
  const std::uint64_t width = spec.width;
  if (spec.grouping != FormatGrouping::None) {
    // Radix digits group in fours and decimal digits in threes.
    std::uint64_t g = radix_groups ? 4 : 3;
    std::size_t run = 0;
    if (radix_groups) {
      // Letters are digits too in a radix text, so the whole text is one run. A decimal run stops
      // at the first other character, such as a point, and an empty run falls through to the
      // ungrouped path.
      run = digits.size();
    } else {
      while (run < digits.size() && digits[run] >= '0' && digits[run] <= '9') ++run;
    }
    if (run > 0) {
      char sep = separator(spec.grouping);
      std::string_view lead = digits.substr(0, run);
      std::string_view suffix = digits.substr(run);
      std::uint64_t fixed = sign.size() + prefix.size() + suffix.size();
      if (after_sign && spec.fill == U'0') {
        // Zero padding is part of the number: it is grouped too.
        std::uint64_t m = width > fixed ? width - fixed : 0;
        out.put(sign);
        out.put(prefix);
        put_grouped(lead, grouped_digit_count(run, m, g), g, sep, out);
        out.put(suffix);
        return;
      }
      std::uint64_t ndigits = run;
      std::uint64_t total = fixed + ndigits + (ndigits - 1) / g;
      if (after_sign) {
        out.put(sign);
        out.put(prefix);
        if (width > total) put_fill(out, spec.fill, width - total);
        put_grouped(lead, ndigits, g, sep, out);
        out.put(suffix);
        return;
      }
      std::string tmp;
      {
        // Centring or aligning needs the whole text first, so it is built through a second writer
        // on the same heap. That writer keeps its own failure state, which has to be carried over
        // to `out`.
        TextOut t(tmp, out.heap());
        t.put(sign);
        t.put(prefix);
        put_grouped(lead, ndigits, g, sep, t);
        t.put(suffix);
        // A limit hit while building the temporary text is the result's.
        if (t.failed()) {
          out.adopt_failure(t);
          return;
        }
      }
      pad_to_width(tmp, width, align, spec.fill, out);
      return;
    }
  }
  std::uint64_t total = sign.size() + prefix.size() + digits.size();
  if (after_sign) {
    out.put(sign);
    out.put(prefix);
    if (width > total) put_fill(out, spec.fill, width - total);
    out.put(digits);
    return;
  }
  // Nothing to pad, so the parts go straight out without a temporary copy.
  if (width <= total) {
    out.put(sign);
    out.put(prefix);
    out.put(digits);
    return;
  }
  std::string tmp;
  tmp.reserve(total);
  tmp.append(sign);
  tmp.append(prefix);
  tmp.append(digits);
  pad_to_width(tmp, width, align, spec.fill, out);
}

Result<void, ExecError> format_i64(std::int64_t v, const FormatSpec& spec, TextOut& out) {
  bool negative = v < 0;
  // Negating in unsigned arithmetic also works for the smallest value, whose magnitude
  // 9223372036854775808 does not fit a signed 64-bit integer.
  std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  // Room for the 64 binary digits of the largest magnitude; the text is passed by length and needs
  // no terminator.
  char buf[72];
  char* end = buf + sizeof buf;
  char* begin = end;
  switch (spec.format_type) {
    case FormatType::c: {
      // The cast turns negative values into huge ones, so one comparison refuses both ends of the
      // range.
      if (static_cast<std::uint64_t>(v) > 0x10FFFF)
        return unexpected(exc_error(ExcType::OverflowError, "%c arg not in range(0x110000)"));
      // Surrogates are not characters and have no valid UTF-8 form.
      if (v >= 0xD800 && v <= 0xDFFF) return unexpected(exc_error(ExcType::ValueError, "Invalid Unicode code point"));
      std::string ch;
      utf8::append(ch, static_cast<char32_t>(v));
      // `AfterSign` is mapped to `Right` because `pad_to_width` would otherwise drop the padding.
      FormatAlign a = spec.align == FormatAlign::None || spec.align == FormatAlign::AfterSign ? FormatAlign::Right
                                                                                              : spec.align;
      pad_to_width(ch, spec.width, a, spec.fill, out);
      return out.status();
    }
    case FormatType::b:
    case FormatType::o:
    case FormatType::x:
    case FormatType::X:
      digits_in_radix(mag, radix_shift(spec.format_type), spec.format_type == FormatType::X, end, begin);
      assemble_number(sign_text(negative, spec), spec.alternate ? radix_prefix(spec.format_type) : "",
                      std::string_view(begin, static_cast<std::size_t>(end - begin)), spec, true, out);
      return out.status();
    default: {
      do {
        *--begin = static_cast<char>('0' + mag % 10);
        mag /= 10;
      } while (mag != 0);
      std::string_view digits(begin, static_cast<std::size_t>(end - begin));
      // The common plain case skips `assemble_number`; integer digits hold no point, so fraction
      // grouping could not apply either.
      if (spec.width == 0 && spec.grouping == FormatGrouping::None) {
        out.put(sign_text(negative, spec));
        out.put(digits);
      } else {
        assemble_number(sign_text(negative, spec), "", digits, spec, false, out);
      }
      return out.status();
    }
  }
}

Result<void, ExecError> format_big_int(const BigInt& v, std::string_view value_type, const FormatSpec& spec,
                                       TextOut& out) {
  bool negative = v.sign() < 0;
  int radix = 10;
  switch (spec.format_type) {
    case FormatType::c:
      return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C long"));
    case FormatType::s:
      return unexpected(
          exc_error(ExcType::ValueError, fmt::format("Unknown format code 's' for object of type '{}'", value_type)));
    case FormatType::e:
    case FormatType::E:
    case FormatType::f:
    case FormatType::F:
    case FormatType::g:
    case FormatType::G:
    case FormatType::Percent: {
      // Float presentation types go through a double, so an integer beyond the range of a double
      // is an error here and not an infinity.
      std::optional<double> d = big_int_to_double(v);
      if (!d) return unexpected(int_too_large_for_float_error());
      return format_double(*d, spec, out);
    }
    case FormatType::b: radix = 2; break;
    case FormatType::o: radix = 8; break;
    case FormatType::x:
    case FormatType::X: radix = 16; break;
    default: OBRIX_TRY(check_int_str_digits(v)); break;
  }
  // Bits per output digit. Decimal uses 1, a deliberate overestimate: 1000000 bits count as
  // 1000002 characters, while hexadecimal counts 250002.
  std::uint64_t per_digit = radix == 8 ? 3 : radix == 16 ? 4 : 1;
  std::uint64_t estimate = v.bit_length() / per_digit + 2;
  // Short results skip the heap check; it must come before the string is sized, so that a refused
  // result is never allocated.
  if (estimate > 100000) {
    if (auto e = out.heap().check_memory_estimate(estimate)) return unexpected(e->into_exec_error());
  }
  std::string digits;
  // `mpz_sizeinbase` leaves out the sign and the terminating null, hence the 2. It may also be one
  // too large, so the string is cut to its real length afterwards.
  digits.resize(mpz_sizeinbase(v.raw(), radix) + 2);
  mpz_get_str(digits.data(), radix, v.raw());
  digits.resize(std::strlen(digits.data()));
  std::string_view mag(digits);
  // GMP wrote its own minus sign, and `sign_text` supplies it again. The uppercase loop below
  // edits `digits` in place, so this view stays valid and sees the change.
  if (negative) mag.remove_prefix(1);
  if (spec.format_type == FormatType::X)
    for (char& c : digits)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  assemble_number(sign_text(negative, spec), spec.alternate ? radix_prefix(spec.format_type) : "", mag, spec,
                  radix != 10, out);
  return out.status();
}

}  // namespace obrix
