// The str methods: dispatch by the method's built-in string id, and the
// methods that query or reshape a text (case, predicates, search, strip,
// affixes, partition, join, encode). The splitting, replacing and padding
// methods are in str_methods_split.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "obrix/src/args/specs.hpp"
#include "obrix/src/codecs/codecs.hpp"
#include "obrix/src/limits/work_charge.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/str/str_case.hpp"
#include "obrix/src/types/str/str_index.hpp"
#include "obrix/src/types/str/str_methods_internal.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using S = StaticStrings;

CallOutcome str_value(Heap& heap, std::string&& text) { return CallResult::of(str_result(heap, std::move(text))); }
CallOutcome str_value(Heap& heap, std::string_view text) { return CallResult::of(str_result(heap, text)); }
// True and False read as whole constants (a value stored as two words and
// read back as one stalls the store buffer on this hot path).
constexpr Value kStrTrue = Value::boolean(true);
constexpr Value kStrFalse = Value::boolean(false);
[[gnu::always_inline]] inline CallOutcome bool_value(bool b) { return CallResult::of(b ? kStrTrue : kStrFalse); }
CallOutcome str_value(Heap& heap, Result<std::string, ResourceError>&& text) {
  if (!text.ok()) return unexpected(text.error().into_exec_error());
  return str_value(heap, std::move(text).value());
}

// ---- search family ---------------------------------------------------------------

// The qualified name of a search method, for its argument errors.
std::string_view search_func(StringId name) {
  switch (name) {
    case sid(S::Find): return "str.find";
    case sid(S::Rfind): return "str.rfind";
    case sid(S::Index): return "str.index";
    case sid(S::Rindex): return "str.rindex";
    default: return "str.count";
  }
}

struct FindArgs {
  std::string_view needle;
  std::size_t start = 0;  // character indices, clamped to the length
  std::size_t end = 0;
  std::string_view slice;  // the text between them
};

// The character range start..end of a str cut from its positions (the
// remembered count and marks of a heap str), so that a bounded search
// walks only near its bounds; empty when start >= end.
std::string_view position_slice(const StrPositions& p, std::size_t start, std::size_t end) {
  if (start >= end) return p.text.substr(0, 0);
  const std::size_t b = p.offset(start);
  return p.text.substr(b, p.offset(end) - b);
}

// Reads sub[, start[, end]] into `f` and cuts the slice. The character
// length is only computed (and remembered by a heap str) when start or end
// needs it. (`f` is filled in place: a search's few words are read back
// one at a time, not as a moved result.)
std::optional<ExecError> find_args(VM& vm, StringId name, const StrPositions& text, const Value* a, std::size_t n,
                                   FindArgs& f) {
  if (n == 0) return too_few_args_error(search_func(name), 1, 0);
  if (n > 3) return too_many_args_error(search_func(name), 3, n);
  if (!str_text_into(a[0], vm, f.needle)) return str_arg_error();
  const bool whole = n == 1 || (n == 2 && a[1].is_none()) || (n == 3 && a[1].is_none() && a[2].is_none());
  if (whole) {
    f.slice = text.text;
    f.start = 0;
    f.end = kNotFound;  // filled in on demand
    return std::nullopt;
  }
  const std::size_t len = text.count();
  if (n >= 2) {
    auto r = slice_index(vm, a[1], len, 0);
    if (!r.ok()) return std::move(r).error();
    f.start = *r;
  }
  f.end = len;
  if (n >= 3) {
    auto r = slice_index(vm, a[2], len, len);
    if (!r.ok()) return std::move(r).error();
    f.end = *r;
  }
  f.slice = position_slice(text, f.start, f.end);
  if (f.start > f.end) f.end = f.start;
  return std::nullopt;
}

// Characters in s[0, byte_pos): a walk as long as the distance.
std::size_t chars_before(std::string_view s, std::size_t byte_pos) { return char_count(s.substr(0, byte_pos)); }

// find, rfind, index, rindex and count. A search walks only up to its
// match (a backward one from the end), and charges the time check with
// what it walked; a whole text is never scanned to learn whether it is
// ASCII, and a character index near the end comes from the remembered
// count.
Result<Value, ExecError> search_values(VM& vm, const StrPositions& pos, StringId name, const Value* a,
                                       std::size_t n) {
  FindArgs f;
  if (auto e = find_args(vm, name, pos, a, n, f)) [[unlikely]]
    return unexpected(std::move(*e));
  std::string_view s = f.slice;
  if (name == sid(S::Count)) {
    const std::size_t chars = f.end != kNotFound ? f.end - f.start : pos.count();
    // The slice walked (or counted, for an empty needle).
    if (auto e = charge_work(vm.heap, s.size())) return unexpected(std::move(*e));
    std::size_t c = f.needle.empty() ? chars + 1 : text_count(s, f.needle);
    return Value::integer(static_cast<std::int64_t>(c));
  }
  const bool backward = name == sid(S::Rfind) || name == sid(S::Rindex);
  std::size_t at = backward ? text_rfind(s, f.needle) : text_find(s, f.needle, 0);
  const std::size_t walked = at == kNotFound ? s.size() : backward ? s.size() - at : at + f.needle.size();
  if (auto e = charge_work(vm.heap, walked)) return unexpected(std::move(*e));
  if (at == kNotFound) {
    if (name == sid(S::Find) || name == sid(S::Rfind)) return Value::integer(-1);
    return unexpected(exc_error(ExcType::ValueError, "substring not found"));
  }
  std::size_t index;
  if (!backward) {
    index = f.start + chars_before(s, at);
  } else {
    // From the end: the slice's characters less those from the match on.
    const std::size_t chars = f.end != kNotFound ? f.end - f.start : pos.count();
    index = f.start + chars - char_count(s.substr(at));
  }
  return Value::integer(static_cast<std::int64_t>(index));
}

CallOutcome search_method(VM& vm, const Value& self, std::string_view text, StringId name, const CallArgs& args) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(search_func(name)));
  std::optional<StrPositions> pos = str_positions(self, vm.heap, vm.interner);
  if (!pos) pos = StrPositions{text};
  return CallResult::of(OBRIX_TRY(search_values(vm, *pos, name, args.pos(), args.pos_count())));
}

// ---- startswith / endswith ---------------------------------------------------------


Result<Value, ExecError> affix_values(VM& vm, const StrPositions& pos, bool ends, const Value* a, std::size_t n) {
  std::string_view func = ends ? "str.endswith" : "str.startswith";
  std::string_view bare = ends ? "endswith" : "startswith";
  if (n == 0) return unexpected(too_few_args_error(func, 1, 0));
  if (n > 3) return unexpected(too_many_args_error(func, 3, n));
  std::string_view s = pos.text;
  if (n >= 2) {
    const std::size_t len = pos.count();
    std::size_t start = OBRIX_TRY(slice_index(vm, a[1], len, 0));
    std::size_t end = n >= 3 ? OBRIX_TRY(slice_index(vm, a[2], len, len)) : len;
    s = position_slice(pos, start, end);
  }
  auto test = [&](std::string_view affix) { return has_affix(s, affix, ends); };
  const Value& first = a[0];
  if (auto t = str_text(first, vm.heap, vm.interner)) return test(*t) ? kStrTrue : kStrFalse;
  if (first.is_ref() && vm.heap.kind(first.heap_id()) == HeapKind::Tuple) {
    const auto& items = heap_get<HeapKind::Tuple>(vm.heap.get(first.heap_id())).items;
    for (const Value& item : items) {
      auto t = str_text(item, vm.heap, vm.interner);
      if (!t)
        return unexpected(exc_error(ExcType::TypeError, fmt::format("tuple for {} must only contain str, not {}", bare,
                                                                    vm.type_name_of(item))));
      if (test(*t)) return kStrTrue;
    }
    return kStrFalse;
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("{} first arg must be str or a tuple of str, not {}",
                                                              bare, vm.type_name_of(first))));
}

CallOutcome affix_test(VM& vm, const Value& self, std::string_view text, bool ends, const CallArgs& args) {
  // The common call: one str.
  if (!args.has_kw() && args.pos_count() == 1) [[likely]] {
    if (auto t = inline_str_text(args.pos(0), vm)) return bool_value(has_affix(text, *t, ends));
  }
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(ends ? "str.endswith" : "str.startswith"));
  std::optional<StrPositions> pos = str_positions(self, vm.heap, vm.interner);
  if (!pos) pos = StrPositions{text};
  return CallResult::of(OBRIX_TRY(affix_values(vm, *pos, ends, args.pos(), args.pos_count())));
}

// ---- strip family ---------------------------------------------------------------------

// Membership in a set of characters: a bitmap for ASCII, a sorted list
// for the rest.
class CharSet {
 public:
  explicit CharSet(std::string_view chars) {
    std::size_t pos = 0;
    while (pos < chars.size()) {
      char32_t c = next_char(chars, pos);
      if (c < 128) {
        ascii_[c >> 6] |= std::uint64_t{1} << (c & 63);
      } else {
        other_.push_back(c);
      }
    }
    std::sort(other_.begin(), other_.end());
  }
  bool has(char32_t c) const {
    if (c < 128) return (ascii_[c >> 6] >> (c & 63)) & 1;
    return std::binary_search(other_.begin(), other_.end(), c);
  }

 private:
  std::uint64_t ascii_[2] = {0, 0};
  std::vector<char32_t> other_;
};

// The bytes of an ASCII text as a 256-bit set; false (the set unfinished)
// when the text holds any other byte.
bool ascii_bitmap(std::string_view chars, std::uint64_t (&bits)[4]) noexcept {
  for (const char ch : chars) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  return true;
}

CallOutcome strip_method(VM& vm, std::string_view text, StringId name, const CallArgs& args) {
  std::string_view func = name == sid(S::Strip) ? "str.strip" : name == sid(S::Lstrip) ? "str.lstrip" : "str.rstrip";
  const bool left = name != sid(S::Rstrip), right = name != sid(S::Lstrip);
  if (args.has_kw() || args.pos_count() > 1) return unexpected(too_many_args_error(func, 1, args.pos_count()));
  std::optional<std::string_view> chars;
  if (args.pos_count() == 1 && !args.pos(0).is_none()) chars = OBRIX_TRY(str_arg(vm, args.pos(0)));
  std::size_t b = 0, e = text.size();
  if (!chars) {
    if (left)
      while (b < e) {
        std::size_t k = space_at(text, b);
        if (!k) break;
        b += k;
      }
    if (right)
      while (e > b) {
        std::size_t k = space_before(text, e);
        if (!k) break;
        e -= k;
      }
  } else if (std::uint64_t bits[4] = {0, 0, 0, 0}; ascii_bitmap(*chars, bits)) {
    // An ASCII set never holds a byte of a longer character: the text's
    // bytes are tested as they are.
    auto has = [&bits](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return ((bits[c >> 6] >> (c & 63)) & 1) != 0;
    };
    if (left)
      while (b < e && has(text[b])) ++b;
    if (right)
      while (e > b && has(text[e - 1])) --e;
  } else {
    CharSet set(*chars);
    if (left)
      while (b < e) {
        std::size_t p = b;
        if (!set.has(next_char(text, p))) break;
        b = p;
      }
    if (right)
      while (e > b) {
        std::size_t p = e;
        if (!set.has(prev_char(text, p))) break;
        e = p;
      }
  }
  return str_value(vm.heap, text.substr(b, e - b));
}

// ---- the rest of the methods of this file --------------------------------------------------

CallOutcome affix_remove(VM& vm, std::string_view text, bool suffix, const CallArgs& args) {
  const Value* a = OBRIX_TRY(one_arg(args, suffix ? "str.removesuffix" : "str.removeprefix"));
  std::string_view affix = OBRIX_TRY(str_arg(vm, *a));
  if (!affix.empty() && affix.size() <= text.size()) {
    if (!suffix && text.substr(0, affix.size()) == affix) return str_value(vm.heap, text.substr(affix.size()));
    if (suffix && text.substr(text.size() - affix.size()) == affix)
      return str_value(vm.heap, text.substr(0, text.size() - affix.size()));
  }
  return str_value(vm.heap, text);
}

CallOutcome partition_method(VM& vm, std::string_view text, bool reverse, const CallArgs& args) {
  const Value* a = OBRIX_TRY(one_arg(args, reverse ? "str.rpartition" : "str.partition"));
  std::string_view sep = OBRIX_TRY(str_arg(vm, *a));
  if (sep.empty()) return unexpected(exc_error(ExcType::ValueError, "empty separator"));
  std::size_t at = reverse ? text_rfind(text, sep) : text_find(text, sep, 0);
  Heap& heap = vm.heap;
  OwnedValues parts(heap);
  parts.reserve(3);
  if (at == kNotFound) {
    const Value empty = Value::intern_string(sid(S::EmptyString));
    if (reverse) {
      parts.push(empty);
      parts.push(empty);
      parts.push(str_result(heap, text));
    } else {
      parts.push(str_result(heap, text));
      parts.push(empty);
      parts.push(empty);
    }
  } else {
    parts.push(str_result(heap, text.substr(0, at)));
    parts.push(str_result(heap, sep));
    parts.push(str_result(heap, text.substr(at + sep.size())));
  }
  return CallResult::of(parts.into_tuple());
}

CallOutcome encode_method(VM& vm, std::string_view text, CallArgs& args) {
  BoundArgs a(vm.heap, specs::str_encode);
  OBRIX_TRY(bind_native_args(specs::str_encode, args, a, vm.interner));
  std::string_view encoding = "utf-8", errors = "strict";
  if (a.has(0)) encoding = OBRIX_TRY(optional_str_arg(a.get(0), vm.heap, vm.interner, "encode", "encoding"));
  if (a.has(1)) errors = OBRIX_TRY(optional_str_arg(a.get(1), vm.heap, vm.interner, "encode", "errors"));
  std::string out = OBRIX_TRY(encode_with(text, encoding, errors, vm.heap));
  return CallResult::of(bytes_result(vm.heap, std::move(out)));
}

std::string_view qualified(StringId name) {
  switch (name) {
    case sid(S::Lower): return "str.lower";
    case sid(S::Upper): return "str.upper";
    case sid(S::Capitalize): return "str.capitalize";
    case sid(S::Title): return "str.title";
    case sid(S::Swapcase): return "str.swapcase";
    case sid(S::Casefold): return "str.casefold";
    case sid(S::Isalpha): return "str.isalpha";
    case sid(S::Isdigit): return "str.isdigit";
    case sid(S::Isalnum): return "str.isalnum";
    case sid(S::Isnumeric): return "str.isnumeric";
    case sid(S::Isspace): return "str.isspace";
    case sid(S::Islower): return "str.islower";
    case sid(S::Isupper): return "str.isupper";
    case sid(S::Isascii): return "str.isascii";
    case sid(S::Isdecimal): return "str.isdecimal";
    case sid(S::Isidentifier): return "str.isidentifier";
    case sid(S::Istitle): return "str.istitle";
    default: return "str";
  }
}

}  // namespace

Result<Value, ExecError> str_search_method(VM& vm, const StrPositions& text, StringId name, const Value* a,
                                           std::size_t n) {
  if (name == sid(S::Startswith) || name == sid(S::Endswith))
    return affix_values(vm, text, name == sid(S::Endswith), a, n);
  return search_values(vm, text, name, a, n);
}

CallOutcome call_str_method(VM& vm, const Value& self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  auto t = inline_str_text(self, vm);
  if (!t) throw InternalError("call_str_method on a value that is not a str");
  const std::string_view text = *t;
  switch (name) {
    case sid(S::Join): {
      const Value* a = OBRIX_TRY(one_arg(args, "str.join"));
      return join_values(vm, text, *a, false);
    }
    case sid(S::Lower):
    case sid(S::Casefold):
      OBRIX_TRY(no_args(args, qualified(name)));
      return str_value(heap, text_lower(text, heap));
    case sid(S::Upper): OBRIX_TRY(no_args(args, "str.upper")); return str_value(heap, text_upper(text, heap));
    case sid(S::Capitalize):
      OBRIX_TRY(no_args(args, "str.capitalize"));
      return str_value(heap, text_capitalize(text, heap));
    case sid(S::Title): OBRIX_TRY(no_args(args, "str.title")); return str_value(heap, text_title(text, heap));
    case sid(S::Swapcase): OBRIX_TRY(no_args(args, "str.swapcase")); return str_value(heap, text_swapcase(text, heap));
    case sid(S::Isalpha): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_isalpha(text));
    case sid(S::Isdigit): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_isdigit(text));
    case sid(S::Isalnum): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_isalnum(text));
    case sid(S::Isnumeric): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_isnumeric(text));
    case sid(S::Isspace): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_isspace(text));
    case sid(S::Islower): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_islower(text));
    case sid(S::Isupper): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_isupper(text));
    case sid(S::Isascii): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_isascii(text));
    case sid(S::Isdecimal): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_isdecimal(text));
    case sid(S::Isidentifier):
      OBRIX_TRY(no_args(args, qualified(name)));
      return bool_value(text_isidentifier(text));
    case sid(S::Istitle): OBRIX_TRY(no_args(args, qualified(name))); return bool_value(text_istitle(text));
    case sid(S::Find):
    case sid(S::Rfind):
    case sid(S::Index):
    case sid(S::Rindex):
    case sid(S::Count): return search_method(vm, self, text, name, args);
    case sid(S::Startswith): return affix_test(vm, self, text, false, args);
    case sid(S::Endswith): return affix_test(vm, self, text, true, args);
    case sid(S::Strip):
    case sid(S::Lstrip):
    case sid(S::Rstrip): return strip_method(vm, text, name, args);
    case sid(S::Removeprefix): return affix_remove(vm, text, false, args);
    case sid(S::Removesuffix): return affix_remove(vm, text, true, args);
    case sid(S::Split): return str_split_method(vm, text, false, args);
    case sid(S::Rsplit): return str_split_method(vm, text, true, args);
    case sid(S::Splitlines): return str_splitlines(vm, text, args);
    case sid(S::Partition): return partition_method(vm, text, false, args);
    case sid(S::Rpartition): return partition_method(vm, text, true, args);
    case sid(S::Replace): return str_replace(vm, text, args);
    case sid(S::Center):
    case sid(S::Ljust):
    case sid(S::Rjust): return str_pad(vm, text, name, args);
    case sid(S::Zfill): return str_zfill(vm, text, args);
    case sid(S::Expandtabs): return str_expandtabs(vm, text, args);
    case sid(S::Encode): return encode_method(vm, text, args);
    default: break;
  }
  args.clear();
  return unexpected(attribute_error("str", vm.str(name)));
}

}  // namespace obrix
