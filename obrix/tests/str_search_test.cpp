// Substring search: agreement with a naive search on random and periodic
// texts (both directions, every start), linear behaviour on inputs that
// defeat naive search, the windowed bytes searches and character helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/str/str_search.hpp"

namespace obrix {
namespace {

// std::string answers npos for no match and the searchers answer kNotFound, so the result is
// translated to make the two directly comparable.
std::size_t naive_find(const std::string& h, const std::string& n, std::size_t from) {
  std::size_t r = h.find(n, from);
  return r == std::string::npos ? kNotFound : r;
}

std::size_t naive_rfind(const std::string& h, const std::string& n) {
  std::size_t r = h.rfind(n);
  return r == std::string::npos ? kNotFound : r;
}

// The seed is fixed and the generator is used without a distribution, so a failing round repeats
// with the same texts on each run and platform.
TEST(StrSearch, AgreesWithNaiveSearch) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 4000; ++round) {
    // Small alphabets make periodic needles and many near-matches.
    const int alphabet = 1 + static_cast<int>(rng() % 3);
    auto word = [&](std::size_t n) {
      std::string s;
      for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + rng() % alphabet));
      return s;
    };
    std::string hay = word(rng() % 300);
    std::string needle = word(1 + rng() % 12);
    // A random needle of twelve letters seldom occurs in under 300 letters, so every fifth round
    // cuts it from the text itself. substr stops at the end of the text, which leaves 1 to 40
    // bytes, never none.
    if (round % 5 == 0 && !hay.empty()) {
      std::size_t at = rng() % hay.size();
      needle = hay.substr(at, 1 + rng() % 40);
    }
    Searcher fwd(needle);
    ReverseSearcher back(needle);
    for (std::size_t from = 0; from <= hay.size(); from += 1 + rng() % 7)
      ASSERT_EQ(fwd.find(hay, from), naive_find(hay, needle, from)) << hay << " / " << needle << " @" << from;
    ASSERT_EQ(back.rfind(hay, hay.size()), naive_rfind(hay, needle)) << hay << " / " << needle;
    // The second argument of rfind is an exclusive end: a match must lie wholly before it, which
    // is why the expected value comes from the text cut at that point. The empty text is handled
    // apart to avoid a modulo by zero.
    std::size_t end = hay.empty() ? 0 : rng() % hay.size();
    ASSERT_EQ(back.rfind(hay, end), naive_rfind(hay.substr(0, end), needle));
    // str_contains takes the needle first, while text_find, text_rfind and text_count take the
    // text first.
    ASSERT_EQ(str_contains(needle, hay), hay.find(needle) != std::string::npos);
  }
  // An empty needle matches at 0 from the left and at the length from the right. Counted matches
  // do not overlap: "aaaaa" holds "aa" at 0 and 2, and the last letter is left over.
  EXPECT_EQ(text_find("", ""), 0u);
  EXPECT_EQ(text_rfind("abc", ""), 3u);
  EXPECT_TRUE(str_contains("", ""));
  EXPECT_FALSE(str_contains("abcd", "abc"));
  EXPECT_EQ(text_count("aaaaa", "aa"), 2u);
}

// One-byte counts (compared sixteen bytes at a time, summed every 255
// blocks): lengths around both sizes, matches at the ends, bytes above
// 0x7f, every byte of the text a match.
TEST(StrSearch, OneByteCountsAgreeWithNaiveCount) {
  std::mt19937 rng(777);
  // 255 blocks of 16 bytes are 4080, so 4079, 4080 and 4081 surround one full sum, and 8161 is two
  // full sums and one byte.
  for (std::size_t n : {0, 1, 15, 16, 17, 31, 33, 4079, 4080, 4081, 4096, 8161, 20000}) {
    for (const char c : {'a', '\xc3', '\n'}) {
      std::string hay;
      for (std::size_t i = 0; i < n; ++i) hay.push_back("a\xc3\n\xa9"[rng() % 4]);
      if (n > 0) hay.front() = hay.back() = c;
      std::size_t naive = 0;
      for (const char h : hay) naive += h == c;
      ASSERT_EQ(text_count(hay, std::string(1, c)), naive) << n;
      ASSERT_EQ(text_count(std::string(n, c), std::string(1, c)), n);
    }
  }
}

// Inputs on which a naive search does needle * haystack work: each search
// must stay far below that (Two-Way takes over from the prefilter).
TEST(StrSearch, AdversarialInputsStayLinear) {
  const std::string hay(4'000'000, 'a');
  // The needle differs from the text only in its last byte, the worst case going forward; rneedle
  // mirrors it for the reverse search. Comparing naively costs about 4,000,000 * 20,000 steps.
  const std::string needle = std::string(20000, 'a') + "b";
  const std::string rneedle = "b" + std::string(20000, 'a');
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(text_find(hay, needle), kNotFound);
  EXPECT_EQ(text_rfind(hay, rneedle), kNotFound);
  // The added "b" completes a single match, at 3,980,000, so the count must read to the very end.
  EXPECT_EQ(text_count(hay + "b", needle), 1u);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 2000);  // a quadratic search would take minutes
}

TEST(StrSearch, WindowedSearchFindsMatchesAcrossWindowBorders) {
  Heap heap;
  std::string hay(300000, 'x');
  // The match covers 65530 to 65539 and so straddles 65536. A search from 65531 has lost its first
  // byte and finds nothing.
  hay.replace(65530, 10, "0123456789");
  Searcher s("0123456789");
  EXPECT_EQ(*find_with_time_check(s, hay, heap), 65530u);
  EXPECT_EQ(*find_with_time_check(s, hay, heap, 65531), kNotFound);
  ReverseSearcher r("0123456789");
  EXPECT_EQ(*rfind_with_time_check(r, hay, heap), 65530u);
  // Counted from the end, this match straddles the same distance: it starts at 234461, three bytes
  // before 300000 - 65536. The earlier match is still there, so the later one must win.
  hay.replace(300000 - 65536 - 3, 10, "0123456789");
  EXPECT_EQ(*rfind_with_time_check(r, hay, heap), 300000u - 65536 - 3);
  // This needle is itself longer than 65536 bytes, so no single window of that size could hold it.
  std::string big_needle(100000, 'n');
  std::string hay2 = std::string(150000, 'x') + big_needle + "tail";
  Searcher big(big_needle);
  EXPECT_EQ(*find_with_time_check(big, hay2, heap), 150000u);
  EXPECT_EQ(*find_with_time_check(s, "", heap), kNotFound);
}

TEST(StrSearch, CharacterHelpers) {
  // The five characters take 1, 2, 3, 4 and 1 bytes. Slice bounds count characters, an end past
  // the text is clamped, and a start after the end gives an empty text.
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(char_count(s), 5u);
  EXPECT_EQ(char_count(std::string(1000, 'a') + s), 1005u);
  EXPECT_EQ(char_range_slice(s, 1, 3, false), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(char_range_slice(s, 3, 100, false), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(char_range_slice(s, 3, 2, false), "");
  EXPECT_FALSE(is_ascii_text(s));
  EXPECT_TRUE(is_ascii_text(std::string(100, 'q')));
  EXPECT_TRUE(is_unicode_space(0x3000));
  // Python's str.isspace accepts U+001F but this helper does not, so it cannot replace that rule
  // by itself.
  EXPECT_FALSE(is_unicode_space(0x1F));
  EXPECT_FALSE(is_unicode_space(0x200B));
}

// Slices agree with cutting a vector of characters, for every step.
TEST(StrSearch, SlicesAndItemsOfNonAsciiText) {
  Heap heap;
  const std::size_t baseline = heap.live_count();
  const std::vector<std::string> chars = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z", "\xCE\xA3", "q"};
  std::string text;
  for (const auto& c : chars) text += c;
  const auto len = static_cast<std::int64_t>(chars.size());
  // A result is either a heap string or an interned id. For a single ASCII character the id is the
  // byte itself, and the empty string has an id of its own.
  auto text_of = [&](const Value& v) -> std::string {
    if (v.is_ref()) return std::string(heap_get<HeapKind::Str>(heap.get(v.heap_id())).text.view());
    if (v.string_id() == sid(StaticStrings::EmptyString)) return "";
    return std::string(1, static_cast<char>(v.string_id()));
  };
  for (std::int64_t i = 0; i < len; ++i) {
    Value v = str_item_value(heap, text, static_cast<std::size_t>(i), false);
    EXPECT_EQ(text_of(v), chars[static_cast<std::size_t>(i)]);
    heap.drop_value(v);
  }
  for (std::int64_t step : {1, 2, 3, -1, -2, -5}) {
    for (std::int64_t start = 0; start < len; ++start) {
      std::string want;
      std::int64_t count = 0;
      // str_slice_value takes a number of characters instead of a stop, so the walk that builds
      // the expected text also counts them. Start 5 with step -2 visits 5, 3 and 1, a count of 3.
      for (std::int64_t i = start; i >= 0 && i < len; i += step, ++count) want += chars[static_cast<std::size_t>(i)];
      Value v = str_slice_value(heap, text, start, step, count, false);
      EXPECT_EQ(text_of(v), want) << start << ":" << step;
      heap.drop_value(v);
    }
  }
  Value a = str_slice_value(heap, "abcdef", 5, -2, 3, true);
  EXPECT_EQ(text_of(a), "fdb");
  heap.drop_value(a);
  EXPECT_EQ(heap.live_count(), baseline);
}

}  // namespace
}  // namespace obrix
