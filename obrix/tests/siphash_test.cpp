#include <gtest/gtest.h>

#include <string>

#include "obrix/src/values/siphash.hpp"

namespace obrix {
namespace {

// Reference values: CPython's bytes hash (SipHash-1-3) with hashing
// randomisation disabled, i.e. the all-zero key.
TEST(SipHashTest, ZeroKeyVectors) {
  std::string range64, range15;
  for (int i = 0; i < 64; ++i) range64.push_back(static_cast<char>(i));
  range15 = range64.substr(0, 15);
  EXPECT_EQ(siphash13("a"), 0x407448d2b89b1813ULL);
  EXPECT_EQ(siphash13("abc"), 0xc03bc3a0042630f2ULL);
  EXPECT_EQ(siphash13("abcdefgh"), 0x3f7b849c0b8e35eaULL);
  EXPECT_EQ(siphash13("hello world, this is longer than sixteen bytes"), 0xe8924a1969904cc6ULL);
  EXPECT_EQ(siphash13(range64), 0x75e05fd5bbc870c6ULL);
  EXPECT_EQ(siphash13(range15), 0xf30eb725bb91c9eaULL);
}

TEST(SipHashTest, IncrementalMatchesOneShotForEverySplit) {
  std::string msg = "the quick brown fox jumps over the lazy dog";
  for (std::size_t a = 0; a <= msg.size(); a += 3) {
    for (std::size_t b = a; b <= msg.size(); b += 5) {
      SipHasher13 h;
      h.write(msg.substr(0, a));
      h.write(msg.substr(a, b - a));
      h.write(msg.substr(b));
      EXPECT_EQ(h.finish(), siphash13(msg));
    }
  }
  SipKey key{1, 2};
  EXPECT_NE(siphash13(msg, key), siphash13(msg));
}

TEST(SipHashTest, WordsMatchIncrementalWords) {
  // The in-line word hash (small tuples' item hashes) against word-by-word
  // writes, for every count from none to past a tuple's in-slot size.
  std::uint64_t w[10] = {0, 1, ~std::uint64_t{0}, 0x8000000000000000ULL, 42, 0xfffffffffffffffeULL, 7,
                         0x0123456789abcdefULL, 3, 5};
  for (std::size_t n = 0; n <= 10; ++n) {
    SipHasher13 h;
    for (std::size_t i = 0; i < n; ++i) h.write_u64(w[i]);
    EXPECT_EQ(siphash13_words(w, n), h.finish()) << n;
  }
  EXPECT_EQ(siphash13_words(nullptr, 0), siphash13(""));
}

}  // namespace
}  // namespace obrix
