#pragma once
// The compiled form of a pattern and the searches run on it. match and
// fullmatch anchor the same program with match-time options, so a pattern
// is compiled once. Searches run the engine's interpreter (not its JIT) so
// that its step and heap limits hold, and stop at the run's time and
// memory limits.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"

namespace obrix::re {

enum class Anchor : std::uint8_t { Search = 0, Match = 1, Full = 2 };

class Regex;  // one engine program

struct Compiled {
  std::string translated;  // the engine source of the searching shape
  std::uint16_t flags = 0;   // effective flags (given plus global inline flags)
  std::uint32_t groups = 0;
  std::vector<std::pair<std::string, std::uint32_t>> names;  // ascending group number
  std::shared_ptr<Regex> regex;
  // On an all-ASCII subject the Unicode classes (\d \s \w \b and their
  // negations) classify every character as the ASCII ones do, and the
  // engine's ASCII program can skip to candidate starts by a first-byte
  // table, which it cannot do for a Unicode class: the same source without
  // Unicode classes, made on first need when the pattern has such a class.
  bool has_ascii_program = false;
  std::uint32_t options = 0;  // the engine options of `regex`
  // Bytes this record takes: the engine's program (twice when an ASCII
  // program may be made), the engine source and the record itself.
  std::uint64_t bytes = 0;
  std::once_flag ascii_once;
  std::shared_ptr<Regex> ascii_regex;  // null if it could not be made

  // The name of group `g`, or nullptr.
  const std::string* name_of(std::uint32_t g) const {
    for (const auto& [n, k] : names)
      if (k == g) return &n;
    return nullptr;
  }
};

// Compiles `pattern` under `flags`: a re.PatternError (or NotImplementedError
// for a refused feature) on failure.
Result<std::shared_ptr<Compiled>, ExecError> compile(std::string_view pattern, std::uint16_t flags);

// Byte spans of the whole match and each group; (-1, -1) for a group that
// did not take part.
using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A searcher over one subject: owns the engine's match block, reused for
// every search of one operation.
class Searcher {
 public:
  Searcher(Compiled& compiled, Anchor anchor, std::string_view subject, Heap& heap);
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // Searches from byte `start`; true with `spans` filled on a match.
  // With `not_empty_at_start` an empty match at `start` is refused (the
  // engine then looks for a non-empty match there or any match further on).
  Result<bool, ExecError> find(std::size_t start, Spans& spans, bool not_empty_at_start = false);

 private:
  Compiled& compiled_;
  const Regex* program_;  // compiled_.regex, or its ASCII program on an ASCII subject
  Anchor anchor_;
  std::string_view subject_;
  Heap& heap_;
  void* match_data_ = nullptr;
  void* match_context_ = nullptr;
  bool subject_checked_ = false;
};

// The internal error for a text that is not well-formed UTF-8, which the
// engine must never read.
ExecError ill_formed_text_error();

// Every match of the successive-matches rule of Python 3.7 and later: an
// empty match is allowed right after a non-empty one, but never twice at
// one position. `each(spans)` returns false to stop early.
template <class Each>
Result<void, ExecError> for_each_match(Searcher& s, std::size_t subject_len, Each&& each);

}  // namespace obrix::re

#include "obrix/src/modules/re/re_engine_iter.hpp"
