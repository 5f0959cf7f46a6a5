/*
 * Packs a callable's parameter lists into a Signature for argument binding: empty lists become
 * absent optionals, each keyword-only default gets its place, and the mix of parameters found
 * decides which of three shapes the result has.
 */
#include "obrix/src/args/signature.hpp"

#include "obrix-types/src/internal_error.hpp"

namespace obrix {

Signature build_signature(std::vector<StringId> positional_only, std::uint64_t positional_only_defaults,
                          std::vector<StringId> positional, std::uint64_t positional_defaults,
                          std::vector<StringId> keyword_only, const std::vector<bool>& keyword_only_has_default,
                          std::optional<StringId> var_args, std::optional<StringId> var_kwargs) {
  invariant(keyword_only_has_default.size() == keyword_only.size(),
            "build_signature: one default flag per keyword-only parameter");
  Signature s;
  // Tested before the moves, since a moved-from vector no longer tells what it held.
  const bool has_posonly = !positional_only.empty();
  const bool has_kwonly = !keyword_only.empty();
  if (has_posonly) s.positional_only = std::move(positional_only);
  if (!positional.empty()) s.positional = std::move(positional);
  if (has_kwonly) {
    std::vector<KeywordOnlyDefault> d;
    std::uint32_t k = 0;
    // k advances only on true, so the flags true, false, true give default indexes 0, none and 1.
    for (bool has : keyword_only_has_default) d.push_back(has ? KeywordOnlyDefault{true, k++} : KeywordOnlyDefault{});
    s.keyword_only = std::move(keyword_only);
    s.keyword_only_defaults = std::move(d);
  }
  s.var_args = var_args;
  s.var_kwargs = var_kwargs;
  s.positional_only_defaults = positional_only_defaults;
  s.positional_defaults = positional_defaults;
  if (!has_posonly && !has_kwonly && !var_args && !var_kwargs && positional_only_defaults == 0)
    s.shape = positional_defaults == 0 ? 0 : 1;
  else
    s.shape = 2;
  return s;
}

}  // namespace obrix
