#pragma once
// The per-kind bodies of the text forms, shared by repr.cpp (framework,
// scalars, instances, exceptions, str), repr_containers.cpp and
// repr_other.cpp. Each body writes the whole form of one borrowed heap value
// into the state's writer and returns the writer's status at its end.
#include <cstdint>
#include <string>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/types/repr.hpp"

namespace obrix::repr_detail {

// Writes a str literal (quote choice and escapes).
void write_str_literal(std::string_view text, TextOut& out);
// Writes a name stored as an interned id or owned text.
void write_name(const NameText& name, ReprState& st);
// The type name that messages and cell forms use for a value.
std::string value_type_name_of(const Value& v, ReprState& st);

// Containers (repr_containers.cpp).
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
// timezones (repr_other.cpp); false when the kind has none.
bool str_temporal(const HeapData& d, ReprState& st);

// Calendar helpers shared by the date forms and strftime.
struct CivilDate {
  int year;
  int month;
  int day;
};
CivilDate civil_from_packed(std::int32_t packed) noexcept;

// A date or datetime through a strftime pattern (glibc's directives).
Result<void, ExecError> render_strftime(const HeapData& d, std::string_view pattern, ReprState& st);

// "datetime.timedelta(days=.., seconds=.., microseconds=..)" of a duration.
void write_timedelta_fields(std::int64_t seconds, std::int32_t nanos, TextOut& out);

}  // namespace obrix::repr_detail
