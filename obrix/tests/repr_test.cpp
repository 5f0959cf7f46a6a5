/*
 * Checks the text that repr(), str() and format() give for the interpreter's values, and also the
 * repr cut to a budget, the string values returned by py_str_value and py_repr_value, and identity
 * numbers. The fixture builds values on a test heap and passes them with ctx to the rendering
 * functions; text and error are both turned into a plain string for comparison. Methods of user
 * classes are reached through ctx.user, here a callback that a test can replace. Heap values are
 * reference counted, so a test drops what it made, and cycles need collect_cycles() as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "obrix-types/src/builtin_function.hpp"
#include "obrix/src/format/fstring.hpp"
#include "obrix/src/values/identity.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/value_access.hpp"
#include "obrix/tests/heap_fixture.hpp"

namespace obrix::testing {
namespace {

// Stands in for the virtual machine: runs "dunders" through a callback.
class FakeUser : public UserCode {
 public:
  explicit FakeUser(Heap& heap) : heap_(heap) {}
  // Plays the methods of the instances: an empty optional means that the instance has no such
  // method, a value is the method's result, and an error is what it raised. While it is unset, no
  // instance has methods.
  std::function<Result<std::optional<Value>, ExecError>(HeapId, std::string_view)> dunder;
  std::map<FunctionId, StringId> names;

  Result<std::optional<Value>, ExecError> call_instance_dunder(HeapId instance, std::string_view name,
                                                               std::optional<Value> arg) override {
    // The callback is not given the argument, so its reference is released here; otherwise it
    // would leak.
    if (arg) heap_.drop_value(*arg);
    if (!dunder) return std::optional<Value>();
    return dunder(instance, name);
  }
  Result<std::optional<bool>, ExecError> dataclass_instance_eq(HeapId, const Value&) override {
    return std::optional<bool>();
  }
  Result<std::uint64_t, ExecError> hash_dataclass_value(HeapId) override { return std::uint64_t{0}; }
  std::optional<StringId> function_name(FunctionId f) override {
    auto it = names.find(f);
    // An id without a name gives an empty optional. ImmediateValues uses id 4 for this and expects
    // an InternalError from the repr.
    if (it == names.end()) return std::nullopt;
    return it->second;
  }

 private:
  Heap& heap_;
};

class Repr : public HeapTest {
 protected:
  // The base class is built before user, so the heap exists when FakeUser takes its reference to
  // it. Pointing ctx.user at the fake is what makes the rendering call back into the test.
  explicit Repr(HeapLimits limits = {}) : HeapTest(limits), user(heap) { ctx.user = &user; }

  // The text, or "Type: message" of the failure.
  static std::string outcome(Result<void, ExecError>& r, const std::string& text) {
    if (r.ok()) return text;
    // Internal errors are sorted out first, because their text is read through internal_message()
    // and not through raise().
    if (r.error().is_internal()) return "internal: " + r.error().internal_message();
    const auto& exc = r.error().raise().exc;
    std::string s(exc_type_name(exc.exc_type));
    if (!r.error().is_catchable()) s = "uncatchable " + s;
    return s + ": " + exc.arg.value_or("");
  }
  // On failure only the error is returned and the text written so far is discarded, so a
  // comparison cannot pass on a half-written repr.
  std::string R(const Value& v) {
    std::string out;
    auto r = py_repr(v, ctx, out);
    return outcome(r, out);
  }
  std::string S(const Value& v) {
    std::string out;
    auto r = py_str(v, ctx, out);
    return outcome(r, out);
  }
  // Both the repr and str, for values whose two forms agree.
  void expect_both(const Value& v, const std::string& text) {
    EXPECT_EQ(R(v), text);
    EXPECT_EQ(S(v), text);
  }

  // The text lives in the interner and not on the heap, so the tests do not drop these values.
  Value interned(const char* text) { return Value::intern_string(interner.intern(text)); }
  Value heap_value(HeapData&& d) { return heap.allocate_value(std::move(d)); }
  Value deque(std::vector<Value> items, std::optional<std::size_t> maxlen) {
    DequeData q;
    q.len = items.size();
    // The flag says whether an item is a heap reference. Like len, it is computed before items is
    // moved from.
    for (const Value& v : items) q.contains_refs |= v.is_ref();
    q.buf = std::move(items);
    q.maxlen = maxlen;
    return heap_value(make_heap_data<HeapKind::Deque>(std::move(q)));
  }
  // Takes over the references of k and v; a caller that wants to keep its own passes a clone.
  void dict_put(const Value& d, Value k, Value v) {
    auto r = dict_set_item(dict_of(d), k, v, ctx);
    ASSERT_TRUE(r.ok());
    // Setting a key that already exists hands back the displaced value, and its reference has to
    // be released here.
    if (r.value()) heap.drop_value(*r.value());
  }
  // An undefined factory means that none was given; a default dict then prints None in its place.
  Value flavoured(DictFlavourKind k, Value factory = Value::undefined()) {
    Value d = dict();
    dict_of(d).flavour = std::make_unique<DictFlavour>(DictFlavour{k, factory});
    return d;
  }
  // The field names are interned while the type name is held as text, and the items are handed
  // over in the order of the fields.
  Value namedtuple(const char* name, std::vector<const char*> fields, std::vector<Value> items) {
    std::vector<NameText> names;
    for (const char* f : fields) names.push_back(NameText::interned(interner.intern(f)));
    NamedTupleData t(NamedTupleShapeRef::make(NameText::text(name), std::move(names)), items.data(), items.size());
    return heap_value(make_heap_data<HeapKind::NamedTuple>(std::move(t)));
  }
  // A missing args tuple is different from an empty one. Without it the repr is built from the
  // message, as in ValueError('bad'); with an empty one the repr is Exception(), although a
  // message is present.
  Value exception(ExcType t, std::optional<std::string> msg, std::optional<std::vector<Value>> args) {
    ExceptionData e;
    e.exc.reset(new SimpleException(t, std::move(msg), std::nullopt));
    if (args) e.args = tuple(std::move(*args));
    return heap_value(make_heap_data<HeapKind::Exception>(std::move(e)));
  }
  // The year starts at bit 13 and the day of the year at bit 4: day 60 of 2024 gives 2024 * 8192 +
  // 60 * 16 = 16581568. The largest day, 366, becomes 5856 and stays below 8192, so it cannot run
  // into the year.
  static std::int32_t packed_day(int year, int ordinal) { return (year << 13) | (ordinal << 4); }

  FakeUser user;
};

// Floats switch to the exponent form from 1e16 up and below 0.0001: 1e15 is written with its
// zeros, 1e16 as 1e+16, and 1e-05 keeps two exponent digits. The address shown for dumps is its
// identity in hex, (65536 + 2 * 256 + 1) * 32 + 11 = 0x20402b, the same number that the Identities
// test checks.
TEST_F(Repr, ImmediateValues) {
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {Value::none(), "None"},
      {Value::boolean(true), "True"},
      {Value::boolean(false), "False"},
      {Value::ellipsis(), "Ellipsis"},
      {Value::not_implemented(), "NotImplemented"},
      {Value::integer(INT64_MIN), "-9223372036854775808"},
      {Value::integer(0), "0"},
      {Value::floating(1e16), "1e+16"},
      {Value::floating(1e-05), "1e-05"},
      {Value::floating(0.0001), "0.0001"},
      {Value::floating(-0.0), "-0.0"},
      {Value::floating(NAN), "nan"},
      {Value::floating(-INFINITY), "-inf"},
      {Value::floating(0.1), "0.1"},
      {Value::floating(100.0), "100.0"},
      {Value::floating(1e15), "1000000000000000.0"},
      {Value::floating(123456789012345678.0), "1.2345678901234568e+17"},
      {Value::floating(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Value::floating(5e-324), "5e-324"},
      {Value::floating(2.5e-5), "2.5e-05"},
      {Value::builtin_function(static_cast<std::uint8_t>(BuiltinFunction::Len)), "<built-in function len>"},
      {Value::builtin_type(static_cast<std::uint8_t>(TypeKind::Int)), "<class 'int'>"},
      {Value::builtin_type(static_cast<std::uint8_t>(TypeKind::Date)), "<class 'datetime.date'>"},
      {Value::exc_type(ExcType::ValueError), "<class 'ValueError'>"},
      {Value::exc_type(ExcType::JsonDecodeError), "<class 'json.JSONDecodeError'>"},
      {Value::marker(static_cast<std::uint16_t>(StaticStrings::Any)), "typing.Any"},
      {Value::marker(static_cast<std::uint16_t>(StaticStrings::UnionType)), "<class 'typing.Union'>"},
      {Value::marker(static_cast<std::uint16_t>(StaticStrings::Stdout)), "<stdout>"},
      {Value::property(), "<property Os(GetEnviron)>"},
      {Value::module_function(2, 1), "<function dumps at 0x20402b>"},
  };
  for (const Case& c : cases) expect_both(c.v, c.text);
  user.names[3] = interner.intern("f");
  EXPECT_EQ(R(Value::def_function(3)), "<function 'f' at 0x6c>");  // id 3 * 32 + 12
  // Only id 3 was given a name. A function without one breaks an invariant of the interpreter, so
  // it throws and does not come back as an error result.
  EXPECT_THROW(R(Value::def_function(4)), InternalError);
}

TEST_F(Repr, StrAndBytesLiterals) {
  struct Case {
    const char* text;
    const char* repr;
  } cases[] = {
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"\t\n\r\\", "'\\t\\n\\r\\\\'"},
      {"\x7f\xc2\x85", "'\\x7f\\x85'"},
      {"\xc2\xa0|\xe2\x80\x8b|\xf4\x8f\xbf\xbf", "'\\xa0|\\u200b|\\U0010ffff'"},
      {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 ", "'\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 '"},
  };
  for (const Case& c : cases) {
    Value h = str(c.text);
    EXPECT_EQ(R(h), c.repr);
    // The same text is rendered once from the heap and once from the interner, as both kinds of
    // string must look the same.
    EXPECT_EQ(R(interned(c.text)), c.repr);
    EXPECT_EQ(S(h), c.text);
    heap.drop_value(h);
  }
  // The length is passed because a plain C string would end at the zero byte and give an empty
  // text.
  Value nul = str(std::string("\0", 1));
  EXPECT_EQ(R(nul), "'\\x00'");
  heap.drop_value(nul);
  Value b1 = bytes("it's"), b2 = bytes("\x80\xff"), b3 = bytes("");
  expect_both(b1, "b\"it's\"");
  expect_both(b2, "b'\\x80\\xff'");
  expect_both(b3, "b''");
  EXPECT_EQ(R(Value::intern_bytes(interner.intern_bytes("a\tb"))), "b'a\\tb'");
  drop({b1, b2, b3});
  std::string long_text(10000, 'a');
  // The only character to escape sits in the middle of a long run, so the text on both sides of it
  // has to be copied whole.
  long_text[5000] = '\n';
  Value long_str = str(long_text);
  EXPECT_EQ(R(long_str), "'" + long_text.substr(0, 5000) + "\\n" + long_text.substr(5001) + "'");
  heap.drop_value(long_str);
  // Unlike the repr, ascii_escape adds no quotes of its own and leaves the one in the input alone,
  // but it escapes printable characters such as é as well.
  EXPECT_EQ(ascii_escape("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80'"), "a\\xe9\\u20ac\\U0001f600'");
}

// An empty set or frozenset is written as a call, since {} is the empty dict. A one-item tuple
// keeps its comma, a range leaves out a step of 1, a slice names its three parts even when they
// are None, and a deque shows its maxlen even when it is 0.
TEST_F(Repr, ContainerForms) {
  Value one = Value::integer(1), two = Value::integer(2);
  Value items[] = {
      list({}), tuple({}), set(), frozenset({}), dict(), flavoured(DictFlavourKind::Counter), deque({}, std::nullopt),
      tuple({Value::integer(5)}), list({Value::integer(5)}), deque({one, two}, 3), deque({}, 0),
      heap_value(make_heap_data<HeapKind::Range>(RangeData{0, 10, 1})),
      heap_value(make_heap_data<HeapKind::Range>(RangeData{10, 0, -2})),
      heap_value(make_heap_data<HeapKind::Slice>(SliceData{std::nullopt, 3, std::nullopt})),
      frozenset({one, two}), namedtuple("P", {"x", "y"}, {one, str("a")}), namedtuple("E", {}, {}),
      tuple({str("a"), list({}), Value::none()}),
  };
  const char* want[] = {
      "[]", "()", "set()", "frozenset()", "{}", "Counter()", "deque([])", "(5,)", "[5]", "deque([1, 2], maxlen=3)",
      "deque([], maxlen=0)", "range(0, 10)", "range(10, 0, -2)", "slice(None, 3, None)", "frozenset({1, 2})",
      "P(x=1, y='a')", "E()", "('a', [], None)",
  };
  // Values and texts are paired by position. This guards only their number: an entry added to one
  // array alone fails to compile, but the order has to be kept by hand.
  static_assert(std::size(items) == std::size(want));
  for (std::size_t i = 0; i < std::size(items); ++i) expect_both(items[i], want[i]);
  for (const Value& v : items) heap.drop_value(v);

  Value s = set();
  ASSERT_TRUE(set_add(set_of(s), Value::integer(5), ctx).ok());
  expect_both(s, "{5}");
  Value dd = flavoured(DictFlavourKind::DefaultDict,
                       Value::builtin_type(static_cast<std::uint8_t>(TypeKind::List)));
  dict_put(dd, str("k"), list({}));
  expect_both(dd, "defaultdict(<class 'list'>, {'k': []})");
  Value dd_none = flavoured(DictFlavourKind::DefaultDict);
  expect_both(dd_none, "defaultdict(None, {})");
  Value d = dict();
  dict_put(d, str("a"), Value::integer(1));
  dict_put(d, Value::integer(2), tuple({Value::integer(3), Value::integer(4)}));
  expect_both(d, "{'a': 1, 2: (3, 4)}");
  const char* views[] = {"dict_keys(['a', 2])", "dict_items([('a', 1), (2, (3, 4))])", "dict_values([1, (3, 4)])"};
  HeapKind kinds[] = {HeapKind::DictKeys, HeapKind::DictItems, HeapKind::DictValues};
  for (int i = 0; i < 3; ++i) {
    HeapData view = kinds[i] == HeapKind::DictKeys    ? make_heap_data<HeapKind::DictKeys>(DictViewData{d.heap_id()})
                    : kinds[i] == HeapKind::DictItems ? make_heap_data<HeapKind::DictItems>(DictViewData{d.heap_id()})
                                                      : make_heap_data<HeapKind::DictValues>(DictViewData{d.heap_id()});
    // The view is built from a bare heap id, so the reference it gives back when dropped has to be
    // counted here. Without this, dropping the view would use up the reference that d still needs.
    heap.inc_ref(d.heap_id());
    Value v = heap_value(std::move(view));
    expect_both(v, views[i]);
    heap.drop_value(v);
  }
  drop({s, dd, dd_none, d});
}

// Pairs are ordered by falling count, with int and float compared as numbers: 3, 2.5, 1, 1. The
// tie between a and c keeps the order of insertion.
TEST_F(Repr, CounterOrdersByCountStably) {
  Value c = flavoured(DictFlavourKind::Counter);
  dict_put(c, interned("a"), Value::integer(1));
  dict_put(c, interned("b"), Value::integer(3));
  dict_put(c, interned("c"), Value::integer(1));
  dict_put(c, interned("d"), Value::floating(2.5));
  EXPECT_EQ(R(c), "Counter({'b': 3, 'd': 2.5, 'a': 1, 'c': 1})");
  dict_put(c, interned("e"), str("x"));
  // The order of most_common: the first pair it cannot order is named.
  EXPECT_EQ(R(c), "TypeError: '<' not supported between instances of 'float' and 'str'");
  heap.drop_value(c);
}

TEST_F(Repr, RecursiveContainersShowMarks) {
  Value l = list({});
  // The list receives a counted reference to itself. Writing to items directly goes round the list
  // operations, so contains_refs is set by hand on the next line.
  list_of(l).items.push_back(heap.clone_value(l));
  list_of(l).contains_refs = true;
  expect_both(l, "[[...]]");
  Value d = dict();
  dict_put(d, str("self"), heap.clone_value(d));
  expect_both(d, "{'self': {...}}");
  Value inner = list({});
  Value t = tuple({heap.clone_value(inner)});
  list_of(inner).items.push_back(heap.clone_value(t));
  list_of(inner).contains_refs = true;
  // t holds inner and inner holds t, so the second meeting with t writes (...) inside the list,
  // and the outer tuple still ends with the comma of a single item.
  expect_both(t, "([(...)],)");
  // A namedtuple is marked like the other containers.
  Value field = list({});
  Value p = namedtuple("P", {"x"}, {heap.clone_value(field)});
  list_of(field).items.push_back(heap.clone_value(p));
  list_of(field).contains_refs = true;
  // The mark of the namedtuple is a bare "..."; the brackets round it belong to the list in its
  // field.
  expect_both(p, "P(x=[...])");
  Value q = deque({}, std::nullopt);
  auto& qd = heap_get<HeapKind::Deque>(heap.get(q.heap_id()));
  qd.buf.push_back(heap.clone_value(q));
  qd.len = 1;
  qd.contains_refs = true;
  expect_both(q, "deque([[...]])");
  drop({l, d, inner, t, field, p, q});
  // Dropping the test's own references leaves the cycles holding themselves, so they are freed
  // only by the collector.
  heap.collect_cycles();
}

// Past the recursion limit each container writes its limit form instead of
// failing: lists and tuples "...", dicts and sets "{...}", a deque inside
// its own name; an empty set or dict keeps its form. A dict view met at the
// limit still raises.
TEST_F(Repr, NestingPastTheRecursionLimitWritesLimitForms) {
  const std::size_t limit = heap.recursion_limit();
  // Wraps a value in limit + 200 containers, so that the rendering meets the limit well before the
  // innermost one. The make function takes over the value it wraps.
  auto nest = [&](Value inner, auto make) {
    for (std::size_t i = 0; i < limit + 200; ++i) inner = make(inner);
    return inner;
  };
  // Expects exactly limit openings, one mark for the container met at the limit, and limit
  // closings; the 200 levels below that leave no trace in the text.
  auto form = [&](std::string_view open, std::string_view mark, std::string_view close) {
    std::string s;
    for (std::size_t i = 0; i < limit; ++i) s += open;
    s += mark;
    for (std::size_t i = 0; i < limit; ++i) s += close;
    return s;
  };
  Value l = nest(list({}), [&](Value v) { return list({v}); });
  EXPECT_EQ(R(l), form("[", "...", "]"));
  Value t = nest(tuple({}), [&](Value v) { return tuple({v}); });
  EXPECT_EQ(R(t), form("(", "...", ",)"));
  Value d = nest(dict(), [&](Value v) {
    Value out = dict();
    dict_put(out, Value::integer(1), v);
    return out;
  });
  EXPECT_EQ(S(d), form("{1: ", "{...}", "}"));
  Value q = nest(list({}), [&](Value v) { return deque({v}, 2); });
  EXPECT_EQ(R(q), form("deque([", "deque(..., maxlen=2)", "], maxlen=2)"));
  // The innermost empty containers at the limit.
  Value empty_set = nest(set(), [&](Value v) { return list({v}); });
  EXPECT_EQ(R(empty_set).substr(0, 3), "[[[");
  Value at_limit_dict = dict();
  Value at_limit_set = set();
  ASSERT_TRUE(set_add(set_of(at_limit_set), Value::integer(1), ctx).ok());
  dict_put(at_limit_dict, Value::integer(1), Value::integer(2));
  // Starting with the depth at the limit makes the outermost container meet it, without the need
  // to build a deep value.
  ctx.depth = limit;
  EXPECT_EQ(R(at_limit_dict), "{...}");
  EXPECT_EQ(R(at_limit_set), "{...}");
  Value empty = set();
  EXPECT_EQ(R(empty), "set()");
  Value view = heap_value(make_heap_data<HeapKind::DictKeys>(DictViewData{at_limit_dict.heap_id()}));
  // As in ContainerForms, the view needs its own counted reference to the dict, because both are
  // dropped at the end.
  heap.inc_ref(at_limit_dict.heap_id());
  EXPECT_EQ(R(view), "RecursionError: maximum recursion depth exceeded");
  ctx.depth = 0;
  drop({l, t, d, q, empty_set, at_limit_dict, at_limit_set, empty, view});
}

TEST_F(Repr, InstancesThroughTheirDunders) {
  Value plain_cls = klass("Foo");
  Value plain = instance(plain_cls);
  // The address in the default form is the instance's heap id in hex. No callback is set yet, so
  // the instance has neither __repr__ nor __str__.
  std::string hex = fmt::format("{:x}", plain.heap_id());
  expect_both(plain, "<Foo object at 0x" + hex + ">");

  Value cls = klass("Bar");
  Value a = instance(cls);
  Value answer = Value::none();
  // The variable answer is captured by reference, so the assignments below change what the method
  // returns. A clone is returned because the caller takes over the result, while the test keeps
  // its own reference.
  user.dunder = [&](HeapId id, std::string_view name) -> Result<std::optional<Value>, ExecError> {
    if (id != a.heap_id()) return std::optional<Value>();
    if (name == "__repr__") return std::optional<Value>(heap.clone_value(answer));
    return std::optional<Value>();
  };
  answer = str("Bar!");
  Value holder = list({heap.clone_value(a)});
  // The result of __repr__ goes into the list as it is, without the quotes that a str element
  // would get.
  EXPECT_EQ(R(holder), "[Bar!]");
  EXPECT_EQ(S(a), "Bar!");  // no __str__: str() uses __repr__
  heap.drop_value(answer);
  answer = Value::integer(5);
  EXPECT_EQ(R(a), "TypeError: __repr__ returned non-string (type int)");
  EXPECT_EQ(R(holder), "TypeError: __repr__ returned non-string (type int)");

  // From here on the instance has only __str__, so str() reaches the type check of that method and
  // no longer falls back to __repr__.
  user.dunder = [&](HeapId, std::string_view name) -> Result<std::optional<Value>, ExecError> {
    if (name == "__str__") return std::optional<Value>(heap.clone_value(answer));
    return std::optional<Value>();
  };
  answer = Value::none();
  EXPECT_EQ(S(a), "TypeError: __str__ returned non-string (type NoneType)");
  answer = str("the text");
  auto sv = py_str_value(a, ctx);
  ASSERT_TRUE(sv.ok());
  EXPECT_TRUE(sv.value().eq_immediate(answer)) << "a str from __str__ is returned as it is";
  heap.drop_value(sv.value());
  user.dunder = [&](HeapId, std::string_view) -> Result<std::optional<Value>, ExecError> {
    return unexpected(exc_error(ExcType::ZeroDivisionError, "boom"));
  };
  // An error raised by an element comes out of the list's repr unchanged, with nothing of the list
  // added.
  EXPECT_EQ(R(holder), "ZeroDivisionError: boom");
  drop({plain, plain_cls, a, cls, holder, answer});
}

// A class is treated as a dataclass because of its __dataclass_fields__ dict, whose keys give the
// names and the order of the attributes, while the values are read from the instance. A field
// without an attribute is an error and is not left out, which is what the instance without y
// shows.
TEST_F(Repr, DataclassInstances) {
  auto field = [&](const char* name) {
    return heap_value(make_heap_data<HeapKind::DataclassField>(DataclassFieldData{interner.intern(name)}));
  };
  Value fields = dict();
  dict_put(fields, interned("x"), field("x"));
  dict_put(fields, interned("y"), field("y"));
  Value point = klass("Point", {{"__dataclass_fields__", heap.clone_value(fields)}});
  Value p = instance(point);
  set_attr(p, "x", Value::integer(1));
  set_attr(p, "y", str("a"));
  expect_both(p, "Point(x=1, y='a')");
  Value q = instance(point);
  set_attr(q, "x", Value::integer(1));
  EXPECT_EQ(R(q), "AttributeError: 'Point' object has no attribute 'y'");

  Value node_fields = dict();
  dict_put(node_fields, interned("next"), field("next"));
  Value node = klass("Node", {{"__dataclass_fields__", heap.clone_value(node_fields)}});
  Value n = instance(node);
  set_attr(n, "next", heap.clone_value(n));
  // The node is its own next. A dataclass instance met again is marked by a bare "...", without
  // its class name.
  EXPECT_EQ(R(n), "Node(next=...)");

  Value empty = klass("Empty", {{"__dataclass_fields__", dict()}});
  Value e = instance(empty);
  EXPECT_EQ(R(e), "Empty()");
  drop({fields, point, p, q, node_fields, node, n, empty, e});
  heap.collect_cycles();
}

// A user __repr__ that empties the container being written: the loop stops
// at the current end instead of reading freed slots.
TEST_F(Repr, ContainersShrunkWhileWritten) {
  Value cls = klass("Shrinker");
  Value a = instance(cls);
  Value l = list({heap.clone_value(a), str("b"), str("c")});
  Value d = dict();
  dict_put(d, Value::integer(1), heap.clone_value(a));
  dict_put(d, Value::integer(2), str("x"));
  user.dunder = [&](HeapId, std::string_view name) -> Result<std::optional<Value>, ExecError> {
    if (name != "__repr__") return std::optional<Value>();
    // Both containers give up their references to the instance while its own __repr__ is running;
    // the reference held by the variable a keeps it alive.
    drop_value_vec(list_of(l).items, heap);
    dict_clear(dict_of(d), heap);
    return std::optional<Value>(str("A"));
  };
  // The list began with three items but is empty after the first one is written, so b and c do not
  // appear. The same call emptied the dict too, which is why both are filled again before the dict
  // is rendered.
  EXPECT_EQ(R(l), "[A]");
  list_of(l).items.push_back(heap.clone_value(a));
  dict_put(d, Value::integer(1), heap.clone_value(a));
  dict_put(d, Value::integer(2), str("x"));
  EXPECT_EQ(R(d), "{1: A}");
  drop({a, cls, l, d});
}

TEST_F(Repr, BoundedOperandTexts) {
  auto bounded = [&](const Value& v, std::size_t budget) {
    auto r = bounded_repr(v, ctx, budget);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::string();
  };
  Value s = str("abcdefgh");
  // The budget counts bytes of the repr and leaves the ellipsis out: 5 bytes are the quote and
  // abcd, and the three-byte ellipsis comes on top.
  EXPECT_EQ(bounded(s, 5), "'abcd\xE2\x80\xA6");
  EXPECT_EQ(bounded(s, 10), "'abcdefgh'");  // exactly the budget: whole
  Value e = str("\xc3\xa9");
  // The quote and é together need three bytes. A budget of 2 ends inside é, so the cut moves back
  // in front of it and no half character is written.
  EXPECT_EQ(bounded(e, 2), "'\xE2\x80\xA6");
  std::vector<Value> ints;
  for (int i = 0; i < 100; ++i) ints.push_back(Value::integer(i));
  Value l = list(ints);
  std::string full = R(l);
  EXPECT_EQ(bounded(l, 120), full.substr(0, 120) + "\xE2\x80\xA6");
  // A failure after the cut is dropped; one before it is passed on.
  Value cls = klass("Boom");
  Value b = instance(cls);
  // The bracket, the quote and 48 of the x's use up the budget of 50 before the failing element is
  // reached. In early that element comes first, so its error arrives while there is still room.
  Value late = list({str(std::string(200, 'x')), heap.clone_value(b)});
  Value early = list({heap.clone_value(b)});
  user.dunder = [&](HeapId, std::string_view) -> Result<std::optional<Value>, ExecError> {
    return unexpected(exc_error(ExcType::ValueError, "boom"));
  };
  EXPECT_EQ(bounded(late, 50), "['" + std::string(48, 'x') + "\xE2\x80\xA6");
  auto r = bounded_repr(early, ctx, 50);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type(), ExcType::ValueError);
  drop({s, e, l, cls, b, late, early});
}

// When args are present, str() shows a single argument by itself and several as a tuple. KeyError
// shows its single argument as a repr, so the key 'a' keeps its quotes; built from the message
// alone, quotes included, it must not be quoted twice. FileNotFoundError with three arguments
// takes the form with the error number and the file name.
TEST_F(Repr, ExceptionsLikeCPython) {
  struct Case {
    Value v;
    const char* repr;
    const char* str;
  } cases[] = {
      {exception(ExcType::ValueError, "x", std::vector<Value>{str("x"), Value::integer(1)}), "ValueError('x', 1)",
       "('x', 1)"},
      {exception(ExcType::ValueError, "bad", std::nullopt), "ValueError('bad')", "bad"},
      {exception(ExcType::StopIteration, std::nullopt, std::nullopt), "StopIteration()", ""},
      {exception(ExcType::Exception, "", std::vector<Value>{}), "Exception()", ""},
      {exception(ExcType::KeyError, "'a'", std::vector<Value>{str("a")}), "KeyError('a')", "'a'"},
      {exception(ExcType::KeyError, "1", std::vector<Value>{Value::integer(1)}), "KeyError(1)", "1"},
      {exception(ExcType::KeyError, "", std::vector<Value>{str("a"), str("b")}), "KeyError('a', 'b')", "('a', 'b')"},
      {exception(ExcType::KeyError, "'k'", std::nullopt), "KeyError('k')", "'k'"},
      {exception(ExcType::TypeError, "", std::vector<Value>{Value::integer(7)}), "TypeError(7)", "7"},
      {exception(ExcType::FileNotFoundError, "",
                 std::vector<Value>{Value::integer(2), str("No such file"), str("f.txt")}),
       "FileNotFoundError(2, 'No such file', 'f.txt')", "[Errno 2] No such file: 'f.txt'"},
      {exception(ExcType::JsonDecodeError, "Expecting value", std::nullopt), "JSONDecodeError('Expecting value')",
       "Expecting value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(R(c.v), c.repr);
    EXPECT_EQ(S(c.v), c.str);
    heap.drop_value(c.v);
  }
  // A missing key's KeyError says what str() of the exception shows.
  Value k = str("k");
  for (const Value& key : {k, Value::integer(1)}) {
    ExecError err = key_error(key, ctx);
    EXPECT_EQ(err.exc_type(), ExcType::KeyError);
    // Of the two keys only the string is on the heap, so is_ref() tells which text to expect.
    EXPECT_EQ(*err.raise().exc.arg, key.is_ref() ? "'k'" : "1");
  }
  heap.drop_value(k);
}

TEST_F(Repr, BigIntegersAndTheDigitLimit) {
  std::string digits(4300, '7');
  // The longest number converted has 4300 digits, and the sign is not counted, so this one and its
  // negative pass. A 1 followed by 4300 zeros has 4301 digits and fails.
  Value ok = big(digits.c_str());
  Value neg = big(("-" + digits).c_str());
  Value over = big(("1" + std::string(4300, '0')).c_str());
  expect_both(ok, digits);
  expect_both(neg, "-" + digits);
  const std::string limit =
      "ValueError: Exceeds the limit (4300 digits) for integer string conversion; use "
      "sys.set_int_max_str_digits() to increase the limit";
  expect_both(over, limit);
  Value l = list({heap.clone_value(over)});
  // The limit also applies to a number inside a container, where the error replaces the whole text
  // of the list.
  EXPECT_EQ(R(l), limit);
  BigInt c;
  std::string err;
  ASSERT_TRUE(BigInt::parse("-" + std::string(4301, '9'), 10, c, err));
  // An interned big integer is not a heap value, so it is checked separately for the same limit.
  EXPECT_EQ(R(Value::intern_long_int(interner.intern_long_int(std::move(c)))), limit);
  drop({ok, neg, over, l});
}

TEST_F(Repr, DatesAndDurations) {
  auto date = [&](int y, int ordinal) {
    return heap_value(make_heap_data<HeapKind::Date>(DateData{packed_day(y, ordinal)}));
  };
  auto datetime = [&](std::uint32_t secs, std::uint32_t nanos, std::optional<std::int32_t> offset,
                      std::optional<std::string> zone_name) {
    // The presence of an offset is stored beside the offset itself, so an offset of 0, which
    // prints as UTC, is told apart from none. Day 2 of 2024 is the 2 January seen in the texts.
    DateTimeData dt{offset.has_value(), offset.value_or(0), packed_day(2024, 2), secs, nanos, std::nullopt};
    // A zone name may be given only together with an offset, since the zone object is built from
    // both.
    if (zone_name)
      dt.tz = heap.allocate(make_heap_data<HeapKind::TimeZone>(TimeZoneData{*offset, zone_name}));
    return heap_value(make_heap_data<HeapKind::DateTime>(std::move(dt)));
  };
  auto delta = [&](std::int64_t secs, std::int64_t nanos) {
    return heap_value(make_heap_data<HeapKind::TimeDelta>(make_timedelta(secs, nanos)));
  };
  auto zone = [&](std::int32_t offset, std::optional<std::string> name) {
    return heap_value(make_heap_data<HeapKind::TimeZone>(TimeZoneData{offset, std::move(name)}));
  };
  // A negative duration is written as negative days plus seconds counted upwards: -1 second
  // becomes days=-1, seconds=86399, and the offset -30 becomes seconds=86370. Nanoseconds are
  // shown as microseconds, so 500000 prints as 500. A zone at offset 0 without a name is
  // timezone.utc, while one named Z is written out with its offset and name.
  struct Case {
    Value v;
    const char* repr;
    const char* str;
  } cases[] = {
      {date(2024, 5), "datetime.date(2024, 1, 5)", "2024-01-05"},
      {date(2024, 60), "datetime.date(2024, 2, 29)", "2024-02-29"},
      {date(7, 365), "datetime.date(7, 12, 31)", "0007-12-31"},
      {datetime(3 * 3600 + 4 * 60 + 5, 0, std::nullopt, std::nullopt), "datetime.datetime(2024, 1, 2, 3, 4, 5)",
       "2024-01-02 03:04:05"},
      {datetime(10 * 3600 + 30 * 60, 500000, std::nullopt, std::nullopt), "datetime.datetime(2024, 1, 2, 10, 30, 0, 500)",
       "2024-01-02 10:30:00.000500"},
      {datetime(0, 0, 0, std::nullopt), "datetime.datetime(2024, 1, 2, 0, 0, tzinfo=datetime.timezone.utc)",
       "2024-01-02 00:00:00+00:00"},
      {datetime(5, 0, 19800, std::nullopt),
       "datetime.datetime(2024, 1, 2, 0, 0, 5, tzinfo=datetime.timezone(datetime.timedelta(seconds=19800)))",
       "2024-01-02 00:00:05+05:30"},
      {datetime(0, 0, -30, "X"),
       "datetime.datetime(2024, 1, 2, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(days=-1, seconds=86370), 'X'))",
       "2024-01-02 00:00:00-00:00:30"},
      {delta(0, 0), "datetime.timedelta(0)", "0:00:00"},
      {delta(0, 1000), "datetime.timedelta(microseconds=1)", "0:00:00.000001"},
      {delta(-1, 0), "datetime.timedelta(days=-1, seconds=86399)", "-1 day, 23:59:59"},
      {delta(86400 + 7384, 0), "datetime.timedelta(days=1, seconds=7384)", "1 day, 2:03:04"},
      {delta(2 * 86400, 500000000), "datetime.timedelta(days=2, microseconds=500000)", "2 days, 0:00:00.500000"},
      {delta(999999999LL * 86400, 0), "datetime.timedelta(days=999999999)", "999999999 days, 0:00:00"},
      {zone(0, std::nullopt), "datetime.timezone.utc", "UTC"},
      {zone(-3600, std::nullopt), "datetime.timezone(datetime.timedelta(days=-1, seconds=82800))", "UTC-01:00"},
      {zone(0, "Z"), "datetime.timezone(datetime.timedelta(0), 'Z')", "Z"},
      {zone(30, std::nullopt), "datetime.timezone(datetime.timedelta(seconds=30))", "UTC+00:00:30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(R(c.v), c.repr);
    EXPECT_EQ(S(c.v), c.str);
    heap.drop_value(c.v);
  }
}

// The directives' texts are CPython 3.13's on Linux. A directive that
// cannot be rendered fails the whole call: a time directive of a date, an
// offset or zone directive (no offset or zone reaches the formatter) and an
// unknown one.
TEST_F(Repr, StrftimeOfDatesAndDatetimes) {
  auto date_value = [&](int y, int ordinal) {
    return heap_value(make_heap_data<HeapKind::Date>(DateData{packed_day(y, ordinal)}));
  };
  auto render = [&](const Value& v, std::string_view spec) {
    std::string out;
    auto r = format_value_text(v, spec, ctx, out);
    if (!r.ok()) return "ValueError: " + r.error().raise().exc.arg.value_or("");
    return out;
  };
  // The dates lie mostly round the turn of a year, where the ISO year of %G and the calendar year
  // differ. 1 January 2021 is a Friday and belongs to week 53 of 2020, while %U and %W still count
  // week 00; 30 December 2024 already belongs to week 01 of 2025.
  struct Case {
    int year, ordinal;
    const char* text;
  } dates[] = {
      {2021, 1, "2020 53 5|00 00 5 001|Fri Jan  1"},   {2024, 365, "2025 01 1|52 53 1 365|Mon Dec 30"},
      {2020, 366, "2020 53 4|52 52 4 366|Thu Dec 31"}, {2027, 3, "2026 53 7|01 00 0 003|Sun Jan  3"},
      {2026, 365, "2026 53 4|52 52 4 365|Thu Dec 31"}, {2024, 60, "2024 09 4|08 09 4 060|Thu Feb 29"},
  };
  for (const Case& c : dates) {
    Value d = date_value(c.year, c.ordinal);
    EXPECT_EQ(render(d, "%G %V %u|%U %W %w %j|%a %b %e"), c.text) << c.year << "/" << c.ordinal;
    heap.drop_value(d);
  }
  Value early = date_value(5, 66);
  // %Y, %C and %G are not padded, while %y has two digits; the empty spec further down gives the
  // str() form with a four-digit year. Day 66 of year 5 is 7 March, as 31 + 28 + 7 = 66.
  EXPECT_EQ(render(early, "%Y|%y|%C|%G"), "5|05|0|5");
  const std::string invalid = "ValueError: Invalid format string";
  for (const char* spec : {"%H", "%M", "%S", "%f", "%c", "%X", "%T", "%p", "%z", "%Z", "%Q", "x %Y %H"})
    EXPECT_EQ(render(early, spec), invalid) << spec;
  EXPECT_EQ(render(early, ""), "0005-03-07");
  Value zone = heap_value(make_heap_data<HeapKind::TimeZone>(TimeZoneData{19800, std::nullopt}));
  DateTimeData dt{true, 19800, packed_day(2024, 5), 13 * 3600 + 4 * 60 + 5, 7000, zone.heap_id()};
  // The zone is held by the datetime and by the variable, and both are dropped at the end, so it
  // needs a second reference.
  heap.inc_ref(zone.heap_id());
  Value when = heap_value(make_heap_data<HeapKind::DateTime>(std::move(dt)));
  EXPECT_EQ(render(when, "%a %A %w %d %b %B %m %y %Y %H %I %p %M %S %f %j %U %W"),
            "Fri Friday 5 05 Jan January 01 24 2024 13 01 PM 04 05 000007 005 00 01");
  // A lone % at the end of the spec is copied to the output, unlike an unknown directive, which
  // fails the call.
  EXPECT_EQ(render(when, "%c|%x|%X|%%|%G %u %V|%e|%D|%F|%T|%R|%h|%r|%k|%l|%"),
            "Fri Jan  5 13:04:05 2024|01/05/24|13:04:05|%|2024 5 01| 5|01/05/24|2024-01-05|13:04:05|13:04|Jan|"
            "01:04:05 PM|13| 1|%");
  // This value does carry an offset and a zone, and the directives for them are refused all the
  // same.
  for (const char* spec : {"%z", "%Z", "%:z", "%Q", "%Y %Q"}) EXPECT_EQ(render(when, spec), invalid) << spec;
  drop({early, zone, when});
}

TEST_F(Repr, OtherHeapKinds) {
  auto path = heap_value(make_heap_data<HeapKind::Path>(PathData{"/w/it's"}));
  EXPECT_EQ(R(path), "PosixPath(\"/w/it's\")");
  EXPECT_EQ(S(path), "/w/it's");
  auto file = std::make_unique<OpenFile>();
  file->path = "data.txt";
  file->mode_kind = 1;
  // Together, mode_kind and binary decide both the class name and the mode in the text.
  file->binary = true;
  Value f = heap_value(make_heap_data<HeapKind::File>(std::move(file)));
  expect_both(f, "<_io.BufferedRandom name='data.txt' mode='rb+'>");
  auto pattern = std::make_unique<RePatternData>();
  pattern->pattern = "a+";
  // Bit 32 is set as well, but it adds no name to the flags in the text.
  pattern->flags = 2 | 8 | 32;
  Value pat = heap_value(make_heap_data<HeapKind::RePattern>(std::move(pattern)));
  expect_both(pat, "re.compile('a+', re.IGNORECASE|re.MULTILINE)");
  auto count = std::make_unique<ItertoolsData>();
  count->kind = ItertoolsKind::Count;
  count->a = Value::integer(0);
  count->b = Value::floating(1.0);
  Value cnt = heap_value(make_heap_data<HeapKind::Itertools>(std::move(count)));
  expect_both(cnt, "count(0, 1.0)");
  auto repeat = std::make_unique<ItertoolsData>();
  repeat->kind = ItertoolsKind::Repeat;
  repeat->a = str("a");
  repeat->remaining = 3;
  Value rep = heap_value(make_heap_data<HeapKind::Itertools>(std::move(repeat)));
  expect_both(rep, "repeat('a', 3)");
  Value cls = klass("Point");
  expect_both(cls, "<class 'Point'>");
  // A one-character ASCII string has its character code as its interned id, so 'a' can be passed
  // where an id is expected.
  Value it = heap_value(make_heap_data<HeapKind::StrIterator>(StrIteratorData{Value::intern_string('a'), 0, true}));
  expect_both(it, "<str_ascii_iterator object>");
  Value cell = heap_value(make_heap_data<HeapKind::Cell>(CellData{Value::integer(1)}));
  // A cell shows only the type of what it holds, not the value 1.
  expect_both(cell, "<cell: int object>");
  drop({path, f, pat, cnt, rep, cls, it, cell});
}

TEST_F(Repr, StrValuesAreCanonical) {
  auto empty = py_str_value(Value::intern_string(sid(StaticStrings::EmptyString)), ctx);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().string_id(), sid(StaticStrings::EmptyString));
  Value h = str("abc");
  auto same = py_str_value(h, ctx);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same.value().eq_immediate(h));
  // py_str_value returns the same heap string with one more reference and makes no copy, which is
  // why same.value() is dropped at the end too.
  EXPECT_EQ(heap.refcount(h.heap_id()), 2u);
  auto one = py_repr_value(Value::integer(7), ctx);
  ASSERT_TRUE(one.ok());
  // A result of one character is not put on the heap: it is the interned string whose id is the
  // character code, so there is nothing to drop.
  EXPECT_EQ(one.value().tag, ValueTag::InternString);
  EXPECT_EQ(one.value().string_id(), static_cast<StringId>('7'));
  auto none = py_repr_value(Value::none(), ctx);
  EXPECT_EQ(none.value().string_id(), sid(StaticStrings::NoneRepr));
  auto quoted = py_repr_value(h, ctx);
  EXPECT_EQ(*str_text(quoted.value(), heap, interner), "'abc'");
  // value_as_str does not convert: a value that is not a string gives an error, where py_str_value
  // would render it.
  auto bad = value_as_str(Value::integer(1), ctx);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(*bad.error().raise().exc.arg, "expected string, not int");
  drop({h, same.value(), quoted.value()});
}

// An identity is a payload times 32 plus a small number for the kind of value, so the kinds listed
// here cannot collide. Integers are zigzag coded to keep the payload from being negative: 0, -1
// and 1 become 0, 1 and 2, which gives 5, 37 and 69. Heap references use their id, so 0 and 1 give
// 16 and 48.
TEST_F(Repr, Identities) {
  struct Case {
    Value v;
    Identity id;
  } cases[] = {
      {Value::none(), 3},
      {Value::boolean(true), 36},
      {Value::boolean(false), 4},
      {Value::integer(0), 5},
      {Value::integer(1), 69},
      {Value::integer(-1), 37},
      {Value::floating(1.0), 1023 * 32 + 6},
      {Value::builtin_function(static_cast<std::uint8_t>(BuiltinFunction::Len)), (65536 + 14) * 32 + 10},
      {Value::module_function(2, 1), (65536 + 2 * 256 + 1) * 32 + 11},
      {Value::property(), 65536 * 32 + 15},
      {Value::ref(0), 16},
      {Value::ref(1), 48},
  };
  for (const Case& c : cases) EXPECT_TRUE(identity_of(c.v) == c.id) << value_debug(c.v);
  // The zigzag code of 2^57 - 1 is 2^58 - 2, and times 32 plus 5 that is 2^63 - 59, which still
  // fits a signed 64-bit integer. The next value up gives 2^63 + 5 and has to become a big integer
  // on the heap.
  Value small = py_id(Value::integer((std::int64_t{1} << 57) - 1), heap);
  EXPECT_EQ(small.tag, ValueTag::Int);
  Value low = py_id(Value::integer(-(std::int64_t{1} << 57)), heap);
  EXPECT_EQ(low.tag, ValueTag::Int);
  Value large = py_id(Value::integer(std::int64_t{1} << 57), heap);
  ASSERT_TRUE(large.is_ref());
  EXPECT_EQ(R(large), "9223372036854775813");  // zigzag 2^58, times 32, plus 5
  heap.drop_value(large);
  EXPECT_EQ(compare_op_symbol(CompareOp::IsNot), "is not");
  EXPECT_EQ(module_function_name(3, 0), "floor");
  EXPECT_EQ(module_function_name(6, 5), "is_normalized");
}

class ReprUnderLimits : public Repr {
 protected:
  // The time limit is zero, so it has passed as soon as time is counted; the first value allows 1
  // MiB of memory.
  ReprUnderLimits() : Repr(HeapLimits{1u << 20, Duration{0, 0}, 1000, std::nullopt}) {}
};

// A text that outgrows the memory limit ends with the uncatchable
// MemoryError; a passed time limit is raised, never written into the text.
TEST_F(ReprUnderLimits, LimitsEndTheRendering) {
  // The list holds 200 references to one string of 10,000 characters. The value itself is small,
  // but its text would take more than 2,000,000 bytes, about twice the limit.
  Value chunk = str(std::string(10000, 'x'));
  std::vector<Value> items;
  for (int i = 0; i < 200; ++i) items.push_back(heap.clone_value(chunk));
  Value l = list(items);
  std::uint64_t used = heap.used_bytes();
  EXPECT_EQ(R(l).substr(0, 48), "uncatchable MemoryError: memory limit exceeded: ");
  EXPECT_EQ(heap.used_bytes(), used) << "the buffer's charge is given back";
  // The rendering above runs before the segment starts, so it meets the memory limit and not the
  // time limit. The list below has a short text, which leaves the time limit as the one to be hit.
  heap.start_segment();
  std::vector<Value> ints(1000, Value::integer(1));
  Value many = list(ints);
  std::string text = R(many);
  EXPECT_EQ(text.substr(0, 25), "uncatchable TimeoutError:") << text;
  heap.end_segment();
  drop({chunk, l, many});
}

}  // namespace
}  // namespace obrix::testing
