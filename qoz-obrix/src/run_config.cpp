/*
 * Decides whether what a run produced stays within its limits, and turns every kind of run failure
 * into one line or traceback of text. An exception is measured first and then becomes either an
 * interpreter error or a budget error, while a result value is walked once for its size and once
 * for whether the host can represent it. Both walks use an explicit stack of pointers into the
 * value instead of recursion, so the value must stay alive and unchanged until they return. Byte
 * counts are added with saturation, so a huge total reads as too large instead of wrapping to a
 * small one.
 */
#include "qoz-obrix/src/run_config.hpp"

#include <fmt/format.h>

#include "obrix-proto/src/value.hpp"
#include "obrix-types/src/text.hpp"

namespace qoz {

std::uint64_t TimeSpan::micros_saturating() const noexcept {
  // The product is formed in 128 bits because large second counts times 1,000,000 overflow 64
  // bits. Nanoseconds are rounded down: 1 second and 500,000,999 nanoseconds give 1,500,000.
  unsigned __int128 v = static_cast<unsigned __int128>(seconds) * 1'000'000u + nanos / 1000u;
  return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

ObrixConfig default_obrix_config(std::string root) {
  ObrixConfig c;
  c.environment.emplace("HOME", "/home/qoz");
  // Copies root, so it has to come before the move into c.root below; swapped, PWD would be built
  // from a moved-from string.
  c.environment.emplace("PWD", root);
  c.root = std::move(root);
  return c;
}

const char* limit_kind_text(LimitKind k) noexcept {
  switch (k) {
    case LimitKind::ProgramBytes: return "program bytes";
    case LimitKind::OsCalls: return "OS calls";
    case LimitKind::ReadBytes: return "read bytes";
    case LimitKind::WriteBytes: return "write bytes";
    case LimitKind::ReadCallBytes: return "read call bytes";
    case LimitKind::WriteCallBytes: return "write call bytes";
    case LimitKind::PathBytes: return "path bytes";
    case LimitKind::DirectoryEntries: return "directory entries";
    case LimitKind::OutputBytes: return "output bytes";
    case LimitKind::ResultBytes: return "result bytes";
    case LimitKind::ExceptionBytes: return "exception bytes";
  }
  // Reached only for a value that is no named enumerator. With no default label in the switch,
  // compilers can warn when a new enumerator lacks a text.
  return "unknown";
}

std::string LimitExceeded::to_string() const {
  // With a maximum of 10000 OS calls and 10001 observed this reads "OS calls limit exceeded: 10001
  // > 10000".
  return fmt::format("{} limit exceeded: {} > {}", limit_kind_text(kind), observed, maximum);
}

const char* interpreter_failure_kind_text(InterpreterFailureKind k) noexcept {
  switch (k) {
    case InterpreterFailureKind::Compile: return "Compile";
    case InterpreterFailureKind::Runtime: return "Runtime";
  }
  return "unknown";
}

const char* worker_failure_kind_text(WorkerFailureKind k) noexcept {
  switch (k) {
    case WorkerFailureKind::Spawn: return "Spawn";
    case WorkerFailureKind::Transport: return "Transport";
    case WorkerFailureKind::Protocol: return "Protocol";
    case WorkerFailureKind::Crashed: return "Crashed";
    case WorkerFailureKind::Timeout: return "Timeout";
  }
  return "unknown";
}

RunError RunError::worker(WorkerFailureKind kind, std::string_view message) {
  return RunError{WorkerFailure{kind, obrix::cut_outside_text(message)}};
}

std::string RunError::to_string() const {
  if (auto* i = std::get_if<InterpreterFailure>(&error))
    return fmt::format("Obrix {} failure: {}", interpreter_failure_kind_text(i->kind), traceback_text(i->exception));
  if (auto* b = std::get_if<LimitExceeded>(&error)) return "execution budget failure: " + b->to_string();
  if (auto* v = std::get_if<VfsError>(&error)) return "internal VFS failure: " + v->display();
  if (auto* u = std::get_if<UnsupportedFeature>(&error)) {
    if (u->detail) return fmt::format("unsupported Obrix {}: {}", u->what, *u->detail);
    return fmt::format("unsupported Obrix {}", u->what);
  }
  // WorkerFailure is the one alternative left here. A new alternative in the variant needs its own
  // branch above, or this std::get throws std::bad_variant_access.
  const auto& w = std::get<WorkerFailure>(error);
  return fmt::format("Obrix worker {} failure: {}", worker_failure_kind_text(w.kind), w.message);
}

namespace {

// Frames that a traceback folds into one "repeated" line: same file, same
// line and the same frame name (or both without one).
bool same_place(const obrix::StackFrame& a, const obrix::StackFrame& b) {
  // Preview text is not compared, so frames that differ only there still fold together.
  return a.filename == b.filename && a.start.line == b.start.line && a.frame_name == b.frame_name;
}

// Compares against UINT64_MAX - b, which cannot wrap, before adding.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) noexcept { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

std::string traceback_text(const obrix::ObrixException& e) {
  std::string out;
  const auto& frames = e.traceback;
  if (!frames.empty()) out = "Traceback (most recent call last):\n";
  // i advances by whole runs, and a run is at least 1, so the loop ends. Ten equal frames print
  // three, then "repeated 7 more times", and i moves on by 10.
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t run = 1;
    while (i + run < frames.size() && same_place(frames[i + run], frames[i + run - 1])) ++run;
    // Runs of up to three print in full; a run of four prints three frames and "repeated 1 more
    // times".
    std::size_t shown = run >= 4 ? 3 : run;
    for (std::size_t k = 0; k < shown; ++k) frames[i + k].write_text(out);
    if (run >= 4) fmt::format_to(std::back_inserter(out), "  [Previous line repeated {} more times]\n", run - 3);
    i += run;
  }
  out.append(obrix::exc_type_name(e.exc_type));
  // Tests for presence, not length: an empty message still yields the colon and space after the
  // type name.
  if (e.message) {
    out.append(": ");
    out.append(*e.message);
  }
  return out;
}

std::uint64_t exception_size(const obrix::ObrixException& e) noexcept {
  // Example: a 10-byte message and one frame with an 8-byte filename, no frame name and no preview
  // come to 72 + 10 + 88 + 8 = 178.
  std::uint64_t size = 72;
  if (e.message) size = add_sat(size, e.message->size());
  for (const auto& f : e.traceback) {
    size = add_sat(size, 88);
    size = add_sat(size, f.filename.size());
    if (f.frame_name) size = add_sat(size, f.frame_name->size());
    if (f.preview_line) size = add_sat(size, f.preview_line->size());
  }
  // Extra data that is neither of the two kinds below adds nothing to the size.
  if (e.data) {
    if (auto* u = e.data->unicode()) {
      size = add_sat(size, u->encoding.size());
      size = add_sat(size, u->object.data.size());
      size = add_sat(size, u->reason.size());
    } else if (auto* j = e.data->json()) {
      size = add_sat(size, j->msg.size());
      if (j->doc) size = add_sat(size, j->doc->size());
    }
  }
  return size;
}

RunError check_exception_budget(std::uint64_t max_exception_bytes, InterpreterFailureKind kind,
                                obrix::ObrixException exception) {
  // Measured before the exception is moved into the error. A size equal to the maximum still
  // passes.
  std::uint64_t size = exception_size(exception);
  if (size > max_exception_bytes)
    return RunError::budget({LimitKind::ExceptionBytes, max_exception_bytes, size});
  return RunError::interpreter(kind, std::move(exception));
}

obrix::Result<std::uint64_t, LimitExceeded> check_result_budget(const obrix::ObrixObject& result,
                                                                std::uint64_t max_result_bytes) {
  using obrix::ObrixObject;
  // The walk stops at the first node that takes the total over the maximum, so the reported size
  // is the sum so far, not the full size. With a maximum of 100, a list costing 40 that holds
  // items costing 40 and 30 goes 40, 70, 110 and reports 110.
  std::uint64_t total = 0;
  std::vector<const ObrixObject*> stack{&result};
  auto push_all = [&](const std::vector<ObrixObject>& items) {
    for (const auto& i : items) stack.push_back(&i);
  };
  auto push_pairs = [&](const std::vector<std::pair<ObrixObject, ObrixObject>>& pairs) {
    for (const auto& p : pairs) {
      stack.push_back(&p.first);
      stack.push_back(&p.second);
    }
  };
  while (!stack.empty()) {
    const ObrixObject* v = stack.back();
    stack.pop_back();
    std::uint64_t c = obrix::value_cost(*v);
    // Saturates like add_sat, so with a maximum of UINT64_MAX the check below can never fail.
    total = total > UINT64_MAX - c ? UINT64_MAX : total + c;
    if (total > max_result_bytes)
      return obrix::unexpected(LimitExceeded{LimitKind::ResultBytes, max_result_bytes, total});
    // Children are pushed only for the kinds named here; any other value counts just its own
    // value_cost. A new container kind must be added both here and in check_result_projection, or
    // its contents go unchecked.
    if (auto* l = v->get_if<ObrixObject::List>()) push_all(l->items);
    else if (auto* t = v->get_if<ObrixObject::Tuple>()) push_all(t->items);
    else if (auto* s = v->get_if<ObrixObject::Set>()) push_all(s->items);
    else if (auto* f = v->get_if<ObrixObject::FrozenSet>()) push_all(f->items);
    else if (auto* n = v->get_if<ObrixObject::NamedTuple>()) push_all(n->values);
    else if (auto* d = v->get_if<ObrixObject::Dict>()) push_pairs(d->pairs);
    else if (auto* dc = v->get_if<ObrixObject::Dataclass>()) push_pairs(dc->attrs);
  }
  return total;
}

std::string ResultConversionError::to_string() const {
  if (auto* d = std::get_if<ProjectionDepthExceeded>(&error))
    return fmt::format("Python result depth exceeds converter limit: {} > {}", d->observed, d->limit);
  return fmt::format("Obrix type object {} has no faithful Python projection", std::get<NoProjection>(error).type_name);
}

namespace {

// Type objects the host conversion can represent.
bool projects(const obrix::ObrixType& t) {
  using K = obrix::ObrixTypeKind;
  // Kinds not listed fall to the default and are refused, so a new kind stays unprojectable until
  // it is added here.
  switch (t.kind()) {
    case K::Ellipsis: case K::Type: case K::NoneType: case K::Bool: case K::Int: case K::Float: case K::Range:
    case K::Slice: case K::Date: case K::DateTime: case K::TimeDelta: case K::TimeZone: case K::Str:
    case K::Bytes: case K::List: case K::Deque: case K::ListIterator: case K::CallableIterator: case K::Tuple:
    case K::Dict: case K::Set: case K::FrozenSet: case K::TextIOWrapper: case K::BufferedReader:
    case K::BufferedWriter: case K::BufferedRandom: case K::SpecialForm: case K::Path: case K::Property:
    case K::RePattern: case K::ReMatch: case K::ItertoolsCount: case K::ItertoolsRepeat: case K::DataclassField:
    case K::ItertoolsPairwise: case K::ItertoolsCompress: case K::ItertoolsIslice: case K::ItertoolsChain:
    case K::ItertoolsCycle:
      return true;
    // Exception types are accepted unless named below, the reverse of the outer switch: a new
    // exception type projects by default.
    case K::Exception:
      switch (t.exc_type()) {
        case obrix::ExcType::FrozenInstanceError:
        case obrix::ExcType::JsonDecodeError:
        case obrix::ExcType::UnsupportedOperation:
        case obrix::ExcType::RePatternError: return false;
        default: return true;
      }
    default: return false;
  }
}

}  // namespace

obrix::Result<void, ResultConversionError> check_result_projection(const obrix::ObrixObject& result,
                                                                   bool will_project) {
  using obrix::ObrixObject;
  if (!will_project) return {};
  // The result itself has depth 1 and each child is one deeper than its container, so a scalar
  // inside a list has depth 2.
  std::vector<std::pair<const ObrixObject*, std::uint64_t>> stack{{&result, 1}};
  while (!stack.empty()) {
    // Copies the entry, since pop_back destroys it and later pushes may reallocate the stack.
    auto [v, depth] = stack.back();
    stack.pop_back();
    // Depth grows by one per level, so the first refused depth is 201. Scalars count too: 200
    // nested lists pass only if the innermost is empty.
    if (depth > kMaxProjectionDepth)
      return obrix::unexpected(ResultConversionError{ProjectionDepthExceeded{kMaxProjectionDepth, depth}});
    if (auto* t = v->get_if<ObrixObject::Type>(); t && !projects(*t))
      return obrix::unexpected(ResultConversionError{NoProjection{std::string(t->name())}});
    auto push_all = [&](const std::vector<ObrixObject>& items) {
      for (const auto& i : items) stack.emplace_back(&i, depth + 1);
    };
    auto push_pairs = [&](const std::vector<std::pair<ObrixObject, ObrixObject>>& pairs) {
      // Keys and values both sit one level below their container; the pair adds no level of its
      // own.
      for (const auto& p : pairs) {
        stack.emplace_back(&p.first, depth + 1);
        stack.emplace_back(&p.second, depth + 1);
      }
    };
    if (auto* l = v->get_if<ObrixObject::List>()) push_all(l->items);
    else if (auto* tu = v->get_if<ObrixObject::Tuple>()) push_all(tu->items);
    else if (auto* s = v->get_if<ObrixObject::Set>()) push_all(s->items);
    else if (auto* f = v->get_if<ObrixObject::FrozenSet>()) push_all(f->items);
    else if (auto* n = v->get_if<ObrixObject::NamedTuple>()) push_all(n->values);
    else if (auto* d = v->get_if<ObrixObject::Dict>()) push_pairs(d->pairs);
    else if (auto* dc = v->get_if<ObrixObject::Dataclass>()) push_pairs(dc->attrs);
  }
  return {};
}

}  // namespace qoz
