/*
 * Gives the error records their copying, destruction and debug text, and builds the ready-made
 * errors. A builder wraps a SimpleException in an ExceptionRaise and passes it to an ExecError
 * factory, which stores it in a heap-allocated Rep; the accessors check the stored kind before
 * handing the content back. Traceback frames own their callers through `parent`, and the code here
 * walks those chains with loops. Each debug function calls the one of the record nested inside it,
 * so the text follows the nesting of the data. exc_type_is_subtype stands apart and answers from a
 * fixed table.
 */
#include "obrix/src/exception_private.hpp"

#include <fmt/format.h>

#include "obrix-types/src/format.hpp"
#include "obrix-types/src/internal_error.hpp"
#include "obrix-types/src/text.hpp"

namespace obrix {

namespace {

// An absent string prints as None and an empty one as Some(...) around an empty quoted string, so
// the two stay distinguishable.
std::string debug_opt_str(const std::optional<std::string>& s) {
  return s ? "Some(" + debug_quoted(*s) + ")" : std::string("None");
}

std::string debug_bytes(std::string_view b) {
  std::string out = "[";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) out += ", ";
    // The cast keeps bytes above 127 positive where `char` is signed: byte 0xFF prints as 255, not
    // -1.
    out += std::to_string(static_cast<unsigned char>(b[i]));
  }
  return out + "]";
}

// Tries the unicode payload first, then the JSON one, and prints "Empty" when neither is present.
// A unicode error's object prints as quoted text for Str and as a list of decimal byte values for
// Bytes.
std::string debug_extra(const ExcExtraData& d) {
  if (const auto* u = d.unicode()) {
    std::string obj = u->object.kind == UnicodeErrorObject::Kind::Str ? "Str(" + debug_quoted(u->object.data) + ")"
                                                                        : "Bytes(" + debug_bytes(u->object.data) + ")";
    return fmt::format("Unicode(UnicodeErrorData {{ encoding: {}, object: {}, start: {}, end: {}, reason: {} }})",
                       debug_quoted(u->encoding), obj, u->start, u->end, debug_quoted(u->reason));
  }
  const auto* j = d.json();
  if (!j) return "Empty";
  return fmt::format("Json(JsonErrorData {{ msg: {}, doc: {}, pos: {}, lineno: {}, colno: {} }})", debug_quoted(j->msg),
                     debug_opt_str(j->doc), j->pos, j->lineno, j->colno);
}

}  // namespace

// ---- CodeRange / RawStackFrame ----

std::string CodeRange::debug() const {
  return fmt::format("CodeRange{{filename: StringId({}), start_byte: {}, end_byte: {}}}", filename, start_byte,
                     end_byte);
}

// Copies the head frame in the initializer list, leaving `parent` empty, then appends a copy of
// each outer frame at the tail that `dst` tracks. The new nodes come from the three-argument
// constructor; using the copy constructor there would copy the rest of the chain again for each
// node.
RawStackFrame::RawStackFrame(const RawStackFrame& other)
    : position(other.position), frame_name(other.frame_name), hide_caret(other.hide_caret) {
  RawStackFrame* dst = this;
  for (const RawStackFrame* src = other.parent.get(); src; src = src->parent.get()) {
    dst->parent = std::make_unique<RawStackFrame>(src->position, src->frame_name, src->hide_caret);
    dst = dst->parent.get();
  }
}

RawStackFrame& RawStackFrame::operator=(const RawStackFrame& other) {
  // The whole chain is copied into a temporary before the move assignment releases the old one, so
  // a failed allocation leaves this frame as it was.
  if (this != &other) *this = RawStackFrame(other);
  return *this;
}

RawStackFrame& RawStackFrame::operator=(RawStackFrame&& other) noexcept {
  if (this != &other) {
    // Release our own chain first, iteratively (the destructor's walk).
    std::unique_ptr<RawStackFrame> old = std::move(parent);
    while (old) old = std::move(old->parent);
    position = other.position;
    frame_name = other.frame_name;
    hide_caret = other.hide_caret;
    parent = std::move(other.parent);
  }
  return *this;
}

RawStackFrame::~RawStackFrame() {
  // Unlink each parent before it dies, so no destructor recurses.
  std::unique_ptr<RawStackFrame> p = std::move(parent);
  while (p) p = std::move(p->parent);
}

std::size_t RawStackFrame::chain_length() const noexcept {
  std::size_t n = 0;
  for (const RawStackFrame* f = this; f; f = f->parent.get()) ++n;
  return n;
}

// Builds the text in two halves during one walk: `open` grows at the end with each frame, while
// `close` grows at the front so that the innermost frame is closed first. For a frame A with
// parent B, `open` ends with all of B and `close` holds "), hide_caret: ... }" for A.
std::string RawStackFrame::debug() const {
  // Written outermost-last like the nesting of the record: parent inside.
  std::string open, close;
  for (const RawStackFrame* f = this; f; f = f->parent.get()) {
    open += fmt::format("RawStackFrame {{ position: {}, frame_name: {}, parent: ", f->position.debug(),
                        f->frame_name ? fmt::format("Some(StringId({}))", *f->frame_name) : std::string("None"));
    if (f->parent) {
      open += "Some(";
      close = fmt::format("), hide_caret: {} }}", f->hide_caret) + close;
    } else {
      open += fmt::format("None, hide_caret: {} }}", f->hide_caret);
    }
  }
  return open + close;
}

// ---- SimpleException / ExceptionRaise ----

std::string SimpleException::debug() const {
  return fmt::format("SimpleException {{ exc_type: {}, arg: {}, data: {} }}", exc_type_debug_name(exc_type),
                     debug_opt_str(arg), data ? "Some(" + debug_extra(*data) + ")" : std::string("None"));
}

// The frame chain is deep-copied because it has a single owner, while `context` is shared between
// the copies, which is possible because it points to a const record.
ExceptionRaise::ExceptionRaise(const ExceptionRaise& other)
    : exc(other.exc),
      frame(other.frame ? std::make_unique<RawStackFrame>(*other.frame) : nullptr),
      hide_caret(other.hide_caret),
      context(other.context),
      context_is_cause(other.context_is_cause) {}

ExceptionRaise& ExceptionRaise::operator=(const ExceptionRaise& other) {
  // Copies first and then moves, so an exception thrown while copying leaves the target unchanged.
  if (this != &other) *this = ExceptionRaise(other);
  return *this;
}

std::string ExceptionRaise::debug() const {
  return fmt::format("ExceptionRaise {{ exc: {}, frame: {}, hide_caret: {} }}", exc.debug(),
                     frame ? "Some(" + frame->debug() + ")" : std::string("None"), hide_caret);
}

// ---- ExecError ----

struct ExecError::Rep {
  Kind kind;
  std::string internal;  // Internal only
  ExceptionRaise raise;  // Exc and UncatchableExc
};

ExecError::ExecError(std::unique_ptr<Rep> rep) noexcept : rep_(std::move(rep)) {}
ExecError::ExecError() noexcept = default;
// This and the move operations are defaulted here, after Rep is defined, because unique_ptr needs
// the complete type in order to delete it.
ExecError::~ExecError() = default;
ExecError::ExecError(ExecError&&) noexcept = default;
ExecError& ExecError::operator=(ExecError&&) noexcept = default;

// Copying an empty error gives another empty error instead of dereferencing null.
ExecError::ExecError(const ExecError& other)
    : rep_(other.rep_ ? std::make_unique<Rep>(*other.rep_) : nullptr) {}

ExecError& ExecError::operator=(const ExecError& other) {
  // The new Rep is fully built before `rep_` lets go of the old one, so a throwing copy keeps the
  // previous error.
  if (this != &other) rep_ = other.rep_ ? std::make_unique<Rep>(*other.rep_) : nullptr;
  return *this;
}

ExecError ExecError::internal(std::string message) {
  return ExecError(std::make_unique<Rep>(Rep{Kind::Internal, std::move(message), {}}));
}
ExecError ExecError::exc(ExceptionRaise raise) {
  return ExecError(std::make_unique<Rep>(Rep{Kind::Exc, {}, std::move(raise)}));
}
ExecError ExecError::uncatchable(ExceptionRaise raise) {
  return ExecError(std::make_unique<Rep>(Rep{Kind::UncatchableExc, {}, std::move(raise)}));
}

// The single gate to the record: kind(), both content accessors and debug() go through it. `rep_`
// is null after a move and also after default construction, and both cases throw InternalError.
const ExecError::Rep& ExecError::rep() const {
  if (!rep_) throw InternalError("ExecError used after move");
  return *rep_;
}

ExecError::Kind ExecError::kind() const { return rep().kind; }

const std::string& ExecError::internal_message() const {
  const Rep& r = rep();
  if (r.kind != Kind::Internal) throw InternalError("ExecError::internal_message on an exception");
  return r.internal;
}

const ExceptionRaise& ExecError::raise() const {
  const Rep& r = rep();
  // Only Internal is refused, so callers can read the exception of catchable and uncatchable
  // errors alike.
  if (r.kind == Kind::Internal) throw InternalError("ExecError::raise on an internal error");
  return r.raise;
}

ExceptionRaise& ExecError::raise() {
  // Reuses the const overload and its kind check. Casting const away is valid because this object
  // is non-const here and the Rep it owns was created non-const.
  return const_cast<ExceptionRaise&>(static_cast<const ExecError*>(this)->raise());
}

std::string ExecError::debug() const {
  const Rep& r = rep();
  switch (r.kind) {
    case Kind::Internal: return "Internal(" + debug_quoted(r.internal) + ")";
    case Kind::Exc: return "Exc(" + r.raise.debug() + ")";
    case Kind::UncatchableExc: return "UncatchableExc(" + r.raise.debug() + ")";
  }
  // Reached only if `kind` holds a value outside the enumeration, since the switch returns for
  // each of its enumerators.
  return {};
}

// ---- Builders ----

ExecError exc_error(ExcType t, std::string message) {
  return ExecError::exc(ExceptionRaise(SimpleException(t, std::move(message))));
}

// Leaves `arg` absent rather than empty, so debug() shows None for it.
ExecError exc_error_no_arg(ExcType t) { return ExecError::exc(ExceptionRaise(SimpleException(t))); }

ExecError uncatchable_error(ExcType t, std::string message) {
  return ExecError::uncatchable(ExceptionRaise(SimpleException(t, std::move(message))));
}

// Passes `hide` as true, unlike exc_error, which keeps the default of false.
ExecError attribute_error(std::string_view type_name, std::string_view attr) {
  return ExecError::exc(ExceptionRaise(
      SimpleException(ExcType::AttributeError, fmt::format("'{}' object has no attribute '{}'", type_name, attr)),
      /*hide=*/true));
}

ExecError attribute_error_by_name(std::string_view type_name, std::string_view attr) {
  return attribute_error(type_name, attr);
}

ExecError type_attribute_error(std::string_view type_name, std::string_view attr) {
  return ExecError::exc(ExceptionRaise(
      SimpleException(ExcType::AttributeError, fmt::format("type object '{}' has no attribute '{}'", type_name, attr)),
      /*hide=*/true));
}

ExecError type_error_from_string(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }

ExecError index_size_error() {
  return exc_error(ExcType::IndexError, "cannot fit 'int' into an index-sized integer");
}

std::string time_limit_message(std::uint64_t elapsed_secs, std::uint32_t elapsed_nanos, std::uint64_t limit_secs,
                               std::uint32_t limit_nanos) {
  std::string out = "time limit exceeded: ";
  format_duration_to(out, elapsed_secs, elapsed_nanos);
  out += " > ";
  format_duration_to(out, limit_secs, limit_nanos);
  return out;
}

// With used 2048 and limit 1024 the text is "memory limit exceeded: 2048 bytes > 1024 bytes".
std::string memory_limit_message(std::uint64_t used, std::uint64_t limit) {
  return fmt::format("memory limit exceeded: {} bytes > {} bytes", used, limit);
}

ExecError time_limit_error(std::uint64_t elapsed_secs, std::uint32_t elapsed_nanos, std::uint64_t limit_secs,
                           std::uint32_t limit_nanos) {
  // The kind, not the type, marks this as uncatchable: exc_type_is_subtype still places
  // TimeoutError below OSError and Exception, so code matching handlers has to look at
  // is_catchable() as well.
  return uncatchable_error(ExcType::TimeoutError,
                           time_limit_message(elapsed_secs, elapsed_nanos, limit_secs, limit_nanos));
}

ExecError memory_limit_error(std::uint64_t used, std::uint64_t limit) {
  return uncatchable_error(ExcType::MemoryError, memory_limit_message(used, limit));
}

ExecError recursion_error() { return exc_error(ExcType::RecursionError, "maximum recursion depth exceeded"); }

// Each case lists all descendants of `base` directly, as nothing here climbs from parent to
// parent. KeyError against LookupError is true, against ArithmeticError false. A type added below
// a listed base must be entered under that base and under each listed ancestor, except the two
// roots.
bool exc_type_is_subtype(ExcType t, ExcType base) noexcept {
  if (t == base) return true;
  switch (base) {
    case ExcType::BaseException: return true;
    case ExcType::Exception:
      // Defined by exclusion, so a newly added type counts as an Exception unless it is named
      // here.
      return t != ExcType::BaseException && t != ExcType::SystemExit && t != ExcType::KeyboardInterrupt;
    case ExcType::ArithmeticError: return t == ExcType::OverflowError || t == ExcType::ZeroDivisionError;
    case ExcType::LookupError: return t == ExcType::IndexError || t == ExcType::KeyError;
    case ExcType::RuntimeError: return t == ExcType::NotImplementedError || t == ExcType::RecursionError;
    case ExcType::AttributeError: return t == ExcType::FrozenInstanceError;
    case ExcType::NameError: return t == ExcType::UnboundLocalError;
    case ExcType::ValueError:
      return t == ExcType::UnicodeDecodeError || t == ExcType::UnicodeEncodeError || t == ExcType::JsonDecodeError ||
             t == ExcType::UnsupportedOperation;
    case ExcType::ImportError: return t == ExcType::ModuleNotFoundError;
    case ExcType::OSError:
      return t == ExcType::FileNotFoundError || t == ExcType::FileExistsError || t == ExcType::IsADirectoryError ||
             t == ExcType::NotADirectoryError || t == ExcType::PermissionError ||
             t == ExcType::UnsupportedOperation || t == ExcType::TimeoutError;
    // Any other base has no subtypes here and matches only itself, which the first line has
    // already handled.
    default: return false;
  }
}

}  // namespace obrix
