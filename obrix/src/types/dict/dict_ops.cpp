#include "obrix/src/types/dict/dict_ops.hpp"

#include <absl/container/inlined_vector.h>

#include <cstring>
#include <new>
#include <optional>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/hashing.hpp"
#include "obrix/src/values/int_tuple_key.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

namespace {
// A lookup restarts when user code changed the dict; a comparison that
// keeps changing it gives up after this many restarts.
constexpr int kMaxLookupRestarts = 64;

// Equality of a key and a stored key decided without program code: ints,
// texts short enough to compare without charging the time check, and
// tuples of those (a Counter of word pairs). Items are decided left to
// right as the tuple comparison does, so an item that could run program
// code stops the walk (nullopt) before a later one decides; the caller
// then compares through py_eq.
std::optional<bool> plain_key_eq(const Value& a, const Value& b, ValueContext& ctx, bool in_tuple) {
  if (a.tag == ValueTag::Int && b.tag == ValueTag::Int) return a.i == b.i;
  if (auto x = str_text(a, ctx.heap, ctx.interner)) {
    auto y = str_text(b, ctx.heap, ctx.interner);
    if (!y || x->size() >= 1024) return std::nullopt;
    if (x->size() != y->size()) return false;
    // Words are a few bytes: compared in place rather than by a library call.
    if (x->size() <= 16) {
      for (std::size_t i = 0; i < x->size(); ++i)
        if ((*x)[i] != (*y)[i]) return false;
      return true;
    }
    return std::memcmp(x->data(), y->data(), x->size()) == 0;
  }
  if (in_tuple || !a.is_ref() || !b.is_ref()) return std::nullopt;
  HeapData& da = ctx.heap.get(a.heap_id());
  HeapData& db = ctx.heap.get(b.heap_id());
  if (heap_kind(da) != HeapKind::Tuple || heap_kind(db) != HeapKind::Tuple) return std::nullopt;
  const SeqRead x = tuple_read(heap_get<HeapKind::Tuple>(da).items);
  const SeqRead y = tuple_read(heap_get<HeapKind::Tuple>(db).items);
  if (x.size() != y.size()) return false;
  if (x.size() > 8) return std::nullopt;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const Value p = x[i], q = y[i];
    if (p.is_ref() && q.is_ref() && p.heap_id() == q.heap_id()) continue;  // one object: equal
    const std::optional<bool> eq = plain_key_eq(p, q, ctx, true);
    if (!eq || !*eq) return eq;
  }
  return true;
}

// The lookup by equality, which may run program code (out of line: the
// walk above decides ints and texts).
[[gnu::noinline]] Result<DictFind, ExecError> find_key_by_equality(Dict& d, const Value& key, std::uint64_t hash,
                                                                   ValueContext& ctx);
}  // namespace

Result<DictFind, ExecError> dict_find_key(Dict& d, const Value& key, ValueContext& ctx) {
  // A tuple of a few ints (a grid cell, a state) is hashed and met here
  // item by item, unless a stored key under its hash needs the general
  // comparison.
  if (key.tag == ValueTag::Ref) {
    HeapData& kd = ctx.heap.get(key.heap_id());
    IntTupleKey k;
    if (read_int_tuple(kd, k)) {
      const std::uint64_t hash = int_tuple_hash(heap_get<HeapKind::Tuple>(kd), k);
      int found = 0;
      std::uint32_t at = 0;
      d.probe_hashed(hash, [&](std::uint32_t pos, const Value& stored) __attribute__((always_inline)) {
        found = int_tuple_key_equal(ctx.heap, key, k, stored);
        at = pos;
        return found == 0;
      });
      if (found >= 0) return DictFind{found == 1, at, hash};
      return find_key_by_equality(d, key, hash, ctx);
    }
  }
  std::uint64_t hash = key.tag == ValueTag::Int ? hash_int(key.i) : OBRIX_TRY(dict_key_hash(key, ctx));
  // An int or a text meets stored ints or texts without running user code:
  // one walk decides, unless a key of another kind shares the hash.
  const bool int_key = key.tag == ValueTag::Int;
  const std::optional<std::string_view> text = int_key ? std::nullopt : str_text(key, ctx.heap, ctx.interner);
  if (int_key || text) {
    bool found = false, other = false;
    std::uint32_t at = 0;
    d.probe_hashed(hash, [&](std::uint32_t pos, const Value& stored) __attribute__((always_inline)) {
      if (key.eq_immediate(stored)) {
        found = true;
        at = pos;
        return false;
      }
      if (int_key) {
        if (stored.tag == ValueTag::Int) return true;
      } else if (auto b = str_text(stored, ctx.heap, ctx.interner)) {
        if (*b != *text) return true;
        found = true;
        at = pos;
        return false;
      }
      other = true;
      return false;
    });
    if (found) return DictFind{true, at, hash};
    if (!other) return DictFind{false, 0, hash};
  }
  return find_key_by_equality(d, key, hash, ctx);
}

namespace {
Result<DictFind, ExecError> find_key_by_equality(Dict& d, const Value& key, std::uint64_t hash, ValueContext& ctx) {
  // A packed dict (a record looked up by a key of another kind) turns wide
  // first; nothing turns it packed again, so the walk reads one form.
  if (d.is_packed()) [[unlikely]] {
    try {
      d.make_wide();
    } catch (const std::bad_alloc&) {
      return unexpected(ctx.heap.allocation_failure().into_exec_error());
    }
  }
  for (int attempt = 0; attempt <= kMaxLookupRestarts; ++attempt) {
    std::uint64_t version = d.version;
    absl::InlinedVector<std::uint32_t, 2> candidates;
    d.wide_probe(hash, [&](std::uint32_t pos) {
      if (d.wide_at(pos).hash == hash) candidates.push_back(pos);
      return true;
    });
    bool changed = false;
    for (std::uint32_t pos : candidates) {
      if (d.version != version || pos >= d.end_pos() || !d.wide_live_at(pos)) {
        changed = true;
        break;
      }
      const Value& stored_ref = d.wide_at(pos).key;
      if (key.eq_immediate(stored_ref)) return DictFind{true, pos, hash};
      // Two texts compare by their bytes: no user code can run, nothing to hold.
      if (auto a = str_text(key, ctx.heap, ctx.interner)) {
        if (auto b = str_text(stored_ref, ctx.heap, ctx.interner)) {
          // A long key compared in full charges the time check.
          if (a->size() == b->size() && a->size() >= 1024) [[unlikely]]
            if (auto e = ctx.heap.charge_work(a->size())) return unexpected(e->into_exec_error());
          if (*a == *b) return DictFind{true, pos, hash};
          continue;
        }
      }
      if (const std::optional<bool> plain = plain_key_eq(key, stored_ref, ctx, false)) {
        if (*plain) return DictFind{true, pos, hash};
        continue;
      }
      ValueGuard stored(ctx.heap, ctx.heap.clone_value(stored_ref));
      bool eq = OBRIX_TRY(py_eq_bool(key, stored.get(), ctx));
      if (d.version != version) {
        changed = true;
        break;
      }
      if (eq) return DictFind{true, pos, hash};
    }
    if (!changed) return DictFind{false, 0, hash};
  }
  return unexpected(exc_error(ExcType::RuntimeError, "dictionary changed during lookup"));
}
}  // namespace

Result<std::optional<Value>, ExecError> dict_get(Dict& d, const Value& key, ValueContext& ctx) {
  DictFind f = OBRIX_TRY(dict_find_key(d, key, ctx));
  if (!f.found) return std::optional<Value>();
  if (d.is_packed()) [[unlikely]]
    return std::optional<Value>(ctx.heap.clone_value(d.packed_value(f.position)));
  return std::optional<Value>(ctx.heap.clone_value(d.wide_at(f.position).value));
}

Result<Value, ExecError> dict_store_item(Dict& d, Value key, Value value, ValueContext& ctx) {
  if (key.is_ref() || value.is_ref()) d.contains_refs = true;
  auto found = dict_find_key(d, key, ctx);
  if (!found.ok()) {
    ctx.heap.drop_value(key);
    ctx.heap.drop_value(value);
    return unexpected(std::move(found).error());
  }
  const DictFind& f = found.value();
  if (f.found) {
    // The existing key object stays; only the value is replaced.
    Value old = Value::undefined();
    try {
      old = d.exchange_value(f.position, value);
    } catch (...) {
      ctx.heap.drop_value(key);
      ctx.heap.drop_value(value);
      throw;
    }
    ctx.heap.drop_value(key);
    return old;
  }
  try {
    d.append(DictEntry{key, value, f.hash});
  } catch (...) {
    ctx.heap.drop_value(key);
    ctx.heap.drop_value(value);
    throw;
  }
  ++d.version;
  return Value::undefined();
}

Result<std::optional<Value>, ExecError> dict_set_item(Dict& d, Value key, Value value, ValueContext& ctx) {
  const Value old = OBRIX_TRY(dict_store_item(d, key, value, ctx));
  if (old.is_undefined()) return std::optional<Value>();
  return std::optional<Value>(old);
}

Result<std::optional<std::pair<Value, Value>>, ExecError> dict_remove(Dict& d, const Value& key,
                                                                      ValueContext& ctx) {
  DictFind f = OBRIX_TRY(dict_find_key(d, key, ctx));
  if (!f.found) return std::optional<std::pair<Value, Value>>();
  DictEntry e = d.take(f.position);
  return std::optional<std::pair<Value, Value>>(std::make_pair(e.key, e.value));
}

Result<Dict, ExecError> dict_from_pairs(std::vector<std::pair<Value, Value>>&& pairs, ValueContext& ctx) {
  Dict d;
  d.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto r = dict_set_item(d, pairs[i].first, pairs[i].second, ctx);
    if (!r.ok()) {
      for (std::size_t j = i + 1; j < pairs.size(); ++j) {
        ctx.heap.drop_value(pairs[j].first);
        ctx.heap.drop_value(pairs[j].second);
      }
      pairs.clear();
      dict_release(d, ctx.heap);
      return unexpected(std::move(r).error());
    }
    if (r.value()) ctx.heap.drop_value(*r.value());
  }
  pairs.clear();
  return d;
}

void dict_clear(Dict& d, Heap& heap) {
  const Dict::Detached old = d.detach();
  old.for_each([&heap](const Value& k, const Value& v) {
    heap.drop_value(k);
    heap.drop_value(v);
  });
}

void dict_release(Dict& d, Heap& heap) {
  dict_clear(d, heap);
  if (d.flavour) {
    heap.drop_value(d.flavour->default_factory);
    d.flavour.reset();
  }
}

std::optional<Value> dict_get_str(const Dict& d, std::string_view text, Heap& heap, const Interner& interner) {
  std::uint64_t hash = hash_str(text);
  std::optional<Value> out;
  d.probe(hash, [&](std::uint32_t pos) {
    if (d.hash_at(pos) != hash) return true;
    auto t = str_text(d.key_at(pos), heap, interner);
    if (t && *t == text) {
      out = d.value_at(pos);
      return false;
    }
    return true;
  });
  return out;
}

Result<std::optional<std::size_t>, ExecError> TimedDictIter::next(Dict& d, ValueContext& ctx) {
  finish(ctx.heap);
  OBRIX_TICK(ctx);
  if (d.len() != start_len_)
    return unexpected(exc_error(ExcType::RuntimeError, "dictionary changed size during iteration"));
  // Positions are read afresh: holes (removed entries) are passed over.
  const std::size_t pos = d.live_from(next_);
  if (pos >= d.end_pos()) return std::optional<std::size_t>();
  next_ = pos + 1;
  key_ = ctx.heap.clone_value(d.key_at(pos));
  value_ = ctx.heap.clone_value(d.value_at(pos));
  return std::optional<std::size_t>(pos);
}

void TimedDictIter::finish(Heap& heap) {
  Value k = key_, v = value_;
  key_ = value_ = Value::undefined();
  heap.drop_value(k);
  heap.drop_value(v);
}

}  // namespace obrix
