/*
 * Checks that a text maps to one stable id and that the id leads back to the text and its hash.
 * Single ASCII characters use their own code as id, built-in strings sit in a fixed block from
 * 1000 to 1425, and anything else is numbered from 10000 in order of first use. Each interner test
 * builds a fresh Interner, so the expected program ids depend on the order of its intern calls.
 * Bytes and big integers go through separate intern calls.
 */
#include <gtest/gtest.h>

#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/intern.hpp"

namespace obrix {
namespace {

TEST(Interner, FixedIds) {
  Interner in;
  EXPECT_EQ(in.intern("a"), 97u);
  EXPECT_EQ(in.intern(""), 1000u);
  EXPECT_EQ(in.intern("append"), 1002u);
  EXPECT_EQ(in.intern("NotImplemented"), 1425u);
  EXPECT_EQ(in.intern("A"), 65u);
  // Every text above resolved to a fixed id, so none took a program slot.
  EXPECT_EQ(in.program_string_count(), 0u);
}

TEST(Interner, ProgramStringsNumberFromTenThousand) {
  Interner in;
  EXPECT_EQ(in.intern("script.py"), 10000u);
  EXPECT_EQ(in.intern("other"), 10001u);
  EXPECT_EQ(in.intern("other"), 10001u);
  // One character but two UTF-8 bytes, so it falls outside the ASCII ids and is numbered as a
  // program string.
  StringId e_acute = in.intern("\xc3\xa9");
  EXPECT_GE(e_acute, 10000u);
  EXPECT_EQ(in.intern("\xc3\xa9"), e_acute);
  EXPECT_EQ(in.get_str(10001), "other");
  EXPECT_EQ(in.str_hash(10001), hash_str("other"));
}

TEST(Interner, GetStrRanges) {
  Interner in;
  EXPECT_EQ(in.get_str(127), "\x7f");
  // The explicit length matters: built from the bare literal, the view would stop at the NUL and
  // be empty.
  EXPECT_EQ(in.get_str(0), std::string_view("\0", 1));
  EXPECT_EQ(in.get_str(1000), "");
  EXPECT_EQ(in.get_str(1092), "3.14.0 (Obrix)");
  // These ids sit just outside the valid ranges: 128 follows ASCII, 999 and 1426 flank the
  // built-ins, 9999 precedes the program ids.
  for (StringId bad : {999u, 128u, 1426u, 9999u}) {
    try {
      (void)in.get_str(bad);
      ADD_FAILURE() << bad;
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), "Invalid static string ID");
    }
  }
  // In the program range, but this interner has issued no id yet.
  EXPECT_THROW((void)in.get_str(10000), InternalError);
}

TEST(StaticStrings, LookupByText) {
  EXPECT_EQ(static_string_from_str(""), 1000);
  EXPECT_EQ(static_string_from_str("append"), 1002);
  EXPECT_EQ(static_string_from_str("Append"), kNoStaticString);
  EXPECT_EQ(static_string_from_str("__dataclass_fields__"), 1388);
  EXPECT_EQ(static_string_text(StaticStrings::DunderMain), "__main__");
  EXPECT_EQ(static_string_debug_name(1084), "Stdout");
  // Every built-in text maps back to its own id, except the one-letter ones,
  // which resolve to their one-character ids (one text, one id).
  for (std::uint16_t id = kFirstStaticString; id <= kLastStaticString; ++id) {
    std::string_view t = static_string_text(id);
    if (t.size() == 1) {
      EXPECT_EQ(static_string_from_str(t), static_cast<unsigned char>(t[0]));
      EXPECT_EQ(canonical_string_id(id), static_cast<unsigned char>(t[0]));
    } else {
      EXPECT_EQ(static_string_from_str(t), id) << t;
      EXPECT_EQ(canonical_string_id(id), id);
    }
  }
  // sid yields the canonical id, so a one-letter constant gives its character code, not an id in
  // the built-in block.
  EXPECT_EQ(sid(StaticStrings::A), 65u);
  EXPECT_EQ(sid(StaticStrings::Append), 1002u);
  // Aliases hash like their one-character strings.
  EXPECT_EQ(static_string_hash(1329), static_string_hash(65));
}

TEST(Interner, BytesAndBigIntegerTables) {
  Interner in;
  BytesId b = in.intern_bytes("hi");
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(in.get_bytes(b), "hi");
  EXPECT_EQ(in.bytes_hash(b), hash_bytes("hi"));
  BigInt n;
  std::string err;
  // This is 2^64, one more than an unsigned 64-bit integer can hold.
  ASSERT_TRUE(BigInt::parse("18446744073709551616", 10, n, err));
  LongIntId l = in.intern_long_int(n);
  EXPECT_EQ(in.get_long_int(l).to_string(), "18446744073709551616");
  EXPECT_EQ(in.long_int_hash(l), long_int_hash(n));
  EXPECT_FALSE(BigInt::parse("", 10, n, err));
  EXPECT_EQ(err, "cannot parse integer from empty string");
  EXPECT_FALSE(BigInt::parse("12a", 10, n, err));
  EXPECT_EQ(err, "invalid digit found in string");
}

}  // namespace
}  // namespace obrix
