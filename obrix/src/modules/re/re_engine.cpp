// Compilation and searching with the engine, under the run's limits.
//
// Time: the engine cannot be paused, so a search runs with a step limit and
// is restarted with a larger one when it hits it, after the run's clock is
// checked. The next limit is sized from the steps per second measured so
// far, so the last attempt ends near the deadline instead of far past it.
// Memory: the engine's backtracking heap is bounded by what is left of the
// run's memory limit.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "obrix/src/modules/re/re_engine.hpp"

#include <pcre2.h>

#include <algorithm>
#include <chrono>

#include <bit>

#include <fmt/format.h>

#include "obrix-types/src/utf8.hpp"
#include "obrix/src/heap/footprint.hpp"
#include "obrix/src/modules/re/re_translate.hpp"
#include "obrix/src/types/str/str_search.hpp"

namespace obrix::re {

class Regex {
 public:
  explicit Regex(pcre2_code* code) noexcept : code_(code) {}
  ~Regex() { pcre2_code_free(code_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  pcre2_code* code() const noexcept { return code_; }

 private:
  pcre2_code* code_;
};

namespace {

constexpr std::uint32_t kFirstStepLimit = 1000000;
constexpr std::uint32_t kMinStepLimit = 10000;
constexpr std::uint64_t kHeapCeilingKib = 256 * 1024;  // without a memory limit
constexpr std::uint32_t kParensNestLimit = 250;

std::string engine_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

ExecError pattern_error(std::string message) { return exc_error(ExcType::RePatternError, std::move(message)); }

struct CompileContext {
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  CompileContext() {
    if (ctx != nullptr) {
      pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
      pcre2_set_parens_nest_limit(ctx, kParensNestLimit);
    }
  }
  ~CompileContext() { pcre2_compile_context_free(ctx); }
};

// Whether the engine source uses a class that PCRE2_UCP changes. The
// translation writes every other ASCII character as \x{..}, so a backslash
// always opens an escape.
bool has_unicode_class(std::string_view source) {
  for (std::size_t i = 0; i + 1 < source.size(); ++i) {
    if (source[i] != '\\') continue;
    switch (source[++i]) {
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W': case 'b': case 'B': return true;
      default: break;
    }
  }
  return false;
}

// The program for ASCII subjects (compiled_.regex when there is none).
const Regex* ascii_program(Compiled& c) {
  std::call_once(c.ascii_once, [&c] {
    CompileContext cc;
    if (cc.ctx == nullptr) throw std::bad_alloc();
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.translated.data()), c.translated.size(),
                                   c.options & ~static_cast<std::uint32_t>(PCRE2_UCP), &code, &offset, cc.ctx);
    if (re == nullptr) {
      if (code == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
      return;  // the Unicode program serves
    }
    std::unique_ptr<Regex> owned(new Regex(re));
    c.ascii_regex = std::move(owned);
  });
  return c.ascii_regex ? c.ascii_regex.get() : c.regex.get();
}

}  // namespace

Result<std::shared_ptr<Compiled>, ExecError> compile(std::string_view pattern, std::uint16_t flags) {
  // Only IGNORECASE, MULTILINE and DOTALL reach the engine, as the inline
  // letters i, m and s in front of the pattern; every other bit is kept in
  // the record and changes nothing. A parse error's position counts in that
  // prefixed source.
  const std::uint16_t engine_flags = flags & (kFlagIgnoreCase | kFlagMultiline | kFlagDotAll);
  std::size_t prefix = 0;
  if (engine_flags != 0) prefix = 3 + static_cast<std::size_t>(std::popcount(engine_flags));
  auto parse_error = [prefix](std::size_t position, std::string_view description) {
    return pattern_error(fmt::format("Parsing error at position {}: {}", prefix + position, description));
  };
  Translated tr;
  TranslateError err;
  if (!utf8::is_valid(pattern)) return unexpected(ill_formed_text_error());
  if (!translate_pattern(pattern, engine_flags, tr, err)) {
    if (err.unsupported) return unexpected(exc_error(ExcType::NotImplementedError, std::move(err.message)));
    return unexpected(parse_error(err.position, err.message));
  }
  auto c = std::make_shared<Compiled>();
  c->flags = flags;
  c->groups = tr.groups;
  c->names = std::move(tr.names);
  c->translated = std::move(tr.source);

  // The matching options: the engine flags with the pattern's own global
  // inline flags; classes are Unicode-aware unless the pattern asks (?a).
  std::uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
  if (!(tr.flags & kFlagAscii)) options |= PCRE2_UCP;
  if (tr.flags & kFlagIgnoreCase) options |= PCRE2_CASELESS;
  if (tr.flags & kFlagMultiline) options |= PCRE2_MULTILINE;
  if (tr.flags & kFlagDotAll) options |= PCRE2_DOTALL;
  CompileContext cc;
  if (cc.ctx == nullptr) throw std::bad_alloc();
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c->translated.data()), c->translated.size(), options,
                                 &code, &offset, cc.ctx);
  if (re == nullptr) {
    if (code == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    // The engine's offset is in the translated source: back to the pattern.
    std::size_t position = 0;
    for (const auto& [out, in] : tr.origins) {
      if (out > offset) break;
      position = in;
    }
    return unexpected(parse_error(position, engine_message(code)));
  }
  c->regex = std::make_shared<Regex>(re);
  c->options = options;
  c->has_ascii_program = (options & PCRE2_UCP) != 0 && has_unicode_class(c->translated);
  std::size_t code_size = 0;
  pcre2_pattern_info(re, PCRE2_INFO_SIZE, &code_size);
  c->bytes = malloc_footprint(sizeof(Compiled)) + malloc_footprint(code_size) * (c->has_ascii_program ? 2 : 1) +
             string_footprint(c->translated) + vector_footprint(c->names);
  std::uint32_t captures = 0;
  pcre2_pattern_info(re, PCRE2_INFO_CAPTURECOUNT, &captures);
  if (captures != c->groups) return unexpected(ExecError::internal("pattern group count mismatch"));
  return c;
}

Searcher::Searcher(Compiled& compiled, Anchor anchor, std::string_view subject, Heap& heap)
    : compiled_(compiled), program_(compiled.regex.get()), anchor_(anchor), subject_(subject), heap_(heap) {
  match_data_ = pcre2_match_data_create_from_pattern(compiled_.regex->code(), nullptr);
  match_context_ = pcre2_match_context_create(nullptr);
  if (match_data_ == nullptr || match_context_ == nullptr) {
    pcre2_match_data_free(static_cast<pcre2_match_data*>(match_data_));
    pcre2_match_context_free(static_cast<pcre2_match_context*>(match_context_));
    throw std::bad_alloc();
  }
}

Searcher::~Searcher() {
  pcre2_match_data_free(static_cast<pcre2_match_data*>(match_data_));
  pcre2_match_context_free(static_cast<pcre2_match_context*>(match_context_));
}

ExecError ill_formed_text_error() {
  // A str holds well-formed UTF-8 only; meeting anything else is a fault
  // of the interpreter, never handed to the engine.
  return ExecError::internal("re: text is not well-formed UTF-8");
}

Result<bool, ExecError> Searcher::find(std::size_t start, Spans& spans, bool not_empty_at_start) {
  if (auto e = heap_.check_time()) return unexpected(e->into_exec_error());
  // The engine is told the subject is valid UTF-8 (so it does not check
  // it again on every search); checked once here.
  if (!subject_checked_) {
    const bool ascii = is_ascii_text(subject_);
    if (!ascii && !utf8::is_valid(subject_)) return unexpected(ill_formed_text_error());
    subject_checked_ = true;
    if (ascii && compiled_.has_ascii_program) program_ = ascii_program(compiled_);
  }
  auto* md = static_cast<pcre2_match_data*>(match_data_);
  auto* mc = static_cast<pcre2_match_context*>(match_context_);

  // The backtracking heap may use what the run's memory limit leaves.
  std::uint64_t heap_kib = kHeapCeilingKib;
  bool heap_from_budget = false;
  if (auto limit = heap_.memory_limit()) {
    std::uint64_t left = *limit > heap_.used_bytes() ? *limit - heap_.used_bytes() : 0;
    if (left / 1024 < heap_kib) {
      heap_kib = std::max<std::uint64_t>(left / 1024, 64);
      heap_from_budget = true;
    }
  }
  pcre2_set_heap_limit(mc, static_cast<std::uint32_t>(heap_kib));

  std::uint32_t options = PCRE2_NO_UTF_CHECK;
  if (not_empty_at_start) options |= PCRE2_NOTEMPTY_ATSTART;
  if (anchor_ != Anchor::Search) options |= PCRE2_ANCHORED;
  if (anchor_ == Anchor::Full) options |= PCRE2_ENDANCHORED;

  std::uint32_t limit = kFirstStepLimit;
  for (;;) {
    pcre2_set_match_limit(mc, limit);
    auto t0 = std::chrono::steady_clock::now();
    int rc = pcre2_match(program_->code(), reinterpret_cast<PCRE2_SPTR>(subject_.data()), subject_.size(),
                         start, options, md, mc);
    if (rc >= 0) {
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      std::uint32_t pairs = compiled_.groups + 1;
      spans.assign(pairs, {-1, -1});
      for (std::uint32_t g = 0; g < pairs && g < static_cast<std::uint32_t>(rc == 0 ? pairs : rc); ++g) {
        if (ov[2 * g] == PCRE2_UNSET) continue;
        spans[g] = {static_cast<std::int64_t>(ov[2 * g]), static_cast<std::int64_t>(ov[2 * g + 1])};
      }
      return true;
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT) {
      if (auto e = heap_.check_time_now()) return unexpected(e->into_exec_error());
      if (limit == UINT32_MAX) return unexpected(pattern_error("Error executing regex: " + engine_message(rc)));
      std::uint64_t next = std::min<std::uint64_t>(static_cast<std::uint64_t>(limit) * 2, UINT32_MAX);
      if (auto dl = heap_.duration_limit()) {
        // Size the next attempt to end about when the run's time is up.
        double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Duration el = heap_.elapsed();
        double left = (static_cast<double>(dl->secs) + dl->nanos / 1e9) - (static_cast<double>(el.secs) + el.nanos / 1e9);
        if (spent > 0 && left > 0) {
          double fits = static_cast<double>(limit) / spent * left * 1.05 + kMinStepLimit;
          if (fits < static_cast<double>(next)) next = static_cast<std::uint64_t>(fits);
        }
        next = std::max<std::uint64_t>(next, kMinStepLimit);
      }
      limit = static_cast<std::uint32_t>(next);
      continue;
    }
    if (rc == PCRE2_ERROR_HEAPLIMIT && heap_from_budget) {
      return unexpected(ResourceError(MemoryLimitFailure{*heap_.memory_limit(), heap_.used_bytes() + heap_kib * 1024})
                            .into_exec_error());
    }
    if (rc == PCRE2_ERROR_NOMEMORY) return unexpected(heap_.allocation_failure().into_exec_error());
    return unexpected(pattern_error("Error executing regex: " + engine_message(rc)));
  }
}

}  // namespace obrix::re
