#pragma once
// The prepare pass: resolves every identifier of the syntax tree to its scope
// and slot, turns module-level reads of builtins into the builtins
// themselves, validates global and nonlocal declarations, and gives every
// def, lambda and class its own prepared scope with its closure layout.
//
// The tree is prepared in place: identifiers are filled, names become
// builtins, raw lambdas become prepared ones; `pass`, `global` and
// `nonlocal` statements stay and compile to nothing. Prepared definitions
// of def and class statements are kept in side tables keyed by statement.
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "obrix/src/values/intern.hpp"
#include "obrix/src/parse/front_end.hpp"
#include "obrix/src/compile/prepare_scope.hpp"
#include "obrix/src/args/signature.hpp"

namespace obrix {

struct PreparedFunction {
  // Lambdas own their body (`return <expr>`) and parameters; a def's stay
  // in its statement.
  Block owned_body;
  RawSignature owned_signature;
  const Block* body = nullptr;
  const RawSignature* signature = nullptr;
  ClosureLayout closure;
  Signature params;
  Identifier name;  // a def: resolved as a store in the enclosing scope
  CodeRange position;
  std::size_t namespace_size = 0;
  std::vector<StringId> slot_names;  // the function's NameMap, slot order
  bool is_async = false;
  bool is_lambda = false;

  // Defaults in binding order: positional-only, positional, keyword-only.
  std::vector<const ExprLoc*> defaults() const;
};

struct PreparedClass {
  ClosureLayout closure;
  std::size_t namespace_size = 0;
  std::vector<StringId> slot_names;
};

struct PreparedDefs {
  absl::flat_hash_map<const StmtFunctionDef*, std::shared_ptr<PreparedFunction>> functions;
  absl::flat_hash_map<const StmtClassDef*, std::shared_ptr<PreparedClass>> classes;
};

// A PrepareEnv reading names from the interner; builtins by `builtin_from_str`.
PrepareEnv prepare_env(const Interner& interner);

// The builtin a module-level name denotes: builtin functions, builtin types
// a program calls by name, and exception types.
std::optional<Value> builtin_from_str(std::string_view text);

class PreparePass {
 public:
  explicit PreparePass(PreparedDefs& defs) : defs_(defs) {}

  Result<void, ParseError> prepare_block(Preparer& p, Block& block);
  Result<void, ParseError> prepare_expr(Preparer& p, ExprLoc& e);

 private:
  Result<void, ParseError> prepare_stmt(Preparer& p, Stmt& s);
  Result<void, ParseError> prepare_args(Preparer& p, ArgExprs* args);
  Result<void, ParseError> prepare_fstring(Preparer& p, std::vector<FStringPart>& parts);
  Result<void, ParseError> prepare_target(Preparer& p, UnpackTarget& t);
  Result<void, ParseError> prepare_comp_target(Preparer& p, UnpackTarget& t);
  Result<void, ParseError> prepare_comprehension(Preparer& p, std::vector<Comprehension>& gens,
                                                 std::vector<ExprLoc*> elements, std::vector<std::uint16_t>& cells);
  Result<void, ParseError> bind_store(Preparer& p, Identifier& id, bool add_assigned = true);
  Result<std::shared_ptr<PreparedFunction>, ParseError> prepare_function(Preparer& p, Identifier* name,
                                                                         const RawSignature& sig, Block& body,
                                                                         CodeRange position, bool is_async);
  Result<void, ParseError> prepare_class(Preparer& p, StmtClassDef& c);

  PreparedDefs& defs_;
};

struct PreparedModule {
  PreparedDefs defs;
  NameMap globals;
};

// Prepares a converted module; `globals` already holds the input names.
Result<void, ParseError> prepare_module(Block& module, const Interner& interner, NameMap& globals,
                                        PreparedDefs& defs);

}  // namespace obrix
