#include "obrix/src/parse/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/parse/string_decode.hpp"
#include <fmt/format.h>

namespace obrix::parse {

namespace {

struct ParseFailure {
  std::string message;
  Span span;
};

bool is_aug(Tok k, Op& op) {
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
int binary_prec(Tok k, Op& op) {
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

  Expr* mk(ExprKind k, std::uint32_t start, std::uint32_t end) { return m_.arena.expr(k, {start, end}); }
  Stmt* mks(StmtKind k, std::uint32_t start) { return m_.arena.stmt(k, {start, start}); }

  // ================= statements
  void statement(std::vector<Stmt*>& out) {
    DepthGuard g(*this);
    switch (peek()) {
      case Tok::KwDef:
      case Tok::KwIf:
      case Tok::KwClass:
      case Tok::KwWith:
      case Tok::KwFor:
      case Tok::KwTry:
      case Tok::KwWhile:
      case Tok::At:
        out.push_back(compound());
        return;
      case Tok::KwAsync:
        if (peek(1) == Tok::KwDef || peek(1) == Tok::KwWith || peek(1) == Tok::KwFor) {
          out.push_back(compound());
          return;
        }
        break;
      case Tok::Indent: fail_here();
      default: break;
    }
    if (is_soft("match") && looks_like_match()) {
      out.push_back(match_stmt());
      return;
    }
    simple_stmts(out);
  }

  void simple_stmts(std::vector<Stmt*>& out) {
    for (;;) {
      out.push_back(simple_stmt());
      if (accept(Tok::Semi)) {
        if (peek() == Tok::Newline) break;
        continue;
      }
      break;
    }
    if (peek() == Tok::EndMarker) return;
    if (peek() != Tok::Newline) fail_here();
    ++i_;
  }

  Stmt* simple_stmt() {
    const Token& t = tok();
    std::uint32_t start = t.start;
    Stmt* st = nullptr;
    switch (t.kind) {
      case Tok::KwPass: ++i_; st = mks(StmtKind::Pass, start); break;
      case Tok::KwBreak: ++i_; st = mks(StmtKind::Break, start); break;
      case Tok::KwContinue: ++i_; st = mks(StmtKind::Continue, start); break;
      case Tok::KwReturn:
        ++i_;
        st = mks(StmtKind::Return, start);
        if (!at_stmt_end()) st->value = star_expressions();
        break;
      case Tok::KwRaise:
        ++i_;
        st = mks(StmtKind::Raise, start);
        if (!at_stmt_end()) {
          st->value = expression();
          if (accept(Tok::KwFrom)) st->cause = expression();
        }
        break;
      case Tok::KwGlobal:
      case Tok::KwNonlocal:
        ++i_;
        st = mks(t.kind == Tok::KwGlobal ? StmtKind::Global : StmtKind::Nonlocal, start);
        do {
          const Token& n = expect(Tok::Name);
          st->names.push_back({n.start, n.end});
        } while (accept(Tok::Comma));
        break;
      case Tok::KwDel:
        ++i_;
        st = mks(StmtKind::Delete, start);
        for (;;) {
          Expr* e = bitwise_or_or_star();
          check_del_target(e);
          st->targets.push_back(e);
          if (!accept(Tok::Comma)) break;
          if (at_stmt_end()) break;
        }
        break;
      case Tok::KwAssert:
        ++i_;
        st = mks(StmtKind::Assert, start);
        st->test = expression();
        if (accept(Tok::Comma)) st->value = expression();
        break;
      case Tok::KwImport: st = import_stmt(); break;
      case Tok::KwFrom: st = import_from(); break;
      default:
        if (is_soft("type") && peek(1) == Tok::Name && (peek(2) == Tok::Equal || peek(2) == Tok::LSqb)) {
          st = type_alias();
          break;
        }
        st = expr_or_assign();
        break;
    }
    st->span.end = prev_end();
    return st;
  }

  bool at_stmt_end() const {
    Tok k = peek();
    return k == Tok::Newline || k == Tok::Semi || k == Tok::EndMarker;
  }

  void check_del_target(Expr* e) {
    switch (e->kind) {
      case ExprKind::Name:
      case ExprKind::Attribute:
      case ExprKind::Subscript: return;
      case ExprKind::Tuple:
      case ExprKind::List:
        for (Expr* x : e->items) check_del_target(x);
        return;
      default: fail(fmt::format("cannot delete {}", describe(e)), e->span);
    }
  }

  static const char* describe(const Expr* e) {
    switch (e->kind) {
      case ExprKind::Call: return "function call";
      case ExprKind::Number:
      case ExprKind::Str:
      case ExprKind::Bytes: return "literal";
      case ExprKind::BinOp:
      case ExprKind::UnaryOp: return "expression";
      case ExprKind::Starred: return "starred";
      default: return "expression";
    }
  }

  Stmt* import_stmt() {
    Stmt* st = mks(StmtKind::Import, tok().start);
    ++i_;
    do {
      Alias a;
      a.name = dotted_name();
      if (accept(Tok::KwAs)) {
        const Token& n = expect(Tok::Name);
        a.has_asname = true;
        a.asname = {n.start, n.end};
      }
      a.span = {a.name.start, prev_end()};
      st->aliases.push_back(a);
    } while (accept(Tok::Comma));
    return st;
  }

  Span dotted_name() {
    const Token& first = expect(Tok::Name);
    Span sp{first.start, first.end};
    while (peek() == Tok::Dot && peek(1) == Tok::Name) {
      i_ += 2;
      sp.end = prev_end();
    }
    return sp;
  }

  Stmt* import_from() {
    Stmt* st = mks(StmtKind::ImportFrom, tok().start);
    ++i_;
    for (;;) {
      if (accept(Tok::Dot)) st->level += 1;
      else if (accept(Tok::Ellipsis)) st->level += 3;
      else break;
    }
    if (peek() == Tok::Name) {
      st->has_module = true;
      st->module = dotted_name();
    } else if (st->level == 0) {
      fail_here();
    }
    if (peek() != Tok::KwImport) expected("import");
    ++i_;
    if (peek() == Tok::Star) {
      const Token& s = tok();
      ++i_;
      Alias a;
      a.name = {s.start, s.end};
      a.span = a.name;
      st->aliases.push_back(a);
      return st;
    }
    bool paren = accept(Tok::LPar);
    for (;;) {
      const Token& n = expect(Tok::Name);
      Alias a;
      a.name = {n.start, n.end};
      if (accept(Tok::KwAs)) {
        const Token& as = expect(Tok::Name);
        a.has_asname = true;
        a.asname = {as.start, as.end};
      }
      a.span = {a.name.start, prev_end()};
      st->aliases.push_back(a);
      if (!accept(Tok::Comma)) break;
      if (paren && peek() == Tok::RPar) break;
      if (!paren && at_stmt_end()) {
        fail("trailing comma not allowed without surrounding parentheses", {t_[i_ - 1].start, t_[i_ - 1].end});
      }
    }
    if (paren) expect(Tok::RPar);
    return st;
  }

  Stmt* type_alias() {
    Stmt* st = mks(StmtKind::TypeAlias, tok().start);
    ++i_;
    const Token& n = expect(Tok::Name);
    st->name = {n.start, n.end};
    if (peek() == Tok::LSqb) type_params(st->type_params);
    expect(Tok::Equal);
    st->value = expression();
    return st;
  }

  void type_params(std::vector<TypeParam>& out) {
    expect(Tok::LSqb);
    if (peek() == Tok::RSqb) fail("Type parameter list cannot be empty", {tok().start, tok().end});
    for (;;) {
      TypeParam tp;
      if (accept(Tok::Star)) tp.kind = TypeParam::VarTuple;
      else if (accept(Tok::DoubleStar)) tp.kind = TypeParam::ParamSpec;
      const Token& n = expect(Tok::Name);
      tp.name = {n.start, n.end};
      if (tp.kind == TypeParam::Var && accept(Tok::Colon)) tp.bound = expression();
      if (accept(Tok::Equal)) tp.default_value = tp.kind == TypeParam::VarTuple ? star_expression() : expression();
      out.push_back(tp);
      if (!accept(Tok::Comma)) break;
      if (peek() == Tok::RSqb) break;
    }
    expect(Tok::RSqb);
  }

  Stmt* expr_or_assign() {
    std::uint32_t start = tok().start;
    Expr* first = (peek() == Tok::KwYield) ? yield_expr() : star_expressions();
    Op op;
    if (peek() == Tok::Colon) {
      // annotated assignment: a single target
      ++i_;
      Stmt* st = mks(StmtKind::AnnAssign, start);
      if (!(first->kind == ExprKind::Name || first->kind == ExprKind::Attribute ||
            first->kind == ExprKind::Subscript))
        fail(first->kind == ExprKind::Tuple ? "only single target (not tuple) can be annotated"
             : first->kind == ExprKind::List ? "only single target (not list) can be annotated"
                                             : "illegal target for annotation",
             first->span);
      st->targets.push_back(first);
      st->annotation = expression();
      if (accept(Tok::Equal)) st->value = (peek() == Tok::KwYield) ? yield_expr() : star_expressions();
      return st;
    }
    if (is_aug(peek(), op)) {
      ++i_;
      Stmt* st = mks(StmtKind::AugAssign, start);
      st->op = op;
      if (first->kind == ExprKind::Tuple && !first->parenthesized)
        fail("'tuple' is an illegal expression for augmented assignment", first->span);
      st->targets.push_back(first);
      st->value = (peek() == Tok::KwYield) ? yield_expr() : star_expressions();
      return st;
    }
    if (peek() == Tok::Equal) {
      Stmt* st = mks(StmtKind::Assign, start);
      st->targets.push_back(first);
      Expr* value = nullptr;
      while (accept(Tok::Equal)) {
        value = (peek() == Tok::KwYield) ? yield_expr() : star_expressions();
        if (peek() == Tok::Equal) st->targets.push_back(value);
      }
      for (Expr* t : st->targets) check_assign_target(t);
      st->value = value;
      return st;
    }
    Stmt* st = mks(StmtKind::Expr, start);
    st->value = first;
    return st;
  }

  // Forms the conversion can never take as a target; CPython refuses them
  // while parsing. Calls, attributes and the like pass through.
  void check_assign_target(Expr* e) {
    switch (e->kind) {
      case ExprKind::Number:
      case ExprKind::Str:
      case ExprKind::Bytes:
      case ExprKind::True:
      case ExprKind::False:
      case ExprKind::None:
      case ExprKind::Ellipsis:
        fail("cannot assign to literal here. Maybe you meant '==' instead of '='?", e->span);
      case ExprKind::Tuple:
      case ExprKind::List:
        for (Expr* x : e->items) check_assign_target(x);
        return;
      case ExprKind::Starred: check_assign_target(e->a); return;
      default: return;
    }
  }

  // ---- compound statements
  std::vector<Stmt*> block(const std::string& after, std::uint32_t header_line_off) {
    std::vector<Stmt*> body;
    if (peek() != Tok::Colon) expected(":");
    ++i_;
    if (peek() == Tok::Newline) {
      ++i_;
      if (peek() != Tok::Indent) {
        const Token& t = tok();
        fail(fmt::format("expected an indented block after {} on line {}", after, line_of(s_, header_line_off)),
             {t.start, t.end});
      }
      ++i_;
      while (peek() != Tok::Dedent && peek() != Tok::EndMarker) statement(body);
      accept(Tok::Dedent);
    } else {
      if (peek() == Tok::EndMarker) fail_here();
      simple_stmts(body);
    }
    return body;
  }

  std::uint32_t body_end(const std::vector<Stmt*>& b, std::uint32_t fallback) const {
    return b.empty() ? fallback : b.back()->span.end;
  }

  Stmt* compound() {
    std::uint32_t start = tok().start;
    std::vector<Expr*> decorators;
    if (peek() == Tok::At) {
      while (accept(Tok::At)) {
        decorators.push_back(named_expression());
        if (peek() != Tok::Newline) fail_here();
        ++i_;
      }
      bool async_def = peek() == Tok::KwAsync && peek(1) == Tok::KwDef;
      if (peek() != Tok::KwDef && peek() != Tok::KwClass && !async_def) fail_here();
    }
    bool is_async = false;
    if (peek() == Tok::KwAsync) {
      is_async = true;
      ++i_;
    }
    Stmt* st = nullptr;
    switch (peek()) {
      case Tok::KwDef: st = funcdef(start, is_async); break;
      case Tok::KwClass: st = classdef(start); break;
      case Tok::KwIf: st = if_stmt(); break;
      case Tok::KwWhile: st = while_stmt(); break;
      case Tok::KwFor: st = for_stmt(start, is_async); break;
      case Tok::KwWith: st = with_stmt(start, is_async); break;
      case Tok::KwTry: st = try_stmt(); break;
      default: fail_here();
    }
    st->decorators = std::move(decorators);
    st->span.start = start;
    return st;
  }

  Stmt* funcdef(std::uint32_t start, bool is_async) {
    std::uint32_t kw = tok().start;
    ++i_;
    Stmt* st = mks(StmtKind::FunctionDef, start);
    st->is_async = is_async;
    const Token& n = expect(Tok::Name);
    st->name = {n.start, n.end};
    if (peek() == Tok::LSqb) type_params(st->type_params);
    if (peek() != Tok::LPar) expected("(");
    ++i_;
    st->params = parameters(Tok::RPar, true);
    expect(Tok::RPar);
    if (accept(Tok::RArrow)) st->returns = expression();
    st->body = block("function definition", kw);
    st->span.end = body_end(st->body, prev_end());
    return st;
  }

  Stmt* classdef(std::uint32_t start) {
    std::uint32_t kw = tok().start;
    ++i_;
    Stmt* st = mks(StmtKind::ClassDef, start);
    const Token& n = expect(Tok::Name);
    st->name = {n.start, n.end};
    if (peek() == Tok::LSqb) type_params(st->type_params);
    if (accept(Tok::LPar)) {
      call_args(st->bases, st->keywords);
      expect(Tok::RPar);
    }
    st->body = block("class definition", kw);
    st->span.end = body_end(st->body, prev_end());
    return st;
  }

  Stmt* if_stmt() {
    Stmt* st = mks(StmtKind::If, tok().start);
    std::uint32_t kw = tok().start;
    ++i_;
    st->test = named_expression();
    st->body = block("'if' statement", kw);
    std::uint32_t end = body_end(st->body, prev_end());
    while (peek() == Tok::KwElif) {
      ElifClause c;
      std::uint32_t ekw = tok().start;
      c.span.start = ekw;
      ++i_;
      c.test = named_expression();
      c.body = block("'elif' statement", ekw);
      c.span.end = body_end(c.body, prev_end());
      end = c.span.end;
      st->elifs.push_back(std::move(c));
    }
    if (peek() == Tok::KwElse) {
      std::uint32_t ekw = tok().start;
      ++i_;
      st->has_else = true;
      st->orelse = block("'else' statement", ekw);
      end = body_end(st->orelse, prev_end());
    }
    st->span.end = end;
    return st;
  }

  Stmt* while_stmt() {
    Stmt* st = mks(StmtKind::While, tok().start);
    std::uint32_t kw = tok().start;
    ++i_;
    st->test = named_expression();
    st->body = block("'while' statement", kw);
    st->span.end = body_end(st->body, prev_end());
    else_clause(st);
    return st;
  }

  void else_clause(Stmt* st) {
    if (peek() == Tok::KwElse) {
      std::uint32_t ekw = tok().start;
      ++i_;
      st->has_else = true;
      st->orelse = block("'else' statement", ekw);
      st->span.end = body_end(st->orelse, prev_end());
    }
  }

  Stmt* for_stmt(std::uint32_t start, bool is_async) {
    Stmt* st = mks(StmtKind::For, start);
    std::uint32_t kw = tok().start;
    st->is_async = is_async;
    ++i_;
    st->targets.push_back(star_targets());
    if (peek() != Tok::KwIn) expected("in");
    ++i_;
    st->iter = star_expressions();
    st->body = block("'for' statement", kw);
    st->span.end = body_end(st->body, prev_end());
    else_clause(st);
    return st;
  }

  // Targets of `for` and comprehensions: a star-expression list without
  // comparisons (so `in` ends it).
  Expr* star_targets() {
    std::uint32_t start = tok().start;
    Expr* first = star_target();
    if (peek() != Tok::Comma) return first;
    Expr* tup = mk(ExprKind::Tuple, start, 0);
    tup->items.push_back(first);
    while (accept(Tok::Comma)) {
      if (peek() == Tok::KwIn || peek() == Tok::Equal) break;
      tup->items.push_back(star_target());
    }
    tup->span.end = prev_end();
    return tup;
  }

  Expr* star_target() {
    if (peek() == Tok::Star) {
      DepthGuard g(*this);
      std::uint32_t s = tok().start;
      ++i_;
      Expr* inner = star_target();
      Expr* e = mk(ExprKind::Starred, s, inner->span.end);
      e->a = inner;
      return e;
    }
    return bitwise_or();
  }

  Stmt* with_stmt(std::uint32_t start, bool is_async) {
    Stmt* st = mks(StmtKind::With, start);
    std::uint32_t kw = tok().start;
    st->is_async = is_async;
    ++i_;
    // parenthesized item list: `with (a as b, c):` (but not `with (a, b) as c:`)
    bool parenthesized = false;
    if (peek() == Tok::LPar) {
      std::size_t save = i_;
      try {
        ++i_;
        std::vector<WithItem> items;
        for (;;) {
          items.push_back(with_item());
          if (!accept(Tok::Comma)) break;
          if (peek() == Tok::RPar) break;
        }
        if (accept(Tok::RPar) && peek() == Tok::Colon) {
          st->items = std::move(items);
          parenthesized = true;
        } else {
          i_ = save;
        }
      } catch (const ParseFailure&) {
        i_ = save;
      }
    }
    if (!parenthesized) {
      do {
        st->items.push_back(with_item());
      } while (accept(Tok::Comma));
    }
    st->body = block("'with' statement", kw);
    st->span.end = body_end(st->body, prev_end());
    return st;
  }

  WithItem with_item() {
    WithItem w;
    w.context = expression();
    if (accept(Tok::KwAs)) w.target = star_target_single();
    return w;
  }

  // A single `as` target: a name, attribute, subscript or a parenthesized
  // or bracketed target list.
  Expr* star_target_single() { return star_target(); }

  Stmt* try_stmt() {
    Stmt* st = mks(StmtKind::Try, tok().start);
    std::uint32_t kw = tok().start;
    ++i_;
    st->body = block("'try' statement", kw);
    std::uint32_t end = body_end(st->body, prev_end());
    bool seen_star = false, seen_plain = false;
    while (peek() == Tok::KwExcept) {
      ExceptHandler h;
      std::uint32_t ekw = tok().start;
      h.span.start = ekw;
      ++i_;
      bool star = accept(Tok::Star);
      if (star) seen_star = true;
      else seen_plain = true;
      if (seen_star && seen_plain)
        fail("cannot have both 'except' and 'except*' on the same 'try'", {ekw, prev_end()});
      if (peek() != Tok::Colon) {
        std::uint32_t ts = tok().start;
        h.type = expression();
        if (peek() == Tok::Comma) {
          // `except A, B:` (parenthesis-free form of 3.14)
          Expr* tup = mk(ExprKind::Tuple, ts, 0);
          tup->items.push_back(h.type);
          while (accept(Tok::Comma)) tup->items.push_back(expression());
          tup->span.end = prev_end();
          h.type = tup;
          if (peek() == Tok::KwAs)
            fail("multiple exception types must be parenthesized when using 'as'", tup->span);
        }
        if (accept(Tok::KwAs)) {
          const Token& n = expect(Tok::Name);
          h.has_name = true;
          h.name = {n.start, n.end};
        }
      } else if (star) {
        fail("expected one or more exception types", {tok().start, tok().end});
      }
      h.body = block(star ? "'except*' statement" : "'except' statement", ekw);
      h.span.end = body_end(h.body, prev_end());
      end = h.span.end;
      st->handlers.push_back(std::move(h));
    }
    st->is_star = seen_star;
    if (peek() == Tok::KwElse) {
      if (st->handlers.empty()) fail_here();
      std::uint32_t ekw = tok().start;
      ++i_;
      st->has_else = true;
      st->orelse = block("'else' statement", ekw);
      end = body_end(st->orelse, prev_end());
    }
    if (peek() == Tok::KwFinally) {
      std::uint32_t ekw = tok().start;
      ++i_;
      st->finalbody = block("'finally' statement", ekw);
      end = body_end(st->finalbody, prev_end());
    } else if (st->handlers.empty()) {
      fail("expected 'except' or 'finally' block", {tok().start, tok().end});
    }
    st->span.end = end;
    return st;
  }

  // `match` is a soft keyword: a match statement is `match <subject>:`
  // followed by an indented block of `case` clauses.
  bool looks_like_match() const {
    Tok n = peek(1);
    if (n == Tok::Newline || n == Tok::EndMarker || n == Tok::Equal || n == Tok::Dot || n == Tok::Colon ||
        n == Tok::Semi || n == Tok::Comma || n == Tok::RPar)
      return false;
    Op op;
    if (is_aug(n, op)) return false;
    // find the colon that ends the header at bracket depth 0
    int depth = 0;
    for (std::size_t k = 1;; ++k) {
      Tok t = peek(k);
      if (t == Tok::EndMarker || t == Tok::Newline) return false;
      if (t == Tok::LPar || t == Tok::LSqb || t == Tok::LBrace) ++depth;
      if (t == Tok::RPar || t == Tok::RSqb || t == Tok::RBrace) --depth;
      if (depth == 0 && t == Tok::Colon) return peek(k + 1) == Tok::Newline && peek(k + 2) == Tok::Indent;
      if (depth == 0 && t == Tok::Equal) return false;
    }
  }

  Stmt* match_stmt() {
    Stmt* st = mks(StmtKind::Match, tok().start);
    ++i_;
    st->value = star_expressions();
    expect(Tok::Colon);
    expect(Tok::Newline);
    expect(Tok::Indent);
    while (is_soft("case")) {
      MatchCase c;
      std::uint32_t ckw = tok().start;
      c.span.start = ckw;
      ++i_;
      // the pattern (and guard) is skipped: the statement is refused whole
      int depth = 0;
      std::size_t pattern_start = i_;
      for (;;) {
        Tok t = peek();
        if (t == Tok::EndMarker || t == Tok::Newline) fail_here();
        if (t == Tok::LPar || t == Tok::LSqb || t == Tok::LBrace) ++depth;
        if (t == Tok::RPar || t == Tok::RSqb || t == Tok::RBrace) --depth;
        if (depth == 0 && t == Tok::Colon) break;
        ++i_;
      }
      if (i_ == pattern_start) fail_here();
      c.body = block("'case' statement", ckw);
      c.span.end = body_end(c.body, prev_end());
      st->cases.push_back(std::move(c));
    }
    if (st->cases.empty()) fail_here();
    if (peek() != Tok::Dedent && peek() != Tok::EndMarker) fail_here();
    accept(Tok::Dedent);
    st->span.end = st->cases.back().span.end;
    return st;
  }

  // ================= expressions
  Expr* yield_expr() {
    std::uint32_t s = tok().start;
    ++i_;
    if (accept(Tok::KwFrom)) {
      Expr* v = expression();
      Expr* e = mk(ExprKind::YieldFrom, s, v->span.end);
      e->a = v;
      return e;
    }
    Expr* e = mk(ExprKind::Yield, s, prev_end());
    Tok k = peek();
    if (k != Tok::RPar && k != Tok::RSqb && k != Tok::RBrace && k != Tok::Newline && k != Tok::Semi &&
        k != Tok::EndMarker && k != Tok::Equal && k != Tok::Colon && k != Tok::Exclamation) {
      e->a = star_expressions();
      e->span.end = e->a->span.end;
    }
    return e;
  }

  // expression (',' expression)* with starred items allowed
  Expr* star_expressions() {
    std::uint32_t start = tok().start;
    Expr* first = star_expression();
    if (peek() != Tok::Comma) return first;
    Expr* tup = mk(ExprKind::Tuple, start, 0);
    tup->items.push_back(first);
    while (accept(Tok::Comma)) {
      if (!starts_expression(peek())) break;
      tup->items.push_back(star_expression());
    }
    tup->span.end = prev_end();
    return tup;
  }

  static bool starts_expression(Tok k) {
    switch (k) {
      case Tok::Name: case Tok::Number: case Tok::String: case Tok::FStringStart: case Tok::LPar:
      case Tok::LSqb: case Tok::LBrace: case Tok::Minus: case Tok::Plus: case Tok::Tilde:
      case Tok::Star: case Tok::KwNot: case Tok::KwLambda: case Tok::KwAwait: case Tok::KwNone:
      case Tok::KwTrue: case Tok::KwFalse: case Tok::Ellipsis:
        return true;
      default: return false;
    }
  }

  Expr* star_expression() {
    if (peek() == Tok::Star) {
      DepthGuard g(*this);
      std::uint32_t s = tok().start;
      ++i_;
      Expr* v = bitwise_or();
      Expr* e = mk(ExprKind::Starred, s, v->span.end);
      e->a = v;
      return e;
    }
    return expression();
  }

  Expr* star_named_expression() {
    if (peek() == Tok::Star) return star_expression();
    return named_expression();
  }

  Expr* bitwise_or_or_star() {
    if (peek() == Tok::Star) return star_expression();
    return bitwise_or();
  }

  Expr* named_expression() {
    Expr* e = expression();
    if (peek() == Tok::ColonEqual) {
      DepthGuard g(*this);
      ++i_;
      if (e->kind != ExprKind::Name && e->kind != ExprKind::Attribute && e->kind != ExprKind::Subscript)
        fail(fmt::format("cannot use assignment expressions with {}", describe(e)), e->span);
      Expr* v = expression();
      Expr* n = mk(ExprKind::NamedExpr, e->span.start, v->span.end);
      n->a = e;
      n->b = v;
      return n;
    }
    return e;
  }

  Expr* expression() {
    DepthGuard g(*this);
    if (peek() == Tok::KwLambda) return lambdef();
    Expr* body = disjunction();
    if (peek() == Tok::KwIf) {
      ++i_;
      Expr* test = disjunction();
      if (peek() != Tok::KwElse) {
        fail("expected 'else' after 'if' expression", {body->span.start, prev_end()});
      }
      ++i_;
      Expr* orelse = expression();
      Expr* e = mk(ExprKind::IfExp, body->span.start, orelse->span.end);
      e->a = body;
      e->b = test;
      e->c = orelse;
      return e;
    }
    return body;
  }

  Expr* lambdef() {
    std::uint32_t s = tok().start;
    ++i_;
    Expr* e = mk(ExprKind::Lambda, s, 0);
    e->params = parameters(Tok::Colon, false);
    expect(Tok::Colon);
    e->a = expression();
    e->span.end = e->a->span.end;
    return e;
  }

  // Parameters up to `close` (not consumed). Annotations only for `def`.
  Params* parameters(Tok close, bool annotations) {
    Params* p = m_.arena.params();
    bool seen_slash = false, seen_star = false, seen_default = false;
    std::vector<Param>* cur = &p->args;
    while (peek() != close) {
      if (peek() == Tok::Slash) {
        const Token& sl = tok();
        if (seen_slash || seen_star || cur->empty())
          fail(seen_slash ? "/ may appear only once" : seen_star ? "/ must be ahead of *" : "at least one argument must precede /",
               {sl.start, sl.end});
        ++i_;
        seen_slash = true;
        p->posonly = std::move(p->args);
        p->args.clear();
      } else if (peek() == Tok::Star) {
        const Token& st = tok();
        if (seen_star) fail("* argument may appear only once", {st.start, st.end});
        ++i_;
        seen_star = true;
        if (peek() == Tok::Name) {
          p->has_vararg = true;
          p->vararg = param(annotations, true);
          if (p->vararg.default_value) fail("var-positional argument cannot have default value", p->vararg.span);
        } else if (peek() == Tok::Comma && (peek(1) == close || peek(1) == Tok::DoubleStar)) {
          fail("named arguments must follow bare *", {st.start, st.end});
        } else if (peek() == close) {
          fail("named arguments must follow bare *", {st.start, st.end});
        }
        cur = &p->kwonly;
      } else if (peek() == Tok::DoubleStar) {
        ++i_;
        p->has_kwarg = true;
        p->kwarg = param(annotations, false);
        if (p->kwarg.default_value) fail("var-keyword argument cannot have default value", p->kwarg.span);
        if (peek() == Tok::Comma) ++i_;
        if (peek() != close) fail("arguments cannot follow var-keyword argument", {tok().start, tok().end});
        break;
      } else {
        Param pa = param(annotations, false);
        if (pa.default_value) seen_default = true;
        else if (seen_default && !seen_star)
          fail("parameter without a default follows parameter with a default", pa.span);
        cur->push_back(pa);
      }
      if (!accept(Tok::Comma)) break;
    }
    return p;
  }

  Param param(bool annotations, bool star) {
    Param pa;
    const Token& n = expect(Tok::Name);
    pa.name = {n.start, n.end};
    if (annotations && accept(Tok::Colon)) pa.annotation = star && peek() == Tok::Star ? star_expression() : expression();
    if (accept(Tok::Equal)) pa.default_value = expression();
    pa.span = {n.start, prev_end()};
    return pa;
  }

  Expr* disjunction() {
    Expr* first = conjunction();
    if (peek() != Tok::KwOr) return first;
    Expr* e = mk(ExprKind::BoolOp, first->span.start, 0);
    e->op = Op::Or;
    e->items.push_back(first);
    while (accept(Tok::KwOr)) e->items.push_back(conjunction());
    e->span.end = e->items.back()->span.end;
    return e;
  }

  Expr* conjunction() {
    Expr* first = inversion();
    if (peek() != Tok::KwAnd) return first;
    Expr* e = mk(ExprKind::BoolOp, first->span.start, 0);
    e->op = Op::And;
    e->items.push_back(first);
    while (accept(Tok::KwAnd)) e->items.push_back(inversion());
    e->span.end = e->items.back()->span.end;
    return e;
  }

  Expr* inversion() {
    if (peek() == Tok::KwNot) {
      DepthGuard g(*this);
      std::uint32_t s = tok().start;
      ++i_;
      Expr* v = inversion();
      Expr* e = mk(ExprKind::UnaryOp, s, v->span.end);
      e->op = Op::Not;
      e->a = v;
      return e;
    }
    return comparison();
  }

  bool comp_op(CmpOp& op) {
    switch (peek()) {
      case Tok::EqEqual: op = CmpOp::Eq; ++i_; return true;
      case Tok::NotEqual: op = CmpOp::NotEq; ++i_; return true;
      case Tok::Less: op = CmpOp::Lt; ++i_; return true;
      case Tok::LessEqual: op = CmpOp::LtE; ++i_; return true;
      case Tok::Greater: op = CmpOp::Gt; ++i_; return true;
      case Tok::GreaterEqual: op = CmpOp::GtE; ++i_; return true;
      case Tok::KwIn: op = CmpOp::In; ++i_; return true;
      case Tok::KwNot:
        if (peek(1) == Tok::KwIn) {
          op = CmpOp::NotIn;
          i_ += 2;
          return true;
        }
        return false;
      case Tok::KwIs:
        ++i_;
        op = accept(Tok::KwNot) ? CmpOp::IsNot : CmpOp::Is;
        return true;
      default: return false;
    }
  }

  Expr* comparison() {
    Expr* left = bitwise_or();
    CmpOp op;
    if (!comp_op(op)) return left;
    Expr* e = mk(ExprKind::Compare, left->span.start, 0);
    e->a = left;
    do {
      e->cmp_ops.push_back(op);
      e->items.push_back(bitwise_or());
    } while (comp_op(op));
    e->span.end = e->items.back()->span.end;
    return e;
  }

  Expr* bitwise_or() { return binary(1); }

  // Precedence climbing over the left-associative binary operators.
  Expr* binary(int min_prec) {
    Expr* left = factor();
    for (;;) {
      Op op;
      int prec = binary_prec(peek(), op);
      if (prec == 0 || prec < min_prec) return left;
      ++i_;
      Expr* right = prec == 6 ? factor() : binary(prec + 1);
      Expr* e = mk(ExprKind::BinOp, left->span.start, right->span.end);
      e->op = op;
      e->a = left;
      e->b = right;
      left = e;
    }
  }

  Expr* factor() {
    Op op;
    switch (peek()) {
      case Tok::Plus: op = Op::UAdd; break;
      case Tok::Minus: op = Op::USub; break;
      case Tok::Tilde: op = Op::Invert; break;
      default: return power();
    }
    DepthGuard g(*this);
    std::uint32_t s = tok().start;
    ++i_;
    Expr* v = factor();
    Expr* e = mk(ExprKind::UnaryOp, s, v->span.end);
    e->op = op;
    e->a = v;
    return e;
  }

  Expr* power() {
    Expr* base = await_primary();
    if (peek() != Tok::DoubleStar) return base;
    DepthGuard g(*this);
    ++i_;
    Expr* exp = factor();
    Expr* e = mk(ExprKind::BinOp, base->span.start, exp->span.end);
    e->op = Op::Pow;
    e->a = base;
    e->b = exp;
    return e;
  }

  Expr* await_primary() {
    if (peek() == Tok::KwAwait) {
      DepthGuard g(*this);
      std::uint32_t s = tok().start;
      ++i_;
      Expr* v = primary();
      Expr* e = mk(ExprKind::Await, s, v->span.end);
      e->a = v;
      return e;
    }
    return primary();
  }

  Expr* primary() {
    Expr* e = atom();
    for (;;) {
      switch (peek()) {
        case Tok::Dot: {
          ++i_;
          const Token& n = expect(Tok::Name);
          Expr* a = mk(ExprKind::Attribute, e->span.start, n.end);
          a->a = e;
          a->name = {n.start, n.end};
          e = a;
          break;
        }
        case Tok::LPar: {
          ++i_;
          Expr* c = mk(ExprKind::Call, e->span.start, 0);
          c->a = e;
          call_args(c->items, c->keywords);
          expect(Tok::RPar);
          c->span.end = prev_end();
          e = c;
          break;
        }
        case Tok::LSqb: {
          ++i_;
          Expr* sub = mk(ExprKind::Subscript, e->span.start, 0);
          sub->a = e;
          sub->b = slices();
          expect(Tok::RSqb);
          sub->span.end = prev_end();
          e = sub;
          break;
        }
        default: return e;
      }
    }
  }

  Expr* slices() {
    std::uint32_t start = tok().start;
    Expr* first = slice_item();
    if (peek() != Tok::Comma) return first;
    Expr* tup = mk(ExprKind::Tuple, start, 0);
    tup->items.push_back(first);
    while (accept(Tok::Comma)) {
      if (peek() == Tok::RSqb) break;
      tup->items.push_back(slice_item());
    }
    tup->span.end = prev_end();
    return tup;
  }

  Expr* slice_item() {
    if (peek() == Tok::Star) return star_expression();
    std::uint32_t start = tok().start;
    Expr* lower = nullptr;
    if (peek() != Tok::Colon) {
      lower = named_expression();
      if (peek() != Tok::Colon) return lower;
    }
    Expr* sl = mk(ExprKind::Slice, start, 0);
    sl->a = lower;
    expect(Tok::Colon);
    if (peek() != Tok::Colon && peek() != Tok::Comma && peek() != Tok::RSqb) sl->b = expression();
    if (accept(Tok::Colon)) {
      if (peek() != Tok::Comma && peek() != Tok::RSqb) sl->c = expression();
    }
    sl->span.end = prev_end();
    return sl;
  }

  // Arguments of a call (or class header) up to the closing parenthesis.
  void call_args(std::vector<Expr*>& args, std::vector<Keyword>& kws) {
    bool seen_kw = false, seen_kwunpack = false;
    while (peek() != Tok::RPar) {
      std::uint32_t s = tok().start;
      if (peek() == Tok::DoubleStar) {
        ++i_;
        Keyword k;
        k.value = expression();
        k.span = {s, k.value->span.end};
        kws.push_back(k);
        seen_kwunpack = true;
      } else if (peek() == Tok::Star) {
        Expr* e = star_expression();
        if (seen_kwunpack) fail("iterable argument unpacking follows keyword argument unpacking", e->span);
        args.push_back(e);
      } else if (peek() == Tok::Name && peek(1) == Tok::Equal) {
        const Token& n = tok();
        i_ += 2;
        Keyword k;
        k.has_name = true;
        k.name = {n.start, n.end};
        k.value = expression();
        k.span = {s, k.value->span.end};
        kws.push_back(k);
        seen_kw = true;
      } else {
        Expr* e = named_expression();
        if (peek() == Tok::Equal) {
          fail("expression cannot contain assignment, perhaps you meant \"==\"?", {e->span.start, tok().end});
        }
        if (peek() == Tok::KwFor || peek() == Tok::KwAsync) {
          Expr* g = comprehension(ExprKind::GeneratorExp, e, s);
          g->span.end = prev_end();
          bool sole = args.empty() && kws.empty();
          if (!(sole && peek() == Tok::RPar) &&
              !(sole && peek() == Tok::Comma && peek(1) == Tok::RPar))
            fail("Generator expression must be parenthesized", g->span);
          e = g;
        }
        if (seen_kwunpack) fail("positional argument follows keyword argument unpacking", e->span);
        if (seen_kw) fail("positional argument follows keyword argument", e->span);
        args.push_back(e);
      }
      if (!accept(Tok::Comma)) break;
    }
  }

  // `for ... in ... if ...` clauses after an element.
  Expr* comprehension(ExprKind kind, Expr* elt, std::uint32_t start) {
    Expr* e = mk(kind, start, 0);
    e->a = elt;
    while (peek() == Tok::KwFor || (peek() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
      Comprehension c;
      c.span.start = tok().start;
      if (accept(Tok::KwAsync)) c.is_async = true;
      ++i_;  // for
      c.target = star_targets();
      if (peek() != Tok::KwIn) expected("in");
      ++i_;
      c.iter = disjunction();
      while (accept(Tok::KwIf)) c.ifs.push_back(disjunction());
      c.span.end = prev_end();
      e->generators.push_back(std::move(c));
    }
    return e;
  }

  Expr* atom() {
    const Token& t = tok();
    switch (t.kind) {
      case Tok::Name: {
        ++i_;
        Expr* e = mk(ExprKind::Name, t.start, t.end);
        e->name = {t.start, t.end};
        return e;
      }
      case Tok::KwTrue: ++i_; return mk(ExprKind::True, t.start, t.end);
      case Tok::KwFalse: ++i_; return mk(ExprKind::False, t.start, t.end);
      case Tok::KwNone: ++i_; return mk(ExprKind::None, t.start, t.end);
      case Tok::Ellipsis: ++i_; return mk(ExprKind::Ellipsis, t.start, t.end);
      case Tok::Number: ++i_; return number(t);
      case Tok::String:
      case Tok::FStringStart: return strings();
      case Tok::LPar: return paren();
      case Tok::LSqb: return list_display();
      case Tok::LBrace: return brace_display();
      default: break;
    }
    if (t.kind == Tok::Star) fail("invalid syntax", {t.start, t.end});
    fail_here();
  }

  Expr* number(const Token& t) {
    std::string_view txt = text(t);
    Expr* e = mk(ExprKind::Number, t.start, t.end);
    std::string clean;
    clean.reserve(txt.size());
    for (char c : txt)
      if (c != '_') clean.push_back(c);
    char last = clean.back() | 0x20;
    if (last == 'j') {
      e->number_kind = NumberKind::Imaginary;
      clean.pop_back();
      e->float_value = parse_float(clean);
      return e;
    }
    bool is_float = false;
    bool prefixed = clean.size() > 1 && clean[0] == '0' &&
                    ((clean[1] | 0x20) == 'x' || (clean[1] | 0x20) == 'o' || (clean[1] | 0x20) == 'b');
    if (!prefixed)
      for (char c : clean)
        if (c == '.' || c == 'e' || c == 'E') is_float = true;
    if (is_float) {
      e->number_kind = NumberKind::Float;
      e->float_value = parse_float(clean);
      return e;
    }
    int base = 10;
    std::string_view digits = clean;
    if (prefixed) {
      char p = clean[1] | 0x20;
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      digits = digits.substr(2);
    }
    std::uint64_t v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      e->number_kind = NumberKind::Int;
      e->int_value = v;
    } else {
      e->number_kind = NumberKind::BigInt;
      e->text = std::string(txt);
    }
    return e;
  }

  static double parse_float(const std::string& s) {
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // decide overflow or underflow from the decimal magnitude
      long long exp = 0;
      std::size_t epos = s.find_first_of("eE");
      std::string mant = s.substr(0, epos);
      if (epos != std::string::npos) {
        std::string es = s.substr(epos + 1);
        bool neg = !es.empty() && es[0] == '-';
        for (char c : es)
          if (c >= '0' && c <= '9') exp = std::min<long long>(exp * 10 + (c - '0'), 1000000000LL);
        if (neg) exp = -exp;
      }
      std::size_t dot = mant.find('.');
      std::string ip = mant.substr(0, dot), fp = dot == std::string::npos ? "" : mant.substr(dot + 1);
      std::size_t nz = ip.find_first_not_of('0');
      long long mag;
      if (nz != std::string::npos) mag = static_cast<long long>(ip.size() - nz);
      else {
        std::size_t fnz = fp.find_first_not_of('0');
        mag = fnz == std::string::npos ? -1000000 : -static_cast<long long>(fnz);
      }
      return mag + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return d;
  }

  Expr* paren() {
    std::uint32_t s = tok().start;
    ++i_;
    if (accept(Tok::RPar)) {
      Expr* e = mk(ExprKind::Tuple, s, prev_end());
      e->parenthesized = true;
      return e;
    }
    if (peek() == Tok::KwYield) {
      Expr* y = yield_expr();
      expect(Tok::RPar);
      y->parenthesized = true;
      return y;
    }
    Expr* first = star_named_expression();
    if (peek() == Tok::KwFor || (peek() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
      if (first->kind == ExprKind::Starred) fail("iterable unpacking cannot be used in comprehension", first->span);
      Expr* gx = comprehension(ExprKind::GeneratorExp, first, s);
      expect(Tok::RPar);
      gx->span.end = prev_end();
      return gx;
    }
    if (peek() == Tok::Comma) {
      Expr* tup = mk(ExprKind::Tuple, s, 0);
      tup->items.push_back(first);
      while (accept(Tok::Comma)) {
        if (peek() == Tok::RPar) break;
        tup->items.push_back(star_named_expression());
      }
      expect(Tok::RPar);
      tup->span.end = prev_end();
      tup->parenthesized = true;
      return tup;
    }
    if (peek() != Tok::RPar) fail_here();
    ++i_;
    if (first->kind == ExprKind::Starred) fail("cannot use starred expression here", first->span);
    first->parenthesized = true;
    return first;
  }

  Expr* list_display() {
    std::uint32_t s = tok().start;
    ++i_;
    Expr* e = mk(ExprKind::List, s, 0);
    if (!accept(Tok::RSqb)) {
      Expr* first = star_named_expression();
      if (peek() == Tok::KwFor || (peek() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
        if (first->kind == ExprKind::Starred) fail("iterable unpacking cannot be used in comprehension", first->span);
        e = comprehension(ExprKind::ListComp, first, s);
        expect(Tok::RSqb);
        e->span.end = prev_end();
        return e;
      }
      e->items.push_back(first);
      while (accept(Tok::Comma)) {
        if (peek() == Tok::RSqb) break;
        e->items.push_back(star_named_expression());
      }
      expect(Tok::RSqb);
    }
    e->span.end = prev_end();
    return e;
  }

  Expr* brace_display() {
    std::uint32_t s = tok().start;
    ++i_;
    if (accept(Tok::RBrace)) return mk(ExprKind::Dict, s, prev_end());
    // first item decides: dict (key: value or **m) or set
    if (peek() == Tok::DoubleStar) {
      ++i_;
      Expr* m = bitwise_or();
      if (peek() == Tok::KwFor || (peek() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
        Expr* dc = comprehension(ExprKind::DictComp, m, s);
        dc->dict_unpack = true;
        expect(Tok::RBrace);
        dc->span.end = prev_end();
        return dc;
      }
      return dict_rest(s, nullptr, m);
    }
    Expr* first = star_named_expression();
    if (accept(Tok::Colon)) {
      Expr* v = expression();
      if (peek() == Tok::KwFor || (peek() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
        Expr* dc = comprehension(ExprKind::DictComp, first, s);
        dc->b = v;
        expect(Tok::RBrace);
        dc->span.end = prev_end();
        return dc;
      }
      return dict_rest(s, first, v);
    }
    if (peek() == Tok::KwFor || (peek() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
      if (first->kind == ExprKind::Starred) fail("iterable unpacking cannot be used in comprehension", first->span);
      Expr* sc = comprehension(ExprKind::SetComp, first, s);
      expect(Tok::RBrace);
      sc->span.end = prev_end();
      return sc;
    }
    Expr* e = mk(ExprKind::Set, s, 0);
    e->items.push_back(first);
    while (accept(Tok::Comma)) {
      if (peek() == Tok::RBrace) break;
      e->items.push_back(star_named_expression());
    }
    expect(Tok::RBrace);
    e->span.end = prev_end();
    return e;
  }

  Expr* dict_rest(std::uint32_t s, Expr* key, Expr* value) {
    Expr* e = mk(ExprKind::Dict, s, 0);
    e->keys.push_back(key);
    e->items.push_back(value);
    while (accept(Tok::Comma)) {
      if (peek() == Tok::RBrace) break;
      if (accept(Tok::DoubleStar)) {
        e->keys.push_back(nullptr);
        e->items.push_back(bitwise_or());
      } else {
        Expr* k = expression();
        if (peek() != Tok::Colon) expected(":");
        ++i_;
        e->keys.push_back(k);
        e->items.push_back(expression());
      }
    }
    expect(Tok::RBrace);
    e->span.end = prev_end();
    return e;
  }

  // ---- strings
  Expr* strings() {
    std::uint32_t start = tok().start;
    std::vector<StringPart> parts;
    bool any_bytes = false, any_text = false, any_f = false, any_t = false;
    while (peek() == Tok::String || peek() == Tok::FStringStart) {
      const Token& t = tok();
      StringPart part;
      if (t.kind == Tok::String) {
        ++i_;
        part.kind = StringPart::Plain;
        part.span = {t.start, t.end};
        std::string err;
        if (!decode_string_token(s_, t, part.value, err)) fail(err, {t.start, t.end});
        if (t.flags & kStrBytes) any_bytes = true;
        else any_text = true;
      } else {
        part = fstring();
        if (part.kind == StringPart::TString) any_t = true;
        else any_f = true;
      }
      parts.push_back(std::move(part));
    }
    Span all{start, prev_end()};
    if (any_bytes && (any_text || any_f || any_t)) {
      if (any_t) fail("cannot mix t-string literals with string or bytes literals", all);
      fail("cannot mix bytes and nonbytes literals", all);
    }
    if (any_t && (any_text || any_f)) fail("cannot mix t-string literals with string or bytes literals", all);
    if (any_t || any_f) {
      Expr* e = mk(any_t ? ExprKind::TString : ExprKind::FString, all.start, all.end);
      e->parts = std::move(parts);
      return e;
    }
    Expr* e = mk(any_bytes ? ExprKind::Bytes : ExprKind::Str, all.start, all.end);
    if (parts.size() == 1) {
      e->text = std::move(parts[0].value);
    } else {
      for (auto& p : parts) e->text += p.value;
    }
    return e;
  }

  const char* fkind(std::uint8_t flags) const { return (flags & kStrTemplate) ? "t-string" : "f-string"; }

  StringPart fstring() {
    DepthGuard g(*this);
    const Token& st = tok();
    ++i_;
    StringPart part;
    part.kind = (st.flags & kStrTemplate) ? StringPart::TString : StringPart::FString;
    for (;;) {
      const Token& t = tok();
      if (t.kind == Tok::FStringEnd) {
        ++i_;
        break;
      }
      if (t.kind == Tok::FStringMiddle) {
        ++i_;
        FStringElement el;
        el.span = {t.start, t.end};
        std::string err;
        if (!decode_fstring_middle(s_, t, false, el.text, err)) fail(err, el.span);
        part.elements.push_back(std::move(el));
        continue;
      }
      if (t.kind == Tok::LBrace) {
        part.elements.push_back(field(st.flags));
        continue;
      }
      fail_here();
    }
    part.span = {st.start, prev_end()};
    return part;
  }

  FStringElement field(std::uint8_t flags) {
    DepthGuard g(*this);
    const Token& lb = tok();
    ++i_;
    FStringElement el;
    el.is_field = true;
    if (peek() == Tok::RBrace || peek() == Tok::Colon || peek() == Tok::Exclamation || peek() == Tok::Equal)
      fail(fmt::format("{}: valid expression required before '{}'", fkind(flags), text(tok())), {tok().start, tok().end});
    el.expr = (peek() == Tok::KwYield) ? yield_expr() : star_expressions();
    if (peek() == Tok::Equal) {
      ++i_;
      el.has_debug = true;
      el.debug_leading = std::string(s_.substr(lb.end, el.expr->span.start - lb.end));
      std::uint32_t tail_end = tok().start;
      el.debug_trailing = std::string(s_.substr(el.expr->span.end, tail_end - el.expr->span.end));
    }
    if (peek() == Tok::Exclamation) {
      const Token& ex = tok();
      ++i_;
      if (peek() != Tok::Name || tok().start != ex.end) {
        if (peek() == Tok::Name)
          fail(fmt::format("{}: conversion type must come right after the exclamanation mark", fkind(flags)),
               {ex.start, tok().end});
        fail(fmt::format("{}: missing conversion character", fkind(flags)), {ex.start, ex.end});
      }
      std::string_view c = text(tok());
      if (c != "s" && c != "r" && c != "a")
        fail(fmt::format("{}: invalid conversion character '{}': expected 's', 'r', or 'a'", fkind(flags), c),
             {tok().start, tok().end});
      el.conversion = c[0];
      ++i_;
    }
    if (peek() == Tok::Colon) {
      const Token& colon = tok();
      ++i_;
      el.has_spec = true;
      el.spec_span = {colon.end, colon.end};
      for (;;) {
        const Token& t = tok();
        if (t.kind == Tok::FStringMiddle) {
          ++i_;
          FStringElement lit;
          lit.span = {t.start, t.end};
          std::string err;
          if (!decode_fstring_middle(s_, t, true, lit.text, err)) fail(err, lit.span);
          el.spec.push_back(std::move(lit));
          continue;
        }
        if (t.kind == Tok::LBrace) {
          el.spec.push_back(field(flags));
          continue;
        }
        break;
      }
      el.spec_span.end = tok().start;
    }
    if (peek() != Tok::RBrace) {
      const Token& t = tok();
      fail(fmt::format("{}: expecting '}}'", fkind(flags)), {t.start, t.end});
    }
    el.span = {lb.start, tok().end};
    ++i_;
    return el;
  }
};

}  // namespace

std::unique_ptr<ParsedModule> parse_module(std::string_view source) {
  auto m = std::make_unique<ParsedModule>();
  if (source.size() >= 0xFFFFFFFFull) {
    m->tokens.push_back({Tok::EndMarker, 0, 0, 0});
    m->errors.push_back({"source code is too large (4 GiB or more)", {0, 0}});
    return m;
  }
  TokenizeResult tr = tokenize(source);
  m->tokens = std::move(tr.tokens);
  Parser p(source, *m);
  std::vector<SyntaxErrorInfo> errors;
  try {
    p.parse_file();
  } catch (const ParseFailure& f) {
    // A parser error at or after the lexer's error is only a consequence of
    // the truncated token list.
    if (!tr.has_error || f.span.start < tr.error.span.start) errors.push_back({f.message, f.span});
  }
  if (tr.has_error) errors.push_back(std::move(tr.error));
  std::stable_sort(errors.begin(), errors.end(),
                   [](const SyntaxErrorInfo& a, const SyntaxErrorInfo& b) { return a.span.start < b.span.start; });
  m->errors = std::move(errors);
  return m;
}

}  // namespace obrix::parse
