/*
 * Pins the hashing helpers to exact bytes: plain BLAKE3 against fixed hex strings, piecewise
 * hashing against one-shot hashing, and domain digests against framings spelled out by hand. A
 * framing is the "qoz" tag with its NUL, then length and bytes of the context, then length and
 * bytes of the data.
 */
#include <gtest/gtest.h>

#include <string>

#include "qoz-vfs/src/digest.hpp"

namespace qoz {
namespace {

TEST(Blake3Test, ReferenceVectors) {
  EXPECT_EQ(to_hex(blake3("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(to_hex(blake3("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3Test, IncrementalEqualsOneShotAcrossChunks) {
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  Blake3Hasher h;
  // Makes 25 pieces of 7777 bytes and, since substr stops at the end, a last one of 5575.
  for (std::size_t i = 0; i < big.size(); i += 7777) h.update(std::string_view(big).substr(i, 7777));
  EXPECT_EQ(h.finalize(), blake3(big));
  // Copied after finalize and before reset, so the copy must still hold the whole input.
  Blake3Hasher copy = h;
  h.reset();
  EXPECT_EQ(to_hex(h.finalize()), to_hex(blake3("")));
  EXPECT_EQ(copy.finalize(), blake3(big));
}

TEST(DigestTest, DomainFramingIsExact) {
  // "qoz" NUL, u64 7, "diff-v1", u64 0: the 27-byte framing of an empty diff.
  std::string framed("qoz\0", 4);
  framed += std::string("\x07\0\0\0\0\0\0\0", 8) + "diff-v1" + std::string(8, '\0');
  ASSERT_EQ(framed.size(), 27u);
  EXPECT_EQ(domain_digest("diff-v1", ""), blake3_hash(framed));

  std::string data = "payload";
  std::string framed2("qoz\0", 4);
  framed2 += std::string("\x0b\0\0\0\0\0\0\0", 8) + "principal-v1" + std::string("\x07\0\0\0\0\0\0\0", 8) + data;
  EXPECT_NE(domain_digest("principal-v1", data), blake3_hash(framed2));  // context is 12 bytes, not 11
  std::string framed3("qoz\0", 4);
  framed3 += std::string("\x0c\0\0\0\0\0\0\0", 8) + "principal-v1" + std::string("\x07\0\0\0\0\0\0\0", 8) + data;
  EXPECT_EQ(domain_digest("principal-v1", data), blake3_hash(framed3));

  // The data length is given up front because the framing puts it before the data; 3 + 4 bytes
  // make up the 7.
  DomainHasher inc("principal-v1", data.size());
  inc.update("pay");
  inc.update("load");
  EXPECT_EQ(inc.finalize(), domain_digest("principal-v1", data));
}

TEST(DigestTest, HexRoundTrip) {
  Digest d = blake3_hash("abc");
  EXPECT_EQ(Digest::from_hex(d.hex()), d);
  EXPECT_FALSE(Digest::from_hex("zz").has_value());
  // Has the length of a valid hex digest, so the characters alone must get it refused.
  EXPECT_FALSE(Digest::from_hex(std::string(64, 'g')).has_value());
}

}  // namespace
}  // namespace qoz
