// The parser's statements: simple and compound statements, blocks,
// targets and clauses.
#include "obrix/src/parse/parser_internal.hpp"

namespace obrix::parse::detail {

// Entry point for one statement, and the place where nested blocks recurse. The first token,
// sometimes with the next one, picks the path: compound() for block keywords, decorators and
// `async def/with/for`, match_stmt() for a confirmed match header, and simple_stmts() for the
// rest. Compound forms call block(), which calls back here for each indented statement, so the
// depth guard bounds how deeply blocks nest. All methods advance the shared cursor `i_`, leave it
// on the first token they did not use, and report errors by throwing ParseFailure.
void Parser::statement(std::vector<Stmt*>& out) {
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
      // `async` in front of anything else is not a compound statement, so it drops through to
      // simple_stmts(). compound() relies on this check and does not repeat it.
      if (peek(1) == Tok::KwDef || peek(1) == Tok::KwWith || peek(1) == Tok::KwFor) {
        out.push_back(compound());
        return;
      }
      break;
    // Blocks consume their own Indent in block() or match_stmt(), so one seen here has no header
    // above it. fail_here() does not return, hence no break.
    case Tok::Indent: fail_here();
    default: break;
  }
  // `match` arrives as a plain Name token, so it cannot be a switch case. The lookahead keeps
  // ordinary uses such as `match = 1` or `match(x)` out of match_stmt().
  if (is_soft("match") && looks_like_match()) {
    out.push_back(match_stmt());
    return;
  }
  simple_stmts(out);
}

// Parses one logical line of statements separated by semicolons and consumes its Newline. It also
// serves block() for bodies on the header line, such as `if x: a; b`, and puts at least one
// statement into `out` unless it throws.
void Parser::simple_stmts(std::vector<Stmt*>& out) {
  for (;;) {
    out.push_back(simple_stmt());
    if (accept(Tok::Semi)) {
      // In `a; b;` the last semicolon is followed directly by the Newline, so the loop stops
      // instead of parsing an empty statement.
      if (peek() == Tok::Newline) break;
      continue;
    }
    break;
  }
  // A last line without a Newline ends at EndMarker. It is left unconsumed because the loops in
  // parse_file() and block() stop on it.
  if (peek() == Tok::EndMarker) return;
  if (peek() != Tok::Newline) fail_here();
  ++i_;
}

// Each branch leaves the cursor just after its statement, and the end of the span is filled in
// once at the bottom. Whether a legal separator follows is checked by simple_stmts(), not here.
Stmt* Parser::simple_stmt() {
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
      // `t` still refers to the keyword token although the cursor has moved on, because it is a
      // reference into the token list.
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
        // Parsing at the bitwise-or level keeps each target free of comparisons and leaves the
        // comma to this loop, so `del a, b` yields two targets instead of one tuple.
        Expr* e = bitwise_or_or_star();
        check_del_target(e);
        st->targets.push_back(e);
        if (!accept(Tok::Comma)) break;
        // Allows a trailing comma, as in `del a,`.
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
      // `type` is only a soft keyword. `type X = int` and `type X[T] = ...` match this three-token
      // test, while `type = 3` and `type(x)` fail at the second token and are parsed as
      // expressions.
      if (is_soft("type") && peek(1) == Tok::Name && (peek(2) == Tok::Equal || peek(2) == Tok::LSqb)) {
        st = type_alias();
        break;
      }
      st = expr_or_assign();
      break;
  }
  // mks() creates the node with its end equal to its start, and the branches above leave it that
  // way. The end of the last consumed token completes the span before simple_stmts() takes the
  // separator.
  st->span.end = prev_end();
  return st;
}

bool Parser::at_stmt_end() const {
  Tok k = peek();
  return k == Tok::Newline || k == Tok::Semi || k == Tok::EndMarker;
}

// Tuples and lists are checked item by item, so `del (a, f())` fails with the span of `f()` alone
// and the text "cannot delete function call".
void Parser::check_del_target(Expr* e) {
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

const char* Parser::describe(const Expr* e) {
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

// Names are kept as source offsets, not text. For `import a.b as c` at offset 0 the alias name is
// 7..10, the asname 14..15 and the alias span 7..15.
Stmt* Parser::import_stmt() {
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

Span Parser::dotted_name() {
  const Token& first = expect(Tok::Name);
  Span sp{first.start, first.end};
  // A dot is consumed only together with a following name. After `a.` the cursor stays on the dot,
  // and the caller fails there.
  while (peek() == Tok::Dot && peek(1) == Tok::Name) {
    i_ += 2;
    sp.end = prev_end();
  }
  return sp;
}

Stmt* Parser::import_from() {
  Stmt* st = mks(StmtKind::ImportFrom, tok().start);
  ++i_;
  // The tokenizer delivers three dots as one Ellipsis token, so `from ....x import y` counts 3 + 1
  // = 4 levels.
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
  // The star is stored as an alias whose name span covers the `*` itself. Returning here means
  // neither `as` nor a further name can follow it.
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
    // Inside parentheses a trailing comma is allowed. Without them, a comma at the end of the
    // statement is an error, reported on the comma that was just consumed at `i_ - 1`.
    if (paren && peek() == Tok::RPar) break;
    if (!paren && at_stmt_end()) {
      fail("trailing comma not allowed without surrounding parentheses", {t_[i_ - 1].start, t_[i_ - 1].end});
    }
  }
  if (paren) expect(Tok::RPar);
  return st;
}

Stmt* Parser::type_alias() {
  Stmt* st = mks(StmtKind::TypeAlias, tok().start);
  ++i_;
  const Token& n = expect(Tok::Name);
  st->name = {n.start, n.end};
  if (peek() == Tok::LSqb) type_params(st->type_params);
  expect(Tok::Equal);
  st->value = expression();
  return st;
}

void Parser::type_params(std::vector<TypeParam>& out) {
  expect(Tok::LSqb);
  // Checked before the loop, because the loop insists on a name and would report only a general
  // syntax error for `[]`.
  if (peek() == Tok::RSqb) fail("Type parameter list cannot be empty", {tok().start, tok().end});
  for (;;) {
    TypeParam tp;
    if (accept(Tok::Star)) tp.kind = TypeParam::VarTuple;
    else if (accept(Tok::DoubleStar)) tp.kind = TypeParam::ParamSpec;
    const Token& n = expect(Tok::Name);
    tp.name = {n.start, n.end};
    // Only a plain parameter takes a bound. For `*Ts: int` the colon is left in place and the
    // closing bracket check rejects it.
    if (tp.kind == TypeParam::Var && accept(Tok::Colon)) tp.bound = expression();
    // The default of a `*Ts` parameter may itself be starred, as in `*Ts = *tuple[int, str]`, so
    // it needs the wider rule.
    if (accept(Tok::Equal)) tp.default_value = tp.kind == TypeParam::VarTuple ? star_expression() : expression();
    out.push_back(tp);
    if (!accept(Tok::Comma)) break;
    if (peek() == Tok::RSqb) break;
  }
  expect(Tok::RSqb);
}

// The left side is parsed as an ordinary expression first, and the token after it decides the
// form: `:` annotation, an augmented operator, `=` assignment, or a bare expression. Targets can
// therefore be validated only afterwards.
Stmt* Parser::expr_or_assign() {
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
  // `op` has no value until is_aug() returns true, so it may be read only inside this branch.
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
    // Every value that is followed by another `=` turns out to be a target. In `a = b = 1`, `b` is
    // parsed as a value, then pushed as the second target, and `1` remains as the value.
    while (accept(Tok::Equal)) {
      value = (peek() == Tok::KwYield) ? yield_expr() : star_expressions();
      if (peek() == Tok::Equal) st->targets.push_back(value);
    }
    // The check waits until the whole chain is read and covers the targets only, so the literal in
    // `a = 1` is accepted on the right.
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
void Parser::check_assign_target(Expr* e) {
  switch (e->kind) {
    case ExprKind::Number:
    case ExprKind::Str:
    case ExprKind::Bytes:
    case ExprKind::True:
    case ExprKind::False:
    case ExprKind::None:
    case ExprKind::Ellipsis:
      // fail() does not return, so the literal cases do not run on into the tuple case below.
      fail("cannot assign to literal here. Maybe you meant '==' instead of '='?", e->span);
    case ExprKind::Tuple:
    case ExprKind::List:
      // Unpacking targets are checked at every depth: `(a, 1) = x` is refused with the span of
      // `1`, and the Starred case does the same for `*1`.
      for (Expr* x : e->items) check_assign_target(x);
      return;
    case ExprKind::Starred: check_assign_target(e->a); return;
    default: return;
  }
}

// ---- compound statements
std::vector<Stmt*> Parser::block(const std::string& after, std::uint32_t header_line_off) {
  // Reads the colon and one of two body forms: an indented block after a Newline, or simple
  // statements on the header line. `after` and `header_line_off` serve only the missing-indent
  // message; the offset is turned into a line number there.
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
    // The loop may also stop at EndMarker, so the Dedent is optional here.
    accept(Tok::Dedent);
  } else {
    if (peek() == Tok::EndMarker) fail_here();
    simple_stmts(body);
  }
  return body;
}

// After block() the previous token is normally the Newline or Dedent that closed the body, so
// prev_end() would stretch a statement past its text. The end of the last body statement is used
// instead, and the fallback applies only to an empty body.
std::uint32_t Parser::body_end(const std::vector<Stmt*>& b, std::uint32_t fallback) const {
  return b.empty() ? fallback : b.back()->span.end;
}

Stmt* Parser::compound() {
  // Taken before decorators and `async` are consumed, so the statement's span begins at the first
  // `@` or at `async`.
  std::uint32_t start = tok().start;
  std::vector<Expr*> decorators;
  if (peek() == Tok::At) {
    while (accept(Tok::At)) {
      decorators.push_back(named_expression());
      // Each decorator must stand on a line of its own, so its Newline is required and consumed
      // before the next `@` is looked for.
      if (peek() != Tok::Newline) fail_here();
      ++i_;
    }
    bool async_def = peek() == Tok::KwAsync && peek(1) == Tok::KwDef;
    // Only `def`, `class` and `async def` may be decorated. This rejects `@d` above an `if` or an
    // `async for` before the dispatch below would accept it.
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

Stmt* Parser::funcdef(std::uint32_t start, bool is_async) {
  std::uint32_t kw = tok().start;
  ++i_;
  Stmt* st = mks(StmtKind::FunctionDef, start);
  st->is_async = is_async;
  const Token& n = expect(Tok::Name);
  st->name = {n.start, n.end};
  if (peek() == Tok::LSqb) type_params(st->type_params);
  if (peek() != Tok::LPar) expected("(");
  ++i_;
  // parameters() stops at the closing parenthesis without consuming it, so it is expected
  // separately.
  st->params = parameters(Tok::RPar, true);
  expect(Tok::RPar);
  if (accept(Tok::RArrow)) st->returns = expression();
  st->body = block("function definition", kw);
  st->span.end = body_end(st->body, prev_end());
  return st;
}

Stmt* Parser::classdef(std::uint32_t start) {
  std::uint32_t kw = tok().start;
  ++i_;
  Stmt* st = mks(StmtKind::ClassDef, start);
  const Token& n = expect(Tok::Name);
  st->name = {n.start, n.end};
  if (peek() == Tok::LSqb) type_params(st->type_params);
  // The parentheses are optional. Both `class A:` and `class A():` leave the bases and keywords
  // empty.
  if (accept(Tok::LPar)) {
    call_args(st->bases, st->keywords);
    expect(Tok::RPar);
  }
  st->body = block("class definition", kw);
  st->span.end = body_end(st->body, prev_end());
  return st;
}

Stmt* Parser::if_stmt() {
  Stmt* st = mks(StmtKind::If, tok().start);
  std::uint32_t kw = tok().start;
  ++i_;
  st->test = named_expression();
  st->body = block("'if' statement", kw);
  std::uint32_t end = body_end(st->body, prev_end());
  // Each `elif` is stored as a flat clause with its own span, not as a nested if. `end` moves
  // forward with every clause, so the statement finally reaches to its last branch.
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

Stmt* Parser::while_stmt() {
  Stmt* st = mks(StmtKind::While, tok().start);
  std::uint32_t kw = tok().start;
  ++i_;
  st->test = named_expression();
  st->body = block("'while' statement", kw);
  st->span.end = body_end(st->body, prev_end());
  // Must come after the span end is set from the body, because else_clause() overwrites it when an
  // `else` is present.
  else_clause(st);
  return st;
}

void Parser::else_clause(Stmt* st) {
  if (peek() == Tok::KwElse) {
    std::uint32_t ekw = tok().start;
    ++i_;
    st->has_else = true;
    st->orelse = block("'else' statement", ekw);
    st->span.end = body_end(st->orelse, prev_end());
  }
}

Stmt* Parser::for_stmt(std::uint32_t start, bool is_async) {
  Stmt* st = mks(StmtKind::For, start);
  std::uint32_t kw = tok().start;
  st->is_async = is_async;
  ++i_;
  // Targets are read below the comparison level. With a full expression, `x in y` would be taken
  // as one comparison and no `in` would be left for the loop header.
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
Expr* Parser::star_targets() {
  std::uint32_t start = tok().start;
  Expr* first = star_target();
  if (peek() != Tok::Comma) return first;
  Expr* tup = mk(ExprKind::Tuple, start, 0);
  tup->items.push_back(first);
  while (accept(Tok::Comma)) {
    // A comma right before `in` or `=` closes the list, so `for x, in y` gives a tuple of one item
    // whose span includes the comma.
    if (peek() == Tok::KwIn || peek() == Tok::Equal) break;
    tup->items.push_back(star_target());
  }
  tup->span.end = prev_end();
  return tup;
}

Expr* Parser::star_target() {
  if (peek() == Tok::Star) {
    DepthGuard g(*this);
    std::uint32_t s = tok().start;
    ++i_;
    Expr* inner = star_target();
    // ext() counts parentheses around the operand: in `*(a)` at offset 0 the starred node spans
    // 0..4, not 0..3.
    Expr* e = mk(ExprKind::Starred, s, ext(inner).end);
    e->a = inner;
    return e;
  }
  return bitwise_or();
}

Stmt* Parser::with_stmt(std::uint32_t start, bool is_async) {
  Stmt* st = mks(StmtKind::With, start);
  std::uint32_t kw = tok().start;
  st->is_async = is_async;
  ++i_;
  // parenthesized item list: `with (a as b, c):` (but not `with (a, b) as c:`)
  bool parenthesized = false;
  if (peek() == Tok::LPar) {
    std::size_t save = i_;
    // Trial parse of the parenthesized item list, accepted only if `)` is followed directly by the
    // colon. In `with (a, b) as c:` the trial reads both items, meets `as`, and rewinds, so the
    // second pass reads `(a, b)` as one context expression.
    try {
      ++i_;
      std::vector<WithItem> items;
      for (;;) {
        items.push_back(with_item());
        if (!accept(Tok::Comma)) break;
        if (peek() == Tok::RPar) break;
      }
      if (accept(Tok::RPar) && peek() == Tok::Colon) {
        // Items reach the statement only when the trial succeeds; otherwise the second pass would
        // append to leftovers.
        st->items = std::move(items);
        parenthesized = true;
      } else {
        i_ = save;
      }
    } catch (const ParseFailure&) {
      // The error of a failed trial is dropped on purpose. The plain parse below starts again at
      // the parenthesis and raises its own error if the source is really invalid.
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

WithItem Parser::with_item() {
  WithItem w;
  w.context = expression();
  // The target stops before a comma, so `a as b, c` is two items and not one item bound to a
  // tuple.
  if (accept(Tok::KwAs)) w.target = star_target_single();
  return w;
}

// A single `as` target: a name, attribute, subscript or a parenthesized
// or bracketed target list.
Expr* Parser::star_target_single() { return star_target(); }

Stmt* Parser::try_stmt() {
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
    // Tested at each handler, so the first one that differs in kind from those before it is
    // reported, with a span from its `except` to the last token read.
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
        // `as` may follow only a single type expression. A tuple written with its own parentheses
        // counts as one, because expression() reads it whole and this branch is not entered.
        if (peek() == Tok::KwAs)
          fail("multiple exception types must be parenthesized when using 'as'", tup->span);
      }
      if (accept(Tok::KwAs)) {
        const Token& n = expect(Tok::Name);
        h.has_name = true;
        h.name = {n.start, n.end};
      }
    } else if (star) {
      // A bare `except:` is allowed, but `except*:` must name a type.
      fail("expected one or more exception types", {tok().start, tok().end});
    }
    h.body = block(star ? "'except*' statement" : "'except' statement", ekw);
    h.span.end = body_end(h.body, prev_end());
    end = h.span.end;
    st->handlers.push_back(std::move(h));
  }
  st->is_star = seen_star;
  if (peek() == Tok::KwElse) {
    // `else` needs at least one handler before it, so `try` followed directly by `else` is a
    // syntax error even if `finally` comes later.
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
bool Parser::looks_like_match() const {
  // Pure lookahead that never moves the cursor. The second token rules out common uses of `match`
  // as a name, such as `match.x`, `match = 1` or `match, y = z`; the scan below settles the rest.
  Tok n = peek(1);
  if (n == Tok::Newline || n == Tok::EndMarker || n == Tok::Equal || n == Tok::Dot || n == Tok::Colon ||
      n == Tok::Semi || n == Tok::Comma || n == Tok::RPar)
    return false;
  Op op;
  if (is_aug(n, op)) return false;
  // find the colon that ends the header at bracket depth 0
  int depth = 0;
  // The loop always ends, since peek() yields EndMarker past the last token.
  for (std::size_t k = 1;; ++k) {
    Tok t = peek(k);
    if (t == Tok::EndMarker || t == Tok::Newline) return false;
    if (t == Tok::LPar || t == Tok::LSqb || t == Tok::LBrace) ++depth;
    if (t == Tok::RPar || t == Tok::RSqb || t == Tok::RBrace) --depth;
    // Requiring a Newline and an Indent after the colon separates `match[x]: int`, an annotation,
    // from a real header. The colon in `match[a:b]` sits at depth 1 and is passed over.
    if (depth == 0 && t == Tok::Colon) return peek(k + 1) == Tok::Newline && peek(k + 2) == Tok::Indent;
    if (depth == 0 && t == Tok::Equal) return false;
  }
}

Stmt* Parser::match_stmt() {
  Stmt* st = mks(StmtKind::Match, tok().start);
  ++i_;
  std::uint32_t subject_start = tok().start;
  Expr* subject = star_named_expression();
  if (peek() == Tok::Comma) {
    Expr* tup = mk(ExprKind::Tuple, subject_start, 0);
    tup->items.push_back(subject);
    while (accept(Tok::Comma)) {
      // `match a,:` is a tuple of one item, so the colon may follow the comma directly.
      if (peek() == Tok::Colon) break;
      tup->items.push_back(star_named_expression());
    }
    tup->span.end = prev_end();
    subject = tup;
  }
  st->value = subject;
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
      // Brackets are tracked so that the colon in `case {"k": v}:` does not end the pattern; only
      // the one at depth 0 does. It stays unconsumed because block() expects it.
      if (depth == 0 && t == Tok::Colon) break;
      ++i_;
    }
    // `case:` with nothing between the keyword and the colon has no pattern and is refused.
    if (i_ == pattern_start) fail_here();
    c.body = block("'case' statement", ckw);
    c.span.end = body_end(c.body, prev_end());
    st->cases.push_back(std::move(c));
  }
  // At least one case is required, which also makes the back() call below valid.
  if (st->cases.empty()) fail_here();
  // The case loop ends at the first token that is not `case`. Anything but the end of the block
  // there, such as an ordinary statement between cases, is an error.
  if (peek() != Tok::Dedent && peek() != Tok::EndMarker) fail_here();
  accept(Tok::Dedent);
  st->span.end = st->cases.back().span.end;
  return st;
}

}  // namespace obrix::parse::detail
