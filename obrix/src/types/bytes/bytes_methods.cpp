// The bytes methods: dispatch by built-in string id, ASCII classification
// and case mapping, the time-checked search family, strip, affixes,
// partition, hex, decode and join. Splitting, replacing, padding and
// fromhex are in bytes_methods_split.cpp.
#include <fmt/format.h>

#include "obrix/src/args/specs.hpp"
#include "obrix/src/codecs/codecs.hpp"
#include "obrix/src/limits/work_charge.hpp"
#include "obrix/src/types/bytes/bytes_methods.hpp"
#include "obrix/src/types/bytes/bytes_methods_internal.hpp"
#include "obrix/src/types/methods.hpp"
#include "obrix/src/types/str/str_methods_internal.hpp"
#include "obrix/src/types/str/str_search.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using S = StaticStrings;

// A byte below 'A' gives a negative difference that becomes a huge unsigned number, so one
// comparison tests both ends of the range. The lower-case and digit tests use the same trick.
inline bool is_upper(unsigned char c) { return static_cast<unsigned>(c - 'A') < 26u; }
inline bool is_lower(unsigned char c) { return static_cast<unsigned>(c - 'a') < 26u; }
// Setting bit 0x20 folds upper case onto lower case first: 'A' (0x41) becomes 'a' (0x61), while
// '@' (0x40) becomes 0x60 and stays just outside the range.
inline bool is_alpha(unsigned char c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }
inline bool is_digit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }

CallOutcome bool_value(bool b) { return CallResult::of(Value::boolean(b)); }

// Empty data answers false, so b"".isalpha() and the other predicates built on this are false
// rather than vacuously true.
template <class Pred>
bool all_bytes(std::string_view d, Pred&& p) {
  if (d.empty()) return false;
  for (unsigned char c : d)
    if (!p(c)) return false;
  return true;
}

// An upper-case letter may only follow an uncased byte and a lower-case letter only a cased one.
// So "A1B" is a title, while "A1b" is not, because the digit ends the word and 'b' would start a
// new one. Data without letters answers false.
bool bytes_istitle(std::string_view d) {
  bool prev_cased = false, seen = false;
  for (unsigned char c : d) {
    if (is_upper(c)) {
      if (prev_cased) return false;
      prev_cased = seen = true;
    } else if (is_lower(c)) {
      if (!prev_cased) return false;
      prev_cased = seen = true;
    } else {
      prev_cased = false;
    }
  }
  return seen;
}

// One upper-case letter decides against, and at least one lower-case letter is required: "a1" is
// true, "1" and empty data are false. Bytes outside ASCII count as uncased.
bool bytes_islower(std::string_view d) {
  bool seen = false;
  for (unsigned char c : d) {
    if (is_upper(c)) return false;
    seen |= is_lower(c);
  }
  return seen;
}

bool bytes_isupper(std::string_view d) {
  bool seen = false;
  for (unsigned char c : d) {
    if (is_lower(c)) return false;
    seen |= is_upper(c);
  }
  return seen;
}

// The ASCII case transforms: same length, other bytes unchanged.
std::string bytes_case(std::string_view d, StringId which) {
  std::string out(d);
  char* p = out.data();
  const std::size_t n = out.size();
  switch (which) {
    case sid(S::Lower):
      for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        // The test yields 0 or 1, and shifted by 5 that is 0 or 0x20, the bit in which the two
        // ASCII cases differ. 'A' (0x41) becomes 0x61 and every other byte is ORed with 0, so the
        // loop needs no branch.
        p[i] = static_cast<char>(c | (static_cast<unsigned char>(is_upper(c)) << 5));
      }
      break;
    case sid(S::Upper):
      for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        // The reverse of the above: the bit is cleared for lower-case letters only, so 'a' (0x61)
        // becomes 0x41 while '{' (0x7b) keeps its bit.
        p[i] = static_cast<char>(c & ~(static_cast<unsigned char>(is_lower(c)) << 5));
      }
      break;
    case sid(S::Swapcase):
      for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        // XOR flips the case bit of letters in both directions and leaves the rest alone.
        p[i] = static_cast<char>(c ^ (static_cast<unsigned char>(is_alpha(c)) << 5));
      }
      break;
    case sid(S::Capitalize):
      for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        // Only the byte at index 0 is raised, even if it is no letter: "1ABC" becomes "1abc", not
        // "1Abc".
        if (i == 0) {
          if (is_lower(c)) p[i] = static_cast<char>(c - 32);
        } else if (is_upper(c)) {
          p[i] = static_cast<char>(c + 32);
        }
      }
      break;
    // Reached for Title, the one remaining name the dispatcher passes. A letter is raised when the
    // byte before it is no letter and lowered otherwise, so an apostrophe starts a new word:
    // "they're" becomes "They'Re".
    default: {  // title
      bool prev_letter = false;
      for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (is_alpha(c)) {
          p[i] = static_cast<char>(prev_letter ? (c | 0x20) : (c & ~0x20));
          prev_letter = true;
        } else {
          prev_letter = false;
        }
      }
      break;
    }
  }
  return out;
}

// ---- search family -----------------------------------------------------------------------

// The qualified name of a search method, for its argument errors.
std::string_view search_func(StringId name) {
  switch (name) {
    case sid(S::Find): return "bytes.find";
    case sid(S::Rfind): return "bytes.rfind";
    case sid(S::Index): return "bytes.index";
    case sid(S::Rindex): return "bytes.rindex";
    default: return "bytes.count";
  }
}

// Shared by the ordinary call path and bytes_search_method, hence the bare argument array: a[0] is
// the needle, a[1] and a[2] the optional window. The needle is checked before the window, which
// decides the error raised when both are wrong.
Result<Value, ExecError> search_values(VM& vm, std::string_view data, StringId name, const Value* a, std::size_t n) {
  if (n == 0) return unexpected(too_few_args_error(search_func(name), 1, 0));
  if (n > 3) return unexpected(too_many_args_error(search_func(name), 3, n));
  std::string_view needle;
  // bytes_like_arg is called here only to build the TypeError for the refused needle.
  if (!bytes_text_into(a[0], vm, needle)) return unexpected(bytes_like_arg(vm, a[0]).error());
  ByteWindow w;
  if (auto e = byte_window(vm, a, n, 1, data.size(), w)) return unexpected(std::move(*e));
  std::string_view win = data.substr(w.start, w.end - w.start);
  // As str's: a search walks only up to its match (a backward one from the
  // end) and charges the time check with what it walked.
  if (name == sid(S::Count)) {
    // An empty needle matches before each byte and once at the end, so a window of 3 bytes counts
    // 4. It is answered without a scan and without a charge.
    if (needle.empty()) return Value::integer(static_cast<std::int64_t>(win.size() + 1));
    if (auto e = charge_work(vm.heap, win.size())) return unexpected(std::move(*e));
    return Value::integer(static_cast<std::int64_t>(text_count(win, needle)));
  }
  const bool backward = name == sid(S::Rfind) || name == sid(S::Rindex);
  const std::size_t at = backward ? text_rfind(win, needle) : text_find(win, needle, 0);
  // In a window of 100 bytes, a 3-byte needle found at 10 going forward costs 13, and one found at
  // 90 going backward costs 10. A miss costs the full 100.
  const std::size_t walked = at == kNotFound ? win.size() : backward ? win.size() - at : at + needle.size();
  if (auto e = charge_work(vm.heap, walked)) return unexpected(std::move(*e));
  if (at == kNotFound) {
    // find and rfind report a miss as -1, while index and rindex raise.
    if (name == sid(S::Find) || name == sid(S::Rfind)) return Value::integer(-1);
    return unexpected(exc_error(ExcType::ValueError, "subsection not found"));
  }
  // The match position is relative to the window, so its start is added back: a window from 5 with
  // a match at 2 gives 7.
  return Value::integer(static_cast<std::int64_t>(w.start + at));
}

CallOutcome search_method(VM& vm, std::string_view data, StringId name, const CallArgs& args) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(search_func(name)));
  return CallResult::of(OBRIX_TRY(search_values(vm, data, name, args.pos(), args.pos_count())));
}

// The prefix list of startswith/endswith: one bytes value or a tuple of them.
Result<std::vector<std::string_view>, ExecError> prefix_list(VM& vm, std::string_view bare, const Value& v) {
  // The views borrow the bytes of v, or of the tuple's items, so v must stay alive while the list
  // is used.
  std::vector<std::string_view> out;
  if (auto b = bytes_data(v, vm.heap, vm.interner)) {
    out.push_back(*b);
    return out;
  }
  if (v.is_ref() && vm.heap.kind(v.heap_id()) == HeapKind::Tuple) {
    const auto& items = heap_get<HeapKind::Tuple>(vm.heap.get(v.heap_id())).items;
    // All items are checked before any is compared with the data, so a wrong item raises even when
    // an earlier one would have matched.
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto b = bytes_data(items[i], vm.heap, vm.interner);
      if (!b)
        return unexpected(exc_error(
            ExcType::TypeError, fmt::format("{} first arg must be bytes or a tuple of bytes, not tuple containing {} at index {}",
                                            bare, vm.type_name_of(items[i]), i)));
      out.push_back(*b);
    }
    return out;
  }
  if (str_text(v, vm.heap, vm.interner))
    return unexpected(
        exc_error(ExcType::TypeError, fmt::format("{} first arg must be bytes or a tuple of bytes, not str", bare)));
  return unexpected(exc_error(ExcType::TypeError, fmt::format("{} first arg must be bytes or a tuple of bytes, not {}",
                                                              bare, vm.type_name_of(v))));
}

// Argument array as in search_values: the affix or tuple of affixes first, then the optional
// window. One match is enough, and an empty tuple answers false because there is nothing to match.
Result<Value, ExecError> affix_values(VM& vm, std::string_view data, bool ends, const Value* a, std::size_t n) {
  std::string_view func = ends ? "bytes.endswith" : "bytes.startswith";
  if (n == 0) return unexpected(too_few_args_error(func, 1, 0));
  if (n > 3) return unexpected(too_many_args_error(func, 3, n));
  // substr(6) cuts the "bytes." prefix, since the error texts of prefix_list use the bare method
  // name.
  std::vector<std::string_view> prefixes = OBRIX_TRY(prefix_list(vm, func.substr(6), a[0]));
  ByteWindow w;
  if (auto e = byte_window(vm, a, n, 1, data.size(), w)) return unexpected(std::move(*e));
  std::string_view win = data.substr(w.start, w.end - w.start);
  for (std::string_view p : prefixes) {
    // Keeps win.size() - p.size() below from wrapping when the affix is longer than the window. An
    // empty affix passes and matches.
    if (p.size() > win.size()) continue;
    if (ends ? win.substr(win.size() - p.size()) == p : win.substr(0, p.size()) == p) return Value::boolean(true);
  }
  return Value::boolean(false);
}

CallOutcome affix_test(VM& vm, std::string_view data, bool ends, const CallArgs& args) {
  if (args.has_kw()) return unexpected(no_keyword_arguments_error(ends ? "bytes.endswith" : "bytes.startswith"));
  return CallResult::of(OBRIX_TRY(affix_values(vm, data, ends, args.pos(), args.pos_count())));
}

CallOutcome strip_method(VM& vm, std::string_view data, StringId name, const CallArgs& args) {
  std::string_view func = name == sid(S::Strip)    ? "bytes.strip"
                          : name == sid(S::Lstrip) ? "bytes.lstrip"
                                                   : "bytes.rstrip";
  if (args.has_kw() || args.pos_count() > 1) return unexpected(too_many_args_error(func, 1, args.pos_count()));
  // One flag for each possible byte value, so the cost per byte of data does not depend on how
  // many characters are to be stripped.
  bool set[256] = {};
  // A missing argument and None both mean ASCII whitespace. An empty bytes argument is different:
  // it sets no flag, and nothing is stripped.
  if (args.pos_count() == 1 && !args.pos(0).is_none()) {
    std::string_view chars = OBRIX_TRY(bytes_like_arg(vm, args.pos(0)));
    for (unsigned char c : chars) set[c] = true;
  } else {
    for (unsigned char c : std::string_view("\t\n\v\f\r ")) set[c] = true;
  }
  std::size_t b = 0, e = data.size();
  // Each side is skipped for the method that strips only the other one. The b < e bound ends the
  // first loop when all bytes are strippable, which leaves an empty result.
  if (name != sid(S::Rstrip))
    while (b < e && set[static_cast<unsigned char>(data[b])]) ++b;
  if (name != sid(S::Lstrip))
    while (e > b && set[static_cast<unsigned char>(data[e - 1])]) --e;
  return CallResult::of(bytes_result(vm.heap, data.substr(b, e - b)));
}

// Removes the affix at most once: removeprefix of "ab" from "ababc" gives "abc". Without a match
// the result has the same content as the data.
CallOutcome affix_remove(VM& vm, std::string_view data, bool suffix, const CallArgs& args) {
  const Value* a = OBRIX_TRY(one_arg(args, suffix ? "bytes.removesuffix" : "bytes.removeprefix"));
  std::string_view affix = OBRIX_TRY(bytes_like_arg(vm, *a));
  std::string_view out = data;
  // The size test must come first, because data.size() - affix.size() would wrap for a longer
  // suffix.
  if (affix.size() <= data.size()) {
    if (!suffix && data.substr(0, affix.size()) == affix) out = data.substr(affix.size());
    if (suffix && data.substr(data.size() - affix.size()) == affix) out = data.substr(0, data.size() - affix.size());
  }
  return CallResult::of(bytes_result(vm.heap, out));
}

CallOutcome partition_method(VM& vm, std::string_view data, bool reverse, const CallArgs& args) {
  const Value* a = OBRIX_TRY(one_arg(args, reverse ? "bytes.rpartition" : "bytes.partition"));
  std::string_view sep = OBRIX_TRY(bytes_like_arg(vm, *a));
  if (sep.empty()) return unexpected(exc_error(ExcType::ValueError, "empty separator"));
  Heap& heap = vm.heap;
  std::size_t at = kNotFound;
  // A separator longer than the data cannot occur in it, so the search is skipped and at stays
  // kNotFound.
  if (sep.size() <= data.size()) {
    // Both searches check the time limit as they go, and running out of time is returned as an
    // error before any part is built.
    if (reverse) {
      ReverseSearcher s(sep);
      auto r = rfind_with_time_check(s, data, heap);
      if (!r.ok()) return unexpected(r.error().into_exec_error());
      at = *r;
    } else {
      Searcher s(sep);
      auto r = find_with_time_check(s, data, heap);
      if (!r.ok()) return unexpected(r.error().into_exec_error());
      at = *r;
    }
  }
  // Collects the three parts until into_tuple joins them. For "a-b-c" and "-", partition finds 1
  // and gives "a", "-", "b-c", while rpartition finds 3 and gives "a-b", "-", "c".
  OwnedValues parts(heap);
  parts.reserve(3);
  if (at == kNotFound) {
    // On a miss the whole data goes first for partition and last for rpartition, with the other
    // two parts empty.
    parts.push(bytes_result(heap, reverse ? std::string_view() : data));
    parts.push(bytes_result(heap, std::string_view()));
    parts.push(bytes_result(heap, reverse ? data : std::string_view()));
  } else {
    parts.push(bytes_result(heap, data.substr(0, at)));
    parts.push(bytes_result(heap, sep));
    parts.push(bytes_result(heap, data.substr(at + sep.size())));
  }
  return CallResult::of(parts.into_tuple());
}

CallOutcome hex_method(VM& vm, std::string_view data, CallArgs& args) {
  BoundArgs a(vm.heap, specs::bytes_hex);
  OBRIX_TRY(bind_native_args(specs::bytes_hex, args, a, vm.interner));
  std::optional<char> sep;
  std::int64_t per = 1;
  // Without a separator the group size is not even looked at, so a bad second argument raises
  // nothing in that case.
  if (a.has(0) && !a.get(0).is_none()) {
    std::optional<std::string_view> t = str_text(a.get(0), vm.heap, vm.interner);
    if (!t) t = bytes_data(a.get(0), vm.heap, vm.interner);
    if (!t) return unexpected(exc_error(ExcType::TypeError, "sep must be str or bytes"));
    // The size is counted in bytes, so the test for exactly one byte below 0x80 admits one ASCII
    // character from either a str or a bytes value.
    if (t->size() != 1 || static_cast<unsigned char>((*t)[0]) >= 0x80)
      return unexpected(exc_error(ExcType::ValueError, "sep must be a single ASCII character"));
    sep = (*t)[0];
    if (a.has(1) && !a.get(1).is_none()) {
      per = OBRIX_TRY(value_to_index(vm, a.get(1)));
      // This range also makes the negation of per below safe from overflow, since per is held in
      // 64 bits.
      if (per < INT32_MIN || per > INT32_MAX)
        return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C int"));
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t n = data.size();
  const std::uint64_t group = per < 0 ? static_cast<std::uint64_t>(-per) : static_cast<std::uint64_t>(per);
  // A group size of 0 means no separators, and excluding it here also avoids dividing by zero
  // below.
  const bool grouped = sep && n > 0 && group != 0;
  // Five bytes in groups of 2 need (5 - 1) / 2 = 2 separators, so the text takes 2 * 5 + 2 = 12
  // characters. The builder is asked for that capacity up front, and a refusal ends the call
  // before any output is written.
  const std::size_t seps = grouped ? (n - 1) / group : 0;
  auto b = LimitedStringBuilder::with_capacity(2 * n + seps, vm.heap);
  if (!b.ok()) return unexpected(b.error().into_exec_error());
  LimitedStringBuilder out = std::move(b).value();
  std::string& s = out.text();
  for (std::size_t i = 0; i < n; ++i) {
    // For the bytes 00 01 02 03 04 and separator '-', a size of 2 breaks before indexes 1 and 3
    // and gives "00-0102-0304". A size of -2 breaks before 2 and 4 and gives "0001-0203-04". Index
    // 0 is left out so that the text does not start with a separator.
    if (grouped && i > 0) {
      // Groups counted from the right for a positive size, from the left otherwise.
      bool boundary = per > 0 ? (n - i) % group == 0 : i % group == 0;
      if (boundary) s.push_back(*sep);
    }
    unsigned char c = static_cast<unsigned char>(data[i]);
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 15]);
  }
  auto r = std::move(out).into_value(vm.heap);
  if (!r.ok()) return unexpected(std::move(r).error());
  return CallResult::of(*r);
}

// Both arguments are optional and keep the defaults set here when absent. The decoding itself,
// with its errors, is left to decode_with, which also receives the heap.
CallOutcome decode_method(VM& vm, std::string_view data, CallArgs& args) {
  BoundArgs a(vm.heap, specs::bytes_decode);
  OBRIX_TRY(bind_native_args(specs::bytes_decode, args, a, vm.interner));
  std::string_view encoding = "utf-8", errors = "strict";
  if (a.has(0)) encoding = OBRIX_TRY(optional_str_arg(a.get(0), vm.heap, vm.interner, "decode", "encoding"));
  if (a.has(1)) errors = OBRIX_TRY(optional_str_arg(a.get(1), vm.heap, vm.interner, "decode", "errors"));
  std::string text = OBRIX_TRY(decode_with(data, encoding, errors, vm.heap));
  return CallResult::of(str_result(vm.heap, std::move(text)));
}

// Serves the argument errors of the case transforms as well as of the predicates; whatever is not
// listed is named as swapcase, so a new method using it needs its own case.
std::string_view predicate_name(StringId name) {
  switch (name) {
    case sid(S::Isalpha): return "bytes.isalpha";
    case sid(S::Isdigit): return "bytes.isdigit";
    case sid(S::Isalnum): return "bytes.isalnum";
    case sid(S::Isspace): return "bytes.isspace";
    case sid(S::Islower): return "bytes.islower";
    case sid(S::Isupper): return "bytes.isupper";
    case sid(S::Isascii): return "bytes.isascii";
    case sid(S::Istitle): return "bytes.istitle";
    case sid(S::Lower): return "bytes.lower";
    case sid(S::Upper): return "bytes.upper";
    case sid(S::Capitalize): return "bytes.capitalize";
    case sid(S::Title): return "bytes.title";
    default: return "bytes.swapcase";
  }
}

}  // namespace

// ---- dispatch ----------------------------------------------------------------------------------

Result<Value, ExecError> bytes_search_method(VM& vm, std::string_view data, StringId name, const Value* a,
                                             std::size_t n) {
  // Takes plain positional values, so there are no keywords to refuse here. The caller must pass
  // one of the seven search or affix names, because no other name is rejected.
  if (name == sid(S::Startswith) || name == sid(S::Endswith))
    return affix_values(vm, data, name == sid(S::Endswith), a, n);
  return search_values(vm, data, name, a, n);
}

// Dispatches on the interned id of the method name. The handlers work on a view of the bytes of
// self, so self has to stay alive for the whole call.
CallOutcome call_bytes_method(VM& vm, const Value& self, StringId name, CallArgs& args) {
  Heap& heap = vm.heap;
  auto d = bytes_data(self, heap, vm.interner);
  // The caller has to make sure that self is bytes; anything else is an internal failure and not
  // an error the program's own types explain.
  if (!d) throw InternalError("call_bytes_method on a value that is not bytes");
  const std::string_view data = *d;
  switch (name) {
    case sid(S::Join): {
      const Value* a = OBRIX_TRY(one_arg(args, "bytes.join"));
      return join_values(vm, data, *a, true);
    }
    case sid(S::Lower):
    case sid(S::Upper):
    case sid(S::Capitalize):
    case sid(S::Title):
    case sid(S::Swapcase):
      // Arguments are refused before any work is done, so a wrong call costs no copy of the data.
      OBRIX_TRY(no_args(args, predicate_name(name)));
      return CallResult::of(bytes_result(heap, bytes_case(data, name)));
    case sid(S::Isalpha): OBRIX_TRY(no_args(args, predicate_name(name))); return bool_value(all_bytes(data, is_alpha));
    case sid(S::Isdigit): OBRIX_TRY(no_args(args, predicate_name(name))); return bool_value(all_bytes(data, is_digit));
    case sid(S::Isalnum):
      OBRIX_TRY(no_args(args, predicate_name(name)));
      return bool_value(all_bytes(data, [](unsigned char c) { return is_alpha(c) || is_digit(c); }));
    case sid(S::Isspace):
      OBRIX_TRY(no_args(args, predicate_name(name)));
      return bool_value(all_bytes(data, is_ascii_space_byte));
    case sid(S::Islower): OBRIX_TRY(no_args(args, predicate_name(name))); return bool_value(bytes_islower(data));
    case sid(S::Isupper): OBRIX_TRY(no_args(args, predicate_name(name))); return bool_value(bytes_isupper(data));
    case sid(S::Isascii): OBRIX_TRY(no_args(args, predicate_name(name))); return bool_value(is_ascii_text(data));
    case sid(S::Istitle): OBRIX_TRY(no_args(args, predicate_name(name))); return bool_value(bytes_istitle(data));
    case sid(S::Find):
    case sid(S::Rfind):
    case sid(S::Index):
    case sid(S::Rindex):
    case sid(S::Count): return search_method(vm, data, name, args);
    case sid(S::Startswith): return affix_test(vm, data, false, args);
    case sid(S::Endswith): return affix_test(vm, data, true, args);
    case sid(S::Strip):
    case sid(S::Lstrip):
    case sid(S::Rstrip): return strip_method(vm, data, name, args);
    case sid(S::Removeprefix): return affix_remove(vm, data, false, args);
    case sid(S::Removesuffix): return affix_remove(vm, data, true, args);
    case sid(S::Split): return bytes_split_method(vm, data, false, args);
    case sid(S::Rsplit): return bytes_split_method(vm, data, true, args);
    case sid(S::Splitlines): return bytes_splitlines(vm, data, args);
    case sid(S::Partition): return partition_method(vm, data, false, args);
    case sid(S::Rpartition): return partition_method(vm, data, true, args);
    case sid(S::Replace): return bytes_replace(vm, data, args);
    case sid(S::Center):
    case sid(S::Ljust):
    case sid(S::Rjust): return bytes_pad(vm, data, name, args);
    case sid(S::Zfill): return bytes_zfill(vm, data, args);
    case sid(S::Decode): return decode_method(vm, data, args);
    case sid(S::Hex): return hex_method(vm, data, args);
    // The data of self plays no part here: fromhex builds its result from the arguments alone.
    case sid(S::Fromhex): return bytes_fromhex(vm, args);
    default: break;
  }
  // Reached for a name that bytes does not have. The arguments are cleared first, and the error
  // then names the attribute.
  args.clear();
  return unexpected(attribute_error("bytes", vm.str(name)));
}

}  // namespace obrix
