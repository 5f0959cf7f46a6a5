// format(value, spec): the checks that refuse what Python refuses, the
// memory guards, and the dispatch to the str, integer and float formatters.
#include "obrix/src/format/fstring.hpp"

#include <limits>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/types/numbers/number_format.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/repr_body.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// The smallest estimate that memory_budget passes on to the heap: 100,000 bytes goes through
// unchecked, 100,001 is checked.
constexpr std::uint64_t kBudgetThreshold = 100001;

// The enumerator's number indexes kChars, so both must keep the same order, or error messages name
// the wrong code. None reads as 's'.
char type_char(FormatType t) {
  static constexpr char kChars[] = "bcdeEfFgGnosxX%";
  return t == FormatType::None ? 's' : kChars[static_cast<std::uint8_t>(t)];
}

// Expects a grouping other than None, which would read as '_'; callers test for None first.
char grouping_char(FormatGrouping g) { return g == FormatGrouping::Comma ? ',' : '_'; }

ExecError value_error(std::string message) { return exc_error(ExcType::ValueError, std::move(message)); }

ExecError grouping_error(FormatGrouping g, char type) {
  return value_error(fmt::format("Cannot specify '{}' with '{}'.", grouping_char(g), type));
}

// What the value is, as far as the option checks care.
enum class Kind : std::uint8_t { Bool, Int, BigInt, Float, Str, Other };

// Strings and big integers each come in two forms, interned and on the heap; both forms map to one
// kind here, so the later checks need not tell them apart.
Kind kind_of(const Value& v, ValueContext& ctx) {
  switch (v.tag) {
    case ValueTag::Bool: return Kind::Bool;
    case ValueTag::Int: return Kind::Int;
    case ValueTag::Float: return Kind::Float;
    case ValueTag::InternString: return Kind::Str;
    case ValueTag::InternLongInt: return Kind::BigInt;
    case ValueTag::Ref: {
      HeapKind k = ctx.heap.kind(v.heap_id());
      if (k == HeapKind::Str) return Kind::Str;
      if (k == HeapKind::LongInt) return Kind::BigInt;
      return Kind::Other;
    }
    default: return Kind::Other;
  }
}

bool is_integer(Kind k) { return k == Kind::Bool || k == Kind::Int || k == Kind::BigInt; }
bool is_number(Kind k) { return is_integer(k) || k == Kind::Float; }

// Call only with a grouping that is not None. The radix codes take '_' but not ',', so ",x" yields
// "Cannot specify ',' with 'x'."; c, n and s take neither. Without a code the value decides:
// numbers pass, anything else is treated as 's'.
Result<void, ExecError> check_grouping_allowed(FormatGrouping g, FormatType t, Kind k) {
  switch (t) {
    case FormatType::b:
    case FormatType::o:
    case FormatType::x:
    case FormatType::X:
      if (g == FormatGrouping::Comma) return unexpected(grouping_error(g, type_char(t)));
      return {};
    case FormatType::c:
    case FormatType::n:
    case FormatType::s: return unexpected(grouping_error(g, type_char(t)));
    case FormatType::None:
      if (is_number(k)) return {};
      return unexpected(grouping_error(g, 's'));
    default: return {};
  }
}

Result<void, ExecError> memory_budget(std::uint64_t bytes, const Heap& heap) {
  if (bytes >= kBudgetThreshold) {
    if (auto e = heap.check_memory_estimate(bytes)) return unexpected(e->into_exec_error());
  }
  return {};
}

// Tests by division before multiplying, because the product itself could wrap: a width of 2^63
// with a 4-byte fill would come out as 0 and slip under the memory guard. The b != 0 test keeps
// the division defined.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The spec differs from the empty one in more than its fill and fraction
// grouping: a bool is then formatted as the int 0 or 1.
bool bool_as_int(const FormatSpec& s) {
  return s.align != FormatAlign::None || s.sign != FormatSign::None || s.no_negative_zero || s.alternate ||
         s.zero_pad || s.width != 0 || s.grouping != FormatGrouping::None || s.precision ||
         s.format_type != FormatType::None;
}

Result<void, ExecError> apply_str_spec(std::string_view text, const FormatSpec& spec, TextOut& out) {
  if (spec.precision) {
    // The precision becomes a byte offset for substr. A UTF-8 text has no more characters than
    // bytes, so capping at text.size() loses nothing and keeps a huge precision within size_t.
    std::size_t cut = utf8::offset_of_index(text, static_cast<std::size_t>(std::min<std::uint64_t>(*spec.precision, text.size())));
    text = text.substr(0, cut);
  }
  // Strings were already refused this by check_str_format_spec when they come through format_into;
  // other values formatted by their str text meet the rule only here.
  if (spec.align == FormatAlign::AfterSign)
    return unexpected(value_error("'=' alignment not allowed in string format specifier"));
  if (spec.width == 0) {
    if (!out.reserve(text.size())) return out.status();
    out.put(text);
  } else {
    // Text without an explicit alignment goes to the left.
    pad_to_width(text, spec.width, spec.align == FormatAlign::None ? FormatAlign::Left : spec.align, spec.fill, out);
  }
  return out.status();
}

// The checks run in a fixed order and the first to fail supplies the error, so moving one changes
// the message for a spec that breaks several rules.
Result<void, ExecError> format_into(const Value& v, const FormatSpec& spec, ValueContext& ctx, TextOut& out) {
  Kind k = kind_of(v, ctx);
  Value value = v;
  if (k == Kind::Bool) {
    if (!bool_as_int(spec)) {
      out.put(v.i != 0 ? std::string_view("True") : std::string_view("False"));
      return out.status();
    }
    // Only value becomes 0 or 1. v and k keep the original, so that error messages take their type
    // name from the bool itself.
    value = Value::integer(v.i != 0 ? 1 : 0);
  }
  // Comes before every check on the type code, so an oversized width is reported as a memory
  // failure even when the code is wrong too.
  OBRIX_TRY(check_format_width(spec, ctx.heap));
  const FormatType t = spec.format_type;
  if (spec.precision) {
    // The forms that write out as many digits as the precision asks for. The g family drops
    // trailing zeros unless '#' is given, so a large precision alone does not make its output
    // long.
    bool digits_type = t == FormatType::e || t == FormatType::E || t == FormatType::f || t == FormatType::F ||
                       t == FormatType::Percent ||
                       (spec.alternate && (t == FormatType::g || t == FormatType::G || t == FormatType::n ||
                                           t == FormatType::None));
    // Infinity and NaN print no digits, so their precision costs no memory. v.f is read only when
    // the value is a float.
    bool finite = k != Kind::Float || std::isfinite(v.f);
    if (digits_type && (is_integer(k) || (k == Kind::Float && finite))) {
      std::uint64_t p = *spec.precision;
      // Adds one separator for every three digits: a precision of 99,999 becomes 133,332 and now
      // reaches the budget check. A sum that wraps comes out smaller than p and is replaced by the
      // largest value.
      if (spec.fraction_grouping != FormatGrouping::None) p = p + p / 3 < p ? ~std::uint64_t{0} : p + p / 3;
      OBRIX_TRY(memory_budget(p, ctx.heap));
    }
  }
  if (k == Kind::Str) {
    OBRIX_TRY(check_str_format_spec(spec));
    // The dereference relies on kind_of having answered Str. Strings finish in this branch, so
    // nothing below has to consider them.
    std::string_view text = *str_text(v, ctx.heap, ctx.interner);
    return apply_str_spec(text, spec, out);
  }
  // A lambda, so the type name is worked out only when an error needs it.
  auto type_name = [&] { return value_type_name(v, ctx.heap, ctx.interner); };
  if (spec.grouping != FormatGrouping::None) OBRIX_TRY(check_grouping_allowed(spec.grouping, t, k));
  bool int_type = t == FormatType::b || t == FormatType::c || t == FormatType::d || t == FormatType::n ||
                  t == FormatType::o || t == FormatType::x || t == FormatType::X || t == FormatType::None;
  // Integers may still carry a precision with e, f, g or %, since those codes format them as
  // floats.
  if (spec.precision && int_type && is_integer(k))
    return unexpected(value_error("Precision not allowed in integer format specifier"));
  // 'n' belongs here and not in radix_type because both integers and floats accept it; listing it
  // there would refuse floats.
  bool float_type = t == FormatType::e || t == FormatType::E || t == FormatType::f || t == FormatType::F ||
                    t == FormatType::g || t == FormatType::G || t == FormatType::n || t == FormatType::Percent;
  bool radix_type = t == FormatType::b || t == FormatType::c || t == FormatType::d || t == FormatType::o ||
                    t == FormatType::x || t == FormatType::X;
  // 's' is refused outright: strings have already returned, so whatever reaches this line is not
  // one.
  if ((float_type && !is_number(k)) || (radix_type && !is_integer(k)) || t == FormatType::s)
    return unexpected(
        value_error(fmt::format("Unknown format code '{}' for object of type '{}'", type_char(t), type_name())));
  // Integers may use 'z' with the float codes, which convert them to double, but with 'n' or no
  // code only a float may, as an integer stays an integer there.
  if (spec.no_negative_zero) {
    bool allowed = (float_type && t != FormatType::n) ||
                   ((t == FormatType::n || t == FormatType::None) && k == Kind::Float);
    if (!allowed)
      return unexpected(value_error(fmt::format("Negative zero coercion (z) not allowed in {} format specifier",
                                                is_integer(k) ? "integer" : "string")));
  }
  if (t == FormatType::c && spec.sign != FormatSign::None && is_integer(k))
    return unexpected(value_error("Sign not allowed with integer format specifier 'c'"));
  if (spec.alternate) {
    if (t == FormatType::c) return unexpected(value_error("Alternate form (#) not allowed with integer format specifier 'c'"));
    if (t == FormatType::None && !is_number(k))
      return unexpected(value_error("Alternate form (#) not allowed in string format specifier"));
  }
  switch (k) {
    case Kind::BigInt: {
      const BigInt* n = big_int_of(value, ctx.heap, ctx.interner);
      return format_big_int(*n, "int", spec, out);
    }
    case Kind::Bool:
    case Kind::Int:
      // The conversion rounds integers that a double cannot hold: 9007199254740993 (2^53 + 1) is
      // formatted as 9007199254740992. 'n' is left out so that it keeps every digit.
      if (float_type && t != FormatType::n) return format_double(static_cast<double>(value.i), spec, out);
      return format_i64(value.i, spec, out);
    case Kind::Float: return format_double(value.f, spec, out);
    default: {
      // Any other value: its str text under the str rules (the precision
      // truncates, a sign is ignored).
      std::string text;
      OBRIX_TRY(py_str(value, ctx, text));
      return apply_str_spec(text, spec, out);
    }
  }
}

}  // namespace

// The fill counts by its encoded bytes: a width of 40,000 filled with a 3-byte character is
// 120,000 bytes and gets checked, while with a space it passes unchecked.
Result<void, ExecError> check_format_width(const FormatSpec& spec, const Heap& heap) {
  return memory_budget(saturating_mul(spec.width, utf8::encoded_length(spec.fill)), heap);
}

// Grouping is tested first, so "," alone reports the grouping, but ",d" passes that test and
// reports the unknown code 'd'. Width, fill, precision and zero padding are not refused.
Result<void, ExecError> check_str_format_spec(const FormatSpec& spec) {
  if (spec.grouping != FormatGrouping::None) OBRIX_TRY(check_grouping_allowed(spec.grouping, spec.format_type, Kind::Str));
  if (spec.format_type != FormatType::s && spec.format_type != FormatType::None)
    return unexpected(value_error(
        fmt::format("Unknown format code '{}' for object of type 'str'", type_char(spec.format_type))));
  if (spec.sign == FormatSign::Plus || spec.sign == FormatSign::Minus)
    return unexpected(value_error("Sign not allowed in string format specifier"));
  if (spec.sign == FormatSign::Space) return unexpected(value_error("Space not allowed in string format specifier"));
  if (spec.no_negative_zero)
    return unexpected(value_error("Negative zero coercion (z) not allowed in string format specifier"));
  if (spec.alternate) return unexpected(value_error("Alternate form (#) not allowed in string format specifier"));
  if (spec.align == FormatAlign::AfterSign)
    return unexpected(value_error("'=' alignment not allowed in string format specifier"));
  return {};
}

// Runs neither check_str_format_spec nor check_format_width; both are left to the caller.
Result<void, ExecError> apply_str_format_spec(std::string_view text, const FormatSpec& spec, Heap& heap,
                                              std::string& out) {
  TextOut w(out, heap);
  return apply_str_spec(text, spec, w);
}

Result<void, ExecError> format_value(const Value& v, const FormatSpec& spec, ValueContext& ctx, std::string& out) {
  // out may already hold earlier text, so a failure cuts back to this length instead of clearing
  // it.
  std::size_t at = out.size();
  TextOut w(out, ctx.heap);
  auto r = format_into(v, spec, ctx, w);
  if (!r.ok()) out.resize(at);  // a failure leaves no partial text
  return r;
}

ExecError format_spec_error(const FormatSpecError& e, const Value& v, ValueContext& ctx) {
  std::string msg = display_format_spec_error(e);
  using K = FormatSpecError::Kind;
  // These three messages get the value's type appended; MissingPrecision and Message texts stand
  // as they are.
  if (e.kind == K::Invalid || e.kind == K::Overflow || e.kind == K::UnknownCode)
    msg = fmt::format("{} for object of type '{}'", msg, value_type_name(v, ctx.heap, ctx.interner));
  return value_error(std::move(msg));
}

Result<void, ExecError> format_value_text(const Value& v, std::string_view spec, ValueContext& ctx,
                                          std::string& out) {
  // Dates go first because their spec is a strftime pattern, which parse_format_spec must not see.
  bool done = OBRIX_TRY(format_temporal(v, spec, ctx, out));
  if (done) return {};
  auto parsed = parse_format_spec(spec);
  if (!parsed.ok()) return unexpected(format_spec_error(parsed.error(), v, ctx));
  return format_value(v, parsed.value(), ctx, out);
}

// False means the value is not a date or datetime and out is untouched, so the caller carries on
// with the ordinary spec.
Result<bool, ExecError> format_temporal(const Value& v, std::string_view spec, ValueContext& ctx, std::string& out) {
  if (!v.is_ref()) return false;
  HeapKind k = ctx.heap.kind(v.heap_id());
  if (k != HeapKind::Date && k != HeapKind::DateTime) return false;
  if (spec.empty()) {
    OBRIX_TRY(py_str(v, ctx, out));
    return true;
  }
  std::size_t at = out.size();
  TextOut w(out, ctx.heap);
  ReprState st{ctx, w, {}};
  auto r = repr_detail::render_strftime(ctx.heap.get(v.heap_id()), spec, st);
  if (!r.ok()) {
    out.resize(at);
    return unexpected(std::move(r).error());
  }
  return true;
}

// The bit positions must agree with pack_format_spec. From the lowest bit: fill 8, alignment 3,
// sign 2, zero flag 1, width 20, precision 21, type 5, grouping 2, alternate 1. The 'z' flag and
// fraction grouping have no bits and keep their defaults.
FormatSpec unpack_format_spec(std::uint64_t v) noexcept {
  FormatSpec s;
  s.fill = static_cast<char32_t>(v & 0xff);
  switch ((v >> 8) & 7) {
    case 1: s.align = FormatAlign::Left; break;
    case 2: s.align = FormatAlign::Right; break;
    case 3: s.align = FormatAlign::Center; break;
    case 4: s.align = FormatAlign::AfterSign; break;
    default: s.align = FormatAlign::None; break;
  }
  switch ((v >> 11) & 3) {
    case 1: s.sign = FormatSign::Plus; break;
    case 2: s.sign = FormatSign::Minus; break;
    case 3: s.sign = FormatSign::Space; break;
    default: s.sign = FormatSign::None; break;
  }
  s.zero_pad = ((v >> 13) & 1) != 0;
  s.width = (v >> 14) & 0xFFFFF;
  std::uint64_t p = (v >> 34) & 0x1FFFFF;
  // Stored plus one, so that 0 can mean no precision: ".0" is held as 1 and ".2" as 3.
  if (p != 0) s.precision = p - 1;
  std::uint64_t t = (v >> 55) & 0x1F;
  // Also stored plus one, in enumerator order: 'f' has index 5 and is held as 6. Numbers above 15
  // match no code and read as None, which keeps the cast in range.
  s.format_type = t == 0 || t > 15 ? FormatType::None : static_cast<FormatType>(t - 1);
  std::uint64_t g = (v >> 60) & 3;
  s.grouping = g == 1 ? FormatGrouping::Comma : g == 2 ? FormatGrouping::Underscore : FormatGrouping::None;
  s.alternate = ((v >> 62) & 1) != 0;
  return s;
}

}  // namespace obrix
