#include "obrix/src/types/str/text_builder.hpp"

#include "obrix-types/src/utf8.hpp"

namespace obrix {

namespace {

// A heap str or bytes keeps at most this much unused capacity; beyond it the
// buffer is shrunk so the running total charges what is used.
bool worth_shrinking(const std::string& s) noexcept {
  return s.capacity() - s.size() > 64 + s.size() / 16;
}

Value heap_str(Heap& heap, std::string&& text) {
  if (worth_shrinking(text)) text.shrink_to_fit();
  return heap.make<HeapKind::Str>(std::move(text));
}

}  // namespace

Value str_result(Heap& heap, std::string&& text) {
  if (text.size() <= 1) return str_result(heap, std::string_view(text));
  return heap_str(heap, std::move(text));
}

Value bytes_result(Heap& heap, std::string_view bytes) { return heap.make<HeapKind::Bytes>(std::string(bytes)); }

Value bytes_result(Heap& heap, std::string&& bytes) {
  if (worth_shrinking(bytes)) bytes.shrink_to_fit();
  return heap.make<HeapKind::Bytes>(std::move(bytes));
}

std::uint64_t builder_limit(const Heap& heap) noexcept {
  return heap.memory_limit().value_or(Heap::kInternalMemoryCeiling);
}

std::optional<ResourceError> check_text_room(std::size_t capacity, const Heap& heap) {
  std::uint64_t limit = builder_limit(heap);
  if (capacity > limit) return ResourceError(MemoryLimitFailure{limit, capacity});
  if (capacity == 0) return std::nullopt;
  return heap.check_growth(capacity);
}

Result<LimitedStringBuilder, ResourceError> LimitedStringBuilder::with_capacity(std::size_t capacity, Heap& heap) {
  if (auto e = check_text_room(capacity, heap)) return unexpected(std::move(*e));
  LimitedStringBuilder b(heap, builder_limit(heap));
  if (capacity != 0) {
    heap.charge(capacity);
    b.charged_ = capacity;
  }
  b.tracked_ = capacity;
  b.text_.reserve(capacity);
  return b;
}

std::optional<ResourceError> LimitedStringBuilder::hold(std::uint64_t bytes) {
  if (bytes == 0) return std::nullopt;
  if (auto e = heap_->check_growth(bytes)) return e;
  heap_->charge(bytes);
  charged_ += bytes;
  return std::nullopt;
}

std::optional<ResourceError> LimitedStringBuilder::grow(std::size_t required) {
  // The buffer grows to what is charged, never more: by doubling (what the
  // string itself would do), or, when the budget cannot hold the doubled
  // size, to what it can hold. While it moves, the old buffer and the new
  // one both live, so the new one must fit beside everything already held.
  const std::size_t old_cap = text_.capacity();
  if (required <= old_cap) {
    // Room enough already (the inline buffer, or a text made with room).
    if (auto e = hold(required - tracked_)) return e;
    tracked_ = required;
    return std::nullopt;
  }
  const std::size_t doubled = old_cap >= SIZE_MAX / 2 ? SIZE_MAX : old_cap * 2;
  auto room_for = [this](std::size_t cap) -> std::optional<ResourceError> {
    if (cap - tracked_ > limit_) return ResourceError(MemoryLimitFailure{limit_, cap - tracked_});
    return heap_->check_growth(cap);
  };
  std::size_t proposed = doubled > required ? doubled : required;
  if (room_for(proposed)) {
    // What the budget leaves beside the old buffer, taken at once, so
    // that appends near the limit do not each copy the whole text.
    const std::uint64_t used = heap_->used_bytes();
    const std::uint64_t room = limit_ > used ? limit_ - used : 0;
    proposed = room > required ? static_cast<std::size_t>(room) : required;
    if (auto e = room_for(proposed)) return e;
  }
  if (proposed > tracked_) {
    if (auto e = hold(proposed - tracked_)) return e;
    tracked_ = proposed;
  }
  if (proposed >= doubled) {
    text_.reserve(proposed);
  } else {
    // A reserve below double the capacity would double it anyway.
    std::string exact;
    exact.reserve(proposed);
    exact.append(text_);
    text_.swap(exact);
  }
  return std::nullopt;
}

std::optional<ResourceError> LimitedStringBuilder::append_paced(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = std::min(s.size(), kPiece);
    if (auto e = heap_->check_time_n(n / 4096 + 1)) return e;
    text_.append(s.substr(0, n));
    s.remove_prefix(n);
  }
  return std::nullopt;
}

std::optional<ResourceError> LimitedStringBuilder::push_char(char32_t c) {
  if (c < 0x80) return push_byte(static_cast<char>(c));
  std::size_t n = utf8::encoded_length(c);
  if (auto e = charge(n)) [[unlikely]]
    return e;
  utf8::append(text_, c);
  return std::nullopt;
}

std::optional<ResourceError> LimitedStringBuilder::push_repeat(std::string_view unit, std::size_t count) {
  if (unit.empty() || count == 0) return std::nullopt;
  std::size_t total = unit.size() > SIZE_MAX / count ? SIZE_MAX : unit.size() * count;
  if (auto e = charge(total)) return e;
  text_.reserve(text_.size() + total);
  // In pieces, each looked at by the clock: a fill may be hundreds of
  // megabytes.
  const std::size_t per_piece = std::max<std::size_t>(1, kPiece / unit.size());
  while (count > 0) {
    const std::size_t k = std::min(count, per_piece);
    if (auto e = heap_->check_time_n(k * unit.size() / 4096 + 1)) return e;
    if (unit.size() == 1) {
      text_.append(k, unit[0]);
    } else {
      for (std::size_t i = 0; i < k; ++i) text_.append(unit);
    }
    count -= k;
  }
  return std::nullopt;
}

Result<Value, ExecError> LimitedStringBuilder::into_value(Heap& heap) && {
  if (pending_) return unexpected(pending_->into_exec_error());
  release_charge();
  return str_result(heap, std::move(text_));
}

Result<Value, ExecError> LimitedStringBuilder::into_bytes_value(Heap& heap) && {
  if (pending_) return unexpected(pending_->into_exec_error());
  release_charge();
  return bytes_result(heap, std::move(text_));
}

Result<std::string, ExecError> LimitedStringBuilder::into_text() && {
  if (pending_) return unexpected(pending_->into_exec_error());
  release_charge();
  return std::move(text_);
}

}  // namespace obrix
