// The constructor helpers: dict() from a mapping, pairs and keywords with
// its sequence errors, the callable test and the shared error texts; the
// heap is back at its baseline after each case.
#include <gtest/gtest.h>

#include "obrix/src/bytecode/vm/vm.hpp"
#include "obrix/src/compile/compile_program.hpp"
#include "obrix/src/types/repr.hpp"
#include "obrix/src/codecs/codecs.hpp"
#include "obrix/src/types/type_helpers.hpp"

namespace obrix::testing {
namespace {

// Calls the dict constructor, the callable test and the error-text helpers directly on a VM built
// around a `pass` program that no test runs. Cases build their arguments as values on the shared
// heap. dict_call packs them into a CallArgs, passes that to dict_from_args and turns the outcome
// into one comparable string, either the repr or "Type: message". Since the live count is compared
// with the one taken at construction, a case must drop each heap value it still owns.
class CtorHelpers : public ::testing::Test {
 protected:
  CtorHelpers()
      : compiled(compile_program("pass\n", "prog.py", {})),
        heap(),
        writer(PrintWriter::collect(out)),
        vm(heap, *compiled, writer),
        baseline(heap.live_count()) {}
  // Runs while heap is still alive, as members are destroyed after this body. A count above the
  // baseline means a leak, one below it a release too many.
  ~CtorHelpers() override { EXPECT_EQ(heap.live_count(), baseline) << "leaked or double-released entries"; }

  Value s(std::string t) { return make_str(heap, t); }
  Value tuple(std::vector<Value> items) { return heap.alloc_tuple(std::move(items)); }
  Value list(std::vector<Value> items) {
    ListData l;
    l.contains_refs = true;
    l.items = std::move(items);
    return heap.allocate_value(make_heap_data<HeapKind::List>(std::move(l)));
  }
  // dict(*pos, **kw) as its repr, or the error text.
  std::string dict_call(std::vector<Value> pos, std::vector<std::pair<const char*, Value>> kw = {}) {
    CallArgs args(heap);
    for (Value v : pos) args.push_pos(v);
    for (auto& [k, v] : kw) args.push_kw(s(k), v);
    auto r = dict_from_args(args, vm);
    // Nothing is dropped by hand on this path, so the baseline check also covers the release of
    // the arguments and of a partly filled dict after an error.
    if (!r.ok()) return std::string(exc_type_name(r.error().exc_type())) + ": " + r.error().raise().exc.arg.value_or("");
    std::string text;
    EXPECT_TRUE(py_repr(*r, vm, text).ok());
    // The result belongs to the caller, so it is dropped once its repr has been copied into text.
    heap.drop_value(*r);
    return text;
  }

  // Members are initialized in this order: out must precede writer, and compiled, heap and writer
  // must precede vm. baseline comes last so that entries made while building the VM are already
  // counted.
  decltype(compile_program("", "", {})) compiled;
  Heap heap;
  std::string out;
  PrintWriter writer;
  VM vm;
  std::size_t baseline;
};

TEST_F(CtorHelpers, DictFromSourcesAndKeywords) {
  EXPECT_EQ(dict_call({}), "{}");
  EXPECT_EQ(dict_call({}, {{"a", Value::integer(1)}}), "{'a': 1}");
  // The second "a" pair replaces the value 1 with 2 but keeps the first position. The last pair is
  // a list, showing that pairs need not be tuples.
  EXPECT_EQ(dict_call({list({tuple({s("a"), Value::integer(1)}), tuple({s("a"), Value::integer(2)}),
                             list({s("b"), s("xyz")})})}),
            "{'a': 2, 'b': 'xyz'}");
  Value src = heap.allocate_value(make_heap_data<HeapKind::Dict>());
  {
    CallArgs inner(heap);
    inner.push_kw(s("k"), list({}));
    inner.push_kw(s("a"), Value::integer(1));
    auto made = dict_from_args(inner, vm);
    ASSERT_TRUE(made.ok());
    // Releases the empty placeholder dict before src takes over the new one; otherwise one entry
    // would stay above the baseline.
    heap.drop_value(src);
    src = *made;
  }
  // A dict source keeps its order; a keyword overrides an equal key.
  EXPECT_EQ(dict_call({src}, {{"a", Value::integer(2)}, {"z", Value::none()}}), "{'k': [], 'a': 2, 'z': None}");
}

TEST_F(CtorHelpers, DictSequenceErrors) {
  // Three items are reported as "> 2", not by their count. The third is a heap list, so an item
  // that never reaches the dict must be released too.
  EXPECT_EQ(dict_call({list({tuple({Value::integer(1), Value::integer(2), list({})})})}),
            "TypeError: dictionary update sequence element has length > 2; 2 is required");
  // The first pair is valid, so the failure comes after 1: 2 has been read.
  EXPECT_EQ(dict_call({list({tuple({Value::integer(1), Value::integer(2)}), tuple({})})}),
            "TypeError: dictionary update sequence element has length 0; 2 is required");
  EXPECT_EQ(dict_call({list({list({s("only")})})}),
            "TypeError: dictionary update sequence element has length 1; 2 is required");
  EXPECT_EQ(dict_call({list({Value::integer(1)})}), "TypeError: 'int' object is not iterable");
  EXPECT_EQ(dict_call({list({tuple({list({}), Value::integer(1)})})}),
            "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')");
  EXPECT_EQ(dict_call({list({}), list({})}), "TypeError: dict expected at most 1 argument, got 2");
}

TEST_F(CtorHelpers, CallableTestAndErrorTexts) {
  // The calls below only borrow l, which is why it can be reused and is dropped once at the end.
  Value l = list({});
  EXPECT_TRUE(value_is_callable(Value::builtin_function(14), heap));
  EXPECT_TRUE(value_is_callable(Value::builtin_type(static_cast<std::uint8_t>(TypeKind::Int)), heap));
  EXPECT_TRUE(value_is_callable(Value::exc_type(ExcType::KeyError), heap));
  EXPECT_FALSE(value_is_callable(Value::integer(5), heap));
  EXPECT_FALSE(value_is_callable(Value::none(), heap));
  EXPECT_FALSE(value_is_callable(l, heap));
  auto text = [](const ExecError& e) { return e.raise().exc.arg.value_or(""); };
  EXPECT_EQ(text(timezone_offset_type_error(Value::none(), heap, vm.interner)),
            "timezone() argument 1 must be datetime.timedelta, not None");
  EXPECT_EQ(text(timezone_name_type_error(l, heap, vm.interner)), "timezone() argument 2 must be str, not list");
  EXPECT_EQ(text(codec_text_arg(&l, "str", "encoding", heap, vm.interner).error()),
            "str() argument 'encoding' must be str, not list");
  // A null pointer stands for an argument that was not given, and that is accepted.
  EXPECT_TRUE(codec_text_arg(nullptr, "str", "errors", heap, vm.interner).ok());
  EXPECT_EQ(encoding_lookup_error("nope").exc_type(), ExcType::LookupError);
  EXPECT_EQ(*zeroed_byte_buffer(heap, 3), std::string(3, '\0'));
  heap.drop_value(l);
}

}  // namespace
}  // namespace obrix::testing
