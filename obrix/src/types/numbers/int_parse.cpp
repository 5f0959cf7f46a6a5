/*
 * Turns text and floats into integer or double values, and builds the errors for input that is
 * refused. Integer text is stripped of white space and scanned once by `scan_int`, which checks
 * the grammar and accumulates a 64-bit value at the same time; only values that overflow are
 * handed to GMP, after the digit and heap checks. Plain base 10 text has a shorter path that tries
 * to avoid the scan. Syntax failures travel up as a flag, because only the outer functions hold
 * the original text that the message shows. Float text is checked against its own grammar before
 * `std::from_chars` converts it.
 */
#include "obrix/src/types/numbers/int_parse.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "obrix-types/src/format.hpp"
#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/types/repr.hpp"

namespace obrix {

namespace {

// Negative values may go one further, so the range checks below add 1 when there is a minus sign.
constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The text of `s` without leading and trailing Unicode White_Space.
std::string_view strip_unicode_space(std::string_view s) {
  // A decode length of 0 ends the stripping, which leaves such bytes in the text for the parser to
  // judge.
  std::size_t b = 0;
  while (b < s.size()) {
    char32_t cp = 0;
    utf8::Utf8Error err;
    std::size_t len = utf8::decode_one(s, b, cp, err);
    if (len == 0 || !unicode::is_white_space(cp)) break;
    b += len;
  }
  // Works back one code point at a time and stops at `b`, so text made only of white space gives
  // an empty view.
  std::size_t e = s.size();
  while (e > b) {
    std::size_t p = utf8::prev(s, e);
    char32_t cp = 0;
    utf8::Utf8Error err;
    std::size_t len = utf8::decode_one(s, p, cp, err);
    if (len == 0 || !unicode::is_white_space(cp)) break;
    e = p;
  }
  return s.substr(b, e - b);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view strip_ascii_space(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_ascii_space(s[b])) ++b;
  while (e > b && is_ascii_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// An optional sign and decimal digits only, fitting 64 bits: the common
// int("123") without any allocation.
bool exact_decimal_i64(std::string_view s, std::int64_t& out) {
  // A false result means only that the text does not have this simple form: "1_000" fails here and
  // is still accepted by `scan_int`.
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // Leading zeros count towards the 19, so a longer text of small value takes the full scan
  // instead.
  if (i == s.size() || s.size() - i > 19) return false;
  std::uint64_t acc = 0;
  for (; i < s.size(); ++i) {
    // Characters below '0' wrap to a large unsigned number, so the single test against 9 catches
    // them too.
    unsigned d = static_cast<unsigned char>(s[i]) - '0';
    if (d > 9) return false;
    acc = acc * 10 + d;  // at most 19 digits: no wrap
  }
  if (acc > kMaxPositive + (neg ? 1 : 0)) return false;
  // Negating while unsigned lets 9223372036854775808 become the smallest 64-bit integer without
  // signed overflow.
  out = neg ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
  return true;
}

// Letters of either case count from 10, so 'f' and 'F' are both 15. The 99 is above every radix,
// so the caller's `d >= radix` test also refuses characters that are no digit at all.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  char l = static_cast<char>(c | 0x20);
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  return 99;
}

// Holds for 2, 4, 8, 16 and 32: 16 & 15 is 0, while 10 & 9 is 8. Callers pass the resolved radix
// and not base 0.
bool power_of_two(int radix) { return (radix & (radix - 1)) == 0; }

// The first `n` code points of a UTF-8 text (CPython shows at most 200
// characters of the argument's repr in this message).
std::string_view first_code_points(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) pos = utf8::next(s, pos);
  return s.substr(0, pos);
}

// `Invalid` and `Limit` are kept apart because they lead to different error messages.
enum class ParseFail : std::uint8_t { None, Invalid, Limit };

// Steps 4 onward of the integer grammar on stripped text: sign, prefix,
// digits with single underscores. Small values come back in `small`; a
// value beyond 64 bits as `big` (after the digit limit and memory checks).
struct IntScan {
  ParseFail fail = ParseFail::None;
  // Counts leading zeros but not underscores or the prefix; the digit limit and its message use
  // this number.
  std::size_t digits = 0;
  bool is_big = false;
  std::int64_t small = 0;
};

// A refused heap check is reported through `resource` while `fail` stays `None`, so the caller
// must look at `resource` before trusting the result.
IntScan scan_int(std::string_view s, int base, Heap& heap, BigInt& big, std::optional<ResourceError>& resource) {
  IntScan r;
  const std::size_t n = s.size();
  std::size_t i = 0;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  int radix = base == 0 ? 10 : base;
  bool prefix = false;
  // A prefix counts only for base 0 or its own base. In base 16, "0b1" has no prefix: the b is a
  // digit and the value is 177.
  if (n - i >= 2 && s[i] == '0') {
    char c = static_cast<char>(s[i + 1] | 0x20);
    int pr = c == 'b' ? 2 : c == 'o' ? 8 : c == 'x' ? 16 : 0;
    if (pr != 0 && (base == 0 || base == pr)) {
      radix = pr;
      prefix = true;
      i += 2;
    }
  }
  // In base 0 a decimal with a leading zero is refused unless it is all zeros: "010" fails and
  // "00" is 0. This can be decided only after the loop has seen every digit.
  const bool zero_led = base == 0 && !prefix && n - i >= 2 && s[i] == '0';
  // An underscore may come before the first digit only after a prefix: "0x_ff" passes and "_1"
  // does not.
  if (i < n && s[i] == '_') {
    if (!prefix) {
      r.fail = ParseFail::Invalid;
      return r;
    }
    ++i;
  }
  const std::size_t digits_start = i;
  std::uint64_t acc = 0;
  bool overflow = false;
  bool nonzero = false;
  const std::uint64_t limit = kMaxPositive + (neg ? 1 : 0);
  while (true) {
    // Reached by empty text, a lone sign, a prefix without digits and a trailing underscore.
    if (i >= n) {
      r.fail = ParseFail::Invalid;
      return r;
    }
    int d = digit_value(s[i]);
    // Also refuses a doubled underscore, since the second one arrives here where a digit is due.
    if (d >= radix) {
      r.fail = ParseFail::Invalid;
      return r;
    }
    nonzero |= d != 0;
    // After an overflow the loop goes on without accumulating, because the remaining text must
    // still be checked and its digits counted.
    if (!overflow) {
      std::uint64_t next;
      if (__builtin_mul_overflow(acc, static_cast<std::uint64_t>(radix), &next) ||
          __builtin_add_overflow(next, static_cast<std::uint64_t>(d), &next) || next > limit)
        overflow = true;
      else
        acc = next;
    }
    ++r.digits;
    ++i;
    if (i == n) break;
    if (s[i] == '_') ++i;  // must be followed by a digit: the next round checks
  }
  if (zero_led && nonzero) {
    r.fail = ParseFail::Invalid;
    return r;
  }
  if (!overflow) {
    r.small = neg ? static_cast<std::int64_t>(0 - acc) : static_cast<std::int64_t>(acc);
    return r;
  }
  // The digit limit applies only to values that do not fit 64 bits.
  if (!power_of_two(radix) && r.digits > kIntMaxStrDigits) {
    r.fail = ParseFail::Limit;
    return r;
  }
  // Beyond 64 bits: the digits without underscores, then GMP.
  std::uint64_t bits = static_cast<std::uint64_t>(r.digits) * 6 + 64;
  if (auto e = heap.check_bigint_bits(bits)) {
    resource = std::move(e);
    return r;
  }
  // Holds the sign and the bare digits. The prefix was skipped by `digits_start`, and the radix is
  // passed to GMP separately.
  std::string clean;
  clean.reserve(r.digits + 2);
  if (neg) clean.push_back('-');
  for (std::size_t k = digits_start; k < n; ++k)
    if (s[k] != '_') clean.push_back(s[k]);
  // Every digit was already checked against the radix, so a refusal here is an internal fault and
  // not bad input.
  if (mpz_set_str(big.raw(), clean.c_str(), radix) != 0) throw InternalError("int parse: digits rejected by GMP");
  r.is_big = true;
  return r;
}

// Keeps the rule that a value fitting 64 bits is stored as a plain integer and not as a heap
// object.
Value big_value(BigInt&& b, Heap& heap) {
  if (b.fits_i64()) return Value::integer(b.to_i64());
  return heap.allocate_value(make_heap_data<HeapKind::LongInt>(LongIntData{std::move(b)}));
}

// Bad syntax sets `invalid` and returns a placeholder value; the caller must test the flag before
// using it.
Result<Value, ExecError> parse_stripped(std::string_view s, int base, Heap& heap, bool& invalid) {
  BigInt big;
  std::optional<ResourceError> resource;
  IntScan r = scan_int(s, base, heap, big, resource);
  if (resource) return unexpected(resource->into_exec_error());
  if (r.fail == ParseFail::Limit) return unexpected(int_digits_limit_error(r.digits));
  if (r.fail == ParseFail::Invalid) {
    invalid = true;
    return Value::none();
  }
  if (r.is_big) return big_value(std::move(big), heap);
  return Value::integer(r.small);
}

}  // namespace

ExecError int_digits_limit_error(std::size_t digits) {
  return exc_error(ExcType::ValueError,
                   fmt::format("Exceeds the limit ({} digits) for integer string conversion: value has {} digits; "
                               "use sys.set_int_max_str_digits() to increase the limit",
                               kIntMaxStrDigits, digits));
}

ExecError invalid_int_literal_error(int base, std::string_view repr) {
  return exc_error(ExcType::ValueError,
                   fmt::format("invalid literal for int() with base {}: {}", base, first_code_points(repr, 200)));
}

ExecError int_explicit_base_error() {
  return exc_error(ExcType::TypeError, "int() can't convert non-string with explicit base");
}

ExecError float_arg_type_error(std::string_view type_name) {
  return exc_error(ExcType::TypeError,
                   fmt::format("float() argument must be a string or a real number, not '{}'", type_name));
}

Result<Value, ExecError> parse_int_literal(std::string_view text, int base, Heap& heap) {
  std::int64_t small = 0;
  // Base 10 only: in base 0, "0123" has to be refused, and this shortcut would accept it.
  if (base == 10 && exact_decimal_i64(text, small)) return Value::integer(small);
  std::string_view s = strip_unicode_space(text);
  // Tried again only if stripping removed something, since the same text has already failed once.
  if (base == 10 && s.size() != text.size() && exact_decimal_i64(s, small)) return Value::integer(small);
  bool invalid = false;
  Value v = OBRIX_TRY(parse_stripped(s, base, heap, invalid));
  // The message shows the text as given, with its white space.
  if (invalid) return unexpected(invalid_int_literal_error(base, format_str_repr(text)));
  return v;
}

Result<Value, ExecError> parse_int_bytes_literal(std::string_view bytes, int base, Heap& heap) {
  std::string_view s = strip_ascii_space(bytes);
  bool invalid = !utf8::is_valid(s);
  if (!invalid) {
    Value v = OBRIX_TRY(parse_stripped(s, base, heap, invalid));
    if (!invalid) return v;
  }
  return unexpected(invalid_int_literal_error(base, format_bytes_repr(bytes)));
}

Result<double, ExecError> parse_float_text(std::string_view text) {
  auto fail = [&]() {
    return unexpected(exc_error(ExcType::ValueError,
                                fmt::format("could not convert string to float: {}", format_str_repr(text))));
  };
  std::string_view s = strip_unicode_space(text);
  // The sign test below reads `s[0]` without a bounds check and relies on this return.
  if (s.empty()) return fail();
  // Nine is the length of "+infinity", the longest special word. Other short texts match none of
  // the words and go on to the number grammar.
  if (s.size() <= 9) {
    char low[10];
    for (std::size_t k = 0; k < s.size(); ++k) {
      char c = s[k];
      low[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    }
    std::string_view l(low, s.size());
    if (l == "inf" || l == "+inf" || l == "infinity" || l == "+infinity")
      return std::numeric_limits<double>::infinity();
    if (l == "-inf" || l == "-infinity") return -std::numeric_limits<double>::infinity();
    // The bits are spelled out so that the sign of the NaN follows the text.
    if (l == "nan" || l == "+nan") return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
    if (l == "-nan") return std::bit_cast<double>(std::uint64_t{0xFFF8000000000000});
  }
  // Decimal grammar: sign, digits with an optional point (a digit on at
  // least one side), optional exponent with at least one digit.
  std::size_t i = 0;
  const std::size_t n = s.size();
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') {
    neg = s[i] == '-';
    ++i;
  }
  // The number starts after the sign because `std::from_chars` does not accept a leading plus; the
  // minus is applied at the end.
  const std::size_t num_start = i;
  std::size_t int_digits = 0, frac_digits = 0;
  std::int64_t lead_int = -1;    // position of the first non-zero integer digit
  std::int64_t lead_frac = -1;   // index of the first non-zero fraction digit
  while (i < n && s[i] >= '0' && s[i] <= '9') {
    if (lead_int < 0 && s[i] != '0') lead_int = static_cast<std::int64_t>(int_digits);
    ++int_digits;
    ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      if (lead_frac < 0 && s[i] != '0') lead_frac = static_cast<std::int64_t>(frac_digits);
      ++frac_digits;
      ++i;
    }
  }
  // Refuses texts such as "." and "e5", which have no digit before the exponent.
  if (int_digits + frac_digits == 0) return fail();
  std::int64_t exponent = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      ++i;
    }
    if (i >= n || s[i] < '0' || s[i] > '9') return fail();
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      // Later digits are dropped once the exponent reaches 1000000000, which keeps it far from
      // overflowing; by then it has at most ten digits.
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (eneg) exponent = -exponent;
  }
  if (i != n) return fail();
  double value = 0;
  auto [end, ec] = std::from_chars(s.data() + num_start, s.data() + n, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the decimal exponent of the
    // leading digit says which.
    std::int64_t magnitude = lead_int >= 0 ? static_cast<std::int64_t>(int_digits) - lead_int
                                           : -(lead_frac < 0 ? 0 : lead_frac);
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + n) {
    return fail();
  }
  // Negating at the end also keeps the sign of zero, so "-0" gives -0.0.
  return neg ? -value : value;
}

Result<Value, ExecError> float_to_int_value(double d, Heap& heap) {
  // NaN and infinities must be turned away first, since they have no integer value to convert.
  if (std::isnan(d)) return unexpected(exc_error(ExcType::ValueError, "cannot convert float NaN to integer"));
  if (std::isinf(d)) return unexpected(exc_error(ExcType::OverflowError, "cannot convert float infinity to integer"));
  // Rounds toward zero, so -2.7 becomes -2.
  double t = std::trunc(d);
  // The upper bound is exclusive because 2^63 is a double that does not fit, while -2^63 does.
  // Outside this range the cast would be undefined, so such values become big integers.
  if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return Value::integer(static_cast<std::int64_t>(t));
  return heap.allocate_value(make_heap_data<HeapKind::LongInt>(LongIntData{BigInt::from_double(t)}));
}

}  // namespace obrix
