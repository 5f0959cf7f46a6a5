#pragma once
// Shared pieces of the str and bytes method routines (str_methods_args.cpp):
// argument readers with their exact messages, a small binder for the
// methods that take keywords, the helpers that build list and tuple
// results, join and replace. The bytes-only readers: bytes/bytes_methods_internal.hpp.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// ---- results -----------------------------------------------------------------

inline CallOutcome value_result(Value v) { return CallResult::of(v); }
inline CallOutcome error_result(ExecError e) { return unexpected(std::move(e)); }
inline CallOutcome resource_result(const ResourceError& e) { return unexpected(e.into_exec_error()); }

// Values made so far, released on scope exit unless handed over.
class OwnedValues {
 public:
  explicit OwnedValues(Heap& heap) noexcept : heap_(heap) {}
  OwnedValues(const OwnedValues&) = delete;
  OwnedValues& operator=(const OwnedValues&) = delete;
  ~OwnedValues() { heap_.drop_values(items_); }
  // Room for `n` values, held against the memory limit first.
  void reserve(std::size_t n);
  // Takes ownership of `v` (released if the push itself fails). Growth of
  // the item vector is held against the memory limit before it happens.
  void push(Value v) {
    if (items_.size() == items_.capacity()) [[unlikely]]
      grow(v);
    items_.push_back(v);
  }
  std::size_t size() const noexcept { return items_.size(); }
  std::vector<Value>& items() noexcept { return items_; }
  // A new list owning the values.
  Value into_list();
  // A new tuple owning the values.
  Value into_tuple();

 private:
  void grow(const Value& pending);
  Heap& heap_;
  std::vector<Value> items_;
};

// Pieces of a receiver become str values (bytes values for a bytes
// receiver) as they are found, one time tick each (counted in batches, so
// the clock is read once per batch); the list is made at the end.
class TextPieces {
 public:
  TextPieces(VM& vm, bool bytes) : vm_(vm), bytes_(bytes), out_(vm.heap) {}
  void reserve(std::size_t n) { out_.reserve(n); }
  Result<void, ExecError> add(std::string_view piece) {
    if (++unticked_ == kTickBatch) [[unlikely]]
      OBRIX_TRY(tick_batch());
    out_.push(bytes_ ? bytes_result(vm_.heap, piece) : str_result(vm_.heap, piece));
    return {};
  }
  // add() of a str piece where no tick is due, inlined into a scan; false
  // (nothing done) when the batch's tick is due: then add() it.
  [[gnu::always_inline]] bool add_str_untimed(std::string_view piece) {
    if (unticked_ + 1 == kTickBatch) [[unlikely]]
      return false;
    ++unticked_;
    // str_result's short case, inlined.
    const bool short_str = piece.size() >= 2 && piece.size() <= StrText::kInlineMax;
    out_.push(short_str ? vm_.heap.make_short_str(piece) : str_result(vm_.heap, piece));
    return true;
  }
  void reverse() { std::reverse(out_.items().begin(), out_.items().end()); }
  CallOutcome into_list() { return CallResult::of(out_.into_list()); }

 private:
  static constexpr std::uint32_t kTickBatch = 32;
  Result<void, ExecError> tick_batch();
  VM& vm_;
  bool bytes_;
  std::uint32_t unticked_ = 0;
  OwnedValues out_;
};

// The split of `text` at a non-empty separator, from the left, or from the
// right when `reverse` and `maxsplit` >= 0 (split and rsplit of str and
// bytes alike; a negative `maxsplit` has no limit).
Result<void, ExecError> split_on_separator(VM& vm, std::string_view text, std::string_view sep,
                                           std::int64_t maxsplit, bool reverse, TextPieces& out);
// The lines of `text`, ended by LF, CR or CR LF (kept on each line when
// `keepends`); str and bytes alike.
Result<void, ExecError> split_lines(std::string_view text, bool keepends, TextPieces& out);

// ---- argument readers ------------------------------------------------------------

// str_text with its common case, a heap str, inlined into the caller.
[[gnu::always_inline]] inline std::optional<std::string_view> inline_str_text(const Value& v, VM& vm) {
  if (v.is_ref()) {
    HeapData& d = vm.heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Str) return heap_get<HeapKind::Str>(d).text.view();
    return std::nullopt;
  }
  return str_text(v, vm.heap, vm.interner);
}

// inline_str_text into `out` (false, `out` untouched, for a value that is
// no str), with no optional in between.
[[gnu::always_inline]] inline bool str_text_into(const Value& v, VM& vm, std::string_view& out) {
  if (v.is_ref()) {
    HeapData& d = vm.heap.get(v.heap_id());
    if (heap_kind(d) != HeapKind::Str) return false;
    out = heap_get<HeapKind::Str>(d).text.view();
    return true;
  }
  if (v.tag != ValueTag::InternString) return false;
  out = vm.interner.get_str(v.string_id());
  return true;
}

// Positional values given (keywords never count).
inline std::size_t positional_count(const CallArgs& args) noexcept { return args.pos_count(); }

// No arguments at all: TypeError "{}() takes no arguments ({} given)" with
// the positional count.
Result<void, ExecError> no_args(const CallArgs& args, std::string_view func);
// Exactly one positional value and no keyword.
Result<const Value*, ExecError> one_arg(const CallArgs& args, std::string_view func);

// The text of a str argument; TypeError "expected str" otherwise.
ExecError str_arg_error();
inline Result<std::string_view, ExecError> str_arg(VM& vm, const Value& v) {
  if (auto t = inline_str_text(v, vm)) return *t;
  return unexpected(str_arg_error());
}
// An int in the signed 64-bit range; TypeError "expected int" (bools
// included) or "integer too large".
Result<std::int64_t, ExecError> int_arg_to_i64(VM& vm, const Value& v);
// An index for the bytes methods: an int or a big int in range;
// OverflowError "Python int too large to convert to C ssize_t", TypeError
// "'{}' object cannot be interpreted as an integer" (None and bools too).
inline Result<std::int64_t, ExecError> value_to_index(VM& vm, const Value& v) {
  return value_to_index(v, vm.heap, vm.interner);
}
// A start or end character index clamped to 0..len (None: `def`).
Result<std::size_t, ExecError> slice_index(VM& vm, const Value& v, std::size_t len, std::size_t def);

// ---- methods of other routines ------------------------------------------------------

// `str.replace` (`chars`: an empty `old` matches between characters) and
// `bytes.replace` (between bytes) after their arguments were read.
CallOutcome replace_text(VM& vm, std::string_view text, std::string_view old_s, std::string_view new_s,
                         std::int64_t count, bool chars);

// `str.join` and `bytes.join` over any iterable; `bytes` picks the item type.
CallOutcome join_values(VM& vm, std::string_view sep, const Value& iterable, bool bytes);

// A builder of exactly `size` bytes, after the memory check (the padding
// methods of str and bytes).
Result<LimitedStringBuilder, ExecError> sized_builder(std::uint64_t size, Heap& heap);

// The str methods that make lists or longer texts (str_methods_split.cpp).
CallOutcome str_split_method(VM& vm, std::string_view text, bool reverse, CallArgs& args);
CallOutcome str_splitlines(VM& vm, std::string_view text, CallArgs& args);
CallOutcome str_replace(VM& vm, std::string_view text, CallArgs& args);
CallOutcome str_pad(VM& vm, std::string_view text, StringId which, CallArgs& args);
CallOutcome str_zfill(VM& vm, std::string_view text, CallArgs& args);
CallOutcome str_expandtabs(VM& vm, std::string_view text, CallArgs& args);

}  // namespace obrix
