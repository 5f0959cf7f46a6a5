#pragma once
// Binary, comparison, containment and unary operators over values.
#include <cstdint>
#include <optional>

#include "obrix-types/src/result.hpp"
#include "obrix/src/bigint.hpp"
#include "obrix/src/bytecode/op.hpp"
#include "obrix/src/exception_private.hpp"
#include "obrix/src/value.hpp"
#include "obrix/src/value_context.hpp"

namespace obrix {

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, And, Or, Xor, LShift, RShift };
enum class CompareOp : std::uint8_t { Eq = 0, Ne, Lt, Le, Gt, Ge, Is, IsNot, In, NotIn };

Result<Value, ExecError> binary_op(BinOp op, const Value& l, const Value& r, ValueContext& ctx, bool inplace = false);
Result<bool, ExecError> compare_order(CompareOp op, const Value& l, const Value& r, ValueContext& ctx);
Result<std::optional<bool>, ExecError> contains_op(const Value& container, const Value& item, ValueContext& ctx);
Result<Value, ExecError> unary_neg(const Value& v, ValueContext& ctx);
Result<Value, ExecError> unary_pos(const Value& v, ValueContext& ctx);
Result<Value, ExecError> unary_invert(const Value& v, ValueContext& ctx);
Result<bool, ExecError> counter_inplace(BinOp op, HeapId left_counter, const Value& right, ValueContext& ctx);
Value big_int_to_value(BigInt&& n, Heap& heap);

}  // namespace obrix
