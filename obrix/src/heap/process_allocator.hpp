#pragma once
// Allocator settings for a process that runs programs and nothing else
// (the worker, obrix-run); never applied inside a host's own process.

namespace obrix {

// Buffers up to 16 MiB come from the allocator's arena and freed space up to
// 16 MiB stays mapped, rather than each large buffer being mapped and
// unmapped on its own. A program that builds and drops lists and texts of
// megabytes in a loop otherwise pays a fresh zeroed page for every 4 KiB of
// every buffer. The extra space held is far inside the margin the worker's
// data limit leaves above the run's memory limit.
void tune_process_allocator() noexcept;

}  // namespace obrix
