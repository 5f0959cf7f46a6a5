// The operator dispatchers: each binary operator tries the numeric paths of
// two immediate numbers, then the per-type bodies in a fixed order, and ends
// in CPython's TypeError; comparisons and the unary operators likewise.
#include "obrix/src/types/operators.hpp"

#include <fmt/format.h>

#include "obrix/src/limits/work_charge.hpp"
#include "obrix/src/values/equality.hpp"
#include "obrix/src/values/ordering.hpp"
#include "obrix/src/types/arith_internal.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {

using arith::OpResult;

// Dispatches the operators over values. A binary operation on two immediate numbers goes to the
// numeric routine, and any other pair walks heap_routes, whose bodies answer with a value, an
// error, or an empty optional meaning "not mine, try the next". When nothing takes the pair, the
// caller builds the TypeError from the operand type names. Comparisons first pay for their work,
// then settle equality, identity and containment, and only then ask for an ordering. The unary
// operators handle immediates inline and look up big integers and other heap kinds afterwards.
bool is_number(const Value& v) {
  return v.tag == ValueTag::Int || v.tag == ValueTag::Float || v.tag == ValueTag::Bool;
}
using arith::kind_of;

// Tries one route: its value or error ends the dispatch.
#define OBRIX_ROUTE(expr)                                             \
  do {                                                                \
    OpResult _obrix_route = (expr);                                   \
    if (!_obrix_route.ok() || _obrix_route.value().has_value()) return _obrix_route; \
  } while (0)

// The order of the routes decides which body sees a pair first, so moving one can change results.
// `left_dict` also guards the l.heap_id() calls, which need a heap reference on the left.
OpResult heap_routes(BinOp op, const Value& l, const Value& r, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  // Only heap values and interned constants can be big integers.
  bool big = ((l.is_ref() || l.tag == ValueTag::InternLongInt) && arith::long_int_of(l, ctx) != nullptr) ||
             ((r.is_ref() || r.tag == ValueTag::InternLongInt) && arith::long_int_of(r, ctx) != nullptr);
  bool left_dict = l.is_ref() && kind_of(l, heap) == HeapKind::Dict;
  switch (op) {
    case BinOp::Add:
      OBRIX_ROUTE(arith::seq_add(l, r, ctx));
      if (left_dict) OBRIX_ROUTE(arith::counter_combine(op, l.heap_id(), r, ctx));
      if (big) OBRIX_ROUTE(arith::long_int_binary(op, l, r, ctx));
      return arith::temporal_binary(op, l, r, ctx);
    case BinOp::Sub:
      if (left_dict) OBRIX_ROUTE(arith::counter_combine(op, l.heap_id(), r, ctx));
      // set_binary is asked twice, with true here and with false as the last resort, so that the
      // big-integer and temporal routes get their turn in between.
      OBRIX_ROUTE(arith::set_binary(op, l, r, ctx, true));
      if (big) OBRIX_ROUTE(arith::long_int_binary(op, l, r, ctx));
      OBRIX_ROUTE(arith::temporal_binary(op, l, r, ctx));
      return arith::set_binary(op, l, r, ctx, false);
    case BinOp::Mul:
      // The sequence may stand on either side, as in 'ab' * 3 and 3 * 'ab', so the same body is
      // tried with the operands swapped.
      OBRIX_ROUTE(arith::seq_repeat(l, r, ctx));
      OBRIX_ROUTE(arith::seq_repeat(r, l, ctx));
      if (big) OBRIX_ROUTE(arith::long_int_binary(op, l, r, ctx));
      return arith::temporal_binary(op, l, r, ctx);
    case BinOp::Div:
      if (big) OBRIX_ROUTE(arith::long_int_binary(op, l, r, ctx));
      OBRIX_ROUTE(arith::path_div(l, r, ctx));
      return arith::temporal_binary(op, l, r, ctx);
    case BinOp::FloorDiv:
      if (big) OBRIX_ROUTE(arith::long_int_binary(op, l, r, ctx));
      return arith::temporal_binary(op, l, r, ctx);
    case BinOp::Mod:
    case BinOp::Pow:
    case BinOp::LShift:
    case BinOp::RShift:
      // Big integers are the one heap route for these four operators, so its answer is returned as
      // it is, an empty one included.
      if (big) return arith::long_int_binary(op, l, r, ctx);
      return arith::not_handled();
    case BinOp::And:
    case BinOp::Or:
    case BinOp::Xor:
      // A left dict has no Counter route for ^, so that pair goes straight on to the set bodies.
      if (left_dict && op != BinOp::Xor) OBRIX_ROUTE(arith::counter_combine(op, l.heap_id(), r, ctx));
      OBRIX_ROUTE(arith::set_binary(op, l, r, ctx, true));
      if (big) OBRIX_ROUTE(arith::long_int_binary(op, l, r, ctx));
      return arith::set_binary(op, l, r, ctx, false);
  }
  return arith::not_handled();
}

#undef OBRIX_ROUTE

bool is_str(const Value& v, Heap& heap) {
  return v.tag == ValueTag::InternString || kind_of(v, heap) == HeapKind::Str;
}

}  // namespace

std::string_view binop_text(BinOp op, bool inplace) noexcept {
  // Both tables are indexed by the numeric value of BinOp and must keep the enum's order: And is 7
  // and picks "&" or "&=". A new enumerator needs an entry in each.
  static constexpr std::string_view kText[] = {"+", "-", "*", "/", "//", "%", "** or pow()", "&", "|", "^", "<<", ">>"};
  static constexpr std::string_view kInplace[] = {"+=", "-=", "*=",  "/=",  "//=", "%=",
                                                  "**=", "&=", "|=", "^=", "<<=", ">>="};
  auto i = static_cast<std::size_t>(op);
  return inplace ? kInplace[i] : kText[i];
}

ExecError binary_op_type_error(BinOp op, bool inplace, const Value& l, const Value& r, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  std::string lt = value_type_name(l, heap, ctx.interner);
  std::string rt = value_type_name(r, heap, ctx.interner);
  // Only str, list and deque on the left of + have the concatenation text;
  // every other pair (a tuple or bytes included) gets the generic one.
  if (op == BinOp::Add) {
    HeapKind lk = kind_of(l, heap);
    const char* seq = is_str(l, heap)            ? "str"
                      : lk == HeapKind::List  ? "list"
                      : lk == HeapKind::Deque ? "deque"
                                              : nullptr;
    // [1] + 'a' gives: can only concatenate list (not "str") to list. The in-place flag plays no
    // part here, so += reports the same text as +.
    if (seq != nullptr)
      return exc_error(ExcType::TypeError, fmt::format("can only concatenate {} (not \"{}\") to {}", seq, rt, seq));
  }
  return exc_error(ExcType::TypeError,
                   fmt::format("unsupported operand type(s) for {}: '{}' and '{}'", binop_text(op, inplace), lt, rt));
}

Result<Value, ExecError> binary_op(BinOp op, const Value& l, const Value& r, ValueContext& ctx, bool inplace) {
  OpResult res = is_number(l) && is_number(r) ? arith::numeric_binary(op, l, r, ctx) : heap_routes(op, l, r, ctx);
  if (!res.ok()) return unexpected(std::move(res).error());
  if (res.value()) {
    // The work of walking the operands and making the result (a
    // concatenation, big-integer arithmetic) is charged to the time check.
    const Value v = *res.value();
    // Without a time limit, or when operands and result are all immediates, there is nothing worth
    // measuring and the charge is skipped.
    if (ctx.heap.duration_limit() && (l.is_ref() || r.is_ref() || v.is_ref())) {
      // Big-integer sums, differences and remainders are no larger than
      // their operands: those are charged alone.
      const bool grows = !(is_number(l) && is_number(r)) || op == BinOp::Mul || op == BinOp::Pow ||
                         op == BinOp::LShift;
      if (auto e = charge_values(ctx.heap, ctx.interner, &l, &r, grows ? &v : nullptr)) {
        // The result already exists when the charge fails and the caller will get just the error,
        // so its reference has to be dropped here or it would leak.
        ctx.heap.drop_value(v);
        return unexpected(std::move(*e));
      }
    }
    return v;
  }
  return unexpected(binary_op_type_error(op, inplace, l, r, ctx));
}

Result<Value, ExecError> divmod_op(const Value& l, const Value& r, ValueContext& ctx) {
  auto numeric = [&](const Value& v) { return is_number(v) || arith::long_int_of(v, ctx) != nullptr; };
  // A big integer and a float have no floor division here.
  bool mixed = (l.tag == ValueTag::Float && arith::long_int_of(r, ctx) != nullptr) ||
               (r.tag == ValueTag::Float && arith::long_int_of(l, ctx) != nullptr);
  if (!numeric(l) || !numeric(r) || mixed)
    return unexpected(exc_error(ExcType::TypeError, fmt::format("unsupported operand type(s) for divmod(): '{}' and '{}'",
                                                                value_type_name(l, ctx.heap, ctx.interner),
                                                                value_type_name(r, ctx.heap, ctx.interner))));
  // A failing floor division, by zero for instance, returns before the remainder is tried. If the
  // remainder fails instead, the guard still holds the quotient and drops it. Both are released
  // together once nothing but building the tuple is left: divmod(-7, 2) gives (-4, 1).
  ValueGuard q(ctx.heap, OBRIX_TRY(binary_op(BinOp::FloorDiv, l, r, ctx)));
  ValueGuard m(ctx.heap, OBRIX_TRY(binary_op(BinOp::Mod, l, r, ctx)));
  Value pair[2] = {q.release(), m.release()};
  return ctx.heap.alloc_tuple(TupleItems(pair, 2));
}

namespace {
}  // namespace

namespace {

// The work of a comparison charged to the time check: both operands for
// an equality or an ordering, the container for a search of a sequence
// (hashed containers and ranges answer in constant time).
std::optional<ExecError> charge_compare(CompareOp op, const Value& l, const Value& r, ValueContext& ctx) {
  if (!ctx.heap.duration_limit() || op == CompareOp::Is || op == CompareOp::IsNot) return std::nullopt;
  if (op != CompareOp::In && op != CompareOp::NotIn) return charge_values(ctx.heap, ctx.interner, &l, &r);
  // A container that is no heap reference, such as an interned string, skips the switch and is
  // charged as well. Heap kinds outside the list, iterators among them, cost nothing here.
  if (r.is_ref()) {
    switch (ctx.heap.kind(r.heap_id())) {
      case HeapKind::Str: case HeapKind::Bytes: case HeapKind::List: case HeapKind::Tuple:
      case HeapKind::NamedTuple: case HeapKind::Deque: break;
      default: return std::nullopt;
    }
  }
  return charge_values(ctx.heap, ctx.interner, &r);
}

}  // namespace

Result<bool, ExecError> compare_order(CompareOp op, const Value& l, const Value& r, ValueContext& ctx) {
  // Charged before any comparing is done, so a spent time limit stops the operation ahead of its
  // work.
  if (auto e = charge_compare(op, l, r, ctx)) return unexpected(std::move(*e));
  switch (op) {
    case CompareOp::Eq: return py_eq_bool(l, r, ctx);
    case CompareOp::Ne: {
      bool eq = OBRIX_TRY(py_eq_bool(l, r, ctx));
      return !eq;
    }
    case CompareOp::Is: return l.eq_immediate(r);
    case CompareOp::IsNot: return !l.eq_immediate(r);
    case CompareOp::In:
    case CompareOp::NotIn: {
      std::optional<bool> found = OBRIX_TRY(contains_op(r, l, ctx));
      if (!found) {
        // No test of its own: search by iteration, the item compared first.
        bool hit = false;
        // The callback returns whether to go on, so the walk ends at the first match. An empty
        // iterable leaves `hit` false, which makes `in` false and `not in` true.
        OBRIX_TRY(arith::for_each_item(r, ctx, [&](const Value& v) -> Result<bool, ExecError> {
          hit = OBRIX_TRY(elements_equal(l, v, ctx));
          return !hit;
        }));
        found = hit;
      }
      return op == CompareOp::In ? *found : !*found;
    }
    default: break;
  }
  if (kind_of(l, ctx.heap) == HeapKind::Dict) {
    std::optional<bool> c = OBRIX_TRY(arith::counter_rich_compare(op, l.heap_id(), r, ctx));
    if (c) return *c;
  }
  // Sets are ordered by inclusion, which is partial: {1} < {2} and {1} >= {2} are both false. A
  // single less, equal or greater outcome cannot express that, so they are asked per operator
  // before py_cmp; an empty answer moves on to it.
  if (l.is_ref() && r.is_ref()) {
    std::optional<bool> c = OBRIX_TRY(arith::set_compare(op, l, r, ctx));
    if (c) return *c;
  }
  CmpOutcome o = OBRIX_TRY(py_cmp(l, r, ctx));
  switch (o) {
    // Has to be settled before the switch below, where <= and >= are answered by "not Greater" and
    // "not Less" and would turn true for an unordered pair such as nan and 1.0.
    case CmpOutcome::Unordered: return false;
    case CmpOutcome::NotComparable: {
      // The error names the operands themselves, also when two sequences
      // fail on items inside.
      static constexpr std::string_view kSymbol[] = {"<", "<=", ">", ">="};
      // The symbol is picked by distance from Lt, which relies on Lt, Le, Gt and Ge being adjacent
      // and in that order in CompareOp: Gt is two steps on and gives ">".
      return unexpected(compare_not_supported_error(kSymbol[static_cast<int>(op) - static_cast<int>(CompareOp::Lt)],
                                                    value_type_name(l, ctx.heap, ctx.interner),
                                                    value_type_name(r, ctx.heap, ctx.interner)));
    }
    default: break;
  }
  switch (op) {
    case CompareOp::Lt: return o == CmpOutcome::Less;
    case CompareOp::Le: return o != CmpOutcome::Greater;
    case CompareOp::Gt: return o == CmpOutcome::Greater;
    default: return o != CmpOutcome::Less;
  }
}

ExecError unary_op_type_error(std::string_view op, const Value& v, ValueContext& ctx) {
  return exc_error(ExcType::TypeError, fmt::format("bad operand type for unary {}: '{}'", op,
                                                   value_type_name(v, ctx.heap, ctx.interner)));
}

namespace {
// The heap bodies of unary - and +: big integers, timedeltas, Counters.
Result<Value, ExecError> unary_heap(bool negate, const Value& v, ValueContext& ctx) {
  const char* op = negate ? "-" : "+";
  if (const BigInt* b = arith::long_int_of(v, ctx)) {
    if (!negate) return ctx.heap.clone_value(v);
    BigInt n;
    mpz_neg(n.raw(), b->raw());
    // The result may fit 64 bits although the operand did not: negating 2**63 gives
    // -9223372036854775808, which comes back as a plain Int.
    return big_int_to_value(std::move(n), ctx.heap);
  }
  // Starts as not handled, so a kind without a case below ends in the TypeError.
  OpResult res = arith::not_handled();
  switch (kind_of(v, ctx.heap)) {
    case HeapKind::TimeDelta:
      if (!negate) return ctx.heap.clone_value(v);
      res = arith::timedelta_neg(v.heap_id(), ctx);
      break;
    case HeapKind::Dict: res = arith::counter_unary(negate, v.heap_id(), ctx); break;
    default: break;
  }
  if (!res.ok()) return unexpected(std::move(res).error());
  if (res.value()) return *res.value();
  return unexpected(unary_op_type_error(op, v, ctx));
}
}  // namespace

Result<Value, ExecError> unary_neg(const Value& v, ValueContext& ctx) {
  switch (v.tag) {
    case ValueTag::Bool:
    // Widened to 128 bits first because the smallest 64-bit integer has no 64-bit negation; its
    // result, 9223372036854775808, becomes a big integer. A bool negates as a number, so -True is
    // -1.
    case ValueTag::Int: return long_int_from_i128(-static_cast<__int128>(v.i), ctx.heap);
    case ValueTag::Float: return Value::floating(-v.f);
    default: return unary_heap(true, v, ctx);
  }
}

Result<Value, ExecError> unary_pos(const Value& v, ValueContext& ctx) {
  switch (v.tag) {
    // Plus on a bool yields an Int, so +True is 1 and not True.
    case ValueTag::Bool: return Value::integer(v.i);
    case ValueTag::Int:
    case ValueTag::Float: return v;
    default: return unary_heap(false, v, ctx);
  }
}

Result<Value, ExecError> unary_invert(const Value& v, ValueContext& ctx) {
  // ~v equals -v - 1 and stays within 64 bits for every Int, so no widening is needed. A bool
  // counts as a number here too: ~True is -2.
  if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) return Value::integer(~v.i);
  if (const BigInt* b = arith::long_int_of(v, ctx)) {
    BigInt n;
    // The same -n - 1 on a big integer: ~(2**63) is -9223372036854775809.
    mpz_com(n.raw(), b->raw());
    return big_int_to_value(std::move(n), ctx.heap);
  }
  return unexpected(unary_op_type_error("~", v, ctx));
}

}  // namespace obrix
