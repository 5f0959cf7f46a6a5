/*
 * Converts GMP integers to and from text, doubles, int64 and raw bytes, and supplies the
 * allocation functions GMP runs on. Callers ask fits_i64 before to_i64, which looks at one limb
 * and does no check of its own. parse reports bad text through its return value and message,
 * whereas from_double throws on a non-finite input.
 */
#include "obrix/src/values/bigint.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "obrix-types/src/internal_error.hpp"

namespace obrix {

namespace {
// GMP calls these for every limb allocation. A failed allocation throws
// std::bad_alloc: GMP's frames carry unwind tables on our platforms, and the
// run boundary turns the exception into MemoryError (the heap is discarded
// with the run, so a temporary GMP leaked by the unwinding does not matter).
void* gmp_alloc(std::size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* gmp_realloc(void* p, std::size_t, std::size_t n) {
  // On failure realloc leaves the old block allocated, so p is still valid when the exception
  // leaves here.
  void* q = std::realloc(p, n);
  if (q == nullptr) throw std::bad_alloc();
  return q;
}
void gmp_free(void* p, std::size_t) { std::free(p); }
}  // namespace

void install_gmp_allocator() {
  static std::once_flag once;
  std::call_once(once, [] { mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free); });
}

BigInt BigInt::from_double(double d) {
  if (!std::isfinite(d)) throw InternalError("BigInt::from_double of a non-finite float");
  BigInt b;
  mpz_set_d(b.z_, std::trunc(d));
  return b;
}

bool BigInt::parse(std::string_view text, int base, BigInt& out, std::string& error) {
  std::string s(text);
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) {
    error = "cannot parse integer from empty string";
    return false;
  }
  // Checked here first because mpz_set_str skips white space inside the text. Any character that
  // is no letter or digit maps to 99, above every supported base, so a second sign or a space is
  // refused.
  for (std::size_t j = i; j < s.size(); ++j) {
    int c = static_cast<unsigned char>(s[j]);
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
    if (v >= base) {
      error = "invalid digit found in string";
      return false;
    }
  }
  if (mpz_set_str(out.z_, s.c_str() + i, base) != 0) {
    error = "invalid digit found in string";
    return false;
  }
  if (neg) mpz_neg(out.z_, out.z_);
  return true;
}

void BigInt::set_i64(std::int64_t v) {
  if (v >= 0) {
    mpz_set_ui(z_, static_cast<unsigned long>(v));
  } else {
    // -(v + 1) + 1 avoids overflow at INT64_MIN.
    mpz_set_ui(z_, static_cast<unsigned long>(-(v + 1)));
    mpz_add_ui(z_, z_, 1);
    mpz_neg(z_, z_);
  }
}

bool BigInt::fits_i64() const noexcept {
  std::size_t n = mpz_size(z_);
  if (n == 0) return true;
  if (n > 1) return false;
  std::uint64_t m = mpz_getlimbn(z_, 0);
  // The negative side reaches one further: a magnitude of 2^63 fits as INT64_MIN but not as a
  // positive value.
  return sign() > 0 ? m <= static_cast<std::uint64_t>(INT64_MAX) : m <= (std::uint64_t{1} << 63);
}

std::int64_t BigInt::to_i64() const noexcept {
  if (mpz_size(z_) == 0) return 0;
  std::uint64_t m = mpz_getlimbn(z_, 0);
  // Two's complement negation in unsigned arithmetic, which also holds for a magnitude of 2^63,
  // where negating a signed value would overflow.
  return sign() > 0 ? static_cast<std::int64_t>(m) : static_cast<std::int64_t>(~m + 1);
}

// The sign is dropped and zero gives an empty string; 300 gives the bytes 0x2c, 0x01.
std::string BigInt::magnitude_le_bytes() const {
  std::string out;
  std::size_t n = mpz_size(z_);
  out.reserve(n * 8);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t l = mpz_getlimbn(z_, i);
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((l >> (8 * b)) & 0xff));
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string BigInt::to_string(int base) const {
  // Two extra bytes for a minus sign and the terminator. The size may be one digit too large,
  // hence the cut to the real length below.
  std::string s(mpz_sizeinbase(z_, base) + 2, '\0');
  mpz_get_str(s.data(), base, z_);
  s.resize(std::strlen(s.c_str()));
  return s;
}

}  // namespace obrix
