#pragma once
// The successive-matches walk shared by findall, finditer, sub and split.
#include "obrix/src/modules/re/re_engine.hpp"

namespace obrix::re {

template <class Each>
Result<void, ExecError> for_each_match(Searcher& s, std::size_t subject_len, Each&& each) {
  std::size_t pos = 0;
  bool after_empty = false;
  Spans spans;
  while (pos <= subject_len) {
    bool found = OBRIX_TRY(s.find(pos, spans, after_empty));
    if (!found) break;
    bool go_on = OBRIX_TRY(each(spans));
    if (!go_on) break;
    after_empty = spans[0].first == spans[0].second;
    pos = static_cast<std::size_t>(spans[0].second);
  }
  return {};
}

}  // namespace obrix::re
