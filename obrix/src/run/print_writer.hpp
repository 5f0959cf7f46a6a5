#pragma once
// Where a program's print output goes. The host hands a writer to each run
// step; the builtin print writes every piece through it.
//
// In a worker process standard output carries protocol frames, so the
// worker forbids the process-stdout sink once at start-up
// (`forbid_process_stdout`); from then on creating or using it is an
// internal error rather than a corrupted stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/result.hpp"

namespace obrix {

// One entry of a collected output list: kind 0 is program output; other
// kinds belong to the list's owner and are never appended to by the writer.
struct OutputEntry {
  std::uint8_t kind = 0;
  std::string text;
  friend bool operator==(const OutputEntry&, const OutputEntry&) = default;
};

// The host-side receiver of the `Callback` sink.
class PrintCallback {
 public:
  virtual ~PrintCallback() = default;
  virtual Result<void, ObrixException> write_str(std::string text) = 0;
  virtual Result<void, ObrixException> write_char(char c) = 0;
};

// The output size once `piece` bytes join `current` (saturating), or the
// MemoryError "memory limit exceeded: {new size} bytes > {cap} bytes" when
// that passes `cap`: the one output-limit check of every capped sink.
Result<std::size_t, ObrixException> grow_output(std::size_t current, std::size_t piece, std::size_t cap);

class PrintWriter {
 public:
  enum class Kind : std::uint8_t { Disabled = 0, ProcessStdout = 1, Collect = 2, CollectLines = 3, Callback = 4 };

  static PrintWriter disabled() noexcept { return PrintWriter(Kind::Disabled); }
  // In-process use only; an internal error once stdout is forbidden.
  static PrintWriter process_stdout();
  // Appends to `buffer` (borrowed; must outlive the writer).
  static PrintWriter collect(std::string& buffer, std::optional<std::size_t> cap = std::nullopt) noexcept;
  // Appends to `lines` (borrowed; must outlive the writer).
  static PrintWriter collect_lines(std::vector<OutputEntry>& lines,
                                   std::optional<std::size_t> cap = std::nullopt) noexcept;
  // Hands output to `callback` (borrowed; must outlive the writer).
  static PrintWriter callback(PrintCallback& callback) noexcept;

  Kind kind() const noexcept { return kind_; }

  // Appends a text. Fails, appending nothing, with MemoryError "memory limit
  // exceeded: {new size} bytes > {cap} bytes" when a capped sink would pass
  // its cap; a callback's failure is passed back unchanged.
  Result<void, ObrixException> push_str(std::string_view text);
  Result<void, ObrixException> push_str(std::string&& text);
  Result<void, ObrixException> push_str(const char* text) { return push_str(std::string_view(text)); }
  // Appends one ASCII character (print's default separator and line end).
  Result<void, ObrixException> push_char(char c);

  // Called once by the worker at start-up.
  static void forbid_process_stdout() noexcept;
  static bool process_stdout_forbidden() noexcept;

 private:
  explicit PrintWriter(Kind k) noexcept : kind_(k) {}
  Result<void, ObrixException> check_cap(std::size_t piece) const;
  Result<void, ObrixException> write_stdout(std::string_view text) const;

  Kind kind_;
  std::string* buffer_ = nullptr;
  std::vector<OutputEntry>* lines_ = nullptr;
  PrintCallback* callback_ = nullptr;
  std::optional<std::size_t> cap_;
};

}  // namespace obrix
