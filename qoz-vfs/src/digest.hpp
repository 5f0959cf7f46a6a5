#pragma once
// The 32-byte digest and the domain-framed digest every stored or compared
// record is hashed with: "qoz" NUL, u64-LE context length, context, u64-LE
// data length, data.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qoz-vfs/src/blake3.hpp"

namespace qoz {

struct Digest {
  std::array<std::uint8_t, 32> bytes{};

  std::string hex() const { return to_hex(bytes); }
  // Parses exactly 64 lowercase or uppercase hexadecimal characters.
  static std::optional<Digest> from_hex(std::string_view text);

  friend bool operator==(const Digest&, const Digest&) = default;
  friend auto operator<=>(const Digest&, const Digest&) = default;
};

using TransactionId = Digest;

// Plain BLAKE3 of the bytes, no framing (content digests, checksums, blob keys).
Digest blake3_hash(std::string_view data) noexcept;
Digest blake3_hash(const void* data, std::size_t len) noexcept;

// The domain-separated digest of `data` under `context`.
Digest domain_digest(std::string_view context, std::string_view data) noexcept;

// Incremental form of domain_digest for data assembled in pieces: the total
// data length must be known before the data is fed.
class DomainHasher {
 public:
  DomainHasher(std::string_view context, std::uint64_t data_length) noexcept;
  void update(std::string_view data) noexcept { h_.update(data); }
  void update(const void* data, std::size_t len) noexcept { h_.update(data, len); }
  Digest finalize() const noexcept;

 private:
  Blake3Hasher h_;
};

}  // namespace qoz
