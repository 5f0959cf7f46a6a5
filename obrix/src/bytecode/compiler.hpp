/*
 * Declares the compiler that walks a prepared syntax tree and emits bytecode into one CodeBuilder.
 * Statements, expressions, calls and comprehensions all append to that builder in order, while a
 * stack of frame blocks records the enclosing loops, try and with statements that an early exit
 * has to unwind. Finished function and class bodies go into a table that the compiler points to
 * but does not own. Compile errors travel back as CompileResult, so callers must pass them on
 * before emitting more.
 */
#pragma once
// Compiles a prepared syntax tree into code objects: statements with their
// loops and jumps, expressions, calls and inline comprehensions.
#include <cstdint>
#include <vector>

#include "obrix/src/bytecode/builder.hpp"
#include "obrix/src/bytecode/names.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/parse/front_end.hpp"
#include "obrix/src/compile/prepare.hpp"

namespace obrix {

// A compiled def, lambda or class body in the program's function table.
struct FunctionDef {
  std::vector<std::uint16_t> capture_sources;  // enclosing slot or comprehension slot, in capture order
  // Runs parallel to capture_sources: the flag at an index tells which of the two kinds of slot
  // the number at that index is.
  std::vector<bool> capture_from_comprehension;
  std::vector<NamespaceId> free_slots;
  std::vector<NamespaceId> cell_slots;
  std::vector<std::optional<std::uint16_t>> cell_initialisers;
  Signature signature;
  Identifier name;
  Code code;
  std::uint16_t namespace_size = 0;
  std::uint8_t default_count = 0;
  bool is_async = false;
};

// Holds references to the interner and the prepared defs and a pointer to the function table, so
// all three must outlive the instance.
class Compiler {
 public:
  // `frame_locals`: the namespace size for function, lambda and class-body
  // code, 0 for the module body.
  Compiler(const Interner& interner, const PreparedDefs& defs, bool module_level, std::uint16_t frame_locals,
           std::vector<FunctionDef>& functions);

  CompileResult<void> compile_block(const Block& block);
  CompileResult<void> compile_stmt(const Stmt& s);
  CompileResult<void> compile_expr(const ExprLoc& e);

  CodeBuilder& builder() noexcept { return b_; }
  // Moves the builder out, so it must be the last call on a compiler: std::move(c).finish(n).
  Code finish(std::uint16_t namespace_size) && { return std::move(b_).finish(namespace_size); }

  // An enclosing construct that a return, break or continue must unwind.
  struct FrameBlock {
    enum class Kind : std::uint8_t {
      WhileLoop, ForLoop, TryExcept, TryFinally, ExceptBody, FinallyPath, WithBody, PendingReturn
    };
    Kind kind;
    std::uint32_t head = 0;  // loops
    bool head_reachable = true;
    std::vector<JumpLabel> breaks;
    std::optional<Region> region;
    // Points into the syntax tree rather than owning the block, so the tree must stay alive while
    // this entry is in use.
    const Block* finalbody = nullptr;  // TryFinally
    const Identifier* name = nullptr;  // ExceptBody
  };

 private:
  CompileResult<std::uint16_t> constant(Value v);
  CompileResult<void> load_const(Value v);
  CompileResult<std::uint16_t> attr_id(StringId id, CodeRange at);
  NameRef ref(const Identifier& id) const;
  CompileResult<void> store_target(const UnpackTarget& t);
  CompileResult<void> store_assign_target(const AssignTarget& t);
  // Returns a plain value, not a CompileResult: the limit on target counts is only checked later,
  // when compile_unpack emits the item.
  UnpackItem unpack_item(const UnpackTarget& t) const;

  CompileResult<void> compile_chain(const ExprChainCmp& x, CodeRange at);
  CompileResult<void> compile_display(const std::vector<SequenceItem>& items, int kind, CodeRange at);
  CompileResult<void> compile_dict(const std::vector<DictItem>& items, CodeRange at);
  CompileResult<std::uint16_t> compile_fstring_parts(const std::vector<FStringPart>& parts);

  // Calls.
  CompileResult<void> compile_call(const ExprCall& call, CodeRange at);
  CompileResult<void> compile_method_call(StringId method, const ArgExprs& args, CodeRange at);
  CompileResult<void> compile_call_args(const ArgExprs& args, std::uint16_t callee_name, CodeRange at);
  // Has two outputs: the count comes back as the result, and `ids` is filled through the
  // reference.
  CompileResult<std::uint8_t> compile_keyword_call_args(const ArgExprs& args, std::size_t positional,
                                                        std::vector<std::uint16_t>& ids, CodeRange at);
  // Has two layers of result: an error ends compilation, whereas an empty optional is a success
  // that carries no count.
  CompileResult<std::optional<std::uint8_t>> compile_simple_positional_args(const ArgExprs& args, CodeRange at);
  CompileResult<std::uint8_t> compile_extended_args(const ArgExprs& args, Opcode merge, std::uint16_t name,
                                                    CodeRange at);
  CompileResult<std::uint16_t> callee_name_id(const Callable& c);
  // Returns an optional because a text need not have an interned id.
  std::optional<StringId> lookup_string_id(std::string_view text) const;

  // Comprehensions.
  CompileResult<void> compile_comprehension(const std::vector<Comprehension>& gens,
                                            const std::vector<std::uint16_t>& cells, int kind, const ExprLoc* elt,
                                            const ExprLoc* value, CodeRange at);
  CompileResult<void> compile_comp_clause(const std::vector<Comprehension>& gens, std::size_t i, int kind,
                                          const ExprLoc* elt, const ExprLoc* value, std::uint16_t base, CodeRange at);
  // Comprehension targets take this path because compile_store_name throws for NameScope::CompVar.
  CompileResult<std::vector<std::uint16_t>> compile_comp_target_unpack(const UnpackTarget& t);
  // Returns a reference to a binding; growing the vector that holds it would leave that reference
  // dangling.
  CompVarBinding& comp_var(std::uint16_t slot);

  // Statements.
  CompileResult<void> compile_return(const StmtReturn& r);
  CompileResult<void> compile_assert(const StmtAssert& a);
  CompileResult<void> compile_import(StringId module, CodeRange at, const std::vector<ImportFromEntry>* from,
                                     const Identifier* binding);
  // Hands back frame blocks in the form restore() takes. Code that follows a return, break or
  // continue is still inside those constructs, so later statements need the blocks in place again.
  CompileResult<std::vector<FrameBlock>> emit_unwind(std::size_t n, bool for_return);
  void restore(std::vector<FrameBlock> popped);
  FrameBlock pop_block(FrameBlock::Kind kind, const char* missing, const char* wrong);
  std::uint16_t exception_depth() const;
  // Gives an index rather than a pointer, which stays meaningful when blocks_ reallocates; empty
  // when no loop encloses the statement.
  std::optional<std::size_t> innermost_loop() const;
  // Takes the block by const reference, so the same finally body can be emitted at more than one
  // exit.
  CompileResult<void> inline_finally(const Block& body);
  CompileResult<void> compile_try(const StmtTry& t);
  CompileResult<void> compile_try_except(const StmtTry& t);
  CompileResult<void> compile_with(const StmtWith& w);

  // Definitions.
  CompileResult<void> compile_function_def(const PreparedFunction& f, const char* kind);
  CompileResult<void> compile_class_def(const StmtClassDef& c);
  CompileResult<void> make_function(const ClosureLayout& closure, std::uint16_t namespace_size,
                                    std::vector<const ExprLoc*> defaults, Signature signature, Identifier name,
                                    bool is_async, Code code, CodeRange name_at);

  const Interner& interner_;
  const PreparedDefs& defs_;
  CodeBuilder b_;
  std::vector<CompVarBinding> comp_vars_;
  NameContext ctx_;
  std::uint16_t frame_locals_;
  std::vector<FrameBlock> blocks_;
  std::uint16_t finally_copies_ = 0;
  // Not owned. Entries are addressed by index, since references into the vector break when another
  // function is appended.
  std::vector<FunctionDef>* functions_;
};

// Keep both members together: function ids are positions in `functions` and mean nothing without
// it.
struct CompiledModule {
  Code code;
  std::vector<FunctionDef> functions;  // indexed by FunctionId
};

// Compiles the prepared module body; its code ends with LoadNone,
// ReturnValue unless the end is unreachable. `global_count` is the size of
// the module namespace.
Result<CompiledModule, CompileError> compile_module(const Block& module, const Interner& interner,
                                                    const PreparedDefs& defs, std::size_t global_count);

}  // namespace obrix
