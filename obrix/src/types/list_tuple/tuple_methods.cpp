// The methods of tuples (index and count, shared with namedtuples).
#include "obrix/src/types/collections/namedtuple.hpp"

#include "obrix/src/values/intern.hpp"
#include "obrix/src/types/list_tuple/list_helpers.hpp"
#include "obrix/src/types/methods.hpp"

namespace obrix {

namespace {
// Any kind other than Tuple is read as a NamedTuple, so callers must pass an id of one of these
// two.
std::size_t tuple_len(Heap& heap, HeapId id) {
  HeapData& d = heap.get(id);
  if (heap_kind(d) == HeapKind::Tuple) return heap_get<HeapKind::Tuple>(d).items.size();
  return heap_get<HeapKind::NamedTuple>(d)->items.size();
}
}  // namespace

// Returns nullopt only for a name other than count or index, which leaves the caller to decide
// what an unknown name means; failures come back as an engaged outcome holding the error.
std::optional<CallOutcome> tuple_search_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  if (name == sid(StaticStrings::Count)) {
    if (auto r = expect_one_arg(args, "tuple.count"); !r.ok()) return CallOutcome(unexpected(std::move(r).error()));
    auto n = sequence_search(self, args.pos(0), 0, UINT64_MAX, true, vm);
    if (!n.ok()) return CallOutcome(unexpected(std::move(n).error()));
    return CallOutcome(CallResult::of(Value::integer(*n)));
  }
  if (name != sid(StaticStrings::Index)) return std::nullopt;
  // The lambda gives OBRIX_TRY a plain Result to return early from; its error is then wrapped once
  // below.
  auto run = [&]() -> Result<Value, ExecError> {
    std::int64_t pos = OBRIX_TRY(sequence_index(self, tuple_len(vm.heap, self), args, "tuple.index", vm));
    // Position 0 is a valid match, so only a negative result means not found.
    if (pos < 0) return unexpected(exc_error(ExcType::ValueError, "tuple.index(x): x not in tuple"));
    return Value::integer(pos);
  };
  auto r = run();
  if (!r.ok()) return CallOutcome(unexpected(std::move(r).error()));
  return CallOutcome(CallResult::of(*r));
}

CallOutcome call_tuple_method(VM& vm, HeapId self, StringId name, CallArgs& args) {
  // An error from index or count also returns here, so it is never mistaken for a missing method.
  if (auto r = tuple_search_method(vm, self, name, args)) return std::move(*r);
  return unexpected(no_such_method("tuple", vm.str(name)));
}

}  // namespace obrix
