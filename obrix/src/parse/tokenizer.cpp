/*
 * Splits Python source into tokens that carry a kind, flags and a byte range rather than text. A
 * single-use Tokenizer checks the UTF-8, then loops, choosing each time between measuring
 * indentation, reading one piece of ordinary code and reading f-string text. That choice follows
 * from two stacks, one of open brackets and one of open f-strings, so each push and pop also
 * steers the loop. The first error is recorded and ends the loop, and the result is closed with an
 * EndMarker either way.
 */
#include "obrix/src/parse/tokenizer.hpp"

#include <cstring>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"
#include <fmt/format.h>

namespace obrix::parse {

namespace {

struct Keyword {
  std::string_view text;
  Tok kind;
};

constexpr Keyword kKeywords[] = {
    {"False", Tok::KwFalse},     {"None", Tok::KwNone},         {"True", Tok::KwTrue},
    {"and", Tok::KwAnd},         {"as", Tok::KwAs},             {"assert", Tok::KwAssert},
    {"async", Tok::KwAsync},     {"await", Tok::KwAwait},       {"break", Tok::KwBreak},
    {"class", Tok::KwClass},     {"continue", Tok::KwContinue}, {"def", Tok::KwDef},
    {"del", Tok::KwDel},         {"elif", Tok::KwElif},         {"else", Tok::KwElse},
    {"except", Tok::KwExcept},   {"finally", Tok::KwFinally},   {"for", Tok::KwFor},
    {"from", Tok::KwFrom},       {"global", Tok::KwGlobal},     {"if", Tok::KwIf},
    {"import", Tok::KwImport},   {"in", Tok::KwIn},             {"is", Tok::KwIs},
    {"lambda", Tok::KwLambda},   {"nonlocal", Tok::KwNonlocal}, {"not", Tok::KwNot},
    {"or", Tok::KwOr},           {"pass", Tok::KwPass},         {"raise", Tok::KwRaise},
    {"return", Tok::KwReturn},   {"try", Tok::KwTry},           {"while", Tok::KwWhile},
    {"with", Tok::KwWith},       {"yield", Tok::KwYield},
};

Tok keyword_or_name(std::string_view w) {
  // The shortest keywords have two letters and the longest, continue and nonlocal, have eight, so
  // other lengths skip the table. A longer keyword would need this bound raised.
  if (w.size() < 2 || w.size() > 8) return Tok::Name;
  for (const auto& k : kKeywords)
    if (k.text.size() == w.size() && k.text == w) return k.kind;
  return Tok::Name;
}

bool is_ascii_id_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ascii_id_continue(unsigned char c) { return is_ascii_id_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Python's notion of a printable character: everything but the "Other"
// and "Separator" categories, the ASCII space excepted.
bool is_printable(char32_t cp) {
  if (cp == ' ') return true;
  switch (unicode::category(cp)) {
    case unicode::GeneralCategory::Cc: case unicode::GeneralCategory::Cf: case unicode::GeneralCategory::Cs:
    case unicode::GeneralCategory::Co: case unicode::GeneralCategory::Cn: case unicode::GeneralCategory::Zl:
    case unicode::GeneralCategory::Zp: case unicode::GeneralCategory::Zs:
      return false;
    default:
      return true;
  }
}

// One open bracket. pos is the offset of the opening character, kept so that an error at the end
// of the input or at a wrong closer can point back to it.
struct ParenEntry {
  char ch;
  bool field = false;    // the `{` of an f-string replacement field
  bool in_spec = false;  // that field's format spec is being read
  std::uint32_t pos = 0;
};

// One open f-string or t-string; nested ones stack up. paren_base is the depth of parens_ when the
// string began: at that depth the tokenizer is in its literal text, and above it inside a
// replacement field.
struct FFrame {
  char quote;
  std::uint8_t flags;
  std::uint32_t start;
  std::size_t paren_base;
};

// Holds the state of one pass. run moves the result out, so an instance serves for one call only.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view src) : s_(src) {}

  TokenizeResult run() {
    if (auto bad = utf8::validate(s_)) {
      fail(fmt::format("(unicode error) 'utf-8' codec can't decode byte 0x{:02x} in position {}: {}",
                       static_cast<unsigned char>(s_[bad->start]), bad->start,
                       utf8::problem_text(bad->problem)),
           bad->start, bad->start + 1);
      // tokens up to the bad byte are still useful for earlier parser errors
      limit_ = bad->start;
    } else {
      limit_ = s_.size();
    }
    // Steps over a byte order mark without cutting it off, so offsets still count from the first
    // byte of the source.
    if (limit_ >= 3 && std::memcmp(s_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    // This bottom level is never popped: both loops that pop stop at size 1, so indents_.back() is
    // valid throughout the pass.
    indents_.push_back({0, 0});
    loop();
    // Added after an error too, so the token list is never empty and ends with an EndMarker of
    // zero width at limit_.
    out_.tokens.push_back({Tok::EndMarker, 0, static_cast<std::uint32_t>(limit_),
                           static_cast<std::uint32_t>(limit_)});
    return std::move(out_);
  }

 private:
  std::string_view s_;
  std::size_t limit_ = 0;
  std::size_t pos_ = 0;
  TokenizeResult out_;
  // The same indentation measured twice: col moves a tab to the next multiple of 8, altcol counts
  // it as one. Two lines must compare the same way in both, or their order would depend on the tab
  // width. One tab gives 8 and 1, eight spaces give 8 and 8, so mixing them as one level is an
  // error.
  struct Indent {
    std::size_t col, altcol;
  };
  std::vector<Indent> indents_;
  std::vector<ParenEntry> parens_;
  std::vector<FFrame> fstack_;
  // Set when a Newline token is emitted, and cleared once the indentation of a line with code has
  // been measured or the input has ended.
  bool at_line_start_ = true;
  bool stop_ = false;

  // Reading past the end gives 0, so lookahead needs no bounds checks. A NUL byte in the source
  // also reads as 0, so tests for the end must compare the position with limit_.
  unsigned char at(std::size_t i) const { return i < limit_ ? static_cast<unsigned char>(s_[i]) : 0; }

  // Keeps the first error only. It does not unwind: callers have to return, and the loop ends when
  // it next looks at stop_.
  void fail(std::string msg, std::size_t start, std::size_t end) {
    if (!out_.has_error) {
      out_.has_error = true;
      out_.error.message = std::move(msg);
      out_.error.span = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
    }
    stop_ = true;
  }

  void emit(Tok k, std::size_t start, std::size_t end, std::uint8_t flags = 0) {
    out_.tokens.push_back({k, flags, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)});
  }

  // Counts from the start of the source on each call, so it is used only while building error
  // messages.
  std::uint32_t line_at(std::size_t off) const { return line_of(s_, static_cast<std::uint32_t>(off)); }

  enum class Mode { Normal, Literal, Spec };
  // Works out the state from the stacks instead of storing it. In f"{x:>{w}}" the text after the
  // quote is Literal, x is Normal, the colon switches to Spec, the inner brace to Normal for w,
  // its closing brace back to Spec, and the last brace back to Literal.
  Mode mode() const {
    if (fstack_.empty()) return Mode::Normal;
    const FFrame& f = fstack_.back();
    if (parens_.size() == f.paren_base) return Mode::Literal;
    if (parens_.back().field && parens_.back().in_spec) return Mode::Spec;
    return Mode::Normal;
  }

  void loop() {
    while (!stop_) {
      Mode m = mode();
      if (m == Mode::Literal || m == Mode::Spec) {
        fstring_text(m == Mode::Spec);
        continue;
      }
      // Indentation means nothing inside brackets or f-strings, so it is measured only when both
      // stacks are empty.
      if (at_line_start_ && parens_.empty() && fstack_.empty()) {
        if (!line_start()) continue;
        if (stop_) break;
      }
      if (pos_ >= limit_) {
        finish();
        return;
      }
      token();
    }
  }

  // Reads indentation; returns false when the line was blank (consumed).
  bool line_start() {
    std::size_t col = 0, altcol = 0, p = pos_;
    for (;;) {
      unsigned char c = at(p);
      if (p >= limit_) break;
      if (c == ' ') {
        ++col;
        ++altcol;
      } else if (c == '\t') {
        // Rounds up to the next tab stop: from column 3 a tab goes to 8, and from 8 to 16.
        col = (col / 8 + 1) * 8;
        altcol = altcol + 1;
      } else if (c == '\f') {
        // A form feed restarts the count, so only what follows it on the line is indentation.
        col = altcol = 0;
      } else {
        break;
      }
      ++p;
    }
    unsigned char c = at(p);
    if (p >= limit_ || c == '#' || c == '\n' || c == '\r' || (c == '\\' && false)) {
      // blank or comment-only line: no indentation change
      pos_ = p;
      if (p >= limit_) {
        at_line_start_ = false;
        return true;
      }
      // Consumes the line end without a Newline token, so blank and comment lines never reach the
      // token list. at_line_start_ stays set unless the input ends here, and the false result
      // sends the loop back to measure the next line.
      skip_comment();
      if (at(pos_) == '\r') ++pos_;
      if (at(pos_) == '\n') ++pos_;
      if (pos_ >= limit_) at_line_start_ = false;
      return pos_ >= limit_;
    }
    at_line_start_ = false;
    pos_ = p;
    const Indent& top = indents_.back();
    if (col == top.col) {
      if (altcol != top.altcol) return tab_error(p);
    } else if (col > top.col) {
      // Deeper by col has to be deeper by altcol as well.
      if (altcol <= top.altcol) return tab_error(p);
      indents_.push_back({col, altcol});
      // The Indent token covers the white space from the start of the line, while Dedent tokens
      // have zero width.
      emit(Tok::Indent, p - (p - line_begin(p)), p);
    } else {
      // One Dedent for each level closed. With levels 0, 4 and 8 open, a line at column 0 gives
      // two; a line at column 2 also pops both, then fails because 2 is not equal to 0.
      while (indents_.size() > 1 && col < indents_.back().col) {
        indents_.pop_back();
        emit(Tok::Dedent, p, p);
      }
      if (col != indents_.back().col) {
        fail("unindent does not match any outer indentation level", p, p);
        return true;
      }
      if (altcol != indents_.back().altcol) return tab_error(p);
    }
    return true;
  }

  std::size_t line_begin(std::size_t p) const {
    while (p > 0 && s_[p - 1] != '\n' && s_[p - 1] != '\r') --p;
    return p;
  }

  // Returns true so that line_start can return it directly; the loop then sees stop_ and ends.
  bool tab_error(std::size_t p) {
    fail("inconsistent use of tabs and spaces in indentation", line_begin(p), p);
    return true;
  }

  void skip_comment() {
    if (at(pos_) == '#')
      while (pos_ < limit_ && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
  }

  void finish() {
    // Open f-strings are checked before brackets, since the field being read has an entry in
    // parens_ too and would otherwise be reported as an unclosed brace.
    if (!fstack_.empty()) {
      unterminated_fstring(fstack_.back());
      return;
    }
    if (!parens_.empty()) {
      const ParenEntry& p = parens_.back();
      fail(fmt::format("'{}' was never closed", p.ch), p.pos, p.pos + 1);
      return;
    }
    // a final NEWLINE when the last logical line lacks one
    if (!out_.tokens.empty()) {
      // Adds nothing after a Newline, Indent or Dedent, nor for a source without tokens. If the
      // input ends right after an indented statement, this gives the Newline first and then one
      // Dedent for each open level.
      Tok last = out_.tokens.back().kind;
      if (last != Tok::Newline && last != Tok::Dedent && last != Tok::Indent)
        emit(Tok::Newline, limit_, limit_);
    }
    while (indents_.size() > 1) {
      indents_.pop_back();
      emit(Tok::Dedent, limit_, limit_);
    }
  }

  // The span marks where the string begins, while the line in the message is where the input ran
  // out.
  void unterminated_fstring(const FFrame& f) {
    const char* what = (f.flags & kStrTemplate) ? "t-string" : "f-string";
    if (f.flags & kStrTriple)
      fail(fmt::format("unterminated triple-quoted {} literal (detected at line {})", what,
                       line_at(limit_)),
           f.start, f.start + 1);
    else
      fail(fmt::format("unterminated {} literal (detected at line {})", what, line_at(limit_)),
           f.start, f.start + 1);
  }

  // Emits at most one token, or none when it only consumes white space, a comment, a joined line
  // or a line end inside brackets; the loop simply calls again.
  void token() {
    unsigned char c = at(pos_);
    // whitespace
    while (c == ' ' || c == '\t' || c == '\f') c = at(++pos_);
    // Tests the position and not c, so that a NUL byte goes on to op and gets its own error.
    if (pos_ >= limit_) return;
    if (c == '#') {
      skip_comment();
      return;
    }
    // Steps onto the '\n' of a CRLF, so the Newline token covers that one byte, as it does with
    // plain '\n' line ends.
    if (c == '\r' && at(pos_ + 1) == '\n') c = at(++pos_);
    if (c == '\r' || c == '\n') {
      std::size_t start = pos_;
      ++pos_;
      // Inside brackets a line end vanishes, and at_line_start_ stays false so that the next
      // line's indentation is ignored.
      if (parens_.empty() && fstack_.empty()) {
        emit(Tok::Newline, start, pos_);
        at_line_start_ = true;
      }
      return;
    }
    if (c == '\\') {
      // Joins lines only when the line end follows the backslash directly; even a space between
      // them is an error. No Newline is emitted, so the next line's indentation is not measured.
      std::size_t p = pos_ + 1;
      if (at(p) == '\r') ++p;
      if (at(p) == '\n') {
        pos_ = p + 1;
        if (pos_ >= limit_) fail("unexpected EOF while parsing", pos_ - 1, pos_);
        return;
      }
      if (p >= limit_) {
        fail("unexpected EOF while parsing", pos_, p);
        return;
      }
      fail("unexpected character after line continuation character", pos_, pos_ + 1);
      return;
    }
    // Any non-ASCII byte is sent to the name reader, which also reports the characters that can't
    // be in a name.
    if (is_ascii_id_start(c) || c >= 0x80) {
      name_or_string();
      return;
    }
    if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) {
      number();
      return;
    }
    if (c == '\'' || c == '"') {
      string(pos_, pos_, 0);
      return;
    }
    op();
  }

  // Tries the text as a string prefix first and, if no quote follows it, starts again from pos_
  // and reads it as a name.
  void name_or_string() {
    std::size_t start = pos_;
    // string prefixes
    std::size_t p = pos_;
    std::uint8_t flags = 0;
    bool is_f = false, ok = true, seen_u = false;
    // Letters may come in either case and, apart from u, in any order. r combines with b, f or t,
    // while b, f, t and u exclude one another.
    while (p < limit_ && p - start < 3) {
      unsigned char c = at(p) | 0x20;
      if (c == 'r' && !(flags & kStrRaw)) flags |= kStrRaw;
      else if (c == 'b' && !(flags & kStrBytes) && !is_f && !seen_u && !(flags & kStrTemplate)) flags |= kStrBytes;
      else if (c == 'f' && !is_f && !(flags & kStrBytes) && !seen_u && !(flags & kStrTemplate)) is_f = true;
      else if (c == 't' && !is_f && !(flags & kStrBytes) && !seen_u && !(flags & kStrTemplate)) flags |= kStrTemplate;
      else if (c == 'u' && p == start) seen_u = true;
      else break;
      ++p;
    }
    // The letters are a prefix only when a quote comes right after them, so bar stays a name. A u
    // must stand alone: in ur"x" the letters become the name ur and the string follows as a
    // separate token.
    if (p > start && (at(p) == '\'' || at(p) == '"') && ok && !(seen_u && p - start > 1)) {
      if (is_f || (flags & kStrTemplate)) {
        fstring_start(start, p, flags);
      } else {
        string(start, p, flags);
      }
      return;
    }
    // a name: ASCII runs are the fast path; once a non-ASCII byte shows up,
    // take every byte that could belong to a name and check the characters
    // as Python does (XID_Start or "_", then XID_Continue), reporting the
    // first one that does not fit.
    p = pos_;
    while (p < limit_ && is_ascii_id_continue(at(p))) ++p;
    if (p < limit_ && at(p) >= 0x80) {
      while (p < limit_ && (at(p) >= 0x80 || is_ascii_id_continue(at(p)))) ++p;
      // Cut at the end but not at the start, so q remains an offset into the source and can be
      // used as the error position.
      std::string_view text = s_.substr(0, p);
      for (std::size_t q = start; q < p;) {
        char32_t cp = 0;
        utf8::Utf8Error err;
        std::size_t n = utf8::decode_one(text, q, cp, err);
        if (n == 0) n = 1, cp = 0xFFFD;  // cannot happen: the text before limit_ is valid
        // The first character has a stricter rule than the rest: a digit may continue a name but
        // not begin one.
        if (!is_name_char(cp, q == start)) {
          if (is_printable(cp))
            fail(fmt::format("invalid character '{}' (U+{:04X})", s_.substr(q, n), static_cast<std::uint32_t>(cp)),
                 q, q + n);
          else
            fail(fmt::format("invalid non-printable character U+{:04X}", static_cast<std::uint32_t>(cp)), q, q + n);
          return;
        }
        q += n;
      }
    }
    if (p == start) {  // cannot happen: the first byte was a name start
      fail("invalid syntax", start, start + 1);
      return;
    }
    // Keywords are compared with the source bytes as written; no Unicode normalisation takes place
    // here.
    emit(keyword_or_name(s_.substr(start, p - start)), start, p);
    pos_ = p;
  }

  // Plain str/bytes literal starting at `start` with its quote at `q`.
  void string(std::size_t start, std::size_t q, std::uint8_t flags) {
    char quote = static_cast<char>(at(q));
    // An empty literal also has two quotes in a row, so the third one decides. Without it the
    // string is single-quoted and the loop closes it at once.
    bool triple = at(q + 1) == quote && at(q + 2) == quote;
    std::size_t p = q + (triple ? 3 : 1);
    if (triple) flags |= kStrTriple;
    for (;;) {
      if (p >= limit_) {
        if (triple)
          fail(fmt::format("unterminated triple-quoted string literal (detected at line {})", line_at(limit_)),
               start, start + 1);
        else
          unterminated_single(start, p);
        return;
      }
      unsigned char c = at(p);
      if (c == '\\') {
        // Skips the character after a backslash without looking at it, in raw strings too, so
        // r"\"" does not end at its middle quote. A backslash as the last byte would overshoot,
        // hence the clamp.
        p += 2;
        if (p > limit_) p = limit_;
        // a backslash before CRLF continues over both bytes
        if (p < limit_ && at(p - 1) == '\r' && at(p) == '\n') ++p;
        continue;
      }
      // An escaped line end was skipped by the branch above, so one seen here is bare, and only
      // triple-quoted strings may contain it.
      if (!triple && (c == '\n' || c == '\r')) {
        unterminated_single(start, p);
        return;
      }
      if (c == static_cast<unsigned char>(quote)) {
        if (!triple) {
          ++p;
          break;
        }
        // One or two quotes inside a triple-quoted string are content; the scan passes over them
        // one at a time.
        if (at(p + 1) == c && at(p + 2) == c) {
          p += 3;
          break;
        }
      }
      ++p;
    }
    // The span includes prefix and quotes, which decode_string_token expects and strips.
    emit(Tok::String, start, p, flags);
    pos_ = p;
  }

  void unterminated_single(std::size_t start, std::size_t p) {
    // inside a replacement field, a quote that opens nothing usually means
    // the field was never closed: `f"{x"`
    if (!fstack_.empty() && static_cast<char>(at(start)) == fstack_.back().quote) {
      const char* what = (fstack_.back().flags & kStrTemplate) ? "t-string" : "f-string";
      fail(fmt::format("{}: expecting '}}'", what), start, start + 1);
      return;
    }
    fail(fmt::format("unterminated string literal (detected at line {})", line_at(p)), start, start + 1);
  }

  void fstring_start(std::size_t start, std::size_t q, std::uint8_t flags) {
    char quote = static_cast<char>(at(q));
    bool triple = at(q + 1) == quote && at(q + 2) == quote;
    if (triple) flags |= kStrTriple;
    std::size_t p = q + (triple ? 3 : 1);
    emit(Tok::FStringStart, start, p, flags);
    // Records the bracket depth before any field is opened. Since it equals the current depth,
    // mode reports Literal next and the loop goes on to read the string's text.
    fstack_.push_back({quote, flags, static_cast<std::uint32_t>(start), parens_.size()});
    pos_ = p;
  }

  // Literal text of an f-string (or of a format spec when `spec`).
  void fstring_text(bool spec) {
    FFrame& f = fstack_.back();
    bool triple = f.flags & kStrTriple;
    bool raw = f.flags & kStrRaw;
    std::size_t start = pos_, p = pos_;
    // Emits no token for empty text, so f"{x}" has no FStringMiddle at all. Each exit that ends a
    // stretch of text calls this before emitting the token that follows, which keeps the tokens in
    // source order.
    auto flush = [&](std::size_t end) {
      if (end > start) emit(Tok::FStringMiddle, start, end, f.flags);
    };
    for (;;) {
      if (p >= limit_) {
        unterminated_fstring(f);
        return;
      }
      unsigned char c = at(p);
      if (c == static_cast<unsigned char>(f.quote) &&
          (!triple || (at(p + 1) == c && at(p + 2) == c))) {
        flush(p);
        // A closing quote inside a spec means that the field's brace is still missing.
        if (spec) {
          fail(fmt::format("{}: expecting '}}'", (f.flags & kStrTemplate) ? "t-string" : "f-string"), p, p + 1);
          return;
        }
        std::size_t e = p + (triple ? 3 : 1);
        emit(Tok::FStringEnd, p, e, f.flags);
        // f refers to the frame removed here, so nothing may use it after this line.
        fstack_.pop_back();
        pos_ = e;
        return;
      }
      if (!triple && (c == '\n' || c == '\r')) {
        flush(p);
        if (spec) {
          fail(fmt::format("{}: newlines are not allowed in format specifiers for single quoted {}s",
                           (f.flags & kStrTemplate) ? "t-string" : "f-string",
                           (f.flags & kStrTemplate) ? "t-string" : "f-string"),
               p, p + 1);
          return;
        }
        const char* what = (f.flags & kStrTemplate) ? "t-string" : "f-string";
        fail(fmt::format("unterminated {} literal (detected at line {})", what, line_at(p)), f.start, f.start + 1);
        return;
      }
      if (c == '\\') {
        // escapes are decoded later; here they only must not end the text
        if (!raw && at(p + 1) == 'N' && at(p + 2) == '{') {
          // The braces of a \N{name} escape belong to the escape and open no field. The scan also
          // stops at a quote character or '\n', so an unclosed name can't run past the end of the
          // string. In a raw string there is no such escape, and the brace does open a field.
          std::size_t e = p + 3;
          while (e < limit_ && at(e) != '}' && at(e) != static_cast<unsigned char>(f.quote) && at(e) != '\n') ++e;
          p = (at(e) == '}') ? e + 1 : e;
          continue;
        }
        std::size_t n = p + 1;
        if (at(n) == '{' || at(n) == '}') {
          p = n;  // the brace keeps its meaning
          continue;
        }
        // Passes over the escaped character, so that a backslash before the quote keeps the string
        // open.
        p = (n < limit_) ? n + 1 : n;
        continue;
      }
      if (c == '{') {
        // Doubling counts only in literal text; in a spec each brace opens a nested field. The
        // pair stays in the token as written and is collapsed later by decode_fstring_middle.
        if (!spec && at(p + 1) == '{') {
          p += 2;
          continue;
        }
        flush(p);
        emit(Tok::LBrace, p, p + 1);
        // With this entry on the stack mode reports Normal, so the loop reads the field's
        // expression as ordinary tokens.
        parens_.push_back({'{', true, false, static_cast<std::uint32_t>(p)});
        pos_ = p + 1;
        return;
      }
      if (c == '}') {
        if (!spec) {
          if (at(p + 1) == '}') {
            p += 2;
            continue;
          }
          flush(p);
          fail(fmt::format("{}: single '}}' is not allowed", (f.flags & kStrTemplate) ? "t-string" : "f-string"),
               p, p + 1);
          return;
        }
        // In a spec a closing brace ends the field at once. The pop leads back to the literal text
        // or, for a nested field, to the spec around it.
        flush(p);
        emit(Tok::RBrace, p, p + 1);
        parens_.pop_back();
        pos_ = p + 1;
        return;
      }
      ++p;
    }
  }

  void number() {
    std::size_t start = pos_, p = pos_;
    // Reads digits at p and moves p along. 1_000 passes, while 1__0 and 1_ stop at the first
    // underscore that has no digit after it and fail. With no digit at all it returns false
    // without recording an error, which is left to the caller.
    auto digits = [&](auto pred, const char* kind) -> bool {
      // a run of digits with single underscores between them
      if (!pred(at(p))) return false;
      while (pred(at(p)) || (at(p) == '_' && pred(at(p + 1)))) {
        p += at(p) == '_' ? 2 : 1;
      }
      if (at(p) == '_') {
        fail(fmt::format("invalid {}", kind), p, p + 1);
        return false;
      }
      return true;
    };
    auto is_dec = [](unsigned char c) { return c >= '0' && c <= '9'; };
    auto is_hex = [](unsigned char c) {
      return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    };
    auto is_oct = [](unsigned char c) { return c >= '0' && c <= '7'; };
    auto is_bin = [](unsigned char c) { return c == '0' || c == '1'; };
    unsigned char c = at(p);
    if (c == '0' && ((at(p + 1) | 0x20) == 'x' || (at(p + 1) | 0x20) == 'o' || (at(p + 1) | 0x20) == 'b')) {
      unsigned char base = at(p + 1) | 0x20;
      p += 2;
      // One underscore may follow the base prefix, as in 0x_ff.
      if (at(p) == '_') ++p;
      const char* kind = base == 'x' ? "hexadecimal literal" : base == 'o' ? "octal literal" : "binary literal";
      bool ok = base == 'x' ? digits(is_hex, kind) : base == 'o' ? digits(is_oct, kind) : digits(is_bin, kind);
      if (stop_) return;
      // Catches a prefix without digits and a digit too large for the base: 0b12 reads the 1 and
      // then names the 2 in its message. The checks on stop_ matter because an underscore error
      // has already been recorded by then.
      if (!ok || is_digit(at(p)) || is_ascii_id_continue(at(p)) || at(p) >= 0x80) {
        if (base == 'o' && is_digit(at(p)))
          fail(fmt::format("invalid digit '{}' in octal literal", static_cast<char>(at(p))), p, p + 1);
        else if (base == 'b' && is_digit(at(p)))
          fail(fmt::format("invalid digit '{}' in binary literal", static_cast<char>(at(p))), p, p + 1);
        else
          fail(fmt::format("invalid {}", kind), start, p + 1 > limit_ ? limit_ : p + 1);
        return;
      }
      end_number(start, p, false);
      return;
    }
    bool is_float = false;
    // Only noted here, because 0123 is an error while 0123.5, 0123e1 and 0123j are valid; the
    // decision waits until the suffix has been read. 00 and 0_0 never set it, as they contain
    // nothing but zeros.
    bool leading_zero_issue = false;
    if (c != '.') {
      digits(is_dec, "decimal literal");
      if (stop_) return;
      // 0123 is not a valid decimal literal
      if (at(start) == '0') {
        for (std::size_t i = start; i < p; ++i)
          if (at(i) != '0' && at(i) != '_') leading_zero_issue = true;
      }
    }
    if (at(p) == '.' ) {
      is_float = true;
      ++p;
      // Digits after the point are optional, so 1. is a complete float.
      if (is_dec(at(p))) {
        digits(is_dec, "decimal literal");
        if (stop_) return;
      }
    }
    if ((at(p) | 0x20) == 'e') {
      // Looks past the sign with q and moves p only once a digit is found there; an e without
      // digits is an error.
      std::size_t q = p + 1;
      if (at(q) == '+' || at(q) == '-') ++q;
      if (is_dec(at(q))) {
        p = q;
        digits(is_dec, "decimal literal");
        if (stop_) return;
        is_float = true;
      } else {
        fail("invalid decimal literal", start, q);
        return;
      }
    }
    bool imag = false;
    if ((at(p) | 0x20) == 'j') {
      ++p;
      imag = true;
    }
    if (leading_zero_issue && !is_float && !imag) {
      fail("leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers",
           start, p);
      return;
    }
    end_number(start, p, true);
  }

  void end_number(std::size_t start, std::size_t p, bool decimal) {
    unsigned char c = at(p);
    if (is_ascii_id_continue(c) || c >= 0x80) {
      // `1if x else y` style: a keyword may follow a number directly
      static constexpr std::string_view kAllowed[] = {"and", "else", "for", "if", "in", "is", "not", "or"};
      // Takes the whole following word, so 1if passes but 1iffy does not. Only the number is
      // emitted; the keyword is read by the next call to token. A non-ASCII byte gives an empty
      // word and is refused.
      std::size_t e = p;
      while (is_ascii_id_continue(at(e))) ++e;
      std::string_view w = s_.substr(p, e - p);
      bool ok = false;
      for (auto k : kAllowed)
        if (w == k) ok = true;
      if (!ok) {
        fail(decimal ? "invalid decimal literal" : "invalid syntax", start, p + 1);
        return;
      }
    }
    emit(Tok::Number, start, p);
    pos_ = p;
  }

  void open(char ch, Tok k) {
    // field is false here, which keeps the colon in f"{d[a:b]}" from starting a format spec. The
    // offset is stored before pos_ moves on.
    parens_.push_back({ch, false, false, static_cast<std::uint32_t>(pos_)});
    emit(k, pos_, pos_ + 1);
    ++pos_;
  }

  void close(char ch, Tok k) {
    char want = ch == ')' ? '(' : ch == ']' ? '[' : '{';
    if (parens_.empty() || (!fstack_.empty() && parens_.size() == fstack_.back().paren_base)) {
      fail(fmt::format("unmatched '{}'", ch), pos_, pos_ + 1);
      return;
    }
    const ParenEntry& top = parens_.back();
    // A wrong closer directly inside a replacement field, as in f"{x)}", gets the f-string
    // wording, because the brace it clashes with belongs to the string.
    if (top.ch != want) {
      if (top.field) {
        fail(fmt::format("f-string: unmatched '{}'", ch), pos_, pos_ + 1);
        return;
      }
      // The opening line is named only when it differs from the line of the closer.
      std::uint32_t l1 = line_at(top.pos), l2 = line_at(pos_);
      if (l1 != l2)
        fail(fmt::format("closing parenthesis '{}' does not match opening parenthesis '{}' on line {}", ch, top.ch, l1),
             pos_, pos_ + 1);
      else
        fail(fmt::format("closing parenthesis '{}' does not match opening parenthesis '{}'", ch, top.ch), pos_,
             pos_ + 1);
      return;
    }
    // This also closes fields that have no spec. Popping such an entry makes mode report f-string
    // text again.
    parens_.pop_back();
    emit(k, pos_, pos_ + 1);
    ++pos_;
  }

  // Picks the longest operator by testing the second and third bytes before settling for a shorter
  // one, so **= is not read as ** and =. Near the end of the input c1 and c2 are 0 and match
  // nothing.
  void op() {
    std::size_t p = pos_;
    unsigned char c = at(p), c1 = at(p + 1), c2 = at(p + 2);
    auto emit_n = [&](Tok k, std::size_t n) {
      emit(k, p, p + n);
      pos_ = p + n;
    };
    switch (c) {
      case '(': return open('(', Tok::LPar);
      case '[': return open('[', Tok::LSqb);
      case '{': return open('{', Tok::LBrace);
      case ')': return close(')', Tok::RPar);
      case ']': return close(']', Tok::RSqb);
      case '}': return close('}', Tok::RBrace);
      case ':':
        // Tested before the := operator, so f"{x:=5}" gives a Colon and the spec text =5. A colon
        // within inner brackets has another entry on top and is not affected.
        if (!parens_.empty() && parens_.back().field) {
          // a colon at the top level of a replacement field starts its spec
          parens_.back().in_spec = true;
          return emit_n(Tok::Colon, 1);
        }
        if (c1 == '=') return emit_n(Tok::ColonEqual, 2);
        return emit_n(Tok::Colon, 1);
      case ',': return emit_n(Tok::Comma, 1);
      case ';': return emit_n(Tok::Semi, 1);
      case '+': return c1 == '=' ? emit_n(Tok::PlusEqual, 2) : emit_n(Tok::Plus, 1);
      case '-':
        if (c1 == '=') return emit_n(Tok::MinEqual, 2);
        if (c1 == '>') return emit_n(Tok::RArrow, 2);
        return emit_n(Tok::Minus, 1);
      case '*':
        if (c1 == '*') return c2 == '=' ? emit_n(Tok::DoubleStarEqual, 3) : emit_n(Tok::DoubleStar, 2);
        return c1 == '=' ? emit_n(Tok::StarEqual, 2) : emit_n(Tok::Star, 1);
      case '/':
        if (c1 == '/') return c2 == '=' ? emit_n(Tok::DoubleSlashEqual, 3) : emit_n(Tok::DoubleSlash, 2);
        return c1 == '=' ? emit_n(Tok::SlashEqual, 2) : emit_n(Tok::Slash, 1);
      case '|': return c1 == '=' ? emit_n(Tok::VBarEqual, 2) : emit_n(Tok::VBar, 1);
      case '&': return c1 == '=' ? emit_n(Tok::AmperEqual, 2) : emit_n(Tok::Amper, 1);
      case '<':
        if (c1 == '<') return c2 == '=' ? emit_n(Tok::LeftShiftEqual, 3) : emit_n(Tok::LeftShift, 2);
        if (c1 == '=') return emit_n(Tok::LessEqual, 2);
        // Refused as a pair, so that <> is not split into two comparison tokens.
        if (c1 == '>') {
          fail("invalid syntax", p, p + 2);
          return;
        }
        return emit_n(Tok::Less, 1);
      case '>':
        if (c1 == '>') return c2 == '=' ? emit_n(Tok::RightShiftEqual, 3) : emit_n(Tok::RightShift, 2);
        return c1 == '=' ? emit_n(Tok::GreaterEqual, 2) : emit_n(Tok::Greater, 1);
      case '=': return c1 == '=' ? emit_n(Tok::EqEqual, 2) : emit_n(Tok::Equal, 1);
      case '!': return c1 == '=' ? emit_n(Tok::NotEqual, 2) : emit_n(Tok::Exclamation, 1);
      case '.':
        // Two dots without a third come out as separate Dot tokens.
        if (c1 == '.' && c2 == '.') return emit_n(Tok::Ellipsis, 3);
        return emit_n(Tok::Dot, 1);
      case '%': return c1 == '=' ? emit_n(Tok::PercentEqual, 2) : emit_n(Tok::Percent, 1);
      case '~': return emit_n(Tok::Tilde, 1);
      case '^': return c1 == '=' ? emit_n(Tok::CircumFlexEqual, 2) : emit_n(Tok::CircumFlex, 1);
      case '@': return c1 == '=' ? emit_n(Tok::AtEqual, 2) : emit_n(Tok::At, 1);
      default: break;
    }
    // NUL arrives here because token tests the position rather than the byte for the end of the
    // input.
    if (c < 0x20 || c == 0x7F) {
      if (c == 0) {
        fail("source code cannot contain null bytes", p, p + 1);
        return;
      }
      fail(fmt::format("invalid non-printable character U+{:04X}", static_cast<unsigned>(c)), p, p + 1);
      return;
    }
    // What remains is printable ASCII without a meaning here, such as '$' or '?'. Bytes from 0x80
    // up were sent to name_or_string, so the cast to char holds a whole character.
    fail(fmt::format("invalid character '{}' (U+{:04X})", static_cast<char>(c), static_cast<unsigned>(c)), p, p + 1);
  }
};

}  // namespace

TokenizeResult tokenize(std::string_view source) { return Tokenizer(source).run(); }

bool is_name_char(char32_t cp, bool first) {
  // ASCII is settled without the Unicode tables and is the only place where the underscore is
  // allowed as a first character.
  if (cp < 0x80) {
    auto c = static_cast<unsigned char>(cp);
    return first ? is_ascii_id_start(c) : is_ascii_id_continue(c);
  }
  return first ? unicode::is_xid_start(cp) : unicode::is_xid_continue(cp);
}

std::uint32_t line_of(std::string_view source, std::uint32_t offset) {
  // Lines count from 1 and only '\n' advances them. An offset past the end is cut to the size of
  // the source, so it gives the last line.
  std::uint32_t line = 1;
  std::size_t end = offset < source.size() ? offset : source.size();
  for (std::size_t i = 0; i < end; ++i)
    if (source[i] == '\n') ++line;
  return line;
}

std::string_view token_kind_text(Tok k) {
  switch (k) {
    case Tok::EndMarker: return "end of file";
    case Tok::Newline: return "newline";
    case Tok::Indent: return "indent";
    case Tok::Dedent: return "dedent";
    case Tok::Name: return "name";
    case Tok::Number: return "number";
    case Tok::String: return "string";
    case Tok::FStringStart: return "f-string start";
    case Tok::FStringMiddle: return "f-string middle";
    case Tok::FStringEnd: return "f-string end";
    // Keywords, operators and brackets share this general word; a caller that wants their spelling
    // has to take it from the token's span.
    default: return "token";
  }
}

}  // namespace obrix::parse
