#pragma once
// Native work charged to the run's time check in proportion to its size
// (Heap::charge_work): the calls into native code (methods of the builtin
// kinds, builtins, constructors, module functions, operators) charge the
// sizes of the operands they walk and of the value they make, so that a
// loop of medium operations meets the clock as a huge one does.
#include <cstdint>
#include <optional>

#include "obrix/src/args/call_args.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// The work of walking `v` once: the bytes of a str or bytes, 16 per item of
// a container or a range, the bytes of a big integer's magnitude, a match's
// subject; 0 for the immediate values and the other kinds.
std::uint64_t work_units(const Value& v, Heap& heap, const Interner& interner) noexcept;

// Charges `units` of work: the time error when the check it ticks fails.
inline std::optional<ExecError> charge_work(Heap& heap, std::uint64_t units) {
  if (auto e = heap.charge_work(units)) [[unlikely]]
    return e->into_exec_error();
  return std::nullopt;
}

// Charges the work of walking each value given (absent values count 0).
std::optional<ExecError> charge_values(Heap& heap, const Interner& interner, const Value* a,
                                       const Value* b = nullptr, const Value* c = nullptr);

// Charges the work of walking every argument (positional and keyword
// values), and the receiver when there is one.
std::optional<ExecError> charge_call(Heap& heap, const Interner& interner, const CallArgs& args,
                                     const Value* receiver = nullptr);

}  // namespace obrix
