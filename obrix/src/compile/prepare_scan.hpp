#pragma once
// The body scan run before a function, lambda or class body is prepared:
// which names it declares global or nonlocal, which it binds, which of its
// locals nested functions capture (those become cells), and which it reads
// without binding (candidates for free variables).
#include <vector>

#include "obrix/src/parse/front_end.hpp"
#include "obrix/src/compile/prepare_scope.hpp"

namespace obrix {

struct BodyScan {
  NameSet declared_globals;
  NameSet declared_nonlocals;
  NameSet assigned;
  NameSet captured;
  NameSet implicit_free;
};

// Parameter names in signature order: positional-only, positional, *args,
// keyword-only, **kwargs.
std::vector<StringId> param_names(const RawSignature& sig);

BodyScan scan_function_body(const Block& body, const std::vector<StringId>& params);

void collect_bindings(const Stmt& s, NameSet& declared_globals, NameSet& declared_nonlocals, NameSet& assigned);
void collect_references(const Stmt& s, NameSet& refs);
void collect_expr_references(const ExprLoc& e, NameSet& refs);
void collect_walrus_targets(const ExprLoc& e, NameSet& out);
void collect_captures(const Stmt& s, const NameSet& candidates, NameSet& captured);
void collect_expr_captures(const ExprLoc& e, const NameSet& candidates, NameSet& captured);

// Every name the module binds: its own bindings and the names that nested
// scopes declare global. A module-level read of a builtin's name is the
// builtin itself only when the name is in none of these.
NameSet module_bound_names(const Block& module);

}  // namespace obrix
