/*
 * Gives texts small ids and keeps each text and its hash word reachable from the id. Built-in and
 * one-character strings live in process-wide tables, the built-in ones found through a hash table
 * built on first use; program strings, bytes and long ints are appended to an Interner's vectors,
 * and the position gives the id. Interning a string tries the built-in ids first and then the
 * program index, so the program table never repeats a built-in text. Bytes and long ints are not
 * looked up, so equal ones added twice get two ids.
 */
#include "obrix/src/values/intern.hpp"

#include <array>
#include <atomic>

#include "obrix-types/src/internal_error.hpp"
#include "obrix/src/values/hashing.hpp"

namespace obrix {

namespace {

// Position i stands for id 1000 + i, so the entries must come in id order without gaps.
constexpr std::string_view kStaticTexts[kStaticStringCount] = {
#define X(n, name, text) text,
#include "obrix/src/values/static_strings.def"
#undef X
};
constexpr std::string_view kStaticNames[kStaticStringCount] = {
#define X(n, name, text) #name,
#include "obrix/src/values/static_strings.def"
#undef X
};

// Longer texts are turned away before hashing, so a built-in text over this length would never be
// found.
constexpr std::size_t kMaxStaticLen = 20;

// Built-in ids in an open-addressed table (linear probing, under half
// full), so a lookup hashes the text once and usually compares one entry.
constexpr std::size_t kStaticTableSize = 1024;
// Besides keeping probes short, the free slots end them: 426 entries in 1024 slots leave at least
// 598 free.
static_assert(kStaticTableSize >= 2 * kStaticStringCount, "keep the static table under half full");

inline std::uint32_t static_text_hash(std::string_view text) noexcept {
  std::uint32_t h = 2166136261u;  // FNV-1a
  // The unsigned char keeps bytes from 0x80 up from being sign-extended into the hash.
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

struct StaticTable {
  std::array<std::uint16_t, kStaticTableSize> slots{};  // 0: empty
  StaticTable() {
    for (std::size_t i = 0; i < kStaticStringCount; ++i) {
      std::string_view text = kStaticTexts[i];
      std::size_t k = static_text_hash(text) & (kStaticTableSize - 1);
      // the first id of a text wins, as a scan in id order would find it
      bool seen = false;
      // Walks on to a free slot even after a match; the mask wraps 1023 to 0.
      for (; slots[k] != 0; k = (k + 1) & (kStaticTableSize - 1))
        if (kStaticTexts[slots[k] - kFirstStaticString] == text) seen = true;
      if (!seen) slots[k] = static_cast<std::uint16_t>(kFirstStaticString + i);
    }
  }
};
const StaticTable& static_table() {
  static const StaticTable table;
  return table;
}

constexpr std::array<std::array<char, 2>, 128> kOneChar = [] {
  // The characters include NUL, so views over these texts pass length 1 rather than look for a
  // terminator.
  std::array<std::array<char, 2>, 128> t{};
  for (int c = 0; c < 128; ++c) t[c][0] = static_cast<char>(c);
  return t;
}();

// 0 marks a hash not computed yet.
std::atomic<std::uint64_t> g_one_char_hash[128];
std::atomic<std::uint64_t> g_static_hash[kStaticStringCount];

[[noreturn]] void invalid_static_id() { throw InternalError("Invalid static string ID"); }

}  // namespace

constinit const std::array<std::string_view, kLastStaticString + 1> kBuiltinTextById = [] {
  std::array<std::string_view, kLastStaticString + 1> t{};
  for (std::size_t c = 0; c < 128; ++c) t[c] = std::string_view(kOneChar[c].data(), 1);
  for (std::size_t i = 0; i < kStaticStringCount; ++i) t[kFirstStaticString + i] = kStaticTexts[i];
  return t;
}();

std::string_view static_string_text(std::uint16_t id) {
  if (id < kFirstStaticString || id > kLastStaticString) invalid_static_id();
  return kStaticTexts[id - kFirstStaticString];
}

std::string_view static_string_debug_name(std::uint16_t id) {
  if (id < kFirstStaticString || id > kLastStaticString) invalid_static_id();
  return kStaticNames[id - kFirstStaticString];
}

std::uint16_t static_string_from_str(std::string_view text) noexcept {
  if (text.size() == 1) {
    auto c = static_cast<unsigned char>(text[0]);
    if (c < 128) return c;
  }
  if (text.size() > kMaxStaticLen) return kNoStaticString;
  const auto& slots = static_table().slots;
  for (std::size_t k = static_text_hash(text) & (kStaticTableSize - 1);; k = (k + 1) & (kStaticTableSize - 1)) {
    std::uint16_t id = slots[k];
    if (id == 0) return kNoStaticString;
    if (kStaticTexts[id - kFirstStaticString] == text) return id;
  }
}

std::uint64_t static_string_hash(StringId id) {
  std::atomic<std::uint64_t>* slot;
  std::string_view text;
  if (id < 128) {
    slot = &g_one_char_hash[id];
    text = std::string_view(kOneChar[id].data(), 1);
  } else if (id >= kFirstStaticString && id <= kLastStaticString) {
    slot = &g_static_hash[id - kFirstStaticString];
    text = kStaticTexts[id - kFirstStaticString];
  } else {
    invalid_static_id();
  }
  // Relaxed order is enough: threads that race here compute the same word from the same constant
  // text, and no other data is published by the store.
  std::uint64_t h = slot->load(std::memory_order_relaxed);
  if (h == 0) {
    h = hash_str(text);
    slot->store(h, std::memory_order_relaxed);
  }
  return h;
}

StringId Interner::intern(std::string_view text) {
  // (A lone byte >= 0x80 is not valid UTF-8 and cannot arrive here; it
  // would take the program-string path below rather than an invalid id.)
  std::uint16_t s = static_string_from_str(text);
  if (s != kNoStaticString) return s;
  // Needs the text index: after drop_text_index, a text interned before would not be found and
  // would get a second id.
  auto it = index_.find(absl::string_view(text.data(), text.size()));
  if (it != index_.end()) return it->second;
  std::size_t n = strings_.size();
  // The largest n let through gives id 4294967295, the most 32 bits hold.
  if (n > 4294957295ull) throw InternalError("StringId overflow");
  auto id = static_cast<StringId>(kFirstProgramString + n);
  // Growth of the vector can move the strings, so a view from get_str must not be kept across a
  // later intern.
  strings_.push_back(StrEntry{std::string(text), hash_str(text)});
  // Must never exceed the vector's size, since get_str and str_hash index by it without a further
  // check.
  program_count_ = strings_.size();
  index_.emplace(std::string(text), id);
  return id;
}

std::string_view Interner::builtin_str(StringId id) const {
  if (id < 128) return std::string_view(kOneChar[id].data(), 1);
  if (id < kFirstProgramString) {
    if (id >= kFirstStaticString && id <= kLastStaticString) return kStaticTexts[id - kFirstStaticString];
    invalid_static_id();
  }
  std::size_t i = id - kFirstProgramString;
  if (i >= strings_.size()) throw InternalError("StringId index out of range");
  return strings_[i].text;
}

std::uint64_t Interner::builtin_str_hash(StringId id) const {
  if (id < kFirstProgramString) return static_string_hash(id);
  std::size_t i = id - kFirstProgramString;
  if (i >= strings_.size()) throw InternalError("StringId index out of range");
  return strings_[i].hash;
}

BytesId Interner::intern_bytes(std::string bytes) {
  if (bytes_.size() > 0xffffffffull) throw InternalError("BytesId overflow");
  // Hashed before the string is moved into its entry.
  std::uint64_t h = hash_bytes(bytes);
  bytes_.push_back(BytesEntry{std::move(bytes), h});
  return static_cast<BytesId>(bytes_.size() - 1);
}

// The reference points into the vector, so a later intern_bytes can invalidate it.
const std::string& Interner::get_bytes(BytesId id) const {
  if (id >= bytes_.size()) throw InternalError("BytesId index out of range");
  return bytes_[id].bytes;
}

std::uint64_t Interner::bytes_hash(BytesId id) const {
  if (id >= bytes_.size()) throw InternalError("BytesId index out of range");
  return bytes_[id].hash;
}

LongIntId Interner::intern_long_int(BigInt value) {
  if (longs_.size() > 0xffffffffull) throw InternalError("LongIntId overflow");
  // Qualified because the member of the same name hides the free function.
  std::uint64_t h = ::obrix::long_int_hash(value);
  longs_.push_back(LongEntry{std::move(value), h});
  return static_cast<LongIntId>(longs_.size() - 1);
}

const BigInt& Interner::get_long_int(LongIntId id) const {
  if (id >= longs_.size()) throw InternalError("LongIntId index out of range");
  return longs_[id].value;
}

std::uint64_t Interner::long_int_hash(LongIntId id) const {
  if (id >= longs_.size()) throw InternalError("LongIntId index out of range");
  return longs_[id].hash;
}

}  // namespace obrix
