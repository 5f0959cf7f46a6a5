/*
 * Runs the input through parse_module and then, separately, through run_front_end, so that the two
 * verdicts can be compared. Tokens and errors are tested whether or not the parse succeeded, while
 * the tree is visited only when it reported no errors. There check_spans recurses through nested
 * blocks and hands expressions to check_expr_tree, which passes the format specs of f-strings to
 * check_specs. Rendered text and parsed specs are discarded: those calls are made to show that
 * they neither crash nor throw.
 */
#pragma once
// One robustness round over the front end, shared by the libFuzzer target
// and the corpus replay test: parse arbitrary bytes, then walk, render and
// re-check everything the parser returned. Returns a description of the
// first broken invariant, or an empty string.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix/src/format/format_spec.hpp"
#include "obrix/src/parse/front_end.hpp"
#include "obrix/src/parse/nesting.hpp"
#include "obrix/src/parse/parser.hpp"
#include "obrix/src/parse/unparse.hpp"
#include "obrix/src/parse/source_map.hpp"

namespace obrix::parse::fuzz {

inline std::string check_spans(std::string_view src, const std::vector<Stmt*>& body);

// Joins the literal pieces of a spec and skips nested fields, whose own specs are checked by
// recursion. For `>{w}d` the pieces `>` and `d` give `>d`. A rejected spec is a normal outcome,
// and its error text is then rendered instead.
inline void check_specs(const std::vector<FStringElement>& els) {
  std::string spec;
  for (const auto& el : els) {
    if (el.is_field) {
      check_specs(el.spec);
    } else {
      spec += el.text;
    }
  }
  auto r = parse_format_spec(spec);
  if (r.ok()) (void)pack_format_spec(r.value());
  else (void)display_format_spec_error(r.error());
}

inline std::string check_expr_tree(std::string_view src, const Expr* e) {
  // check_spans passes every expression slot of a statement, used or not, so null counts as valid.
  if (!e) return {};
  if (e->span.start > e->span.end || e->span.end > src.size()) return "expression range out of the source";
  (void)unparse_expr(src, e, 300);
  (void)is_nested_deeper_than(e, 200);
  (void)contains_named_expr(e);
  if (e->kind == ExprKind::FString || e->kind == ExprKind::TString)
    for (const auto& p : e->parts)
      for (const auto& el : p.elements)
        if (el.is_field && el.has_spec) check_specs(el.spec);
  return {};
}

inline std::string check_spans(std::string_view src, const std::vector<Stmt*>& body) {
  for (const Stmt* s : body) {
    if (s->span.start > s->span.end || s->span.end > src.size()) return "statement range out of the source";
    for (const Expr* e : {s->value, s->test, s->iter, s->annotation, s->cause})
      if (auto err = check_expr_tree(src, e); !err.empty()) return err;
    for (const Expr* e : s->targets)
      if (auto err = check_expr_tree(src, e); !err.empty()) return err;
    for (const auto* b : {&s->body, &s->orelse, &s->finalbody})
      if (auto err = check_spans(src, *b); !err.empty()) return err;
    for (const auto& c : s->elifs)
      if (auto err = check_spans(src, c.body); !err.empty()) return err;
    for (const auto& h : s->handlers)
      if (auto err = check_spans(src, h.body); !err.empty()) return err;
  }
  return {};
}

inline std::string check_front_end(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto m = parse_module(src);
  if (m->tokens.empty() || m->tokens.back().kind != Tok::EndMarker) return "token list without an end marker";
  std::uint32_t last = 0;
  for (const auto& t : m->tokens) {
    if (t.start > t.end || t.end > size) return "token range out of the source";
    // Equal starts are allowed. Dedent and EndMarker may step back, and they still update `last`:
    // after a token at 12, a Dedent at 10 passes and the next token may start at 10.
    if (t.start < last && t.kind != Tok::Dedent && t.kind != Tok::EndMarker) return "tokens out of order";
    last = t.start;
  }
  SourceMap map(src);
  for (std::size_t i = 0; i < m->errors.size(); ++i) {
    const auto& e = m->errors[i];
    if (e.span.start > e.span.end || e.span.end > size) return "error range out of the source";
    if (e.message.empty()) return "error without a message";
    if (i && m->errors[i - 1].span.start > e.span.start) return "errors out of order";
    (void)map.preview(e.span.start, e.span.end);
  }
  if (m->errors.empty()) {
    (void)dump_stmts(src, m->body);
    if (auto err = check_spans(src, m->body); !err.empty()) return err;
  }
  // the whole front end, conversion included; its errors become exceptions
  auto fe = run_front_end(src, "fuzz.py");
  // A failure with no parser errors is legitimate, since conversion can reject what the parser
  // accepted. Only the reverse, success after a syntax error, is a contradiction.
  if (!fe.ok()) {
    if (fe.error().message.empty()) return "front-end error without a message";
    ObrixException exc = parse_error_to_exception(fe.error(), "fuzz.py", src);
    if (exc.traceback.size() != 1) return "front-end exception without its frame";
  } else if (!m->errors.empty()) {
    return "conversion succeeded after a syntax error";
  }
  return {};
}

}  // namespace obrix::parse::fuzz
