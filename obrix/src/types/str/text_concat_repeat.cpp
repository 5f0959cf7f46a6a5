// `+` and `*` of str and bytes. Every result is sized and checked against
// the memory budget before anything is allocated; a long repetition ticks
// the time check between chunks.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "obrix/src/types/seq_items.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

Value make_str_value(std::string text, Heap& heap) {
  if (text.empty()) return Value::intern_string(sid(StaticStrings::EmptyString));
  if (text.size() == 1) return Value::intern_string(static_cast<unsigned char>(text[0]));
  return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::move(text)}));
}

namespace arith {

namespace {

// Bytes copied between two time-check ticks of a str or bytes repetition.
constexpr std::size_t kRepeatChunk = std::size_t{256} << 10;

// The buffer size for a result of `n` bytes: a large one (which the
// allocator maps in whole pages) takes the rest of its last page, room
// that costs nothing and lets a temporary grow in place (`s * n + t`).
std::size_t roomy_capacity(std::size_t n) noexcept {
  constexpr std::size_t kPage = 4096, kLarge = std::size_t{64} << 10, kHeader = 32;
  if (n < kLarge || n > SIZE_MAX / 2) return n;
  return ((n + 1 + kHeader + kPage - 1) & ~(kPage - 1)) - 1 - kHeader;
}

}  // namespace

Result<Value, ExecError> concat_text(std::string_view a, std::string_view b, bool is_str, Heap& heap) {
  std::uint64_t n = sat_add(a.size(), b.size());
  if (auto e = precheck_bytes(heap, n, kCheckedBytes)) return unexpected(std::move(*e));
  std::string out;
  out.reserve(roomy_capacity(static_cast<std::size_t>(n)));
  out.append(a);
  out.append(b);
  if (is_str) return make_str_value(std::move(out), heap);
  return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(out)}));
}

// Results up to this many bytes are filled without the chunked doubling.
constexpr std::uint64_t kSmallRepeat = 256;

Result<Value, ExecError> repeat_text(std::string_view text, std::uint64_t n, bool is_str, Heap& heap) {
  std::uint64_t total = sat_mul(text.size(), n);
  if (auto e = precheck_bytes(heap, total, kCheckedBytes)) return unexpected(std::move(*e));
  std::string out;
  if (total != 0) {
    if (total <= kSmallRepeat) {
      // A short result is filled directly: bounded work, no time check.
      char buf[kSmallRepeat];
      if (text.size() == 1) {
        std::memset(buf, text[0], static_cast<std::size_t>(total));
      } else {
        char* p = buf;
        for (std::uint64_t i = 0; i < n; ++i, p += text.size()) std::memcpy(p, text.data(), text.size());
      }
      // Built from the view: a str short enough to live inside its entry
      // needs no string allocated on the way.
      const std::string_view filled(buf, static_cast<std::size_t>(total));
      return is_str ? str_result(heap, filled) : bytes_result(heap, filled);
    }
    // Reserved, not resized: zero-filling a large result first would take
    // as long as the copy without a time check.
    out.reserve(roomy_capacity(static_cast<std::size_t>(total)));
    out.append(text);
    // Doubling copies of what is already there, in bounded chunks so a
    // long fill ticks the time check like any other long loop. Every chunk
    // is a whole number of units: a partial unit would shift the pattern.
    const std::size_t unit = text.size();
    const std::size_t max_chunk = kRepeatChunk > unit ? kRepeatChunk - kRepeatChunk % unit : unit;
    while (out.size() < total) {
      std::size_t chunk = std::min({out.size(), total - out.size(), max_chunk});
      out.append(out.data(), chunk);
      if (auto e = heap.check_time()) return unexpected(e->into_exec_error());
    }
  }
  if (is_str) return make_str_value(std::move(out), heap);
  return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(out)}));
}

}  // namespace arith
}  // namespace obrix
