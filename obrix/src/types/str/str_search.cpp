// Substring search: a first-byte prefilter (memchr and memcmp) that hands
// over to Two-Way once its work outruns its progress, so every search is
// linear in the haystack whatever the program chose for needle and text.
#include "obrix/src/types/str/str_search.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/types/str/text_builder.hpp"

namespace obrix {

// ---- characters ----------------------------------------------------------------

bool is_ascii_text(std::string_view s) noexcept {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  // Blocks of 32 bytes go first, then words of 8, then single bytes. A text of 45 bytes takes one
  // block, one word and five single bytes.
  for (; i + 32 <= n; i += 32) {
    std::uint64_t a, b, c, d;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    std::memcpy(&c, p + i + 16, 8);
    std::memcpy(&d, p + i + 24, 8);
    // The mask picks the top bit of each byte, so one test of the combined words finds a non-ASCII
    // byte anywhere in the block.
    if ((a | b | c | d) & 0x8080808080808080ULL) return false;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

std::size_t char_offset(std::string_view s, std::size_t index) noexcept {
  std::size_t pos = 0, n = s.size();
  while (index > 0 && pos < n) {
    // Skip ASCII a word at a time when many characters remain.
    if (index >= 8 && pos + 8 <= n) {
      // Eight ASCII bytes are eight characters, so both counters move by 8. The guard on index
      // keeps the subtraction from wrapping.
      std::uint64_t w;
      std::memcpy(&w, s.data() + pos, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        pos += 8;
        index -= 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(s[pos]);
    // The length comes from the lead byte alone, so pos must stand on a character boundary here
    // and after each step.
    pos += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    --index;
  }
  // A sequence cut off by the end of the text can carry pos past n. The clamp keeps the result
  // usable as a substr position.
  return pos < n ? pos : n;
}

std::string_view char_range_slice(std::string_view s, std::size_t start, std::size_t end, bool ascii) noexcept {
  if (start >= end) return s.substr(0, 0);
  if (ascii) {
    // substr throws when its position is past the end, which would terminate the program in a
    // noexcept function, so a late start is answered here.
    if (start >= s.size()) return s.substr(s.size(), 0);
    return s.substr(start, std::min(end, s.size()) - start);
  }
  std::size_t b = char_offset(s, start);
  // The second walk goes on from b instead of starting over. For "aéb" with start 1 and end 2, b
  // is 1 and e is 1 + 2 = 3.
  std::size_t e = b + char_offset(s.substr(b), end - start);
  return s.substr(b, e - b);
}

Value str_item_value(Heap& heap, std::string_view s, std::size_t index, bool ascii) {
  if (ascii) return Value::intern_string(static_cast<unsigned char>(s[index]));
  std::size_t b = char_offset(s, index);
  std::size_t e = b + 1;
  while (e < s.size() && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) ++e;
  return str_result(heap, s.substr(b, e - b));
}

Value str_slice_value(Heap& heap, std::string_view s, std::int64_t start, std::int64_t step, std::int64_t count,
                      bool ascii) {
  if (count <= 0) return str_result(heap, std::string_view());
  const auto n = static_cast<std::size_t>(count);
  if (step == 1) {
    if (ascii) return str_result(heap, s.substr(static_cast<std::size_t>(start), n));
    std::size_t b = char_offset(s, static_cast<std::size_t>(start));
    std::size_t e = b + char_offset(s.substr(b), n);
    return str_result(heap, s.substr(b, e - b));
  }
  std::string out;
  if (ascii) {
    out.resize(n);
    std::int64_t i = start;
    // A negative step walks backwards from start: "abcdef" with start 5, step -2 and count 3 takes
    // bytes 5, 3 and 1, giving "fdb".
    for (std::size_t k = 0; k < n; ++k, i += step) out[k] = s[static_cast<std::size_t>(i)];
    return str_result(heap, std::move(out));
  }
  // Walk from the first character taken, |step| characters at a time.
  out.reserve(n * 2);
  std::size_t pos = char_offset(s, static_cast<std::size_t>(start));
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = pos;
    next_char(s, p);
    out.append(s.substr(pos, p - pos));
    // Stop before moving on: after the last item there may be no further character, and the step
    // would read outside the text.
    if (k + 1 == n) break;
    if (step > 0) {
      for (std::int64_t m = 0; m < step; ++m) pos += utf8::sequence_length(static_cast<unsigned char>(s[pos]));
    } else {
      // Only the move of pos matters here; the decoded character is dropped.
      for (std::int64_t m = 0; m < -step; ++m) prev_char(s, pos);
    }
  }
  return str_result(heap, std::move(out));
}

bool is_unicode_space(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_space_byte(static_cast<unsigned char>(c));
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// ---- Two-Way ----------------------------------------------------------------------

// The factorisation of a needle read through `n(i)`; `shift[b]` is one past
// the last index of byte b in the needle (0 when absent).
struct TwoWayPlan {
  std::size_t ms1 = 0;  // critical position + 1
  std::size_t p = 1;    // shift after a full right-half match
  // Count of leading needle bytes known to match after a shift by p; 0 when the needle is not
  // periodic.
  std::size_t mem0 = 0;
  std::array<std::size_t, 256> shift{};
};

// Defined here, where TwoWayPlan is complete, so code that sees just the forward declaration can
// still destroy a searcher.
void TwoWayPlanDeleter::operator()(TwoWayPlan* p) const noexcept { delete p; }

namespace {

using PlanCache = std::unique_ptr<TwoWayPlan, TwoWayPlanDeleter>;

template <class N>
void make_plan(TwoWayPlan& plan, N n, std::size_t l) {
  // Later positions overwrite earlier ones, so the last one stays: "abcab" gives a=4, b=5, c=3.
  // Absent bytes are not written, so the plan must arrive zeroed.
  for (std::size_t i = 0; i < l; ++i) plan.shift[n(i)] = i + 1;
  // Maximal suffix for each of the two orders (indices may start at -1,
  // kept as ip + 1 to stay unsigned).
  auto max_suffix = [&](bool greater, std::size_t& period) {
    // ip1 is the start of the best suffix so far and p its period. The rival suffix starts at jp +
    // 1, and k is the offset being compared.
    std::size_t ip1 = 0, jp = 0, k = 1, p = 1;
    while (jp + k < l) {
      unsigned char a = n(ip1 + k - 1), b = n(jp + k);
      if (a == b) {
        if (k == p) {
          jp += p;
          k = 1;
        } else {
          ++k;
        }
      } else if (greater ? a > b : a < b) {
        // The rival loses, so the best suffix stays and its period grows to cover everything
        // scanned since its start.
        jp += k;
        k = 1;
        p = jp + 1 - ip1;
      } else {
        // The rival wins and becomes the best suffix; the comparison starts afresh behind it.
        ip1 = jp + 1;
        ++jp;
        k = p = 1;
      }
    }
    period = p;
    return ip1;
  };
  std::size_t p0, p1;
  std::size_t ms1 = max_suffix(true, p0);
  std::size_t ip1 = max_suffix(false, p1);
  std::size_t p;
  // The later of the two starts is the critical position, and the period must come from the same
  // order. For "abcab" the starts are 2 and 0, so ms1 is 2 and p is 3.
  if (ip1 > ms1) {
    ms1 = ip1;
    p = p1;
  } else {
    p = p0;
  }
  bool periodic = true;
  // The period so far holds for the right half only. The whole needle has it just when the left
  // half also repeats p bytes further on.
  for (std::size_t i = 0; i < ms1; ++i)
    if (n(i) != n(i + p)) {
      periodic = false;
      break;
    }
  if (!periodic) {
    plan.mem0 = 0;
    // ms1 is at least 1 here, because with 0 the loop above finds no mismatch, so ms1 - 1 cannot
    // wrap. For "aab", ms1 is 2 and the shift is max(1, 1) + 1 = 2.
    plan.p = std::max(ms1 - 1, l - ms1) + 1;
  } else {
    // For "abcab" with period 3, a shift by 3 leaves the first 5 - 3 = 2 bytes already matched.
    plan.mem0 = l - p;
    plan.p = p;
  }
  plan.ms1 = ms1;
}

// First match of the needle (length l, through n) in the haystack
// (length hlen, through h), in the accessors' coordinates.
template <class N, class H>
std::size_t two_way(const TwoWayPlan& plan, N n, std::size_t l, H h, std::size_t hlen) {
  std::size_t pos = 0, mem = 0;
  const std::size_t ms1 = plan.ms1;
  // No shift below exceeds l, so pos stays within hlen and the subtraction cannot wrap.
  while (hlen - pos >= l) {
    // The window's last byte sets the shift that lines it up with its last place in the needle.
    // With "abcab", a 'c' gives 5 - 3 = 2, an absent byte gives 5, and a 'b' gives 0, which goes
    // on to the full comparison.
    std::size_t k = l - plan.shift[h(pos + l - 1)];
    if (k) {
      if (k < mem) k = mem;
      pos += k;
      mem = 0;
      continue;
    }
    // The right half is compared forwards, skipping bytes that mem already vouches for.
    for (k = std::max(ms1, mem); k < l && n(k) == h(pos + k); ++k) {
    }
    if (k < l) {
      // A mismatch at k in the right half rules out the shifts up to k - ms1: with ms1 at 2 and k
      // at 4 the window moves by 3.
      pos += k + 1 - ms1;
      mem = 0;
      continue;
    }
    // The left half is compared backwards and stops at mem, since the bytes before it are known to
    // match. Reaching mem means a full match.
    for (k = ms1; k > mem && n(k - 1) == h(pos + k - 1); --k) {
    }
    if (k <= mem) return pos;
    pos += plan.p;
    // Only this shift may keep a remembered prefix; the other two moves reset mem to 0 because
    // they prove nothing about the new window's start.
    mem = plan.mem0;
  }
  return kNotFound;
}

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

std::size_t two_way_forward(std::string_view hay, std::string_view needle, PlanCache& plan) {
  auto n = [needle](std::size_t i) { return byte_at(needle, i); };
  // The plan is not checked against the needle, so a cache must stay with one needle and one
  // direction. The backward search stores a plan of the reversed needle.
  if (!plan) {
    plan.reset(new TwoWayPlan());
    make_plan(*plan, n, needle.size());
  }
  return two_way(*plan, n, needle.size(), [hay](std::size_t i) { return byte_at(hay, i); }, hay.size());
}

// Last match within hay, searching the mirrored texts.
std::size_t two_way_backward(std::string_view hay, std::string_view needle, PlanCache& plan) {
  const std::size_t l = needle.size(), e = hay.size();
  auto n = [needle, l](std::size_t i) { return byte_at(needle, l - 1 - i); };
  if (!plan) {
    plan.reset(new TwoWayPlan());
    make_plan(*plan, n, l);
  }
  std::size_t o = two_way(*plan, n, l, [hay, e](std::size_t i) { return byte_at(hay, e - 1 - i); }, e);
  // Turns the mirrored offset back into a start: with e = 10, l = 3 and o = 2, the match covers
  // bytes 5 to 7, so the result is 5.
  return o == kNotFound ? kNotFound : e - o - l;
}

// Candidate checks of the prefilter may cost up to the needle's length each;
// once they cost more than this budget allows, Two-Way takes over.
inline bool over_budget(std::size_t work, std::size_t progress, std::size_t l) {
  // With l = 100 and failed candidates side by side, the fifth one tips it: 500 is more than 4 * 5
  // + 200 + 256 = 476.
  return work > 4 * progress + 2 * l + 256;
}

std::size_t find_impl(std::string_view hay, std::string_view needle, std::size_t from, PlanCache& plan) {
  const std::size_t l = needle.size(), n = hay.size();
  // This test must come before n - from is computed, which would otherwise wrap.
  if (from > n) return kNotFound;
  if (l == 0) return from;
  if (l > n - from) return kNotFound;
  const char* h = hay.data();
  if (l == 1) {
    const void* p = std::memchr(h + from, needle[0], n - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - h) : kNotFound;
  }
  const char first = needle[0], last = needle[l - 1];
  const std::size_t stop = n - l + 1;  // candidate starts are below this
  std::size_t pos = from, work = 0;
  while (pos < stop) {
    const void* p = std::memchr(h + pos, first, stop - pos);
    if (!p) return kNotFound;
    pos = static_cast<std::size_t>(static_cast<const char*>(p) - h);
    // The last byte is a cheap filter before memcmp. Both ends are then known, leaving l - 2
    // bytes, which cannot wrap because l is at least 2 here.
    if (h[pos + l - 1] == last && std::memcmp(h + pos + 1, needle.data() + 1, l - 2) == 0) return pos;
    work += l;
    ++pos;
    if (over_budget(work, pos - from, l)) {
      // Starts before pos are already ruled out, so Two-Way gets only the rest, and its result is
      // relative to pos.
      std::size_t r = two_way_forward(hay.substr(pos), needle, plan);
      return r == kNotFound ? kNotFound : pos + r;
    }
  }
  return kNotFound;
}

std::size_t rfind_impl(std::string_view hay, std::string_view needle, PlanCache& plan) {
  const std::size_t l = needle.size(), n = hay.size();
  if (l == 0) return n;
  if (l > n) return kNotFound;
  const char* h = hay.data();
  if (l == 1) {
    const void* p = memrchr(h, needle[0], n);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - h) : kNotFound;
  }
  const char first = needle[0], last = needle[l - 1];
  // Candidate ends (exclusive) run from n down to l; search the last byte.
  std::size_t end = n, work = 0;
  while (end >= l) {
    // A match cannot end before byte l - 1, so the scan covers bytes l - 1 to end - 1, which also
    // keeps start from going below 0.
    const void* p = memrchr(h + l - 1, last, end - (l - 1));
    if (!p) return kNotFound;
    std::size_t e = static_cast<std::size_t>(static_cast<const char*>(p) - h) + 1;
    std::size_t start = e - l;
    if (h[start] == first && std::memcmp(h + start + 1, needle.data() + 1, l - 2) == 0) return start;
    work += l;
    end = e - 1;
    if (over_budget(work, n - end, l)) return two_way_backward(hay.substr(0, end), needle, plan);
  }
  return kNotFound;
}

}  // namespace

// ---- searchers ------------------------------------------------------------------------

std::size_t Searcher::find(std::string_view hay, std::size_t from) const {
  // This const call may still create plan_, so threads sharing one searcher need their own
  // locking.
  return find_impl(hay, needle_, from, plan_);
}

std::size_t ReverseSearcher::rfind(std::string_view hay, std::size_t end) const {
  return rfind_impl(hay.substr(0, std::min(end, hay.size())), needle_, plan_);
}

std::size_t text_find(std::string_view hay, std::string_view needle, std::size_t from) {
  PlanCache plan;
  return find_impl(hay, needle, from, plan);
}

std::size_t text_rfind(std::string_view hay, std::string_view needle) {
  PlanCache plan;
  return rfind_impl(hay, needle, plan);
}

bool str_contains(std::string_view needle, std::string_view hay) {
  // A needle at least as long as the text can be found only if it equals it or both are empty.
  if (needle.size() >= hay.size()) return needle == hay || needle.empty();
  return text_find(hay, needle, 0) != kNotFound;
}

namespace {

// Occurrences of the byte `c` in `s`, sixteen bytes compared at a time
// (`s.count("\n")`, `data.count(b",")` over long texts).
std::size_t count_byte(std::string_view s, char c) noexcept {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t total = 0, i = 0;
#ifdef __SSE2__
  const __m128i want = _mm_set1_epi8(c);
  while (n - i >= 16) {
    // Each byte lane counts at most 255 matches before the lanes are summed.
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // A matching lane compares to 0xFF, which is -1, so subtracting it adds one to that lane's
      // count.
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, want));
    }
    // Summing against zero adds up the lanes of each 8-byte half into a 64-bit total; the two
    // halves are added next.
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    total += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) total += p[i] == c;
  return total;
}

}  // namespace

std::size_t text_count(std::string_view hay, std::string_view needle) {
  std::size_t count = 0, pos = 0;
  // An empty needle would match at pos without moving it, and the loop below would never end.
  if (needle.empty()) return 0;
  if (needle.size() == 1) return count_byte(hay, needle[0]);
  // One searcher serves the whole count, so a plan made for one match is reused for the next.
  Searcher s(needle);
  while ((pos = s.find(hay, pos)) != kNotFound) {
    ++count;
    pos += needle.size();
  }
  return count;
}

// ---- windowed, time-checked searches ----------------------------------------------------

namespace {
constexpr std::size_t kWindow = 65536;
}

Result<std::size_t, ResourceError> find_with_time_check(const Searcher& s, std::string_view hay, Heap& heap,
                                                         std::size_t from) {
  const std::size_t n = s.needle().size(), len = hay.size();
  // This comes before the needle is looked at, so even an empty needle is not found at the end of
  // the text.
  if (from >= len) return kNotFound;
  const std::size_t step = std::max(n, kWindow);
  for (std::size_t start = from; start < len; start += step) {
    // The extra n - 1 bytes let a match that starts on the last byte of the step be seen whole.
    // With n = 3 the first window is bytes 0 to 65537 and the next starts at 65536.
    std::size_t wend = n == 0 ? std::min(start + step, len) : std::min(start + step + n - 1, len);
    if (auto e = time_tick(heap)) return unexpected(std::move(*e));
    if (wend - start >= n) {
      // The view keeps the text's beginning and the search starts at start, so r needs no
      // conversion.
      std::size_t r = s.find(hay.substr(0, wend), start);
      if (r != kNotFound) return r;
    }
    if (wend == len) break;
  }
  return kNotFound;
}

Result<std::size_t, ResourceError> rfind_with_time_check(const ReverseSearcher& s, std::string_view hay,
                                                          Heap& heap) {
  const std::size_t n = s.needle().size();
  std::size_t e = hay.size();
  if (e == 0) return kNotFound;
  const std::size_t step = std::max(n, kWindow);
  while (true) {
    std::size_t span = n == 0 ? step : step + n - 1;
    std::size_t wstart = e > span ? e - span : 0;
    if (auto err = time_tick(heap)) return unexpected(std::move(*err));
    if (e - wstart >= n) {
      std::size_t r = s.rfind(hay.substr(wstart, e - wstart), e - wstart);
      // Here the view begins at wstart, so the offset must be added back.
      if (r != kNotFound) return wstart + r;
    }
    if (step >= e || wstart == 0) return kNotFound;
    // The window covered the matches ending in the last step bytes, so the next one ends step
    // bytes earlier, with no gap. The test above keeps e from wrapping.
    e -= step;
  }
}

// Byte length of the UTF-8 character whose lead byte is at `pos`.
std::size_t utf8_step(std::string_view s, std::size_t pos) noexcept {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

}  // namespace obrix
