/*
 * Checks how a runtime type is identified, numbered, packed into a word and named. The first tests
 * build Type values directly and need no heap. The later ones make values on the fixture's heap
 * and ask two questions of them: py_type gives the precise type, while py_type_from_heap gives a
 * coarser one that ignores details such as a dict's flavour. value_type_name then turns a value
 * into the name a program sees, reading the class, shape, flag or mode stored in the heap entry
 * when the kind alone does not settle it.
 */
#include <gtest/gtest.h>

#include "obrix/src/types/py_type.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix {
namespace {

TEST(TypeTest, NumbersNamesAndPacking) {
  // These numbers are fixed by the test: a kind inserted ahead of either one shifts it and fails
  // here.
  EXPECT_EQ(Type(TypeKind::List).number(), 15);
  EXPECT_EQ(Type(TypeKind::ItertoolsCycle).number(), 64);
  EXPECT_EQ(Type(TypeKind::DateTime).as_ref(), "datetime.datetime");
  EXPECT_EQ(Type(TypeKind::DequeIterator).as_ref(), "_collections._deque_iterator");
  EXPECT_EQ(Type(TypeKind::DataclassField).as_ref(), "Field");
  // as_ref serves kinds whose name is a constant. An instance is named by its class and an
  // exception by its payload, so both throw; static_name is the call that answers for an
  // exception.
  EXPECT_THROW((void)Type::instance(3).as_ref(), InternalError);
  EXPECT_THROW((void)Type::exception(ExcType::KeyError).as_ref(), InternalError);
  EXPECT_EQ(Type::exception(ExcType::JsonDecodeError).static_name(), "json.JSONDecodeError");

  // Equality compares kind and payload; the packed word round-trips.
  EXPECT_EQ(Type::instance(300), Type::instance(300));
  EXPECT_NE(Type::instance(300), Type::instance(301));
  EXPECT_NE(Type::exception(ExcType::KeyError), Type::exception(ExcType::IndexError));
  EXPECT_EQ(Type::from_bits(Type::instance(300).bits()), Type::instance(300));
  EXPECT_EQ(Type::instance(300).class_id(), 300u);
  // from_bits validates instead of casting. 65 is one past ItertoolsCycle and names no kind, and
  // the next word adds a payload to List, which carries none.
  EXPECT_THROW((void)Type::from_bits(65), InternalError);
  EXPECT_THROW((void)Type::from_bits(0x100 | 15), InternalError);

  // The fmt form is for debugging and differs from as_ref: it shows the kind's identifier and the
  // raw payload.
  EXPECT_EQ(fmt::format("{}", Type(TypeKind::List)), "List");
  EXPECT_EQ(fmt::format("{}", Type::instance(17)), "Instance(HeapId(17))");
  EXPECT_EQ(fmt::format("{}", Type::exception(ExcType::JsonDecodeError)), "Exception(JsonDecodeError)");
}

TEST(TypeTest, ModuleFunctionDebugForms) {
  EXPECT_EQ(module_function_debug(3, 3), "Math(Sqrt)");
  EXPECT_EQ(module_function_debug(3, 50), "Math(Erfc)");
  EXPECT_EQ(module_function_debug(0, 1), "Asyncio(Run)");
  EXPECT_EQ(module_function_debug(8, 1), "Dataclasses(IsDataclass)");
  EXPECT_EQ(module_function_debug(4, 10), "Os(Fspath)");
  // Function 50 is the last one named here for module 3. A number without a name is printed as
  // digits and does not throw.
  EXPECT_EQ(module_function_debug(3, 51), "Math(51)");
}

TEST(TypeTest, DistinctStaticNames) {
  for (int i = 0; i < kTypeKindCount; ++i) {
    // 27 and 28 are raw kind numbers, left out on both sides of the comparison. Renumbering
    // TypeKind means updating both checks.
    if (i == 27 || i == 28) continue;
    for (int j = 0; j < i; ++j) {
      if (j == 27 || j == 28) continue;
      EXPECT_NE(Type(static_cast<TypeKind>(i)).as_ref(), Type(static_cast<TypeKind>(j)).as_ref()) << i << " " << j;
    }
  }
}

// The suite needs a name other than TypeTest, since GoogleTest does not allow TEST and TEST_F to
// share one suite.
class PyTypeTest : public testing::HeapTest {};

TEST_F(PyTypeTest, Immediates) {
  // type is the answer expected from py_type and coarse the one from py_type_from_heap. They
  // differ for module functions, builtin and exception types, and markers: stdout is a
  // TextIOWrapper to the first and a SpecialForm to the second.
  struct Case {
    Value v;
    TypeKind type;
    TypeKind coarse;
  };
  const Case cases[] = {
      {Value::none(), TypeKind::NoneType, TypeKind::NoneType},
      {Value::boolean(true), TypeKind::Bool, TypeKind::Bool},
      {Value::integer(3), TypeKind::Int, TypeKind::Int},
      {Value::intern_long_int(0), TypeKind::Int, TypeKind::Int},
      {Value::floating(1.5), TypeKind::Float, TypeKind::Float},
      {Value::intern_string(97), TypeKind::Str, TypeKind::Str},
      {Value::builtin_function(static_cast<std::uint8_t>(BuiltinFunction::Print)), TypeKind::BuiltinFunction,
       TypeKind::BuiltinFunction},
      {Value::module_function(3, 3), TypeKind::BuiltinFunction, TypeKind::Function},
      {Value::builtin_type(static_cast<std::uint8_t>(TypeKind::Int)), TypeKind::Type, TypeKind::BuiltinFunction},
      {Value::exc_type(ExcType::ValueError), TypeKind::Type, TypeKind::BuiltinFunction},
      {Value::def_function(0), TypeKind::Function, TypeKind::Function},
      {Value::marker(static_cast<std::uint16_t>(StaticStrings::Stdout)), TypeKind::TextIOWrapper,
       TypeKind::SpecialForm},
      {Value::marker(static_cast<std::uint16_t>(StaticStrings::Stderr)), TypeKind::TextIOWrapper,
       TypeKind::SpecialForm},
      {Value::marker(static_cast<std::uint16_t>(StaticStrings::UnionType)), TypeKind::Type, TypeKind::SpecialForm},
      {Value::property(), TypeKind::Property, TypeKind::Property},
      {Value::ellipsis(), TypeKind::Ellipsis, TypeKind::Ellipsis},
      {Value::not_implemented(), TypeKind::NotImplementedType, TypeKind::NotImplementedType},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_type(c.v, heap), Type(c.type)) << value_debug(c.v);
    EXPECT_EQ(py_type_from_heap(c.v, heap), Type(c.coarse)) << value_debug(c.v);
  }
  // Only py_type refuses an undefined value. The coarse query reports NoneType, so it cannot tell
  // undefined from None.
  EXPECT_THROW((void)py_type(Value::undefined(), heap), InternalError);
  EXPECT_EQ(py_type_from_heap(Value::undefined(), heap), Type(TypeKind::NoneType));
  EXPECT_EQ(value_type_name(Value::integer(1), heap, interner), "int");
}

TEST_F(PyTypeTest, HeapKindsAndNames) {
  Value d = dict();
  EXPECT_EQ(py_type(d, heap), Type(TypeKind::Dict));
  // A Counter is still stored as a Dict entry; only the flavour attached to it changes the precise
  // type. Changing the flavour in place below changes the reported name as well.
  dict_of(d).flavour = std::make_unique<DictFlavour>(DictFlavour{DictFlavourKind::Counter});
  EXPECT_EQ(py_type(d, heap), Type(TypeKind::Counter));
  EXPECT_EQ(py_type_from_heap(d, heap), Type(TypeKind::Dict));
  dict_of(d).flavour->kind = DictFlavourKind::DefaultDict;  // without a factory
  EXPECT_EQ(value_type_name(d, heap, interner), "collections.defaultdict");

  Value cls = klass("Point");
  Value inst = instance(cls);
  // The type of an instance carries the heap id of its class, and the name "Point" is looked up
  // through that id. class_name therefore accepts the id of a class and throws for that of an
  // instance.
  EXPECT_EQ(py_type(inst, heap), Type::instance(cls.heap_id()));
  EXPECT_EQ(value_type_name(inst, heap, interner), "Point");
  EXPECT_EQ(py_type(cls, heap), Type(TypeKind::Type));
  EXPECT_THROW((void)class_name(inst.heap_id(), heap, interner), InternalError);
  ExecError e = value_attribute_error(inst, "foo", heap, interner);
  EXPECT_EQ(*e.raise().exc.arg, "'Point' object has no attribute 'foo'");
  EXPECT_TRUE(e.raise().hide_caret);
  // The converted type holds the class name itself in place of a heap id.
  EXPECT_EQ(to_obrix_type(py_type(inst, heap), heap, interner), ObrixType::instance("Point"));

  NamedTupleData nt(NamedTupleShapeRef::make(NameText::interned(interner.intern("Pair")), {}), nullptr, 0);
  Value ntv = heap.allocate_value(make_heap_data<HeapKind::NamedTuple>(std::move(nt)));
  EXPECT_EQ(py_type(ntv, heap), Type(TypeKind::NamedTuple));
  EXPECT_EQ(py_type_from_heap(ntv, heap), Type(TypeKind::Tuple));
  EXPECT_EQ(value_type_name(ntv, heap, interner), "Pair");
  // For a value that is not a named tuple the answer is an empty optional, not an error.
  EXPECT_EQ(namedtuple_type_name(d, heap, interner), std::nullopt);

  Value s = str("abc");
  EXPECT_EQ(value_type_name(s, heap, interner), "str");
  // The iterator owns its own clone of the string, so s and it are both dropped at the end. The
  // flag stored beside the position picks the name, as flipping it shows.
  Value it = heap.allocate_value(make_heap_data<HeapKind::StrIterator>(StrIteratorData{heap.clone_value(s), 0, true}));
  EXPECT_EQ(value_type_name(it, heap, interner), "str_ascii_iterator");
  heap_get<HeapKind::StrIterator>(heap.get(it.heap_id())).ascii = false;
  EXPECT_EQ(value_type_name(it, heap, interner), "str_iterator");

  auto exc = make_heap_data<HeapKind::Exception>();
  heap_get<HeapKind::Exception>(exc).exc.reset(new SimpleException(ExcType::JsonDecodeError, "x"));
  Value ev = heap.allocate_value(std::move(exc));
  EXPECT_EQ(value_type_name(ev, heap, interner), "json.JSONDecodeError");
  drop({d, inst, cls, ntv, s, it, ev});
}

// A text file has one type whatever its mode. For a binary file the mode decides: Read gives the
// reader, Write and Append the writer, and the two plus modes the random-access type.
TEST_F(PyTypeTest, FileTypesFollowModeAndBinaryFlag) {
  struct Case {
    FileModeKind kind;
    bool binary;
    const char* name;
  };
  const Case cases[] = {
      {FileModeKind::Read, false, "_io.TextIOWrapper"},    {FileModeKind::Write, false, "_io.TextIOWrapper"},
      {FileModeKind::Read, true, "_io.BufferedReader"},    {FileModeKind::Append, true, "_io.BufferedWriter"},
      {FileModeKind::Write, true, "_io.BufferedWriter"},   {FileModeKind::ReadPlus, true, "_io.BufferedRandom"},
      {FileModeKind::AppendPlus, true, "_io.BufferedRandom"},
  };
  for (const auto& c : cases) {
    auto f = std::make_unique<OpenFile>();
    f->mode_kind = static_cast<std::uint8_t>(c.kind);
    f->binary = c.binary;
    Value v = heap.allocate_value(make_heap_data<HeapKind::File>(std::move(f)));
    EXPECT_EQ(value_type_name(v, heap, interner), c.name);
    drop({v});
  }
}

}  // namespace
}  // namespace obrix
