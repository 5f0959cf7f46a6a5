#pragma once
// The arguments of one call. A `CallArgs` owns every value it holds and
// releases what is left in it when it goes away, so a callee takes what it
// keeps (`take_pos`, `take_kw`) and every error path is leak-free without
// bookkeeping. Up to four positional values live inline: the common calls
// of builtins and methods allocate nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// A keyword argument: the name is a str value (an interned id or a heap
// str reference, owned), the value owned.
struct KwArg {
  Value name;
  Value value;
};

// A name held as an interned id or as an owned text (how external and
// method calls hand names to the host).
struct KwName {
  StringId id = 0;
  std::string owned;
  bool is_owned = false;

  static KwName interned(StringId s) { return KwName{s, {}, false}; }
  static KwName text(std::string t) { return KwName{0, std::move(t), true}; }
  std::string_view as_str(const Interner& interner) const {
    return is_owned ? std::string_view(owned) : interner.get_str(id);
  }
};

class CallArgs {
 public:
  static constexpr std::size_t kInline = 4;

  explicit CallArgs(Heap& heap) noexcept : heap_(&heap) {}
  CallArgs(Heap& heap, Value a) noexcept : heap_(&heap), n_(1) { inline_[0] = a; }
  CallArgs(Heap& heap, Value a, Value b) noexcept : heap_(&heap), n_(2) {
    inline_[0] = a;
    inline_[1] = b;
  }
  CallArgs(const CallArgs&) = delete;
  CallArgs& operator=(const CallArgs&) = delete;
  CallArgs(CallArgs&& o) noexcept;
  CallArgs& operator=(CallArgs&& o) noexcept;
  ~CallArgs() { clear(); }

  Heap& heap() const noexcept { return *heap_; }

  // ---- positional values ------------------------------------------------
  std::size_t pos_count() const noexcept { return n_; }
  Value* pos() noexcept { return n_ <= kInline && spill_.empty() ? inline_ : spill_.data(); }
  const Value* pos() const noexcept { return n_ <= kInline && spill_.empty() ? inline_ : spill_.data(); }
  const Value& pos(std::size_t i) const noexcept { return pos()[i]; }
  // Hands positional value i over to the caller (its slot becomes Undefined).
  Value take_pos(std::size_t i) noexcept {
    Value* p = pos();
    Value v = p[i];
    p[i] = Value::undefined();
    return v;
  }
  void push_pos(Value v);
  // Puts `v` in front of the positional values (a method's receiver).
  void prepend(Value v);
  // Moves `n` values (owned) from `src` in as the positional values.
  // Inline (as is clear()) for arguments that fit the inline slots: every
  // call builds and releases its arguments.
  void append_pos(const Value* src, std::size_t n) {
    if (spill_.empty() && n_ + n <= kInline) [[likely]] {
      for (std::size_t i = 0; i < n; ++i) inline_[n_ + i] = src[i];
      n_ += n;
      return;
    }
    append_pos_spilled(src, n);
  }

  // ---- keyword arguments --------------------------------------------------
  bool has_kw() const noexcept { return !kw_.empty(); }
  std::size_t kw_count() const noexcept { return kw_.size(); }
  std::vector<KwArg>& kw() noexcept { return kw_; }
  const std::vector<KwArg>& kw() const noexcept { return kw_; }
  void push_kw(Value name, Value value) { kw_.push_back(KwArg{name, value}); }
  // The value of keyword `name` taken out (its entry removed), if present.
  std::optional<Value> take_kw(std::string_view name, const Interner& interner);

  std::size_t total() const noexcept { return n_ + kw_.size(); }
  bool empty() const noexcept { return n_ == 0 && kw_.empty(); }

  // Releases everything still held.
  void clear() noexcept {
    if (spill_.empty() && kw_.empty()) [[likely]] {
      for (std::size_t i = 0; i < n_; ++i) heap_->drop_value(inline_[i]);
      n_ = 0;
      return;
    }
    clear_all();
  }

 private:
  void append_pos_spilled(const Value* src, std::size_t n);
  void clear_all() noexcept;

  Heap* heap_;
  std::size_t n_ = 0;
  Value inline_[kInline];
  std::vector<Value> spill_;  // used once more than kInline values arrive
  std::vector<KwArg> kw_;
};

// The text of a keyword name value (interned or heap str).
std::string_view kw_name_text(const Value& name, Heap& heap, const Interner& interner);

// ---- argument error builders shared by every callee ----------------------

// TypeError "{}() takes no keyword arguments".
ExecError no_keyword_arguments_error(std::string_view func);
// TypeError "{}() takes no arguments ({} given)".
ExecError no_arguments_error(std::string_view func, std::size_t given);
// TypeError "{}() takes exactly one argument ({} given)" or "{} expected {} arguments, got {}".
ExecError exact_arg_count_error(std::string_view func, std::size_t expected, std::size_t given);
// TypeError "{} expected {} argument{}, got {}".
ExecError expected_arg_count_error(std::string_view func, std::size_t expected, std::size_t given);
// TypeError "{} expected at least {} argument{}, got {}".
ExecError too_few_args_error(std::string_view func, std::size_t min, std::size_t given);
// TypeError "{} expected at most {} argument{}, got {}".
ExecError too_many_args_error(std::string_view func, std::size_t max, std::size_t given);
// TypeError "{}() missing 1 required positional argument: 'a'" / "... arguments: 'a' and 'b'".
ExecError missing_positional_error(std::string_view func, const std::vector<std::string>& names,
                                   std::string_view kind = "positional");
// TypeError "{}() takes {} positional argument{} but {} {} given" with the keyword-only form.
ExecError too_many_positional_error(std::string_view func, std::size_t lower, std::size_t upper, std::size_t given,
                                    std::size_t kwonly_given);
// TypeError "{}() got an unexpected keyword argument '{}'".
ExecError unexpected_kwarg_error(std::string_view func, std::string_view name);
// TypeError "{}() got multiple values for argument '{}'".
ExecError multiple_values_error(std::string_view func, std::string_view name);
// TypeError "{}() missing 1 required keyword-only argument: 'a'" / "... arguments: ...".
ExecError missing_kwonly_error(std::string_view func, const std::vector<std::string>& names);
// TypeError "{}() takes at least {} positional argument{} ({} given)".
ExecError too_few_positional_error(std::string_view func, std::size_t min, std::size_t given);
// TypeError "{}() got some positional-only arguments passed as keyword arguments: '{}'".
ExecError posonly_as_kwarg_error(std::string_view func, std::string_view name);
// TypeError "{}() got multiple values for keyword argument '{}'".
ExecError multiple_values_kwarg_error(std::string_view func, std::string_view name);
// TypeError "{}() argument after ** must be a mapping, not {}".
ExecError kwargs_not_mapping_error(std::string_view func, std::string_view type_name);
// TypeError "keywords must be strings".
ExecError keywords_must_be_strings_error();

// Succeeds for a call without arguments; otherwise "{}() takes no
// arguments ({} given)" counting positional values only.
Result<void, ExecError> check_no_args(const CallArgs& args, std::string_view func);
// Exactly `n` positional values and no keywords, else `exact_arg_count_error`
// counting positional values only (keywords are never counted or named).
Result<void, ExecError> check_exact_args(const CallArgs& args, std::string_view func, std::size_t n);
// Positional only with a count range: keywords refused first, then the
// too-few / too-many counts (the exact form when min == max).
Result<void, ExecError> check_positional_range(const CallArgs& args, std::string_view func, std::size_t min,
                                               std::size_t max);
// Fails with "{}() takes no keyword arguments" when keywords are present.
Result<void, ExecError> check_no_kwargs(const CallArgs& args, std::string_view func);

}  // namespace obrix
