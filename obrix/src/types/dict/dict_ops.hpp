#pragma once
// Dict operations. Every lookup goes through `dict_find_key`, which hashes
// the key once, collects candidate positions before running any comparison
// and re-probes when user code changed the dict meanwhile (version counter),
// so a stale position is never read or written.
//
// The caller keeps the dict's heap entry borrowed (HeapView) while calling
// these, so user code cannot free it. Memory: these functions grow vectors
// directly; callers that own the dict's heap entry call `Heap::recharge`
// after a growing operation.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/types/dict/dict_storage.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class Heap;
class Interner;
class ValueContext;

struct DictFind {
  bool found = false;
  std::uint32_t position = 0;  // meaningful when found
  std::uint64_t hash = 0;      // the key's hash word
};

// Finds the entry whose key equals `key` (identity first, then ==).
Result<DictFind, ExecError> dict_find_key(Dict& d, const Value& key, ValueContext& ctx);
// The value for `key` as a new reference, or nullopt.
Result<std::optional<Value>, ExecError> dict_get(Dict& d, const Value& key, ValueContext& ctx);
// Stores `value` under `key` (both owned). An equal existing key keeps its
// entry, position and key object; its old value is handed back (owned).
// On error both are released and the dict is unchanged.
Result<std::optional<Value>, ExecError> dict_set_item(Dict& d, Value key, Value value, ValueContext& ctx);
// The same with the replaced value handed back as a value, Undefined when
// the key is new (a stored value is never Undefined): for callers that only
// release it, which then never test an empty optional's payload.
Result<Value, ExecError> dict_store_item(Dict& d, Value key, Value value, ValueContext& ctx);
// Removes the entry for `key`; the removed key and value are handed back.
Result<std::optional<std::pair<Value, Value>>, ExecError> dict_remove(Dict& d, const Value& key,
                                                                      ValueContext& ctx);
// A new dict from owned pairs, in order; on error everything is released.
Result<Dict, ExecError> dict_from_pairs(std::vector<std::pair<Value, Value>>&& pairs, ValueContext& ctx);
// Empties the dict (index capacity kept), releasing keys and values.
void dict_clear(Dict& d, Heap& heap);
// Releases everything a dict that lives outside the heap holds.
void dict_release(Dict& d, Heap& heap);
// Lookup of a str key by text (namespaces): no user code runs. The value
// is borrowed.
std::optional<Value> dict_get_str(const Dict& d, std::string_view text, Heap& heap, const Interner& interner);

// A native walk over a dict's entries that tolerates user code between
// steps: each step releases the pair held from the previous one, runs the
// time check and fails with RuntimeError "dictionary changed size during
// iteration" when the entry count moved.
class TimedDictIter {
 public:
  explicit TimedDictIter(const Dict& d) noexcept : start_len_(d.len()) {}
  // The next position (its key and value now held), nullopt at the end.
  Result<std::optional<std::size_t>, ExecError> next(Dict& d, ValueContext& ctx);
  const Value& key() const noexcept { return key_; }
  const Value& value() const noexcept { return value_; }
  // Releases the held pair (call when stopping, at the end or early).
  void finish(Heap& heap);

 private:
  Value key_ = Value::undefined();
  Value value_ = Value::undefined();
  std::size_t next_ = 0;
  std::size_t start_len_;
};

}  // namespace obrix
