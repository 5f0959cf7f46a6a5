#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds). Value
// hashing and the interner use the all-zero key, so hashes are identical in
// every run and process.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace obrix {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

std::uint64_t siphash13(const void* data, std::size_t len, SipKey key = {}) noexcept;

namespace sip_detail {
[[gnu::always_inline]] inline std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }
[[gnu::always_inline]] inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                                         std::uint64_t& v3) noexcept {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}
}  // namespace sip_detail

// The all-zero-key hash of `n` 64-bit words fed as little-endian bytes (the
// same as SipHasher13 given each by write_u64), in line: a small tuple's
// item hashes are the commonest input.
[[gnu::always_inline]] inline std::uint64_t siphash13_words(const std::uint64_t* w, std::size_t n) noexcept {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  for (std::size_t i = 0; i < n; ++i) {
    v3 ^= w[i];
    sip_detail::round(v0, v1, v2, v3);
    v0 ^= w[i];
  }
  const std::uint64_t b = static_cast<std::uint64_t>(8 * n) << 56;
  v3 ^= b;
  sip_detail::round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  sip_detail::round(v0, v1, v2, v3);
  sip_detail::round(v0, v1, v2, v3);
  sip_detail::round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}
inline std::uint64_t siphash13(std::string_view s, SipKey key = {}) noexcept {
  return siphash13(s.data(), s.size(), key);
}

// Incremental form: feeding the same bytes in any split gives the same hash
// as the one-shot call.
class SipHasher13 {
 public:
  explicit SipHasher13(SipKey key = {}) noexcept;
  void write(const void* data, std::size_t len) noexcept;
  void write(std::string_view s) noexcept { write(s.data(), s.size()); }
  void write_u8(std::uint8_t v) noexcept { write(&v, 1); }
  void write_u64(std::uint64_t v) noexcept;  // little-endian bytes
  std::uint64_t finish() const noexcept;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // pending bytes, little-endian
  std::size_t ntail_ = 0;    // number of pending bytes (0..7)
  std::uint64_t length_ = 0;
};

}  // namespace obrix
