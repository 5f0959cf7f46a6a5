/*
 * Implements lookup, insertion, removal and algebra on set storages, with each stored value owning
 * one reference. Adding, finding and removing all go through find_position, which returns the
 * position and the hash, so an insertion never hashes twice. Comparisons can run user code that
 * changes the storage, so `version` is bumped on each structural change and a lookup restarts when
 * it moves. The algebra combines build, which releases a partial result on failure, with walk,
 * which iterates over a snapshot.
 */
#include "obrix/src/types/set/set_ops.hpp"

#include <absl/container/inlined_vector.h>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

namespace {
// Bounds the retries when comparisons keep changing the set: one first attempt plus 64 restarts,
// then a RuntimeError.
constexpr int kMaxLookupRestarts = 64;

struct SetFind {
  bool found = false;
  std::uint32_t position = 0;
  std::uint64_t hash = 0;
};

// `reflected_protocol`: removal asks py_eq both ways and falls back to
// identity; lookups and insertion use py_eq_bool (the same protocol).
Result<SetFind, ExecError> find_position(SetStorage& s, const Value& value, ValueContext& ctx) {
  std::uint64_t hash =
      value.tag == ValueTag::Int ? ~hash_int(value.i) : OBRIX_TRY(set_element_hash(value, ctx));
  for (int attempt = 0; attempt <= kMaxLookupRestarts; ++attempt) {
    std::uint64_t version = s.version;
    absl::InlinedVector<std::uint32_t, 2> candidates;
    // Candidates are collected before any comparison, so no user code runs while the index is
    // being probed. Returning true keeps the probe going, since several elements may share a hash.
    s.index.probe(hash, [&](std::uint32_t pos) {
      if (s.entries[pos].hash == hash) candidates.push_back(pos);
      return true;
    });
    bool changed = false;
    for (std::uint32_t pos : candidates) {
      // Checked again before `pos` is used, because the previous round released its `stored`
      // reference after its own version check.
      if (s.version != version || pos >= s.entries.size()) {
        changed = true;
        break;
      }
      // An immediate match needs no call to py_eq_bool and so cannot disturb the storage.
      if (value.eq_immediate(s.entries[pos].value)) return SetFind{true, pos, hash};
      // An own reference keeps the stored element alive even if the comparison removes it from the
      // set.
      ValueGuard stored(ctx.heap, ctx.heap.clone_value(s.entries[pos].value));
      bool eq = OBRIX_TRY(py_eq_bool(value, stored.get(), ctx));
      // Even a positive answer is discarded here, because `pos` may now name another element or
      // none.
      if (s.version != version) {
        changed = true;
        break;
      }
      if (eq) return SetFind{true, pos, hash};
    }
    if (!changed) return SetFind{false, 0, hash};
  }
  return unexpected(exc_error(ExcType::RuntimeError, "set changed during lookup"));
}

// Keeps entries and index in step: if filing the position throws, the entry is taken back out. The
// value is not released here; set_add does that for both failure points.
void append_entry(SetStorage& s, SetEntry e) {
  s.entries.push_back(e);
  try {
    s.file_position(static_cast<std::uint32_t>(s.entries.size() - 1));
  } catch (...) {
    s.entries.pop_back();
    throw;
  }
  ++s.version;
}
}  // namespace

Result<bool, ExecError> set_add(SetStorage& s, Value value, ValueContext& ctx) {
  auto f = find_position(s, value, ctx);
  if (!f.ok()) {
    ctx.heap.drop_value(value);
    return unexpected(std::move(f).error());
  }
  // The element already stored stays in place and the equal newcomer is dropped, so order and
  // version do not change.
  if (f.value().found) {
    ctx.heap.drop_value(value);
    return false;
  }
  try {
    append_entry(s, SetEntry{value, f.value().hash});
  } catch (...) {
    ctx.heap.drop_value(value);
    throw;
  }
  return true;
}

Result<bool, ExecError> set_find(SetStorage& s, const Value& value, ValueContext& ctx) {
  SetFind f = OBRIX_TRY(find_position(s, value, ctx));
  return f.found;
}

// The value is saved before remove_at erases its entry, and dropped only once entries, index and
// version agree again.
Result<bool, ExecError> set_remove(SetStorage& s, const Value& value, ValueContext& ctx) {
  SetFind f = OBRIX_TRY(find_position(s, value, ctx));
  if (!f.found) return false;
  Value removed = s.entries[f.position].value;
  s.remove_at(f.position);
  ++s.version;
  ctx.heap.drop_value(removed);
  return true;
}

// Takes over the entries with their references and indexes them by their cached hashes, so no
// element is hashed again.
SetStorage set_from_entries(std::vector<SetEntry>&& entries) {
  SetStorage s;
  s.index.reserve(entries.size());
  s.entries = std::move(entries);
  s.rebuild_index();
  return s;
}

std::vector<SetEntry> clone_set_entries(const SetStorage& s, Heap& heap) {
  std::vector<SetEntry> out;
  out.reserve(s.entries.size());
  for (const SetEntry& e : s.entries) out.push_back(SetEntry{heap.clone_value(e.value), e.hash});
  return out;
}

SetStorage set_copy(const SetStorage& s, Heap& heap) {
  SetStorage c;
  c.entries = clone_set_entries(s, heap);
  // The index can be copied as it is because the cloned entries keep their positions. The version
  // is not copied; the new storage starts at 0.
  c.index = IndexTable(s.index);
  return c;
}

// Empties the storage before dropping any value, so the drops never work on a half-cleared set.
// The storage stays usable, which `set.clear` relies on.
void set_release(SetStorage& s, Heap& heap) {
  std::vector<SetEntry> old;
  old.swap(s.entries);
  s.index.clear();
  ++s.version;
  for (const SetEntry& e : old) heap.drop_value(e.value);
}

namespace {
// Runs `body` on a fresh storage; releases it when the body fails.
template <class Body>
Result<SetStorage, ExecError> build(SetStorage start, ValueContext& ctx, Body&& body) {
  struct Guard {
    SetStorage& s;
    Heap& heap;
    bool armed = true;
    ~Guard() {
      if (armed) set_release(s, heap);
    }
  } guard{start, ctx.heap};
  auto r = body(start);
  if (!r.ok()) return unexpected(std::move(r).error());
  // Disarmed before the return, so the guard does not release the elements that now belong to the
  // result.
  guard.armed = false;
  return start;
}

// Walks a snapshot of `src`'s entries (each held by its own reference), so a
// storage changed by user code is never read past its end.
template <class Each>
Result<bool, ExecError> walk(const SetStorage& src, ValueContext& ctx, Each&& each) {
  std::vector<SetEntry> snapshot = clone_set_entries(src, ctx.heap);
  struct Release {
    std::vector<SetEntry>& v;
    Heap& heap;
    ~Release() {
      for (const SetEntry& e : v) heap.drop_value(e.value);
    }
  } release{snapshot, ctx.heap};
  for (const SetEntry& e : snapshot) {
    auto r = each(e);
    // Only an error ends the walk; the bool from `each` is ignored, so false from a duplicate or a
    // skipped element just moves on.
    if (!r.ok()) return unexpected(std::move(r).error());
  }
  return true;
}
}  // namespace

// Starts from a copy of `a` and appends what is new in `b`: {1, 2} and {2, 3} give 1, 2, 3 in that
// order.
Result<SetStorage, ExecError> set_union(SetStorage& a, SetStorage& b, ValueContext& ctx) {
  return build(set_copy(a, ctx.heap), ctx, [&](SetStorage& out) {
    return walk(b, ctx, [&](const SetEntry& e) { return set_add(out, ctx.heap.clone_value(e.value), ctx); });
  });
}

Result<SetStorage, ExecError> set_intersection(SetStorage& a, SetStorage& b, ValueContext& ctx) {
  // Walking the shorter side saves lookups, but it also decides the order and which of two equal
  // elements is kept. For a = {1, 2, 3} and b = {3, 2}, `b` is walked and the result is 3, 2.
  bool walk_b = b.len() < a.len();
  SetStorage& walked = walk_b ? b : a;
  SetStorage& other = walk_b ? a : b;
  return build(SetStorage(), ctx, [&](SetStorage& out) {
    return walk(walked, ctx, [&](const SetEntry& e) -> Result<bool, ExecError> {
      bool found = OBRIX_TRY(set_find(other, e.value, ctx));
      if (!found) return false;
      return set_add(out, ctx.heap.clone_value(e.value), ctx);
    });
  });
}

Result<SetStorage, ExecError> set_difference(SetStorage& a, SetStorage& b, ValueContext& ctx) {
  return build(SetStorage(), ctx, [&](SetStorage& out) {
    return walk(a, ctx, [&](const SetEntry& e) -> Result<bool, ExecError> {
      bool found = OBRIX_TRY(set_find(b, e.value, ctx));
      if (found) return false;
      return set_add(out, ctx.heap.clone_value(e.value), ctx);
    });
  });
}

// Two passes, each against the original operands rather than `out`: {1, 2} and {2, 3} give 1 from
// the first pass and 3 from the second.
Result<SetStorage, ExecError> set_symmetric_difference(SetStorage& a, SetStorage& b, ValueContext& ctx) {
  return build(SetStorage(), ctx, [&](SetStorage& out) -> Result<bool, ExecError> {
    OBRIX_TRY(walk(a, ctx, [&](const SetEntry& e) -> Result<bool, ExecError> {
      bool found = OBRIX_TRY(set_find(b, e.value, ctx));
      if (found) return false;
      return set_add(out, ctx.heap.clone_value(e.value), ctx);
    }));
    return walk(b, ctx, [&](const SetEntry& e) -> Result<bool, ExecError> {
      bool found = OBRIX_TRY(set_find(a, e.value, ctx));
      if (found) return false;
      return set_add(out, ctx.heap.clone_value(e.value), ctx);
    });
  });
}

// Each step releases the previous element first, so a pointer returned earlier is no longer valid
// after this call.
Result<const Value*, ExecError> TimedSetIter::next(SetStorage& s, ValueContext& ctx) {
  finish(ctx.heap);
  OBRIX_TICK(ctx);
  // Only the count is compared, with the one taken at construction; the check comes before the end
  // test, so a set that shrank reports an error instead of ending quietly.
  if (s.len() != start_len_)
    return unexpected(exc_error(ExcType::RuntimeError, "Set changed size during iteration"));
  if (next_ >= s.len()) return static_cast<const Value*>(nullptr);
  held_ = ctx.heap.clone_value(s.entries[next_++].value);
  return static_cast<const Value*>(&held_);
}

// Clears `held_` before the drop, so calling it again releases nothing twice. A caller that leaves
// the walk early must call it, since the class has no destructor to release the held element.
void TimedSetIter::finish(Heap& heap) {
  Value v = held_;
  held_ = Value::undefined();
  heap.drop_value(v);
}

}  // namespace obrix
