// The bytes methods that make lists or longer byte strings (split, rsplit,
// splitlines, replace, center, ljust, rjust, zfill) and bytes.fromhex.
#include <fmt/format.h>

#include <algorithm>

#include "obrix/src/values/equality.hpp"
#include "obrix/src/types/bytes/bytes_methods.hpp"
#include "obrix/src/types/bytes/bytes_methods_internal.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/types/str/str_case.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using S = StaticStrings;

// Collected pieces become new bytes values, one time tick each.
class BytesPieces {
 public:
  explicit BytesPieces(VM& vm) : vm_(vm), out_(vm.heap) {}
  void reserve(std::size_t n) { out_.reserve(n); }
  Result<void, ExecError> add(std::string_view piece) {
    OBRIX_TRY(tick_result(vm_.heap));
    out_.push(bytes_result(vm_.heap, piece));
    return {};
  }
  void reverse() { std::reverse(out_.items().begin(), out_.items().end()); }
  CallOutcome into_list() { return CallResult::of(out_.into_list()); }

 private:
  VM& vm_;
  OwnedValues out_;
};

Result<std::size_t, ExecError> forward(const Searcher& s, std::string_view hay, Heap& heap, std::size_t from) {
  auto r = find_with_time_check(s, hay, heap, from);
  if (!r.ok()) return unexpected(r.error().into_exec_error());
  return *r;
}

constexpr MethodSpec kSplitSpec{"split", {{{"sep"}, {"maxsplit"}}}, 2, 2, false, false};
constexpr MethodSpec kRsplitSpec{"rsplit", {{{"sep"}, {"maxsplit"}}}, 2, 2, false, false};

}  // namespace

CallOutcome bytes_split_method(VM& vm, std::string_view data, bool reverse, CallArgs& args) {
  MethodArgs a = OBRIX_TRY(bind_args(vm, reverse ? kRsplitSpec : kSplitSpec, args));
  std::optional<std::string_view> sep;
  if (given(a[0]) && !a[0].is_none()) sep = OBRIX_TRY(bytes_like_arg(vm, a[0]));
  std::int64_t maxsplit = given(a[1]) ? OBRIX_TRY(value_to_index(vm, a[1])) : -1;
  Heap& heap = vm.heap;
  BytesPieces out(vm);
  const std::size_t n = data.size();
  if (!sep) {
    auto space = [&](std::size_t i) { return is_ascii_space_byte(static_cast<unsigned char>(data[i])); };
    if (!reverse || maxsplit < 0) {
      std::size_t i = 0;
      std::int64_t cuts = 0;
      while (i < n) {
        while (i < n && space(i)) ++i;
        if (i >= n) break;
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
      std::size_t e = n;
      std::int64_t cuts = 0;
      while (e > 0) {
        while (e > 0 && space(e - 1)) --e;
        if (e == 0) break;
        if (cuts >= maxsplit) {
          OBRIX_TRY(out.add(data.substr(0, e)));
          break;
        }
        std::size_t end = e;
        while (e > 0 && !space(e - 1)) --e;
        OBRIX_TRY(out.add(data.substr(e, end - e)));
        ++cuts;
      }
      out.reverse();
    }
    return out.into_list();
  }
  if (sep->empty()) return unexpected(exc_error(ExcType::ValueError, "empty separator"));
  const std::size_t m = sep->size();
  if (maxsplit == 0 || m > n) {
    OBRIX_TRY(out.add(data));
  } else if (!reverse || maxsplit < 0) {
    Searcher s(*sep);
    if (maxsplit < 0) out.reserve(text_count(data, *sep) + 1);
    std::size_t pos = 0;
    std::int64_t cuts = 0;
    while (maxsplit < 0 || cuts < maxsplit) {
      std::size_t at = OBRIX_TRY(forward(s, data, heap, pos));
      if (at == kNotFound) break;
      OBRIX_TRY(out.add(data.substr(pos, at - pos)));
      pos = at + m;
      ++cuts;
    }
    OBRIX_TRY(out.add(data.substr(pos)));
  } else {
    ReverseSearcher s(*sep);
    std::size_t end = n;
    std::int64_t cuts = 0;
    while (cuts < maxsplit) {
      auto r = rfind_with_time_check(s, data.substr(0, end), heap);
      if (!r.ok()) return unexpected(r.error().into_exec_error());
      if (*r == kNotFound) break;
      OBRIX_TRY(out.add(data.substr(*r + m, end - *r - m)));
      end = *r;
      ++cuts;
    }
    OBRIX_TRY(out.add(data.substr(0, end)));
    out.reverse();
  }
  return out.into_list();
}

CallOutcome bytes_splitlines(VM& vm, std::string_view data, CallArgs& args) {
  static constexpr MethodSpec kSpec{"splitlines", {{{"keepends"}}}, 1, 1, false, false};
  MethodArgs a = OBRIX_TRY(bind_args(vm, kSpec, args));
  bool keepends = false;
  if (given(a[0])) keepends = OBRIX_TRY(py_bool(a[0], vm.heap, vm.interner));
  BytesPieces out(vm);
  std::size_t i = 0, n = data.size();
  while (i < n) {
    std::size_t start = i;
    while (i < n && data[i] != '\n' && data[i] != '\r') ++i;
    std::size_t brk = i >= n ? 0 : (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2 : 1;
    OBRIX_TRY(out.add(data.substr(start, i - start + (keepends ? brk : 0))));
    i += brk;
  }
  return out.into_list();
}

CallOutcome bytes_replace(VM& vm, std::string_view data, CallArgs& args) {
  static constexpr MethodSpec kSpec{"replace", {{{"old"}, {"new"}, {"count"}}}, 3, 3, false, false};
  MethodArgs a = OBRIX_TRY(bind_args(vm, kSpec, args));
  if (!given(a[0]) || !given(a[1])) {
    std::vector<std::string> missing;
    if (!given(a[0])) missing.emplace_back("old");
    if (!given(a[1])) missing.emplace_back("new");
    return unexpected(missing_positional_error("replace", missing));
  }
  std::string_view old_s = OBRIX_TRY(bytes_like_arg(vm, a[0]));
  std::string_view new_s = OBRIX_TRY(bytes_like_arg(vm, a[1]));
  std::int64_t count = given(a[2]) ? OBRIX_TRY(value_to_index(vm, a[2])) : -1;
  return replace_text(vm, data, old_s, new_s, count, false);
}

namespace {

// Width pre-check and the exactly sized output.
Result<LimitedStringBuilder, ExecError> fill_output(std::uint64_t width, Heap& heap) {
  auto b = LimitedStringBuilder::with_capacity(width, heap);
  if (!b.ok()) return unexpected(b.error().into_exec_error());
  return std::move(b).value();
}

CallOutcome finish_bytes(Heap& heap, LimitedStringBuilder&& out) {
  auto r = std::move(out).into_bytes_value(heap);
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

}  // namespace

CallOutcome bytes_pad(VM& vm, std::string_view data, StringId which, CallArgs& args) {
  std::string_view func = which == sid(S::Center)  ? "bytes.center"
                          : which == sid(S::Ljust) ? "bytes.ljust"
                                                   : "bytes.rjust";
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(func));
  const std::size_t npos = args.pos_count();
  if (npos == 0) return unexpected(too_few_args_error(func, 1, 0));
  if (npos > 2) return unexpected(too_many_args_error(func, 2, npos));
  std::int64_t width = OBRIX_TRY(value_to_index(vm, args.pos(0)));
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
  if (static_cast<std::uint64_t>(width) <= n) return CallResult::of(bytes_result(heap, data));
  LimitedStringBuilder out = OBRIX_TRY(fill_output(static_cast<std::uint64_t>(width), heap));
  const std::uint64_t pad = static_cast<std::uint64_t>(width) - n;
  std::uint64_t left = 0;
  if (which == sid(S::Center)) {
    left = pad / 2 + (pad & static_cast<std::uint64_t>(width) & 1);  // Python's rounding
  } else if (which == sid(S::Rjust)) {
    left = pad;
  }
  std::string& s = out.text();
  s.append(left, fill);
  s.append(data);
  s.append(pad - left, fill);
  return finish_bytes(heap, std::move(out));
}

CallOutcome bytes_zfill(VM& vm, std::string_view data, CallArgs& args) {
  const Value* a = OBRIX_TRY(one_arg(args, "bytes.zfill"));
  std::int64_t width = OBRIX_TRY(value_to_index(vm, *a));
  Heap& heap = vm.heap;
  const std::size_t n = data.size();
  if (width <= 0 || static_cast<std::uint64_t>(width) <= n) return CallResult::of(bytes_result(heap, data));
  LimitedStringBuilder out = OBRIX_TRY(fill_output(static_cast<std::uint64_t>(width), heap));
  std::string& s = out.text();
  std::string_view rest = data;
  if (!data.empty() && (data[0] == '+' || data[0] == '-')) {
    s.push_back(data[0]);
    rest = data.substr(1);
  }
  s.append(static_cast<std::size_t>(width) - n, '0');
  s.append(rest);
  return finish_bytes(heap, std::move(out));
}

// ---- fromhex --------------------------------------------------------------------------------

namespace {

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

CallOutcome bytes_fromhex(VM& vm, CallArgs& args) {
  const Value* a = OBRIX_TRY(one_arg(args, "bytes.fromhex"));
  auto t = str_text(*a, vm.heap, vm.interner);
  if (!t)
    return unexpected(exc_error(ExcType::TypeError,
                                fmt::format("fromhex() argument must be str, not {}", vm.type_name_of(*a))));
  std::string_view text = *t;
  auto b = LimitedStringBuilder::with_capacity(text.size() / 2, vm.heap);
  if (!b.ok()) return unexpected(b.error().into_exec_error());
  LimitedStringBuilder out = std::move(b).value();
  std::string& s = out.text();
  std::size_t pos = 0, index = 0;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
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
    if (lo < 0) return unexpected(non_hex(index + 1));
    s.push_back(static_cast<char>(hi << 4 | lo));
    index += 2;
  }
  return finish_bytes(vm.heap, std::move(out));
}

}  // namespace obrix
