// The str methods that make lists or build longer texts: split, rsplit,
// splitlines, replace, center, ljust, rjust, zfill and expandtabs. Pieces
// tick the time check as they become values; texts grow under the memory
// limit.
#include <fmt/format.h>

#include <algorithm>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/str/str_methods_internal.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using S = StaticStrings;

// Pieces of the receiver become str values as they are found, one time
// tick each; the list is made at the end.
class StrPieces {
 public:
  explicit StrPieces(VM& vm) : vm_(vm), out_(vm.heap) {}
  void reserve(std::size_t n) { out_.reserve(n); }
  Result<void, ExecError> add(std::string_view piece) {
    if (auto e = vm_.heap.check_time()) [[unlikely]]
      return unexpected(e->into_exec_error());
    out_.push(str_result(vm_.heap, piece));
    return {};
  }
  void reverse() { std::reverse(out_.items().begin(), out_.items().end()); }
  CallOutcome into_list() { return CallResult::of(out_.into_list()); }

 private:
  VM& vm_;
  OwnedValues out_;
};

constexpr MethodSpec kSplitSpec{"split", {{{"sep"}, {"maxsplit"}}}, 2, 2, false, false};
constexpr MethodSpec kRsplitSpec{"rsplit", {{{"sep"}, {"maxsplit"}}}, 2, 2, false, false};

Result<void, ExecError> split_whitespace(std::string_view s, std::int64_t maxsplit, StrPieces& out) {
  std::size_t i = 0, n = s.size();
  std::int64_t cuts = 0;
  while (i < n) {
    while (i < n) {
      std::size_t k = space_at(s, i);
      if (!k) break;
      i += k;
    }
    if (i >= n) break;
    if (maxsplit >= 0 && cuts >= maxsplit) return out.add(s.substr(i));
    std::size_t start = i;
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        if (is_ascii_space_byte(c)) break;
        ++i;
      } else {
        if (space_at(s, i)) break;
        i += utf8_step(s, i);
      }
    }
    OBRIX_TRY(out.add(s.substr(start, i - start)));
    ++cuts;
  }
  return {};
}

Result<void, ExecError> rsplit_whitespace(std::string_view s, std::int64_t maxsplit, StrPieces& out) {
  std::size_t e = s.size();
  std::int64_t cuts = 0;
  while (e > 0) {
    while (e > 0) {
      std::size_t k = space_before(s, e);
      if (!k) break;
      e -= k;
    }
    if (e == 0) break;
    if (cuts >= maxsplit) {
      OBRIX_TRY(out.add(s.substr(0, e)));
      break;
    }
    std::size_t end = e;
    while (e > 0 && !space_before(s, e)) {
      std::size_t p = e;
      prev_char(s, p);
      e = p;
    }
    OBRIX_TRY(out.add(s.substr(e, end - e)));
    ++cuts;
  }
  out.reverse();
  return {};
}

}  // namespace


CallOutcome str_split_method(VM& vm, std::string_view text, bool reverse, CallArgs& args) {
  MethodArgs a = OBRIX_TRY(bind_args(vm, reverse ? kRsplitSpec : kSplitSpec, args));
  std::optional<std::string_view> sep;
  if (given(a[0]) && !a[0].is_none()) sep = OBRIX_TRY(str_arg(vm, a[0]));
  std::int64_t maxsplit = given(a[1]) ? OBRIX_TRY(int_arg_to_i64(vm, a[1])) : -1;
  StrPieces out(vm);
  if (!sep) {
    if (reverse && maxsplit >= 0) {
      OBRIX_TRY(rsplit_whitespace(text, maxsplit, out));
    } else {
      OBRIX_TRY(split_whitespace(text, maxsplit, out));
    }
    return out.into_list();
  }
  if (sep->empty()) return unexpected(exc_error(ExcType::ValueError, "empty separator"));
  const std::size_t m = sep->size();
  if (maxsplit == 0 || m > text.size()) {
    OBRIX_TRY(out.add(text));
  } else if (!reverse || maxsplit < 0) {
    Searcher s(*sep);
    // Counting first sizes the list once (cheaper than growing it).
    if (maxsplit < 0) out.reserve(text_count(text, *sep) + 1);
    std::size_t pos = 0;
    std::int64_t cuts = 0;
    while (maxsplit < 0 || cuts < maxsplit) {
      std::size_t at = s.find(text, pos);
      if (at == kNotFound) break;
      OBRIX_TRY(out.add(text.substr(pos, at - pos)));
      pos = at + m;
      ++cuts;
    }
    OBRIX_TRY(out.add(text.substr(pos)));
  } else {
    ReverseSearcher s(*sep);
    std::size_t end = text.size();
    std::int64_t cuts = 0;
    while (cuts < maxsplit) {
      std::size_t at = s.rfind(text, end);
      if (at == kNotFound) break;
      OBRIX_TRY(out.add(text.substr(at + m, end - at - m)));
      end = at;
      ++cuts;
    }
    OBRIX_TRY(out.add(text.substr(0, end)));
    out.reverse();
  }
  return out.into_list();
}

namespace {

constexpr MethodSpec kSplitlinesSpec{"splitlines", {{{"keepends"}}}, 1, 1, true, false};

// A line boundary starting at `i`: its byte length (CR LF counts as one),
// else 0. The boundaries are Python's: LF, VT, FF, CR, FS, GS, RS, NEL,
// LINE SEPARATOR and PARAGRAPH SEPARATOR.
std::size_t line_break_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    return (c >= 0x0A && c <= 0x0C) || (c >= 0x1C && c <= 0x1E) ? 1 : 0;
  }
  if (c == 0xC2) return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85 ? 2 : 0;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    unsigned char d = static_cast<unsigned char>(s[i + 2]);
    return d == 0xA8 || d == 0xA9 ? 3 : 0;
  }
  return 0;
}

}  // namespace

CallOutcome str_splitlines(VM& vm, std::string_view text, CallArgs& args) {
  MethodArgs a = OBRIX_TRY(bind_args(vm, kSplitlinesSpec, args));
  bool keepends = false;
  if (given(a[0])) keepends = OBRIX_TRY(py_bool(a[0], vm.heap, vm.interner));
  Heap& heap = vm.heap;
  OwnedValues out(heap);
  std::size_t i = 0, n = text.size();
  while (i < n) {
    OBRIX_TICK(vm);
    std::size_t start = i, brk = 0;
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      // Most bytes cannot start a boundary: skip them cheaply.
      if (c > 0x1E && c != 0xC2 && c != 0xE2) {
        ++i;
        continue;
      }
      brk = line_break_at(text, i);
      if (brk) break;
      ++i;
    }
    std::size_t len = i - start + (keepends ? brk : 0);
    out.push(str_result(heap, text.substr(start, len)));
    i += brk;
  }
  return CallResult::of(out.into_list());
}

CallOutcome str_replace(VM& vm, std::string_view text, CallArgs& args) {
  const std::size_t npos = args.pos_count(), total = args.total();
  if (total > 3)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("replace() takes at most 3 {}arguments ({} given)",
                                                                npos == 0 ? "keyword " : "", total)));
  if (npos < 2)
    return unexpected(exc_error(
        ExcType::TypeError, fmt::format("replace() takes at least 2 positional arguments ({} given)", npos)));
  static constexpr MethodSpec kReplaceSpec{"replace", {{{"old", true}, {"new", true}, {"count"}}}, 3, 3, false, false};
  MethodArgs a = OBRIX_TRY(bind_args(vm, kReplaceSpec, args));
  std::string_view old_s = OBRIX_TRY(str_arg(vm, a[0]));
  std::string_view new_s = OBRIX_TRY(str_arg(vm, a[1]));
  std::int64_t count = given(a[2]) ? OBRIX_TRY(int_arg_to_i64(vm, a[2])) : -1;
  return replace_text(vm, text, old_s, new_s, count, true);
}

// ---- padding ---------------------------------------------------------------------------

namespace {

Result<LimitedStringBuilder, ExecError> sized_builder(std::uint64_t size, Heap& heap) {
  auto b = LimitedStringBuilder::with_capacity(size, heap);
  if (!b.ok()) return unexpected(b.error().into_exec_error());
  return std::move(b).value();
}

// pad * unit + len, saturating.
std::uint64_t padded_size(std::uint64_t pad, std::size_t unit, std::size_t len) {
  unsigned __int128 s = static_cast<unsigned __int128>(pad) * unit + len;
  return s > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(s);
}

CallOutcome finish(Heap& heap, LimitedStringBuilder&& out) {
  auto r = std::move(out).into_value(heap);
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

}  // namespace

CallOutcome str_pad(VM& vm, std::string_view text, StringId which, CallArgs& args) {
  std::string_view func = which == sid(S::Center) ? "str.center" : which == sid(S::Ljust) ? "str.ljust" : "str.rjust";
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(func));
  const std::size_t npos = args.pos_count();
  if (npos == 0) return unexpected(too_few_args_error(func, 1, 0));
  if (npos > 2) return unexpected(too_many_args_error(func, 2, npos));
  std::int64_t width = OBRIX_TRY(int_arg_to_i64(vm, args.pos(0)));
  std::string_view fill = " ";
  if (npos == 2) {
    fill = OBRIX_TRY(str_arg(vm, args.pos(1)));
    if (fill.empty() || char_count(fill) != 1)
      return unexpected(exc_error(ExcType::TypeError, "The fill character must be exactly one character long"));
  }
  Heap& heap = vm.heap;
  const std::size_t len = char_count(text);
  if (width <= 0 || static_cast<std::uint64_t>(width) <= len) return CallResult::of(str_result(heap, text));
  const std::uint64_t pad = static_cast<std::uint64_t>(width) - len;
  LimitedStringBuilder out = OBRIX_TRY(sized_builder(padded_size(pad, fill.size(), text.size()), heap));
  std::uint64_t left = 0;
  if (which == sid(S::Center)) {
    // Python's rounding: an odd pad puts the extra fill on the left when
    // the width is odd, on the right when it is even.
    left = pad / 2 + (pad & static_cast<std::uint64_t>(width) & 1);
  } else if (which == sid(S::Rjust)) {
    left = pad;
  }
  out.push_repeat(fill, left);
  out.push_str(text);
  out.push_repeat(fill, pad - left);
  return finish(heap, std::move(out));
}

CallOutcome str_zfill(VM& vm, std::string_view text, CallArgs& args) {
  const Value* a = OBRIX_TRY(one_arg(args, "str.zfill"));
  std::int64_t width = OBRIX_TRY(int_arg_to_i64(vm, *a));
  Heap& heap = vm.heap;
  const std::size_t len = char_count(text);
  if (width <= 0 || static_cast<std::uint64_t>(width) <= len) return CallResult::of(str_result(heap, text));
  const std::uint64_t pad = static_cast<std::uint64_t>(width) - len;
  LimitedStringBuilder out = OBRIX_TRY(sized_builder(padded_size(pad, 1, text.size()), heap));
  std::string_view rest = text;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    out.push_byte(text[0]);
    rest = text.substr(1);
  }
  out.push_repeat("0", pad);
  out.push_str(rest);
  return finish(heap, std::move(out));
}

CallOutcome str_expandtabs(VM& vm, std::string_view text, CallArgs& args) {
  static constexpr MethodSpec kSpec{"expandtabs", {{{"tabsize"}}}, 1, 1, true, false};
  MethodArgs a = OBRIX_TRY(bind_args(vm, kSpec, args));
  std::int64_t tabsize = given(a[0]) ? OBRIX_TRY(int_arg_to_i64(vm, a[0])) : 8;
  if (tabsize < 0) tabsize = 0;
  Heap& heap = vm.heap;
  LimitedStringBuilder out(heap);
  if (auto e = out.reserve_more(text.size())) return unexpected(e->into_exec_error());
  out.text().reserve(text.size());
  std::uint64_t column = 0;
  std::size_t i = 0, n = text.size();
  while (i < n) {
    // Copy the run up to the next tab or line end in one piece.
    std::size_t run = i;
    std::uint64_t run_chars = 0;
    while (run < n) {
      unsigned char c = static_cast<unsigned char>(text[run]);
      if (c == '\t' || c == '\n' || c == '\r') break;
      run_chars += (c & 0xC0) != 0x80;
      ++run;
    }
    if (run > i) {
      if (auto e = out.push_str(text.substr(i, run - i))) return unexpected(e->into_exec_error());
      column += run_chars;
      i = run;
      continue;
    }
    char c = text[i++];
    if (c == '\t') {
      OBRIX_TICK(vm);
      if (tabsize > 0) {
        std::uint64_t spaces = static_cast<std::uint64_t>(tabsize) - column % static_cast<std::uint64_t>(tabsize);
        if (auto e = out.push_repeat(" ", spaces)) return unexpected(e->into_exec_error());
        column += spaces;
      }
    } else {
      if (auto e = out.push_byte(c)) return unexpected(e->into_exec_error());
      column = 0;
    }
  }
  return finish(heap, std::move(out));
}

}  // namespace obrix
