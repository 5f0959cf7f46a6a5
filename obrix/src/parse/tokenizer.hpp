#pragma once
// Python 3.14 tokenizer: indentation, all literal forms (f-strings and
// t-strings as start/middle/end tokens with ordinary tokens inside their
// replacement fields), numbers, operators and line continuation. It never
// fails hard: the first lexical error ends the token list (followed by an
// end marker) and is reported with its byte range.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "obrix/src/parse/ast.hpp"

namespace obrix::parse {

enum class Tok : std::uint8_t {
  EndMarker,
  Newline,
  Indent,
  Dedent,
  Name,
  Number,
  String,        // a plain str or bytes literal, prefix and quotes included
  FStringStart,  // f'/t' prefix and opening quote
  FStringMiddle, // literal text of an f-string or of a format spec (raw source)
  FStringEnd,    // the closing quote
  // keywords
  KwFalse, KwNone, KwTrue, KwAnd, KwAs, KwAssert, KwAsync, KwAwait, KwBreak, KwClass,
  KwContinue, KwDef, KwDel, KwElif, KwElse, KwExcept, KwFinally, KwFor, KwFrom, KwGlobal,
  KwIf, KwImport, KwIn, KwIs, KwLambda, KwNonlocal, KwNot, KwOr, KwPass, KwRaise,
  KwReturn, KwTry, KwWhile, KwWith, KwYield,
  // operators and delimiters
  LPar, RPar, LSqb, RSqb, LBrace, RBrace, Colon, Comma, Semi, Plus, Minus, Star, Slash,
  VBar, Amper, Less, Greater, Equal, Dot, Percent, EqEqual, NotEqual, LessEqual,
  GreaterEqual, Tilde, CircumFlex, LeftShift, RightShift, DoubleStar, PlusEqual, MinEqual,
  StarEqual, SlashEqual, PercentEqual, AmperEqual, VBarEqual, CircumFlexEqual,
  LeftShiftEqual, RightShiftEqual, DoubleStarEqual, DoubleSlash, DoubleSlashEqual, At,
  AtEqual, RArrow, Ellipsis, ColonEqual, Exclamation,
};

// Flags of String and FStringStart tokens.
enum : std::uint8_t {
  kStrBytes = 1,
  kStrRaw = 2,
  kStrTriple = 4,
  kStrTemplate = 8,  // t-string
};

struct Token {
  Tok kind;
  std::uint8_t flags = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

struct SyntaxErrorInfo {
  std::string message;
  Span span;
};

struct TokenizeResult {
  std::vector<Token> tokens;  // always ends with EndMarker
  bool has_error = false;
  SyntaxErrorInfo error;
};

TokenizeResult tokenize(std::string_view source);

// Text of a token kind as it appears in messages ("'('", "NAME", ...).
std::string_view token_kind_text(Tok k);

// Whether a character may stand in a name (at its start when `first`).
// Python's rule: XID_Start or "_" first, XID_Continue after.
bool is_name_char(char32_t cp, bool first);

// 1-based line of a byte offset (counts newline bytes before it).
std::uint32_t line_of(std::string_view source, std::uint32_t offset);

}  // namespace obrix::parse
