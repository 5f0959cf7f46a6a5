#pragma once
// What the math module's float and integer halves share.
#include <cstdint>
#include <string>

#include "obrix-types/src/result.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/heap/heap.hpp"
#include "obrix/src/values/intern.hpp"
#include "obrix/src/value.hpp"

namespace obrix {

// A float as the math module's messages show it: inf, -inf, positional
// digits for 1e-4 <= |x| < 1e16 and zero, else 1e16 / 1.5e-5.
std::string math_number_text(double x);
// bool, int and float as a double; TypeError "must be real number, not {}".
Result<double, ExecError> math_arg_to_float(const Value& v, Heap& heap, const Interner& interner);
// bool and int; TypeError "'{}' object cannot be interpreted as an integer".
Result<std::int64_t, ExecError> math_arg_to_i64(const Value& v, Heap& heap, const Interner& interner);

}  // namespace obrix
