/*
 * Walks a module's statements once, in source order, and rewrites the tree in place so that the
 * identifiers it resolves carry a scope and a slot. prepare_module sets up the module's Preparer
 * and starts prepare_block, which hands statements to prepare_stmt and through it expressions to
 * prepare_expr. The body of a def, lambda or class is first scanned as a whole by
 * scan_function_body, then walked with a child Preparer, and its closure is laid out against the
 * enclosing one. The first error ends the walk and leaves the tree partly rewritten, so a failed
 * tree must not be prepared again.
 */
#include "obrix/src/compile/prepare.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "obrix-types/src/builtin_function.hpp"
#include "obrix-types/src/exceptions.hpp"
#include "obrix-types/src/internal_error.hpp"
#include "obrix-types/src/overloaded.hpp"
#include "obrix/src/compile/prepare_scan.hpp"
#include "obrix/src/types/type.hpp"

namespace obrix {

namespace {

using PResult = Result<void, ParseError>;

// Writes the resolution only; name_id and position keep their values.
void fill(Identifier& id, const ResolvedName& r) {
  id.scope = r.scope;
  id.namespace_id = r.slot;
}

}  // namespace

// The pointers are borrowed from the signature, so they last only as long as the def statement or
// the lambda record that owns it. For `def f(a, b=1, *, c=2)` the list holds the expressions 1 and
// 2, with no entry for a. A record whose signature is not set yet gives an empty list.
std::vector<const ExprLoc*> PreparedFunction::defaults() const {
  std::vector<const ExprLoc*> out;
  if (!signature) return out;
  for (const auto* group : {&signature->posonly, &signature->args, &signature->kwonly})
    for (const auto& p : *group)
      if (p.default_value) out.push_back(p.default_value.get());
  return out;
}

// name_text keeps a reference to the interner, so the interner must outlive the environment. The
// string it returns is a copy and does not depend on the interner afterwards.
PrepareEnv prepare_env(const Interner& interner) {
  PrepareEnv env;
  env.name_text = [&interner](StringId id) { return std::string(interner.get_str(id)); };
  env.builtin_from_str = [](std::string_view t) { return builtin_from_str(t); };
  return env;
}

// Resolves a name as the target of a store and writes the result into the identifier. With
// add_assigned the name enters p.bound_names first, so the set already holds it when resolve_name
// runs; a caller that passes false leaves the set to others.
PResult PreparePass::bind_store(Preparer& p, Identifier& id, bool add_assigned) {
  if (add_assigned) p.bound_names.insert(id.name_id);
  auto r = OBRIX_TRY(p.resolve_name(id.name_id, id.position, false));
  fill(id, r);
  return {};
}

// Binds the names of a target from left to right, going into nested tuples: `a, (b, *c)` binds a,
// b and c in that order. Starred and plain names are stored alike at this stage.
PResult PreparePass::prepare_target(Preparer& p, UnpackTarget& t) {
  return std::visit(overloaded{
                        [&](UnpackName& n) { return bind_store(p, n.id); },
                        [&](UnpackStarred& n) { return bind_store(p, n.id); },
                        [&](UnpackTuple& n) -> PResult {
                          for (auto& c : n.targets) OBRIX_TRY(prepare_target(p, c));
                          return {};
                        },
                    },
                    t.v);
}

// The counterpart of prepare_target for comprehension loops. Names take their slot from
// alloc_comp_var_slot and the scope CompVar instead of going through bind_store, so this step does
// not enter them in bound_names.
PResult PreparePass::prepare_comp_target(Preparer& p, UnpackTarget& t) {
  auto one = [&](Identifier& id) -> PResult {
    auto slot = OBRIX_TRY(p.alloc_comp_var_slot(id.name_id, id.position));
    id.scope = NameScope::CompVar;
    id.namespace_id = slot;
    return {};
  };
  return std::visit(overloaded{
                        [&](UnpackName& n) { return one(n.id); },
                        [&](UnpackStarred& n) { return one(n.id); },
                        [&](UnpackTuple& n) -> PResult {
                          for (auto& c : n.targets) OBRIX_TRY(prepare_comp_target(p, c));
                          return {};
                        },
                    },
                    t.v);
}

// A null pointer is accepted and means there is nothing to resolve. Keyword names are labels for
// the callee, so only their values are prepared. In the mixed form the order is positional,
// keyword, `*args`, then `**kwargs`.
PResult PreparePass::prepare_args(Preparer& p, ArgExprs* args) {
  if (!args) return {};
  auto P = [&](ExprLoc& e) { return prepare_expr(p, e); };
  return std::visit(overloaded{
                        [](ArgsEmpty&) -> PResult { return {}; },
                        [&](ArgsOne& a) { return P(a.arg); },
                        [&](ArgsTwo& a) -> PResult {
                          OBRIX_TRY(P(a.first));
                          return P(a.second);
                        },
                        [&](ArgsArgs& a) -> PResult {
                          for (auto& e : a.args) OBRIX_TRY(P(e));
                          return {};
                        },
                        [&](ArgsKwargs& a) -> PResult {
                          for (auto& k : a.kwargs) OBRIX_TRY(P(k.value));
                          return {};
                        },
                        [&](ArgsArgsKargs& a) -> PResult {
                          if (a.args)
                            for (auto& e : *a.args) OBRIX_TRY(P(e));
                          if (a.kwargs)
                            for (auto& k : *a.kwargs) OBRIX_TRY(P(k.value));
                          if (a.var_args) OBRIX_TRY(P(*a.var_args));
                          if (a.var_kwargs) OBRIX_TRY(P(*a.var_kwargs));
                          return {};
                        },
                        [&](ArgsUnpacking& a) -> PResult {
                          for (auto& i : a.args) OBRIX_TRY(P(i.value));
                          for (auto& k : a.kwargs) OBRIX_TRY(P(k.value));
                          return {};
                        },
                    },
                    args->v);
}

// Literal parts hold nothing to resolve. A format spec is itself a list of parts and can hold
// interpolations, so `f"{x:{w}}"` resolves x and then, through the recursion, w.
PResult PreparePass::prepare_fstring(Preparer& p, std::vector<FStringPart>& parts) {
  for (auto& part : parts) {
    if (part.kind != FStringPart::Kind::Interpolation) continue;
    if (part.expr) OBRIX_TRY(prepare_expr(p, *part.expr));
    if (part.format_spec) OBRIX_TRY(prepare_fstring(p, part.format_spec->parts));
  }
  return {};
}

// Resolves a comprehension without a child Preparer: its loop variables live in a CompScope pushed
// for the duration, while its walrus targets belong to the scope around it. elements must not be
// empty, because a walrus target takes its error position from the first one. On success cells
// holds the slots that captured_slots reports for the loop variables.
PResult PreparePass::prepare_comprehension(Preparer& p, std::vector<Comprehension>& gens,
                                           std::vector<ExprLoc*> elements, std::vector<std::uint16_t>& cells) {
  NameSet walrus;
  for (auto* el : elements) collect_walrus_targets(*el, walrus);
  for (auto& g : gens)
    for (auto& c : g.ifs) collect_walrus_targets(c, walrus);
  // Walrus targets get their slots in the surrounding function or module before the parts of the
  // comprehension are resolved, so in `[y for x in a if (y := x)]` the element y finds its slot
  // wherever it is met. Going through the names sorted keeps slot numbers independent of the set's
  // iteration order.
  for (StringId n : sorted_names(walrus)) {
    const CodeRange at = elements.front()->position;
    if (p.function_scope)
      OBRIX_TRY(p.function_scope->names.get_or_insert(n, at));
    else
      OBRIX_TRY(p.global_names->get_or_insert(n, at));
    p.bound_names.insert(n);
  }
  if (gens.empty()) throw InternalError("comprehension must have at least one generator");
  const std::uint16_t saved = p.comp_slot_counter;
  p.comp_scopes.emplace_back();
  // The first iterable is resolved while the new CompScope is still empty, so in `[x for x in x]`
  // the last x is the surrounding one. Python evaluates that iterable outside the comprehension.
  OBRIX_TRY(prepare_expr(p, gens[0].iter));
  OBRIX_TRY(prepare_comp_target(p, gens[0].target));
  // The remaining targets get their slots before a condition or a later iterable is resolved,
  // because in Python a loop variable is local to the whole comprehension. In `[y for x in a for y
  // in y]` the last y therefore means the loop variable and not an outer y.
  for (std::size_t i = 1; i < gens.size(); ++i) OBRIX_TRY(prepare_comp_target(p, gens[i].target));
  for (auto& c : gens[0].ifs) OBRIX_TRY(prepare_expr(p, c));
  for (std::size_t i = 1; i < gens.size(); ++i) {
    OBRIX_TRY(prepare_expr(p, gens[i].iter));
    for (auto& c : gens[i].ifs) OBRIX_TRY(prepare_expr(p, c));
  }
  for (auto* el : elements) OBRIX_TRY(prepare_expr(p, *el));
  if (p.comp_scopes.empty()) throw InternalError("comprehension scope was pushed");
  // The captured slots are read after the elements are prepared, since a lambda in an element may
  // be what captures a loop variable, and before the pop discards the scope.
  cells = p.comp_scopes.back().captured_slots();
  p.comp_scopes.pop_back();
  // Hands the slot numbers back, so that a comprehension that follows can use them again. One
  // nested in this one was finished while these numbers were still taken.
  p.comp_slot_counter = saved;
  return {};
}

// Resolves one expression tree. Names and raw lambdas are dealt with before the std::visit because
// they can assign a new alternative to e.expr, which would destroy the one a visiting handler is
// working on; the handlers below change only fields. An expression must pass through here once,
// since a lambda that is already prepared throws.
PResult PreparePass::prepare_expr(Preparer& p, ExprLoc& e) {
  auto P = [&](ExprLoc& c) { return prepare_expr(p, c); };
  // Optional parts, such as a slice bound or a dict key, count as prepared when they are absent.
  auto PB = [&](ExprBox& c) -> PResult { return c ? P(*c) : PResult{}; };
  if (auto* n = std::get_if<ExprName>(&e.expr)) {
    auto r = OBRIX_TRY(p.resolve_name_or_builtin(n->id.name_id, n->id.position));
    // Assigning the builtin to e.expr destroys the ExprName that n points to, so n must not be
    // used after it. v stays valid because it points into r.
    if (auto* v = std::get_if<Value>(&r))
      e.expr = ExprBuiltin{*v};
    else
      fill(n->id, std::get<ResolvedName>(r));
    return {};
  }
  if (auto* l = std::get_if<ExprLambdaRaw>(&e.expr)) {
    // The record lives on the heap, so owned_body and owned_signature keep their addresses while
    // prepare_function works on them and when the shared pointer moves into the tree.
    auto f = std::make_shared<PreparedFunction>();
    f->owned_signature = std::move(l->signature);
    // Wrapping the body in a return statement lets prepare_function scan and prepare it like the
    // body of a def. l stays valid until e.expr is replaced at the end of this branch.
    Stmt ret{StmtReturn{std::move(*l->body)}};
    f->owned_body.push_back(std::move(ret));
    f->is_lambda = true;
    // A lambda binds no name in its scope, so prepare_function gets a null name and this
    // identifier carries a constant Local slot 0 that was not resolved.
    Identifier name{l->name, e.position, NamespaceId{0}, NameScope::Local};
    auto prepared = OBRIX_TRY(prepare_function(p, nullptr, f->owned_signature, f->owned_body, e.position, false));
    // Move the analysis results into the record that owns the body.
    f->closure = std::move(prepared->closure);
    f->params = std::move(prepared->params);
    f->namespace_size = prepared->namespace_size;
    f->slot_names = std::move(prepared->slot_names);
    f->body = &f->owned_body;
    f->signature = &f->owned_signature;
    f->name = name;
    f->position = e.position;
    e.expr = ExprLambda{std::move(f)};
    return {};
  }
  return std::visit(
      overloaded{
          [](ExprLiteral&) -> PResult { return {}; },
          [](ExprBuiltin&) -> PResult { return {}; },
          [](ExprName&) -> PResult { return {}; },
          [&](ExprCall& x) -> PResult {
            // Arguments are resolved before the callee's name, so in `f(g)` an error about g is
            // reported ahead of one about f.
            OBRIX_TRY(prepare_args(p, x.args.get()));
            if (x.callable.kind == Callable::Kind::Name) {
              auto r = OBRIX_TRY(p.resolve_name_or_builtin(x.callable.name.name_id, x.callable.name.position));
              if (auto* v = std::get_if<Value>(&r)) {
                // A call to a builtin carries the value itself and its name stays unresolved, so
                // the kind must be checked before the slot in name is used.
                x.callable.kind = Callable::Kind::Builtin;
                x.callable.builtin = *v;
              } else {
                fill(x.callable.name, std::get<ResolvedName>(r));
              }
            }
            return {};
          },
          [&](ExprAttrCall& x) -> PResult {
            OBRIX_TRY(P(*x.object));
            return prepare_args(p, x.args.get());
          },
          [&](ExprIndirectCall& x) -> PResult {
            OBRIX_TRY(P(*x.callable));
            return prepare_args(p, x.args.get());
          },
          [&](ExprAttrGet& x) { return P(*x.object); },
          [&](ExprOp& x) -> PResult {
            OBRIX_TRY(P(*x.left));
            return P(*x.right);
          },
          [&](ExprCmpOp& x) -> PResult {
            OBRIX_TRY(P(*x.left));
            return P(*x.right);
          },
          [&](ExprChainCmp& x) -> PResult {
            OBRIX_TRY(P(*x.left));
            for (auto& [op, c] : x.comparisons) OBRIX_TRY(P(c));
            return {};
          },
          [&](ExprList& x) -> PResult {
            for (auto& i : x.items) OBRIX_TRY(P(i.value));
            return {};
          },
          [&](ExprTuple& x) -> PResult {
            for (auto& i : x.items) OBRIX_TRY(P(i.value));
            return {};
          },
          [&](ExprSet& x) -> PResult {
            for (auto& i : x.items) OBRIX_TRY(P(i.value));
            return {};
          },
          [&](ExprSubscript& x) -> PResult {
            OBRIX_TRY(P(*x.object));
            return P(*x.index);
          },
          [&](ExprSlice& x) -> PResult {
            OBRIX_TRY(PB(x.lower));
            OBRIX_TRY(PB(x.upper));
            return PB(x.step);
          },
          [&](ExprDict& x) -> PResult {
            for (auto& i : x.items) {
              OBRIX_TRY(PB(i.key));
              OBRIX_TRY(P(i.value));
            }
            return {};
          },
          [&](ExprNot& x) { return P(*x.operand); },
          [&](ExprUnaryMinus& x) { return P(*x.operand); },
          [&](ExprUnaryPlus& x) { return P(*x.operand); },
          [&](ExprUnaryInvert& x) { return P(*x.operand); },
          [&](ExprAwait& x) { return P(*x.operand); },
          [&](ExprFString& x) { return prepare_fstring(p, x.parts); },
          [&](ExprIfElse& x) -> PResult {
            OBRIX_TRY(P(*x.test));
            OBRIX_TRY(P(*x.body));
            return P(*x.orelse);
          },
          [&](ExprListComp& x) -> PResult {
            // An absent element means a malformed tree and not a mistake in the program, so it
            // throws instead of returning a ParseError.
            if (!x.elt) throw InternalError("list comp must have elt");
            return prepare_comprehension(p, x.generators, {x.elt.get()}, x.comp_cell_slots);
          },
          [&](ExprSetComp& x) -> PResult {
            if (!x.elt) throw InternalError("set comp must have elt");
            return prepare_comprehension(p, x.generators, {x.elt.get()}, x.comp_cell_slots);
          },
          [&](ExprDictComp& x) -> PResult {
            if (!x.key || !x.value) throw InternalError("dict comp must have key/value");
            return prepare_comprehension(p, x.generators, {x.key.get(), x.value.get()}, x.comp_cell_slots);
          },
          [](ExprLambdaRaw&) -> PResult { return {}; },  // handled above
          [](ExprLambda&) -> PResult {
            throw InternalError(
                "internal error: entered unreachable code: Expr::Lambda should not exist before prepare phase");
          },
          [&](ExprNamed& x) -> PResult {
            // The value is resolved while the comprehension variables are still in view, so `[(y
            // := x) for x in a]` reads the loop's x. They are hidden only for the store to y.
            OBRIX_TRY(P(*x.value));
            // The target binds in the scope itself, never as a comprehension variable.
            std::vector<CompScope> comps = std::move(p.comp_scopes);
            p.comp_scopes.clear();
            // The result is held instead of going through OBRIX_TRY, so the comprehension scopes
            // are put back on failure too.
            auto r = bind_store(p, x.target);
            p.comp_scopes = std::move(comps);
            return r;
          },
      },
      e.expr);
}

// Prepares one function body and returns a record that points at body and sig without owning them,
// so both must outlive it. p is the enclosing scope and child the new one. sig is const, yet its
// default expressions are rewritten in place, since const does not reach through the pointers that
// hold them.
Result<std::shared_ptr<PreparedFunction>, ParseError> PreparePass::prepare_function(Preparer& p, Identifier* name,
                                                                                    const RawSignature& sig,
                                                                                    Block& body, CodeRange position,
                                                                                    bool is_async) {
  // The name is bound in the enclosing scope before the body is prepared, so it already has its
  // slot there when a recursive body refers to it. A lambda passes null and skips this.
  if (name) OBRIX_TRY(bind_store(p, *name));
  const std::vector<StringId> params = param_names(sig);
  BodyScan scan = scan_function_body(body, params);
  NameSet visible = p.enclosing_visible_names();
  NameSet free;
  // Of the names the body reads without binding or declaring them, only those an enclosing scope
  // can supply become free variables. For `def g(): return x + len(y)` with only x visible, the
  // scan lists x, len and y, and free ends up holding x. The test has to come before visible is
  // moved into the child.
  for (StringId n : scan.implicit_free)
    if (visible.contains(n)) free.insert(n);
  auto child = OBRIX_TRY(new_function(p, params, position, std::move(scan.assigned), std::move(scan.declared_globals),
                                      scan.declared_nonlocals, free, std::move(visible), scan.captured));
  OBRIX_TRY(prepare_block(child, body));
  if (!child.function_scope)
    throw InternalError("internal error: entered unreachable code: child preparer was constructed with new_function");
  FunctionScope& fs = *child.function_scope;
  auto f = std::make_shared<PreparedFunction>();
  f->closure = OBRIX_TRY(resolve_closure(p, fs.free_slots, fs.cell_slots, params, position));
  f->namespace_size = fs.names.size();
  f->slot_names = fs.names.names();
  auto names_of = [](const std::vector<RawParam>& ps) {
    std::vector<StringId> v;
    for (const auto& x : ps) v.push_back(x.name);
    return v;
  };
  auto count_defaults = [](const std::vector<RawParam>& ps) {
    std::uint64_t n = 0;
    for (const auto& x : ps) n += x.default_value ? 1 : 0;
    return n;
  };
  std::vector<bool> kw_defaults;
  // Positional defaults can only sit at the end of their group, so a count describes them, but
  // keyword-only defaults can sit anywhere and need a flag each. `def f(a, b=1, *, c=2, d)` passes
  // a count of 1 for args and the flags true, false.
  for (const auto& x : sig.kwonly) kw_defaults.push_back(x.default_value != nullptr);
  f->params = build_signature(names_of(sig.posonly), count_defaults(sig.posonly), names_of(sig.args),
                              count_defaults(sig.args), names_of(sig.kwonly), kw_defaults, sig.vararg, sig.kwarg);
  // Defaults are evaluated in the enclosing scope, after the body was prepared.
  for (const auto* group : {&sig.posonly, &sig.args, &sig.kwonly})
    for (const auto& x : *group)
      if (x.default_value) OBRIX_TRY(prepare_expr(p, *x.default_value));
  f->body = &body;
  f->signature = &sig;
  if (name) f->name = *name;
  f->position = position;
  f->is_async = is_async;
  return f;
}

// Follows the same path as prepare_function, but with no parameters, a scope marked as a class
// body, and a result that holds only the layout. name and name_again are both stores in the
// enclosing scope; the second passes false because the first has already put its name in
// bound_names when they are the same.
PResult PreparePass::prepare_class(Preparer& p, StmtClassDef& c) {
  OBRIX_TRY(bind_store(p, c.name));
  OBRIX_TRY(bind_store(p, c.name_again, false));
  for (auto& d : c.decorators) OBRIX_TRY(prepare_expr(p, d));
  BodyScan scan = scan_function_body(c.body, {});
  scan.captured.clear();  // a class body has no cells of its own
  NameSet visible = p.enclosing_visible_names();
  NameSet free;
  for (StringId n : scan.implicit_free)
    if (visible.contains(n)) free.insert(n);
  auto child = OBRIX_TRY(new_function(p, {}, c.position, std::move(scan.assigned), std::move(scan.declared_globals),
                                      scan.declared_nonlocals, free, std::move(visible), scan.captured));
  // Set before the body is walked, because prepare_stmt consults the flag to record names in
  // class_assigned.
  child.is_class_body = true;
  OBRIX_TRY(prepare_block(child, c.body));
  if (!child.function_scope)
    throw InternalError(
        "internal error: entered unreachable code: class-body preparer was constructed with new_function");
  FunctionScope& fs = *child.function_scope;
  for (auto& m : c.members) {
    // find sees only indexed names, so by now each member must have an ordinary slot in the body's
    // scope. A miss is an inconsistency inside the compiler, hence the throw.
    auto slot = fs.names.find(m.name_id);
    if (!slot) throw InternalError(fmt::format("class member '{}' missing from class-body locals", p.text(m.name_id)));
    m.scope = NameScope::Local;
    m.namespace_id = *slot;
  }
  if (!fs.cell_slots.empty()) {
    // Taking the lowest slot makes the reported name independent of the order in which the map is
    // iterated.
    StringId shadow = std::min_element(fs.cell_slots.begin(), fs.cell_slots.end(), [](const auto& a, const auto& b) {
                        return a.second < b.second;
                      })->first;
    return unexpected(ParseError{
        ParseError::Kind::NotSupported, c.position,
        fmt::format("class member '{}' that shadows a captured variable of the same name from an enclosing scope",
                    p.text(shadow))});
  }
  auto cls = std::make_shared<PreparedClass>();
  cls->closure = OBRIX_TRY(resolve_closure(p, fs.free_slots, fs.cell_slots, {}, c.position));
  cls->namespace_size = fs.names.size();
  cls->slot_names = fs.names.names();
  // The key is the statement's address, as it is for functions, so the statement must stay in
  // place until its record has been looked up. Copying the tree or growing the block would leave a
  // stale key.
  defs_.classes[&c] = std::move(cls);
  return {};
}

// Resolves one statement in p's scope. Plain, unpacking and chained assignments resolve the value
// before the targets, as Python evaluates them, while an augmented assignment and a for loop
// resolve their target first. Slot numbers and the choice of the first error follow this order.
PResult PreparePass::prepare_stmt(Preparer& p, Stmt& s) {
  auto P = [&](ExprLoc& e) { return prepare_expr(p, e); };
  auto B = [&](Block& b) { return prepare_block(p, b); };
  return std::visit(
      overloaded{
          [](StmtPass&) -> PResult { return {}; },
          [&](StmtExpr& x) { return P(x.value); },
          [&](StmtReturn& x) -> PResult { return x.value ? P(*x.value) : PResult{}; },
          [&](StmtRaise& x) -> PResult {
            if (!x.exception) return {};
            OBRIX_TRY(P(*x.exception));
            if (x.cause) OBRIX_TRY(P(*x.cause));
            // Raising a builtin exception type by name raises an instance of it.
            if (auto* b = std::get_if<ExprBuiltin>(&x.exception->expr)) {
              ExprCall call;
              call.callable.kind = Callable::Kind::Builtin;
              call.callable.builtin = b->value;
              call.args = std::make_unique<ArgExprs>(ArgExprs{ArgsEmpty{}});
              // Overwrites the node b points into, which is possible only now that its value is in
              // the call.
              x.exception->expr = std::move(call);
            }
            return {};
          },
          [&](StmtAssert& x) -> PResult {
            OBRIX_TRY(P(x.test));
            return x.msg ? P(*x.msg) : PResult{};
          },
          [&](StmtAssign& x) -> PResult {
            OBRIX_TRY(P(x.value));
            OBRIX_TRY(bind_store(p, x.target));
            // Recorded after the value is resolved, so for the read in `x = x` class_assigned does
            // not hold x yet unless an earlier statement of the class put it there.
            if (p.is_class_body) p.class_assigned.insert(x.target.name_id);
            return {};
          },
          [&](StmtUnpackAssign& x) -> PResult {
            OBRIX_TRY(P(x.value));
            for (auto& t : x.targets) OBRIX_TRY(prepare_target(p, t));
            return {};
          },
          [&](StmtOpAssign& x) -> PResult {
            OBRIX_TRY(bind_store(p, x.target));
            return P(x.value);
          },
          [&](StmtSubscriptOpAssign& x) -> PResult {
            OBRIX_TRY(P(x.object));
            OBRIX_TRY(P(x.index));
            return P(x.value);
          },
          [&](StmtSubscriptAssign& x) -> PResult {
            OBRIX_TRY(P(x.object));
            OBRIX_TRY(P(x.index));
            return P(x.value);
          },
          [&](StmtAttrOpAssign& x) -> PResult {
            OBRIX_TRY(P(x.object));
            return P(x.value);
          },
          [&](StmtAttrAssign& x) -> PResult {
            OBRIX_TRY(P(x.object));
            return P(x.value);
          },
          [&](StmtChainAssign& x) -> PResult {
            OBRIX_TRY(P(x.value));
            for (auto& t : x.targets)
              OBRIX_TRY(std::visit(overloaded{
                                       [&](AssignName& n) { return bind_store(p, n.id); },
                                       [&](AssignUnpack& u) -> PResult {
                                         for (auto& c : u.targets) OBRIX_TRY(prepare_target(p, c));
                                         return {};
                                       },
                                       [&](AssignSubscript& u) -> PResult {
                                         OBRIX_TRY(P(u.object));
                                         return P(u.index);
                                       },
                                       [&](AssignAttr& u) { return P(u.object); },
                                   },
                                   t.v));
            return {};
          },
          [&](StmtFor& x) -> PResult {
            OBRIX_TRY(prepare_target(p, x.target));
            OBRIX_TRY(P(x.iter));
            OBRIX_TRY(B(x.body));
            return B(x.orelse);
          },
          [&](StmtWhile& x) -> PResult {
            OBRIX_TRY(P(x.test));
            OBRIX_TRY(B(x.body));
            return B(x.orelse);
          },
          [&](StmtIf& x) -> PResult {
            OBRIX_TRY(P(x.test));
            OBRIX_TRY(B(x.body));
            return B(x.orelse);
          },
          [](StmtBreak&) -> PResult { return {}; },
          [](StmtContinue&) -> PResult { return {}; },
          [&](StmtFunctionDef& x) -> PResult {
            // Decorators are resolved in the enclosing scope, before the def's own name is bound
            // there.
            for (auto& d : x.decorators) OBRIX_TRY(P(d));
            auto f = OBRIX_TRY(prepare_function(p, &x.name, x.signature, x.body, x.name.position, x.is_async));
            defs_.functions[&x] = std::move(f);
            if (p.is_class_body) p.class_assigned.insert(x.name.name_id);
            return {};
          },
          [&](StmtClassDef& x) { return prepare_class(p, x); },
          [&](StmtGlobal& x) { return p.check_global(x.names, x.position); },
          [&](StmtNonlocal& x) { return p.check_nonlocal(x.names, x.position); },
          [&](StmtTry& x) -> PResult {
            OBRIX_TRY(B(x.body));
            // The type is resolved before the name is bound, which is the order in which `except E
            // as e` uses them.
            for (auto& h : x.handlers) {
              if (h.type) OBRIX_TRY(P(*h.type));
              if (h.name) OBRIX_TRY(bind_store(p, *h.name));
              OBRIX_TRY(B(h.body));
            }
            OBRIX_TRY(B(x.orelse));
            return B(x.finalbody);
          },
          [&](StmtWith& x) -> PResult {
            // The context expression comes before the target, so in `with x as x` the read is
            // resolved ahead of the store.
            OBRIX_TRY(P(x.item.context));
            if (x.item.target) OBRIX_TRY(prepare_target(p, *x.item.target));
            return B(x.body);
          },
          [&](StmtImport& x) -> PResult {
            for (auto& e : x.entries) OBRIX_TRY(bind_store(p, e.binding, false));
            return {};
          },
          [&](StmtImportFrom& x) -> PResult {
            for (auto& e : x.entries) OBRIX_TRY(bind_store(p, e.binding, false));
            return {};
          },
      },
      s.v);
}

PResult PreparePass::prepare_block(Preparer& p, Block& block) {
  for (auto& s : block) OBRIX_TRY(prepare_stmt(p, s));
  return {};
}

Result<void, ParseError> prepare_module(Block& module, const Interner& interner, NameMap& globals,
                                        PreparedDefs& defs) {
  const PrepareEnv env = prepare_env(interner);
  // The whole module is scanned before the walk begins, so p starts out knowing names that are
  // bound only further down or declared `global` inside a function.
  Preparer p(env, globals, module_bound_names(module));
  PreparePass pass(defs);
  return pass.prepare_block(p, module);
}

}  // namespace obrix
