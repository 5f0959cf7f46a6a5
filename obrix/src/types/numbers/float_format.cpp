// Float formatting under a format spec (e E f F g G n % and none) and the
// float repr. Digits come from std::to_chars, which rounds the exact binary
// value correctly (ties to even); precisions beyond what a double can carry
// are served by appending zeros.
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/types/numbers/number_format.hpp"

namespace obrix {

namespace {

constexpr std::uint64_t kMaxFixedPlaces = 65535;
constexpr std::uint64_t kMaxExponentPlaces = 65534;

// Appends to_chars output for `x` in the given format and precision.
void append_chars(std::string& out, double x, std::chars_format fmt, int precision) {
  // Fixed notation of the largest double has 309 integral digits.
  std::size_t room = static_cast<std::size_t>(precision) + 330;
  std::size_t at = out.size();
  out.resize(at + room);
  auto r = std::to_chars(out.data() + at, out.data() + out.size(), x, fmt, precision);
  if (r.ec != std::errc()) throw InternalError("float formatting: to_chars failed");
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
}

// Appends n zeros in pieces, each paced against the time limit by the
// writer the text is for; false once that writer has failed.
bool append_zeros(std::string& out, std::uint64_t n, TextOut& meter) {
  while (n > 0) {
    const std::uint64_t k = std::min<std::uint64_t>(n, TextOut::kLargeWrite);
    if (!meter.pace(k)) return false;
    out.append(static_cast<std::size_t>(k), '0');
    n -= k;
  }
  return true;
}

// The digits of x >= 0 with exactly p places after the point.
void fixed_digits(std::string& out, double x, std::uint64_t p, TextOut& meter) {
  std::uint64_t direct = p < kMaxFixedPlaces ? p : kMaxFixedPlaces;
  append_chars(out, x, std::chars_format::fixed, static_cast<int>(direct));
  if (p > direct) append_zeros(out, p - direct, meter);
}

// One digit, a point and p digits, then the exponent ("e+03", "e-07").
void exponent_digits(std::string& out, double x, std::uint64_t p, bool upper, TextOut& meter) {
  std::uint64_t direct = p < kMaxExponentPlaces ? p : kMaxExponentPlaces;
  std::size_t at = out.size();
  append_chars(out, x, std::chars_format::scientific, static_cast<int>(direct));
  std::size_t e = out.find('e', at);
  if (upper) out[e] = 'E';
  if (p > direct) {
    std::string exponent = out.substr(e);
    out.resize(e);
    if (!append_zeros(out, p - direct, meter)) return;
    out += exponent;
  }
}

// The decimal exponent of the scientific text at `at`.
int exponent_of(const std::string& s, std::size_t at) {
  std::size_t e = s.find_first_of("eE", at);
  int v = 0;
  for (std::size_t i = e + 2; i < s.size(); ++i) v = v * 10 + (s[i] - '0');
  return s[e + 1] == '-' ? -v : v;
}

// "#": a point where the text has none before its exponent or "%".
void ensure_decimal_point(std::string& s, std::size_t at) {
  std::size_t stop = s.find_first_of("eE%", at);
  if (stop == std::string::npos) stop = s.size();
  if (s.find('.', at) < stop) return;
  s.insert(stop, 1, '.');
}

// Trailing zeros after a point, then a trailing point, of s[at, end).
void strip_trailing_zeros(std::string& s, std::size_t at, std::size_t end) {
  std::size_t dot = s.find('.', at);
  if (dot == std::string::npos || dot >= end) return;
  std::size_t cut = end;
  while (cut > dot + 1 && s[cut - 1] == '0') --cut;
  if (cut == dot + 1) cut = dot;
  s.erase(cut, end - cut);
}

void general_digits(std::string& s, double x, const FormatSpec& spec, TextOut& meter) {
  std::uint64_t p = spec.precision ? *spec.precision : 6;
  if (p == 0) p = 1;
  bool none_type = spec.format_type == FormatType::None;
  int exp = 0;
  if (x != 0.0) {
    std::string probe;
    exponent_digits(probe, x, std::min<std::uint64_t>(p - 1, kMaxExponentPlaces), false, meter);
    exp = exponent_of(probe, 0);
  }
  std::int64_t pc = p > 2147483647 ? 2147483647 : static_cast<std::int64_t>(p);
  bool use_exp = exp < -4 || (none_type ? exp >= pc - 1 : exp >= pc);
  bool upper = spec.format_type == FormatType::G;
  if (use_exp) {
    if (spec.alternate) {
      exponent_digits(s, x, p - 1, upper, meter);
      ensure_decimal_point(s, 0);
    } else {
      exponent_digits(s, x, std::min<std::uint64_t>(p - 1, kMaxExponentPlaces), upper, meter);
      strip_trailing_zeros(s, 0, s.find_first_of("eE"));
    }
  } else {
    std::int64_t q = pc - 1 - exp;
    std::uint64_t places = q > 0 ? static_cast<std::uint64_t>(q) : 0;
    if (spec.alternate) {
      fixed_digits(s, x, places, meter);
      ensure_decimal_point(s, 0);
    } else {
      fixed_digits(s, x, std::min<std::uint64_t>(places, kMaxFixedPlaces), meter);
      strip_trailing_zeros(s, 0, s.size());
    }
  }
  if (none_type && s.find_first_of(".eE") == std::string::npos) s += ".0";
}

bool all_zero_digits(std::string_view s) {
  bool any = false;
  for (char c : s) {
    if (c >= '1' && c <= '9') return false;
    if (c == '0') any = true;
  }
  return any;
}

}  // namespace

void append_float_repr(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::signbit(d)) {
    out.push_back('-');
    d = -d;
  }
  if (std::isinf(d)) {
    out += "inf";
    return;
  }
  if (d == 0.0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e(+|-)xx.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (r.ec != std::errc()) throw InternalError("float repr: to_chars failed");
  char digits[20];
  int nd = 0;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  int exp = 0;
  bool neg_exp = p[1] == '-';
  for (const char* q = p + 2; q < r.ptr; ++q) exp = exp * 10 + (*q - '0');
  if (neg_exp) exp = -exp;
  if (exp < -4 || exp > 15) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(nd - 1));
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int a = exp < 0 ? -exp : exp;
    if (a >= 100) out.push_back(static_cast<char>('0' + a / 100));
    out.push_back(static_cast<char>('0' + a / 10 % 10));
    out.push_back(static_cast<char>('0' + a % 10));
  } else if (exp >= 0) {
    int int_len = exp + 1;
    if (nd > int_len) {
      out.append(digits, static_cast<std::size_t>(int_len));
      out.push_back('.');
      out.append(digits + int_len, static_cast<std::size_t>(nd - int_len));
    } else {
      out.append(digits, static_cast<std::size_t>(nd));
      out.append(static_cast<std::size_t>(int_len - nd), '0');
      out += ".0";
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits, static_cast<std::size_t>(nd));
  }
}

namespace {

// A long precision builds its digits in a temporary text before they are
// written: that text, and the grouped copy a fraction grouping makes, are
// held against the memory limit with the result before any is built.
bool reserve_digits(const FormatSpec& spec, TextOut& out) {
  if (!spec.precision || *spec.precision <= 100000) return true;
  const std::uint64_t p = *spec.precision;
  // The digits, then the result; with fraction grouping also the grouped
  // copy, a third longer, and the result that long.
  const bool grouped = spec.fraction_grouping != FormatGrouping::None;
  std::uint64_t total = p > UINT64_MAX / 4 ? UINT64_MAX : grouped ? p + 2 * (p + p / 3) : 2 * p;
  return out.reserve(total);
}

}  // namespace

Result<void, ExecError> format_double(double v, const FormatSpec& spec, TextOut& out) {
  const FormatType t = spec.format_type;
  bool negative = std::signbit(v) && !std::isnan(v);
  std::string s;
  if (t == FormatType::Percent) {
    double x = v * 100.0;
    negative = std::signbit(x) && !std::isnan(x);
    if (std::isnan(x)) {
      s = "nan%";
    } else if (std::isinf(x)) {
      s = "inf%";
    } else {
      if (!reserve_digits(spec, out)) return out.status();
      fixed_digits(s, std::fabs(x), spec.precision ? *spec.precision : 6, out);
      if (out.failed()) return out.status();
      s.push_back('%');
      if (spec.alternate) ensure_decimal_point(s, 0);
    }
  } else if (!std::isfinite(v)) {
    bool upper = t == FormatType::E || t == FormatType::F || t == FormatType::G;
    s = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
  } else {
    double x = std::fabs(v);
    if (!reserve_digits(spec, out)) return out.status();
    switch (t) {
      case FormatType::e:
      case FormatType::E:
        exponent_digits(s, x, spec.precision ? *spec.precision : 6, t == FormatType::E, out);
        if (spec.alternate) ensure_decimal_point(s, 0);
        break;
      case FormatType::f:
      case FormatType::F:
        fixed_digits(s, x, spec.precision ? *spec.precision : 6, out);
        if (spec.alternate) ensure_decimal_point(s, 0);
        break;
      case FormatType::None:
        if (!spec.precision) {
          append_float_repr(s, x);
          if (spec.alternate) ensure_decimal_point(s, 0);
          break;
        }
        [[fallthrough]];
      default: general_digits(s, x, spec, out); break;
    }
    if (out.failed()) return out.status();
  }
  if (negative && spec.no_negative_zero && all_zero_digits(s)) negative = false;
  assemble_number(sign_text(negative, spec), "", s, spec, false, out);
  return out.status();
}

}  // namespace obrix
