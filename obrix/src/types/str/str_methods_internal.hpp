#pragma once
// Shared pieces of the str and bytes method routines (str_methods_args.cpp):
// argument readers with their exact messages, a small binder for the
// methods that take keywords, the helpers that build list and tuple
// results, join and replace. The bytes-only readers: bytes/bytes_methods_internal.hpp.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value.hpp"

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

// ---- argument readers ------------------------------------------------------------

// Positional values given (keywords never count).
inline std::size_t positional_count(const CallArgs& args) noexcept { return args.pos_count(); }

// No arguments at all: TypeError "{}() takes no arguments ({} given)" with
// the positional count.
Result<void, ExecError> no_args(const CallArgs& args, std::string_view func);
// Exactly one positional value and no keyword.
Result<const Value*, ExecError> one_arg(const CallArgs& args, std::string_view func);

// The text of a str argument; TypeError "expected str" otherwise.
Result<std::string_view, ExecError> str_arg(VM& vm, const Value& v);
// An int in the signed 64-bit range; TypeError "expected int" (bools
// included) or "integer too large".
Result<std::int64_t, ExecError> int_arg_to_i64(VM& vm, const Value& v);
// An index for the bytes methods: an int or a big int in range;
// OverflowError "Python int too large to convert to C ssize_t", TypeError
// "'{}' object cannot be interpreted as an integer" (None and bools too).
Result<std::int64_t, ExecError> value_to_index(VM& vm, const Value& v);
// A start or end character index clamped to 0..len (None: `def`).
Result<std::size_t, ExecError> slice_index(VM& vm, const Value& v, std::size_t len, std::size_t def);

// ---- the binder ------------------------------------------------------------------

struct MethodParam {
  std::string_view name;
  bool positional_only = false;
};

inline constexpr std::size_t kMaxParams = 3;

struct MethodSpec {
  std::string_view func;  // name in messages
  std::array<MethodParam, kMaxParams> params;
  std::size_t param_count;
  std::size_t max_positional;
  bool keywords_count = false;   // keywords count toward the maximum
  bool refuse_keywords = false;  // NotImplementedError for any keyword
};
// Borrowed argument values by parameter (Undefined when absent).
using MethodArgs = std::array<Value, kMaxParams>;

// Binds positional values and keywords to the parameters; the values stay
// owned by `args`.
Result<MethodArgs, ExecError> bind_args(VM& vm, const MethodSpec& spec, const CallArgs& args);

inline bool given(const Value& v) noexcept { return !v.is_undefined(); }

// ---- methods of other routines ------------------------------------------------------

// `str.replace` (`chars`: an empty `old` matches between characters) and
// `bytes.replace` (between bytes) after their arguments were read.
CallOutcome replace_text(VM& vm, std::string_view text, std::string_view old_s, std::string_view new_s,
                         std::int64_t count, bool chars);

// `str.join` and `bytes.join` over any iterable; `bytes` picks the item type.
CallOutcome join_values(VM& vm, std::string_view sep, const Value& iterable, bool bytes);

// The str methods that make lists or longer texts (str_methods_split.cpp).
CallOutcome str_split_method(VM& vm, std::string_view text, bool reverse, CallArgs& args);
CallOutcome str_splitlines(VM& vm, std::string_view text, CallArgs& args);
CallOutcome str_replace(VM& vm, std::string_view text, CallArgs& args);
CallOutcome str_pad(VM& vm, std::string_view text, StringId which, CallArgs& args);
CallOutcome str_zfill(VM& vm, std::string_view text, CallArgs& args);
CallOutcome str_expandtabs(VM& vm, std::string_view text, CallArgs& args);

}  // namespace obrix
