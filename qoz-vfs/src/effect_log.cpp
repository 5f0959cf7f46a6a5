/*
 * Keeps a run's effects as one indexable sequence while storing successive appends to a file
 * compactly. Each block points either to one full effect or to an AppendRun, which holds the sizes
 * and digests of successive file versions; operator[] rebuilds the single effects from these.
 * Digests may lag behind sizes as long as the run holds the growing content they can be computed
 * from. sourced_ lists such runs by index, so settle can find those that depend on a given
 * content.
 */
#include "qoz-vfs/src/effect_log.hpp"

#include <algorithm>

#include "obrix-types/src/internal_error.hpp"
#include "qoz-vfs/src/growing_content.hpp"

namespace qoz {

EffectLog::EffectLog(std::initializer_list<Effect> entries) {
  for (const Effect& e : entries) push(e);
}

// Lets go of the last run's content once each version has its digest. If digests are still owed,
// the source stays, because resolve needs it later.
void EffectLog::close_last_run() {
  if (blocks_.empty() || !blocks_.back().run) return;
  const std::size_t last = blocks_.back().ref;
  AppendRun& r = runs_[last];
  if (r.source && r.digests.size() == r.sizes.size()) {
    r.source.reset();
    obrix::invariant(!sourced_.empty() && sourced_.back() == last, "the last run is the last one with a source");
    sourced_.pop_back();
  }
}

// Computes only the missing tail: with sizes {10, 14, 20} and one digest, it asks the source for
// the digests at 14 and 20. A run that owes digests must therefore still have a source. With keep
// set, the source stays for further appends.
void EffectLog::resolve(AppendRun& r, bool keep) {
  const std::size_t n = r.sizes.size(), from = r.digests.size();
  if (from < n) {
    r.digests.resize(n);
    r.source->digests_at(r.sizes.data() + from, r.digests.data() + from, n - from);
  }
  if (!keep) r.source.reset();
}

// Compacts the list in place and keeps its order, which close_last_run relies on when it expects
// the last run at the back.
void EffectLog::settle(const GrowingContent* content) {
  std::size_t kept = 0;
  for (std::size_t idx : sourced_) {
    AppendRun& r = runs_[idx];
    if (r.source.get() == content) {
      resolve(r, false);
    } else if (r.source) {  // a read may have let it go already
      sourced_[kept++] = idx;
    }
  }
  sourced_.resize(kept);
}

void EffectLog::push(Effect effect) {
  close_last_run();
  blocks_.push_back(Block{size_, false, full_.size()});
  full_.push_back(std::move(effect));
  ++size_;
}

// Tells whether the newest entry is a metadata observation of exactly this state, made one
// sequence number earlier in the same call context. Sequence 0 has no predecessor.
bool EffectLog::last_observed(const VPath& path, const NodeState& before, std::uint64_t sequence,
                              bool in_os_call) const {
  if (blocks_.empty() || blocks_.back().run || sequence == 0) return false;
  const Effect& last = full_.back();
  const auto* m = last.as<EffectMetadata>();
  return m != nullptr && last.sequence + 1 == sequence && last.in_os_call == in_os_call && m->observed &&
         *m->observed == before && m->path == path;
}

// Logs an append as a read of the old version and a write of the new one, joined to a preceding
// observation if there is one. It continues the last run when path, mode, context, version and
// sequence all fit, and otherwise starts a new run.
void EffectLog::push_append(const VPath& path, const Digest& read, const NodeState& before, const NodeState& after,
                            std::uint64_t sequence, bool in_os_call, std::shared_ptr<const GrowingContent> source) {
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
    // The run starts at the observation: if that has sequence 7 and the read 8, first becomes 7.
    --first;
  }
  AppendRun* run = nullptr;
  if (!blocks_.empty() && blocks_.back().run) {
    AppendRun& last = runs_[blocks_.back().ref];
    // The sequence must continue without a gap: an observed run from 7 with two appends covers 7
    // to 12, so the next must start at 13.
    if (last.path == path && last.in_os_call == in_os_call && last.observed == observed && last.mode == before.mode &&
        last.sizes.back() == before.size && last.first_sequence + last.entries() == first) {
      // Versions held by size get their digests before one is compared.
      if (last.digests.size() < last.sizes.size()) resolve(last, true);
      if (last.digests.back() == *before_digest) run = &last;
    }
  }
  if (run == nullptr) {
    close_last_run();
    blocks_.push_back(Block{size_, true, runs_.size()});
    run = &runs_.emplace_back(AppendRun{path, before.mode, in_os_call, observed, first, {}, {}, nullptr});
    // The state before the first append is version 0, so a run of n appends holds n + 1 versions.
    run->sizes.push_back(before.size);
    run->digests.push_back(*before_digest);
  }
  run->sizes.push_back(after.size);
  run->digests.push_back(*after_digest);
  // Keeps sourced_ in step: a run gaining a source is added, one losing it is removed, and
  // swapping one source for another leaves the list alone.
  if (source != run->source) {
    const std::size_t idx = static_cast<std::size_t>(run - runs_.data());
    if (!run->source) sourced_.push_back(idx);
    if (!source) sourced_.erase(std::find(sourced_.begin(), sourced_.end(), idx));
    run->source = std::move(source);
  }
  size_ += run->stride();
}

// Records only the new size, so the digest is owed until resolve fills it in from the run's
// source.
void EffectLog::extend_append(std::uint64_t after_size) {
  obrix::invariant(!blocks_.empty() && blocks_.back().run, "an append extends the last run");
  AppendRun& r = runs_[blocks_.back().ref];
  r.sizes.push_back(after_size);
  size_ += r.stride();
}

NodeState EffectLog::version_state(const AppendRun& r, std::size_t k) {
  return NodeState{NodeKind::File, r.sizes[k], r.mode, r.digests[k]};
}

// Finds the last block starting at or before the index; the first block starts at 0, so one always
// exists. For an observed run at index 5 with first sequence 20, index 9 has offset 4, append 1
// and step 1: the read of version 1, sequence 24.
Effect EffectLog::operator[](std::size_t index) const {
  obrix::invariant(index < size_, "effect log index in range");
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), index,
                             [](std::size_t i, const Block& b) { return i < b.first; });
  const Block& b = *(it - 1);
  if (!b.run) return full_[b.ref];
  AppendRun& r = runs_[b.ref];
  // Although const, a read can fill in digests here. The source is kept only while this run is the
  // newest block and may still grow; otherwise it is released, and settle later drops the leftover
  // index.
  if (r.digests.size() < r.sizes.size()) resolve(r, b.ref + 1 == runs_.size() && blocks_.back().run);
  const std::size_t offset = index - b.first;
  const std::size_t k = offset / r.stride();  // the append this entry belongs to
  std::size_t step = offset % r.stride();
  const std::uint64_t sequence = r.first_sequence + offset;
  if (!r.observed) ++step;  // no observation: the read comes first
  switch (step) {
    case 0: return Effect{EffectMetadata{version_state(r, k), r.path}, sequence, r.in_os_call};
    case 1: return Effect{EffectReadFile{r.path, r.digests[k]}, sequence, r.in_os_call};
    default:
      return Effect{EffectWrite{version_state(r, k), version_state(r, k + 1), r.path}, sequence, r.in_os_call};
  }
}

}  // namespace qoz
