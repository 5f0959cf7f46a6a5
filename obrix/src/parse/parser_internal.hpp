#pragma once
// The recursive-descent parser over the token list, shared by its two
// halves: statements (parser_stmt.cpp) and expressions (parser_expr.cpp).
// Failures travel as `ParseFailure`; `parse_module` (parser.cpp) turns
// the first one into an error of the module.
#include "obrix/src/parse/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/parse/string_decode.hpp"
#include <fmt/format.h>

namespace obrix::parse::detail {

struct ParseFailure {
  std::string message;
  Span span;
};

inline bool is_aug(Tok k, Op& op) {
  switch (k) {
    case Tok::PlusEqual: op = Op::Add; return true;
    case Tok::MinEqual: op = Op::Sub; return true;
    case Tok::StarEqual: op = Op::Mult; return true;
    case Tok::AtEqual: op = Op::MatMult; return true;
    case Tok::SlashEqual: op = Op::Div; return true;
    case Tok::PercentEqual: op = Op::Mod; return true;
    case Tok::DoubleStarEqual: op = Op::Pow; return true;
    case Tok::LeftShiftEqual: op = Op::LShift; return true;
    case Tok::RightShiftEqual: op = Op::RShift; return true;
    case Tok::VBarEqual: op = Op::BitOr; return true;
    case Tok::CircumFlexEqual: op = Op::BitXor; return true;
    case Tok::AmperEqual: op = Op::BitAnd; return true;
    case Tok::DoubleSlashEqual: op = Op::FloorDiv; return true;
    default: return false;
  }
}

// Binary operator precedence (higher binds tighter); 0 for a non-operator.
inline int binary_prec(Tok k, Op& op) {
  switch (k) {
    case Tok::VBar: op = Op::BitOr; return 1;
    case Tok::CircumFlex: op = Op::BitXor; return 2;
    case Tok::Amper: op = Op::BitAnd; return 3;
    case Tok::LeftShift: op = Op::LShift; return 4;
    case Tok::RightShift: op = Op::RShift; return 4;
    case Tok::Plus: op = Op::Add; return 5;
    case Tok::Minus: op = Op::Sub; return 5;
    case Tok::Star: op = Op::Mult; return 6;
    case Tok::Slash: op = Op::Div; return 6;
    case Tok::DoubleSlash: op = Op::FloorDiv; return 6;
    case Tok::Percent: op = Op::Mod; return 6;
    case Tok::At: op = Op::MatMult; return 6;
    default: return 0;
  }
}

class Parser {
 public:
  Parser(std::string_view src, ParsedModule& m) : s_(src), m_(m), t_(m.tokens) {}

  void parse_file() {
    while (peek() != Tok::EndMarker) {
      if (peek() == Tok::Newline) {  // a stray newline (e.g. after `;` handling)
        ++i_;
        continue;
      }
      statement(m_.body);
    }
  }

 private:
  std::string_view s_;
  ParsedModule& m_;
  const std::vector<Token>& t_;
  std::size_t i_ = 0;
  int depth_ = 0;

  // ---- token helpers
  Tok peek(std::size_t k = 0) const {
    std::size_t j = i_ + k;
    return j < t_.size() ? t_[j].kind : Tok::EndMarker;
  }
  const Token& tok(std::size_t k = 0) const {
    std::size_t j = i_ + k;
    return j < t_.size() ? t_[j] : t_.back();
  }
  std::string_view text(const Token& t) const { return s_.substr(t.start, t.end - t.start); }
  std::string_view text(Span sp) const { return s_.substr(sp.start, sp.end - sp.start); }
  bool is_soft(std::string_view w, std::size_t k = 0) const {
    return peek(k) == Tok::Name && text(tok(k)) == w;
  }
  bool accept(Tok k) {
    if (peek() == k) {
      ++i_;
      return true;
    }
    return false;
  }
  const Token& expect(Tok k) {
    if (peek() != k) fail_here();
    return t_[i_++];
  }
  std::uint32_t prev_end() const { return i_ > 0 ? t_[i_ - 1].end : 0; }

  [[noreturn]] void fail(std::string msg, Span sp) { throw ParseFailure{std::move(msg), sp}; }
  [[noreturn]] void fail_here() {
    const Token& t = tok();
    if (t.kind == Tok::Indent) fail("unexpected indent", {t.end, t.end});
    if (t.kind == Tok::Dedent) fail("unindent does not match any outer indentation level", {t.start, t.end});
    if (t.kind == Tok::EndMarker) fail("invalid syntax", {t.start, t.end});
    fail("invalid syntax", {t.start, t.end});
  }
  [[noreturn]] void expected(const char* what) {
    const Token& t = tok();
    // CPython reports a missing token right after the previous one
    std::uint32_t at = prev_end();
    (void)t;
    fail(fmt::format("expected '{}'", what), {at, at});
  }

  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& pp) : p(pp) {
      if (++p.depth_ > kMaxParseDepth) {
        const Token& t = p.tok();
        p.fail(std::string(kTooDeeplyNested), {t.start, t.end});
      }
    }
    ~DepthGuard() { --p.depth_; }
  };

  // A child's extent as its parent sees it: parentheses around it count.
  static Span ext(const Expr* e) { return e->paren_span.end != 0 ? e->paren_span : e->span; }

  Expr* mk(ExprKind k, std::uint32_t start, std::uint32_t end) { return m_.arena.expr(k, {start, end}); }
  Stmt* mks(StmtKind k, std::uint32_t start) { return m_.arena.stmt(k, {start, start}); }

  // ================= statements
  void statement(std::vector<Stmt*>& out);
  void simple_stmts(std::vector<Stmt*>& out);
  Stmt* simple_stmt();
  bool at_stmt_end() const;
  void check_del_target(Expr* e);
  static const char* describe(const Expr* e);
  Stmt* import_stmt();
  Span dotted_name();
  Stmt* import_from();
  Stmt* type_alias();
  void type_params(std::vector<TypeParam>& out);
  Stmt* expr_or_assign();
  // Forms the conversion can never take as a target; CPython refuses them
  // while parsing. Calls, attributes and the like pass through.
  void check_assign_target(Expr* e);
  // ---- compound statements
  std::vector<Stmt*> block(const std::string& after, std::uint32_t header_line_off);
  std::uint32_t body_end(const std::vector<Stmt*>& b, std::uint32_t fallback) const;
  Stmt* compound();
  Stmt* funcdef(std::uint32_t start, bool is_async);
  Stmt* classdef(std::uint32_t start);
  Stmt* if_stmt();
  Stmt* while_stmt();
  void else_clause(Stmt* st);
  Stmt* for_stmt(std::uint32_t start, bool is_async);
  // Targets of `for` and comprehensions: a star-expression list without
  // comparisons (so `in` ends it).
  Expr* star_targets();
  Expr* star_target();
  Stmt* with_stmt(std::uint32_t start, bool is_async);
  WithItem with_item();
  // A single `as` target: a name, attribute, subscript or a parenthesized
  // or bracketed target list.
  Expr* star_target_single();
  Stmt* try_stmt();
  // `match` is a soft keyword: a match statement is `match <subject>:`
  // followed by an indented block of `case` clauses.
  bool looks_like_match() const;
  Stmt* match_stmt();

  // ================= expressions
  Expr* yield_expr();
  // expression (',' expression)* with starred items allowed
  Expr* star_expressions();
  static bool starts_expression(Tok k);
  Expr* star_expression();
  Expr* star_named_expression();
  Expr* bitwise_or_or_star();
  Expr* named_expression();
  Expr* expression();
  Expr* lambdef();
  // Parameters up to `close` (not consumed). Annotations only for `def`.
  Params* parameters(Tok close, bool annotations);
  Param param(bool annotations, bool star);
  Expr* disjunction();
  Expr* conjunction();
  Expr* inversion();
  bool comp_op(CmpOp& op);
  Expr* comparison();
  Expr* bitwise_or();
  // Precedence climbing over the left-associative binary operators.
  Expr* binary(int min_prec);
  Expr* factor();
  Expr* power();
  Expr* await_primary();
  Expr* primary();
  Expr* slices();
  Expr* slice_item();
  // Arguments of a call (or class header) up to the closing parenthesis.
  void call_args(std::vector<Expr*>& args, std::vector<Keyword>& kws);
  // `for ... in ... if ...` clauses after an element.
  Expr* comprehension(ExprKind kind, Expr* elt, std::uint32_t start);
  Expr* atom();
  Expr* number(const Token& t);
  static double parse_float(const std::string& s);
  Expr* paren();
  Expr* list_display();
  Expr* brace_display();
  Expr* dict_rest(std::uint32_t s, Expr* key, Expr* value);
  // ---- strings
  Expr* strings();
  const char* fkind(std::uint8_t flags) const;
  StringPart fstring();
  FStringElement field(std::uint8_t flags);
};

}  // namespace obrix::parse::detail
