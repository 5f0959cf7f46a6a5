#pragma once
// Helpers the message encoders and decoders share.
#include <cstddef>
#include <utility>
#include <variant>

#include "obrix-proto/src/value.hpp"
#include "obrix-proto/src/wire/codec.hpp"

namespace obrix {

// The alternative I of a oneof variant, made the current one first
// (default-constructed) when another is set: a later field of the same
// oneof replaces the earlier one.
template <std::size_t I, class V>
auto& arm(V& v) {
  if (v.index() != I) v.template emplace<I>();
  return std::get<I>(v);
}

// The encoded length of one key/value entry (key field 1, value field 2).
inline std::size_t pair_len(const std::pair<ObrixObject, ObrixObject>& p) {
  return wire::len_field_len(1, value_encoded_len(p.first)) + wire::len_field_len(2, value_encoded_len(p.second));
}

}  // namespace obrix
