// json.loads: a recursive-descent reader that builds heap values directly,
// shares equal short strings through a cache kept in the VM, and turns
// every failure into a JSONDecodeError with CPython's wording and counting.
// Text that would decode to ill-formed UTF-8 (a lone surrogate escape,
// invalid bytes inside a string of a bytes input) is refused: no str with
// invalid text is ever built.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/args/bind_native.hpp"
#include "obrix/src/args/specs.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/modules/module_functions.hpp"
#include "obrix/src/values/siphash.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/numbers/int_parse.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/str/text_builder.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// An open-addressed table from short texts to the string values made for them. Slots are only ever
// filled, never emptied or replaced, until the whole cache is destroyed; the lookup in
// Parser::text_value depends on that.
struct JsonTextCache {
  static constexpr std::size_t kSlots = 16384;
  struct Slot {
    std::string text;
    std::uint64_t hash = 0;
    // Undefined marks a free slot. A filled one holds its own reference, separate from the one
    // handed to the parsed document.
    Value value = Value::undefined();
  };
  // Not owned. The heap has to be alive when the cache is destroyed, because the destructor gives
  // the references back to it.
  Heap* heap = nullptr;
  // Drawn at random for each cache, so the slot a text lands in differs from one cache to the
  // next.
  SipKey key;
  std::vector<Slot> slots;

  ~JsonTextCache() {
    // Free slots and values that are not heap references have nothing to give back.
    for (Slot& s : slots)
      if (s.value.is_ref()) heap->drop_value(s.value);
  }
};

namespace {

// The caches of the VMs running on this thread. A VM's cache is created by
// its first json.loads that needs one and released whenever `run_vm`
// returns (see release_json_text_cache), so it never outlives the VM.
thread_local std::vector<std::pair<const VM*, std::unique_ptr<JsonTextCache>>> t_caches;

// Matches by address alone. A cache left behind after its VM died could be taken for that of a new
// VM at the same address, which is why release_json_text_cache must run first.
JsonTextCache* find_cache(const VM& vm) {
  for (auto& [owner, cache] : t_caches)
    if (owner == &vm) return cache.get();
  return nullptr;
}

}  // namespace

// Does nothing when the VM has no cache. Call it while the VM's heap still exists.
void release_json_text_cache(VM& vm) noexcept {
  for (std::size_t i = 0; i < t_caches.size(); ++i)
    if (t_caches[i].first == &vm) {
      // Taken out before the erase, so the list no longer names the cache when its destructor
      // drops the values at the return.
      std::unique_ptr<JsonTextCache> c = std::move(t_caches[i].second);
      t_caches.erase(t_caches.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

namespace {

// The reasons a parse can stop. They are finer than the messages: decode_error gives several of
// them the same text, such as EofInArray and ExpectedArrayCommaOrEnd.
enum class Kind : std::uint8_t {
  EofInArray, EofInObject, EofInString, EofInValue, ExpectedColon, ExpectedArrayCommaOrEnd,
  ExpectedObjectCommaOrEnd, ExpectedIdent, ExpectedValue, InvalidEscape, InvalidNumber, InvalidCodePoint,
  ControlCharInString, KeyMustBeString, LoneLeadingSurrogate, TrailingComma, TrailingCharacters, RecursionLimit,
};

// Containers open at depths 0 to 199, so 200 nested brackets parse and the 201st fails with
// RecursionLimit. This bounds the recursion of value(), array() and object().
constexpr std::size_t kMaxDepth = 200;
// An error carries a copy of the input only up to this size, which keeps failures on large texts
// cheap.
constexpr std::size_t kMaxDocBytes = 65536;

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index of the opening quote of the string that `end` lies in, if any.
std::optional<std::size_t> open_string_at(std::string_view in, std::size_t end) {
  // Scans from the start of the text on every call, which is acceptable because only error
  // reporting uses it.
  std::optional<std::size_t> open;
  for (std::size_t i = 0; i < end && i < in.size(); ++i) {
    const char c = in[i];
    if (!open) {
      if (c == '"') open = i;
    } else if (c == '\\') {
      // Skip the escaped character so that an escaped quote does not close the string: in "a\"b
      // the quote at index 3 is passed over and the string opened at 0 stays open.
      ++i;
    } else if (c == '"') {
      open.reset();
    }
  }
  return open;
}

// Builds the exception from a reason and a byte offset. Some reasons first move the offset to
// where the message should point; the offset is then turned into a line, a column and a character
// index.
ExecError decode_error(Kind kind, std::size_t e, std::string_view in) {
  std::string msg;
  std::size_t pos = e;
  switch (kind) {
    case Kind::EofInArray:
    case Kind::EofInObject:
    case Kind::ExpectedArrayCommaOrEnd:
    case Kind::ExpectedObjectCommaOrEnd: msg = "Expecting ',' delimiter"; break;
    case Kind::EofInString:
      msg = "Unterminated string starting at";
      // The parser reports the end of the text here, but the message refers to the opening quote.
      pos = open_string_at(in, e).value_or(e);
      break;
    case Kind::EofInValue:
    case Kind::ExpectedValue: msg = "Expecting value"; break;
    case Kind::ExpectedColon: msg = "Expecting ':' delimiter"; break;
    case Kind::InvalidEscape: {
      std::size_t p = e;
      if (auto open = open_string_at(in, e)) {
        for (std::size_t i = std::min(e, in.size()); i > *open + 1; --i)
          if (in[i - 1] == '\\') {
            p = i - 1;
            break;
          }
      }
      const bool u = p + 1 < in.size() && in[p + 1] == 'u';
      msg = u ? "Invalid \\uXXXX escape" : "Invalid \\escape";
      pos = u ? p + 1 : p;
      break;
    }
    case Kind::KeyMustBeString: msg = "Expecting property name enclosed in double quotes"; break;
    case Kind::TrailingComma: {
      // e is at the closing bracket and the message points at the comma, so step back over
      // whitespace. In [1, ] e is 4, the space at 3 is passed, and the comma at 2 is reported.
      std::size_t c = std::min(e, in.size());
      while (c > 0 && (is_ws(static_cast<unsigned char>(in[c - 1])) || in[c - 1] == '\f')) --c;
      if (c > 0 && in[c - 1] == ',') pos = c - 1;
      const char next = e < in.size() ? in[e] : '\0';
      msg = next == ']'   ? "Illegal trailing comma before end of array"
            : next == '}' ? "Illegal trailing comma before end of object"
                          : "trailing comma";
      break;
    }
    case Kind::TrailingCharacters: msg = "Extra data"; break;
    case Kind::ExpectedIdent: msg = "expected ident"; break;
    case Kind::InvalidNumber: msg = "invalid number"; break;
    case Kind::InvalidCodePoint: msg = "invalid unicode code point"; break;
    case Kind::ControlCharInString: msg = "control character (\\u0000-\\u001F) found while parsing a string"; break;
    case Kind::LoneLeadingSurrogate: msg = "lone leading surrogate in hex escape"; break;
    case Kind::RecursionLimit: msg = "recursion limit exceeded"; break;
  }
  const std::size_t end = std::min(pos, in.size());
  std::size_t line = 1, chars = 0, col_chars = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    // UTF-8 continuation bytes are not counted, so positions are in characters and not bytes. In
    // ["é" x the x lies at byte 6 but is reported as column 6 (char 5).
    if ((c & 0xC0) == 0x80) continue;
    ++chars;
    ++col_chars;
    if (c == '\n') {
      ++line;
      // The newline belongs to the line it ends, so the next character is in column 1.
      col_chars = 0;
    }
  }
  JsonErrorData data;
  data.msg = msg;
  // The message and the positions are always set; the text itself is attached only if it is small
  // and valid UTF-8, since a bytes input may not be.
  if (in.size() <= kMaxDocBytes && utf8::is_valid(in)) data.doc = std::string(in);
  data.pos = chars;
  data.lineno = line;
  data.colno = col_chars + 1;
  std::string text = fmt::format("{}: line {} column {} (char {})", msg, line, data.colno, chars);
  return ExecError::exc(ExceptionRaise(SimpleException(ExcType::JsonDecodeError, std::move(text),
                                                       ExcExtraData(std::move(data)))));
}

// A single-use reader with one cursor, i_. Each parsing method starts with i_ on the first
// character of its construct and, on success, leaves it just past the last one; whitespace is
// skipped by the callers. After a failure the cursor has no meaning and the parse is given up.
class Parser {
 public:
  Parser(VM& vm, std::string_view in, bool from_bytes) : vm_(vm), heap_(vm.heap), in_(in), bytes_(from_bytes) {}

  // Accepts exactly one value with optional whitespace around it. Empty or blank text fails with
  // "Expecting value" at its end.
  Result<Value, ExecError> document() {
    skip_ws();
    if (i_ >= in_.size()) return fail(Kind::EofInValue, in_.size());
    Value v = OBRIX_TRY(value(0));
    skip_ws();
    if (i_ < in_.size()) {
      // The value is complete and owned here, so it has to be released before the error replaces
      // it.
      heap_.drop_value(v);
      return fail(Kind::TrailingCharacters, i_);
    }
    return v;
  }

 private:
  ExecError error(Kind k, std::size_t at) const { return decode_error(k, at, in_); }
  Result<Value, ExecError> fail(Kind k, std::size_t at) const { return unexpected(error(k, at)); }
  void skip_ws() {
    while (i_ < in_.size() && is_ws(static_cast<unsigned char>(in_[i_]))) ++i_;
  }
  Result<void, ExecError> tick() {
    if (auto e = heap_.check_time()) [[unlikely]]
      return unexpected(e->into_exec_error());
    return {};
  }
  // A container's storage grows before the heap sees it: each doubling is
  // held against the memory limit first (a short text of many small items
  // would otherwise make a vector many times its size).
  Result<void, ExecError> check_growth(std::size_t count, std::size_t item_bytes) {
    // Acts only at powers of two from 1024 up, where a doubling vector is full. At 1024 items of
    // 16 bytes it asks for 1024 * 2 * 16 = 32768 bytes on top of what the heap uses; at 1500 items
    // it returns at once.
    if (count < 1024 || (count & (count - 1)) != 0) return {};
    const std::uint64_t want = heap_.used_bytes() + static_cast<std::uint64_t>(count) * 2 * item_bytes;
    const std::uint64_t limit = builder_limit(heap_);
    if (want > limit) return unexpected(ResourceError(MemoryLimitFailure{limit, want}).into_exec_error());
    return {};
  }

  Result<Value, ExecError> value(std::size_t depth);
  Result<Value, ExecError> array(std::size_t depth);
  Result<Value, ExecError> object(std::size_t depth);
  Result<Value, ExecError> literal(std::string_view word, Value v);
  Result<Value, ExecError> number();
  // Decodes the string literal whose quote is at i_ into scratch_ (or a view
  // of the input when it holds no escape).
  Result<std::string_view, ExecError> string_text();
  // Converts the text immediately, because the view may point into scratch_, which the next string
  // overwrites.
  Result<Value, ExecError> string_value() {
    std::string_view t = OBRIX_TRY(string_text());
    return text_value(t);
  }
  Value text_value(std::string_view t);

  VM& vm_;
  Heap& heap_;
  // A view of the caller's text, which must stay alive and unchanged while the parser runs;
  // strings without escapes are read directly from it.
  std::string_view in_;
  // Set for bytes input, whose string contents then have to be checked as UTF-8.
  bool bytes_;
  std::size_t i_ = 0;
  // Shared by all strings of the document to reuse its storage. Only the latest result of
  // string_text() is valid.
  std::string scratch_;
};

// Reads i_ without a bounds check, so callers must have made sure that a character is left. The
// first character alone decides the kind of value.
Result<Value, ExecError> Parser::value(std::size_t depth) {
  const char c = in_[i_];
  switch (c) {
    case '[':
      // Tested before descending, so the depth passed to array() and object() is always below
      // kMaxDepth.
      if (depth >= kMaxDepth) return fail(Kind::RecursionLimit, i_);
      return array(depth);
    case '{':
      if (depth >= kMaxDepth) return fail(Kind::RecursionLimit, i_);
      return object(depth);
    case '"': return string_value();
    case 'n': return literal("null", Value::none());
    case 't': return literal("true", Value::boolean(true));
    case 'f': return literal("false", Value::boolean(false));
    default:
      if ((c >= '0' && c <= '9') || c == '-' || c == 'I' || c == 'N') return number();
      return fail(Kind::ExpectedValue, i_);
  }
}

// Tells a cut-off word from a wrong one: "nu" fails at the end of the text, "nuxl" at the x. What
// follows the word is left to the caller, so a top-level "nullx" ends as "Extra data".
Result<Value, ExecError> Parser::literal(std::string_view word, Value v) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (i_ + k >= in_.size()) return fail(Kind::EofInValue, in_.size());
    if (in_[i_ + k] != word[k]) return fail(Kind::ExpectedIdent, i_ + k);
  }
  i_ += word.size();
  return v;
}

// Collects the items in a local list and hands it to the heap only when the closing bracket has
// been read, so a failed parse never leaves a partial list there.
Result<Value, ExecError> Parser::array(std::size_t depth) {
  ++i_;
  skip_ws();
  if (i_ >= in_.size()) return fail(Kind::EofInArray, in_.size());
  ListData list;
  // Releases the items read so far on each early return, whether the fault is in an item, in the
  // punctuation or in a limit.
  struct Drop {
    Heap& heap;
    std::vector<Value>& items;
    ~Drop() { heap.drop_values(items); }
  } drop{heap_, list.items};
  if (in_[i_] == ']') {
    ++i_;
  } else {
    while (true) {
      OBRIX_TRY(tick());
      // Goes before the item is parsed and appended, as the append is what would trigger the
      // growth.
      OBRIX_TRY(check_growth(list.items.size(), sizeof(Value)));
      Value v = OBRIX_TRY(value(depth + 1));
      // True as soon as one item is a heap reference: [1, 2] keeps it false, [1, []] sets it.
      if (v.is_ref()) list.contains_refs = true;
      list.items.push_back(v);
      skip_ws();
      if (i_ >= in_.size()) return fail(Kind::EofInArray, in_.size());
      const char c = in_[i_];
      if (c == ',') {
        ++i_;
        skip_ws();
        if (i_ >= in_.size()) return fail(Kind::EofInValue, in_.size());
        // A bracket straight after a comma gets its own error; otherwise value() would only report
        // "Expecting value".
        if (in_[i_] == ']') return fail(Kind::TrailingComma, i_);
        continue;
      }
      if (c == ']') {
        ++i_;
        break;
      }
      return fail(Kind::ExpectedArrayCommaOrEnd, i_);
    }
  }
  ListData out;
  out.items = std::move(list.items);
  out.contains_refs = list.contains_refs;
  // The items now belong to out. The guard still runs on return and must find nothing to drop.
  list.items.clear();
  return heap_.allocate_value(make_heap_data<HeapKind::List>(std::move(out)));
}

// Works like array(), with a dict built locally and allocated at the end. Every turn of the loop
// starts with i_ on the opening quote of a key: the checks before the loop and at its bottom
// establish this, and string_value() does not test it.
Result<Value, ExecError> Parser::object(std::size_t depth) {
  ++i_;
  skip_ws();
  if (i_ >= in_.size()) return fail(Kind::EofInObject, in_.size());
  Dict d;
  struct Drop {
    Heap& heap;
    Dict& d;
    ~Drop() { dict_release(d, heap); }
  } drop{heap_, d};
  if (in_[i_] == '}') {
    ++i_;
  } else {
    if (in_[i_] != '"') return fail(Kind::KeyMustBeString, i_);
    while (true) {
      OBRIX_TRY(tick());
      OBRIX_TRY(check_growth(d.end_pos(), sizeof(DictEntry) + 2 * sizeof(std::uint32_t)));
      Value key = OBRIX_TRY(string_value());
      // The key is owned here until it goes into the dict, so a missing colon or a bad value still
      // releases it.
      ValueGuard kg(heap_, key);
      skip_ws();
      if (i_ >= in_.size()) return fail(Kind::EofInObject, in_.size());
      if (in_[i_] != ':') return fail(Kind::ExpectedColon, i_);
      ++i_;
      skip_ws();
      if (i_ >= in_.size()) return fail(Kind::EofInValue, in_.size());
      Value v = OBRIX_TRY(value(depth + 1));
      if (v.is_ref() || key.is_ref()) d.contains_refs = true;
      // A repeated key replaces the earlier value, which comes back and is dropped here: {"a": 1,
      // "a": 2} gives a dict with the single value 2.
      std::optional<Value> old = OBRIX_TRY(dict_set_item(d, kg.release(), v, vm_));
      if (old) heap_.drop_value(*old);
      skip_ws();
      if (i_ >= in_.size()) return fail(Kind::EofInObject, in_.size());
      const char c = in_[i_];
      if (c == '}') {
        ++i_;
        break;
      }
      if (c != ',') return fail(Kind::ExpectedObjectCommaOrEnd, i_);
      ++i_;
      skip_ws();
      if (i_ >= in_.size()) return fail(Kind::EofInValue, in_.size());
      if (in_[i_] == '}') return fail(Kind::TrailingComma, i_);
      if (in_[i_] != '"') return fail(Kind::KeyMustBeString, i_);
    }
  }
  Dict out = std::move(d);
  // Gives the guard a fresh empty dict to release in place of the moved-from one.
  d = Dict();
  return heap_.allocate_value(make_heap_data<HeapKind::Dict>(std::move(out)));
}

// Takes both cases, so A and a give 10; -1 marks a character that is no hex digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string_view, ExecError> Parser::string_text() {
  const std::size_t open = i_;
  std::size_t j = i_ + 1;
  // Fast path: a run without escapes is a view of the input.
  const std::size_t start = j;
  // Becomes true at the first backslash. Until then nothing is copied, and the result is the
  // stretch of input between the quotes.
  bool escaped = false;
  scratch_.clear();
  while (true) {
    // Find the longest stretch that needs no decoding. The comparison is unsigned, so bytes from
    // 0x80 up belong to it; a multi-byte character is never split, as only ASCII bytes end a run.
    std::size_t run = j;
    while (run < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    if (bytes_) {
      // A bytes input is not known to be UTF-8: its string texts are checked.
      if (auto bad = utf8::validate(in_.substr(j, run - j)))
        return unexpected(error(Kind::InvalidCodePoint, j + bad->start));
    }
    if (run >= in_.size()) return unexpected(error(Kind::EofInString, in_.size()));
    const char c = in_[run];
    if (c == '"') {
      // Past the closing quote, as the callers expect. The scan above may have gone through
      // several runs without moving i_.
      i_ = run + 1;
      if (!escaped) return in_.substr(start, run - start);
      scratch_.append(in_.substr(j, run - j));
      return std::string_view(scratch_);
    }
    if (static_cast<unsigned char>(c) < 0x20) return unexpected(error(Kind::ControlCharInString, run));
    // A backslash escape.
    if (!escaped) escaped = true;
    // Plain text before the backslash goes first to keep the order; at the first escape this is
    // everything since the opening quote.
    scratch_.append(in_.substr(j, run - j));
    const std::size_t bs = run;
    if (bs + 1 >= in_.size()) return unexpected(error(Kind::EofInString, in_.size()));
    const char e = in_[bs + 1];
    // The next run starts after the two-character escape; the u case moves it further, past the
    // digits.
    j = bs + 2;
    switch (e) {
      case '"': scratch_.push_back('"'); break;
      case '\\': scratch_.push_back('\\'); break;
      case '/': scratch_.push_back('/'); break;
      case 'b': scratch_.push_back('\b'); break;
      case 'f': scratch_.push_back('\f'); break;
      case 'n': scratch_.push_back('\n'); break;
      case 'r': scratch_.push_back('\r'); break;
      case 't': scratch_.push_back('\t'); break;
      case 'u': {
        // Fails when fewer than four characters are left or one of them is no hex digit; both are
        // reported as an invalid escape.
        auto hex4 = [&](std::size_t at, char32_t& out) -> bool {
          if (at + 4 > in_.size()) return false;
          out = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            const int h = hex_digit(in_[at + k]);
            if (h < 0) return false;
            out = out * 16 + static_cast<char32_t>(h);
          }
          return true;
        };
        char32_t cp = 0;
        if (!hex4(bs + 2, cp)) return unexpected(error(Kind::InvalidEscape, bs + 1));
        j = bs + 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t lo = 0;
          if (j + 1 < in_.size() && in_[j] == '\\' && in_[j + 1] == 'u' && hex4(j + 2, lo) && lo >= 0xDC00 &&
              lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            j += 6;
          } else {
            return unexpected(error(Kind::LoneLeadingSurrogate, bs));
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          // A low surrogate without a high one before it stands for no character; refusing it
          // keeps surrogates out of utf8::append.
          return unexpected(error(Kind::InvalidCodePoint, bs));
        }
        utf8::append(scratch_, cp);
        break;
      }
      default: return unexpected(error(Kind::InvalidEscape, bs + 1));
    }
    (void)open;
  }
}

// Returns a value the caller owns, taken from the cache if possible. Texts of up to one byte or
// over 64 bytes bypass it, so they neither create the cache nor take up slots.
Value Parser::text_value(std::string_view t) {
  if (t.size() <= 1 || t.size() > 64) return str_result(heap_, t);
  JsonTextCache* holder = find_cache(vm_);
  if (holder == nullptr) {
    t_caches.emplace_back(&vm_, std::make_unique<JsonTextCache>());
    // Points at the cache itself and not at the list entry, so it stays valid if t_caches grows.
    holder = t_caches.back().second.get();
    holder->heap = &heap_;
    std::random_device rd;
    // Two 32-bit draws fill one 64-bit half of the key.
    holder->key.k0 = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    holder->key.k1 = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    holder->slots.resize(JsonTextCache::kSlots);
  }
  JsonTextCache& cache = *holder;
  const std::uint64_t h = siphash13(t, cache.key);
  // Tries five neighbouring slots at most, wrapping at the end of the table, which bounds the cost
  // of a lookup however full the table is.
  for (std::size_t k = 0; k < 5; ++k) {
    JsonTextCache::Slot& s = cache.slots[(h + k) % JsonTextCache::kSlots];
    // A free slot proves the text is not cached: slots are never emptied, so an earlier insert
    // would have stopped here or before. The slot takes a second reference and the first goes to
    // the caller.
    if (s.value.is_undefined()) {
      Value v = str_result(heap_, t);
      s.text.assign(t);
      s.hash = h;
      s.value = heap_.clone_value(v);
      return v;
    }
    // The hash is a quick filter; the text comparison decides, since different texts can share a
    // hash.
    if (s.hash == h && s.text == t) return heap_.clone_value(s.value);
  }
  // All five slots hold other texts. Nothing is evicted, so this text simply gets a new value each
  // time.
  return str_result(heap_, t);
}

// First takes the longest stretch of number characters, then measures how much of it the grammar
// accepts. Anything left over is an error at that point: for "1.5.2" the grammar stops at index 3,
// the second dot. Integers and floats are converted separately.
Result<Value, ExecError> Parser::number() {
  const std::size_t start = i_;
  const char c0 = in_[i_];
  // Takes its own start offset because the word in -Infinity begins after the sign. It moves i_
  // only once the whole word has matched.
  auto word = [&](std::size_t at, std::string_view w, double v) -> Result<Value, ExecError> {
    for (std::size_t k = 0; k < w.size(); ++k) {
      if (at + k >= in_.size()) return fail(Kind::EofInValue, in_.size());
      if (in_[at + k] != w[k]) return fail(Kind::ExpectedIdent, at + k);
    }
    i_ = at + w.size();
    return Value::floating(v);
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (c0 == 'N') return word(start, "NaN", std::numeric_limits<double>::quiet_NaN());
  if (c0 == 'I') return word(start, "Infinity", kInf);
  std::size_t j = start;
  if (c0 == '-') {
    ++j;
    if (j < in_.size() && in_[j] == 'I') return word(j, "Infinity", -kInf);
    // A minus needs a digit after it. The check also guarantees that in_[j] exists for the code
    // below.
    if (j >= in_.size() || in_[j] < '0' || in_[j] > '9') return fail(Kind::ExpectedValue, start);
  }
  // The token: digits and the characters + - . e E.
  std::size_t end = j;
  while (end < in_.size()) {
    const char c = in_[end];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')
      ++end;
    else
      break;
  }
  // What JSON's grammar accepts of it.
  std::size_t k = j;
  bool is_float = false;
  // A leading zero stands alone, so in "01" the grammar stops at index 1 while the token ends at
  // 2, and the number is refused.
  if (in_[k] == '0') {
    ++k;
  } else {
    while (k < end && in_[k] >= '0' && in_[k] <= '9') ++k;
  }
  const std::size_t int_end = k;
  if (k < end && in_[k] == '.') {
    std::size_t f = k + 1;
    while (f < end && in_[f] >= '0' && in_[f] <= '9') ++f;
    // A point counts only with a digit after it. For "1." k stays on the point, which the check
    // for leftovers then reports.
    if (f > k + 1) {
      k = f;
      is_float = true;
    }
  }
  if (k < end && (in_[k] == 'e' || in_[k] == 'E')) {
    std::size_t x = k + 1;
    if (x < end && (in_[x] == '+' || in_[x] == '-')) ++x;
    const std::size_t digits = x;
    while (x < end && in_[x] >= '0' && in_[x] <= '9') ++x;
    // The same holds for an exponent: "1e+" has no digits, so k stays on the e.
    if (x > digits) {
      k = x;
      is_float = true;
    }
  }
  // Both tests above leave k at the first character that does not fit, and that is the position
  // reported.
  if (k < end) return fail(Kind::InvalidNumber, k);
  i_ = end;
  const std::string_view token = in_.substr(start, end - start);
  if (is_float) {
    double d = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), d);
    // from_chars leaves d untouched when the value is out of range, while strtod yields the
    // nearest limit: 1e400 becomes infinity and 1e-400 becomes zero. The copy supplies the
    // terminating null that strtod needs.
    if (r.ec == std::errc::result_out_of_range) d = std::strtod(std::string(token).c_str(), nullptr);
    return Value::floating(d);
  }
  // Counts digits only, without the sign.
  const std::size_t ndigits = int_end - j;
  // Eighteen digits reach at most 999999999999999999, below the 64-bit limit of about 9.22e18, so
  // neither the sum nor its negation can overflow. Nineteen digits might, and go through BigInt.
  if (ndigits <= 18) {
    std::int64_t v = 0;
    for (std::size_t p = j; p < int_end; ++p) v = v * 10 + (in_[p] - '0');
    return Value::integer(c0 == '-' ? -v : v);
  }
  // Refused by length alone, before any of the conversion work is done.
  if (ndigits > 4300) return unexpected(int_digits_limit_error(ndigits));
  BigInt b;
  std::string err;
  // The token still has its sign, so a negative number needs no extra step here.
  if (!BigInt::parse(token, 10, b, err)) return fail(Kind::InvalidNumber, start);
  return big_int_to_value(std::move(b), heap_);
}

}  // namespace

// Picks the text out of the argument and runs one parser over it. Text from a str is taken as
// valid UTF-8, while bytes input makes the parser check each string it reads.
Result<Value, ExecError> json_loads(VM& vm, CallArgs& args) {
  Heap& heap = vm.heap;
  BoundArgs b(heap, specs::json_loads);
  OBRIX_TRY(bind_native_args(specs::json_loads, args, b, vm.interner));
  const Value s = OBRIX_TRY(b.required(0));
  OBRIX_TRY(b.check_deferred());
  std::string_view text;
  // Only string contents need the check: outside strings a byte from 0x80 up matches no token and
  // fails as a plain syntax error.
  bool from_bytes = false;
  if (auto t = str_text(s, heap, vm.interner)) {
    text = *t;
  } else if (auto by = bytes_data(s, heap, vm.interner)) {
    text = *by;
    from_bytes = true;
  } else {
    return unexpected(exc_error(ExcType::TypeError, fmt::format("the JSON object must be str, bytes or bytearray, not {}",
                                                                value_type_name(s, heap, vm.interner))));
  }
  // The input stays alive (the bound argument holds it) and str and bytes
  // texts never change, so the reader works on a view.
  Parser p(vm, text, from_bytes);
  return p.document();
}

}  // namespace obrix
