#pragma once
// The interpreter's statement tree and the conversion of the parser's raw
// tree into it: every unsupported form is refused by name, several are
// lowered (nested `with`, `elif` chains, class bodies), and all of it runs
// under one nesting budget so hostile nesting becomes a SyntaxError.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/result.hpp"
#include "obrix/src/parse/expressions.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/parse/ast.hpp"

namespace obrix {

struct Stmt;
using Block = std::vector<Stmt>;

struct WithItem {
  ExprLoc context;
  std::optional<UnpackTarget> target;
};

struct ExceptHandler {
  std::optional<ExprLoc> type;
  std::optional<Identifier> name;
  Block body;
};

struct ImportEntry {
  StringId module = 0;
  Identifier binding;
};

struct ImportFromEntry {
  StringId name = 0;
  Identifier binding;
};

struct StmtPass {};
struct StmtExpr { ExprLoc value; };
struct StmtReturn { std::optional<ExprLoc> value; };
struct StmtRaise { std::optional<ExprLoc> exception; std::optional<ExprLoc> cause; };
struct StmtAssert { ExprLoc test; std::optional<ExprLoc> msg; };
struct StmtAssign { Identifier target; ExprLoc value; };
struct StmtUnpackAssign { std::vector<UnpackTarget> targets; CodeRange targets_position; ExprLoc value; };
struct StmtOpAssign { Operator op; Identifier target; ExprLoc value; };
struct StmtSubscriptOpAssign { Operator op; CodeRange position; ExprLoc object; ExprLoc index; ExprLoc value; };
struct StmtSubscriptAssign { ExprLoc object; ExprLoc index; ExprLoc value; CodeRange position; };
struct StmtAttrOpAssign { Operator op; CodeRange position; ExprLoc object; StringId attr; ExprLoc value; };
struct StmtAttrAssign { ExprLoc object; StringId attr; ExprLoc value; CodeRange position; };
struct StmtChainAssign { std::vector<AssignTarget> targets; ExprLoc value; };
struct StmtFor { UnpackTarget target; ExprLoc iter; Block body; Block orelse; };
struct StmtWhile { ExprLoc test; Block body; Block orelse; };
struct StmtBreak { CodeRange position; };
struct StmtContinue { CodeRange position; };
struct StmtIf { ExprLoc test; Block body; Block orelse; };
struct StmtFunctionDef {
  Identifier name;
  RawSignature signature;
  Block body;
  std::vector<ExprLoc> decorators;
  bool is_async = false;
};
struct StmtClassDef {
  CodeRange position;
  Identifier name;
  // the class header (bases, keywords, and their unpackings) stays empty:
  // a header with any of them is refused
  std::vector<ExprLoc> bases;
  std::vector<Kwarg> keywords;
  std::vector<ExprLoc> starargs;
  std::optional<ExprLoc> kwargs;
  Block body;
  Identifier name_again;
  std::vector<Identifier> members;
  std::vector<ExprLoc> decorators;
};
struct StmtGlobal { CodeRange position; std::vector<StringId> names; };
struct StmtNonlocal { CodeRange position; std::vector<StringId> names; };
struct StmtTry { Block body; std::vector<ExceptHandler> handlers; Block orelse; Block finalbody; };
struct StmtWith { WithItem item; Block body; CodeRange position; };
struct StmtImport { std::vector<ImportEntry> entries; };
struct StmtImportFrom { StringId module; std::vector<ImportFromEntry> entries; CodeRange position; };

struct Stmt {
  std::variant<StmtPass, StmtExpr, StmtReturn, StmtRaise, StmtAssert, StmtAssign, StmtUnpackAssign, StmtOpAssign,
               StmtSubscriptOpAssign, StmtSubscriptAssign, StmtAttrOpAssign, StmtAttrAssign, StmtChainAssign, StmtFor,
               StmtWhile, StmtBreak, StmtContinue, StmtIf, StmtFunctionDef, StmtClassDef, StmtGlobal, StmtNonlocal,
               StmtTry, StmtWith, StmtImport, StmtImportFrom>
      v;
};

// The failure of the front end (conversion, input registration, prepare).
struct ParseError {
  enum class Kind : std::uint32_t { Syntax = 0, NotSupported = 1, Unimplemented = 2, ImportFailure = 3 };
  Kind kind = Kind::Syntax;
  CodeRange position;
  std::string message;
};

inline constexpr std::uint16_t kNestingBudget = 200;

// State of one program's conversion.
struct ConvertContext {
  Interner interner;
  std::vector<std::uint32_t> class_keyword_offsets;
  std::string_view source;
  StringId filename = 0;
  std::uint16_t nesting_budget = kNestingBudget;
};

// Converts a parsed statement list; the first error ends the conversion.
Result<Block, ParseError> convert_block(const std::vector<parse::Stmt*>& body, ConvertContext& ctx);

// Converts one raw expression through the checked entry (one level).
Result<ExprLoc, ParseError> convert_expr_checked(const parse::Expr* e, ConvertContext& ctx);

// Integer literal text (underscores allowed, 0x/0o/0b prefixes) to a big
// integer; decimal texts are limited to 4300 digits.
Result<BigInt, ParseError> parse_int_literal_text(std::string_view text, CodeRange position);

// The front end of the compile pipeline: interns the script name, parses
// the source, reports the parser's first error, collects the `class`
// keyword offsets and converts the module.
struct FrontEnd {
  ConvertContext ctx;
  Block block;
};
Result<FrontEnd, ParseError> run_front_end(std::string_view source, std::string_view script_name);

// Checks the names of the values the host injects: each must be an
// identifier and no hard keyword, and no name may be given twice (a second
// value would overwrite the first one's global). The failure is a
// SyntaxError without a traceback frame.
std::optional<ObrixException> check_input_names(const std::vector<std::string>& names);

// A front-end error as the Python exception the program fails with, with
// one traceback frame pointing into the source.
ObrixException parse_error_to_exception(const ParseError& error, std::string_view script_name,
                                        std::string_view source);

}  // namespace obrix
