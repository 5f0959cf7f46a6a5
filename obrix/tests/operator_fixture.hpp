/*
 * Turns operands, operators and results into strings, so a test can check a value and an error in
 * the same way. The heap builders of Ops hand the test an owned value; run and shown release just
 * the result, so the operands stay with the caller. Results go through show, which recurses into
 * elements, and failures through err_text. FakeUser takes effect once a test points ctx.user at
 * it, and that pointer has to be cleared before the object goes out of scope.
 */
#pragma once
// Helpers of the operator tests: builders for the operand types, a
// Python-like text of results, and a stand-in for the machine's user-code
// services.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "obrix-types/src/format.hpp"
#include "obrix/src/types/operators.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix::testing {

inline Value I(std::int64_t n) { return Value::integer(n); }
inline Value F(double d) { return Value::floating(d); }
inline Value B(bool b) { return Value::boolean(b); }

// What the tests need of the machine: instance dunders answer from a table
// by name, `iterate` walks a fixed list for instances, `getitem` fails.
class FakeUser : public UserCode {
 public:
  explicit FakeUser(Heap& heap) : heap_(heap) {}
  Result<std::optional<Value>, ExecError> call_instance_dunder(HeapId, std::string_view name,
                                                               std::optional<Value> arg) override {
    // The argument arrives by value with its reference, so it is released here even if no answer
    // is found.
    if (arg) heap_.drop_value(*arg);
    calls.push_back(std::string(name));
    auto it = answers.find(std::string(name));
    // A name absent from the table is a success holding an empty optional, not an error; the call
    // is already recorded in calls by then.
    if (it == answers.end()) return std::optional<Value>();
    return std::optional<Value>(heap_.clone_value(it->second));
  }
  Result<std::optional<bool>, ExecError> dataclass_instance_eq(HeapId, const Value&) override {
    return std::optional<bool>();
  }
  Result<std::uint64_t, ExecError> hash_dataclass_value(HeapId) override { return std::uint64_t{0}; }
  Result<void, ExecError> iterate(const Value& iterable,
                                  const std::function<Result<bool, ExecError>(const Value&)>& each) override {
    // A list or range that reached this point would show up in a test as this odd message, which
    // reveals that the operator did not handle it itself.
    if (!iterable.is_ref() || heap_.kind(iterable.heap_id()) != HeapKind::Instance)
      return unexpected(exc_error(ExcType::TypeError, "not iterable here"));
    for (const Value& v : items) {
      auto go = each(v);
      if (!go.ok()) return unexpected(std::move(go).error());
      // A callback that returns false stops the walk early, and this still counts as success.
      if (!go.value()) break;
    }
    return {};
  }
  Result<Value, ExecError> getitem(const Value&, const Value&) override {
    return unexpected(exc_error(ExcType::KeyError, "missing"));
  }

  // Nothing in this class releases the tables, so a heap value stored in one would keep its
  // reference.
  std::map<std::string, Value> answers;  // immediates only
  std::vector<Value> items;              // immediates only
  std::vector<std::string> calls;

 private:
  Heap& heap_;
};

class Ops : public HeapTest {
 protected:
  Ops() = default;
  explicit Ops(HeapLimits l) : HeapTest(l) {}

  // An interned str, as program constants are.
  Value S(std::string_view s) { return Value::intern_string(interner.intern(s)); }
  Value IB(std::string b) { return Value::intern_bytes(interner.intern_bytes(std::move(b))); }
  // sign * 2**n + add, normalised.
  Value pow2(unsigned n, int sign = 1, std::int64_t add = 0) {
    BigInt b;
    mpz_ui_pow_ui(b.raw(), 2, n);
    // The sign applies to the power before add comes in, so pow2(3, -1, 1) is -8 + 1 = -7, not -9.
    if (sign < 0) mpz_neg(b.raw(), b.raw());
    BigInt a(add);
    mpz_add(b.raw(), b.raw(), a.raw());
    return big_int_to_value(std::move(b), heap);
  }
  // base**n as a value.
  Value ipow(unsigned long base, unsigned n, int sign = 1) {
    BigInt b;
    mpz_ui_pow_ui(b.raw(), base, n);
    if (sign < 0) mpz_neg(b.raw(), b.raw());
    return big_int_to_value(std::move(b), heap);
  }
  Value counter(std::vector<std::pair<Value, Value>> pairs) {
    Value d = dict();
    dict_of(d).flavour = std::make_unique<DictFlavour>(DictFlavour{DictFlavourKind::Counter});
    for (auto& [k, v] : pairs) {
      // EXPECT is used because ASSERT needs a function returning void. Keys and values are not
      // released here, so the caller gives them up to the dict.
      auto r = dict_set_item(dict_of(d), k, v, ctx);
      EXPECT_TRUE(r.ok());
    }
    return d;
  }
  Value plain_dict(std::vector<std::pair<Value, Value>> pairs) {
    Value d = dict();
    for (auto& [k, v] : pairs) EXPECT_TRUE(dict_set_item(dict_of(d), k, v, ctx).ok());
    return d;
  }
  Value set_of_items(std::vector<Value> items) {
    Value s = set();
    for (const Value& v : items) EXPECT_TRUE(set_add(set_of(s), v, ctx).ok());
    return s;
  }
  Value view(HeapKind k, const Value& d) {
    // The view gets its own reference to the dict, so the test still owns d and has to drop both.
    // d must be a heap value, as its heap id is taken.
    DictViewData v{heap.clone_value(d).heap_id()};
    switch (k) {
      case HeapKind::DictKeys: return heap.allocate_value(make_heap_data<HeapKind::DictKeys>(v));
      case HeapKind::DictItems: return heap.allocate_value(make_heap_data<HeapKind::DictItems>(v));
      default: return heap.allocate_value(make_heap_data<HeapKind::DictValues>(v));
    }
  }
  Value deque(std::vector<Value> items, std::optional<std::size_t> maxlen = std::nullopt) {
    DequeData q;
    // The flag must be true if any item is a heap value, and both it and len are read before items
    // is moved from. Nothing trims to maxlen, so pass no more items than it allows.
    for (const Value& v : items) q.contains_refs |= v.is_ref();
    q.len = items.size();
    q.buf = std::move(items);
    q.maxlen = maxlen;
    return heap.allocate_value(make_heap_data<HeapKind::Deque>(std::move(q)));
  }
  Value namedtuple(std::vector<Value> items) {
    std::vector<NameText> fields;
    for (std::size_t i = 0; i < items.size(); ++i) fields.push_back(NameText::text(fmt::format("f{}", i)));
    NamedTupleData t(NamedTupleShapeRef::make(NameText::text("P"), std::move(fields)), items.data(), items.size());
    return heap.allocate_value(make_heap_data<HeapKind::NamedTuple>(std::move(t)));
  }
  Value range(std::int64_t a, std::int64_t b, std::int64_t s) {
    return heap.allocate_value(make_heap_data<HeapKind::Range>(RangeData{a, b, s}));
  }
  // Packs year << 13 | ordinal day << 4, leaving the low four bits zero; an ordinal of up to 366
  // fits the nine bits between. For 2024-03-01 the ordinal is 59 + 1 + 1 = 61, where one 1 is the
  // day and the other the leap day, which counts from March on. The result is 16580608 + 976 =
  // 16581584.
  static std::int32_t packed(int y, int m, int d) {
    static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int ordinal = kBefore[m - 1] + d + (leap && m > 2 ? 1 : 0);
    return (y << 13) | (ordinal << 4);
  }
  Value date(int y, int m, int d) { return heap.allocate_value(make_heap_data<HeapKind::Date>(DateData{packed(y, m, d)})); }
  Value td(std::int64_t micros) {
    // Division truncates toward zero, so both parts carry the sign of micros: -1500000 gives -1
    // second and -500000 microseconds, passed on as -500000000 nanoseconds.
    std::int64_t s = micros / 1000000, us = micros % 1000000;
    return heap.allocate_value(make_heap_data<HeapKind::TimeDelta>(make_timedelta(s, us * 1000)));
  }
  Value days(std::int64_t d, std::int64_t seconds = 0) {
    return heap.allocate_value(make_heap_data<HeapKind::TimeDelta>(make_timedelta(d * 86400 + seconds, 0)));
  }
  Value datetime(int y, int m, int d, int h, int mi, std::optional<int> offset = std::nullopt) {
    DateTimeData dt;
    dt.date = packed(y, m, d);
    dt.seconds_of_day = static_cast<std::uint32_t>(h * 3600 + mi * 60);
    // The optional is tested and not its value, so an offset of 0 still makes an aware datetime.
    // The new time zone's reference goes into dt and is not released here.
    if (offset) {
      dt.aware = true;
      dt.offset_seconds = *offset;
      dt.tz = heap.allocate(make_heap_data<HeapKind::TimeZone>(TimeZoneData{*offset, std::nullopt}));
    }
    return heap.allocate_value(make_heap_data<HeapKind::DateTime>(std::move(dt)));
  }
  Value path(std::string p) { return heap.allocate_value(make_heap_data<HeapKind::Path>(PathData{std::move(p)})); }

  static std::string err_text(const ExecError& e) {
    if (e.is_internal()) return "internal: " + e.internal_message();
    return fmt::format("{}: {}", exc_type_name(e.exc_type()), e.raise().exc.arg.value_or(""));
  }
  // A Python-like text of a value (insertion order for sets and dicts).
  std::string show(const Value& v);
  // l op r as text (or the error's "Type: message"); the result is released.
  std::string run(BinOp op, const Value& l, const Value& r, bool inplace = false) {
    auto res = binary_op(op, l, r, ctx, inplace);
    if (!res.ok()) return err_text(res.error());
    std::string s = show(*res);
    heap.drop_value(*res);
    return s;
  }
  std::string shown(Result<Value, ExecError> res) {
    if (!res.ok()) return err_text(res.error());
    std::string s = show(*res);
    heap.drop_value(*res);
    return s;
  }
};

// Immediates are rendered from the tag, and a Ref goes on to the switch over heap kinds, where a
// kind without a case falls back to value_debug. A value must not contain itself, or the recursion
// would not end.
inline std::string Ops::show(const Value& v) {
  auto join = [this](const Value* items, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? ", " : "") + show(items[i]);
    return s;
  };
  switch (v.tag) {
    case ValueTag::Bool: return v.i ? "True" : "False";
    case ValueTag::Int: return std::to_string(v.i);
    case ValueTag::Float: return format_float_repr(v.f);
    case ValueTag::None: return "None";
    case ValueTag::InternString: return format_str_repr(interner.get_str(v.string_id()));
    case ValueTag::InternBytes: return format_bytes_repr(interner.get_bytes(v.bytes_id()));
    case ValueTag::Ref: break;
    default: return value_debug(v);
  }
  HeapData& d = heap.get(v.heap_id());
  switch (heap_kind(d)) {
    case HeapKind::Str: return format_str_repr(heap_get<HeapKind::Str>(d).text);
    case HeapKind::Bytes: return format_bytes_repr(heap_get<HeapKind::Bytes>(d).bytes);
    case HeapKind::LongInt: return heap_get<HeapKind::LongInt>(d).value.to_string();
    case HeapKind::List: {
      auto& l = heap_get<HeapKind::List>(d).items;
      return "[" + join(l.data(), l.size()) + "]";
    }
    case HeapKind::Tuple: {
      auto& t = heap_get<HeapKind::Tuple>(d).items;
      Value buf[TupleItems::kPackedMax];
      return "(" + join(t.read(buf), t.size()) + (t.size() == 1 ? ",)" : ")");
    }
    case HeapKind::Set:
    case HeapKind::FrozenSet: {
      bool frozen = heap_kind(d) == HeapKind::FrozenSet;
      const SetStorage& s = frozen ? heap_get<HeapKind::FrozenSet>(d).storage : heap_get<HeapKind::Set>(d);
      std::vector<Value> items;
      // These are plain copies that take no reference, so they must not be dropped.
      for (const SetEntry& e : s.entries) items.push_back(e.value);
      std::string body = items.empty() ? "" : "{" + join(items.data(), items.size()) + "}";
      if (frozen) return "frozenset(" + body + ")";
      return items.empty() ? "set()" : body;
    }
    case HeapKind::Dict: {
      const Dict& m = heap_get<HeapKind::Dict>(d);
      std::string s;
      for (const DictEntry& e : m.live()) s += (s.empty() ? "" : ", ") + show(e.key) + ": " + show(e.value);
      if (m.flavour && m.flavour->kind == DictFlavourKind::Counter) return "Counter({" + s + "})";
      return "{" + s + "}";
    }
    case HeapKind::Deque: {
      const DequeData& q = heap_get<HeapKind::Deque>(d);
      std::vector<Value> items;
      for (std::size_t i = 0; i < q.len; ++i) items.push_back(q.at(i));
      std::string s = "deque([" + join(items.data(), items.size()) + "]";
      if (q.maxlen) s += fmt::format(", maxlen={}", *q.maxlen);
      return s + ")";
    }
    case HeapKind::Date:
    case HeapKind::DateTime: {
      bool is_dt = heap_kind(d) == HeapKind::DateTime;
      std::int32_t p = is_dt ? heap_get<HeapKind::DateTime>(d).date : heap_get<HeapKind::Date>(d).day;
      // Reverses packed: the mask 0x1ff takes the nine ordinal bits, then the loop strips whole
      // months. Ordinal 61 of 2024 loses 31 and then 29, which leaves day 1 of month 3.
      int y = p >> 13, ord = (p >> 4) & 0x1ff, m = 1;
      bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      int len[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      while (ord > len[m - 1]) ord -= len[m++ - 1];
      std::string s = fmt::format("{:04}-{:02}-{:02}", y, m, ord);
      if (!is_dt) return "date(" + s + ")";
      const DateTimeData& dt = heap_get<HeapKind::DateTime>(d);
      s += fmt::format(" {:02}:{:02}:{:02}", dt.seconds_of_day / 3600, dt.seconds_of_day / 60 % 60, dt.seconds_of_day % 60);
      if (dt.nanos) s += fmt::format(".{:06}", dt.nanos / 1000);
      if (dt.aware) s += fmt::format(" {:+}s", dt.offset_seconds);
      return "datetime(" + s + ")";
    }
    case HeapKind::TimeDelta: {
      const TimeDeltaData& t = heap_get<HeapKind::TimeDelta>(d);
      // Rounds days down so that the seconds part is never negative: -1 second gives day -1 and
      // 86399 seconds, and -86400 gives day -1 and 0 seconds.
      std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : -((-t.seconds + 86399) / 86400);
      return fmt::format("timedelta({}, {}, {})", days, t.seconds - days * 86400, t.nanos / 1000);
    }
    case HeapKind::Path: return "Path('" + heap_get<HeapKind::Path>(d).text + "')";
    default: return value_debug(v);
  }
}

}  // namespace obrix::testing
