#pragma once
// What equality, ordering and hashing need of the running interpreter: the
// heap, the interned tables, the recursion-depth counter, the native stack
// headroom and (through `UserCode`) the means to run user methods. The
// virtual machine embeds one and implements `UserCode`.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/limits/resource.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

class UserCode {
 public:
  virtual ~UserCode() = default;
  // Looks `name` up in the class namespace of the instance; when present,
  // calls it with the instance (and `arg`, whose ownership passes) and
  // returns its result; nullopt when absent (`arg` is released).
  virtual Result<std::optional<Value>, ExecError> call_instance_dunder(HeapId instance, std::string_view name,
                                                                       std::optional<Value> arg) = 0;
  // Field-wise equality of a dataclass instance (a class with
  // `__dataclass_fields__`) with `right`: false, true or nullopt for
  // NotImplemented.
  virtual Result<std::optional<bool>, ExecError> dataclass_instance_eq(HeapId instance, const Value& right) = 0;
  // Hash word of a frozen host-provided dataclass value (0: unhashable).
  virtual Result<std::uint64_t, ExecError> hash_dataclass_value(HeapId value) = 0;
  // Iterates any iterable as iter() and next() do (the TypeError of a
  // non-iterable included), calling `each` with every item, which stays
  // borrowed for the call; `each` answers false to stop early. Native
  // operators use it for iterables they cannot walk themselves.
  virtual Result<void, ExecError> iterate(const Value& iterable,
                                          const std::function<Result<bool, ExecError>(const Value&)>& each) {
    return unexpected(ExecError::internal("iteration needs the virtual machine"));
  }
  // obj[key] as a new reference, as subscription does.
  virtual Result<Value, ExecError> getitem(const Value& obj, const Value& key) {
    return unexpected(ExecError::internal("subscription needs the virtual machine"));
  }
  // The name of a program function by its id (the text forms of functions
  // and coroutines); nullopt when the id is unknown.
  virtual std::optional<StringId> function_name(FunctionId) { return std::nullopt; }
};

class ValueContext {
 public:
  ValueContext(Heap& heap, const Interner& interner, UserCode* user = nullptr)
      : heap(heap), interner(interner), user(user), stack(StackHeadroom::for_current_thread()) {}

  Heap& heap;
  const Interner& interner;
  UserCode* user;
  // The VM's recursion-depth counter, shared by frames and nested walks.
  std::uint64_t depth = 0;
  StackHeadroom stack;

  // Enters one nested level (container equality, ordering, hashing): fails
  // with RecursionError at the recursion limit or when the native stack runs
  // short. Pair with `leave_nested` (see NestedLevel).
  std::optional<ExecError> enter_nested() {
    std::uint64_t limit = heap.recursion_limit();
    if (depth >= limit || stack.exhausted()) [[unlikely]]
      return ResourceError(RecursionLimitFailure{limit, depth + 1}).into_exec_error();
    ++depth;
    return std::nullopt;
  }
  void leave_nested() noexcept { --depth; }
  // The shared time check as an ExecError.
  std::optional<ExecError> tick() {
    if (auto e = heap.check_time()) [[unlikely]]
      return e->into_exec_error();
    return std::nullopt;
  }
};

// Leaves the nested level on scope exit.
class NestedLevel {
 public:
  explicit NestedLevel(ValueContext& c) noexcept : c_(c) {}
  NestedLevel(const NestedLevel&) = delete;
  NestedLevel& operator=(const NestedLevel&) = delete;
  ~NestedLevel() { c_.leave_nested(); }

 private:
  ValueContext& c_;
};

#define OBRIX_ENTER_NESTED(ctx)                                          \
  if (auto _obrix_nested_err = (ctx).enter_nested()) [[unlikely]]        \
    return ::obrix::unexpected(std::move(*_obrix_nested_err));           \
  ::obrix::NestedLevel _obrix_nested_level(ctx)

#define OBRIX_TICK(ctx)                                                  \
  do {                                                                   \
    if (auto _obrix_tick_err = (ctx).tick()) [[unlikely]]                \
      return ::obrix::unexpected(std::move(*_obrix_tick_err));           \
  } while (0)

}  // namespace obrix
