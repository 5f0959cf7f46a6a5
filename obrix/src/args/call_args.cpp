/*
 * Stores a call's arguments with manual ownership and builds the TypeErrors for calls that do not
 * fit. Positional values start in the inline array and move to spill_ together once they outgrow
 * it; from then on pos() reads only spill_, until the arguments are cleared. Values are plain
 * handles, so copying one transfers nothing by itself: the source must be blanked, emptied or
 * forgotten. The check functions compare the counts and hand failures to the message builders,
 * which other callees can also use directly.
 */
#include "obrix/src/args/call_args.hpp"

#include <fmt/format.h>

#include "obrix/src/value_access.hpp"

namespace obrix {

// The inline handles are copied as they are, and setting o.n_ to 0 makes o forget them; otherwise
// both destructors would release the same values.
CallArgs::CallArgs(CallArgs&& o) noexcept
    : heap_(o.heap_), n_(o.n_), spill_(std::move(o.spill_)), kw_(std::move(o.kw_)) {
  for (std::size_t i = 0; i < kInline; ++i) inline_[i] = o.inline_[i];
  o.n_ = 0;
  o.spill_.clear();
  o.kw_.clear();
}

CallArgs& CallArgs::operator=(CallArgs&& o) noexcept {
  // Without this test, self-assignment would release the very values it is about to take.
  if (this != &o) {
    // Runs before heap_ is replaced, because the old values must be released on the heap they came
    // from.
    clear();
    heap_ = o.heap_;
    n_ = o.n_;
    for (std::size_t i = 0; i < kInline; ++i) inline_[i] = o.inline_[i];
    spill_ = std::move(o.spill_);
    kw_ = std::move(o.kw_);
    o.n_ = 0;
    o.spill_.clear();
    o.kw_.clear();
  }
  return *this;
}

// Takes ownership of v even on failure: when growing throws, v is released before the exception
// goes on, so the caller must not drop it again.
void CallArgs::push_pos(Value v) {
  if (spill_.empty() && n_ < kInline) {
    inline_[n_++] = v;
    return;
  }
  if (spill_.empty()) {
    try {
      // Reached with four inline values, so this reserves nine places. Neither the copy nor the
      // push below then has to allocate, and a failure here leaves the stored arguments untouched.
      spill_.reserve(n_ * 2 + 1);
    } catch (...) {
      heap_->drop_value(v);
      throw;
    }
    // The inline slots keep stale copies after this; ownership now lies with spill_, which is what
    // pos() and clear_all() use.
    spill_.assign(inline_, inline_ + n_);
  }
  try {
    spill_.push_back(v);
  } catch (...) {
    heap_->drop_value(v);
    throw;
  }
  ++n_;
}

void CallArgs::prepend(Value v) {
  if (spill_.empty() && n_ < kInline) {
    // Shifts from the back so that no value is overwritten before it is copied: with two values,
    // slot 1 goes to 2, then slot 0 to 1.
    for (std::size_t i = n_; i > 0; --i) inline_[i] = inline_[i - 1];
    inline_[0] = v;
    ++n_;
    return;
  }
  if (spill_.empty()) spill_.assign(inline_, inline_ + n_);
  spill_.insert(spill_.begin(), v);
  ++n_;
}

// Slow path of append_pos, for values that do not fit inline: three held and two new reserve five
// places at once. src must not point into spill_, since a vector cannot insert a range of its own
// elements.
void CallArgs::append_pos_spilled(const Value* src, std::size_t n) {
  if (spill_.empty()) {
    spill_.reserve(n_ + n);
    spill_.assign(inline_, inline_ + n_);
  }
  spill_.insert(spill_.end(), src, src + n);
  n_ += n;
}

// Returns the first match only. Erasing closes the gap, so indices and references to later keyword
// entries are stale after a hit.
std::optional<Value> CallArgs::take_kw(std::string_view name, const Interner& interner) {
  for (std::size_t i = 0; i < kw_.size(); ++i) {
    if (kw_name_text(kw_[i].name, *heap_, interner) == name) {
      Value v = kw_[i].value;
      // The name is released along with its entry, while the value is not, because its ownership
      // passes to the caller.
      heap_->drop_value(kw_[i].name);
      kw_.erase(kw_.begin() + static_cast<std::ptrdiff_t>(i));
      return v;
    }
  }
  return std::nullopt;
}

void CallArgs::clear_all() noexcept {
  // Fetched before the resets below, because pos() chooses between inline and spilled storage from
  // n_ and spill_.
  Value* p = pos();
  for (std::size_t i = 0; i < n_; ++i) heap_->drop_value(p[i]);
  n_ = 0;
  spill_.clear();
  for (KwArg& k : kw_) {
    heap_->drop_value(k.name);
    heap_->drop_value(k.value);
  }
  kw_.clear();
}

// A name that is not a str yields empty text instead of an error, so take_kw passes over it when
// looking for a non-empty name.
std::string_view kw_name_text(const Value& name, Heap& heap, const Interner& interner) {
  auto t = str_text(name, heap, interner);
  return t ? *t : std::string_view();
}

// ---- error builders ---------------------------------------------------------

ExecError no_keyword_arguments_error(std::string_view func) {
  return exc_error(ExcType::TypeError, fmt::format("{}() takes no keyword arguments", func));
}

ExecError no_arguments_error(std::string_view func, std::size_t given) {
  return exc_error(ExcType::TypeError, fmt::format("{}() takes no arguments ({} given)", func, given));
}

ExecError exact_arg_count_error(std::string_view func, std::size_t expected, std::size_t given) {
  // The two forms differ in more than the number: "f() takes exactly one argument (2 given)"
  // against "f expected 2 arguments, got 3".
  if (expected == 1)
    return exc_error(ExcType::TypeError, fmt::format("{}() takes exactly one argument ({} given)", func, given));
  return exc_error(ExcType::TypeError, fmt::format("{} expected {} arguments, got {}", func, expected, given));
}

ExecError expected_arg_count_error(std::string_view func, std::size_t expected, std::size_t given) {
  return exc_error(ExcType::TypeError,
                   fmt::format("{} expected {} argument{}, got {}", func, expected, plural(expected), given));
}

ExecError too_few_args_error(std::string_view func, std::size_t min, std::size_t given) {
  return exc_error(ExcType::TypeError,
                   fmt::format("{} expected at least {} argument{}, got {}", func, min, plural(min), given));
}

ExecError too_many_args_error(std::string_view func, std::size_t max, std::size_t given) {
  return exc_error(ExcType::TypeError,
                   fmt::format("{} expected at most {} argument{}, got {}", func, max, plural(max), given));
}

ExecError missing_positional_error(std::string_view func, const std::vector<std::string>& names,
                                   std::string_view kind) {
  std::string list;
  const std::size_t n = names.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Two names read "'a' and 'b'"; three read "'a', 'b', and 'c'", with a comma before the final
    // "and".
    if (i > 0) list += n == 2 ? " and " : (i + 1 == n ? ", and " : ", ");
    list += '\'';
    list += names[i];
    list += '\'';
  }
  if (n == 1)
    return exc_error(ExcType::TypeError,
                     fmt::format("{}() missing 1 required {} argument: {}", func, kind, list));
  return exc_error(ExcType::TypeError,
                   fmt::format("{}() missing {} required {} arguments: {}", func, n, kind, list));
}

// For f(a, b=1) called with three values, lower is 1 and upper 2, giving "f() takes from 1 to 2
// positional arguments but 3 were given". The range form stays plural even when upper is 1.
ExecError too_many_positional_error(std::string_view func, std::size_t lower, std::size_t upper, std::size_t given,
                                    std::size_t kwonly_given) {
  std::string takes = lower == upper
                          ? fmt::format("{} positional argument{}", upper, plural(upper))
                          : fmt::format("from {} to {} positional arguments", lower, upper);
  // Naming the keyword-only values changes the sentence: "f() takes 1 positional argument but 2
  // positional arguments (and 1 keyword-only argument) were given".
  if (kwonly_given > 0)
    return exc_error(ExcType::TypeError,
                     fmt::format("{}() takes {} but {} positional argument{} (and {} keyword-only argument{}) "
                                 "were given",
                                 func, takes, given, plural(given), kwonly_given, plural(kwonly_given)));
  return exc_error(ExcType::TypeError,
                   fmt::format("{}() takes {} but {} {} given", func, takes, given, given == 1 ? "was" : "were"));
}

ExecError unexpected_kwarg_error(std::string_view func, std::string_view name) {
  return exc_error(ExcType::TypeError, fmt::format("{}() got an unexpected keyword argument '{}'", func, name));
}

ExecError multiple_values_error(std::string_view func, std::string_view name) {
  return exc_error(ExcType::TypeError, fmt::format("{}() got multiple values for argument '{}'", func, name));
}

ExecError missing_kwonly_error(std::string_view func, const std::vector<std::string>& names) {
  return missing_positional_error(func, names, "keyword-only");
}

ExecError too_few_positional_error(std::string_view func, std::size_t min, std::size_t given) {
  return exc_error(ExcType::TypeError, fmt::format("{}() takes at least {} positional argument{} ({} given)", func,
                                                   min, plural(min), given));
}

ExecError posonly_as_kwarg_error(std::string_view func, std::string_view name) {
  return exc_error(ExcType::TypeError,
                   fmt::format("{}() got some positional-only arguments passed as keyword arguments: '{}'", func,
                               name));
}

ExecError multiple_values_kwarg_error(std::string_view func, std::string_view name) {
  return exc_error(ExcType::TypeError,
                   fmt::format("{}() got multiple values for keyword argument '{}'", func, name));
}

ExecError kwargs_not_mapping_error(std::string_view func, std::string_view type_name) {
  return exc_error(ExcType::TypeError,
                   fmt::format("{}() argument after ** must be a mapping, not {}", func, type_name));
}

ExecError keywords_must_be_strings_error() { return exc_error(ExcType::TypeError, "keywords must be strings"); }

// A lone keyword also fails this check, and the message then says "(0 given)".
Result<void, ExecError> check_no_args(const CallArgs& args, std::string_view func) {
  if (args.empty()) return {};
  return unexpected(no_arguments_error(func, args.pos_count()));
}

Result<void, ExecError> check_exact_args(const CallArgs& args, std::string_view func, std::size_t n) {
  if (args.pos_count() == n && !args.has_kw()) [[likely]]
    return {};
  return unexpected(exact_arg_count_error(func, n, args.pos_count()));
}

Result<void, ExecError> check_positional_range(const CallArgs& args, std::string_view func, std::size_t min,
                                               std::size_t max) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(func));
  const std::size_t n = args.pos_count();
  if (n >= min && n <= max) return {};
  // Has to come before the too-few test, or a fixed count would be reported as "at least".
  if (min == max) return unexpected(exact_arg_count_error(func, min, n));
  if (n < min) return unexpected(too_few_args_error(func, min, n));
  return unexpected(too_many_args_error(func, max, n));
}

Result<void, ExecError> check_no_kwargs(const CallArgs& args, std::string_view func) {
  if (!args.has_kw()) return {};
  return unexpected(no_keyword_arguments_error(func));
}

}  // namespace obrix
