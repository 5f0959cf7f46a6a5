#pragma once
// The public value model: what crosses the interpreter's boundary (inputs,
// results, external and OS calls, pending artifacts, the Python API).
//
// The variant numbers and the field order of every variant are part of the
// stored pending-artifact format: never reorder them.
//
// A value is a tree of owned records. Copying, destroying and comparing it
// walk the tree with an explicit stack, so a hostile worker or artifact that
// nests a million lists cannot overflow the native stack.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "obrix-types/src/builtin_function.hpp"
#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/file_mode.hpp"

namespace obrix {

// ---- ObrixType ----

enum class ObrixTypeKind : std::uint8_t {
  Ellipsis = 0,
  Type = 1,
  NoneType = 2,
  Bool = 3,
  Int = 4,
  Float = 5,
  Range = 6,
  Slice = 7,
  Date = 8,
  DateTime = 9,
  TimeDelta = 10,
  TimeZone = 11,
  Str = 12,
  Bytes = 13,
  List = 14,
  Deque = 15,
  ListIterator = 16,
  CallableIterator = 17,
  Tuple = 18,
  NamedTuple = 19,
  Dict = 20,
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
  Coroutine = 33,
  Module = 34,
  TextIOWrapper = 35,
  BufferedReader = 36,
  BufferedWriter = 37,
  BufferedRandom = 38,
  SpecialForm = 39,
  Path = 40,
  Property = 41,
  RePattern = 42,
  ReMatch = 43,
  TupleIterator = 44,
  StrAsciiIterator = 45,
  StrIterator = 46,
  BytesIterator = 47,
  RangeIterator = 48,
  DictKeyIterator = 49,
  DictItemIterator = 50,
  DictValueIterator = 51,
  SetIterator = 52,
  ItertoolsCount = 53,
  ItertoolsRepeat = 54,
  DataclassField = 55,
  ItertoolsPairwise = 56,
  ItertoolsCompress = 57,
  ItertoolsIslice = 58,
  ItertoolsChain = 59,
  ItertoolsCycle = 60,
  NotImplementedType = 61,
};

inline constexpr int kObrixTypeKindCount = 62;
constexpr bool is_obrix_type_kind_number(unsigned n) noexcept { return n < kObrixTypeKindCount; }

// The variant name, for diagnostics.
std::string_view obrix_type_kind_debug_name(ObrixTypeKind k) noexcept;

// A type object: a builtin type, a user class (by name) or an exception type.
class ObrixType {
 public:
  // A plain builtin type (not Instance or Exception).
  ObrixType(ObrixTypeKind k);  // NOLINT: implicit on purpose
  static ObrixType instance(std::string class_name);
  static ObrixType exception(ExcType t);

  ObrixTypeKind kind() const noexcept { return kind_; }
  // The class name of an Instance; internal error otherwise.
  const std::string& class_name() const;
  // The exception type of an Exception; internal error otherwise.
  ExcType exc_type() const;

  // The Python name: "int", "dict", a class's own name, "ValueError", ...
  std::string_view name() const;

  friend bool operator==(const ObrixType&, const ObrixType&) = default;

 private:
  ObrixTypeKind kind_;
  ExcType exc_ = ExcType::Exception;
  std::string class_name_;
};

// ---- big integers ----

enum class BigIntSign : std::uint8_t { Minus = 0, NoSign = 1, Plus = 2 };

// An arbitrary-precision integer: sign and magnitude in 64-bit digits,
// least significant first, without leading zero digits (zero has none and
// the sign NoSign).
struct ObrixBigInt {
  BigIntSign sign = BigIntSign::NoSign;
  std::vector<std::uint64_t> digits;

  // From a sign and a big-endian magnitude of any length (leading zeros
  // allowed); a zero magnitude gives zero whatever the sign.
  static ObrixBigInt from_be_bytes(bool negative, std::string_view magnitude);
  // The minimal big-endian magnitude (empty for zero).
  std::string to_be_bytes() const;
  // Number of significant bits of the magnitude (0 for zero).
  std::uint64_t bit_length() const noexcept;
  // Restores the invariants (no leading zero digits, NoSign iff zero).
  void normalize() noexcept;

  friend bool operator==(const ObrixBigInt&, const ObrixBigInt&) = default;
};

// ---- open files ----

// An open file as the host sees it: plain data, never an OS file.
struct ObrixFileHandle {
  std::string path;
  FileMode mode;
  std::uint64_t position = 0;

  bool binary() const noexcept { return mode.binary; }
  bool readable() const noexcept { return mode.readable(); }
  bool writable() const noexcept { return mode.writable(); }
  friend bool operator==(const ObrixFileHandle&, const ObrixFileHandle&) = default;
};

class ObrixObject;

// The records of the variants, in variant order.
namespace obj {
struct Ellipsis {
  friend bool operator==(const Ellipsis&, const Ellipsis&) = default;
};
struct NotImplemented {
  friend bool operator==(const NotImplemented&, const NotImplemented&) = default;
};
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Bool {
  bool value = false;
  friend bool operator==(const Bool&, const Bool&) = default;
};
struct Int {
  std::int64_t value = 0;
  friend bool operator==(const Int&, const Int&) = default;
};
using BigInt = ObrixBigInt;
struct Float {
  double value = 0.0;
  friend bool operator==(const Float&, const Float&) = default;
};
struct String {
  std::string value;
  // Set only by code that has just found `value` to be well-formed UTF-8
  // (a file's text after decoding), so bringing it into a run does not walk
  // it again. Not part of the value: equal texts are equal strings.
  bool checked_utf8 = false;
  friend bool operator==(const String& a, const String& b) { return a.value == b.value; }
};
struct Bytes {
  std::string value;  // raw bytes
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
struct List { std::vector<ObrixObject> items; };
struct Tuple { std::vector<ObrixObject> items; };
struct NamedTuple {
  std::string type_name;
  std::vector<std::string> field_names;
  std::vector<ObrixObject> values;
};
struct Dict { std::vector<std::pair<ObrixObject, ObrixObject>> pairs; };
struct Set { std::vector<ObrixObject> items; };
struct FrozenSet { std::vector<ObrixObject> items; };
struct Date {
  std::int32_t year = 1;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};
struct DateTime {
  std::int32_t year = 1;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t microsecond = 0;
  std::optional<std::int32_t> offset_seconds;
  std::optional<std::string> timezone_name;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
struct TimeDelta {
  std::int32_t days = 0;
  std::int32_t seconds = 0;
  std::int32_t microseconds = 0;
  friend bool operator==(const TimeDelta&, const TimeDelta&) = default;
};
struct TimeZone {
  std::int32_t offset_seconds = 0;
  std::optional<std::string> name;
  friend bool operator==(const TimeZone&, const TimeZone&) = default;
};
struct Exception {
  ExcType exc_type = ExcType::Exception;
  std::optional<std::string> arg;
  friend bool operator==(const Exception&, const Exception&) = default;
};
using Type = ObrixType;
struct BuiltinFunction {
  obrix::BuiltinFunction value = obrix::BuiltinFunction::Abs;
  friend bool operator==(const BuiltinFunction&, const BuiltinFunction&) = default;
};
struct Path {
  std::string value;
  friend bool operator==(const Path&, const Path&) = default;
};
using FileHandle = ObrixFileHandle;
struct Dataclass {
  std::string name;
  std::uint64_t type_id = 0;
  std::vector<std::string> field_names;
  std::vector<std::pair<ObrixObject, ObrixObject>> attrs;
  bool frozen = false;
};
struct Function {
  std::string name;
  std::optional<std::string> docstring;
  friend bool operator==(const Function&, const Function&) = default;
};
struct Repr {
  std::string value;
  friend bool operator==(const Repr&, const Repr&) = default;
};
struct Cycle {
  std::uint64_t heap_id = 0;
  std::string placeholder;
  friend bool operator==(const Cycle&, const Cycle&) = default;
};
}  // namespace obj

class ObrixObject {
 public:
  enum class Kind : std::uint8_t {
    Ellipsis = 0,
    NotImplemented = 1,
    None = 2,
    Bool = 3,
    Int = 4,
    BigInt = 5,
    Float = 6,
    String = 7,
    Bytes = 8,
    List = 9,
    Tuple = 10,
    NamedTuple = 11,
    Dict = 12,
    Set = 13,
    FrozenSet = 14,
    Date = 15,
    DateTime = 16,
    TimeDelta = 17,
    TimeZone = 18,
    Exception = 19,
    Type = 20,
    BuiltinFunction = 21,
    Path = 22,
    FileHandle = 23,
    Dataclass = 24,
    Function = 25,
    Repr = 26,
    Cycle = 27,
  };
  static constexpr int kKindCount = 28;

  using Ellipsis = obj::Ellipsis;
  using NotImplemented = obj::NotImplemented;
  using None = obj::None;
  using Bool = obj::Bool;
  using Int = obj::Int;
  using BigInt = obj::BigInt;
  using Float = obj::Float;
  using String = obj::String;
  using Bytes = obj::Bytes;
  using List = obj::List;
  using Tuple = obj::Tuple;
  using NamedTuple = obj::NamedTuple;
  using Dict = obj::Dict;
  using Set = obj::Set;
  using FrozenSet = obj::FrozenSet;
  using Date = obj::Date;
  using DateTime = obj::DateTime;
  using TimeDelta = obj::TimeDelta;
  using TimeZone = obj::TimeZone;
  using Exception = obj::Exception;
  using Type = obj::Type;
  using BuiltinFunction = obj::BuiltinFunction;
  using Path = obj::Path;
  using FileHandle = obj::FileHandle;
  using Dataclass = obj::Dataclass;
  using Function = obj::Function;
  using Repr = obj::Repr;
  using Cycle = obj::Cycle;

  // The index of each alternative is its variant number.
  using Variant = std::variant<Ellipsis, NotImplemented, None, Bool, Int, BigInt, Float, String, Bytes, List, Tuple,
                               NamedTuple, Dict, Set, FrozenSet, Date, DateTime, TimeDelta, TimeZone, Exception,
                               Type, BuiltinFunction, Path, FileHandle, Dataclass, Function, Repr, Cycle>;

  ObrixObject() noexcept : v_(None{}) {}
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, ObrixObject> &&
                                              std::is_constructible_v<Variant, T&&>>>
  ObrixObject(T&& alt) : v_(std::forward<T>(alt)) {}  // NOLINT: implicit on purpose

  ObrixObject(const ObrixObject& other);
  ObrixObject& operator=(const ObrixObject& other);
  ObrixObject(ObrixObject&& other) noexcept = default;
  ObrixObject& operator=(ObrixObject&& other) noexcept = default;
  ~ObrixObject();

  // Shorthands for the common leaves.
  static ObrixObject none() { return ObrixObject(None{}); }
  static ObrixObject boolean(bool b) { return ObrixObject(Bool{b}); }
  static ObrixObject integer(std::int64_t i) { return ObrixObject(Int{i}); }
  static ObrixObject floating(double d) { return ObrixObject(Float{d}); }
  static ObrixObject string(std::string s) { return ObrixObject(String{std::move(s)}); }
  // `s` is already known to be well-formed UTF-8.
  static ObrixObject checked_string(std::string s) { return ObrixObject(String{std::move(s), true}); }
  static ObrixObject bytes(std::string b) { return ObrixObject(Bytes{std::move(b)}); }
  static ObrixObject list(std::vector<ObrixObject> items) { return ObrixObject(List{std::move(items)}); }
  static ObrixObject tuple(std::vector<ObrixObject> items) { return ObrixObject(Tuple{std::move(items)}); }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  std::uint8_t number() const noexcept { return static_cast<std::uint8_t>(v_.index()); }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  T* get_if() noexcept {
    return std::get_if<T>(&v_);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&v_);
  }
  // Checked access: internal error on the wrong variant.
  template <class T>
  T& get() {
    if (auto* p = std::get_if<T>(&v_)) return *p;
    throw InternalError("ObrixObject::get - wrong variant");
  }
  template <class T>
  const T& get() const {
    if (auto* p = std::get_if<T>(&v_)) return *p;
    throw InternalError("ObrixObject::get - wrong variant");
  }

  Variant& variant() noexcept { return v_; }
  const Variant& variant() const noexcept { return v_; }

  // Structural equality (floats by ==, so a NaN is unequal to itself).
  friend bool operator==(const ObrixObject& a, const ObrixObject& b);
  friend bool operator!=(const ObrixObject& a, const ObrixObject& b) { return !(a == b); }

  // Nesting depth: 1 for a leaf, 1 + the deepest child for a container.
  std::size_t depth() const;

 private:
  Variant v_;
};

// The variant name ("List", "Cycle", ...), for diagnostics.
std::string_view obrix_object_kind_name(ObrixObject::Kind k) noexcept;

// The result of os.stat: a "StatResult" namedtuple with the ten st_* fields;
// st_ino, st_dev, st_uid and st_gid are always 0.
ObrixObject stat_result_object(std::uint64_t st_mode, std::uint64_t st_nlink, std::uint64_t st_size,
                               double atime, double mtime, double ctime);

}  // namespace obrix
