/*
 * Works out the runtime type of a value and turns it into printable names and public type objects.
 * Two routes lead to a type: `py_type` goes through `heap_view_py_type` and keeps namedtuples and
 * dict flavours apart, while `py_type_from_heap` goes straight to `heap_data_py_type` and merges
 * them. The fine route falls back on the coarse one for the kinds it does not refine. Messages
 * take their names from `value_type_name`, which builds on the fine route. Class instances carry
 * only a class id in their type, so naming them needs the heap and the interner.
 */
#include "obrix/src/types/py_type.hpp"

namespace obrix {

namespace {

// Returns a copy in both cases, so the text does not depend on the heap entry it came from.
std::string name_text(const NameText& n, const Interner& interner) {
  return n.is_owned ? n.owned : std::string(interner.get_str(n.id));
}

// Text mode decides first, whatever the mode kind is; only binary files are told apart by it. A
// binary file opened for append is a BufferedWriter, and one in a kind other than Read, Write or
// Append is a BufferedRandom.
Type file_type(const OpenFile& f) {
  if (!f.binary) return TypeKind::TextIOWrapper;
  switch (static_cast<FileModeKind>(f.mode_kind)) {
    case FileModeKind::Read: return TypeKind::BufferedReader;
    case FileModeKind::Write:
    case FileModeKind::Append: return TypeKind::BufferedWriter;
    default: return TypeKind::BufferedRandom;
  }
}

// The switch has no default, which lets a compiler warn when a kind is added without a case; a
// value outside the enum reaches the throw below.
Type itertools_type(const ItertoolsData& d) {
  switch (d.kind) {
    case ItertoolsKind::Count: return TypeKind::ItertoolsCount;
    case ItertoolsKind::Repeat: return TypeKind::ItertoolsRepeat;
    case ItertoolsKind::Pairwise: return TypeKind::ItertoolsPairwise;
    case ItertoolsKind::Compress: return TypeKind::ItertoolsCompress;
    case ItertoolsKind::Islice: return TypeKind::ItertoolsIslice;
    case ItertoolsKind::Chain: return TypeKind::ItertoolsChain;
    case ItertoolsKind::Cycle: return TypeKind::ItertoolsCycle;
  }
  throw InternalError("invalid itertools kind");
}

}  // namespace

// For most kinds the tag alone settles the type. The payload is opened for exceptions, instances,
// string iterators, files and itertools objects, whose type depends on what they hold.
Type heap_data_py_type(const HeapData& data) {
  switch (heap_kind(data)) {
    case HeapKind::Str: return TypeKind::Str;
    case HeapKind::Bytes: return TypeKind::Bytes;
    case HeapKind::List: return TypeKind::List;
    case HeapKind::Deque: return TypeKind::Deque;
    case HeapKind::Tuple: return TypeKind::Tuple;
    // The merged answer; `heap_view_py_type` catches this kind before it gets here and reports
    // NamedTuple.
    case HeapKind::NamedTuple: return TypeKind::Tuple;
    // The entry is the class itself, not an instance of it, so its type is Type, as for Class
    // below.
    case HeapKind::NamedTupleClass: return TypeKind::Type;
    case HeapKind::Dict: return TypeKind::Dict;
    case HeapKind::DictKeys: return TypeKind::DictKeys;
    case HeapKind::DictItems: return TypeKind::DictItems;
    case HeapKind::DictValues: return TypeKind::DictValues;
    case HeapKind::Set: return TypeKind::Set;
    case HeapKind::FrozenSet: return TypeKind::FrozenSet;
    // Closures, functions with defaults, bound methods and external functions are one type to the
    // program.
    case HeapKind::Closure:
    case HeapKind::FunctionDefaults:
    case HeapKind::BoundMethod:
    case HeapKind::ExternalFunction: return TypeKind::Function;
    case HeapKind::Cell: return TypeKind::Cell;
    case HeapKind::Range: return TypeKind::Range;
    case HeapKind::Slice: return TypeKind::Slice;
    case HeapKind::Exception: {
      const auto& e = heap_get<HeapKind::Exception>(data);
      // Checked before the next line follows the pointer to read the exception type.
      invariant(e.exc != nullptr, "exception entry without its record");
      return Type::exception(e.exc->exc_type);
    }
    case HeapKind::Dataclass: return TypeKind::Dataclass;
    case HeapKind::Class: return TypeKind::Type;
    // The type keeps the class id, not the name; `class_name` looks the name up when it is needed.
    case HeapKind::Instance: return Type::instance(heap_get<HeapKind::Instance>(data)->class_id);
    case HeapKind::DataclassField: return TypeKind::DataclassField;
    case HeapKind::ListIterator: return TypeKind::ListIterator;
    case HeapKind::DequeIterator: return TypeKind::DequeIterator;
    case HeapKind::TupleIterator: return TypeKind::TupleIterator;
    // One heap kind yields two types, chosen by the `ascii` flag the iterator carries.
    case HeapKind::StrIterator:
      return heap_get<HeapKind::StrIterator>(data).ascii ? TypeKind::StrAsciiIterator : TypeKind::StrIterator;
    case HeapKind::BytesIterator: return TypeKind::BytesIterator;
    case HeapKind::RangeIterator: return TypeKind::RangeIterator;
    case HeapKind::DictKeyIterator: return TypeKind::DictKeyIterator;
    case HeapKind::DictItemIterator: return TypeKind::DictItemIterator;
    case HeapKind::DictValueIterator: return TypeKind::DictValueIterator;
    case HeapKind::SetIterator: return TypeKind::SetIterator;
    case HeapKind::CallableIterator: return TypeKind::CallableIterator;
    // Integers too large for an inline value still report Int, so size never shows in the type;
    // `py_type` does the same for interned long ints.
    case HeapKind::LongInt: return TypeKind::Int;
    case HeapKind::Module: return TypeKind::Module;
    // Both kinds of future are presented as coroutines.
    case HeapKind::Coroutine:
    case HeapKind::GatherFuture:
    case HeapKind::ExternalFuture: return TypeKind::Coroutine;
    case HeapKind::Path: return TypeKind::Path;
    case HeapKind::File: return file_type(*heap_get<HeapKind::File>(data));
    case HeapKind::RePattern: return TypeKind::RePattern;
    case HeapKind::ReMatch: return TypeKind::ReMatch;
    case HeapKind::Date: return TypeKind::Date;
    case HeapKind::DateTime: return TypeKind::DateTime;
    case HeapKind::TimeDelta: return TypeKind::TimeDelta;
    case HeapKind::TimeZone: return TypeKind::TimeZone;
    case HeapKind::Itertools: return itertools_type(*heap_get<HeapKind::Itertools>(data));
  }
  throw InternalError("invalid heap kind");
}

// Refines two kinds and leaves the rest to `heap_data_py_type`. A new heap kind therefore needs a
// case here only if its fine type differs from its coarse one.
Type heap_view_py_type(const HeapData& data) {
  switch (heap_kind(data)) {
    case HeapKind::NamedTuple: return TypeKind::NamedTuple;
    case HeapKind::Dict: {
      const auto& flavour = heap_get<HeapKind::Dict>(data).flavour;
      if (!flavour) return TypeKind::Dict;
      // Any flavour other than Counter is reported as DefaultDict, so a further flavour kind would
      // need its own test here.
      return flavour->kind == DictFlavourKind::Counter ? TypeKind::Counter : TypeKind::DefaultDict;
    }
    default: return heap_data_py_type(data);
  }
}

namespace {
// Markers are told apart by their static string id. The two standard streams pass for text files
// and the union marker for a type; the remaining ids are special forms.
Type marker_type(std::uint16_t id) {
  if (id == static_cast<std::uint16_t>(StaticStrings::Stdout) || id == static_cast<std::uint16_t>(StaticStrings::Stderr))
    return TypeKind::TextIOWrapper;
  if (id == static_cast<std::uint16_t>(StaticStrings::UnionType)) return TypeKind::Type;
  return TypeKind::SpecialForm;
}
}  // namespace

// Inline values are typed by their tag alone; only Ref has to read the heap.
Type py_type(const Value& v, Heap& heap) {
  switch (v.tag) {
    case ValueTag::Undefined: throw InternalError("Cannot get type of undefined value");
    case ValueTag::Ellipsis: return TypeKind::Ellipsis;
    case ValueTag::NotImplemented: return TypeKind::NotImplementedType;
    case ValueTag::None: return TypeKind::NoneType;
    case ValueTag::Bool: return TypeKind::Bool;
    case ValueTag::Int:
    case ValueTag::InternLongInt: return TypeKind::Int;
    case ValueTag::Float: return TypeKind::Float;
    case ValueTag::InternString: return TypeKind::Str;
    case ValueTag::InternBytes: return TypeKind::Bytes;
    case ValueTag::Builtin:
      // A builtin that is not a function is itself a type object, so its type is Type.
      return v.builtins_kind() == BuiltinsKind::Function ? TypeKind::BuiltinFunction : TypeKind::Type;
    case ValueTag::ModuleFunction: return TypeKind::BuiltinFunction;
    case ValueTag::DefFunction: return TypeKind::Function;
    case ValueTag::Marker: return marker_type(v.marker_id());
    case ValueTag::Property: return TypeKind::Property;
    case ValueTag::Ref: {
      HeapView view = heap.read(v.heap_id());
      return heap_view_py_type(view.data());
    }
  }
  throw InternalError("invalid value tag");
}

// Overrides `py_type` for five tags and defers to it for the others. Undefined has to be caught
// here, since `py_type` throws on it. The answers really differ: a module function is Function
// here but BuiltinFunction there, and a Counter behind a Ref is Dict here but Counter there.
Type py_type_from_heap(const Value& v, Heap& heap) {
  switch (v.tag) {
    case ValueTag::Undefined: return TypeKind::NoneType;
    case ValueTag::Builtin: return TypeKind::BuiltinFunction;
    case ValueTag::ModuleFunction: return TypeKind::Function;
    case ValueTag::Marker: return TypeKind::SpecialForm;
    case ValueTag::Ref: return heap_data_py_type(heap.get(v.heap_id()));
    default: return py_type(v, heap);
  }
}

std::string class_name(HeapId class_id, Heap& heap, const Interner& interner) {
  const HeapData& d = heap.get(class_id);
  // The kind is checked before the typed access below, which is meant for Class entries alone.
  if (heap_kind(d) != HeapKind::Class)
    throw InternalError(
        "internal error: entered unreachable code: class_name called with a non-class heap id");
  return name_text(heap_get<HeapKind::Class>(d)->name, interner);
}

// Instance and Exception types carry extra data that decides the name; the other kinds have a
// fixed one. A NamedTuple type gets its fixed name too, which is why `value_type_name` looks at
// the value first.
std::string type_name(Type t, Heap& heap, const Interner& interner) {
  switch (t.kind()) {
    case TypeKind::Instance: return class_name(t.class_id(), heap, interner);
    case TypeKind::Exception: return std::string(exc_type_name(t.exc_type()));
    default: return std::string(t.as_ref());
  }
}

std::optional<std::string> namedtuple_type_name(const Value& v, Heap& heap, const Interner& interner) {
  // Inline values have no heap id, so they leave before the lookup.
  if (!v.is_ref()) return std::nullopt;
  const HeapData& d = heap.get(v.heap_id());
  if (heap_kind(d) != HeapKind::NamedTuple) return std::nullopt;
  return name_text(heap_get<HeapKind::NamedTuple>(d)->type_name(), interner);
}

// The namedtuple's own name has to be tried first, because it is stored in the instance and is
// lost once the value is reduced to a Type. An instance whose stored name is Point is thus called
// Point in messages.
std::string value_type_name(const Value& v, Heap& heap, const Interner& interner) {
  if (auto n = namedtuple_type_name(v, heap, interner)) return std::move(*n);
  return type_name(py_type(v, heap), heap, interner);
}

ExecError value_attribute_error(const Value& v, std::string_view attr, Heap& heap, const Interner& interner) {
  return attribute_error(value_type_name(v, heap, interner), attr);
}

// Maps kinds one to one except where several share a public type. There is no default, so a
// compiler can point out a kind added without a case. The heap and the interner are used for
// Instance alone.
ObrixType to_obrix_type(Type t, Heap& heap, const Interner& interner) {
  switch (t.kind()) {
    case TypeKind::Ellipsis: return ObrixTypeKind::Ellipsis;
    case TypeKind::NotImplementedType: return ObrixTypeKind::NotImplementedType;
    case TypeKind::Type: return ObrixTypeKind::Type;
    case TypeKind::NoneType: return ObrixTypeKind::NoneType;
    case TypeKind::Bool: return ObrixTypeKind::Bool;
    case TypeKind::Int: return ObrixTypeKind::Int;
    case TypeKind::Float: return ObrixTypeKind::Float;
    case TypeKind::Range: return ObrixTypeKind::Range;
    case TypeKind::Slice: return ObrixTypeKind::Slice;
    case TypeKind::Date: return ObrixTypeKind::Date;
    case TypeKind::DateTime: return ObrixTypeKind::DateTime;
    case TypeKind::TimeDelta: return ObrixTypeKind::TimeDelta;
    case TypeKind::TimeZone: return ObrixTypeKind::TimeZone;
    case TypeKind::Str: return ObrixTypeKind::Str;
    case TypeKind::Bytes: return ObrixTypeKind::Bytes;
    case TypeKind::List: return ObrixTypeKind::List;
    case TypeKind::Tuple: return ObrixTypeKind::Tuple;
    case TypeKind::NamedTuple: return ObrixTypeKind::NamedTuple;
    // The flavours that `heap_view_py_type` told apart are joined again here.
    case TypeKind::Dict:
    case TypeKind::DefaultDict:
    case TypeKind::Counter: return ObrixTypeKind::Dict;
    case TypeKind::DictKeys: return ObrixTypeKind::DictKeys;
    case TypeKind::DictItems: return ObrixTypeKind::DictItems;
    case TypeKind::DictValues: return ObrixTypeKind::DictValues;
    case TypeKind::Set: return ObrixTypeKind::Set;
    case TypeKind::FrozenSet: return ObrixTypeKind::FrozenSet;
    case TypeKind::Dataclass: return ObrixTypeKind::Dataclass;
    // The class id is replaced by the class's name, so the public type can be read without access
    // to this heap.
    case TypeKind::Instance: return ObrixType::instance(class_name(t.class_id(), heap, interner));
    case TypeKind::Exception: return ObrixType::exception(t.exc_type());
    case TypeKind::Function: return ObrixTypeKind::Function;
    case TypeKind::BuiltinFunction: return ObrixTypeKind::BuiltinFunction;
    case TypeKind::Cell: return ObrixTypeKind::Cell;
    case TypeKind::Iterator:
    case TypeKind::DequeIterator: return ObrixTypeKind::Iterator;
    case TypeKind::ListIterator: return ObrixTypeKind::ListIterator;
    case TypeKind::CallableIterator: return ObrixTypeKind::CallableIterator;
    case TypeKind::Coroutine: return ObrixTypeKind::Coroutine;
    case TypeKind::Module: return ObrixTypeKind::Module;
    case TypeKind::TextIOWrapper: return ObrixTypeKind::TextIOWrapper;
    case TypeKind::BufferedReader: return ObrixTypeKind::BufferedReader;
    case TypeKind::BufferedWriter: return ObrixTypeKind::BufferedWriter;
    case TypeKind::BufferedRandom: return ObrixTypeKind::BufferedRandom;
    case TypeKind::SpecialForm: return ObrixTypeKind::SpecialForm;
    case TypeKind::Path: return ObrixTypeKind::Path;
    case TypeKind::Property: return ObrixTypeKind::Property;
    case TypeKind::RePattern: return ObrixTypeKind::RePattern;
    case TypeKind::ReMatch: return ObrixTypeKind::ReMatch;
    case TypeKind::TupleIterator: return ObrixTypeKind::TupleIterator;
    case TypeKind::StrAsciiIterator: return ObrixTypeKind::StrAsciiIterator;
    case TypeKind::StrIterator: return ObrixTypeKind::StrIterator;
    case TypeKind::BytesIterator: return ObrixTypeKind::BytesIterator;
    case TypeKind::RangeIterator: return ObrixTypeKind::RangeIterator;
    case TypeKind::DictKeyIterator: return ObrixTypeKind::DictKeyIterator;
    case TypeKind::DictItemIterator: return ObrixTypeKind::DictItemIterator;
    case TypeKind::DictValueIterator: return ObrixTypeKind::DictValueIterator;
    case TypeKind::SetIterator: return ObrixTypeKind::SetIterator;
    case TypeKind::ItertoolsCount: return ObrixTypeKind::ItertoolsCount;
    case TypeKind::ItertoolsRepeat: return ObrixTypeKind::ItertoolsRepeat;
    case TypeKind::DataclassField: return ObrixTypeKind::DataclassField;
    case TypeKind::Deque: return ObrixTypeKind::Deque;
    case TypeKind::ItertoolsPairwise: return ObrixTypeKind::ItertoolsPairwise;
    case TypeKind::ItertoolsCompress: return ObrixTypeKind::ItertoolsCompress;
    case TypeKind::ItertoolsIslice: return ObrixTypeKind::ItertoolsIslice;
    case TypeKind::ItertoolsChain: return ObrixTypeKind::ItertoolsChain;
    case TypeKind::ItertoolsCycle: return ObrixTypeKind::ItertoolsCycle;
  }
  throw InternalError("invalid type number");
}

}  // namespace obrix
