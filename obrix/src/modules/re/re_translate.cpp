// Python pattern syntax read with Python's own rules and written out in the
// engine's syntax. Every literal that is not an ASCII letter or digit is
// written as a hexadecimal escape, so no engine-only construct (POSIX
// classes, \Q..\E, verbs, \K, ...) can appear in the output.
#include "obrix/src/modules/re/re_translate.hpp"

#include <fmt/format.h>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"

namespace obrix::re {

namespace {

// Rewrites a Python pattern for the engine in one left-to-right pass, without building a tree.
// translate_pattern decodes the text to code points and runs a Parser, whose methods call one
// another down the grammar: alternation, sequence, then group, class, escape or quantifier, and
// back to alternation inside a group. They share the read index, the output string and the flag
// and group state. The first error is thrown as this type, which translate_pattern catches and
// reports with a byte position.
struct Fail {
  TranslateError error;
};

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_octal(char32_t c) { return c >= '0' && c <= '7'; }
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
bool is_verbose_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) utf8::append(out, c);
  return out;
}

// Byte offsets of character positions in a UTF-8 text, for positions asked
// in ascending order (one walk in all).
struct CharOffsets {
  std::string_view text;
  std::size_t chars = 0, bytes = 0;
  // Walks forward from the last answer and cannot go back, hence the ascending order. In a text
  // starting with `é`, which takes two bytes, character 1 is byte 2. A target past the end gives
  // the text's size.
  std::size_t bytes_before(std::size_t target) {
    while (chars < target && bytes < text.size()) {
      bytes += utf8::sequence_length(static_cast<unsigned char>(text[bytes]));
      ++chars;
    }
    return bytes;
  }
};

// What the item just written is, for the repeat checks.
enum class Last { None, Item, Anchor, Repeat };

// Good for one run, since `run` moves the results out and a thrown Fail leaves the state where it
// stopped. `open_` has one entry per group number, with entry 0 as a filler, so its size stays
// groups_ + 1.
class Parser {
 public:
  Parser(std::u32string text, std::uint16_t flags) : p_(std::move(text)), flags_(flags) {
    verbose_ = (flags & kFlagVerbose) != 0;
  }

  // `out` is written only after the last check, so a failed run leaves it untouched.
  void run(Translated& out) {
    parse_alternation(true, 0);
    // A condition may name a group that opens later in the pattern.
    for (const auto& [group, pos] : condition_refs_)
      if (group > groups_) fail(fmt::format("invalid group reference {}", group), pos);
    out.source = std::move(out_);
    out.origins = std::move(origins_);
    out.groups = groups_;
    out.names = std::move(names_);
    out.flags = flags_;
  }

 private:
  std::u32string p_;
  std::size_t i_ = 0;
  std::string out_;
  std::uint16_t flags_;
  // Kept apart from `flags_`, because a scoped (?x:...) or (?-x:...) changes it for one group
  // only.
  bool verbose_ = false;
  std::uint32_t groups_ = 0;
  std::vector<bool> open_{false};  // by group number
  std::vector<std::pair<std::uint64_t, std::size_t>> condition_refs_;  // (group, pattern position)
  std::vector<std::pair<std::string, std::uint32_t>> names_;
  int depth_ = 0;
  // The engine refuses nesting deeper than this; the parser stops there
  // too, before its own recursion could exhaust the native stack.
  static constexpr int kMaxNesting = 250;
  // One entry per item started. Both numbers only grow from entry to entry, which
  // translate_pattern relies on when it converts them in a single walk.
  std::vector<std::pair<std::size_t, std::size_t>> origins_;  // (output byte, pattern character)

  // `pos` counts characters here; the caller turns it into bytes.
  [[noreturn]] void fail(std::string message, std::size_t pos) {
    throw Fail{TranslateError{std::move(message), false, pos}};
  }
  [[noreturn]] void unsupported(std::string message) { throw Fail{TranslateError{std::move(message), true}}; }

  bool at_end() const { return i_ >= p_.size(); }
  // Gives 0 past the end, the same as a NUL in the pattern, so at_end() is needed to tell the two
  // apart.
  char32_t peek(std::size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead] : 0; }

  // A literal `.` becomes `\x{2e}` and a space `\x{20}`; characters from 0x80 up are copied as
  // UTF-8.
  void emit_char(char32_t c) {
    if (is_ascii_alnum(c)) {
      out_.push_back(static_cast<char>(c));
    } else if (c < 0x80) {
      out_ += fmt::format("\\x{{{:x}}}", static_cast<unsigned>(c));
    } else {
      utf8::append(out_, c);
    }
  }

  // Drops spaces and # comments here, so nothing of them reaches the output. The newline that ends
  // a comment is taken as a space on the next round.
  void skip_verbose() {
    while (verbose_ && !at_end()) {
      char32_t c = p_[i_];
      if (is_verbose_space(c)) {
        ++i_;
      } else if (c == '#') {
        while (!at_end() && p_[i_] != '\n') ++i_;
      } else {
        break;
      }
    }
  }

  void enter_group(std::size_t open) {
    // Nesting 250 deep passes and the 251st level fails. Each caller lowers `depth_` again once
    // its body has been parsed.
    if (depth_ >= kMaxNesting) fail("parentheses are too deeply nested", open);
    ++depth_;
  }

  // Reads sequences separated by `|` up to the end or a `)`. The `)` is left for the caller to
  // step over; as a missing one throws, a caller with `top` false can count on `i_` being at `)`
  // on return.
  void parse_alternation(bool top, std::size_t open_pos) {
    for (;;) {
      parse_sequence();
      if (at_end()) {
        if (!top) fail("missing ), unterminated subpattern", open_pos);
        return;
      }
      char32_t c = p_[i_];
      if (c == '|') {
        out_.push_back('|');
        ++i_;
        continue;
      }
      // c == ')'
      if (top) fail("unbalanced parenthesis", i_);
      return;
    }
  }

  void parse_sequence() {
    // Starts as None in each alternative, so in `a|*` the star has nothing to repeat.
    Last last = Last::None;
    for (;;) {
      skip_verbose();
      if (at_end()) return;
      char32_t c = p_[i_];
      if (c == '|' || c == ')') return;
      // Noted before the item is written, so an offset in the engine source can be traced back to
      // the pattern character that began it.
      origins_.emplace_back(out_.size(), i_);
      switch (c) {
        case '(': {
          // A comment or global flags write nothing and leave `last` alone, so in `a(?#x)*` the
          // star still repeats the a.
          if (parse_group()) last = Last::Item;
          break;
        }
        case '[':
          parse_class();
          last = Last::Item;
          break;
        case '.':
          out_.push_back('.');
          ++i_;
          last = Last::Item;
          break;
        case '^':
        case '$':
          out_.push_back(static_cast<char>(c));
          ++i_;
          last = Last::Anchor;
          break;
        case '*':
        case '+':
        case '?':
        case '{': {
          std::size_t here = i_;
          std::string q;
          if (c == '{') {
            // A brace that starts no valid quantifier is a plain character, written as `\x{7b}`,
            // and may itself be repeated.
            if (!read_brace_quantifier(q)) {
              emit_char('{');
              ++i_;
              last = Last::Item;
              break;
            }
          } else {
            q.push_back(static_cast<char>(c));
            ++i_;
          }
          if (last == Last::None || last == Last::Anchor) fail("nothing to repeat", here);
          if (last == Last::Repeat) fail("multiple repeat", here);
          out_ += q;
          // A following `?` or `+` makes the quantifier lazy or possessive and is part of it, so
          // `a*?` is accepted, while the second star of `a**` is a multiple repeat.
          if (peek() == '?' || peek() == '+') {
            out_.push_back(static_cast<char>(peek()));
            ++i_;
          }
          last = Last::Repeat;
          break;
        }
        case '\\':
          last = parse_escape() ? Last::Anchor : Last::Item;
          break;
        default:
          emit_char(c);
          ++i_;
          last = Last::Item;
      }
    }
  }

  // At '{': a valid {m}, {m,}, {,n} or {m,n} is consumed and written to
  // `q`; anything else leaves the brace as a literal.
  bool read_brace_quantifier(std::string& q) {
    // `i_` moves only on success, so after a false return the brace can be read again as a
    // literal. A missing lower bound is written as 0: `{,5}` becomes `{0,5}` and `{,}` becomes
    // `{0,}`, while `{}` is no quantifier.
    std::size_t start = i_;
    std::size_t k = i_ + 1;
    auto digits = [&](std::string& d) {
      while (k < p_.size() && is_digit(p_[k])) d.push_back(static_cast<char>(p_[k++]));
    };
    std::string lo, hi;
    digits(lo);
    bool comma = false;
    if (k < p_.size() && p_[k] == ',') {
      comma = true;
      ++k;
      digits(hi);
    }
    if (k >= p_.size() || p_[k] != '}') return false;
    if (!comma && lo.empty()) return false;
    ++k;
    auto number = [](const std::string& d) {
      std::uint64_t v = 0;
      for (char ch : d) {
        v = v * 10 + static_cast<unsigned>(ch - '0');
        // Stops at the first value above 32 bits, so no digit string can wrap round 64 bits.
        if (v > 0xFFFFFFFFull) return std::uint64_t{0xFFFFFFFFull} + 1;
      }
      return v;
    };
    std::uint64_t vlo = lo.empty() ? 0 : number(lo);
    std::uint64_t vhi = hi.empty() ? 0 : number(hi);
    if (vlo > 0xFFFFFFFEull || vhi > 0xFFFFFFFEull) fail("the repetition number is too large", start + 1);
    if (comma && !hi.empty() && vhi < vlo) fail("min repeat greater than max repeat", start + 1);
    if (!comma) {
      q = fmt::format("{{{}}}", vlo);
    } else if (hi.empty()) {
      q = fmt::format("{{{},}}", vlo);
    } else {
      q = fmt::format("{{{},{}}}", vlo, vhi);
    }
    i_ = k;
    return true;
  }

  std::string slice(std::size_t a, std::size_t b) const { return to_utf8(std::u32string_view(p_).substr(a, b - a)); }

  // Reads exactly `n` hex digits after an escape letter at i_ - 1.
  char32_t read_hex(std::size_t start, std::size_t n) {
    // Callers ask for at most eight digits, which just fill 32 bits. On a bad digit the message
    // shows the escape as far as it was read: `\x4g` reports `\x4`.
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      int h = at_end() ? -1 : hex_value(p_[i_]);
      if (h < 0) fail("incomplete escape " + slice(start, i_), start);
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++i_;
    }
    return v;
  }

  // The escapes shared by classes and sequences that stand for one
  // character; nullopt when `c` is not one of them.
  std::optional<char32_t> simple_escape(char32_t c, std::size_t start) {
    switch (c) {
      case 'a': return 7;
      case 'f': return 12;
      case 'n': return 10;
      case 'r': return 13;
      case 't': return 9;
      case 'v': return 11;
      case 'x': return read_hex(start, 2);
      case 'u': return read_hex(start, 4);
      case 'U': {
        char32_t v = read_hex(start, 8);
        if (v > 0x10FFFF) fail("bad escape " + slice(start, i_), start);
        return v;
      }
      case 'N': unsupported("\\N{...} escapes in patterns are not yet supported");
      default: return std::nullopt;
    }
  }

  // After a backslash outside a class; true when the escape is an anchor.
  bool parse_escape() {
    std::size_t start = i_++;
    if (at_end()) fail("bad escape (end of pattern)", start);
    char32_t c = p_[i_++];
    switch (c) {
      case 'A': out_ += "\\A"; return true;
      // Python's \Z matches only at the very end, which the engine spells \z; the engine's own \Z
      // would also match before a final newline.
      case 'Z': out_ += "\\z"; return true;
      case 'b': out_ += "\\b"; return true;
      case 'B': out_ += "\\B"; return true;
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
        out_.push_back('\\');
        out_.push_back(static_cast<char>(c));
        return false;
      default: break;
    }
    if (auto v = simple_escape(c, start)) {
      emit_char(*v);
      return false;
    }
    if (c == '0') {
      std::uint32_t v = 0;
      for (int k = 0; k < 2 && !at_end() && is_octal(p_[i_]); ++k) v = v * 8 + (p_[i_++] - '0');
      emit_char(v);
      return false;
    }
    if (is_digit(c)) {
      std::uint32_t group = c - '0';
      if (!at_end() && is_digit(p_[i_])) {
        // Three octal digits are a character, otherwise one or two digits are a group: `\101` is
        // 64+0+1 = 65, the letter A, and `\10` is group 10.
        if (is_octal(c) && is_octal(p_[i_]) && i_ + 1 < p_.size() && is_octal(p_[i_ + 1])) {
          std::uint32_t v = (c - '0') * 64 + (p_[i_] - '0') * 8 + (p_[i_ + 1] - '0');
          i_ += 2;
          if (v > 0377) fail(fmt::format("octal escape value {} outside of range 0-0o377", slice(start, i_)), start);
          emit_char(v);
          return false;
        }
        group = group * 10 + (p_[i_++] - '0');
      }
      // This check also keeps the index into `open_` in range. A group is open until its `)` has
      // been read, so the reference in `(a\1)` is refused.
      if (group > groups_) fail(fmt::format("invalid group reference {}", group), start + 1);
      if (open_[group]) fail("cannot refer to an open group", start);
      // The braces end the number, so in `\108` group 10 does not run into the literal 8.
      out_ += fmt::format("\\g{{{}}}", group);
      return false;
    }
    if (c < 0x80 && is_ascii_letter(c)) fail("bad escape " + slice(start, i_), start);
    emit_char(c);
    return false;
  }

  // One member of a class: a character, or (set `cls`) a class escape.
  char32_t class_atom(std::string& cls) {
    // A class escape sets `cls` and returns 0, so the caller must look at `cls` before it uses the
    // character. Inside a class `\b` is a backspace (8) and not a word boundary, and digits are
    // octal and never groups: `[\12]` holds character 10.
    std::size_t start = i_;
    char32_t c = p_[i_++];
    if (c != '\\') return c;
    if (at_end()) fail("unterminated character set", start);
    c = p_[i_++];
    switch (c) {
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
        cls = std::string("\\") + static_cast<char>(c);
        return 0;
      case 'b': return 8;
      default: break;
    }
    if (auto v = simple_escape(c, start)) return *v;
    if (is_octal(c)) {
      std::uint32_t v = c - '0';
      for (int k = 0; k < 2 && !at_end() && is_octal(p_[i_]); ++k) v = v * 8 + (p_[i_++] - '0');
      if (v > 0377) fail(fmt::format("octal escape value {} outside of range 0-0o377", slice(start, i_)), start);
      return v;
    }
    if (c < 0x80 && is_ascii_alnum(c)) fail("bad escape " + slice(start, i_), start);
    return c;
  }

  void parse_class() {
    // Members are written one by one with punctuation in hexadecimal, so the output cannot form a
    // POSIX class: `[[:a]` becomes `[\x{5b}\x{3a}a]`.
    std::size_t open = i_++;
    out_.push_back('[');
    if (peek() == '^' && !at_end()) {
      out_.push_back('^');
      ++i_;
    }
    bool first = true;
    std::size_t members = 0;
    for (;;) {
      if (at_end()) fail("unterminated character set", open);
      // A `]` in first place, also after `^`, is a member and not the end: `[]a]` holds `]` and
      // `a`.
      if (p_[i_] == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      std::size_t atom_start = i_;
      std::string cls;
      char32_t lo = class_atom(cls);
      // A dash makes a range only when another member follows; before the closing `]`, as in
      // `[a-]`, it is read as a character on the next round.
      if (!at_end() && p_[i_] == '-' && i_ + 1 < p_.size() && p_[i_ + 1] != ']') {
        ++i_;
        std::string cls2;
        char32_t hi = class_atom(cls2);
        // A class escape cannot bound a range, so `[a-\d]` fails like the reversed `[z-a]`.
        if (!cls.empty() || !cls2.empty() || hi < lo)
          fail("bad character range " + slice(atom_start, i_), atom_start);
        emit_char(lo);
        out_.push_back('-');
        emit_char(hi);
      } else if (!cls.empty()) {
        out_ += cls;
      } else {
        emit_char(lo);
      }
      ++members;
    }
    out_.push_back(']');
    (void)members;
  }

  std::u32string read_name(char32_t terminator, const char* missing) {
    // Returns the text up to the terminator and steps past it. An empty name is returned as it is,
    // for the caller to refuse.
    std::size_t start = i_;
    while (!at_end() && p_[i_] != terminator) ++i_;
    if (at_end()) fail(i_ == start ? "missing group name" : missing, start);
    std::u32string name = p_.substr(start, i_ - start);
    ++i_;
    return name;
  }

  std::optional<std::uint32_t> group_of_name(const std::string& name) const {
    for (const auto& [n, g] : names_)
      if (n == name) return g;
    return std::nullopt;
  }

  // At '('; returns false when nothing was written that a repeat could
  // apply to (a comment or global flags).
  bool parse_group() {
    // Forms with a body that captures nothing write their opening in the switch and share the code
    // after it. Capturing groups go through open_group, flags through parse_flags, and a named
    // reference or comment is finished inside the switch.
    std::size_t open = i_++;
    if (peek() != '?' || at_end()) {
      open_group(open, std::nullopt);
      return true;
    }
    ++i_;
    if (at_end()) fail("unexpected end of pattern", i_);
    char32_t c = p_[i_++];
    switch (c) {
      case 'P': {
        if (peek() == '<' && !at_end()) {
          ++i_;
          std::size_t name_pos = i_;
          std::u32string name = read_name('>', "missing >, unterminated name");
          if (name.empty()) fail("missing group name", name_pos);
          if (!is_identifier(name)) fail(fmt::format("bad character in group name '{}'", to_utf8(name)), name_pos);
          std::string n8 = to_utf8(name);
          if (auto g = group_of_name(n8))
            fail(fmt::format("redefinition of group name '{}' as group {}; was group {}", n8, groups_ + 1, *g),
                 name_pos);
          open_group(open, n8);
          return true;
        }
        if (peek() == '=' && !at_end()) {
          ++i_;
          std::size_t name_pos = i_;
          std::u32string name = read_name(')', "missing ), unterminated name");
          if (name.empty()) fail("missing group name", name_pos);
          if (!is_identifier(name)) fail(fmt::format("bad character in group name '{}'", to_utf8(name)), name_pos);
          auto g = group_of_name(to_utf8(name));
          if (!g) fail(fmt::format("unknown group name '{}'", to_utf8(name)), name_pos);
          if (open_[*g]) fail("cannot refer to an open group", name_pos);
          out_ += fmt::format("(?:\\g{{{}}})", *g);
          return true;
        }
        if (at_end()) fail("unexpected end of pattern", i_);
        fail("unknown extension ?P" + slice(i_, i_ + 1), open + 1);
      }
      case ':': out_ += "(?:"; break;
      case '>': out_ += "(?>"; break;
      case '=': out_ += "(?="; break;
      case '!': out_ += "(?!"; break;
      case '<': {
        if (at_end()) fail("unexpected end of pattern", i_);
        char32_t d = p_[i_++];
        if (d != '=' && d != '!') fail("unknown extension ?<" + slice(i_ - 1, i_), open + 1);
        out_ += d == '=' ? "(?<=" : "(?<!";
        break;
      }
      case '#': {
        while (!at_end() && p_[i_] != ')') ++i_;
        if (at_end()) fail("missing ), unterminated comment", open);
        ++i_;
        return false;
      }
      case '(': {
        std::size_t ref_pos = i_;
        std::u32string ref = read_name(')', "missing ), unterminated name");
        std::uint32_t group = 0;
        bool numeric = !ref.empty();
        for (char32_t ch : ref) numeric = numeric && is_digit(ch);
        if (numeric) {
          std::uint64_t v = 0;
          // Capped at 2^30 so that long numbers cannot overflow. A group not opened yet is only
          // noted here and checked in `run` against the final count; a name, by contrast, must
          // already be defined.
          for (char32_t ch : ref) v = std::min<std::uint64_t>(v * 10 + (ch - '0'), 1u << 30);
          if (v == 0) fail("bad group number", ref_pos);
          if (v > groups_) condition_refs_.emplace_back(v, ref_pos);
          group = static_cast<std::uint32_t>(v);
        } else {
          if (ref.empty()) fail("missing group name", ref_pos);
          if (!is_identifier(ref)) fail(fmt::format("bad character in group name '{}'", to_utf8(ref)), ref_pos);
          auto g = group_of_name(to_utf8(ref));
          if (!g) fail(fmt::format("unknown group name '{}'", to_utf8(ref)), ref_pos);
          group = *g;
        }
        out_ += fmt::format("(?({})", group);
        break;
      }
      default: {
        // Steps back so that parse_flags sees the first flag letter or the `-`.
        --i_;
        return parse_flags(open);
      }
    }
    enter_group(open);
    bool saved = verbose_;
    parse_alternation(false, open);
    verbose_ = saved;
    --depth_;
    ++i_;  // ')'
    out_.push_back(')');
    return true;
  }

  void open_group(std::size_t open, std::optional<std::string> name) {
    // The number is taken at the opening parenthesis, so in `((a)b)` the outer group is 1 and the
    // inner one 2. The name is entered before the body is parsed, so a reference from inside is
    // found and then refused as open.
    std::uint32_t number = ++groups_;
    open_.push_back(true);
    if (name) names_.emplace_back(std::move(*name), number);
    out_.push_back('(');
    enter_group(open);
    bool saved = verbose_;
    parse_alternation(false, open);
    verbose_ = saved;
    --depth_;
    ++i_;
    out_.push_back(')');
    open_[number] = false;
  }

  // Inline flags after "(?": global "(?aiLmsux)" or scoped "(?i-s:...)".
  bool parse_flags(std::size_t open) {
    // Letters before the `-` collect in `add`, those after it in `del`. Conflicts are tested after
    // each letter, and repeating a letter on the same side changes nothing. Global flags return
    // false, as they write nothing; a scoped group returns true.
    std::uint16_t add = 0, del = 0;
    bool minus = false;
    auto flag_of = [](char32_t ch) -> std::uint16_t {
      switch (ch) {
        case 'i': return kFlagIgnoreCase;
        case 'L': return kFlagLocale;
        case 'm': return kFlagMultiline;
        case 's': return kFlagDotAll;
        case 'u': return kFlagUnicode;
        case 'x': return kFlagVerbose;
        case 'a': return kFlagAscii;
        default: return 0;
      }
    };
    for (;;) {
      if (at_end()) fail("missing -, : or )", i_);
      char32_t ch = p_[i_];
      if (ch == ')' || ch == ':') break;
      if (ch == '-') {
        if (minus) fail("bad inline flags: flag turned on and off", i_);
        minus = true;
        ++i_;
        if (at_end()) fail("missing flag", i_);
        // A known flag must follow the minus directly, so `(?i-:a)` is refused.
        if (!flag_of(p_[i_])) fail(is_ascii_letter(p_[i_]) ? "unknown flag" : "missing flag", i_);
        continue;
      }
      std::uint16_t f = flag_of(ch);
      if (f == 0) {
        if (is_ascii_letter(ch)) fail("unknown flag", i_);
        fail(minus ? "missing :" : "missing -, : or )", i_);
      }
      if (f == kFlagLocale) fail("bad inline flags: cannot use 'L' flag with a str pattern", i_ + 1);
      if (minus) {
        if (f == kFlagAscii || f == kFlagUnicode)
          fail("bad inline flags: cannot turn off flags 'a', 'u' and 'L'", i_ + 1);
        del |= f;
      } else {
        add |= f;
      }
      ++i_;
      if ((add & (kFlagAscii | kFlagUnicode)) == (kFlagAscii | kFlagUnicode))
        fail("bad inline flags: flags 'a', 'u' and 'L' are incompatible", i_);
      if (add & del) fail("bad inline flags: flag turned on and off", i_);
    }
    bool global = p_[i_] == ')';
    ++i_;
    if (global) {
      if (minus) fail("missing :", i_ - 1);
      // Comments, earlier global flags and skipped verbose spacing write nothing, so `(?i)(?m)a`
      // still counts as the start.
      if (depth_ != 0 || !out_.empty()) fail("global flags not at the start of the expression", open);
      flags_ |= add;
      if (add & kFlagVerbose) verbose_ = true;
      return false;
    }
    if (add & kFlagAscii) unsupported("the scoped inline flag (?a:...) is not yet supported");
    std::string on, off;
    // Only i, m and s are passed on. x is carried out by this parser through `verbose_`, and a
    // scoped u is accepted without output. `(?ix-s:a)` opens as `(?i-s:`.
    for (auto [bit, letter] : {std::pair{kFlagIgnoreCase, 'i'}, {kFlagMultiline, 'm'}, {kFlagDotAll, 's'}}) {
      if (add & bit) on.push_back(letter);
      if (del & bit) off.push_back(letter);
    }
    out_ += "(?" + on + (off.empty() ? "" : "-" + off) + ":";
    enter_group(open);
    // Saved before the change, so the enclosing mode returns at the closing parenthesis.
    bool saved = verbose_;
    if (add & kFlagVerbose) verbose_ = true;
    if (del & kFlagVerbose) verbose_ = false;
    parse_alternation(false, open);
    verbose_ = saved;
    --depth_;
    ++i_;
    out_.push_back(')');
    return true;
  }
};

}  // namespace

std::string with_position(std::string message, const std::u32string& pattern, std::size_t pos) {
  message += fmt::format(" at position {}", pos);
  if (pattern.find(U'\n') != std::u32string::npos) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < pos && k < pattern.size(); ++k) {
      if (pattern[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    message += fmt::format(" (line {}, column {})", line, pos - line_start + 1);
  }
  return message;
}

// Returns false with `err` set on bad UTF-8 or a Fail; other exceptions pass through. The parser
// works in code points, so origins and error positions are turned back into bytes of `pattern`
// before they leave.
bool translate_pattern(std::string_view pattern, std::uint16_t flags, Translated& out, TranslateError& err) {
  std::u32string text;
  text.reserve(pattern.size());
  for (std::size_t k = 0; k < pattern.size();) {
    char32_t cp = 0;
    utf8::Utf8Error e;
    std::size_t n = utf8::decode_one(pattern, k, cp, e);
    if (n == 0) {
      err = TranslateError{"pattern is not valid UTF-8", false};
      return false;
    }
    text.push_back(cp);
    k += n;
  }
  try {
    Parser parser(std::move(text), flags);
    parser.run(out);
    CharOffsets offsets{pattern};
    for (auto& o : out.origins) o.second = offsets.bytes_before(o.second);
    return true;
  } catch (Fail& f) {
    err = std::move(f.error);
    err.position = CharOffsets{pattern}.bytes_before(err.position);
    return false;
  }
}

}  // namespace obrix::re
