#pragma once
// The interpreter's one value type: a tag byte, two small bytes and one
// 8-byte payload, 16 bytes in all. Immediates are plain data; only `Ref`
// owns anything (one unit of its heap entry's reference count).
//
// `Value` is trivially copyable on purpose: copying the struct does NOT add
// a reference. Use `Heap::clone_value` (or `Value::clone_with_heap`) to make
// an owned copy and `Heap::drop_value` to release one. Moving ownership is a
// plain struct copy followed by forgetting the source.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "obrix-types/src/exceptions.hpp"
#include "obrix/src/types/type.hpp"

namespace obrix {

// Identities of interned things and heap entries. Debug forms are HeapId(n),
// StringId(n), ... (see `debug_id`).
using HeapId = std::uint64_t;
using StringId = std::uint32_t;
using BytesId = std::uint32_t;
using LongIntId = std::uint32_t;
using FunctionId = std::uint32_t;

// The shared empty tuple always lives at heap id 0.
inline constexpr HeapId kEmptyTupleId = 0;

enum class ValueTag : std::uint8_t {
  Undefined = 0,
  Ellipsis = 1,
  NotImplemented = 2,
  None = 3,
  Bool = 4,
  Int = 5,
  Float = 6,
  InternString = 7,
  InternBytes = 8,
  InternLongInt = 9,
  Builtin = 10,
  ModuleFunction = 11,
  DefFunction = 12,
  Marker = 13,
  Property = 14,
  Ref = 15,
};

// What a `Builtin` value holds; the numbers enter identity keys and hashes.
enum class BuiltinsKind : std::uint8_t { Function = 0, ExcType = 1, Type = 2 };

// `Type` numbers that carry data inside a builtin type value.
inline constexpr std::uint8_t kTypeNumberInstance = 27;
inline constexpr std::uint8_t kTypeNumberException = 28;

// A byte of a value that is not its tag. Not a character type on purpose:
// a struct with character-typed members may alias any object, so every
// store of a Value would make the compiler reload every pointer it holds
// (the run loop's stack pointers among them).
enum class ValueByte : std::uint8_t {};

struct Value {
  ValueTag tag;
  // Builtin: BuiltinsKind; ModuleFunction: module number.
  ValueByte sub;
  // Builtin: function / ExcType / Type number; ModuleFunction: function number.
  ValueByte num;
  ValueByte pad_[5];
  union {
    std::int64_t i;   // Int, Bool (0/1)
    double f;         // Float
    std::uint64_t u;  // ids: StringId, BytesId, LongIntId, FunctionId, HeapId,
                      // Marker id, class HeapId of Type::Instance, ExcType of
                      // Type::Exception
  };

  // Every constructor zeroes all 16 bytes, so identity is bitwise equality.
  static constexpr Value make(ValueTag t, std::uint64_t payload = 0, std::uint8_t s = 0,
                              std::uint8_t n = 0) noexcept {
    Value v{};
    v.tag = t;
    v.sub = static_cast<ValueByte>(s);
    v.num = static_cast<ValueByte>(n);
    v.u = payload;
    return v;
  }
  static constexpr Value undefined() noexcept { return make(ValueTag::Undefined); }
  static constexpr Value ellipsis() noexcept { return make(ValueTag::Ellipsis); }
  static constexpr Value not_implemented() noexcept { return make(ValueTag::NotImplemented); }
  static constexpr Value none() noexcept { return make(ValueTag::None); }
  static constexpr Value property() noexcept { return make(ValueTag::Property); }
  static constexpr Value boolean(bool b) noexcept { return make(ValueTag::Bool, b ? 1 : 0); }
  static constexpr Value integer(std::int64_t n) noexcept {
    return make(ValueTag::Int, static_cast<std::uint64_t>(n));
  }
  static Value floating(double d) noexcept {
    Value v = make(ValueTag::Float);
    v.f = d;
    return v;
  }
  static constexpr Value intern_string(StringId id) noexcept { return make(ValueTag::InternString, id); }
  static constexpr Value intern_bytes(BytesId id) noexcept { return make(ValueTag::InternBytes, id); }
  static constexpr Value intern_long_int(LongIntId id) noexcept { return make(ValueTag::InternLongInt, id); }
  static constexpr Value def_function(FunctionId id) noexcept { return make(ValueTag::DefFunction, id); }
  static constexpr Value marker(std::uint16_t static_string_id) noexcept {
    return make(ValueTag::Marker, static_string_id);
  }
  static constexpr Value module_function(std::uint8_t module, std::uint8_t function) noexcept {
    return make(ValueTag::ModuleFunction, 0, module, function);
  }
  static constexpr Value builtin_function(std::uint8_t builtin_function_number) noexcept {
    return make(ValueTag::Builtin, 0, static_cast<std::uint8_t>(BuiltinsKind::Function),
                builtin_function_number);
  }
  static constexpr Value exc_type(ExcType e) noexcept {
    return make(ValueTag::Builtin, 0, static_cast<std::uint8_t>(BuiltinsKind::ExcType),
                static_cast<std::uint8_t>(e));
  }
  // A builtin type object of a plain `Type` (not Instance / Exception).
  static constexpr Value builtin_type(std::uint8_t type_number) noexcept {
    return make(ValueTag::Builtin, 0, static_cast<std::uint8_t>(BuiltinsKind::Type), type_number);
  }
  // `Type::Instance` of a user class: the class id is NOT a counted reference.
  static constexpr Value instance_type(HeapId class_id) noexcept {
    return make(ValueTag::Builtin, class_id, static_cast<std::uint8_t>(BuiltinsKind::Type),
                kTypeNumberInstance);
  }
  // `Type::Exception` carrying an exception type.
  static constexpr Value exception_type(ExcType e) noexcept {
    return make(ValueTag::Builtin, static_cast<std::uint8_t>(e),
                static_cast<std::uint8_t>(BuiltinsKind::Type), kTypeNumberException);
  }
  // A builtin type object of any `Type`.
  static constexpr Value of_type(Type t) {
    if (t.is(TypeKind::Instance)) return instance_type(t.class_id());
    if (t.is(TypeKind::Exception)) return exception_type(t.exc_type());
    return builtin_type(t.number());
  }
  // A reference; the caller hands over one unit of the entry's count.
  static constexpr Value ref(HeapId id) noexcept { return make(ValueTag::Ref, id); }

  constexpr bool is_ref() const noexcept { return tag == ValueTag::Ref; }
  constexpr bool is_undefined() const noexcept { return tag == ValueTag::Undefined; }
  constexpr bool is_none() const noexcept { return tag == ValueTag::None; }
  constexpr HeapId heap_id() const noexcept { return u; }
  constexpr StringId string_id() const noexcept { return static_cast<StringId>(u); }
  constexpr BytesId bytes_id() const noexcept { return static_cast<BytesId>(u); }
  constexpr LongIntId long_int_id() const noexcept { return static_cast<LongIntId>(u); }
  constexpr FunctionId function_id() const noexcept { return static_cast<FunctionId>(u); }
  constexpr std::uint16_t marker_id() const noexcept { return static_cast<std::uint16_t>(u); }
  constexpr bool as_bool() const noexcept { return i != 0; }

  std::uint8_t sub_byte() const noexcept { return static_cast<std::uint8_t>(sub); }
  std::uint8_t num_byte() const noexcept { return static_cast<std::uint8_t>(num); }
  BuiltinsKind builtins_kind() const noexcept { return static_cast<BuiltinsKind>(sub); }
  std::uint8_t builtin_function_number() const noexcept { return num_byte(); }
  ExcType builtin_exc_type() const noexcept {
    // For BuiltinsKind::ExcType the number is in `num`; for Type::Exception in the payload.
    return builtins_kind() == BuiltinsKind::ExcType ? static_cast<ExcType>(num_byte())
                                                    : static_cast<ExcType>(u);
  }
  std::uint8_t builtin_type_number() const noexcept { return num_byte(); }
  HeapId builtin_instance_class() const noexcept { return u; }
  // The `Type` of a builtin type object (BuiltinsKind::Type).
  Type builtin_type_value() const {
    if (num_byte() == kTypeNumberInstance) return Type::instance(u);
    if (num_byte() == kTypeNumberException) return Type::exception(static_cast<ExcType>(u));
    return Type(static_cast<TypeKind>(num_byte()));
  }
  std::uint8_t module_number() const noexcept { return sub_byte(); }
  std::uint8_t module_function_number() const noexcept { return num_byte(); }

  // Identity (`is`): same variant and same payload. Floats by bit pattern,
  // heap values by id. Never touches the heap.
  bool eq_immediate(const Value& o) const noexcept {
    std::uint64_t a[2], b[2];
    std::memcpy(a, this, 16);
    std::memcpy(b, &o, 16);
    return a[0] == b[0] && a[1] == b[1];
  }
};

static_assert(sizeof(Value) == 16, "a Value is two 64-bit words");
static_assert(std::is_trivially_copyable_v<Value>);

// Debug form of a value for internal diagnostics: Int(42), Ref(HeapId(17)),
// Builtin(Type(List)) ... `pretty` gives the alternate multi-line form.
std::string value_debug(const Value& v, bool pretty = false);

// "HeapId(17)", "StringId(10003)", ...
std::string debug_id(const char* type_name, std::uint64_t n);

// The identity key of a `Builtin` value behind id(): 2 bytes, 3 for an
// exception type object, 3 to 12 for the type of a user class.
struct IdentityKey {
  std::uint8_t bytes[14];
  std::uint8_t len;
};
IdentityKey builtin_identity_key(const Value& builtin);

}  // namespace obrix
