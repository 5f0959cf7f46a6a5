/*
 * Works out, without changing the tree, which names a block binds, reads, declares global or
 * nonlocal, and shares with nested definitions. scan_function_body combines the three statement
 * walks, collect_bindings, collect_captures and collect_references, into one BodyScan, and
 * module_bound_names does a smaller job for a module. Results gather in NameSets passed by
 * reference, and the collectors only add to them, so one set can serve several calls. A body has
 * to be scanned before the prepare pass rewrites it, since collect_expr_references throws on a
 * lambda that is already prepared.
 */
#include "obrix/src/compile/prepare_scan.hpp"

#include "obrix-types/src/internal_error.hpp"
#include "obrix-types/src/overloaded.hpp"

namespace obrix {

namespace {

// Calls f on each argument value, including the operands of `*` and `**`. Keyword names are
// skipped because they name the callee's parameters and read nothing in this scope. A null args
// leads to no calls.
template <class F>
void for_each_arg(const ArgExprs* args, F&& f) {
  if (!args) return;
  std::visit(overloaded{
                 [](const ArgsEmpty&) {},
                 [&](const ArgsOne& a) { f(a.arg); },
                 [&](const ArgsTwo& a) {
                   f(a.first);
                   f(a.second);
                 },
                 [&](const ArgsArgs& a) {
                   for (const auto& e : a.args) f(e);
                 },
                 [&](const ArgsKwargs& a) {
                   for (const auto& k : a.kwargs) f(k.value);
                 },
                 [&](const ArgsArgsKargs& a) {
                   if (a.args)
                     for (const auto& e : *a.args) f(e);
                   if (a.kwargs)
                     for (const auto& k : *a.kwargs) f(k.value);
                   if (a.var_args) f(*a.var_args);
                   if (a.var_kwargs) f(*a.var_kwargs);
                 },
                 [&](const ArgsUnpacking& a) {
                   for (const auto& i : a.args) f(i.value);
                   for (const auto& k : a.kwargs) f(k.value);
                 },
             },
             args->v);
}

// f is handed down as an lvalue and not forwarded, because it is called again for later parts. The
// recursion into the format spec is what finds w in `f"{x:{w}}"`.
template <class F>
void for_each_fstring_expr(const std::vector<FStringPart>& parts, F&& f) {
  for (const auto& p : parts) {
    if (p.kind != FStringPart::Kind::Interpolation) continue;
    if (p.expr) f(*p.expr);
    if (p.format_spec) for_each_fstring_expr(p.format_spec->parts, f);
  }
}

// Visits the direct sub-expressions of every form except comprehensions and
// lambdas, which each collector treats in its own way. Returns false for
// those two, so the caller knows to handle them.
template <class F>
bool for_each_child(const ExprLoc& e, F&& f) {
  return std::visit(
      overloaded{
          [](const ExprLiteral&) { return true; },
          [](const ExprBuiltin&) { return true; },
          [](const ExprName&) { return true; },
          [&](const ExprCall& x) {
            // A callee that is a plain name is an identifier and not an expression, so f does not
            // see it; collect_expr_references adds it itself.
            for_each_arg(x.args.get(), f);
            return true;
          },
          [&](const ExprAttrCall& x) {
            f(*x.object);
            for_each_arg(x.args.get(), f);
            return true;
          },
          [&](const ExprIndirectCall& x) {
            f(*x.callable);
            for_each_arg(x.args.get(), f);
            return true;
          },
          [&](const ExprAttrGet& x) {
            f(*x.object);
            return true;
          },
          [&](const ExprOp& x) {
            f(*x.left);
            f(*x.right);
            return true;
          },
          [&](const ExprCmpOp& x) {
            f(*x.left);
            f(*x.right);
            return true;
          },
          [&](const ExprChainCmp& x) {
            f(*x.left);
            for (const auto& [op, c] : x.comparisons) f(c);
            return true;
          },
          [&](const ExprList& x) {
            for (const auto& i : x.items) f(i.value);
            return true;
          },
          [&](const ExprTuple& x) {
            for (const auto& i : x.items) f(i.value);
            return true;
          },
          [&](const ExprSet& x) {
            for (const auto& i : x.items) f(i.value);
            return true;
          },
          [&](const ExprSubscript& x) {
            f(*x.object);
            f(*x.index);
            return true;
          },
          [&](const ExprSlice& x) {
            if (x.lower) f(*x.lower);
            if (x.upper) f(*x.upper);
            if (x.step) f(*x.step);
            return true;
          },
          [&](const ExprDict& x) {
            for (const auto& i : x.items) {
              if (i.key) f(*i.key);
              f(i.value);
            }
            return true;
          },
          [&](const ExprNot& x) {
            f(*x.operand);
            return true;
          },
          [&](const ExprUnaryMinus& x) {
            f(*x.operand);
            return true;
          },
          [&](const ExprUnaryPlus& x) {
            f(*x.operand);
            return true;
          },
          [&](const ExprUnaryInvert& x) {
            f(*x.operand);
            return true;
          },
          [&](const ExprAwait& x) {
            f(*x.operand);
            return true;
          },
          [&](const ExprFString& x) {
            for_each_fstring_expr(x.parts, f);
            return true;
          },
          [&](const ExprIfElse& x) {
            f(*x.test);
            f(*x.body);
            f(*x.orelse);
            return true;
          },
          [&](const ExprNamed& x) {
            // The target is a store and not a sub-expression, so only the value is visited;
            // collect_walrus_targets picks up the target.
            f(*x.value);
            return true;
          },
          [](const ExprListComp&) { return false; },
          [](const ExprSetComp&) { return false; },
          [](const ExprDictComp&) { return false; },
          [](const ExprLambdaRaw&) { return false; },
          [](const ExprLambda&) { return false; },
      },
      e.expr);
}

// The generators and the element expressions of a comprehension, if `e` is one.
struct CompParts {
  // Null when the expression is not a comprehension, which callers test before they use the rest.
  const std::vector<Comprehension>* generators = nullptr;
  std::vector<const ExprLoc*> elements;
};
// The pointers lead into e and must not outlive it. An absent element comes through as a null
// entry, which is why the collectors test each one.
CompParts comp_parts(const ExprLoc& e) {
  CompParts p;
  if (auto* x = std::get_if<ExprListComp>(&e.expr)) {
    p.generators = &x->generators;
    p.elements = {x->elt.get()};
  } else if (auto* x = std::get_if<ExprSetComp>(&e.expr)) {
    p.generators = &x->generators;
    p.elements = {x->elt.get()};
  } else if (auto* x = std::get_if<ExprDictComp>(&e.expr)) {
    p.generators = &x->generators;
    p.elements = {x->key.get(), x->value.get()};
  }
  return p;
}

// Nested tuples are flattened: `a, (b, *c)` adds a, b and c.
void unpack_names(const UnpackTarget& t, NameSet& out) {
  std::visit(overloaded{
                 [&](const UnpackName& n) { out.insert(n.id.name_id); },
                 [&](const UnpackStarred& n) { out.insert(n.id.name_id); },
                 [&](const UnpackTuple& n) {
                   for (const auto& c : n.targets) unpack_names(c, out);
                 },
             },
             t.v);
}

// `*args` and `**kwargs` parameters cannot have defaults in Python, so these three groups cover
// them all.
template <class F>
void for_each_default(const RawSignature& sig, F&& f) {
  for (const auto* group : {&sig.posonly, &sig.args, &sig.kwonly})
    for (const auto& p : *group)
      if (p.default_value) f(*p.default_value);
}

// The names a lambda's body reads, minus its parameters, plus the names its
// defaults read.
void lambda_references(const ExprLambdaRaw& l, NameSet& refs) {
  // Parameters are taken out of the body's names only, because defaults are evaluated outside the
  // lambda. For `lambda x, y=z: x + w` the body gives x and w, x is dropped as a parameter, and
  // the default adds z, which leaves w and z.
  NameSet body;
  collect_expr_references(*l.body, body);
  const auto params = param_names(l.signature);
  const NameSet pset(params.begin(), params.end());
  for (StringId n : body)
    if (!pset.contains(n)) refs.insert(n);
  for_each_default(l.signature, [&](const ExprLoc& d) { collect_expr_references(d, refs); });
}

// g receives the names declared `global`, nl those declared `nonlocal` and a those assigned; the
// code below uses the same short names throughout.
void block_bindings(const Block& b, NameSet& g, NameSet& nl, NameSet& a) {
  for (const auto& s : b) collect_bindings(s, g, nl, a);
}
void block_references(const Block& b, NameSet& refs) {
  for (const auto& s : b) collect_references(s, refs);
}
// cand holds the names of the enclosing scope that a nested definition could capture, and captured
// receives those that are.
void block_captures(const Block& b, const NameSet& cand, NameSet& captured) {
  for (const auto& s : b) collect_captures(s, cand, captured);
}

// Adds to captured the candidates, which are names of the scope around this definition, that the
// definition or something nested in it uses. A class passes a null sig, as it has no parameters or
// defaults.
void collect_nested_def_captures(const RawSignature* sig, const Block& body, const NameSet& candidates,
                                 NameSet& captured) {
  if (sig)
    for_each_default(*sig, [&](const ExprLoc& d) {
      NameSet r;
      collect_expr_references(d, r);
      for (StringId n : r)
        if (candidates.contains(n)) captured.insert(n);
    });
  NameSet refs;
  block_references(body, refs);
  const std::vector<StringId> params = sig ? param_names(*sig) : std::vector<StringId>{};
  const NameSet pset(params.begin(), params.end());
  NameSet g, nl, a;
  block_bindings(body, g, nl, a);
  for (StringId n : refs) {
    // A name that the definition binds, receives or declares global means something else inside
    // it, so reading it does not reach the candidate of the same name.
    if (a.contains(n) || pset.contains(n) || g.contains(n)) continue;
    if (candidates.contains(n)) captured.insert(n);
  }
  // A nonlocal name is captured even when the body only writes it. With `nonlocal n; n = 1`, n is
  // in a, so the loop above passes over it, yet the store needs the enclosing variable.
  for (StringId n : nl)
    if (candidates.contains(n)) captured.insert(n);
  // Definitions further in see a candidate only if this level does not hide it. When x is a
  // parameter here, x is dropped, because an inner def that reads x means the parameter and not
  // the outer x.
  NameSet deeper;
  for (StringId n : candidates)
    if (!pset.contains(n) && !a.contains(n) && !g.contains(n)) deeper.insert(n);
  if (!deeper.empty() && !body.empty()) block_captures(body, deeper, captured);
}

// The free references of a nested def: what its body reads and neither binds
// nor receives as a parameter nor declares global.
void nested_def_references(const StmtFunctionDef& d, NameSet& refs) {
  // For `def g(y): z = y + x` the body reads y and x, binds z and receives y, so x alone is added.
  // block_references comes back here for a def inside the body, which is how a name used several
  // levels down travels outward until a level binds it.
  NameSet inner;
  block_references(d.body, inner);
  const auto params = param_names(d.signature);
  const NameSet pset(params.begin(), params.end());
  NameSet g, nl, a;
  block_bindings(d.body, g, nl, a);
  for (StringId n : inner)
    if (!a.contains(n) && !pset.contains(n) && !g.contains(n)) refs.insert(n);
}

}  // namespace

// Lists the parameters in the order they are written: `def f(a, /, b, *c, d, **e)` gives a, b, c,
// d, e. prepare_function passes the same list to new_function and to resolve_closure, so both work
// from one order.
std::vector<StringId> param_names(const RawSignature& sig) {
  std::vector<StringId> out;
  out.reserve(sig.posonly.size() + sig.args.size() + sig.kwonly.size() + (sig.vararg ? 1 : 0) + (sig.kwarg ? 1 : 0));
  for (const auto& p : sig.posonly) out.push_back(p.name);
  for (const auto& p : sig.args) out.push_back(p.name);
  if (sig.vararg) out.push_back(*sig.vararg);
  for (const auto& p : sig.kwonly) out.push_back(p.name);
  if (sig.kwarg) out.push_back(*sig.kwarg);
  return out;
}

// Finds the names that `:=` binds in the scope the expression stands in. Comprehensions are
// entered, because Python binds their walrus targets in the scope around them, but their loop
// variables are not added.
void collect_walrus_targets(const ExprLoc& e, NameSet& out) {
  // The walk goes on after a match, since the value may hold another walrus: `(a := (b := 1))`
  // adds both a and b.
  if (auto* n = std::get_if<ExprNamed>(&e.expr)) out.insert(n->target.name_id);
  if (for_each_child(e, [&](const ExprLoc& c) { collect_walrus_targets(c, out); })) return;
  CompParts p = comp_parts(e);
  if (!p.generators) return;  // lambdas bind in their own scope
  for (const auto* el : p.elements)
    if (el) collect_walrus_targets(*el, out);
  for (const auto& g : *p.generators) {
    collect_walrus_targets(g.iter, out);
    for (const auto& c : g.ifs) collect_walrus_targets(c, out);
  }
}

// Adds the names an expression reads from its surrounding scope, leaving out reads of names it
// binds itself as lambda parameters or loop variables.
void collect_expr_references(const ExprLoc& e, NameSet& refs) {
  if (auto* n = std::get_if<ExprName>(&e.expr)) {
    refs.insert(n->id.name_id);
    return;
  }
  if (auto* c = std::get_if<ExprCall>(&e.expr)) {
    // Calling a plain name reads it too; the arguments follow through for_each_child.
    if (c->callable.kind == Callable::Kind::Name) refs.insert(c->callable.name.name_id);
  }
  if (for_each_child(e, [&](const ExprLoc& c) { collect_expr_references(c, refs); })) return;
  if (auto* l = std::get_if<ExprLambdaRaw>(&e.expr)) {
    lambda_references(*l, refs);
    return;
  }
  if (std::holds_alternative<ExprLambda>(e.expr))
    throw InternalError("Expr::Lambda should not exist during scope analysis");
  CompParts p = comp_parts(e);
  if (!p.generators || p.generators->empty()) return;
  const auto& gens = *p.generators;
  // The first iterable goes straight into refs, as it is evaluated outside the comprehension. In
  // `[x + y for x in x if z]` it adds x, while the remaining parts read x, y and z, lose the loop
  // variable x and add y and z.
  collect_expr_references(gens[0].iter, refs);
  NameSet inner, bound;
  for (std::size_t i = 0; i < gens.size(); ++i) {
    if (i > 0) collect_expr_references(gens[i].iter, inner);
    for (const auto& c : gens[i].ifs) collect_expr_references(c, inner);
    unpack_names(gens[i].target, bound);
  }
  for (const auto* el : p.elements)
    if (el) collect_expr_references(*el, inner);
  // The loop variables are taken out only after bound holds the targets of all generators, because
  // a name read in one generator can be the variable of another.
  for (StringId n : inner)
    if (!bound.contains(n)) refs.insert(n);
}

// Adds the candidates that lambdas inside the expression use. A plain read is not a capture, as it
// happens in the scope's own frame: `x + 1` adds nothing, while `lambda: x + 1` adds x.
void collect_expr_captures(const ExprLoc& e, const NameSet& candidates, NameSet& captured) {
  auto recurse = [&](const ExprLoc& c) { collect_expr_captures(c, candidates, captured); };
  if (for_each_child(e, recurse)) return;
  if (auto* l = std::get_if<ExprLambdaRaw>(&e.expr)) {
    for_each_default(l->signature, [&](const ExprLoc& d) {
      NameSet r;
      collect_expr_references(d, r);
      for (StringId n : r)
        if (candidates.contains(n)) captured.insert(n);
    });
    const auto params = param_names(l->signature);
    const NameSet pset(params.begin(), params.end());
    NameSet body;
    collect_expr_references(*l->body, body);
    for (StringId n : body)
      if (!pset.contains(n) && candidates.contains(n)) captured.insert(n);
    // A lambda inside this one can still reach the outer names except those hidden by this one's
    // parameters. With x as a candidate, `lambda x: lambda: x` captures nothing, because the inner
    // x is the parameter.
    NameSet deeper;
    for (StringId n : candidates)
      if (!pset.contains(n)) deeper.insert(n);
    collect_expr_captures(*l->body, deeper, captured);
    return;
  }
  CompParts p = comp_parts(e);
  if (!p.generators) return;
  // A comprehension is prepared within the scope it stands in, so it captures nothing by itself
  // and its parts are searched with the same candidates.
  for (const auto& g : *p.generators) {
    recurse(g.iter);
    for (const auto& c : g.ifs) recurse(c);
  }
  for (const auto* el : p.elements)
    if (el) recurse(*el);
}

// Collects the names a statement binds or declares in its own scope, whether or not that branch
// would run, because Python settles a name's scope for the whole body. A name can land both in a
// and in g, as `global x; x = 1` shows; scan_function_body takes such globals out of the locals
// afterwards.
void collect_bindings(const Stmt& s, NameSet& g, NameSet& nl, NameSet& a) {
  // A walrus is the one way an expression binds a name in the scope around it, so w is applied to
  // expressions and the statement's own targets are added directly.
  auto w = [&](const ExprLoc& e) { collect_walrus_targets(e, a); };
  std::visit(overloaded{
                 [](const StmtPass&) {},
                 [&](const StmtExpr& x) { w(x.value); },
                 [&](const StmtReturn& x) {
                   if (x.value) w(*x.value);
                 },
                 [&](const StmtRaise& x) {
                   if (x.exception) w(*x.exception);
                   if (x.cause) w(*x.cause);
                 },
                 [&](const StmtAssert& x) {
                   w(x.test);
                   if (x.msg) w(*x.msg);
                 },
                 [&](const StmtAssign& x) {
                   a.insert(x.target.name_id);
                   w(x.value);
                 },
                 [&](const StmtUnpackAssign& x) {
                   for (const auto& t : x.targets) unpack_names(t, a);
                   w(x.value);
                 },
                 [&](const StmtOpAssign& x) {
                   a.insert(x.target.name_id);
                   w(x.value);
                 },
                 [&](const StmtSubscriptOpAssign& x) {
                   // Storing into a subscript or an attribute binds no name, so only walrus
                   // targets within its parts count.
                   w(x.object);
                   w(x.index);
                   w(x.value);
                 },
                 [&](const StmtSubscriptAssign& x) {
                   w(x.object);
                   w(x.index);
                   w(x.value);
                 },
                 [&](const StmtAttrOpAssign& x) {
                   w(x.object);
                   w(x.value);
                 },
                 [&](const StmtAttrAssign& x) {
                   w(x.object);
                   w(x.value);
                 },
                 [&](const StmtChainAssign& x) {
                   for (const auto& t : x.targets)
                     std::visit(overloaded{
                                    [&](const AssignName& n) { a.insert(n.id.name_id); },
                                    [&](const AssignUnpack& u) {
                                      for (const auto& c : u.targets) unpack_names(c, a);
                                    },
                                    [&](const AssignSubscript& u) {
                                      w(u.object);
                                      w(u.index);
                                    },
                                    [&](const AssignAttr& u) { w(u.object); },
                                },
                                t.v);
                   w(x.value);
                 },
                 [&](const StmtFor& x) {
                   unpack_names(x.target, a);
                   w(x.iter);
                   block_bindings(x.body, g, nl, a);
                   block_bindings(x.orelse, g, nl, a);
                 },
                 [&](const StmtWhile& x) {
                   w(x.test);
                   block_bindings(x.body, g, nl, a);
                   block_bindings(x.orelse, g, nl, a);
                 },
                 [&](const StmtIf& x) {
                   w(x.test);
                   block_bindings(x.body, g, nl, a);
                   block_bindings(x.orelse, g, nl, a);
                 },
                 [](const StmtBreak&) {},
                 [](const StmtContinue&) {},
                 [&](const StmtFunctionDef& x) {
                   // The def binds its name in this scope, but its body is a scope of its own and
                   // is not entered.
                   a.insert(x.name.name_id);
                   for (const auto& d : x.decorators) w(d);
                 },
                 [&](const StmtClassDef& x) {
                   a.insert(x.name.name_id);
                   for (const auto& d : x.decorators) w(d);
                 },
                 [&](const StmtGlobal& x) { g.insert(x.names.begin(), x.names.end()); },
                 [&](const StmtNonlocal& x) { nl.insert(x.names.begin(), x.names.end()); },
                 [&](const StmtTry& x) {
                   block_bindings(x.body, g, nl, a);
                   for (const auto& h : x.handlers) {
                     // `except E as e` binds e in the surrounding scope like an assignment, since
                     // a handler opens no scope.
                     if (h.name) a.insert(h.name->name_id);
                     block_bindings(h.body, g, nl, a);
                   }
                   block_bindings(x.orelse, g, nl, a);
                   block_bindings(x.finalbody, g, nl, a);
                 },
                 [&](const StmtWith& x) {
                   if (x.item.target) unpack_names(*x.item.target, a);
                   w(x.item.context);
                   block_bindings(x.body, g, nl, a);
                 },
                 [&](const StmtImport& x) {
                   for (const auto& e : x.entries) a.insert(e.binding.name_id);
                 },
                 [&](const StmtImportFrom& x) {
                   for (const auto& e : x.entries) a.insert(e.binding.name_id);
                 },
             },
             s.v);
}

namespace {

// The expressions a statement reads (the ones collect_references and
// collect_captures visit), and its nested blocks.
template <class FE, class FB>
void for_each_stmt_part(const Stmt& s, FE&& expr, FB&& block) {
  // Names that are stored to go to neither callback, so a walk that cares about them has to look
  // at the statement itself, as collect_references does for `x += 1`.
  std::visit(overloaded{
                 [](const StmtPass&) {},
                 [&](const StmtExpr& x) { expr(x.value); },
                 [&](const StmtReturn& x) {
                   if (x.value) expr(*x.value);
                 },
                 [&](const StmtRaise& x) {
                   if (x.exception) expr(*x.exception);
                   if (x.cause) expr(*x.cause);
                 },
                 [&](const StmtAssert& x) {
                   expr(x.test);
                   if (x.msg) expr(*x.msg);
                 },
                 [&](const StmtAssign& x) { expr(x.value); },
                 [&](const StmtUnpackAssign& x) { expr(x.value); },
                 [&](const StmtOpAssign& x) { expr(x.value); },
                 [&](const StmtSubscriptOpAssign& x) {
                   expr(x.object);
                   expr(x.index);
                   expr(x.value);
                 },
                 [&](const StmtSubscriptAssign& x) {
                   expr(x.object);
                   expr(x.index);
                   expr(x.value);
                 },
                 [&](const StmtAttrOpAssign& x) {
                   expr(x.object);
                   expr(x.value);
                 },
                 [&](const StmtAttrAssign& x) {
                   expr(x.object);
                   expr(x.value);
                 },
                 [&](const StmtChainAssign& x) {
                   for (const auto& t : x.targets)
                     std::visit(overloaded{
                                    [](const AssignName&) {},
                                    [](const AssignUnpack&) {},
                                    [&](const AssignSubscript& u) {
                                      // In `a[i] = v` both a and i are evaluated to find the place
                                      // to store, so they are reads although they stand on the
                                      // left.
                                      expr(u.object);
                                      expr(u.index);
                                    },
                                    [&](const AssignAttr& u) { expr(u.object); },
                                },
                                t.v);
                   expr(x.value);
                 },
                 [&](const StmtFor& x) {
                   expr(x.iter);
                   block(x.body);
                   block(x.orelse);
                 },
                 [&](const StmtWhile& x) {
                   expr(x.test);
                   block(x.body);
                   block(x.orelse);
                 },
                 [&](const StmtIf& x) {
                   expr(x.test);
                   block(x.body);
                   block(x.orelse);
                 },
                 [](const StmtBreak&) {},
                 [](const StmtContinue&) {},
                 [&](const StmtFunctionDef& x) {
                   // Only the decorators run in the surrounding scope; collect_references and
                   // collect_captures look into the def's body by themselves.
                   for (const auto& d : x.decorators) expr(d);
                 },
                 [&](const StmtClassDef& x) {
                   for (const auto& d : x.decorators) expr(d);
                 },
                 [](const StmtGlobal&) {},
                 [](const StmtNonlocal&) {},
                 [&](const StmtTry& x) {
                   block(x.body);
                   for (const auto& h : x.handlers) {
                     if (h.type) expr(*h.type);
                     block(h.body);
                   }
                   block(x.orelse);
                   block(x.finalbody);
                 },
                 [&](const StmtWith& x) {
                   expr(x.item.context);
                   block(x.body);
                 },
                 [](const StmtImport&) {},
                 [](const StmtImportFrom&) {},
             },
             s.v);
}

}  // namespace

// `x += 1` reads x before it stores it, but the target is an identifier and not an expression, so
// it is added here. A nested def contributes its free names, which this scope must be able to hand
// inward even if it does not use them itself.
void collect_references(const Stmt& s, NameSet& refs) {
  if (auto* op = std::get_if<StmtOpAssign>(&s.v)) refs.insert(op->target.name_id);
  if (auto* d = std::get_if<StmtFunctionDef>(&s.v)) nested_def_references(*d, refs);
  for_each_stmt_part(
      s, [&](const ExprLoc& e) { collect_expr_references(e, refs); },
      [&](const Block& b) { block_references(b, refs); });
}

// A definition is examined as a whole first, then its decorators are searched like other
// expressions. Blocks such as a loop body keep the same candidates because they open no scope.
void collect_captures(const Stmt& s, const NameSet& candidates, NameSet& captured) {
  if (auto* d = std::get_if<StmtFunctionDef>(&s.v)) collect_nested_def_captures(&d->signature, d->body, candidates, captured);
  if (auto* c = std::get_if<StmtClassDef>(&s.v)) collect_nested_def_captures(nullptr, c->body, candidates, captured);
  for_each_stmt_part(
      s, [&](const ExprLoc& e) { collect_expr_captures(e, candidates, captured); },
      [&](const Block& b) { block_captures(b, candidates, captured); });
}

// For `def f(a): b = a + c; return lambda: b` assigned holds b, the locals are a and b, and the
// lambda captures b. The names read are a, b and c, of which only c is neither local nor declared,
// so it alone becomes implicit_free.
BodyScan scan_function_body(const Block& body, const std::vector<StringId>& params) {
  BodyScan scan;
  block_bindings(body, scan.declared_globals, scan.declared_nonlocals, scan.assigned);
  // A declared global is no local even when it is assigned. With `global n; n = 1`, n is in
  // assigned but not in locals, so a nested definition does not capture it from here.
  NameSet locals;
  for (StringId p : params)
    if (!scan.declared_globals.contains(p)) locals.insert(p);
  for (StringId n : scan.assigned)
    if (!scan.declared_globals.contains(n)) locals.insert(n);
  block_captures(body, locals, scan.captured);
  NameSet refs;
  block_references(body, refs);
  // Nothing outside the body is known here, so implicit_free can also hold globals and builtins.
  // prepare_function and prepare_class keep only the names that are visible in an enclosing scope.
  for (StringId n : refs)
    if (!locals.contains(n) && !scan.declared_globals.contains(n) && !scan.declared_nonlocals.contains(n))
      scan.implicit_free.insert(n);
  return scan;
}

namespace {

// Declared ahead because stmt_nested_globals and nested_globals call each other.
void nested_globals(const Block& b, NameSet& out);

void expr_nested_globals(const ExprLoc&, NameSet&) {
  // Lambda bodies are expressions: they cannot declare anything.
}

// Adds the names declared `global` in definitions at whatever depth below this statement.
// block_bindings does not enter inner definitions, so each body is read for its own declarations
// and then walked again for the definitions it contains. The nonlocal and assigned names gathered
// on the way are dropped.
void stmt_nested_globals(const Stmt& s, NameSet& out) {
  if (auto* d = std::get_if<StmtFunctionDef>(&s.v)) {
    NameSet g, nl, a;
    block_bindings(d->body, g, nl, a);
    out.insert(g.begin(), g.end());
    nested_globals(d->body, out);
    return;
  }
  if (auto* c = std::get_if<StmtClassDef>(&s.v)) {
    NameSet g, nl, a;
    block_bindings(c->body, g, nl, a);
    out.insert(g.begin(), g.end());
    nested_globals(c->body, out);
    return;
  }
  // Definitions can also stand inside an if, a loop, a try or a with, so the blocks of these
  // statements are searched too. A `global` statement standing directly in such a block adds
  // nothing in this walk.
  for_each_stmt_part(
      s, [&](const ExprLoc& e) { expr_nested_globals(e, out); }, [&](const Block& b) { nested_globals(b, out); });
}

void nested_globals(const Block& b, NameSet& out) {
  for (const auto& s : b) stmt_nested_globals(s, out);
}

}  // namespace

// A name counts as bound if the module assigns it or a nested definition declares it global,
// because that definition may assign it later. `def f(): global n; n = 1` puts both f and n in the
// result. The module's own `global` and `nonlocal` names land in g and nl, which are not returned.
NameSet module_bound_names(const Block& module) {
  NameSet g, nl, bound;
  block_bindings(module, g, nl, bound);
  nested_globals(module, bound);
  return bound;
}

}  // namespace obrix
