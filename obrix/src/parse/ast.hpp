#pragma once
// The raw Python syntax tree the parser returns. It mirrors the source
// closely (elif chains and with items stay flat lists, implicit string
// concatenation keeps its parts) so that the conversion into the
// interpreter's own tree can decide what to accept, lower or refuse.
//
// Nodes live in pools owned by the parse result; children are plain pointers
// into them, so dropping a deeply nested tree never recurses.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace obrix::parse {

// A byte range of the source: [start, end).
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

enum class ExprKind : std::uint8_t {
  BoolOp,        // op: And/Or; items: operands (two or more)
  NamedExpr,     // a: target, b: value
  BinOp,         // a op b
  UnaryOp,       // op: Not/USub/UAdd/Invert; a
  Lambda,        // params; a: body
  IfExp,         // a: body, b: test, c: orelse
  Dict,          // keys (nullptr for **), items: values
  Set,           // items
  ListComp,      // a: element; generators
  SetComp,       // a: element; generators
  DictComp,      // a: key (or the ** operand when dict_unpack), b: value; generators
  GeneratorExp,  // a: element; generators
  Await,         // a
  Yield,         // a (optional)
  YieldFrom,     // a
  Compare,       // a: left; cmp_ops; items: comparators
  Call,          // a: callee; items: positional (Starred for *x); keywords
  FString,       // parts (implicit concatenation containing an f-string)
  TString,       // parts (a concatenation containing a t-string)
  Str,           // text: decoded value of all parts joined
  Bytes,         // text: the bytes of all parts joined
  Number,        // number fields
  True,
  False,
  None,
  Ellipsis,
  Attribute,     // a: object; name
  Subscript,     // a: object; b: index
  Starred,       // a
  Name,          // name
  List,          // items
  Tuple,         // items
  Slice,         // a, b, c: lower, upper, step (each optional)
  IpyEscape,     // never produced by a module parse
};

enum class Op : std::uint8_t {
  // binary, in the interpreter's operator order
  Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv,
  // boolean
  And, Or,
  // unary
  Not, USub, UAdd, Invert,
};

enum class CmpOp : std::uint8_t { Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn };

enum class NumberKind : std::uint8_t { Int, BigInt, Float, Imaginary };

struct Expr;
struct Stmt;

struct Keyword {
  bool has_name = false;  // false: `**value`
  Span name;              // the keyword's own range
  Expr* value = nullptr;
  Span span;              // the whole `name=value` or `**value`
};

struct Comprehension {
  bool is_async = false;
  Expr* target = nullptr;
  Expr* iter = nullptr;
  std::vector<Expr*> ifs;
  Span span;  // from `async`/`for` to the end of the last condition
};

struct Param {
  Span name;
  Expr* annotation = nullptr;
  Expr* default_value = nullptr;
  Span span;
};

struct Params {
  std::vector<Param> posonly;
  std::vector<Param> args;
  bool has_vararg = false;
  Param vararg;
  std::vector<Param> kwonly;
  bool has_kwarg = false;
  Param kwarg;
  bool empty() const {
    return posonly.empty() && args.empty() && !has_vararg && kwonly.empty() && !has_kwarg;
  }
};

// One element of an f-string (or of a format spec): literal text, or a
// replacement field.
struct FStringElement {
  bool is_field = false;
  Span span;
  std::string text;  // literal: the decoded text
  // replacement field
  Expr* expr = nullptr;
  bool has_debug = false;
  std::string debug_leading;   // source text between `{` and the expression
  std::string debug_trailing;  // the text from the end of the expression through `=`
  char conversion = 0;         // 0, 's', 'r' or 'a'
  bool has_spec = false;
  Span spec_span;
  std::vector<FStringElement> spec;
};

// One part of an implicit string concatenation.
struct StringPart {
  enum Kind : std::uint8_t { Plain, FString, TString } kind = Plain;
  Span span;
  std::string value;                    // Plain: decoded value
  std::vector<FStringElement> elements;  // FString/TString
};

struct Expr {
  ExprKind kind = ExprKind::None;
  Op op = Op::Add;
  Span span;
  Expr* a = nullptr;
  Expr* b = nullptr;
  Expr* c = nullptr;
  std::vector<Expr*> items;
  std::vector<Expr*> keys;
  std::vector<CmpOp> cmp_ops;
  std::vector<Keyword> keywords;
  std::vector<Comprehension> generators;
  Params* params = nullptr;
  std::vector<StringPart> parts;
  std::string text;  // Str/Bytes value; BigInt digits as written
  Span name;         // Name, Attribute: the identifier's range
  bool dict_unpack = false;  // DictComp with a `**` key
  bool parenthesized = false;
  NumberKind number_kind = NumberKind::Int;
  std::uint64_t int_value = 0;
  double float_value = 0;  // Float and Imaginary
};

struct Alias {
  Span name;  // dotted names whole; `*` for a wildcard
  bool has_asname = false;
  Span asname;
  Span span;
};

struct WithItem {
  Expr* context = nullptr;
  Expr* target = nullptr;
};

struct ExceptHandler {
  Span span;
  Expr* type = nullptr;
  bool has_name = false;
  Span name;
  std::vector<Stmt*> body;
};

struct ElifClause {
  Span span;       // from `elif` to the end of its body
  Expr* test = nullptr;
  std::vector<Stmt*> body;
};

struct MatchCase {
  Span span;
  std::vector<Stmt*> body;
};

struct TypeParam {
  enum Kind : std::uint8_t { Var, VarTuple, ParamSpec } kind = Var;
  Span name;
  Expr* bound = nullptr;
  Expr* default_value = nullptr;
};

enum class StmtKind : std::uint8_t {
  FunctionDef,  // name, params, body, decorators, returns, type_params, is_async
  ClassDef,     // name, bases (items), keywords, body, decorators, type_params
  Return,       // value (optional)
  Delete,       // targets
  Assign,       // targets, value
  TypeAlias,    // name, type_params, value
  AugAssign,    // targets[0], op, value
  AnnAssign,    // targets[0], annotation, value (optional)
  For,          // targets[0], iter, body, orelse, is_async
  While,        // test, body, orelse
  If,           // test, body, elifs, orelse (has_else)
  With,         // items, body, is_async
  Match,        // subject (value), cases
  Raise,        // value (exc), cause
  Try,          // body, handlers, orelse, finalbody, is_star
  Assert,       // test, msg (value)
  Import,       // aliases
  ImportFrom,   // module (optional), level, aliases
  Global,       // names
  Nonlocal,     // names
  Expr,         // value
  Pass,
  Break,
  Continue,
  IpyEscape,    // never produced by a module parse
};

struct Stmt {
  StmtKind kind = StmtKind::Pass;
  Span span;
  Op op = Op::Add;
  bool is_async = false;
  bool is_star = false;
  bool has_else = false;
  bool has_module = false;
  std::uint32_t level = 0;
  Span name;
  Span module;
  Expr* value = nullptr;
  Expr* test = nullptr;
  Expr* iter = nullptr;
  Expr* annotation = nullptr;
  Expr* cause = nullptr;
  Expr* returns = nullptr;
  Params* params = nullptr;
  std::vector<Expr*> targets;
  std::vector<Expr*> decorators;
  std::vector<Expr*> bases;
  std::vector<Keyword> keywords;
  std::vector<TypeParam> type_params;
  std::vector<Stmt*> body;
  std::vector<Stmt*> orelse;
  std::vector<Stmt*> finalbody;
  std::vector<ElifClause> elifs;
  std::vector<WithItem> items;
  std::vector<ExceptHandler> handlers;
  std::vector<Alias> aliases;
  std::vector<Span> names;
  std::vector<MatchCase> cases;
};

// Owns every node of one parse. Nodes are carved from fixed-size chunks,
// so pointers stay valid and allocation is one call per chunk.
template <class T, std::size_t kChunk = 128>
class NodePool {
 public:
  T* make() {
    if (used_ == kChunk || chunks_.empty()) {
      chunks_.push_back(std::make_unique<T[]>(kChunk));
      used_ = 0;
    }
    return &chunks_.back()[used_++];
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t used_ = 0;
};

class Arena {
 public:
  Expr* expr(ExprKind k, Span s) {
    Expr* e = exprs_.make();
    e->kind = k;
    e->span = s;
    return e;
  }
  Stmt* stmt(StmtKind k, Span s) {
    Stmt* st = stmts_.make();
    st->kind = k;
    st->span = s;
    return st;
  }
  Params* params() { return params_.make(); }

 private:
  NodePool<Expr> exprs_;
  NodePool<Stmt, 32> stmts_;
  NodePool<Params, 16> params_;
};

// A human-readable dump of a tree, one node per line with byte ranges; used
// by tests to compare trees against golden texts.
std::string dump_expr(std::string_view source, const Expr* e);
std::string dump_stmts(std::string_view source, const std::vector<Stmt*>& body);

}  // namespace obrix::parse
