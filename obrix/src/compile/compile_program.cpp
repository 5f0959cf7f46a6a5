/*
 * Turns source text into a CompiledProgram, or into an exception ready to be reported. The stages
 * run in a fixed order: input names are checked, the front end parses, the inputs enter the global
 * name map, the module is prepared, and the bytecode is compiled. The interner and the name map
 * are shared by these stages and move into the result only at the end. The first stage that fails
 * ends the work.
 */
#include "obrix/src/compile/compile_program.hpp"

namespace obrix {

ObrixException compile_error_to_exception(const CompileError& error, std::string_view script_name,
                                          std::string_view source) {
  // The compiler raises SyntaxError (frame name hidden, caret shown) and
  // NotImplementedError (both shown): the front end's conversion builds the
  // same frames for its Syntax and Unimplemented kinds.
  ParseError as_parse{error.exc_type == ExcType::SyntaxError ? ParseError::Kind::Syntax
                                                             : ParseError::Kind::Unimplemented,
                      error.position, error.message};
  ObrixException e = parse_error_to_exception(as_parse, script_name, source);
  // Kind knows only two cases, so the exact type is copied from the compiler's error.
  e.exc_type = error.exc_type;
  return e;
}

Result<CompiledProgram, ObrixException> compile_program(std::string source, std::string_view script_name,
                                                        std::vector<std::string> input_names) {
  if (auto bad = check_input_names(input_names)) return unexpected(std::move(*bad));
  auto fe = run_front_end(source, script_name);
  if (!fe.ok()) return unexpected(parse_error_to_exception(fe.error(), script_name, source));
  Interner& interner = fe->ctx.interner;
  NameMap globals = NameMap::with_capacity(input_names.size());
  for (const auto& name : input_names) {
    // Inputs enter the map before prepare_module receives it, and through the front end's
    // interner, so the module's use of a name meets the same entry.
    auto slot = globals.get_or_insert(interner.intern(name), CodeRange{});
    if (!slot.ok()) return unexpected(parse_error_to_exception(slot.error(), script_name, source));
  }
  Block& block = fe->block;
  PreparedDefs defs;
  if (auto r = prepare_module(block, interner, globals, defs); !r.ok())
    return unexpected(parse_error_to_exception(r.error(), script_name, source));
  // The value of a final expression statement is the program's result.
  if (!block.empty()) {
    if (auto* last = std::get_if<StmtExpr>(&block.back().v)) {
      const auto* lit = std::get_if<ExprLiteral>(&last->value.expr);
      // A final literal of kind None stays an expression statement.
      if (!lit || lit->value.kind != Literal::Kind::None) {
        // Moved out first, because assigning to v destroys the StmtExpr that last points into.
        ExprLoc value = std::move(last->value);
        block.back().v = StmtReturn{std::move(value)};
      }
    }
  }
  auto compiled = compile_module(block, interner, defs, globals.size());
  if (!compiled.ok()) return unexpected(compile_error_to_exception(compiled.error(), script_name, source));
  CompiledProgram program;
  // The size has to be read before globals is moved away below.
  program.global_slot_count = globals.size();
  program.input_count = input_names.size();
  program.script_name = std::string(script_name);
  program.global_names = std::move(globals);
  program.interner = std::move(interner);
  // Moved only here, since the error conversions above still need the text.
  program.source = std::move(source);
  program.module_code = std::make_shared<const Code>(std::move(compiled->code));
  program.functions = std::move(compiled->functions);
  return program;
}

}  // namespace obrix
