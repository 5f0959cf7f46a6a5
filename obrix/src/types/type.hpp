#pragma once
// Runtime types of interpreter values and their Python names.
//
// `Type` is one 64-bit word so that a `Value` holding a builtin type stays
// two words: the low byte is the variant number, the upper 56 bits carry
// the payload of the two variants that have one (the class HeapId of
// `Instance`, the `ExcType` of `Exception`). The variant numbers are used
// by identity keys and hashes: never reorder them.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/internal_error.hpp"

namespace obrix {

enum class TypeKind : std::uint8_t {
  Ellipsis = 0,
  NotImplementedType = 1,
  Type = 2,
  NoneType = 3,
  Bool = 4,
  Int = 5,
  Float = 6,
  Range = 7,
  Slice = 8,
  Date = 9,
  DateTime = 10,
  TimeDelta = 11,
  TimeZone = 12,
  Str = 13,
  Bytes = 14,
  List = 15,
  Tuple = 16,
  NamedTuple = 17,
  Dict = 18,
  DefaultDict = 19,
  Counter = 20,
  DictKeys = 21,
  DictItems = 22,
  DictValues = 23,
  Set = 24,
  FrozenSet = 25,
  Dataclass = 26,
  Instance = 27,
  Exception = 28,
  Function = 29,
  BuiltinFunction = 30,
  Cell = 31,
  Iterator = 32,
  ListIterator = 33,
  CallableIterator = 34,
  Coroutine = 35,
  Module = 36,
  TextIOWrapper = 37,
  BufferedReader = 38,
  BufferedWriter = 39,
  BufferedRandom = 40,
  SpecialForm = 41,
  Path = 42,
  Property = 43,
  RePattern = 44,
  ReMatch = 45,
  TupleIterator = 46,
  StrAsciiIterator = 47,
  StrIterator = 48,
  BytesIterator = 49,
  RangeIterator = 50,
  DictKeyIterator = 51,
  DictItemIterator = 52,
  DictValueIterator = 53,
  SetIterator = 54,
  ItertoolsCount = 55,
  ItertoolsRepeat = 56,
  DataclassField = 57,
  Deque = 58,
  DequeIterator = 59,
  ItertoolsPairwise = 60,
  ItertoolsCompress = 61,
  ItertoolsIslice = 62,
  ItertoolsChain = 63,
  ItertoolsCycle = 64,
};

inline constexpr int kTypeKindCount = 65;

// True when `n` is the number of a type variant (for decoding stored bytes).
constexpr bool is_type_kind_number(unsigned n) noexcept { return n < kTypeKindCount; }

// The variant name ("List", "Instance", ...), for internal diagnostics.
std::string_view type_kind_debug_name(TypeKind k) noexcept;

class Type {
 public:
  // A plain variant; `Instance` and `Exception` need their payload and are
  // made with `instance` / `exception`.
  constexpr Type(TypeKind k) noexcept : bits_(static_cast<std::uint8_t>(k)) {}  // NOLINT: implicit on purpose

  // The instance type of the user class whose heap entry is `class_id` (the
  // raw HeapId number). The class is not kept alive by this value.
  static constexpr Type instance(std::uint64_t class_id) {
    if (class_id > kMaxPayload) throw InternalError("Type::instance - class HeapId out of range");
    return Type((class_id << 8) | static_cast<std::uint8_t>(TypeKind::Instance), RawTag{});
  }
  static constexpr Type exception(ExcType t) noexcept {
    return Type((std::uint64_t{static_cast<std::uint8_t>(t)} << 8) |
                    static_cast<std::uint8_t>(TypeKind::Exception),
                RawTag{});
  }

  constexpr TypeKind kind() const noexcept { return static_cast<TypeKind>(bits_ & 0xff); }
  constexpr std::uint8_t number() const noexcept { return static_cast<std::uint8_t>(bits_ & 0xff); }
  constexpr bool is(TypeKind k) const noexcept { return kind() == k; }

  // The raw class HeapId of an `Instance`.
  constexpr std::uint64_t class_id() const {
    if (kind() != TypeKind::Instance) throw InternalError("Type::class_id on a non-instance type");
    return bits_ >> 8;
  }
  // The exception type of an `Exception`.
  constexpr ExcType exc_type() const {
    if (kind() != TypeKind::Exception) throw InternalError("Type::exc_type on a non-exception type");
    return static_cast<ExcType>(bits_ >> 8);
  }

  // The static Python name. `Instance` and `Exception` have none of their
  // own: asking for it is an internal error (use the heap-aware naming).
  std::string_view as_ref() const;

  // The Python name when it needs no heap: `as_ref`, or the exception's
  // Python name for `Exception`. Internal error for `Instance`.
  std::string_view static_name() const;

  // Packed form (kind in the low byte, payload above): lets a `Value` store
  // a Type in one word; `from_bits` accepts only what `bits` produced.
  constexpr std::uint64_t bits() const noexcept { return bits_; }
  static Type from_bits(std::uint64_t bits);

  friend constexpr bool operator==(Type a, Type b) noexcept { return a.bits_ == b.bits_; }
  friend constexpr bool operator!=(Type a, Type b) noexcept { return a.bits_ != b.bits_; }
  template <class H>
  friend H AbslHashValue(H h, Type t) {
    return H::combine(std::move(h), t.bits_);
  }

  static constexpr std::uint64_t kMaxPayload = (std::uint64_t{1} << 56) - 1;

 private:
  struct RawTag {};
  constexpr Type(std::uint64_t bits, RawTag) noexcept : bits_(bits) {}
  std::uint64_t bits_;
};

static_assert(sizeof(Type) == 8);

// Debug form: the variant name; Instance(HeapId(n)); Exception(ValueError).
std::string type_debug(Type t);

}  // namespace obrix

// `{}` prints the debug form (internal diagnostics only).
template <>
struct fmt::formatter<obrix::Type> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(obrix::Type t, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(obrix::type_debug(t), ctx);
  }
};
