/*
 * Maps byte offsets in a source text to line and column numbers and builds the excerpts that go
 * with them. The constructor scans the text once and records where each line begins; line_col
 * searches that table, line_text cuts lines out with it, and preview combines the two. The object
 * keeps a view of the source, not a copy, so the text must outlive it. Previews that stay on one
 * line are shared through a cache, which is why preview is not const.
 */
#include "obrix/src/parse/source_map.hpp"

#include <algorithm>

#include "obrix-types/src/internal_error.hpp"
#include "obrix-types/src/utf8.hpp"
#include <fmt/format.h>

namespace obrix {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Byte length of the leading White_Space of `s`.
std::size_t leading_space(std::string_view s) {
  std::size_t p = 0;
  while (p < s.size()) {
    char32_t cp = 0;
    utf8::Utf8Error e;
    std::size_t n = utf8::decode_one(s, p, cp, e);
    if (n == 0 || !is_white_space(cp)) break;
    p += n;
  }
  return p;
}

}  // namespace

SourceMap::SourceMap(std::string_view source) : source_(source) {
  // Assumes about 40 bytes a line; a wrong guess costs only a reallocation or some spare room.
  line_starts_.reserve(source.size() / 40 + 1);
  line_starts_.push_back(0);
  // Only '\n' starts a line, so "a\nbc" gives the starts 0 and 2. Clamping keeps the table sorted,
  // which the binary search needs.
  for (std::size_t j = 0; j < source.size(); ++j)
    if (source[j] == '\n') line_starts_.push_back(j + 1 >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(j + 1));
}

SourceMap::LineCol SourceMap::line_col(std::uint32_t offset) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  std::size_t k = static_cast<std::size_t>(it - line_starts_.begin());
  std::size_t index = k == 0 ? 0 : k - 1;
  invariant(index < 0xFFFFFFFFull, "line number exceeds u32");
  std::size_t from = line_starts_[index];
  std::size_t to = std::min<std::size_t>(offset, source_.size());
  std::uint64_t count = 0;
  // Skips UTF-8 continuation bytes, so columns count characters: after a two-byte letter at the
  // start of a line the column is 2, not 3.
  for (std::size_t i = from; i < to; ++i)
    if ((static_cast<unsigned char>(source_[i]) & 0xC0) != 0x80) ++count;
  CodeLoc loc;
  loc.line = static_cast<std::uint32_t>(std::min<std::size_t>(index, 0xFFFFFFFEu) + 1);
  loc.column = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFEu) + 1);
  return {index, loc};
}

std::string_view SourceMap::line_text(std::size_t i) const {
  std::size_t start = line_starts_[i];
  // The next line's start minus one leaves out the '\n'; the last line runs to the end of the
  // source.
  std::size_t end = i + 1 < line_starts_.size() ? (line_starts_[i + 1] == 0 ? 0 : line_starts_[i + 1] - 1)
                                                : source_.size();
  if (start >= end) return {};
  std::string_view t = source_.substr(start, end - start);
  if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  return t;
}

SourcePreview SourceMap::preview(std::uint32_t start, std::uint32_t end) {
  LineCol s = line_col(start), e = line_col(end);
  SourcePreview out{s.loc, e.loc, nullptr};
  if (s.line_index == e.line_index) {
    // The cached text is the whole line whatever the columns, so one entry serves each range on
    // that line.
    auto it = cache_.find(s.line_index);
    if (it != cache_.end()) {
      out.text = it->second;
    } else {
      out.text = std::make_shared<const std::string>(line_text(s.line_index));
      cache_.emplace(s.line_index, out.text);
    }
    return out;
  }
  std::size_t n = e.line_index - s.line_index + 1;
  std::vector<std::string_view> lines;
  // Only the two outer lines are shown, so only they decide the indentation. Five lines print
  // "...<3 lines>..." between them.
  if (n > 3) {
    lines = {line_text(s.line_index), line_text(e.line_index)};
  } else {
    for (std::size_t i = s.line_index; i <= e.line_index; ++i) lines.push_back(line_text(i));
  }
  // common indentation of the non-blank lines, character by character
  std::string_view common;
  bool have = false;
  for (std::string_view l : lines) {
    std::size_t lead = leading_space(l);
    if (lead == l.size()) continue;  // blank
    std::string_view ws = l.substr(0, lead);
    if (!have) {
      common = ws;
      have = true;
      continue;
    }
    std::size_t p = 0;
    while (p < common.size() && p < ws.size()) {
      // Steps by whole characters, so the shared prefix can't end inside a multibyte space. A tab
      // and two spaces against two tabs leaves one tab.
      std::size_t a = utf8::next(common, p), b = utf8::next(ws, p);
      if (a != b || common.substr(p, a - p) != ws.substr(p, b - p)) break;
      p = a;
    }
    common = common.substr(0, p);
  }
  std::size_t indent = common.size();
  auto cut = [&](std::string_view l) -> std::string_view {
    // Blank lines took no part in finding the indentation, so they may be shorter than it, or have
    // a character straddling the cut; both become empty.
    if (l.size() < indent) return {};
    if (indent < l.size() && (static_cast<unsigned char>(l[indent]) & 0xC0) == 0x80) return {};
    return l.substr(indent);
  };
  std::string text;
  if (n > 3) {
    text = fmt::format("{}\n...<{} lines>...\n{}", cut(lines[0]), n - 2, cut(lines[1]));
  } else {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) text += '\n';
      text += cut(lines[i]);
    }
  }
  out.text = std::make_shared<const std::string>(std::move(text));
  return out;
}

}  // namespace obrix
