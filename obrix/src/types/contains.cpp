// The `in` test: substring search in strs and bytes, element walks of the
// sequences (identity first, then ==), hash lookups of dicts, sets and
// views, range arithmetic, and a user class's __contains__.
#include <cstring>

#include <fmt/format.h>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/limits/timed_walk.hpp"
#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/set/set_ops.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using Answer = Result<std::optional<bool>, ExecError>;
// An Answer has three outcomes: an error, a definite true or false, or an empty optional. The
// empty one tells the caller to search by iterating, and this helper never produces it.
Answer yes_no(bool b) { return std::optional<bool>(b); }

constexpr std::size_t kSearchWindow = 65536;

// Substring search in windows of max(needle, 64 KiB) bytes with one time
// check per window; memmem is linear in the haystack (two-way search).
Result<bool, ExecError> find_timed(std::string_view hay, std::string_view needle, ValueContext& ctx) {
  // The empty needle is found everywhere, even in an empty haystack.
  if (needle.empty()) return true;
  if (needle.size() > hay.size()) return false;
  // A window no smaller than the needle keeps each searched span below twice the window, so the
  // overlap between spans cannot dominate the work.
  std::size_t window = needle.size() > kSearchWindow ? needle.size() : kSearchWindow;
  for (std::size_t start = 0; start + needle.size() <= hay.size(); start += window) {
    OBRIX_TICK(ctx);
    std::size_t len = hay.size() - start;
    // Each span reaches needle - 1 bytes past its window so that a match crossing the border is
    // not lost. With a 3-byte needle the first span is 65538 bytes: a match starting at byte 65535
    // ends at 65537 and is still seen, and the next span starts at 65536.
    std::size_t span = window + needle.size() - 1;
    if (len > span) len = span;
    if (memmem(hay.data() + start, len, needle.data(), needle.size()) != nullptr) return true;
  }
  return false;
}

Answer in_str(std::string_view text, const Value& item, ValueContext& ctx) {
  auto needle = str_text(item, ctx.heap, ctx.interner);
  if (!needle)
    return unexpected(exc_error(ExcType::TypeError,
                                fmt::format("'in <string>' requires string as left operand, not {}",
                                            value_type_name(item, ctx.heap, ctx.interner))));
  // Comparing stored bytes is enough for text, because in UTF-8 a valid needle can only match at
  // character boundaries.
  bool found = OBRIX_TRY(find_timed(text, *needle, ctx));
  return yes_no(found);
}

Answer in_bytes(std::string_view data, const Value& item, ValueContext& ctx) {
  if (item.tag == ValueTag::Int || item.tag == ValueTag::Bool) {
    // Range is checked before the search, so 256 is an error even for empty bytes. A bool counts
    // as its number: True looks for byte 1.
    if (item.i < 0 || item.i > 255) return unexpected(exc_error(ExcType::ValueError, "byte must be in range(0, 256)"));
    // The empty case is decided first because an empty view may have a null data pointer, which
    // memchr must not be given.
    return yes_no(!data.empty() && std::memchr(data.data(), static_cast<int>(item.i), data.size()) != nullptr);
  }
  // An integer in the long form gets the same ValueError as an out-of-range small one, not the
  // TypeError for foreign types.
  if (arith::long_int_of(item, ctx) != nullptr)
    return unexpected(exc_error(ExcType::ValueError, "byte must be in range(0, 256)"));
  if (auto needle = bytes_data(item, ctx.heap, ctx.interner)) {
    bool found = OBRIX_TRY(find_timed(data, *needle, ctx));
    return yes_no(found);
  }
  // A heap value that is not bytes: the bytes-like refusal without a type
  // name (a str keeps its name).
  if (item.is_ref())
    return unexpected(exc_error(ExcType::TypeError, str_text(item, ctx.heap, ctx.interner)
                                                        ? "a bytes-like object is required, not 'str'"
                                                        : "a bytes-like object is required"));
  return unexpected(exc_error(ExcType::TypeError, fmt::format("a bytes-like object is required, not '{}'",
                                                              value_type_name(item, ctx.heap, ctx.interner))));
}

bool int_like(const Value& v) { return v.tag == ValueTag::Int || v.tag == ValueTag::Bool; }

// Elements of a list by position (the length re-read at every step: user
// code may shrink it), each compared with the element first.
Answer list_contains(HeapId list, const Value& item, ValueContext& ctx) {
  // Comparing elements can descend into further containers, so the walk counts toward the nesting
  // limit.
  OBRIX_ENTER_NESTED(ctx);
  for (std::size_t i = 0;; ++i) {
    OBRIX_TICK(ctx);
    // Fetched anew in each round: the comparison below may run user code that changes the list,
    // and a reference kept from the previous round could point at moved storage.
    auto& items = heap_get<HeapKind::List>(ctx.heap.get(list)).items;
    if (i >= items.size()) return yes_no(false);
    // An int against an int (or bool) is decided here: no count taken, no
    // general comparison.
    if (const Value v = items.get(i); int_like(v) && int_like(item)) {
      // Bools share the integer field, so True in [1] is settled here as 1 == 1.
      if (v.i == item.i) return yes_no(true);
      continue;
    }
    // The clone keeps the element alive even if a user __eq__ removes it from the list during the
    // comparison.
    ValueGuard e(ctx.heap, ctx.heap.clone_value(items.get(i)));
    bool eq = OBRIX_TRY(elements_equal(e.get(), item, ctx));
    if (eq) return yes_no(true);
  }
}

Answer tuple_contains(HeapId tuple, const Value& item, ValueContext& ctx) {
  OBRIX_ENTER_NESTED(ctx);
  TimedTupleIter it(tuple);
  // Tied to the scope, so the walk is finished on every way out: match, end or error.
  FinishWalk finish(it, ctx.heap);
  for (;;) {
    const Value* e = OBRIX_TRY(it.next(ctx));
    if (e == nullptr) return yes_no(false);
    // A tuple's elements cannot be replaced, so the element is compared in place, without the
    // clone that the list walk needs.
    bool eq = OBRIX_TRY(elements_equal(*e, item, ctx));
    if (eq) return yes_no(true);
  }
}

// The deque compares the item first and has no depth guard; it stops at
// the current end when user code shrank it.
Answer deque_contains(HeapId deque, const Value& item, ValueContext& ctx) {
  // The length is fixed at the start, so items that user code appends during the walk are not
  // visited. If the deque shrinks from 5 to 2 during round 1, round 2 finds i >= q.len and ends
  // with false.
  std::size_t n = heap_get<HeapKind::Deque>(ctx.heap.get(deque)).len;
  for (std::size_t i = 0; i < n; ++i) {
    OBRIX_TICK(ctx);
    const DequeData& q = heap_get<HeapKind::Deque>(ctx.heap.get(deque));
    if (i >= q.len) break;
    ValueGuard e(ctx.heap, ctx.heap.clone_value(q.at(i)));
    // The operand order matters when user code defines __eq__, since the left side is asked first;
    // the list and tuple walks pass the element first.
    bool eq = OBRIX_TRY(elements_equal(item, e.get(), ctx));
    if (eq) return yes_no(true);
  }
  return yes_no(false);
}

Dict& view_dict(HeapId dict, Heap& heap, const char* what) {
  HeapData& d = heap.get(dict);
  // A view whose target is not a dict breaks an internal rule that no program value should cause,
  // so this throws instead of returning a Python error.
  if (heap_kind(d) != HeapKind::Dict) throw InternalError(what);
  return heap_get<HeapKind::Dict>(d);
}

Answer dict_values_contains(HeapId dict_id, const Value& item, ValueContext& ctx) {
  // Holds the dict for the whole walk, since `d` and the iterator refer to it while comparisons
  // may run user code.
  HeapView hold = ctx.heap.read(dict_id);
  Dict& d = view_dict(dict_id, ctx.heap, "dict_values view must always reference a dict");
  OBRIX_ENTER_NESTED(ctx);
  TimedDictIter it(d);
  FinishWalk finish(it, ctx.heap);
  for (;;) {
    auto pos = OBRIX_TRY(it.next(d, ctx));
    if (!pos) return yes_no(false);
    bool eq = OBRIX_TRY(elements_equal(it.value(), item, ctx));
    if (eq) return yes_no(true);
  }
}

Answer dict_items_contains(HeapId dict_id, const Value& item, ValueContext& ctx) {
  if (!item.is_ref()) return yes_no(false);
  HeapData& pd = ctx.heap.get(item.heap_id());
  // An item that is not a tuple of two can never be an entry, so it gives false rather than an
  // error; even the list [k, v] does not match.
  if (heap_kind(pd) != HeapKind::Tuple && heap_kind(pd) != HeapKind::NamedTuple) return yes_no(false);
  const SeqRead pair = tuple_like_read(pd);
  if (pair.size() != 2) return yes_no(false);
  // Key and value get references of their own before the lookup, so they stay valid whatever user
  // code the key comparison runs.
  ValueGuard k(ctx.heap, ctx.heap.clone_value(pair[0]));
  ValueGuard v(ctx.heap, ctx.heap.clone_value(pair[1]));
  HeapView hold = ctx.heap.read(dict_id);
  Dict& d = view_dict(dict_id, ctx.heap, "dict_items view must always reference a dict");
  DictFind f = OBRIX_TRY(dict_find_key(d, k.get(), ctx));
  if (!f.found) return yes_no(false);
  // Only the entry found by hash is compared: (1, 2) in {1: 3}.items() finds key 1 and then tests
  // 3 == 2. The clone protects the stored value if that comparison replaces the entry.
  ValueGuard w(ctx.heap, ctx.heap.clone_value(d.at(f.position).value));
  bool eq = OBRIX_TRY(elements_equal(w.get(), v.get(), ctx));
  return yes_no(eq);
}

bool range_contains(const RangeData& r, const Value& item) {
  std::int64_t n;
  if (item.tag == ValueTag::Int || item.tag == ValueTag::Bool) {
    n = item.i;
  } else if (item.tag == ValueTag::Float) {
    double d = item.f;
    // The limits are -2^63 inclusive and 2^63 exclusive, so the cast to int64 is defined, and NaN
    // fails the first test. A fraction is caught by casting back: 2.5 becomes 2, which differs
    // from 2.5, while 2.0 passes.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != static_cast<double>(static_cast<std::int64_t>(d)))
      return false;
    n = static_cast<std::int64_t>(d);
  } else {
    return false;
  }
  // Start is included and stop is not, in either direction: a positive step needs start <= n <
  // stop, a negative one stop < n <= start.
  if (r.step > 0 ? !(r.start <= n && n < r.stop) : !(r.stop < n && n <= r.start)) return false;
  // The difference may not fit 64 bits, as with a start near -2^63 and a large n, hence the
  // 128-bit type. In range(1, 10, 3), 7 gives 6 % 3 = 0 and is contained; 8 gives 7 % 3 = 1 and is
  // not. The constructors refuse step 0, which would make the remainder undefined.
  return (static_cast<__int128>(n) - r.start) % r.step == 0;
}

// Looks in the class namespace, not in the instance's own attributes, so a __contains__ assigned
// to the instance has no effect. The result is borrowed; callers do not release it.
std::optional<Value> class_attr(HeapId instance, std::string_view name, ValueContext& ctx) {
  HeapId class_id = heap_get<HeapKind::Instance>(ctx.heap.get(instance))->class_id;
  const Dict& ns = heap_get<HeapKind::Class>(ctx.heap.get(class_id))->namespace_;
  return dict_get_str(ns, name, ctx.heap, ctx.interner);
}

Answer instance_contains(HeapId instance, const Value& item, ValueContext& ctx) {
  std::optional<Value> method = class_attr(instance, "__contains__", ctx);
  // __contains__ = None opts out of `in` altogether, so it must be refused before __iter__ gets a
  // chance.
  if (method && method->is_none()) {
    HeapId class_id = heap_get<HeapKind::Instance>(ctx.heap.get(instance))->class_id;
    return unexpected(exc_error(ExcType::TypeError, fmt::format("'{}' object is not a container",
                                                                class_name(class_id, ctx.heap, ctx.interner))));
  }
  if (method) {
    if (ctx.user == nullptr) return unexpected(ExecError::internal("contains_op: no user code runner"));
    std::optional<Value> r =
        OBRIX_TRY(ctx.user->call_instance_dunder(instance, "__contains__", ctx.heap.clone_value(item)));
    // Any returned object is reduced to its truth value, so returning 0 means False. If the call
    // yields no value, control goes on to the __iter__ check.
    if (r) {
      ValueGuard g(ctx.heap, *r);
      bool b = OBRIX_TRY(py_bool(*r, ctx.heap, ctx.interner));
      return yes_no(b);
    }
  }
  std::optional<Value> iter = class_attr(instance, "__iter__", ctx);
  // The empty answer leaves the search to the caller's iteration; __iter__ = None counts as not
  // iterable.
  if (iter && !iter->is_none()) return std::optional<bool>();
  return unexpected(exc_error(ExcType::TypeError, fmt::format("argument of type '{}' is not a container or iterable",
                                                              value_type_name(Value::ref(instance), ctx.heap,
                                                                              ctx.interner))));
}

}  // namespace

// Picks the search by the container's representation. Interned strs and bytes are handled first
// because they carry an id into the interner instead of a heap entry.
Result<std::optional<bool>, ExecError> contains_op(const Value& container, const Value& item, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  if (container.tag == ValueTag::InternString)
    return in_str(ctx.interner.get_str(container.string_id()), item, ctx);
  if (container.tag == ValueTag::InternBytes)
    return in_bytes(ctx.interner.get_bytes(container.bytes_id()), item, ctx);
  if (container.is_ref()) {
    // The view spans the whole switch, so the container stays held while hashing or comparing runs
    // user code.
    HeapView view = heap.read(container.heap_id());
    HeapId id = container.heap_id();
    switch (view.kind()) {
      case HeapKind::Str: return in_str(view.as<HeapKind::Str>().text, item, ctx);
      case HeapKind::Bytes: return in_bytes(view.as<HeapKind::Bytes>().bytes, item, ctx);
      case HeapKind::List: return list_contains(id, item, ctx);
      case HeapKind::Deque: return deque_contains(id, item, ctx);
      case HeapKind::Tuple:
      case HeapKind::NamedTuple: return tuple_contains(id, item, ctx);
      case HeapKind::Dict: {
        DictFind f = OBRIX_TRY(dict_find_key(view.as<HeapKind::Dict>(), item, ctx));
        return yes_no(f.found);
      }
      case HeapKind::DictKeys: {
        HeapId dict = view.as<HeapKind::DictKeys>().dict;
        // `view` covers only the dict_keys object, so the dict behind it needs a hold of its own
        // during the lookup.
        HeapView hold = heap.read(dict);
        Dict& d = view_dict(dict, heap, "dict_keys view must always reference a dict");
        DictFind f = OBRIX_TRY(dict_find_key(d, item, ctx));
        return yes_no(f.found);
      }
      case HeapKind::DictItems: return dict_items_contains(view.as<HeapKind::DictItems>().dict, item, ctx);
      case HeapKind::DictValues: return dict_values_contains(view.as<HeapKind::DictValues>().dict, item, ctx);
      case HeapKind::Set: {
        bool found = OBRIX_TRY(set_find(view.as<HeapKind::Set>(), item, ctx));
        return yes_no(found);
      }
      case HeapKind::FrozenSet: {
        bool found = OBRIX_TRY(set_find(view.as<HeapKind::FrozenSet>().storage, item, ctx));
        return yes_no(found);
      }
      case HeapKind::Range: return yes_no(range_contains(view.as<HeapKind::Range>(), item));
      case HeapKind::Instance: return instance_contains(id, item, ctx);
      default:
        // Iterators are searched by consuming them.
        if (is_iterator_kind(view.kind())) return std::optional<bool>();
        // Non-iterator kinds leave the switch for the same TypeError as inline values such as ints
        // and None.
        break;
    }
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("argument of type '{}' is not a container or iterable",
                                                              value_type_name(container, heap, ctx.interner))));
}

}  // namespace obrix
