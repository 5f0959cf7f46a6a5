/*
 * Turns runtime type values into names and rebuilds them from their packed 64-bit form. One
 * constant table, indexed by the kind number in the low byte, supplies both the debug names and
 * the Python names. Instance and Exception have no Python name in it: an exception's name is
 * looked up from its payload, while an instance type makes the name lookups throw. Unpacking
 * checks the kind number first and then the payload that kind permits.
 */
#include "obrix/src/types/type.hpp"

#include <array>

namespace obrix {
namespace {

// One table row; both views point at string literals, so the names handed out stay valid for the
// whole run.
struct Names {
  std::string_view debug;
  std::string_view python;  // empty: no static name (Instance, Exception)
};

// Rows must follow the TypeKind numbers exactly, as the position is the only link between them. A
// surplus row fails to compile, but a missing one leaves empty names at the end of the table.
constexpr std::array<Names, kTypeKindCount> kNames = {{
    {"Ellipsis", "ellipsis"},
    {"NotImplementedType", "NotImplementedType"},
    {"Type", "type"},
    {"NoneType", "NoneType"},
    {"Bool", "bool"},
    {"Int", "int"},
    {"Float", "float"},
    {"Range", "range"},
    {"Slice", "slice"},
    {"Date", "date"},
    {"DateTime", "datetime.datetime"},
    {"TimeDelta", "timedelta"},
    {"TimeZone", "timezone"},
    {"Str", "str"},
    {"Bytes", "bytes"},
    {"List", "list"},
    {"Tuple", "tuple"},
    {"NamedTuple", "namedtuple"},
    {"Dict", "dict"},
    {"DefaultDict", "collections.defaultdict"},
    {"Counter", "Counter"},
    {"DictKeys", "dict_keys"},
    {"DictItems", "dict_items"},
    {"DictValues", "dict_values"},
    {"Set", "set"},
    {"FrozenSet", "frozenset"},
    {"Dataclass", "dataclass"},
    {"Instance", ""},
    {"Exception", ""},
    {"Function", "function"},
    {"BuiltinFunction", "builtin_function_or_method"},
    {"Cell", "cell"},
    {"Iterator", "iterator"},
    {"ListIterator", "list_iterator"},
    {"CallableIterator", "callable_iterator"},
    {"Coroutine", "coroutine"},
    {"Module", "module"},
    {"TextIOWrapper", "_io.TextIOWrapper"},
    {"BufferedReader", "_io.BufferedReader"},
    {"BufferedWriter", "_io.BufferedWriter"},
    {"BufferedRandom", "_io.BufferedRandom"},
    {"SpecialForm", "typing._SpecialForm"},
    {"Path", "PosixPath"},
    {"Property", "property"},
    {"RePattern", "re.Pattern"},
    {"ReMatch", "re.Match"},
    {"TupleIterator", "tuple_iterator"},
    {"StrAsciiIterator", "str_ascii_iterator"},
    {"StrIterator", "str_iterator"},
    {"BytesIterator", "bytes_iterator"},
    {"RangeIterator", "range_iterator"},
    {"DictKeyIterator", "dict_keyiterator"},
    {"DictItemIterator", "dict_itemiterator"},
    {"DictValueIterator", "dict_valueiterator"},
    {"SetIterator", "set_iterator"},
    {"ItertoolsCount", "itertools.count"},
    {"ItertoolsRepeat", "itertools.repeat"},
    {"DataclassField", "Field"},
    {"Deque", "collections.deque"},
    {"DequeIterator", "_collections._deque_iterator"},
    {"ItertoolsPairwise", "itertools.pairwise"},
    {"ItertoolsCompress", "itertools.compress"},
    {"ItertoolsIslice", "itertools.islice"},
    {"ItertoolsChain", "itertools.chain"},
    {"ItertoolsCycle", "itertools.cycle"},
}};

}  // namespace

std::string_view type_kind_debug_name(TypeKind k) noexcept {
  return kNames[static_cast<std::uint8_t>(k)].debug;
}

// An empty table entry is the signal to throw, so a new kind without a static name needs only an
// empty string in its row.
std::string_view Type::as_ref() const {
  std::string_view n = kNames[number()].python;
  if (n.empty())
    throw InternalError(
        "AsRef::<str>::as_ref() or AsStaticRef::<str>::as_static() called on disabled variant.");
  return n;
}

// Exception must be handled before as_ref, which would throw for it; Instance still falls through
// and throws.
std::string_view Type::static_name() const {
  if (kind() == TypeKind::Exception) return exc_type_name(exc_type());
  return as_ref();
}

// Reverses bits(): 5 gives Int, while 0x105 fails because Int may carry no payload. An Instance
// payload is taken as it is, with no check that the class exists.
Type Type::from_bits(std::uint64_t bits) {
  auto kind = static_cast<unsigned>(bits & 0xff);
  std::uint64_t payload = bits >> 8;
  invariant(is_type_kind_number(kind), "Type::from_bits - invalid type number");
  if (kind == static_cast<unsigned>(TypeKind::Instance)) return instance(payload);
  if (kind == static_cast<unsigned>(TypeKind::Exception)) {
    // The cast keeps only the low 32 bits, so the second test looks at the whole payload;
    // otherwise a payload of 2^32 + 1 would pass as exception number 1.
    invariant(is_exc_type_number(static_cast<unsigned>(payload)) && payload < 256,
              "Type::from_bits - invalid exception type");
    return exception(static_cast<ExcType>(payload));
  }
  invariant(payload == 0, "Type::from_bits - payload on a plain type");
  return Type(static_cast<TypeKind>(kind));
}

// Gives text for Instance and Exception too, where as_ref throws, so it suits error messages; the
// class appears by its raw id because no heap is at hand.
std::string type_debug(Type t) {
  switch (t.kind()) {
    case TypeKind::Instance: return fmt::format("Instance(HeapId({}))", t.class_id());
    case TypeKind::Exception: return fmt::format("Exception({})", exc_type_debug_name(t.exc_type()));
    default: return std::string(type_kind_debug_name(t.kind()));
  }
}

}  // namespace obrix
