#pragma once
// The interpreter's one sort: stable and adaptive (natural runs, galloping
// merges), ordering values with `py_cmp`. Serves list.sort, sorted(), the
// ordering of Counter entries and sorted JSON keys.
#include <cstdint>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class VM;
class ValueContext;

// Sorts owned values in place. `key` (borrowed; nullptr or None for none)
// is called once per item, in order, before any comparison. `reverse`
// negates the comparison, so equal items keep their order either way.
// Unordered pairs (NaN) compare equal; a pair of types without an ordering
// is TypeError "'<' not supported between instances of '{}' and '{}'".
// Comparisons tick the time check. On an error the vector still holds
// every value exactly once (with a key: in their order from before).
Result<void, ExecError> sort_values(VM& vm, std::vector<Value>& items, const Value* key, bool reverse);

// A stable order of positions 0..n-1 by `keys[p]` (borrowed), ascending, or
// descending with `reverse` (equal keys keep position order). No user key
// is involved; the error of the first failing comparison is returned.
Result<std::vector<std::uint32_t>, ExecError> sort_positions(const std::vector<Value>& keys, bool reverse,
                                                             ValueContext& ctx);

}  // namespace obrix
