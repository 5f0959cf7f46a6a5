/*
 * Renders a parsed block as plain text, so that a test can compare a whole tree with one expected
 * string. Control enters at block, goes to stmt for the statement text and its indentation, and
 * from there to e, which recurses through itself and through the helpers for arguments, sequences,
 * signatures, comprehensions and f-string parts. They append to one shared string, so the order of
 * the calls is the order of the text. The tree holds names and string literals as ids, which are
 * turned back into text through the interner, so that must be the interner the tree was built
 * with.
 */
#pragma once
// A compact text form of the interpreter's syntax tree, for tests.
#include <string>

#include <fmt/format.h>

#include "obrix/src/parse/front_end.hpp"

namespace obrix::testing {

// An aggregate filled by brace initialisation. The interner is held by reference and must outlive
// the dumper. Nothing here clears out, so a second call to block adds to the text of the first;
// start from an empty string for a separate dump.
struct TreeDumper {
  const Interner& in;
  std::string out;

  // Makes a std::string copy so that callers can join it to quotes and dots with +.
  std::string s(StringId id) { return std::string(in.get_str(id)); }
  void id(const Identifier& i) { out += s(i.name_id); }

  // Text goes out as it is, without escaping, so a string holding a newline breaks the dump line
  // and expected strings must contain that raw newline. The quotes and prefixes are there to tell
  // the kinds apart: the string 'None' and the constant None print differently.
  void lit(const Literal& l) {
    switch (l.kind) {
      case Literal::Kind::Ellipsis: out += "..."; break;
      case Literal::Kind::None: out += "None"; break;
      case Literal::Kind::Bool: out += l.bool_value ? "True" : "False"; break;
      case Literal::Kind::Int: out += std::to_string(l.int_value); break;
      // The f suffix keeps a float distinct from an integer with the same digits; 1.5 prints as
      // 1.5f.
      case Literal::Kind::Float: out += fmt::format("{}f", l.float_value); break;
      case Literal::Kind::Str: out += "'" + s(l.id) + "'"; break;
      case Literal::Kind::Bytes: out += "b'" + in.get_bytes(l.id) + "'"; break;
      // Prints the id, not the value, so the first big integer of a source shows as long#0
      // whatever its size. A test that cares about the value has to ask the interner for it.
      case Literal::Kind::LongInt: out += "long#" + std::to_string(l.id); break;
      case Literal::Kind::Marker: out += "marker"; break;
    }
  }

  // Shared by list, tuple and set displays and by the positional part of calls with general
  // unpacking. The caller supplies the brackets; [*a, 1] comes out of here as "*a, 1".
  void seq(const std::vector<SequenceItem>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ", ";
      if (items[i].tag == SequenceItem::Tag::Unpack) out += "*";
      e(items[i].value);
    }
  }

  // Recurses for nested tuples. The last branch uses std::get, which throws if the variant holds
  // something else, so a new kind of target needs its own branch before it. A nested target is put
  // in round brackets whether the source used a list or a tuple.
  void target(const UnpackTarget& t) {
    if (auto* n = std::get_if<UnpackName>(&t.v)) id(n->id);
    else if (auto* st = std::get_if<UnpackStarred>(&t.v)) {
      out += "*";
      id(st->id);
    } else {
      out += "(";
      const auto& tup = std::get<UnpackTuple>(t.v);
      for (std::size_t i = 0; i < tup.targets.size(); ++i) {
        if (i) out += ", ";
        target(tup.targets[i]);
      }
      out += ")";
    }
  }

  // Writes the parameter groups in declaration order and leaves out the empty ones. There is no
  // separator between groups: (x=1, /, y=2, *a, k, **kw) becomes
  // posonly[x=1]args[y=2]*akwonly[k]**kw, where "*a" and "kwonly" run together.
  void sig(const RawSignature& sg) {
    auto params = [&](const char* label, const std::vector<RawParam>& ps) {
      if (ps.empty()) return;
      out += label;
      out += "[";
      for (std::size_t i = 0; i < ps.size(); ++i) {
        if (i) out += ", ";
        out += s(ps[i].name);
        if (ps[i].default_value) {
          out += "=";
          e(*ps[i].default_value);
        }
      }
      out += "]";
    };
    params("posonly", sg.posonly);
    params("args", sg.args);
    if (sg.vararg) out += "*" + s(*sg.vararg);
    params("kwonly", sg.kwonly);
    if (sg.kwarg) out += "**" + s(*sg.kwarg);
  }

  // Conditions are nested under their own for clause, so the text shows which generator an if
  // belongs to: {k: v for k, v in d if k} ends in " for (k, v) in d if k".
  void comps(const std::vector<Comprehension>& gens) {
    for (const auto& c : gens) {
      out += " for ";
      target(c.target);
      out += " in ";
      e(c.iter);
      for (const auto& i : c.ifs) {
        out += " if ";
        e(i);
      }
    }
  }

  void kw(const Kwarg& k) {
    id(k.key);
    out += "=";
    e(k.value);
  }

  // Tests check which argument form was chosen as well as its contents, hence the variant index in
  // the text. That ties expected strings to the order of the alternatives in ArgExprs: moving one
  // changes the numbers. A form without a branch below prints just its index and empty brackets,
  // as f() does with args0().
  void args(const ArgExprs& a) {
    out += fmt::format("args{}(", a.v.index());
    std::visit(
        [&](auto&& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ArgsOne>) e(v.arg);
          else if constexpr (std::is_same_v<T, ArgsTwo>) {
            e(v.first);
            out += ", ";
            e(v.second);
          } else if constexpr (std::is_same_v<T, ArgsArgs>) {
            for (std::size_t i = 0; i < v.args.size(); ++i) {
              if (i) out += ", ";
              e(v.args[i]);
            }
          } else if constexpr (std::is_same_v<T, ArgsKwargs>) {
            for (std::size_t i = 0; i < v.kwargs.size(); ++i) {
              if (i) out += ", ";
              kw(v.kwargs[i]);
            }
          } else if constexpr (std::is_same_v<T, ArgsArgsKargs>) {
            out += "args=";
            // A dash marks a missing list and [] a list that is present but empty, so the two
            // states stay distinct. For f(a, *b) the result is args=[a] kwargs=- *b.
            if (v.args) {
              out += "[";
              for (std::size_t i = 0; i < v.args->size(); ++i) {
                if (i) out += ", ";
                e((*v.args)[i]);
              }
              out += "]";
            } else {
              out += "-";
            }
            out += " kwargs=";
            if (v.kwargs) {
              out += "[";
              for (std::size_t i = 0; i < v.kwargs->size(); ++i) {
                if (i) out += ", ";
                kw((*v.kwargs)[i]);
              }
              out += "]";
            } else {
              out += "-";
            }
            if (v.var_args) {
              out += " *";
              e(*v.var_args);
            }
            if (v.var_kwargs) {
              out += " **";
              e(*v.var_kwargs);
            }
          } else if constexpr (std::is_same_v<T, ArgsUnpacking>) {
            // Positional items come first, then the keywords, each introduced by "; " even when
            // nothing precedes it. So f(**a, **b) prints as args6(; **a; **b).
            seq(v.args);
            for (const auto& k : v.kwargs) {
              out += "; ";
              if (k.tag == KeywordItem::Tag::Unpack) out += "**";
              else {
                id(k.key);
                out += "=";
              }
              e(k.value);
            }
          }
        },
        a.v);
    out += ")";
  }

  // Calls itself for the parts of a dynamic format spec, so a field inside a spec is printed like
  // a field of the string. Literal parts are quoted and fields stand in braces; with the space
  // between parts this shows where one literal ends and the next begins, as in F('a' 'bc').
  void fparts(const std::vector<FStringPart>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += " ";
      const auto& p = parts[i];
      if (p.kind == FStringPart::Kind::Literal) {
        out += "'" + s(p.literal) + "'";
        continue;
      }
      out += "{";
      e(*p.expr);
      // The conversion shows as its enum number and is left out when it is None, so an expected
      // string without conv asserts that no conversion was set.
      if (p.conversion != ConversionFlag::None) out += fmt::format(" conv{}", static_cast<int>(p.conversion));
      if (p.debug_prefix) out += " debug='" + s(*p.debug_prefix) + "'";
      if (p.format_spec) {
        // A static spec is a single packed integer, printed undecoded; the expected strings
        // therefore pin the encoding itself.
        if (p.format_spec->kind == FStringSpec::Kind::Static) out += fmt::format(" static={}", p.format_spec->packed);
        else {
          out += " dynamic=[";
          fparts(p.format_spec->parts);
          out += "]";
        }
      }
      out += "}";
    }
  }

  // The recursive centre of the dump. Operators and most compound nodes are wrapped in a tag with
  // brackets, so grouping can be read without precedence rules. Attribute access and subscripts
  // keep their source form. Child pointers are dereferenced unchecked, except the three slice
  // bounds, which may be absent.
  void e(const ExprLoc& x) {
    std::visit(
        [&](auto&& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ExprLiteral>) lit(v.value);
          else if constexpr (std::is_same_v<T, ExprName>) id(v.id);
          else if constexpr (std::is_same_v<T, ExprCall>) {
            out += "Call(";
            id(v.callable.name);
            out += " ";
            args(*v.args);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprAttrCall>) {
            out += "AttrCall(";
            e(*v.object);
            out += "." + s(v.attr) + " ";
            args(*v.args);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprIndirectCall>) {
            out += "IndirectCall(";
            e(*v.callable);
            out += " ";
            args(*v.args);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprAttrGet>) {
            e(*v.object);
            out += "." + s(v.attr);
          } else if constexpr (std::is_same_v<T, ExprOp>) {
            // The operator appears as its enum number, so reordering that enum changes expected
            // strings. The brackets show associativity: a or b or c gives Op14(a, Op14(b, c)).
            out += fmt::format("Op{}(", static_cast<int>(v.op));
            e(*v.left);
            out += ", ";
            e(*v.right);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprCmpOp>) {
            out += fmt::format("Cmp{}(", static_cast<int>(v.op));
            e(*v.left);
            out += ", ";
            e(*v.right);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprChainCmp>) {
            // The left operand is written once, followed by pairs of operator number and operand.
            // In Chain(1 2 2 2 3), from 1 < 2 < 3, the second and fourth numbers are operators and
            // the others are operands.
            out += "Chain(";
            e(*v.left);
            for (const auto& [op, r] : v.comparisons) {
              out += fmt::format(" {} ", static_cast<int>(op));
              e(r);
            }
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprList>) {
            out += "[";
            seq(v.items);
            out += "]";
          } else if constexpr (std::is_same_v<T, ExprTuple>) {
            out += "Tuple(";
            seq(v.items);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprSet>) {
            out += "Set(";
            seq(v.items);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprSubscript>) {
            e(*v.object);
            out += "[";
            e(*v.index);
            out += "]";
          } else if constexpr (std::is_same_v<T, ExprSlice>) {
            out += "Slice(";
            // Both colons are written whichever bounds exist, so a missing bound leaves a gap that
            // keeps its position: with just a lower bound of 1 the text is Slice(1::).
            if (v.lower) e(*v.lower);
            out += ":";
            if (v.upper) e(*v.upper);
            out += ":";
            if (v.step) e(*v.step);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprDict>) {
            out += "Dict(";
            for (std::size_t i = 0; i < v.items.size(); ++i) {
              if (i) out += ", ";
              // The key is read just for ordinary entries; for an unpacked mapping only the value
              // is used.
              if (v.items[i].tag == DictItem::Tag::Unpack) out += "**";
              else {
                e(*v.items[i].key);
                out += ": ";
              }
              e(v.items[i].value);
            }
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprNot>) {
            out += "Not(";
            e(*v.operand);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprUnaryMinus>) {
            out += "Neg(";
            e(*v.operand);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprUnaryPlus>) {
            out += "Pos(";
            e(*v.operand);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprUnaryInvert>) {
            out += "Inv(";
            e(*v.operand);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprAwait>) {
            out += "Await(";
            e(*v.operand);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprFString>) {
            out += "F(";
            fparts(v.parts);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprIfElse>) {
            // The test comes first here, unlike in the source: x if c else y prints as IfElse(c,
            // x, y).
            out += "IfElse(";
            e(*v.test);
            out += ", ";
            e(*v.body);
            out += ", ";
            e(*v.orelse);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprListComp>) {
            out += "ListComp(";
            e(*v.elt);
            comps(v.generators);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprSetComp>) {
            out += "SetComp(";
            e(*v.elt);
            comps(v.generators);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprDictComp>) {
            out += "DictComp(";
            e(*v.key);
            out += ": ";
            e(*v.value);
            comps(v.generators);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprLambdaRaw>) {
            // The space after the name is written even when the signature is empty, which is why a
            // lambda without parameters reads "Lambda(<lambda> : 1)".
            out += "Lambda(" + s(v.name) + " ";
            sig(v.signature);
            out += ": ";
            e(*v.body);
            out += ")";
          } else if constexpr (std::is_same_v<T, ExprNamed>) {
            out += "Named(";
            id(v.target);
            out += ", ";
            e(*v.value);
            out += ")";
          } else {
            // A node type without a branch above still compiles and shows up as a question mark in
            // the dump.
            out += "?";
          }
        },
        x.expr);
  }

  // An empty block adds no text, so callers that print a header such as else test for emptiness
  // first.
  void block(const Block& b, int level) {
    for (const auto& st : b) stmt(st, level);
  }

  // The level must not be negative, since the cast would turn it into a huge count. It starts at
  // the caller's value and grows by one for each nested block.
  void line(int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

  // Indents once, then lets the branch write its header and newline before any nested block at
  // level + 1. Branches that write a second header, such as else or except, must call line again
  // themselves.
  void stmt(const Stmt& st, int level) {
    line(level);
    std::visit(
        [&](auto&& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, StmtPass>) out += "Pass\n";
          else if constexpr (std::is_same_v<T, StmtExpr>) {
            out += "Expr ";
            e(v.value);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtReturn>) {
            out += "Return";
            // A missing value prints just the keyword, which differs from a return whose value is
            // the literal None.
            if (v.value) {
              out += " ";
              e(*v.value);
            }
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtRaise>) {
            out += "Raise";
            if (v.exception) {
              out += " ";
              e(*v.exception);
            }
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtAssert>) {
            out += "Assert ";
            e(v.test);
            if (v.msg) {
              out += ", ";
              e(*v.msg);
            }
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtAssign>) {
            out += "Assign ";
            id(v.target);
            out += " = ";
            e(v.value);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtUnpackAssign>) {
            // The outer targets are a plain vector and not an UnpackTuple, so the brackets are
            // written here instead of in target. An empty list gives "UnpackAssign () = x".
            out += "UnpackAssign (";
            for (std::size_t i = 0; i < v.targets.size(); ++i) {
              if (i) out += ", ";
              target(v.targets[i]);
            }
            out += ") = ";
            e(v.value);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtOpAssign>) {
            out += fmt::format("OpAssign{} ", static_cast<int>(v.op));
            id(v.target);
            out += " ";
            e(v.value);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtSubscriptOpAssign>) {
            out += fmt::format("SubscriptOpAssign{} ", static_cast<int>(v.op));
            e(v.object);
            out += "[";
            e(v.index);
            out += "] ";
            e(v.value);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtSubscriptAssign>) {
            out += "SubscriptAssign ";
            e(v.object);
            out += "[";
            e(v.index);
            out += "] = ";
            e(v.value);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtAttrOpAssign>) {
            out += fmt::format("AttrOpAssign{} ", static_cast<int>(v.op));
            e(v.object);
            out += "." + s(v.attr) + " ";
            e(v.value);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtAttrAssign>) {
            out += "AttrAssign ";
            e(v.object);
            out += "." + s(v.attr) + " = ";
            e(v.value);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtChainAssign>) {
            // Records how many targets there are, not what they are: a = b = 1 becomes
            // "ChainAssign 2 targets = 1".
            out += fmt::format("ChainAssign {} targets = ", v.targets.size());
            e(v.value);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtFor>) {
            out += "For ";
            target(v.target);
            out += " in ";
            e(v.iter);
            out += "\n";
            block(v.body, level + 1);
            if (!v.orelse.empty()) {
              line(level);
              out += "else\n";
              block(v.orelse, level + 1);
            }
          } else if constexpr (std::is_same_v<T, StmtWhile>) {
            out += "While ";
            e(v.test);
            out += "\n";
            block(v.body, level + 1);
          } else if constexpr (std::is_same_v<T, StmtBreak>) out += "Break\n";
          else if constexpr (std::is_same_v<T, StmtContinue>) out += "Continue\n";
          else if constexpr (std::is_same_v<T, StmtIf>) {
            out += "If ";
            e(v.test);
            out += "\n";
            block(v.body, level + 1);
            // An elif arrives as an If inside orelse, so it prints one level deeper under else,
            // and a long elif chain moves steadily to the right.
            if (!v.orelse.empty()) {
              line(level);
              out += "else\n";
              block(v.orelse, level + 1);
            }
          } else if constexpr (std::is_same_v<T, StmtFunctionDef>) {
            out += v.is_async ? "AsyncDef " : "Def ";
            id(v.name);
            out += "(";
            sig(v.signature);
            out += ")";
            // Decorators follow the signature on the same line, although they stand before the def
            // in the source.
            for (const auto& d : v.decorators) {
              out += " @";
              e(d);
            }
            out += "\n";
            block(v.body, level + 1);
          } else if constexpr (std::is_same_v<T, StmtClassDef>) {
            out += fmt::format("Class ");
            id(v.name);
            // The byte range and the member list are printed because tests check both: where a
            // class is said to begin, and the order of its names.
            out += fmt::format(" @{}..{} members=", v.position.start_byte, v.position.end_byte);
            for (std::size_t i = 0; i < v.members.size(); ++i) {
              if (i) out += ",";
              id(v.members[i]);
            }
            out += "\n";
            block(v.body, level + 1);
          } else if constexpr (std::is_same_v<T, StmtGlobal> || std::is_same_v<T, StmtNonlocal>) {
            // Both types hold a list of string ids, so one branch serves them and the type picks
            // the word.
            out += std::is_same_v<T, StmtGlobal> ? "Global" : "Nonlocal";
            for (StringId n : v.names) out += " " + s(n);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtTry>) {
            out += "Try\n";
            block(v.body, level + 1);
            for (const auto& h : v.handlers) {
              line(level);
              out += "except";
              // Type and name are optional on their own, so a bare handler prints as "except"
              // alone.
              if (h.type) {
                out += " ";
                e(*h.type);
              }
              if (h.name) out += " as " + s(h.name->name_id);
              out += "\n";
              block(h.body, level + 1);
            }
          } else if constexpr (std::is_same_v<T, StmtWith>) {
            // A node carries one context item. A statement with several items therefore appears as
            // nested With lines, which repeat the same byte range.
            out += fmt::format("With@{}..{} ", v.position.start_byte, v.position.end_byte);
            e(v.item.context);
            if (v.item.target) {
              out += " as ";
              target(*v.item.target);
            }
            out += "\n";
            block(v.body, level + 1);
          } else if constexpr (std::is_same_v<T, StmtImport>) {
            out += "Import";
            // The arrow separates what is imported from the name it is bound to: import a.b as c
            // gives a.b->c, and without an alias the two sides match.
            for (const auto& en : v.entries) out += " " + s(en.module) + "->" + s(en.binding.name_id);
            out += "\n";
          } else if constexpr (std::is_same_v<T, StmtImportFrom>) {
            out += "ImportFrom " + s(v.module);
            for (const auto& en : v.entries) out += " " + s(en.name) + "->" + s(en.binding.name_id);
            out += "\n";
          }
        },
        st.v);
  }
};

}  // namespace obrix::testing
