/*
 * Matches a call's arguments to a static descriptor and words the failures in the descriptor's
 * style. bind_native_args tries a short positional path, then checks counts, fills slots from
 * positional values, matches keywords by name, and finally looks for required parameters without a
 * value. The order of these steps decides which error wins when a call has several. Values move
 * from CallArgs to BoundArgs one at a time, so at every return each has a single owner. For
 * Anonymous and Named, some errors are parked in BoundArgs, and the callee has to ask for them
 * through required and check_deferred.
 */
#include "obrix/src/args/bind_native.hpp"

#include <fmt/format.h>

#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// "{}() takes at most {} {}argument{} ({} given)".
ExecError takes_at_most_error(std::string_view name, std::size_t max, bool keyword, std::size_t given) {
  return type_error(fmt::format("{}() takes at most {} {}argument{} ({} given)", name, max,
                                keyword ? "keyword " : "", plural(max), given));
}

// A multiple-values error: raised at once, or deferred (Anonymous, Named).
struct MultipleValues {
  ExecError error;
  bool deferred;
};

// Index i is zero-based and the message counts from one, so a clash on params[1] reads "position
// (2)". A keyword-only parameter has no position, so its clash gets its own wording and is raised
// at once in every style.
MultipleValues multiple_values_error_by_style(const ArgSpec& spec, std::size_t i) {
  const ParamSpec& p = spec.params[i];
  if (p.kind == ParamKind::KeywordOnly) return {multiple_values_kwarg_error(spec.name, p.name), false};
  switch (spec.style) {
    case ArgErrorStyle::Def:
    case ArgErrorStyle::Positional: return {multiple_values_error(spec.name, p.name), false};
    case ArgErrorStyle::Clinic:
      return {type_error(fmt::format("argument for {}() given by name ('{}') and position ({})", spec.name, p.name,
                                     i + 1)),
              false};
    case ArgErrorStyle::Anonymous:
      return {type_error(
                  fmt::format("argument for function given by name ('{}') and position ({})", p.name, i + 1)),
              true};
    case ArgErrorStyle::Named:
      return {type_error(fmt::format("argument for {}() given by name ('{}') and position ({})", spec.name, p.name,
                                     i + 1)),
              true};
  }
  return {multiple_values_error(spec.name, p.name), false};
}

}  // namespace

// Slots emptied by take are Undefined and are passed to drop_value as well. The extra positional
// values are left alone because CallArgs owns them.
BoundArgs::~BoundArgs() {
  for (const Value& v : slots_) heap_.drop_value(v);
  for (KwArg& k : kwargs_) {
    heap_.drop_value(k.name);
    heap_.drop_value(k.value);
  }
}

Result<Value, ExecError> BoundArgs::required(std::size_t i) const {
  if (has(i)) [[likely]]
    return slots_[i];
  return unexpected(missing_argument_error_by_style(spec_, i));
}

Result<void, ExecError> BoundArgs::check_deferred() {
  if (deferred_multiple_) [[unlikely]] {
    // The error is moved out and cleared, so it is reported once. If both kinds are pending, a
    // second call returns the unexpected-keyword error.
    ExecError e = std::move(*deferred_multiple_);
    deferred_multiple_.reset();
    return unexpected(std::move(e));
  }
  if (deferred_unexpected_) [[unlikely]] {
    ExecError e = std::move(*deferred_unexpected_);
    deferred_unexpected_.reset();
    return unexpected(std::move(e));
  }
  return {};
}

ExecError missing_argument_error_by_style(const ArgSpec& spec, std::size_t i) {
  const ParamSpec& p = spec.params[i];
  // Parameters from max_positional onward can be filled by keyword only, so they have no position
  // to print.
  const bool positional = i < spec.max_positional;
  switch (spec.style) {
    case ArgErrorStyle::Anonymous:
      if (positional) return type_error(fmt::format("function missing required argument '{}' (pos {})", p.name, i + 1));
      return missing_kwonly_error(spec.name, {std::string(p.name)});
    case ArgErrorStyle::Named:
      if (positional)
        return type_error(fmt::format("{}() missing required argument '{}' (pos {})", spec.name, p.name, i + 1));
      return missing_kwonly_error(spec.name, {std::string(p.name)});
    default: return missing_positional_error(spec.name, {std::string(p.name)});
  }
}

ExecError too_many_args_error_by_style(const ArgSpec& spec, std::size_t p, std::size_t k) {
  const std::size_t t = p + k;
  if (spec.style == ArgErrorStyle::Anonymous) {
    return type_error(fmt::format("function takes at most {} {}arguments ({} given)", spec.max_positional,
                                  spec.kwonly_marker ? "positional " : "", t));
  }
  // With no positional arguments the message says "keyword": max 2, p 0 and k 3 give "takes at
  // most 2 keyword arguments (3 given)".
  return takes_at_most_error(spec.name, spec.max_positional, p == 0, t);
}

// Styles differ in whether the count given is p alone or p + k, and in whether the limit is
// max_positional or nparams.
ExecError too_many_positional_error_by_style(const ArgSpec& spec, std::size_t p, std::size_t k) {
  const std::size_t t = p + k;
  const std::size_t max = spec.max_positional;
  switch (spec.style) {
    case ArgErrorStyle::Def:
    case ArgErrorStyle::Positional: return too_many_args_error(spec.name, max, p);
    case ArgErrorStyle::Clinic:
      if (spec.min_positional_only > 0) return takes_at_most_error(spec.name, max, false, t);
      return too_many_args_error(spec.name, max, t);
    case ArgErrorStyle::Anonymous: {
      if (spec.min_positional_only > 0) return takes_at_most_error(spec.name, max, false, t);
      if (!spec.kwonly_marker)
        return type_error(fmt::format("function takes at most {} arguments ({} given)", max, t));
      // With max 2 and nparams 4, five positional values exceed even the full parameter list, so
      // the limit shown is 4. Three values exceed only the positional part, so it is 2.
      if (t > spec.nparams && spec.nparams > max)
        return type_error(fmt::format("function takes at most {} arguments ({} given)", spec.nparams, t));
      return type_error(fmt::format("function takes at most {} positional arguments ({} given)", max, t));
    }
    case ArgErrorStyle::Named: {
      if (spec.min_positional_only > 0 || !spec.kwonly_marker) return takes_at_most_error(spec.name, max, false, t);
      // While the total still fits nparams, only the positional count is at fault, so p is
      // printed: max 2, nparams 4, p 3 and k 1 report 3 given. One more argument makes the total
      // 5, and the last return reports 5 against 4.
      if (t <= spec.nparams)
        return type_error(fmt::format("{}() takes {} {} positional argument{} ({} given)", spec.name,
                                      spec.min_positional == max ? "exactly" : "at most", max, plural(max), p));
      return takes_at_most_error(spec.name, spec.nparams, false, t);
    }
  }
  return too_many_args_error(spec.name, max, p);
}

// Equal bounds mean an exact count, so both directions share one wording: min 2, max 2 and n 3
// report 2 expected. With min 1 and max 3, n 0 gets the too-few form instead.
Result<void, ExecError> check_positional_arity(const ArgSpec& spec, std::size_t n) {
  const std::size_t min = spec.min_positional, max = spec.max_positional;
  if (n < min)
    return unexpected(min != max ? too_few_args_error(spec.name, min, n)
                                 : expected_arg_count_error(spec.name, min, n));
  if (n > max)
    return unexpected(min != max ? too_many_args_error(spec.name, max, n)
                                 : expected_arg_count_error(spec.name, max, n));
  return {};
}

Result<void, ExecError> bind_native_args(const ArgSpec& spec, CallArgs& args, BoundArgs& bound,
                                         const Interner& interner) {
  const std::size_t p = args.pos_count();
  const std::size_t k = args.kw_count();
  const std::size_t max = spec.max_positional;

  // Positional calls within the counts: straight into the slots.
  if (k == 0 && p <= max && p >= spec.min_positional && p <= 2) [[likely]] {
    // This path skips the required-parameter checks below, so min_positional has to cover every
    // required positional parameter of the descriptor.
    for (std::size_t i = 0; i < p; ++i) bound.slots_[i] = args.take_pos(i);
    return {};
  }

  if (spec.keywords_unsupported && k > 0)
    return unexpected(exc_error(ExcType::NotImplementedError,
                                fmt::format("{}() does not yet support keyword arguments", spec.name)));
  if (spec.style == ArgErrorStyle::Positional) {
    // Keywords are rejected before the count is looked at, so a call wrong in both ways reports
    // the keywords.
    if (k > 0) return unexpected(no_keyword_arguments_error(spec.at_once_name()));
    OBRIX_TRY(check_positional_arity(spec, p));
  }
  if (spec.positional_limit_first && k == 0 && p > max) return unexpected(too_many_args_error(spec.name, max, p));

  bool too_many = false;
  if (spec.limit_counts_keywords && p + k > max) {
    return unexpected(too_many_args_error_by_style(spec, p, k));
  } else if (spec.min_positional_only > 0 &&
             (spec.style == ArgErrorStyle::Clinic || spec.style == ArgErrorStyle::Anonymous ||
              spec.style == ArgErrorStyle::Named) &&
             p < spec.min_positional_only) {
    return unexpected(too_few_positional_error(spec.name, spec.min_positional_only, p));
  } else if (p > max && !spec.varargs) {
    if (spec.style != ArgErrorStyle::Def) return unexpected(too_many_positional_error_by_style(spec, p, k));
    // Def waits until the keywords are bound, because its message also counts the keyword-only
    // arguments given. A bad keyword found in between is therefore reported first.
    too_many = true;
  }

  const std::size_t bound_pos = p < max ? p : max;
  for (std::size_t i = 0; i < bound_pos; ++i) bound.slots_[i] = args.take_pos(i);
  if (spec.varargs && p > max) {
    // With max 2 and p 5, slots 0 and 1 are filled and extra_ points at the third value with a
    // count of 3. The pointer aims into `args`, which must outlive its use.
    bound.extra_ = args.pos() + max;
    bound.extra_count_ = p - max;
  }

  std::vector<KwArg>& kws = args.kw();
  for (std::size_t j = 0; j < kws.size(); ++j) {
    KwArg& kw = kws[j];
    auto text = str_text(kw.name, args.heap(), interner);
    if (!text) return unexpected(keywords_must_be_strings_error());
    // nparams serves as the "no match" value, being one past the last valid index.
    std::size_t found = spec.nparams;
    for (std::size_t i = 0; i < spec.nparams; ++i) {
      if (spec.params[i].keyword && spec.params[i].name == *text) {
        found = i;
        break;
      }
    }
    if (found < spec.nparams) {
      const ParamSpec& param = spec.params[found];
      // Reached only by a positional-only parameter whose `keyword` flag is set. With the flag
      // off, the name never matches and is treated like an unknown keyword.
      if (param.kind == ParamKind::PositionalOnly)
        return unexpected(posonly_as_kwarg_error(spec.name, param.name));
      if (bound.slots_[found].is_undefined()) {
        bound.slots_[found] = kw.value;
        // Clearing the source completes the move; otherwise both `args` and `bound` would release
        // the value.
        kw.value = Value::undefined();
        continue;
      }
      MultipleValues mv = multiple_values_error_by_style(spec, found);
      if (!mv.deferred) return unexpected(std::move(mv.error));
      // The clash on the lowest parameter index wins, whatever the keyword order. If b (index 1)
      // clashes first and a (index 0) later, a replaces b; in the opposite order a stays. The
      // rejected value remains in `args`.
      if (!bound.deferred_multiple_ || bound.deferred_multiple_index_ > found) {
        bound.deferred_multiple_ = std::move(mv.error);
        bound.deferred_multiple_index_ = found;
      }
      continue;
    }
    if (spec.varkw) {
      // At most the keywords from j on can land here, so one reservation suffices: 5 keywords with
      // the first unmatched at index 2 reserve 3.
      if (bound.kwargs_.empty()) bound.kwargs_.reserve(kws.size() - j);
      bound.kwargs_.push_back(kw);
      kw = KwArg{Value::undefined(), Value::undefined()};
      continue;
    }
    if (spec.style == ArgErrorStyle::Anonymous || spec.style == ArgErrorStyle::Named) {
      // Only the first unknown keyword is kept, and the loop goes on because a later clash still
      // has to be recorded.
      if (!bound.deferred_unexpected_) {
        bound.deferred_unexpected_ =
            spec.style == ArgErrorStyle::Anonymous
                ? type_error(fmt::format("this function got an unexpected keyword argument '{}'", *text))
                : unexpected_kwarg_error(spec.name, *text);
      }
      continue;
    }
    return unexpected(unexpected_kwarg_error(spec.at_once_name(), *text));
  }

  if (too_many) {
    std::size_t kwonly_given = 0;
    // Positional values never go past slot max - 1, so a filled slot from max on came from a
    // keyword.
    for (std::size_t i = max; i < spec.nparams; ++i)
      if (bound.has(i)) ++kwonly_given;
    return unexpected(too_many_positional_error(spec.name, spec.min_positional, max, p, kwonly_given));
  }
  // Success here does not mean the call is valid: missing parameters and deferred errors are left
  // for the callee to discover.
  if (spec.style == ArgErrorStyle::Anonymous || spec.style == ArgErrorStyle::Named) return {};
  std::vector<std::string> missing;
  // All missing names are gathered into one message, and missing positional parameters are
  // reported ahead of keyword-only ones.
  for (std::size_t i = 0; i < max && i < spec.nparams; ++i)
    if (spec.params[i].required && !bound.has(i)) missing.emplace_back(spec.params[i].name);
  if (!missing.empty()) return unexpected(missing_positional_error(spec.name, missing));
  for (std::size_t i = max; i < spec.nparams; ++i)
    if (spec.params[i].required && !bound.has(i)) missing.emplace_back(spec.params[i].name);
  if (!missing.empty()) return unexpected(missing_kwonly_error(spec.name, missing));
  return {};
}

}  // namespace obrix
