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
