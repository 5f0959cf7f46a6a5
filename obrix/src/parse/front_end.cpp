/*
 * Turns the raw syntax tree into the interpreter's own statement and expression tree, or into the
 * first error met on the way. `run_front_end` parses the source, gathers the offsets of the
 * `class` keywords and hands the module body to `Converter`, whose statement, target and
 * expression methods call each other recursively. They share one `ConvertContext`, which holds the
 * source text, the interner and the nesting budget that bounds the recursion. An error inside the
 * conversion is thrown as `Failure` and becomes a `Result` at the entry points. The functions at
 * the end check the names of inputs and turn a `ParseError` into an exception with a one-frame
 * traceback.
 */
#include "obrix/src/parse/front_end.hpp"

#include <algorithm>

#include "obrix-types/src/format.hpp"
#include "obrix-types/src/unicode/normalize.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/format/format_spec.hpp"
#include "obrix/src/parse/nesting.hpp"
#include "obrix/src/parse/parser.hpp"
#include "obrix/src/parse/unparse.hpp"
#include "obrix/src/parse/source_map.hpp"
#include <fmt/format.h>

namespace obrix {

namespace {

using parse::ExprKind;
using parse::StmtKind;
using RawExpr = parse::Expr;
using RawStmt = parse::Stmt;

// The conversion stops at its first error; it travels up as this exception
// and leaves the public entry points as a value.
struct Failure {
  ParseError error;
};

// Shared by each place that spends or checks the nesting budget, so the user sees one message
// whichever construct ran out of levels.
constexpr std::string_view kTooDeep = "Source is too deeply nested";

// Gives the noun used in messages such as "Expected name, got tuple". The switch has no default,
// so a compiler that warns about unhandled enumerators will point here when `ExprKind` grows.
const char* describe(const RawExpr* e) {
  switch (e->kind) {
    case ExprKind::BoolOp: return "boolean expression";
    case ExprKind::NamedExpr: return "named expression";
    case ExprKind::BinOp: return "binary expression";
    case ExprKind::UnaryOp: return "unary expression";
    case ExprKind::Lambda: return "lambda";
    case ExprKind::IfExp: return "conditional expression";
    case ExprKind::Dict: return "dict";
    case ExprKind::Set: return "set";
    case ExprKind::ListComp: return "list comprehension";
    case ExprKind::SetComp: return "set comprehension";
    case ExprKind::DictComp: return "dict comprehension";
    case ExprKind::GeneratorExp: return "generator expression";
    case ExprKind::Await: return "await expression";
    case ExprKind::Yield: return "yield expression";
    case ExprKind::YieldFrom: return "yield from expression";
    case ExprKind::Compare: return "comparison";
    case ExprKind::Call: return "function call";
    case ExprKind::FString: return "f-string";
    case ExprKind::TString: return "t-string";
    case ExprKind::Str: return "string literal";
    case ExprKind::Bytes: return "bytes literal";
    case ExprKind::Number: return "number literal";
    case ExprKind::True:
    case ExprKind::False: return "boolean literal";
    case ExprKind::None: return "None";
    case ExprKind::Ellipsis: return "...";
    case ExprKind::Attribute: return "attribute";
    case ExprKind::Subscript: return "subscript";
    case ExprKind::Starred: return "starred expression";
    case ExprKind::Name: return "name";
    case ExprKind::List: return "list";
    case ExprKind::Tuple: return "tuple";
    case ExprKind::Slice: return "slice";
    case ExprKind::IpyEscape: return "IPython escape command";
  }
  // Reached only when `kind` holds a value outside the enumeration.
  return "expression";
}

// The cast relies on both enums listing `Add` to `FloorDiv`, then `And` and `Or`, in the same
// order with values 0 to 14. `Not` and the unary operators after it have no counterpart in
// `Operator`, so they must not be passed here.
Operator to_operator(parse::Op op) { return static_cast<Operator>(static_cast<int>(op)); }
// Both comparison enums list the same ten operators in the same order; inserting one in either
// alone would shift the meaning of those after it.
CmpOperator to_cmp(parse::CmpOp op) { return static_cast<CmpOperator>(static_cast<int>(op)); }

// A zero, meaning that no conversion was written, takes the default branch.
ConversionFlag to_conversion(char c) {
  switch (c) {
    case 's': return ConversionFlag::Str;
    case 'r': return ConversionFlag::Repr;
    case 'a': return ConversionFlag::Ascii;
    default: return ConversionFlag::None;
  }
}

// Walks the raw tree without changing it. Each method returns a finished node or throws `Failure`,
// and the nesting budget is back at its earlier value on both ways out. The order of calls inside
// a method matters, because the first failing child decides which error is reported.
class Converter {
 public:
  explicit Converter(ConvertContext& ctx) : ctx_(ctx) {}

  // ---- errors and positions
  CodeRange pos(parse::Span s) const { return {ctx_.filename, s.start, s.end}; }
  // Being `[[noreturn]]`, this and its two wrappers can end a `case` or a non-void method without
  // a `break` or a return value.
  [[noreturn]] void fail(ParseError::Kind k, parse::Span s, std::string msg) {
    throw Failure{ParseError{k, pos(s), std::move(msg)}};
  }
  [[noreturn]] void syntax(parse::Span s, std::string msg) { fail(ParseError::Kind::Syntax, s, std::move(msg)); }
  // `feature` has to read as a noun phrase: `parse_error_to_exception` puts it after "does not yet
  // support", so "yield expressions" completes the sentence.
  [[noreturn]] void not_supported(parse::Span s, std::string feature) {
    fail(ParseError::Kind::NotSupported, s, std::move(feature));
  }

  // One level of the nesting budget, held while alive.
  class Level {
   public:
    // With a budget of 2, two levels can be open at once and a third throws. The test comes before
    // the decrement, so the unsigned counter cannot wrap; a constructor that throws has taken
    // nothing, and its destructor does not run.
    Level(Converter& c, parse::Span at) : c_(c) {
      if (c.ctx_.nesting_budget == 0) c.syntax(at, std::string(kTooDeep));
      --c.ctx_.nesting_budget;
    }
    ~Level() { ++c_.ctx_.nesting_budget; }
    // A copy would give the same level back twice.
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Converter& c_;
  };

  // The view points into the source text, so it must not outlive it. The span must lie inside the
  // source with `start` no greater than `end`.
  std::string_view text(parse::Span s) const { return ctx_.source.substr(s.start, s.end - s.start); }
  StringId intern(std::string_view t) { return ctx_.interner.intern(t); }
  // A name as the program means it: non-ASCII names are NFKC-normalised, so
  // `ﬁ` and `fi` are one variable.
  StringId name_id(parse::Span s) {
    std::string_view t = text(s);
    // Names made of ASCII alone are left as they are by NFKC, so the normaliser is called only
    // once a byte of 0x80 or more turns up. The loop variable is unsigned because such bytes are
    // negative where `char` is signed, and the test would then never hold.
    for (unsigned char c : t)
      if (c >= 0x80) return intern(unicode::normalize(unicode::NormalizationForm::NFKC, t));
    return intern(t);
  }
  // The empty slot and the `Local` scope are placeholders for all identifiers, globals included;
  // they say nothing yet about where the name lives.
  Identifier ident(parse::Span s) { return Identifier{name_id(s), pos(s), std::nullopt, NameScope::Local}; }

  // ================= statements
  Block block(const std::vector<RawStmt*>& body) {
    Block out;
    out.reserve(body.size());
    for (const RawStmt* s : body) {
      // The level is released at the end of each turn, so a hundred statements in a row cost one
      // level, while a statement inside another's body adds one more.
      Level lvl(*this, s->span);
      out.push_back(stmt(s));
    }
    return out;
  }

  Stmt stmt(const RawStmt* s) {
    switch (s->kind) {
      case StmtKind::FunctionDef: return Stmt{function_def(s)};
      case StmtKind::ClassDef: return Stmt{class_def(s)};
      case StmtKind::Return: {
        StmtReturn r;
        if (s->value) r.value = expr(s->value);
        return Stmt{std::move(r)};
      }
      // `not_supported` does not return, so this case does not run on into the next.
      case StmtKind::Delete: not_supported(s->span, "the 'del' statement");
      case StmtKind::TypeAlias: not_supported(s->span, "type aliases");
      case StmtKind::Assign: return assign(s, s->targets, s->value);
      case StmtKind::AugAssign: return aug_assign(s);
      case StmtKind::AnnAssign:
        // A bare `x: int` outside a class becomes a `pass`, and neither the target nor the
        // annotation is converted. With a value the annotation is dropped, so `x: int = 5` is
        // handled just like `x = 5`.
        if (!s->value) return Stmt{StmtPass{}};
        return assign(s, s->targets, s->value);
      case StmtKind::For: {
        if (s->is_async) not_supported(s->span, "async for loops");
        // The loop target is converted first and the iterable is filled in on the next line, so an
        // error in the target is reported ahead of one in the iterable.
        StmtFor f{unpack_target(s->targets.at(0)), ExprLoc{}, {}, {}};
        f.iter = expr(s->iter);
        f.body = block(s->body);
        f.orelse = block(s->orelse);
        return Stmt{std::move(f)};
      }
      case StmtKind::While: {
        StmtWhile w{expr(s->test), {}, {}};
        w.body = block(s->body);
        w.orelse = block(s->orelse);
        return Stmt{std::move(w)};
      }
      case StmtKind::If: {
        StmtIf i{expr(s->test), {}, {}};
        i.body = block(s->body);
        // The `elif` clauses and the final `else` fold into one block here, so `StmtIf` needs no
        // list of clauses.
        i.orelse = elif_chain(s);
        return Stmt{std::move(i)};
      }
      case StmtKind::With: return with_stmt(s);
      case StmtKind::Match: not_supported(s->span, "pattern matching (match statements)");
      case StmtKind::Raise: {
        // A bare `raise` leaves both fields unset, and `raise X` leaves just the cause unset.
        StmtRaise r;
        if (s->value) r.exception = expr(s->value);
        if (s->cause) r.cause = expr(s->cause);
        return Stmt{std::move(r)};
      }
      case StmtKind::Try: {
        if (s->is_star) not_supported(s->span, "exception groups (try*/except*)");
        StmtTry t;
        t.body = block(s->body);
        for (const auto& h : s->handlers) {
          ExceptHandler eh;
          // A bare `except:` has no type, and the field then stays unset.
          if (h.type) eh.type = expr(h.type);
          if (h.has_name) eh.name = ident(h.name);
          eh.body = block(h.body);
          t.handlers.push_back(std::move(eh));
        }
        t.orelse = block(s->orelse);
        t.finalbody = block(s->finalbody);
        return Stmt{std::move(t)};
      }
      case StmtKind::Assert: {
        StmtAssert a{expr(s->test), std::nullopt};
        if (s->value) a.msg = expr(s->value);
        return Stmt{std::move(a)};
      }
      case StmtKind::Import: {
        StmtImport imp;
        for (const auto& a : s->aliases) {
          StringId module = name_id(a.name);
          StringId bound = a.has_asname ? name_id(a.asname) : module;
          // The bound name carries the position of the whole statement, not that of its alias.
          imp.entries.push_back({module, Identifier{bound, pos(s->span), std::nullopt, NameScope::Local}});
        }
        return Stmt{std::move(imp)};
      }
      case StmtKind::ImportFrom: return import_from(s);
      case StmtKind::Global:
      case StmtKind::Nonlocal: {
        std::vector<StringId> names;
        for (const auto& n : s->names) names.push_back(name_id(n));
        if (s->kind == StmtKind::Global) return Stmt{StmtGlobal{pos(s->span), std::move(names)}};
        return Stmt{StmtNonlocal{pos(s->span), std::move(names)}};
      }
      case StmtKind::Expr: return Stmt{StmtExpr{expr(s->value)}};
      case StmtKind::Pass: return Stmt{StmtPass{}};
      case StmtKind::Break: return Stmt{StmtBreak{pos(s->span)}};
      case StmtKind::Continue: return Stmt{StmtContinue{pos(s->span)}};
      case StmtKind::IpyEscape: not_supported(s->span, "IPython escape commands");
    }
    // The cases above all return or throw, so this is reached only by a kind outside the
    // enumeration.
    throw InternalError("unknown statement kind");
  }

  // Serves plain assignments and annotated ones that have a value. Targets are converted before
  // the value, so an error in a target is reported first.
  Stmt assign(const RawStmt* s, const std::vector<RawExpr*>& targets, const RawExpr* value) {
    if (targets.empty()) syntax(s->span, "Assignment with no targets");
    if (targets.size() == 1) {
      AssignTarget t = assign_target(targets[0]);
      ExprLoc v = expr(value);
      // Each alternative of `AssignTarget` maps to its own statement type. Exactly one branch runs
      // per call, which is why each of them may move `v` away.
      return std::visit(
          [&](auto&& tv) -> Stmt {
            using T = std::decay_t<decltype(tv)>;
            // `tv` is a reference to the alternative held, so `T` has to be the decayed type for
            // these comparisons to match.
            if constexpr (std::is_same_v<T, AssignName>) {
              return Stmt{StmtAssign{tv.id, std::move(v)}};
            } else if constexpr (std::is_same_v<T, AssignSubscript>) {
              return Stmt{StmtSubscriptAssign{std::move(tv.object), std::move(tv.index), std::move(v), tv.position}};
            } else if constexpr (std::is_same_v<T, AssignAttr>) {
              return Stmt{StmtAttrAssign{std::move(tv.object), tv.attr, std::move(v), tv.position}};
            } else {
              return Stmt{StmtUnpackAssign{std::move(tv.targets), tv.position, std::move(v)}};
            }
          },
          t.v);
    }
    // `a = b = 1` becomes one statement with the targets `a` and `b` in source order and a single
    // converted value, so the value is not duplicated per target.
    StmtChainAssign c;
    for (const RawExpr* t : targets) c.targets.push_back(assign_target(t));
    c.value = expr(value);
    return Stmt{std::move(c)};
  }

  // Here the value is converted before the target, the reverse of `assign`, so an error on the
  // right-hand side is reported first.
  Stmt aug_assign(const RawStmt* s) {
    ExprLoc value = expr(s->value);
    const RawExpr* t = s->targets.at(0);
    Operator op = to_operator(s->op);
    if (t->kind == ExprKind::Attribute) {
      ExprLoc object = expr(t->a);
      StringId attr = name_id(t->name);
      return Stmt{StmtAttrOpAssign{op, pos(t->span), std::move(object), attr, std::move(value)}};
    }
    if (t->kind == ExprKind::Subscript) {
      ExprLoc object = expr(t->a);
      ExprLoc index = expr(t->b);
      return Stmt{StmtSubscriptOpAssign{op, pos(t->span), std::move(object), std::move(index), std::move(value)}};
    }
    // Whatever is neither an attribute nor a subscript must be a plain name; a tuple that got this
    // far fails with "Expected name, got tuple".
    return Stmt{StmtOpAssign{op, expect_name(t), std::move(value)}};
  }

  // Builds the nesting from the inside out. For `if a`, `elif b`, `elif c`, `else`, the else block
  // goes into an `if c` statement, that one becomes the orelse of `if b`, and the block holding
  // `if b` is returned as the orelse of `if a`.
  Block elif_chain(const RawStmt* s) {
    Block acc = block(s->orelse);
    std::size_t taken = 0;
    // The levels taken pile up over the turns of the loop, so a scoped `Level` in its body would
    // release them too early. This guard gives back the whole count on return or on a throw; it
    // refers to `taken`, which must be declared before it.
    struct Restore {
      ConvertContext& c;
      std::size_t& n;
      ~Restore() { c.nesting_budget = static_cast<std::uint16_t>(c.nesting_budget + n); }
    } restore{ctx_, taken};
    for (auto it = s->elifs.rbegin(); it != s->elifs.rend(); ++it) {
      if (ctx_.nesting_budget == 0) syntax(it->test->span, std::string(kTooDeep));
      --ctx_.nesting_budget;
      ++taken;
      StmtIf i{expr(it->test), {}, std::move(acc)};
      i.body = block(it->body);
      // `acc` was moved from just above, so it gets a fresh value before it is used again.
      acc = Block{};
      acc.push_back(Stmt{std::move(i)});
    }
    return acc;
  }

  Stmt with_stmt(const RawStmt* s) {
    if (s->is_async) not_supported(s->span, "async context managers (async with)");
    if (s->items.empty()) syntax(s->span, "with statement requires at least one context manager");
    // The body is converted before the context managers, so an error in the body is reported ahead
    // of one in a context expression.
    Block body = block(s->body);
    std::vector<WithItem> items;
    for (const auto& w : s->items) {
      WithItem item{expr(w.context), std::nullopt};
      if (w.target) item.target = unpack_target(w.target);
      items.push_back(std::move(item));
    }
    invariant(!items.empty(), "checked non-empty above");
    CodeRange where = pos(s->span);
    Stmt inner{StmtWith{std::move(items.back()), std::move(body), where}};
    // Keeps one level for each manager beyond the first until the method returns, since each of
    // them adds one `with` inside another.
    std::vector<std::unique_ptr<Level>> held;
    // Wraps from the last manager outwards. With three items `a, b, c` the innermost `with`
    // already holds `c`, and `k` runs over 1 and 0, giving `a` around `b` around `c` around the
    // body. A single item skips the loop.
    for (std::size_t k = items.size() - 1; k-- > 0;) {
      held.push_back(std::make_unique<Level>(*this, s->span));
      Block b;
      b.push_back(std::move(inner));
      inner = Stmt{StmtWith{std::move(items[k]), std::move(b), where}};
    }
    return inner;
  }

  Stmt import_from(const RawStmt* s) {
    // `from . import x` has level 1 and no module, and `from .m import x` has level 1 with one;
    // both fail here.
    if (s->level > 0 || !s->has_module)
      fail(ParseError::Kind::ImportFailure, s->span, "attempted relative import with no known parent package");
    std::string_view module = text(s->module);
    if (module == "__future__") {
      static constexpr std::string_view kFeatures[] = {
          "division",      "generators",     "annotations",     "nested_scopes",   "with_statement",
          "print_function", "generator_stop", "absolute_import", "unicode_literals"};
      // Known features without an alias need no action, so the whole statement becomes a `pass`.
      // The order of the tests picks the message: once the plain known names are skipped, a known
      // name that remains must have an alias, as in `import division as d`, and the rest are
      // undefined.
      for (const auto& a : s->aliases) {
        std::string_view name = text(a.name);
        bool known = std::find(std::begin(kFeatures), std::end(kFeatures), name) != std::end(kFeatures);
        if (!a.has_asname && known) continue;
        if (name == "barry_as_FLUFL") not_supported(a.span, fmt::format("the '{}' future feature", name));
        if (known) not_supported(a.span, "aliasing a `__future__` feature");
        syntax(a.span, fmt::format("future feature {} is not defined", name));
      }
      return Stmt{StmtPass{}};
    }
    StmtImportFrom f{name_id(s->module), {}, pos(s->span)};
    for (const auto& a : s->aliases) {
      // This kind of error keeps its message as written, whereas the text given to `not_supported`
      // is put into a sentence by `parse_error_to_exception`.
      if (text(a.name) == "*")
        fail(ParseError::Kind::Unimplemented, s->span, "Wildcard imports (`from ... import *`) are not supported");
      StringId name = name_id(a.name);
      StringId bound = a.has_asname ? name_id(a.asname) : name;
      f.entries.push_back({name, Identifier{bound, pos(s->span), std::nullopt, NameScope::Local}});
    }
    return Stmt{std::move(f)};
  }

  std::vector<ExprLoc> decorators(const std::vector<RawExpr*>& decs) {
    std::vector<ExprLoc> out;
    for (const RawExpr* d : decs) {
      Level lvl(*this, d->span);
      // Together with the level above, this does what `expr` does.
      out.push_back(convert(d));
    }
    return out;
  }

  // `p` must not be null: a function or lambda without parameters still needs an empty `Params`.
  // The groups are read in the order in which they appear in source, with `*args` between the
  // positional and the keyword-only ones.
  RawSignature signature(const parse::Params* p) {
    RawSignature sig;
    sig.posonly = params(p->posonly);
    sig.args = params(p->args);
    if (p->has_vararg) sig.vararg = name_id(p->vararg.name);
    sig.kwonly = params(p->kwonly);
    if (p->has_kwarg) sig.kwarg = name_id(p->kwarg.name);
    return sig;
  }

  std::vector<RawParam> params(const std::vector<parse::Param>& ps) {
    std::vector<RawParam> out;
    for (const auto& pa : ps) {
      // A null default marks a required parameter. The annotation is not read, so an unsupported
      // expression inside it raises no error.
      RawParam rp{name_id(pa.name), nullptr};
      if (pa.default_value) rp.default_value = box(expr(pa.default_value));
      out.push_back(std::move(rp));
    }
    return out;
  }

  StmtFunctionDef function_def(const RawStmt* s) {
    StmtFunctionDef f;
    f.decorators = decorators(s->decorators);
    f.signature = signature(s->params);
    f.name = ident(s->name);
    f.body = block(s->body);
    f.is_async = s->is_async;
    return f;
  }

  // The walks for values that a class body evaluates.
  void check_class_value(const RawExpr* e) {
    // The depth is tested first, so the search for `:=` runs only on a tree that fits in the
    // remaining budget.
    if (parse::is_nested_deeper_than(e, ctx_.nesting_budget)) syntax(e->span, std::string(kTooDeep));
    if (parse::contains_named_expr(e)) not_supported(e->span, "assignment expressions (`:=`) in class bodies");
  }

  // Plain strings joined by juxtaposition are already one `Str` node and count. Bytes and
  // f-strings are other kinds and do not.
  static bool is_string_literal(const RawExpr* e) { return e->kind == ExprKind::Str; }

  // Rebuilds the class body as plain assignments and methods, framed by two bindings it adds
  // itself: `__doc__` at the front and, unless the class assigns it, `__annotations__` at the
  // back. `members` receives a name for each binding in the same order, so the two lists have to
  // grow together.
  StmtClassDef class_def(const RawStmt* s) {
    StmtClassDef c;
    std::uint32_t start = s->span.start;
    // Moves the start of a decorated class to its `class` keyword. In `@d`, newline, `class A:
    // pass`, the last decorator ends at byte 2, the first keyword offset from there on is 3 and
    // the name starts at 9, so the class starts at 3. The offsets must be sorted for the search;
    // if none lies before the name, the span of the statement is kept.
    if (!s->decorators.empty()) {
      std::uint32_t after = s->decorators.back()->span.end;
      auto it = std::lower_bound(ctx_.class_keyword_offsets.begin(), ctx_.class_keyword_offsets.end(), after);
      if (it != ctx_.class_keyword_offsets.end() && *it < s->name.start) start = *it;
    }
    c.position = CodeRange{ctx_.filename, start, s->span.end};
    c.decorators = decorators(s->decorators);
    // `class A():` passes, since empty parentheses yield neither bases nor keywords.
    if (!s->bases.empty() || !s->keywords.empty()) not_supported(s->span, "class inheritance and metaclasses");
    c.name = ident(s->name);
    c.name_again = c.name;
    StringId doc_id = intern("__doc__");
    StringId annotations_id = intern("__annotations__");

    Block body;
    std::optional<ExprLoc> docstring;
    // Pairs each annotated name with the interned text of its annotation and the place where that
    // annotation stood.
    std::vector<std::pair<Identifier, std::pair<StringId, parse::Span>>> annotations;
    // One entry per binding rather than per distinct name: `x = 1` followed by `x = 2` adds `x`
    // twice.
    std::vector<Identifier> members;
    bool first = true;
    // The target must be a `Name` node, because its `name` span is read without a test; both
    // callers check this first.
    auto plain_assign = [&](const RawExpr* target, const RawExpr* value) {
      check_class_value(value);
      ExprLoc v = expr(value);
      Identifier id = ident(target->name);
      id.position = pos(target->span);
      members.push_back(id);
      body.push_back(Stmt{StmtAssign{id, std::move(v)}});
    };
    for (const RawStmt* st : s->body) {
      bool was_first = first;
      // Cleared before the switch, so each kind of statement ends the chance of a docstring, even
      // one that adds nothing to the body, such as `pass`.
      first = false;
      switch (st->kind) {
        case StmtKind::FunctionDef: {
          if (!st->decorators.empty())
            not_supported(st->span, "method decorators (classmethod/staticmethod/property)");
          // Defaults are evaluated when the class body runs, so they follow the rules for class
          // values. The method's own body runs later and may use `:=`.
          auto check_defaults = [&](const std::vector<parse::Param>& ps) {
            for (const auto& pa : ps)
              if (pa.default_value) check_class_value(pa.default_value);
          };
          check_defaults(st->params->posonly);
          check_defaults(st->params->args);
          check_defaults(st->params->kwonly);
          StmtFunctionDef f = function_def(st);
          members.push_back(f.name);
          body.push_back(Stmt{std::move(f)});
          break;
        }
        case StmtKind::Assign:
          // Refuses `a = b = 1`, `a, b = v` and `x.y = 1`.
          if (st->targets.size() != 1 || st->targets[0]->kind != ExprKind::Name)
            not_supported(st->span, "complex class variable targets (only `name = <expr>` is allowed)");
          plain_assign(st->targets[0], st->value);
          break;
        case StmtKind::AnnAssign: {
          const RawExpr* target = st->targets.at(0);
          // An annotated attribute or subscript without a value leaves no trace in the class; with
          // a value it is refused like other complex targets.
          if (target->kind != ExprKind::Name) {
            if (st->value)
              not_supported(st->span, "complex class variable targets (only `name = <expr>` is allowed)");
            break;
          }
          if (parse::is_nested_deeper_than(st->annotation, ctx_.nesting_budget))
            syntax(st->annotation->span, std::string(kTooDeep));
          // Annotations are kept as text and not converted to expressions. The limit passed is one
          // above the depth just checked, so the renderer must succeed, and an empty result would
          // break the invariant below.
          auto rendered = parse::unparse_expr(ctx_.source, st->annotation, ctx_.nesting_budget + 1);
          invariant(rendered.has_value(), "annotation deeper than its checked depth");
          StringId rendered_id = intern(*rendered);
          Identifier name = ident(target->name);
          annotations.push_back({name, {rendered_id, st->annotation->span}});
          // `x: int = 1` thus yields both an annotation entry and an ordinary assignment.
          if (st->value) plain_assign(target, st->value);
          break;
        }
        case StmtKind::Expr:
          // A string is the docstring only as the very first statement. Later strings, and `...`
          // anywhere, have no effect and are dropped by the next test.
          if (is_string_literal(st->value) && was_first) {
            docstring = expr(st->value);
            break;
          }
          if (is_string_literal(st->value) || st->value->kind == ExprKind::Ellipsis) break;
          not_supported(st->span, "class bodies containing anything other than methods and simple class variables");
        case StmtKind::Pass: break;
        default:
          not_supported(st->span, "class bodies containing anything other than methods and simple class variables");
      }
    }
    // __doc__ first
    CodeRange name_pos = pos(s->name);
    // Without a docstring `__doc__` is still bound, to `None`, at the position of the class name.
    ExprLoc doc = docstring ? std::move(*docstring) : ExprLoc{ExprLiteral{Literal::none()}, name_pos};
    Identifier doc_ident{doc_id, name_pos, std::nullopt, NameScope::Local};
    // Standing first, this binding runs before the statements of the body, so an explicit `__doc__
    // = ...` further down replaces it.
    body.insert(body.begin(), Stmt{StmtAssign{doc_ident, std::move(doc)}});
    members.insert(members.begin(), doc_ident);
    // __annotations__ last
    bool assigns_annotations = std::any_of(members.begin(), members.end(),
                                           [&](const Identifier& m) { return m.name_id == annotations_id; });
    // A class that assigns `__annotations__` itself keeps its own value and no dict is generated.
    // Having annotated names as well would call for two values under one name, so that mix is
    // refused.
    if (assigns_annotations) {
      if (!annotations.empty())
        not_supported(s->span, "assigning `__annotations__` in a class body with annotated names");
    } else {
      Identifier ann{annotations_id, c.position, std::nullopt, NameScope::Local};
      members.push_back(ann);
      ExprDict dict;
      // `x: int = 1` gives the pair `"x": "int"`, two string literals. The id of the name serves
      // directly as a string literal, as names and strings come from the same interner. A class
      // without annotations gets an empty dict.
      for (auto& [name, rendered] : annotations) {
        DictItem item;
        item.tag = DictItem::Tag::Pair;
        item.key = box(ExprLoc{ExprLiteral{Literal::with_id(Literal::Kind::Str, name.name_id)}, name.position});
        item.value = ExprLoc{ExprLiteral{Literal::with_id(Literal::Kind::Str, rendered.first)},
                             pos(rendered.second)};
        dict.items.push_back(std::move(item));
      }
      body.push_back(Stmt{StmtAssign{ann, ExprLoc{std::move(dict), c.position}}});
    }
    c.body = std::move(body);
    c.members = std::move(members);
    return c;
  }

  // ================= targets
  Identifier expect_name(const RawExpr* e) {
    // Callers use this where a bare name is the last form allowed: simple and augmented assignment
    // and the target of `:=`.
    if (e->kind == ExprKind::Name) return ident(e->name);
    syntax(e->span, fmt::format("Expected name, got {}", describe(e)));
  }

  // Handles loop and comprehension targets, the `as` part of `with`, and the elements of a tuple
  // or list target. It calls itself for nested patterns, hence the level of its own.
  UnpackTarget unpack_target(const RawExpr* e) {
    Level lvl(*this, e->span);
    switch (e->kind) {
      case ExprKind::Name: return UnpackTarget{UnpackName{ident(e->name)}};
      case ExprKind::Starred:
        if (e->a->kind != ExprKind::Name) syntax(e->span, "starred assignment target must be a name");
        return UnpackTarget{UnpackStarred{ident(e->a->name)}};
      case ExprKind::List:
      case ExprKind::Tuple: {
        UnpackTuple t;
        for (const RawExpr* x : e->items) t.targets.push_back(unpack_target(x));
        t.position = pos(e->span);
        if (t.targets.empty())
          syntax(e->span, e->kind == ExprKind::List ? "empty list in unpack target" : "empty tuple in unpack target");
        // Stars are counted per pattern, not over the whole target: `(*a, (*b, c))` has one on
        // each level and passes, while `(*a, *b)` is refused.
        std::size_t starred = std::count_if(t.targets.begin(), t.targets.end(), [](const UnpackTarget& u) {
          return std::holds_alternative<UnpackStarred>(u.v);
        });
        if (starred > 1) syntax(e->span, "multiple starred expressions in assignment");
        return UnpackTarget{std::move(t)};
      }
      // Attributes and subscripts end up here, so `for x.y in z` fails with "invalid unpacking
      // target: attribute".
      default: syntax(e->span, fmt::format("invalid unpacking target: {}", describe(e)));
    }
  }

  AssignTarget assign_target(const RawExpr* e) {
    switch (e->kind) {
      case ExprKind::Attribute: {
        ExprLoc object = expr(e->a);
        return AssignTarget{AssignAttr{std::move(object), name_id(e->name), pos(e->span)}};
      }
      case ExprKind::Subscript: {
        ExprLoc object = expr(e->a);
        ExprLoc index = expr(e->b);
        return AssignTarget{AssignSubscript{std::move(object), std::move(index), pos(e->span)}};
      }
      case ExprKind::List:
      case ExprKind::Tuple: {
        AssignUnpack u;
        // Elements go through `unpack_target` rather than this method, so `a.b = v` is accepted
        // but `a.b, c = v` is not.
        for (const RawExpr* x : e->items) u.targets.push_back(unpack_target(x));
        u.position = pos(e->span);
        return AssignTarget{std::move(u)};
      }
      default: return AssignTarget{AssignName{expect_name(e)}};
    }
  }

  // ================= expressions
  ExprLoc expr(const RawExpr* e) {
    Level lvl(*this, e->span);
    return convert(e);
  }

  // Strips the star and records it in the tag. This is how a starred element in a list, tuple, set
  // or unpacking call avoids the refusal that `convert` gives to a bare starred expression.
  SequenceItem seq_item(const RawExpr* e) {
    if (e->kind == ExprKind::Starred) return SequenceItem{SequenceItem::Tag::Unpack, expr(e->a)};
    return SequenceItem{SequenceItem::Tag::Plain, expr(e)};
  }

  std::vector<SequenceItem> seq_items(const std::vector<RawExpr*>& v) {
    std::vector<SequenceItem> out;
    out.reserve(v.size());
    for (const RawExpr* x : v) out.push_back(seq_item(x));
    return out;
  }

  // Takes no level itself, so a caller must already hold one for `e`; the children go through
  // `expr` or a method that uses it.
  ExprLoc convert(const RawExpr* e) {
    CodeRange at = pos(e->span);
    switch (e->kind) {
      case ExprKind::BoolOp: return bool_op(e);
      case ExprKind::NamedExpr: {
        Identifier target = expect_name(e->a);
        ExprLoc v = expr(e->b);
        return {ExprNamed{target, box(std::move(v))}, at};
      }
      case ExprKind::BinOp: {
        ExprLoc l = expr(e->a);
        ExprLoc r = expr(e->b);
        return {ExprOp{box(std::move(l)), box(std::move(r)), to_operator(e->op)}, at};
      }
      case ExprKind::UnaryOp: {
        ExprBox v = box(expr(e->a));
        switch (e->op) {
          case parse::Op::Not: return {ExprNot{std::move(v)}, at};
          case parse::Op::USub: return {ExprUnaryMinus{std::move(v)}, at};
          case parse::Op::UAdd: return {ExprUnaryPlus{std::move(v)}, at};
          // Stands for `Invert`, the one unary operator left.
          default: return {ExprUnaryInvert{std::move(v)}, at};
        }
      }
      case ExprKind::Lambda: {
        ExprLambdaRaw l;
        l.name = intern("<lambda>");
        l.signature = signature(e->params);
        l.body = box(expr(e->a));
        return {std::move(l), at};
      }
      case ExprKind::IfExp: {
        // The raw node stores the body in `a` and the test in `b`. The test is converted first, as
        // it is evaluated first, so its error wins over one in the body.
        ExprBox test = box(expr(e->b));
        ExprBox body = box(expr(e->a));
        ExprBox orelse = box(expr(e->c));
        return {ExprIfElse{std::move(test), std::move(body), std::move(orelse)}, at};
      }
      case ExprKind::Dict: {
        ExprDict d;
        for (std::size_t i = 0; i < e->items.size(); ++i) {
          DictItem item;
          // `keys` runs parallel to `items`; a null key marks a `**` entry, whose item is the
          // mapping to merge in.
          if (e->keys[i]) {
            item.tag = DictItem::Tag::Pair;
            item.key = box(expr(e->keys[i]));
          } else {
            item.tag = DictItem::Tag::Unpack;
          }
          item.value = expr(e->items[i]);
          d.items.push_back(std::move(item));
        }
        return {std::move(d), at};
      }
      case ExprKind::Set: return {ExprSet{seq_items(e->items)}, at};
      case ExprKind::ListComp:
      case ExprKind::GeneratorExp: {
        ExprListComp c;
        // The element is converted before the generators, in the order of the source text.
        // `comp_cell_slots` stays empty here.
        c.elt = box(expr(e->a));
        c.generators = comprehensions(e);
        return {std::move(c), at};
      }
      case ExprKind::SetComp: {
        ExprSetComp c;
        c.elt = box(expr(e->a));
        c.generators = comprehensions(e);
        return {std::move(c), at};
      }
      case ExprKind::DictComp: {
        if (e->dict_unpack) syntax(e->span, "dict unpacking is not allowed in dict comprehension");
        ExprDictComp c;
        c.key = box(expr(e->a));
        c.value = box(expr(e->b));
        c.generators = comprehensions(e);
        return {std::move(c), at};
      }
      case ExprKind::Await: return {ExprAwait{box(expr(e->a))}, at};
      case ExprKind::Yield: not_supported(e->span, "yield expressions");
      case ExprKind::YieldFrom: not_supported(e->span, "yield from expressions");
      case ExprKind::Compare: {
        // One operator gives the plain comparison node. `a < b < c` becomes a chain with `a` on
        // the left and the two links `< b` and `< c`; `cmp_ops` must have one entry for each item.
        if (e->items.size() == 1) {
          ExprLoc l = expr(e->a);
          ExprLoc r = expr(e->items[0]);
          return {ExprCmpOp{box(std::move(l)), box(std::move(r)), to_cmp(e->cmp_ops[0])}, at};
        }
        ExprChainCmp c;
        c.left = box(expr(e->a));
        for (std::size_t i = 0; i < e->items.size(); ++i)
          c.comparisons.emplace_back(to_cmp(e->cmp_ops[i]), expr(e->items[i]));
        return {std::move(c), at};
      }
      case ExprKind::Call: return call(e);
      case ExprKind::FString: return fstring(e);
      case ExprKind::TString: not_supported(e->span, "template strings (t-strings)");
      case ExprKind::Str: return {ExprLiteral{Literal::with_id(Literal::Kind::Str, intern(e->text))}, at};
      case ExprKind::Bytes:
        return {ExprLiteral{Literal::with_id(Literal::Kind::Bytes, ctx_.interner.intern_bytes(e->text))}, at};
      case ExprKind::Number: return number(e);
      case ExprKind::True: return {ExprLiteral{Literal::boolean(true)}, at};
      case ExprKind::False: return {ExprLiteral{Literal::boolean(false)}, at};
      case ExprKind::None: return {ExprLiteral{Literal::none()}, at};
      case ExprKind::Ellipsis: return {ExprLiteral{Literal::ellipsis()}, at};
      case ExprKind::Attribute: {
        ExprBox object = box(expr(e->a));
        return {ExprAttrGet{name_id(e->name), std::move(object)}, at};
      }
      case ExprKind::Subscript: {
        ExprBox object = box(expr(e->a));
        ExprBox index = box(expr(e->b));
        return {ExprSubscript{std::move(object), std::move(index)}, at};
      }
      // Reached by a star outside the sequences and arguments that handle it themselves.
      case ExprKind::Starred: not_supported(e->span, "starred expressions (*expr)");
      case ExprKind::Name: return {ExprName{ident(e->name)}, at};
      case ExprKind::List: return {ExprList{seq_items(e->items)}, at};
      case ExprKind::Tuple: return {ExprTuple{seq_items(e->items)}, at};
      case ExprKind::Slice: {
        // Omitted bounds stay null: `x[1:]` sets just `lower`.
        ExprSlice s;
        if (e->a) s.lower = box(expr(e->a));
        if (e->b) s.upper = box(expr(e->b));
        if (e->c) s.step = box(expr(e->c));
        return {std::move(s), at};
      }
      case ExprKind::IpyEscape: not_supported(e->span, "IPython escape commands");
    }
    throw InternalError("unknown expression kind");
  }

  // Folds from the right: `a and b and c` becomes `a and (b and c)`. The operands are converted
  // last to first, so an error in `c` is reported before one in `a`. Each node built carries the
  // position of the whole expression, not that of its own pair.
  ExprLoc bool_op(const RawExpr* e) {
    invariant(!e->items.empty(), "Expected at least one value in boolean op");
    CodeRange at = pos(e->span);
    Operator op = e->op == parse::Op::And ? Operator::And : Operator::Or;
    ExprLoc acc = expr(e->items.back());
    // Counts the levels held for the nodes built so far; the guard below returns them together, as
    // in `elif_chain`.
    std::size_t taken = 0;
    struct Restore {
      ConvertContext& c;
      std::size_t& n;
      ~Restore() { c.nesting_budget = static_cast<std::uint16_t>(c.nesting_budget + n); }
    } restore{ctx_, taken};
    for (std::size_t i = e->items.size() - 1; i-- > 0;) {
      if (ctx_.nesting_budget == 0) syntax(e->items[i]->span, std::string(kTooDeep));
      --ctx_.nesting_budget;
      ++taken;
      ExprLoc operand = expr(e->items[i]);
      acc = ExprLoc{ExprOp{box(std::move(operand)), box(std::move(acc)), op}, at};
    }
    return acc;
  }

  std::vector<Comprehension> comprehensions(const RawExpr* e) {
    std::vector<Comprehension> out;
    for (const auto& c : e->generators) {
      if (c.is_async) not_supported(c.span, "async comprehensions");
      UnpackTarget target = unpack_target(c.target);
      ExprLoc iter = expr(c.iter);
      Comprehension comp{std::move(target), std::move(iter), {}};
      for (const RawExpr* i : c.ifs) comp.ifs.push_back(expr(i));
      out.push_back(std::move(comp));
    }
    return out;
  }

  Kwarg kwarg(const parse::Keyword& k) {
    Identifier key = ident(k.name);
    return Kwarg{key, expr(k.value)};
  }

  // Picks the smallest argument shape that can hold the call, then the kind of callee. Arguments
  // are converted before the callee, so an error among them is reported first.
  ExprLoc call(const RawExpr* e) {
    CodeRange at = pos(e->span);
    auto args = std::make_unique<ArgExprs>();
    std::size_t kw_unpacks = std::count_if(e->keywords.begin(), e->keywords.end(),
                                           [](const parse::Keyword& k) { return !k.has_name; });
    bool early_star = false;
    // Looks for a star anywhere but in the last positional place. Writing the bound as `i + 1 <
    // size` keeps it from wrapping when there are no arguments.
    for (std::size_t i = 0; i + 1 < e->items.size(); ++i)
      if (e->items[i]->kind == ExprKind::Starred) early_star = true;
    // `f(*a, b)`, `f(*a, *b)` and `f(**a, **b)` need the general list form. `f(a, *b)` does not:
    // its single star comes last and fits in `var_args`.
    if (early_star || kw_unpacks >= 2) {
      ArgsUnpacking u;
      u.args = seq_items(e->items);
      for (const auto& k : e->keywords) {
        if (k.has_name) {
          Kwarg kw = kwarg(k);
          u.kwargs.push_back(KeywordItem{KeywordItem::Tag::Kwarg, kw.key, std::move(kw.value)});
        } else {
          u.kwargs.push_back(KeywordItem{KeywordItem::Tag::Unpack, Identifier{}, expr(k.value)});
        }
      }
      args->v = std::move(u);
    } else {
      std::vector<ExprLoc> positional;
      ExprBox var_args, var_kwargs;
      // After the test above, at most one starred argument and one `**` argument remain, so
      // neither box can be overwritten.
      for (const RawExpr* a : e->items) {
        if (a->kind == ExprKind::Starred) var_args = box(expr(a->a));
        else positional.push_back(expr(a));
      }
      std::vector<Kwarg> kwargs;
      for (const auto& k : e->keywords) {
        if (k.has_name) kwargs.push_back(kwarg(k));
        else var_kwargs = box(expr(k.value));
      }
      if (!var_args && !var_kwargs) {
        if (kwargs.empty()) {
          // `f()`, `f(x)` and `f(x, y)` have shapes of their own; three or more arguments share
          // the vector form.
          switch (positional.size()) {
            case 0: args->v = ArgsEmpty{}; break;
            case 1: args->v = ArgsOne{std::move(positional[0])}; break;
            case 2: args->v = ArgsTwo{std::move(positional[0]), std::move(positional[1])}; break;
            default: args->v = ArgsArgs{std::move(positional)}; break;
          }
        } else if (positional.empty()) {
          args->v = ArgsKwargs{std::move(kwargs)};
        } else {
          args->v = ArgsArgsKargs{std::move(positional), std::move(kwargs), nullptr, nullptr};
        }
      } else {
        ArgsArgsKargs ak;
        // Absent groups stay unset instead of becoming empty vectors: for `f(*a)` both `args` and
        // `kwargs` hold no value.
        if (!positional.empty()) ak.args = std::move(positional);
        if (!kwargs.empty()) ak.kwargs = std::move(kwargs);
        ak.var_args = std::move(var_args);
        ak.var_kwargs = std::move(var_kwargs);
        args->v = std::move(ak);
      }
    }
    const RawExpr* callee = e->a;
    // The attribute node is absorbed into the call and costs no level; its object does. In
    // `a.b().c()` each call in the chain therefore adds one.
    if (callee->kind == ExprKind::Attribute) {
      ExprBox object = box(expr(callee->a));
      return {ExprAttrCall{name_id(callee->name), std::move(object), std::move(args)}, at};
    }
    if (callee->kind == ExprKind::Name) {
      Callable c;
      c.kind = Callable::Kind::Name;
      c.name = ident(callee->name);
      return {ExprCall{std::move(c), std::move(args)}, at};
    }
    // Covers callees that are themselves results, such as `f()()` or `fs[0]()`.
    ExprBox target = box(expr(callee));
    return {ExprIndirectCall{std::move(target), std::move(args)}, at};
  }

  ExprLoc number(const RawExpr* e) {
    CodeRange at = pos(e->span);
    switch (e->number_kind) {
      case parse::NumberKind::Int:
        // The sign is not part of the literal, so in `-9223372036854775808` the operand is one
        // above `INT64_MAX` and goes on to the long integer path below, by way of its decimal
        // text.
        if (e->int_value <= static_cast<std::uint64_t>(INT64_MAX))
          return {ExprLiteral{Literal::integer(static_cast<std::int64_t>(e->int_value))}, at};
        {
          auto r = parse_int_literal_text(std::to_string(e->int_value), at);
          if (!r.ok()) throw Failure{std::move(r).error()};
          return {ExprLiteral{Literal::with_id(Literal::Kind::LongInt,
                                               ctx_.interner.intern_long_int(std::move(r).value()))},
                  at};
        }
      case parse::NumberKind::BigInt: {
        // The text is as written, with any prefix and underscores. A failure is rethrown as
        // `Failure`, so that it leaves by the same path as the other conversion errors.
        auto r = parse_int_literal_text(e->text, at);
        if (!r.ok()) throw Failure{std::move(r).error()};
        return {ExprLiteral{Literal::with_id(Literal::Kind::LongInt, ctx_.interner.intern_long_int(std::move(r).value()))},
                at};
      }
      case parse::NumberKind::Float: return {ExprLiteral{Literal::floating(e->float_value)}, at};
      case parse::NumberKind::Imaginary: not_supported(e->span, "complex constants");
    }
    throw InternalError("unknown number kind");
  }

  // ---- f-strings
  FStringPart literal_part(std::string_view t) {
    FStringPart p;
    p.kind = FStringPart::Kind::Literal;
    p.literal = intern(t);
    return p;
  }

  // `nested` is true for a field inside another field's format spec; its expression and conversion
  // are kept.
  FStringPart interpolation(const parse::FStringElement& el, bool nested) {
    FStringPart p;
    p.kind = FStringPart::Kind::Interpolation;
    p.expr = box(expr(el.expr));
    p.conversion = to_conversion(el.conversion);
    if (nested) return p;  // a spec or `=` on a field inside a spec is dropped
    if (el.has_spec) p.format_spec = spec(el);
    // An empty spec comes back from `spec` as null, the same as no spec at all. Python tells the
    // two apart after `=`: `f"{x=}"` shows the repr, while `f"{x=:}"` formats the value. The `Str`
    // conversion keeps that difference.
    if (el.has_debug && el.has_spec && !p.format_spec && el.conversion == 0) p.conversion = ConversionFlag::Str;
    if (el.has_debug) {
      // Rebuilds the source text up to and including the `=`. For `{ x =}` the pieces are a space,
      // `x` and ` =`, which give ` x =` with its spacing intact.
      std::string prefix = el.debug_leading;
      prefix += text(el.expr->span);
      prefix += el.debug_trailing;
      p.debug_prefix = intern(prefix);
    }
    return p;
  }

  // Returns null for an empty spec, a packed word for a constant one that fits, and a list of
  // parts otherwise. `Dynamic` therefore also covers constant text that has to be interpreted at
  // run time.
  std::unique_ptr<FStringSpec> spec(const parse::FStringElement& el) {
    bool dynamic = std::any_of(el.spec.begin(), el.spec.end(), [](const auto& s) { return s.is_field; });
    if (dynamic) {
      auto s = std::make_unique<FStringSpec>();
      s->kind = FStringSpec::Kind::Dynamic;
      for (const auto& part : el.spec)
        s->parts.push_back(part.is_field ? interpolation(part, true) : literal_part(part.text));
      return s;
    }
    std::string joined;
    for (const auto& part : el.spec) joined += part.text;
    if (joined.empty()) return nullptr;
    auto text_spec = [&] {
      auto s = std::make_unique<FStringSpec>();
      s->kind = FStringSpec::Kind::Dynamic;
      s->parts.push_back(literal_part(joined));
      return s;
    };
    auto parsed = parse_format_spec(joined);
    if (parsed.ok()) {
      // A spec can be well formed and still not fit the packed form; it then travels as text.
      if (auto packed = pack_format_spec(parsed.value())) {
        auto s = std::make_unique<FStringSpec>();
        s->kind = FStringSpec::Kind::Static;
        s->packed = *packed;
        return s;
      }
      return text_spec();
    }
    // This test must precede the look at the error kind. A spec such as `%H:%M` can mean something
    // to the value being formatted, and would otherwise become a syntax error whenever the parser
    // calls it invalid.
    if (joined.find('%') != std::string::npos) return text_spec();
    const auto& err = parsed.error();
    if (err.kind == FormatSpecError::Kind::Invalid || err.kind == FormatSpecError::Kind::Overflow)
      syntax(el.spec_span, display_format_spec_error(err));
    return text_spec();
  }

  // The text of a field that formats to a constant: a str literal, or one
  // repeated by an int literal up to kFoldedFieldBytes, under no conversion
  // but !s and no spec.
  static constexpr std::size_t kFoldedFieldBytes = 4096;
  std::optional<std::string> constant_field(const FStringPart& p) const {
    // A spec, a debug prefix, `!r` or `!a` would change the text shown, so such fields are left to
    // run time.
    if (p.format_spec || p.debug_prefix || (p.conversion != ConversionFlag::None && p.conversion != ConversionFlag::Str))
      return std::nullopt;
    auto str_of = [&](const ExprLoc& x) -> std::optional<std::string_view> {
      const auto* l = std::get_if<ExprLiteral>(&x.expr);
      if (!l || l->value.kind != Literal::Kind::Str) return std::nullopt;
      // The view belongs to the interner; the result is built as a separate string.
      return ctx_.interner.get_str(l->value.id);
    };
    auto int_of = [](const ExprLoc& x) -> std::optional<std::int64_t> {
      const auto* l = std::get_if<ExprLiteral>(&x.expr);
      if (!l || l->value.kind != Literal::Kind::Int) return std::nullopt;
      return l->value.int_value;
    };
    if (auto t = str_of(*p.expr)) return std::string(*t);
    const auto* op = std::get_if<ExprOp>(&p.expr->expr);
    if (!op || op->op != Operator::Mult) return std::nullopt;
    auto t = str_of(*op->left);
    auto n = int_of(*op->right);
    // The literal may stand on either side: `'ab' * 3` matches at once and `3 * 'ab'` after the
    // swap. In `'ab' * -1` the count is a unary minus node and not an integer literal, so that
    // field is not folded.
    if (!t) {
      t = str_of(*op->right);
      n = int_of(*op->left);
    }
    if (!t || !n) return std::nullopt;
    // Python gives an empty string for a count of zero or less. Leaving here on empty text also
    // keeps the division below from dividing by zero.
    if (*n <= 0 || t->empty()) return std::string();
    // Dividing the limit avoids an overflow in the product. For three bytes of text 4096 / 3 is
    // 1365, so 1365 copies (4095 bytes) are folded and 1366 are not.
    if (static_cast<std::uint64_t>(*n) > kFoldedFieldBytes / t->size()) return std::nullopt;
    std::string out;
    out.reserve(t->size() * static_cast<std::size_t>(*n));
    for (std::int64_t i = 0; i < *n; ++i) out += *t;
    return out;
  }

  // Runs of literal parts as one part each; empty literals dropped.
  std::vector<FStringPart> joined_literals(std::vector<FStringPart> parts) {
    std::vector<FStringPart> out;
    std::string text;
    auto flush = [&] {
      if (!text.empty()) out.push_back(literal_part(text));
      text.clear();
    };
    // Text gathers across neighbouring literals and is written out when an interpolation or the
    // end is reached, which keeps the order of the parts.
    for (auto& p : parts) {
      if (p.kind == FStringPart::Kind::Literal) {
        text += ctx_.interner.get_str(p.literal);
        continue;
      }
      flush();
      out.push_back(std::move(p));
    }
    flush();
    // If folding left nothing but empty text, one empty literal stands in, so that `fstring` can
    // still reduce the result to a string literal.
    if (out.empty()) out.push_back(literal_part(""));
    return out;
  }

  // Flattens all parts of the concatenation into one list. `f"a{'b' * 2}c"` first gives the
  // literals `a`, `bb` and `c`; as a field was folded they are joined into `abbc`, and the single
  // literal left is returned as an ordinary string.
  ExprLoc fstring(const RawExpr* e) {
    CodeRange at = pos(e->span);
    std::vector<FStringPart> parts;
    bool folded = false;
    for (const auto& part : e->parts) {
      if (part.kind == parse::StringPart::Plain) {
        if (!part.value.empty()) parts.push_back(literal_part(part.value));
        continue;
      }
      for (const auto& el : part.elements) {
        if (!el.is_field) {
          parts.push_back(literal_part(el.text));
          continue;
        }
        FStringPart p = interpolation(el, false);
        if (auto t = constant_field(p)) {
          p = literal_part(*t);
          folded = true;
        }
        parts.push_back(std::move(p));
      }
    }
    // Runs only after a fold. Otherwise the parts stay as gathered, so `"a" f"b{x}"` keeps `a` and
    // `b` as separate literals.
    if (folded) parts = joined_literals(std::move(parts));
    if (parts.size() == 1 && parts[0].kind == FStringPart::Kind::Literal)
      return {ExprLiteral{Literal::with_id(Literal::Kind::Str, parts[0].literal)}, at};
    return {ExprFString{std::move(parts)}, at};
  }

 private:
  // Borrowed from the caller and must outlive the converter. Strings interned before a failure
  // stay in the interner.
  ConvertContext& ctx_;
};

}  // namespace

// Catches `Failure` alone; an `InternalError` or an exception from the standard library passes
// through to the caller.
Result<Block, ParseError> convert_block(const std::vector<parse::Stmt*>& body, ConvertContext& ctx) {
  try {
    return Converter(ctx).block(body);
  } catch (Failure& f) {
    return unexpected(std::move(f.error));
  }
}

// Goes through `expr`, so the root expression itself needs one level of budget.
Result<ExprLoc, ParseError> convert_expr_checked(const parse::Expr* e, ConvertContext& ctx) {
  try {
    return Converter(ctx).expr(e);
  } catch (Failure& f) {
    return unexpected(std::move(f.error));
  }
}

// Reads an integer literal as written, underscores and base prefix included. The error messages
// quote the original `text`, not the stripped copy.
Result<BigInt, ParseError> parse_int_literal_text(std::string_view text, CodeRange position) {
  std::string t;
  t.reserve(text.size());
  for (char c : text)
    if (c != '_') t.push_back(c);
  int base = 10;
  std::string_view digits = t;
  if (t.size() >= 2 && t[0] == '0') {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so `0X_FF` is stripped to
    // `0XFF`, recognised as base 16 and parsed from `FF`.
    char p = static_cast<char>(t[1] | 0x20);
    if (p == 'x') base = 16;
    else if (p == 'o') base = 8;
    else if (p == 'b') base = 2;
    if (base != 10) digits = digits.substr(2);
  }
  // The digit limit applies to decimal text alone, so a long hexadecimal, octal or binary literal
  // passes. Exactly 4300 digits are still accepted.
  if (base == 10) {
    std::size_t count = static_cast<std::size_t>(std::count_if(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (count > 4300)
      return unexpected(ParseError{ParseError::Kind::Syntax, position,
                                   fmt::format("Exceeds the limit ({} digits) for integer string conversion: value has "
                                               "{} digits; consider hexadecimal for large integer literals",
                                               4300, count)});
  }
  BigInt out;
  std::string reason;
  // signs are not digits of a literal
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) reason = "invalid digit found in string";
  else if (BigInt::parse(digits, base, out, reason)) return out;
  return unexpected(ParseError{ParseError::Kind::Syntax, position,
                               base == 10 ? fmt::format("invalid integer literal {}, error: {}", text, reason)
                                          : fmt::format("invalid integer literal: {}, error: {}", text, reason)});
}

// The filename has to be interned and stored before the conversion, since each position made from
// a span includes it. Of several parse errors just the first is reported.
Result<FrontEnd, ParseError> run_front_end(std::string_view source, std::string_view script_name) {
  FrontEnd fe;
  ConvertContext& ctx = fe.ctx;
  ctx.filename = ctx.interner.intern(script_name);
  ctx.source = source;
  auto parsed = parse::parse_module(source);
  if (!parsed->errors.empty()) {
    const auto& e = parsed->errors.front();
    return unexpected(ParseError{ParseError::Kind::Syntax, CodeRange{ctx.filename, e.span.start, e.span.end}, e.message});
  }
  // Must precede the conversion, because `class_def` searches this list; tokens come in source
  // order, which leaves the offsets sorted.
  for (const auto& t : parsed->tokens)
    if (t.kind == parse::Tok::KwClass) ctx.class_keyword_offsets.push_back(t.start);
  auto block = convert_block(parsed->body, ctx);
  if (!block.ok()) return unexpected(std::move(block).error());
  fe.block = std::move(block).value();
  return fe;
}

// Returns the first problem in list order, or nothing when all names can be used. Within one name,
// validity is checked before repetition.
std::optional<ObrixException> check_input_names(const std::vector<std::string>& names) {
  static constexpr std::string_view kHardKeywords[] = {
      "False", "None",   "True",    "and",      "as",   "assert", "async",  "await", "break",
      "class", "continue", "def",   "del",      "elif", "else",   "except", "finally", "for",
      "from",  "global", "if",      "import",   "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",   "raise",   "return",   "try",  "while",  "with",   "yield"};
  auto valid = [](std::string_view n) {
    // The encoding is checked before the loop below decodes the name one code point at a time.
    if (n.empty() || !utf8::is_valid(n)) return false;
    if (std::find(std::begin(kHardKeywords), std::end(kHardKeywords), n) != std::end(kHardKeywords)) return false;
    std::size_t p = 0;
    bool first = true;
    while (p < n.size()) {
      char32_t cp = 0;
      utf8::Utf8Error err;
      std::size_t len = utf8::decode_one(n, p, cp, err);
      // `first` is true for just the opening code point, so a digit may follow in a name but not
      // begin it. A length of zero must end the loop, since `p` would otherwise stop advancing.
      if (len == 0 || !parse::is_name_char(cp, first)) return false;
      p += len;
      first = false;
    }
    return true;
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!valid(names[i]))
      return ObrixException(ExcType::SyntaxError,
                            fmt::format("Input name {} not a valid identifier", format_str_repr(names[i])));
    // Compares with the earlier names only: for `a, b, a` the third entry is the one reported.
    for (std::size_t j = 0; j < i; ++j)
      if (names[j] == names[i])
        return ObrixException(ExcType::SyntaxError,
                              fmt::format("Input name {} is given more than once", format_str_repr(names[i])));
  }
  return std::nullopt;
}

ObrixException parse_error_to_exception(const ParseError& error, std::string_view script_name,
                                        std::string_view source) {
  SourceMap map(source);
  // Clamps the range to the source before the preview is cut. With a source of 10 bytes and a
  // position of 12 to 8, both ends become 10, an empty range at the end of the text.
  std::uint32_t start = std::min<std::uint32_t>(error.position.start_byte, static_cast<std::uint32_t>(source.size()));
  std::uint32_t end = std::min<std::uint32_t>(std::max(error.position.end_byte, start), static_cast<std::uint32_t>(source.size()));
  SourcePreview preview = map.preview(start, end);
  StackFrame frame;
  frame.filename = std::string(script_name);
  frame.start = preview.start;
  frame.end = preview.end;
  frame.preview_line = preview.text;
  ObrixException exc;
  switch (error.kind) {
    case ParseError::Kind::Syntax:
      exc = ObrixException(ExcType::SyntaxError, error.message);
      // Syntax errors hide the frame name and import failures hide the caret; the two
      // not-implemented kinds leave the frame as it is.
      frame.hide_frame_name = true;
      break;
    case ParseError::Kind::NotSupported:
      exc = ObrixException(ExcType::NotImplementedError,
                           fmt::format("The obrix syntax parser does not yet support {}", error.message));
      break;
    case ParseError::Kind::Unimplemented: exc = ObrixException(ExcType::NotImplementedError, error.message); break;
    case ParseError::Kind::ImportFailure:
      exc = ObrixException(ExcType::ImportError, error.message);
      frame.hide_caret = true;
      break;
  }
  // The frame is added after the switch, since `exc` is replaced as a whole in each case and the
  // flags of the frame are set there as well.
  exc.traceback.push_back(std::move(frame));
  return exc;
}

}  // namespace obrix
