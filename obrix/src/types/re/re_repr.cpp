// Text forms of re.Pattern and re.Match.
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/types/repr_body.hpp"

namespace obrix::repr_detail {

namespace {

// A literal cut to `limit` characters, as CPython's "%.200R".
void write_literal_cut(std::string_view text, std::size_t limit, TextOut& out) {
  std::string lit;
  {
    TextOut t(lit, out.heap());
    write_str_literal(text.substr(0, utf8::offset_of_index(text, limit)), t);
    if (t.failed()) return out.adopt_failure(t);
  }
  if (text.size() > limit || utf8::count_code_points(text) > limit) {
    // The literal of the cut text with its own closing quote removed; the
    // quote choice is the whole text's.
    std::string whole;
    {
      TextOut t(whole, out.heap());
      write_str_literal(text.substr(0, utf8::offset_of_index(text, limit + 1)), t);
      if (t.failed()) return out.adopt_failure(t);
    }
    whole.resize(utf8::offset_of_index(whole, limit));
    out.put(whole);
    return;
  }
  out.put(lit);
}

}  // namespace

void repr_re_pattern(const RePatternData& p, TextOut& out) {
  struct Flag {
    std::uint16_t bit;
    std::string_view name;
  };
  static constexpr Flag kFlags[] = {{2, "re.IGNORECASE"}, {4, "re.LOCALE"},  {8, "re.MULTILINE"},
                                    {16, "re.DOTALL"},    {32, "re.UNICODE"}, {64, "re.VERBOSE"},
                                    {128, "re.DEBUG"},    {256, "re.ASCII"}};
  std::uint32_t flags = p.flags;
  // UNICODE is implied for str patterns: shown only beside LOCALE or ASCII.
  if ((flags & (4 | 32 | 256)) == 32) flags &= ~32u;
  out.put("re.compile(");
  write_literal_cut(p.pattern, 200, out);
  if (flags != 0) {
    out.put(", ");
    bool first = true;
    for (const Flag& f : kFlags) {
      if ((flags & f.bit) == 0) continue;
      if (!first) out.put('|');
      out.put(f.name);
      flags &= ~static_cast<std::uint32_t>(f.bit);
      first = false;
    }
    if (flags != 0) {
      if (!first) out.put('|');
      out.put("0x");
      out.put_hex(flags);
    }
  }
  out.put(')');
}

void repr_re_match(const ReMatchData& m, ReprState& st) {
  std::string_view subject;
  if (auto t = m.subject.tag == ValueTag::InternString
                   ? std::optional<std::string_view>(st.ctx.interner.get_str(m.subject.string_id()))
                   : std::optional<std::string_view>()) {
    subject = *t;
  } else if (m.subject.is_ref() && st.ctx.heap.kind(m.subject.heap_id()) == HeapKind::Str) {
    subject = heap_get<HeapKind::Str>(st.ctx.heap.get(m.subject.heap_id())).text;
  }
  std::int64_t start = 0, end = 0;
  if (!m.spans.empty()) std::tie(start, end) = m.spans[0];
  auto clamp = [&](std::int64_t b) { return b < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(b), subject.size()); };
  std::size_t bs = clamp(start), be = std::max(bs, clamp(end));
  // The spans are byte offsets; Python reports characters.
  st.out.put("<re.Match object; span=(");
  st.out.put_u64(utf8::count_code_points(subject.substr(0, bs)));
  st.out.put(", ");
  st.out.put_u64(utf8::count_code_points(subject.substr(0, be)));
  st.out.put("), match=");
  write_literal_cut(subject.substr(bs, be - bs), 50, st.out);
  st.out.put('>');
}

}  // namespace obrix::repr_detail
