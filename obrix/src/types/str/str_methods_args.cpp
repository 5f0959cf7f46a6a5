// Argument readers and the binder shared by the str and bytes methods, and
// the join of both types.
#include <fmt/format.h>

#include <cstring>

#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/str/str_methods_internal.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// ---- results ---------------------------------------------------------------------

void OwnedValues::reserve(std::size_t n) {
  // Does nothing when the capacity already suffices. The limit is divided by the element size
  // rather than n multiplied, so a huge n cannot wrap round and pass the test, and the refusal
  // comes before the vector asks for memory.
  if (n <= items_.capacity()) return;
  std::uint64_t bytes = static_cast<std::uint64_t>(n) * sizeof(Value);
  std::uint64_t limit = builder_limit(heap_);
  if (n > limit / sizeof(Value)) throw MemoryLimitExceeded(MemoryLimitFailure{limit, bytes});
  items_.reserve(n);
}

// Doubles the capacity from a floor of 8, so an empty builder goes to 8, then 16, then 32.
// `pending` is a value not yet in items_, so both failure paths drop it here before throwing; the
// values already stored stay with the builder.
void OwnedValues::grow(const Value& pending) {
  std::size_t cap = items_.capacity() < 8 ? 8 : items_.capacity() * 2;
  std::uint64_t bytes = static_cast<std::uint64_t>(cap) * sizeof(Value);
  std::uint64_t limit = builder_limit(heap_);
  if (bytes > limit) {
    heap_.drop_value(pending);
    throw MemoryLimitExceeded(MemoryLimitFailure{limit, bytes});
  }
  try {
    items_.reserve(cap);
  } catch (...) {
    heap_.drop_value(pending);
    throw;
  }
}

// Turns the collected values into a heap list. contains_refs must be right before allocation, and
// one reference among the items settles it, so the scan stops at the first.
Value OwnedValues::into_list() {
  ListData l;
  for (const Value& v : items_)
    if (v.is_ref()) {
      l.contains_refs = true;
      break;
    }
  l.items = std::move(items_);
  // A moved-from vector is only promised to be valid, not empty; clearing it makes sure the
  // builder no longer holds values that now belong to the list.
  items_.clear();
  HeapData d = make_heap_data<HeapKind::List>(std::move(l));
  try {
    return heap_.allocate_value(std::move(d));
  } catch (...) {
    // Refused before the payload moved: the items are still ours to release.
    heap_.drop_values(heap_get<HeapKind::List>(d).items);
    throw;
  }
}

// The builder is emptied before the allocation, so ownership goes with `v`: if alloc_tuple throws,
// the items are no longer the builder's to release.
Value OwnedValues::into_tuple() {
  std::vector<Value> v = std::move(items_);
  items_.clear();
  return heap_.alloc_tuple(std::move(v));
}

// ---- readers ------------------------------------------------------------------------

Result<void, ExecError> no_args(const CallArgs& args, std::string_view func) {
  if (args.empty()) return {};
  return unexpected(no_arguments_error(func, args.pos_count()));
}

// The pointer returned points into `args`, so it may be used only while the call's arguments are
// still held.
Result<const Value*, ExecError> one_arg(const CallArgs& args, std::string_view func) {
  if (args.pos_count() != 1 || args.has_kw()) return unexpected(exact_arg_count_error(func, 1, args.pos_count()));
  return &args.pos(0);
}

ExecError str_arg_error() { return exc_error(ExcType::TypeError, "expected str"); }

// Unlike slice_index, which clamps, this refuses a value outside the 64-bit range, and it has no
// case for None or Bool among its tag tests.
Result<std::int64_t, ExecError> int_arg_to_i64(VM& vm, const Value& v) {
  if (v.tag == ValueTag::Int) return v.i;
  if (const BigInt* b = big_int_of(v, vm.heap, vm.interner)) {
    if (b->fits_i64()) return b->to_i64();
    return unexpected(exc_error(ExcType::TypeError, "integer too large"));
  }
  return unexpected(exc_error(ExcType::TypeError, "expected int"));
}

// Maps a slice bound to a position in 0..len. With len 5, 7 gives 5, -2 gives 3 and -9 gives 0.
// None gives `def`, which is why callers pass 0 for a start and len for an end. A start beyond the
// end is not reordered here; callers must handle it.
Result<std::size_t, ExecError> slice_index(VM& vm, const Value& v, std::size_t len, std::size_t def) {
  auto clamp = [len](std::int64_t x) -> std::size_t {
    if (x >= 0) return static_cast<std::size_t>(x) < len ? static_cast<std::size_t>(x) : len;
    // Negated as unsigned, because negating the smallest int64 as a signed value would overflow;
    // here it becomes 2^63, which then clamps to 0.
    std::uint64_t back = 0 - static_cast<std::uint64_t>(x);
    return back >= len ? 0 : len - back;
  };
  switch (v.tag) {
    case ValueTag::None: return def;
    case ValueTag::Bool:
    case ValueTag::Int: return clamp(v.i);
    default: break;
  }
  if (const BigInt* b = big_int_of(v, vm.heap, vm.interner)) {
    if (b->fits_i64()) return clamp(b->to_i64());
    // A one-limb integer outside int64 lies beyond any text, so its sign alone picks the end to
    // clamp to. Longer integers are reported as too large.
    if (b->limb_count() <= 1) return b->sign() < 0 ? std::size_t{0} : len;
    return unexpected(exc_error(ExcType::TypeError, "integer too large"));
  }
  return unexpected(
      exc_error(ExcType::TypeError, "slice indices must be integers or None or have an __index__ method"));
}

// ---- join -------------------------------------------------------------------------------

namespace {

// Decides up front whether join can try to iterate, so that the caller gives join's own message
// instead of the iterator's. An instance counts only if its class has an __iter__ that is not
// None, as setting it to None marks a class as not iterable.
bool joinable(VM& vm, const Value& v) {
  if (v.tag == ValueTag::InternString || v.tag == ValueTag::InternBytes) return true;
  if (!v.is_ref()) return false;
  HeapData& d = vm.heap.get(v.heap_id());
  if (is_builtin_iterable_kind(heap_kind(d))) return true;
  if (heap_kind(d) != HeapKind::Instance) return false;
  auto m = class_lookup_text(vm, heap_get<HeapKind::Instance>(d)->class_id, "__iter__");
  return m && m->tag != ValueTag::None;
}

std::optional<std::string_view> item_text(VM& vm, const Value& item, bool bytes) {
  return bytes ? bytes_data(item, vm.heap, vm.interner) : str_text(item, vm.heap, vm.interner);
}

// item_text inlined for the common item, a heap str.
[[gnu::always_inline]] inline std::optional<std::string_view> join_text(VM& vm, const Value& item, bool bytes) {
  if (!bytes) return inline_str_text(item, vm);
  return item_text(vm, item, bytes);
}

ExecError item_error(VM& vm, std::size_t index, const Value& item, bool bytes) {
  return exc_error(ExcType::TypeError,
                   fmt::format("sequence item {}: expected {}, {} found", index,
                               bytes ? "a bytes-like object" : "str instance", vm.type_name_of(item)));
}

CallOutcome finish(VM& vm, LimitedStringBuilder&& out, bool bytes) {
  auto r = bytes ? std::move(out).into_bytes_value(vm.heap) : std::move(out).into_value(vm.heap);
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

// Items of a list or tuple, read without running any program code: the
// total size is known before anything is copied.
CallOutcome join_items(VM& vm, std::string_view sep, const SeqRead& items, std::size_t n, bool bytes) {
  // The first pass checks the type of each item as well as adding up sizes. The later passes rely
  // on it: they dereference join_text without a test, which holds because nothing runs in between
  // that could change the items.
  std::size_t total = 0;
  // One time tick per item, counted in batches (the clock is read once a
  // batch).
  constexpr std::size_t kTickBatch = 32;
  for (std::size_t i = 0; i < n; ++i) {
    // The last batch is cut to what remains: 70 items are charged as 32, 32 and 6.
    if (i % kTickBatch == 0) {
      if (auto e = vm.heap.check_time_n(std::min(kTickBatch, n - i))) [[unlikely]]
        return unexpected(e->into_exec_error());
    }
    auto t = join_text(vm, items[i], bytes);
    if (!t) return unexpected(item_error(vm, i, items[i], bytes));
    total += t->size();
  }
  std::size_t sep_total = 0;
  // The n > 1 test keeps n - 1 from wrapping for an empty sequence. On overflow the total becomes
  // SIZE_MAX, so an impossible size is requested rather than a wrapped, small one that the copy
  // loop would overrun. Three items of 4 bytes with a 2-byte separator give 12 + 4 = 16.
  if (n > 1 && (__builtin_mul_overflow(sep.size(), n - 1, &sep_total) ||
                __builtin_add_overflow(total, sep_total, &total)))
    total = SIZE_MAX;
  // A short result is put together in a local buffer, with no builder. An empty sequence also ends
  // here, with a total of 0.
  if (total <= kSmallText) {
    if (auto e = check_text_room(total, vm.heap)) return unexpected(e->into_exec_error());
    SmallText out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out.append(sep);
      out.append(*join_text(vm, items[i], bytes));
    }
    return CallResult::of(bytes ? bytes_result(vm.heap, out.view()) : str_result(vm.heap, out.view()));
  }
  auto b = LimitedStringBuilder::with_capacity(total, vm.heap);
  if (!b.ok()) return unexpected(b.error().into_exec_error());
  LimitedStringBuilder out = std::move(b).value();
  // Sized once (within the reserved capacity) and filled through a pointer.
  std::string& s = out.text();
  s.resize(total);
  char* w = s.data();
  // `end` serves only the room test below. The loop stops by item count, and `w` finishes exactly
  // at `end` because the total was summed from these same items and separators.
  char* const end = w + total;
  const bool one = sep.size() == 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) {
      if (one) {
        *w++ = sep[0];
      } else {
        std::memcpy(w, sep.data(), sep.size());
        w += sep.size();
      }
    }
    const Value& item = items[i];
    // The first pass accepted the item, so a reference in str mode must be a heap str. The
    // fixed-size moves may write up to kInlineMax bytes whatever the length, so that much room
    // must be left; close to the end the exact copy below is used.
    if (!bytes && item.is_ref() && end - w >= static_cast<std::ptrdiff_t>(StrText::kInlineMax)) {
      // A short str's text lies in its entry with room to read past its
      // end: copied by fixed-size moves, the excess overwritten by what
      // follows.
      const StrText& text = heap_get<HeapKind::Str>(vm.heap.get(item.heap_id())).text;
      if (text.is_inline()) {
        const std::size_t k = text.size();
        // With k = 5 this writes 16 bytes but advances by 5, and later pieces overwrite the other
        // 11. With k = 20 the second move is needed too.
        std::memcpy(w, text.data(), 16);
        if (k > 16) std::memcpy(w + 16, text.data() + 16, StrText::kInlineMax - 16);
        w += k;
        continue;
      }
    }
    const std::string_view t = *join_text(vm, item, bytes);
    std::memcpy(w, t.data(), t.size());
    w += t.size();
  }
  return finish(vm, std::move(out), bytes);
}

}  // namespace

// Lists and tuples go to join_items, which measures first and copies afterwards. Anything else is
// read once through an iterator, which may run program code, so the size is unknown and the
// builder grows as items arrive.
CallOutcome join_values(VM& vm, std::string_view sep, const Value& iterable, bool bytes) {
  Heap& heap = vm.heap;
  if (!joinable(vm, iterable)) return unexpected(exc_error(ExcType::TypeError, "can only join an iterable"));
  if (iterable.is_ref()) {
    HeapData& d = heap.get(iterable.heap_id());
    if (heap_kind(d) == HeapKind::List) {
      const auto& items = heap_get<HeapKind::List>(d).items;
      return join_items(vm, sep, list_read(items), items.size(), bytes);
    }
    if (heap_kind(d) == HeapKind::Tuple) {
      const auto& items = heap_get<HeapKind::Tuple>(d).items;
      return join_items(vm, sep, tuple_read(items), items.size(), bytes);
    }
  }
  auto it_r = py_iter(vm, iterable);
  if (!it_r.ok()) return unexpected(std::move(it_r).error());
  ValueGuard it(heap, *it_r);
  LimitedStringBuilder out(heap);
  for (std::size_t i = 0;; ++i) {
    auto next = py_next(vm, it.get());
    if (!next.ok()) return unexpected(std::move(next).error());
    if (!*next) break;
    // The guard keeps the item alive until its text has been appended, since `t` is only a view of
    // it.
    ValueGuard item(heap, **next);
    auto t = item_text(vm, item.get(), bytes);
    if (!t) return unexpected(item_error(vm, i, item.get(), bytes));
    // The separator depends on the item's position, not on what has been written, so empty items
    // still count: "a", "" and "b" joined with "-" give "a--b".
    if (i && !sep.empty()) {
      if (auto e = out.push_str(sep)) return unexpected(e->into_exec_error());
    }
    if (auto e = out.push_str(*t)) return unexpected(e->into_exec_error());
  }
  return finish(vm, std::move(out), bytes);
}

// ---- replace -------------------------------------------------------------------------------

// Texts up to this size are searched for a replacement without pacing.
constexpr std::size_t kShortReplaceText = 4096;

// Shared by str and bytes, with `chars` choosing the result type and whether an empty `old_s`
// steps by characters or bytes. A negative `count` means no limit. Two shortcuts handle one-byte
// patterns without a limit; the rest is done by counting the matches, sizing the result, then
// building it.
CallOutcome replace_text(VM& vm, std::string_view text, std::string_view old_s, std::string_view new_s,
                         std::int64_t count, bool chars) {
  Heap& heap = vm.heap;
  const std::size_t n = text.size();
  // The usual call: one byte replaced in a short text, with a short result
  // (a byte of a str's `old` is an ASCII character, never part of another).
  bool ticked = false;
  if (old_s.size() == 1 && new_s.size() <= 1 && n <= kSmallText && count < 0) {
    // One byte for at most one in a text that fits in place: one pass, the
    // result no longer than the text.
    OBRIX_TICK(vm);
    const char c = old_s[0];
    // When `new_s` is empty, this filler is written but `o.n` does not advance, so the next byte
    // replaces it: removing "a" from "banana" leaves "bnn".
    const char r = new_s.empty() ? '\0' : new_s[0];
    const std::size_t keep = new_s.size();
    SmallText o;
    bool hit = false;
    for (const char ch : text) {
      const bool is_old = ch == c;
      hit |= is_old;
      o.buf[o.n] = is_old ? r : ch;
      o.n += is_old ? keep : 1;
    }
    if (hit) {
      if (auto e = check_text_room(o.n, heap)) return unexpected(e->into_exec_error());
    }
    return CallResult::of(chars ? str_result(heap, o.view()) : bytes_result(heap, o.view()));
  }
  if (old_s.size() == 1 && n <= kShortReplaceText && count < 0) {
    OBRIX_TICK(vm);
    // Remembered because a result too big for the small buffer falls through to the general path,
    // which would otherwise tick a second time.
    ticked = true;
    const char c = old_s[0];
    const char* p = text.data();
    const char* end = p + n;
    const char* hit = n != 0 ? static_cast<const char*>(std::memchr(p, c, n)) : nullptr;
    // Nothing to replace: a copy of the text (a new value, never the receiver).
    if (hit == nullptr) return CallResult::of(chars ? str_result(heap, text) : bytes_result(heap, text));
    const std::size_t k = static_cast<std::size_t>(std::count(hit, end, c));
    // Replacing "," by ", " in "a,b,c" gives 5 - 2 + 2 * 2 = 7.
    const std::size_t size = n - k + k * new_s.size();  // n <= 4096: no overflow
    if (size <= kSmallText) {
      if (auto e = check_text_room(size, heap)) return unexpected(e->into_exec_error());
      SmallText o;
      for (;;) {
        o.append(std::string_view(p, static_cast<std::size_t>(hit - p)));
        o.append(new_s);
        p = hit + 1;
        hit = p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))) : nullptr;
        if (hit == nullptr) break;
      }
      o.append(std::string_view(p, static_cast<std::size_t>(end - p)));
      return CallResult::of(chars ? str_result(heap, o.view()) : bytes_result(heap, o.view()));
    }
  }
  // Used only when `old_s` is empty, so a str is scanned for it only then. It allows one-byte
  // steps and makes the byte count serve as the character count.
  const bool ascii = !chars || (old_s.empty() && is_ascii_text(text));
  const std::uint64_t left0 = count < 0 ? UINT64_MAX : static_cast<std::uint64_t>(count);

  // How many replacements happen: the exact result size is known (and held
  // against the memory limit) before anything is built.
  std::uint64_t k = 0;
  Searcher s(old_s);
  // A short text is searched under one tick of the clock; a long one in
  // windows, each looked at by the clock.
  const bool short_text = n <= kShortReplaceText;
  if (short_text && !ticked) OBRIX_TICK(vm);
  const bool one_byte = old_s.size() == 1;
  // Both the counting pass and the build search through this, so they find the same matches and
  // the computed size agrees with what is written.
  auto next_match = [&](std::size_t from) -> Result<std::size_t, ResourceError> {
    if (short_text) {
      if (one_byte) {
        const void* hit = from < n ? std::memchr(text.data() + from, old_s[0], n - from) : nullptr;
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : kNotFound;
      }
      return s.find(text, from);
    }
    return find_with_time_check(s, text, heap, from);
  };
  if (old_s.empty()) {
    // An empty pattern matches before each character and once at the end: "abc" with "-" has 4
    // slots and gives "-a-b-c-", while a count of 2 gives "-a-bc".
    std::uint64_t slots = (ascii ? n : char_count(text)) + 1;
    k = std::min(slots, left0);
  } else if (old_s.size() <= n) {
    for (std::size_t pos = 0; k < left0;) {
      auto r = next_match(pos);
      if (!r.ok()) return unexpected(r.error().into_exec_error());
      if (*r == kNotFound) break;
      ++k;
      // Matches do not overlap: "aa" is found once in "aaa".
      pos = *r + old_s.size();
    }
  }
  // Nothing to replace: a copy of the text (a new value, never the receiver).
  if (k == 0) {
    if (chars) return CallResult::of(str_result(heap, text));
    return CallResult::of(bytes_result(heap, text));
  }
  // Worked in 128 bits because k * new_s.size() can exceed 64. Adding before subtracting keeps the
  // value from dipping below zero, and a result too large for 64 bits is clamped, never wrapped to
  // a small size.
  unsigned __int128 size = static_cast<unsigned __int128>(n) + static_cast<unsigned __int128>(k) * new_s.size() -
                           static_cast<unsigned __int128>(k) * old_s.size();
  const std::uint64_t size64 = size > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(size);
  // Generic over the output, since SmallText and std::string both offer append.
  auto build = [&](auto& o) -> Result<void, ExecError> {
    if (old_s.empty()) {
      std::size_t pos = 0;
      for (std::uint64_t i = 0; i < k; ++i) {
        OBRIX_TICK(vm);
        o.append(new_s);
        if (pos < n) {
          // Stepping over a whole character keeps `new_s` from landing inside a multi-byte one.
          std::size_t step = ascii ? 1 : utf8_step(text, pos);
          o.append(text.substr(pos, step));
          pos += step;
        }
      }
      o.append(text.substr(pos));
    } else {
      std::size_t pos = 0;
      for (std::uint64_t i = 0; i < k; ++i) {
        if (!short_text) OBRIX_TICK(vm);
        auto r = next_match(pos);
        if (!r.ok()) return unexpected(r.error().into_exec_error());
        // The result needs no kNotFound test, as the loop runs only for the k matches already
        // counted.
        o.append(text.substr(pos, *r - pos));
        o.append(new_s);
        pos = *r + old_s.size();
      }
      o.append(text.substr(pos));
    }
    return {};
  };
  if (size64 <= kSmallText) {
    if (auto e = check_text_room(size64, heap)) return unexpected(e->into_exec_error());
    SmallText o;
    OBRIX_TRY(build(o));
    return CallResult::of(chars ? str_result(heap, o.view()) : bytes_result(heap, o.view()));
  }
  auto made = LimitedStringBuilder::with_capacity(size64, heap);
  if (!made.ok()) return unexpected(made.error().into_exec_error());
  LimitedStringBuilder out = std::move(made).value();
  // Appends go straight to the builder's string, without push_str's error result, because
  // with_capacity has already accepted the exact final size.
  OBRIX_TRY(build(out.text()));
  auto r = chars ? std::move(out).into_value(heap) : std::move(out).into_bytes_value(heap);
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

}  // namespace obrix
