#pragma once
// Little-endian byte writer and a bounds-checked reader. Every on-disk
// format and frame is written and read through these.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"

namespace obrix {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t reserve) { buf_.reserve(reserve); }

  void u8(std::uint8_t v) { buf_.push_back(v); }
  void u16(std::uint16_t v) { put_le(v); }
  void u32(std::uint32_t v) { put_le(v); }
  void u64(std::uint64_t v) { put_le(v); }
  void i64(std::int64_t v) { put_le(static_cast<std::uint64_t>(v)); }
  // 128-bit signed, two's complement, 16 bytes little-endian.
  void i128(__int128 v) {
    auto u = static_cast<unsigned __int128>(v);
    put_le(static_cast<std::uint64_t>(u));
    put_le(static_cast<std::uint64_t>(u >> 64));
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_le(bits);
  }
  void bytes(const void* data, std::size_t n) {
    if (n == 0) return;
    std::size_t at = buf_.size();
    buf_.resize(at + n);
    std::memcpy(buf_.data() + at, data, n);
  }
  void bytes(std::string_view s) { bytes(s.data(), s.size()); }
  template <std::size_t N>
  void bytes(const std::array<std::uint8_t, N>& a) { bytes(a.data(), N); }
  // u64 length prefix followed by the bytes.
  void lp_bytes(std::string_view s) {
    u64(s.size());
    bytes(s);
  }

  // Overwrites a u32/u64 previously written at `offset` (length back-patching).
  void patch_u32(std::size_t offset, std::uint32_t v);
  void patch_u64(std::size_t offset, std::uint64_t v);

  std::size_t size() const noexcept { return buf_.size(); }
  const std::vector<std::uint8_t>& data() const& noexcept { return buf_; }
  std::vector<std::uint8_t> take() && noexcept { return std::move(buf_); }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(buf_.data()), buf_.size()};
  }

 private:
  template <class T>
  void put_le(T v) {
    std::uint8_t tmp[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) tmp[i] = static_cast<std::uint8_t>(v >> (8 * i));
    bytes(tmp, sizeof(T));
  }
  std::vector<std::uint8_t> buf_;
};

// A failed read: the byte offset at which the field started and its name.
struct ReadError {
  std::size_t offset = 0;
  std::string field;
  std::string message;  // e.g. "truncated: need 8 bytes, 3 left"
  std::string to_string() const;
};

template <class T>
using ReadResult = Result<T, ReadError>;

class ByteReader {
 public:
  ByteReader(const void* data, std::size_t size)
      : p_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  explicit ByteReader(std::string_view s) : ByteReader(s.data(), s.size()) {}
  explicit ByteReader(const std::vector<std::uint8_t>& v) : ByteReader(v.data(), v.size()) {}

  ReadResult<std::uint8_t> u8(std::string_view field) { return get_le<std::uint8_t>(field); }
  ReadResult<std::uint16_t> u16(std::string_view field) { return get_le<std::uint16_t>(field); }
  ReadResult<std::uint32_t> u32(std::string_view field) { return get_le<std::uint32_t>(field); }
  ReadResult<std::uint64_t> u64(std::string_view field) { return get_le<std::uint64_t>(field); }
  ReadResult<std::int64_t> i64(std::string_view field);
  ReadResult<__int128> i128(std::string_view field);
  ReadResult<double> f64(std::string_view field);
  // Exactly n bytes, as a view into the input.
  ReadResult<std::string_view> bytes(std::size_t n, std::string_view field);
  // u64 length prefix then that many bytes; the length is checked against
  // what remains before anything is allocated.
  ReadResult<std::string_view> lp_bytes(std::string_view field);
  template <std::size_t N>
  ReadResult<std::array<std::uint8_t, N>> array(std::string_view field) {
    auto r = bytes(N, field);
    if (!r) return unexpected(std::move(r).error());
    std::array<std::uint8_t, N> a;
    std::memcpy(a.data(), r->data(), N);
    return a;
  }

  std::size_t offset() const noexcept { return off_; }
  std::size_t remaining() const noexcept { return size_ - off_; }
  bool at_end() const noexcept { return off_ == size_; }
  // An error at the current offset, for format checks made by the caller.
  ReadError error(std::string_view field, std::string message) const {
    return ReadError{off_, std::string(field), std::move(message)};
  }

 private:
  ReadError truncated(std::string_view field, std::size_t need) const;
  template <class T>
  ReadResult<T> get_le(std::string_view field) {
    if (remaining() < sizeof(T)) return unexpected(truncated(field, sizeof(T)));
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p_[off_ + i]) << (8 * i));
    off_ += sizeof(T);
    return v;
  }

  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t off_ = 0;
};

}  // namespace obrix
