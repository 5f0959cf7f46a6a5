#pragma once
// The growable buffer behind every str and bytes result whose size the
// program controls (join, replace, padding, tab expansion, codecs). Each
// growth of its capacity is charged to the heap's running total before the
// buffer grows, so a program cannot make the interpreter build a text past
// the memory limit; the charge passes to the final heap entry.
//
// Also the home of the str result rule: an empty text is the static empty
// string, one ASCII byte its one-character interned id, anything longer a
// new heap str (never a lookup among interned strings).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/limits/resource.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// The str value of a text by the result rule (the text is copied).
inline Value str_result(Heap& heap, std::string_view text) {
  if (text.size() <= 1) [[unlikely]] {
    if (text.empty()) return Value::intern_string(sid(StaticStrings::EmptyString));
    return Value::intern_string(static_cast<unsigned char>(text[0]));
  }
  if (text.size() <= StrText::kInlineMax) return heap.make_short_str(text);
  return heap.make<HeapKind::Str>(text);
}
// The same taking ownership of the buffer (no copy for longer texts).
Value str_result(Heap& heap, std::string&& text);
// A new heap bytes value (also when empty: bytes results are never interned).
Value bytes_result(Heap& heap, std::string_view bytes);
Value bytes_result(Heap& heap, std::string&& bytes);

// The limit a builder holds its growth against: the run's memory limit, or
// the heap's internal ceiling when the run sets none (so that no size the
// program asks for reaches the allocator unchecked).
std::uint64_t builder_limit(const Heap& heap) noexcept;

// Results up to this size become inline heap strs: they are assembled on
// the stack instead of in a builder's buffer.
inline constexpr std::size_t kSmallText = StrText::kInlineMax;
// The refusal a builder of exactly `capacity` bytes would meet (nothing is
// charged): what a result assembled outside a builder checks first.
std::optional<ResourceError> check_text_room(std::size_t capacity, const Heap& heap);
// A text of at most kSmallText bytes, filled in place.
struct SmallText {
  char buf[kSmallText];
  std::size_t n = 0;
  void append(std::string_view s) noexcept {
    std::memcpy(buf + n, s.data(), s.size());
    n += s.size();
  }
  std::string_view view() const noexcept { return {buf, n}; }
};

class LimitedStringBuilder {
 public:
  // An empty builder; nothing is checked.
  explicit LimitedStringBuilder(Heap& heap) noexcept : heap_(&heap), limit_(builder_limit(heap)) {}
  // A builder with room for exactly `capacity` bytes, refused (with the
  // capacity as the requested size) when the capacity exceeds the limit.
  static Result<LimitedStringBuilder, ResourceError> with_capacity(std::size_t capacity, Heap& heap);

  LimitedStringBuilder(LimitedStringBuilder&& o) noexcept
      : text_(std::move(o.text_)),
        pending_(std::move(o.pending_)),
        heap_(o.heap_),
        limit_(o.limit_),
        tracked_(o.tracked_),
        charged_(o.charged_) {
    o.charged_ = 0;
    o.tracked_ = 0;
  }
  LimitedStringBuilder& operator=(LimitedStringBuilder&& o) noexcept {
    if (this != &o) {
      release_charge();
      text_ = std::move(o.text_);
      pending_ = std::move(o.pending_);
      heap_ = o.heap_;
      limit_ = o.limit_;
      tracked_ = o.tracked_;
      charged_ = o.charged_;
      o.charged_ = 0;
      o.tracked_ = 0;
    }
    return *this;
  }
  LimitedStringBuilder(const LimitedStringBuilder&) = delete;
  LimitedStringBuilder& operator=(const LimitedStringBuilder&) = delete;
  ~LimitedStringBuilder() { release_charge(); }

  // Direct pushes: on failure nothing is appended and the builder is
  // unchanged; the caller raises the error at once. Long texts go in
  // pieces, each looked at by the clock (the builder is then left with
  // what was appended before the time limit passed).
  [[nodiscard]] std::optional<ResourceError> push_str(std::string_view s) {
    if (auto e = charge(s.size())) [[unlikely]]
      return e;
    if (s.size() >= kPiece) [[unlikely]]
      return append_paced(s);
    text_.append(s);
    return std::nullopt;
  }
  [[nodiscard]] std::optional<ResourceError> push_char(char32_t c);
  [[nodiscard]] std::optional<ResourceError> push_byte(char b) {
    if (auto e = charge(1)) [[unlikely]]
      return e;
    text_.push_back(b);
    return std::nullopt;
  }
  // `count` copies of the text `unit` (a fill character, a separator).
  [[nodiscard]] std::optional<ResourceError> push_repeat(std::string_view unit, std::size_t count);

  // Formatting-sink writes: once a write has hit the limit every later one
  // fails at once, and the first failure is what `into_*` raise.
  bool write_str(std::string_view s) {
    if (pending_) return false;
    if (auto e = push_str(s)) {
      pending_ = std::move(e);
      return false;
    }
    return true;
  }
  bool write_char(char32_t c) {
    if (pending_) return false;
    if (auto e = push_char(c)) {
      pending_ = std::move(e);
      return false;
    }
    return true;
  }

  // Charges a growth of `n` bytes before an append made through `text()`.
  [[nodiscard]] std::optional<ResourceError> reserve_more(std::size_t n) { return charge(n); }

  const std::optional<ResourceError>& pending() const noexcept { return pending_; }
  std::string& text() noexcept { return text_; }
  const std::string& text() const noexcept { return text_; }
  std::size_t size() const noexcept { return text_.size(); }
  std::size_t tracked_capacity() const noexcept { return tracked_; }
  std::uint64_t limit() const noexcept { return limit_; }

  // Consumes the builder: the pending failure as its MemoryError, else the
  // text by the str result rule.
  Result<Value, ExecError> into_value(Heap& heap) &&;
  // The same as a new heap bytes value.
  Result<Value, ExecError> into_bytes_value(Heap& heap) &&;
  // The owned text, or the pending failure.
  Result<std::string, ExecError> into_text() &&;

  // Appends longer than this are made in pieces under the time limit.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

 private:
  LimitedStringBuilder(Heap& heap, std::uint64_t limit) : heap_(&heap), limit_(limit) {}

  std::optional<ResourceError> charge(std::size_t n) {
    std::size_t required = text_.size() + n;
    if (required < n) required = SIZE_MAX;
    if (required <= tracked_) [[likely]]
      return std::nullopt;
    return grow(required);
  }
  std::optional<ResourceError> grow(std::size_t required);
  // Takes on `bytes` more of the running total; the failure when the
  // budget cannot hold them.
  std::optional<ResourceError> hold(std::uint64_t bytes);
  std::optional<ResourceError> append_paced(std::string_view s);
  void release_charge() noexcept {
    if (charged_ != 0) heap_->uncharge(charged_);
    charged_ = 0;
  }

  std::string text_;
  std::optional<ResourceError> pending_;
  Heap* heap_;
  std::uint64_t limit_;
  std::size_t tracked_ = 0;
  // The part of the running total this builder holds for its buffer, given
  // back when the text becomes a value (which is charged in its place).
  std::uint64_t charged_ = 0;
};

}  // namespace obrix
