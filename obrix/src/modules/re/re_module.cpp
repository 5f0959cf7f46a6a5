// The re module's functions: argument binding, the pattern argument (a
// text compiled through the cache, or a re.Pattern), and escape.
#include "obrix/src/modules/re/re_module.hpp"

#include <array>

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/heap/footprint.hpp"
#include "obrix/src/modules/re/re_ops.hpp"
#include "obrix/src/values/siphash.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix::re {

namespace {

// Turns a call of a numbered re function into one operation: the arguments are bound, the pattern
// argument becomes a PatternRef, the subject is borrowed as text, and the matching operation runs
// on both. Pattern texts go through a small per-thread table keyed by text and requested flags,
// while re.Pattern objects bypass it and bring their own record. The table serves one heap at a
// time, because its records are charged to that heap's memory limit.
constexpr std::size_t kCacheSlots = 256;
// The probe window does not wrap round the table: a text whose home slot is 254 tries only slots
// 254 and 255.
constexpr std::size_t kProbe = 5;
constexpr std::size_t kCacheableBytes = 4096;

// Compiled patterns by (text, flags). A compiled program holds no heap
// values and never changes, so one thread's runs could share it; but the
// records count toward the memory limit of the run that keeps them, so a
// run that finds the cache filled by another starts it afresh.
struct CacheSlot {
  std::uint64_t hash = 0;
  std::uint16_t flags = 0;  // as requested
  std::shared_ptr<const RePatternData> record;
};
struct Cache {
  std::array<CacheSlot, kCacheSlots> slots;
  std::uint64_t heap_serial = 0;  // the heap the records are charged to
};
thread_local std::unique_ptr<Cache> tls_cache;

// The flags are hashed too, as the same text compiles differently under other flags. Equal hashes
// prove nothing on their own, so the lookup still compares flags and text.
std::uint64_t cache_hash(std::string_view text, std::uint16_t flags) {
  SipHasher13 h(SipKey{0x7265676578636163ull, 0x6865206b65790a00ull});
  h.write(text.data(), text.size());
  h.write(&flags, sizeof flags);
  return h.finish();
}

// Has to give the same number when a record is charged and when it is uncharged; it reads only
// fields of the record, which is const once cached.
std::uint64_t record_bytes(const RePatternData& r) noexcept {
  return malloc_footprint(sizeof(RePatternData)) + string_footprint(r.pattern) + r.code_bytes;
}

// Looks in the table first, then compiles and tries to store the result. A compile error returns
// before a slot is touched, so failures are not remembered.
Result<std::shared_ptr<const RePatternData>, ExecError> compile_shared(std::string_view text, std::uint16_t flags,
                                                                        Heap& heap) {
  if (text.size() > kCacheableBytes) {
    auto c = OBRIX_TRY(compile(text, flags));
    return std::shared_ptr<const RePatternData>(pattern_record(std::string(text), std::move(c)));
  }
  if (!tls_cache) tls_cache = std::make_unique<Cache>();
  // The old records are dropped without an uncharge, because their bytes were charged to another
  // heap and not to this one.
  if (tls_cache->heap_serial != heap.serial()) {
    for (CacheSlot& s : tls_cache->slots) s = CacheSlot{};
    tls_cache->heap_serial = heap.serial();
  }
  std::uint64_t h = cache_hash(text, flags);
  std::size_t home = h % kCacheSlots;
  std::size_t free_slot = kCacheSlots;
  // Slots fill from home upward and are emptied only all together, so the first free slot proves
  // the text is not further on.
  for (std::size_t k = home; k < home + kProbe && k < kCacheSlots; ++k) {
    CacheSlot& s = tls_cache->slots[k];
    if (!s.record) {
      free_slot = k;
      break;
    }
    if (s.hash == h && s.flags == flags && s.record->pattern == text) return s.record;
  }
  auto c = OBRIX_TRY(compile(text, flags));
  std::shared_ptr<const RePatternData> rec(pattern_record(std::string(text), std::move(c)));
  // With the whole window taken, the record in the home slot gives way.
  CacheSlot& slot = tls_cache->slots[free_slot == kCacheSlots ? home : free_slot];
  // The record is charged while the cache keeps it (refused past the
  // limit: the pattern is then used uncached).
  if (heap.check_growth(record_bytes(*rec))) return rec;
  // The growth check above counted the new record in full, before the replaced one's bytes are
  // given back here. An operation still using the replaced record keeps it alive through its own
  // shared pointer.
  if (slot.record) heap.uncharge(record_bytes(*slot.record));
  heap.charge(record_bytes(*rec));
  slot.hash = h;
  slot.flags = flags;
  slot.record = rec;
  return rec;
}

// The flags argument: a bool or an int in 0..65535.
Result<std::uint16_t, ExecError> flags_arg(const Value& v, VM& vm) {
  if (v.is_undefined()) return std::uint16_t{0};
  if (v.tag == ValueTag::Bool) return static_cast<std::uint16_t>(v.i);
  if (v.tag == ValueTag::Int) {
    if (v.i < 0 || v.i > 65535) return unexpected(exc_error(ExcType::TypeError, "flags must be a non-negative integer"));
    return static_cast<std::uint16_t>(v.i);
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("unsupported operand type(s) for &: '{}' and 'int'",
                                                              vm.type_name_of(v))));
}

bool is_pattern_object(const Value& v, Heap& heap) {
  return v.is_ref() && heap.kind(v.heap_id()) == HeapKind::RePattern;
}

}  // namespace

// Copies the record, so the operation need not read the heap entry again. The copied `code` is a
// shared pointer, so the compiled program itself is shared and not rebuilt.
PatternRef record_of_object(Heap& heap, HeapId id) {
  const RePatternData& r = *heap_get<HeapKind::RePattern>(heap.get(id));
  return PatternRef{std::make_shared<const RePatternData>(r)};
}

// The pattern's type is checked before the flags, so a wrong pattern is reported first. With a
// re.Pattern, flags of 0 or False pass and any other valid value is a ValueError.
Result<PatternRef, ExecError> resolve_pattern(VM& vm, const Value& pattern, const Value& flags) {
  Heap& heap = vm.heap;
  auto text = str_text(pattern, heap, vm.interner);
  bool object = !text && is_pattern_object(pattern, heap);
  if (!text && !object)
    return unexpected(exc_error(ExcType::TypeError, "first argument must be string or compiled pattern"));
  std::uint16_t f = OBRIX_TRY(flags_arg(flags, vm));
  if (object) {
    if (f != 0)
      return unexpected(exc_error(ExcType::ValueError, "cannot process flags argument with a compiled pattern"));
    return record_of_object(heap, pattern.heap_id());
  }
  auto rec = OBRIX_TRY(compile_shared(*text, f, heap));
  return PatternRef{std::move(rec)};
}

// The returned view owns no text, so the argument must outlive its use.
Result<std::string_view, ExecError> check_subject(VM& vm, const Value& v) {
  if (auto t = str_text(v, vm.heap, vm.interner)) return *t;
  if (bytes_data(v, vm.heap, vm.interner))
    return unexpected(exc_error(ExcType::TypeError, "cannot use a string pattern on a bytes-like object"));
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("expected string or bytes-like object, got '{}'", vm.type_name_of(v))));
}

namespace {

Result<Value, ExecError> re_compile(VM& vm, BoundArgs& b) {
  Heap& heap = vm.heap;
  const Value pattern = OBRIX_TRY(b.required(0));
  if (is_pattern_object(pattern, heap)) {
    // Called only for its check of the flags; the caller gets another reference to the same
    // object.
    OBRIX_TRY(resolve_pattern(vm, pattern, b.get(1)));
    return heap.clone_value(pattern);
  }
  PatternRef p = OBRIX_TRY(resolve_pattern(vm, pattern, b.get(1)));
  // The cached record is const and may be shared, so the heap entry gets its own copy, which still
  // shares the compiled program.
  auto copy = std::make_unique<RePatternData>(*p.record);
  return heap.allocate_value(make_heap_data<HeapKind::RePattern>(std::move(copy)));
}

Result<Value, ExecError> re_escape(VM& vm, BoundArgs& b) {
  const Value v = OBRIX_TRY(b.required(0));
  auto text = str_text(v, vm.heap, vm.interner);
  if (!text)
    return unexpected(exc_error(ExcType::TypeError,
                                fmt::format("decoding to str: need a bytes-like object, {} found", vm.type_name_of(v))));
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text->size());
  for (char ch : *text) {
    if (kSpecial.find(ch) != std::string_view::npos) out.push_back('\\');
    out.push_back(ch);
  }
  return make_str(vm.heap, out);
}

}  // namespace

// The function number both indexes kSpecs and selects the case below, so the table, the switch and
// the module's numbering must change together.
CallOutcome call_re_function(VM& vm, std::uint8_t function, CallArgs& args) {
  static const ArgSpec* kSpecs[] = {&specs::re_compile, &specs::re_search,   &specs::re_match,
                                    &specs::re_fullmatch, &specs::re_findall, &specs::re_sub,
                                    &specs::re_split,     &specs::re_finditer, &specs::re_escape};
  if (function >= 9) return unexpected(ExecError::internal("unknown re function"));
  const ArgSpec& spec = *kSpecs[function];
  BoundArgs b(vm.heap, spec);
  OBRIX_TRY(bind_native_args(spec, args, b, vm.interner));
  OBRIX_TRY(b.check_deferred());
  auto value = [](Result<Value, ExecError> r) -> CallOutcome {
    if (!r.ok()) return unexpected(std::move(r).error());
    return CallResult::of(*r);
  };
  switch (function) {
    case 0: return value(re_compile(vm, b));
    case 8: return value(re_escape(vm, b));
    case 5: {  // sub(pattern, repl, string, count, flags)
      // The order of the checks decides which error is seen: required arguments, pattern and
      // flags, count, replacement type, then subject.
      OBRIX_TRY(b.required(0));
      OBRIX_TRY(b.required(1));
      OBRIX_TRY(b.required(2));
      PatternRef p = OBRIX_TRY(resolve_pattern(vm, b.get(0), b.get(4)));
      auto count = OBRIX_TRY(replacement_count_arg(&b.get(3), vm));
      auto templ = str_text(b.get(1), vm.heap, vm.interner);
      if (!templ) return unexpected(callable_replacement_error());
      std::string_view subject = OBRIX_TRY(check_subject(vm, b.get(2)));
      return value(op_sub(vm, p, *templ, b.get(2), subject, count));
    }
    case 6: {  // split(pattern, string, maxsplit, flags)
      OBRIX_TRY(b.required(0));
      OBRIX_TRY(b.required(1));
      PatternRef p = OBRIX_TRY(resolve_pattern(vm, b.get(0), b.get(3)));
      std::int64_t maxsplit = OBRIX_TRY(maxsplit_arg(&b.get(2), vm));
      std::string_view subject = OBRIX_TRY(check_subject(vm, b.get(1)));
      return value(op_split(vm, p, subject, maxsplit));
    }
    default: {  // search, match, fullmatch, findall, finditer (pattern, string, flags)
      OBRIX_TRY(b.required(0));
      OBRIX_TRY(b.required(1));
      PatternRef p = OBRIX_TRY(resolve_pattern(vm, b.get(0), b.get(2)));
      std::string_view subject = OBRIX_TRY(check_subject(vm, b.get(1)));
      const Value& s = b.get(1);
      switch (function) {
        case 1: return value(op_search(vm, p, s, subject, Anchor::Search));
        case 2: return value(op_search(vm, p, s, subject, Anchor::Match));
        case 3: return value(op_search(vm, p, s, subject, Anchor::Full));
        case 4: return value(op_findall(vm, p, subject));
        default: return value(op_finditer(vm, p, s, subject));
      }
    }
  }
}

}  // namespace obrix::re
