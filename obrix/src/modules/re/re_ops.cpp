// search, match, fullmatch, findall, finditer, sub and split.
#include "obrix/src/modules/re/re_ops.hpp"

#include <fmt/format.h>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/modules/re/re_translate.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::re {

namespace {

// Values built so far, released unless handed over.
struct Values {
  // Runs one compiled pattern over one subject and turns the resulting byte spans into strings,
  // lists or match objects. An operation that searches makes its own Searcher, which search uses
  // once and the others hand to for_each_match with a callback that handles one match at a time.
  // Finished values wait in a holder until the result takes them, so an error halfway releases
  // them. sub first turns its replacement into literal and group pieces, and the argument helpers
  // give the counts that sub and split expect.
  Heap& heap;
  std::vector<Value> items;
  explicit Values(Heap& h) : heap(h) {}
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  ~Values() {
    for (Value& v : items) heap.drop_value(v);
  }
  // Moving leaves `items` empty, so the destructor then drops nothing.
  std::vector<Value> take() { return std::move(items); }
};

// A group that took no part has the span (-1, -1) and gives empty text, as findall and sub need;
// split tests for it separately to give None.
std::string_view span_text(std::string_view text, const std::pair<std::int64_t, std::int64_t>& s) {
  if (s.first < 0) return {};
  return text.substr(static_cast<std::size_t>(s.first), static_cast<std::size_t>(s.second - s.first));
}

// `chars`: the subject's length in characters, kept as the match's endpos;
// it equals the byte length exactly when the subject is ASCII, which lets
// positions skip counting.
Value build_match(Heap& heap, const PatternRef& p, const Value& subject, const Spans& spans, std::int64_t chars) {
  auto m = std::make_unique<ReMatchData>();
  m->pattern = p.record;
  m->spans = spans;
  m->pos = 0;
  m->endpos = chars;
  m->subject = heap.clone_value(subject);
  try {
    // allocate_value can throw after the subject was cloned. If `m` still owns the data, that
    // extra reference has to be dropped here.
    return heap.allocate_value(make_heap_data<HeapKind::ReMatch>(std::move(m)));
  } catch (...) {
    if (m) heap.drop_value(m->subject);
    throw;
  }
}

// ---- replacement templates ----------------------------------------------

struct Piece {
  std::string literal;
  std::int64_t group = -1;  // >= 0: the text of that group
};

ExecError template_error(std::string message, const std::u32string& t, std::size_t pos) {
  return exc_error(ExcType::RePatternError, with_position(std::move(message), t, pos));
}

std::string utf8_of(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) utf8::append(out, c);
  return out;
}

// Python's template rules: \1..\99 and \g<...> refer to groups, \0 and
// three-digit forms are octal, \a \b \f \n \r \t \v \\ are characters,
// other escapes of ASCII letters are errors and any other escape is kept.
Result<std::vector<Piece>, ExecError> compile_template(std::string_view templ, const Compiled& c) {
  std::vector<Piece> pieces;
  // Without a backslash the text is a single literal piece and needs no decoding.
  if (templ.find('\\') == std::string_view::npos) {
    pieces.push_back(Piece{std::string(templ), -1});
    return pieces;
  }
  // Decoded to code points so that error positions count characters.
  std::u32string t;
  for (std::size_t k = 0; k < templ.size();) {
    char32_t cp = 0;
    utf8::Utf8Error e;
    std::size_t n = utf8::decode_one(templ, k, cp, e);
    if (n == 0) return unexpected(ill_formed_text_error());
    t.push_back(cp);
    k += n;
  }
  std::string lit;
  // Closes the literal collected so far before adding the group, which keeps the pieces in output
  // order: `a\1b` becomes literal a, group 1, literal b.
  auto group_piece = [&](std::int64_t g) {
    if (!lit.empty()) pieces.push_back(Piece{std::move(lit), -1});
    lit.clear();
    pieces.push_back(Piece{{}, g});
  };
  auto octal = [](char32_t ch) { return ch >= '0' && ch <= '7'; };
  auto digit = [](char32_t ch) { return ch >= '0' && ch <= '9'; };
  std::size_t i = 0;
  while (i < t.size()) {
    char32_t ch = t[i];
    if (ch != '\\') {
      utf8::append(lit, ch);
      ++i;
      continue;
    }
    std::size_t start = i++;
    if (i >= t.size()) return unexpected(template_error("bad escape (end of pattern)", t, start));
    ch = t[i++];
    if (ch == 'g') {
      if (i >= t.size() || t[i] != '<') return unexpected(template_error("missing <", t, i));
      std::size_t name_start = ++i;
      while (i < t.size() && t[i] != '>') ++i;
      if (i >= t.size())
        return unexpected(template_error(i == name_start ? "missing group name" : "missing >, unterminated name", t,
                                         name_start));
      std::u32string name = t.substr(name_start, i - name_start);
      ++i;
      if (name.empty()) return unexpected(template_error("missing group name", t, name_start));
      bool numeric = true;
      for (char32_t d : name) numeric = numeric && digit(d);
      std::int64_t g = 0;
      if (numeric) {
        // Capped at 2^40 on each step, so a long run of digits cannot overflow; the cap lies above
        // any 32-bit group count and is refused below. `\g<0>` passes and means the whole match.
        for (char32_t d : name) g = std::min<std::int64_t>(g * 10 + (d - '0'), 1LL << 40);
        if (g > static_cast<std::int64_t>(c.groups))
          return unexpected(template_error(fmt::format("invalid group reference {}", g), t, name_start));
      } else {
        if (!is_identifier(name))
          return unexpected(
              template_error(fmt::format("bad character in group name '{}'", utf8_of(name)), t, name_start));
        std::string n8 = utf8_of(name);
        std::optional<std::uint32_t> found;
        for (const auto& [n, k] : c.names)
          if (n == n8) found = k;
        if (!found) return unexpected(exc_error(ExcType::IndexError, fmt::format("unknown group name '{}'", n8)));
        g = *found;
      }
      group_piece(g);
      continue;
    }
    if (ch == '0') {
      std::uint32_t v = 0;
      // At most two octal digits follow the 0: `\012` is 1*8+2 = 10, a newline, and `\0123` is
      // that newline and a literal 3.
      for (int k = 0; k < 2 && i < t.size() && octal(t[i]); ++k) v = v * 8 + (t[i++] - '0');
      utf8::append(lit, v);
      continue;
    }
    if (digit(ch)) {
      std::int64_t g = ch - '0';
      if (i < t.size() && digit(t[i])) {
        // Three octal digits make a character, otherwise one or two digits make a group: `\123` is
        // 64+16+3 = 83, the letter S, while `\128` is group 12 and a literal 8.
        if (octal(ch) && octal(t[i]) && i + 1 < t.size() && octal(t[i + 1])) {
          std::uint32_t v = (ch - '0') * 64 + (t[i] - '0') * 8 + (t[i + 1] - '0');
          i += 2;
          if (v > 0377)
            return unexpected(template_error(
                fmt::format("octal escape value {} outside of range 0-0o377", utf8_of(t.substr(start, i - start))), t,
                start));
          utf8::append(lit, v);
          continue;
        }
        g = g * 10 + (t[i++] - '0');
      }
      if (g > static_cast<std::int64_t>(c.groups))
        return unexpected(template_error(fmt::format("invalid group reference {}", g), t, start + 1));
      group_piece(g);
      continue;
    }
    switch (ch) {
      case 'a': lit.push_back('\a'); continue;
      case 'b': lit.push_back('\b'); continue;
      case 'f': lit.push_back('\f'); continue;
      case 'n': lit.push_back('\n'); continue;
      case 'r': lit.push_back('\r'); continue;
      case 't': lit.push_back('\t'); continue;
      case 'v': lit.push_back('\v'); continue;
      case '\\': lit.push_back('\\'); continue;
      default: break;
    }
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
      return unexpected(template_error("bad escape " + utf8_of(t.substr(start, 2)), t, start));
    // The backslash stays in the output: `\.` gives both characters.
    lit.push_back('\\');
    utf8::append(lit, ch);
  }
  if (!lit.empty()) pieces.push_back(Piece{std::move(lit), -1});
  return pieces;
}

}  // namespace

std::unique_ptr<RePatternData> pattern_record(std::string pattern, std::shared_ptr<Compiled> compiled) {
  auto r = std::make_unique<RePatternData>();
  r->pattern = std::move(pattern);
  r->flags = compiled->flags;
  r->group_count = compiled->groups;
  r->group_names = compiled->names;
  r->code_bytes = compiled->bytes;
  // Moved last, since the lines above still read from `compiled`.
  r->code = std::move(compiled);
  return r;
}

// One search from byte 0; the anchor given to the Searcher is all that separates search, match and
// fullmatch. Characters are counted only once a match is found.
Result<Value, ExecError> op_search(VM& vm, const PatternRef& p, const Value& subject, std::string_view text,
                                   Anchor anchor) {
  Searcher s(p.compiled(), anchor, text, vm.heap);
  Spans spans;
  bool found = OBRIX_TRY(s.find(0, spans));
  if (!found) return Value::none();
  return build_match(vm.heap, p, subject, spans, static_cast<std::int64_t>(utf8::count_code_points(text)));
}

// The shape of an item depends on the pattern's groups: none gives the whole match, one gives that
// group's text, more give a tuple. `(a)(b)?` on `a` gives [('a', '')].
Result<Value, ExecError> op_findall(VM& vm, const PatternRef& p, std::string_view text) {
  Heap& heap = vm.heap;
  Compiled& c = p.compiled();
  Searcher s(c, Anchor::Search, text, heap);
  Values out(heap);
  OBRIX_TRY(for_each_match(s, text.size(), [&](const Spans& sp) -> Result<bool, ExecError> {
    if (c.groups == 0) {
      out.items.push_back(make_str(heap, span_text(text, sp[0])));
    } else if (c.groups == 1) {
      out.items.push_back(make_str(heap, span_text(text, sp[1])));
    } else {
      // An inner holder, so that group texts already made are released if a later one throws.
      Values t(heap);
      for (std::uint32_t g = 1; g <= c.groups; ++g) t.items.push_back(make_str(heap, span_text(text, sp[g])));
      out.items.push_back(heap.alloc_tuple(t.take()));
    }
    return true;
  }));
  return new_list(heap, out.take());
}

// All matches are found and built before the call returns, so the result is a list and not a lazy
// iterator. The character count is taken once and shared by the matches.
Result<Value, ExecError> op_finditer(VM& vm, const PatternRef& p, const Value& subject, std::string_view text) {
  Heap& heap = vm.heap;
  Searcher s(p.compiled(), Anchor::Search, text, heap);
  Values out(heap);
  const auto chars = static_cast<std::int64_t>(utf8::count_code_points(text));
  OBRIX_TRY(for_each_match(s, text.size(), [&](const Spans& sp) -> Result<bool, ExecError> {
    out.items.push_back(build_match(heap, p, subject, sp, chars));
    return true;
  }));
  return new_list(heap, out.take());
}

// Copies the text between matches and puts the pieces in place of each match. Empty matches count
// too: `x*` with `-` on `abxd` gives `-a-b--d-`, where the empty match at 3 follows directly on
// the non-empty match from 2 to 3.
Result<Value, ExecError> op_sub(VM& vm, const PatternRef& p, std::string_view templ, const Value& subject,
                                std::string_view text, std::optional<std::uint64_t> count) {
  Heap& heap = vm.heap;
  Compiled& c = p.compiled();
  // Built before the count is looked at, so a bad template is an error even when nothing will be
  // replaced.
  std::vector<Piece> pieces = OBRIX_TRY(compile_template(templ, c));
  if (!count) return heap.clone_value(subject);
  std::uint64_t remaining = *count;
  Searcher s(c, Anchor::Search, text, heap);
  std::string out;
  std::size_t last = 0;
  std::optional<ExecError> limit_error;
  OBRIX_TRY(for_each_match(s, text.size(), [&](const Spans& sp) -> Result<bool, ExecError> {
    auto ms = static_cast<std::size_t>(sp[0].first), me = static_cast<std::size_t>(sp[0].second);
    out.append(text.substr(last, ms - last));
    for (const Piece& piece : pieces) {
      if (piece.group < 0) {
        out += piece.literal;
      } else {
        out.append(span_text(text, sp[static_cast<std::size_t>(piece.group)]));
      }
    }
    last = me;
    // The result is checked against the memory limit as it grows, before
    // it can outgrow the run's budget.
    std::uint64_t projected = out.size() + (text.size() - me);
    // The estimate is the output so far plus the rest of the subject: 90000 + 20000 = 110000 bytes
    // is checked, while small results skip the cost of the check.
    if (projected > 100000) {
      if (auto e = heap.check_memory_estimate(projected)) return unexpected(e->into_exec_error());
    }
    // A count of 0 never reaches the decrement, so it does not stop the walk; a count of 2 drops
    // to 1, then to 0 at the second match, and stops.
    if (remaining != 0 && --remaining == 0) return false;
    return true;
  }));
  out.append(text.substr(last));
  return make_str(heap, out);
}

// With g groups, n matches give n*(1+g)+1 items: the text before each match, its groups, and at
// the end the tail, which may be empty. `(,)` on `a,b` gives a, the comma and b. A negative
// maxsplit does no search at all.
Result<Value, ExecError> op_split(VM& vm, const PatternRef& p, std::string_view text, std::int64_t maxsplit) {
  Heap& heap = vm.heap;
  Compiled& c = p.compiled();
  Values out(heap);
  if (maxsplit < 0) {
    out.items.push_back(make_str(heap, text));
    return new_list(heap, out.take());
  }
  Searcher s(c, Anchor::Search, text, heap);
  std::size_t last = 0;
  std::int64_t done = 0;
  OBRIX_TRY(for_each_match(s, text.size(), [&](const Spans& sp) -> Result<bool, ExecError> {
    auto ms = static_cast<std::size_t>(sp[0].first), me = static_cast<std::size_t>(sp[0].second);
    out.items.push_back(make_str(heap, text.substr(last, ms - last)));
    for (std::uint32_t g = 1; g <= c.groups; ++g)
      out.items.push_back(sp[g].first < 0 ? Value::none() : make_str(heap, span_text(text, sp[g])));
    last = me;
    ++done;
    // 0 means no limit; with maxsplit 1, `,` on `a,b,c` gives `a` and `b,c`.
    return !(maxsplit > 0 && done >= maxsplit);
  }));
  out.items.push_back(make_str(heap, text.substr(last)));
  return new_list(heap, out.take());
}

// Maps the argument to what op_sub expects: nullopt for a negative number, otherwise the number
// itself, so True becomes 1.
Result<std::optional<std::uint64_t>, ExecError> replacement_count_arg(const Value* v, VM& vm) {
  using R = std::optional<std::uint64_t>;
  if (v == nullptr || v->is_undefined()) return R(0);
  if (v->tag == ValueTag::Bool) return R(static_cast<std::uint64_t>(v->i));
  if (v->tag == ValueTag::Int) return v->i < 0 ? R() : R(static_cast<std::uint64_t>(v->i));
  return unexpected(not_an_integer_error(vm.type_name_of(*v)));
}

// A negative number passes through unchanged, as op_split handles it itself.
Result<std::int64_t, ExecError> maxsplit_arg(const Value* v, VM& vm) {
  if (v == nullptr || v->is_undefined()) return std::int64_t{0};
  if (v->tag == ValueTag::Bool || v->tag == ValueTag::Int) return v->i;
  return unexpected(not_an_integer_error(vm.type_name_of(*v)));
}

ExecError callable_replacement_error() {
  return exc_error(ExcType::TypeError, "callable replacement is not yet supported in re.sub()");
}

}  // namespace obrix::re
