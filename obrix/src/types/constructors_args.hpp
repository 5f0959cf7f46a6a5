#pragma once
// Argument binding of the builtin type constructors: static parameter
// descriptors, the binder that fills one slot per parameter, and the
// CPython wording families of its errors. Also the argument conversions
// and small helpers the constructors share.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/value.hpp"

#include "obrix/src/args/from_value.hpp"

namespace obrix::ctor {

// Which CPython family a constructor's binding errors imitate.
enum class ArgStyle : std::uint8_t {
  Def = 0,         // functions written in Python
  Clinic = 1,      // argument-clinic functions: "expected at most"
  Anonymous = 2,   // format-parsed without a name: "function ..."
  Named = 3,       // format-parsed with a name: "{}() ..."
  Positional = 4,  // positional-only: exact counts, no keywords
};

enum class ParamKind : std::uint8_t { PositionalOnly = 0, PositionalOrKeyword = 1, KeywordOnly = 2 };

struct ParamSpec {
  std::string_view name;
  bool named;  // can be matched by a keyword
  bool required;
  ParamKind kind;
};

struct ArgSpec {
  std::string_view name;
  std::span<const ParamSpec> params;
  std::size_t max_positional;
  std::size_t min_positional;
  std::size_t min_positional_only;
  ArgStyle style;
  bool kwonly_marker = false;
  bool varkw = false;
  bool limit_counts_keywords = false;
  bool positional_limit_first = false;
};

// The binder's output: one optional value per parameter, the keywords that
// matched none (with `varkw`) and the errors reported after conversions.
// Everything left in it is released when it goes away.
class BoundArgs {
 public:
  static constexpr std::size_t kMaxSlots = 9;

  BoundArgs(const ArgSpec& spec, Heap& heap) noexcept : spec_(spec), heap_(heap) {
    slots_.fill(Value::undefined());
  }
  BoundArgs(const BoundArgs&) = delete;
  BoundArgs& operator=(const BoundArgs&) = delete;
  ~BoundArgs();

  const ArgSpec& spec() const noexcept { return spec_; }
  bool has(std::size_t i) const noexcept { return !slots_[i].is_undefined(); }
  const Value& peek(std::size_t i) const noexcept { return slots_[i]; }
  // Hands slot i over (Undefined when empty).
  Value take(std::size_t i) noexcept {
    Value v = slots_[i];
    slots_[i] = Value::undefined();
    return v;
  }
  std::vector<KwArg>& extra_kwargs() noexcept { return kwargs_; }
  // The deferred error to report once the conversions passed: a parameter
  // given twice first, then an unknown keyword.
  std::optional<ExecError> take_deferred();

 private:
  friend Result<void, ExecError> bind_args(const ArgSpec&, CallArgs&, BoundArgs&, const Interner&);
  const ArgSpec& spec_;
  Heap& heap_;
  std::array<Value, kMaxSlots> slots_;
  std::vector<KwArg> kwargs_;
  std::optional<ExecError> unexpected_keyword_;
  std::optional<ExecError> multiple_values_;
  std::size_t multiple_values_index_ = 0;
};

// Distributes the call's arguments (consumed) into `out`.
Result<void, ExecError> bind_args(const ArgSpec& spec, CallArgs& args, BoundArgs& out, const Interner& interner);
// The error for required parameter i left empty.
ExecError missing_argument_error_by_style(const ArgSpec& spec, std::size_t i);

// ---- shared conversions and helpers ------------------------------------------

// A 32-bit integer field (date and datetime): bool and int; OverflowError
// outside 32 bits, TypeError "'{}' object cannot be interpreted as an integer".
Result<std::int32_t, ExecError> i32_arg_from_value(const Value& v, Heap& heap, const Interner& interner);
// A 64-bit integer field (timedelta): big integers give OverflowError
// "Python int too large to convert to C int".
Result<std::int64_t, ExecError> i64_arg_from_value(const Value& v, Heap& heap, const Interner& interner);
// Whether a value can be called (builtins, functions, classes, bound
// methods, external functions; never an instance).
bool value_is_callable(const Value& v, Heap& heap);
// The items of any iterable (borrowed) as a new list.
Result<Value, ExecError> list_from_iterable(VM& vm, const Value& iterable);
// iter(v) for a constructor that converts iterables: when `v` cannot be
// iterated at all, the TypeError is the caller's `refusal` instead of
// "'{}' object is not iterable"; errors of a user __iter__ pass unchanged.
Result<Value, ExecError> iter_or_refuse(VM& vm, const Value& v, ExecError refusal);
// The memory pre-check before sizing a result from a program value.
Result<void, ExecError> check_memory(Heap& heap, std::uint64_t estimate);

}  // namespace obrix::ctor
