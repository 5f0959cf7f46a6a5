/*
 * Builds the debug text of a value for diagnostics. value_debug takes the variant name from a
 * table indexed by the tag, adds the text payload_debug makes of the payload, and lets
 * builtins_debug handle the three kinds of builtin. Ids are printed as numbers through debug_id,
 * so no heap or intern table is needed and nothing is dereferenced.
 */
#include "obrix/src/value.hpp"

#include <cstring>

#include <fmt/format.h>

#include "obrix-types/src/builtin_function.hpp"
#include "obrix/src/values/intern.hpp"

namespace obrix {

std::string debug_id(const char* type_name, std::uint64_t n) { return fmt::format("{}({})", type_name, n); }

namespace {
std::string builtins_debug(const Value& v) {
  switch (v.builtins_kind()) {
    case BuiltinsKind::Function:
      return fmt::format("Function({})",
                         builtin_function_debug_name(static_cast<BuiltinFunction>(v.builtin_function_number())));
    case BuiltinsKind::ExcType: return fmt::format("ExcType({})", exc_type_debug_name(v.builtin_exc_type()));
    case BuiltinsKind::Type: return fmt::format("Type({})", type_debug(v.builtin_type_value()));
  }
  return "?";
}

std::string payload_debug(const Value& v) {
  switch (v.tag) {
    case ValueTag::Bool: return v.as_bool() ? "true" : "false";
    case ValueTag::Int: return fmt::format("{}", v.i);
    case ValueTag::Float: {
      std::string s = fmt::format("{}", v.f);
      // The text must still read as a float: "3" becomes "3.0", while "1.5" and "1e+30" stay as
      // they are. The search for 'n' also leaves "inf" and "nan" alone.
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return s;
    }
    case ValueTag::InternString: return debug_id("StringId", v.string_id());
    case ValueTag::InternBytes: return debug_id("BytesId", v.bytes_id());
    case ValueTag::InternLongInt: return debug_id("LongIntId", v.long_int_id());
    case ValueTag::Builtin: return builtins_debug(v);
    case ValueTag::ModuleFunction: return module_function_debug(v.module_number(), v.module_function_number());
    case ValueTag::DefFunction: return debug_id("FunctionId", v.function_id());
    case ValueTag::Marker: return fmt::format("Marker({})", static_string_debug_name(v.marker_id()));
    case ValueTag::Property: return "Os(GetEnviron)";
    case ValueTag::Ref: return debug_id("HeapId", v.heap_id());
    default: return {};
  }
}

// Indexed by the number of the ValueTag, so the order must follow the enum and a new tag needs its
// name at the same position.
constexpr const char* kTagNames[] = {"Undefined", "Ellipsis",      "NotImplemented", "None",
                                     "Bool",      "Int",           "Float",          "InternString",
                                     "InternBytes", "InternLongInt", "Builtin",      "ModuleFunction",
                                     "DefFunction", "Marker",      "Property",       "Ref"};
}  // namespace

std::string value_debug(const Value& v, bool pretty) {
  const char* name = kTagNames[static_cast<std::uint8_t>(v.tag)];
  // These four carry no payload and print as the bare name, without parentheses.
  switch (v.tag) {
    case ValueTag::Undefined:
    case ValueTag::Ellipsis:
    case ValueTag::NotImplemented:
    case ValueTag::None: return name;
    default: break;
  }
  std::string payload = payload_debug(v);
  if (pretty) return fmt::format("{}(\n    {},\n)", name, payload);
  return fmt::format("{}({})", name, payload);
}

}  // namespace obrix
