#pragma once
// C++ face of the reference BLAKE3 library: one-shot and incremental
// hashing with the default 32-byte output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qoz {

using Blake3Output = std::array<std::uint8_t, 32>;

class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(const Blake3Hasher&);
  Blake3Hasher& operator=(const Blake3Hasher&);

  void update(const void* data, std::size_t len) noexcept;
  void update(std::string_view s) noexcept { update(s.data(), s.size()); }
  // The hash of everything fed so far; the hasher may keep being fed.
  Blake3Output finalize() const noexcept;
  void reset() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Blake3Output blake3(const void* data, std::size_t len) noexcept;
inline Blake3Output blake3(std::string_view s) noexcept { return blake3(s.data(), s.size()); }

// Lowercase hexadecimal, most significant nibble of byte 0 first.
std::string to_hex(const std::uint8_t* data, std::size_t len);
template <std::size_t N>
std::string to_hex(const std::array<std::uint8_t, N>& a) {
  return to_hex(a.data(), N);
}

}  // namespace qoz
