#pragma once
// The builtin functions. The numbers are stored in values, identity keys and
// pending artifacts: never reorder them.
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace obrix {

enum class BuiltinFunction : std::uint8_t {
  Abs = 0, All, Any, Bin, Chr, Divmod, Enumerate, Filter, Getattr, Hasattr,
  Hash, Hex, Id, Isinstance, Len, Map, Max, Min, Next, Oct,
  Open, Ord, Pow, Print, Repr, Reversed, Round, Setattr, Sorted, Sum,
  Type, Zip,
};

inline constexpr int kBuiltinFunctionCount = 32;
static_assert(static_cast<int>(BuiltinFunction::Zip) == kBuiltinFunctionCount - 1);

namespace detail {
inline constexpr std::string_view kBuiltinFunctionNames[kBuiltinFunctionCount] = {
    "abs", "all", "any", "bin", "chr", "divmod", "enumerate", "filter", "getattr", "hasattr",
    "hash", "hex", "id", "isinstance", "len", "map", "max", "min", "next", "oct",
    "open", "ord", "pow", "print", "repr", "reversed", "round", "setattr", "sorted", "sum",
    "type", "zip",
};
inline constexpr std::string_view kBuiltinFunctionDebugNames[kBuiltinFunctionCount] = {
    "Abs", "All", "Any", "Bin", "Chr", "Divmod", "Enumerate", "Filter", "Getattr", "Hasattr",
    "Hash", "Hex", "Id", "Isinstance", "Len", "Map", "Max", "Min", "Next", "Oct",
    "Open", "Ord", "Pow", "Print", "Repr", "Reversed", "Round", "Setattr", "Sorted", "Sum",
    "Type", "Zip",
};
}  // namespace detail

constexpr bool is_builtin_function_number(unsigned n) noexcept { return n < kBuiltinFunctionCount; }

// The Python name ("abs" ... "zip").
constexpr std::string_view builtin_function_name(BuiltinFunction f) noexcept {
  return detail::kBuiltinFunctionNames[static_cast<std::uint8_t>(f)];
}
// The variant name ("Abs" ... "Zip"), for internal diagnostics.
constexpr std::string_view builtin_function_debug_name(BuiltinFunction f) noexcept {
  return detail::kBuiltinFunctionDebugNames[static_cast<std::uint8_t>(f)];
}

}  // namespace obrix

// `{}` prints the Python name; width and alignment apply to it.
template <>
struct fmt::formatter<obrix::BuiltinFunction> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(obrix::BuiltinFunction f, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(obrix::builtin_function_name(f), ctx);
  }
};
