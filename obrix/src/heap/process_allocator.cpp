#include "obrix/src/heap/process_allocator.hpp"

#include <malloc.h>

namespace obrix {

namespace {
constexpr int kArenaBufferLimit = 16 << 20;
}  // namespace

void tune_process_allocator() noexcept {
  // Fixing the thresholds also stops the allocator's own adjustment of them,
  // which only starts after the first large buffer has been unmapped.
  ::mallopt(M_MMAP_THRESHOLD, kArenaBufferLimit);
  ::mallopt(M_TRIM_THRESHOLD, kArenaBufferLimit);
}

}  // namespace obrix
