#pragma once
// Descriptor steps shared by the state-control file and the state logs;
// each failure names its operation.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "qoz-commit/src/host.hpp"
#include "qoz-store/src/records.hpp"

namespace qoz {

inline StoreResult<void> seek(int fd, std::uint64_t offset, const char* op) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return obrix::unexpected(StoreError::io(op, SysError::last()));
  return {};
}

inline StoreResult<void> write_bytes(int fd, std::string_view data, const char* op) {
  auto r = write_all(fd, data);
  if (!r) return obrix::unexpected(StoreError::io(op, r.error()));
  return {};
}

inline StoreResult<void> flush(int fd, const char* op) {
  auto r = sync_file(fd);
  if (!r) return obrix::unexpected(StoreError::io(op, r.error()));
  return {};
}

}  // namespace qoz
