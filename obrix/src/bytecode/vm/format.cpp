// f-strings: formatting one field under its conversion and specification,
// and joining the pieces.
#include <charconv>

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/bytecode/vm/vm_internal.hpp"
#include "obrix/src/format/fstring.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/str/str_methods_internal.hpp"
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

// `{n:07d}`, `{n:5}`: an int under a width, zero-padded or right-aligned,
// with no other option; written straight into an inline str. nullopt for
// any other spec.
std::optional<Value> padded_int(Heap& heap, std::int64_t v, const FormatSpec& fs) {
  constexpr std::uint64_t kMaxWidth = 40;  // with the digits, within an inline str
  if (fs.precision || fs.sign != FormatSign::None || fs.alternate || fs.no_negative_zero ||
      fs.grouping != FormatGrouping::None || fs.fraction_grouping != FormatGrouping::None ||
      (fs.format_type != FormatType::d && fs.format_type != FormatType::None) || fs.width > kMaxWidth ||
      fs.fill >= 0x80)
    return std::nullopt;
  const bool after_sign = fs.zero_pad || fs.align == FormatAlign::AfterSign;
  if (!after_sign && fs.align != FormatAlign::None && fs.align != FormatAlign::Right) return std::nullopt;
  char digits[20];
  char* d = digits + sizeof digits;
  std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    *--d = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  const std::size_t nd = static_cast<std::size_t>(digits + sizeof digits - d);
  const std::size_t total = nd + (v < 0 ? 1 : 0);
  const std::size_t pad = fs.width > total ? static_cast<std::size_t>(fs.width) - total : 0;
  SmallText out;
  if (after_sign && v < 0) out.append("-");
  std::memset(out.buf + out.n, static_cast<char>(fs.fill), pad);
  out.n += pad;
  if (!after_sign && v < 0) out.append("-");
  out.append(std::string_view(d, nd));
  return str_result(heap, out.view());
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
    // An int is left for build_fstring to write in place (str() and format()
    // agree on one); its repr is its digits, made without a text buffer.
    if (conversion <= 1 && value.tag == ValueTag::Int) return value;
    if (conversion == 2 && value.tag == ValueTag::Int) return py_repr_value(value, vm);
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
  if (conversion == 0 && value.tag == ValueTag::Int) {
    if (auto r = padded_int(heap, value.i, fs)) return *r;
  }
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

Result<Value, ExecError> build_fstring(VM& vm, std::size_t n) {
  Heap& heap = vm.heap;
  Value* src = vm.stack.data() + vm.stack.size() - n;
  // The usual pieces, strs and ints: joined where they lie on the stack
  // (no program code can run), a short result assembled in place. The
  // growth check counts the str pieces only, as the general path does.
  {
    std::uint64_t total = 0, digits = 0;
    std::size_t i = 0;
    for (; i < n; ++i) {
      if (src[i].tag == ValueTag::Int) {
        digits += 20;
        continue;
      }
      auto t = inline_str_text(src[i], vm);
      if (!t) break;
      total += t->size();
    }
    if (i == n) {
      auto release = [&] {
        for (std::size_t k = 0; k < n; ++k) heap.drop_value(src[k]);
        vm.stack.set_size(vm.stack.size() - n);
      };
      if (auto e = heap.check_growth(total)) {
        release();
        return unexpected(e->into_exec_error());
      }
      auto append_all = [&](auto& out) {
        for (std::size_t k = 0; k < n; ++k) {
          if (src[k].tag == ValueTag::Int) {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, src[k].i);
            out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
          } else {
            out.append(*inline_str_text(src[k], vm));
          }
        }
      };
      Value r;
      if (total + digits <= kSmallText) {
        SmallText out;
        append_all(out);
        r = str_result(heap, out.view());
      } else {
        std::string out;
        out.reserve(static_cast<std::size_t>(total + digits));
        append_all(out);
        r = str_result(heap, std::move(out));
      }
      release();
      return r;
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
