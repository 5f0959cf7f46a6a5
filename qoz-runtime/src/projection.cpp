// What would make a result's conversion to Python fail after the projection
// check passed: unhashable or colliding keys and set members, dates, times,
// durations and time-zone offsets outside Python's ranges, a zone name
// without an offset, and namedtuple names Python refuses. Checked before
// anything is stored, so a run never commits a result no caller can read.
//
// Each value gets an equality key: two values whose converted forms compare
// equal in Python get the same key (numbers by value across bool, int and
// float; str-like values by text; set and frozenset alike; aware datetimes
// by instant), values compared by identity get a key of their own.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"
#include "qoz-runtime/src/pipeline.hpp"

namespace qoz {

namespace {
using O = obrix::ObrixObject;

// eq starts with a tag for the kind of value, so different kinds stay apart unless they share a
// tag on purpose. Being unhashable is no failure in itself: a list is fine as a result or a dict
// value, and only member() turns it into a problem.
struct Key {
  std::string eq;
  std::optional<std::string> unhashable;  // the Python type name when the value cannot be hashed
};

// The top limb is written unpadded and each lower one as 16 digits, so the limbs {0, 1} give 1
// followed by sixteen zeros. Dropping zero limbs from the top first gives a number the same text
// however many limbs it arrives in.
std::string hex_limbs(std::vector<std::uint64_t> limbs) {  // little-endian limbs
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
  if (limbs.empty()) return "0";
  std::string s = fmt::format("{:x}", limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) s += fmt::format("{:016x}", limbs[i]);
  return s;
}

// Zero loses its sign, so a zero marked negative still matches False and 0. The values 1, True and
// 1.0 all become n+1.
std::string num_key(bool negative, const std::vector<std::uint64_t>& limbs) {
  std::string mag = hex_limbs(limbs);
  if (mag == "0") return "n0";
  return std::string(negative ? "n-" : "n+") + mag;
}

// The match is exact and case-sensitive: None is a keyword here and none is not. Soft keywords
// such as match are absent because Python accepts them as names.
bool is_keyword(std::string_view s) {
  static constexpr std::array<std::string_view, 35> kw = {
      "False", "None",   "True",    "and",      "as",     "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",      "elif",   "else",   "except", "finally",  "for",
      "from",  "global", "if",      "import",   "in",     "is",     "lambda", "nonlocal", "not",
      "or",    "pass",   "raise",   "return",   "try",    "while",  "with",   "yield"};
  return std::find(kw.begin(), kw.end(), s) != kw.end();
}

// Empty text and invalid UTF-8 are refused before the loop. The first code point needs XID_Start
// or an underscore and the later ones XID_Continue, so a1 passes and 1a does not. The position
// advances by the byte length of each code point.
bool is_identifier(std::string_view s) {
  if (s.empty() || !obrix::utf8::is_valid(s)) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < s.size()) {
    char32_t cp = 0;
    obrix::utf8::Utf8Error err{};
    std::size_t n = obrix::utf8::decode_one(s, pos, cp, err);
    if (n == 0) return false;
    bool ok = first ? (cp == U'_' || obrix::unicode::is_xid_start(cp)) : obrix::unicode::is_xid_continue(cp);
    if (!ok) return false;
    first = false;
    pos += n;
  }
  return true;
}

std::string py_repr(std::string_view s) { return fmt::format("'{}'", s); }

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 y becomes 1969, era
  // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month indexes the table, so it must already be in 1..12; date_ok checks that first. February
// has 28 days in 1900 and 29 in 2000.
unsigned days_in_month(std::int32_t y, unsigned m) {
  static constexpr unsigned d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return d[m - 1];
}

std::string i128_text(__int128 v) { return i128_to_string(v); }

// Walks a value recursively, building its key from the keys of its parts, and unwinds at the first
// problem. Use one object per check: problem keeps its first message and next_ runs across the
// whole walk.
class Checker {
 public:
  std::optional<std::string> problem;

  bool key(const O& o, Key& out) {
    switch (o.kind()) {
      case O::Kind::Ellipsis: out.eq = "E"; return true;
      case O::Kind::NotImplemented: out.eq = "I"; return true;
      case O::Kind::None: out.eq = "0"; return true;
      case O::Kind::Bool: out.eq = o.get_if<O::Bool>()->value ? "n+1" : "n0"; return true;
      case O::Kind::Int: {
        std::int64_t v = o.get_if<O::Int>()->value;
        // Negating after the cast to unsigned keeps the lowest int64 defined: its magnitude comes
        // out as 2^63, where negating the signed value would overflow.
        std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        out.eq = num_key(v < 0, {mag});
        return true;
      }
      case O::Kind::BigInt: {
        const auto* b = o.get_if<O::BigInt>();
        out.eq = num_key(b->sign == obrix::BigIntSign::Minus, b->digits);
        return true;
      }
      case O::Kind::Float: out.eq = float_key(o.get_if<O::Float>()->value); return true;
      case O::Kind::String: out.eq = text_key(o.get_if<O::String>()->value); return true;
      case O::Kind::Function: out.eq = text_key(o.get_if<O::Function>()->name); return true;
      case O::Kind::Repr: out.eq = text_key(o.get_if<O::Repr>()->value); return true;
      case O::Kind::Cycle: out.eq = text_key(o.get_if<O::Cycle>()->placeholder); return true;
      case O::Kind::Bytes: {
        const auto& b = o.get_if<O::Bytes>()->value;
        // The tag differs from that of text, so the bytes b'a' and the string 'a' can be keys of
        // the same dict, as in Python.
        out.eq = fmt::format("b{}:", b.size()) + b;
        return true;
      }
      case O::Kind::List: {
        if (!sequence(o.get_if<O::List>()->items, "l[", out)) return false;
        // Replaces any name an item left in unhashable, because Python refuses the list itself
        // before looking at its items.
        out.unhashable = "list";
        return true;
      }
      case O::Kind::Tuple: return sequence(o.get_if<O::Tuple>()->items, "t(", out);
      // Shares the tuple's opening tag because a namedtuple equals a plain tuple with the same
      // items. Its names must pass first, since a bad name makes the conversion fail whatever the
      // values are.
      case O::Kind::NamedTuple: {
        const auto* t = o.get_if<O::NamedTuple>();
        if (!namedtuple_names(*t)) return false;
        return sequence(t->values, "t(", out);
      }
      case O::Kind::Dict: {
        if (!mapping(o.get_if<O::Dict>()->pairs, "d{", out)) return false;
        out.unhashable = "dict";
        return true;
      }
      case O::Kind::Set: {
        if (!members(o.get_if<O::Set>()->items, out)) return false;
        out.unhashable = "set";
        return true;
      }
      case O::Kind::FrozenSet: return members(o.get_if<O::FrozenSet>()->items, out);
      case O::Kind::Date: {
        const auto* d = o.get_if<O::Date>();
        if (!date_ok(d->year, d->month, d->day)) return false;
        out.eq = fmt::format("D{}-{}-{}", d->year, d->month, d->day);
        return true;
      }
      case O::Kind::DateTime: return datetime(*o.get_if<O::DateTime>(), out);
      case O::Kind::TimeDelta: {
        const auto* t = o.get_if<O::TimeDelta>();
        // The three parts fold into one count of microseconds, so 1 day and 86400 seconds get the
        // same key. The 128-bit type keeps the product of days and microseconds from overflowing.
        const __int128 total = static_cast<__int128>(t->days) * 86'400'000'000 +
                               static_cast<__int128>(t->seconds) * 1'000'000 + t->microseconds;
        // C++ division rounds toward zero while Python normalises days downward. A total of -1
        // microsecond gives quotient 0 and remainder -1, so days becomes -1, the number the range
        // check needs.
        __int128 days = total / 86'400'000'000;
        if (total % 86'400'000'000 < 0) --days;
        if (days > 999'999'999 || days < -999'999'999)
          return fail(fmt::format("days={}; must have magnitude <= 999999999", i128_text(days)));
        out.eq = "V" + i128_text(total);
        return true;
      }
      case O::Kind::TimeZone: {
        const auto* z = o.get_if<O::TimeZone>();
        if (!offset_ok(z->offset_seconds)) return false;
        out.eq = fmt::format("Z{}", z->offset_seconds);
        return true;
      }
      case O::Kind::Exception:
      case O::Kind::FileHandle: out.eq = unique(); return true;
      case O::Kind::Type: out.eq = "y" + std::string(o.get_if<O::Type>()->name()); return true;
      case O::Kind::BuiltinFunction:
        out.eq = fmt::format("B{}", static_cast<int>(o.get_if<O::BuiltinFunction>()->value));
        return true;
      case O::Kind::Path: out.eq = "p" + posix_path_key(o.get_if<O::Path>()->value); return true;
      case O::Kind::Dataclass: return dataclass(*o.get_if<O::Dataclass>(), out);
    }
    // A kind that no case returns for counts as equal only to itself.
    out.eq = unique();
    return true;
  }

 private:
  std::uint64_t next_ = 0;

  // Keeps the first message only and returns false, so a caller can return the call directly.
  bool fail(std::string text) {
    if (!problem) problem = std::move(text);
    return false;
  }
  std::string unique() { return fmt::format("u{}", next_++); }
  // The byte length in front marks where the text ends when keys are joined: ab becomes s2:ab, and
  // text that looks like another key's tag cannot be taken for structure.
  static std::string text_key(std::string_view s) { return fmt::format("s{}:", s.size()) + std::string(s); }

  std::string float_key(double v) {
    if (std::isnan(v)) return unique();  // NaN is equal to nothing, not even itself
    if (std::isinf(v)) return v > 0 ? "f+inf" : "f-inf";
    // A float with no fraction takes the integer key, since Python holds 2.0 and 2 equal and
    // hashes them alike.
    if (std::trunc(v) == v) {
      int e = 0;
      double m = std::frexp(std::fabs(v), &e);
      if (m == 0) return "n0";
      // The scaled fraction is an exact 53-bit integer, and the value is mant * 2^shift. For 3.0
      // frexp gives 0.75 and e = 2, so shift is -51 and mant >> 51 is 3. The smallest magnitude
      // here is 1, which keeps the right shift at 52 or less.
      auto mant = static_cast<std::uint64_t>(std::ldexp(m, 53));
      int shift = e - 53;
      std::vector<std::uint64_t> limbs;
      if (shift <= 0) {
        limbs.push_back(mant >> (-shift));
      } else {
        // The mantissa can straddle two limbs, hence the extra room. For 2^70 shift is 18: the low
        // limb becomes 0 and the next 2^52 >> 46 = 64, giving n+40 followed by sixteen zeros. With
        // bit at 0 the second step is skipped, as shifting by 64 is undefined.
        limbs.assign(static_cast<std::size_t>(shift / 64) + 2, 0);
        const int word = shift / 64, bit = shift % 64;
        limbs[word] = mant << bit;
        if (bit) limbs[word + 1] = mant >> (64 - bit);
      }
      return num_key(v < 0, limbs);
    }
    // The bit pattern is enough for a value with a fraction: no integer equals it, and two such
    // doubles are equal only when their bits are.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return fmt::format("f{:x}", bits);
  }

  // Follows the way Python's POSIX paths compare: empty and single-dot parts vanish and double-dot
  // parts stay, so a//b/./c/ becomes a/b/c. Exactly two leading slashes are a root of their own,
  // while three or more count as one. A path with nothing left becomes a single dot.
  static std::string posix_path_key(std::string_view p) {
    std::string root;
    if (p.size() >= 2 && p[0] == '/' && p[1] == '/' && (p.size() == 2 || p[2] != '/')) root = "//";
    else if (!p.empty() && p[0] == '/') root = "/";
    std::string out = root;
    bool any = false;
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t j = p.find('/', i);
      if (j == std::string_view::npos) j = p.size();
      std::string_view part = p.substr(i, j - i);
      if (!part.empty() && part != ".") {
        if (any) out += '/';
        out += part;
        any = true;
      }
      i = j + 1;
    }
    if (out.empty()) out = ".";
    return out;
  }

  // Each item's key is preceded by its length, so (1, 2) becomes t(3:n+13:n+2) and item boundaries
  // cannot shift. The first unhashable item passes its type name outward, which is how a tuple
  // holding a list is refused as a dict key.
  bool sequence(const std::vector<O>& items, const char* open, Key& out) {
    out.eq = open;
    for (const auto& item : items) {
      Key k;
      if (!key(item, k)) return false;
      if (k.unhashable && !out.unhashable) out.unhashable = k.unhashable;
      out.eq += fmt::format("{}:", k.eq.size()) + k.eq;
    }
    out.eq += ")";
    return true;
  }

  // A key or member: hashable, and distinct from every earlier one.
  bool member(const O& o, std::set<std::string>& seen, const char* what, Key& k) {
    if (!key(o, k)) return false;
    if (k.unhashable) return fail(fmt::format("unhashable type: '{}'", *k.unhashable));
    // The insert fails on a key already seen. A set holding 1 and True fails here because both are
    // n+1, where Python would quietly keep one member.
    if (!seen.insert(k.eq).second) return fail(fmt::format("{} collide after conversion to Python", what));
    return true;
  }

  bool members(const std::vector<O>& items, Key& out) {
    std::set<std::string> seen;
    for (const auto& item : items) {
      Key k;
      if (!member(item, seen, "set members", k)) return false;
    }
    // The members come out of seen in sorted order, so two sets with the same members get one key
    // whatever order they were listed in.
    out.eq = "S{";
    for (const auto& s : seen) out.eq += fmt::format("{}:", s.size()) + s;
    out.eq += "}";
    return true;
  }

  bool mapping(const std::vector<std::pair<O, O>>& pairs, const char* open, Key& out) {
    std::set<std::string> seen;
    std::vector<std::string> entries;
    for (const auto& [k, v] : pairs) {
      Key kk, vk;
      if (!member(k, seen, "dict keys", kk)) return false;
      // The value may be unhashable; only a problem found inside it stops the walk.
      if (!key(v, vk)) return false;
      entries.push_back(fmt::format("{}:", kk.eq.size()) + kk.eq + fmt::format("{}:", vk.eq.size()) + vk.eq);
    }
    // Sorting makes the key independent of insertion order, as dict equality is.
    std::sort(entries.begin(), entries.end());
    out.eq = open;
    for (const auto& e : entries) out.eq += e;
    out.eq += "}";
    return true;
  }

  bool namedtuple_names(const O::NamedTuple& t) {
    std::string_view type = t.type_name;
    // Only the part after the last dot is checked, so pkg.Point is judged as Point.
    if (auto dot = type.rfind('.'); dot != std::string_view::npos) type = type.substr(dot + 1);
    std::set<std::string_view> seen;
    auto check = [&](std::string_view name, bool field) {
      // This test comes first because it refuses empty text, which lets the underscore test below
      // read name[0].
      if (!is_identifier(name))
        return fail("Type names and field names must be valid identifiers: " + py_repr(name));
      if (is_keyword(name)) return fail("Type names and field names cannot be a keyword: " + py_repr(name));
      if (field && name[0] == '_') return fail("Field names cannot start with an underscore: " + py_repr(name));
      if (field && !seen.insert(name).second) return fail("Encountered duplicate field name: " + py_repr(name));
      return true;
    };
    if (!check(type, false)) return false;
    for (const auto& f : t.field_names)
      if (!check(f, true)) return false;
    if (t.field_names.size() != t.values.size())
      return fail(fmt::format("Expected {} arguments, got {}", t.field_names.size(), t.values.size()));
    return true;
  }

  // The order matters: the month must be in range before days_in_month uses it as an index.
  bool date_ok(std::int32_t y, unsigned m, unsigned d) {
    if (y < 1 || y > 9999) return fail(fmt::format("year {} is out of range", y));
    if (m < 1 || m > 12) return fail("month must be in 1..12");
    if (d < 1 || d > days_in_month(y, m)) return fail("day is out of range for month");
    return true;
  }

  // Both ends are excluded: 86399 seconds passes and 86400 does not.
  bool offset_ok(std::int32_t offset) {
    if (offset <= -86400 || offset >= 86400)
      return fail(
          "offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), "
          "not " + fmt::format("{} seconds", offset));
    return true;
  }

  bool datetime(const O::DateTime& t, Key& out) {
    if (!t.offset_seconds && t.timezone_name) return fail("invalid Obrix datetime: timezone name without offset");
    if (!date_ok(t.year, t.month, t.day)) return false;
    if (t.hour > 23) return fail("hour must be in 0..23");
    if (t.minute > 59) return fail("minute must be in 0..59");
    if (t.second > 59) return fail("second must be in 0..59");
    if (t.microsecond > 999'999) return fail("microsecond must be in 0..999999");
    // Microseconds from 1970-01-01 on the local clock; the fields were range-checked above, so no
    // two different local times share a count.
    const __int128 local = (static_cast<__int128>(days_from_civil(t.year, t.month, t.day)) * 86400 +
                            t.hour * 3600 + t.minute * 60 + t.second) *
                               1'000'000 +
                           t.microsecond;
    // Naive and aware values get different tags because Python never holds them equal, even when
    // their clock readings match.
    if (!t.offset_seconds) {
      out.eq = "Tn" + i128_text(local);
      return true;
    }
    if (!offset_ok(*t.offset_seconds)) return false;
    // Subtracting the offset gives the instant: 12:00 at +3600 and 11:00 at 0 on the same day get
    // one key.
    out.eq = "Ta" + i128_text(local - static_cast<__int128>(*t.offset_seconds) * 1'000'000);
    return true;
  }

  // The attributes go through mapping, so attribute keys that collide or cannot be hashed are
  // refused as in a dict. The class name joins the key, keeping instances of differently named
  // classes apart.
  bool dataclass(const O::Dataclass& d, Key& out) {
    Key attrs;
    if (!mapping(d.attrs, "a{", attrs)) return false;
    out.eq = text_key(d.name) + attrs.eq;
    if (!d.frozen) {
      out.unhashable = "UnknownDataclass";
      return true;
    }
    // A frozen instance hashes its declared fields' values.
    for (const auto& field : d.field_names)
      for (const auto& [k, v] : d.attrs) {
        // A declared field with no matching attribute is skipped. The value is keyed a second time
        // only to learn whether it can be hashed; out.eq is already complete, so new identity
        // numbers handed out here do not matter.
        const auto* s = k.get_if<O::String>();
        if (!s || s->value != field) continue;
        Key vk;
        if (!key(v, vk)) return false;
        if (vk.unhashable && !out.unhashable) out.unhashable = vk.unhashable;
      }
    return true;
  }
};
}  // namespace

// No value means the result can be converted. The key built for the whole result is dropped, and
// an unhashable result is accepted because nothing hashes it at the top level.
std::optional<std::string> python_conversion_problem(const obrix::ObrixObject& result) {
  Checker c;
  Key k;
  if (c.key(result, k)) return std::nullopt;
  return c.problem ? c.problem : std::optional<std::string>("the value has no Python form");
}

}  // namespace qoz
