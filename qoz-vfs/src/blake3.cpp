/*
 * Wraps the C BLAKE3 library so that its state struct stays out of the header. The class hashes
 * input fed in pieces, the free function hashes one buffer with a state on the stack, and to_hex
 * turns the resulting bytes into text.
 */
#include "qoz-vfs/src/blake3.hpp"

#include <blake3.h>

namespace qoz {

struct Blake3Hasher::State {
  blake3_hasher h;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->h); }
Blake3Hasher::~Blake3Hasher() = default;
// Copies the whole C state, so both hashers go on independently from the bytes fed so far. The
// declared copy operations suppress implicit moves, so state_ is never null.
Blake3Hasher::Blake3Hasher(const Blake3Hasher& o) : state_(std::make_unique<State>(*o.state_)) {}
Blake3Hasher& Blake3Hasher::operator=(const Blake3Hasher& o) {
  if (this != &o) *state_ = *o.state_;
  return *this;
}

void Blake3Hasher::update(const void* data, std::size_t len) noexcept {
  blake3_hasher_update(&state_->h, data, len);
}

Blake3Output Blake3Hasher::finalize() const noexcept {
  Blake3Output out;
  blake3_hasher_finalize(&state_->h, out.data(), out.size());
  return out;
}

void Blake3Hasher::reset() noexcept { blake3_hasher_reset(&state_->h); }

Blake3Output blake3(const void* data, std::size_t len) noexcept {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, data, len);
  Blake3Output out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    s[2 * i] = kDigits[data[i] >> 4];
    s[2 * i + 1] = kDigits[data[i] & 0xF];
  }
  return s;
}

}  // namespace qoz
