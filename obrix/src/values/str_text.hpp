#pragma once
// The text of a heap str in the 48 bytes its entry has for a payload. A
// text of up to 47 bytes lives there itself, with no allocation of its own
// (most strs a program makes are short); a longer one is a std::string
// beside its cached hash and its boxed position memo. Inline, the hash is
// cached only when the text leaves room for it (up to 39 bytes).
//
// Layout. Inline: byte 0 holds (length << 1) | 1, bytes 1..47 the text and,
// for texts up to 39 bytes, bytes 40..47 the hash. Out of line: word 0 is
// the memo pointer (aligned, so its low bit, byte 0's low bit on the
// little-endian machines we build for, is 0), word 1 the hash, bytes 16..47
// the std::string.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "obrix/src/heap/footprint.hpp"

namespace obrix {

static_assert(std::endian::native == std::endian::little, "the inline str tag is the memo word's low byte");

// Character positions of a non-ASCII heap str, learnt by indexing and
// len(): the character count plus one (0 until counted) and the last
// (character, byte offset) pair found, so that walks by index do not count
// from the start every time; and the byte offsets of every 1024th
// character of a long text, made by the first access far from every known
// position, so that any index is at most a short walk away. Boxed and made
// only when needed (counted with the text's memory); an inline text has
// none (it is short enough to walk).
struct StrMemo {
  std::uint64_t chars_plus_one = 0;
  std::uint64_t memo_char = 0;
  std::uint64_t memo_byte = 0;
  std::uint64_t memo_size = 0;  // the text's byte length when these were learnt
  std::vector<std::uint64_t> marks{};
};

class StrText {
 public:
  static constexpr std::size_t kInlineMax = 47;
  // Inline texts up to this size keep their hash too.
  static constexpr std::size_t kInlineHashed = 39;

  StrText() noexcept {
    set_inline_size(0);
    clear_hash();
  }
  explicit StrText(std::string_view t) {
    if (!set_inline(t)) make_out_of_line(std::string(t));
  }
  explicit StrText(std::string&& t) {
    if (!set_inline(t)) make_out_of_line(std::move(t));
  }
  // A text known to fit inline (at most kInlineMax bytes), copied without
  // a call to memcpy: most strs a program makes are a few bytes long.
  struct Short {};
  StrText(std::string_view t, Short) noexcept {
    const std::size_t n = t.size();
    set_inline_size(n);
    copy_short(raw_ + 1, t.data(), n);
    if (n <= kInlineHashed) std::memset(raw_ + 40, 0, 8);
  }
  StrText(const StrText&) = delete;
  StrText& operator=(const StrText&) = delete;
  StrText(StrText&& o) noexcept {
    if (o.is_inline()) {
      std::memcpy(raw_, o.raw_, sizeof raw_);
    } else {
      std::memcpy(raw_, o.raw_, 16);
      new (raw_ + 16) std::string(std::move(*o.out()));
      // `o` keeps an empty out-of-line text without a memo.
      const std::uintptr_t none = 0;
      std::memcpy(o.raw_, &none, sizeof none);
    }
  }
  StrText& operator=(StrText&& o) noexcept {
    if (this != &o) {
      destroy();
      new (this) StrText(std::move(o));
    }
    return *this;
  }
  ~StrText() { destroy(); }

  bool is_inline() const noexcept { return (raw_[0] & 1) != 0; }
  std::size_t size() const noexcept { return is_inline() ? raw_[0] >> 1 : out()->size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* data() const noexcept { return is_inline() ? reinterpret_cast<const char*>(raw_ + 1) : out()->data(); }
  std::string_view view() const noexcept {
    if (is_inline()) return {reinterpret_cast<const char*>(raw_ + 1), static_cast<std::size_t>(raw_[0] >> 1)};
    return *out();
  }
  operator std::string_view() const noexcept { return view(); }
  // Whether the two texts are equal. Two inline texts compare their size
  // byte and text a word at a time (the bytes past the text, which may be
  // anything, masked off), so a short key costs no memcmp.
  [[gnu::always_inline]] bool same_text(const StrText& o) const noexcept {
    if (is_inline() && o.is_inline()) {
      if (raw_[0] != o.raw_[0]) return false;  // sizes differ
      const std::size_t n = raw_[0] >> 1;
      std::uint64_t a, b;
      std::memcpy(&a, raw_, 8);
      std::memcpy(&b, o.raw_, 8);
      // Bytes 0..n hold the size byte and the text.
      if (n < 8) return ((a ^ b) & low_bytes_mask(n + 1)) == 0;
      if (a != b) return false;
      if (n < 16) {
        std::memcpy(&a, raw_ + 8, 8);
        std::memcpy(&b, o.raw_ + 8, 8);
        return ((a ^ b) & low_bytes_mask(n - 7)) == 0;
      }
      return std::memcmp(raw_ + 8, o.raw_ + 8, n - 7) == 0;
    }
    return view() == o.view();
  }
  friend bool operator==(const StrText& a, std::string_view b) noexcept { return a.view() == b; }

  // Bytes of storage beyond the entry, the memo's included (none inline).
  std::size_t footprint() const noexcept {
    if (is_inline()) return 0;
    const StrMemo* m = memo();
    return string_footprint(*out()) +
           (m ? malloc_footprint(sizeof(StrMemo)) + vector_footprint(m->marks) : 0);
  }

  // The cached hash, 0 until computed (always 0 where there is no room).
  std::uint64_t hash() const noexcept {
    std::uint64_t h = 0;
    if (!is_inline()) {
      std::memcpy(&h, raw_ + 8, 8);
    } else if (size() <= kInlineHashed) {
      std::memcpy(&h, raw_ + 40, 8);
    }
    return h;
  }
  void set_hash(std::uint64_t h) noexcept {
    if (!is_inline()) {
      std::memcpy(raw_ + 8, &h, 8);
    } else if (size() <= kInlineHashed) {
      std::memcpy(raw_ + 40, &h, 8);
    }
  }

  // The position memo of an out-of-line text (none inline or until made).
  StrMemo* positions() const noexcept { return is_inline() ? nullptr : memo(); }
  // Makes the memo of an out-of-line text (nullptr inline); throws
  // std::bad_alloc with nothing changed.
  StrMemo* make_positions() {
    if (is_inline()) return nullptr;
    if (StrMemo* m = memo()) return m;
    StrMemo* m = new StrMemo();
    set_memo(m);
    return m;
  }
  void reset_positions() noexcept {
    if (is_inline()) return;
    delete memo();
    set_memo(nullptr);
  }
  // An out-of-line text counted once and found ASCII, with no memo: a mark
  // in the memo word's spare bit (the memo is 8-aligned), so that indexing
  // a short ASCII text does not count it again on every access. Forgotten
  // with the positions (an append resets them).
  bool known_ascii() const noexcept { return !is_inline() && (memo_word() & kAsciiBit) != 0; }
  void mark_ascii() noexcept {
    if (is_inline() || memo() != nullptr) return;
    const std::uintptr_t w = kAsciiBit;
    std::memcpy(raw_, &w, sizeof w);
  }

  // A text kept out of line whatever its size (a buffer grown for appends).
  struct OutOfLine {};
  StrText(std::string&& t, OutOfLine) noexcept { make_out_of_line(std::move(t)); }

  // The out-of-line buffer, if the text has one.
  const std::string* out_of_line() const noexcept { return is_inline() ? nullptr : out(); }
  // Room for the text without a new buffer.
  std::size_t capacity() const noexcept { return is_inline() ? kInlineMax : out()->capacity(); }
  // Appends `t`, which the caller made sure fits capacity(); forgets the
  // hash and the positions.
  void append_in_place(std::string_view t) noexcept {
    if (is_inline()) {
      const std::size_t n = size();
      std::memcpy(raw_ + 1 + n, t.data(), t.size());
      set_inline_size(n + t.size());
      clear_hash();
      return;
    }
    out()->append(t);  // within capacity: no allocation
    std::memset(raw_ + 8, 0, 8);
    reset_positions();
  }

 private:
  std::string* out() noexcept { return std::launder(reinterpret_cast<std::string*>(raw_ + 16)); }
  const std::string* out() const noexcept { return std::launder(reinterpret_cast<const std::string*>(raw_ + 16)); }
  static constexpr std::uintptr_t kAsciiBit = 2;
  std::uintptr_t memo_word() const noexcept {
    std::uintptr_t w;
    std::memcpy(&w, raw_, sizeof w);
    return w;
  }
  StrMemo* memo() const noexcept { return reinterpret_cast<StrMemo*>(memo_word() & ~std::uintptr_t{7}); }
  void set_memo(StrMemo* m) noexcept { std::memcpy(raw_, &m, sizeof m); }
  // A mask of the low `k` bytes of a word (1 <= k <= 8).
  static constexpr std::uint64_t low_bytes_mask(std::size_t k) noexcept {
    return k >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * k)) - 1;
  }
  void set_inline_size(std::size_t n) noexcept { raw_[0] = static_cast<unsigned char>((n << 1) | 1); }
  // Copies n <= kInlineMax bytes by overlapping fixed-size moves.
  static void copy_short(unsigned char* d, const char* s, std::size_t n) noexcept {
    if (n >= 16) {
      std::memcpy(d, s, 16);
      if (n > 32) std::memcpy(d + 16, s + 16, 16);
      std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(d, s, 8);
      std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n != 0) {
      d[0] = static_cast<unsigned char>(s[0]);
      d[n / 2] = static_cast<unsigned char>(s[n / 2]);
      d[n - 1] = static_cast<unsigned char>(s[n - 1]);
    }
  }
  // Holds `t` inline when it fits (false when it does not).
  bool set_inline(std::string_view t) noexcept {
    if (t.size() > kInlineMax) return false;
    set_inline_size(t.size());
    std::memcpy(raw_ + 1, t.data(), t.size());
    clear_hash();
    return true;
  }
  void clear_hash() noexcept {
    if (size() <= kInlineHashed) std::memset(raw_ + 40, 0, 8);
  }
  // Replaces an inline (trivial) state with an out-of-line one.
  void make_out_of_line(std::string&& s) noexcept {
    new (raw_ + 16) std::string(std::move(s));
    set_memo(nullptr);
    std::memset(raw_ + 8, 0, 8);
  }
  void destroy() noexcept {
    if (is_inline()) return;
    delete memo();
    out()->~basic_string();
  }

  alignas(8) unsigned char raw_[48];
};
static_assert(sizeof(StrText) == 48);
static_assert(alignof(StrMemo) >= 8 && sizeof(std::string) == 32);

}  // namespace obrix
