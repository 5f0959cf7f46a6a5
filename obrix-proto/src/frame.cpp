/*
 * Scans a frame body's top level without building a message, and builds outgoing request frames.
 * The scan reads key after key through the moving position in `Prescan`, steps over each payload
 * by its wire type and remembers the single field numbered 1 to 12. The encoder writes the length
 * prefix, then lets `encode_request` fill the rest of the same buffer.
 */
#include "obrix-proto/src/frame.hpp"

#include <fmt/format.h>

#include "obrix-proto/src/wire/codec.hpp"

namespace obrix {

namespace {

struct Prescan {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t pos = 0;

  Result<std::uint64_t, std::string> varint() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos >= n) return unexpected(std::string("truncated worker protobuf varint"));
      std::uint8_t b = p[pos++];
      // Nine bytes supply 63 bits, so the tenth may add just the top bit. Any byte above 1,
      // continuation bit included, would not fit in 64 bits.
      if (i == 9 && b > 1) return unexpected(std::string("worker protobuf varint overflows u64"));
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (b < 0x80) return v;
    }
    return unexpected(std::string("worker protobuf varint overflows u64"));
  }
  Result<void, std::string> skip(std::uint64_t len) {
    // `pos` never passes `n`, so the subtraction cannot wrap, whereas `pos + len` could for a huge
    // length.
    if (len > n - pos) return unexpected(std::string("truncated worker protobuf field"));
    pos += static_cast<std::size_t>(len);
    return {};
  }
  Result<void, std::string> skip_delimited() {
    std::uint64_t len = OBRIX_TRY(varint());
    return skip(len);
  }
};

}  // namespace

Result<std::optional<std::uint32_t>, std::string> prescan_event_kind(std::string_view body) {
  Prescan s{reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
  std::optional<std::uint32_t> kind;
  while (s.pos < s.n) {
    std::uint64_t key = OBRIX_TRY(s.varint());
    if (key == 0) return unexpected(std::string("worker protobuf contains field key zero"));
    std::uint64_t field = key >> 3;
    auto wt = static_cast<std::uint32_t>(key & 7);
    if (field > 0xFFFFFFFFull) return unexpected(std::string("worker protobuf field number overflows u32"));
    if (field >= 1 && field <= 12) {
      if (wt != 2) return unexpected(fmt::format("worker event kind field {} has invalid wire type {}", field, wt));
      // A second kind field is refused even when it repeats the same number.
      if (kind) return unexpected(std::string("worker protobuf contains multiple event kind fields"));
      kind = static_cast<std::uint32_t>(field);
      OBRIX_TRY(s.skip_delimited());
      continue;
    }
    switch (wt) {
      case 0: OBRIX_TRY(s.varint()); break;
      case 1: OBRIX_TRY(s.skip(8)); break;
      case 2: OBRIX_TRY(s.skip_delimited()); break;
      case 5: OBRIX_TRY(s.skip(4)); break;
      default: return unexpected(fmt::format("unsupported worker protobuf wire type {}", wt));
    }
  }
  return kind;
}

std::vector<std::uint8_t> encode_request_frame(const WorkerRequest& r, std::uint32_t body_len) {
  std::vector<std::uint8_t> buf(4 + static_cast<std::size_t>(body_len));
  // Low byte first: a `body_len` of 300 is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) buf[i] = static_cast<std::uint8_t>(body_len >> (8 * i));
  wire::Writer w(buf.data() + 4, body_len);
  encode_request(r, w);
  // The buffer was sized from `body_len` alone, so a shorter encoding would leave stray zero bytes
  // inside the frame.
  invariant(w.full(), "request encoding is shorter than its computed length");
  return buf;
}

}  // namespace obrix
