#pragma once
// Methods, attributes and class methods of date, datetime and timedelta.
#include <optional>
#include <string>
#include <string_view>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"

namespace obrix {

// date: replace, isoformat, strftime, weekday, isoweekday.
CallOutcome call_date_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// datetime: those of date plus date, timestamp and astimezone.
CallOutcome call_datetime_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// timedelta: total_seconds.
CallOutcome call_timedelta_method(VM& vm, HeapId self, StringId name, CallArgs& args);
// The fields of dates, datetimes and timedeltas (year ... tzinfo, days,
// seconds, microseconds); nullopt for anything else.
Result<std::optional<Value>, ExecError> temporal_getattr(VM& vm, const Value& obj, std::string_view name);

// Class methods: date.today, date.fromisoformat, datetime.now,
// datetime.fromisoformat, datetime.strptime; nullopt for other names.
std::optional<CallOutcome> call_temporal_type_method(VM& vm, bool is_datetime, std::string_view name,
                                                     CallArgs& args);

// The ISO text of a date's fields ("2024-01-02") and of a datetime.
std::string iso_date_text(std::int32_t packed);
std::string iso_datetime_text(const DateTimeData& dt);

}  // namespace obrix
