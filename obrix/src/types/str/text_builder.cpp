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
  return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::move(text), 0}));
}

}  // namespace

Value str_result(Heap& heap, std::string_view text) {
  if (text.empty()) return Value::intern_string(sid(StaticStrings::EmptyString));
  if (text.size() == 1) return Value::intern_string(static_cast<unsigned char>(text[0]));
  return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::string(text), 0}));
}

Value str_result(Heap& heap, std::string&& text) {
  if (text.size() <= 1) return str_result(heap, std::string_view(text));
  return heap_str(heap, std::move(text));
}

Value bytes_result(Heap& heap, std::string_view bytes) {
  return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::string(bytes), 0}));
}

Value bytes_result(Heap& heap, std::string&& bytes) {
  if (worth_shrinking(bytes)) bytes.shrink_to_fit();
  return heap.allocate_value(make_heap_data<HeapKind::Bytes>(BytesData{std::move(bytes), 0}));
}

std::uint64_t builder_limit(const Heap& heap) noexcept {
  return heap.memory_limit().value_or(Heap::kInternalMemoryCeiling);
}

Result<LimitedStringBuilder, ResourceError> LimitedStringBuilder::with_capacity(std::size_t capacity,
                                                                                const Heap& heap) {
  std::uint64_t limit = builder_limit(heap);
  if (capacity > limit) return unexpected(ResourceError(MemoryLimitFailure{limit, capacity}));
  LimitedStringBuilder b(limit, capacity);
  b.text_.reserve(capacity);
  return b;
}

std::optional<ResourceError> LimitedStringBuilder::grow(std::size_t required) {
  std::size_t doubled = tracked_ >= SIZE_MAX / 2 ? SIZE_MAX : tracked_ * 2;
  std::size_t proposed = doubled > required ? doubled : required;
  std::size_t increment = proposed - tracked_;
  if (increment > limit_) return ResourceError(MemoryLimitFailure{limit_, increment});
  tracked_ = proposed;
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
  if (unit.size() == 1) {
    text_.append(count, unit[0]);
  } else {
    text_.reserve(text_.size() + total);
    for (std::size_t i = 0; i < count; ++i) text_.append(unit);
  }
  return std::nullopt;
}

Result<Value, ExecError> LimitedStringBuilder::into_value(Heap& heap) && {
  if (pending_) return unexpected(pending_->into_exec_error());
  return str_result(heap, std::move(text_));
}

Result<Value, ExecError> LimitedStringBuilder::into_bytes_value(Heap& heap) && {
  if (pending_) return unexpected(pending_->into_exec_error());
  return bytes_result(heap, std::move(text_));
}

Result<std::string, ExecError> LimitedStringBuilder::into_text() && {
  if (pending_) return unexpected(pending_->into_exec_error());
  return std::move(text_);
}

}  // namespace obrix
