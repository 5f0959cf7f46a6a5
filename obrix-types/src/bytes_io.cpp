/*
 * Implements back-patching for the writer and the composite reads of the reader. A read checks the
 * remaining bytes before it moves off_, so a failed one leaves the reader at the start of the
 * field, the offset the error reports. Views returned by bytes and lp_bytes point into the input,
 * which must outlive them.
 */
#include "obrix-types/src/bytes_io.hpp"

#include <fmt/format.h>

namespace obrix {

void ByteWriter::patch_u32(std::size_t offset, std::uint32_t v) {
  invariant(offset + 4 <= buf_.size(), "ByteWriter::patch_u32 out of range");
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) buf_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void ByteWriter::patch_u64(std::size_t offset, std::uint64_t v) {
  invariant(offset + 8 <= buf_.size(), "ByteWriter::patch_u64 out of range");
  for (int i = 0; i < 8; ++i) buf_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string ReadError::to_string() const {
  return fmt::format("{} at byte {}: {}", field, offset, message);
}

ReadError ByteReader::truncated(std::string_view field, std::size_t need) const {
  return ReadError{off_, std::string(field),
                   fmt::format("truncated: need {} bytes, {} left", need, remaining())};
}

ReadResult<std::int64_t> ByteReader::i64(std::string_view field) {
  auto r = u64(field);
  if (!r) return unexpected(std::move(r).error());
  return static_cast<std::int64_t>(*r);
}

ReadResult<__int128> ByteReader::i128(std::string_view field) {
  if (remaining() < 16) return unexpected(truncated(field, 16));
  unsigned __int128 v = 0;
  // Starts at the highest byte, so p_[off_ + 15] ends in the top bits and carries the sign.
  for (int i = 15; i >= 0; --i) v = (v << 8) | p_[off_ + i];
  off_ += 16;
  return static_cast<__int128>(v);
}

ReadResult<double> ByteReader::f64(std::string_view field) {
  auto r = u64(field);
  if (!r) return unexpected(std::move(r).error());
  double d;
  std::uint64_t bits = *r;
  // Copies the bit pattern, so -0.0 keeps its sign.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

ReadResult<std::string_view> ByteReader::bytes(std::size_t n, std::string_view field) {
  if (remaining() < n) return unexpected(truncated(field, n));
  std::string_view v(reinterpret_cast<const char*>(p_ + off_), n);
  off_ += n;
  return v;
}

ReadResult<std::string_view> ByteReader::lp_bytes(std::string_view field) {
  std::size_t start = off_;
  auto len = u64(field);
  if (!len) return unexpected(std::move(len).error());
  if (*len > remaining()) {
    ReadError e{start, std::string(field),
                fmt::format("length {} exceeds the {} bytes left", *len, remaining())};
    // The prefix was already consumed, so step back over it. A prefix of 5 at offset 0 with 3
    // bytes behind it fails at byte 0, not 8.
    off_ = start;
    return unexpected(std::move(e));
  }
  return bytes(static_cast<std::size_t>(*len), field);
}

}  // namespace obrix
