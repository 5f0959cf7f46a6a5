// StrText::same_text, the text compare of dict lookups by a str key: short
// inline texts compare a word at a time, and the bytes of their storage past
// the text (left over from whatever lay there) must never count.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "obrix/src/values/str_text.hpp"

namespace obrix {
namespace {

// A text built in storage first filled with `fill`, as a reused heap slot.
struct Placed {
  alignas(StrText) unsigned char buf[sizeof(StrText)];
  StrText* t;
  Placed(const std::string& s, unsigned char fill, bool out_of_line = false) {
    std::memset(buf, fill, sizeof buf);
    if (out_of_line)
      t = new (buf) StrText(std::string(s), StrText::OutOfLine{});
    else if (s.size() <= StrText::kInlineMax)
      t = new (buf) StrText(s, StrText::Short{});
    else
      t = new (buf) StrText(s);
  }
  ~Placed() { t->~StrText(); }
};

TEST(StrText, SameTextOverEverySizeIgnoresStaleBytes) {
  for (std::size_t n = 0; n <= 52; ++n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    Placed a(s, 0x00), b(s, 0xff);
    EXPECT_TRUE(a.t->same_text(*b.t)) << n;
    // Kept in or out of line, an equal text is the same text.
    Placed far(s, 0x5a, true);
    EXPECT_TRUE(a.t->same_text(*far.t)) << n;
    EXPECT_TRUE(far.t->same_text(*a.t)) << n;
    // One byte changed anywhere, the size byte's neighbour and the last
    // byte included.
    for (std::size_t i = 0; i < n; ++i) {
      std::string d = s;
      d[i] = static_cast<char>(d[i] ^ 0x20);
      Placed c(d, 0x00);
      EXPECT_FALSE(a.t->same_text(*c.t)) << n << " at " << i;
      EXPECT_FALSE(c.t->same_text(*b.t)) << n << " at " << i;
    }
    // A prefix, padded by stale bytes equal to the longer text's next one.
    if (n > 0) {
      const std::string shorter = s.substr(0, n - 1);
      Placed p(shorter, static_cast<unsigned char>(s[n - 1]));
      EXPECT_FALSE(a.t->same_text(*p.t)) << n;
      EXPECT_FALSE(p.t->same_text(*a.t)) << n;
    }
  }
}

TEST(StrText, SameTextWithNulBytesAndNonAscii) {
  const std::string cases[] = {std::string("\0", 1), std::string("a\0", 2), "\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac",
                               std::string(15, '\0'), std::string(16, '\xff')};
  for (const std::string& s : cases) {
    Placed a(s, 0x00), b(s, 0xff);
    EXPECT_TRUE(a.t->same_text(*b.t)) << s.size();
    Placed longer(s + std::string(1, '\0'), 0x00);
    EXPECT_FALSE(a.t->same_text(*longer.t)) << s.size();
  }
}

}  // namespace
}  // namespace obrix
