/*
 * Assembles varints, field keys and length-prefixed fields as strings that nest by passing one
 * result as the body of the next, and prints bytes as hex.
 */
#pragma once
// Builds protocol-buffer bytes by hand for tests, independent of the codec.
#include <cstdint>
#include <string>

namespace pb {

// Low seven bits go first, with the high bit set while more follow: 300 gives AC 02.
inline std::string varint(std::uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
  return s;
}
inline std::string key(std::uint32_t field, int wt) { return varint((std::uint64_t{field} << 3) | wt); }
inline std::string vf(std::uint32_t field, std::uint64_t v) { return key(field, 0) + varint(v); }
inline std::string lf(std::uint32_t field, const std::string& body) {
  std::string out = key(field, 2);
  out.append(varint(body.size()));
  out.append(body);
  return out;
}
inline std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 80 hex up do not become negative indexes into the digit table.
  for (unsigned char c : s) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

}  // namespace pb
