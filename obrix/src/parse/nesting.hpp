#pragma once
// Read-only walks over raw expressions that the conversion uses where an
// expression is inspected without being converted (class-body values and
// annotations). Both are iterative, so they are safe on any tree.
#include <cstdint>

#include "obrix/src/parse/ast.hpp"

namespace obrix::parse {

// True when `e` nests deeper than `budget` levels (the expression itself
// is one level; a budget of 0 refuses everything).
bool is_nested_deeper_than(const Expr* e, std::uint32_t budget);

// True when `e` contains an assignment expression (`:=`), not looking
// into lambda bodies.
bool contains_named_expr(const Expr* e);

}  // namespace obrix::parse
