// The parser's expressions: operators by precedence, calls, slices,
// displays, comprehensions, literals and f-strings.
#include "obrix/src/parse/parser_internal.hpp"

namespace obrix::parse::detail {

// Expects the current token to be `yield`, which it consumes unchecked; paren() and field() test
// for it first.
Expr* Parser::yield_expr() {
  std::uint32_t s = tok().start;
  ++i_;
  if (accept(Tok::KwFrom)) {
    Expr* v = expression();
    Expr* e = mk(ExprKind::YieldFrom, s, ext(v).end);
    e->a = v;
    return e;
  }
  Expr* e = mk(ExprKind::Yield, s, prev_end());
  Tok k = peek();
  // These tokens end a bare yield, which keeps a null operand and a span that covers just the
  // keyword. `=`, `!` and `:` are needed for replacement fields, as in f"{yield!r}".
  if (k != Tok::RPar && k != Tok::RSqb && k != Tok::RBrace && k != Tok::Newline && k != Tok::Semi &&
      k != Tok::EndMarker && k != Tok::Equal && k != Tok::Colon && k != Tok::Exclamation) {
    e->a = star_expressions();
    e->span.end = ext(e->a).end;
  }
  return e;
}

// expression (',' expression)* with starred items allowed
Expr* Parser::star_expressions() {
  // Without a comma the expression is returned as it is. One comma is enough to make a tuple, so
  // `x,` gives a Tuple of one item whose span takes in the comma.
  std::uint32_t start = tok().start;
  Expr* first = star_expression();
  if (peek() != Tok::Comma) return first;
  Expr* tup = mk(ExprKind::Tuple, start, 0);
  tup->items.push_back(first);
  while (accept(Tok::Comma)) {
    // A trailing comma can be followed by many different tokens, so the test is whether another
    // item can start here, not whether some closing token follows.
    if (!starts_expression(peek())) break;
    tup->items.push_back(star_expression());
  }
  tup->span.end = prev_end();
  return tup;
}

// Decides whether star_expressions() reads on after a comma. A token that can begin an expression
// but is missing here would end the tuple early and leave that token to the caller. FStringStart
// covers t-strings too, since both share the token and differ by a flag.
bool Parser::starts_expression(Tok k) {
  switch (k) {
    case Tok::Name: case Tok::Number: case Tok::String: case Tok::FStringStart: case Tok::LPar:
    case Tok::LSqb: case Tok::LBrace: case Tok::Minus: case Tok::Plus: case Tok::Tilde:
    case Tok::Star: case Tok::KwNot: case Tok::KwLambda: case Tok::KwAwait: case Tok::KwNone:
    case Tok::KwTrue: case Tok::KwFalse: case Tok::Ellipsis:
      return true;
    default: return false;
  }
}

// The operand stops at bitwise_or(), so in `*a or b` the `or` is left unread. This branch does not
// go through expression(), which is why it takes a nesting level of its own.
Expr* Parser::star_expression() {
  if (peek() == Tok::Star) {
    DepthGuard g(*this);
    std::uint32_t s = tok().start;
    ++i_;
    Expr* v = bitwise_or();
    Expr* e = mk(ExprKind::Starred, s, ext(v).end);
    e->a = v;
    return e;
  }
  return expression();
}

// For places where `:=` is allowed, such as displays and parentheses. A starred item cannot be an
// assignment expression itself, so it takes the other route.
Expr* Parser::star_named_expression() {
  if (peek() == Tok::Star) return star_expression();
  return named_expression();
}

// Leaves comparison operators unread: on `x in xs` it returns x and stops at `in`, where
// expression() would have taken the whole comparison.
Expr* Parser::bitwise_or_or_star() {
  if (peek() == Tok::Star) return star_expression();
  return bitwise_or();
}

// The left side is parsed as an ordinary expression and checked only once `:=` shows up, so no
// lookahead is needed. The value is read with expression(), which does not take a second `:=`; `a
// := b := 1` therefore stops after b.
Expr* Parser::named_expression() {
  Expr* e = expression();
  if (peek() == Tok::ColonEqual) {
    DepthGuard g(*this);
    ++i_;
    // Attribute and subscript targets get through here, so code that reads a NamedExpr must not
    // assume that its target is a Name.
    if (e->kind != ExprKind::Name && e->kind != ExprKind::Attribute && e->kind != ExprKind::Subscript)
      fail(fmt::format("cannot use assignment expressions with {}", describe(e)), e->span);
    Expr* v = expression();
    Expr* n = mk(ExprKind::NamedExpr, ext(e).start, ext(v).end);
    n->a = e;
    n->b = v;
    return n;
  }
  return e;
}

// Most nested constructs come back through here, so the guard at the top charges one level for
// each expression inside another.
Expr* Parser::expression() {
  DepthGuard g(*this);
  if (peek() == Tok::KwLambda) return lambdef();
  Expr* body = disjunction();
  if (peek() == Tok::KwIf) {
    ++i_;
    // The condition is a disjunction, so a lambda or a second conditional needs parentheses there.
    // The else branch recurses into expression() instead, which groups `a if b else c if d else e`
    // as a if b else (c if d else e).
    Expr* test = disjunction();
    if (peek() != Tok::KwElse) {
      fail("expected 'else' after 'if' expression", {ext(body).start, prev_end()});
    }
    ++i_;
    Expr* orelse = expression();
    Expr* e = mk(ExprKind::IfExp, ext(body).start, ext(orelse).end);
    // The slots follow source order, not evaluation order: a is the result when true, b the
    // condition, c the alternative.
    e->a = body;
    e->b = test;
    e->c = orelse;
    return e;
  }
  return body;
}

Expr* Parser::lambdef() {
  std::uint32_t s = tok().start;
  ++i_;
  Expr* e = mk(ExprKind::Lambda, s, 0);
  // Annotations are off because the first `:` after the parameters has to end the list and start
  // the body.
  e->params = parameters(Tok::Colon, false);
  expect(Tok::Colon);
  e->a = expression();
  e->span.end = ext(e->a).end;
  return e;
}

// Parameters up to `close` (not consumed). Annotations only for `def`.
Params* Parser::parameters(Tok close, bool annotations) {
  Params* p = m_.arena.params();
  bool seen_slash = false, seen_star = false, seen_default = false;
  // cur is the list that plain parameters go to: args at first, kwonly after a star. For `a, /, b,
  // *, c` the `/` moves a into posonly, b lands in args and c in kwonly.
  std::vector<Param>* cur = &p->args;
  while (peek() != close) {
    if (peek() == Tok::Slash) {
      const Token& sl = tok();
      // No star has been seen when cur->empty() decides, so cur is still args and the test means
      // that nothing stands before the `/`.
      if (seen_slash || seen_star || cur->empty())
        fail(seen_slash ? "/ may appear only once" : seen_star ? "/ must be ahead of *" : "at least one argument must precede /",
             {sl.start, sl.end});
      ++i_;
      seen_slash = true;
      p->posonly = std::move(p->args);
      // A moved-from vector has no guaranteed content, so it is cleared before the parameters
      // after `/` are added to it. cur still points at it.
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
      // One trailing comma is allowed after `**kwargs`, and then the list must close. The break
      // skips the shared comma handling, which has been done here.
      if (peek() == Tok::Comma) ++i_;
      if (peek() != close) fail("arguments cannot follow var-keyword argument", {tok().start, tok().end});
      break;
    } else {
      Param pa = param(annotations, false);
      // Once a default is seen, later positional parameters need one too, even across a `/`. After
      // a star the rule no longer applies: `a=1, *, b` is valid.
      if (pa.default_value) seen_default = true;
      else if (seen_default && !seen_star)
        fail("parameter without a default follows parameter with a default", pa.span);
      cur->push_back(pa);
    }
    if (!accept(Tok::Comma)) break;
  }
  return p;
}

// A default is read for starred parameters as well, so that parameters() can refuse it with a
// specific message instead of stumbling over the `=`. The star flag permits a starred annotation,
// as in `*args: *Ts`.
Param Parser::param(bool annotations, bool star) {
  Param pa;
  const Token& n = expect(Tok::Name);
  pa.name = {n.start, n.end};
  if (annotations && accept(Tok::Colon)) pa.annotation = star && peek() == Tok::Star ? star_expression() : expression();
  if (accept(Tok::Equal)) pa.default_value = expression();
  pa.span = {n.start, prev_end()};
  return pa;
}

// A chain becomes one flat node: `a or b or c` is a single BoolOp with three items, so its length
// adds no depth. A lone operand is returned without a wrapper.
Expr* Parser::disjunction() {
  Expr* first = conjunction();
  if (peek() != Tok::KwOr) return first;
  Expr* e = mk(ExprKind::BoolOp, ext(first).start, 0);
  e->op = Op::Or;
  e->items.push_back(first);
  while (accept(Tok::KwOr)) e->items.push_back(conjunction());
  e->span.end = ext(e->items.back()).end;
  return e;
}

// Binds tighter than `or` because disjunction() calls it for its operands: `a or b and c` becomes
// Or[a, And[b, c]].
Expr* Parser::conjunction() {
  Expr* first = inversion();
  if (peek() != Tok::KwAnd) return first;
  Expr* e = mk(ExprKind::BoolOp, ext(first).start, 0);
  e->op = Op::And;
  e->items.push_back(first);
  while (accept(Tok::KwAnd)) e->items.push_back(inversion());
  e->span.end = ext(e->items.back()).end;
  return e;
}

// Sits above comparison(), so `not a == b` negates the whole comparison. The recursion handles
// `not not x` and takes a nesting level for each `not`.
Expr* Parser::inversion() {
  if (peek() == Tok::KwNot) {
    DepthGuard g(*this);
    std::uint32_t s = tok().start;
    ++i_;
    Expr* v = inversion();
    Expr* e = mk(ExprKind::UnaryOp, s, ext(v).end);
    e->op = Op::Not;
    e->a = v;
    return e;
  }
  return comparison();
}

// Consumes the operator only when it returns true; on false the position and op are unchanged, so
// the caller can simply stop.
bool Parser::comp_op(CmpOp& op) {
  switch (peek()) {
    case Tok::EqEqual: op = CmpOp::Eq; ++i_; return true;
    case Tok::NotEqual: op = CmpOp::NotEq; ++i_; return true;
    case Tok::Less: op = CmpOp::Lt; ++i_; return true;
    case Tok::LessEqual: op = CmpOp::LtE; ++i_; return true;
    case Tok::Greater: op = CmpOp::Gt; ++i_; return true;
    case Tok::GreaterEqual: op = CmpOp::GtE; ++i_; return true;
    case Tok::KwIn: op = CmpOp::In; ++i_; return true;
    case Tok::KwNot:
      // `not` is a comparison operator only as part of `not in`, so the second token is checked
      // before anything is consumed.
      if (peek(1) == Tok::KwIn) {
        op = CmpOp::NotIn;
        i_ += 2;
        return true;
      }
      return false;
    case Tok::KwIs:
      ++i_;
      // `is not` is taken as one operator whenever possible: `a is not b` never means a is (not
      // b).
      op = accept(Tok::KwNot) ? CmpOp::IsNot : CmpOp::Is;
      return true;
    default: return false;
  }
}

// A chain stays in one node, with cmp_ops[n] standing before items[n]: `a < b <= c` stores a on
// its own, the operators Lt and LtE, and the items b and c. Both lists must keep the same length.
Expr* Parser::comparison() {
  Expr* left = bitwise_or();
  CmpOp op;
  if (!comp_op(op)) return left;
  Expr* e = mk(ExprKind::Compare, ext(left).start, 0);
  e->a = left;
  // The first operator has already been consumed by the test above, so the loop records it before
  // it asks for another.
  do {
    e->cmp_ops.push_back(op);
    e->items.push_back(bitwise_or());
  } while (comp_op(op));
  e->span.end = ext(e->items.back()).end;
  return e;
}

// 1 is the lowest limit, which lets in every operator that binary_prec() gives a nonzero
// precedence.
Expr* Parser::bitwise_or() { return binary(1); }

// Precedence climbing over the left-associative binary operators.
Expr* Parser::binary(int min_prec) {
  // The left side grows in the loop, not by recursion. For `a - b - c` the right operand is read
  // with a higher limit, so it stops at the second minus; the loop then wraps a - b as the left
  // operand of the next node.
  Expr* left = factor();
  for (;;) {
    Op op;
    int prec = binary_prec(peek(), op);
    // A precedence of 0 means that the token is no binary operator. A weaker operator is left for
    // the calling level, so in `a * b + c` the inner call returns at `+`.
    if (prec == 0 || prec < min_prec) return left;
    ++i_;
    Expr* right = prec == 6 ? factor() : binary(prec + 1);
    Expr* e = mk(ExprKind::BinOp, ext(left).start, ext(right).end);
    e->op = op;
    e->a = left;
    e->b = right;
    left = e;
  }
}

// The operand goes through factor() and power(), so `-x ** 2` is the negation of x ** 2. Repeated
// signs recurse, one nesting level each.
Expr* Parser::factor() {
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
  Expr* e = mk(ExprKind::UnaryOp, s, ext(v).end);
  e->op = op;
  e->a = v;
  return e;
}

Expr* Parser::power() {
  Expr* base = await_primary();
  if (peek() != Tok::DoubleStar) return base;
  DepthGuard g(*this);
  ++i_;
  // Reading the exponent with factor() makes the operator right-associative, `2 ** 3 ** 2` being 2
  // ** 9, and also permits a signed exponent such as `2 ** -1`.
  Expr* exp = factor();
  Expr* e = mk(ExprKind::BinOp, ext(base).start, ext(exp).end);
  e->op = Op::Pow;
  e->a = base;
  e->b = exp;
  return e;
}

// Awaits a whole primary: `await a.b(c)` awaits the call's result, and `await x ** 2` squares the
// awaited value. The operand cannot begin with another `await` unless it is parenthesized.
Expr* Parser::await_primary() {
  if (peek() == Tok::KwAwait) {
    DepthGuard g(*this);
    std::uint32_t s = tok().start;
    ++i_;
    Expr* v = primary();
    Expr* e = mk(ExprKind::Await, s, ext(v).end);
    e->a = v;
    return e;
  }
  return primary();
}

// Each suffix wraps what has been read so far, so `a.b(c)[d]` ends as a Subscript holding a Call
// holding an Attribute. The spans all begin where the first atom begins.
Expr* Parser::primary() {
  Expr* e = atom();
  for (;;) {
    switch (peek()) {
      case Tok::Dot: {
        ++i_;
        const Token& n = expect(Tok::Name);
        Expr* a = mk(ExprKind::Attribute, ext(e).start, n.end);
        a->a = e;
        a->name = {n.start, n.end};
        e = a;
        break;
      }
      case Tok::LPar: {
        ++i_;
        Expr* c = mk(ExprKind::Call, ext(e).start, 0);
        c->a = e;
        // call_args() stops at the closing parenthesis without consuming it, so the expect() below
        // is what reports a missing one.
        call_args(c->items, c->keywords);
        expect(Tok::RPar);
        c->span.end = prev_end();
        e = c;
        break;
      }
      case Tok::LSqb: {
        ++i_;
        Expr* sub = mk(ExprKind::Subscript, ext(e).start, 0);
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

// `x[a]` keeps a as the plain index, while `x[a,]` and `x[a, b]` produce tuples. An empty `x[]`
// fails when slice_item() looks for an expression.
Expr* Parser::slices() {
  std::uint32_t start = tok().start;
  Expr* first = slice_item();
  if (peek() != Tok::Comma) {
    if (first->kind != ExprKind::Starred) return first;
    // x[*a] indexes with the tuple (*a,)
    Expr* one = mk(ExprKind::Tuple, start, ext(first).end);
    one->items.push_back(first);
    return one;
  }
  Expr* tup = mk(ExprKind::Tuple, start, 0);
  tup->items.push_back(first);
  while (accept(Tok::Comma)) {
    if (peek() == Tok::RSqb) break;
    tup->items.push_back(slice_item());
  }
  tup->span.end = prev_end();
  return tup;
}

// Returns an ordinary index unless a colon follows. Omitted bounds stay null: `x[::2]` has only c
// set and `x[1:]` has only a.
Expr* Parser::slice_item() {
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
  // A bound is read only if none of the tokens that may follow an empty one comes next; otherwise
  // `x[1:]` would fail on the bracket.
  if (peek() != Tok::Colon && peek() != Tok::Comma && peek() != Tok::RSqb) sl->b = expression();
  if (accept(Tok::Colon)) {
    if (peek() != Tok::Comma && peek() != Tok::RSqb) sl->c = expression();
  }
  sl->span.end = prev_end();
  return sl;
}

// Arguments of a call (or class header) up to the closing parenthesis.
void Parser::call_args(std::vector<Expr*>& args, std::vector<Keyword>& kws) {
  // These flags enforce argument order. After `name=value` a plain positional argument is refused
  // but `*args` is still fine; after `**kwargs` both are refused. Positional and keyword arguments
  // go to separate lists, so the order between the two kinds is not kept.
  bool seen_kw = false, seen_kwunpack = false;
  while (peek() != Tok::RPar) {
    std::uint32_t s = tok().start;
    if (peek() == Tok::DoubleStar) {
      ++i_;
      Keyword k;
      k.value = expression();
      k.span = {s, ext(k.value).end};
      kws.push_back(k);
      seen_kwunpack = true;
    } else if (peek() == Tok::Star) {
      // `*` takes a whole expression in a call: f(*a or b)
      ++i_;
      Expr* v = expression();
      Expr* e = mk(ExprKind::Starred, s, ext(v).end);
      e->a = v;
      if (seen_kwunpack) fail("iterable argument unpacking follows keyword argument unpacking", e->span);
      args.push_back(e);
    } else if (peek() == Tok::Name && peek(1) == Tok::Equal) {
      const Token& n = tok();
      i_ += 2;
      Keyword k;
      k.has_name = true;
      k.name = {n.start, n.end};
      k.value = expression();
      k.span = {s, ext(k.value).end};
      kws.push_back(k);
      seen_kw = true;
    } else {
      Expr* e = named_expression();
      // Reached when the text before `=` is more than a bare name, as in `f(a.b=1)`. The error
      // span runs through the `=`.
      if (peek() == Tok::Equal) {
        fail("expression cannot contain assignment, perhaps you meant \"==\"?", {e->span.start, tok().end});
      }
      if (peek() == Tok::KwFor || peek() == Tok::KwAsync) {
        Expr* g = comprehension(ExprKind::GeneratorExp, e, s);
        g->span.end = prev_end();
        // An unparenthesized generator must be the only argument, though one trailing comma is
        // accepted: `f(x for x in y,)` passes and `f(x for x in y, 1)` does not.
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
Expr* Parser::comprehension(ExprKind kind, Expr* elt, std::uint32_t start) {
  // The end of the span is left at 0 for the caller to fill in, because it lies past the closing
  // bracket, which is not read here. Clauses are stored in source order, outermost first.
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
    // Iterable and filters are disjunctions, not full expressions. With expression() the `if` in
    // `[x for x in a if b]` would be taken as the start of a conditional and then fail for lack of
    // an `else`.
    c.iter = disjunction();
    while (accept(Tok::KwIf)) c.ifs.push_back(disjunction());
    c.span.end = prev_end();
    e->generators.push_back(std::move(c));
  }
  return e;
}

// The innermost level, where each branch must consume at least one token or fail. t still refers
// to the literal's own token after the position moves on, so its bounds can be used for the node.
Expr* Parser::atom() {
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
  // Neither failure call may return, since the function has no node to give back after them.
  if (t.kind == Tok::Star) fail("invalid syntax", {t.start, t.end});
  fail_here();
}

Expr* Parser::number(const Token& t) {
  std::string_view txt = text(t);
  Expr* e = mk(ExprKind::Number, t.start, t.end);
  std::string clean;
  clean.reserve(txt.size());
  for (char c : txt)
    if (c != '_') clean.push_back(c);
  // Setting bit 0x20 turns an uppercase ASCII letter into lowercase, so `J` and `j` are matched by
  // one comparison. The prefix tests below use the same trick.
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
  // Prefixed literals skip this scan because `e` is also a hexadecimal digit: `0x1e` is the
  // integer 30, while `1e5` is a float.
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
  // Both conditions matter: the value fits in 64 unsigned bits and no digit is left over. `0xFF`
  // is read as FF in base 16 and gives 255.
  if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
    e->number_kind = NumberKind::Int;
    e->int_value = v;
  } else {
    e->number_kind = NumberKind::BigInt;
    // Keeps the text as written, with underscores and prefix, which is the form
    // parse_int_literal_text() accepts.
    e->text = std::string(txt);
  }
  return e;
}

double Parser::parse_float(const std::string& s) {
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  // from_chars() reports the same error for too large and too small and leaves d unset, so the
  // side has to be worked out from the text.
  if (r.ec == std::errc::result_out_of_range) {
    // decide overflow or underflow from the decimal magnitude
    long long exp = 0;
    std::size_t epos = s.find_first_of("eE");
    std::string mant = s.substr(0, epos);
    if (epos != std::string::npos) {
      std::string es = s.substr(epos + 1);
      bool neg = !es.empty() && es[0] == '-';
      // The cap keeps an exponent with very many digits from overflowing long long, and is still
      // far beyond the range of a double.
      for (char c : es)
        if (c >= '0' && c <= '9') exp = std::min<long long>(exp * 10 + (c - '0'), 1000000000LL);
      if (neg) exp = -exp;
    }
    std::size_t dot = mant.find('.');
    std::string ip = mant.substr(0, dot), fp = dot == std::string::npos ? "" : mant.substr(dot + 1);
    std::size_t nz = ip.find_first_not_of('0');
    // mag is the decimal position of the first nonzero digit: 3 for 123.4, 0 for 0.5 and -2 for
    // 0.001. Added to the exponent it gives the sign of the range error: 1e400 gives 401 and
    // becomes infinity, 1e-400 gives -399 and becomes 0.0.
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

Expr* Parser::paren() {
  std::uint32_t s = tok().start;
  ++i_;
  if (accept(Tok::RPar)) {
    Expr* e = mk(ExprKind::Tuple, s, prev_end());
    e->parenthesized = true;
    return e;
  }
  // `yield` is not part of the normal expression chain, so it has to be caught before
  // star_named_expression() is called.
  if (peek() == Tok::KwYield) {
    Expr* y = yield_expr();
    expect(Tok::RPar);
    y->parenthesized = true;
    y->paren_span = {s, prev_end()};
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
  // The comma makes the tuple, not the parentheses: `(a,)` is a tuple and `(a)` is just a. The
  // tuple's own span takes in the parentheses, so paren_span is not set for it.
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
  // `(*a)` can be refused only now, since a comma after the item would have made it a valid tuple.
  if (first->kind == ExprKind::Starred) fail("cannot use starred expression here", first->span);
  // Grouping adds no node: the inner expression is marked and keeps its own span. For `((a))` the
  // outer call overwrites paren_span, so the outermost pair is the one recorded.
  first->parenthesized = true;
  first->paren_span = {s, prev_end()};
  return first;
}

Expr* Parser::list_display() {
  std::uint32_t s = tok().start;
  ++i_;
  Expr* e = mk(ExprKind::List, s, 0);
  if (!accept(Tok::RSqb)) {
    Expr* first = star_named_expression();
    if (peek() == Tok::KwFor || (peek() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
      if (first->kind == ExprKind::Starred) fail("iterable unpacking cannot be used in comprehension", first->span);
      // Replaces the empty List node made above, since the first element has to be read before the
      // two forms can be told apart.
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

Expr* Parser::brace_display() {
  std::uint32_t s = tok().start;
  ++i_;
  // Empty braces are a dict; there is no literal for an empty set.
  if (accept(Tok::RBrace)) return mk(ExprKind::Dict, s, prev_end());
  // first item decides: dict (key: value or **m) or set
  if (peek() == Tok::DoubleStar) {
    ++i_;
    Expr* m = bitwise_or();
    if (peek() == Tok::KwFor || (peek() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
      Expr* dc = comprehension(ExprKind::DictComp, m, s);
      // For `{**m for m in ms}` the mapping is stored in a and b stays null, so readers must check
      // before they use b as the value.
      dc->dict_unpack = true;
      expect(Tok::RBrace);
      dc->span.end = prev_end();
      return dc;
    }
    return dict_rest(s, nullptr, m);
  }
  Expr* first = star_named_expression();
  // The colon settles it: with one, the first item is a dict key; without one, it is the first
  // element of a set or set comprehension.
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

// Entered after the first entry has been read. keys and items run in parallel, and a null key
// marks a `**` entry: `{**a, "k": 1}` gives the keys null and "k" with the items a and 1.
Expr* Parser::dict_rest(std::uint32_t s, Expr* key, Expr* value) {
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
Expr* Parser::strings() {
  // Adjacent literals are joined into one node. The kinds are only noted during the loop and
  // checked afterwards, so a mixing error can span the whole run, whereas a decoding error points
  // at the single token.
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
  // Bytes mix with nothing else. The t-string test comes first so that its own message wins when
  // bytes and a t-string meet.
  if (any_bytes && (any_text || any_f || any_t)) {
    if (any_t) fail("cannot mix t-string literals with string or bytes literals", all);
    fail("cannot mix bytes and nonbytes literals", all);
  }
  if (any_t && (any_text || any_f)) fail("cannot mix t-string literals with string or bytes literals", all);
  // One f-string makes the whole run an FString. Plain neighbours stay as Plain parts in source
  // order, so `"a" f"{x}"` has two parts and readers must handle both kinds.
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

const char* Parser::fkind(std::uint8_t flags) const { return (flags & kStrTemplate) ? "t-string" : "f-string"; }

// Collects literal text and replacement fields until the end token. Any other token fails, so the
// loop cannot run past an unterminated string.
StringPart Parser::fstring() {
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

// Reads a field in its fixed order: expression, `=`, `!` conversion, `:` spec, closing brace. It
// calls itself for fields inside a spec, hence the nesting level, and passes flags on so that
// messages keep naming the enclosing string's kind.
FStringElement Parser::field(std::uint8_t flags) {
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
    // The debug text is copied from the source around the expression's own span, so whitespace and
    // grouping parentheses survive. For f"{(x) = }" the leading part is "(" and the trailing part
    // is ") = ", equals sign included.
    el.debug_leading = std::string(s_.substr(lb.end, el.expr->span.start - lb.end));
    std::uint32_t tail_end = tok().start;
    el.debug_trailing = std::string(s_.substr(el.expr->span.end, tail_end - el.expr->span.end));
  }
  if (peek() == Tok::Exclamation) {
    const Token& ex = tok();
    ++i_;
    // The letter must touch the `!`. A name further along gets its own message, and anything else
    // counts as a missing conversion.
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
    // Set even if nothing follows the colon, so `{x:}` has an empty spec and can be told from
    // `{x}`, which has none.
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
      // Any other token ends the spec; whether it is the required brace is checked below, in the
      // same place as for fields without a spec.
      break;
    }
    el.spec_span.end = tok().start;
  }
  if (peek() != Tok::RBrace) {
    const Token& t = tok();
    fail(fmt::format("{}: expecting '}}'", fkind(flags)), {t.start, t.end});
  }
  // The span takes in both braces. It is set before the closing one is consumed, while tok() still
  // refers to it.
  el.span = {lb.start, tok().end};
  ++i_;
  return el;
}

}  // namespace obrix::parse::detail
