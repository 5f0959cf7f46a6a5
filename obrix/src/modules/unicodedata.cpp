// The unicodedata module: category, name, lookup, combining, normalize and
// is_normalized over the Unicode 16.0 tables.
#include <fmt/format.h>

#include "obrix-types/src/unicode/normalize.hpp"
#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/from_value.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// The one character of a str argument.
Result<char32_t, ExecError> unicode_char_arg(VM& vm, const Value& v, std::string_view func, bool numbered) {
  // The wording follows `numbered`: name() passes true because it also takes a default, so its
  // errors say "argument 1", while category() and combining() say just "argument".
  const std::string_view what = numbered ? "argument 1" : "argument";
  auto t = str_text(v, vm.heap, vm.interner);
  if (!t)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("{}() {} must be a unicode character, not {}", func, what,
                                                                value_type_name(v, vm.heap, vm.interner))));
  // Length is measured in code points, not bytes: "é" stored as two UTF-8 bytes counts as 1 and
  // passes, while an empty string counts as 0 and is refused with "length 0".
  const std::size_t n = utf8::count_code_points(*t);
  if (n != 1)
    return unexpected(exc_error(
        ExcType::TypeError, fmt::format("{}(): {} must be a unicode character, not a string of length {}", func, what, n)));
  char32_t c = 0;
  utf8::Utf8Error err;
  utf8::decode_one(*t, 0, c, err);
  return c;
}

// Both types are checked before the form's name is parsed, so a bad form together with a non-str
// text raises TypeError, not ValueError. The returned text is a view, not a copy, so it must not
// outlive the string it was read from.
Result<std::pair<unicode::NormalizationForm, std::string_view>, ExecError> form_and_text(VM& vm, BoundArgs& b,
                                                                                        std::string_view func) {
  const Value form = OBRIX_TRY(b.required(0));
  const Value text = OBRIX_TRY(b.required(1));
  auto f = str_text(form, vm.heap, vm.interner);
  if (!f) return unexpected(arg_type_error_pos(func, 1, "str", value_type_name(form, vm.heap, vm.interner)));
  auto t = str_text(text, vm.heap, vm.interner);
  if (!t) return unexpected(arg_type_error_pos(func, 2, "str", value_type_name(text, vm.heap, vm.interner)));
  auto parsed = unicode::parse_normalization_form(*f);
  if (!parsed) return unexpected(exc_error(ExcType::ValueError, "invalid normalization form"));
  return std::make_pair(*parsed, *t);
}

Result<Value, ExecError> normalize(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::unicodedata_normalize);
  OBRIX_TRY(bind_native_args(specs::unicodedata_normalize, args, b, vm.interner));
  auto [form, text] = OBRIX_TRY(form_and_text(vm, b, "normalize"));
  LimitedStringBuilder out(heap);
  // The sink can answer only true or false, so the reason for stopping is parked here. Each path
  // that returns false must set it first, because the error return below dereferences it without a
  // test.
  std::optional<ExecError> failure;
  auto sink = [&](char32_t c) -> bool {
    if (auto e = out.push_char(c)) {
      failure = e->into_exec_error();
      return false;
    }
    // Checked for each output character, so a long text can run into the time limit midway instead
    // of after the whole result is built.
    if (auto e = heap.check_time()) {
      failure = e->into_exec_error();
      return false;
    }
    return true;
  };
  if (!unicode::normalize_to(form, text, sink)) return unexpected(std::move(*failure));
  return std::move(out).into_value(heap);
}

// Uses the same argument checks as normalize, with its own name in the type errors, but builds no
// string and so needs neither sink nor builder.
Result<Value, ExecError> is_normalized(VM& vm, CallArgs& args) {
  BoundArgs b(vm.heap, specs::unicodedata_is_normalized);
  OBRIX_TRY(bind_native_args(specs::unicodedata_is_normalized, args, b, vm.interner));
  auto [form, text] = OBRIX_TRY(form_and_text(vm, b, "is_normalized"));
  return Value::boolean(unicode::is_normalized(form, text));
}

Result<Value, ExecError> name(VM& vm, CallArgs& args) {
  BoundArgs b(vm.heap, specs::unicodedata_name);
  OBRIX_TRY(bind_native_args(specs::unicodedata_name, args, b, vm.interner));
  const Value ch = OBRIX_TRY(b.required(0));
  const char32_t c = OBRIX_TRY(unicode_char_arg(vm, ch, "name", true));
  if (auto n = unicode::name(c)) return str_result(vm.heap, *n);
  // The default is looked at only after the name lookup has failed, and is handed back as given,
  // whatever its type. Without one, the failure becomes a ValueError.
  if (b.has(1)) return b.take(1);
  return unexpected(exc_error(ExcType::ValueError, "no such name"));
}

}  // namespace

// The case numbers are a contract with the caller that supplies `function`; renumbering one side
// alone would run the wrong function.
Result<Value, ExecError> call_unicodedata_function(VM& vm, std::uint8_t function, CallArgs& args) {
  Heap& heap = vm.heap;
  switch (function) {
    case 0: {
      // The count is checked before args.pos(0) is read, here and in the other cases that take
      // their argument directly.
      OBRIX_TRY(check_exact_args(args, "category", 1));
      const char32_t c = OBRIX_TRY(unicode_char_arg(vm, args.pos(0), "category", false));
      return str_result(heap, unicode::category_name(unicode::category(c)));
    }
    case 1: return name(vm, args);
    case 2: {
      OBRIX_TRY(check_exact_args(args, "lookup", 1));
      auto t = str_text(args.pos(0), heap, vm.interner);
      if (!t)
        return unexpected(exc_error(ExcType::TypeError, fmt::format("expected string, not {}",
                                                                    value_type_name(args.pos(0), heap, vm.interner))));
      auto c = unicode::lookup(*t);
      if (!c) {
        // KeyError shows its argument's repr, as CPython's does.
        ValueGuard msg(heap, str_result(heap, fmt::format("undefined character name '{}'", *t)));
        return unexpected(key_error(msg.get(), vm));
      }
      // lookup gives a code point, which has to be encoded as UTF-8 before it can become a str.
      std::string out;
      utf8::append(out, *c);
      return str_result(heap, out);
    }
    case 3: {
      OBRIX_TRY(check_exact_args(args, "combining", 1));
      const char32_t c = OBRIX_TRY(unicode_char_arg(vm, args.pos(0), "combining", false));
      return Value::integer(unicode::combining(c));
    }
    case 4: return normalize(vm, args);
    case 5: return is_normalized(vm, args);
    // Reported as an internal error because a bad number comes from the dispatch, not from the
    // script's arguments.
    default: return unexpected(ExecError::internal("unicodedata function number out of range"));
  }
}

}  // namespace obrix
