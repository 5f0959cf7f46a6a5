#pragma once
// String identities and the program's interned tables.
//
// StringId ranges: 0..127 the one-character ASCII strings, 1000..1425 the
// built-in strings, 10000.. the program's strings. One text has one id: the
// five one-letter built-in strings ("e", "I", "M", "S", "A") are aliases of
// their one-character ids (see `canonical_string_id`).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "obrix/src/values/bigint.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

enum class StaticStrings : std::uint16_t {
#define X(n, name, text) name = n,
#include "obrix/src/values/static_strings.def"
#undef X
};

inline constexpr std::uint16_t kFirstStaticString = 1000;
inline constexpr std::uint16_t kLastStaticString = 1425;
inline constexpr std::size_t kStaticStringCount = 426;
// The answer of `static_string_from_str` for a text that is no built-in string.
inline constexpr std::uint16_t kNoStaticString = 999;
inline constexpr StringId kFirstProgramString = 10000;

// Text of a built-in string (1000..1425); internal error otherwise.
std::string_view static_string_text(std::uint16_t id);
inline std::string_view static_string_text(StaticStrings s) {
  return static_string_text(static_cast<std::uint16_t>(s));
}
// The variant name ("Append"), for debug forms of markers.
std::string_view static_string_debug_name(std::uint16_t id);

// The id of a text among the one-character and built-in strings: a
// one-byte text gives its character code (so "A" is 65, never the alias
// 1329), a built-in text its id 1000..1425, anything else 999.
std::uint16_t static_string_from_str(std::string_view text) noexcept;

// The one id of a text: the one-letter built-in aliases map to their
// one-character ids; every other id is returned unchanged.
constexpr StringId canonical_string_id(StringId id) noexcept {
  // Every id outside the aliases' span is its own: one test on the common path.
  constexpr StringId kFirstAlias = static_cast<StringId>(StaticStrings::MathE);
  constexpr StringId kLastAlias = static_cast<StringId>(StaticStrings::A);
  static_assert(static_cast<StringId>(StaticStrings::I) > kFirstAlias &&
                    static_cast<StringId>(StaticStrings::M) > kFirstAlias &&
                    static_cast<StringId>(StaticStrings::S) < kLastAlias,
                "the one-letter aliases lie from MathE to A");
  if (id - kFirstAlias > kLastAlias - kFirstAlias) [[likely]]
    return id;
  switch (id) {
    case static_cast<StringId>(StaticStrings::MathE): return 'e';
    case static_cast<StringId>(StaticStrings::I): return 'I';
    case static_cast<StringId>(StaticStrings::M): return 'M';
    case static_cast<StringId>(StaticStrings::S): return 'S';
    case static_cast<StringId>(StaticStrings::A): return 'A';
    default: return id;
  }
}
// The canonical StringId of a built-in string (use this to compare with ids
// held in values and code).
constexpr StringId sid(StaticStrings s) noexcept { return canonical_string_id(static_cast<StringId>(s)); }

// Two interned strs are equal exactly when their canonical ids are; most
// equal pairs have one id already.
constexpr bool same_interned_text(StringId a, StringId b) noexcept {
  return a == b || canonical_string_id(a) == canonical_string_id(b);
}

// Texts of the ids below the program's strings, by id (null data for the
// unused ids 128..999): read in place by get_str, no call.
extern const std::array<std::string_view, kLastStaticString + 1> kBuiltinTextById;

// Hash words of the one-character and built-in strings (process-wide,
// computed on first use).
std::uint64_t static_string_hash(StringId id);

class Interner {
 public:
  Interner() = default;
  Interner(const Interner&) = delete;
  Interner& operator=(const Interner&) = delete;
  // A moved-from interner is empty (its count too).
  Interner(Interner&& o) noexcept
      : strings_(std::move(o.strings_)), program_count_(std::exchange(o.program_count_, 0)),
        bytes_(std::move(o.bytes_)), longs_(std::move(o.longs_)), index_(std::move(o.index_)) {
    o.strings_.clear();
  }
  Interner& operator=(Interner&& o) noexcept {
    if (this != &o) {
      strings_ = std::move(o.strings_);
      o.strings_.clear();
      program_count_ = std::exchange(o.program_count_, 0);
      bytes_ = std::move(o.bytes_);
      longs_ = std::move(o.longs_);
      index_ = std::move(o.index_);
    }
    return *this;
  }

  // Compile time: the id of a text (new program strings from 10000).
  StringId intern(std::string_view text);
  // The text of any valid id; "Invalid static string ID" for 128..999 and
  // 1426..9999, an index failure past the program table. A program string
  // is read in place: the run loop's comparisons ask for many.
  [[gnu::always_inline]] std::string_view get_str(StringId id) const {
    if (id >= kFirstProgramString && id - kFirstProgramString < program_count_) [[likely]]
      return strings_[id - kFirstProgramString].text;
    if (id <= kLastStaticString && kBuiltinTextById[id].data() != nullptr) return kBuiltinTextById[id];
    return builtin_str(id);
  }
  // The hash word of the str with this id.
  std::uint64_t str_hash(StringId id) const {
    if (id >= kFirstProgramString && id - kFirstProgramString < program_count_) [[likely]]
      return strings_[id - kFirstProgramString].hash;
    return builtin_str_hash(id);
  }
  std::size_t program_string_count() const noexcept { return strings_.size(); }

  BytesId intern_bytes(std::string bytes);
  const std::string& get_bytes(BytesId id) const;
  std::uint64_t bytes_hash(BytesId id) const;

  LongIntId intern_long_int(BigInt value);
  const BigInt& get_long_int(LongIntId id) const;
  std::uint64_t long_int_hash(LongIntId id) const;

  // After compilation the text index is no longer needed.
  void drop_text_index() { index_ = {}; }

 private:
  // get_str and str_hash of the one-character and built-in ids, and their
  // errors for any other id.
  std::string_view builtin_str(StringId id) const;
  std::uint64_t builtin_str_hash(StringId id) const;
  struct StrEntry {
    std::string text;
    std::uint64_t hash;
  };
  struct BytesEntry {
    std::string bytes;
    std::uint64_t hash;
  };
  struct LongEntry {
    BigInt value;
    std::uint64_t hash;
  };
  std::vector<StrEntry> strings_;
  std::size_t program_count_ = 0;  // strings_.size(), read without a division
  std::vector<BytesEntry> bytes_;
  std::vector<LongEntry> longs_;
  absl::flat_hash_map<std::string, StringId> index_;
};

}  // namespace obrix
