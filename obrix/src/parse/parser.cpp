// The parser's entry: tokenize, parse, and order the errors found.
#include "obrix/src/parse/parser.hpp"

#include <algorithm>

#include "obrix/src/parse/parser_internal.hpp"

namespace obrix::parse {

using detail::ParseFailure;
using detail::Parser;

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
