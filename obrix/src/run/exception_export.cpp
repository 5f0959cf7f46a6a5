/*
 * Turns the error of a failed run into the record a host receives, and that record into
 * CPython-style text. The export builds one SourceMap over the program's source, then walks the
 * raise and its contexts recursively, resolving the frames' byte ranges through that same map.
 * Internal errors carry no frames here and become a RuntimeError with only a message. The text
 * writer reads nothing but the finished record.
 */
#include "obrix/src/run/exception_export.hpp"

#include <algorithm>
#include <vector>

#include "obrix/src/parse/source_map.hpp"

namespace obrix {

namespace {

ObrixException export_one(const ExceptionRaise& raise, const CompiledProgram& program, std::string_view script_name,
                          SourceMap& map, int depth) {
  ObrixException e(raise.exc.exc_type, raise.exc.arg);
  e.data = raise.exc.data;
  std::vector<const RawStackFrame*> frames;
  // The parent links lead from the raising frame outwards, so the list is read backwards below to
  // put the outermost call first.
  for (const RawStackFrame* f = raise.frame.get(); f != nullptr; f = f->parent.get()) frames.push_back(f);
  const auto size = static_cast<std::uint32_t>(program.source.size());
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    const RawStackFrame& rf = **it;
    StackFrame sf;
    sf.filename = std::string(script_name);
    // Both ends are clamped to the source, and the end never falls before the start. In a 10-byte
    // source, 8 to 15 becomes 8 to 10, and 12 to 5 becomes 10 to 10.
    std::uint32_t start = std::min(rf.position.start_byte, size);
    std::uint32_t end = std::min(std::max(rf.position.end_byte, start), size);
    SourcePreview p = map.preview(start, end);
    sf.start = p.start;
    sf.end = p.end;
    sf.preview_line = p.text;
    if (rf.frame_name) sf.frame_name = std::string(program.interner.get_str(*rf.frame_name));
    sf.hide_caret = rf.hide_caret;
    e.traceback.push_back(std::move(sf));
  }
  // Deep chains are cut: a traceback never needs more than a few levels.
  if (raise.context && depth < 32) {
    e.context = std::make_shared<ObrixException>(export_one(*raise.context, program, script_name, map, depth + 1));
    e.context_is_cause = raise.context_is_cause;
  }
  return e;
}

void write_one(const ObrixException& e, std::string& out, int depth) {
  // Recursing before writing puts the innermost context first and the final exception last.
  if (e.context && depth < 32) {
    write_one(*e.context, out, depth + 1);
    out += e.context_is_cause ? "\nThe above exception was the direct cause of the following exception:\n\n"
                              : "\nDuring handling of the above exception, another exception occurred:\n\n";
  }
  if (!e.traceback.empty()) {
    out += "Traceback (most recent call last):\n";
    for (const StackFrame& f : e.traceback) f.write_text(out);
  }
  out += exc_type_name(e.exc_type);
  if (e.message && !e.message->empty()) {
    out += ": ";
    out += *e.message;
  }
  out += '\n';
}

}  // namespace

ObrixException export_exception(const ExceptionRaise& raise, const CompiledProgram& program,
                                 std::string_view script_name) {
  SourceMap map(program.source);
  return export_one(raise, program, script_name, map, 0);
}

ObrixException export_error(const ExecError& error, const CompiledProgram& program, std::string_view script_name) {
  if (error.is_internal()) return ObrixException(ExcType::RuntimeError, "internal error: " + error.internal_message());
  return export_exception(error.raise(), program, script_name);
}

std::string traceback_text(const ObrixException& e) {
  std::string out;
  write_one(e, out, 0);
  return out;
}

}  // namespace obrix
