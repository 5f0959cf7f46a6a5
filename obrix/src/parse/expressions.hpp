#pragma once
// The interpreter's expression tree: what the front end hands to the
// prepare pass and the compiler. Unsupported forms never reach it, and
// several are lowered already (boolean operations into nested binary nodes,
// generator expressions into list comprehensions, calls into one of seven
// argument shapes, constant f-string specs into one packed integer).
//
// The variant order of `Expr`, `ArgExprs`, `UnpackTarget` and `AssignTarget`
// is the number the compiler dispatches on: never reorder.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// A slot of a namespace, and where a prepared name lives; the prepare pass
// fills both into every identifier.
using NamespaceId = std::uint16_t;
enum class NameScope : std::uint8_t { Local = 0, Global = 1, Cell = 2, CompVar = 3 };

struct Identifier {
  StringId name_id = 0;
  CodeRange position;
  std::optional<NamespaceId> namespace_id;
  NameScope scope = NameScope::Local;
};

struct Literal {
  enum class Kind : std::uint8_t { Ellipsis = 0, None, Bool, Int, Float, Str, Bytes, LongInt, Marker };
  Kind kind = Kind::None;
  bool bool_value = false;
  std::int64_t int_value = 0;
  double float_value = 0;
  std::uint32_t id = 0;  // StringId, BytesId or LongIntId
  std::uint16_t marker = 0;

  static Literal ellipsis() { return {Kind::Ellipsis}; }
  static Literal none() { return {Kind::None}; }
  static Literal boolean(bool b) {
    Literal l{Kind::Bool};
    l.bool_value = b;
    return l;
  }
  static Literal integer(std::int64_t v) {
    Literal l{Kind::Int};
    l.int_value = v;
    return l;
  }
  static Literal floating(double v) {
    Literal l{Kind::Float};
    l.float_value = v;
    return l;
  }
  static Literal with_id(Kind k, std::uint32_t id) {
    Literal l{k};
    l.id = id;
    return l;
  }
};

enum class Operator : std::uint8_t {
  Add = 0, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv, And, Or
};
enum class CmpOperator : std::uint8_t { Eq = 0, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn };
enum class ConversionFlag : std::uint8_t { None = 0, Str = 1, Repr = 2, Ascii = 3 };

struct ExprLoc;
using ExprBox = std::unique_ptr<ExprLoc>;
struct ArgExprs;
struct SequenceItem;
struct DictItem;
struct CmpLink;
struct FStringPart;
struct Comprehension;
struct UnpackTarget;
// The prepared form of a lambda; defined by the prepare pass.
struct PreparedFunction;

struct RawParam {
  StringId name = 0;
  ExprBox default_value;
};

struct RawSignature {
  std::vector<RawParam> posonly;
  std::vector<RawParam> args;
  std::vector<RawParam> kwonly;
  std::optional<StringId> vararg;
  std::optional<StringId> kwarg;
};

struct Callable {
  enum class Kind : std::uint8_t { Name, Builtin } kind = Kind::Name;
  Identifier name;
  Value builtin;
};

struct ExprLiteral { Literal value; };
struct ExprBuiltin { Value value; };
struct ExprName { Identifier id; };
struct ExprCall { Callable callable; std::unique_ptr<ArgExprs> args; };
struct ExprAttrCall { StringId attr = 0; ExprBox object; std::unique_ptr<ArgExprs> args; };
struct ExprIndirectCall { ExprBox callable; std::unique_ptr<ArgExprs> args; };
struct ExprAttrGet { StringId attr = 0; ExprBox object; };
struct ExprOp { ExprBox left; ExprBox right; Operator op = Operator::Add; };
struct ExprCmpOp { ExprBox left; ExprBox right; CmpOperator op = CmpOperator::Eq; };
struct ExprChainCmp { ExprBox left; std::vector<CmpLink> comparisons; };
struct ExprList { std::vector<SequenceItem> items; };
struct ExprTuple { std::vector<SequenceItem> items; };
struct ExprSubscript { ExprBox object; ExprBox index; };
struct ExprSlice { ExprBox lower; ExprBox upper; ExprBox step; };
struct ExprDict { std::vector<DictItem> items; };
struct ExprSet { std::vector<SequenceItem> items; };
struct ExprNot { ExprBox operand; };
struct ExprUnaryMinus { ExprBox operand; };
struct ExprUnaryPlus { ExprBox operand; };
struct ExprUnaryInvert { ExprBox operand; };
struct ExprAwait { ExprBox operand; };
struct ExprFString { std::vector<FStringPart> parts; };
struct ExprIfElse { ExprBox test; ExprBox body; ExprBox orelse; };
struct ExprListComp {
  std::vector<Comprehension> generators;
  std::vector<std::uint16_t> comp_cell_slots;
  ExprBox elt;
};
struct ExprSetComp {
  std::vector<Comprehension> generators;
  std::vector<std::uint16_t> comp_cell_slots;
  ExprBox elt;
};
struct ExprDictComp {
  std::vector<Comprehension> generators;
  std::vector<std::uint16_t> comp_cell_slots;
  ExprBox key;
  ExprBox value;
};
struct ExprLambdaRaw { RawSignature signature; ExprBox body; StringId name = 0; };
struct ExprLambda { std::shared_ptr<PreparedFunction> function; };
struct ExprNamed { Identifier target; ExprBox value; };

using Expr = std::variant<ExprLiteral, ExprBuiltin, ExprName, ExprCall, ExprAttrCall, ExprIndirectCall, ExprAttrGet,
                          ExprOp, ExprCmpOp, ExprChainCmp, ExprList, ExprTuple, ExprSubscript, ExprSlice, ExprDict,
                          ExprSet, ExprNot, ExprUnaryMinus, ExprUnaryPlus, ExprUnaryInvert, ExprAwait, ExprFString,
                          ExprIfElse, ExprListComp, ExprSetComp, ExprDictComp, ExprLambdaRaw, ExprLambda, ExprNamed>;

struct ExprLoc {
  Expr expr;
  CodeRange position;
};

inline ExprBox box(ExprLoc e) { return std::make_unique<ExprLoc>(std::move(e)); }

struct SequenceItem {
  enum class Tag : std::uint8_t { Plain = 0, Unpack = 1 } tag = Tag::Plain;
  ExprLoc value;
};

struct DictItem {
  enum class Tag : std::uint8_t { Pair, Unpack } tag = Tag::Pair;
  ExprBox key;  // Pair only
  ExprLoc value;
};

struct Kwarg {
  Identifier key;
  ExprLoc value;
};

struct KeywordItem {
  enum class Tag : std::uint8_t { Kwarg, Unpack } tag = Tag::Kwarg;
  Identifier key;  // Kwarg only
  ExprLoc value;
};

struct ArgsEmpty {};
struct ArgsOne { ExprLoc arg; };
struct ArgsTwo { ExprLoc first; ExprLoc second; };
struct ArgsArgs { std::vector<ExprLoc> args; };
struct ArgsKwargs { std::vector<Kwarg> kwargs; };
struct ArgsArgsKargs {
  std::optional<std::vector<ExprLoc>> args;
  std::optional<std::vector<Kwarg>> kwargs;
  ExprBox var_args;
  ExprBox var_kwargs;
};
struct ArgsUnpacking {
  std::vector<SequenceItem> args;
  std::vector<KeywordItem> kwargs;
};

struct ArgExprs {
  std::variant<ArgsEmpty, ArgsOne, ArgsTwo, ArgsArgs, ArgsKwargs, ArgsArgsKargs, ArgsUnpacking> v;
};

// A constant spec packed into one word, or the parts of a spec built at
// run time.
struct FStringSpec {
  enum class Kind : std::uint8_t { Static, Dynamic } kind = Kind::Static;
  std::uint64_t packed = 0;
  std::vector<FStringPart> parts;
};

struct FStringPart {
  enum class Kind : std::uint8_t { Literal, Interpolation } kind = Kind::Literal;
  StringId literal = 0;  // Literal
  // Interpolation
  std::unique_ptr<FStringSpec> format_spec;
  std::optional<StringId> debug_prefix;
  ExprBox expr;
  ConversionFlag conversion = ConversionFlag::None;
};

struct UnpackName { Identifier id; };
struct UnpackTuple {
  std::vector<UnpackTarget> targets;
  CodeRange position;
};
struct UnpackStarred { Identifier id; };
struct UnpackTarget {
  std::variant<UnpackName, UnpackTuple, UnpackStarred> v;
};

struct Comprehension {
  UnpackTarget target;
  ExprLoc iter;
  std::vector<ExprLoc> ifs;
};

struct AssignName { Identifier id; };
struct AssignSubscript { ExprLoc object; ExprLoc index; CodeRange position; };
struct AssignAttr { ExprLoc object; StringId attr = 0; CodeRange position; };
struct AssignUnpack { std::vector<UnpackTarget> targets; CodeRange position; };
struct AssignTarget {
  std::variant<AssignName, AssignSubscript, AssignAttr, AssignUnpack> v;
};

// One `op operand` step of a comparison chain. Not a std::pair: the pair's
// constructor constraints ask whether ExprLoc is default-constructible while
// ExprLoc is still being defined, which clang rejects. The member names stay
// the pair's so the walkers read the same.
struct CmpLink {
  CmpLink(CmpOperator op, ExprLoc operand) : first(op), second(std::move(operand)) {}
  CmpOperator first;
  ExprLoc second;
};

}  // namespace obrix
