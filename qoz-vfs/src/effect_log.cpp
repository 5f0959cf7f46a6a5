#include "qoz-vfs/src/effect_log.hpp"

#include <algorithm>

#include "obrix-types/src/internal_error.hpp"

namespace qoz {

EffectLog::EffectLog(std::initializer_list<Effect> entries) {
  for (const Effect& e : entries) push(e);
}

void EffectLog::push(Effect effect) {
  blocks_.push_back(Block{size_, false, full_.size()});
  full_.push_back(std::move(effect));
  ++size_;
}

bool EffectLog::last_observed(const VPath& path, const NodeState& before, std::uint64_t sequence,
                              bool in_os_call) const {
  if (blocks_.empty() || blocks_.back().run || sequence == 0) return false;
  const Effect& last = full_.back();
  const auto* m = last.as<EffectMetadata>();
  return m != nullptr && last.sequence + 1 == sequence && last.in_os_call == in_os_call && m->observed &&
         *m->observed == before && m->path == path;
}

void EffectLog::push_append(const VPath& path, const Digest& read, const NodeState& before, const NodeState& after,
                            std::uint64_t sequence, bool in_os_call) {
  const Digest* before_digest = std::get_if<Digest>(&before.identity);
  const Digest* after_digest = std::get_if<Digest>(&after.identity);
  // Only what a run gives back exactly is kept in one.
  const bool compact = before_digest != nullptr && after_digest != nullptr && *before_digest == read &&
                       before.kind == NodeKind::File && after.kind == NodeKind::File && before.mode == after.mode;
  if (!compact) {
    push(Effect{EffectReadFile{path, read}, sequence, in_os_call});
    push(Effect{EffectWrite{before, after, path}, sequence + 1, in_os_call});
    return;
  }
  const bool observed = last_observed(path, before, sequence, in_os_call);
  std::uint64_t first = sequence;
  if (observed) {
    // The observation becomes part of the run.
    blocks_.pop_back();
    full_.pop_back();
    --size_;
    --first;
  }
  AppendRun* run = nullptr;
  if (!blocks_.empty() && blocks_.back().run) {
    AppendRun& last = runs_[blocks_.back().ref];
    const auto& [size, digest] = last.versions.back();
    if (last.path == path && last.in_os_call == in_os_call && last.observed == observed && last.mode == before.mode &&
        size == before.size && digest == *before_digest && last.first_sequence + last.entries() == first)
      run = &last;
  }
  if (run == nullptr) {
    blocks_.push_back(Block{size_, true, runs_.size()});
    run = &runs_.emplace_back(AppendRun{path, before.mode, in_os_call, observed, first, {}});
    run->versions.emplace_back(before.size, *before_digest);
  }
  run->versions.emplace_back(after.size, *after_digest);
  size_ += run->stride();
}

NodeState EffectLog::version_state(const AppendRun& r, std::size_t k) {
  return NodeState{NodeKind::File, r.versions[k].first, r.mode, r.versions[k].second};
}

Effect EffectLog::operator[](std::size_t index) const {
  obrix::invariant(index < size_, "effect log index in range");
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), index,
                             [](std::size_t i, const Block& b) { return i < b.first; });
  const Block& b = *(it - 1);
  if (!b.run) return full_[b.ref];
  const AppendRun& r = runs_[b.ref];
  const std::size_t offset = index - b.first;
  const std::size_t k = offset / r.stride();  // the append this entry belongs to
  std::size_t step = offset % r.stride();
  const std::uint64_t sequence = r.first_sequence + offset;
  if (!r.observed) ++step;  // no observation: the read comes first
  switch (step) {
    case 0: return Effect{EffectMetadata{version_state(r, k), r.path}, sequence, r.in_os_call};
    case 1: return Effect{EffectReadFile{r.path, r.versions[k].second}, sequence, r.in_os_call};
    default:
      return Effect{EffectWrite{version_state(r, k), version_state(r, k + 1), r.path}, sequence, r.in_os_call};
  }
}

}  // namespace qoz
