// The str methods that make lists or build longer texts: split, rsplit,
// splitlines, replace, center, ljust, rjust, zfill and expandtabs. Pieces
// tick the time check as they become values; texts grow under the memory
// limit.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "obrix/src/args/specs.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/str/str_methods_internal.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using S = StaticStrings;

// Whitespace of one byte (ASCII), by table; non-ASCII bytes are decoded.
struct AsciiSpaceTable {
  bool space[128] = {};
  constexpr AsciiSpaceTable() {
    for (int c = 0; c < 128; ++c) space[c] = is_ascii_space_byte(static_cast<unsigned char>(c));
  }
};
constexpr AsciiSpaceTable kAsciiSpace;

// The end of the whitespace run at `i`.
inline std::size_t skip_space(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!kAsciiSpace.space[c]) break;
      ++i;
    } else {
      const std::size_t k = space_at(s, i);
      if (!k) break;
      i += k;
    }
  }
  return i;
}

// The end of the word at `i` (the next whitespace character or the end).
inline std::size_t skip_word(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kAsciiSpace.space[c]) break;
      ++i;
    } else {
      if (space_at(s, i)) break;
      i += utf8_step(s, i);
    }
  }
  return i;
}

// The number of whitespace-separated words of an ASCII text, eight bytes
// at a time: a word starts at each byte that is no whitespace after one
// that is (or at the start).
// `prev_space` tells whether the byte before `s` is whitespace (true at the
// start of the text) and becomes whether its last byte is.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL, kLow = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of each of eight ASCII bytes that is whitespace.
inline std::uint64_t ascii_space_bits(std::uint64_t w) noexcept {
  const std::uint64_t in_range = (w + 0x77 * kOnes) & ~(w + 0x72 * kOnes) & kHigh;  // 9 <= b < 14
  const std::uint64_t x = w ^ (0x20 * kOnes);
  return in_range | (~(((x & kLow) + kLow) | x | kLow) & kHigh);  // or b == 0x20
}

// The number of high bits set in a mask of byte high bits (a multiply:
// the build targets no population-count instruction).
inline std::size_t count_high_bits(std::uint64_t m) noexcept {
  return static_cast<std::size_t>(((m >> 7) * kOnes) >> 56);
}

#if defined(__SSE2__)
// 0xFF in each of sixteen ASCII bytes that is whitespace.
inline __m128i ascii_space_bytes(__m128i v) noexcept {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));  // 9..13 become 0..4
  const __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
  return _mm_or_si128(in_range, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
}
#endif

std::size_t count_ascii_words(std::string_view s, bool& prev_space) noexcept {
  std::size_t words = 0, i = 0;
  const std::size_t n = s.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time: a byte counter per lane, summed before it
  // could wrap.
  {
    __m128i prev = prev_space ? _mm_set1_epi8(-1) : _mm_setzero_si128();
    __m128i counts = _mm_setzero_si128();
    unsigned rounds = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i space = ascii_space_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)));
      const __m128i after_space = _mm_or_si128(_mm_slli_si128(space, 1), _mm_srli_si128(prev, 15));
      counts = _mm_sub_epi8(counts, _mm_andnot_si128(space, after_space));
      prev = space;
      if (++rounds == 255) {
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        words += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        counts = _mm_setzero_si128();
        rounds = 0;
      }
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    words += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    prev_space = (_mm_movemask_epi8(prev) & 0x8000) != 0;
  }
#endif
  std::uint64_t carry = prev_space ? 0x80 : 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t space = ascii_space_bits(w);
    const std::uint64_t after_space = (space << 8) | carry;
    words += count_high_bits(~space & kHigh & after_space);
    carry = space >> 56;
  }
  prev_space = carry != 0;
  for (; i < n; ++i) {
    const bool sp = is_ascii_space_byte(static_cast<unsigned char>(s[i]));
    words += prev_space && !sp;
    prev_space = sp;
  }
  return words;
}

// The end of the ASCII word at `i`, eight bytes at a time.
inline std::size_t skip_ascii_word(std::string_view s, std::size_t i) noexcept {
  const std::size_t n = s.size();
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i space = ascii_space_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)));
    if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(space))) return i + static_cast<std::size_t>(std::countr_zero(m));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (const std::uint64_t space = ascii_space_bits(w)) return i + static_cast<std::size_t>(std::countr_zero(space) >> 3);
  }
  while (i < n && !kAsciiSpace.space[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

Result<void, ExecError> split_whitespace(VM& vm, std::string_view s, std::int64_t maxsplit, TextPieces& out) {
  const std::size_t n = s.size();
  if (maxsplit < 0 && is_ascii_text(s)) {
    // The same count by words of bytes, a window at a time, the clock
    // looked at between windows.
    constexpr std::size_t kWindow = std::size_t{1} << 16;
    std::size_t words = 0;
    bool prev_space = true;
    for (std::size_t i = 0; i < n; i += kWindow) {
      if (i != 0) {
        if (auto e = vm.heap.check_time_n(kWindow / 4096)) return unexpected(e->into_exec_error());
      }
      words += count_ascii_words(s.substr(i, kWindow), prev_space);
    }
    out.reserve(words);
    // Only ASCII whitespace separates: words end where a word of bytes
    // first shows one.
    std::size_t i = 0;
    for (;;) {
      while (i < n && kAsciiSpace.space[static_cast<unsigned char>(s[i])]) ++i;
      if (i == n) return {};
      const std::size_t start = i;
      i = skip_ascii_word(s, i);
      const std::string_view word(s.data() + start, i - start);
      if (!out.add_str_untimed(word)) OBRIX_TRY(out.add(word));
    }
  } else if (maxsplit < 0) {
    // Counting the words first sizes the list once; the scan is cheap
    // next to making the pieces, and is paced like them.
    std::size_t words = 0;
    for (std::size_t i = skip_space(s, 0); i < n; i = skip_space(s, skip_word(s, i))) {
      ++words;
      if ((words & 1023) == 0) OBRIX_TICK(vm);
    }
    out.reserve(words);
  }
  std::int64_t cuts = 0;
  for (std::size_t i = skip_space(s, 0); i < n; i = skip_space(s, i)) {
    if (maxsplit >= 0 && cuts >= maxsplit) return out.add(s.substr(i));
    const std::size_t start = i;
    i = skip_word(s, i);
    OBRIX_TRY(out.add(s.substr(start, i - start)));
    ++cuts;
  }
  return {};
}

Result<void, ExecError> rsplit_whitespace(std::string_view s, std::int64_t maxsplit, TextPieces& out) {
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

Result<void, ExecError> TextPieces::tick_batch() {
  unticked_ = 0;
  if (auto e = vm_.heap.check_time_n(kTickBatch)) [[unlikely]]
    return unexpected(e->into_exec_error());
  return {};
}

// Bytes a one-byte split scans between two reads of the clock.
constexpr std::size_t kSplitScanWindow = 65536;

Result<void, ExecError> split_on_separator(VM& vm, std::string_view text, std::string_view sep,
                                           std::int64_t maxsplit, bool reverse, TextPieces& out) {
  Heap& heap = vm.heap;
  const std::size_t m = sep.size();
  if (maxsplit == 0 || m > text.size()) return out.add(text);
  if (m == 1 && (!reverse || maxsplit < 0)) {
    // One byte: memchr over the text, the clock read once per window of
    // bytes scanned (and by the pieces as they are made).
    const char c = sep[0];
    if (maxsplit < 0) out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), c)) + 1);
    std::size_t pos = 0, scanned = 0;
    std::int64_t cuts = 0;
    while (maxsplit < 0 || cuts < maxsplit) {
      const void* hit = std::memchr(text.data() + pos, c, text.size() - pos);
      const std::size_t at = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
      scanned += at - pos;
      if (scanned >= kSplitScanWindow) [[unlikely]] {
        scanned = 0;
        if (auto e = heap.check_time_n(1)) return unexpected(e->into_exec_error());
      }
      if (hit == nullptr) break;
      OBRIX_TRY(out.add(text.substr(pos, at - pos)));
      pos = at + 1;
      ++cuts;
    }
    return out.add(text.substr(pos));
  }
  if (!reverse || maxsplit < 0) {
    Searcher s(sep);
    // Counting first sizes the list once (cheaper than growing it).
    if (maxsplit < 0) out.reserve(text_count(text, sep) + 1);
    std::size_t pos = 0;
    std::int64_t cuts = 0;
    while (maxsplit < 0 || cuts < maxsplit) {
      auto at = find_with_time_check(s, text, heap, pos);
      if (!at.ok()) return unexpected(at.error().into_exec_error());
      if (*at == kNotFound) break;
      OBRIX_TRY(out.add(text.substr(pos, *at - pos)));
      pos = *at + m;
      ++cuts;
    }
    return out.add(text.substr(pos));
  }
  ReverseSearcher s(sep);
  std::size_t end = text.size();
  std::int64_t cuts = 0;
  while (cuts < maxsplit) {
    auto at = rfind_with_time_check(s, text.substr(0, end), heap);
    if (!at.ok()) return unexpected(at.error().into_exec_error());
    if (*at == kNotFound) break;
    OBRIX_TRY(out.add(text.substr(*at + m, end - *at - m)));
    end = *at;
    ++cuts;
  }
  OBRIX_TRY(out.add(text.substr(0, end)));
  out.reverse();
  return {};
}

Result<void, ExecError> split_lines(std::string_view text, bool keepends, TextPieces& out) {
  // Lines end only at LF, CR and the pair CR LF. The next LF and the next
  // CR are each found by memchr and kept until passed, so a text without
  // CR is searched for one only once.
  const std::size_t n = text.size();
  auto next_of = [&](char c, std::size_t from) -> std::size_t {
    const void* hit = from < n ? std::memchr(text.data() + from, c, n - from) : nullptr;
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : n;
  };
  std::size_t lf = next_of('\n', 0), cr = next_of('\r', 0);
  std::size_t i = 0;
  while (i < n) {
    if (lf < i) lf = next_of('\n', i);
    if (cr < i) cr = next_of('\r', i);
    const std::size_t at = std::min(lf, cr);
    const std::size_t brk = at >= n ? 0 : (text[at] == '\r' && at + 1 < n && text[at + 1] == '\n') ? 2 : 1;
    OBRIX_TRY(out.add(text.substr(i, at - i + (keepends ? brk : 0))));
    i = at + brk;
  }
  return {};
}

namespace {

// sep and maxsplit, read from the call's own positional values when there
// is no keyword (the binder would only move them into its slots).
Result<void, ExecError> split_args(VM& vm, const Value* sep_v, const Value* max_v,
                                   std::optional<std::string_view>& sep, std::int64_t& maxsplit) {
  if (sep_v != nullptr && !sep_v->is_none()) sep = OBRIX_TRY(str_arg(vm, *sep_v));
  if (max_v != nullptr) maxsplit = OBRIX_TRY(int_arg_to_i64(vm, *max_v));
  return {};
}

}  // namespace

CallOutcome str_split_method(VM& vm, std::string_view text, bool reverse, CallArgs& args) {
  std::optional<std::string_view> sep;
  std::int64_t maxsplit = -1;
  if (!args.has_kw() && args.pos_count() <= 2) [[likely]] {
    const std::size_t n = args.pos_count();
    OBRIX_TRY(split_args(vm, n >= 1 ? &args.pos(0) : nullptr, n >= 2 ? &args.pos(1) : nullptr, sep, maxsplit));
  } else {
    const ArgSpec& spec = reverse ? specs::str_rsplit : specs::str_split;
    BoundArgs a(vm.heap, spec);
    OBRIX_TRY(bind_native_args(spec, args, a, vm.interner));
    OBRIX_TRY(split_args(vm, a.has(0) ? &a.get(0) : nullptr, a.has(1) ? &a.get(1) : nullptr, sep, maxsplit));
  }
  TextPieces out(vm, false);
  if (!sep) {
    if (reverse && maxsplit >= 0) {
      OBRIX_TRY(rsplit_whitespace(text, maxsplit, out));
    } else {
      OBRIX_TRY(split_whitespace(vm, text, maxsplit, out));
    }
    return out.into_list();
  }
  if (sep->empty()) return unexpected(exc_error(ExcType::ValueError, "empty separator"));
  OBRIX_TRY(split_on_separator(vm, text, *sep, maxsplit, reverse, out));
  return out.into_list();
}

namespace {

// keepends is decided without any truth-value protocol: only absent, None,
// False and the int 0 mean false (the caller rules out absent).
bool keepends_given(const Value& v) {
  if (v.tag == ValueTag::None) return false;
  if (v.tag == ValueTag::Bool || v.tag == ValueTag::Int) return v.i != 0;
  return true;
}

}  // namespace

CallOutcome str_splitlines(VM& vm, std::string_view text, CallArgs& args) {
  BoundArgs a(vm.heap, specs::str_splitlines);
  OBRIX_TRY(bind_native_args(specs::str_splitlines, args, a, vm.interner));
  const bool keepends = a.has(0) && keepends_given(a.get(0));
  TextPieces out(vm, false);
  OBRIX_TRY(split_lines(text, keepends, out));
  return out.into_list();
}

CallOutcome str_replace(VM& vm, std::string_view text, CallArgs& args) {
  if (!args.has_kw() && (args.pos_count() == 2 || args.pos_count() == 3)) [[likely]] {
    // Positional values only: read where they are; two strs (the usual
    // call) without building a checked result for each.
    const std::optional<std::string_view> old_t = inline_str_text(args.pos(0), vm);
    const std::optional<std::string_view> new_t = inline_str_text(args.pos(1), vm);
    if (old_t && new_t && args.pos_count() == 2) return replace_text(vm, text, *old_t, *new_t, -1, true);
    std::string_view old_s = OBRIX_TRY(str_arg(vm, args.pos(0)));
    std::string_view new_s = OBRIX_TRY(str_arg(vm, args.pos(1)));
    std::int64_t count = args.pos_count() == 3 ? OBRIX_TRY(int_arg_to_i64(vm, args.pos(2))) : -1;
    return replace_text(vm, text, old_s, new_s, count, true);
  }
  BoundArgs a(vm.heap, specs::str_replace);
  OBRIX_TRY(bind_native_args(specs::str_replace, args, a, vm.interner));
  std::string_view old_s = OBRIX_TRY(str_arg(vm, a.get(0)));
  std::string_view new_s = OBRIX_TRY(str_arg(vm, a.get(1)));
  std::int64_t count = a.has(2) ? OBRIX_TRY(int_arg_to_i64(vm, a.get(2))) : -1;
  return replace_text(vm, text, old_s, new_s, count, true);
}

// ---- padding ---------------------------------------------------------------------------

Result<LimitedStringBuilder, ExecError> sized_builder(std::uint64_t size, Heap& heap) {
  auto b = LimitedStringBuilder::with_capacity(size, heap);
  if (!b.ok()) return unexpected(b.error().into_exec_error());
  return std::move(b).value();
}

namespace {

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
    left = pad / 2;  // an odd pad puts its extra fill after the text
  } else if (which == sid(S::Rjust)) {
    left = pad;
  }
  std::optional<ResourceError> e = out.push_repeat(fill, left);
  if (!e) e = out.push_str(text);
  if (!e) e = out.push_repeat(fill, pad - left);
  if (e) return unexpected(e->into_exec_error());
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
  std::optional<ResourceError> e;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    e = out.push_byte(text[0]);
    rest = text.substr(1);
  }
  if (!e) e = out.push_repeat("0", pad);
  if (!e) e = out.push_str(rest);
  if (e) return unexpected(e->into_exec_error());
  return finish(heap, std::move(out));
}

CallOutcome str_expandtabs(VM& vm, std::string_view text, CallArgs& args) {
  BoundArgs a(vm.heap, specs::str_expandtabs);
  OBRIX_TRY(bind_native_args(specs::str_expandtabs, args, a, vm.interner));
  std::int64_t tabsize = a.has(0) ? OBRIX_TRY(int_arg_to_i64(vm, a.get(0))) : 8;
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
