// The names of the builtins namespace: 32 functions, 14 types and 37
// exception types (three only in their module-qualified form). A switch on
// the length, then a few fixed comparisons: no hashing, no allocation.
#include <array>
#include <string_view>

#include "obrix-types/src/builtin_function.hpp"
#include "obrix/src/compile/prepare.hpp"

namespace obrix {

namespace {

// One name and the Value it stands for. name views a string literal, which lives for the whole
// run, so copies of an entry stay valid.
struct Entry {
  std::string_view name;
  Value value;
};

constexpr Value fn(BuiltinFunction f) { return Value::builtin_function(static_cast<std::uint8_t>(f)); }
constexpr Value ty(TypeKind k) { return Value::builtin_type(static_cast<std::uint8_t>(k)); }
constexpr Value ex(ExcType e) { return Value::exc_type(e); }

using F = BuiltinFunction;
using T = TypeKind;
using E = ExcType;

// Every accepted name; grouped by length below.
constexpr Entry kEntries[] = {
    {"id", fn(F::Id)},
    {"abs", fn(F::Abs)}, {"all", fn(F::All)}, {"any", fn(F::Any)}, {"bin", fn(F::Bin)}, {"chr", fn(F::Chr)},
    {"hex", fn(F::Hex)}, {"len", fn(F::Len)}, {"map", fn(F::Map)}, {"max", fn(F::Max)}, {"min", fn(F::Min)},
    {"oct", fn(F::Oct)}, {"ord", fn(F::Ord)}, {"pow", fn(F::Pow)}, {"sum", fn(F::Sum)}, {"zip", fn(F::Zip)},
    {"int", ty(T::Int)}, {"str", ty(T::Str)}, {"set", ty(T::Set)},
    {"hash", fn(F::Hash)}, {"next", fn(F::Next)}, {"open", fn(F::Open)}, {"repr", fn(F::Repr)}, {"type", fn(F::Type)},
    {"bool", ty(T::Bool)}, {"list", ty(T::List)}, {"dict", ty(T::Dict)}, {"iter", ty(T::Iterator)},
    {"print", fn(F::Print)}, {"round", fn(F::Round)}, {"float", ty(T::Float)}, {"range", ty(T::Range)},
    {"slice", ty(T::Slice)}, {"bytes", ty(T::Bytes)}, {"tuple", ty(T::Tuple)},
    {"divmod", fn(F::Divmod)}, {"filter", fn(F::Filter)}, {"sorted", fn(F::Sorted)},
    {"getattr", fn(F::Getattr)}, {"hasattr", fn(F::Hasattr)}, {"setattr", fn(F::Setattr)},
    {"KeyError", ex(E::KeyError)}, {"NameError", ex(E::NameError)}, {"TypeError", ex(E::TypeError)},
    {"enumerate", fn(F::Enumerate)}, {"frozenset", ty(T::FrozenSet)}, {"Exception", ex(E::Exception)},
    {"reversed", fn(F::Reversed)}, {"property", ty(T::Property)}, {"OSError", ex(E::OSError)},
    {"isinstance", fn(F::Isinstance)}, {"SystemExit", ex(E::SystemExit)}, {"IndexError", ex(E::IndexError)},
    {"ValueError", ex(E::ValueError)},
    {"ImportError", ex(E::ImportError)}, {"LookupError", ex(E::LookupError)}, {"MemoryError", ex(E::MemoryError)},
    {"SyntaxError", ex(E::SyntaxError)},
    {"RuntimeError", ex(E::RuntimeError)}, {"TimeoutError", ex(E::TimeoutError)},
    {"BaseException", ex(E::BaseException)}, {"OverflowError", ex(E::OverflowError)},
    {"StopIteration", ex(E::StopIteration)},
    {"RecursionError", ex(E::RecursionError)}, {"AttributeError", ex(E::AttributeError)},
    {"AssertionError", ex(E::AssertionError)}, {"ArithmeticError", ex(E::ArithmeticError)},
    {"FileExistsError", ex(E::FileExistsError)}, {"PermissionError", ex(E::PermissionError)},
    {"re.PatternError", ex(E::RePatternError)},
    {"ZeroDivisionError", ex(E::ZeroDivisionError)}, {"KeyboardInterrupt", ex(E::KeyboardInterrupt)},
    {"FileNotFoundError", ex(E::FileNotFoundError)}, {"IsADirectoryError", ex(E::IsADirectoryError)},
    {"UnboundLocalError", ex(E::UnboundLocalError)},
    {"NotImplementedError", ex(E::NotImplementedError)}, {"FrozenInstanceError", ex(E::FrozenInstanceError)},
    {"ModuleNotFoundError", ex(E::ModuleNotFoundError)},
    {"NotADirectoryError", ex(E::NotADirectoryError)}, {"UnicodeDecodeError", ex(E::UnicodeDecodeError)},
    {"UnicodeEncodeError", ex(E::UnicodeEncodeError)},
    {"json.JSONDecodeError", ex(E::JsonDecodeError)},
    {"io.UnsupportedOperation", ex(E::UnsupportedOperation)},
};

// Length of io.UnsupportedOperation, the longest name. A longer name added above needs this
// raised, or make_table skips it and the second static_assert fails.
constexpr std::size_t kMaxLength = 23;

// Entries ordered by name length, with the start of each length.
struct Table {
  std::array<Entry, std::size(kEntries)> entries{};
  // start[len] is the index of the first name of that length and start[len + 1] is its end, so
  // lengths 0 to 23 need 25 elements. A byte is enough while there are at most 255 entries.
  std::array<std::uint8_t, kMaxLength + 2> start{};
};

// Makes one pass over kEntries per length and appends the matches, which keeps the written order
// within a length. id is the one two-byte name and 18 names have three bytes, so start[2] is 0,
// start[3] is 1 and start[4] is 19.
constexpr Table make_table() {
  Table t;
  std::size_t n = 0;
  for (std::size_t len = 0; len <= kMaxLength; ++len) {
    // Set before the matches are added. A length without names, such as 16, gets the same start as
    // the next length and so an empty range.
    t.start[len] = static_cast<std::uint8_t>(n);
    for (const Entry& e : kEntries)
      if (e.name.size() == len) t.entries[n++] = e;
  }
  // Closes the range of the longest length, which has no following pass to do it.
  t.start[kMaxLength + 1] = static_cast<std::uint8_t>(n);
  return t;
}

constexpr Table kTable = make_table();
static_assert(std::size(kEntries) == 83, "32 functions, 14 types, 37 exception types");
static_assert(kTable.start[kMaxLength + 1] == std::size(kEntries), "every name is at most 23 bytes");

}  // namespace

// The lookup is exact and case-sensitive: PatternError is not found, re.PatternError is. If a name
// were listed twice, the first entry would win.
std::optional<Value> builtin_from_str(std::string_view text) {
  const std::size_t len = text.size();
  // No name is shorter than two bytes. The upper bound also keeps start[len + 1] inside the array:
  // length 24 would read start[25], one past the last element.
  if (len < 2 || len > kMaxLength) return std::nullopt;
  // For print, of length 5, the range is the seven entries 28 to 34.
  for (std::size_t i = kTable.start[len]; i < kTable.start[len + 1]; ++i)
    if (kTable.entries[i].name == text) return kTable.entries[i].value;
  return std::nullopt;
}

}  // namespace obrix
