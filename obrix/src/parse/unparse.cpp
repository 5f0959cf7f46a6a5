/*
 * Turns an expression tree back into Python source by walking it recursively and appending to one
 * output string. Each recursive call passes the lowest precedence its position accepts, and a node
 * that binds more loosely gets wrapped in parentheses, so grouping comes from the tree and not
 * from the original text. Names are copied from the source through their spans, so the source must
 * be the same text the tree's spans refer to. A depth counter shared by the whole walk stops it at
 * a limit, and the partial output is then dropped.
 */
#include "obrix/src/parse/unparse.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace obrix::parse {

namespace {

// Binding strength from loosest to tightest. The order matters as much as the names, because
// callers compare levels and use `level + 1` to mean "strictly tighter than this": `kTest + 1` is
// `kOr`, and `kPower + 1` is `kAwait`. A new level has to go exactly where the grammar places it.
enum Prec : int {
  kNamed = 0, kTuple, kYield, kTest, kOr, kAnd, kNot, kCmp, kBor, kBxor, kBand, kShift, kArith, kTerm,
  kFactor, kPower, kAwait, kAtom
};

// The default covers the multiplicative operators, which share one level.
int bin_prec(Op op) {
  switch (op) {
    case Op::BitOr: return kBor;
    case Op::BitXor: return kBxor;
    case Op::BitAnd: return kBand;
    case Op::LShift: case Op::RShift: return kShift;
    case Op::Add: case Op::Sub: return kArith;
    case Op::Pow: return kPower;
    default: return kTerm;
  }
}

// Indexed by the enumerator's value, so the table must keep the order of `Op`. It holds binary
// operators only; a boolean or unary operator must not be passed in.
const char* bin_text(Op op) {
  static const char* t[] = {"+", "-", "*", "@", "/", "%", "**", "<<", ">>", "|", "^", "&", "//"};
  return t[static_cast<int>(op)];
}

// Also indexed by enumerator value, so its order is tied to `CmpOp`.
const char* cmp_text(CmpOp op) {
  static const char* t[] = {"==", "!=", "<", "<=", ">", ">=", "is", "is not", "in", "not in"};
  return t[static_cast<int>(op)];
}

// Writes a plain literal on one line. Single quotes are the default; double quotes are chosen only
// when the text has a single quote and no double one, so `it's` becomes `"it's"` without an
// escape. With both kinds present, single quotes are used and the inner ones are escaped.
void quote_text(std::string& out, std::string_view s, bool bytes) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  char q = (has_single && !has_double) ? '"' : '\'';
  if (bytes) out += 'b';
  out += q;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == static_cast<unsigned char>(q)) {
          out += '\\';
          // Bytes from 0x80 up are escaped only in a bytes literal, where non-ASCII characters are
          // not allowed. In a str they are copied through unchanged.
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || (bytes && c >= 0x80)) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += q;
}

// State of one rendering. `src` is a view, so the source must outlive the object. `depth` counts
// the `expr` calls now open, and `too_deep` stays set once raised, which turns every later `expr`
// call into a no-op.
struct Unparser {
  std::string_view src;
  std::string out;
  int depth = 0;
  int max_depth;
  bool too_deep = false;

  std::string_view text(Span s) const { return src.substr(s.start, s.end - s.start); }

  // The default level `kTest` puts parentheses around a named expression, a yield or a nested
  // tuple, so that a nested tuple's commas can't merge with this list's.
  void items(const std::vector<Expr*>& v, int prec = kTest) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      expr(v[i], prec);
    }
  }

  void params(const Params* p) {
    bool first = true;
    auto sep = [&] {
      if (!first) out += ", ";
      first = false;
    };
    auto one = [&](const Param& pa) {
      out += text(pa.name);
      if (pa.default_value) {
        out += "=";
        expr(pa.default_value, kTest);
      }
    };
    for (const auto& pa : p->posonly) {
      sep();
      one(pa);
    }
    // The `/` is written only after at least one positional-only parameter, since Python rejects
    // it at the start of the list.
    if (!p->posonly.empty()) {
      sep();
      out += "/";
    }
    for (const auto& pa : p->args) {
      sep();
      one(pa);
    }
    // Keyword-only parameters need a star before them. `*args` already serves as that marker;
    // without it a bare `*` is written, as in `a, *, b`.
    if (p->has_vararg) {
      sep();
      out += "*";
      one(p->vararg);
    } else if (!p->kwonly.empty()) {
      sep();
      out += "*";
    }
    for (const auto& pa : p->kwonly) {
      sep();
      one(pa);
    }
    if (p->has_kwarg) {
      sep();
      out += "**";
      one(p->kwarg);
    }
  }

  void comps(const std::vector<Comprehension>& gens) {
    for (const auto& c : gens) {
      out += c.is_async ? " async for " : " for ";
      expr(c.target, kTuple);
      out += " in ";
      // One level above `kTest` forces parentheses around a conditional expression or lambda. Left
      // bare, the `if` of `x if c else y` would be taken for the comprehension's filter.
      expr(c.iter, kTest + 1);
      for (Expr* i : c.ifs) {
        out += " if ";
        expr(i, kTest + 1);
      }
    }
  }

  void fstring_text(std::string_view s, bool spec, char q) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      // Outside a format spec a literal brace is doubled, so `a{b` comes out as `a{{b`; a single
      // one would open a replacement field.
      if (!spec && (c == '{' || c == '}')) {
        out += static_cast<char>(c);
        out += static_cast<char>(c);
      } else if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == static_cast<unsigned char>(q)) {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        out += fmt::format("\\x{:02x}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
  }

  // Handles literal pieces and replacement fields alike. A format spec can hold fields of its own,
  // so it is rendered by calling this again with `spec` set. The order inside the braces is fixed
  // by the grammar: expression, debug text, conversion, then spec.
  void elements(const std::vector<FStringElement>& els, bool spec, char q) {
    for (const auto& el : els) {
      if (!el.is_field) {
        fstring_text(el.text, spec, q);
        continue;
      }
      out += '{';
      if (el.has_debug) out += el.debug_leading;
      {
        // The expression is rendered into an emptied `out` so its first character can be checked
        // before it is joined on. A set `{1}` therefore becomes `{ {1}}`. The saved text must be
        // put back before anything else is appended.
        std::string saved = std::move(out);
        out.clear();
        expr(el.expr, kTest);
        std::string inner = std::move(out);
        out = std::move(saved);
        // `{{` would read back as a literal brace
        if (!el.has_debug && !inner.empty() && inner[0] == '{') out += ' ';
        out += inner;
      }
      if (el.has_debug) out += el.debug_trailing;
      if (el.conversion) {
        out += '!';
        out += el.conversion;
      }
      if (el.has_spec) {
        out += ':';
        elements(el.spec, true, q);
      }
      out += '}';
    }
  }

  void number(const Expr* e) {
    switch (e->number_kind) {
      case NumberKind::Int: out += fmt::format("{}", e->int_value); return;
      case NumberKind::BigInt: out += e->text; return;
      case NumberKind::Float:
      case NumberKind::Imaginary: {
        double d = e->float_value;
        if (std::isinf(d)) {
          // Infinity has no literal in Python, but a decimal beyond the range of a double reads
          // back as infinity.
          out += "1e309";
        } else {
          char buf[64];
          // Without a precision argument, `to_chars` gives the shortest text that reads back as
          // the same double.
          auto r = std::to_chars(buf, buf + sizeof buf, d);
          std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
          out += t;
          // A whole value such as 1.0 prints as `1`, which would read back as an int, so `.0` is
          // added. `1e+16` already has an exponent and stays as it is. An imaginary number needs
          // no such help because of its `j`.
          if (e->number_kind == NumberKind::Float && t.find_first_of(".en") == std::string_view::npos) out += ".0";
        }
        if (e->number_kind == NumberKind::Imaginary) out += 'j';
        return;
      }
    }
  }

  // Renders one node; `need` is the loosest level allowed at its position. For `(a + b) * c` the
  // left operand is called with `kTerm`, the sum's own level `kArith` is lower, and so the
  // parentheses appear.
  void expr(const Expr* e, int need) {
    if (too_deep) return;
    // The early return leaves `depth` raised, which does no harm because `too_deep` ends all
    // further rendering.
    if (++depth > max_depth) {
      too_deep = true;
      return;
    }
    int own = kAtom;
    switch (e->kind) {
      case ExprKind::NamedExpr: own = kNamed; break;
      case ExprKind::Yield: case ExprKind::YieldFrom: own = kYield; break;
      case ExprKind::Lambda: case ExprKind::IfExp: own = kTest; break;
      case ExprKind::BoolOp: own = e->op == Op::Or ? kOr : kAnd; break;
      case ExprKind::UnaryOp: own = e->op == Op::Not ? kNot : kFactor; break;
      case ExprKind::Compare: own = kCmp; break;
      case ExprKind::BinOp: own = bin_prec(e->op); break;
      case ExprKind::Await: own = kAwait; break;
      case ExprKind::Starred: own = kBor; break;
      default: break;
    }
    // a tuple in a subscript or a statement position needs no parentheses,
    // but parentheses are always safe
    bool paren = own < need;
    if (paren) out += '(';
    switch (e->kind) {
      case ExprKind::Name: out += text(e->name); break;
      case ExprKind::Number: number(e); break;
      case ExprKind::True: out += "True"; break;
      case ExprKind::False: out += "False"; break;
      case ExprKind::None: out += "None"; break;
      case ExprKind::Ellipsis: out += "..."; break;
      case ExprKind::Str: quote_text(out, e->text, false); break;
      case ExprKind::Bytes: quote_text(out, e->text, true); break;
      case ExprKind::FString:
      case ExprKind::TString: {
        bool first = true;
        for (const auto& p : e->parts) {
          if (!first) out += ' ';
          first = false;
          if (p.kind == StringPart::Plain) {
            quote_text(out, p.value, false);
            continue;
          }
          out += p.kind == StringPart::FString ? "f\"" : "t\"";
          elements(p.elements, false, '"');
          out += '"';
        }
        break;
      }
      case ExprKind::BoolOp:
        for (std::size_t i = 0; i < e->items.size(); ++i) {
          if (i) out += e->op == Op::Or ? " or " : " and ";
          // Asking for one level more keeps a nested operation of the same kind grouped: `a or (b
          // or c)` keeps its parentheses.
          expr(e->items[i], own + 1);
        }
        break;
      case ExprKind::BinOp: {
        // The operand on the associative side may share the operator's level, and the other must
        // bind tighter. `(a - b) - c` prints as `a - b - c`, while `a - (b - c)` keeps its
        // parentheses. Power groups to the right, so the sides swap.
        bool right_assoc = e->op == Op::Pow;
        expr(e->a, right_assoc ? own + 1 : own);
        out += ' ';
        out += bin_text(e->op);
        out += ' ';
        expr(e->b, right_assoc ? own : own + 1);
        break;
      }
      case ExprKind::UnaryOp:
        switch (e->op) {
          case Op::Not: out += "not "; break;
          case Op::USub: out += '-'; break;
          case Op::UAdd: out += '+'; break;
          default: out += '~'; break;
        }
        expr(e->a, own);
        break;
      case ExprKind::NamedExpr:
        expr(e->a, kAtom);
        out += " := ";
        expr(e->b, kAtom);
        break;
      case ExprKind::Lambda:
        out += "lambda";
        if (!e->params->empty()) {
          out += ' ';
          params(e->params);
        }
        out += ": ";
        expr(e->a, kTest);
        break;
      case ExprKind::IfExp:
        expr(e->a, kTest + 1);
        out += " if ";
        expr(e->b, kTest + 1);
        out += " else ";
        expr(e->c, kTest);
        break;
      case ExprKind::Dict:
        out += '{';
        for (std::size_t i = 0; i < e->items.size(); ++i) {
          if (i) out += ", ";
          // `keys` runs parallel to `items`; a null key marks a `**` unpacking entry.
          if (e->keys[i]) {
            expr(e->keys[i], kTest);
            out += ": ";
            expr(e->items[i], kTest);
          } else {
            out += "**";
            expr(e->items[i], kBor);
          }
        }
        out += '}';
        break;
      case ExprKind::Set:
        out += '{';
        items(e->items);
        out += '}';
        break;
      case ExprKind::List:
        out += '[';
        items(e->items);
        out += ']';
        break;
      case ExprKind::Tuple:
        // Tuples keep the `kAtom` level above, so the general check never wraps them and the
        // parentheses are decided here. An empty tuple has no form without them. A single item
        // needs a trailing comma, or it would be only a grouped expression.
        if (e->items.empty() || need > kTuple) {
          // keep the tuple's own parentheses when it stands inside anything
          out += '(';
          items(e->items);
          if (e->items.size() == 1) out += ',';
          out += ')';
        } else {
          items(e->items);
          if (e->items.size() == 1) out += ',';
        }
        break;
      case ExprKind::ListComp:
      case ExprKind::SetComp:
      case ExprKind::GeneratorExp:
        out += e->kind == ExprKind::ListComp ? '[' : e->kind == ExprKind::SetComp ? '{' : '(';
        expr(e->a, kTest);
        comps(e->generators);
        out += e->kind == ExprKind::ListComp ? ']' : e->kind == ExprKind::SetComp ? '}' : ')';
        break;
      case ExprKind::DictComp:
        out += '{';
        if (e->dict_unpack) {
          out += "**";
          expr(e->a, kBor);
        } else {
          expr(e->a, kTest);
          out += ": ";
          expr(e->b, kTest);
        }
        comps(e->generators);
        out += '}';
        break;
      case ExprKind::Await:
        out += "await ";
        expr(e->a, kAtom);
        break;
      case ExprKind::Yield:
        out += "yield";
        if (e->a) {
          out += ' ';
          expr(e->a, kTuple);
        }
        break;
      case ExprKind::YieldFrom:
        out += "yield from ";
        expr(e->a, kTest);
        break;
      case ExprKind::Compare:
        // Operands must bind tighter than a comparison, so `(a < b) < c` stays distinct from the
        // chain `a < b < c`.
        expr(e->a, kCmp + 1);
        for (std::size_t i = 0; i < e->items.size(); ++i) {
          out += ' ';
          out += cmp_text(e->cmp_ops[i]);
          out += ' ';
          expr(e->items[i], kCmp + 1);
        }
        break;
      case ExprKind::Call: {
        expr(e->a, kAtom);
        out += '(';
        items(e->items);
        // Starts out true only without positional arguments, so the first keyword gets a comma
        // exactly when something precedes it.
        bool first = e->items.empty();
        for (const auto& k : e->keywords) {
          if (!first) out += ", ";
          first = false;
          if (k.has_name) {
            out += text(k.name);
            out += '=';
          } else {
            out += "**";
          }
          expr(k.value, kTest);
        }
        out += ')';
        break;
      }
      case ExprKind::Attribute:
        expr(e->a, kAtom);
        // `1 .real`: an integer needs a space before the dot
        if (e->a->kind == ExprKind::Number && e->a->number_kind == NumberKind::Int) out += ' ';
        out += '.';
        out += text(e->name);
        break;
      case ExprKind::Subscript:
        expr(e->a, kAtom);
        out += '[';
        // The items are written bare here, so slices inside the tuple stay valid: `x[a:b, c]`
        // could not have parentheses around its index. An empty tuple takes the other branch and
        // prints as `x[()]`.
        if (e->b->kind == ExprKind::Tuple && !e->b->items.empty()) {
          items(e->b->items);
          if (e->b->items.size() == 1) out += ',';
        } else {
          expr(e->b, kTuple);
        }
        out += ']';
        break;
      case ExprKind::Starred:
        out += '*';
        expr(e->a, kBor);
        break;
      case ExprKind::Slice:
        if (e->a) expr(e->a, kTest);
        out += ':';
        if (e->b) expr(e->b, kTest);
        if (e->c) {
          out += ':';
          expr(e->c, kTest);
        }
        break;
      case ExprKind::IpyEscape: out += text(e->span); break;
    }
    if (paren) out += ')';
    --depth;
  }
};

}  // namespace

// Starting at `kTest` gives a top-level tuple, yield or named expression its own parentheses.
std::optional<std::string> unparse_expr(std::string_view source, const Expr* e, int max_depth) {
  Unparser u{source, {}, 0, max_depth};
  u.expr(e, kTest);
  if (u.too_deep) return std::nullopt;
  // `u.out` is a member, so it would be copied into the result without the explicit move.
  return std::move(u.out);
}

}  // namespace obrix::parse
