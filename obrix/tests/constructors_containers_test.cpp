// Constructors of containers, iterators and small records: list, tuple,
// set, frozenset, iter, dict, defaultdict, Counter, deque, range, slice,
// Path, and the refusal of types that cannot be created.
#include "obrix/tests/constructors_fixture.hpp"

namespace obrix::testing {
namespace {

// The refusal does not depend on the arguments: a positional one, none at all and a keyword all
// lead to the same wording, with no complaint about their count.
TEST_F(CtorTest, NotConstructible) {
  EXPECT_EQ(fails(TypeKind::NoneType, {list({str("held")})}), "TypeError: cannot create 'NoneType' instances");
  EXPECT_EQ(fails(TypeKind::DictKeys), "TypeError: cannot create 'dict_keys' instances");
  EXPECT_EQ(fails(TypeKind::ListIterator, {}, {{"x", str("held")}}),
            "TypeError: cannot create 'list_iterator' instances");
}

TEST_F(CtorTest, Sequences) {
  Value empty = ok(call(TypeKind::List));
  EXPECT_TRUE(payload<HeapKind::List>(empty).items.empty());
  Value chars = ok(call(TypeKind::List, {str("ab")}));
  ASSERT_EQ(payload<HeapKind::List>(chars).items.size(), 2u);
  EXPECT_EQ(text_of(payload<HeapKind::List>(chars).items[1]), "b");
  Value t0 = ok(call(TypeKind::Tuple));
  Value t1 = ok(call(TypeKind::Tuple, {list({})}));
  // An empty tuple is one shared heap entry, whether it comes from no argument or from an empty
  // source. Code that builds tuples must return this entry, or comparisons by id would fail.
  EXPECT_EQ(t0.heap_id(), kEmptyTupleId);
  EXPECT_EQ(t1.heap_id(), kEmptyTupleId);
  Value src = tuple({str("x"), Value::integer(1)});
  // The call uses up the arguments it is given, so a clone is passed to keep `src` alive for the
  // comparison and the drop below.
  Value t2 = ok(call(TypeKind::Tuple, {heap.clone_value(src)}));
  // A tuple with items is rebuilt as a new entry; the result is not the source with one more
  // reference.
  EXPECT_NE(t2.heap_id(), src.heap_id());
  EXPECT_EQ(payload<HeapKind::Tuple>(t2).items.size(), 2u);
  drop({empty, chars, t0, t1, src, t2});
  EXPECT_EQ(fails(TypeKind::List, {Value::integer(5)}), "TypeError: 'int' object is not iterable");
  EXPECT_EQ(fails(TypeKind::List, {Value::integer(1), Value::integer(2)}),
            "TypeError: list expected at most 1 argument, got 2");
  // A keyword is refused with the wording for too many arguments, yet the count covers positional
  // ones alone, hence the odd looking "got 0".
  EXPECT_EQ(fails(TypeKind::List, {}, {{"x", list({})}}), "TypeError: list expected at most 1 argument, got 0");
  EXPECT_EQ(fails(TypeKind::Tuple, {str("a"), str("b")}), "TypeError: tuple expected at most 1 argument, got 2");
}

TEST_F(CtorTest, Sets) {
  // Four characters give three elements, as the second "a" is already present.
  Value s = ok(call(TypeKind::Set, {str("abca")}));
  EXPECT_EQ(payload<HeapKind::Set>(s).len(), 3u);
  Value f = ok(call(TypeKind::FrozenSet, {list({Value::integer(2), Value::integer(1), Value::integer(2)})}));
  EXPECT_EQ(payload<HeapKind::FrozenSet>(f).storage.len(), 2u);
  Value f0 = ok(call(TypeKind::FrozenSet));
  EXPECT_EQ(payload<HeapKind::FrozenSet>(f0).storage.len(), 0u);
  drop({s, f, f0});
  EXPECT_EQ(fails(TypeKind::Set, {list({list({Value::integer(1)})})}),
            "TypeError: cannot use 'list' as a set element (unhashable type: 'list')");
  // The failure comes at the second element, when "a" is already in the unfinished set, so this
  // also takes the path that abandons a partly built result.
  EXPECT_EQ(fails(TypeKind::FrozenSet, {list({str("a"), list({})})}),
            "TypeError: cannot use 'list' as a set element (unhashable type: 'list')");
  EXPECT_EQ(fails(TypeKind::Set, {Value::integer(1), Value::integer(2)}),
            "TypeError: set expected at most 1 argument, got 2");
}

TEST_F(CtorTest, Iter) {
  // With one argument the result is the iterator kind that belongs to the source, here the one for
  // lists; there is no general wrapper around it.
  Value it = ok(call(TypeKind::Iterator, {list({Value::integer(1)})}));
  EXPECT_EQ(heap.kind(it.heap_id()), HeapKind::ListIterator);
  Value len_fn = Value::builtin_function(static_cast<std::uint8_t>(BuiltinFunction::Len));
  // With two arguments the first is called for values until one equals the second. Creating the
  // iterator calls nothing: it starts out not exhausted, even though `len` could not be called
  // without an argument.
  Value ci = ok(call(TypeKind::Iterator, {len_fn, list({})}));
  // This is a reference into the heap entry, so the checks through it have to come before `ci` is
  // dropped.
  const auto& c = payload<HeapKind::CallableIterator>(ci);
  EXPECT_TRUE(c.callable.eq_immediate(len_fn));
  EXPECT_FALSE(c.exhausted);
  drop({it, ci});
  EXPECT_EQ(fails(TypeKind::Iterator, {Value::integer(5)}), "TypeError: 'int' object is not iterable");
  // With two arguments the first is not iterated but must be callable, so the same 5 gives a
  // different error than in the case before.
  EXPECT_EQ(fails(TypeKind::Iterator, {Value::integer(5), list({})}), "TypeError: iter(v, w): v must be callable");
  EXPECT_EQ(fails(TypeKind::Iterator), "TypeError: iter expected at least 1 argument, got 0");
  EXPECT_EQ(fails(TypeKind::Iterator, {str("a"), str("b"), str("c")}),
            "TypeError: iter expected at most 2 arguments, got 3");
  EXPECT_EQ(fails(TypeKind::Iterator, {str("a")}, {{"sentinel", str("b")}}),
            "TypeError: iter() takes no keyword arguments");
}

// The dict's entries as "key=value" texts for str keys and int values.
std::string entries(Heap& heap, const Value& d, const Interner& interner) {
  std::string out;
  // Entries come in insertion order, which the expected texts rely on. They need no sorting, but a
  // change of that order would break many of them.
  for (const DictEntry& e : heap_get<HeapKind::Dict>(heap.get(d.heap_id())).live()) {
    if (!out.empty()) out += ",";
    out += std::string(str_text(e.key, heap, interner).value_or("?"));
    // Integers are read straight from the value. Other values are shown as text if they are
    // strings and as "?" if not, so a wrong type shows up in the comparison.
    out += "=" + (e.value.tag == ValueTag::Int ? std::to_string(e.value.i)
                                               : std::string(str_text(e.value, heap, interner).value_or("?")));
  }
  return out;
}

TEST_F(CtorTest, Dict) {
  // Takes over the result, checks that it is a plain dict without a flavour, and releases it after
  // copying its text. That lets each case below be a single expression with nothing left to drop.
  auto dict_text = [&](Result<Value, ExecError> r) {
    Value d = ok(std::move(r));
    std::string s = entries(heap, d, vm.interner);
    EXPECT_FALSE(heap_get<HeapKind::Dict>(heap.get(d.heap_id())).flavour);
    heap.drop_value(d);
    return s;
  };
  EXPECT_EQ(dict_text(call(TypeKind::Dict)), "");
  EXPECT_EQ(dict_text(call(TypeKind::Dict, {}, {{"a", Value::integer(1)}})), "a=1");
  // A pair may be a tuple or a list. Keywords are applied after the positional source, so `c`
  // comes last.
  EXPECT_EQ(dict_text(call(TypeKind::Dict, {list({tuple({str("a"), Value::integer(1)}), list({str("b"), Value::integer(2)})})},
                           {{"c", Value::integer(3)}})),
            "a=1,b=2,c=3");
  // For a repeated key the last value wins, and no second entry appears.
  EXPECT_EQ(dict_text(call(TypeKind::Dict, {list({tuple({str("a"), Value::integer(1)}), tuple({str("a"), Value::integer(2)})})})),
            "a=2");
  // A pair is taken by iterating the element, so a string of two characters counts as one: "a" is
  // the key and "b" the value.
  EXPECT_EQ(dict_text(call(TypeKind::Dict, {list({str("ab")})})), "a=b");
  // A dict source is copied; keywords override its keys; the source stays.
  Value src = ok(call(TypeKind::Dict, {}, {{"x", Value::integer(1)}, {"y", Value::integer(2)}}));
  // Replacing the value of `x` keeps its place, so it still comes before `y`. The change must
  // reach the copy alone, which the check of `src` confirms.
  EXPECT_EQ(dict_text(call(TypeKind::Dict, {heap.clone_value(src)}, {{"x", Value::integer(9)}})), "x=9,y=2");
  EXPECT_EQ(entries(heap, src, vm.interner), "x=1,y=2");
  // A Counter source gives a plain dict.
  Value counter = ok(call(TypeKind::Counter, {str("aab")}));
  EXPECT_EQ(dict_text(call(TypeKind::Dict, {heap.clone_value(counter)})), "a=2,b=1");
  drop({src, counter});
  // The template is filled in at run time, so it has to go through fmt::runtime; fmt checks plain
  // format strings at compile time.
  const std::string len_msg = "TypeError: dictionary update sequence element has length {}; 2 is required";
  // Lengths above two are reported as "> 2" and not as an exact number, here for 3. Lengths 0 and
  // 1 are given exactly, as the next cases show.
  EXPECT_EQ(fails(TypeKind::Dict, {list({tuple({Value::integer(1), Value::integer(2), Value::integer(3)})})}),
            fmt::format(fmt::runtime(len_msg), "> 2"));
  EXPECT_EQ(fails(TypeKind::Dict, {list({tuple({})})}), fmt::format(fmt::runtime(len_msg), 0));
  EXPECT_EQ(fails(TypeKind::Dict, {list({tuple({Value::integer(1)})})}), fmt::format(fmt::runtime(len_msg), 1));
  EXPECT_EQ(fails(TypeKind::Dict, {list({str("abc")})}), fmt::format(fmt::runtime(len_msg), "> 2"));
  EXPECT_EQ(fails(TypeKind::Dict, {list({str("a")})}), fmt::format(fmt::runtime(len_msg), 1));
  // The first pair is good and the second element cannot be iterated, so the error arises when the
  // new dict already holds an entry.
  EXPECT_EQ(fails(TypeKind::Dict, {list({tuple({str("a"), str("b")}), Value::integer(1)})}),
            "TypeError: 'int' object is not iterable");
  EXPECT_EQ(fails(TypeKind::Dict, {Value::integer(1)}), "TypeError: 'int' object is not iterable");
  EXPECT_EQ(fails(TypeKind::Dict, {list({tuple({list({}), Value::integer(1)})})}),
            "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')");
  EXPECT_EQ(fails(TypeKind::Dict, {Value::integer(1), Value::integer(2)}),
            "TypeError: dict expected at most 1 argument, got 2");
}

TEST_F(CtorTest, DefaultDict) {
  // Checks the flavour and returns the factory as a bare value without taking a reference, so
  // callers must not drop it.
  auto factory_of = [&](const Value& d) {
    const auto& fl = heap_get<HeapKind::Dict>(heap.get(d.heap_id())).flavour;
    EXPECT_TRUE(fl && fl->kind == DictFlavourKind::DefaultDict);
    return fl ? fl->default_factory : Value::none();
  };
  Value none = ok(call(TypeKind::DefaultDict));
  EXPECT_TRUE(factory_of(none).is_undefined());
  Value lst = ok(call(TypeKind::DefaultDict, {type(TypeKind::List)}));
  EXPECT_TRUE(factory_of(lst).eq_immediate(type(TypeKind::List)));
  Value with_kw = ok(call(TypeKind::DefaultDict, {Value::none()}, {{"a", Value::integer(1)}}));
  // An explicit None is stored in the same way as a missing factory, as undefined, so code that
  // looks for a factory has one state to test.
  EXPECT_TRUE(factory_of(with_kw).is_undefined());
  EXPECT_EQ(entries(heap, with_kw, vm.interner), "a=1");
  Value with_pairs =
      ok(call(TypeKind::DefaultDict, {type(TypeKind::List), list({tuple({str("a"), Value::integer(1)})})}));
  EXPECT_EQ(entries(heap, with_pairs, vm.interner), "a=1");
  // A heap factory (a class) is owned by the dict.
  auto cls = std::make_unique<ClassData>();
  cls->name = NameText::text("K");
  Value k = heap.allocate_value(make_heap_data<HeapKind::Class>(std::move(cls)));
  Value owned = ok(call(TypeKind::DefaultDict, {heap.clone_value(k)}));
  // One reference is held here by `k` and one by the dict. Had the dict not taken over the clone's
  // reference, the two drops below would release the class once too often.
  EXPECT_EQ(heap.refcount(k.heap_id()), 2u);
  drop({none, lst, with_kw, with_pairs, owned, k});
  // The factory is checked before the remaining arguments are used, so this error wins over
  // anything they could cause.
  EXPECT_EQ(fails(TypeKind::DefaultDict, {Value::integer(5), list({})}, {{"a", str("x")}}),
            "TypeError: first argument must be callable or None");
  // The factory is taken off first and the rest is counted like arguments of dict, so three
  // arguments are reported as "got 2".
  EXPECT_EQ(fails(TypeKind::DefaultDict, {Value::none(), list({}), list({})}),
            "TypeError: dict expected at most 1 argument, got 2");
}

TEST_F(CtorTest, Counter) {
  // Works like dict_text above but demands the Counter flavour. The text is copied before the
  // value is dropped.
  auto counts = [&](Result<Value, ExecError> r) {
    Value c = ok(std::move(r));
    const auto& fl = heap_get<HeapKind::Dict>(heap.get(c.heap_id())).flavour;
    EXPECT_TRUE(fl && fl->kind == DictFlavourKind::Counter);
    std::string s = entries(heap, c, vm.interner);
    heap.drop_value(c);
    return s;
  };
  EXPECT_EQ(counts(call(TypeKind::Counter)), "");
  EXPECT_EQ(counts(call(TypeKind::Counter, {str("abca")})), "a=2,b=1,c=1");
  EXPECT_EQ(counts(call(TypeKind::Counter, {}, {{"a", Value::integer(2)}})), "a=2");
  // The string counts `a` once, and the keyword then adds 2 to that instead of replacing it, which
  // gives 3.
  EXPECT_EQ(counts(call(TypeKind::Counter, {str("a")}, {{"a", Value::integer(2)}})), "a=3");
  // Into an empty Counter keywords and mappings are stored as they are.
  EXPECT_EQ(counts(call(TypeKind::Counter, {}, {{"a", str("x")}})), "a=x");
  Value d = ok(call(TypeKind::Dict, {}, {{"b", Value::integer(5)}, {"a", Value::integer(1)}}));
  // `d` is handed over and not cloned, so it must not be dropped afterwards. Its order is kept,
  // with no sorting by count.
  EXPECT_EQ(counts(call(TypeKind::Counter, {d})), "b=5,a=1");
  // Here `a` already has the count 1, so the keyword has to be added to it, and adding "x" and 1
  // fails. With an empty Counter the same keyword is simply stored, as above.
  EXPECT_EQ(fails(TypeKind::Counter, {str("a")}, {{"a", str("x")}}),
            "TypeError: can only concatenate str (not \"int\") to str");
  // The wording counts the object itself as an argument, so two given values are reported as
  // three.
  EXPECT_EQ(fails(TypeKind::Counter, {str("a"), str("b")}),
            "TypeError: Counter.__init__() takes from 1 to 2 positional arguments but 3 were given");
  EXPECT_EQ(fails(TypeKind::Counter, {list({list({})})}),
            "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')");
  EXPECT_EQ(fails(TypeKind::Counter, {Value::integer(3)}), "TypeError: 'int' object is not iterable");
}

TEST_F(CtorTest, Deque) {
  // Joins the integers without separators, so [2, 3] reads "23". It reads the integer field
  // directly and therefore suits deques of small integers only. `maxlen` is copied out before the
  // drop, because `d` refers into the heap entry.
  auto items = [&](Result<Value, ExecError> r, std::optional<std::size_t>* maxlen = nullptr) {
    Value q = ok(std::move(r));
    const DequeData& d = payload<HeapKind::Deque>(q);
    std::string s;
    for (std::size_t i = 0; i < d.len; ++i) s += std::to_string(d.at(i).i);
    if (maxlen) *maxlen = d.maxlen;
    heap.drop_value(q);
    return s;
  };
  // A function and not a shared value, because a call uses up its arguments and so each case needs
  // a fresh list.
  auto l123 = [&] { return list({Value::integer(1), Value::integer(2), Value::integer(3)}); };
  std::optional<std::size_t> m;
  EXPECT_EQ(items(call(TypeKind::Deque), &m), "");
  EXPECT_FALSE(m);
  // Items are appended at the right and pushed out at the left once the limit is reached, so 1, 2,
  // 3 with a limit of 2 leaves 2 and 3.
  EXPECT_EQ(items(call(TypeKind::Deque, {l123(), Value::integer(2)}), &m), "23");
  EXPECT_EQ(m, std::optional<std::size_t>(2));
  // A limit of 0 is a real limit that keeps nothing. It must not be confused with an absent limit,
  // which is an empty optional.
  EXPECT_EQ(items(call(TypeKind::Deque, {l123()}, {{"maxlen", Value::integer(0)}}), &m), "");
  EXPECT_EQ(m, std::optional<std::size_t>(0));
  EXPECT_EQ(items(call(TypeKind::Deque, {}, {{"maxlen", Value::none()}, {"iterable", l123()}}), &m), "123");
  EXPECT_FALSE(m);
  // Items dropped for the maximum length are released.
  Value held = str("dropped");
  // The string is pushed out when 7 arrives. Its count must then be back at 1, the reference held
  // here; 2 would mean that the dropped item was never released.
  EXPECT_EQ(items(call(TypeKind::Deque, {list({heap.clone_value(held), Value::integer(7)}), Value::integer(1)})), "7");
  EXPECT_EQ(heap.refcount(held.heap_id()), 1u);
  heap.drop_value(held);
  EXPECT_EQ(fails(TypeKind::Deque, {l123(), Value::integer(-1)}), "ValueError: maxlen must be non-negative");
  EXPECT_EQ(fails(TypeKind::Deque, {l123(), Value::floating(1.5)}), "TypeError: an integer is required");
  // The number is 2 to the power of 70, beyond 64 bits, so it is held as a big integer and gets an
  // overflow error and not a type error.
  EXPECT_EQ(fails(TypeKind::Deque, {l123(), big("1180591620717411303424")}),
            "OverflowError: Python int too large to convert to C ssize_t");
  EXPECT_EQ(fails(TypeKind::Deque, {Value::integer(1), Value::integer(2), Value::integer(3)}),
            "TypeError: deque expected at most 2 arguments, got 3");
  EXPECT_EQ(fails(TypeKind::Deque, {Value::integer(5)}), "TypeError: 'int' object is not iterable");
  EXPECT_EQ(fails(TypeKind::Deque, {l123()}, {{"foo", Value::integer(1)}}),
            "TypeError: deque() got an unexpected keyword argument 'foo'");
}

TEST_F(CtorTest, RangeAndSlice) {
  auto range = [&](Result<Value, ExecError> r) {
    Value v = ok(std::move(r));
    RangeData d = payload<HeapKind::Range>(v);
    heap.drop_value(v);
    return std::to_string(d.start) + ":" + std::to_string(d.stop) + ":" + std::to_string(d.step);
  };
  EXPECT_EQ(range(call(TypeKind::Range, {Value::integer(5)})), "0:5:1");
  EXPECT_EQ(range(call(TypeKind::Range, {Value::integer(2), Value::integer(5)})), "2:5:1");
  EXPECT_EQ(range(call(TypeKind::Range, {Value::integer(5), Value::integer(0), Value::integer(-1)})), "5:0:-1");
  // Both ends of the 64-bit range are accepted. The distance between them, 2^64 - 1, does not fit
  // a signed 64-bit integer, so the constructor must not rely on computing it that way.
  EXPECT_EQ(range(call(TypeKind::Range, {Value::integer(INT64_MIN), Value::integer(INT64_MAX)})),
            "-9223372036854775808:9223372036854775807:1");
  EXPECT_EQ(fails(TypeKind::Range, {Value::integer(1), Value::integer(2), Value::integer(0)}),
            "ValueError: range() arg 3 must not be zero");
  EXPECT_EQ(fails(TypeKind::Range), "TypeError: range expected at least 1 argument, got 0");
  EXPECT_EQ(fails(TypeKind::Range, {Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4)}),
            "TypeError: range expected at most 3 arguments, got 4");
  // A boolean is refused here, although slice() below takes True as 1. The two conversions are
  // separate and must stay so.
  EXPECT_EQ(fails(TypeKind::Range, {Value::boolean(true)}), "TypeError: 'bool' object cannot be interpreted as an integer");
  EXPECT_EQ(fails(TypeKind::Range, {Value::floating(1.5)}), "TypeError: 'float' object cannot be interpreted as an integer");
  EXPECT_EQ(fails(TypeKind::Range, {Value::integer(0), big("18446744073709551616")}),
            "OverflowError: Python int too large to convert to C ssize_t");
  EXPECT_EQ(fails(TypeKind::Range, {}, {{"stop", Value::integer(3)}}), "TypeError: range() takes no keyword arguments");

  auto slice = [&](Result<Value, ExecError> r) {
    Value v = ok(std::move(r));
    SliceData d = payload<HeapKind::Slice>(v);
    heap.drop_value(v);
    // An absent field is shown as "-", which keeps it apart from a stored 0.
    auto f = [](std::optional<std::int64_t> x) { return x ? std::to_string(*x) : std::string("-"); };
    return f(d.start) + ":" + f(d.stop) + ":" + f(d.step);
  };
  // A single argument is the stop and leaves the start absent, whereas range() fills in 0 and 1
  // for the missing fields.
  EXPECT_EQ(slice(call(TypeKind::Slice, {Value::integer(3)})), "-:3:-");
  EXPECT_EQ(slice(call(TypeKind::Slice, {Value::none(), Value::integer(5), Value::integer(2)})), "-:5:2");
  // A step of 0 is accepted when the slice is built; range() refuses it at once.
  EXPECT_EQ(slice(call(TypeKind::Slice, {Value::integer(1), Value::integer(2), Value::integer(0)})), "1:2:0");
  EXPECT_EQ(slice(call(TypeKind::Slice, {Value::boolean(true)})), "-:1:-");
  const std::string idx = "TypeError: slice indices must be integers or None or have an __index__ method";
  EXPECT_EQ(fails(TypeKind::Slice, {str("a")}), idx);
  // An integer that does not fit 64 bits gets the same message as a wrong type, not the overflow
  // error that range() gives.
  EXPECT_EQ(fails(TypeKind::Slice, {Value::integer(1), big("1180591620717411303424")}), idx);
  EXPECT_EQ(fails(TypeKind::Slice), "TypeError: slice expected at least 1 argument, got 0");
}

TEST_F(CtorTest, Path) {
  // Copies the normalised text out before releasing the path, so cases can compare plain strings.
  auto path = [&](std::vector<Value> parts) {
    Value v = ok(call(TypeKind::Path, std::move(parts)));
    std::string t = payload<HeapKind::Path>(v).text;
    heap.drop_value(v);
    return t;
  };
  EXPECT_EQ(path({}), ".");
  EXPECT_EQ(path({str("")}), ".");
  EXPECT_EQ(path({str("a"), str("b")}), "a/b");
  EXPECT_EQ(path({str("a//b/")}), "a/b");
  EXPECT_EQ(path({str("./a/./b/.")}), "a/b");
  // An absolute part discards what came before it: "/b" replaces "/a", and "c" is then joined to
  // it.
  EXPECT_EQ(path({str("/a"), str("/b"), str("c")}), "/b/c");
  EXPECT_EQ(path({str("//a")}), "/a");
  // Repeated slashes at the front shrink to one, but ".." stays as written. Parts of "." are
  // removed, ".." is not resolved.
  EXPECT_EQ(path({str("///a/..")}), "/a/..");
  // Empty parts add neither text nor a slash; if all parts are empty the result is ".", as above.
  EXPECT_EQ(path({str(""), str("a"), str("")}), "a");
  Value base = ok(call(TypeKind::Path, {str("x")}));
  // A path is accepted as a part beside strings. `base` is used up by the call, so there is no
  // drop for it.
  EXPECT_EQ(path({base, str("y")}), "x/y");
  EXPECT_EQ(fails(TypeKind::Path, {Value::integer(5)}), "TypeError: expected str or Path, got int");
  EXPECT_EQ(fails(TypeKind::Path, {str("a"), Value::none()}), "TypeError: expected str or Path, got NoneType");
  EXPECT_EQ(fails(TypeKind::Path, {}, {{"a", str("b")}}), "TypeError: Path() takes no keyword arguments");
}

}  // namespace
}  // namespace obrix::testing
