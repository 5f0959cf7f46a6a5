#pragma once
// Renders a raw expression back to Python source text (class-body
// annotations become their source text this way). The text reads back as
// the same expression; spacing and quoting are normalised.
#include <optional>
#include <string>
#include <string_view>

#include "obrix/src/parse/ast.hpp"

namespace obrix::parse {

// Returns nothing when the expression nests deeper than `max_depth`
// (callers check depth first; this keeps the renderer itself bounded).
std::optional<std::string> unparse_expr(std::string_view source, const Expr* e, int max_depth = 1000);

}  // namespace obrix::parse
