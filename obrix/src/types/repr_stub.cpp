// Placeholder text forms until the repr and format routines land.
#include <fmt/format.h>

#include "obrix-types/src/format.hpp"
#include "obrix/src/fstring.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// Turns values into text for repr, str and format, appending to a string the caller owns. py_repr
// writes scalars directly and calls itself for the elements of containers; py_str handles strings,
// exceptions and instances with __str__ and leaves the rest to py_repr; format_value pads the
// result of py_str. The two *_value functions collect the text in a local string and wrap it as a
// Value through the function below, which uses interned strings for empty and one-byte ASCII text.
// An error from a nested call is passed up at once, so the caller's string may then hold a partial
// text.
Value str_value_from_string(std::string text, Heap& heap) {
  if (text.empty()) return Value::intern_string(static_cast<StringId>(StaticStrings::EmptyString));
  // The intern id of a one-character ASCII string is its byte value, so "A" becomes id 65 with no
  // heap allocation. The cast to unsigned matters: where char is signed, a byte of 128 or more
  // would be negative and pass the test.
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 128)
    return Value::intern_string(static_cast<unsigned char>(text[0]));
  return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::move(text), 0}));
}

std::string ascii_escape(std::string_view text) { return std::string(text); }

namespace {
// Writes n items with ", " between them and no brackets, which are the caller's part. It stops at
// the first item that fails.
Result<void, ExecError> seq_repr(const Value* items, std::size_t n, ValueContext& ctx, std::string& out) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    OBRIX_TRY(py_repr(items[i], ctx, out));
  }
  return {};
}
}  // namespace

// Scalars and interned values are finished in the first switch. A Ref is the one tag that goes on
// to the heap lookup.
Result<void, ExecError> py_repr(const Value& v, ValueContext& ctx, std::string& out) {
  Heap& heap = ctx.heap;
  switch (v.tag) {
    case ValueTag::None: out += "None"; return {};
    case ValueTag::Bool: out += v.i ? "True" : "False"; return {};
    case ValueTag::Int: out += std::to_string(v.i); return {};
    case ValueTag::Float: format_float_repr(out, v.f); return {};
    case ValueTag::InternString: format_str_repr(out, ctx.interner.get_str(v.string_id())); return {};
    case ValueTag::InternBytes: format_bytes_repr(out, ctx.interner.get_bytes(v.bytes_id())); return {};
    case ValueTag::InternLongInt: out += ctx.interner.get_long_int(v.long_int_id()).to_string(); return {};
    case ValueTag::Ellipsis: out += "Ellipsis"; return {};
    case ValueTag::NotImplemented: out += "NotImplemented"; return {};
    case ValueTag::Ref: break;
    default: out += "<" + value_type_name(v, heap, ctx.interner) + ">"; return {};
  }
  // Placed after the scalar switch, so one nesting level is entered per heap value and none for
  // ints, floats or interned text.
  OBRIX_ENTER_NESTED(ctx);
  HeapData& d = heap.get(v.heap_id());
  switch (heap_kind(d)) {
    case HeapKind::Str: format_str_repr(out, heap_get<HeapKind::Str>(d).text); return {};
    case HeapKind::Bytes: format_bytes_repr(out, heap_get<HeapKind::Bytes>(d).bytes); return {};
    case HeapKind::LongInt: out += heap_get<HeapKind::LongInt>(d).value.to_string(); return {};
    case HeapKind::List: {
      out += '[';
      std::vector<Value> items = heap_get<HeapKind::List>(d).items;
      OBRIX_TRY(seq_repr(items.data(), items.size(), ctx, out));
      out += ']';
      return {};
    }
    case HeapKind::Tuple: {
      const auto& t = heap_get<HeapKind::Tuple>(d).items;
      std::vector<Value> items(t.begin(), t.end());
      out += '(';
      OBRIX_TRY(seq_repr(items.data(), items.size(), ctx, out));
      // A one-element tuple needs the trailing comma, since (1) would read as a parenthesised
      // number: the output is (1,).
      if (items.size() == 1) out += ',';
      out += ')';
      return {};
    }
    case HeapKind::Dict: {
      out += '{';
      auto entries = heap_get<HeapKind::Dict>(d).entries;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        OBRIX_TRY(py_repr(entries[i].key, ctx, out));
        out += ": ";
        OBRIX_TRY(py_repr(entries[i].value, ctx, out));
      }
      out += '}';
      return {};
    }
    case HeapKind::Set: {
      auto entries = heap_get<HeapKind::Set>(d).entries;
      // An empty set is spelled set(), because {} is the text of an empty dict.
      if (entries.empty()) { out += "set()"; return {}; }
      out += '{';
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        OBRIX_TRY(py_repr(entries[i].value, ctx, out));
      }
      out += '}';
      return {};
    }
    case HeapKind::Range: {
      const auto& r = heap_get<HeapKind::Range>(d);
      // A step of 1 is left out: range(0, 5), but range(0, 5, 2).
      out += r.step == 1 ? fmt::format("range({}, {})", r.start, r.stop) : fmt::format("range({}, {}, {})", r.start, r.stop, r.step);
      return {};
    }
    case HeapKind::Exception: {
      const auto& e = heap_get<HeapKind::Exception>(d);
      out += exc_type_name(e.exc->exc_type);
      out += '(';
      // Undefined marks an exception without an args tuple. Its message, if there is one, is then
      // quoted as a single argument, and with neither the parentheses stay empty. Any other tag is
      // read as a reference to a tuple.
      if (e.args.tag != ValueTag::Undefined) {
        const auto& t = heap_get<HeapKind::Tuple>(heap.get(e.args.heap_id())).items;
        std::vector<Value> items(t.begin(), t.end());
        OBRIX_TRY(seq_repr(items.data(), items.size(), ctx, out));
      } else if (e.exc->arg) {
        format_str_repr(out, *e.exc->arg);
      }
      out += ')';
      return {};
    }
    case HeapKind::Instance: {
      if (ctx.user) {
        auto r = OBRIX_TRY(ctx.user->call_instance_dunder(v.heap_id(), "__repr__", std::nullopt));
        // An empty result means the call supplied no __repr__ text, and control falls through to
        // the default object form below.
        if (r) {
          // The returned value is owned here. The guard drops it on both the error and the success
          // path, after its text or type name has been used.
          ValueGuard g(heap, *r);
          auto t = str_text(*r, heap, ctx.interner);
          if (!t) return unexpected(exc_error(ExcType::TypeError, fmt::format("__repr__ returned non-string (type {})", value_type_name(*r, heap, ctx.interner))));
          out += *t;
          return {};
        }
      }
      // The address is derived from the heap id, not from memory, so it is repeatable: id 3 prints
      // as 0x7f0000000030.
      out += fmt::format("<__main__.{} object at 0x{:012x}>", class_name(heap_get<HeapKind::Instance>(d)->class_id, heap, ctx.interner), 0x7f0000000000ull + v.heap_id() * 16);
      return {};
    }
    default: out += "<" + value_type_name(v, heap, ctx.interner) + " object>"; return {};
  }
}

// Strings are appended without quotes, which is the main difference from py_repr. An instance
// whose __str__ call gives no result falls through to py_repr, which then tries __repr__.
Result<void, ExecError> py_str(const Value& v, ValueContext& ctx, std::string& out) {
  Heap& heap = ctx.heap;
  if (auto t = str_text(v, heap, ctx.interner)) {
    out += *t;
    return {};
  }
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Exception) {
      const auto& e = heap_get<HeapKind::Exception>(d);
      // An exception with no message gives an empty text, not its type name.
      if (e.exc->arg) out += *e.exc->arg;
      return {};
    }
    if (heap_kind(d) == HeapKind::Instance && ctx.user) {
      auto r = OBRIX_TRY(ctx.user->call_instance_dunder(v.heap_id(), "__str__", std::nullopt));
      if (r) {
        ValueGuard g(heap, *r);
        auto t = str_text(*r, heap, ctx.interner);
        if (!t) return unexpected(exc_error(ExcType::TypeError, "__str__ returned non-string"));
        out += *t;
        return {};
      }
    }
  }
  return py_repr(v, ctx, out);
}

Result<Value, ExecError> py_repr_value(const Value& v, ValueContext& ctx) {
  std::string s;
  OBRIX_TRY(py_repr(v, ctx, s));
  return str_value_from_string(std::move(s), ctx.heap);
}

Result<Value, ExecError> py_str_value(const Value& v, ValueContext& ctx) {
  // A value that is already a str is returned as a new reference to itself, so no text is copied.
  if (str_text(v, ctx.heap, ctx.interner)) return ctx.heap.clone_value(v);
  std::string s;
  OBRIX_TRY(py_str(v, ctx, s));
  return str_value_from_string(std::move(s), ctx.heap);
}

Result<void, ExecError> format_value(const Value& v, const FormatSpec& spec, ValueContext& ctx, std::string& out) {
  std::string body;
  // A float with a precision is written in fixed notation and skips py_str: 3.14159 with precision
  // 2 gives 3.14.
  if (v.tag == ValueTag::Float && spec.precision) {
    body = fmt::format("{:.{}f}", v.f, *spec.precision);
  } else {
    OBRIX_TRY(py_str(v, ctx, body));
  }
  std::size_t w = spec.width;
  // With no alignment given, strings go to the left and other values to the right.
  bool left = spec.align == FormatAlign::Left || (spec.align == FormatAlign::None && str_text(v, ctx.heap, ctx.interner));
  // Text at or over the width is left whole. With width 4, "ab" gets two spaces after it; the int
  // 7 with width 3 and zero padding becomes 007.
  if (body.size() < w) {
    if (left) body += std::string(w - body.size(), ' ');
    else body = std::string(w - body.size(), spec.zero_pad ? '0' : ' ') + body;
  }
  out += body;
  return {};
}

Result<void, ExecError> format_value_text(const Value& v, std::string_view spec, ValueContext& ctx, std::string& out) {
  auto p = parse_format_spec(spec);
  // A malformed spec is reported as a Python ValueError before v is looked at.
  if (!p.ok()) return unexpected(exc_error(ExcType::ValueError, display_format_spec_error(p.error())));
  return format_value(v, *p, ctx, out);
}

}  // namespace obrix
