// libFuzzer entry for the state-control reader: any file contents give a
// live position or an error, and a position names slot 0 for even and slot
// 1 for odd generations.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "qoz-store/src/persistent/control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("control", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    auto n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  auto position = qoz::read_state_control(fd);
  ::close(fd);
  if (position && position->slot != (position->generation & 1)) __builtin_trap();
  return 0;
}
