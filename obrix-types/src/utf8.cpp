#include "obrix-types/src/utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace obrix::utf8 {

std::string_view problem_text(Utf8Problem p) {
  switch (p) {
    case Utf8Problem::InvalidStart: return "invalid start byte";
    case Utf8Problem::InvalidContinuation: return "invalid continuation byte";
    case Utf8Problem::UnexpectedEnd: return "unexpected end of data";
  }
  return "invalid start byte";
}

std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& cp, Utf8Error& err) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = b(pos);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;       // overlong
    else if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;       // overlong
    else if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    err = {pos, 1, Utf8Problem::InvalidStart};
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (pos + i >= s.size()) {
      err = {pos, i, Utf8Problem::UnexpectedEnd};
      return 0;
    }
    unsigned char c = b(pos + i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      err = {pos, i, Utf8Problem::InvalidContinuation};
      return 0;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return need;
}

std::optional<Utf8Error> validate(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    // Fast path over ASCII, 16 bytes at a time where the vector unit is
    // there, then eight.
    // A step that meets a non-ASCII byte moves up to it.
#ifdef __SSE2__
    while (i + 16 <= n) {
      const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)));
      if (high != 0) {
        i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
        break;
      }
      i += 16;
    }
#endif
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (const std::uint64_t high = w & 0x8080808080808080ULL; high != 0) {
        if constexpr (std::endian::native == std::endian::little)
          i += static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
        break;
      }
      i += 8;
    }
    if (i >= n) break;
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Two-byte sequences (Latin, Greek, Cyrillic...) without the decoder.
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < n && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      // Such text comes in runs: stay with them.
      while (i + 1 < n) {
        const auto l = static_cast<unsigned char>(s[i]);
        if (l < 0xC2 || l > 0xDF || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80) break;
        i += 2;
      }
      continue;
    }
    char32_t cp;
    Utf8Error err;
    std::size_t len = decode_one(s, i, cp, err);
    if (len == 0) return err;
    i += len;
  }
  return std::nullopt;
}

namespace {
// Continuation bytes (10xxxxxx) among the eight bytes of `w`.
inline std::size_t continuation_bytes(std::uint64_t w) noexcept {
  // One bit per such byte, summed by a multiply (no population-count call
  // where the target lacks the instruction).
  const std::uint64_t flags = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
  return static_cast<std::size_t>((flags * 0x0101010101010101ull) >> 56);
}
}  // namespace

std::size_t count_code_points(std::string_view s) noexcept {
  // Every byte that is not a continuation byte starts a code point; they
  // are counted 16 bytes per step where the vector unit is there, then a
  // word at a time.
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0, cont = 0;
#ifdef __SSE2__
  // As signed bytes, continuation bytes are those below -64. Each step
  // subtracts the compare mask (-1 per such byte) from per-lane counters,
  // summed before any of them can pass 255.
  const __m128i limit = _mm_set1_epi8(-64);
  while (i + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    const std::size_t stop = i + std::min<std::size_t>((n - i) & ~std::size_t{15}, 255 * 16);
    for (; i < stop; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(v, limit));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    cont += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
            static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    cont += continuation_bytes(w[0]) + continuation_bytes(w[1]) + continuation_bytes(w[2]) +
            continuation_bytes(w[3]);
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    cont += continuation_bytes(w);
  }
  for (; i < n; ++i) cont += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  return n - cont;
}

std::size_t offset_of_index(std::string_view s, std::size_t index) noexcept {
  std::size_t pos = 0;
  while (index > 0 && pos < s.size()) {
    pos = next(s, pos);
    --index;
  }
  return pos;
}

std::size_t encoded_length(char32_t cp) noexcept {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace obrix::utf8
