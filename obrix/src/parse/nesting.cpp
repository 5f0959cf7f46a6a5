/*
 * Answers two questions about a raw expression without changing it: whether it nests past a
 * budget, and whether it contains `:=`. Both queries keep their pending nodes in a vector and get
 * a node's direct sub-expressions from one shared switch, so neither sees inside an expression
 * kind that the switch does not list. They differ in whether lambda bodies are entered and whether
 * a depth travels with each node. Visiting order does not affect the answer, as either one stops
 * at the first match.
 */
#include "obrix/src/parse/nesting.hpp"

#include <utility>
#include <vector>

namespace obrix::parse {

namespace {

// Literal elements hold no expression and are skipped. A format spec can hold fields of its own,
// as in f"{x:{w}}"; w is passed to f like x, so it counts one level below the f-string and not
// two.
template <class F>
void field_children(const std::vector<FStringElement>& els, F&& f) {
  for (const auto& el : els) {
    if (!el.is_field) continue;
    f(el.expr);
    field_children(el.spec, f);
  }
}

// Calls f on every direct sub-expression of `e`.
template <class F>
void children(const Expr* e, bool lambda_body, F&& f) {
  // Optional slots are null when the source leaves them out: a bare yield, a missing default, the
  // key of a `**m` dict entry, an omitted slice bound.
  auto maybe = [&](const Expr* x) {
    if (x) f(x);
  };
  auto comps = [&] {
    for (const auto& c : e->generators) {
      f(c.iter);
      f(c.target);
      for (const Expr* i : c.ifs) f(i);
    }
  };
  switch (e->kind) {
    case ExprKind::BoolOp:
    case ExprKind::Set:
    case ExprKind::List:
    case ExprKind::Tuple:
      for (const Expr* x : e->items) f(x);
      break;
    case ExprKind::NamedExpr:
    case ExprKind::BinOp:
    case ExprKind::Subscript:
      f(e->a);
      f(e->b);
      break;
    case ExprKind::UnaryOp:
    case ExprKind::Await:
    case ExprKind::YieldFrom:
    case ExprKind::Starred:
    case ExprKind::Attribute:
      f(e->a);
      break;
    case ExprKind::Yield: maybe(e->a); break;
    case ExprKind::Lambda: {
      const Params* p = e->params;
      auto defaults = [&](const std::vector<Param>& v) {
        for (const auto& pa : v) maybe(pa.default_value);
      };
      defaults(p->posonly);
      defaults(p->args);
      defaults(p->kwonly);
      if (lambda_body) f(e->a);
      break;
    }
    case ExprKind::IfExp:
      f(e->b);
      f(e->a);
      f(e->c);
      break;
    case ExprKind::Dict:
      for (std::size_t i = 0; i < e->items.size(); ++i) {
        maybe(e->keys[i]);
        f(e->items[i]);
      }
      break;
    case ExprKind::ListComp:
    case ExprKind::SetComp:
    case ExprKind::GeneratorExp:
      comps();
      f(e->a);
      break;
    case ExprKind::DictComp:
      comps();
      f(e->a);
      maybe(e->b);
      break;
    case ExprKind::Compare:
      f(e->a);
      for (const Expr* x : e->items) f(x);
      break;
    case ExprKind::Call:
      f(e->a);
      for (const Expr* x : e->items) f(x);
      for (const auto& k : e->keywords) f(k.value);
      break;
    case ExprKind::FString:
    case ExprKind::TString:
      for (const auto& part : e->parts) field_children(part.elements, f);
      break;
    case ExprKind::Slice:
      maybe(e->a);
      maybe(e->b);
      maybe(e->c);
      break;
    // Any kind not listed above counts as a leaf.
    default: break;
  }
}

}  // namespace

bool is_nested_deeper_than(const Expr* e, std::uint32_t budget) {
  // The root is level 1, so with a budget of 1 a bare name passes, while a + b is refused once an
  // operand is popped at level 2.
  std::vector<std::pair<const Expr*, std::uint32_t>> work{{e, 1}};
  while (!work.empty()) {
    const Expr* x = work.back().first;
    std::uint32_t d = work.back().second;
    work.pop_back();
    if (d > budget) return true;
    children(x, true, [&](const Expr* c) { work.emplace_back(c, d + 1); });
  }
  return false;
}

bool contains_named_expr(const Expr* e) {
  std::vector<const Expr*> work{e};
  while (!work.empty()) {
    const Expr* x = work.back();
    work.pop_back();
    if (x->kind == ExprKind::NamedExpr) return true;
    children(x, false, [&](const Expr* c) { work.push_back(c); });
  }
  return false;
}

}  // namespace obrix::parse
