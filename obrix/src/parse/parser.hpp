#pragma once
// Recursive-descent parser for Python 3.14 source in module mode. It
// returns the raw syntax tree with byte ranges, the token list and the
// ordered list of syntax errors (the lexer's and its own; it stops at its
// first error). Nesting is limited explicitly, so hostile input ends in
// "Source is too deeply nested" rather than exhausting the native stack.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "obrix/src/parse/ast.hpp"
#include "obrix/src/parse/tokenizer.hpp"

namespace obrix::parse {

// Nesting levels the parser accepts (statements inside statements,
// expressions inside expressions, the two added up).
inline constexpr int kMaxParseDepth = 200;

inline constexpr std::string_view kTooDeeplyNested = "Source is too deeply nested";

struct ParsedModule {
  ParsedModule() = default;
  ParsedModule(const ParsedModule&) = delete;
  ParsedModule& operator=(const ParsedModule&) = delete;

  Arena arena;
  std::vector<Stmt*> body;
  std::vector<Token> tokens;
  // Ordered by position; empty when the source parsed cleanly.
  std::vector<SyntaxErrorInfo> errors;
};

// Parses `source` as a module. Sources of 4 GiB or more are refused with
// an error (positions are 32-bit).
std::unique_ptr<ParsedModule> parse_module(std::string_view source);

}  // namespace obrix::parse
