#pragma once
// Arbitrary-precision integers on GMP. GMP aborts the process when an
// allocation fails, so callers check a result's size against the memory
// budget before calling it (`BigInt::bits_estimate` helpers below); as a
// last line of defence `install_gmp_allocator` makes GMP's allocation
// failures throw std::bad_alloc, which the run boundary turns into
// MemoryError.
#include <gmp.h>

#include <cstdint>
#include <string>
#include <utility>

namespace obrix {

class BigInt {
 public:
  BigInt() { mpz_init(z_); }
  explicit BigInt(std::int64_t v) { mpz_init(z_); set_i64(v); }
  BigInt(const BigInt& o) { mpz_init_set(z_, o.z_); }
  BigInt(BigInt&& o) noexcept {
    mpz_init(z_);
    mpz_swap(z_, o.z_);
  }
  BigInt& operator=(const BigInt& o) {
    if (this != &o) mpz_set(z_, o.z_);
    return *this;
  }
  BigInt& operator=(BigInt&& o) noexcept {
    mpz_swap(z_, o.z_);
    return *this;
  }
  ~BigInt() { mpz_clear(z_); }

  // Exact conversion of a finite, integral double.
  static BigInt from_double(double d);
  // Parses digits in base 2, 8, 10 or 16 (optional sign); nullopt-like
  // failure is reported through `ok`.
  static bool parse(std::string_view text, int base, BigInt& out, std::string& error);

  void set_i64(std::int64_t v);
  // The value as int64 when it fits.
  bool fits_i64() const noexcept;
  std::int64_t to_i64() const noexcept;  // only when fits_i64()

  int sign() const noexcept { return mpz_sgn(z_); }
  bool is_zero() const noexcept { return mpz_sgn(z_) == 0; }
  std::size_t limb_count() const noexcept { return mpz_size(z_); }
  std::uint64_t limb(std::size_t i) const noexcept { return mpz_getlimbn(z_, i); }
  std::size_t bit_length() const noexcept { return is_zero() ? 0 : mpz_sizeinbase(z_, 2); }
  // Magnitude bytes, least significant first, without leading zero bytes.
  std::string magnitude_le_bytes() const;
  std::string to_string(int base = 10) const;

  int cmp(const BigInt& o) const noexcept { return mpz_cmp(z_, o.z_); }
  int cmp_i64(std::int64_t v) const noexcept { return mpz_cmp_si(z_, v); }
  bool operator==(const BigInt& o) const noexcept { return cmp(o) == 0; }

  // Bytes held by this value (for memory estimates).
  std::size_t heap_bytes() const noexcept { return static_cast<std::size_t>(z_->_mp_alloc) * sizeof(mp_limb_t); }

  mpz_ptr raw() noexcept { return z_; }
  mpz_srcptr raw() const noexcept { return z_; }

 private:
  mpz_t z_;
};

static_assert(sizeof(mp_limb_t) == 8, "64-bit limbs expected");

// Makes GMP allocation failures throw std::bad_alloc instead of aborting.
// Idempotent; called when the first heap is created.
void install_gmp_allocator();

}  // namespace obrix
