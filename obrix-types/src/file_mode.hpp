#pragma once
// The parsed mode of an open file. The kind numbers travel in the worker
// protocol and in stored open-file records: never reorder them.
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"

namespace obrix {

enum class FileModeKind : std::uint8_t {
  Read = 0,
  ReadPlus = 1,
  Write = 2,
  WritePlus = 3,
  Append = 4,
  AppendPlus = 5,
};

constexpr bool is_file_mode_kind_number(unsigned n) noexcept { return n <= 5; }

struct FileMode {
  FileModeKind kind = FileModeKind::Read;
  bool binary = false;

  // Parses the mode argument of open(). Only "r", "w" and "a" kinds come out;
  // the error is the message for the caller's ValueError.
  static Result<FileMode, std::string> parse(std::string_view mode);

  // Canonical text: "r", "rb", "r+", "rb+", "w", ..., "ab+".
  std::string_view text() const noexcept;

  bool readable() const noexcept { return kind != FileModeKind::Write && kind != FileModeKind::Append; }
  bool writable() const noexcept { return kind != FileModeKind::Read; }
  bool is_plus() const noexcept {
    return kind == FileModeKind::ReadPlus || kind == FileModeKind::WritePlus || kind == FileModeKind::AppendPlus;
  }

  friend bool operator==(FileMode, FileMode) = default;
};

// "." — the current directory: the os module's default path and the relative
// form of the workspace root.
std::string current_dir_string();

}  // namespace obrix
