// Placeholder operator routines until the arithmetic and protocol routines
// land: big-integer arithmetic, str/list/tuple concatenation and the
// generic comparisons, enough to run programs end to end.
#include <fmt/format.h>

#include "obrix/src/equality.hpp"
#include "obrix/src/ordering.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/types/py_type.hpp"
#include "obrix/src/types/set_ops.hpp"
#include "obrix/src/types/dict_ops.hpp"
#include "obrix/src/value_access.hpp"

namespace obrix {

namespace {
// Carries out operators by trying one family of operands after another. binary_op copies integers
// of any size into BigInts, computes with GMP and shrinks the result back; pairs that are not both
// integers go on to doubles, then text, lists and tuples, and end in a TypeError. as_big and
// big_int_to_value are the two ends of the integer path and are shared with the unary operators.
// Ordering maps the single outcome of py_cmp onto each operator, and containment picks its search
// by the container's kind.
constexpr const char* kOpText[] = {"+", "-", "*", "/", "//", "%", "** or pow()", "&", "|", "^", "<<", ">>"};
// Like the table above it, indexed by BinOp cast to int, so the entries must keep the enum's
// order: Pow is 6 and picks "**=".
constexpr const char* kInplaceText[] = {"+=", "-=", "*=", "/=", "//=", "%=", "**=", "&=", "|=", "^=", "<<=", ">>="};

// Copies the integer into `out`, so callers may change it in place without touching the operand. A
// float answers false and leaves `out` alone, which is what sends mixed pairs such as 1 + 0.5 on
// to the double arithmetic.
bool as_big(const Value& v, ValueContext& ctx, BigInt& out) {
  if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) {
    out.set_i64(v.i);
    return true;
  }
  if (const BigInt* b = big_int_of(v, ctx.heap, ctx.interner)) {
    out = *b;
    return true;
  }
  return false;
}
}  // namespace

// Keeps integers in one normal form: 2**63 - 1 comes back as an Int, while 2**63 needs a heap
// entry. Integer results should pass through here so that small ones do not end up on the heap.
Value big_int_to_value(BigInt&& n, Heap& heap) {
  if (n.fits_i64()) return Value::integer(n.to_i64());
  return heap.allocate_value(make_heap_data<HeapKind::LongInt>(LongIntData{std::move(n)}));
}

Result<Value, ExecError> binary_op(BinOp op, const Value& l, const Value& r, ValueContext& ctx, bool inplace) {
  Heap& heap = ctx.heap;
  BigInt a, b;
  // Every operator returns from this switch, so two integers never reach the code below it.
  if (as_big(l, ctx, a) && as_big(r, ctx, b)) {
    BigInt c;
    switch (op) {
      case BinOp::Add: mpz_add(c.raw(), a.raw(), b.raw()); return big_int_to_value(std::move(c), heap);
      case BinOp::Sub: mpz_sub(c.raw(), a.raw(), b.raw()); return big_int_to_value(std::move(c), heap);
      case BinOp::Mul: mpz_mul(c.raw(), a.raw(), b.raw()); return big_int_to_value(std::move(c), heap);
      case BinOp::FloorDiv:
      case BinOp::Mod:
        // GMP traps on a zero divisor instead of reporting it, so the test has to come before
        // either call.
        if (b.is_zero()) return unexpected(exc_error(ExcType::ZeroDivisionError, "integer division or modulo by zero"));
        // The fdiv functions round toward minus infinity, as Python does: -7 // 2 is -4 and -7 % 2
        // is 1. The remainder takes the divisor's sign, and quotient * divisor + remainder gives
        // the dividend again.
        if (op == BinOp::FloorDiv) mpz_fdiv_q(c.raw(), a.raw(), b.raw());
        else mpz_fdiv_r(c.raw(), a.raw(), b.raw());
        return big_int_to_value(std::move(c), heap);
      case BinOp::Div:
        if (b.is_zero()) return unexpected(exc_error(ExcType::ZeroDivisionError, "division by zero"));
        return Value::floating(mpz_get_d(a.raw()) / mpz_get_d(b.raw()));
      case BinOp::Pow:
        // A negative exponent leaves the integers: 2 ** -1 is the float 0.5.
        if (b.sign() < 0) return Value::floating(std::pow(mpz_get_d(a.raw()), mpz_get_d(b.raw())));
        // mpz_get_ui returns just the low bits of a number too large for its type, so longer
        // exponents are refused before it reads them.
        if (b.bit_length() > 32) return unexpected(exc_error(ExcType::OverflowError, "exponent too large"));
        mpz_pow_ui(c.raw(), a.raw(), mpz_get_ui(b.raw()));
        return big_int_to_value(std::move(c), heap);
      // GMP's bit operations treat negative numbers as two's complement with endless sign bits,
      // which matches Python: -1 & 255 is 255.
      case BinOp::And: mpz_and(c.raw(), a.raw(), b.raw()); return big_int_to_value(std::move(c), heap);
      case BinOp::Or: mpz_ior(c.raw(), a.raw(), b.raw()); return big_int_to_value(std::move(c), heap);
      case BinOp::Xor: mpz_xor(c.raw(), a.raw(), b.raw()); return big_int_to_value(std::move(c), heap);
      case BinOp::LShift:
        mpz_mul_2exp(c.raw(), a.raw(), mpz_get_ui(b.raw()));
        return big_int_to_value(std::move(c), heap);
      case BinOp::RShift:
        // Shifting right floors as well, so -5 >> 1 is -3 and not -2.
        mpz_fdiv_q_2exp(c.raw(), a.raw(), mpz_get_ui(b.raw()));
        return big_int_to_value(std::move(c), heap);
    }
  }
  auto num = [&](const Value& v, double& d) {
    if (v.tag == ValueTag::Float) { d = v.f; return true; }
    if (v.tag == ValueTag::Int || v.tag == ValueTag::Bool) { d = static_cast<double>(v.i); return true; }
    return false;
  };
  double x, y;
  // x and y have no value until `num` answers true, and && makes sure both are set before they are
  // used. Two integers were answered above, so at least one operand is a float here.
  if (num(l, x) && num(r, y)) {
    switch (op) {
      case BinOp::Add: return Value::floating(x + y);
      case BinOp::Sub: return Value::floating(x - y);
      case BinOp::Mul: return Value::floating(x * y);
      case BinOp::Div:
        if (y == 0) return unexpected(exc_error(ExcType::ZeroDivisionError, "float division by zero"));
        return Value::floating(x / y);
      case BinOp::FloorDiv:
        if (y == 0) return unexpected(exc_error(ExcType::ZeroDivisionError, "float floor division by zero"));
        return Value::floating(std::floor(x / y));
      case BinOp::Mod: {
        if (y == 0) return unexpected(exc_error(ExcType::ZeroDivisionError, "float modulo by zero"));
        double m = std::fmod(x, y);
        // fmod gives the remainder the dividend's sign, while Python wants the divisor's. For -7.0
        // % 2.0 fmod yields -1.0; the signs differ, so 2.0 is added and the result is 1.0. A zero
        // remainder needs no correction.
        if (m != 0 && ((m < 0) != (y < 0))) m += y;
        return Value::floating(m);
      }
      case BinOp::Pow: return Value::floating(std::pow(x, y));
      // Bitwise operators and shifts have no meaning for floats; they drop through the remaining
      // tests to the TypeError at the end.
      default: break;
    }
  }
  auto ls = str_text(l, heap, ctx.interner), rs = str_text(r, heap, ctx.interner);
  if (op == BinOp::Add && ls && rs) {
    std::string s(*ls);
    s += *rs;
    return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::move(s), 0}));
  }
  if (op == BinOp::Mul && ls && (r.tag == ValueTag::Int)) {
    std::string s;
    // A zero or negative count never enters the loop and gives the empty string.
    for (std::int64_t i = 0; i < r.i; ++i) s += *ls;
    return heap.allocate_value(make_heap_data<HeapKind::Str>(StrData{std::move(s), 0}));
  }
  if (l.is_ref() && r.is_ref()) {
    HeapKind lk = heap.kind(l.heap_id()), rk = heap.kind(r.heap_id());
    if (op == BinOp::Add && lk == HeapKind::List && rk == HeapKind::List) {
      ListData out;
      // The new list needs references of its own, so each item is cloned; both operands keep
      // theirs and stay unchanged.
      for (const Value& v : heap_get<HeapKind::List>(heap.get(l.heap_id())).items) out.items.push_back(heap.clone_value(v));
      for (const Value& v : heap_get<HeapKind::List>(heap.get(r.heap_id())).items) out.items.push_back(heap.clone_value(v));
      out.contains_refs = true;
      return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(out)));
    }
    if (op == BinOp::Add && lk == HeapKind::Tuple && rk == HeapKind::Tuple) {
      std::vector<Value> out;
      for (const Value& v : heap_get<HeapKind::Tuple>(heap.get(l.heap_id())).items) out.push_back(heap.clone_value(v));
      for (const Value& v : heap_get<HeapKind::Tuple>(heap.get(r.heap_id())).items) out.push_back(heap.clone_value(v));
      return heap.alloc_tuple(std::move(out));
    }
  }
  if (l.is_ref() && heap.kind(l.heap_id()) == HeapKind::List && op == BinOp::Mul && r.tag == ValueTag::Int) {
    ListData out;
    const auto& items = heap_get<HeapKind::List>(heap.get(l.heap_id())).items;
    // Appends the whole item run once per count, so [1, 2] * 2 gives [1, 2, 1, 2]; a count of zero
    // or below leaves the result empty.
    for (std::int64_t i = 0; i < r.i; ++i)
      for (const Value& v : items) out.items.push_back(heap.clone_value(v));
    out.contains_refs = true;
    return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(out)));
  }
  const char* text = inplace ? kInplaceText[static_cast<int>(op)] : kOpText[static_cast<int>(op)];
  std::string lt = value_type_name(l, heap, ctx.interner), rt = value_type_name(r, heap, ctx.interner);
  // Going by the type name covers interned and heap strings with one test. Other left operands,
  // tuples included, get the general message.
  if ((op == BinOp::Add) && (lt == "str" || lt == "list"))
    return unexpected(exc_error(ExcType::TypeError, fmt::format("can only concatenate {} (not \"{}\") to {}", lt, rt, lt)));
  return unexpected(exc_error(ExcType::TypeError, fmt::format("unsupported operand type(s) for {}: '{}' and '{}'", text, lt, rt)));
}

Result<bool, ExecError> compare_order(CompareOp op, const Value& l, const Value& r, ValueContext& ctx) {
  CmpOutcome c = OBRIX_TRY(py_cmp(l, r, ctx));
  // Indexed by the comparison code itself, so the symbols have to follow the order of CompareOp.
  static constexpr const char* kSym[] = {"==", "!=", "<", "<=", ">", ">="};
  if (c == CmpOutcome::NotComparable)
    return unexpected(compare_not_supported_error(kSym[static_cast<int>(op)], value_type_name(l, ctx.heap, ctx.interner),
                                                  value_type_name(r, ctx.heap, ctx.interner)));
  // Must come before the switch: an outcome that is neither Less nor Greater would make both <=
  // and >= true.
  if (c == CmpOutcome::Unordered) return false;
  switch (op) {
    case CompareOp::Lt: return c == CmpOutcome::Less;
    case CompareOp::Le: return c != CmpOutcome::Greater;
    case CompareOp::Gt: return c == CmpOutcome::Greater;
    case CompareOp::Ge: return c != CmpOutcome::Less;
    default: return false;
  }
}

Result<std::optional<bool>, ExecError> contains_op(const Value& container, const Value& item, ValueContext& ctx) {
  Heap& heap = ctx.heap;
  if (auto cs = str_text(container, heap, ctx.interner)) {
    auto is = str_text(item, heap, ctx.interner);
    if (!is)
      return unexpected(exc_error(ExcType::TypeError, fmt::format("'in <string>' requires string as left operand, not {}",
                                                                  value_type_name(item, heap, ctx.interner))));
    // A substring search, not a search for single characters: 'bc' in 'abcd' is true, and the
    // empty string is found in any text.
    return std::optional<bool>(cs->find(*is) != std::string_view::npos);
  }
  if (container.is_ref()) {
    HeapData& d = heap.get(container.heap_id());
    switch (heap_kind(d)) {
      case HeapKind::List:
      case HeapKind::Tuple: {
        std::size_t i = 0;
        while (true) {
          // The container is looked up anew on each round, because an item pointer and length
          // taken earlier would be stale if the comparison changed the list. The index survives
          // such a change, and the test against the fresh length ends the search if the list has
          // shrunk.
          HeapData& d2 = heap.get(container.heap_id());
          const Value* items;
          std::size_t n;
          if (heap_kind(d2) == HeapKind::List) { items = heap_get<HeapKind::List>(d2).items.data(); n = heap_get<HeapKind::List>(d2).items.size(); }
          else { items = heap_get<HeapKind::Tuple>(d2).items.data(); n = heap_get<HeapKind::Tuple>(d2).items.size(); }
          if (i >= n) return std::optional<bool>(false);
          // The item is held by a reference of its own during the comparison, so it stays alive
          // even if the container lets go of it meanwhile. The guard drops it on a match, a
          // mismatch and an error alike.
          Value v = heap.clone_value(items[i++]);
          ValueGuard g(heap, v);
          if (OBRIX_TRY(elements_equal(v, item, ctx))) return std::optional<bool>(true);
        }
      }
      case HeapKind::Dict: {
        auto f = OBRIX_TRY(dict_find_key(heap_get<HeapKind::Dict>(d), item, ctx));
        return std::optional<bool>(f.found);
      }
      case HeapKind::Set: return std::optional<bool>(OBRIX_TRY(set_find(heap_get<HeapKind::Set>(d), item, ctx)));
      case HeapKind::FrozenSet:
        return std::optional<bool>(OBRIX_TRY(set_find(heap_get<HeapKind::FrozenSet>(d).storage, item, ctx)));
      case HeapKind::Range: {
        const auto& rg = heap_get<HeapKind::Range>(d);
        if (item.tag != ValueTag::Int) return std::optional<bool>(false);
        std::int64_t v = item.i;
        // The bounds come first, with `stop` excluded and the tests mirrored for a descending
        // range. What remains is whether the value lies on a step: in range(1, 10, 3), 7 gives (7
        // - 1) % 3 == 0 and is a member, while 8 leaves 1 and is not. The step must not be zero.
        if (rg.step > 0 ? (v < rg.start || v >= rg.stop) : (v > rg.start || v <= rg.stop)) return std::optional<bool>(false);
        return std::optional<bool>((v - rg.start) % rg.step == 0);
      }
      case HeapKind::Instance: return std::optional<bool>();
      default: break;
    }
  }
  // Reached by immediates such as an Int and by heap kinds without a case above.
  return unexpected(exc_error(ExcType::TypeError, fmt::format("argument of type '{}' is not a container or iterable",
                                                              value_type_name(container, heap, ctx.interner))));
}

Result<Value, ExecError> unary_neg(const Value& v, ValueContext& ctx) {
  BigInt a;
  if (as_big(v, ctx, a)) {
    // Negating as a BigInt cannot overflow: the smallest 64-bit integer turns into
    // 9223372036854775808, which big_int_to_value then puts on the heap.
    mpz_neg(a.raw(), a.raw());
    return big_int_to_value(std::move(a), ctx.heap);
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("bad operand type for unary -: '{}'", value_type_name(v, ctx.heap, ctx.interner))));
}
Result<Value, ExecError> unary_pos(const Value& v, ValueContext& ctx) {
  BigInt a;
  // The way through BigInt turns a bool into an Int, so +True is 1.
  if (as_big(v, ctx, a)) return big_int_to_value(std::move(a), ctx.heap);
  return unexpected(exc_error(ExcType::TypeError, fmt::format("bad operand type for unary +: '{}'", value_type_name(v, ctx.heap, ctx.interner))));
}
Result<Value, ExecError> unary_invert(const Value& v, ValueContext& ctx) {
  BigInt a;
  if (v.tag != ValueTag::Float && as_big(v, ctx, a)) {
    // The complement is -n - 1, so ~5 is -6.
    mpz_com(a.raw(), a.raw());
    return big_int_to_value(std::move(a), ctx.heap);
  }
  return unexpected(exc_error(ExcType::TypeError, fmt::format("bad operand type for unary ~: '{}'", value_type_name(v, ctx.heap, ctx.interner))));
}
Result<bool, ExecError> counter_inplace(BinOp, HeapId, const Value&, ValueContext&) { return false; }

}  // namespace obrix
