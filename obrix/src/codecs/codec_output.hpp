#pragma once
// The output buffer the encoders and decoders share.
#include <cstddef>
#include <utility>

#include "obrix/src/codecs/codecs.hpp"
#include "obrix/src/types/str/text_builder.hpp"

namespace obrix {

// A builder for about `estimate` bytes of output; the memory limit's error
// when even that does not fit.
inline Result<LimitedStringBuilder, ExecError> output_for(std::size_t estimate, Heap& heap) {
  auto b = LimitedStringBuilder::with_capacity(estimate, heap);
  if (!b.ok()) return unexpected(b.error().into_exec_error());
  return std::move(b).value();
}

}  // namespace obrix
