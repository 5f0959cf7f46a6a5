/*
 * Hashes a byte stream by mixing it into four state words, one little-endian 64-bit word at a
 * time. write and write_u64 compress whole words and keep up to seven spare bytes in the tail,
 * which finish mixes in together with the length. The one-shot function runs the same path, so
 * both forms agree.
 */
#include "obrix/src/values/siphash.hpp"

#include <cstring>

namespace obrix {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The header's inline word hash has its own copy of this round and of the starting constants;
// change them together or equal input will hash differently.
inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

// memcpy allows `p` to be unaligned.
inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

SipHasher13::SipHasher13(SipKey key) noexcept
    : v0_(0x736f6d6570736575ULL ^ key.k0),
      v1_(0x646f72616e646f6dULL ^ key.k1),
      v2_(0x6c7967656e657261ULL ^ key.k0),
      v3_(0x7465646279746573ULL ^ key.k1) {}

void SipHasher13::write(const void* data, std::size_t len) noexcept {
  auto p = static_cast<const unsigned char*>(data);
  length_ += len;
  // Fill the pending word first.
  while (ntail_ != 0 && len > 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
    --len;
    if (++ntail_ == 8) {
      v3_ ^= tail_;
      round(v0_, v1_, v2_, v3_);
      v0_ ^= tail_;
      tail_ = 0;
      ntail_ = 0;
    }
  }
  // Either the tail is empty here or no input is left, so whole words can bypass it.
  while (len >= 8) {
    std::uint64_t m = load_le64(p);
    v3_ ^= m;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
    p += 8;
    len -= 8;
  }
  while (len > 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_++);
    --len;
  }
}

void SipHasher13::write_u64(std::uint64_t v) noexcept {
  // On a word boundary (every caller that writes only words) the word is
  // one compression, with no trip through the byte buffer; its little-endian
  // bytes read back as `v` itself.
  if (ntail_ == 0) {
    length_ += 8;
    v3_ ^= v;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= v;
    return;
  }
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 8);
}

std::uint64_t SipHasher13::finish() const noexcept {
  // Works on copies, so more can be written after a finish.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail fills at most seven bytes, leaving the top one for the length modulo 256: after 10
  // bytes it holds 10 above two pending bytes.
  std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(const void* data, std::size_t len, SipKey key) noexcept {
  SipHasher13 h(key);
  h.write(data, len);
  return h.finish();
}

}  // namespace obrix
