#pragma once
// The parameter signature of a def or lambda, as argument binding reads it.
// Default values live apart, in one list: positional-only defaults, then
// positional-or-keyword defaults, then keyword-only defaults.
#include <cstdint>
#include <optional>
#include <vector>

#include "obrix/src/value.hpp"

namespace obrix {

struct KeywordOnlyDefault {
  bool has_default = false;
  std::uint32_t index = 0;  // position among the keyword-only defaults
  friend bool operator==(const KeywordOnlyDefault&, const KeywordOnlyDefault&) = default;
};

struct Signature {
  std::optional<std::vector<StringId>> positional_only;
  std::optional<std::vector<StringId>> positional;
  std::optional<std::vector<StringId>> keyword_only;
  std::optional<std::vector<KeywordOnlyDefault>> keyword_only_defaults;  // present with keyword_only
  std::optional<StringId> var_args;
  std::optional<StringId> var_kwargs;
  std::uint64_t positional_only_defaults = 0;
  std::uint64_t positional_defaults = 0;
  // 0: plain positional parameters without defaults; 1: only positional
  // parameters, some with defaults; 2: anything else.
  std::uint8_t shape = 0;
};

// `keyword_only_has_default` has one flag per keyword-only parameter.
Signature build_signature(std::vector<StringId> positional_only, std::uint64_t positional_only_defaults,
                          std::vector<StringId> positional, std::uint64_t positional_defaults,
                          std::vector<StringId> keyword_only, const std::vector<bool>& keyword_only_has_default,
                          std::optional<StringId> var_args, std::optional<StringId> var_kwargs);

}  // namespace obrix
