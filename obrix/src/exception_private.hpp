#pragma once
// The interpreter's error records: every operation fails with one
// `ExecError`, a Python exception travels as an `ExceptionRaise`.
//
// `ExecError` is a single pointer so that `Result<T, ExecError>` stays small
// on the success path; errors are rare, so their record lives on the heap.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "obrix-types/src/exceptions.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// A source range: the filename's StringId and two byte offsets.
struct CodeRange {
  StringId filename = 0;
  std::uint32_t start_byte = 0;
  std::uint32_t end_byte = 0;

  friend bool operator==(const CodeRange&, const CodeRange&) = default;
  // "CodeRange{filename: StringId(n), start_byte: a, end_byte: b}"
  std::string debug() const;
};

// One traceback frame as the virtual machine records it; `parent` leads
// outward, to the caller. Copying and destroying walk the chain without
// recursion, so a deep traceback cannot exhaust the native stack.
struct RawStackFrame {
  CodeRange position;
  std::optional<StringId> frame_name;
  std::unique_ptr<RawStackFrame> parent;
  bool hide_caret = false;

  RawStackFrame() = default;
  RawStackFrame(CodeRange pos, std::optional<StringId> name, bool hide = false)
      : position(pos), frame_name(name), hide_caret(hide) {}
  RawStackFrame(const RawStackFrame& other);
  RawStackFrame& operator=(const RawStackFrame& other);
  RawStackFrame(RawStackFrame&&) noexcept = default;
  RawStackFrame& operator=(RawStackFrame&& other) noexcept;
  ~RawStackFrame();

  // Number of frames in the chain starting here.
  std::size_t chain_length() const noexcept;
  std::string debug() const;
};

// The exception value: type, optional message, optional extra data.
struct SimpleException {
  ExcType exc_type = ExcType::Exception;
  std::optional<std::string> arg;
  std::optional<ExcExtraData> data;

  SimpleException() = default;
  explicit SimpleException(ExcType t) : exc_type(t) {}
  SimpleException(ExcType t, std::string message) : exc_type(t), arg(std::move(message)) {}
  SimpleException(ExcType t, std::optional<std::string> message, std::optional<ExcExtraData> extra)
      : exc_type(t), arg(std::move(message)), data(std::move(extra)) {}

  friend bool operator==(const SimpleException&, const SimpleException&) = default;
  std::string debug() const;
};

// A raised exception: the value, the innermost frame (absent until the VM
// attaches one) and whether the traceback shows no marker line.
struct ExceptionRaise {
  SimpleException exc;
  std::unique_ptr<RawStackFrame> frame;
  bool hide_caret = false;
  // The exception being handled when this one was raised (CPython's
  // __context__), or the explicit cause of `raise ... from ...`.
  std::shared_ptr<const ExceptionRaise> context;
  bool context_is_cause = false;

  ExceptionRaise() = default;
  explicit ExceptionRaise(SimpleException e, bool hide = false) : exc(std::move(e)), hide_caret(hide) {}
  ExceptionRaise(const ExceptionRaise& other);
  ExceptionRaise& operator=(const ExceptionRaise& other);
  ExceptionRaise(ExceptionRaise&&) noexcept = default;
  ExceptionRaise& operator=(ExceptionRaise&&) noexcept = default;

  std::string debug() const;
};

class ExecError {
 public:
  enum class Kind : std::uint8_t { Internal = 0, Exc = 1, UncatchableExc = 2 };

  static ExecError internal(std::string message);
  static ExecError exc(ExceptionRaise raise);
  static ExecError uncatchable(ExceptionRaise raise);

  // An empty error (only a placeholder, e.g. inside Result<void, ExecError>);
  // every accessor on it is an internal error.
  ExecError() noexcept;
  ExecError(const ExecError& other);
  ExecError& operator=(const ExecError& other);
  ExecError(ExecError&&) noexcept;
  ExecError& operator=(ExecError&&) noexcept;
  ~ExecError();

  Kind kind() const;
  bool is_internal() const { return kind() == Kind::Internal; }
  bool is_catchable() const { return kind() == Kind::Exc; }
  bool is_uncatchable() const { return kind() == Kind::UncatchableExc; }

  // The message of an `Internal` error.
  const std::string& internal_message() const;
  // The raised exception of `Exc` and `UncatchableExc`.
  ExceptionRaise& raise();
  const ExceptionRaise& raise() const;
  // Shorthand for raise().exc.exc_type.
  ExcType exc_type() const { return raise().exc.exc_type; }

  // Internal("..."), Exc(ExceptionRaise{...}) or UncatchableExc(...).
  std::string debug() const;

 private:
  struct Rep;
  explicit ExecError(std::unique_ptr<Rep> rep) noexcept;
  const Rep& rep() const;
  std::unique_ptr<Rep> rep_;
};

// Whether exception type `t` is `base` or lies below it in the fixed
// hierarchy (`except` clauses and isinstance() both ask this).
bool exc_type_is_subtype(ExcType t, ExcType base) noexcept;

// ---- Builders. Each returns a finished error with no frame attached. ----

// A catchable exception of `t` with `message` as its argument.
ExecError exc_error(ExcType t, std::string message);
// A catchable exception of `t` raised without an argument.
ExecError exc_error_no_arg(ExcType t);
// A catchable TypeError with `message` as its argument.
inline ExecError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }
// The plural ending of the argument-count messages: "" for one, else "s".
inline const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }
// An uncatchable exception (time and memory limits).
ExecError uncatchable_error(ExcType t, std::string message);

// AttributeError "'{type}' object has no attribute '{attr}'", no marker line.
ExecError attribute_error(std::string_view type_name, std::string_view attr);
ExecError attribute_error_by_name(std::string_view type_name, std::string_view attr);
// AttributeError "type object '{type}' has no attribute '{attr}'", no marker line.
ExecError type_attribute_error(std::string_view type_name, std::string_view attr);
// TypeError with the message as given.
ExecError type_error_from_string(std::string message);
// IndexError "cannot fit 'int' into an index-sized integer".
ExecError index_size_error();

// The limit failures. Time: uncatchable TimeoutError "time limit exceeded:
// {elapsed} > {limit}" with durations in their short text form; memory:
// uncatchable MemoryError "memory limit exceeded: {used} bytes > {limit}
// bytes"; recursion: catchable RecursionError "maximum recursion depth
// exceeded".
ExecError time_limit_error(std::uint64_t elapsed_secs, std::uint32_t elapsed_nanos, std::uint64_t limit_secs,
                           std::uint32_t limit_nanos);
ExecError memory_limit_error(std::uint64_t used, std::uint64_t limit);
ExecError recursion_error();

std::string time_limit_message(std::uint64_t elapsed_secs, std::uint32_t elapsed_nanos,
                               std::uint64_t limit_secs, std::uint32_t limit_nanos);
std::string memory_limit_message(std::uint64_t used, std::uint64_t limit);

}  // namespace obrix
