/*
 * Binds a call's arguments to the parameters described by an ArgSpec and converts single arguments
 * for the constructors. bind_args moves values out of the CallArgs into a BoundArgs, which owns
 * them from then on and drops what is left at its end. The spec's style picks both the wording of
 * errors and the order of checks. For the Anonymous and Named styles some errors are stored in the
 * BoundArgs instead of being returned, and missing parameters are not checked, so a caller must
 * also use take_deferred and missing_argument_error_by_style. The remaining helpers turn values
 * into integers, lists or iterators and check memory estimates.
 */
#include "obrix/src/types/constructors_args.hpp"

#include <fmt/format.h>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::ctor {

namespace {

// "{}() takes at most {} {}argument{} ({} given)".
ExecError takes_at_most(std::string_view name, std::size_t max, bool keyword, std::size_t given) {
  return type_error(fmt::format("{}() takes at most {} {}argument{} ({} given)", name, max, keyword ? "keyword " : "",
                                plural(max), given));
}

ExecError too_many_args_by_style(const ArgSpec& s, std::size_t p, std::size_t k) {
  const std::size_t t = p + k;
  if (s.style == ArgStyle::Anonymous)
    return type_error(fmt::format("function takes at most {} {}arguments ({} given)", s.max_positional,
                                  s.kwonly_marker ? "positional " : "", t));
  // When no positional argument was given, the message speaks of "keyword" arguments; the count is
  // the total either way.
  return takes_at_most(s.name, s.max_positional, p == 0, t);
}

// The styles differ in which count they report, positional only (p) or positional plus keyword
// (t), and in which limit they name.
ExecError too_many_positional_by_style(const ArgSpec& s, std::size_t p, std::size_t k) {
  const std::size_t t = p + k;
  const std::size_t nparams = s.params.size();
  switch (s.style) {
    case ArgStyle::Def:
    case ArgStyle::Positional: return too_many_args_error(s.name, s.max_positional, p);
    default: break;
  }
  // Having positional-only parameters overrides the wording of the styles handled below, so this
  // test has to come before the second switch.
  if (s.min_positional_only > 0) return takes_at_most(s.name, s.max_positional, false, t);
  switch (s.style) {
    case ArgStyle::Clinic: return too_many_args_error(s.name, s.max_positional, t);
    case ArgStyle::Anonymous:
      // With a keyword-only marker, 3 parameters and 2 positional places, 4 arguments give "at
      // most 3 arguments (4 given)", while 3 give "at most 2 positional arguments (3 given)".
      // Without the marker the positional maximum is the limit named.
      if (!s.kwonly_marker || (t > nparams && nparams > s.max_positional))
        return type_error(fmt::format("function takes at most {} arguments ({} given)",
                                      s.kwonly_marker ? nparams : s.max_positional, t));
      return type_error(fmt::format("function takes at most {} positional arguments ({} given)", s.max_positional, t));
    default:  // Named
      if (!s.kwonly_marker) return takes_at_most(s.name, s.max_positional, false, t);
      // The total still fits the parameter list, so the fault is in the positional count. With min
      // and max 2 and 3 parameters, 3 positional arguments give "exactly 2", whereas 4 arguments
      // fall to the last line and its limit of 3.
      if (t <= nparams)
        return type_error(fmt::format("{}() takes {} {} positional argument{} ({} given)", s.name,
                                      s.min_positional == s.max_positional ? "exactly" : "at most", s.max_positional,
                                      plural(s.max_positional), p));
      return takes_at_most(s.name, nparams, false, t);
  }
}

// The error for a parameter given by position and by keyword; `deferred`
// tells whether the binder keeps it for later.
ExecError multiple_values_by_style(const ArgSpec& s, std::size_t i, bool& deferred) {
  const ParamSpec& p = s.params[i];
  deferred = false;
  // Tested before the style because this message names no position.
  if (p.kind == ParamKind::KeywordOnly)
    return type_error(fmt::format("{}() got multiple values for keyword argument '{}'", s.name, p.name));
  switch (s.style) {
    case ArgStyle::Def:
    case ArgStyle::Positional: return multiple_values_error(s.name, p.name);
    case ArgStyle::Anonymous:
      deferred = true;
      return type_error(fmt::format("argument for function given by name ('{}') and position ({})", p.name, i + 1));
    // Named shares its text with the default case but is marked as deferred first, hence the
    // fallthrough.
    case ArgStyle::Named: deferred = true; [[fallthrough]];
    default:
      return type_error(fmt::format("argument for {}() given by name ('{}') and position ({})", s.name, p.name, i + 1));
  }
}

}  // namespace

// Releases every slot and both halves of each collected keyword pair, so a bind that fails halfway
// leaves nothing bound for the caller to free.
BoundArgs::~BoundArgs() {
  for (Value& v : slots_) heap_.drop_value(v);
  for (KwArg& k : kwargs_) {
    heap_.drop_value(k.name);
    heap_.drop_value(k.value);
  }
}

std::optional<ExecError> BoundArgs::take_deferred() {
  // A doubly given parameter is reported ahead of an unexpected keyword. The exchange empties the
  // stored error, so each one is handed out once.
  if (multiple_values_) return std::exchange(multiple_values_, std::nullopt);
  if (unexpected_keyword_) return std::exchange(unexpected_keyword_, std::nullopt);
  return std::nullopt;
}

// Works in a fixed order: the shortcut, the count limits, positional values, keywords, then
// missing parameters. Which error wins when a call has several faults depends on that order. On
// every return `args` has been consumed, while values already bound stay in `out`.
Result<void, ExecError> bind_args(const ArgSpec& s, CallArgs& args, BoundArgs& out, const Interner& interner) {
  Heap& heap = args.heap();
  const std::size_t p = args.pos_count();
  const std::size_t k = args.kw_count();
  // Shortcuts: every slot the call fills is a leading positional one.
  if (k == 0 && p <= 2 && p >= s.min_positional && p <= s.max_positional) {
    // With a minimum of 1 and a maximum of 2, calls with one or two positional arguments finish
    // here; a call with none goes on to the full checks.
    for (std::size_t i = 0; i < p; ++i) out.slots_[i] = args.take_pos(i);
    args.clear();
    return {};
  }
  // Failures after the shortcut and before the final clear go through here, so unconsumed
  // arguments are released along with returning the error.
  auto fail = [&](ExecError e) -> Result<void, ExecError> {
    args.clear();
    return unexpected(std::move(e));
  };
  // Keywords are refused outright in this style, and equal limits select the exact-count wording.
  // A call that passes has no keywords and a count within bounds.
  if (s.style == ArgStyle::Positional) {
    if (k > 0) return fail(no_keyword_arguments_error(s.name));
    if (p < s.min_positional)
      return fail(s.min_positional == s.max_positional ? expected_arg_count_error(s.name, s.min_positional, p)
                                                       : too_few_args_error(s.name, s.min_positional, p));
    if (p > s.max_positional)
      return fail(s.min_positional == s.max_positional ? expected_arg_count_error(s.name, s.max_positional, p)
                                                       : too_many_args_error(s.name, s.max_positional, p));
  }
  // Gives this error precedence over the positional-only minimum and the style-specific wording
  // further down.
  if (s.positional_limit_first && k == 0 && p > s.max_positional)
    return fail(too_many_args_error(s.name, s.max_positional, p));
  bool too_many_later = false;
  if (s.limit_counts_keywords && p + k > s.max_positional) return fail(too_many_args_by_style(s, p, k));
  if (s.min_positional_only > 0 && s.style != ArgStyle::Def && s.style != ArgStyle::Positional &&
      p < s.min_positional_only)
    return fail(type_error(fmt::format("{}() takes at least {} positional argument{} ({} given)", s.name,
                                       s.min_positional_only, plural(s.min_positional_only), p)));
  if (p > s.max_positional) {
    if (s.style != ArgStyle::Def) return fail(too_many_positional_by_style(s, p, k));
    // For Def the error also states how many keyword-only arguments were given, which is known
    // only after the keywords are bound, so it is raised after the loop.
    too_many_later = true;
  }
  // Surplus positional values of a Def call stay in `args` and are released when the delayed error
  // is returned.
  const std::size_t taken = std::min(p, s.max_positional);
  for (std::size_t i = 0; i < taken; ++i) out.slots_[i] = args.take_pos(i);
  for (KwArg& kw : args.kw()) {
    // Name and value are taken out of `args` and given to guards, so any way out of this iteration
    // releases them exactly once unless a release() has passed them on.
    Value key = std::exchange(kw.name, Value::undefined());
    Value value = std::exchange(kw.value, Value::undefined());
    ValueGuard key_guard(heap, key);
    ValueGuard value_guard(heap, value);
    auto text = str_text(key, heap, interner);
    if (!text) return fail(type_error("keywords must be strings"));
    std::size_t found = s.params.size();
    for (std::size_t i = 0; i < s.params.size(); ++i) {
      // A parameter not marked `named` never matches, so a keyword with its name is treated as
      // unknown.
      if (s.params[i].named && s.params[i].name == *text) {
        found = i;
        break;
      }
    }
    if (found < s.params.size()) {
      const ParamSpec& param = s.params[found];
      if (param.kind == ParamKind::PositionalOnly)
        return fail(type_error(fmt::format(
            "{}() got some positional-only arguments passed as keyword arguments: '{}'", s.name, param.name)));
      // The slot is still empty, so the value moves in and the guard gives it up; the key is no
      // longer needed and is dropped by its own guard.
      if (!out.has(found)) {
        out.slots_[found] = value_guard.release();
        continue;
      }
      bool deferred = false;
      ExecError e = multiple_values_by_style(s, found, deferred);
      if (!deferred) return fail(std::move(e));
      // Among several doubly given parameters the one with the lowest index is kept: if index 2
      // clashes first and index 0 later, the error for 0 replaces the earlier one.
      if (!out.multiple_values_ || found < out.multiple_values_index_) {
        out.multiple_values_ = std::move(e);
        out.multiple_values_index_ = found;
      }
      continue;
    }
    if (s.varkw) {
      out.kwargs_.push_back(KwArg{key_guard.release(), value_guard.release()});
      continue;
    }
    if (s.style == ArgStyle::Anonymous || s.style == ArgStyle::Named) {
      // Only the first unknown keyword is remembered, and binding goes on with the rest.
      if (!out.unexpected_keyword_)
        out.unexpected_keyword_ =
            s.style == ArgStyle::Anonymous
                ? type_error(fmt::format("this function got an unexpected keyword argument '{}'", *text))
                : unexpected_kwarg_error(s.name, *text);
      continue;
    }
    return fail(unexpected_kwarg_error(s.name, *text));
  }
  if (too_many_later) {
    std::size_t kwonly_given = 0;
    // For 2 positional places and 4 parameters, a call with 3 positional values and one
    // keyword-only value yields p = 3 and kwonly_given = 1.
    for (std::size_t i = s.max_positional; i < s.params.size(); ++i) kwonly_given += out.has(i) ? 1 : 0;
    return fail(too_many_positional_error(s.name, s.min_positional, s.max_positional, p, kwonly_given));
  }
  args.clear();
  // These styles stop here: empty required slots and any deferred error are left in `out` for the
  // caller to examine.
  if (s.style == ArgStyle::Anonymous || s.style == ArgStyle::Named) return {};
  std::vector<std::string> missing;
  // All missing positional names are collected into one error, and they are reported before any
  // missing keyword-only ones are looked for.
  for (std::size_t i = 0; i < s.max_positional && i < s.params.size(); ++i)
    if (s.params[i].required && !out.has(i)) missing.emplace_back(s.params[i].name);
  if (!missing.empty()) return unexpected(missing_positional_error(s.name, missing));
  for (std::size_t i = s.max_positional; i < s.params.size(); ++i)
    if (s.params[i].required && !out.has(i)) missing.emplace_back(s.params[i].name);
  if (!missing.empty()) return unexpected(missing_positional_error(s.name, missing, "keyword-only"));
  return {};
}

ExecError missing_argument_error_by_style(const ArgSpec& s, std::size_t i) {
  const std::string_view name = s.params[i].name;
  if (s.style == ArgStyle::Anonymous || s.style == ArgStyle::Named) {
    // Only parameters below the positional maximum have a position to report, counted from 1:
    // index 1 reads "(pos 2)".
    if (i < s.max_positional) {
      if (s.style == ArgStyle::Anonymous)
        return type_error(fmt::format("function missing required argument '{}' (pos {})", name, i + 1));
      return type_error(fmt::format("{}() missing required argument '{}' (pos {})", s.name, name, i + 1));
    }
    return missing_positional_error(s.name, {std::string(name)}, "keyword-only");
  }
  return missing_positional_error(s.name, {std::string(name)});
}

// ---- conversions ---------------------------------------------------------------

namespace {

ExecError not_an_integer(const Value& v, Heap& heap, const Interner& interner) {
  return type_error(fmt::format("'{}' object cannot be interpreted as an integer", arg_type_name(v, heap, interner)));
}

}  // namespace

Result<std::int32_t, ExecError> i32_arg_from_value(const Value& v, Heap& heap, const Interner& interner) {
  // Bools carry their number in the same field as ints, so both take this path. The range is
  // tested on the wide value, before the cast could cut it.
  if (v.tag == ValueTag::Bool || v.tag == ValueTag::Int) {
    if (v.i > INT32_MAX) return unexpected(exc_error(ExcType::OverflowError, "signed integer is greater than maximum"));
    if (v.i < INT32_MIN) return unexpected(exc_error(ExcType::OverflowError, "signed integer is less than minimum"));
    return static_cast<std::int32_t>(v.i);
  }
  // A big integer is still an integer, so it gets an OverflowError and not the TypeError meant for
  // other types.
  if (big_int_of(v, heap, interner) != nullptr)
    return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C long"));
  return unexpected(not_an_integer(v, heap, interner));
}

Result<std::int64_t, ExecError> i64_arg_from_value(const Value& v, Heap& heap, const Interner& interner) {
  // The inline number already fits the result type, so no range test is needed; only big integers
  // can overflow here.
  if (v.tag == ValueTag::Bool || v.tag == ValueTag::Int) return v.i;
  if (big_int_of(v, heap, interner) != nullptr)
    return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C int"));
  return unexpected(not_an_integer(v, heap, interner));
}

// Decides by tag and heap kind alone and runs no code. Kinds not listed, instances among them,
// count as not callable.
bool value_is_callable(const Value& v, Heap& heap) {
  switch (v.tag) {
    case ValueTag::Builtin:
    case ValueTag::ModuleFunction:
    case ValueTag::DefFunction: return true;
    case ValueTag::Ref:
      switch (heap.kind(v.heap_id())) {
        case HeapKind::Closure:
        case HeapKind::FunctionDefaults:
        case HeapKind::Class:
        case HeapKind::NamedTupleClass:
        case HeapKind::BoundMethod:
        case HeapKind::ExternalFunction: return true;
        default: return false;
      }
    default: return false;
  }
}

Result<Value, ExecError> list_from_iterable(VM& vm, const Value& iterable) {
  std::vector<Value> items;
  auto r = collect_iterable(vm, iterable, items);
  if (!r.ok()) {
    // Collection may have stopped partway, and the vector does not release its values by itself.
    vm.heap.drop_values(items);
    return unexpected(std::move(r).error());
  }
  ListData l;
  // The flag must be true as soon as one item is a heap reference, so it is computed over all
  // items before they move into the list.
  for (const Value& v : items) l.contains_refs |= v.is_ref();
  l.items = std::move(items);
  return vm.heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
}

// Swaps in the caller's wording only for a catchable TypeError. Success, uncatchable errors and
// other exception types pass through unchanged.
Result<Value, ExecError> iter_or_refuse(VM& vm, const Value& v, ExecError refusal) {
  auto it = py_iter(vm, v);
  if (it.ok() || !it.error().is_catchable() || it.error().exc_type() != ExcType::TypeError) return it;
  // If the instance's class does define `__iter__`, the TypeError is kept as it is, since
  // replacing it would hide an error that arose while iterating was attempted.
  if (v.is_ref() && vm.heap.kind(v.heap_id()) == HeapKind::Instance) {
    HeapId cls = heap_get<HeapKind::Instance>(vm.heap.get(v.heap_id()))->class_id;
    if (class_lookup_text(vm, cls, "__iter__")) return it;
  }
  return unexpected(std::move(refusal));
}

Result<void, ExecError> check_memory(Heap& heap, std::uint64_t estimate) {
  if (auto e = heap.check_memory_estimate(estimate)) return unexpected(e->into_exec_error());
  // Without a limit the heap's own ceiling still bounds one allocation, so
  // a huge request fails here instead of in the allocator.
  constexpr std::uint64_t ceiling = Heap::kInternalMemoryCeiling;
  // Testing the estimate first keeps the subtraction from wrapping, and comparing against the
  // difference avoids an overflowing sum. With a ceiling of 100, 30 in use and an estimate of 80,
  // 30 exceeds 20 and the request fails. The min caps the estimate in the reported figure.
  if (estimate > ceiling || heap.used_bytes() > ceiling - estimate)
    return unexpected(ResourceError(MemoryLimitFailure{ceiling, heap.used_bytes() + std::min(estimate, ceiling)})
                          .into_exec_error());
  return {};
}

}  // namespace obrix::ctor
