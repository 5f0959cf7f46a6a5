/*
 * Estimates the work an operation may do from the size of its operands and passes the sum to
 * charge_work in one call. Units are roughly bytes: text and bytes count their length, containers
 * 16 per item, big integers 8 per limb. Interned values are sized through the interner and count
 * like their heap counterparts. With no duration limit set, nothing is measured.
 */
#include "obrix/src/limits/work_charge.hpp"

#include "obrix/src/values/heap_data.hpp"

namespace obrix {

namespace {

constexpr std::uint64_t kItemUnits = 16;  // the size of one value

std::uint64_t dict_units(HeapId dict, Heap& heap) noexcept {
  HeapData& d = heap.get(dict);
  // An entry that is not a dict counts as 0 here, since this noexcept path has no way to report
  // it.
  return heap_kind(d) == HeapKind::Dict ? heap_get<HeapKind::Dict>(d).len() * kItemUnits : 0;
}

// Only the outer level is measured, which keeps the cost of sizing independent of the contents: a
// list of ten long strings counts 160, whatever their lengths.
std::uint64_t heap_units(HeapData& d, Heap& heap) noexcept {
  switch (heap_kind(d)) {
    case HeapKind::Str: return heap_get<HeapKind::Str>(d).text.size();
    case HeapKind::Bytes: return heap_get<HeapKind::Bytes>(d).bytes.size();
    case HeapKind::List: return heap_get<HeapKind::List>(d).items.size() * kItemUnits;
    case HeapKind::Tuple: return heap_get<HeapKind::Tuple>(d).items.size() * kItemUnits;
    case HeapKind::NamedTuple: return heap_get<HeapKind::NamedTuple>(d)->items.size() * kItemUnits;
    case HeapKind::Deque: return heap_get<HeapKind::Deque>(d).len * kItemUnits;
    case HeapKind::Dict: return heap_get<HeapKind::Dict>(d).len() * kItemUnits;
    case HeapKind::Set: return heap_get<HeapKind::Set>(d).len() * kItemUnits;
    case HeapKind::FrozenSet: return heap_get<HeapKind::FrozenSet>(d).storage.len() * kItemUnits;
    case HeapKind::DictKeys: return dict_units(heap_get<HeapKind::DictKeys>(d).dict, heap);
    case HeapKind::DictItems: return dict_units(heap_get<HeapKind::DictItems>(d).dict, heap);
    case HeapKind::DictValues: return dict_units(heap_get<HeapKind::DictValues>(d).dict, heap);
    case HeapKind::Range: {
      const std::uint64_t n = heap_get<HeapKind::Range>(d).length();
      // Ranges can be long enough for the product to wrap: 2^60 items times 16 would come out as
      // 0. Above 2^59 - 1 items the result is capped at 2^63 - 1 instead.
      return n > (UINT64_MAX >> 5) ? (UINT64_MAX >> 1) : n * kItemUnits;
    }
    case HeapKind::LongInt: return heap_get<HeapKind::LongInt>(d).value.limb_count() * 8;
    default: return 0;
  }
}

}  // namespace

std::uint64_t work_units(const Value& v, Heap& heap, const Interner& interner) noexcept {
  switch (v.tag) {
    case ValueTag::Ref: {
      HeapData& d = heap.get(v.heap_id());
      // A match's methods copy parts of its subject: the subject is the
      // work they may do.
      if (heap_kind(d) == HeapKind::ReMatch) return work_units(heap_get<HeapKind::ReMatch>(d)->subject, heap, interner);
      return heap_units(d, heap);
    }
    case ValueTag::InternString: return interner.get_str(v.string_id()).size();
    case ValueTag::InternBytes: return interner.get_bytes(v.bytes_id()).size();
    case ValueTag::InternLongInt: return interner.get_long_int(v.long_int_id()).limb_count() * 8;
    default: return 0;
  }
}

std::optional<ExecError> charge_values(Heap& heap, const Interner& interner, const Value* a, const Value* b,
                                       const Value* c) {
  if (!heap.duration_limit()) return std::nullopt;
  std::uint64_t units = 0;
  // Null operands are skipped, and a value passed twice is counted twice.
  if (a) units += work_units(*a, heap, interner);
  if (b) units += work_units(*b, heap, interner);
  if (c) units += work_units(*c, heap, interner);
  return charge_work(heap, units);
}

std::optional<ExecError> charge_call(Heap& heap, const Interner& interner, const CallArgs& args,
                                     const Value* receiver) {
  if (!heap.duration_limit()) return std::nullopt;
  std::uint64_t units = receiver ? work_units(*receiver, heap, interner) : 0;
  for (std::size_t i = 0; i < args.pos_count(); ++i) units += work_units(args.pos(i), heap, interner);
  // Keyword arguments count by value only; their names add nothing.
  for (const KwArg& k : args.kw()) units += work_units(k.value, heap, interner);
  return charge_work(heap, units);
}

}  // namespace obrix
