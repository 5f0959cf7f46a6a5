#include "qoz-obrix/src/run_config.hpp"

#include <fmt/format.h>

#include "obrix-proto/src/value.hpp"
#include "obrix-types/src/text.hpp"

namespace qoz {

std::uint64_t TimeSpan::micros_saturating() const noexcept {
  unsigned __int128 v = static_cast<unsigned __int128>(seconds) * 1'000'000u + nanos / 1000u;
  return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

ObrixConfig default_obrix_config(std::string root) {
  ObrixConfig c;
  c.environment.emplace("HOME", "/home/qoz");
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
  return "unknown";
}

std::string LimitExceeded::to_string() const {
  return fmt::format("{} limit exceeded: {} > {}", limit_kind_text(kind), observed, maximum);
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
  if (auto* b = std::get_if<LimitExceeded>(&error)) return "execution budget failure: " + b->to_string();
  if (auto* u = std::get_if<UnsupportedFeature>(&error)) {
    if (u->detail) return fmt::format("unsupported Obrix {}: {}", u->what, *u->detail);
    return fmt::format("unsupported Obrix {}", u->what);
  }
  const auto& w = std::get<WorkerFailure>(error);
  return fmt::format("Obrix worker {} failure: {}", worker_failure_kind_text(w.kind), w.message);
}

obrix::Result<std::uint64_t, LimitExceeded> check_result_budget(const obrix::ObrixObject& result,
                                                                std::uint64_t max_result_bytes) {
  using obrix::ObrixObject;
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
    total = total > UINT64_MAX - c ? UINT64_MAX : total + c;
    if (total > max_result_bytes)
      return obrix::unexpected(LimitExceeded{LimitKind::ResultBytes, max_result_bytes, total});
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

}  // namespace qoz
