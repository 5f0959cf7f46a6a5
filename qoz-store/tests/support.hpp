/*
 * Gives each test its own directory on disk, removed again when the TempDir goes out of scope,
 * along with predictable digests and a guard that keeps injected host faults from leaking between
 * tests. The raw file helpers take full paths, which TempDir::file builds.
 */
#pragma once
// Shared fixtures of the store tests: a temporary data directory, file
// helpers that go around the store to inspect or damage its files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qoz-commit/src/host.hpp"
#include "qoz-vfs/src/digest.hpp"

namespace qoz::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qoz-store-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and it
    // creates the directory in the same step.
    char* p = ::mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp failed");
    path_ = p;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  PinnedDirectory pin() const {
    // O_DIRECTORY makes the open fail on anything but a directory. Each call opens a new
    // descriptor, which is handed over to Fd.
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open temp dir failed");
    return new_pinned_directory(path_, Fd(fd));
  }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint64_t file_size(const std::string& path) { return std::filesystem::file_size(path); }

// The filler depends only on n modulo 256, so 1 and 257 would collide; storing the low 24 bits of
// n in the first three bytes keeps them apart.
inline Digest digest_of(int n) {
  Digest d;
  for (int i = 0; i < 32; ++i) d.bytes[i] = static_cast<std::uint8_t>(n * 31 + i * 7);
  d.bytes[0] = static_cast<std::uint8_t>(n);
  d.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  d.bytes[2] = static_cast<std::uint8_t>(n >> 16);
  return d;
}

// Clears host fault injection around a test.
struct FaultReset {
  FaultReset() { host_faults::disarm_all(); }
  ~FaultReset() {
    host_faults::disarm_all();
    host_faults::set_hook(nullptr);
  }
};

// v as eight little-endian bytes.
inline std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

}  // namespace qoz::testing
