// f-strings: formatting one field under its conversion and specification,
// and joining the pieces.
#include <charconv>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/format/fstring.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

Result<void, ExecError> converted_text(VM& vm, std::uint8_t conversion, const Value& v, std::string& out) {
  switch (conversion) {
    case 2: return py_repr(v, vm, out);
    case 3: {
      std::string r;
      OBRIX_TRY(py_repr(v, vm, r));
      out += ascii_escape(r);
      return {};
    }
    default: return py_str(v, vm, out);
  }
}

}  // namespace

Result<Value, ExecError> format_value_op(VM& vm, std::uint8_t flags, Value value, Value spec) {
  Heap& heap = vm.heap;
  ValueGuard vg(heap, value), sg(heap, spec);
  const std::uint8_t conversion = flags & 3;
  std::string out;
  if (!(flags & 4)) {
    // A str field without conversion is itself; an int field (str() and
    // format() agree on one) is left for build_fstring to write in place.
    if (conversion == 0 && str_text(value, heap, vm.interner)) return heap.clone_value(value);
    if (conversion <= 1 && value.tag == ValueTag::Int) return value;
    OBRIX_TRY(converted_text(vm, conversion, value, out));
    return make_str(heap, out);
  }
  FormatSpec fs;
  if (flags & 8) {
    if (spec.tag != ValueTag::Int)
      return unexpected(ExecError::internal(
          "internal error: entered unreachable code: FORMAT_VALUE_STATIC_SPEC flag without Value::Int on stack"));
    fs = unpack_format_spec(static_cast<std::uint64_t>(spec.i));
  } else {
    std::string text;
    OBRIX_TRY(py_str(spec, vm, text));
    if (conversion == 0) {
      OBRIX_TRY(format_value_text(value, text, vm, out));
      return str_result(heap, std::move(out));
    }
    auto parsed = parse_format_spec(text);
    if (!parsed.ok()) {
      const FormatSpecError& e = parsed.error();
      std::string msg = display_format_spec_error(e);
      if (e.kind != FormatSpecError::Kind::MissingPrecision && e.kind != FormatSpecError::Kind::Message)
        msg = fmt::format("{} for object of type '{}'", msg, vm.type_name_of(value));
      return unexpected(exc_error(ExcType::ValueError, std::move(msg)));
    }
    fs = *parsed;
  }
  OBRIX_TRY(check_format_width(fs, heap));
  if (conversion == 0) {
    OBRIX_TRY(format_value(value, fs, vm, out));
    return str_result(heap, std::move(out));
  }
  std::string t;
  OBRIX_TRY(converted_text(vm, conversion, value, t));
  // A converted field is a str: apply the string rules.
  Value tv = make_str(heap, t);
  ValueGuard tg(heap, tv);
  OBRIX_TRY(format_value(tv, fs, vm, out));
  return str_result(heap, std::move(out));
}

namespace {

// Joins the pieces into `out` when each is a str or an int, with that one
// buffer and no other allocation (so the texts seen stay where they are);
// false when a piece needs str(). The growth check counts the str pieces
// only, as the general path does.
Result<bool, ExecError> join_simple_pieces(VM& vm, const Value* pieces, std::size_t n, std::string& out) {
  Heap& heap = vm.heap;
  constexpr std::size_t kMaxPieces = 16;
  if (n > kMaxPieces) return false;
  // Left unset where a piece is an int: filled and read only for the texts.
  const char* text_data[kMaxPieces];
  std::size_t text_size[kMaxPieces];
  std::uint64_t total = 0, digits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pieces[i].tag == ValueTag::Int) {
      digits += 20;
      continue;
    }
    auto t = str_text(pieces[i], heap, vm.interner);
    if (!t) return false;
    text_data[i] = t->data();
    text_size[i] = t->size();
    total += t->size();
  }
  if (auto e = heap.check_growth(total)) return unexpected(e->into_exec_error());
  out.reserve(static_cast<std::size_t>(total + digits));
  for (std::size_t i = 0; i < n; ++i) {
    if (pieces[i].tag == ValueTag::Int) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, pieces[i].i);
      out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    } else {
      out.append(text_data[i], text_size[i]);
    }
  }
  return true;
}

}  // namespace

Result<Value, ExecError> build_fstring(VM& vm, std::size_t n) {
  Heap& heap = vm.heap;
  Value* src = vm.stack.data() + vm.stack.size() - n;
  {
    std::string out;
    auto joined = join_simple_pieces(vm, src, n, out);
    if (!joined.ok() || *joined) {
      for (std::size_t i = 0; i < n; ++i) heap.drop_value(src[i]);
      vm.stack.set_size(vm.stack.size() - n);
      if (!joined.ok()) return unexpected(std::move(joined).error());
      return str_result(heap, std::move(out));
    }
  }
  std::vector<Value> pieces(src, src + n);
  vm.stack.set_size(vm.stack.size() - n);
  std::string out;
  // The joined text is held against the memory limit before it is made.
  std::uint64_t total = 0;
  for (const Value& p : pieces)
    if (auto t = str_text(p, heap, vm.interner)) total += t->size();
  if (auto e = heap.check_growth(total)) {
    heap.drop_values(pieces);
    return unexpected(e->into_exec_error());
  }
  out.reserve(static_cast<std::size_t>(total));
  for (const Value& p : pieces) {
    if (auto t = str_text(p, heap, vm.interner)) {
      out += *t;
      continue;
    }
    auto r = py_str(p, vm, out);
    if (!r.ok()) {
      heap.drop_values(pieces);
      return unexpected(std::move(r).error());
    }
  }
  heap.drop_values(pieces);
  return str_result(heap, std::move(out));
}

}  // namespace obrix
