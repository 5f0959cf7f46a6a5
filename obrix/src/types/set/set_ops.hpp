#pragma once
// Set storage operations and set algebra. Lookups collect candidate
// positions (entries whose cached hash equals the full hash) before any
// comparison and re-probe when user code changed the storage meanwhile.
// Errors of comparisons always propagate, insertion included.
#include <cstdint>
#include <utility>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/types/set/set_storage.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class Heap;
class ValueContext;

// Adds an owned value; false (value released) when an equal element exists.
Result<bool, ExecError> set_add(SetStorage& s, Value value, ValueContext& ctx);
Result<bool, ExecError> set_find(SetStorage& s, const Value& value, ValueContext& ctx);
Result<bool, ExecError> set_remove(SetStorage& s, const Value& value, ValueContext& ctx);
// Builds from distinct (value, Python hash) pairs without comparing.
SetStorage set_from_entries(std::vector<SetEntry>&& entries);
// Copies the entries, each value with one more reference.
std::vector<SetEntry> clone_set_entries(const SetStorage& s, Heap& heap);
// A copy with the same order and index.
SetStorage set_copy(const SetStorage& s, Heap& heap);
void set_release(SetStorage& s, Heap& heap);

Result<SetStorage, ExecError> set_union(SetStorage& a, SetStorage& b, ValueContext& ctx);
Result<SetStorage, ExecError> set_intersection(SetStorage& a, SetStorage& b, ValueContext& ctx);
Result<SetStorage, ExecError> set_difference(SetStorage& a, SetStorage& b, ValueContext& ctx);
Result<SetStorage, ExecError> set_symmetric_difference(SetStorage& a, SetStorage& b, ValueContext& ctx);

// Walk over a set's elements; fails with RuntimeError "Set changed size
// during iteration" when the element count moves.
class TimedSetIter {
 public:
  explicit TimedSetIter(const SetStorage& s) noexcept : start_len_(s.len()) {}
  // The next element (held until the next step), nullptr at the end.
  Result<const Value*, ExecError> next(SetStorage& s, ValueContext& ctx);
  void finish(Heap& heap);

 private:
  Value held_ = Value::undefined();
  std::size_t next_ = 0;
  std::size_t start_len_;
};

}  // namespace obrix
