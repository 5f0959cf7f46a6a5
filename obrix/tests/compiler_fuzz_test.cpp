// The fuzzing corpus, its prefixes and mutations of it run through the whole
// compile road without internal errors, and every code object is well formed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "obrix/fuzz/compiler_check.hpp"

namespace obrix {
namespace {

std::string check(std::string_view s, bool* compiled = nullptr) {
  return compiler_fuzz::check_compiler(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), compiled);
}

// The front end's corpus and the compiler's own, which holds programs that
// compile all the way.
std::vector<std::string> corpus() {
  std::vector<std::string> out;
  const auto root = std::filesystem::path(QOZ_SOURCE_DIR) / "obrix" / "fuzz";
  for (const char* name : {"compiler_corpus", "corpus"})
    for (const auto& entry : std::filesystem::directory_iterator(root / name)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream f(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      out.push_back(ss.str());
    }
  return out;
}

TEST(CompilerFuzz, CorpusAndItsPrefixes) {
  auto files = corpus();
  ASSERT_FALSE(files.empty());
  int whole = 0;
  for (const auto& f : files) {
    bool ok = false;
    ASSERT_EQ(check(f, &ok), "");
    whole += ok ? 1 : 0;
    for (std::size_t n = 0; n < f.size(); n += 7) ASSERT_EQ(check(std::string_view(f).substr(0, n)), "") << n;
  }
  // The corpus's real programs go all the way through the compiler.
  EXPECT_GE(whole, 2);
}

TEST(CompilerFuzz, Mutations) {
  std::mt19937 rng(5);
  const std::string alphabet = "()[]{}:=,.*\n    abxyif forin lambda return try except finally with def class:";
  auto files = corpus();
  for (int round = 0; round < 1500; ++round) {
    std::string s = files[rng() % files.size()];
    if (s.empty()) continue;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n && !s.empty(); ++k) {
      std::size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        default: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
      }
    }
    ASSERT_EQ(check(s), "") << "mutation round " << round << ":\n" << s;
  }
}

}  // namespace
}  // namespace obrix
