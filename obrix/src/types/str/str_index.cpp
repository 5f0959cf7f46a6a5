#include "obrix/src/types/str/str_index.hpp"

#include <bit>
#include <cstring>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/types/str/str_search.hpp"

namespace obrix {

std::size_t str_walk_forward(std::string_view s, std::size_t at, std::uint64_t steps) noexcept {
  if (at >= s.size()) return at;
  return at + char_offset(s.substr(at), steps);
}

std::size_t str_walk_back(std::string_view s, std::size_t at, std::uint64_t steps) noexcept {
  while (steps > 0 && at > 0) {
    at = utf8::prev(s, at);
    --steps;
  }
  return at;
}

namespace {

constexpr std::size_t kCountedAgainBelow = 4 * 1024;

// The memo of a heap str, made when first needed; none for an interned str
// or when there is no room for it (lookups then only walk further).
StrMemo* position_memo(const StrPositions& p) noexcept {
  if (p.memo == nullptr) return nullptr;
  if (StrMemo* m = p.memo->text.positions()) return m;
  StrMemo* m = nullptr;
  try {
    m = p.memo->text.make_positions();
    if (m != nullptr && p.heap != nullptr) p.heap->recharge(p.id);
  } catch (...) {
    p.memo->text.reset_positions();
    if (p.heap != nullptr) p.heap->recharge(p.id);
    return nullptr;
  }
  return m;
}

}  // namespace

std::uint64_t StrPositions::count() const noexcept {
  StrMemo* m = memo != nullptr ? memo->text.positions() : nullptr;
  if (m != nullptr && m->chars_plus_one != 0 && m->memo_size == text.size()) return m->chars_plus_one - 1;
  if (memo != nullptr && memo->text.known_ascii()) return text.size();
  std::uint64_t n = utf8::count_code_points(text);
  // A short ASCII text keeps a mark rather than a memo; a long one keeps
  // its count, or every len() and index would rescan it.
  if (n == text.size() && m == nullptr && text.size() < kCountedAgainBelow) {
    if (memo != nullptr) memo->text.mark_ascii();
    return n;
  }
  if (m == nullptr) m = position_memo(*this);
  if (m != nullptr) {
    // A text that changed since (it never does in place today) starts over.
    m->chars_plus_one = n + 1;
    m->memo_size = text.size();
    m->memo_char = 0;
    m->memo_byte = 0;
    if (!m->marks.empty()) {
      std::vector<std::uint64_t>().swap(m->marks);
      if (heap != nullptr) heap->recharge(id);
    }
  }
  return n;
}

namespace {

constexpr std::uint64_t kMarkEvery = 1024;
// Texts shorter than this are walked without marks.
constexpr std::size_t kMarkedBytes = 16 * 1024;

std::vector<std::uint64_t> make_marks(std::string_view s) {
  std::vector<std::uint64_t> marks;
  marks.reserve(s.size() / kMarkEvery + 1);
  std::uint64_t chars = 0, next = 0;  // `next`: the character the next mark is for
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  auto bytes = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if ((p[i] & 0xC0) == 0x80) continue;  // inside a character
      if (chars == next) {
        marks.push_back(i);
        next += kMarkEvery;
      }
      ++chars;
    }
  };
  std::size_t i = 0;
  // A word at a time, counting the bytes that start a character, while no
  // mark falls inside the word.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t inside = w & ~(w << 1) & 0x8080808080808080ULL;
    const auto starts = static_cast<std::uint64_t>(8 - std::popcount(inside));
    if (chars + starts <= next) {
      chars += starts;
    } else {
      bytes(i, i + 8);
    }
  }
  bytes(i, n);
  return marks;
}

}  // namespace

std::size_t StrPositions::offset(std::uint64_t index) const noexcept {
  // A text known ASCII (by its mark or its counted memo) indexes bytes.
  if (memo != nullptr && memo->text.known_ascii()) return static_cast<std::size_t>(index);
  // A walk by small steps starts next to the remembered position: go from
  // there directly (no other start can be nearer enough to matter, and no
  // marks are made for so short a walk).
  if (StrMemo* m = memo != nullptr ? memo->text.positions() : nullptr;
      m != nullptr && m->chars_plus_one != 0 && m->memo_size == text.size() && m->memo_byte <= text.size()) {
    const std::uint64_t n = m->chars_plus_one - 1;
    if (n == text.size()) return static_cast<std::size_t>(index);
    const std::uint64_t c = m->memo_char;
    if (index < n && c <= n) {
      constexpr std::uint64_t kNear = 64;
      const auto from = static_cast<std::size_t>(m->memo_byte);
      std::size_t at = text.size() + 1;
      if (index >= c && index - c <= kNear) {
        at = str_walk_forward(text, from, index - c);
      } else if (index < c && c - index <= kNear) {
        at = str_walk_back(text, from, c - index);
      }
      if (at <= text.size()) {
        m->memo_char = index;
        m->memo_byte = at;
        return at;
      }
    }
  }
  const std::uint64_t n = count();
  if (n == text.size()) return static_cast<std::size_t>(index);
  if (index >= n) return text.size();
  // The nearest known position: the start, the end, the remembered one, or
  // a mark.
  std::uint64_t from_char = 0;
  std::size_t from_byte = 0;
  std::uint64_t best = index;
  auto consider = [&](std::uint64_t c, std::size_t b) {
    std::uint64_t d = index > c ? index - c : c - index;
    if (d < best) {
      best = d;
      from_char = c;
      from_byte = b;
    }
  };
  consider(n, text.size());
  StrMemo* m = memo != nullptr ? memo->text.positions() : nullptr;
  if (m != nullptr && m->memo_byte <= text.size()) consider(m->memo_char, static_cast<std::size_t>(m->memo_byte));
  if (m != nullptr && best > kMarkEvery && text.size() >= kMarkedBytes) {
    if (m->marks.empty()) {
      try {
        m->marks = make_marks(text);
        if (heap != nullptr) heap->recharge(id);
      } catch (...) {
        // Without room for the marks the walk is only longer.
        std::vector<std::uint64_t>().swap(m->marks);
        if (heap != nullptr) heap->recharge(id);
      }
    }
    if (!m->marks.empty()) {
      const std::vector<std::uint64_t>& mk = m->marks;
      const std::uint64_t k = index / kMarkEvery;
      if (k < mk.size()) consider(k * kMarkEvery, static_cast<std::size_t>(mk[k]));
      if (k + 1 < mk.size()) consider((k + 1) * kMarkEvery, static_cast<std::size_t>(mk[k + 1]));
    }
  }
  std::size_t at = index >= from_char ? str_walk_forward(text, from_byte, index - from_char)
                                      : str_walk_back(text, from_byte, from_char - index);
  if (m != nullptr) {
    m->memo_char = index;
    m->memo_byte = at;
  }
  return at;
}

std::optional<StrPositions> str_positions(const Value& v, Heap& heap, const Interner& interner) {
  if (v.tag == ValueTag::InternString) return StrPositions{interner.get_str(v.string_id()), nullptr};
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Str) {
      StrData& s = heap_get<HeapKind::Str>(d);
      return StrPositions{s.text, &s, &heap, v.heap_id()};
    }
  }
  return std::nullopt;
}

}  // namespace obrix
