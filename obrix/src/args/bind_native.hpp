#pragma once
// Binding of native callables (builtins, constructors, methods, module
// functions) against a static parameter descriptor.
//
// A callee declares one `ArgSpec` (see args/specs.hpp for the system's
// descriptors), creates a `BoundArgs` on its stack and calls
// `bind_native_args`. Binding moves the arguments into one slot per
// parameter; extra positional values (with `varargs`) stay in the
// `CallArgs` and are reached through the `BoundArgs`; unmatched keywords
// (with `varkw`) are moved into the `BoundArgs`. Everything the callee does
// not take is released when the `BoundArgs` and the `CallArgs` go away, so
// every error path is leak-free. A call with positional arguments only
// builds no keyword structure and allocates nothing.
//
// Errors follow CPython's wording families, selected by `ArgErrorStyle`.
// Two styles (Anonymous, Named) defer some errors: the callee takes and
// converts its slots first and then reports them with `check_deferred`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

enum class ParamKind : std::uint8_t { PositionalOnly = 0, PositionalOrKeyword = 1, KeywordOnly = 2 };

struct ParamSpec {
  std::string_view name;
  // Whether a keyword can name the parameter.
  bool keyword = true;
  bool required = false;
  ParamKind kind = ParamKind::PositionalOrKeyword;
};

// Parameter builders for descriptor tables.
namespace param {
// A positional-only parameter (no keyword can name it).
constexpr ParamSpec posonly(std::string_view n, bool required) {
  return ParamSpec{n, false, required, ParamKind::PositionalOnly};
}
// A positional-or-keyword parameter.
constexpr ParamSpec pos(std::string_view n, bool required) {
  return ParamSpec{n, true, required, ParamKind::PositionalOrKeyword};
}
// A positional-or-keyword parameter that no keyword can name.
constexpr ParamSpec pos_unnamed(std::string_view n, bool required) {
  return ParamSpec{n, false, required, ParamKind::PositionalOrKeyword};
}
// An optional keyword-only parameter.
constexpr ParamSpec kwonly(std::string_view n) { return ParamSpec{n, true, false, ParamKind::KeywordOnly}; }
}  // namespace param

// The wording family of binding errors.
enum class ArgErrorStyle : std::uint8_t {
  Def = 0,         // functions written in Python
  Clinic = 1,      // argument-clinic functions
  Anonymous = 2,   // format-parsed C functions without a name ("function ...")
  Named = 3,       // format-parsed C functions with a name
  Positional = 4,  // positional-only functions
};

// The descriptor flags.
struct ArgFlags {
  bool kwonly_marker = false;
  bool varargs = false;
  bool varkw = false;
  bool limit_counts_keywords = false;
  bool positional_limit_first = false;
  bool keywords_unsupported = false;
};

struct ArgSpec : ArgFlags {
  // Used instead of `name` by the at-once "takes no keyword arguments" and
  // unexpected-keyword messages; empty for none.
  std::string_view qualified_name;
  std::string_view name;
  const ParamSpec* params = nullptr;
  std::uint8_t nparams = 0;
  std::uint8_t max_positional = 0;
  std::uint8_t min_positional = 0;
  std::uint8_t min_positional_only = 0;
  ArgErrorStyle style = ArgErrorStyle::Clinic;

  std::string_view at_once_name() const noexcept { return qualified_name.empty() ? name : qualified_name; }
};

// The binder's output. Owns its slots and collected keywords; releases
// whatever is left in them on destruction.
class BoundArgs {
 public:
  static constexpr std::size_t kMaxSlots = 9;

  BoundArgs(Heap& heap, const ArgSpec& spec) noexcept : heap_(heap), spec_(spec) {
    slots_.fill(Value::undefined());
  }
  BoundArgs(const BoundArgs&) = delete;
  BoundArgs& operator=(const BoundArgs&) = delete;
  ~BoundArgs();

  const ArgSpec& spec() const noexcept { return spec_; }

  bool has(std::size_t i) const noexcept { return !slots_[i].is_undefined(); }
  // The value bound to parameter i (borrowed), Undefined when none.
  const Value& get(std::size_t i) const noexcept { return slots_[i]; }
  // Hands the value of parameter i over (Undefined when none).
  Value take(std::size_t i) noexcept {
    Value v = slots_[i];
    slots_[i] = Value::undefined();
    return v;
  }
  // The value of required parameter i (borrowed), or the missing-argument
  // error of the descriptor's style.
  Result<Value, ExecError> required(std::size_t i) const;

  // Extra positional values (with `varargs`): borrowed from the call's
  // arguments, which keep owning them.
  std::size_t extra_count() const noexcept { return extra_count_; }
  const Value* extra() const noexcept { return extra_; }
  // Extra keyword arguments (with `varkw`), owned, in call order.
  std::vector<KwArg>& extra_kwargs() noexcept { return kwargs_; }

  // The deferred error, if any: the multiple-values error first, then the
  // unexpected-keyword one.
  Result<void, ExecError> check_deferred();

 private:
  friend Result<void, ExecError> bind_native_args(const ArgSpec&, CallArgs&, BoundArgs&, const Interner&);
  Heap& heap_;
  const ArgSpec& spec_;
  std::array<Value, kMaxSlots> slots_;
  const Value* extra_ = nullptr;
  std::size_t extra_count_ = 0;
  std::vector<KwArg> kwargs_;
  std::optional<ExecError> deferred_unexpected_;
  std::optional<ExecError> deferred_multiple_;
  std::size_t deferred_multiple_index_ = 0;
};

// Binds `args` against `spec` into `bound`. On failure `bound` may hold
// values already; both release them when they go away.
Result<void, ExecError> bind_native_args(const ArgSpec& spec, CallArgs& args, BoundArgs& bound,
                                         const Interner& interner);

// ---- the errors by style ---------------------------------------------------

// Required parameter i has no value.
ExecError missing_argument_error_by_style(const ArgSpec& spec, std::size_t i);
inline ExecError missing_first_argument_error_by_style(const ArgSpec& spec) {
  return missing_argument_error_by_style(spec, 0);
}
// Too many arguments in all (positional p plus keywords k).
ExecError too_many_args_error_by_style(const ArgSpec& spec, std::size_t p, std::size_t k);
// Too many positional arguments.
ExecError too_many_positional_error_by_style(const ArgSpec& spec, std::size_t p, std::size_t k);
// The count check of a positional-only descriptor.
Result<void, ExecError> check_positional_arity(const ArgSpec& spec, std::size_t n);

}  // namespace obrix
