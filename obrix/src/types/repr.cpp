// The text-form framework: the writer, repr of immediates, the heap
// dispatch with its recursion marks, instance forms and the text dunders,
// exceptions, and str().
#include "obrix/src/types/repr.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "obrix-types/src/builtin_function.hpp"
#include "obrix-types/src/utf8.hpp"
#include "obrix-types/src/unicode/unicode.hpp"
#include "obrix/src/values/bigint.hpp"
#include "obrix/src/values/identity.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/dict/dict_ops.hpp"
#include "obrix/src/types/numbers/number_format.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/repr_body.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

// ---- the writer ----

namespace {
// The buffer is charged to the heap in steps of this many bytes.
constexpr std::size_t kChargeStep = 64 * 1024;
// Reported by status() when a writer has failed without a limit error, which is the state
// enforce_budget() leaves behind. bounded_repr() recognises that case through truncated() and does
// not pass this message on.
constexpr std::string_view kFormattingError =
    "unexpected formatting error: an error occurred when formatting an argument";
}  // namespace

// An unbounded writer appends to the caller's string. base_ remembers where it began, so text
// already in the buffer is neither charged nor removed on failure. The first limit check comes
// once 64 KiB have been added beyond that point.
TextOut::TextOut(std::string& buf, Heap& heap) noexcept
    : buf_(buf), heap_(heap), base_(buf.size()), next_check_(buf.size() + kChargeStep) {}

// A bounded writer stops after `budget` bytes counted from base_. It charges nothing to the heap,
// because commit() sends it to enforce_budget() instead of grow() and reserve() returns early for
// it.
TextOut::TextOut(std::string& buf, Heap& heap, std::size_t budget) noexcept
    : buf_(buf),
      heap_(heap),
      base_(buf.size()),
      budget_(budget),
      bounded_(true),
      fast_(false),
      next_check_(std::numeric_limits<std::size_t>::max()) {}

// The charge lasts only as long as the writer. The text stays in the caller's buffer, but from
// here on it is no longer counted through this object.
TextOut::~TextOut() { heap_.uncharge(charged_); }

// Cuts the buffer back to base_, so a limit failure leaves the caller's earlier text and nothing
// of the partial form. The stored error is what status() later returns.
void TextOut::fail_limit(const ResourceError& e) {
  failed_ = true;
  fast_ = false;
  limit_failure_ = e;
  next_check_ = std::numeric_limits<std::size_t>::max();
  buf_.resize(base_);
}

// Charges only what is not yet covered, since reserve() may have paid ahead. With 100000 bytes
// reserved and 65536 written, no memory is charged and only the time check runs. On success the
// next check moves another 64 KiB along.
void TextOut::grow() {
  std::uint64_t written = buf_.size() - base_;
  if (written > charged_) {
    try {
      heap_.charge(written - charged_);
      // Updated only after charge() has returned, so the destructor gives back exactly what was
      // taken even when the limit was hit.
      charged_ = written;
    } catch (const MemoryLimitExceeded& e) {
      fail_limit(e.resource_error());
      return;
    }
  }
  // Long texts are written under the time limit too: one tick per 4 KiB.
  if (auto e = heap_.check_time_n(kChargeStep / 4096)) {
    fail_limit(*e);
    return;
  }
  next_check_ = buf_.size() + kChargeStep;
}

// Checks the time limit for a given amount of work without charging memory. The added 1 makes even
// zero bytes cost a tick: 8192 bytes give 3. A false result means the writer has failed and the
// caller should stop.
bool TextOut::pace(std::uint64_t bytes) {
  if (failed_) return false;
  if (auto e = heap_.check_time_n(bytes / 4096 + 1)) {
    fail_limit(*e);
    return false;
  }
  return true;
}

// Carries the failure of a separate inner writer into this one; a failure already recorded here is
// kept. A limit error also discards this writer's text, while any other failure just stops it and
// leaves the text in place.
void TextOut::adopt_failure(const TextOut& inner) {
  if (!inner.failed_ || failed_) return;
  if (inner.limit_failure_) {
    fail_limit(*inner.limit_failure_);
  } else {
    failed_ = true;
    fast_ = false;
    next_check_ = std::numeric_limits<std::size_t>::max();
  }
}

// Pays for n bytes before they are written, so an oversized text is refused before the buffer
// grows. The buffer itself is not enlarged here. Callers must stop on false, as the failure is
// already recorded.
bool TextOut::reserve(std::uint64_t n) {
  if (failed_) return false;
  if (bounded_) return true;
  std::uint64_t written = buf_.size() - base_;
  // The sum is clamped to the largest value if it wraps around; a wrapped small number would look
  // as if it were already paid for.
  std::uint64_t want = written + n < written ? std::numeric_limits<std::uint64_t>::max() : written + n;
  if (auto e = heap_.check_memory_estimate(n)) {
    fail_limit(*e);
    return false;
  }
  // Only the shortfall is charged: with 10 bytes written, 50 wanted and 40 already charged, 20
  // more are taken.
  if (want > charged_) {
    try {
      heap_.charge(want - charged_);
      charged_ = want;
    } catch (const MemoryLimitExceeded& e) {
      fail_limit(e.resource_error());
      return false;
    }
  }
  return true;
}

// Cuts at a character boundary, never inside a UTF-8 sequence. With budget 4 and the text "abc€",
// whose last character fills bytes 3 to 5, the cut starts at 4, sees a continuation byte and moves
// back to 3, leaving "abc". Setting failed_ stops later writes, and leaving limit_failure_ unset
// keeps the text.
void TextOut::enforce_budget() {
  if (buf_.size() - base_ <= budget_) return;
  std::size_t cut = base_ + budget_;
  while (cut > base_ && (static_cast<unsigned char>(buf_[cut]) & 0xC0) == 0x80) --cut;
  buf_.resize(cut);
  truncated_ = true;
  failed_ = true;
}

// Must follow every direct append to buf(), as the float and big integer writers do, or those
// bytes are not measured against the budget or the charge until some later write. A bounded writer
// is checked on each commit, an unbounded one only when it reaches next_check_.
void TextOut::commit() {
  if (failed_) {
    // A failed writer keeps nothing written after the failure.
    if (limit_failure_) buf_.resize(base_);
    return;
  }
  if (bounded_) {
    enforce_budget();
  } else if (buf_.size() >= next_check_) {
    grow();
  }
}

// Splits a long text into slices with a commit after each, so a limit or a budget stops the copy
// partway instead of after the whole text has been appended.
void TextOut::put_slow(std::string_view s) {
  while (!failed_ && !s.empty()) {
    const std::size_t n = std::min(s.size(), kLargeWrite);
    buf_.append(s.substr(0, n));
    commit();
    s.remove_prefix(n);
  }
}

// Digits are produced from the lowest up and stored from the end of the array backwards. Twenty
// characters hold the largest 64-bit value, 18446744073709551615, and the do loop makes zero come
// out as "0".
void TextOut::put_u64(std::uint64_t n) {
  char tmp[20];
  char* p = tmp + sizeof tmp;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  put(std::string_view(p, static_cast<std::size_t>(tmp + sizeof tmp - p)));
}

void TextOut::put_i64(std::int64_t n) {
  if (n < 0) {
    put('-');
    // The subtraction is done unsigned because the smallest int64 has no positive counterpart: it
    // yields 9223372036854775808, where negating n itself would overflow.
    put_u64(0 - static_cast<std::uint64_t>(n));
  } else {
    put_u64(static_cast<std::uint64_t>(n));
  }
}

// Writes lowercase digits with no leading zeros and no "0x"; callers put the prefix themselves.
// Sixteen characters cover all 64 bits.
void TextOut::put_hex(std::uint64_t n) {
  char tmp[16];
  char* p = tmp + sizeof tmp;
  do {
    *--p = "0123456789abcdef"[n & 0xf];
    n >>= 4;
  } while (n != 0);
  put(std::string_view(p, static_cast<std::size_t>(tmp + sizeof tmp - p)));
}

// The put functions return nothing, so writers of a form call this at the end to turn a recorded
// failure into an error. Skipping it would pass off a discarded text as success.
Result<void, ExecError> TextOut::status() const {
  if (!failed_) [[likely]]
    return {};
  if (limit_failure_) return unexpected(limit_failure_->into_exec_error());
  return unexpected(ExecError::internal(std::string(kFormattingError)));
}

// ---- literals ----

namespace repr_detail {

namespace {

void put_escape(TextOut& out, char32_t cp) {
  char tmp[10];
  int n;
  if (cp < 0x100) {
    n = 4;
    tmp[0] = '\\', tmp[1] = 'x';
  } else if (cp < 0x10000) {
    n = 6;
    tmp[0] = '\\', tmp[1] = 'u';
  } else {
    n = 10;
    tmp[0] = '\\', tmp[1] = 'U';
  }
  for (int i = n - 1; i >= 2; --i, cp >>= 4) tmp[i] = "0123456789abcdef"[cp & 0xf];
  out.put(std::string_view(tmp, static_cast<std::size_t>(n)));
}

// Printable ASCII that a str literal copies unchanged (quotes and the
// backslash excluded).
constexpr bool plain_ascii(unsigned char c) noexcept { return c >= 0x20 && c < 0x7f && c != '\\' && c != '\'' && c != '"'; }

// Space separators count as unprintable here, so a no-break space is written as \xa0. The ordinary
// space does not reach this test, because plain_ascii() accepts it first.
bool unprintable_category(unicode::GeneralCategory c) noexcept {
  using G = unicode::GeneralCategory;
  switch (c) {
    case G::Cc: case G::Cf: case G::Cs: case G::Co: case G::Cn: case G::Zl: case G::Zp: case G::Zs: return true;
    default: return false;
  }
}

}  // namespace

void write_str_literal(std::string_view text, TextOut& out) {
  bool has_single = text.find('\'') != std::string_view::npos;
  // Single quotes are the default; double quotes are used only if the text has a single quote and
  // no double one. So it's is written as "it's", while a text with both kinds keeps single quotes
  // and escapes the inner single ones.
  char quote = has_single && text.find('"') == std::string_view::npos ? '"' : '\'';
  // The form is at least as long as the text: a bounded writer never needs
  // more of the text than its budget, an unbounded one charges it up front.
  if (!out.reserve(text.size() + 2)) return;
  out.put(quote);
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n && !out.failed()) {
    std::size_t run = pos;
    // Runs are written in slices so a cut or failed writer stops early.
    const std::size_t stop = pos + 4096 < n ? pos + 4096 : n;
    while (run < stop && plain_ascii(static_cast<unsigned char>(text[run]))) ++run;
    // A non-empty run is copied whole and the loop starts again. An empty run means the byte at
    // pos needs its own treatment, so the code below moves pos past at least one byte and the loop
    // ends.
    if (run > pos) {
      out.put(text.substr(pos, run - pos));
      pos = run;
      continue;
    }
    auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      switch (b) {
        case '\t': out.put("\\t"); break;
        case '\n': out.put("\\n"); break;
        case '\r': out.put("\\r"); break;
        case '\\': out.put("\\\\"); break;
        case '\'':
        case '"':
          if (static_cast<char>(b) == quote) out.put('\\');
          out.put(static_cast<char>(b));
          break;
        default: put_escape(out, b); break;  // other control characters, DEL
      }
      ++pos;
      continue;
    }
    char32_t cp = 0;
    utf8::Utf8Error err{};
    std::size_t len = utf8::decode_one(text, pos, cp, err);
    if (len == 0) {  // a str is valid UTF-8; a stray byte is shown, not trusted
      put_escape(out, b);
      ++pos;
      continue;
    }
    // Printable characters beyond ASCII are copied as their original bytes, so é stays é here;
    // turning them into escapes is left to ascii_escape_into().
    if (unprintable_category(unicode::category(cp)))
      put_escape(out, cp);
    else
      out.put(text.substr(pos, len));
    pos += len;
  }
  out.put(quote);
}

// Follows the quoting rules of write_str_literal() but never decodes: each byte stands alone, so
// the UTF-8 bytes of é come out as \xc3\xa9. The extra 3 in the reservation are the b and the two
// quotes.
void write_bytes_literal(std::string_view bytes, TextOut& out) {
  bool has_single = bytes.find('\'') != std::string_view::npos;
  char quote = has_single && bytes.find('"') == std::string_view::npos ? '"' : '\'';
  if (!out.reserve(bytes.size() + 3)) return;
  out.put('b');
  out.put(quote);
  std::size_t pos = 0;
  const std::size_t n = bytes.size();
  while (pos < n && !out.failed()) {
    std::size_t run = pos;
    const std::size_t stop = pos + 4096 < n ? pos + 4096 : n;
    while (run < stop && plain_ascii(static_cast<unsigned char>(bytes[run]))) ++run;
    if (run > pos) {
      out.put(bytes.substr(pos, run - pos));
      pos = run;
      continue;
    }
    auto b = static_cast<unsigned char>(bytes[pos]);
    switch (b) {
      case '\t': out.put("\\t"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\\': out.put("\\\\"); break;
      case '\'':
      case '"':
        if (static_cast<char>(b) == quote) out.put('\\');
        out.put(static_cast<char>(b));
        break;
      default: put_escape(out, b); break;
    }
    ++pos;
  }
  out.put(quote);
}

void write_name(const NameText& name, ReprState& st) {
  st.out.put(name.is_owned ? std::string_view(name.owned) : st.ctx.interner.get_str(name.id));
}

std::string value_type_name_of(const Value& v, ReprState& st) {
  return value_type_name(v, st.ctx.heap, st.ctx.interner);
}

}  // namespace repr_detail

using namespace repr_detail;

// ---- big integers ----

namespace {

// The smallest magnitude with one digit too many. It is computed on first use and then shared,
// since raising 10 to that power for every check would be wasted work.
const BigInt& int_digits_threshold() {
  static const BigInt threshold = [] {
    BigInt t;
    mpz_ui_pow_ui(t.raw(), 10, kIntMaxStrDigits);
    return t;
  }();
  return threshold;
}

}  // namespace

ExecError int_str_digits_error() {
  return exc_error(ExcType::ValueError,
                   fmt::format("Exceeds the limit ({} digits) for integer string conversion; use "
                               "sys.set_int_max_str_digits() to increase the limit",
                               kIntMaxStrDigits));
}

// The comparison ignores the sign, so both 10^4300 and its negative are refused while 10^4300 - 1,
// with 4300 digits, passes. The bit count is tied to kIntMaxStrDigits: lowering that constant
// alone would let numbers under 14285 bits through unchecked.
Result<void, ExecError> check_int_str_digits(const BigInt& n) {
  // 10^4300 has 14285 bits: anything shorter is below it.
  if (n.bit_length() >= 14285 && mpz_cmpabs(n.raw(), int_digits_threshold().raw()) >= 0)
    return unexpected(int_str_digits_error());
  return {};
}

Result<void, ExecError> write_long_int_decimal(const BigInt& n, TextOut& out) {
  OBRIX_TRY(check_int_str_digits(n));
  // The GMP estimate leaves out the sign and may be one too high. The extra 2 make room for a
  // minus and the terminating zero that mpz_get_str() writes.
  std::size_t digits = mpz_sizeinbase(n.raw(), 10) + 2;
  if (!out.reserve(digits)) return out.status();
  std::string& buf = out.buf();
  std::size_t at = buf.size();
  buf.resize(at + digits);
  mpz_get_str(buf.data() + at, 10, n.raw());
  // Drops the terminator and any unused room. For -5 three bytes are set aside, "-5" and a zero
  // are written, and the buffer ends after two.
  buf.resize(at + std::strlen(buf.data() + at));
  out.commit();
  return out.status();
}

// ---- instances ----

namespace {

// Returns a reference into the heap entry, not a copy. An instance whose class id leads to another
// kind is a broken internal state, so this throws instead of returning an error.
const Dict& class_namespace(HeapId class_id, Heap& heap) {
  HeapData& d = heap.get(class_id);
  if (heap_kind(d) != HeapKind::Class) throw InternalError("instance whose class entry is not a class");
  return heap_get<HeapKind::Class>(d)->namespace_;
}

HeapId instance_class(HeapId id, Heap& heap) { return heap_get<HeapKind::Instance>(heap.get(id))->class_id; }

// Runs `__repr__` or `__str__` of an instance: nullopt when the class has no
// such method, else its result, which must be a str (owned by the caller).
Result<std::optional<Value>, ExecError> call_text_dunder(HeapId id, std::string_view name, ValueContext& ctx) {
  if (ctx.user == nullptr) {
    // Without a running program only the class's own namespace can answer.
    const Dict& ns = class_namespace(instance_class(id, ctx.heap), ctx.heap);
    // With no such method the caller can still write a default form. If the method exists it
    // cannot be run here, and falling back would show a wrong text, so that is an error.
    if (!dict_get_str(ns, name, ctx.heap, ctx.interner)) return std::optional<Value>();
    return unexpected(ExecError::internal("text dunder without a user code runner"));
  }
  std::optional<Value> r = OBRIX_TRY(ctx.user->call_instance_dunder(id, name, std::nullopt));
  if (!r) return r;
  if (str_text(*r, ctx.heap, ctx.interner)) return r;
  // On this path the caller never receives the value, so the guard releases it once the error
  // message has read its type.
  ValueGuard g(ctx.heap, *r);
  return unexpected(exc_error(ExcType::TypeError,
                              fmt::format("{} returned non-string (type {})", name,
                                          value_type_name(*r, ctx.heap, ctx.interner))));
}

// Takes over ownership of r and releases it on return. The text is dereferenced unchecked, so r
// must come from call_text_dunder(), which lets only strings through.
Result<void, ExecError> write_dunder_result(const Value& r, ReprState& st) {
  ValueGuard g(st.ctx.heap, r);
  st.out.put(*str_text(r, st.ctx.heap, st.ctx.interner));
  return st.out.status();
}

// The dataclass form "Name(field=value, ...)"; the instance is marked so a
// field that refers back to it is written "...".
Result<void, ExecError> repr_dataclass_instance(HeapId id, const Value& fields_value, ReprState& st) {
  ValueContext& ctx = st.ctx;
  Heap& heap = ctx.heap;
  // Field names are copied out before anything is written, because writing a field can run user
  // code while a walk over the dict would still be open. Entries that are not dataclass fields are
  // skipped, and a value that is no dict leaves the list empty.
  std::vector<StringId> names;
  if (fields_value.is_ref()) {
    HeapData& fd = heap.get(fields_value.heap_id());
    if (heap_kind(fd) == HeapKind::Dict) {
      for (const DictEntry& e : heap_get<HeapKind::Dict>(fd).live()) {
        if (!e.value.is_ref()) continue;
        HeapData& f = heap.get(e.value.heap_id());
        if (heap_kind(f) == HeapKind::DataclassField) names.push_back(heap_get<HeapKind::DataclassField>(f).name);
      }
    }
  }
  st.seen.push_back(id);
  // Removes the mark on every way out, including the early returns on error. Marks must nest
  // strictly, since this pops the last one without looking at it.
  struct Unmark {
    ReprState& st;
    ~Unmark() { st.seen.pop_back(); }
  } unmark{st};
  std::string cls = class_name(instance_class(id, heap), heap, ctx.interner);
  OBRIX_FORM_LEVEL(st, "...");
  st.out.put(cls);
  st.out.put('(');
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      OBRIX_TICK(ctx);
      st.out.put(", ");
    }
    std::string_view field = ctx.interner.get_str(names[i]);
    st.out.put(field);
    st.out.put('=');
    // The instance is looked up again for each field, as the previous field's repr may have
    // changed it. Its own attribute wins, then a value in the class namespace, and a field found
    // in neither raises AttributeError.
    HeapData& inst = heap.get(id);
    std::optional<Value> attr = heap_get<HeapKind::Instance>(inst)->attrs.get_text(field, heap, ctx.interner);
    if (!attr) attr = dict_get_str(class_namespace(instance_class(id, heap), heap), field, heap, ctx.interner);
    if (!attr) return unexpected(attribute_error(cls, field));
    // The owned copy keeps the value alive if its own repr rebinds or deletes the attribute.
    ValueGuard held(heap, heap.clone_value(*attr));
    OBRIX_TRY(repr_into(held.get(), st));
  }
  st.out.put(')');
  return st.out.status();
}

// Tries three forms in order: the class's __repr__, the dataclass form if the class namespace has
// __dataclass_fields__, and the plain "<Name object at 0x...>".
Result<void, ExecError> repr_instance(HeapId id, ReprState& st) {
  std::optional<Value> r = OBRIX_TRY(call_text_dunder(id, "__repr__", st.ctx));
  if (r) return write_dunder_result(*r, st);
  Heap& heap = st.ctx.heap;
  HeapId class_id = instance_class(id, heap);
  if (std::optional<Value> fields = dict_get_str(class_namespace(class_id, heap), "__dataclass_fields__", heap,
                                                 st.ctx.interner)) {
    ValueGuard held(heap, heap.clone_value(*fields));
    return repr_dataclass_instance(id, held.get(), st);
  }
  st.out.put('<');
  st.out.put(class_name(class_id, heap, st.ctx.interner));
  st.out.put(" object at 0x");
  // The number shown is the heap id, not a machine address: id 26 prints as 0x1a.
  st.out.put_hex(id);
  st.out.put('>');
  return st.out.status();
}

// A class without __str__ gets its repr, so a custom __repr__ also serves str().
Result<void, ExecError> str_instance(HeapId id, ReprState& st) {
  std::optional<Value> r = OBRIX_TRY(call_text_dunder(id, "__str__", st.ctx));
  if (r) return write_dunder_result(*r, st);
  return repr_instance(id, st);
}

// ---- exceptions ----

// The name repr shows: the type's own name without its module.
std::string_view exception_short_name(ExcType t) {
  std::string_view n = exc_type_name(t);
  std::size_t dot = n.rfind('.');
  return dot == std::string_view::npos ? n : n.substr(dot + 1);
}

// Null means the exception carries no args tuple, and callers then fall back to the message in its
// record. The pointer leads into the heap entry, so the items are cloned before user code can run.
const TupleData* exception_args(const ExceptionData& e, Heap& heap) {
  if (!e.args.is_ref()) return nullptr;
  HeapData& d = heap.get(e.args.heap_id());
  return heap_kind(d) == HeapKind::Tuple ? &heap_get<HeapKind::Tuple>(d) : nullptr;
}

bool is_os_error(ExcType t) {
  switch (t) {
    case ExcType::OSError: case ExcType::FileNotFoundError: case ExcType::FileExistsError:
    case ExcType::IsADirectoryError: case ExcType::NotADirectoryError: case ExcType::PermissionError:
    case ExcType::TimeoutError: case ExcType::UnsupportedOperation: return true;
    default: return false;
  }
}

// The items of an exception's args tuple as owned copies, so user code run
// while they are written cannot free them.
struct HeldItems {
  Heap& heap;
  std::vector<Value> items;
  ~HeldItems() { heap.drop_values(items); }
};

Result<void, ExecError> repr_exception(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  const ExceptionData& e = heap_get<HeapKind::Exception>(heap.get(id));
  if (!e.exc) throw InternalError("exception entry without its record");
  ExcType t = e.exc->exc_type;
  st.out.put(exception_short_name(t));
  if (const TupleData* args = exception_args(e, heap)) {
    // A tuple of one would print as (1,) with a trailing comma, so the brackets are written by
    // hand to give ValueError(1). Other sizes use the tuple's own repr, which already supplies
    // them, as in ValueError() or ValueError(1, 2).
    if (args->items.size() == 1) {
      st.out.put('(');
      ValueGuard a(heap, heap.clone_value(args->items[0]));
      OBRIX_TRY(repr_into(a.get(), st));
      st.out.put(')');
    } else {
      ValueGuard a(heap, heap.clone_value(e.args));
      OBRIX_TRY(repr_into(a.get(), st));
    }
    return st.out.status();
  }
  st.out.put('(');
  if (e.exc->arg) {
    // A KeyError's message is already the repr of its key.
    if (t == ExcType::KeyError)
      st.out.put(*e.exc->arg);
    else
      write_str_literal(*e.exc->arg, st.out);
  }
  st.out.put(')');
  return st.out.status();
}

// Without an args tuple the recorded message is written as it is. With one, no items give an empty
// text, one item gives its str, and more give the tuple's repr unless the OSError form applies.
Result<void, ExecError> str_exception(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  const ExceptionData& e = heap_get<HeapKind::Exception>(heap.get(id));
  if (!e.exc) throw InternalError("exception entry without its record");
  ExcType t = e.exc->exc_type;
  const TupleData* args = exception_args(e, heap);
  if (args == nullptr) {
    if (e.exc->arg) st.out.put(*e.exc->arg);
    return st.out.status();
  }
  HeldItems held{heap, {}};
  for (const Value& v : args->items) held.items.push_back(heap.clone_value(v));
  std::size_t n = held.items.size();
  if (n == 0) return st.out.status();
  // A KeyError shows the repr of its key, so a missing key 'a' reads as 'a' with quotes; other
  // types show the plain text.
  if (n == 1) return t == ExcType::KeyError ? repr_into(held.items[0], st) : str_into(held.items[0], st);
  if (is_os_error(t) && n <= 5) {
    // OSError(errno, strerror[, filename[, winerror[, filename2]]]).
    st.out.put("[Errno ");
    OBRIX_TRY(str_into(held.items[0], st));
    st.out.put("] ");
    OBRIX_TRY(str_into(held.items[1], st));
    // The filename is quoted by repr and left out when None. Item 3 is never shown. The items (2,
    // "gone", "a", None, "b") give [Errno 2] gone: 'a' -> 'b'.
    if (n >= 3 && !held.items[2].is_none()) {
      st.out.put(": ");
      OBRIX_TRY(repr_into(held.items[2], st));
      if (n == 5 && !held.items[4].is_none()) {
        st.out.put(" -> ");
        OBRIX_TRY(repr_into(held.items[4], st));
      }
    }
    return st.out.status();
  }
  ValueGuard a(heap, heap.clone_value(e.args));
  return repr_into(a.get(), st);
}

// ---- immediates ----

// The name shown in "<class '...'>" for a builtin type whose module is not
// builtins.
std::string_view class_display_name(Type t) {
  switch (t.kind()) {
    case TypeKind::Date: return "datetime.date";
    case TypeKind::TimeDelta: return "datetime.timedelta";
    case TypeKind::TimeZone: return "datetime.timezone";
    case TypeKind::Counter: return "collections.Counter";
    case TypeKind::DataclassField: return "dataclasses.Field";
    case TypeKind::Path: return "pathlib._local.PosixPath";
    default: return t.static_name();
  }
}

// The digits go straight into the buffer, so commit() has to follow for the limits to see them.
void write_function_id(const Value& v, TextOut& out) {
  std::string& buf = out.buf();
  append_identity_hex(buf, identity_of(v));
  out.commit();
}

Result<void, ExecError> repr_builtin(const Value& v, ReprState& st) {
  TextOut& out = st.out;
  switch (v.builtins_kind()) {
    case BuiltinsKind::Function:
      // The range is tested before the cast, since the number is used to look up a name and an
      // unknown one has none.
      if (!is_builtin_function_number(v.builtin_function_number()))
        throw InternalError("builtin function number out of range");
      out.put("<built-in function ");
      out.put(builtin_function_name(static_cast<BuiltinFunction>(v.builtin_function_number())));
      out.put('>');
      break;
    case BuiltinsKind::ExcType:
      out.put("<class '");
      out.put(exc_type_name(v.builtin_exc_type()));
      out.put("'>");
      break;
    case BuiltinsKind::Type: {
      Type t = v.builtin_type_value();
      out.put("<class '");
      // A user-defined class keeps its name in the heap, so it is looked up through its class id;
      // builtin types have fixed names.
      if (t.is(TypeKind::Instance)) {
        out.put(class_name(t.class_id(), st.ctx.heap, st.ctx.interner));
      } else {
        out.put(class_display_name(t));
      }
      out.put("'>");
      break;
    }
  }
  return out.status();
}

// Function names are known only to the running program. Without one, or for an unknown id, this
// throws InternalError rather than returning an error through the Result.
std::string_view function_name_text(FunctionId f, ValueContext& ctx) {
  std::optional<StringId> name;
  if (ctx.user != nullptr) name = ctx.user->function_name(f);
  if (!name) throw InternalError("Function not found");
  return ctx.interner.get_str(*name);
}

// Marker ids are numbers of static strings. Three have a form of their own and the others are
// printed as that string after "typing.".
void repr_marker(const Value& v, TextOut& out) {
  std::uint16_t id = v.marker_id();
  if (id == static_cast<std::uint16_t>(StaticStrings::Stdout)) {
    out.put("<stdout>");
  } else if (id == static_cast<std::uint16_t>(StaticStrings::Stderr)) {
    out.put("<stderr>");
  } else if (id == static_cast<std::uint16_t>(StaticStrings::UnionType)) {
    out.put("<class 'typing.Union'>");
  } else {
    out.put("typing.");
    out.put(static_string_text(id));
  }
}

// The mark of a heap value met again inside its own form.
std::string_view recursion_mark(HeapKind k) {
  switch (k) {
    case HeapKind::List:
    case HeapKind::Deque: return "[...]";
    case HeapKind::Tuple: return "(...)";
    case HeapKind::Dict: return "{...}";
    default: return "...";
  }
}

Result<void, ExecError> repr_ref(HeapId id, ReprState& st) {
  Heap& heap = st.ctx.heap;
  HeapData& d = heap.get(id);
  HeapKind k = heap_kind(d);
  // Kinds that cannot hold references are written without the mark set.
  switch (k) {
    case HeapKind::Str:
      write_str_literal(heap_get<HeapKind::Str>(d).text, st.out);
      return st.out.status();
    case HeapKind::Bytes:
      write_bytes_literal(heap_get<HeapKind::Bytes>(d).bytes, st.out);
      return st.out.status();
    case HeapKind::LongInt: return write_long_int_decimal(heap_get<HeapKind::LongInt>(d).value, st.out);
    case HeapKind::Range:
      repr_range(heap_get<HeapKind::Range>(d), st.out);
      return st.out.status();
    case HeapKind::Slice:
      repr_slice(heap_get<HeapKind::Slice>(d), st.out);
      return st.out.status();
    case HeapKind::Instance:
      // Marked only while its dataclass form is written.
      if (!st.seen.empty() && st.in_progress(id)) {
        st.out.put("...");
        return st.out.status();
      }
      return repr_instance(id, st);
    default: break;
  }
  // A value met while it is still being written gets its mark, which ends the recursion: a list
  // that contains itself prints as [[...]]. The mark goes away when the value is finished, so a
  // list holding the same tuple twice prints it in full both times.
  if (!st.seen.empty() && st.in_progress(id)) {
    st.out.put(recursion_mark(k));
    return st.out.status();
  }
  HeapView hold = heap.read(id);
  st.seen.push_back(id);
  struct Unmark {
    ReprState& st;
    ~Unmark() { st.seen.pop_back(); }
  } unmark{st};
  switch (k) {
    case HeapKind::List: return repr_list(id, st);
    case HeapKind::Tuple: return repr_tuple(id, st);
    case HeapKind::Deque: return repr_deque(id, st);
    case HeapKind::NamedTuple: return repr_namedtuple(id, st);
    case HeapKind::Dict: return repr_dict_flavour(id, st);
    case HeapKind::DictKeys:
    case HeapKind::DictItems:
    case HeapKind::DictValues: return repr_dict_view(id, k, st);
    case HeapKind::Set: return repr_set(id, false, st);
    case HeapKind::FrozenSet: return repr_set(id, true, st);
    case HeapKind::Exception: return repr_exception(id, st);
    default: return repr_other(id, k, st);
  }
}

}  // namespace

// Immediate values are written here and heap values go on to repr_ref(), which comes back through
// this function for nested items. The simple cases only put text and leave the loop of checks to
// the single status() at the end.
Result<void, ExecError> repr_into(const Value& v, ReprState& st) {
  TextOut& out = st.out;
  switch (v.tag) {
    case ValueTag::Undefined: out.put("Undefined"); break;
    case ValueTag::Ellipsis: out.put("Ellipsis"); break;
    case ValueTag::NotImplemented: out.put("NotImplemented"); break;
    case ValueTag::None: out.put("None"); break;
    case ValueTag::Bool: out.put(v.i != 0 ? std::string_view("True") : std::string_view("False")); break;
    case ValueTag::Int: out.put_i64(v.i); break;
    case ValueTag::Float:
      append_float_repr(out.buf(), v.f);
      out.commit();
      break;
    case ValueTag::InternString: write_str_literal(st.ctx.interner.get_str(v.string_id()), out); break;
    case ValueTag::InternBytes: write_bytes_literal(st.ctx.interner.get_bytes(v.bytes_id()), out); break;
    // Interned big integers pass the same digit limit as those on the heap, so the conversion can
    // fail even for a constant.
    case ValueTag::InternLongInt: return write_long_int_decimal(st.ctx.interner.get_long_int(v.long_int_id()), out);
    case ValueTag::Builtin: return repr_builtin(v, st);
    case ValueTag::ModuleFunction:
      out.put("<function ");
      out.put(module_function_name(v.module_number(), v.module_function_number()));
      out.put(" at 0x");
      write_function_id(v, out);
      out.put('>');
      break;
    case ValueTag::DefFunction:
      out.put("<function '");
      out.put(function_name_text(v.function_id(), st.ctx));
      out.put("' at 0x");
      write_function_id(v, out);
      out.put('>');
      break;
    case ValueTag::Marker: repr_marker(v, out); break;
    case ValueTag::Property:
      out.put("<property ");
      out.put(debug_property(false));
      out.put('>');
      break;
    case ValueTag::Ref: return repr_ref(v.heap_id(), st);
  }
  return out.status();
}

// Only values whose str differs from their repr are handled here; the others go to repr_into().
// Items inside a container are therefore shown by repr, so str(['a']) keeps the quotes.
Result<void, ExecError> str_into(const Value& v, ReprState& st) {
  if (v.tag == ValueTag::InternString) {
    st.out.put(st.ctx.interner.get_str(v.string_id()));
    return st.out.status();
  }
  if (!v.is_ref()) return repr_into(v, st);
  Heap& heap = st.ctx.heap;
  HeapId id = v.heap_id();
  HeapData& d = heap.get(id);
  switch (heap_kind(d)) {
    case HeapKind::Str:
      // The copy is charged in full before it starts, so a string too large for the limit fails
      // without being partly duplicated.
      if (!st.out.reserve(heap_get<HeapKind::Str>(d).text.size())) return st.out.status();
      st.out.put(heap_get<HeapKind::Str>(d).text);
      return st.out.status();
    case HeapKind::Instance: return str_instance(id, st);
    case HeapKind::Exception: {
      HeapView hold = heap.read(id);
      return str_exception(id, st);
    }
    case HeapKind::Path:
      st.out.put(heap_get<HeapKind::Path>(d).text);
      return st.out.status();
    case HeapKind::BoundMethod:
      st.out.put("<bound method>");
      return st.out.status();
    default:
      if (str_temporal(d, st)) return st.out.status();
      return repr_into(v, st);
  }
}

// ---- entry points ----

Result<void, ExecError> py_repr(const Value& v, ValueContext& ctx, std::string& out) {
  TextOut w(out, ctx.heap);
  ReprState st{ctx, w, {}};
  return repr_into(v, st);
}

Result<void, ExecError> py_str(const Value& v, ValueContext& ctx, std::string& out) {
  TextOut w(out, ctx.heap);
  ReprState st{ctx, w, {}};
  return str_into(v, st);
}

// The budget counts bytes and does not include the ellipsis, which adds three more. With budget 5
// the list [1, 2, 3] becomes "[1, 2…".
Result<std::string, ExecError> bounded_repr(const Value& v, ValueContext& ctx, std::size_t budget) {
  std::string text;
  bool truncated;
  {
    TextOut w(text, ctx.heap, budget);
    ReprState st{ctx, w, {}};
    auto r = repr_into(v, st);
    truncated = w.truncated();
    // Running out of budget also makes the form return an error. It is ignored if the text was
    // cut, because the cut text is the wanted result; other errors are passed on.
    if (!r.ok() && !truncated) return unexpected(std::move(r).error());
  }
  if (truncated) text += "\xE2\x80\xA6";  // …
  return text;
}

// Empty texts and single ASCII characters map to interned strings instead of new heap entries; for
// the latter the byte value is the string id. A single é takes two bytes and goes to the heap.
Value str_value_from_string(std::string text, Heap& heap) {
  if (text.empty()) return Value::intern_string(sid(StaticStrings::EmptyString));
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80)
    return Value::intern_string(static_cast<unsigned char>(text[0]));
  return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::move(text)}));
}

Result<Value, ExecError> py_repr_value(const Value& v, ValueContext& ctx) {
  switch (v.tag) {
    case ValueTag::None: return Value::intern_string(sid(StaticStrings::NoneRepr));
    case ValueTag::Bool:
      return Value::intern_string(sid(v.i != 0 ? StaticStrings::TrueRepr : StaticStrings::FalseRepr));
    case ValueTag::Ellipsis: return Value::intern_string(sid(StaticStrings::EllipsisRepr));
    case ValueTag::NotImplemented: return Value::intern_string(sid(StaticStrings::NotImplementedRepr));
    case ValueTag::Int: {
      // The digits fit the inline text: no text buffer, no charge to count.
      char tmp[21];
      char* p = tmp + sizeof tmp;
      // The magnitude is taken unsigned so that the smallest int64 works. It has 19 digits, which
      // with the sign fit in the 21 characters of tmp.
      std::uint64_t n = v.i < 0 ? 0 - static_cast<std::uint64_t>(v.i) : static_cast<std::uint64_t>(v.i);
      do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
      } while (n != 0);
      if (v.i < 0) *--p = '-';
      const std::size_t len = static_cast<std::size_t>(tmp + sizeof tmp - p);
      // One character can only be a digit from 0 to 9, since a negative number has at least two,
      // so the interned one-character string is used.
      if (len == 1) return Value::intern_string(static_cast<unsigned char>(*p));
      return ctx.heap.make<HeapKind::Str>(std::string_view(p, len));
    }
    default: break;
  }
  std::string text;
  OBRIX_TRY(py_repr(v, ctx, text));
  return str_value_from_string(std::move(text), ctx.heap);
}

Result<Value, ExecError> py_str_value(const Value& v, ValueContext& ctx) {
  if (v.tag == ValueTag::InternString) return v;
  if (!v.is_ref()) return py_repr_value(v, ctx);
  {
    HeapData& d = ctx.heap.get(v.heap_id());
    if (heap_kind(d) == HeapKind::Str) return ctx.heap.clone_value(v);
    if (heap_kind(d) == HeapKind::Instance) {
      // A str from __str__ is returned as it is, without a copy.
      std::optional<Value> r = OBRIX_TRY(call_text_dunder(v.heap_id(), "__str__", ctx));
      // Ownership of the result passes on to the caller, so no guard is placed on it.
      if (r) return *r;
      std::string text;
      {
        TextOut w(text, ctx.heap);
        ReprState st{ctx, w, {}};
        // repr_instance() is called directly because __str__ has just been found missing; going
        // through py_str() would look it up a second time.
        OBRIX_TRY(repr_instance(v.heap_id(), st));
      }
      return str_value_from_string(std::move(text), ctx.heap);
    }
  }
  std::string text;
  OBRIX_TRY(py_str(v, ctx, text));
  return str_value_from_string(std::move(text), ctx.heap);
}

// The view points at text owned by the heap or the interner, so it must not outlive the value. For
// the error message, a named tuple's own type name is preferred over the general one.
Result<std::string_view, ExecError> value_as_str(const Value& v, ValueContext& ctx) {
  if (auto t = str_text(v, ctx.heap, ctx.interner)) return *t;
  std::string name;
  if (auto n = namedtuple_type_name(v, ctx.heap, ctx.interner))
    name = std::move(*n);
  else
    name = type_name(py_type_from_heap(v, ctx.heap), ctx.heap, ctx.interner);
  return unexpected(exc_error(ExcType::TypeError, fmt::format("expected string, not {}", name)));
}

void ascii_escape_into(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t run = pos;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    out.append(text.substr(pos, run - pos));
    pos = run;
    if (pos >= text.size()) break;
    char32_t cp = 0;
    utf8::Utf8Error err{};
    std::size_t len = utf8::decode_one(text, pos, cp, err);
    // A byte that does not decode is escaped by its own value, and the length of 1 makes the loop
    // move on.
    if (len == 0) {
      cp = static_cast<unsigned char>(text[pos]);
      len = 1;
    }
    char tmp[10];
    int n = cp < 0x100 ? 4 : cp < 0x10000 ? 6 : 10;
    tmp[0] = '\\';
    tmp[1] = n == 4 ? 'x' : n == 6 ? 'u' : 'U';
    for (int i = n - 1; i >= 2; --i, cp >>= 4) tmp[i] = "0123456789abcdef"[cp & 0xf];
    out.append(tmp, static_cast<std::size_t>(n));
    pos += len;
  }
}

std::string ascii_escape(std::string_view text) {
  std::string out;
  ascii_escape_into(out, text);
  return out;
}

// Reads back what write_str_literal() produces and returns nullopt for anything outside that form.
// The minimum length of 2 keeps a lone quote from serving as both the opening and the closing one.
std::optional<std::string> str_literal_text(std::string_view literal) {
  if (literal.size() < 2) return std::nullopt;
  const char quote = literal.front();
  if ((quote != '\'' && quote != '"') || literal.back() != quote) return std::nullopt;
  std::string out;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // An unescaped quote inside means the literal ended earlier, as in 'a' + 'b', so the whole is
    // not one literal.
    if (c == quote) return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash as the last body character means the closing quote was itself escaped, leaving
    // the literal open.
    if (++i == body.size()) return std::nullopt;
    std::size_t digits = 0;
    // In the simple cases `continue` goes on to the next character of the outer loop; only the hex
    // cases break out to the digit reader below.
    switch (body[i]) {
      case 't': out.push_back('\t'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case '\\': case '\'': case '"': out.push_back(body[i]); continue;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default: return std::nullopt;
    }
    if (body.size() - i - 1 < digits) return std::nullopt;
    char32_t cp = 0;
    for (std::size_t k = 1; k <= digits; ++k) {
      const char h = body[i + k];
      // Only lowercase hex digits are accepted, as put_escape() writes no others: \xe9 is read and
      // \xE9 is refused.
      const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
      if (v < 0) return std::nullopt;
      cp = cp * 16 + static_cast<char32_t>(v);
    }
    // Values above the Unicode range and surrogates have no valid UTF-8 form, so they are refused
    // before being appended.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    utf8::append(out, cp);
    // Moves to the last digit; the loop's own increment then steps past it.
    i += digits;
  }
  return out;
}

ExecError key_error(const Value& key, ValueContext& ctx) {
  // The message is what str(e) shows: the key's repr, as CPython's KeyError.
  std::string text;
  auto r = py_repr(key, ctx, text);
  if (!r.ok()) {
    // An error the program may not catch has to be reported in place of the KeyError. A catchable
    // one, such as a failing __repr__, is dropped and the key is shown by its type, for example
    // <Point>.
    if (!r.error().is_catchable()) return std::move(r).error();
    // Assigning instead of appending clears any part of the repr written before it failed.
    text.assign(1, '<');
    text += value_type_name(key, ctx.heap, ctx.interner);
    text.push_back('>');
  }
  return exc_error(ExcType::KeyError, std::move(text));
}

}  // namespace obrix
