// Robustness of the front end: arbitrary bytes, truncated and mutated
// programs, and the fuzzing corpus never crash, hang or break an invariant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "obrix/fuzz/front_end_check.hpp"

namespace obrix::parse {
namespace {

// Runs byte strings through fuzz::check_front_end, where an empty result means that the check
// passed and other text describes the failure. The corpus files are used three ways: replayed
// whole, cut off at each length, and as starting points for random edits. The generator has a
// fixed seed, so the random bytes are the same on each run.
std::string check(std::string_view s) {
  return fuzz::check_front_end(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Binary mode keeps carriage returns and other bytes exactly as stored.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> corpus() {
  std::vector<std::string> out;
  std::filesystem::path dir = std::filesystem::path(QOZ_SOURCE_DIR) / "obrix" / "fuzz" / "corpus";
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) out.push_back(read_file(entry.path()));
  return out;
}

TEST(ParseFuzz, CorpusReplays) {
  auto files = corpus();
  // Without a minimum, an empty corpus directory would let the loop pass without checking
  // anything.
  ASSERT_GE(files.size(), 5u);
  for (const auto& f : files) EXPECT_EQ(check(f), "");
}

TEST(ParseFuzz, EveryPrefixOfARealProgram) {
  for (const auto& f : corpus()) {
    // The bounds include both the empty prefix and the whole file.
    for (std::size_t n = 0; n <= f.size(); ++n) {
      std::string err = check(std::string_view(f).substr(0, n));
      ASSERT_EQ(err, "") << "prefix of " << n << " bytes";
    }
  }
}

TEST(ParseFuzz, RandomBytesAndMutations) {
  std::mt19937 rng(20261216);
  // bytes drawn from Python's punctuation, quotes, braces, digits and
  // whitespace make the tokenizer's interesting states likely
  const std::string alphabet = "()[]{}'\"fbrtu\\:=!<>*+-/%@&|^~.,;#0123456789_xjeE \t\n\r\xC3\xA9\xFF";
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    std::size_t len = rng() % 120;
    for (std::size_t i = 0; i < len; ++i) {
      // About a quarter of the bytes come from the full range of 256 values, the rest from the
      // alphabet.
      s += (rng() % 4 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    ASSERT_EQ(check(s), "") << "round " << round;
  }
  auto files = corpus();
  for (int round = 0; round < 2000; ++round) {
    std::string s = files[rng() % files.size()];
    if (s.empty()) continue;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
      std::size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        default: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
      // An erase can remove the last byte, and the next edit would then compute a remainder by
      // zero.
      if (s.empty()) break;
    }
    ASSERT_EQ(check(s), "") << "mutation round " << round;
  }
}

}  // namespace
}  // namespace obrix::parse
