// json.dumps: option conversion and the value writer. The text grows in a
// memory-bounded builder (a huge indent or a wide structure ends with
// MemoryError, never an allocation failure), every container level counts
// against the recursion limit, and every element and member ticks the time
// check. The writer runs no user code, so the containers it walks cannot
// change under it.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/types/list_tuple/sorting.hpp"
#include "obrix/src/types/numbers/number_format.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

// Each option takes its own bit, so JsonDumpOptions::flags holds any mix of the four; json_dumps
// sets and clears them by mask.
constexpr std::uint8_t kSortKeys = 1, kEnsureAscii = 2, kAllowNan = 4, kSkipKeys = 8;

struct JsonDumpOptions {
  std::string item_separator;
  std::string key_separator;
  // Unset means one-line output. Set but empty still breaks lines, only without leading text, so
  // code must test the optional itself and not the length of its text.
  std::optional<std::string> indent;
  std::uint8_t flags = 0;
};

ExecError memory_error(const ResourceError& e) { return e.into_exec_error(); }

// Writes one value tree into out_ by recursion: value() picks the form, array() and object() call
// back into value() for their contents with level + 1. A failure at any depth returns straight up
// through OBRIX_TRY, and the partial text is dropped with the writer.
class JsonWriter {
 public:
  JsonWriter(VM& vm, const JsonDumpOptions& o) : vm_(vm), heap_(vm.heap), o_(o), out_(vm.heap) {}

  Result<void, ExecError> value(const Value& v, std::size_t level);
  // Callable only on an rvalue because it moves the builder out; the writer has no text left
  // afterwards.
  Result<Value, ExecError> finish() && { return std::move(out_).into_value(heap_); }

 private:
  Result<void, ExecError> put(std::string_view s) {
    if (auto e = out_.push_str(s)) [[unlikely]]
      return unexpected(memory_error(*e));
    return {};
  }
  Result<void, ExecError> put_char(char c) {
    if (auto e = out_.push_byte(c)) [[unlikely]]
      return unexpected(memory_error(*e));
    return {};
  }
  // Needs o_.indent to be set, since it dereferences it without a check; callers test it first.
  // The unit is written count times, so an indent of two spaces at count 3 gives a newline and six
  // spaces.
  Result<void, ExecError> newline_indent(std::size_t count) {
    OBRIX_TRY(put_char('\n'));
    for (std::size_t i = 0; i < count; ++i) OBRIX_TRY(put(*o_.indent));
    return {};
  }
  Result<void, ExecError> tick() {
    if (auto e = heap_.check_time()) [[unlikely]]
      return unexpected(e->into_exec_error());
    return {};
  }
  Result<void, ExecError> string(std::string_view text);
  Result<void, ExecError> float_value(double d, bool quoted);
  Result<void, ExecError> big_int(const BigInt& n, bool quoted);
  Result<void, ExecError> array(HeapId id, std::size_t level);
  Result<void, ExecError> object(HeapId id, std::size_t level);
  Result<void, ExecError> key(const Value& k);
  Result<void, ExecError> enter(HeapId id);
  // Undoes one successful enter(). Calls must pair up in reverse order, which the Leave guards in
  // array() and object() ensure on every return path.
  void leave() {
    open_.pop_back();
    vm_.leave_nested();
  }

  VM& vm_;
  Heap& heap_;
  // Held by reference, so the options must outlive the writer.
  const JsonDumpOptions& o_;
  LimitedStringBuilder out_;
  // The containers being written right now, from the outermost to the innermost. It is a path and
  // not a record of everything seen.
  std::vector<HeapId> open_;
};

Result<void, ExecError> JsonWriter::enter(HeapId id) {
  // Only an ancestor counts as a cycle. With a = [], the list [a, a] is fine because a is popped
  // before its second visit, while a list that holds itself is found here on the way down.
  for (HeapId o : open_)
    if (o == id) return unexpected(exc_error(ExcType::ValueError, "Circular reference detected"));
  if (auto e = vm_.enter_nested()) return unexpected(std::move(*e));
  // Pushed last, so on either failure above open_ is unchanged and the caller must not call
  // leave().
  open_.push_back(id);
  return {};
}

// Copies the text in runs: bytes that need no escape are only counted, and a run is flushed when
// an escape or the end is reached. Without kEnsureAscii, bytes from 0x80 up pass through as they
// are, so multi-byte characters stay whole.
Result<void, ExecError> JsonWriter::string(std::string_view s) {
  const bool ascii = (o_.flags & kEnsureAscii) != 0;
  // The least the result can take, the text and its two quotes; escapes make it grow past this.
  if (auto e = out_.reserve_more(s.size() + 2)) return unexpected(memory_error(*e));
  OBRIX_TRY(put_char('"'));
  static constexpr char kHex[] = "0123456789abcdef";
  // Length of the pending run, the bytes just before i that are not written yet.
  std::size_t run = 0;
  char esc[13];
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Stays 0 when the byte needs no escape, which is what the test after the branches relies on.
    std::size_t len = 0;
    std::size_t consumed = 1;
    if (c == '"' || c == '\\') {
      esc[0] = '\\';
      esc[1] = static_cast<char>(c);
      len = 2;
    } else if (c < 0x20 || (ascii && c == 0x7F)) {
      esc[0] = '\\';
      switch (c) {
        case 0x08: esc[1] = 'b'; len = 2; break;
        case 0x09: esc[1] = 't'; len = 2; break;
        case 0x0A: esc[1] = 'n'; len = 2; break;
        case 0x0C: esc[1] = 'f'; len = 2; break;
        case 0x0D: esc[1] = 'r'; len = 2; break;
        default:
          std::memcpy(esc + 1, "u00", 3);
          esc[4] = kHex[c >> 4];
          esc[5] = kHex[c & 15];
          len = 6;
      }
    } else if (ascii && c >= 0x80) {
      // Rebuild the code point from its UTF-8 bytes. The lead byte gives the length and the upper
      // bits, and each following byte adds six; consumed then skips the whole sequence.
      char32_t cp = 0;
      if (c >= 0xF0 && i + 3 < s.size() + 0) {
        cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
        consumed = 4;
      } else if (c >= 0xE0 && i + 2 < s.size()) {
        cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
        consumed = 3;
      } else if (c >= 0xC0 && i + 1 < s.size()) {
        cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
        consumed = 2;
      } else {
        cp = 0xFFFD;  // never in a str: its text is well-formed
      }
      auto hex4 = [&](char* p, std::uint32_t u) {
        p[0] = '\\';
        p[1] = 'u';
        p[2] = kHex[(u >> 12) & 15];
        p[3] = kHex[(u >> 8) & 15];
        p[4] = kHex[(u >> 4) & 15];
        p[5] = kHex[u & 15];
      };
      if (cp > 0xFFFF) {
        hex4(esc, 0xD800 + ((cp - 0x10000) >> 10));
        hex4(esc + 6, 0xDC00 + (cp & 0x3FF));
        len = 12;
      } else {
        hex4(esc, cp);
        len = 6;
      }
    }
    if (len == 0) {
      ++run;
      ++i;
      continue;
    }
    // The run must go out before the escape that follows it, or the text would change order.
    if (run > 0) OBRIX_TRY(put(s.substr(i - run, run)));
    run = 0;
    OBRIX_TRY(put(std::string_view(esc, len)));
    i += consumed;
  }
  // The loop ended with i at s.size(), so what is pending is the tail of the text.
  if (run > 0) OBRIX_TRY(put(s.substr(s.size() - run, run)));
  return put_char('"');
}

// Serves values and, with quoted set, object keys, since a JSON key must be a string. NaN and the
// infinities have no JSON form: they are written as bare words under kAllowNan and refused
// otherwise.
Result<void, ExecError> JsonWriter::float_value(double d, bool quoted) {
  std::string text;
  if (std::isnan(d) || std::isinf(d)) {
    const char* name = std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf";
    if ((o_.flags & kAllowNan) == 0)
      return unexpected(
          exc_error(ExcType::ValueError, fmt::format("Out of range float values are not JSON compliant: {}", name)));
    text = std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
  } else {
    append_float_repr(text, d);
  }
  if (quoted) OBRIX_TRY(put_char('"'));
  OBRIX_TRY(put(text));
  if (quoted) OBRIX_TRY(put_char('"'));
  return {};
}

Result<void, ExecError> JsonWriter::big_int(const BigInt& n, bool quoted) {
  // Must come before to_string(), so that a number over the digit limit is refused without paying
  // for its conversion.
  OBRIX_TRY(check_int_str_digits(n));
  const std::string digits = n.to_string(10);
  if (quoted) OBRIX_TRY(put_char('"'));
  OBRIX_TRY(put(digits));
  if (quoted) OBRIX_TRY(put_char('"'));
  return {};
}

// Dispatches on the inline tag first and on the heap kind only for references. Whatever has no
// JSON form breaks out of the switches to the TypeError at the end. The level is the nesting depth
// of v and matters only to containers.
Result<void, ExecError> JsonWriter::value(const Value& v, std::size_t level) {
  switch (v.tag) {
    case ValueTag::None: return put("null");
    case ValueTag::Bool: return put(v.i != 0 ? "true" : "false");
    case ValueTag::Int: {
      char buf[24];
      // format_to_n reports the full length even when it cuts the output, but the longest 64-bit
      // integer has 20 characters with its sign, so r.size stays within buf.
      auto r = fmt::format_to_n(buf, sizeof buf, "{}", v.i);
      return put(std::string_view(buf, r.size));
    }
    case ValueTag::Float: return float_value(v.f, false);
    case ValueTag::InternString: return string(vm_.interner.get_str(v.string_id()));
    case ValueTag::InternLongInt: return big_int(vm_.interner.get_long_int(v.long_int_id()), false);
    case ValueTag::Ref: {
      const HeapId id = v.heap_id();
      switch (heap_.kind(id)) {
        case HeapKind::Str: {
          HeapView keep = heap_.read(id);
          return string(keep.as<HeapKind::Str>().text);
        }
        case HeapKind::LongInt: {
          HeapView keep = heap_.read(id);
          return big_int(keep.as<HeapKind::LongInt>().value, false);
        }
        case HeapKind::List:
        case HeapKind::Tuple: return array(id, level);
        case HeapKind::Dict: return object(id, level);
        default: break;
      }
      break;
    }
    default: break;
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("Object of type {} is not JSON serializable",
                                                              value_type_name(v, heap_, vm_.interner))));
}

// Writes lists and tuples alike. With a two-space indent at level 0, [1, 2] becomes the bracket, a
// newline with one unit before each item, and a newline with no unit before the closing bracket.
Result<void, ExecError> JsonWriter::array(HeapId id, std::size_t level) {
  OBRIX_TRY(enter(id));
  // Declared only after enter() succeeded, so a refused container is not left twice; from here on
  // each early return runs leave().
  struct Leave {
    JsonWriter& w;
    ~Leave() { w.leave(); }
  } leave{*this};
  HeapView keep = heap_.read(id);
  const bool is_list = keep.kind() == HeapKind::List;
  SeqRead items;
  std::size_t n = 0;
  if (is_list) {
    const ListData& l = keep.as<HeapKind::List>();
    items = list_read(l.items);
    n = l.items.size();
  } else {
    const TupleData& t = keep.as<HeapKind::Tuple>();
    items = tuple_read(t.items);
    n = t.items.size();
  }
  OBRIX_TRY(put_char('['));
  for (std::size_t i = 0; i < n; ++i) {
    OBRIX_TRY(tick());
    if (i > 0) OBRIX_TRY(put(o_.item_separator));
    if (o_.indent) OBRIX_TRY(newline_indent(level + 1));
    OBRIX_TRY(value(items[i], level + 1));
  }
  // An empty container stays [] even with an indent, hence the test on n.
  if (o_.indent && n > 0) OBRIX_TRY(newline_indent(level));
  return put_char(']');
}

// Decides which keys object() keeps. It must accept exactly the types that key() can write,
// because key() does not check again.
bool is_json_key_type(const Value& k, Heap& heap) {
  switch (k.tag) {
    case ValueTag::None:
    case ValueTag::Bool:
    case ValueTag::Int:
    case ValueTag::Float:
    case ValueTag::InternString:
    case ValueTag::InternLongInt: return true;
    case ValueTag::Ref: {
      const HeapKind kind = heap.kind(k.heap_id());
      return kind == HeapKind::Str || kind == HeapKind::LongInt;
    }
    default: return false;
  }
}

// Writes a key as a quoted string whatever its type: 1 becomes "1", True becomes "true" and None
// becomes "null". Distinct keys can therefore give the same text, as 1 and "1" do, and both
// members are written.
Result<void, ExecError> JsonWriter::key(const Value& k) {
  switch (k.tag) {
    case ValueTag::None: return put("\"null\"");
    case ValueTag::Bool: return put(k.i != 0 ? "\"true\"" : "\"false\"");
    case ValueTag::Int: return put(fmt::format("\"{}\"", k.i));
    case ValueTag::Float: return float_value(k.f, true);
    case ValueTag::InternLongInt: return big_int(vm_.interner.get_long_int(k.long_int_id()), true);
    // What remains after is_json_key_type() is a big integer on the heap or a str, interned or
    // not, so str_text is dereferenced without a test.
    default: {
      if (const BigInt* b = big_int_of(k, heap_, vm_.interner)) return big_int(*b, true);
      return string(*str_text(k, heap_, vm_.interner));
    }
  }
}

// Works in three steps: pick the members to write, sort them if asked, then write them. An
// unsupported key is thus reported before any of this object's text is produced.
Result<void, ExecError> JsonWriter::object(HeapId id, std::size_t level) {
  OBRIX_TRY(enter(id));
  struct Leave {
    JsonWriter& w;
    ~Leave() { w.leave(); }
  } leave{*this};
  HeapView keep = heap_.read(id);
  const Dict& d = keep.as<HeapKind::Dict>();
  // The members to write, as positions into the (unchanging) entries.
  std::vector<std::uint32_t> order;
  order.reserve(d.len());
  for (std::uint32_t i = 0; i < d.end_pos(); ++i) {
    // Positions run up to end_pos() and can include entries that are no longer live.
    if (!d.live_at(i)) continue;
    const Value& k = d.at(i).key;
    if (is_json_key_type(k, heap_)) {
      order.push_back(i);
    } else if ((o_.flags & kSkipKeys) == 0) {
      // With kSkipKeys the member is left out silently, value and all; without it the whole dump
      // fails.
      return unexpected(exc_error(ExcType::TypeError, fmt::format("keys must be str, int, float, bool or None, not {}",
                                                                  value_type_name(k, heap_, vm_.interner))));
    }
  }
  if ((o_.flags & kSortKeys) != 0 && order.size() > 1) {
    // Sorting compares the original key values and not their JSON text, so the integers 2 and 10
    // are ordered as numbers.
    std::vector<Value> keys;
    keys.reserve(order.size());
    for (std::uint32_t p : order) keys.push_back(d.at(p).key);
    std::vector<std::uint32_t> perm = OBRIX_TRY(sort_positions(keys, false, vm_));
    std::vector<std::uint32_t> sorted(order.size());
    // perm indexes keys, which runs parallel to order, so it has to be mapped back to dict
    // positions: order {0, 2, 5} with perm {2, 0, 1} gives {5, 0, 2}.
    for (std::size_t i = 0; i < perm.size(); ++i) sorted[i] = order[perm[i]];
    order = std::move(sorted);
  }
  OBRIX_TRY(put_char('{'));
  for (std::size_t i = 0; i < order.size(); ++i) {
    OBRIX_TRY(tick());
    const DictEntry& e = d.at(order[i]);
    if (i > 0) OBRIX_TRY(put(o_.item_separator));
    if (o_.indent) OBRIX_TRY(newline_indent(level + 1));
    OBRIX_TRY(key(e.key));
    OBRIX_TRY(put(o_.key_separator));
    OBRIX_TRY(value(e.value, level + 1));
  }
  // Tests order and not the dict, since every member may have been skipped; that case gives {} on
  // one line.
  if (o_.indent && !order.empty()) OBRIX_TRY(newline_indent(level));
  return put_char('}');
}

// Returns a copy, so the options own their separators. The flag item only selects the argument
// number in the error text.
Result<std::string, ExecError> separator_text_arg(VM& vm, const Value& v, bool item) {
  if (auto t = str_text(v, vm.heap, vm.interner)) return std::string(*t);
  return unexpected(exc_error(ExcType::TypeError, fmt::format("make_encoder() argument {} must be str, not {}",
                                                              item ? 6 : 5, value_type_name(v, vm.heap, vm.interner))));
}

// Turns the indent argument into the text of one level. None leaves it unset, a str is taken as it
// is, and an integer becomes that many spaces: 3 gives three spaces.
Result<void, ExecError> indent_option(VM& vm, const Value& v, JsonDumpOptions& o) {
  Heap& heap = vm.heap;
  auto spaces = [&](std::int64_t n) -> Result<void, ExecError> {
    // Zero and negative counts still turn on line breaks, only with nothing in front of the
    // members.
    if (n <= 0) {
      o.indent = std::string();
      return {};
    }
    // The unit is written once per level; refuse one that cannot be held.
    if (auto e = heap.check_memory_estimate(static_cast<std::uint64_t>(n))) return unexpected(memory_error(*e));
    if (static_cast<std::uint64_t>(n) > builder_limit(heap))
      return unexpected(ResourceError(MemoryLimitFailure{builder_limit(heap), static_cast<std::uint64_t>(n)})
                            .into_exec_error());
    o.indent = std::string(static_cast<std::size_t>(n), ' ');
    return {};
  };
  switch (v.tag) {
    case ValueTag::None: return {};
    // A bool acts as the integer it stands for: True is one space, False an empty unit.
    case ValueTag::Bool: o.indent = std::string(v.i != 0 ? " " : ""); return {};
    case ValueTag::Int: return spaces(v.i);
    default: break;
  }
  if (const BigInt* b = big_int_of(v, heap, vm.interner)) {
    // Has to be checked before to_i64(), as spaces() takes a 64-bit count.
    if (!b->fits_i64())
      return unexpected(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
    return spaces(b->to_i64());
  }
  if (auto t = str_text(v, heap, vm.interner)) {
    o.indent = std::string(*t);
    return {};
  }
  return unexpected(exc_error(ExcType::TypeError, "indent must be None, an integer or a string"));
}

// Must run after indent_option, because the default item separator depends on whether an indent is
// set.
Result<void, ExecError> separators_option(VM& vm, const Value& v, JsonDumpOptions& o) {
  Heap& heap = vm.heap;
  if (v.is_none()) {
    // With line breaks a space after the comma would end up trailing on each line, so it is
    // dropped.
    o.item_separator = o.indent ? "," : ", ";
    o.key_separator = ": ";
    return {};
  }
  // Filled only when the sequence has exactly two items; the length checks below return before a
  // or b is read in any other case.
  Value a = Value::undefined(), b = Value::undefined();
  std::size_t n = 0;
  bool seq = false;
  if (v.is_ref()) {
    HeapData& d = heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::List) {
      const auto& items = heap_get<HeapKind::List>(d).items;
      seq = true;
      n = items.size();
      if (n == 2) a = items[0], b = items[1];
    } else if (heap_kind(d) == HeapKind::Tuple) {
      const auto& items = heap_get<HeapKind::Tuple>(d).items;
      seq = true;
      n = items.size();
      if (n == 2) a = items[0], b = items[1];
    }
  }
  if (!seq)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("cannot unpack non-iterable {} object",
                                                                value_type_name(v, heap, vm.interner))));
  if (n < 2)
    return unexpected(
        exc_error(ExcType::ValueError, fmt::format("not enough values to unpack (expected 2, got {})", n)));
  if (n > 2)
    return unexpected(exc_error(ExcType::ValueError, fmt::format("too many values to unpack (expected 2, got {})", n)));
  o.item_separator = OBRIX_TRY(separator_text_arg(vm, a, true));
  o.key_separator = OBRIX_TRY(separator_text_arg(vm, b, false));
  return {};
}

}  // namespace

// Binds the arguments, gathers the options, then runs one writer over the object from level 0. The
// options live in this frame, so they outlast the writer that refers to them.
Result<Value, ExecError> json_dumps(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::json_dumps);
  OBRIX_TRY(bind_native_args(specs::json_dumps, args, b, vm.interner));
  const Value obj = OBRIX_TRY(b.required(0));
  OBRIX_TRY(b.check_deferred());
  JsonDumpOptions o;
  // Defaults for flags the caller does not pass: bits 2 and 4, so 6. Passing a false value for
  // kEnsureAscii then gives 6 & ~2 = 4.
  o.flags = kEnsureAscii | kAllowNan;
  if (b.has(1)) OBRIX_TRY(indent_option(vm, b.get(1), o));
  static constexpr std::uint8_t kBits[] = {kSortKeys, kEnsureAscii, kAllowNan, kSkipKeys};
  // Runs parallel to kBits: the argument in slot kSlots[i] controls kBits[i], so both arrays must
  // change together. Slots 1 and 5 are missing as they hold the indent and the separators.
  const std::size_t kSlots[] = {2, 3, 4, 6};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!b.has(kSlots[i])) continue;
    // Any value is accepted and taken by its truth; the conversion can fail, which ends the call.
    const bool on = OBRIX_TRY(py_bool(b.get(kSlots[i]), heap, vm.interner));
    o.flags = static_cast<std::uint8_t>(on ? (o.flags | kBits[i]) : (o.flags & ~kBits[i]));
  }
  OBRIX_TRY(separators_option(vm, b.has(5) ? b.get(5) : Value::none(), o));
  JsonWriter w(vm, o);
  OBRIX_TRY(w.value(obj, 0));
  return std::move(w).finish();
}

}  // namespace obrix
