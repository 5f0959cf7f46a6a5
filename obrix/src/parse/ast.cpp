/*
 * Renders parsed expressions and statements as compact text in which nodes carry their kind and
 * their start and end offsets in the source. Both entry points set up a Dumper, whose methods call
 * each other down the tree and append to one shared string. Statements write a header line and
 * then their nested blocks, indented, while expressions stay inline. Names are stored as spans,
 * not text, so the source passed in must be the one the tree was parsed from.
 */
#include "obrix/src/parse/ast.hpp"

#include <fmt/format.h>

namespace obrix::parse {

namespace {

// There is no default case, so a compiler that warns about unhandled enumerators can point out a
// new kind missing here. The "?" is reached only by a value that no case matches.
const char* kind_name(ExprKind k) {
  switch (k) {
    case ExprKind::BoolOp: return "BoolOp";
    case ExprKind::NamedExpr: return "NamedExpr";
    case ExprKind::BinOp: return "BinOp";
    case ExprKind::UnaryOp: return "UnaryOp";
    case ExprKind::Lambda: return "Lambda";
    case ExprKind::IfExp: return "IfExp";
    case ExprKind::Dict: return "Dict";
    case ExprKind::Set: return "Set";
    case ExprKind::ListComp: return "ListComp";
    case ExprKind::SetComp: return "SetComp";
    case ExprKind::DictComp: return "DictComp";
    case ExprKind::GeneratorExp: return "GeneratorExp";
    case ExprKind::Await: return "Await";
    case ExprKind::Yield: return "Yield";
    case ExprKind::YieldFrom: return "YieldFrom";
    case ExprKind::Compare: return "Compare";
    case ExprKind::Call: return "Call";
    case ExprKind::FString: return "FString";
    case ExprKind::TString: return "TString";
    case ExprKind::Str: return "Str";
    case ExprKind::Bytes: return "Bytes";
    case ExprKind::Number: return "Number";
    case ExprKind::True: return "True";
    case ExprKind::False: return "False";
    case ExprKind::None: return "None";
    case ExprKind::Ellipsis: return "Ellipsis";
    case ExprKind::Attribute: return "Attribute";
    case ExprKind::Subscript: return "Subscript";
    case ExprKind::Starred: return "Starred";
    case ExprKind::Name: return "Name";
    case ExprKind::List: return "List";
    case ExprKind::Tuple: return "Tuple";
    case ExprKind::Slice: return "Slice";
    case ExprKind::IpyEscape: return "IpyEscape";
  }
  return "?";
}

// The enumerator's numeric value is the index, so the table must keep the declaration order of Op:
// value 3 gives "MatMult". An operator added in the middle of the enum needs its name at the same
// place here, or the later names shift.
const char* op_name(Op op) {
  static const char* names[] = {"Add", "Sub", "Mult", "MatMult", "Div", "Mod", "Pow", "LShift", "RShift", "BitOr",
                                "BitXor", "BitAnd", "FloorDiv", "And", "Or", "Not", "USub", "UAdd", "Invert"};
  return names[static_cast<int>(op)];
}

// Indexed by value like op_name, so the order must match CmpOp: value 7 gives "IsNot".
const char* cmp_name(CmpOp op) {
  static const char* names[] = {"Eq", "NotEq", "Lt", "LtE", "Gt", "GtE", "Is", "IsNot", "In", "NotIn"};
  return names[static_cast<int>(op)];
}

// Indexed by value as well, so the order must match StmtKind: value 8 gives "For".
const char* stmt_name(StmtKind k) {
  static const char* names[] = {"FunctionDef", "ClassDef", "Return", "Delete", "Assign", "TypeAlias", "AugAssign",
                                "AnnAssign", "For", "While", "If", "With", "Match", "Raise", "Try", "Assert",
                                "Import", "ImportFrom", "Global", "Nonlocal", "Expr", "Pass", "Break",
                                "Continue", "IpyEscape"};
  return names[static_cast<int>(k)];
}

// Escapes line breaks and control characters so that a literal can't break the one-line layout: a
// tab comes out as \x09. Backslash and the single quote are escaped too, which keeps the closing
// quote unambiguous.
std::string quote(std::string_view s) {
  std::string out = "'";
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
  // pass the `c < 0x20` test and be written as hex. As it is, they are copied through unchanged.
  for (unsigned char c : s) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// Holds the state of one dump: `out` collects the text and `depth` counts how many expr calls are
// open. Statement nesting isn't counted there but passed along as `level`.
struct Dumper {
  std::string_view src;
  std::string out;
  int depth = 0;

  // Spans are half-open: start 4 and end 7 give the three bytes 4, 5 and 6.
  std::string_view text(Span s) const { return src.substr(s.start, s.end - s.start); }
  void span(Span s) { out += fmt::format("@{}..{}", s.start, s.end); }

  void list(const std::vector<Expr*>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      expr(v[i]);
    }
    out += ']';
  }

  // Writes the groups in signature order and leaves out empty ones, so two plain parameters and a
  // vararg give "params(args[a, b] *c)". `p` is read without a null test: stmt tests it first, and
  // the Lambda case relies on the node having one.
  void params(const Params* p) {
    out += "params(";
    auto one = [&](const Param& pa) {
      out += text(pa.name);
      if (pa.annotation) {
        out += ":";
        expr(pa.annotation);
      }
      if (pa.default_value) {
        out += "=";
        expr(pa.default_value);
      }
    };
    auto group = [&](const char* label, const std::vector<Param>& v) {
      if (v.empty()) return;
      out += label;
      out += "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        one(v[i]);
      }
      out += "] ";
    };
    group("posonly", p->posonly);
    group("args", p->args);
    if (p->has_vararg) {
      out += "*";
      one(p->vararg);
      out += " ";
    }
    group("kwonly", p->kwonly);
    if (p->has_kwarg) {
      out += "**";
      one(p->kwarg);
      out += " ";
    }
    // Each group ends with a space to part it from the next, so the last one is dropped here. With
    // no parameters the last character is "(", and nothing is removed.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    out += ")";
  }

  void elements(const std::vector<FStringElement>& els) {
    out += '[';
    for (std::size_t i = 0; i < els.size(); ++i) {
      if (i) out += ", ";
      const FStringElement& el = els[i];
      if (!el.is_field) {
        out += "Lit(" + quote(el.text) + ")";
        span(el.span);
        continue;
      }
      out += "Field(";
      expr(el.expr);
      // The two debug texts are quoted separately, which makes the whitespace around the
      // expression visible.
      if (el.has_debug) out += " debug=" + quote(el.debug_leading) + "+" + quote(el.debug_trailing);
      if (el.conversion) out += fmt::format(" conv={}", el.conversion);
      // The flag decides, not the contents: a spec that is present but empty still prints as
      // "=[]". A spec can hold fields of its own, hence the recursive call.
      if (el.has_spec) {
        out += " spec";
        span(el.spec_span);
        out += "=";
        elements(el.spec);
      }
      out += ")";
      span(el.span);
    }
    out += ']';
  }

  // Clauses are written in order, each with its own filters right behind it, so nested loops keep
  // their meaning. Each piece starts with a space because the caller has just written the element.
  void comps(const std::vector<Comprehension>& gens) {
    for (const auto& c : gens) {
      out += c.is_async ? " async for " : " for ";
      expr(c.target);
      out += " in ";
      expr(c.iter);
      for (Expr* i : c.ifs) {
        out += " if ";
        expr(i);
      }
    }
  }

  // A null pointer prints as "-", so an absent operand keeps its place: a slice with only `a` set
  // ends in " - -)". Callers can therefore pass optional children without testing them.
  void expr(const Expr* e) {
    if (!e) {
      out += "-";
      return;
    }
    // Limits recursion on deeply nested input: level 1000 is still printed and level 1001 becomes
    // "...". The early return has to undo its own increment, or the siblings that follow would be
    // counted one level too deep.
    if (++depth > 1000) {
      out += "...";
      --depth;
      return;
    }
    out += kind_name(e->kind);
    span(e->span);
    switch (e->kind) {
      case ExprKind::Name: out += "(" + std::string(text(e->name)) + ")"; break;
      case ExprKind::Number:
        switch (e->number_kind) {
          case NumberKind::Int: out += fmt::format("({})", e->int_value); break;
          // A big integer is printed from its stored text instead of int_value, and the "big" mark
          // tells the two forms apart.
          case NumberKind::BigInt: out += "(big " + e->text + ")"; break;
          case NumberKind::Float: out += fmt::format("({})", e->float_value); break;
          case NumberKind::Imaginary: out += fmt::format("({}j)", e->float_value); break;
        }
        break;
      case ExprKind::Str:
      case ExprKind::Bytes: out += "(" + quote(e->text) + ")"; break;
      case ExprKind::BoolOp:
        out += fmt::format("({} ", op_name(e->op));
        list(e->items);
        out += ")";
        break;
      case ExprKind::BinOp:
        out += fmt::format("({} ", op_name(e->op));
        expr(e->a);
        out += " ";
        expr(e->b);
        out += ")";
        break;
      case ExprKind::UnaryOp:
        out += fmt::format("({} ", op_name(e->op));
        expr(e->a);
        out += ")";
        break;
      case ExprKind::NamedExpr:
      case ExprKind::Subscript:
        out += "(";
        expr(e->a);
        out += " ";
        expr(e->b);
        out += ")";
        break;
      case ExprKind::Lambda:
        out += "(";
        params(e->params);
        out += " ";
        expr(e->a);
        out += ")";
        break;
      case ExprKind::IfExp:
      case ExprKind::Slice:
        out += "(";
        expr(e->a);
        out += " ";
        expr(e->b);
        out += " ";
        expr(e->c);
        out += ")";
        break;
      case ExprKind::Dict:
        out += "(";
        for (std::size_t i = 0; i < e->items.size(); ++i) {
          if (i) out += ", ";
          // keys and items run in parallel, and a null key marks an unpacked mapping: `{**m, k:
          // v}` has a null first key with m as its item.
          if (e->keys[i]) {
            expr(e->keys[i]);
            out += ": ";
          } else {
            out += "**";
          }
          expr(e->items[i]);
        }
        out += ")";
        break;
      case ExprKind::Set:
      case ExprKind::List:
      case ExprKind::Tuple: list(e->items); break;
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        out += "(";
        expr(e->a);
        comps(e->generators);
        out += ")";
        break;
      case ExprKind::DictComp:
        out += "(";
        // When unpacking, `a` is the mapping itself and there is no separate value, so `b` is left
        // out.
        if (e->dict_unpack) out += "**";
        expr(e->a);
        if (!e->dict_unpack) {
          out += ": ";
          expr(e->b);
        }
        comps(e->generators);
        out += ")";
        break;
      case ExprKind::Await:
      case ExprKind::Yield:
      case ExprKind::YieldFrom:
      case ExprKind::Starred:
        out += "(";
        expr(e->a);
        out += ")";
        break;
      case ExprKind::Attribute:
        out += "(";
        expr(e->a);
        out += " ." + std::string(text(e->name)) + ")";
        break;
      case ExprKind::Compare:
        out += "(";
        expr(e->a);
        // A chain is stored flat, with cmp_ops[i] standing before items[i]: `a < b <= c` keeps a
        // in `a`, then Lt with b and LtE with c. The two vectors must therefore have the same
        // length.
        for (std::size_t i = 0; i < e->items.size(); ++i) {
          out += fmt::format(" {} ", cmp_name(e->cmp_ops[i]));
          expr(e->items[i]);
        }
        out += ")";
        break;
      case ExprKind::Call:
        out += "(";
        expr(e->a);
        out += " ";
        list(e->items);
        // Keywords come after the positional list whatever their order in the source, and one
        // without a name is a `**` argument.
        for (const auto& k : e->keywords) {
          out += k.has_name ? " " + std::string(text(k.name)) + "=" : std::string(" **");
          expr(k.value);
        }
        out += ")";
        break;
      case ExprKind::FString:
      case ExprKind::TString:
        out += "(";
        // Parts keep their order and their own prefix, so a plain string next to an f-string stays
        // visible as a separate piece.
        for (std::size_t i = 0; i < e->parts.size(); ++i) {
          const StringPart& p = e->parts[i];
          if (i) out += " ";
          if (p.kind == StringPart::Plain) {
            out += quote(p.value);
          } else {
            out += p.kind == StringPart::FString ? "f" : "t";
            elements(p.elements);
          }
        }
        out += ")";
        break;
      // Kinds without a case, such as True, None and Ellipsis, are complete with their name and
      // span.
      default: break;
    }
    --depth;
  }

  void indent(int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

  void block(const char* label, const std::vector<Stmt*>& body, int level) {
    indent(level);
    out += label;
    out += ":\n";
    for (const Stmt* s : body) stmt(s, level + 1);
  }

  // Everything up to the line break goes on the header line, and child blocks follow it. The
  // switch prints what belongs to particular kinds, while the fields after it are printed wherever
  // they are filled in.
  void stmt(const Stmt* s, int level) {
    indent(level);
    out += stmt_name(s->kind);
    span(s->span);
    if (s->is_async) out += " async";
    if (s->is_star) out += " star";
    switch (s->kind) {
      case StmtKind::FunctionDef:
      case StmtKind::ClassDef:
        out += " " + std::string(text(s->name));
        if (!s->type_params.empty()) out += fmt::format(" type_params={}", s->type_params.size());
        if (s->params) {
          out += " ";
          params(s->params);
        }
        // Keywords alone are enough to print the bases, so `class C(metaclass=M)` shows an empty
        // list, "bases=[]", followed by the metaclass.
        if (!s->bases.empty() || !s->keywords.empty()) {
          out += " bases=";
          list(s->bases);
          for (const auto& k : s->keywords) {
            out += k.has_name ? " " + std::string(text(k.name)) + "=" : std::string(" **");
            expr(k.value);
          }
        }
        if (s->returns) {
          out += " -> ";
          expr(s->returns);
        }
        if (!s->decorators.empty()) {
          out += " decorators=";
          list(s->decorators);
        }
        break;
      case StmtKind::Import:
      case StmtKind::ImportFrom:
        if (s->kind == StmtKind::ImportFrom)
          out += fmt::format(" level={} module={}", s->level, s->has_module ? text(s->module) : "-");
        for (const auto& a : s->aliases) {
          out += " " + std::string(text(a.name));
          if (a.has_asname) out += " as " + std::string(text(a.asname));
        }
        break;
      case StmtKind::Global:
      case StmtKind::Nonlocal:
        for (const auto& n : s->names) out += " " + std::string(text(n));
        break;
      case StmtKind::AugAssign: out += fmt::format(" {}", op_name(s->op)); break;
      case StmtKind::TypeAlias: out += " " + std::string(text(s->name)); break;
      default: break;
    }
    // From here on presence decides, not the kind, so a statement that fills one of these fields
    // needs no case of its own in the switch above.
    if (!s->targets.empty()) {
      out += " targets=";
      list(s->targets);
    }
    if (s->annotation) {
      out += " annotation=";
      expr(s->annotation);
    }
    if (s->test) {
      out += " test=";
      expr(s->test);
    }
    if (s->iter) {
      out += " iter=";
      expr(s->iter);
    }
    if (s->value) {
      out += " value=";
      expr(s->value);
    }
    if (s->cause) {
      out += " cause=";
      expr(s->cause);
    }
    for (const auto& w : s->items) {
      out += " item=";
      expr(w.context);
      if (w.target) {
        out += " as ";
        expr(w.target);
      }
    }
    out += "\n";
    if (!s->body.empty()) block("body", s->body, level + 1);
    // The indentation matches what block produces: for an `if` at level 0, the elif line is
    // indented by two spaces and its statements by four, just like the body.
    for (const auto& c : s->elifs) {
      indent(level + 1);
      out += "elif ";
      expr(c.test);
      out += "\n";
      for (const Stmt* b : c.body) stmt(b, level + 2);
    }
    for (const auto& h : s->handlers) {
      indent(level + 1);
      out += "except";
      span(h.span);
      if (h.type) {
        out += " ";
        expr(h.type);
      }
      if (h.has_name) out += " as " + std::string(text(h.name));
      out += "\n";
      for (const Stmt* b : h.body) stmt(b, level + 2);
    }
    for (const auto& c : s->cases) {
      indent(level + 1);
      out += "case\n";
      for (const Stmt* b : c.body) stmt(b, level + 2);
    }
    // has_else keeps an else visible even when it holds no statements, which testing the vector
    // alone would lose.
    if (s->has_else || !s->orelse.empty()) block("else", s->orelse, level + 1);
    if (!s->finalbody.empty()) block("finally", s->finalbody, level + 1);
  }
};

}  // namespace

// Accepts a null expression, which gives "-". The result has no line break at the end, unlike a
// statement dump.
std::string dump_expr(std::string_view source, const Expr* e) {
  Dumper d{source, {}};
  d.expr(e);
  return d.out;
}

// One Dumper serves all the statements. This works because expr restores `depth` on each return,
// so every statement starts with the full nesting allowance. An empty body gives an empty string.
std::string dump_stmts(std::string_view source, const std::vector<Stmt*>& body) {
  Dumper d{source, {}};
  for (const Stmt* s : body) d.stmt(s, 0);
  return d.out;
}

}  // namespace obrix::parse
