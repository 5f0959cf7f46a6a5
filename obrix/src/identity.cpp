// Identity keys of builtin values, the bytes behind id() of builtins.
#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

IdentityKey builtin_identity_key(const Value& v) {
  if (v.tag != ValueTag::Builtin) throw InternalError("builtin_identity_key of a non-builtin value");
  IdentityKey k{};
  auto put = [&k](std::uint8_t b) {
    // A 64-bit id needs up to ten bytes after the two leading ones, so the longest key is twelve
    // bytes.
    if (k.len >= sizeof(k.bytes)) throw InternalError("identity key buffer full");
    k.bytes[k.len++] = b;
  };
  put(v.sub);
  put(v.num);
  if (v.builtins_kind() == BuiltinsKind::Type) {
    if (v.num == kTypeNumberInstance) {
      std::uint64_t id = v.u;
      // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
      // 0xAC 0x02. An id of 0 still writes one byte.
      do {
        std::uint8_t b = id & 0x7f;
        id >>= 7;
        put(id != 0 ? static_cast<std::uint8_t>(b | 0x80) : b);
      } while (id != 0);
    } else if (v.num == kTypeNumberException) {
      put(static_cast<std::uint8_t>(v.u));
    }
  }
  return k;
}

}  // namespace obrix
