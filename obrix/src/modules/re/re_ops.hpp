#pragma once
// The matching operations shared by the re module functions and the
// methods of re.Pattern: search, match, fullmatch, findall, finditer, sub
// and split over one compiled pattern and one subject.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/values/heap_data.hpp"
#include "obrix/src/modules/re/re_engine.hpp"

namespace obrix::re {

// A compiled pattern as the operations see it: the record that match
// objects keep (for group names and the pattern attribute) and its program.
struct PatternRef {
  std::shared_ptr<const RePatternData> record;
  Compiled& compiled() const { return *std::static_pointer_cast<Compiled>(record->code); }
};

// A new re.Pattern payload for a compiled pattern.
std::unique_ptr<RePatternData> pattern_record(std::string pattern, std::shared_ptr<Compiled> compiled);

Result<Value, ExecError> op_search(VM& vm, const PatternRef& p, const Value& subject, std::string_view text,
                                   Anchor anchor);
Result<Value, ExecError> op_findall(VM& vm, const PatternRef& p, std::string_view text);
Result<Value, ExecError> op_finditer(VM& vm, const PatternRef& p, const Value& subject, std::string_view text);
// `count`: 0 replaces every match; nullopt replaces none.
Result<Value, ExecError> op_sub(VM& vm, const PatternRef& p, std::string_view templ, const Value& subject,
                                std::string_view text, std::optional<std::uint64_t> count);
Result<Value, ExecError> op_split(VM& vm, const PatternRef& p, std::string_view text, std::int64_t maxsplit);

// The count argument of sub: absent or 0 means all, negative none.
Result<std::optional<std::uint64_t>, ExecError> replacement_count_arg(const Value* v, VM& vm);
// The maxsplit argument of split.
Result<std::int64_t, ExecError> maxsplit_arg(const Value* v, VM& vm);
// TypeError for a replacement that is not a str.
ExecError callable_replacement_error();

}  // namespace obrix::re
