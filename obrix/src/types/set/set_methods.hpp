#pragma once
// Set and frozenset methods, and building set storage from any iterable.
#include "obrix/src/args/call_args.hpp"
#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/types/set/set_storage.hpp"

namespace obrix {

// A new storage with the elements of `v` (borrowed): a set or frozenset is
// copied entry by entry (cached hashes, no user code); anything else is
// iterated, with the memory pre-check of a large length hint.
Result<SetStorage, ExecError> set_storage_from_iterable(VM& vm, const Value& v);

// Releases a storage that lives outside the heap on scope exit.
class StorageGuard {
 public:
  StorageGuard(Heap& heap, SetStorage& s) noexcept : heap_(heap), s_(&s) {}
  StorageGuard(const StorageGuard&) = delete;
  StorageGuard& operator=(const StorageGuard&) = delete;
  ~StorageGuard();
  void release() noexcept { s_ = nullptr; }

 private:
  Heap& heap_;
  SetStorage* s_;
};

}  // namespace obrix
