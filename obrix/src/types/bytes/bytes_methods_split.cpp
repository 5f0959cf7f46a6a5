// The bytes methods that make lists or longer byte strings (split, rsplit,
// splitlines, replace, center, ljust, rjust, zfill) and bytes.fromhex.
#include <fmt/format.h>

#include <algorithm>

#include "obrix/src/args/specs.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/bytes/bytes_methods.hpp"
#include "obrix/src/types/bytes/bytes_methods_internal.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/types/str/str_case.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using S = StaticStrings;

}  // namespace

// Splits on runs of whitespace when sep is missing or None, and on the exact separator otherwise,
// collecting the pieces in `out`. An absent maxsplit becomes -1, and a negative value means no
// limit. The whitespace path adds no empty pieces, so blank data gives an empty list.
CallOutcome bytes_split_method(VM& vm, std::string_view data, bool reverse, CallArgs& args) {
  const ArgSpec& spec = reverse ? specs::bytes_rsplit : specs::bytes_split;
  BoundArgs a(vm.heap, spec);
  OBRIX_TRY(bind_native_args(spec, args, a, vm.interner));
  std::optional<std::string_view> sep;
  if (a.has(0) && !a.get(0).is_none()) sep = OBRIX_TRY(bytes_like_arg(vm, a.get(0)));
  std::int64_t maxsplit = a.has(1) ? OBRIX_TRY(value_to_index(vm, a.get(1))) : -1;
  TextPieces out(vm, true);
  const std::size_t n = data.size();
  if (!sep) {
    auto space = [&](std::size_t i) { return is_ascii_space_byte(static_cast<unsigned char>(data[i])); };
    // Direction matters only under a limit, so an unlimited rsplit takes the forward scan and
    // needs no reversal.
    if (!reverse || maxsplit < 0) {
      std::size_t i = 0;
      std::int64_t cuts = 0;
      while (i < n) {
        while (i < n && space(i)) ++i;
        if (i >= n) break;
        // With the limit used up, the rest becomes one piece that keeps its inner and trailing
        // whitespace: "a b  c " with maxsplit 1 gives "a" and "b  c ".
        if (maxsplit >= 0 && cuts >= maxsplit) {
          OBRIX_TRY(out.add(data.substr(i)));
          break;
        }
        std::size_t start = i;
        while (i < n && !space(i)) ++i;
        OBRIX_TRY(out.add(data.substr(start, i - start)));
        ++cuts;
      }
    } else {
      // `e` is the exclusive end of the unread part, so the byte to test is at e - 1 and 0 means
      // nothing is left.
      std::size_t e = n;
      std::int64_t cuts = 0;
      while (e > 0) {
        while (e > 0 && space(e - 1)) --e;
        if (e == 0) break;
        // The mirror case keeps leading whitespace: " a b c" with maxsplit 1 gives " a b" and "c".
        if (cuts >= maxsplit) {
          OBRIX_TRY(out.add(data.substr(0, e)));
          break;
        }
        std::size_t end = e;
        while (e > 0 && !space(e - 1)) --e;
        OBRIX_TRY(out.add(data.substr(e, end - e)));
        ++cuts;
      }
      // The pieces were found right to left, but the list must follow the order of the data.
      out.reverse();
    }
    return out.into_list();
  }
  // An empty separator is an error, unlike a missing one, which is why `sep` is an optional and
  // not just an empty view.
  if (sep->empty()) return unexpected(exc_error(ExcType::ValueError, "empty separator"));
  OBRIX_TRY(split_on_separator(vm, data, *sep, maxsplit, reverse, out));
  return out.into_list();
}

// keepends takes the truth value of whatever was passed, and is false when absent.
CallOutcome bytes_splitlines(VM& vm, std::string_view data, CallArgs& args) {
  BoundArgs a(vm.heap, specs::bytes_splitlines);
  OBRIX_TRY(bind_native_args(specs::bytes_splitlines, args, a, vm.interner));
  bool keepends = false;
  if (a.has(0)) keepends = OBRIX_TRY(py_bool(a.get(0), vm.heap, vm.interner));
  TextPieces out(vm, true);
  OBRIX_TRY(split_lines(data, keepends, out));
  return out.into_list();
}

// Both byte arguments are read before any work, so a str in either place ends in a TypeError. An
// absent count is passed on as -1.
CallOutcome bytes_replace(VM& vm, std::string_view data, CallArgs& args) {
  BoundArgs a(vm.heap, specs::bytes_replace);
  OBRIX_TRY(bind_native_args(specs::bytes_replace, args, a, vm.interner));
  std::string_view old_s = OBRIX_TRY(bytes_like_arg(vm, a.get(0)));
  std::string_view new_s = OBRIX_TRY(bytes_like_arg(vm, a.get(1)));
  std::int64_t count = a.has(2) ? OBRIX_TRY(value_to_index(vm, a.get(2))) : -1;
  return replace_text(vm, data, old_s, new_s, count, false);
}

namespace {

// Consumes the builder. The conversion to a heap value can itself fail, and that error becomes the
// method's result.
CallOutcome finish_bytes(Heap& heap, LimitedStringBuilder&& out) {
  auto r = std::move(out).into_bytes_value(heap);
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

}  // namespace

// `which` picks both the name used in errors and the side to pad, so it must be the id of center,
// ljust or rjust. Arguments are checked by hand here: keywords and the count first, then the
// width, then the fill byte.
CallOutcome bytes_pad(VM& vm, std::string_view data, StringId which, CallArgs& args) {
  std::string_view func = which == sid(S::Center)  ? "bytes.center"
                          : which == sid(S::Ljust) ? "bytes.ljust"
                                                   : "bytes.rjust";
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(func));
  const std::size_t npos = args.pos_count();
  if (npos == 0) return unexpected(too_few_args_error(func, 1, 0));
  if (npos > 2) return unexpected(too_many_args_error(func, 2, npos));
  std::int64_t width = OBRIX_TRY(value_to_index(vm, args.pos(0)));
  // Clamping comes before the unsigned casts below, where -1 would turn into a huge width.
  if (width < 0) width = 0;
  char fill = ' ';
  if (npos == 2) {
    std::string_view f = OBRIX_TRY(bytes_like_arg(vm, args.pos(1)));
    if (f.size() != 1)
      return unexpected(exc_error(ExcType::TypeError,
                                  fmt::format("{}() argument 2 must be a byte string of length 1, not bytes of length {}",
                                              func, f.size())));
    fill = f[0];
  }
  Heap& heap = vm.heap;
  const std::size_t n = data.size();
  // Reached only after the fill was checked, so a bad fill is an error even when no padding is
  // needed. Past this line the pad is at least 1.
  if (static_cast<std::uint64_t>(width) <= n) return CallResult::of(bytes_result(heap, data));
  LimitedStringBuilder out = OBRIX_TRY(sized_builder(static_cast<std::uint64_t>(width), heap));
  const std::uint64_t pad = static_cast<std::uint64_t>(width) - n;
  // `left` is the part of the pad before the data and the remainder goes after it. For 3 bytes in
  // width 7 the pad is 4: center splits it 2 and 2, rjust 4 and 0, ljust 0 and 4.
  std::uint64_t left = 0;
  if (which == sid(S::Center)) {
    left = pad / 2;  // an odd pad puts its extra byte after the data
  } else if (which == sid(S::Rjust)) {
    left = pad;
  }
  const char unit[1] = {fill};
  // Each push runs only if the ones before it succeeded, so the first error is the one returned.
  std::optional<ResourceError> e = out.push_repeat(std::string_view(unit, 1), left);
  if (!e) e = out.push_str(data);
  if (!e) e = out.push_repeat(std::string_view(unit, 1), pad - left);
  if (e) return unexpected(e->into_exec_error());
  return finish_bytes(heap, std::move(out));
}

CallOutcome bytes_zfill(VM& vm, std::string_view data, CallArgs& args) {
  const Value* a = OBRIX_TRY(one_arg(args, "bytes.zfill"));
  std::int64_t width = OBRIX_TRY(value_to_index(vm, *a));
  Heap& heap = vm.heap;
  const std::size_t n = data.size();
  // The sign test must come first: the cast is meaningful only for a positive width.
  if (width <= 0 || static_cast<std::uint64_t>(width) <= n) return CallResult::of(bytes_result(heap, data));
  LimitedStringBuilder out = OBRIX_TRY(sized_builder(static_cast<std::uint64_t>(width), heap));
  std::string_view rest = data;
  std::optional<ResourceError> e;
  // A leading sign stays in front of the zeros: "-42" in width 6 is written as "-", three zeros
  // and "42".
  if (!data.empty() && (data[0] == '+' || data[0] == '-')) {
    e = out.push_byte(data[0]);
    rest = data.substr(1);
  }
  if (!e) e = out.push_repeat("0", static_cast<std::size_t>(width) - n);
  if (!e) e = out.push_str(rest);
  if (e) return unexpected(e->into_exec_error());
  return finish_bytes(heap, std::move(out));
}

// ---- fromhex --------------------------------------------------------------------------------

namespace {

// Returns 0 to 15, or -1 for any other character, including digits outside ASCII.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

ExecError non_hex(std::size_t position) {
  return exc_error(ExcType::ValueError,
                   fmt::format("non-hexadecimal number found in fromhex() arg at position {}", position));
}

}  // namespace

// Decodes the text pair by pair, as "4a 4B" gives "JK". `pos` is the byte offset in the text,
// while `index` counts characters, so that error positions stay right after multi-byte whitespace.
CallOutcome bytes_fromhex(VM& vm, CallArgs& args) {
  const Value* a = OBRIX_TRY(one_arg(args, "bytes.fromhex"));
  auto t = str_text(*a, vm.heap, vm.interner);
  if (!t)
    return unexpected(exc_error(ExcType::TypeError,
                                fmt::format("fromhex() argument must be str, not {}", vm.type_name_of(*a))));
  std::string_view text = *t;
  // Each output byte uses up at least two bytes of text, so half the text size is an upper bound
  // for the direct pushes into `s`.
  auto b = LimitedStringBuilder::with_capacity(text.size() / 2, vm.heap);
  if (!b.ok()) return unexpected(b.error().into_exec_error());
  LimitedStringBuilder out = std::move(b).value();
  std::string& s = out.text();
  std::size_t pos = 0, index = 0;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    // Whitespace is accepted only where a pair may start; "4 a" fails at position 1.
    if (is_unicode_space(c)) {
      ++index;
      continue;
    }
    int hi = hex_value(c);
    if (hi < 0) return unexpected(non_hex(index));
    if (pos >= text.size())
      return unexpected(exc_error(ExcType::ValueError, "fromhex() arg must contain an even number of hexadecimal digits"));
    char32_t d = next_char(text, pos);
    int lo = hex_value(d);
    // `index` still points at the first digit of the pair, hence the + 1.
    if (lo < 0) return unexpected(non_hex(index + 1));
    s.push_back(static_cast<char>(hi << 4 | lo));
    index += 2;
  }
  return finish_bytes(vm.heap, std::move(out));
}

}  // namespace obrix
