#pragma once
// repr() and str() of every value, written into one growing text buffer.
//
// Every text form is written by one body into a `TextOut`: unbounded for
// repr()/str() and the f-string conversions, or with a byte budget for the
// operands of a failed comparison assertion. The buffer counts against the
// heap's memory limit as it grows, nested forms take one recursion level
// each, and loops over a program's data tick the time check (a passed time
// limit is raised, never written into the text).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

class BigInt;

// The growing text buffer behind every text form. Appends go straight to
// the caller's string; `commit` after direct appends enforces the budget
// (bounded) or charges the growth to the heap's running total (unbounded).
// Once a write was refused or memory ran out the writer is failed: later
// writes are dropped and `status` reports the error.
class TextOut {
 public:
  // Unbounded: appends to `buf`.
  TextOut(std::string& buf, Heap& heap) noexcept;
  // Bounded: at most `budget` bytes beyond what `buf` holds now; the cut
  // text never splits a character.
  TextOut(std::string& buf, Heap& heap, std::size_t budget) noexcept;
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut();

  void put(std::string_view s) {
    if (fast_ && s.size() < kLargeWrite) [[likely]] {
      buf_.append(s);
      if (buf_.size() >= next_check_) [[unlikely]]
        grow();
      return;
    }
    put_slow(s);
  }
  void put(char c) {
    if (fast_) [[likely]] {
      buf_.push_back(c);
      if (buf_.size() >= next_check_) [[unlikely]]
        grow();
      return;
    }
    put_slow(std::string_view(&c, 1));
  }
  void put_u64(std::uint64_t n);
  void put_i64(std::int64_t n);
  // Lowercase hexadecimal without prefix.
  void put_hex(std::uint64_t n);

  // Direct access for writers that append to a std::string; call `commit`
  // afterwards. `reserve` pre-checks (and charges) a write of about `n`
  // bytes before it is made, so a huge write fails before allocating.
  std::string& buf() noexcept { return buf_; }
  bool reserve(std::uint64_t n);
  void commit();
  // Capacity for about `n` more bytes (a container's estimate); charges
  // nothing and is ignored past a few megabytes.
  void hint(std::size_t n) {
    if (fast_ && n <= (std::size_t{8} << 20) && buf_.capacity() - buf_.size() < n) buf_.reserve(buf_.size() + n);
  }

  // Counts `bytes` of work done for this writer outside its buffer (a
  // temporary text being built for it) against the time limit; false once
  // the writer has failed.
  bool pace(std::uint64_t bytes);
  // Takes over the failure of a writer of a temporary text made for this
  // one, so that a limit hit there is not lost with the temporary.
  void adopt_failure(const TextOut& inner);

  // Writes longer than this go in pieces, each looked at by the clock.
  static constexpr std::size_t kLargeWrite = std::size_t{1} << 20;

  bool failed() const noexcept { return failed_; }
  bool truncated() const noexcept { return truncated_; }
  // The error of a failed writer: the memory-limit error, or for a
  // refused bounded write the internal formatting error.
  Result<void, ExecError> status() const;
  Heap& heap() noexcept { return heap_; }

 private:
  void put_slow(std::string_view s);
  void grow();
  void enforce_budget();
  void fail_limit(const ResourceError& e);

  std::string& buf_;
  Heap& heap_;
  std::size_t base_;
  std::size_t budget_ = 0;
  bool bounded_ = false;
  bool fast_ = true;
  bool failed_ = false;
  bool truncated_ = false;
  std::uint64_t charged_ = 0;
  std::size_t next_check_;
  std::optional<ResourceError> limit_failure_;  // memory or time
};

// One top-level text rendering: the writer, the run's context and the
// heap values whose forms are being written (the recursion marks).
struct ReprState {
  ValueContext& ctx;
  TextOut& out;
  std::vector<HeapId> seen;

  bool in_progress(HeapId id) const noexcept {
    for (HeapId s : seen)
      if (s == id) return true;
    return false;
  }
};

// Appends repr(v). User instances: `__repr__` when the class defines it
// (its result must be a str, else TypeError "__repr__ returned non-string
// (type {})"), the dataclass form, else "<Name object at 0x..>".
// Recursive containers render [...] / {...}.
Result<void, ExecError> py_repr(const Value& v, ValueContext& ctx, std::string& out);
// Appends str(v): a str's own text; instances through `__str__` then
// `__repr__`; exceptions as CPython's str(e).
Result<void, ExecError> py_str(const Value& v, ValueContext& ctx, std::string& out);
// repr(v) / str(v) as a str Value (a str argument of py_str_value is
// returned with one more reference).
Result<Value, ExecError> py_repr_value(const Value& v, ValueContext& ctx);
Result<Value, ExecError> py_str_value(const Value& v, ValueContext& ctx);
// The operand text of a failed comparison assertion: repr cut to `budget`
// bytes (never inside a character) with "…" appended when cut.
Result<std::string, ExecError> bounded_repr(const Value& v, ValueContext& ctx, std::size_t budget);

// The bodies on an open writer (for formatters that build larger texts).
Result<void, ExecError> repr_into(const Value& v, ReprState& st);
Result<void, ExecError> str_into(const Value& v, ReprState& st);

// A str value from a text: "" -> the static empty string, a one-byte
// ASCII text -> the interned one-character id, else a new heap str.
Value str_value_from_string(std::string text, Heap& heap);
// The text of a str value (borrowed), or TypeError "expected string, not {}".
Result<std::string_view, ExecError> value_as_str(const Value& v, ValueContext& ctx);
// ascii(): every character at or above U+0080 escaped as \xNN, \uNNNN or
// \UNNNNNNNN; nothing else changes.
std::string ascii_escape(std::string_view text);
void ascii_escape_into(std::string& out, std::string_view text);

// The KeyError for a missing key (owned by the caller's error): args (key,),
// so str(e) shows repr(key).
ExecError key_error(const Value& key, ValueContext& ctx);
// The text a str repr (as `write_str_literal` writes it) stands for, or
// nothing when `literal` is not exactly such a repr.
std::optional<std::string> str_literal_text(std::string_view literal);

// Decimal text of a big integer after the 4300-digit limit check.
Result<void, ExecError> check_int_str_digits(const BigInt& n);
Result<void, ExecError> write_long_int_decimal(const BigInt& n, TextOut& out);
// ValueError "Exceeds the limit (4300 digits) for integer string conversion; ...".
ExecError int_str_digits_error();
inline constexpr std::size_t kIntMaxStrDigits = 4300;

}  // namespace obrix
