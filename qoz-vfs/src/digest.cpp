#include "qoz-vfs/src/digest.hpp"

namespace qoz {
namespace {

void put_u64(Blake3Hasher& h, std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.update(b, 8);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Digest> Digest::from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Digest d;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    d.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return d;
}

Digest blake3_hash(const void* data, std::size_t len) noexcept { return Digest{blake3(data, len)}; }
Digest blake3_hash(std::string_view data) noexcept { return blake3_hash(data.data(), data.size()); }

DomainHasher::DomainHasher(std::string_view context, std::uint64_t data_length) noexcept {
  h_.update("qoz\0", 4);
  put_u64(h_, context.size());
  h_.update(context);
  put_u64(h_, data_length);
}

Digest DomainHasher::finalize() const noexcept { return Digest{h_.finalize()}; }

Digest domain_digest(std::string_view context, std::string_view data) noexcept {
  DomainHasher h(context, data.size());
  h.update(data);
  return h.finalize();
}

}  // namespace qoz
