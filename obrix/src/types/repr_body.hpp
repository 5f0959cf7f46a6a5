#pragma once
// The per-kind bodies of the text forms: the framework (repr.cpp: scalars,
// instances, exceptions, str) dispatches to the bodies that sit beside their
// types (list_tuple/, dict/, set/, collections/, range_slice/, temporal/,
// re/, files/, itertools/, modules/dataclasses/) and in repr_other.cpp. Each
// body writes the whole form of one borrowed heap value into the state's
// writer and returns the writer's status at its end.
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/types/temporal/date.hpp"

namespace obrix::repr_detail {

// Writes a str literal (quote choice and escapes).
void write_str_literal(std::string_view text, TextOut& out);
// Writes a name stored as an interned id or owned text.
void write_name(const NameText& name, ReprState& st);
// The type name that messages and cell forms use for a value.
std::string value_type_name_of(const Value& v, ReprState& st);

template <HeapKind K>
auto& payload(HeapId id, Heap& heap) {
  return heap_get<K>(heap.get(id));
}

// The depth guard of a nested form. At the recursion limit the form writes
// its limit form ("...", "{...}") in place of its elements instead of
// failing; a native stack running short is still a RecursionError. The
// level is left when the guard goes away.
class FormLevel {
 public:
  explicit FormLevel(ValueContext& ctx) noexcept : ctx_(ctx) {}
  FormLevel(const FormLevel&) = delete;
  FormLevel& operator=(const FormLevel&) = delete;
  ~FormLevel() {
    if (entered_) ctx_.leave_nested();
  }
  // true: one level deeper, write the elements; false: at the limit.
  Result<bool, ExecError> enter() {
    if (ctx_.depth >= ctx_.heap.recursion_limit()) return false;
    if (auto e = ctx_.enter_nested()) return unexpected(std::move(*e));
    entered_ = true;
    return true;
  }

 private:
  ValueContext& ctx_;
  bool entered_ = false;
};

// Enters one level for the rest of the body; at the recursion limit the
// body writes `limit_form` and returns.
#define OBRIX_FORM_LEVEL(st, limit_form)                   \
  ::obrix::repr_detail::FormLevel _obrix_form_level((st).ctx); \
  if (!OBRIX_TRY(_obrix_form_level.enter())) {             \
    (st).out.put(limit_form);                              \
    return (st).out.status();                              \
  }

// Writes the items of a value sequence read by position through `items`
// (re-evaluated at every step), separated by ", ". An element's form can
// run user code (`__repr__`) that changes the container: every step
// re-reads the length and holds its own reference to the element.
template <class Items>
Result<void, ExecError> write_items(Items items, ReprState& st) {
  st.out.hint(items().size() * 4);
  for (std::size_t i = 0;; ++i) {
    const auto& seq = items();
    if (i >= seq.size()) break;
    ValueGuard held(st.ctx.heap, st.ctx.heap.clone_value(seq[i]));
    if (i > 0) {
      OBRIX_TICK(st.ctx);
      st.out.put(", ");
    }
    OBRIX_TRY(repr_into(held.get(), st));
  }
  return {};
}

// Containers: list_tuple/list_tuple_repr.cpp, collections/collections_repr.cpp,
// dict/dict_repr.cpp, set/set_repr.cpp, range_slice/range_slice_repr.cpp.
Result<void, ExecError> repr_list(HeapId id, ReprState& st);
Result<void, ExecError> repr_tuple(HeapId id, ReprState& st);
Result<void, ExecError> repr_namedtuple(HeapId id, ReprState& st);
Result<void, ExecError> repr_deque(HeapId id, ReprState& st);
Result<void, ExecError> repr_dict_flavour(HeapId id, ReprState& st);
Result<void, ExecError> repr_dict_view(HeapId id, HeapKind kind, ReprState& st);
Result<void, ExecError> repr_set(HeapId id, bool frozen, ReprState& st);
void repr_range(const RangeData& r, TextOut& out);
void repr_slice(const SliceData& s, TextOut& out);

// Other kinds (repr_other.cpp): everything that is neither a container nor
// written by the framework itself.
Result<void, ExecError> repr_other(HeapId id, HeapKind kind, ReprState& st);
// The str forms that differ from repr: dates, datetimes, timedeltas and
// timezones (temporal/temporal_text.cpp); false when the kind has none.
bool str_temporal(const HeapData& d, ReprState& st);

// Bodies beside their types.
Result<void, ExecError> repr_temporal(const HeapData& d, ReprState& st);    // temporal/temporal_text.cpp
void repr_re_pattern(const RePatternData& p, TextOut& out);                  // re/re_repr.cpp
void repr_re_match(const ReMatchData& m, ReprState& st);                     // re/re_repr.cpp
void repr_file(const OpenFile& f, TextOut& out);                             // files/files_repr.cpp
void repr_path(const PathData& p, TextOut& out);                             // files/files_repr.cpp
Result<void, ExecError> repr_itertools(HeapId id, ReprState& st);            // itertools/itertools_repr.cpp
Result<void, ExecError> repr_dataclass_value(HeapId id, ReprState& st);      // modules/dataclasses/
Result<void, ExecError> repr_dataclass_field(HeapId id, ReprState& st);      // modules/dataclasses/

// A date or datetime through a strftime pattern (glibc's directives).
Result<void, ExecError> render_strftime(const HeapData& d, std::string_view pattern, ReprState& st);

// "datetime.timedelta(days=.., seconds=.., microseconds=..)" of a duration.
void write_timedelta_fields(std::int64_t seconds, std::int32_t nanos, TextOut& out);

}  // namespace obrix::repr_detail
